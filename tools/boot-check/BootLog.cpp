#include "tools/boot-check/BootLog.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "firmware/GuidText.h"
#include "firmware/SmbiosLayout.h"
#include "host/table/DumpWriter.h"
#include "host/WholeFile.h"
#include "host/table/SmbiosWalk.h"

namespace bootcheck {

namespace {

// Removes escape sequences and carriage returns, so that ReadLog can compare whole lines and
// prefixes. For ESC "[0m@@ x" and a carriage return, the index jumps to "0", stops at "m", and the
// result is "@@ x".
std::string StripTerminal(const std::string &Line) {
  std::string Out;
  for (size_t Index = 0; Index < Line.size(); Index++) {
    char Character = Line[Index];
    if (Character == '\x1b') {
      // CSI sequences (ESC [ ... letter) and character-set selections (ESC ( X).
      if (Index + 1 < Line.size() && Line[Index + 1] == '[') {
        Index += 2;
        // Stops on the final letter, which the outer loop's increment then steps over. A sequence
        // cut off by the end of the line just ends both loops. The cast matters because isalpha is
        // undefined for negative char values.
        while (Index < Line.size() && !std::isalpha(static_cast<unsigned char>(Line[Index]))) {
          Index++;
        }
      } else {
        // With the loop's own increment this drops three characters: ESC, the one after it and one
        // more.
        Index += 2;
      }
      continue;
    }
    if (Character != '\r') {
      Out.push_back(Character);
    }
  }
  return Out;
}

Bytes ParseHex(const std::string &Text, const std::string &Where) {
  Bytes Out;
  // Checked first so that Index + 1 below stays inside the text. Empty text passes and gives no
  // bytes.
  if (Text.size() % 2 != 0) {
    throw InputError(Where + ": odd number of hex digits");
  }
  for (size_t Index = 0; Index < Text.size(); Index += 2) {
    int High = HexDigitValue(Text[Index]);
    int Low = HexDigitValue(Text[Index + 1]);
    if (High < 0 || Low < 0) {
      throw InputError(Where + ": \"" + Text.substr(Index, 2) + "\" is not two hex digits");
    }
    // The shift binds tighter than the OR: "4a" has High 4 and Low 10, which gives 0x4a.
    Out.push_back(static_cast<uint8_t>(High << 4 | Low));
  }
  return Out;
}

}  // namespace

namespace {

// A file to read; a folder opens as a stream that reads nothing, so it is named as such.
std::ifstream OpenInput(const std::string &Path) {
  // With an error code passed in, is_directory returns false for a missing path instead of
  // throwing, and the failed open below reports it.
  std::error_code Error;
  if (std::filesystem::is_directory(Path, Error)) {
    throw InputError(Path + ": is a folder, where a file is expected");
  }
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    throw InputError(Path + ": cannot be read");
  }
  return File;
}

}  // namespace

BootLog ReadLog(const std::string &Path) {
  std::ifstream File = OpenInput(Path);
  return ReadLog(File, Path);
}

BootLog ReadLog(std::istream &File, const std::string &Path) {
  BootLog Log;
  Log.Path = Path;
  const std::string HexStart = BOOT_LOG_HEX_START, ItemStart = BOOT_LOG_ITEM_START;
  const std::string Base64Start = BOOT_LOG_BASE64_START;
  std::string Raw;
  // Counts every line of the file, skipped ones too, so that messages give the position in the log
  // itself. Inside this function the name hides the function Number.
  size_t Number = 0;
  while (std::getline(File, Raw)) {
    Number++;
    std::string Line = StripTerminal(Raw);
    size_t At = Line.find(BOOT_LOG_LINE_START);
    if (At == std::string::npos) {
      continue;
    }
    // The marker may stand anywhere in the line; whatever was printed before it is dropped.
    Line = Line.substr(At);
    // The fixed markers below are compared as whole lines, so trailing padding would make them
    // fail. This also trims the space that ends a prefix when nothing follows it, which the base64
    // branch allows for.
    while (!Line.empty() && Line.back() == ' ') {
      Line.pop_back();
    }
    std::string Where = Path + ":" + std::to_string(Number);
    if (Line == BOOT_LOG_LOADER) {
      Log.Loader = true;
    } else if (Line == BOOT_LOG_LOADER_END) {
      Log.LoaderEnd = true;
    } else if (Line == BOOT_LOG_BEGIN) {
      Log.Begin = true;
    } else if (Line == BOOT_LOG_END) {
      Log.End = true;
    } else if (Line.rfind(HexStart, 0) == 0) {
      // Hex bytes without an item to own them are an error, while base64 text in the same position
      // is passed over.
      if (Log.Items.empty()) {
        throw InputError(Where + ": bytes before any item");
      }
      Bytes More = ParseHex(Line.substr(HexStart.size()), Where);
      // Appends, so a blob printed over several lines is joined in log order until the next item
      // line opens a new one.
      Log.Items.back().Blob.insert(Log.Items.back().Blob.end(), More.begin(), More.end());
    } else if (Line + " " == Base64Start || Line.rfind(Base64Start, 0) == 0) {
      // Its first word: what init's base64 printed. Whose bytes they are is OsView.cpp's to say.
      std::istringstream Stream(Line.substr(Base64Start.size() - 1));
      // The stream starts at the prefix's last space, so a line that lost that space to trimming
      // is still long enough and yields empty text.
      std::string Text;
      Stream >> Text;
      if (!Log.Items.empty()) {
        Log.Items.back().Base64.emplace_back(Number, Text);
      }
    } else if (Line.rfind(ItemStart, 0) == 0) {
      Item Parsed;
      Parsed.LineNumber = Number;
      std::istringstream Stream(Line.substr(ItemStart.size()));
      std::string Field;
      while (Stream >> Field) {
        Parsed.Fields.push_back(Field);
      }
      Log.Items.push_back(std::move(Parsed));
    }
  }
  return Log;
}

// The whole field must be the number: from_chars skips no spaces and takes no sign or "0x". In
// base 16, "0x10" parses as 0, stops at the "x" and is thrown, as are an empty field and a value
// over 64 bits. The message counts fields from 1 with the kind as the first, so Index 2 is
// reported as field 3.
uint64_t Number(const Item &Line, size_t Index, int Base) {
  const std::string &Text = Field(Line, Index);
  uint64_t Value = 0;
  auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value, Base);
  if (Error != std::errc() || End != Text.data() + Text.size()) {
    throw InputError("\"" + std::string(BOOT_LOG_ITEM_START) + Line.Fields[0] +
                     "\" line: field " + std::to_string(Index + 1) + ", \"" + Text + "\", is not a " + (Base == 16 ? "hex " : "") +
                     "number of 64 bits");
  }
  return Value;
}

// Returns a reference into the item, valid as long as the item is. The message relies on
// Fields[0], which an item found through First or All has.
const std::string &Field(const Item &Line, size_t Index) {
  if (Index >= Line.Fields.size()) {
    throw InputError("\"" + std::string(BOOT_LOG_ITEM_START) + Line.Fields[0] +
                     "\" line with too few fields");
  }
  return Line.Fields[Index];
}

// Reads little-endian pairs, bounded by both Size and the data. An odd last byte is dropped: 41 00
// 42 gives just "A". An Offset past the end gives empty text rather than an error, and NUL
// characters are kept.
std::u16string Ucs2FromBytes(const Bytes &Data, size_t Offset, size_t Size) {
  std::u16string Text;
  for (size_t Index = Offset; Index + 1 < Offset + Size && Index + 1 < Data.size(); Index += 2) {
    Text.push_back(static_cast<char16_t>(Data[Index] | Data[Index + 1] << 8));
  }
  return Text;
}

// Widens char by char without decoding, so the text has to be ASCII.
std::u16string Ucs2FromAscii(const std::string &Text) {
  return std::u16string(Text.begin(), Text.end());
}

EFI_STATUS StatusField(const Item &Line, size_t Index) { return Number(Line, Index, 16); }

Recording ReadRecording(const BootLog &Log) {
  Recording Out;
  if (const Item *Recorder = Log.First(BOOT_LOG_RECORDER)) {
    constexpr unsigned Length = BootLogField(BOOT_LOG_RECORDER, "LOG-BYTES");
    Out.Present = true;
    Out.Dropped = Number(*Recorder, BootLogField(BOOT_LOG_RECORDER, "DROPPED"));
    const Bytes &Data = Recorder->Blob;
    // Compares the size the item line declares with the bytes that arrived, so hex lines lost on
    // the way are noticed before events are parsed.
    if (Data.size() != Number(*Recorder, Length)) {
      throw InputError("the recorder's log has " + std::to_string(Data.size()) + " of its " +
                       Field(*Recorder, Length) + " bytes");
    }
    for (size_t Offset = 0; Offset < Data.size();) {
      Event Read;
      // Offset does not pass Data.size(), because each event's Size is checked below, so this
      // subtraction cannot wrap.
      if (Data.size() - Offset < sizeof(Read.Header)) {
        throw InputError("the recorder's log ends inside an event header at " +
                         std::to_string(Offset));
      }
      // Copied rather than cast, since an event may start at an address not aligned for the
      // header.
      std::memcpy(&Read.Header, Data.data() + Offset, sizeof(Read.Header));
      // Size counts the header and the payload. The lower bound makes the loop advance, as a Size
      // of 0 would repeat for ever; the upper one keeps the payload inside the log: with 40 bytes
      // left, 41 is refused.
      if (Read.Header.Size < sizeof(Read.Header) || Read.Header.Size > Data.size() - Offset) {
        throw InputError("the recorder's log is corrupt at " + std::to_string(Offset) +
                         ": an event of " + std::to_string(Read.Header.Size) + " bytes");
      }
      Read.Payload.assign(Data.begin() + static_cast<long>(Offset + sizeof(Read.Header)),
                          Data.begin() + static_cast<long>(Offset + Read.Header.Size));
      Offset += Read.Header.Size;
      Out.Events.push_back(std::move(Read));
    }
  }
  return Out;
}

// The meter's account, when the dump has one.
std::optional<BOOT_COSTS> ReadCosts(const BootLog &Log) {
  const Item *Costs = Log.First(BOOT_LOG_COSTS);
  if (Costs == nullptr) {
    return std::nullopt;
  }
  constexpr unsigned Size = BootLogField(BOOT_LOG_COSTS, "SIZE");
  // The declared size is compared with this build's structure before the received bytes are
  // counted, so that differing layouts are not reported as missing bytes.
  if (Number(*Costs, Size) != sizeof(BOOT_COSTS)) {
    throw InputError("the meter's account is " + Field(*Costs, Size) + " bytes, BOOT_COSTS " +
                     std::to_string(sizeof(BOOT_COSTS)) +
                     ": the boot images and boot-check were built from other layouts");
  }
  if (Costs->Blob.size() != sizeof(BOOT_COSTS)) {
    throw InputError("the meter's account has " + std::to_string(Costs->Blob.size()) +
                     " of its " + Field(*Costs, Size) + " bytes");
  }
  BOOT_COSTS Read;
  std::memcpy(&Read, Costs->Blob.data(), sizeof(Read));
  return Read;
}

// The structures from the start of Table up to and including the end-of-table structure.
std::vector<Structure> WalkTable(const Bytes &Table, size_t *TableEnd) {
  std::vector<Structure> Out;
  host::TableWalk Walk = host::WalkStructures(
      Table.data(), Table.size(), [&](size_t Offset, const host::StructureExtent &Found) {
        // Copies the bytes, so the structures do not depend on Table afterwards.
        Out.push_back({Found.Handle, Found.Type,
                       Bytes(Table.begin() + static_cast<long>(Offset),
                             Table.begin() + static_cast<long>(Offset + Found.Size))});
      });
  // Fewer bytes than a header after the last structure end the walk without complaint.
  if (Walk.Broken && Walk.Stopped.Fault == host::StructureFault::ShortLength) {
    throw InputError("the firmware's SMBIOS table has a structure of length " +
                     std::to_string(Walk.Stopped.Length) + " at offset " +
                     std::to_string(Walk.End));
  }
  // NoHeader is let through here; ReadTable then decides by whether the last structure found is
  // the end-of-table one.
  if (Walk.Broken && Walk.Stopped.Fault != host::StructureFault::NoHeader) {
    throw InputError("the firmware's SMBIOS table ends inside a structure at offset " +
                     std::to_string(Walk.End));
  }
  *TableEnd = Walk.End;
  return Out;
}


FirmwareTable ReadTable(const BootLog &Log) {
  const Item *EntryPoint = Log.First(BOOT_LOG_EP3);
  const Item *Table = Log.First(BOOT_LOG_TABLE3);
  if (EntryPoint == nullptr || Table == nullptr) {
    throw InputError(
        "the dump has no SMBIOS 3.0 entry point (QEMU needs "
        "-machine q35,smbios-entry-point-type=64)");
  }
  if (EntryPoint->Blob.size() < sizeof(SMBIOS_30_ENTRY_POINT) ||
      std::memcmp(EntryPoint->Blob.data(), "_SM3_",
                  sizeof(SMBIOS_30_ENTRY_POINT::AnchorString)) != 0) {
    throw InputError("the SMBIOS 3.0 entry point does not start with _SM3_");
  }
  FirmwareTable Out;
  Out.Major = EntryPoint->Blob[offsetof(SMBIOS_30_ENTRY_POINT, MajorVersion)];
  Out.Minor = EntryPoint->Blob[offsetof(SMBIOS_30_ENTRY_POINT, MinorVersion)];
  size_t End = 0;
  Out.Structures = WalkTable(Table->Blob, &End);
  if (Out.Structures.empty() || Out.Structures.back().Type != SMBIOS_TYPE_END_OF_TABLE) {
    throw InputError("the firmware's SMBIOS 3.0 table has no end-of-table structure");
  }
  Out.Table.assign(Table->Blob.begin(), Table->Blob.begin() + static_cast<long>(End));
  Out.Printed3 = {BOOT_LOG_EP3, EntryPoint->Blob, Table->Blob};
  const Item *EntryPoint2 = Log.First(BOOT_LOG_EP2);
  const Item *Table2 = Log.First(BOOT_LOG_TABLE2);
  if (Table2 != nullptr) {
    Out.Table2 = Table2->Blob;
    if (EntryPoint2 != nullptr) {
      Out.Printed2 = PrintedTable{BOOT_LOG_EP2, EntryPoint2->Blob, Table2->Blob};
    }
  }
  return Out;
}

std::vector<ProducerRecord> ProducerRecords(const BootLog &Log) {
  std::vector<ProducerRecord> Out;
  for (const Item *Line : Log.All(BOOT_LOG_RECORD)) {
    // The handle is read as hexadecimal, the type and OURS as decimal, and a record counts as ours
    // only when OURS is 1.
    Out.push_back({static_cast<uint16_t>(Number(*Line, BootLogField(BOOT_LOG_RECORD, "HANDLE"), 16)),
                   static_cast<uint8_t>(Number(*Line, BootLogField(BOOT_LOG_RECORD, "TYPE"))),
                   Number(*Line, BootLogField(BOOT_LOG_RECORD, "OURS")) == 1});
  }
  return Out;
}

Bytes DumpOf(const FirmwareTable &Table) {
  return host::BuildDmidecodeDump(Table.Table, Table.Major, Table.Minor);
}

std::map<std::string, ImageRun> Images(const BootLog &Log) {
  std::map<std::string, ImageRun> Out;
  for (const Item *Line : Log.All(BOOT_LOG_IMAGE)) {
    // A name listed twice keeps its last line. The values are positional and must follow the
    // member order of ImageRun.
    Out[Field(*Line, BootLogField(BOOT_LOG_IMAGE, "NAME"))] = {
        StatusField(*Line, BootLogField(BOOT_LOG_IMAGE, "LOAD-STATUS")),
        StatusField(*Line, BootLogField(BOOT_LOG_IMAGE, "START-STATUS")),
        Number(*Line, BootLogField(BOOT_LOG_IMAGE, "LOAD-TICKS")),
        Number(*Line, BootLogField(BOOT_LOG_IMAGE, "START-TICKS"))};
  }
  return Out;
}

Bytes ReadBytes(const std::string &Path) {
  Bytes Data;
  switch (host::ReadWholeFile(Path, Data)) {
    case host::FileProblem::None:
      return Data;
    case host::FileProblem::Folder:
      throw InputError(Path + ": is a folder, where a file is expected");
    default:
      throw InputError(Path + ": cannot be read");
  }
}

}  // namespace bootcheck
