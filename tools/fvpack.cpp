// fvpack: packages the driver for a platform's firmware, with no tool but this one.
//
//   fvpack ffs OUT.ffs --name GUID --pe32 IMAGE.efi [--ui NAME] [--requires GUID]...
//       A driver file (type 0x07) holding the image as a PE32 section, the dependency
//       expression as a DXE_DEPEX section and NAME as a user-interface section. The expression
//       is "PUSH g1 PUSH g2 AND ... PUSH gN AND END": the DXE core dispatches the driver once
//       every protocol named by --requires is installed. Without --requires the file has no
//       dependency section.
//   fvpack depex OUT.depex --requires GUID...
//       The dependency expression alone, byte for byte the DXE_DEPEX section's contents fvpack
//       ffs writes for the same --requires: for a platform build that packs the driver with its
//       own tools.
//   fvpack fv OUT.fv [--name GUID] FILE.ffs...
//       A firmware volume holding the files in the order given. --name gives the volume an
//       extended header carrying that name (in a pad file ahead of the others), so a driver
//       dispatched from it sees the device path Fv(NAME)/FvFile(FILE) as it does on a platform.
//
//   fvpack image OUT.efi LINKED.efi
//       The linker's PE32+ image with its headers cut to what a UEFI loader reads: the DOS stub
//       program goes (the PE header follows the 64-byte DOS header at once), the data
//       directories end with the last one in use, and the time stamp is zero, so that the same
//       sources always give the same bytes. Every section keeps its contents, its place in
//       memory and its attributes; in the file it moves down by what the headers lost.
//
//   fvpack info FILE
//       What an FFS file or a firmware volume holds: the volume's header and name, each file's
//       name, type, size and state, its sections (the user-interface name, the dependency
//       expression decoded to its opcodes and the protocols' GUIDs), every checksum verified
//       (the volume header's, each file's header and data checksums). A FILE named *.depex is
//       a dependency expression alone, decoded. Writes nothing.
//
//   fvpack --help | --version
//
// Files and volumes are written as the DXE core of a platform reads them: little-endian, the
// volume in blocks of 4 KiB with one block-map entry, the FFS2 file system, erase polarity 1
// (free space and gaps are 0xFF), files 8-aligned and marked valid (state 0xF8), each with its
// header checksum and a checksum over its data, sections 4-aligned within a file. A GUID is
// written XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX (either case) and stored with its first three
// fields little-endian. The output is written only when everything checked out.
//
// Exit status: 0 when the output was written, 1 when an input was refused (what it holds) or
// the output cannot be written, 2 for a usage error or an input that cannot be read.
// info: 0 when every check holds, 1 when one does not (a checksum, a file's state, a dependency
// expression the core cannot evaluate), 2 for a usage error or a FILE that cannot be read or
// is neither an FFS file nor a volume (its sizes do not fit).

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware/FirmwareVolume.h"
#include "firmware/GuidText.h"
#include "tools/Version.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Guid = std::array<uint8_t, GUID_SIZE>;

class Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An input that cannot be read, or that info cannot walk at all: exit status 2.
class Unreadable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------------
// What this tool chooses where the layouts (firmware/FirmwareVolume.h) leave a choice.

constexpr uint32_t FV_BLOCK_SIZE = 0x1000;
// Read capabilities and status, sticky write, memory mapped, erase polarity 1, 16-byte
// alignment: a volume in memory that nothing writes.
constexpr uint32_t FV_ATTRIBUTES_VALUE = 0x00040E07;
// Free space and the gaps between files, with erase polarity 1.
constexpr uint8_t ERASED = 0xFF;

// ---------------------------------------------------------------------------------------------
// Helpers

size_t AlignUp(size_t Value, size_t Alignment) {
  return (Value + Alignment - 1) / Alignment * Alignment;
}

void Put16(Bytes &Out, size_t Offset, uint16_t Value) {
  Out[Offset] = static_cast<uint8_t>(Value);
  Out[Offset + 1] = static_cast<uint8_t>(Value >> 8);
}

void Put24(Bytes &Out, size_t Offset, size_t Value) {
  Out[Offset] = static_cast<uint8_t>(Value);
  Out[Offset + 1] = static_cast<uint8_t>(Value >> 8);
  Out[Offset + 2] = static_cast<uint8_t>(Value >> 16);
}

void Put32(Bytes &Out, size_t Offset, uint32_t Value) {
  for (size_t Index = 0; Index < 4; Index++) {
    Out[Offset + Index] = static_cast<uint8_t>(Value >> (8 * Index));
  }
}

void Put64(Bytes &Out, size_t Offset, uint64_t Value) {
  for (size_t Index = 0; Index < 8; Index++) {
    Out[Offset + Index] = static_cast<uint8_t>(Value >> (8 * Index));
  }
}

uint32_t Get24(const Bytes &In, size_t Offset) {
  return static_cast<uint32_t>(In[Offset]) | static_cast<uint32_t>(In[Offset + 1]) << 8 |
         static_cast<uint32_t>(In[Offset + 2]) << 16;
}

uint16_t Get16(const Bytes &In, size_t Offset) {
  return static_cast<uint16_t>(In[Offset] | In[Offset + 1] << 8);
}

uint32_t Get32(const Bytes &In, size_t Offset) {
  return static_cast<uint32_t>(Get16(In, Offset)) | static_cast<uint32_t>(Get16(In, Offset + 2))
                                                        << 16;
}

uint8_t Sum8(const uint8_t *Data, size_t Size) {
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < Size; Index++) {
    Sum = static_cast<uint8_t>(Sum + Data[Index]);
  }
  return Sum;
}

Guid ParseGuid(const std::string &Text) {
  Guid Stored;
  if (!GuidFromText(Text.data(), Text.size(), Stored.data())) {
    throw UsageError("not a GUID: \"" + Text + "\" (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)");
  }
  return Stored;
}

std::string GuidText(const uint8_t *Stored) {
  char Text[GUID_TEXT_LENGTH + 1];
  GuidToText(Stored, Text);
  return Text;
}

// The most an input may hold: a whole flash image fits.
constexpr size_t kMostInputBytes = size_t{64} << 20;

Bytes ReadInput(const std::string &Path) {
  std::error_code Error;
  if (std::filesystem::is_directory(Path, Error)) {
    throw Unreadable(Path + ": is a folder, where a file is expected");
  }
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    throw Unreadable(Path + ": cannot be read");
  }
  // Read in pieces up to a limit, so a device that never ends (/dev/zero) is refused.
  Bytes Data;
  char Piece[1 << 16];
  while (File.read(Piece, sizeof(Piece)) || File.gcount() > 0) {
    Data.insert(Data.end(), Piece, Piece + File.gcount());
    if (Data.size() > kMostInputBytes) {
      throw Unreadable(Path + ": holds more than 64 MiB, more than a flash image");
    }
  }
  if (File.bad()) {
    throw Unreadable(Path + ": cannot be read");
  }
  return Data;
}

// Written beside the output and renamed over it, so a failed run leaves no partial file.
void WriteOutput(const std::string &Path, const Bytes &Data) {
  std::string Temporary = Path + ".tmp";
  {
    std::ofstream File(Temporary, std::ios::binary | std::ios::trunc);
    File.write(reinterpret_cast<const char *>(Data.data()),
               static_cast<std::streamsize>(Data.size()));
    File.close();
    if (!File) {
      std::filesystem::remove(Temporary);
      throw Refused(Path + ": cannot be written");
    }
  }
  std::error_code Error;
  std::filesystem::rename(Temporary, Path, Error);
  if (Error) {
    std::filesystem::remove(Temporary);
    throw Refused(Path + ": cannot be written (" + Error.message() + ")");
  }
}

// ---------------------------------------------------------------------------------------------
// Files and sections

// Appends a section 4-aligned from the start of the file data (the caller's Data).
void AppendSection(Bytes &Data, uint8_t Type, const Bytes &Payload, const std::string &What) {
  size_t Size = FFS_SECTION_HEADER_SIZE + Payload.size();
  if (Size > FFS_SIZE_MAX) {
    throw Refused(What + ": " + std::to_string(Payload.size()) +
                  " bytes do not fit a section (at most 16 MiB)");
  }
  Data.resize(AlignUp(Data.size(), FFS_SECTION_ALIGNMENT), 0);
  size_t At = Data.size();
  Data.resize(At + FFS_SECTION_HEADER_SIZE);
  Put24(Data, At + FFS_SECTION_SIZE, Size);
  Data[At + FFS_SECTION_TYPE] = Type;
  Data.insert(Data.end(), Payload.begin(), Payload.end());
}

// A file with its header filled in: size, state and both checksums.
Bytes MakeFile(const Guid &Name, uint8_t Type, uint8_t Attributes, const Bytes &Data) {
  size_t Size = FFS_FILE_HEADER_SIZE + Data.size();
  if (Size > FFS_SIZE_MAX) {
    throw Refused("the file would hold " + std::to_string(Size) +
                  " bytes; a file is at most 16 MiB");
  }
  Bytes File(FFS_FILE_HEADER_SIZE, 0);
  std::memcpy(File.data(), Name.data(), Name.size());
  File[FFS_FILE_TYPE] = Type;
  File[FFS_FILE_ATTRIBUTES] = Attributes;
  Put24(File, FFS_FILE_SIZE, Size);
  File.insert(File.end(), Data.begin(), Data.end());
  // The header checksum covers the header with the data checksum and the state taken as zero:
  // both change after the header is written.
  File[FFS_FILE_HEADER_CHECKSUM] = static_cast<uint8_t>(-Sum8(File.data(), FFS_FILE_HEADER_SIZE));
  File[FFS_FILE_DATA_CHECKSUM] =
      (Attributes & FFS_ATTRIBUTE_CHECKSUM) != 0
          ? static_cast<uint8_t>(-Sum8(File.data() + FFS_FILE_HEADER_SIZE, Data.size()))
          : FFS_NO_CHECKSUM;
  File[FFS_FILE_STATE] = FFS_STATE_VALID;
  return File;
}

// The core skips, without a word, a driver file whose PE32 section is not an image: refuse it
// here instead.
void CheckImage(const Bytes &Image, const std::string &Path) {
  bool Ok = Image.size() >= 0x40 && Image[0] == 'M' && Image[1] == 'Z';
  if (Ok) {
    uint32_t PeOffset = static_cast<uint32_t>(Image[0x3C]) | Image[0x3D] << 8 | Image[0x3E] << 16 |
                        static_cast<uint32_t>(Image[0x3F]) << 24;
    Ok = PeOffset <= Image.size() - 4 && std::memcmp(Image.data() + PeOffset, "PE\0\0", 4) == 0;
  }
  if (!Ok) {
    throw Refused(Path + ": not a PE image (no MZ header leading to a PE signature)");
  }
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

// fvpack depex OUT.depex --requires GUID...
int DepexCommand(const std::vector<std::string> &Arguments) {
  std::vector<Guid> Required;
  for (size_t Index = 2; Index < Arguments.size(); Index++) {
    if (Arguments[Index] != "--requires") {
      throw UsageError("unknown argument \"" + Arguments[Index] + "\"");
    }
    if (Index + 1 >= Arguments.size()) {
      throw UsageError("--requires needs a value");
    }
    Required.push_back(ParseGuid(Arguments[++Index]));
  }
  if (Required.empty()) {
    throw UsageError("depex needs at least one --requires");
  }
  CheckDistinct(Required);
  WriteOutput(Arguments[1], Depex(Required));
  return 0;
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
  if (File.size() < FFS_FILE_HEADER_SIZE || Get24(File, FFS_FILE_SIZE) != File.size()) {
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
  Put32(Out, FV_ATTRIBUTES, FV_ATTRIBUTES_VALUE);
  Put16(Out, FV_HEADER_LENGTH, FV_HEADER_SIZE);
  Out[FV_REVISION] = FV_REVISION_VALUE;

  auto Place = [&Out](const Bytes &File) {
    Out.resize(AlignUp(Out.size(), FFS_FILE_ALIGNMENT), ERASED);
    Out.insert(Out.end(), File.begin(), File.end());
  };
  if (FvName != nullptr) {
    // The extended header lives in the data of a pad file, the first file of the volume.
    Bytes Extended(FV_EXT_HEADER_SIZE, 0);
    std::memcpy(Extended.data() + FV_EXT_NAME, FvName->data(), FvName->size());
    Put32(Extended, FV_EXT_SIZE, FV_EXT_HEADER_SIZE);
    Put16(Out, FV_EXT_HEADER_OFFSET, static_cast<uint16_t>(FV_HEADER_SIZE + FFS_FILE_HEADER_SIZE));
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
  Put64(Out, FV_LENGTH, Length);
  Put32(Out, FV_BLOCK_MAP_BLOCKS, static_cast<uint32_t>(Length / FV_BLOCK_SIZE));
  Put32(Out, FV_BLOCK_MAP_LENGTH, FV_BLOCK_SIZE);
  // The terminating block-map entry {0, 0} is already zero. The header's 16-bit words sum to 0.
  uint16_t Sum = 0;
  for (size_t Offset = 0; Offset < FV_HEADER_SIZE; Offset += 2) {
    Sum = static_cast<uint16_t>(Sum + (Out[Offset] | Out[Offset + 1] << 8));
  }
  Put16(Out, FV_CHECKSUM, static_cast<uint16_t>(-Sum));
  return Out;
}

// ---------------------------------------------------------------------------------------------
// Image headers

// DOS header: the PE header's file offset at 0x3C; the header itself is 64 bytes.
constexpr size_t DOS_HEADER_SIZE = 0x40;
constexpr size_t DOS_PE_OFFSET = 0x3C;
// COFF header, after "PE\0\0".
constexpr size_t COFF_MACHINE = 4;
constexpr size_t COFF_SECTIONS = 6;
constexpr size_t COFF_TIME_STAMP = 8;
constexpr size_t COFF_OPTIONAL_SIZE = 20;
constexpr size_t COFF_END = 24;
constexpr uint16_t MACHINE_X64 = 0x8664;
// PE32+ optional header, from its start.
constexpr size_t OPT_MAGIC = 0;
constexpr uint16_t OPT_MAGIC_PE32_PLUS = 0x20B;
constexpr size_t OPT_FILE_ALIGNMENT = 36;
constexpr size_t OPT_SIZE_OF_HEADERS = 60;
constexpr size_t OPT_CHECKSUM = 64;
constexpr size_t OPT_DIRECTORY_COUNT = 108;
constexpr size_t OPT_DIRECTORIES = 112;
constexpr size_t DIRECTORY_SIZE = 8;
// Directories whose entries hold file offsets, which this tool would have to move: the
// certificate table and the debug directory.
constexpr size_t DIRECTORY_CERTIFICATES = 4;
constexpr size_t DIRECTORY_DEBUG = 6;
// Section header.
constexpr size_t SECTION_TABLE_ENTRY = 40;
constexpr size_t SECTION_RAW_SIZE = 16;
constexpr size_t SECTION_RAW_OFFSET = 20;

Bytes CompactImage(const std::string &Path) {
  Bytes In = ReadInput(Path);
  CheckImage(In, Path);
  auto Refuse = [&](const std::string &Why) { return Refused(Path + ": " + Why); };
  size_t Pe = Get32(In, DOS_PE_OFFSET);
  if (Pe < DOS_HEADER_SIZE || Pe + COFF_END + OPT_DIRECTORIES > In.size()) {
    throw Refuse("PE header cut off");
  }
  if (Get16(In, Pe + COFF_MACHINE) != MACHINE_X64 ||
      Get16(In, Pe + COFF_END + OPT_MAGIC) != OPT_MAGIC_PE32_PLUS) {
    throw Refuse("not an x64 PE32+ image");
  }
  size_t Optional = Pe + COFF_END;
  size_t OptionalSize = Get16(In, Pe + COFF_OPTIONAL_SIZE);
  size_t Directories = Get32(In, Optional + OPT_DIRECTORY_COUNT);
  size_t Sections = Get16(In, Pe + COFF_SECTIONS);
  size_t Table = Optional + OptionalSize;
  size_t FileAlignment = Get32(In, Optional + OPT_FILE_ALIGNMENT);
  size_t OldHeaders = Get32(In, Optional + OPT_SIZE_OF_HEADERS);
  if (OptionalSize != OPT_DIRECTORIES + Directories * DIRECTORY_SIZE ||
      Table + Sections * SECTION_TABLE_ENTRY > OldHeaders || OldHeaders > In.size() ||
      FileAlignment == 0 || (FileAlignment & (FileAlignment - 1)) != 0) {
    throw Refuse("headers do not add up");
  }
  auto DirectoryUsed = [&](size_t Index) {
    size_t At = Optional + OPT_DIRECTORIES + Index * DIRECTORY_SIZE;
    return Get32(In, At) != 0 || Get32(In, At + 4) != 0;
  };
  for (size_t Index : {DIRECTORY_CERTIFICATES, DIRECTORY_DEBUG}) {
    if (Index < Directories && DirectoryUsed(Index)) {
      throw Refuse("has a directory that holds file offsets (certificates or debug data)");
    }
  }
  size_t Kept = Directories;
  while (Kept != 0 && !DirectoryUsed(Kept - 1)) {
    Kept--;
  }

  size_t NewOptionalSize = OPT_DIRECTORIES + Kept * DIRECTORY_SIZE;
  size_t NewHeaders =
      AlignUp(DOS_HEADER_SIZE + COFF_END + NewOptionalSize + Sections * SECTION_TABLE_ENTRY,
              FileAlignment);
  if (NewHeaders > OldHeaders) {
    throw Refuse("headers would grow");
  }
  size_t Shift = OldHeaders - NewHeaders;

  Bytes Out(In.begin(), In.begin() + DOS_HEADER_SIZE);
  Put32(Out, DOS_PE_OFFSET, DOS_HEADER_SIZE);
  Out.insert(Out.end(), In.begin() + Pe, In.begin() + Optional + NewOptionalSize);
  Out.insert(Out.end(), In.begin() + Table, In.begin() + Table + Sections * SECTION_TABLE_ENTRY);
  Out.resize(NewHeaders, 0);
  Put32(Out, DOS_HEADER_SIZE + COFF_TIME_STAMP, 0);
  Put16(Out, DOS_HEADER_SIZE + COFF_OPTIONAL_SIZE, static_cast<uint16_t>(NewOptionalSize));
  size_t NewOptional = DOS_HEADER_SIZE + COFF_END;
  Put32(Out, NewOptional + OPT_SIZE_OF_HEADERS, static_cast<uint32_t>(NewHeaders));
  Put32(Out, NewOptional + OPT_CHECKSUM, 0);
  Put32(Out, NewOptional + OPT_DIRECTORY_COUNT, static_cast<uint32_t>(Kept));
  size_t NewTable = NewOptional + NewOptionalSize;
  for (size_t Section = 0; Section < Sections; Section++) {
    size_t Entry = NewTable + Section * SECTION_TABLE_ENTRY;
    uint32_t RawOffset = Get32(Out, Entry + SECTION_RAW_OFFSET);
    uint32_t RawSize = Get32(Out, Entry + SECTION_RAW_SIZE);
    if (RawSize == 0) {
      continue;
    }
    if (RawOffset < OldHeaders || RawOffset + static_cast<uint64_t>(RawSize) > In.size()) {
      throw Refuse("a section's file data lies outside the file or inside the headers");
    }
    Put32(Out, Entry + SECTION_RAW_OFFSET, static_cast<uint32_t>(RawOffset - Shift));
  }
  Out.insert(Out.end(), In.begin() + OldHeaders, In.end());
  return Out;
}


// ---------------------------------------------------------------------------------------------
// What a file or volume holds (fvpack info)

// The opcodes a dependency expression may hold besides PUSH, AND and END.
constexpr uint8_t DEPEX_BEFORE = 0x00;
constexpr uint8_t DEPEX_AFTER = 0x01;
constexpr uint8_t DEPEX_OR = 0x04;
constexpr uint8_t DEPEX_NOT = 0x05;
constexpr uint8_t DEPEX_TRUE = 0x06;
constexpr uint8_t DEPEX_FALSE = 0x07;
constexpr uint8_t DEPEX_SOR = 0x09;
// The file attribute of a file whose header carries a 64-bit size, which this tool never writes.
constexpr uint8_t FFS_ATTRIBUTE_LARGE_FILE = 0x01;
// Erase polarity 1 in the volume's attributes: free space reads 0xFF.
constexpr uint32_t FV_ERASE_POLARITY = 0x00000800;

// The protocols a driver of this platform depends on, by name, for the decoded expression.
const char *ProtocolName(const std::string &Text) {
  static const std::pair<const char *, const char *> kKnown[] = {
      {"03583FF6-CB36-4940-947E-B9B39F4AFAF7", "SMBIOS protocol"},
      {"EF9FC172-A1B2-4693-B327-6D32FC416042", "HII database protocol"},
      {"0FD96974-23AA-4CDC-B9CB-98D17750322A", "HII string protocol"},
      {"11B34006-D85B-4D0A-A290-D5A571310EF7", "PCD protocol"},
      {"EBE5F44E-BE74-4A52-96BE-A0B9DF0AD050", "platform services protocol"},
      {"1E5668E2-8481-11D4-BCF1-0080C73C8881", "variable architectural protocol"},
      {"6441F818-6362-4E44-B570-7DBA31DD2453", "variable write architectural protocol"},
  };
  for (const auto &[Guid, Name] : kKnown) {
    if (Text == Guid) {
      return Name;
    }
  }
  return nullptr;
}

std::string Hex(uint64_t Value, int Digits = 0) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Text;
}

std::string FileTypeName(uint8_t Type) {
  static const char *const kNames[] = {
      nullptr, "raw", "freeform", "security core", "PEI core", "DXE core", "PEIM", "driver",
      "combined PEIM and driver", "application", "MM", "firmware volume image",
      "combined MM and DXE", "MM core"};
  const char *Name = Type < std::size(kNames) ? kNames[Type] : nullptr;
  if (Type == FFS_FILE_TYPE_PAD) {
    Name = "pad";
  }
  return std::string(Name != nullptr ? Name : "unknown") + " (type " + Hex(Type, 2) + ")";
}

std::string SectionTypeName(uint8_t Type) {
  const char *Name = nullptr;
  switch (Type) {
    case 0x01: Name = "COMPRESSION"; break;
    case 0x02: Name = "GUID_DEFINED"; break;
    case 0x03: Name = "DISPOSABLE"; break;
    case FFS_SECTION_PE32: Name = "PE32"; break;
    case 0x11: Name = "PIC"; break;
    case 0x12: Name = "TE"; break;
    case FFS_SECTION_DXE_DEPEX: Name = "DXE_DEPEX"; break;
    case 0x14: Name = "VERSION"; break;
    case FFS_SECTION_USER_INTERFACE: Name = "USER_INTERFACE"; break;
    case 0x17: Name = "FIRMWARE_VOLUME_IMAGE"; break;
    case 0x18: Name = "FREEFORM_SUBTYPE_GUID"; break;
    case 0x19: Name = "RAW"; break;
    case 0x1B: Name = "PEI_DEPEX"; break;
    case 0x1C: Name = "MM_DEPEX"; break;
  }
  return std::string(Name != nullptr ? Name : "unknown") + " (" + Hex(Type, 2) + ")";
}

// What info prints, and the checks that did not hold.
struct Report {
  std::string Text;
  size_t Checked = 0;
  size_t Failed = 0;
  void Line(int Indent, const std::string &What) { Text += std::string(Indent, ' ') + What + "\n"; }
  void Check(int Indent, const std::string &What, bool Holds, const std::string &Why = "") {
    Checked++;
    Failed += Holds ? 0 : 1;
    Line(Indent, What + (Holds ? ": ok" : ": WRONG" + (Why.empty() ? "" : " (" + Why + ")")));
  }
};

// A dependency expression, an opcode a line, and the check that the core can evaluate it (no
// unknown opcode, no GUID cut short, an END and nothing after it).
void DecodeDepex(const uint8_t *Data, size_t Size, int Indent, Report &Out) {
  size_t At = 0;
  bool Ended = false;
  std::string Problem;
  while (At < Size && !Ended && Problem.empty()) {
    uint8_t Opcode = Data[At++];
    const char *Name = nullptr;
    bool TakesGuid = false;
    switch (Opcode) {
      case DEPEX_BEFORE: Name = "BEFORE"; TakesGuid = true; break;
      case DEPEX_AFTER: Name = "AFTER"; TakesGuid = true; break;
      case DEPEX_PUSH: Name = "PUSH"; TakesGuid = true; break;
      case DEPEX_AND: Name = "AND"; break;
      case DEPEX_OR: Name = "OR"; break;
      case DEPEX_NOT: Name = "NOT"; break;
      case DEPEX_TRUE: Name = "TRUE"; break;
      case DEPEX_FALSE: Name = "FALSE"; break;
      case DEPEX_END: Name = "END"; Ended = true; break;
      case DEPEX_SOR: Name = "SOR"; break;
      default: Problem = "unknown opcode " + Hex(Opcode, 2) + " at byte " + std::to_string(At - 1);
    }
    if (!Problem.empty()) {
      break;
    }
    if (!TakesGuid) {
      Out.Line(Indent, Name);
      continue;
    }
    if (Size - At < GUID_SIZE) {
      Problem =
          std::string(Name) + " at byte " + std::to_string(At - 1) + " has its GUID cut short";
      break;
    }
    std::string Text = GuidText(Data + At);
    const char *Protocol = ProtocolName(Text);
    Out.Line(Indent, std::string(Name) + " " + Text +
                         (Protocol != nullptr ? std::string(" (") + Protocol + ")" : ""));
    At += GUID_SIZE;
  }
  if (Problem.empty() && !Ended) {
    Problem = "no END";
  } else if (Problem.empty() && At != Size) {
    Problem = std::to_string(Size - At) + " bytes after END";
  }
  Out.Check(Indent, "dependency expression", Problem.empty(), Problem);
}

// The sections of a file's data, which starts at Start within Bytes and ends at End.
void DescribeSections(const Bytes &In, size_t Start, size_t End, int Indent, Report &Out) {
  size_t At = Start;
  while (At < End) {
    At = Start + AlignUp(At - Start, FFS_SECTION_ALIGNMENT);
    if (At >= End) {
      break;
    }
    if (End - At < FFS_SECTION_HEADER_SIZE) {
      throw Unreadable("a section header at " + Hex(At) + " is cut short by the file's end");
    }
    size_t Size = Get24(In, At + FFS_SECTION_SIZE);
    uint8_t Type = In[At + FFS_SECTION_TYPE];
    if (Size == FFS_SIZE_MAX) {
      throw Unreadable("the section at " + Hex(At) +
                       " has an extended size, which this tool does not read");
    }
    if (Size < FFS_SECTION_HEADER_SIZE || Size > End - At) {
      throw Unreadable("the section at " + Hex(At) + " gives " + std::to_string(Size) +
                       " bytes, past the file's end");
    }
    const uint8_t *Payload = In.data() + At + FFS_SECTION_HEADER_SIZE;
    size_t PayloadSize = Size - FFS_SECTION_HEADER_SIZE;
    std::string Line = "section at " + Hex(At) + ": " + SectionTypeName(Type) + ", " +
                       std::to_string(Size) + " bytes";
    if (Type == FFS_SECTION_USER_INTERFACE) {
      std::string Name;
      for (size_t Index = 0; Index + 1 < PayloadSize && (Payload[Index] | Payload[Index + 1]);
           Index += 2) {
        uint16_t Character = static_cast<uint16_t>(Payload[Index] | Payload[Index + 1] << 8);
        Name += Character >= 0x20 && Character < 0x7F ? static_cast<char>(Character) : '?';
      }
      Line += ": \"" + Name + "\"";
    } else if (Type == FFS_SECTION_PE32 && PayloadSize >= 2 && Payload[0] == 'M' &&
               Payload[1] == 'Z') {
      Line += ": a PE image of " + std::to_string(PayloadSize) + " bytes";
    }
    Out.Line(Indent, Line);
    if (Type == FFS_SECTION_DXE_DEPEX) {
      DecodeDepex(Payload, PayloadSize, Indent + 2, Out);
    }
    At += Size;
  }
}

// The file at At in In, of the bytes up to Limit; returns its size.
size_t DescribeFile(const Bytes &In, size_t At, size_t Limit, int Indent, Report &Out) {
  if (Limit - At < FFS_FILE_HEADER_SIZE) {
    throw Unreadable("a file header at " + Hex(At) + " is cut short");
  }
  size_t Size = Get24(In, At + FFS_FILE_SIZE);
  uint8_t Type = In[At + FFS_FILE_TYPE];
  uint8_t Attributes = In[At + FFS_FILE_ATTRIBUTES];
  if ((Attributes & FFS_ATTRIBUTE_LARGE_FILE) != 0) {
    throw Unreadable("the file at " + Hex(At) +
                     " has a large-file header, which this tool does not read");
  }
  if (Size < FFS_FILE_HEADER_SIZE || Size > Limit - At) {
    throw Unreadable("the file at " + Hex(At) + " gives " + std::to_string(Size) + " bytes, but " +
                     std::to_string(Limit - At) + " are left");
  }
  uint8_t State = In[At + FFS_FILE_STATE];
  Out.Line(Indent, "file " + GuidText(In.data() + At) + " at " + Hex(At) + ": " +
                       FileTypeName(Type) + ", " + std::to_string(Size) + " bytes, attributes " +
                       Hex(Attributes, 2));
  Bytes Header(In.begin() + static_cast<long>(At),
               In.begin() + static_cast<long>(At + FFS_FILE_HEADER_SIZE));
  uint8_t Stored = Header[FFS_FILE_HEADER_CHECKSUM];
  Header[FFS_FILE_DATA_CHECKSUM] = 0;
  Header[FFS_FILE_STATE] = 0;
  uint8_t HeaderSum = Sum8(Header.data(), Header.size());
  Out.Check(Indent + 2, "header checksum " + Hex(Stored, 2), HeaderSum == 0,
            "the header sums to " + Hex(HeaderSum, 2) + ", not 0; it should be " +
                Hex(static_cast<uint8_t>(Stored - HeaderSum), 2));
  uint8_t DataChecksum = In[At + FFS_FILE_DATA_CHECKSUM];
  if ((Attributes & FFS_ATTRIBUTE_CHECKSUM) != 0) {
    uint8_t DataSum = Sum8(In.data() + At + FFS_FILE_HEADER_SIZE, Size - FFS_FILE_HEADER_SIZE);
    Out.Check(Indent + 2, "data checksum " + Hex(DataChecksum, 2),
              static_cast<uint8_t>(DataSum + DataChecksum) == 0,
              "it should be " + Hex(static_cast<uint8_t>(-DataSum), 2));
  } else {
    Out.Check(Indent + 2, "data checksum " + Hex(DataChecksum, 2) + " (not checksummed)",
              DataChecksum == FFS_NO_CHECKSUM,
              "a file without the checksum attribute holds " + Hex(FFS_NO_CHECKSUM, 2));
  }
  Out.Check(Indent + 2, "state " + Hex(State, 2), State == FFS_STATE_VALID,
            "a valid file's state is " + Hex(FFS_STATE_VALID, 2));
  if (Type != FFS_FILE_TYPE_PAD && Type != 0x01) {
    DescribeSections(In, At + FFS_FILE_HEADER_SIZE, At + Size, Indent + 2, Out);
  }
  return Size;
}

void DescribeVolume(const Bytes &In, Report &Out) {
  if (In.size() < FV_HEADER_SIZE) {
    throw Unreadable("a volume header is cut short");
  }
  uint64_t Length = static_cast<uint64_t>(Get32(In, FV_LENGTH)) |
                    static_cast<uint64_t>(Get32(In, FV_LENGTH + 4)) << 32;
  size_t HeaderLength = Get16(In, FV_HEADER_LENGTH);
  uint32_t Attributes = Get32(In, FV_ATTRIBUTES);
  if (Length > In.size() || HeaderLength < FV_HEADER_SIZE || HeaderLength > Length) {
    throw Unreadable("the volume header gives a length of " + std::to_string(Length) +
                     " bytes and a header of " + std::to_string(HeaderLength) + " in " +
                     std::to_string(In.size()) + " bytes");
  }
  bool Ffs2 = std::memcmp(In.data() + FV_FILE_SYSTEM, FV_FFS2_FILE_SYSTEM,
                          sizeof(FV_FFS2_FILE_SYSTEM)) == 0;
  Out.Line(0, "firmware volume, " + std::to_string(Length) + " bytes, file system " +
                  GuidText(In.data() + FV_FILE_SYSTEM) + (Ffs2 ? " (FFS2)" : " (not FFS2)") +
                  ", revision " + std::to_string(In[FV_REVISION]) + ", attributes " +
                  Hex(Attributes, 8) + ", header " + std::to_string(HeaderLength) + " bytes");
  if (Length != In.size()) {
    Out.Line(2, std::to_string(In.size() - Length) + " bytes after the volume's end, not read");
  }
  uint16_t Sum = 0;
  for (size_t Offset = 0; Offset + 1 < HeaderLength; Offset += 2) {
    Sum = static_cast<uint16_t>(Sum + Get16(In, Offset));
  }
  Out.Check(2, "header checksum " + Hex(Get16(In, FV_CHECKSUM), 4), Sum == 0,
            "the header's 16-bit words sum to " + Hex(Sum, 4) + ", not 0");
  size_t Extended = Get16(In, FV_EXT_HEADER_OFFSET);
  if (Extended != 0) {
    if (Extended + FV_EXT_HEADER_SIZE > Length) {
      throw Unreadable("the extended header at " + Hex(Extended) + " lies past the volume's end");
    }
    Out.Line(2, "name " + GuidText(In.data() + Extended + FV_EXT_NAME) +
                    " (extended header at " + Hex(Extended) + ")");
  }
  uint8_t Erased = (Attributes & FV_ERASE_POLARITY) != 0 ? 0xFF : 0x00;
  size_t At = HeaderLength;
  size_t Files = 0;
  while (true) {
    At = AlignUp(At, FFS_FILE_ALIGNMENT);
    if (At + FFS_FILE_HEADER_SIZE > Length ||
        std::all_of(In.begin() + static_cast<long>(At),
                    In.begin() + static_cast<long>(At + FFS_FILE_HEADER_SIZE),
                    [Erased](uint8_t Byte) { return Byte == Erased; })) {
      break;
    }
    At += DescribeFile(In, At, Length, 2, Out);
    Files++;
  }
  Out.Line(2, std::to_string(Files) + (Files == 1 ? " file, " : " files, ") +
                  std::to_string(Length - std::min<size_t>(At, Length)) + " bytes free from " +
                  Hex(std::min<size_t>(At, Length)));
}

int Info(const std::string &Path) {
  Bytes In = ReadInput(Path);
  Report Out;
  try {
    if (In.size() >= FV_SIGNATURE + sizeof(FV_SIGNATURE_VALUE) &&
        std::memcmp(In.data() + FV_SIGNATURE, FV_SIGNATURE_VALUE, sizeof(FV_SIGNATURE_VALUE)) ==
            0) {
      DescribeVolume(In, Out);
    } else if (Path.ends_with(".depex")) {
      // A dependency expression on its own, as make image and fvpack depex write it.
      Out.Line(0, "dependency expression, " + std::to_string(In.size()) + " bytes");
      DecodeDepex(In.data(), In.size(), 2, Out);
    } else {
      Out.Line(0, "FFS file, " + std::to_string(In.size()) + " bytes");
      size_t Size = DescribeFile(In, 0, In.size(), 2, Out);
      if (Size != In.size()) {
        Out.Line(2, std::to_string(In.size() - Size) + " bytes after the file's end, not read");
      }
    }
  } catch (const Unreadable &Error) {
    // What could be walked is worth seeing before the reason the walk stopped.
    std::fputs(Out.Text.c_str(), stdout);
    throw Unreadable(Path + ": neither an FFS file nor a firmware volume that can be walked: " +
                     Error.what());
  }
  std::fputs(Out.Text.c_str(), stdout);
  std::printf("%s: %zu %s, %zu failed\n", Path.c_str(), Out.Checked,
              Out.Checked == 1 ? "check" : "checks", Out.Failed);
  return Out.Failed == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------
// Command line

void PrintUsage(std::FILE *Stream) {
  std::fprintf(Stream,
               "usage: fvpack ffs OUT.ffs --name GUID --pe32 IMAGE.efi [--ui NAME] "
               "[--requires GUID]...\n"
               "       fvpack depex OUT.depex --requires GUID...\n"
               "       fvpack fv OUT.fv [--name GUID] FILE.ffs...\n"
               "       fvpack image OUT.efi LINKED.efi\n"
               "       fvpack info FILE\n"
               "       fvpack --help | --version\n"
               "exit status: 0 written; 1 an input was refused or the output cannot be\n"
               "written; 2 bad usage or an input that cannot be read. info: 0 every\n"
               "check holds, 1 one does not (a checksum, a state, the dependency expression),\n"
               "2 FILE cannot be read or walked.\n");
}

int Usage(const char *Message) {
  if (Message != nullptr) {
    std::fprintf(stderr, "fvpack: %s\n", Message);
  }
  PrintUsage(stderr);
  return 2;
}

int Run(const std::vector<std::string> &Arguments) {
  if (Arguments.size() == 1 && (Arguments[0] == "--help" || Arguments[0] == "-h")) {
    PrintUsage(stdout);
    return 0;
  }
  if (Arguments.size() == 1 && Arguments[0] == "--version") {
    return PrintToolVersion("fvpack");
  }
  if (!Arguments.empty() && Arguments[0] == "info") {
    if (Arguments.size() != 2) {
      throw UsageError("info takes one FILE");
    }
    return Info(Arguments[1]);
  }
  if (Arguments.empty()) {
    return Usage("no command given");
  }
  if (Arguments.size() < 2 || (Arguments[0] != "ffs" && Arguments[0] != "fv" &&
                               Arguments[0] != "image" && Arguments[0] != "depex")) {
    return Usage(nullptr);
  }
  if (Arguments[0] == "depex") {
    return DepexCommand(Arguments);
  }
  const std::string &Output = Arguments[1];
  if (Arguments[0] == "image") {
    if (Arguments.size() != 3) {
      throw UsageError("image needs the output and the linked image, nothing else");
    }
    WriteOutput(Output, CompactImage(Arguments[2]));
    return 0;
  }
  std::string NameText, ImagePath, UiName;
  std::vector<Guid> Required;
  std::vector<std::string> Files;
  for (size_t Index = 2; Index < Arguments.size(); Index++) {
    const std::string &Argument = Arguments[Index];
    bool Takes = Argument == "--name" ||
                 (Arguments[0] == "ffs" &&
                  (Argument == "--pe32" || Argument == "--ui" || Argument == "--requires"));
    if (Takes && Index + 1 >= Arguments.size()) {
      throw UsageError(Argument + " needs a value");
    }
    if (Argument == "--name") {
      if (!NameText.empty()) throw UsageError("--name given twice");
      NameText = Arguments[++Index];
    } else if (Takes && Argument == "--pe32") {
      if (!ImagePath.empty()) throw UsageError("--pe32 given twice");
      ImagePath = Arguments[++Index];
    } else if (Takes && Argument == "--ui") {
      if (!UiName.empty()) throw UsageError("--ui given twice");
      UiName = Arguments[++Index];
      if (UiName.empty()) throw UsageError("--ui needs a name");
    } else if (Takes && Argument == "--requires") {
      Required.push_back(ParseGuid(Arguments[++Index]));
    } else if (Arguments[0] == "fv" && !Argument.starts_with("-")) {
      Files.push_back(Argument);
    } else {
      throw UsageError("unknown argument \"" + Argument + "\"");
    }
  }

  Bytes Result;
  if (Arguments[0] == "ffs") {
    if (NameText.empty() || ImagePath.empty()) {
      throw UsageError("ffs needs --name and --pe32");
    }
    Result = DriverFile(ParseGuid(NameText), ImagePath, UiName, Required);
  } else {
    if (Files.empty()) {
      throw UsageError("fv needs at least one file");
    }
    Guid Name{};
    if (!NameText.empty()) {
      Name = ParseGuid(NameText);
    }
    Result = Volume(Files, NameText.empty() ? nullptr : &Name);
  }
  WriteOutput(Output, Result);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError &Error) {
    return Usage(Error.what());
  } catch (const Unreadable &Error) {
    std::fprintf(stderr, "fvpack: %s\n", Error.what());
    return 2;
  } catch (const std::exception &Error) {
    // A refused input or anything else that went wrong: nothing was written.
    std::fprintf(stderr, "fvpack: %s\n", Error.what());
    return 1;
  }
}
