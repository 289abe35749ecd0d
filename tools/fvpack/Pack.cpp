#include "tools/fvpack/Pack.h"

#include <cstring>
#include <set>

#include "firmware/FirmwareVolume.h"
#include "firmware/GuidText.h"
#include "tools/fvpack/Files.h"
#include "tools/fvpack/PeImage.h"

namespace fvpack {

namespace {

// What this tool chooses where the layouts (firmware/FirmwareVolume.h) leave a choice.

constexpr uint32_t FV_BLOCK_SIZE = 0x1000;
// Read capabilities and status, sticky write, memory mapped, erase polarity 1, 16-byte
// alignment: a volume in memory that nothing writes.
constexpr uint32_t FV_ATTRIBUTES_VALUE = 0x00040E07;
// Free space and the gaps between files, with erase polarity 1.
constexpr uint8_t ERASED = 0xFF;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Files and sections

void AppendSection(Bytes &Data, uint8_t Type, const Bytes &Payload, const std::string &What) {
  size_t Size = FFS_SECTION_HEADER_SIZE + Payload.size();
  if (Size > FFS_SIZE_MAX) {
    throw Refused(What + ": " + std::to_string(Payload.size()) +
                  " bytes do not fit a section (at most 16 MiB)");
  }
  Data.resize(AlignUp(Data.size(), FFS_SECTION_ALIGNMENT), 0);
  size_t At = Data.size();
  Data.resize(At + FFS_SECTION_HEADER_SIZE);
  WriteLe24(Data.data() + At + FFS_SECTION_SIZE, Size);
  Data[At + FFS_SECTION_TYPE] = Type;
  Data.insert(Data.end(), Payload.begin(), Payload.end());
}


Bytes Ucs2WithNul(const std::string &Text) {
  Bytes Out;
  for (unsigned char Character : Text) {
    if (Character < 0x20 || Character > 0x7E) {
      throw UsageError("--ui: printable ASCII only");
    }
    Out.push_back(Character);
    Out.push_back(0);
  }
  Out.push_back(0);
  Out.push_back(0);
  return Out;
}

Bytes Depex(const std::vector<Guid> &Required) {
  Bytes Out;
  for (size_t Index = 0; Index < Required.size(); Index++) {
    Out.push_back(DEPEX_PUSH);
    Out.insert(Out.end(), Required[Index].begin(), Required[Index].end());
    if (Index != 0) {
      Out.push_back(DEPEX_AND);
    }
  }
  Out.push_back(DEPEX_END);
  return Out;
}

void CheckDistinct(const std::vector<Guid> &Required) {
  std::set<Guid> Seen;
  for (const Guid &Protocol : Required) {
    if (!Seen.insert(Protocol).second) {
      throw UsageError("--requires " + GuidText(Protocol.data()) + " given twice");
    }
  }
}

Bytes DriverFile(const Guid &Name, const std::string &ImagePath, const std::string &UiName,
                 const std::vector<Guid> &Required) {
  Bytes Image = ReadInput(ImagePath);
  CheckImage(Image, ImagePath);
  CheckDistinct(Required);
  Bytes Data;
  AppendSection(Data, FFS_SECTION_PE32, Image, ImagePath);
  if (!Required.empty()) {
    AppendSection(Data, FFS_SECTION_DXE_DEPEX, Depex(Required), "the dependency expression");
  }
  if (!UiName.empty()) {
    AppendSection(Data, FFS_SECTION_USER_INTERFACE, Ucs2WithNul(UiName), "--ui");
  }
  return MakeFile(Name, FFS_FILE_TYPE_DRIVER, FFS_ATTRIBUTE_CHECKSUM, Data);
}

// ---------------------------------------------------------------------------------------------
// Volumes

// A file as another run of this tool (or any packager) wrote it: the header must say the
// file's own length, or the volume's walk would go astray, and the core takes a file whose
// checksums are wrong for a corrupted one.
void CheckFile(const Bytes &File, const std::string &Path) {
  if (File.size() < FFS_FILE_HEADER_SIZE || ReadLe24(File.data() + FFS_FILE_SIZE) != File.size()) {
    throw Refused(Path + ": not an FFS file (its header's size does not match its " +
                  std::to_string(File.size()) + " bytes)");
  }
  Bytes Header(File.begin(), File.begin() + FFS_FILE_HEADER_SIZE);
  Header[FFS_FILE_DATA_CHECKSUM] = 0;
  Header[FFS_FILE_STATE] = 0;
  if (Sum8(Header.data(), Header.size()) != 0 || File[FFS_FILE_STATE] != FFS_STATE_VALID) {
    throw Refused(Path + ": not an FFS file (header checksum or state wrong)");
  }
  uint8_t DataSum = Sum8(File.data() + FFS_FILE_HEADER_SIZE, File.size() - FFS_FILE_HEADER_SIZE);
  bool DataOk = (File[FFS_FILE_ATTRIBUTES] & FFS_ATTRIBUTE_CHECKSUM) != 0
                    ? static_cast<uint8_t>(DataSum + File[FFS_FILE_DATA_CHECKSUM]) == 0
                    : File[FFS_FILE_DATA_CHECKSUM] == FFS_NO_CHECKSUM;
  if (!DataOk) {
    throw Refused(Path + ": not an FFS file (data checksum wrong)");
  }
}

Bytes Volume(const std::vector<std::string> &FilePaths, const Guid *FvName) {
  Bytes Out(FV_HEADER_SIZE, 0);
  std::memcpy(Out.data() + FV_FILE_SYSTEM, FV_FFS2_FILE_SYSTEM, sizeof(FV_FFS2_FILE_SYSTEM));
  std::memcpy(Out.data() + FV_SIGNATURE, FV_SIGNATURE_VALUE, sizeof(FV_SIGNATURE_VALUE));
  WriteLe32(Out.data() + FV_ATTRIBUTES, FV_ATTRIBUTES_VALUE);
  WriteLe16(Out.data() + FV_HEADER_LENGTH, FV_HEADER_SIZE);
  Out[FV_REVISION] = FV_REVISION_VALUE;

  auto Place = [&Out](const Bytes &File) {
    Out.resize(AlignUp(Out.size(), FFS_FILE_ALIGNMENT), ERASED);
    Out.insert(Out.end(), File.begin(), File.end());
  };
  if (FvName != nullptr) {
    // The extended header lives in the data of a pad file, the first file of the volume.
    Bytes Extended(FV_EXT_HEADER_SIZE, 0);
    std::memcpy(Extended.data() + FV_EXT_NAME, FvName->data(), FvName->size());
    WriteLe32(Extended.data() + FV_EXT_SIZE, FV_EXT_HEADER_SIZE);
    WriteLe16(Out.data() + FV_EXT_HEADER_OFFSET, static_cast<uint16_t>(FV_HEADER_SIZE + FFS_FILE_HEADER_SIZE));
    Place(MakeFile(Guid{}, FFS_FILE_TYPE_PAD, 0, Extended));
  }
  std::set<Guid> Names;
  for (const std::string &Path : FilePaths) {
    Bytes File = ReadInput(Path);
    CheckFile(File, Path);
    Guid Name;
    std::memcpy(Name.data(), File.data(), Name.size());
    if (!Names.insert(Name).second) {
      throw Refused(Path + ": a second file named " + GuidText(Name.data()) +
                    " (names are unique within a volume)");
    }
    Place(File);
  }

  size_t Length = AlignUp(Out.size(), FV_BLOCK_SIZE);
  Out.resize(Length, ERASED);
  WriteLe64(Out.data() + FV_LENGTH, Length);
  WriteLe32(Out.data() + FV_BLOCK_MAP_BLOCKS, static_cast<uint32_t>(Length / FV_BLOCK_SIZE));
  WriteLe32(Out.data() + FV_BLOCK_MAP_LENGTH, FV_BLOCK_SIZE);
  // The terminating block-map entry {0, 0} is already zero. The header's 16-bit words sum to 0.
  uint16_t Sum = 0;
  for (size_t Offset = 0; Offset < FV_HEADER_SIZE; Offset += 2) {
    Sum = static_cast<uint16_t>(Sum + (Out[Offset] | Out[Offset + 1] << 8));
  }
  WriteLe16(Out.data() + FV_CHECKSUM, static_cast<uint16_t>(-Sum));
  return Out;
}

}  // namespace fvpack
