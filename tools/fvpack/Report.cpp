#include "tools/fvpack/Report.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>

#include "firmware/DriverDepex.h"
#include "firmware/FirmwareVolume.h"
#include "tools/fvpack/Lzma.h"

namespace fvpack {

namespace {

// The opcodes a dependency expression may hold besides PUSH, AND and END.
constexpr uint8_t DEPEX_BEFORE = 0x00;
constexpr uint8_t DEPEX_AFTER = 0x01;
constexpr uint8_t DEPEX_OR = 0x04;
constexpr uint8_t DEPEX_NOT = 0x05;
constexpr uint8_t DEPEX_TRUE = 0x06;
constexpr uint8_t DEPEX_FALSE = 0x07;
constexpr uint8_t DEPEX_SOR = 0x09;
constexpr uint8_t FFS_SECTION_PEI_DEPEX = 0x1B;

// The protocols a driver of this platform depends on, by name, for the decoded expression.
const char *ProtocolName(const std::string &Text) {
  for (const DRIVER_DEPEX_PROTOCOL &Protocol : DRIVER_DEPEX) {
    if (Text == GuidText(reinterpret_cast<const uint8_t *>(Protocol.Guid))) {
      return Protocol.Name;
    }
  }
  return nullptr;
}

std::string FileTypeName(uint8_t Type) {
  static const char *const kNames[] = {
      nullptr, "raw", "freeform", "security core", "PEI core", "DXE core", "PEIM", "driver",
      "combined PEIM and driver", "application", "MM", "firmware volume image",
      "combined MM and DXE", "MM core", "standalone MM", "standalone MM core"};
  const char *Name = Type < std::size(kNames) ? kNames[Type] : nullptr;
  if (Type == FFS_FILE_TYPE_PAD) {
    Name = "pad";
  }
  return std::string(Name != nullptr ? Name : "unknown") + " (type " + Hex(Type, 2) + ")";
}

std::string SectionTypeName(uint8_t Type) {
  const char *Name = nullptr;
  switch (Type) {
    case FFS_SECTION_COMPRESSION: Name = "COMPRESSION"; break;
    case FFS_SECTION_GUID_DEFINED: Name = "GUID_DEFINED"; break;
    case 0x03: Name = "DISPOSABLE"; break;
    case FFS_SECTION_PE32: Name = "PE32"; break;
    case 0x11: Name = "PIC"; break;
    case 0x12: Name = "TE"; break;
    case FFS_SECTION_DXE_DEPEX: Name = "DXE_DEPEX"; break;
    case 0x14: Name = "VERSION"; break;
    case FFS_SECTION_USER_INTERFACE: Name = "USER_INTERFACE"; break;
    case 0x16: Name = "COMPATIBILITY16"; break;
    case FFS_SECTION_FIRMWARE_VOLUME_IMAGE: Name = "FIRMWARE_VOLUME_IMAGE"; break;
    case 0x18: Name = "FREEFORM_SUBTYPE_GUID"; break;
    case FFS_SECTION_RAW: Name = "RAW"; break;
    case FFS_SECTION_PEI_DEPEX: Name = "PEI_DEPEX"; break;
    case 0x1C: Name = "MM_DEPEX"; break;
  }
  return std::string(Name != nullptr ? Name : "unknown") + " (" + Hex(Type, 2) + ")";
}

// A dependency expression, an opcode a line, and the check that the core can evaluate it (no
// unknown opcode, no GUID cut short, an END and nothing after it).
}  // namespace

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

namespace {

std::string FlashText(const std::optional<uint64_t> &Address) {
  return Address ? ", flash " + Hex(*Address) : "";
}

void DescribeNode(const Node &Item, int Indent, Report &Out);

// The machine a PE32 or TE image was built for, as " for AArch64 (0xAA64)".
std::string MachineText(const Node &Section) {
  uint16_t Machine = SectionMachine(Section);
  if (Machine == 0) {
    return "";
  }
  std::string Name = MachineName(Machine);
  return " for " + (Name.empty() ? std::string("machine") : Name) + " (" + Hex(Machine, 4) + ")";
}

// The bytes at [At, At + Size) of the image that no volume holds, as UEFIExtract calls such
// padding: erased (one byte throughout, 0x00 or 0xFF) or holding data.
std::string Fill(const Bytes &Data, size_t At, size_t Size) {
  const uint8_t *First = Data.data() + At;
  bool One = std::all_of(First, First + Size, [&](uint8_t Byte) { return Byte == *First; });
  return One && (*First == 0x00 || *First == 0xFF) ? Hex(*First, 2) : "data";
}

void DescribeSection(const Node &Section, int Indent, Report &Out) {
  const uint8_t *Payload = Section.At() + Section.HeaderSize;
  size_t PayloadSize = Section.Size - Section.HeaderSize;
  std::string Line = "section at " + Hex(Section.Offset) + ": " + SectionTypeName(Section.Type) +
                     ", " + std::to_string(Section.Size) + " bytes";
  if (Section.Type == FFS_SECTION_USER_INTERFACE) {
    std::string Name;
    for (size_t Index = 0; Index + 1 < PayloadSize && (Payload[Index] | Payload[Index + 1]);
         Index += 2) {
      uint16_t Character = static_cast<uint16_t>(Payload[Index] | Payload[Index + 1] << 8);
      Name += Character >= 0x20 && Character < 0x7F ? static_cast<char>(Character) : '?';
    }
    Line += ": \"" + Name + "\"";
  } else if (Section.Type == FFS_SECTION_PE32 && PayloadSize >= 2 && Payload[0] == 'M' &&
             Payload[1] == 'Z') {
    Line += ": a PE image of " + std::to_string(PayloadSize) + " bytes" + MachineText(Section);
  } else if (uint16_t Machine = SectionMachine(Section); Machine != 0) {
    Line += ": a TE image" + MachineText(Section);
  } else if (Section.Name) {
    Line += ": " + GuidText(Section.Name->data());
  }
  if (!Section.Note.empty()) {
    Line += " (" + Section.Note + ")";
  }
  if (Section.Unpacked) {
    Line += ", unpacked to " + std::to_string(Section.Unpacked->size()) + " bytes";
  }
  Out.Line(Indent, Line + FlashText(Section.Address));
  if (Section.Unpacked) {
    size_t DataOffset = ReadLe16(Section.At() + Section.HeaderSize + FFS_GUID_DEFINED_DATA_OFFSET);
    uint64_t Stated = LzmaStatedSize(Section.At() + DataOffset, Section.Size - DataOffset);
    Out.Check(Indent + 2, "LZMA stream's stated size " + Hex(Stated),
              Stated != LZMA_UNKNOWN_SIZE,
              "it says unknown, which the firmware's decompressor refuses");
  }
  if (Section.Note == "CRC32" && Section.Problem.empty()) {
    size_t DataOffset = ReadLe16(Payload + FFS_GUID_DEFINED_DATA_OFFSET);
    uint32_t Stored = ReadLe32(Payload + kCrc32Field);
    uint32_t Crc = Crc32(Section.At() + DataOffset, Section.Size - DataOffset);
    Out.Check(Indent + 2, "CRC32 " + Hex(Stored, 8), Stored == Crc,
              "the data's CRC32 is " + Hex(Crc, 8));
  }
  if (Section.Type == FFS_SECTION_COMPRESSION && Section.Note == "not compressed") {
    // What the section says it holds uncompressed, against the sections it holds.
    uint32_t Stated = ReadLe32(Payload);
    size_t Holds = PayloadSize - FFS_COMPRESSION_FIELDS_SIZE;
    Out.Check(Indent + 2, "stated uncompressed size " + std::to_string(Stated), Stated == Holds,
              "the section holds " + std::to_string(Holds) + " bytes");
  }
  if (Section.Type == FFS_SECTION_DXE_DEPEX || Section.Type == FFS_SECTION_PEI_DEPEX) {
    DecodeDepex(Payload, PayloadSize, Indent + 2, Out);
  }
  for (const Node &Child : Section.Children) {
    DescribeNode(Child, Indent + 2, Out);
  }
}

void DescribeFile(const Node &File, int Indent, Report &Out) {
  const uint8_t *At = File.At();
  Out.Line(Indent, "file " + GuidText(File.Name->data()) + " at " + Hex(File.Offset) + ": " +
                       FileTypeName(File.Type) + ", " + std::to_string(File.Size) +
                       " bytes, attributes " + Hex(File.Attributes, 2) + FlashText(File.Address));
  Bytes Header(At, At + File.HeaderSize);
  uint8_t Stored = Header[FFS_FILE_HEADER_CHECKSUM];
  Header[FFS_FILE_DATA_CHECKSUM] = 0;
  Header[FFS_FILE_STATE] = 0;
  uint8_t HeaderSum = Sum8(Header.data(), Header.size());
  Out.Check(Indent + 2, "header checksum " + Hex(Stored, 2), HeaderSum == 0,
            "the header sums to " + Hex(HeaderSum, 2) + ", not 0; it should be " +
                Hex(static_cast<uint8_t>(Stored - HeaderSum), 2));
  uint8_t DataChecksum = At[FFS_FILE_DATA_CHECKSUM];
  if ((File.Attributes & FFS_ATTRIBUTE_CHECKSUM) != 0) {
    uint8_t DataSum = Sum8(At + File.HeaderSize, File.Size - File.HeaderSize);
    Out.Check(Indent + 2, "data checksum " + Hex(DataChecksum, 2),
              static_cast<uint8_t>(DataSum + DataChecksum) == 0,
              "it should be " + Hex(static_cast<uint8_t>(-DataSum), 2));
  } else {
    Out.Check(Indent + 2, "data checksum " + Hex(DataChecksum, 2) + " (not checksummed)",
              DataChecksum == FFS_NO_CHECKSUM,
              "a file without the checksum attribute holds " + Hex(FFS_NO_CHECKSUM, 2));
  }
  uint8_t State = At[FFS_FILE_STATE];
  uint8_t Valid = File.Erased == 0xFF ? FFS_STATE_VALID : static_cast<uint8_t>(~FFS_STATE_VALID);
  Out.Check(Indent + 2, "state " + Hex(State, 2), State == Valid,
            "a valid file's state is " + Hex(Valid, 2));
  for (const Node &Child : File.Children) {
    DescribeNode(Child, Indent + 2, Out);
  }
  if (!File.Problem.empty()) {
    Out.Stop(Indent + 2, File.Problem);
  }
}

void DescribeVolume(const Node &Volume, int Indent, Report &Out) {
  const uint8_t *Header = Volume.At();
  uint32_t Attributes = ReadLe32(Header + FV_ATTRIBUTES);
  bool Ffs2 = std::memcmp(Header + FV_FILE_SYSTEM, FV_FFS2_FILE_SYSTEM, GUID_SIZE) == 0;
  Out.Line(Indent, "firmware volume, " + std::to_string(Volume.Size) + " bytes, file system " +
                       GuidText(Volume.FileSystem.data()) +
                       (Ffs2 ? " (FFS2)" : Volume.Ffs ? " (FFS3)" : " (not FFS2)") +
                       ", revision " + std::to_string(Header[FV_REVISION]) + ", attributes " +
                       Hex(Attributes, 8) + ", header " + std::to_string(Volume.HeaderSize) +
                       " bytes");
  Out.Line(Indent + 2, "at " + Hex(Volume.Offset) +
                           (Volume.Address ? ", flash " + Hex(*Volume.Address) + " to " +
                                                 Hex(*Volume.Address + Volume.Size - 1)
                                           : " of the unpacked data, not mapped"));
  uint16_t Sum = Sum16(Header, Volume.HeaderSize);
  Out.Check(Indent + 2, "header checksum " + Hex(ReadLe16(Header + FV_CHECKSUM), 4), Sum == 0,
            "the header's 16-bit words sum to " + Hex(Sum, 4) + ", not 0");
  // The block map's runs, up to the entry of zeros or the header's end, cover the volume's
  // length: the DXE core's block access to the volume goes by them.
  uint64_t Covered = 0;
  size_t Runs = 0;
  for (size_t At = FV_BLOCK_MAP; At + 8 <= Volume.HeaderSize; At += 8) {
    uint32_t Blocks = ReadLe32(Header + At), Length = ReadLe32(Header + At + 4);
    if (Blocks == 0 && Length == 0) {
      break;
    }
    Covered += uint64_t{Blocks} * Length;
    Runs += Blocks != 0 ? 1 : 0;
  }
  std::string Map = Runs == 1 ? std::to_string(ReadLe32(Header + FV_BLOCK_MAP_BLOCKS)) +
                                    " blocks of " + Hex(ReadLe32(Header + FV_BLOCK_MAP_LENGTH))
                              : std::to_string(Runs) + " runs of blocks";
  Out.Check(Indent + 2, "block map, " + Map, Covered == Volume.Size,
            "its blocks cover " + std::to_string(Covered) + " bytes, the volume has " +
                std::to_string(Volume.Size));
  if (Volume.Name) {
    Out.Line(Indent + 2, "name " + GuidText(Volume.Name->data()) + " (extended header at " +
                             Hex(ReadLe16(Header + FV_EXT_HEADER_OFFSET)) + ")");
  }
  for (const Node &Child : Volume.Children) {
    DescribeNode(Child, Indent + 2, Out);
  }
  if (!Volume.Problem.empty()) {
    Out.Stop(Indent + 2, Volume.Problem);
    return;
  }
  if (!Volume.Ffs) {
    Out.Line(Indent + 2, "not an FFS volume: its contents are not walked");
    return;
  }
  size_t Files = Volume.Children.size();
  Out.Line(Indent + 2, std::to_string(Files) + (Files == 1 ? " file, " : " files, ") +
                           std::to_string(Volume.Size - Volume.FreeOffset) + " bytes free from " +
                           Hex(Volume.Offset + Volume.FreeOffset) +
                           FlashText(Volume.Address ? std::optional<uint64_t>(
                                                          *Volume.Address + Volume.FreeOffset)
                                                    : std::nullopt));
  Out.Check(Indent + 2, "free space erased", Volume.NotErased.empty(), Volume.NotErased);
}

void DescribeNode(const Node &Item, int Indent, Report &Out) {
  switch (Item.What) {
    case Kind::Volume: DescribeVolume(Item, Indent, Out); break;
    case Kind::File: DescribeFile(Item, Indent, Out); break;
    case Kind::Section:
      DescribeSection(Item, Indent, Out);
      if (!Item.Problem.empty()) {
        Out.Stop(Indent + 2, Item.Problem);
      }
      break;
  }
}

}  // namespace

namespace {
std::string Erased(const Bytes &Data, size_t At, size_t Size) {
  std::string Of = Fill(Data, At, Size);
  return Of == "data" ? "" : ", erased (" + Of + ")";
}
}  // namespace

void DescribeImage(const Image &Tree, const std::optional<uint64_t> &First, Report &Out) {
  if (Tree.LoneFile) {
    Out.Line(0, "FFS file, " + std::to_string(Tree.Data->size()) + " bytes");
    DescribeFile(*Tree.LoneFile, 2, Out);
    if (Tree.LoneFile->Size != Tree.Data->size()) {
      Out.Line(2, std::to_string(Tree.Data->size() - Tree.LoneFile->Size) +
                      " bytes after the file's end, not read");
    }
    return;
  }
  if (Tree.Blank) {
    Out.Line(0, "firmware image, " + std::to_string(Tree.Data->size()) + " bytes" +
                    (First ? ", flash " + Hex(*First) + " to " + Hex(*First + Tree.Data->size() - 1)
                           : "") +
                    ", erased: every byte " + Hex(*Tree.Blank, 2) + ", no volume");
    return;
  }
  bool Whole = Tree.Volumes.size() == 1 && Tree.Volumes[0].Size == Tree.Data->size();
  if (!Whole) {
    Out.Line(0, "firmware image, " + std::to_string(Tree.Data->size()) + " bytes" +
                    (First ? ", flash " + Hex(*First) + " to " + Hex(*First + Tree.Data->size() - 1)
                           : "") +
                    ", " + std::to_string(Tree.Volumes.size()) +
                    (Tree.Volumes.size() == 1 ? " volume" : " volumes"));
  }
  size_t End = 0;
  for (const Node &Volume : Tree.Volumes) {
    if (Volume.Offset > End) {
      Out.Line(0, std::to_string(Volume.Offset - End) + " bytes at " + Hex(End) +
                      " hold no volume" + Erased(*Tree.Data, End, Volume.Offset - End));
    }
    DescribeVolume(Volume, 0, Out);
    End = Volume.Offset + Volume.Size;
  }
  if (End < Tree.Data->size()) {
    Out.Line(0, std::to_string(Tree.Data->size() - End) + " bytes at " + Hex(End) +
                    " hold no volume" + Erased(*Tree.Data, End, Tree.Data->size() - End));
  }
}

// One line an item, fields apart by one space, for scripts and other tools' listings to be
// compared with: KIND DEPTH OFFSET ADDRESS SIZE, then for a volume its file system and name, for
// a file its type and name, for a section its type and GUID (a GUID-defined one's), and after a
// volume's files a line "free" with the volume's free space and its name. OFFSET is in the
// image, or in the data a compressed section unpacked to, where ADDRESS is "-".
std::string Listing(const Image &Tree) {
  std::string Text;
  auto Address = [](const std::optional<uint64_t> &At) { return At ? Hex(*At) : "-"; };
  auto Name = [](const std::optional<Guid> &Of) { return Of ? GuidText(Of->data()) : "-"; };
  std::function<void(const Node &, int)> Visit = [&](const Node &Item, int Depth) {
    std::string Common = std::to_string(Depth) + " " + Hex(Item.Offset) + " " +
                         Address(Item.Address) + " " + Hex(Item.Size) + " ";
    switch (Item.What) {
      case Kind::Volume:
        Text += "volume " + Common + GuidText(Item.FileSystem.data()) + " " + Name(Item.Name) + "\n";
        break;
      case Kind::File:
        Text += "file " + Common + Hex(Item.Type, 2) + " " + Name(Item.Name) + "\n";
        break;
      case Kind::Section:
        Text += "section " + Common + Hex(Item.Type, 2) + " " + Name(Item.Name) + "\n";
        break;
    }
    for (const Node &Child : Item.Children) {
      Visit(Child, Depth + 1);
    }
    if (Item.What == Kind::Volume && Item.Ffs) {
      Text += "free " + std::to_string(Depth + 1) + " " + Hex(Item.Offset + Item.FreeOffset) +
              " " +
              (Item.Address ? Hex(*Item.Address + Item.FreeOffset) : std::string("-")) + " " +
              Hex(Item.Size - Item.FreeOffset) + " " + Name(Item.Name) + "\n";
    }
  };
  // Bytes of the image outside every volume: "padding 0 OFFSET ADDRESS SIZE FILL", FILL the
  // erased byte (0x00, 0xFF) or "data".
  auto Padding = [&](size_t At, size_t Size) {
    Text += "padding 0 " + Hex(At) + " " +
            (Tree.Base ? Hex(*Tree.Base + At) : std::string("-")) + " " + Hex(Size) + " " +
            Fill(*Tree.Data, At, Size) + "\n";
  };
  if (Tree.LoneFile) {
    Visit(*Tree.LoneFile, 0);
    return Text;
  }
  size_t End = 0;
  for (const Node &Volume : Tree.Volumes) {
    if (Volume.Offset > End) {
      Padding(End, Volume.Offset - End);
    }
    Visit(Volume, 0);
    End = Volume.Offset + Volume.Size;
  }
  if (End < Tree.Data->size()) {
    Padding(End, Tree.Data->size() - End);
  }
  return Text;
}

}  // namespace fvpack
