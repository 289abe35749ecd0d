#include "tools/boot-check/BootLog.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "firmware/GuidText.h"
#include "host/DumpWriter.h"
#include "host/SmbiosWalk.h"

namespace bootcheck {

namespace {

std::string StripTerminal(const std::string &Line) {
  std::string Out;
  for (size_t Index = 0; Index < Line.size(); Index++) {
    char Character = Line[Index];
    if (Character == '\x1b') {
      // CSI sequences (ESC [ ... letter) and character-set selections (ESC ( X).
      if (Index + 1 < Line.size() && Line[Index + 1] == '[') {
        Index += 2;
        while (Index < Line.size() && !std::isalpha(static_cast<unsigned char>(Line[Index]))) {
          Index++;
        }
      } else {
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
  if (Text.size() % 2 != 0) {
    throw InputError(Where + ": odd number of hex digits");
  }
  for (size_t Index = 0; Index < Text.size(); Index += 2) {
    int High = HexDigitValue(Text[Index]);
    int Low = HexDigitValue(Text[Index + 1]);
    if (High < 0 || Low < 0) {
      throw InputError(Where + ": \"" + Text.substr(Index, 2) + "\" is not two hex digits");
    }
    Out.push_back(static_cast<uint8_t>(High << 4 | Low));
  }
  return Out;
}

}  // namespace

namespace {

// A file to read; a folder opens as a stream that reads nothing, so it is named as such.
std::ifstream OpenInput(const std::string &Path) {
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
  std::string Raw;
  size_t Number = 0;
  while (std::getline(File, Raw)) {
    Number++;
    std::string Line = StripTerminal(Raw);
    size_t At = Line.find("@@");
    if (At == std::string::npos) {
      continue;
    }
    Line = Line.substr(At);
    while (!Line.empty() && Line.back() == ' ') {
      Line.pop_back();
    }
    std::string Where = Path + ":" + std::to_string(Number);
    if (Line == "@@LOADER") {
      Log.Loader = true;
    } else if (Line == "@@LOADER-END") {
      Log.LoaderEnd = true;
    } else if (Line == "@@BEGIN") {
      Log.Begin = true;
    } else if (Line == "@@END") {
      Log.End = true;
    } else if (Line.rfind("@@+ ", 0) == 0) {
      if (Log.Items.empty()) {
        throw InputError(Where + ": bytes before any item");
      }
      Bytes More = ParseHex(Line.substr(4), Where);
      Log.Items.back().Blob.insert(Log.Items.back().Blob.end(), More.begin(), More.end());
    } else if (Line.rfind("@@ ", 0) == 0) {
      Item Parsed;
      std::istringstream Stream(Line.substr(3));
      std::string Field;
      while (Stream >> Field) {
        Parsed.Fields.push_back(Field);
      }
      Log.Items.push_back(std::move(Parsed));
    }
  }
  return Log;
}

uint64_t Number(const Item &Line, size_t Index, int Base) {
  const std::string &Text = Field(Line, Index);
  uint64_t Value = 0;
  auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value, Base);
  if (Error != std::errc() || End != Text.data() + Text.size()) {
    throw InputError("\"@@ " + Line.Fields[0] + "\" line: field " + std::to_string(Index + 1) +
                     ", \"" + Text + "\", is not a " + (Base == 16 ? "hex " : "") +
                     "number of 64 bits");
  }
  return Value;
}

const std::string &Field(const Item &Line, size_t Index) {
  if (Index >= Line.Fields.size()) {
    throw InputError("\"@@ " + Line.Fields[0] + "\" line with too few fields");
  }
  return Line.Fields[Index];
}

std::u16string Ucs2FromBytes(const Bytes &Data, size_t Offset, size_t Size) {
  std::u16string Text;
  for (size_t Index = Offset; Index + 1 < Offset + Size && Index + 1 < Data.size(); Index += 2) {
    Text.push_back(static_cast<char16_t>(Data[Index] | Data[Index + 1] << 8));
  }
  return Text;
}

std::u16string Ucs2FromAscii(const std::string &Text) {
  return std::u16string(Text.begin(), Text.end());
}

EFI_STATUS StatusField(const Item &Line, size_t Index) { return Number(Line, Index, 16); }

Recording ReadRecording(const BootLog &Log) {
  Recording Out;
  if (const Item *Recorder = Log.First("recorder")) {
    Out.Present = true;
    Out.Dropped = Number(*Recorder, 2);
    const Bytes &Data = Recorder->Blob;
    if (Data.size() != Number(*Recorder, 1)) {
      throw InputError("the recorder's log has " + std::to_string(Data.size()) + " of its " +
                       Field(*Recorder, 1) + " bytes");
    }
    for (size_t Offset = 0; Offset < Data.size();) {
      Event Read;
      if (Data.size() - Offset < sizeof(Read.Header)) {
        throw InputError("the recorder's log ends inside an event header at " +
                         std::to_string(Offset));
      }
      std::memcpy(&Read.Header, Data.data() + Offset, sizeof(Read.Header));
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
  const Item *Costs = Log.First("costs");
  if (Costs == nullptr) {
    return std::nullopt;
  }
  if (Number(*Costs, 1) != sizeof(BOOT_COSTS)) {
    throw InputError("the meter's account is " + Field(*Costs, 1) + " bytes, BOOT_COSTS " +
                     std::to_string(sizeof(BOOT_COSTS)) +
                     ": the boot images and boot-check were built from other layouts");
  }
  if (Costs->Blob.size() != sizeof(BOOT_COSTS)) {
    throw InputError("the meter's account has " + std::to_string(Costs->Blob.size()) +
                     " of its " + Field(*Costs, 1) + " bytes");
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
  if (Walk.Broken && Walk.Stopped.Fault != host::StructureFault::NoHeader) {
    throw InputError("the firmware's SMBIOS table ends inside a structure at offset " +
                     std::to_string(Walk.End));
  }
  *TableEnd = Walk.End;
  return Out;
}


FirmwareTable ReadTable(const BootLog &Log) {
  const Item *EntryPoint = Log.First("ep3");
  const Item *Table = Log.First("table3");
  if (EntryPoint == nullptr || Table == nullptr) {
    throw InputError(
        "the dump has no SMBIOS 3.0 entry point (QEMU needs "
        "-machine q35,smbios-entry-point-type=64)");
  }
  if (EntryPoint->Blob.size() < 0x18 || std::memcmp(EntryPoint->Blob.data(), "_SM3_", 5) != 0) {
    throw InputError("the SMBIOS 3.0 entry point does not start with _SM3_");
  }
  FirmwareTable Out;
  Out.Major = EntryPoint->Blob[7];
  Out.Minor = EntryPoint->Blob[8];
  size_t End = 0;
  Out.Structures = WalkTable(Table->Blob, &End);
  if (Out.Structures.empty() || Out.Structures.back().Type != 127) {
    throw InputError("the firmware's SMBIOS 3.0 table has no end-of-table structure");
  }
  Out.Table.assign(Table->Blob.begin(), Table->Blob.begin() + static_cast<long>(End));
  return Out;
}

Bytes DumpOf(const FirmwareTable &Table) {
  return host::BuildDmidecodeDump(Table.Table, Table.Major, Table.Minor);
}

std::map<std::string, ImageRun> Images(const BootLog &Log) {
  std::map<std::string, ImageRun> Out;
  for (const Item *Line : Log.All("image")) {
    // image NAME load STATUS TICKS start STATUS TICKS
    Out[Field(*Line, 1)] = {StatusField(*Line, 3), StatusField(*Line, 6), Number(*Line, 4),
                            Number(*Line, 7)};
  }
  return Out;
}

Bytes ReadBytes(const std::string &Path) {
  std::ifstream File = OpenInput(Path);
  return Bytes(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

}  // namespace bootcheck
