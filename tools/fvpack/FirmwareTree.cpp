#include "tools/fvpack/FirmwareTree.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "firmware/IdentityBlock.h"
#include "tools/fvpack/Lzma.h"

namespace fvpack {

// ---------------------------------------------------------------------------------------------
// Helpers

size_t AlignUp(size_t Value, size_t Alignment) {
  // Rounds up through integer division, so Alignment need not be a power of two but must not be
  // zero. With an alignment of 8, 13 gives 20 / 8 * 8 = 16, while 16 stays 16.
  return (Value + Alignment - 1) / Alignment * Alignment;
}

// The sum wraps modulo 256. Storing its negation in a byte that was zero during the summing makes
// the whole range add up to zero, which is how SealFile uses it.
uint8_t Sum8(const uint8_t *Data, size_t Size) {
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < Size; Index++) {
    Sum = static_cast<uint8_t>(Sum + Data[Index]);
  }
  return Sum;
}

uint16_t Sum16(const uint8_t *Data, size_t Size) {
  uint16_t Sum = 0;
  for (size_t Offset = 0; Offset + 1 < Size; Offset += 2) {
    Sum = static_cast<uint16_t>(Sum + ReadLe16(Data + Offset));
  }
  return Sum;
}

uint32_t Crc32(const uint8_t *Data, size_t Size) {
  uint32_t Crc = 0xFFFFFFFFu;
  for (size_t Index = 0; Index < Size; Index++) {
    Crc ^= Data[Index];
    for (int Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1)));
    }
  }
  return ~Crc;
}

std::string GuidText(const uint8_t *Stored) {
  char Text[GUID_TEXT_LENGTH + 1];
  GuidToText(Stored, Text);
  return Text;
}

// Digits is the least number of digits, padded with zeros, and not a limit: 0x1F with 4 digits
// gives 0x001F, with 1 digit 0x1F. A full 64-bit value takes 19 characters with the prefix and the
// terminator, which fits in Text.
std::string Hex(uint64_t Value, int Digits) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Text;
}

Guid GuidOf(const uint8_t *Stored) {
  Guid Out;
  std::memcpy(Out.data(), Stored, Out.size());
  return Out;
}

namespace {

// The state of a valid file, as a volume of this erase polarity stores it: header under
// construction, header valid and data valid written.
uint8_t ValidState(uint8_t Erased) {
  return Erased == 0xFF ? FFS_STATE_VALID : static_cast<uint8_t>(~FFS_STATE_VALID);
}

// A file's header and data checksums, as the core checks them, for a file of HeaderSize.
void SealFile(uint8_t *File, size_t HeaderSize, size_t Size, uint8_t State) {
  // All three fields have to be zero before the header is summed, otherwise stale values would
  // enter the checksum. If the other header bytes add up to 0x3A, the checksum becomes 0xC6, and
  // the two make 0x100, which is zero in a byte.
  File[FFS_FILE_HEADER_CHECKSUM] = 0;
  File[FFS_FILE_DATA_CHECKSUM] = 0;
  File[FFS_FILE_STATE] = 0;
  // The header checksum covers the header with the data checksum and the state taken as zero:
  // both change after the header is written.
  File[FFS_FILE_HEADER_CHECKSUM] = static_cast<uint8_t>(-Sum8(File, HeaderSize));
  // The body is summed just when the attribute asks for it. Otherwise a fixed value stands in the
  // field, and the contents can change without touching it.
  File[FFS_FILE_DATA_CHECKSUM] =
      (File[FFS_FILE_ATTRIBUTES] & FFS_ATTRIBUTE_CHECKSUM) != 0
          ? static_cast<uint8_t>(-Sum8(File + HeaderSize, Size - HeaderSize))
          : FFS_NO_CHECKSUM;
  File[FFS_FILE_STATE] = State;
}

}  // namespace

Bytes MakeFile(const Guid &Name, uint8_t Type, uint8_t Attributes, const Bytes &Data) {
  size_t Size = FFS_FILE_HEADER_SIZE + Data.size();
  if (Size > FFS_SIZE_MAX) {
    throw Unusable("the file would hold " + std::to_string(Size) +
                   " bytes; a file is at most 16 MiB");
  }
  Bytes File(FFS_FILE_HEADER_SIZE, 0);
  std::memcpy(File.data(), Name.data(), Name.size());
  File[FFS_FILE_TYPE] = Type;
  File[FFS_FILE_ATTRIBUTES] = Attributes;
  WriteLe24(File.data() + FFS_FILE_SIZE, Size);
  File.insert(File.end(), Data.begin(), Data.end());
  SealFile(File.data(), FFS_FILE_HEADER_SIZE, Size, FFS_STATE_VALID);
  return File;
}

// Size is the whole file with its header and must be at least FFS_FILE_HEADER_SIZE, or the
// subtraction below wraps. The body is filled with the erased value.
Bytes PadFile(size_t Size, uint8_t Erased) {
  Guid Name;
  Name.fill(0xFF);
  Bytes File = MakeFile(Name, FFS_FILE_TYPE_PAD, 0, Bytes(Size - FFS_FILE_HEADER_SIZE, Erased));
  // The state may be replaced after sealing because the header checksum was taken with the state
  // as zero.
  File[FFS_FILE_STATE] = ValidState(Erased);
  return File;
}

std::string CheckedFileSize(const Bytes &File, size_t &Size) {
  if (File.size() < FFS_FILE_HEADER_SIZE) {
    return "a file header at 0x0 is cut short";
  }
  bool Large = (File[FFS_FILE_ATTRIBUTES] & FFS_ATTRIBUTE_LARGE_FILE) != 0;
  size_t Header = Large ? FFS_FILE_HEADER2_SIZE : FFS_FILE_HEADER_SIZE;
  if (File.size() < Header) {
    return "a file header at 0x0 is cut short";
  }
  Size = Large ? ReadLe64(File.data() + FFS_FILE_EXTENDED_SIZE) : ReadLe24(File.data() + FFS_FILE_SIZE);
  if (Size < Header || Size > File.size()) {
    return "the file at 0x0 gives " + std::to_string(Size) + " bytes, but " +
           std::to_string(File.size()) + " are left";
  }
  return "";
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

// A missing address stays missing, so whatever is parsed below unpacked data has no flash address
// either.
std::optional<uint64_t> Plus(std::optional<uint64_t> Address, size_t Offset) {
  return Address ? std::optional<uint64_t>(*Address + Offset) : std::nullopt;
}

// Whether a volume header whose sizes fit begins at At; Why says what does not fit.
bool VolumeHeaderFits(const Bytes &Data, size_t At, size_t Limit, std::string *Why) {
  if (Limit - At < FV_HEADER_SIZE) {
    if (Why) *Why = "a volume header is cut short";
    return false;
  }
  const uint8_t *Header = Data.data() + At;
  if (std::memcmp(Header + FV_SIGNATURE, FV_SIGNATURE_VALUE, sizeof(FV_SIGNATURE_VALUE)) != 0) {
    if (Why) *Why = "no volume signature at " + Hex(At + FV_SIGNATURE);
    return false;
  }
  uint64_t Length = ReadLe64(Header + FV_LENGTH);
  size_t HeaderLength = ReadLe16(Header + FV_HEADER_LENGTH);
  if (Length > Limit - At || HeaderLength < FV_HEADER_SIZE || HeaderLength > Length) {
    if (Why) {
      *Why = "the volume header gives a length of " + std::to_string(Length) +
             " bytes and a header of " + std::to_string(HeaderLength) + " in " +
             std::to_string(Limit - At) + " bytes";
    }
    return false;
  }
  return true;
}

// What one parse may spend: the depth of nesting (a volume in a section in a file in a volume
// ...), and the bytes compressed sections unpack to, all of them together, so that an image of
// sections nested without end, or of streams that each unpack to the most, is refused rather
// than exhausting the stack or the memory.
struct Budget {
  int Depth = 0;
  size_t Unpacked = 0;
};
constexpr int kMostDepth = 64;

void ParseSections(const Bytes &Data, size_t Start, size_t End, std::optional<uint64_t> Address,
                   Node &Parent, Budget &Spent);

Node ParseVolume(const Bytes &Data, size_t At, size_t Limit, std::optional<uint64_t> Address,
                 Budget &Spent) {
  std::string Why;
  if (!VolumeHeaderFits(Data, At, Limit, &Why)) {
    throw Unusable(Why);
  }
  Node Volume;
  Volume.What = Kind::Volume;
  Volume.Data = &Data;
  Volume.Offset = At;
  Volume.Address = Address;
  const uint8_t *Header = Data.data() + At;
  Volume.Size = ReadLe64(Header + FV_LENGTH);
  Volume.HeaderSize = ReadLe16(Header + FV_HEADER_LENGTH);
  Volume.FileSystem = GuidOf(Header + FV_FILE_SYSTEM);
  Volume.Ffs = std::memcmp(Header + FV_FILE_SYSTEM, FV_FFS2_FILE_SYSTEM, GUID_SIZE) == 0 ||
               std::memcmp(Header + FV_FILE_SYSTEM, FV_FFS3_FILE_SYSTEM, GUID_SIZE) == 0;
  Volume.Erased = (ReadLe32(Header + FV_ATTRIBUTES) & FV_ERASE_POLARITY) != 0 ? 0xFF : 0x00;
  size_t Extended = ReadLe16(Header + FV_EXT_HEADER_OFFSET);
  if (Extended != 0) {
    if (Extended + FV_EXT_HEADER_SIZE > Volume.Size) {
      Volume.Problem = "the extended header at " + Hex(Extended) + " lies past the volume's end";
      Volume.FreeOffset = Volume.Size;
      return Volume;
    }
    Volume.Name = GuidOf(Header + Extended + FV_EXT_NAME);
  }
  if (!Volume.Ffs) {
    Volume.FreeOffset = Volume.Size;
    return Volume;
  }
  size_t Cursor = Volume.HeaderSize;
  while (true) {
    Cursor = AlignUp(Cursor, FFS_FILE_ALIGNMENT);
    if (Cursor + FFS_FILE_HEADER_SIZE > Volume.Size ||
        std::all_of(Header + Cursor, Header + Cursor + FFS_FILE_HEADER_SIZE,
                    [&](uint8_t Byte) { return Byte == Volume.Erased; })) {
      break;
    }
    const uint8_t *File = Header + Cursor;
    bool Large = (File[FFS_FILE_ATTRIBUTES] & FFS_ATTRIBUTE_LARGE_FILE) != 0;
    size_t FileHeader = Large ? FFS_FILE_HEADER2_SIZE : FFS_FILE_HEADER_SIZE;
    size_t Left = Volume.Size - Cursor;
    if (Left < FileHeader) {
      Volume.Problem = "a file header at " + Hex(At + Cursor) + " is cut short";
      break;
    }
    uint64_t Size = Large ? ReadLe64(File + FFS_FILE_EXTENDED_SIZE) : ReadLe24(File + FFS_FILE_SIZE);
    if (Size < FileHeader || Size > Left) {
      Volume.Problem = "the file at " + Hex(At + Cursor) + " gives " + std::to_string(Size) +
                       " bytes, but " + std::to_string(Left) + " are left";
      break;
    }
    Node Child;
    Child.What = Kind::File;
    Child.Data = &Data;
    Child.Offset = At + Cursor;
    Child.Size = Size;
    Child.HeaderSize = FileHeader;
    Child.Address = Plus(Address, Cursor);
    Child.Type = File[FFS_FILE_TYPE];
    Child.Attributes = File[FFS_FILE_ATTRIBUTES];
    Child.Name = GuidOf(File);
    Child.Erased = Volume.Erased;
    if (Child.Type >= FFS_FILE_TYPE_FREEFORM && Child.Type <= FFS_FILE_TYPE_LAST_WITH_SECTIONS) {
      ParseSections(Data, Child.Offset + FileHeader, Child.Offset + Size,
                    Plus(Child.Address, FileHeader), Child, Spent);
    }
    Volume.Children.push_back(std::move(Child));
    Cursor += Size;
  }
  Volume.FreeOffset = std::min(Cursor, static_cast<size_t>(Volume.Size));
  if (Volume.Problem.empty()) {
    // The free space must be erased: the core's walk ends at the first erased file header, so
    // what lies after it is out of every file's reach (UEFIExtract calls it data in the free
    // space, or a volume that overlaps), and an edit that writes the free space would erase it.
    const uint8_t *Free = Header + Volume.FreeOffset;
    const uint8_t *End = Header + Volume.Size;
    auto NotErased = [&](uint8_t Byte) { return Byte != Volume.Erased; };
    const uint8_t *First = std::find_if(Free, End, NotErased);
    if (First != End) {
      size_t Offset = At + static_cast<size_t>(First - Header);
      size_t Last = At + Volume.Size - 1 -
                    static_cast<size_t>(std::find_if(std::make_reverse_iterator(End),
                                                     std::make_reverse_iterator(First), NotErased) -
                                        std::make_reverse_iterator(End));
      size_t Aligned = Offset / FFS_FILE_ALIGNMENT * FFS_FILE_ALIGNMENT;
      Volume.NotErased =
          VolumeHeaderFits(Data, Aligned, At + Volume.Size, nullptr)
              ? "a volume header at " + Hex(Aligned) + " lies in its free space (the volumes overlap)"
              : "the bytes at " + Hex(Offset) + " in its free space are not erased (" +
                    std::to_string(Last - Offset + 1) + " bytes to " + Hex(Last) +
                    ", past the end of its files' walk)";
    }
  }
  return Volume;
}

void ParseSections(const Bytes &Data, size_t Start, size_t End, std::optional<uint64_t> Address,
                   Node &Parent, Budget &Spent) {
  if (Spent.Depth >= kMostDepth) {
    Parent.Problem = "sections nested more than " + std::to_string(kMostDepth) + " deep";
    return;
  }
  Spent.Depth++;
  struct Leave {
    Budget &Spent;
    ~Leave() { Spent.Depth--; }
  } OnReturn{Spent};
  size_t At = Start;
  while (true) {
    At = Start + AlignUp(At - Start, FFS_SECTION_ALIGNMENT);
    if (At >= End) {
      break;
    }
    if (End - At < FFS_SECTION_HEADER_SIZE) {
      Parent.Problem = "a section header at " + Hex(At) + " is cut short by its container's end";
      return;
    }
    size_t Header = FFS_SECTION_HEADER_SIZE;
    size_t Size = ReadLe24(Data.data() + At + FFS_SECTION_SIZE);
    if (Size == FFS_SIZE_MAX) {
      if (End - At < FFS_SECTION_HEADER2_SIZE) {
        Parent.Problem = "a section header at " + Hex(At) + " is cut short by its container's end";
        return;
      }
      Header = FFS_SECTION_HEADER2_SIZE;
      Size = ReadLe32(Data.data() + At + FFS_SECTION_EXTENDED_SIZE);
    }
    if (Size < Header || Size > End - At) {
      Parent.Problem = "the section at " + Hex(At) + " gives " + std::to_string(Size) +
                       " bytes, past its container's end";
      return;
    }
    Node Section;
    Section.What = Kind::Section;
    Section.Data = &Data;
    Section.Offset = At;
    Section.Size = Size;
    Section.HeaderSize = Header;
    Section.Address = Plus(Address, At - Start);
    Section.Type = Data[At + FFS_SECTION_TYPE];
    Section.Erased = Parent.Erased;
    const uint8_t *Fields = Data.data() + At + Header;
    if (Section.Type == FFS_SECTION_FIRMWARE_VOLUME_IMAGE) {
      try {
        Section.Children.push_back(
            ParseVolume(Data, At + Header, At + Size, Plus(Section.Address, Header), Spent));
      } catch (const Unusable &Error) {
        Section.Problem = Error.what();
      }
    } else if (Section.Type == FFS_SECTION_GUID_DEFINED) {
      if (Size - Header < FFS_GUID_DEFINED_FIELDS_SIZE) {
        Section.Problem = "the GUID-defined section's header is cut short";
      } else {
        Section.Name = GuidOf(Fields + FFS_GUID_DEFINED_GUID);
        size_t DataOffset = ReadLe16(Fields + FFS_GUID_DEFINED_DATA_OFFSET);
        uint16_t Attributes = ReadLe16(Fields + FFS_GUID_DEFINED_ATTRIBUTES);
        if (DataOffset < Header + FFS_GUID_DEFINED_FIELDS_SIZE || DataOffset > Size) {
          Section.Problem = "the GUID-defined section's data offset " + Hex(DataOffset) +
                            " lies outside it";
        } else if (std::memcmp(Fields + FFS_GUID_DEFINED_GUID, FFS_LZMA_SECTION_GUID,
                               GUID_SIZE) == 0) {
          Section.Note = "LZMA";
          try {
            Section.Unpacked = std::make_shared<Bytes>(LzmaDecode(
                Data.data() + At + DataOffset, Size - DataOffset, kMostUnpackedBytes - Spent.Unpacked));
            Spent.Unpacked += Section.Unpacked->size();
            ParseSections(*Section.Unpacked, 0, Section.Unpacked->size(), std::nullopt, Section,
                          Spent);
          } catch (const LzmaError &Error) {
            Section.Problem = Error.what();
          }
        } else if (*Section.Name == kCrc32SectionGuid) {
          // The sections lie in place after the CRC; whatever the attributes say, this tool
          // knows the encoding.
          Section.Note = "CRC32";
          if (DataOffset < Header + kCrc32Field + 4) {
            Section.Problem = "the CRC32 section's data offset " + Hex(DataOffset) +
                              " leaves no room for its CRC";
          } else {
            ParseSections(Data, At + DataOffset, At + Size, Plus(Section.Address, DataOffset),
                          Section, Spent);
          }
        } else if ((Attributes & FFS_GUIDED_PROCESSING_REQUIRED) != 0) {
          Section.Opaque = true;
          Section.Note = "an encoding this tool does not open";
        } else {
          ParseSections(Data, At + DataOffset, At + Size, Plus(Section.Address, DataOffset),
                        Section, Spent);
        }
      }
    } else if (Section.Type == FFS_SECTION_COMPRESSION) {
      if (Size - Header < FFS_COMPRESSION_FIELDS_SIZE) {
        Section.Problem = "the compression section's header is cut short";
      } else if (Fields[FFS_COMPRESSION_TYPE] == 0) {
        Section.Note = "not compressed";
        size_t Inner = Header + FFS_COMPRESSION_FIELDS_SIZE;
        ParseSections(Data, At + Inner, At + Size, Plus(Section.Address, Inner), Section, Spent);
      } else {
        Section.Opaque = true;
        Section.Note = "EFI compression, which this tool does not open";
      }
    }
    Parent.Children.push_back(std::move(Section));
    At += Size;
  }
}

}  // namespace

namespace {
constexpr size_t kFlashBlock = 0x1000;
constexpr uint8_t FFS_FILE_TYPE_SECURITY_CORE = 0x03;
constexpr uint8_t FFS_SECTION_TE = 0x12;
constexpr size_t kTeHeaderSize = 0x28;
}  // namespace

Image ParseImage(Bytes Data, std::optional<uint64_t> Base) {
  Image Tree;
  Tree.Data = std::make_shared<Bytes>(std::move(Data));
  Tree.Base = Base;
  const Bytes &In = *Tree.Data;
  Budget Spent;
  for (size_t At = 0; At + FV_HEADER_SIZE <= In.size();) {
    if (VolumeHeaderFits(In, At, In.size(), nullptr)) {
      Tree.Volumes.push_back(ParseVolume(In, At, In.size(), Plus(Base, At), Spent));
      At += Tree.Volumes.back().Size;
    } else {
      At += FFS_FILE_ALIGNMENT;
    }
  }
  if (!Tree.Volumes.empty()) {
    return Tree;
  }
  // A flash image erased throughout: whole 4 KiB blocks of one erased byte.
  if (!In.empty() && In.size() % kFlashBlock == 0 && (In[0] == 0x00 || In[0] == 0xFF) &&
      std::all_of(In.begin(), In.end(), [&](uint8_t Byte) { return Byte == In[0]; })) {
    Tree.Blank = In[0];
    return Tree;
  }
  // The signature where a volume's stands, but sizes that do not fit: a volume cut short.
  std::string Why;
  if (In.size() >= FV_SIGNATURE + sizeof(FV_SIGNATURE_VALUE) &&
      std::memcmp(In.data() + FV_SIGNATURE, FV_SIGNATURE_VALUE, sizeof(FV_SIGNATURE_VALUE)) == 0) {
    VolumeHeaderFits(In, 0, In.size(), &Why);
    throw Unusable(Why);
  }
  size_t Size = 0;
  Why = CheckedFileSize(In, Size);
  if (!Why.empty()) {
    throw Unusable(Why);
  }
  Node File;
  File.What = Kind::File;
  File.Data = Tree.Data.get();
  File.Size = Size;
  File.Attributes = In[FFS_FILE_ATTRIBUTES];
  File.HeaderSize =
      (File.Attributes & FFS_ATTRIBUTE_LARGE_FILE) != 0 ? FFS_FILE_HEADER2_SIZE : FFS_FILE_HEADER_SIZE;
  File.Type = In[FFS_FILE_TYPE];
  File.Name = GuidOf(In.data());
  if (File.Type >= FFS_FILE_TYPE_FREEFORM && File.Type <= FFS_FILE_TYPE_LAST_WITH_SECTIONS) {
    ParseSections(*Tree.Data, File.HeaderSize, Size, std::nullopt, File, Spent);
  }
  Tree.LoneFile = std::move(File);
  return Tree;
}

uint16_t SectionMachine(const Node &Section) {
  const uint8_t *Image = Section.At() + Section.HeaderSize;
  size_t Size = Section.Size - Section.HeaderSize;
  if (Section.Type == FFS_SECTION_TE && Size >= kTeHeaderSize && Image[0] == 'V' && Image[1] == 'Z') {
    return ReadLe16(Image + 2);
  }
  if (Section.Type == FFS_SECTION_PE32 && Size >= 0x40 && Image[0] == 'M' && Image[1] == 'Z') {
    size_t Pe = ReadLe32(Image + 0x3C);
    if (Pe < Size && Size - Pe >= 6 && std::memcmp(Image + Pe, "PE\0\0", 4) == 0) {
      return ReadLe16(Image + Pe + 4);
    }
  }
  return 0;
}

std::string MachineName(uint16_t Machine) {
  switch (Machine) {
    case 0x014C: return "IA32";
    case 0x8664: return "x64";
    case 0x01C2: return "Arm (Thumb)";
    case 0xAA64: return "AArch64";
    case 0x5064: return "RISC-V 64";
    case 0x6264: return "LoongArch 64";
  }
  return "";
}

std::optional<uint64_t> LinkedBase(const Image &Tree) {
  for (const Node &Volume : Tree.Volumes) {
    for (const Node &File : Volume.Children) {
      if (File.Type != FFS_FILE_TYPE_SECURITY_CORE) {
        continue;
      }
      for (const Node &Section : File.Children) {
        if (SectionMachine(Section) == 0) {
          continue;
        }
        // Where the image's first byte lies in the file, and the address it was linked for.
        const uint8_t *Image = Section.At() + Section.HeaderSize;
        size_t Size = Section.Size - Section.HeaderSize;
        size_t Offset = Section.Offset + Section.HeaderSize;
        uint64_t Linked = 0;
        if (Section.Type == FFS_SECTION_TE) {
          Linked = ReadLe64(Image + 0x10) + ReadLe16(Image + 6) - kTeHeaderSize;
        } else {
          size_t Optional = ReadLe32(Image + 0x3C) + 0x18;
          if (Optional + 0x20 > Size) {
            return std::nullopt;
          }
          uint16_t Magic = ReadLe16(Image + Optional);
          Linked = Magic == 0x20B ? ReadLe64(Image + Optional + 0x18)
                                  : ReadLe32(Image + Optional + 0x1C);
        }
        if (Linked < Offset || (Linked - Offset) % kFlashBlock != 0) {
          return std::nullopt;
        }
        return Linked - Offset;
      }
    }
  }
  return std::nullopt;
}

namespace {
void WalkNode(const Node &Item, int Depth, const std::function<void(const Node &, int)> &Visit) {
  Visit(Item, Depth);
  for (const Node &Child : Item.Children) {
    WalkNode(Child, Depth + 1, Visit);
  }
}
}  // namespace

// Visits parents before their children, in stored order, with depth 0 at the top. ParseImage fills
// either LoneFile or Volumes, so one of the two parts does nothing. Removed nodes are visited too,
// and Visit has to skip them if they matter.
void Walk(const Image &Tree, const std::function<void(const Node &, int)> &Visit) {
  if (Tree.LoneFile) {
    WalkNode(*Tree.LoneFile, 0, Visit);
  }
  for (const Node &Volume : Tree.Volumes) {
    WalkNode(Volume, 0, Visit);
  }
}

// ---------------------------------------------------------------------------------------------
// Writing the changed branches again

namespace {

Bytes Slice(const Node &Item) {
  return Bytes(Item.Data->begin() + static_cast<long>(Item.Offset),
               Item.Data->begin() + static_cast<long>(Item.Offset + Item.Size));
}

std::string VolumeName(const Node &Volume) {
  return "volume " + (Volume.Name ? GuidText(Volume.Name->data())
                                  : "at " + Hex(Volume.Offset) + " (no name)");
}

Bytes Build(const Node &Item);

// Sections of Parent laid out again from Start: in place when none changed size, else one after
// the other, each 4-aligned.
Bytes BuildSections(const Node &Parent, const Bytes &Data, size_t Start, size_t End) {
  std::vector<Bytes> Built;
  bool SameSizes = true;
  for (const Node &Child : Parent.Children) {
    Built.push_back(Build(Child));
    SameSizes = SameSizes && Built.back().size() == Child.Size;
  }
  // With equal sizes the old bytes serve as the base, so the padding between sections and anything
  // after the last one is kept as it was.
  if (SameSizes) {
    Bytes Out(Data.begin() + static_cast<long>(Start), Data.begin() + static_cast<long>(End));
    for (size_t Index = 0; Index < Built.size(); Index++) {
      std::copy(Built[Index].begin(), Built[Index].end(),
                Out.begin() + static_cast<long>(Parent.Children[Index].Offset - Start));
    }
    return Out;
  }
  Bytes Out;
  for (const Bytes &Section : Built) {
    // Padding goes before a section and not after the last. Sections of 5 and 6 bytes give the
    // second one offset 8 and a total of 14.
    Out.resize(AlignUp(Out.size(), FFS_SECTION_ALIGNMENT), 0);
    Out.insert(Out.end(), Section.begin(), Section.end());
  }
  return Out;
}

// A section header of Header bytes (the original's) with the new size.
void SetSectionSize(Bytes &Section, size_t Header, const std::string &What) {
  if (Header == FFS_SECTION_HEADER2_SIZE) {
    if (Section.size() > UINT32_MAX) {
      throw Unusable(What + " would grow to " + std::to_string(Section.size()) +
                     " bytes, more than a section holds");
    }
    WriteLe32(Section.data() + FFS_SECTION_EXTENDED_SIZE, static_cast<uint32_t>(Section.size()));
  } else if (Section.size() >= FFS_SIZE_MAX) {
    throw Unusable(What + " would grow to " + std::to_string(Section.size()) + " bytes, " +
                   std::to_string(Section.size() - FFS_SIZE_MAX + 1) +
                   " more than its 24-bit size field holds");
  } else {
    WriteLe24(Section.data() + FFS_SECTION_SIZE, Section.size());
  }
}

Bytes BuildVolume(const Node &Volume);

Bytes BuildSection(const Node &Section) {
  const uint8_t *At = Section.At();
  std::string What = "the section at " + Hex(Section.Offset);
  Bytes Out;
  if (Section.Type == FFS_SECTION_FIRMWARE_VOLUME_IMAGE) {
    Out.assign(At, At + Section.HeaderSize);
    // What follows the volume in the section stays after it, wherever the volume ends now.
    const Node &Original = Section.Children.at(0);
    Bytes Volume = BuildVolume(Original);
    Out.insert(Out.end(), Volume.begin(), Volume.end());
    Out.insert(Out.end(), At + Section.HeaderSize + Original.Size, At + Section.Size);
  } else if (Section.Type == FFS_SECTION_GUID_DEFINED) {
    size_t DataOffset = ReadLe16(At + Section.HeaderSize + FFS_GUID_DEFINED_DATA_OFFSET);
    Out.assign(At, At + DataOffset);
    if (Section.Unpacked) {
      Bytes Inner = BuildSections(Section, *Section.Unpacked, 0, Section.Unpacked->size());
      Bytes Stream;
      try {
        Stream = LzmaEncode(Inner, At + DataOffset);
      } catch (const LzmaError &Error) {
        throw Unusable(What + ": " + Error.what());
      }
      Out.insert(Out.end(), Stream.begin(), Stream.end());
    } else {
      uint16_t Attributes = ReadLe16(At + Section.HeaderSize + FFS_GUID_DEFINED_ATTRIBUTES);
      bool Crc = Section.Note == "CRC32";
      if (!Crc && (Attributes & kGuidedAuthStatusValid) != 0) {
        // A digest or a signature over the data, of a kind this tool does not know: what it
        // covers cannot change without it.
        throw Unusable(What + ": a GUID-defined section " + GuidText(Section.Name->data()) +
                       " whose authentication status is valid: what covers its data cannot be "
                       "made again by this tool, so what it holds cannot change");
      }
      Bytes Inner = BuildSections(Section, *Section.Data, Section.Offset + DataOffset,
                                  Section.Offset + Section.Size);
      Out.insert(Out.end(), Inner.begin(), Inner.end());
      if (Crc) {
        WriteLe32(Out.data() + Section.HeaderSize + kCrc32Field, Crc32(Inner.data(), Inner.size()));
      }
    }
  } else {
    size_t Inner = Section.HeaderSize + FFS_COMPRESSION_FIELDS_SIZE;
    Out.assign(At, At + Inner);
    Bytes Sections =
        BuildSections(Section, *Section.Data, Section.Offset + Inner, Section.Offset + Section.Size);
    Out.insert(Out.end(), Sections.begin(), Sections.end());
    WriteLe32(Out.data() + Section.HeaderSize, static_cast<uint32_t>(Sections.size()));
  }
  SetSectionSize(Out, Section.HeaderSize, What);
  return Out;
}

Bytes BuildFile(const Node &File) {
  const uint8_t *At = File.At();
  Bytes Out(At, At + File.HeaderSize);
  Bytes Sections =
      BuildSections(File, *File.Data, File.Offset + File.HeaderSize, File.Offset + File.Size);
  Out.insert(Out.end(), Sections.begin(), Sections.end());
  std::string Name = "file " + GuidText(File.Name->data());
  if (File.HeaderSize == FFS_FILE_HEADER2_SIZE) {
    WriteLe64(Out.data() + FFS_FILE_EXTENDED_SIZE, Out.size());
  } else if (Out.size() > FFS_SIZE_MAX) {
    throw Unusable(Name + " would grow to " + std::to_string(Out.size()) + " bytes, " +
                   std::to_string(Out.size() - FFS_SIZE_MAX) +
                   " more than its 24-bit size field holds");
  } else {
    WriteLe24(Out.data() + FFS_FILE_SIZE, Out.size());
  }
  SealFile(Out.data(), File.HeaderSize, Out.size(), At[FFS_FILE_STATE]);
  return Out;
}

// The file's data alignment, from its attributes.
size_t DataAlignment(const Bytes &File) {
  // The alignment field begins at bit 3, so the shift turns it into a table index: a field value
  // of 2, stored as 0x10, picks entry 2.
  return FFS_DATA_ALIGNMENTS[(File[FFS_FILE_ATTRIBUTES] & FFS_ATTRIBUTE_DATA_ALIGNMENT) >> 3];
}

size_t FileHeaderSize(const Bytes &File) {
  return (File[FFS_FILE_ATTRIBUTES] & FFS_ATTRIBUTE_LARGE_FILE) != 0 ? FFS_FILE_HEADER2_SIZE
                                                                     : FFS_FILE_HEADER_SIZE;
}

// Whether File is a pad file as PadFile writes it: named all 0xFF, its data erased (the pad file
// that holds a volume's extended header has data, and stays).
bool IsOwnPad(const Node &File) {
  if (File.What != Kind::File || File.Type != FFS_FILE_TYPE_PAD || !File.Name ||
      File.HeaderSize != FFS_FILE_HEADER_SIZE ||
      std::any_of(File.Name->begin(), File.Name->end(), [](uint8_t Byte) { return Byte != 0xFF; })) {
    return false;
  }
  return std::all_of(File.At() + File.HeaderSize, File.At() + File.Size,
                     [&](uint8_t Byte) { return Byte == File.Erased; });
}

// Every file of the volume at its offset, changed ones written again in their room, removed
// ones turned into pad files (or free space, at the end), then the files appended after the
// last and the file placed at its offset, each with a pad file before it where the room left
// is not a file's own. The header stays as it is.
Bytes BuildVolume(const Node &Volume) {
  if (!Volume.NotErased.empty()) {
    throw Unusable(VolumeName(Volume) + ": " + Volume.NotErased +
                   "; an insert would erase it, so the volume is not changed");
  }
  Bytes Out = Slice(Volume);
  const uint8_t Erased = Volume.Erased;
  auto Within = [&](const Node &Child) { return Child.Offset - Volume.Offset; };
  auto Write = [&](size_t At, const Bytes &File) {
    std::copy(File.begin(), File.end(), Out.begin() + static_cast<long>(At));
  };
  // Fills [From, To) so the walk goes on: a pad file where a file follows, erased bytes at the
  // end.
  auto Fill = [&](size_t From, size_t To, bool FileFollows, const std::string &Before) {
    std::fill(Out.begin() + static_cast<long>(From), Out.begin() + static_cast<long>(To), Erased);
    size_t Pad = AlignUp(From, FFS_FILE_ALIGNMENT);
    if (!FileFollows || Pad >= To) {
      return;
    }
    if (To - Pad < FFS_FILE_HEADER_SIZE) {
      throw Unusable(VolumeName(Volume) + ": " + std::to_string(To - Pad) + " bytes are left before " +
                     Before + ", too few for the pad file that must fill them (" +
                     std::to_string(FFS_FILE_HEADER_SIZE) + ")");
    }
    // A pad file's 24-bit size holds less than 16 MiB: a larger room takes several, the last
    // at least a header.
    constexpr size_t kMostPad = FFS_SIZE_MAX / FFS_FILE_ALIGNMENT * FFS_FILE_ALIGNMENT;
    while (To - Pad > kMostPad) {
      size_t Size = To - Pad - kMostPad < FFS_FILE_HEADER_SIZE ? kMostPad - FFS_FILE_HEADER_SIZE
                                                               : kMostPad;
      Write(Pad, PadFile(Size, Erased));
      Pad += Size;
    }
    Write(Pad, PadFile(To - Pad, Erased));
  };

  // Pad files as this tool writes them (named all 0xFF, erased data) hold nothing: their room is free,
  // for a file before them to grow into, so that an image this tool changed can be changed
  // again. Every other file keeps its place.
  std::vector<const Node *> Files;
  for (const Node &Child : Volume.Children) {
    if (!IsOwnPad(Child)) {
      Files.push_back(&Child);
    }
  }
  size_t Cursor = Volume.HeaderSize;
  for (size_t Index = 0; Index < Files.size(); Index++) {
    const Node &Child = *Files[Index];
    bool Last = Index + 1 == Files.size();
    size_t At = Within(Child);
    size_t Room = Last ? Volume.Size - At : Within(*Files[Index + 1]) - At;
    std::string Next = Last ? "the volume's end"
                            : "file " + GuidText(Files[Index + 1]->Name->data()) + " at " +
                                  Hex(Files[Index + 1]->Offset);
    if (Child.Removed) {
      if (Last) {
        Fill(At, Volume.Size, false, Next);
        break;
      }
      Fill(At, At + Room, true, Next);
      Cursor = At + Room;
      continue;
    }
    Bytes File = Build(Child);
    if (File.size() > Room) {
      throw Unusable(VolumeName(Volume) + ": file " + GuidText(Child.Name->data()) +
                     " grows to " + std::to_string(File.size()) + " bytes, " +
                     std::to_string(File.size() - Room) + " more than the room up to " + Next);
    }
    Write(At, File);
    Fill(At + File.size(), At + Room, !Last, Next);
    Cursor = At + File.size();
  }

  size_t Free = Volume.Size - std::min(AlignUp(Cursor, FFS_FILE_ALIGNMENT), Volume.Size);
  // The volume's length: its own, or what it grows to, in whole blocks, erased.
  size_t Length = Volume.Size;
  auto Place = [&](const Bytes &File, size_t At, const std::string &What) {
    Cursor = AlignUp(Cursor, FFS_FILE_ALIGNMENT);
    if (At + File.size() > Length && Volume.GrowBlock != 0) {
      Length = AlignUp(At + File.size(), Volume.GrowBlock);
      Out.resize(Length, Erased);
    }
    if (At + File.size() > Length) {
      throw Unusable(What + " needs " + std::to_string(At + File.size() - Length) +
                     " bytes more than the " + std::to_string(Free) + " free in " +
                     VolumeName(Volume) + (Volume.Fixed.empty() ? "" : "; " + Volume.Fixed));
    }
    Fill(Cursor, At, true, What);
    // A valid file's state as this volume's erase polarity stores it (the header checksum
    // leaves the state out).
    Bytes Stored = File;
    Stored[FFS_FILE_STATE] = ValidState(Erased);
    Write(At, Stored);
    Cursor = At + File.size();
  };
  for (const Bytes &File : Volume.Appended) {
    std::string What = "file " + GuidText(File.data());
    size_t Alignment = std::max(DataAlignment(File), FFS_FILE_ALIGNMENT);
    size_t Header = FileHeaderSize(File);
    size_t Start = AlignUp(Cursor, FFS_FILE_ALIGNMENT);
    size_t At = AlignUp(Start + Header, Alignment) - Header;
    while (At != Start && At - Start < FFS_FILE_HEADER_SIZE) {
      At += Alignment;
    }
    Place(File, At, What);
  }
  if (Volume.Placed) {
    const auto &[At, File] = *Volume.Placed;
    std::string What = "--raw-at " + Hex(*Volume.Address + At + FFS_FILE_HEADER_SIZE);
    size_t Start = AlignUp(Cursor, FFS_FILE_ALIGNMENT);
    if (At < Start) {
      throw Unusable(What + ": its file's header would start at " +
                     Hex(*Volume.Address + At) + ", " + std::to_string(Start - At) +
                     " bytes before the end of what " + VolumeName(Volume) + " holds (" +
                     Hex(*Volume.Address + Start) + "): it overlaps");
    }
    if (At != Start && At - Start < FFS_FILE_HEADER_SIZE) {
      throw Unusable(What + ": leaves " + std::to_string(At - Start) +
                     " bytes after the last file of " + VolumeName(Volume) +
                     ", too few for a pad file (" + std::to_string(FFS_FILE_HEADER_SIZE) +
                     "); choose an address at least that much later");
    }
    Place(File, At, What);
  }
  if (Cursor < Length) {
    Fill(Cursor, Length, false, "");
  }
  if (Length != Volume.Size) {
    // The header gives the new length, and its one run of blocks covers it.
    WriteLe64(Out.data() + FV_LENGTH, Length);
    WriteLe32(Out.data() + FV_BLOCK_MAP_BLOCKS, static_cast<uint32_t>(Length / Volume.GrowBlock));
    WriteLe16(Out.data() + FV_CHECKSUM, 0);
    WriteLe16(Out.data() + FV_CHECKSUM, static_cast<uint16_t>(-Sum16(Out.data(), Volume.HeaderSize)));
  }
  return Out;
}

// An unmarked node is copied whole with everything below it, so a change that was not marked up to
// the top-level volume would be lost.
Bytes Build(const Node &Item) {
  if (!Item.Changed) {
    return Slice(Item);
  }
  switch (Item.What) {
    case Kind::Volume: return BuildVolume(Item);
    case Kind::File: return BuildFile(Item);
    case Kind::Section: return BuildSection(Item);
  }
  return Slice(Item);
}

// The nodes from a top-level volume down to the first node Match takes, in Path.
bool FindPath(Node &Item, const std::function<bool(const Node &)> &Match, std::vector<Node *> &Path) {
  Path.push_back(&Item);
  if (Match(Item)) {
    return true;
  }
  for (Node &Child : Item.Children) {
    if (FindPath(Child, Match, Path)) {
      return true;
    }
  }
  Path.pop_back();
  return false;
}

// Searches the volumes and not a lone file. The pointers refer into the tree's vectors of
// children, which must not be resized while a path is in use.
std::vector<Node *> Find(Image &Tree, const std::function<bool(const Node &)> &Match) {
  std::vector<Node *> Path;
  for (Node &Volume : Tree.Volumes) {
    if (FindPath(Volume, Match, Path)) {
      return Path;
    }
  }
  return {};
}

void MarkChanged(const std::vector<Node *> &Path) {
  for (Node *Item : Path) {
    Item->Changed = true;
  }
}

// The PE32 image of the driver file among Sections (nested ones too), or nullptr.
const Node *DriverImage(const Node &File) {
  for (const Node &Section : File.Children) {
    if (Section.Type == FFS_SECTION_PE32) {
      return &Section;
    }
    if (const Node *Inner = DriverImage(Section)) {
      return Inner;
    }
  }
  return nullptr;
}

// The driver reads its identity block at the base it was built for, an 8-byte address in its
// image (firmware/image/IdentityBlock.cpp keeps it as a variable, not folded into code): a build
// for that base holds the address, so an image that does not hold it was built for another.
// An identity block placed where the driver of the new image (one inserted, or one the image
// keeps) will not read it is refused.
void CheckDriverBase(const Image &Tree, const InsertRequest &Request, const std::string &What) {
  if (Request.RawData.size() != sizeof(FIRMWARE_ID_BLOCK)) {
    return;
  }
  std::optional<Image> Given;
  const Node *Section = nullptr;
  for (const auto &[Path, File] : Request.Files) {
    if (GuidOf(File.data()) == kDriverFileName) {
      Given = ParseImage(File, std::nullopt);
      Section = Given->LoneFile ? DriverImage(*Given->LoneFile) : nullptr;
    }
  }
  if (!Given) {
    Walk(Tree, [&](const Node &Item, int) {
      if (!Section && Item.What == Kind::File && !Item.Removed && Item.Name == kDriverFileName) {
        Section = DriverImage(Item);
      }
    });
  }
  if (Section == nullptr) {
    return;
  }
  const uint8_t *Pe = Section->At() + Section->HeaderSize;
  size_t Size = Section->Size - Section->HeaderSize;
  for (size_t At = 0; At + 8 <= Size; At += 8) {
    if (ReadLe64(Pe + At) == *Request.RawAddress) {
      return;
    }
  }
  std::string Address = Hex(*Request.RawAddress);
  throw Unusable(What + ": the driver " + GuidText(kDriverFileName.data()) +
                 " was not built for an identity block there (its image holds no 8-byte " +
                 Address + "); build it with make image IMAGE_DEFINES=-DFIRMWARE_ID_BLOCK_BASE=" +
                 Address);
}

constexpr uint8_t FFS_FILE_TYPE_PEI_CORE = 0x04;
constexpr uint8_t FFS_FILE_TYPE_FIRMWARE_VOLUME_IMAGE = 0x0B;

// Whether the volume at the end of Path (from a top-level volume down) may grow to hold more
// files: "" when it may, else why not. A volume nested in a compressed section is read by the
// length its header gives, and nothing else holds that length, only where the PEI core opens it:
// a firmware-volume-image file in a volume mapped in flash that holds the PEI core too. The PEI
// core unpacks the file's sections, copies the volume to memory it allocates by that length
// where it is not aligned as its attributes ask, and reports the volume to the DXE core by its
// header (base and length), which walks its files to that length. An earlier phase that
// unpacks the volumes itself (a SEC core that decompresses them to fixed places in memory, sized
// by its build's constants, as the PEI core then lies inside the compressed file) gives no such
// room, nor does a volume in flash. The volume must fill its section, which must be the last in
// its container so that nothing after it moves, and its block map must be one run of blocks, as
// a build that sizes a compressed volume to what it holds makes it.
std::string WhyFixedLength(const std::vector<Node *> &Path) {
  const std::string Fixed = "its length stays, as ";
  const Node &Volume = *Path.back();
  if (Volume.Address || Path.size() < 4) {
    return Fixed + "it lies in flash where it is read";
  }
  const Node &Top = *Path.front();
  const Node &File = *Path[1];
  const Node &Holder = *Path[Path.size() - 2];
  const Node &Container = *Path[Path.size() - 3];
  bool Unpacked = false;
  for (size_t Index = 2; Index + 1 < Path.size(); Index++) {
    if (Path[Index]->What != Kind::Section) {
      return Fixed + "it lies in a volume that is itself nested in another";
    }
    Unpacked = Unpacked || Path[Index]->Unpacked;
  }
  if (!Unpacked) {
    return Fixed + "it lies in no compressed section";
  }
  bool PeiCore = std::any_of(Top.Children.begin(), Top.Children.end(), [](const Node &Each) {
    return Each.What == Kind::File && Each.Type == FFS_FILE_TYPE_PEI_CORE;
  });
  if (!PeiCore || !Top.Address || File.Type != FFS_FILE_TYPE_FIRMWARE_VOLUME_IMAGE) {
    return Fixed + "the firmware-volume-image file that holds it lies in no volume mapped in flash "
                   "beside the PEI core: what unpacks it may place it by a size of its own";
  }
  const uint8_t *Header = Volume.At();
  uint32_t Blocks = ReadLe32(Header + FV_BLOCK_MAP_BLOCKS);
  uint32_t BlockLength = ReadLe32(Header + FV_BLOCK_MAP_LENGTH);
  bool OneRun = Volume.HeaderSize >= FV_BLOCK_MAP + 16 && BlockLength != 0 &&
                uint64_t{Blocks} * BlockLength == Volume.Size &&
                ReadLe64(Header + FV_BLOCK_MAP + 8) == 0;
  if (!OneRun) {
    return Fixed + "its block map is not one run of blocks that covers it";
  }
  if (Holder.Size != Holder.HeaderSize + Volume.Size || &Container.Children.back() != &Holder) {
    return Fixed + "its section holds more than it, or is not the last of the compressed data";
  }
  return "";
}

}  // namespace

Bytes Insert(Image &Tree, const InsertRequest &Request) {
  if (Tree.Volumes.empty()) {
    throw Unusable("holds no firmware volume to insert into");
  }
  // Removals: every file of the name, wherever it is.
  for (const Guid &Name : Request.Remove) {
    size_t Found = 0;
    while (true) {
      std::vector<Node *> Path = Find(Tree, [&](const Node &Item) {
        return Item.What == Kind::File && !Item.Removed && Item.Name == Name;
      });
      if (Path.empty()) {
        break;
      }
      MarkChanged(Path);
      Path.back()->Removed = true;
      Found++;
    }
    if (Found == 0) {
      throw Unusable("--remove " + GuidText(Name.data()) + ": the image holds no file of that name");
    }
  }

  // The files that stay, by name: a new file may not share one.
  std::set<Guid> Names;
  Walk(Tree, [&](const Node &Item, int) {
    if (Item.What == Kind::File && !Item.Removed && Item.Type != FFS_FILE_TYPE_PAD && Item.Name) {
      Names.insert(*Item.Name);
    }
  });
  auto CheckName = [&](const Guid &Name, const std::string &What) {
    if (!Names.insert(Name).second) {
      throw Unusable(What + ": the image already holds a file named " + GuidText(Name.data()));
    }
  };

  if (!Request.Files.empty()) {
    std::vector<Node *> Path =
        Request.Into
            ? Find(Tree, [&](const Node &Item) {
                return Item.What == Kind::Volume && Item.Name == *Request.Into;
              })
            : Find(Tree, [](const Node &Item) {
                return Item.What == Kind::Volume &&
                       std::any_of(Item.Children.begin(), Item.Children.end(), [](const Node &File) {
                         return File.What == Kind::File && !File.Removed &&
                                File.Type == FFS_FILE_TYPE_DXE_CORE;
                       });
              });
    if (Path.empty()) {
      throw Unusable(Request.Into ? "--into " + GuidText(Request.Into->data()) +
                                        ": the image holds no volume of that name"
                                  : std::string("no volume of the image holds the DXE core: "
                                                "name the volume with --into"));
    }
    Node &Volume = *Path.back();
    if (!Volume.Ffs) {
      throw Unusable(VolumeName(Volume) + " holds no FFS files (file system " +
                     GuidText(Volume.FileSystem.data()) + ")");
    }
    for (const auto &[FilePath, File] : Request.Files) {
      CheckName(GuidOf(File.data()), FilePath);
      Volume.Appended.push_back(File);
    }
    if (Path.size() > 1 && !Volume.Address) {
      Volume.Fixed = WhyFixedLength(Path);
      if (Volume.Fixed.empty()) {
        Volume.GrowBlock = ReadLe32(Volume.At() + FV_BLOCK_MAP_LENGTH);
      }
    }
    MarkChanged(Path);
  }

  if (Request.RawAddress) {
    uint64_t Address = *Request.RawAddress;
    std::string What = "--raw-at " + Hex(Address);
    if (Address % FFS_FILE_ALIGNMENT != 0) {
      throw Unusable(What + ": not " + std::to_string(FFS_FILE_ALIGNMENT) +
                     "-aligned, as a file's data must be (it is " +
                     std::to_string(Address % FFS_FILE_ALIGNMENT) + " bytes past)");
    }
    // The innermost volume mapped uncompressed that holds the address.
    std::vector<Node *> Path = Find(Tree, [&](const Node &Item) {
      return Item.What == Kind::Volume && Item.Address && *Item.Address <= Address &&
             Address < *Item.Address + Item.Size &&
             std::none_of(Item.Children.begin(), Item.Children.end(), [&](const Node &File) {
               return std::any_of(File.Children.begin(), File.Children.end(),
                                  [&](const Node &Section) {
                                    return Section.Address && *Section.Address <= Address &&
                                           Address < *Section.Address + Section.Size &&
                                           Section.Type == FFS_SECTION_FIRMWARE_VOLUME_IMAGE;
                                  });
             });
    });
    if (Path.empty()) {
      std::string Mapped;
      for (const Node &Volume : Tree.Volumes) {
        if (Volume.Address) {
          Mapped += (Mapped.empty() ? "" : ", ") + Hex(*Volume.Address) + "-" +
                    Hex(*Volume.Address + Volume.Size - 1);
        }
      }
      throw Unusable(What + ": lies in no volume mapped uncompressed" +
                     (Mapped.empty() ? std::string(" (the image has no flash address)")
                                     : " (the image's volumes map " + Mapped + ")"));
    }
    Node &Volume = *Path.back();
    if (!Volume.Ffs) {
      throw Unusable(What + ": lies in " + VolumeName(Volume) +
                     ", which holds no FFS files (file system " +
                     GuidText(Volume.FileSystem.data()) + ")");
    }
    size_t Data = Address - *Volume.Address;
    if (Data < FFS_FILE_HEADER_SIZE + Volume.HeaderSize) {
      throw Unusable(What + ": lies in the header of " + VolumeName(Volume));
    }
    CheckName(kRawAtFileName, What);
    CheckDriverBase(Tree, Request, What);
    Volume.Placed.emplace(Data - FFS_FILE_HEADER_SIZE,
                          MakeFile(kRawAtFileName, FFS_FILE_TYPE_RAW, 0, Request.RawData));
    MarkChanged(Path);
  }

  Bytes Out = *Tree.Data;
  for (const Node &Volume : Tree.Volumes) {
    if (Volume.Changed) {
      Bytes Built = BuildVolume(Volume);
      std::copy(Built.begin(), Built.end(), Out.begin() + static_cast<long>(Volume.Offset));
    }
  }
  return Out;
}

}  // namespace fvpack
