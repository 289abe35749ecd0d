// The host side of the boot test (boot/): writes the scenario file the test platform driver
// reads in OVMF, and checks what the dump app printed against the host firmware running the
// driver on the same platform description.
//
//   boot-check scenario DESCRIPTION.json OUT.bin [--continue]
//       The scenario for one boot. --continue: a boot on the variable store an earlier boot
//       left, so the platform writes no variables.
//   boot-check verify DESCRIPTION.json SERIAL.log [--continues EARLIER.log]
//                     [--hii-language CODE] [--expect-uuid UUID]
//                     [--expect-variable-writes NAME,...|none] [--dump FILE] [--os-files DIR]
//       Checks one boot against the host firmware on the same description. With --continues,
//       the host runs on the variables this boot's driver found (its own must be those the
//       earlier boot left). The expectations: every string the driver asked OVMF's HII for is
//       in exactly this language; dmidecode reads this UUID in the driver's System Information;
//       the driver wrote exactly these variables, in this order. --dump keeps the firmware's
//       table as a dmidecode dump. Every boot: the driver's records are the only ones of their
//       types, unless the scenario keeps the platform's own (tools/boot-check-os.h).
//       --os-files: an OS boot, whose kernel's view is checked too, its files written to DIR.
//   boot-check dump SERIAL.log FILE
//       The table the firmware held, as a dmidecode dump; prints which records are the driver's.
//   boot-check events SERIAL.log
//       What the test platform's recorder kept, an event a line: the phase, the kind and what
//       the call was, worded as verify words it.
//   boot-check costs SERIAL.log
//       What LoadImage and StartImage took, for the driver and the empty image; the driver's
//       StartImage split by the firmware services it called, the test platform's wrappers and
//       the rest, with the driver's own code against its target; each vendor-name lookup.
//   boot-check variant PLATFORM.efi BOOT.efi PLATFORM_BASE BOOT_BASE
//       Whether the boot-test build of the driver differs from the platform image only in the
//       identity block's base (and the reproducible-build stamp, which hashes the content).
//
// The OS boot's own subcommands (os-variables, os-files): tools/boot-check-os.h.
//
// Exit status: 0 when everything held, 1 when a check failed, 2 for a usage or input error.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "boot/BootRecorder.h"
#include "boot/BootScenario.h"
#include "firmware/DriverGuids.h"
#include "host/Conformance.h"
#include "host/Description.h"
#include "host/DumpWriter.h"
#include "host/HostFirmware.h"
#include "host/Report.h"
#include "host/SmbiosWalk.h"
#include "host/Text.h"
#include "tools/boot-check-os.h"

namespace {

using Bytes = std::vector<uint8_t>;

class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------------
// The scenario file

void Append(Bytes &Out, const void *Data, size_t Size) {
  const auto *From = static_cast<const uint8_t *>(Data);
  Out.insert(Out.end(), From, From + Size);
}

void Pad8(Bytes &Out) {
  while (Out.size() % 8 != 0) {
    Out.push_back(0);
  }
}

template <typename T>
void Put(Bytes &Out, size_t Offset, const T &Value) {
  std::memcpy(Out.data() + Offset, &Value, sizeof(Value));
}

Bytes Ucs2Bytes(const std::u16string &Text) {
  Bytes Out;
  for (char16_t Unit : Text) {
    Out.push_back(static_cast<uint8_t>(Unit));
    Out.push_back(static_cast<uint8_t>(Unit >> 8));
  }
  Out.push_back(0);
  Out.push_back(0);
  return Out;
}

void AppendVariable(Bytes &Out, const std::u16string &Name, const EFI_GUID &Guid, uint32_t Flags,
                    uint32_t Attributes, const Bytes &Data) {
  Bytes NameBytes = Ucs2Bytes(Name);
  BOOT_SCENARIO_VARIABLE Entry = {};
  Entry.Flags = Flags;
  Entry.Guid = Guid;
  Entry.Attributes = Attributes;
  Entry.NameSize = static_cast<uint32_t>(NameBytes.size());
  Entry.DataSize = static_cast<uint32_t>(Data.size());
  Entry.Size =
      static_cast<uint32_t>((sizeof(Entry) + NameBytes.size() + Data.size() + 7) & ~size_t{7});
  Append(Out, &Entry, sizeof(Entry));
  Append(Out, NameBytes.data(), NameBytes.size());
  Append(Out, Data.data(), Data.size());
  Pad8(Out);
}

Bytes BuildScenario(const host::PlatformDescription &Description, bool Continue) {
  for (const auto &[Name, Protocol] : host::HostProtocolNames()) {
    auto Found = Description.Options.Protocols.find(Protocol);
    if (Found != Description.Options.Protocols.end() && !Found->second) {
      throw InputError(Description.Path + ": protocols." + Name +
                       " is false, but OVMF always has that protocol: the boot test cannot "
                       "take it away");
    }
  }
  // The host firmware's view of the description: its PCD tokens with their values.
  host::HostFirmware Firmware(Description.Options);
  host::ApplyDescription(Description, Firmware);

  Bytes Out(sizeof(BOOT_SCENARIO_HEADER), 0);
  BOOT_SCENARIO_HEADER Header = {};
  std::memcpy(Header.Signature, BOOT_SCENARIO_SIGNATURE, sizeof(Header.Signature));
  const host::PlatformProtocolOptions &Platform = Description.Options.Platform;
  Header.Flags = (Platform.LanguageIndex.Present ? BOOT_SCENARIO_LANGUAGE_INDEX : 0) |
                 (Platform.BuildString.Present ? BOOT_SCENARIO_BUILD_STRING : 0) |
                 (Platform.PlatformServices.Present ? BOOT_SCENARIO_PLATFORM_SERVICES : 0) |
                 (Platform.PlatformServices.FillUuid ? BOOT_SCENARIO_FILL_UUID : 0);
  const Bytes &Block = Description.Options.IdentityBlock;
  std::memcpy(Header.IdentityBlock, Block.data(), std::min(Block.size(), BOOT_IDENTITY_BLOCK_SIZE));
  Header.LanguageIndexStatus = Platform.LanguageIndex.Status;
  Header.BuildStringStatus = Platform.BuildString.Status;
  Header.LanguageIndex = Platform.LanguageIndex.Index;
  if (Platform.PlatformServices.FillUuid) {
    Header.FillUuidStatus = Platform.PlatformServices.FillUuid->Status;
    std::memcpy(Header.FillUuid, Platform.PlatformServices.FillUuid->Uuid.data(), 16);
  }

  Header.PcdOffset = static_cast<uint32_t>(Out.size());
  for (const auto &[Token, Value] : Firmware.PcdTokens()) {
    BOOT_SCENARIO_PCD Pcd = {};
    Pcd.Token = static_cast<uint32_t>(Token);
    Pcd.Width = static_cast<uint32_t>(Value.Width);
    Pcd.Value = Value.Value;
    Pcd.MaxSize = static_cast<uint32_t>(Value.MaxSize);
    Append(Out, &Pcd, sizeof(Pcd));
    Header.PcdCount++;
  }

  Header.VariableOffset = static_cast<uint32_t>(Out.size());
  if (!Continue) {
    // The store must hold exactly the driver variables the description states: the others go.
    for (const auto &[Name, Guid] : host::DriverVariables()) {
      bool Stated = false;
      for (const host::DescribedVariable &Variable : Description.Variables) {
        Stated = Stated || (Variable.Name == Name && host::operator==(Variable.Guid, Guid));
      }
      if (!Stated) {
        AppendVariable(Out, Name, Guid, BOOT_VARIABLE_DELETE, 0, {});
        Header.VariableCount++;
      }
    }
    for (const host::DescribedVariable &Variable : Description.Variables) {
      AppendVariable(Out, Variable.Name, Variable.Guid, 0, Variable.Attributes, Variable.Data);
      Header.VariableCount++;
    }
  }

  Header.PackageListOffset = static_cast<uint32_t>(Out.size());
  for (const host::HiiPackageList &List : Description.PackageLists) {
    Bytes Data = host::BuildPackageList(List);
    BOOT_SCENARIO_BLOB Entry = {};
    Entry.DataSize = static_cast<uint32_t>(Data.size());
    Entry.Size = static_cast<uint32_t>((sizeof(Entry) + Data.size() + 7) & ~size_t{7});
    Append(Out, &Entry, sizeof(Entry));
    Append(Out, Data.data(), Data.size());
    Pad8(Out);
    Header.PackageListCount++;
  }
  Header.Size = static_cast<uint32_t>(Out.size());
  Put(Out, 0, Header);
  return Out;
}

// ---------------------------------------------------------------------------------------------
// The serial log

struct Item {
  std::vector<std::string> Fields;
  Bytes Blob;
};

struct BootLog {
  std::vector<Item> Items;  // every "@@ " line, in order, with the bytes that followed it
  bool Loader = false, LoaderEnd = false, Begin = false, End = false;

  std::vector<const Item *> All(const std::string &Kind) const {
    std::vector<const Item *> Found;
    for (const Item &Line : Items) {
      if (!Line.Fields.empty() && Line.Fields[0] == Kind) {
        Found.push_back(&Line);
      }
    }
    return Found;
  }
  const Item *First(const std::string &Kind) const {
    std::vector<const Item *> Found = All(Kind);
    return Found.empty() ? nullptr : Found.front();
  }
};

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
    Out.push_back(static_cast<uint8_t>(std::stoul(Text.substr(Index, 2), nullptr, 16)));
  }
  return Out;
}

BootLog ReadLog(const std::string &Path) {
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    throw InputError(Path + ": cannot be read");
  }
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

uint64_t Number(const Item &Line, size_t Index, int Base = 10) {
  if (Index >= Line.Fields.size()) {
    throw InputError("\"@@ " + Line.Fields[0] + "\" line with too few fields");
  }
  return std::stoull(Line.Fields[Index], nullptr, Base);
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

// ---------------------------------------------------------------------------------------------
// What the recorder kept and the meter's account, read through the layouts the test platform
// wrote them with (boot/BootRecorder.h): the dump app prints their bytes after
// "@@ recorder LOG-BYTES DROPPED" and "@@ costs SIZE".

// One event of the recorder's log: its header and the payload after it, padding included.
struct Event {
  BOOT_EVENT Header;
  Bytes Payload;

  // The fixed part of the payload, the kind's BOOT_..._EVENT.
  template <typename Fixed>
  Fixed Head() const {
    Fixed Out;
    std::memcpy(&Out, Part(0, sizeof(Out)).data(), sizeof(Out));
    return Out;
  }
  // Size bytes of the payload from Offset.
  Bytes Part(size_t Offset, size_t Size) const {
    if (Offset > Payload.size() || Size > Payload.size() - Offset) {
      throw InputError("a recorded " + KindName() + " event of " +
                       std::to_string(Payload.size()) + " bytes holds no " +
                       std::to_string(Size) + " bytes at " + std::to_string(Offset));
    }
    return Bytes(Payload.begin() + static_cast<long>(Offset),
                 Payload.begin() + static_cast<long>(Offset + Size));
  }
  std::string KindName() const {
    return Header.Kind < BOOT_EVENT_KINDS ? BOOT_EVENT_NAMES[Header.Kind]
                                          : "kind-" + std::to_string(Header.Kind);
  }
};

struct Recording {
  bool Present = false;  // the dump has the recorder's log
  uint64_t Dropped = 0;  // events that did not fit
  std::vector<Event> Events;

  // The events of one kind, in one phase (or all phases for -1).
  std::vector<const Event *> Of(UINT16 Kind, int Phase) const {
    std::vector<const Event *> Found;
    for (const Event &Each : Events) {
      if (Each.Header.Kind == Kind && (Phase < 0 || Each.Header.Phase == Phase)) {
        Found.push_back(&Each);
      }
    }
    return Found;
  }
};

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

// The calls recorded, as the host firmware keeps the same calls: the shared formatters of
// host/Report.h then word both firmwares' accounts alike.

host::PcdWidth WidthOf(uint64_t Width) {
  switch (Width) {
    case 1:
      return host::PcdWidth::U8;
    case 2:
      return host::PcdWidth::U16;
    case 4:
      return host::PcdWidth::U32;
    case 8:
      return host::PcdWidth::U64;
    case BOOT_PCD_POINTER:
      return host::PcdWidth::Pointer;
    default:
      throw InputError("PCD event of width " + std::to_string(Width));
  }
}

host::PcdWrite PcdCall(const Event &Pcd) {
  auto Fixed = Pcd.Head<BOOT_PCD_EVENT>();
  return {Fixed.Token, WidthOf(Fixed.Width), Fixed.Value,
          Pcd.Part(sizeof(Fixed), Fixed.BufferSize), Fixed.Status};
}

std::u16string Ucs2Text(const Bytes &Data) { return Ucs2FromBytes(Data, 0, Data.size()); }

host::BuildStringCall BuildStringCall(const Event &Call) {
  auto Fixed = Call.Head<BOOT_BUILD_STRING_EVENT>();
  host::BuildStringCall Out = {};
  Out.Selector = Fixed.Selector;
  Out.Text = Ucs2Text(Call.Part(sizeof(Fixed), Fixed.TextBytes));
  Out.Status = Fixed.Status;
  return Out;
}

std::string ThisName(const Event &Call) {
  auto Fixed = Call.Head<BOOT_BUILD_STRING_EVENT>();
  return host::ThisName(Fixed.This == BOOT_THIS_PROTOCOL, Fixed.This == BOOT_THIS_NULL);
}

// The bytes before and after are the platform's to read only when it wrote.
host::FillUuidCall FillUuidCall(const Event &Call) {
  auto Fixed = Call.Head<BOOT_FILL_UUID_EVENT>();
  host::FillUuidCall Out = {};
  Out.Length = Fixed.Length;
  if ((Fixed.Flags & BOOT_FILL_WROTE) != 0) {
    Out.Before.assign(std::begin(Fixed.Before), std::end(Fixed.Before));
    Out.Written.assign(std::begin(Fixed.Written), std::end(Fixed.Written));
  }
  Out.Status = Fixed.Status;
  return Out;
}

std::string UuidPlace(const Event &Call) {
  auto Fixed = Call.Head<BOOT_FILL_UUID_EVENT>();
  return host::UuidPlace((Fixed.Flags & BOOT_FILL_UUID_NULL) != 0,
                         (Fixed.Flags & BOOT_FILL_RECORD_NULL) != 0, Fixed.UuidOffset);
}

// A variable written, or found: its data as far as the recorder kept it.
host::VariableWrite VariableCall(const Event &Call) {
  auto Fixed = Call.Head<BOOT_VARIABLE_EVENT>();
  return {Ucs2Text(Call.Part(sizeof(Fixed), Fixed.NameBytes)), Fixed.Guid, Fixed.Attributes,
          Call.Part(sizeof(Fixed) + Fixed.NameBytes, Fixed.DataKept), Fixed.Status};
}

host::HiiDatabase::StringRequest StringRequest(const Event &Call) {
  auto Fixed = Call.Head<BOOT_HII_EVENT>();
  Bytes Language = Call.Part(sizeof(Fixed), Fixed.TextBytes);
  return {std::string(Language.begin(), Language.end()), nullptr,
          static_cast<EFI_STRING_ID>(Fixed.StringId), Fixed.Status};
}

std::string StringRequestLine(const host::HiiDatabase::StringRequest &Request) {
  return "\"" + Request.Language + "\", string " + std::to_string(Request.StringId) + ": " +
         host::StatusToString(Request.Status);
}

// What a line of verify shows of the driver's calls: OVMF's pool does not say where a buffer
// ends, and both firmwares know the bytes FillUuid found and a variable's data.
constexpr host::LineFacts kBothFirmwares = {false, true};

// The text of a set-up step or of an error: ASCII up to its NUL or the event's end.
std::string AsciiText(const Bytes &Data) {
  return std::string(Data.begin(), std::find(Data.begin(), Data.end(), 0));
}

// One event as "boot-check events" lists it: the phase, the kind and what it says.
std::string EventLine(const Event &Recorded) {
  UINT16 Phase = Recorded.Header.Phase;
  std::string Line = (Phase < std::size(BOOT_PHASE_NAMES) ? BOOT_PHASE_NAMES[Phase]
                                                          : "phase-" + std::to_string(Phase)) +
                     std::string(" ") + Recorded.KindName() + " ";
  switch (Recorded.Header.Kind) {
    case BootEventSetup: {
      auto Fixed = Recorded.Head<BOOT_SETUP_EVENT>();
      Bytes Step(std::begin(Fixed.Step), std::end(Fixed.Step));
      return Line + AsciiText(Step) + ": " + host::StatusToString(Fixed.Status);
    }
    case BootEventPcdGet:
    case BootEventPcdSet:
      return Line + host::PcdWriteLine(PcdCall(Recorded)) +
             (Recorded.Head<BOOT_PCD_EVENT>().Served ? " (served)" : " (OVMF's)");
    case BootEventBuildString:
      return Line + host::BuildStringLine(BuildStringCall(Recorded), ThisName(Recorded),
                                          kBothFirmwares);
    case BootEventFillUuid:
      return Line + host::FillUuidLine(FillUuidCall(Recorded), UuidPlace(Recorded),
                                       kBothFirmwares);
    case BootEventLanguageIndex: {
      auto Fixed = Recorded.Head<BOOT_LANGUAGE_INDEX_EVENT>();
      return Line + "index " + std::to_string(Fixed.Index) + ": " +
             host::StatusToString(Fixed.Status);
    }
    case BootEventSetVariable:
    case BootEventVariableFound:
      return Line + host::VariableWriteLine(VariableCall(Recorded), kBothFirmwares);
    case BootEventHiiGetString:
      return Line + StringRequestLine(StringRequest(Recorded));
    case BootEventHiiGetLanguages: {
      auto Fixed = Recorded.Head<BOOT_HII_EVENT>();
      return Line + "\"" + AsciiText(Recorded.Part(sizeof(Fixed), Fixed.TextBytes)) +
             "\": " + host::StatusToString(Fixed.Status);
    }
    case BootEventError:
      return Line + AsciiText(Recorded.Payload);
    default:
      return Line + std::to_string(Recorded.Payload.size()) + " bytes";
  }
}

// ---------------------------------------------------------------------------------------------
// The SMBIOS table

struct Structure {
  uint16_t Handle;
  uint8_t Type;
  Bytes Data;  // formatted area, strings, double NUL
};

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

struct FirmwareTable {
  uint8_t Major = 0, Minor = 0;
  Bytes Table;  // up to the end-of-table structure
  std::vector<Structure> Structures;
};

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

// ---------------------------------------------------------------------------------------------
// Checks

struct Checker {
  int Failures = 0;
  void Fail(const std::string &What) {
    std::cout << "  FAIL: " << What << "\n";
    Failures++;
  }
  void Ok(const std::string &What) { std::cout << "  ok: " << What << "\n"; }
  void Expect(bool Holds, const std::string &What) { Holds ? Ok(What) : Fail(What); }

  // Two accounts of the same calls, line by line.
  void SameLines(const std::string &Title, const std::vector<std::string> &Firmware,
                 const std::vector<std::string> &Host) {
    std::cout << Title << ":" << (Firmware.empty() ? " none" : "") << "\n";
    for (const std::string &Line : Firmware) {
      std::cout << "    " << Line << "\n";
    }
    if (Firmware == Host) {
      Ok("the host firmware saw the same");
      return;
    }
    Fail("the host firmware saw otherwise:");
    for (const std::string &Line : Host) {
      std::cout << "    host: " << Line << "\n";
    }
    if (Host.empty()) {
      std::cout << "    host: none\n";
    }
  }
};

using host::Hex;

EFI_STATUS StatusField(const Item &Line, size_t Index) { return Number(Line, Index, 16); }

std::string StoredLine(const std::u16string &Name, const std::optional<host::Variable> &Value) {
  if (!Value) {
    return host::ShowUcs2(Name) + ": absent";
  }
  return host::ShowUcs2(Name) + ": attributes " + Hex(Value->Attributes, 1) + ", " +
         std::to_string(Value->Data.size()) + " bytes " + host::DataText(Value->Data);
}

EFI_GUID ParseGuid(const std::string &Text) {
  std::optional<EFI_GUID> Guid = host::ParseGuid(Text);
  if (!Guid) {
    throw InputError("not a GUID: " + Text);
  }
  return *Guid;
}

using Store = std::map<std::u16string, std::optional<host::Variable>>;

// The driver's variables as the platform left them for the driver: the "found-var" events.
Store FoundStore(const Recording &Recorded) {
  Store Found;
  for (const Event *Call : Recorded.Of(BootEventVariableFound, BOOT_PHASE_PLATFORM)) {
    host::VariableWrite Variable = VariableCall(*Call);
    Found[Variable.Name] = EFI_ERROR(Variable.Status)
                               ? std::nullopt
                               : std::optional(host::Variable{Variable.Attributes, Variable.Data});
  }
  return Found;
}

// The driver's variables after the driver: the dump app's "stored" lines.
Store StoreAfter(const BootLog &Log) {
  Store Stored;
  for (const Item *Line : Log.All("stored")) {
    // stored NAME GUID STATUS ATTRIBUTES SIZE
    std::u16string Name = Ucs2FromAscii(Field(*Line, 1));
    if (EFI_ERROR(StatusField(*Line, 3))) {
      Stored[Name] = std::nullopt;
    } else {
      Stored[Name] = host::Variable{static_cast<uint32_t>(Number(*Line, 4)), Line->Blob};
    }
  }
  return Stored;
}

struct ImageRun {
  EFI_STATUS LoadStatus, StartStatus;
  uint64_t LoadTicks, StartTicks;
};

std::map<std::string, ImageRun> Images(const BootLog &Log) {
  std::map<std::string, ImageRun> Out;
  for (const Item *Line : Log.All("image")) {
    // image NAME load STATUS TICKS start STATUS TICKS
    Out[Field(*Line, 1)] = {StatusField(*Line, 3), StatusField(*Line, 6), Number(*Line, 4),
                            Number(*Line, 7)};
  }
  return Out;
}

Bytes DumpOf(const FirmwareTable &Table) {
  return host::BuildDmidecodeDump(Table.Table, Table.Major, Table.Minor);
}

std::string TemporaryPath(const std::string &Stem) {
  return (std::filesystem::temp_directory_path() / (Stem + "-" + std::to_string(getpid()) + ".bin"))
      .string();
}

struct Expectations {
  std::string Earlier;         // --continues
  std::string HiiLanguage;     // --hii-language
  std::string Uuid;            // --expect-uuid
  std::string VariableWrites;  // --expect-variable-writes: names, comma-separated, or "none"
  std::string Dump;            // --dump
  std::string OsFiles;         // --os-files: an OS boot, its guest files written there
};

// The lines of dmidecode's decoding of one structure, from its "Handle" line to the blank line.
std::vector<std::string> DecodedSection(const std::string &Decoded, uint16_t Handle, uint8_t Type) {
  char Title[64];
  std::snprintf(Title, sizeof(Title), "Handle 0x%04X, DMI type %u,", Handle, Type);
  std::vector<std::string> Lines;
  size_t At = Decoded.find(Title);
  if (At == std::string::npos) {
    return Lines;
  }
  std::istringstream Stream(Decoded.substr(At));
  std::string Line;
  while (std::getline(Stream, Line) && !Line.empty()) {
    Lines.push_back(Line);
  }
  return Lines;
}

// The firmware's whole tables, each with its entry point, as smbios-check reads them: no
// violation anywhere, and on the driver's records just the warnings the host's table has for
// them. Warnings on the firmware's own records, or on the table as a whole (the firmware's
// records and the driver's together), are shown.
void CheckFirmwareTables(const BootLog &Log, const host::HostFirmware &Host,
                         const std::vector<uint16_t> &OurHandles, Checker &Check) {
  // A record's warnings without its place in the table, which differs between the two.
  auto Warning = [](const host::Finding &Found) {
    return "type " + std::to_string(Found.Type) + ", " + Found.Field + ": " + Found.What;
  };
  std::vector<std::string> HostWarnings;
  for (const host::Finding &Found :
       host::CheckRecords(Host.SmbiosRecords(), Host.SmbiosMajor(), Host.SmbiosMinor())) {
    if (!Found.IsViolation() && Found.Index != host::Finding::kTable) {
      HostWarnings.push_back(Warning(Found));
    }
  }
  for (const auto &[EntryName, TableName] :
       {std::pair<const char *, const char *>{"ep3", "table3"}, {"ep2", "table2"}}) {
    const Item *EntryPoint = Log.First(EntryName);
    const Item *Table = Log.First(TableName);
    if (EntryPoint == nullptr || Table == nullptr) {
      Check.Expect(std::string(EntryName) != "ep3", "the firmware has an SMBIOS 3.0 entry point");
      continue;
    }
    host::TableReport Report;
    try {
      Report = host::CheckEntryPoint(EntryPoint->Blob, Table->Blob);
    } catch (const std::invalid_argument &Error) {
      Check.Fail("the firmware's " + std::string(EntryName) + " table can be read: " +
                 Error.what());
      continue;
    }
    std::vector<std::string> OurWarnings;
    size_t Violations = 0;
    for (const host::Finding &Found : Report.Findings) {
      bool Ours = Found.Index != host::Finding::kTable &&
                  Found.Index != host::Finding::kEntryPoint &&
                  std::find(OurHandles.begin(), OurHandles.end(), Found.Handle) !=
                      OurHandles.end();
      if (Found.IsViolation()) {
        Violations++;
        std::cout << "    " << Found.Text() << "\n";
      } else if (Ours) {
        OurWarnings.push_back(Warning(Found));
      } else {
        std::cout << "    the firmware's: " << Found.Text() << "\n";
      }
    }
    std::string Title = "the " + Report.Anchor + " entry point and its table (" +
                        std::to_string(Report.Structures) + " structures)";
    Check.Expect(Violations == 0, Title + " conform");
    std::sort(OurWarnings.begin(), OurWarnings.end());
    std::sort(HostWarnings.begin(), HostWarnings.end());
    Check.SameLines("Warnings on the driver's records in the " + Report.Anchor + " table",
                    OurWarnings, HostWarnings);
  }
}

// The platform's set-up went through: every step succeeded, the platform saw nothing it did
// not expect, and the recorder kept every event.
void CheckSetup(const Recording &Recorded, Checker &Check) {
  int Before = Check.Failures;
  for (const Event *Step : Recorded.Of(BootEventSetup, -1)) {
    auto Fixed = Step->Head<BOOT_SETUP_EVENT>();
    if (EFI_ERROR(Fixed.Status)) {
      Check.Fail("platform set-up step " +
                 AsciiText(Bytes(std::begin(Fixed.Step), std::end(Fixed.Step))) + ": " +
                 host::StatusToString(Fixed.Status));
    }
  }
  for (const Event *Error : Recorded.Of(BootEventError, -1)) {
    Check.Fail("the platform saw: " + AsciiText(Error->Payload));
  }
  if (Recorded.Present) {
    Check.Expect(Recorded.Dropped == 0, "the recorder kept every event");
  } else {
    Check.Fail("the dump has no recorder");
  }
  if (Check.Failures == Before) {
    Check.Ok("the test platform set up the scenario");
  }
}

// What the driver handed to the platform, call for call: PCD writes (and no PCD call that
// reached OVMF's database), build strings, FillUuid calls, variable writes and HII string
// requests, each as the host firmware saw them, through the same formatters.
void CheckHandedOver(const Recording &Recorded, const host::HostFirmware &Host,
                     const Expectations &Expect, Checker &Check) {
  std::vector<std::string> FirmwareLines, HostLines;
  bool AllServed = true;
  for (const Event *Call : Recorded.Of(BootEventPcdGet, BOOT_PHASE_DRIVER)) {
    AllServed = AllServed && Call->Head<BOOT_PCD_EVENT>().Served == 1;
  }
  for (const Event *Call : Recorded.Of(BootEventPcdSet, BOOT_PHASE_DRIVER)) {
    AllServed = AllServed && Call->Head<BOOT_PCD_EVENT>().Served == 1;
    FirmwareLines.push_back(host::PcdWriteLine(PcdCall(*Call)));
  }
  for (const host::PcdWrite &Write : Host.PcdWrites()) {
    HostLines.push_back(host::PcdWriteLine(Write));
  }
  Check.SameLines("PCD writes", FirmwareLines, HostLines);
  Check.Expect(AllServed,
               "every PCD token the driver used was served by the platform's "
               "wrapper: none of OVMF's own PCDs was read or written");
  for (const Event *Call : Recorded.Of(BootEventPcdGet, BOOT_PHASE_DRIVER)) {
    host::PcdWrite Read = PcdCall(*Call);
    std::cout << "    read: token " << Read.Token << ", " << host::PcdWidthName(Read.Width)
              << ", " << Hex(Read.Value, 4) << "\n";
  }

  FirmwareLines.clear();
  HostLines.clear();
  for (const Event *Call : Recorded.Of(BootEventBuildString, BOOT_PHASE_DRIVER)) {
    if (Call->Head<BOOT_BUILD_STRING_EVENT>().Ended != 1) {
      Check.Fail("a build string with no NUL within 256 characters");
    }
    FirmwareLines.push_back(
        host::BuildStringLine(BuildStringCall(*Call), ThisName(*Call), kBothFirmwares));
  }
  for (const host::BuildStringCall &Call : Host.BuildStrings()) {
    HostLines.push_back(
        host::BuildStringLine(Call, host::ThisName(Call, Host), kBothFirmwares));
  }
  Check.SameLines("Build strings handed over", FirmwareLines, HostLines);

  FirmwareLines.clear();
  HostLines.clear();
  for (const Event *Call : Recorded.Of(BootEventFillUuid, BOOT_PHASE_DRIVER)) {
    FirmwareLines.push_back(
        host::FillUuidLine(FillUuidCall(*Call), UuidPlace(*Call), kBothFirmwares));
  }
  for (const host::FillUuidCall &Call : Host.FillUuidCalls()) {
    HostLines.push_back(host::FillUuidLine(Call, host::UuidPlace(Call), kBothFirmwares));
  }
  Check.SameLines("FillUuid calls", FirmwareLines, HostLines);

  FirmwareLines.clear();
  HostLines.clear();
  std::string Written;
  for (const Event *Call : Recorded.Of(BootEventSetVariable, BOOT_PHASE_DRIVER)) {
    host::VariableWrite Write = VariableCall(*Call);
    FirmwareLines.push_back(host::VariableWriteLine(Write, kBothFirmwares));
    Written += (Written.empty() ? "" : ",") + host::ShowUcs2(Write.Name);
  }
  for (const host::VariableWrite &Write : Host.VariableWrites()) {
    HostLines.push_back(host::VariableWriteLine(Write, kBothFirmwares));
  }
  Check.SameLines("Variables written", FirmwareLines, HostLines);
  if (!Expect.VariableWrites.empty()) {
    Check.Expect(Written == (Expect.VariableWrites == "none" ? "" : Expect.VariableWrites),
                 "the driver wrote " +
                     (Expect.VariableWrites == "none" ? "no variable" : Expect.VariableWrites));
  }

  FirmwareLines.clear();
  HostLines.clear();
  std::vector<std::string> Languages;
  for (const Event *Call : Recorded.Of(BootEventHiiGetString, BOOT_PHASE_DRIVER)) {
    host::HiiDatabase::StringRequest Request = StringRequest(*Call);
    Languages.push_back(Request.Language);
    FirmwareLines.push_back(StringRequestLine(Request));
  }
  for (const host::HiiDatabase::StringRequest &Request : Host.Hii().StringRequests()) {
    HostLines.push_back(StringRequestLine(Request));
  }
  Check.SameLines("HII strings asked for", FirmwareLines, HostLines);
  if (!Expect.HiiLanguage.empty()) {
    bool Exact = !Languages.empty();
    for (const std::string &Language : Languages) {
      Exact = Exact && Language == Expect.HiiLanguage;
    }
    Check.Expect(Exact, "every string was asked for in exactly \"" + Expect.HiiLanguage + "\"");
  }
}

int Verify(const std::string &DescriptionPath, const std::string &LogPath,
           const Expectations &Expect) {
  const std::string &EarlierPath = Expect.Earlier;
  const std::string &DumpPath = Expect.Dump;
  bootos::Scenario Loaded = bootos::LoadScenario(DescriptionPath);
  host::PlatformDescription &Description = Loaded.Description;
  BootLog Log = ReadLog(LogPath);
  Checker Check;
  std::cout << "Scenario: " << (Description.Name.empty() ? DescriptionPath : Description.Name)
            << (EarlierPath.empty() ? "" : ", on the store " + EarlierPath + " left") << "\n";

  // The boot itself.
  std::map<std::string, ImageRun> Runs = Images(Log);
  Check.Expect(Log.Loader && Log.LoaderEnd, "the loader ran to its end");
  Check.Expect(Log.Begin && Log.End, "the dump app printed its whole dump");
  for (const char *Name : {"platform", "empty", "driver", "dump"}) {
    auto Found = Runs.find(Name);
    if (Found == Runs.end()) {
      Check.Fail(std::string("no account of the ") + Name + " image");
    } else if (EFI_ERROR(Found->second.LoadStatus)) {
      Check.Fail(std::string("LoadImage of the ") + Name +
                 " image: " + host::StatusToString(Found->second.LoadStatus));
    } else if (std::string(Name) != "driver" && EFI_ERROR(Found->second.StartStatus)) {
      // The driver's entry status is the host's to judge, below.
      Check.Fail(std::string("StartImage of the ") + Name +
                 " image: " + host::StatusToString(Found->second.StartStatus));
    }
  }
  if (Check.Failures != 0) {
    return 1;
  }
  Recording Recorded = ReadRecording(Log);
  CheckSetup(Recorded, Check);

  // The platform the driver found, and the host run on the same one.
  Store Found = FoundStore(Recorded);
  if (EarlierPath.empty()) {
    host::HostFirmware Stated(Description.Options);
    host::ApplyDescription(Description, Stated);
    bool Same = true;
    for (const auto &[Name, Guid] : host::DriverVariables()) {
      Same = Same && Found.count(Name) != 0 &&
             StoredLine(Name, Found[Name]) == StoredLine(Name, Stated.GetVariable(Name, Guid));
    }
    Check.Expect(Same, "the driver found its variables as the description states them");
  } else {
    BootLog Earlier = ReadLog(EarlierPath);
    Store Left = StoreAfter(Earlier);
    for (const auto &[Name, Written] : bootos::OsWrites(EarlierPath)) {
      Left[Name] = Written;
    }
    bool Same = true;
    for (const auto &[Name, Guid] : host::DriverVariables()) {
      if (Found.count(Name) == 0 || Left.count(Name) == 0) {
        Same = false;
        continue;
      }
      std::string Now = StoredLine(Name, Found[Name]), Then = StoredLine(Name, Left[Name]);
      if (host::operator==(Guid, gEfiGlobalVariableGuid)) {
        // The firmware's own variable: its boot manager may set it between the boots.
        if (Now != Then) {
          std::cout << "  note: between the boots the firmware changed " << Then << " to " << Now
                    << "\n";
        }
      } else {
        Same = Same && Now == Then;
      }
    }
    Check.Expect(Same, "the driver found its own variables as the earlier boot left them");
    std::vector<host::DescribedVariable> Variables;
    for (const auto &[Name, Guid] : host::DriverVariables()) {
      if (Found.count(Name) != 0 && Found[Name]) {
        Variables.push_back({Name, Guid, Found[Name]->Attributes, Found[Name]->Data});
      }
    }
    host::ReplaceDriverVariables(Description, std::move(Variables));
  }

  host::HostFirmware Host(Description.Options);
  host::ApplyDescription(Description, Host);
  EFI_STATUS HostStatus = Host.RunDriver();
  for (const std::string &Error : Host.Errors()) {
    Check.Fail("the host firmware saw: " + Error);
  }
  EFI_STATUS EntryStatus = Runs["driver"].StartStatus;
  Check.Expect(EntryStatus == HostStatus, "the driver's entry returned " +
                                              host::StatusToString(EntryStatus) +
                                              " (host: " + host::StatusToString(HostStatus) + ")");

  // Our records among OVMF's.
  FirmwareTable Table = ReadTable(Log);
  std::vector<uint16_t> Ours;
  size_t ProducerRecords = 0;
  for (const Item *Line : Log.All("record")) {
    ProducerRecords++;
    if (Number(*Line, 3) == 1) {
      Ours.push_back(static_cast<uint16_t>(Number(*Line, 1, 16)));
    }
  }
  std::cout << "SMBIOS " << int(Table.Major) << "." << int(Table.Minor)
            << " table: " << Table.Structures.size() << " structures, " << ProducerRecords
            << " records in the producer, " << Ours.size() << " of them the driver's\n";
  std::vector<const Structure *> OurStructures;
  for (uint16_t Handle : Ours) {
    const Structure *Match = nullptr;
    for (const Structure &Candidate : Table.Structures) {
      if (Candidate.Handle == Handle) {
        Match = &Candidate;
      }
    }
    if (Match == nullptr) {
      Check.Fail("the producer's record " + Hex(Handle, 4) + " is not in the table");
    } else {
      OurStructures.push_back(Match);
    }
  }
  const std::vector<host::SmbiosRecord> &Expected = Host.SmbiosRecords();
  Check.Expect(OurStructures.size() == Expected.size(),
               std::to_string(OurStructures.size()) +
                   " records of the driver in the table (host: " + std::to_string(Expected.size()) +
                   ")");
  // In table order, which is the order the driver added them.
  std::vector<host::SmbiosRecord> OursAsRecords;
  for (size_t Index = 0; Index < OurStructures.size() && Index < Expected.size(); Index++) {
    const Structure &Mine = *OurStructures[Index];
    Bytes Theirs = Expected[Index].Bytes;
    Bytes Compared = Mine.Data;
    // The handle is the firmware's to assign: the host hands out the lowest free one.
    Theirs[2] = Theirs[3] = Compared[2] = Compared[3] = 0;
    std::string What = "type " + std::to_string(Mine.Type) + " at handle " + Hex(Mine.Handle, 4) +
                       " equals the host's record " + std::to_string(Index + 1) + " (" +
                       std::to_string(Mine.Data.size()) + " bytes)";
    if (Compared == Theirs) {
      Check.Ok(What);
    } else {
      Check.Fail(What);
      std::cout << "    firmware: " << host::HexText(Mine.Data) << "\n"
                << "    host:     " << host::HexText(Expected[Index].Bytes) << "\n";
    }
    OursAsRecords.push_back({Mine.Handle, nullptr, Mine.Data});
  }
  for (const host::Finding &Violation :
       host::Violations(host::CheckRecords(OursAsRecords, Table.Major, Table.Minor))) {
    Check.Fail("as the firmware holds them: " + Violation.Text());
  }
  std::vector<uint16_t> OurHandles;
  for (const Structure *Mine : OurStructures) {
    OurHandles.push_back(Mine->Handle);
  }
  CheckFirmwareTables(Log, Host, OurHandles, Check);

  // The table as dmidecode reads it.
  Bytes Dump = DumpOf(Table);
  bool Temporary = DumpPath.empty();
  std::string Path = Temporary ? TemporaryPath("boot-check") : DumpPath;
  host::WriteFile(Path, Dump);
  host::DmidecodeRun Decoded = host::RunDmidecodeCaptured(Path);
  if (Temporary) {
    std::filesystem::remove(Path);
  }
  Check.Expect(Decoded.ExitCode == 0 && Decoded.Stderr.empty(),
               "dmidecode --from-dump reads the firmware's table without complaint" +
                   (Decoded.Stderr.empty() ? std::string() : ": " + Decoded.Stderr));
  Check.Expect(Decoded.Stdout.find("<BAD INDEX>") == std::string::npos,
               "dmidecode finds no string number beyond its string set (<BAD INDEX>)");
  bool AllDecoded = true;
  for (const Structure *Mine : OurStructures) {
    char Title[64];
    std::snprintf(Title, sizeof(Title), "Handle 0x%04X, DMI type %u,", Mine->Handle, Mine->Type);
    AllDecoded = AllDecoded && Decoded.Stdout.find(Title) != std::string::npos;
  }
  Check.Expect(AllDecoded, "dmidecode decodes each of the driver's records");
  if (!Expect.Uuid.empty()) {
    std::vector<std::string> Section;
    for (const Structure *Mine : OurStructures) {
      if (Mine->Type == 1) {
        Section = DecodedSection(Decoded.Stdout, Mine->Handle, 1);
      }
    }
    // dmidecode writes the hex digits in lower case; their case means nothing.
    auto Lower = [](std::string Text) {
      for (char &Character : Text) {
        Character = static_cast<char>(std::tolower(static_cast<unsigned char>(Character)));
      }
      return Text;
    };
    bool Found = false;
    for (const std::string &Line : Section) {
      Found = Found || Lower(Line) == Lower("\tUUID: " + Expect.Uuid);
    }
    Check.Expect(Found, "dmidecode reads the driver's System Information UUID as " + Expect.Uuid);
  }
  // The 2.1 entry point's table, when the firmware keeps one too, must hold the same records.
  if (const Item *Table2 = Log.First("table2")) {
    size_t End = 0;
    std::vector<Structure> Old = WalkTable(Table2->Blob, &End);
    bool Same = true;
    for (const Structure *Mine : OurStructures) {
      bool Match = false;
      for (const Structure &Candidate : Old) {
        Match = Match || (Candidate.Handle == Mine->Handle && Candidate.Data == Mine->Data);
      }
      Same = Same && Match;
    }
    Check.Expect(Same, "the SMBIOS 2.1 entry point's table holds the same records");
  }

  // Completion.
  const Item *Published = Log.First("published");
  size_t HostPublished = Host.HandlesWith(gRecordsPublishedProtocolGuid.Guid).size();
  Check.Expect(Published != nullptr && Number(*Published, 1) == HostPublished,
               std::to_string(Published ? Number(*Published, 1) : 0) +
                   " handle(s) with the completion GUID (host: " + std::to_string(HostPublished) +
                   ")");

  for (const bootos::Outcome &Each : bootos::CheckIdentityPublisher(
           Table.Table, OurHandles, Loaded.Boot.KeepPlatformRecords, "the firmware's")) {
    Check.Expect(Each.Holds, Each.What);
  }
  if (!Expect.OsFiles.empty()) {
    for (const bootos::Outcome &Each :
         bootos::CheckOsView(LogPath, Loaded, Host, Table.Table, OurHandles, Expect.OsFiles)) {
      Check.Expect(Each.Holds, Each.What);
    }
  }

  CheckHandedOver(Recorded, Host, Expect, Check);

  // The store after the driver.
  Store Stored = StoreAfter(Log);
  std::vector<std::string> FirmwareLines, HostLines;
  for (const auto &[Name, Guid] : host::DriverVariables()) {
    FirmwareLines.push_back(StoredLine(Name, Stored.count(Name) ? Stored[Name] : std::nullopt));
    HostLines.push_back(StoredLine(Name, Host.GetVariable(Name, Guid)));
  }
  Check.SameLines("The driver's variables as stored after it ran", FirmwareLines, HostLines);

  std::cout << (Check.Failures == 0 ? "PASS" : "FAIL (" + std::to_string(Check.Failures) + ")")
            << "\n";
  return Check.Failures == 0 ? 0 : 1;
}

// The driver's StartImage split by where its instructions went: the firmware services it
// called, as the test platform's wrappers timed them, the wrappers' own work, and the rest.
// Nothing to print for a log without the meter's account.
void ServiceCosts(const BootLog &Log, uint64_t Total) {
  std::optional<BOOT_COSTS> Account = ReadCosts(Log);
  if (!Account) {
    return;
  }
  const BOOT_COSTS &Costs = *Account;
  uint64_t Start = Costs.StartTsc, Stop = Costs.StopTsc;
  uint64_t First = Costs.FirstCall, Last = Costs.LastCall;
  uint64_t Edge = Costs.EdgeTicks;
  uint64_t Wrappers = Costs.Overhead;
  if (First == 0 || Last < First || First < Start || Stop < Last) {
    std::printf("\nThe meter saw no service call of the driver during its StartImage.\n");
    return;
  }

  auto Percent = [Total](uint64_t Part) {
    char Text[16];
    std::snprintf(Text, sizeof(Text), "%.1f%%", Total == 0 ? 0.0 : 100.0 * Part / Total);
    return std::string(Text);
  };
  auto Row = [&](const std::string &Label, std::optional<uint64_t> Calls, uint64_t Instructions,
                 bool Share) {
    std::printf(
        "  %-52s %7s %12llu %7s\n", Label.c_str(), Calls ? std::to_string(*Calls).c_str() : "",
        static_cast<unsigned long long>(Instructions), Share ? Percent(Instructions).c_str() : "");
  };
  // A group of services and, indented, its members.
  uint64_t Services = 0;
  auto Group = [&](const std::string &Label, const std::vector<BOOT_COST_SERVICE> &Members) {
    uint64_t Calls = 0, Instructions = 0;
    for (BOOT_COST_SERVICE Member : Members) {
      Calls += Costs.Calls[Member];
      Instructions += Costs.Instructions[Member];
    }
    Services += Instructions;
    Row(Label, Calls, Instructions, true);
    if (Members.size() > 1) {
      for (BOOT_COST_SERVICE Member : Members) {
        Row(std::string("  ") + BOOT_COST_NAMES[Member], Costs.Calls[Member],
            Costs.Instructions[Member], false);
      }
    }
  };

  std::printf("\nThe driver's StartImage by where its instructions went (figures only):\n");
  std::printf("  %-52s %7s %12s %7s\n", "", "calls", "instructions", "share");
  Row("StartImage of the driver", std::nullopt, Total, true);
  Group("HII lookups: HII database and HII string",
        {BootCostNewPackageList, BootCostListPackageLists, BootCostExportPackageLists,
         BootCostGetLanguages, BootCostGetString, BootCostOtherHiiString});
  Group("SMBIOS Add", {BootCostSmbiosAdd});
  Group("variable reads (GetVariable)", {BootCostGetVariable});
  Group("variable writes (SetVariable)", {BootCostSetVariable});
  Group("PCD calls (served by the test platform's wrapper)", {BootCostPcd});
  Group("pool", {BootCostAllocatePool, BootCostFreePool});
  Group("protocol location and installation", {BootCostLocateProtocol, BootCostInstallProtocols});
  Group("platform protocols (the test platform's answers)", {BootCostPlatformProtocols});
  Group("wrapped calls the driver did not make", {BootCostOtherCaller});
  Row("firmware services, all of the above", std::nullopt, Services, true);
  Row("the wrappers' own work (recording, forwarding, timing)", Costs.WrappedCalls, Wrappers,
      true);
  uint64_t Rest = Total > Services + Wrappers ? Total - Services - Wrappers : 0;
  Row("the rest: StartImage less the two lines above", std::nullopt, Rest, true);
  // The driver's own code runs between its first service call and its last; the wrappers'
  // figure holds the edges of those two calls, which lie outside that span.
  uint64_t Between = Last - First + Edge;
  uint64_t Own = Between > Services + Wrappers ? Between - Services - Wrappers : 0;
  uint64_t Before = std::min(First - Start, Rest);
  uint64_t After = Rest > Before + Own ? Rest - Before - Own : 0;
  Row("  before the driver's first service call", std::nullopt, Before, true);
  Row("  after its last, until StartImage returns (firmware)", std::nullopt, After, true);
  Row("  the driver's own code, between its first and last", std::nullopt, Own, true);
  bool Holds = Total != 0 && 100.0 * Own / Total <= 5.0;
  std::printf("  the driver's own code: %s of StartImage; target at most 5%%: %s\n",
              Percent(Own).c_str(), Holds ? "holds" : "does not hold");
  std::printf(
      "  (each wrapped call: the service is timed alone; %llu instructions of the two reads "
      "and\n   %llu outside the wrapper's own reads, from an empty wrapped call, are the "
      "wrapper's)\n",
      static_cast<unsigned long long>(Costs.PairTicks), static_cast<unsigned long long>(Edge));

  uint64_t Kept = std::min<uint64_t>(Costs.LookupCount, BOOT_COST_LOOKUPS);
  std::printf(
      "\nVendor-name lookups (GetVendorName: from its first ListPackageLists to its last HII call"
      "\nand the FreePool calls right after it):\n");
  std::printf("  %-8s %7s %12s %12s %12s %12s\n", "lookup", "calls", "in services", "of which HII",
              "driver's own", "span");
  for (uint64_t Index = 0; Index < Kept; Index++) {
    const BOOT_COST_LOOKUP &Lookup = Costs.Lookups[Index];
    uint64_t Width = Lookup.End > Lookup.Start ? Lookup.End - Lookup.Start + Edge : 0;
    uint64_t LookupOwn =
        Width > Lookup.Services + Lookup.Overhead ? Width - Lookup.Services - Lookup.Overhead : 0;
    std::printf("  %-8llu %7llu %12llu %12llu %12llu %12llu\n",
                static_cast<unsigned long long>(Index + 1),
                static_cast<unsigned long long>(Lookup.Calls),
                static_cast<unsigned long long>(Lookup.Services),
                static_cast<unsigned long long>(Lookup.Hii),
                static_cast<unsigned long long>(LookupOwn), static_cast<unsigned long long>(Width));
  }
  if (Costs.LookupCount > Kept) {
    std::printf("  (%llu lookups started; the first %zu are kept)\n",
                static_cast<unsigned long long>(Costs.LookupCount), static_cast<size_t>(Kept));
  }
}

int Costs(const std::string &LogPath) {
  BootLog Log = ReadLog(LogPath);
  std::map<std::string, ImageRun> Runs = Images(Log);
  if (Runs.count("driver") == 0 || Runs.count("empty") == 0) {
    throw InputError(LogPath + ": no account of the driver's or the empty image's load and start");
  }
  const ImageRun &Driver = Runs["driver"];
  const ImageRun &Empty = Runs["empty"];
  auto Ratio = [](uint64_t A, uint64_t B) {
    char Text[32];
    std::snprintf(Text, sizeof(Text), "%.2f", B == 0 ? 0.0 : static_cast<double>(A) / B);
    return std::string(Text);
  };
  auto Share = [](uint64_t A, uint64_t B) {
    char Text[32];
    std::snprintf(Text, sizeof(Text), "%.1f%%",
                  A == 0 ? 0.0 : 100.0 * (static_cast<double>(A) - static_cast<double>(B)) / A);
    return std::string(Text);
  };
  char Line[160];
  std::printf(
      "Guest instructions (TSC under -icount shift=0), one boot of the reference scenario:\n");
  std::printf("  %-28s %14s %14s %14s\n", "", "LoadImage", "StartImage", "both");
  std::snprintf(Line, sizeof(Line), "  %-28s %14llu %14llu %14llu\n", "the driver",
                static_cast<unsigned long long>(Driver.LoadTicks),
                static_cast<unsigned long long>(Driver.StartTicks),
                static_cast<unsigned long long>(Driver.LoadTicks + Driver.StartTicks));
  std::fputs(Line, stdout);
  std::snprintf(Line, sizeof(Line), "  %-28s %14llu %14llu %14llu\n", "an image that only returns",
                static_cast<unsigned long long>(Empty.LoadTicks),
                static_cast<unsigned long long>(Empty.StartTicks),
                static_cast<unsigned long long>(Empty.LoadTicks + Empty.StartTicks));
  std::fputs(Line, stdout);
  std::printf(
      "  %-28s %14s %14s %14s\n", "ratio, driver / empty",
      Ratio(Driver.LoadTicks, Empty.LoadTicks).c_str(),
      Ratio(Driver.StartTicks, Empty.StartTicks).c_str(),
      Ratio(Driver.LoadTicks + Driver.StartTicks, Empty.LoadTicks + Empty.StartTicks).c_str());
  std::printf(
      "  %-28s %14s %14s %14s\n", "driver's share (its own work)",
      Share(Driver.LoadTicks, Empty.LoadTicks).c_str(),
      Share(Driver.StartTicks, Empty.StartTicks).c_str(),
      Share(Driver.LoadTicks + Driver.StartTicks, Empty.LoadTicks + Empty.StartTicks).c_str());
  std::printf("  (share: the part of the driver's figure an empty image does not cost)\n");
  ServiceCosts(Log, Driver.StartTicks);
  return 0;
}

Bytes ReadBytes(const std::string &Path) {
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    throw InputError(Path + ": cannot be read");
  }
  return Bytes(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

// Whether the boot-test build of the driver is the platform image but for the identity block's
// base: with the COFF time stamp of each blanked (the image step writes zero there, a linker's
// stamp would differ), the two differ only in 32-bit fields that hold PlatformBase in one and
// BootBase in the other.
int Variant(const std::string &PlatformPath, const std::string &BootPath, uint32_t PlatformBase,
            uint32_t BootBase) {
  Bytes Platform = ReadBytes(PlatformPath), Boot = ReadBytes(BootPath);
  auto Stamp = [](const Bytes &Image, const std::string &Path) {
    uint32_t PeOffset = 0, Value = 0;
    if (Image.size() < 0x40) {
      throw InputError(Path + ": not a PE image");
    }
    std::memcpy(&PeOffset, Image.data() + 0x3C, 4);
    if (PeOffset + 12 > Image.size() || std::memcmp(Image.data() + PeOffset, "PE\0\0", 4) != 0) {
      throw InputError(Path + ": not a PE image");
    }
    std::memcpy(&Value, Image.data() + PeOffset + 8, 4);
    return Value;
  };
  if (Platform.size() != Boot.size()) {
    std::cout << "FAIL: the images differ in size (" << Platform.size() << " and " << Boot.size()
              << " bytes)\n";
    return 1;
  }
  // Blanks every place where the two images hold A and B as 32-bit values; how many there were.
  auto Blank = [&](uint32_t A, uint32_t B) {
    size_t Count = 0;
    for (size_t Offset = 0; Offset + 4 <= Platform.size(); Offset++) {
      if (std::memcmp(Platform.data() + Offset, &A, 4) == 0 &&
          std::memcmp(Boot.data() + Offset, &B, 4) == 0) {
        std::memset(Platform.data() + Offset, 0, 4);
        std::memset(Boot.data() + Offset, 0, 4);
        Count++;
      }
    }
    return Count;
  };
  (void)Blank(Stamp(Platform, PlatformPath), Stamp(Boot, BootPath));
  size_t Bases = Blank(PlatformBase, BootBase);
  size_t Other = 0;
  for (size_t Offset = 0; Offset < Platform.size(); Offset++) {
    Other += Platform[Offset] != Boot[Offset];
  }
  std::cout << (Bases == 1 && Other == 0 ? "ok" : "FAIL") << ": " << BootPath << " holds "
            << Hex(BootBase, 8) << " where " << PlatformPath << " holds " << Hex(PlatformBase, 8)
            << " (" << Bases << " place(s)); " << Other << " other byte(s) differ\n";
  return Bases == 1 && Other == 0 ? 0 : 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: boot-check scenario DESCRIPTION.json OUT.bin [--continue]\n"
               "       boot-check verify DESCRIPTION.json SERIAL.log [--continues EARLIER.log]\n"
               "                         [--hii-language CODE] [--expect-uuid UUID]\n"
               "                         [--expect-variable-writes NAME,...|none] [--dump FILE]\n"
               "                         [--os-files DIR]\n"
               "       boot-check dump SERIAL.log FILE\n"
               "       boot-check events SERIAL.log\n"
               "       boot-check costs SERIAL.log\n"
               "       boot-check variant PLATFORM.efi BOOT.efi PLATFORM_BASE BOOT_BASE\n"
               "       boot-check os-variables\n"
               "       boot-check os-files SERIAL.log DIR\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> Arguments(argv + 1, argv + argc);
  try {
    if (int Status = 0; !Arguments.empty() && bootos::RunOsCommand(Arguments, &Status)) {
      return Status;
    }
    if (Arguments.size() >= 3 && Arguments[0] == "scenario") {
      bool Continue = false;
      for (size_t Index = 3; Index < Arguments.size(); Index++) {
        if (Arguments[Index] != "--continue") {
          return Usage();
        }
        Continue = true;
      }
      bootos::Scenario Loaded = bootos::LoadScenario(Arguments[1]);
      Bytes Scenario = BuildScenario(Loaded.Description, Continue);
      bootos::ApplyBootKeys(Scenario, Loaded.Boot);
      host::WriteFile(Arguments[2], Scenario);
      return 0;
    }
    if (Arguments.size() >= 3 && Arguments[0] == "verify") {
      Expectations Expect;
      const std::map<std::string, std::string *> Options = {
          {"--continues", &Expect.Earlier}, {"--hii-language", &Expect.HiiLanguage},
          {"--expect-uuid", &Expect.Uuid},  {"--expect-variable-writes", &Expect.VariableWrites},
          {"--dump", &Expect.Dump},         {"--os-files", &Expect.OsFiles},
      };
      for (size_t Index = 3; Index < Arguments.size(); Index += 2) {
        auto Option = Options.find(Arguments[Index]);
        if (Option == Options.end() || Index + 1 >= Arguments.size()) {
          return Usage();
        }
        *Option->second = Arguments[Index + 1];
      }
      return Verify(Arguments[1], Arguments[2], Expect);
    }
    if (Arguments.size() == 3 && Arguments[0] == "dump") {
      BootLog Log = ReadLog(Arguments[1]);
      host::WriteFile(Arguments[2], DumpOf(ReadTable(Log)));
      std::string Ours;
      for (const Item *Line : Log.All("record")) {
        if (Number(*Line, 3) == 1) {
          Ours += " 0x" + Field(*Line, 1) + " (type " + Field(*Line, 2) + ")";
        }
      }
      std::cout << "The driver's records:" << (Ours.empty() ? " none" : Ours) << "\n";
      return 0;
    }
    if (Arguments.size() == 5 && Arguments[0] == "variant") {
      return Variant(Arguments[1], Arguments[2],
                     static_cast<uint32_t>(std::stoul(Arguments[3], nullptr, 0)),
                     static_cast<uint32_t>(std::stoul(Arguments[4], nullptr, 0)));
    }
    if (Arguments.size() == 2 && Arguments[0] == "costs") {
      return Costs(Arguments[1]);
    }
    if (Arguments.size() == 2 && Arguments[0] == "events") {
      Recording Recorded = ReadRecording(ReadLog(Arguments[1]));
      if (!Recorded.Present) {
        throw InputError(Arguments[1] + ": the dump has no recorder");
      }
      for (const Event &Each : Recorded.Events) {
        std::cout << EventLine(Each) << "\n";
      }
      if (Recorded.Dropped != 0) {
        std::cout << Recorded.Dropped << " more did not fit in the log\n";
      }
      return 0;
    }
    return Usage();
  } catch (const std::exception &Error) {
    // Bad descriptions and unreadable inputs alike.
    std::fprintf(stderr, "boot-check: %s\n", Error.what());
    return 2;
  }
}
