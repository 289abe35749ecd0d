// fvpack: packages the driver for a platform's firmware, with no tool but this one.
//
//   fvpack ffs OUT.ffs --name GUID --pe32 IMAGE.efi [--ui NAME] [--requires GUID]...
//       A driver file (type 0x07) holding the image as a PE32 section, the dependency
//       expression as a DXE_DEPEX section and NAME as a user-interface section. The expression
//       is "PUSH g1 PUSH g2 AND ... PUSH gN AND END": the DXE core dispatches the driver once
//       every protocol named by --requires is installed. Without --requires the file has no
//       dependency section.
//   fvpack ffs OUT.ffs --name GUID --type raw|freeform --raw FILE [--ui NAME]
//       A file of data for a platform driver to find by name: freeform (0x02) holds FILE's
//       bytes as a RAW section (and NAME), raw (0x01) holds them as the file's data.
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
//   fvpack info FILE [--base ADDRESS] [--format=lines]
//       What an FFS file, a firmware volume or a whole flash image holds: each volume at its
//       offset and flash address (the image's first byte at --base, by default where the image
//       ends at 4 GiB), its header and name, each file's name, type, size and state, its
//       sections (the user-interface name, the dependency expression decoded to its opcodes and
//       the protocols' GUIDs), the volumes inside firmware-volume-image sections and the
//       sections inside LZMA sections, unpacked; every checksum verified (the volume header's,
//       each file's header and data checksums, an LZMA stream's stated size), and each volume's
//       free space. --format=lines: one line an item for scripts. A FILE named *.depex is a
//       dependency expression alone, decoded. Writes nothing.
//
//   fvpack insert IMAGE.fd --out NEW.fd FILE.ffs... [--remove FILE-GUID...]
//          [--into VOLUME-GUID] [--raw-at ADDRESS FILE] [--base ADDRESS]
//       The image with the files added to the volume that holds the DXE core (or the one
//       named), compressed again where it is, the files named by --remove made pad files, and
//       FILE's bytes at the flash address --raw-at gives, in a raw file in a volume mapped
//       uncompressed; every size and checksum on the way made right (a CRC32 section's CRC
//       too), every other region where it was (tools/fvpack/FirmwareTree.cpp). The pad files it
//       writes are free room for a later insert. Refused besides what does not fit: a volume
//       whose free space is not erased, a section whose digest it cannot make again, and an
//       identity block (0x260 bytes) placed where the driver of the new image was not built to
//       read it (its image holds no 8-byte ADDRESS).
//
//   fvpack id-block DESCRIPTION.json --out BLOCK.bin
//       The firmware identity block of a platform description, refused when no firmware build
//       may ship it (tools/fvpack/IdBlock.cpp).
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
// Exit status: 0 when the output was written, 1 when the output cannot be written, 2 for a
// usage error, an input that cannot be read or used (what it holds), or an insert that does not
// fit.
// info: 0 when every check holds, 1 when one does not (a checksum, a file's state, a dependency
// expression the core cannot evaluate), 2 for a usage error or a FILE that cannot be read or
// is neither an FFS file nor a volume (its sizes do not fit).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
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

#include "firmware/DriverDepex.h"
#include "firmware/FirmwareVolume.h"
#include "firmware/GuidText.h"
#include "tools/Version.h"
#include "tools/fvpack/FirmwareTree.h"
#include "tools/fvpack/IdBlock.h"
#include "tools/fvpack/Lzma.h"
#include "tools/fvpack/PeImage.h"
#include "tools/fvpack/Report.h"

namespace {

using namespace fvpack;

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An input that cannot be read or used (what it holds, or an edit that does not fit): exit
// status 2.
using Refused = Unusable;
using Unreadable = Unusable;

// The output cannot be written: exit status 1.
class CannotWrite : public std::runtime_error {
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










Guid ParseGuid(const std::string &Text) {
  Guid Stored;
  if (!GuidFromText(Text.data(), Text.size(), Stored.data())) {
    throw UsageError("not a GUID: \"" + Text + "\" (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)");
  }
  return Stored;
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

// Written to a temporary file of its own beside the output and renamed over it, so a failed run
// leaves no partial file. The temporary file is created anew (mkstemp: O_CREAT | O_EXCL, a name
// nobody chose before), so nothing planted in the folder (a link to a file elsewhere named like
// it) is written through; the rename replaces the output's name, a link there included, never
// what a link points at. The file gets the mode a new file gets (0666 less the umask).
// An output whose folder is missing is named before any work is done.
void CheckOutputFolder(const std::string &Path) {
  std::filesystem::path Folder = std::filesystem::path(Path).parent_path();
  std::error_code Error;
  if (!Folder.empty() && !std::filesystem::is_directory(Folder, Error)) {
    throw CannotWrite(Path + ": cannot be written: the folder " + Folder.string() +
                      (std::filesystem::exists(Folder, Error) ? " is not a folder"
                                                              : " does not exist"));
  }
}

void WriteOutput(const std::string &Path, const Bytes &Data) {
  CheckOutputFolder(Path);
  std::string Temporary = Path + ".XXXXXX";
  int Descriptor = mkstemp(Temporary.data());
  if (Descriptor < 0) {
    throw CannotWrite(Path + ": cannot be written (" + std::strerror(errno) + ")");
  }
  mode_t Mask = umask(0);
  umask(Mask);
  bool Written = fchmod(Descriptor, 0666 & ~Mask) == 0;
  for (size_t Done = 0; Written && Done < Data.size();) {
    ssize_t Count = write(Descriptor, Data.data() + Done, Data.size() - Done);
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    Written = Count > 0;
    Done += Written ? static_cast<size_t>(Count) : 0;
  }
  int Why = Written ? 0 : errno;
  Written = close(Descriptor) == 0 && Written;
  if (Written && std::rename(Temporary.c_str(), Path.c_str()) != 0) {
    Written = false;
  }
  if (!Written) {
    Why = Why != 0 ? Why : errno;
    unlink(Temporary.c_str());
    throw CannotWrite(Path + ": cannot be written (" + std::strerror(Why) + ")");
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
  Put24(Data.data() + At + FFS_SECTION_SIZE, Size);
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
  if (File.size() < FFS_FILE_HEADER_SIZE || Get24(File.data() + FFS_FILE_SIZE) != File.size()) {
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
  Put32(Out.data() + FV_ATTRIBUTES, FV_ATTRIBUTES_VALUE);
  Put16(Out.data() + FV_HEADER_LENGTH, FV_HEADER_SIZE);
  Out[FV_REVISION] = FV_REVISION_VALUE;

  auto Place = [&Out](const Bytes &File) {
    Out.resize(AlignUp(Out.size(), FFS_FILE_ALIGNMENT), ERASED);
    Out.insert(Out.end(), File.begin(), File.end());
  };
  if (FvName != nullptr) {
    // The extended header lives in the data of a pad file, the first file of the volume.
    Bytes Extended(FV_EXT_HEADER_SIZE, 0);
    std::memcpy(Extended.data() + FV_EXT_NAME, FvName->data(), FvName->size());
    Put32(Extended.data() + FV_EXT_SIZE, FV_EXT_HEADER_SIZE);
    Put16(Out.data() + FV_EXT_HEADER_OFFSET, static_cast<uint16_t>(FV_HEADER_SIZE + FFS_FILE_HEADER_SIZE));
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
  Put64(Out.data() + FV_LENGTH, Length);
  Put32(Out.data() + FV_BLOCK_MAP_BLOCKS, static_cast<uint32_t>(Length / FV_BLOCK_SIZE));
  Put32(Out.data() + FV_BLOCK_MAP_LENGTH, FV_BLOCK_SIZE);
  // The terminating block-map entry {0, 0} is already zero. The header's 16-bit words sum to 0.
  uint16_t Sum = 0;
  for (size_t Offset = 0; Offset < FV_HEADER_SIZE; Offset += 2) {
    Sum = static_cast<uint16_t>(Sum + (Out[Offset] | Out[Offset + 1] << 8));
  }
  Put16(Out.data() + FV_CHECKSUM, static_cast<uint16_t>(-Sum));
  return Out;
}

// ---------------------------------------------------------------------------------------------
// What a file, a volume or a whole image holds (fvpack info)

// The flash address of an image's first byte: Base when given, else where an image of its size
// ends at 4 GiB, as the reset vector wants it.
std::optional<uint64_t> ImageBase(const Bytes &In, const std::optional<uint64_t> &Base) {
  if (Base) {
    return Base;
  }
  constexpr uint64_t kFourGiB = uint64_t{1} << 32;
  return In.size() <= kFourGiB ? std::optional<uint64_t>(kFourGiB - In.size()) : std::nullopt;
}

int Info(const std::string &Path, const std::optional<uint64_t> &Base, bool Lines) {
  Bytes In = ReadInput(Path);
  Report Out;
  if (Path.ends_with(".depex") && !Lines) {
    // A dependency expression on its own, as make image and fvpack depex write it.
    Out.Line(0, "dependency expression, " + std::to_string(In.size()) + " bytes");
    DecodeDepex(In.data(), In.size(), 2, Out);
  } else {
    std::optional<uint64_t> First = ImageBase(In, Base);
    Image Tree;
    try {
      Tree = ParseImage(std::move(In), First);
    } catch (const Unusable &Error) {
      throw Unusable(Path + ": neither an FFS file nor a firmware volume that can be walked: " +
                     Error.what());
    }
    DescribeImage(Tree, First, Out);
    if (Lines) {
      if (!Out.Stopped.empty()) {
        throw Unusable(Path + ": cannot be walked whole: " + Out.Stopped);
      }
      std::fputs(Listing(Tree).c_str(), stdout);
      return Out.Failed == 0 ? 0 : 1;
    }
  }
  std::fputs(Out.Text.c_str(), stdout);
  if (!Out.Stopped.empty()) {
    // What could be walked is shown above the reason the walk stopped.
    throw Unusable(Path + ": cannot be walked whole: " + Out.Stopped);
  }
  std::printf("%s: %zu %s, %zu failed\n", Path.c_str(), Out.Checked,
              Out.Checked == 1 ? "check" : "checks", Out.Failed);
  return Out.Failed == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------
// Command line

void PrintUsage(std::FILE *Stream) {
  std::fprintf(
      Stream,
      "usage: fvpack ffs OUT.ffs --name GUID --pe32 IMAGE.efi [--ui NAME] [--requires GUID]...\n"
      "       fvpack ffs OUT.ffs --name GUID --type raw|freeform --raw FILE [--ui NAME]\n"
      "       fvpack depex OUT.depex --requires GUID...\n"
      "       fvpack fv OUT.fv [--name GUID] FILE.ffs...\n"
      "       fvpack image OUT.efi LINKED.efi\n"
      "       fvpack info FILE [--base ADDRESS] [--format=lines]\n"
      "       fvpack insert IMAGE.fd --out NEW.fd FILE.ffs... [--remove FILE-GUID...]\n"
      "              [--into VOLUME-GUID] [--raw-at ADDRESS FILE] [--base ADDRESS]\n"
      "       fvpack id-block DESCRIPTION.json --out BLOCK.bin\n"
      "       fvpack --help | --version\n"
      "ffs --type raw: a raw file whose data is FILE; --type freeform: FILE in a RAW section.\n"
      "info: a file, a volume or a whole image, nested and compressed volumes opened;\n"
      "--base: the flash address of the image's first byte (default: it ends at 4 GiB);\n"
      "--format=lines: one line an item (KIND DEPTH OFFSET ADDRESS SIZE ...), and \"free\"\n"
      "lines with each volume's free space.\n"
      "insert: adds the files to the volume that holds the DXE core (--into: the volume of\n"
      "that name), compressed again where it is; --remove takes files out; --raw-at puts\n"
      "FILE's bytes at the flash address, in a volume mapped uncompressed.\n"
      "id-block: the firmware identity block of the description's identityBlock.\n"
      "exit status: 0 written; 1 the output cannot be written; 2 bad usage or an input that\n"
      "cannot be read or used, or an insert that does not fit. info: 0 every check holds,\n"
      "1 one does not (a checksum, a state, the dependency expression), 2 FILE cannot be\n"
      "read or walked.\n");
}

int Usage(const char *Message) {
  if (Message != nullptr) {
    std::fprintf(stderr, "fvpack: %s\n", Message);
  }
  PrintUsage(stderr);
  return 2;
}

// An address or size as 0x-prefixed hex or decimal digits.
uint64_t ParseNumber(const std::string &Option, const std::string &Text) {
  bool IsHex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
  std::string Digits = IsHex ? Text.substr(2) : Text;
  bool Ok = !Digits.empty() && Digits.size() <= (IsHex ? 16 : 19) &&
            std::all_of(Digits.begin(), Digits.end(), [IsHex](char Character) {
              return IsHex ? HexDigitValue(Character) >= 0 : Character >= '0' && Character <= '9';
            });
  if (!Ok) {
    throw UsageError(Option + ": not an address: \"" + Text + "\" (0x-prefixed hex or decimal)");
  }
  return std::stoull(Digits, nullptr, IsHex ? 16 : 10);
}

// The options of a command: each --name value, in order, and the arguments that are no option.
struct Options {
  std::vector<std::pair<std::string, std::vector<std::string>>> Given;
  std::vector<std::string> Plain;
  const std::vector<std::string> *Of(const std::string &Name) const {
    for (const auto &[Option, Values] : Given) {
      if (Option == Name) return &Values;
    }
    return nullptr;
  }
  std::string One(const std::string &Name) const {
    const auto *Values = Of(Name);
    return Values ? Values->front() : "";
  }
};

// Reads Arguments from From: Takes gives each option the command takes with its number of
// values; an option given twice is refused unless Repeats names it.
Options ReadOptions(const std::vector<std::string> &Arguments, size_t From,
                    const std::vector<std::pair<std::string, size_t>> &Takes,
                    const std::set<std::string> &Repeats, bool TakesPlain) {
  Options Read;
  for (size_t Index = From; Index < Arguments.size(); Index++) {
    const std::string &Argument = Arguments[Index];
    auto Known = std::find_if(Takes.begin(), Takes.end(),
                              [&](const auto &Option) { return Option.first == Argument; });
    if (Known == Takes.end()) {
      if (!TakesPlain || Argument.starts_with("-")) {
        throw UsageError("unknown argument \"" + Argument + "\"");
      }
      Read.Plain.push_back(Argument);
      continue;
    }
    if (Index + Known->second >= Arguments.size()) {
      throw UsageError(Argument + " needs " +
                       (Known->second == 1 ? "a value" : std::to_string(Known->second) + " values"));
    }
    std::vector<std::string> Values(Arguments.begin() + static_cast<long>(Index) + 1,
                                    Arguments.begin() + static_cast<long>(Index + Known->second) + 1);
    Index += Known->second;
    auto Earlier = std::find_if(Read.Given.begin(), Read.Given.end(),
                                [&](const auto &Option) { return Option.first == Argument; });
    if (Earlier == Read.Given.end()) {
      Read.Given.emplace_back(Argument, Values);
    } else if (Repeats.count(Argument) != 0) {
      Earlier->second.insert(Earlier->second.end(), Values.begin(), Values.end());
    } else {
      throw UsageError(Argument + " given twice");
    }
  }
  return Read;
}

int FfsCommand(const std::vector<std::string> &Arguments) {
  Options Read = ReadOptions(
      Arguments, 2,
      {{"--name", 1}, {"--pe32", 1}, {"--ui", 1}, {"--requires", 1}, {"--type", 1}, {"--raw", 1}},
      {"--requires"}, false);
  std::string UiName = Read.One("--ui");
  if (Read.Of("--ui") && UiName.empty()) {
    throw UsageError("--ui needs a name");
  }
  std::vector<Guid> Required;
  if (const auto *Values = Read.Of("--requires")) {
    for (const std::string &Text : *Values) {
      Required.push_back(ParseGuid(Text));
    }
  }
  std::string Type = Read.One("--type");
  if (Read.Of("--raw") || !Type.empty()) {
    if (Type != "raw" && Type != "freeform") {
      throw UsageError("--type takes raw or freeform, with --raw FILE");
    }
    if (Read.Of("--name") == nullptr || Read.Of("--raw") == nullptr) {
      throw UsageError("ffs --type " + Type + " needs --name and --raw");
    }
    if (Read.Of("--pe32") || Read.Of("--requires")) {
      throw UsageError("--pe32 and --requires make a driver file, not a " + Type + " one");
    }
    if (Type == "raw" && !UiName.empty()) {
      throw UsageError("--ui: a raw file holds no sections, so no name");
    }
    Guid Name = ParseGuid(Read.One("--name"));
    Bytes Payload = ReadInput(Read.One("--raw"));
    Bytes Data;
    uint8_t FileType = FFS_FILE_TYPE_RAW;
    if (Type == "freeform") {
      FileType = FFS_FILE_TYPE_FREEFORM;
      AppendSection(Data, FFS_SECTION_RAW, Payload, Read.One("--raw"));
      if (!UiName.empty()) {
        AppendSection(Data, FFS_SECTION_USER_INTERFACE, Ucs2WithNul(UiName), "--ui");
      }
    } else {
      Data = std::move(Payload);
    }
    WriteOutput(Arguments[1], MakeFile(Name, FileType, FFS_ATTRIBUTE_CHECKSUM, Data));
    return 0;
  }
  if (Read.Of("--name") == nullptr || Read.Of("--pe32") == nullptr) {
    throw UsageError("ffs needs --name and --pe32");
  }
  WriteOutput(Arguments[1],
              DriverFile(ParseGuid(Read.One("--name")), Read.One("--pe32"), UiName, Required));
  return 0;
}

int InsertCommand(const std::vector<std::string> &Arguments) {
  // --remove takes one GUID, and the arguments after it that are GUIDs too.
  std::vector<std::string> Spread;
  bool AfterRemove = false;
  for (size_t Index = 1; Index < Arguments.size(); Index++) {
    const std::string &Argument = Arguments[Index];
    Guid Unused;
    bool IsGuid = GuidFromText(Argument.data(), Argument.size(), Unused.data());
    if (AfterRemove && IsGuid) {
      Spread.push_back("--remove");
    }
    AfterRemove = Argument == "--remove" || (AfterRemove && IsGuid);
    Spread.push_back(Argument);
    if (Argument == "--remove" && Index + 1 < Arguments.size()) {
      Spread.push_back(Arguments[++Index]);
    }
  }
  Options Read = ReadOptions(
      Spread, 0, {{"--out", 1}, {"--remove", 1}, {"--into", 1}, {"--raw-at", 2}, {"--base", 1}},
      {"--remove"}, true);
  if (Read.Plain.empty() || Read.Of("--out") == nullptr) {
    throw UsageError("insert needs IMAGE.fd and --out NEW.fd");
  }
  CheckOutputFolder(Read.One("--out"));
  InsertRequest Request;
  if (const auto *Values = Read.Of("--remove")) {
    for (const std::string &Text : *Values) {
      Request.Remove.push_back(ParseGuid(Text));
    }
  }
  if (Read.Of("--into")) {
    Request.Into = ParseGuid(Read.One("--into"));
  }
  std::optional<uint64_t> Base;
  if (Read.Of("--base")) {
    Base = ParseNumber("--base", Read.One("--base"));
  }
  std::string RawPath;
  if (const auto *RawAt = Read.Of("--raw-at")) {
    Request.RawAddress = ParseNumber("--raw-at", (*RawAt)[0]);
    RawPath = (*RawAt)[1];
  }
  if (Read.Plain.size() == 1 && Request.Remove.empty() && !Request.RawAddress) {
    throw UsageError("insert needs a FILE.ffs, --remove or --raw-at: nothing to change");
  }
  for (size_t Index = 0; Index < Request.Remove.size(); Index++) {
    if (std::find(Request.Remove.begin(), Request.Remove.begin() + static_cast<long>(Index),
                  Request.Remove[Index]) != Request.Remove.begin() + static_cast<long>(Index)) {
      throw Unusable("--remove " + GuidText(Request.Remove[Index].data()) + ": given twice");
    }
  }
  const std::string &ImagePath = Read.Plain[0];
  for (size_t Index = 1; Index < Read.Plain.size(); Index++) {
    const std::string &Path = Read.Plain[Index];
    if (std::find(Read.Plain.begin() + 1, Read.Plain.begin() + static_cast<long>(Index), Path) !=
        Read.Plain.begin() + static_cast<long>(Index)) {
      throw Unusable(Path + ": given twice");
    }
    Bytes File = ReadInput(Path);
    CheckFile(File, Path);
    for (const auto &[Earlier, Other] : Request.Files) {
      if (std::equal(File.begin(), File.begin() + GUID_SIZE, Other.begin())) {
        throw Unusable(Path + ": holds file " + GuidText(File.data()) + ", as " + Earlier +
                       " does (a name is unique in an image)");
      }
    }
    Request.Files.emplace_back(Path, std::move(File));
  }
  if (Request.RawAddress) {
    Request.RawData = ReadInput(RawPath);
    if (Request.RawData.empty()) {
      throw Unusable(RawPath + ": is empty; --raw-at places data");
    }
  }
  Bytes In = ReadInput(ImagePath);
  std::optional<uint64_t> First = ImageBase(In, Base);
  // A volume header has its signature 0x28 bytes in, at an 8-aligned offset: with none
  // anywhere, the input is no firmware image at all, whatever its first bytes would say as an
  // FFS file's header.
  bool Signed = false;
  for (size_t At = 0; !Signed && At + FV_SIGNATURE + sizeof(FV_SIGNATURE_VALUE) <= In.size();
       At += FFS_FILE_ALIGNMENT) {
    Signed = std::memcmp(In.data() + At + FV_SIGNATURE, FV_SIGNATURE_VALUE,
                         sizeof(FV_SIGNATURE_VALUE)) == 0;
  }
  Image Tree;
  std::string Why;
  try {
    Tree = ParseImage(std::move(In), First);
  } catch (const Unusable &Error) {
    Why = Error.what();
  }
  if (!Signed || Tree.LoneFile) {
    throw Unusable(ImagePath + (Why.empty() && Tree.LoneFile
                                    ? ": is an FFS file, not a firmware image"
                                    : ": holds no firmware volume (no volume header at any "
                                      "8-aligned offset)") +
                   ": insert takes a volume or a whole flash image");
  }
  if (!Why.empty()) {
    throw Unusable(ImagePath + ": not a firmware image that can be walked: " + Why);
  }
  std::string Stopped;
  Walk(Tree, [&](const Node &Item, int) {
    if (Stopped.empty() && !Item.Problem.empty()) {
      Stopped = Item.Problem;
    }
  });
  if (!Stopped.empty()) {
    throw Unusable(ImagePath + ": cannot be walked whole, so not changed: " + Stopped);
  }
  Bytes Out;
  try {
    Out = Insert(Tree, Request);
  } catch (const Unusable &Error) {
    throw Unusable(ImagePath + ": " + Error.what());
  }
  WriteOutput(Read.One("--out"), Out);
  return 0;
}

int IdBlockCommand(const std::vector<std::string> &Arguments) {
  Options Read = ReadOptions(Arguments, 1, {{"--out", 1}}, {}, true);
  if (Read.Plain.size() != 1 || Read.Of("--out") == nullptr) {
    throw UsageError("id-block needs DESCRIPTION.json and --out BLOCK.bin");
  }
  std::string Problem;
  Bytes Block = IdentityBlockOf(Read.Plain[0], Problem);
  if (!Problem.empty()) {
    throw Unusable(Problem);
  }
  WriteOutput(Read.One("--out"), Block);
  return 0;
}

int Run(const std::vector<std::string> &Arguments) {
  if (Arguments.size() == 1 && (Arguments[0] == "--help" || Arguments[0] == "-h")) {
    PrintUsage(stdout);
    return 0;
  }
  if (Arguments.size() == 1 && Arguments[0] == "--version") {
    return PrintToolVersion("fvpack");
  }
  if (Arguments.empty()) {
    return Usage("no command given");
  }
  const std::string &Command = Arguments[0];
  static const std::set<std::string> kCommands = {"ffs",  "depex",  "fv",      "image",
                                                  "info", "insert", "id-block"};
  if (kCommands.count(Command) == 0) {
    return Usage(("unknown command '" + Command + "'").c_str());
  }
  if (Command == "info") {
    std::vector<std::string> Rest;
    bool Lines = false;
    for (const std::string &Argument : Arguments) {
      Lines = Lines || Argument == "--format=lines";
      if (Argument != "--format=lines") {
        Rest.push_back(Argument);
      }
    }
    Options Read = ReadOptions(Rest, 1, {{"--base", 1}}, {}, true);
    if (Read.Plain.size() != 1) {
      throw UsageError("info takes one FILE");
    }
    const std::vector<std::string> &Paths = Read.Plain;
    std::optional<uint64_t> Base;
    if (Read.Of("--base")) {
      Base = ParseNumber("--base", Read.One("--base"));
    }
    return Info(Paths[0], Base, Lines);
  }
  if (Command == "insert") {
    return InsertCommand(Arguments);
  }
  if (Command == "id-block") {
    return IdBlockCommand(Arguments);
  }
  if (Arguments.size() < 2) {
    throw UsageError(Command + " needs its output file");
  }
  if (Command == "depex") {
    return DepexCommand(Arguments);
  }
  if (Command == "ffs") {
    return FfsCommand(Arguments);
  }
  const std::string &Output = Arguments[1];
  if (Command == "image") {
    if (Arguments.size() != 3) {
      throw UsageError("image needs the output and the linked image, nothing else");
    }
    WriteOutput(Output, CompactImage(ReadInput(Arguments[2]), Arguments[2]));
    return 0;
  }
  Options Read = ReadOptions(Arguments, 2, {{"--name", 1}}, {}, true);
  if (Read.Plain.empty()) {
    throw UsageError("fv needs at least one file");
  }
  Guid Name{};
  if (Read.Of("--name")) {
    Name = ParseGuid(Read.One("--name"));
  }
  WriteOutput(Output, Volume(Read.Plain, Read.Of("--name") ? &Name : nullptr));
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError &Error) {
    return Usage(Error.what());
  } catch (const Unusable &Error) {
    // An input that cannot be used, or an insert that does not fit: nothing was written.
    std::fprintf(stderr, "fvpack: %s\n", Error.what());
    return 2;
  } catch (const std::exception &Error) {
    // The output cannot be written, or anything else that went wrong: nothing was written.
    std::fprintf(stderr, "fvpack: %s\n", Error.what());
    return 1;
  }
}
