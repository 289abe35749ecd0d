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
//       offset and flash address (the image's first byte at --base, by default where its SEC
//       core was linked to run, else where the image ends at 4 GiB), its header and name, each file's name, type, size and state, its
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
//       writes are free room for a later insert. A compressed volume that the PEI core places
//       by its own length (Arm's virtual machine firmware builds its DXE volume just as big as
//       what it holds) grows by the blocks the files need; every other volume keeps its
//       length. Refused besides what does not fit: a volume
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
//
// This file is the command line. The work is in tools/fvpack/: packing files and volumes
// (Pack.cpp), reading the inputs and writing the output (Files.cpp), the PE compaction
// (PeImage.cpp), walking and editing a firmware image (FirmwareTree.cpp, Lzma.cpp), the info
// report (Report.cpp) and the identity block (IdBlock.cpp).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware/DriverDepex.h"
#include "firmware/FirmwareVolume.h"
#include "firmware/GuidText.h"
#include "tools/Version.h"
#include "tools/fvpack/Files.h"
#include "tools/fvpack/FirmwareTree.h"
#include "tools/fvpack/IdBlock.h"
#include "tools/fvpack/Lzma.h"
#include "tools/fvpack/Pack.h"
#include "tools/fvpack/PeImage.h"
#include "tools/fvpack/Report.h"

namespace {

using namespace fvpack;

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

// The tree of In, its items at their flash addresses: the image's first byte at Base when
// given, else where its SEC core was linked to run it (Arm's virtual machine maps its flash at
// 0, so its firmware is built for 0), else where the image ends at 4 GiB. First: that address.
Image ParseFlash(Bytes In, const std::optional<uint64_t> &Base, std::optional<uint64_t> &First) {
  First = ImageBase(In, Base);
  Image Tree = ParseImage(std::move(In), First);
  if (!Base) {
    std::optional<uint64_t> Linked = LinkedBase(Tree);
    if (Linked && Linked != First) {
      // Every address moves by the same amount: the tree is walked once.
      std::function<void(Node &)> Move = [&](Node &Item) {
        if (Item.Address) {
          Item.Address = *Item.Address - *First + *Linked;
        }
        for (Node &Child : Item.Children) {
          Move(Child);
        }
      };
      for (Node &Volume : Tree.Volumes) {
        Move(Volume);
      }
      First = Tree.Base = Linked;
    }
  }
  return Tree;
}

int Info(const std::string &Path, const std::optional<uint64_t> &Base, bool Lines) {
  Bytes In = ReadInput(Path);
  Report Out;
  if (Path.ends_with(".depex") && !Lines) {
    // A dependency expression on its own, as make image and fvpack depex write it.
    Out.Line(0, "dependency expression, " + std::to_string(In.size()) + " bytes");
    DecodeDepex(In.data(), In.size(), 2, Out);
  } else {
    std::optional<uint64_t> First;
    Image Tree;
    try {
      Tree = ParseFlash(std::move(In), Base, First);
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
      "--base: the flash address of the image's first byte (default: where its SEC core\n"
      "was linked to run, else it ends at 4 GiB);\n"
      "--format=lines: one line an item (KIND DEPTH OFFSET ADDRESS SIZE ...), and \"free\"\n"
      "lines with each volume's free space, \"padding\" lines with what no volume holds.\n"
      "insert: adds the files to the volume that holds the DXE core (--into: the volume of\n"
      "that name), compressed again where it is (a compressed volume the PEI core places\n"
      "by its own length grows as the files need); --remove takes files out; --raw-at puts\n"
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
  std::optional<uint64_t> First;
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
    Tree = ParseFlash(std::move(In), Base, First);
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
