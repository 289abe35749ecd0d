// boot-check verify: one boot in OVMF against the host firmware running the driver on the same
// platform description, as named steps: the boot ran, the set-up held, the platform the driver
// found, the host run, the records equal the host's, the firmware's tables conform, dmidecode
// agrees, and the side effects equal the host's.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/DriverGuids.h"
#include "host/table/Conformance.h"
#include "host/description/Description.h"
#include "host/table/DumpWriter.h"
#include "host/firmware/HostFirmware.h"
#include "host/firmware/Invariants.h"
#include "host/firmware/Report.h"
#include "host/Text.h"
#include "tools/boot-check/BootLog.h"
#include "tools/boot-check/Calls.h"
#include "tools/boot-check/Commands.h"
#include "tools/boot-check/OsView.h"

namespace bootcheck {

namespace {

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

std::string StoredLine(const std::u16string &Name, const std::optional<host::Variable> &Value) {
  if (!Value) {
    return host::ShowUcs2(Name) + ": absent";
  }
  return host::ShowUcs2(Name) + ": attributes " + Hex(Value->Attributes, 1) + ", " +
         std::to_string(Value->Data.size()) + " bytes " + host::DataText(Value->Data);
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
  for (const Item *Line : Log.All(BOOT_LOG_STORED)) {
    std::u16string Name = Ucs2FromAscii(Field(*Line, BootLogField(BOOT_LOG_STORED, "NAME")));
    if (EFI_ERROR(StatusField(*Line, BootLogField(BOOT_LOG_STORED, "STATUS")))) {
      Stored[Name] = std::nullopt;
    } else {
      Stored[Name] = host::Variable{
          static_cast<uint32_t>(Number(*Line, BootLogField(BOOT_LOG_STORED, "ATTRIBUTES"))),
          Line->Blob};
    }
  }
  return Stored;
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

// A record's finding without its place in the table, which differs between the two firmwares.
std::string FindingKey(const host::Finding &Found) {
  return "type " + std::to_string(Found.Type) + ", " + Found.Field + ": " + Found.What;
}

// The violations on the driver's records that the host's own run accepts (CheckRunInvariants):
// under a fault a slot the driver could not fill cuts a record's string set short, and the
// record keeps the string numbers behind it. The same records in OVMF carry the same findings,
// and dmidecode then reads <BAD INDEX> there.
struct HostAccepts {
  std::set<std::string> Findings;  // FindingKey
  bool MissingStrings = false;

  HostAccepts(const host::HostFirmware &Host, EFI_STATUS HostStatus) {
    std::vector<std::string> Problems = host::CheckRunInvariants(Host, HostStatus);
    for (const host::Finding &Found : host::Violations(
             host::CheckRecords(Host.SmbiosRecords(), Host.SmbiosMajor(), Host.SmbiosMinor()))) {
      if (std::find(Problems.begin(), Problems.end(), Found.Text()) == Problems.end()) {
        Findings.insert(FindingKey(Found));
        MissingStrings = MissingStrings || Found.MissingString;
      }
    }
  }
  bool Accepts(const host::Finding &Found) const { return Findings.count(FindingKey(Found)) != 0; }
};

// The firmware's whole tables, each with its entry point, as smbios-check reads them: no
// violation anywhere, and on the driver's records just the warnings the host's table has for
// them. Warnings on the firmware's own records, or on the table as a whole (the firmware's
// records and the driver's together), are shown.
void CheckFirmwareTables(const FirmwareTable &Firmware, const host::HostFirmware &Host,
                         const std::vector<uint16_t> &OurHandles, const HostAccepts &Accepted,
                         Checker &Check) {
  std::vector<std::string> HostWarnings;
  for (const host::Finding &Found :
       host::CheckRecords(Host.SmbiosRecords(), Host.SmbiosMajor(), Host.SmbiosMinor())) {
    if (!Found.IsViolation() && Found.Index != host::Finding::kTable) {
      HostWarnings.push_back(FindingKey(Found));
    }
  }
  // The 3.0 entry point is there: reading the firmware's table needed it.
  std::vector<PrintedTable> Printed = {Firmware.Printed3};
  if (Firmware.Printed2) {
    Printed.push_back(*Firmware.Printed2);
  }
  for (const PrintedTable &Each : Printed) {
    host::TableReport Report;
    try {
      Report = host::CheckEntryPoint(Each.EntryPoint, Each.Table);
    } catch (const std::invalid_argument &Error) {
      Check.Fail("the firmware's " + Each.EntryKind + " table can be read: " + Error.what());
      continue;
    }
    std::vector<std::string> OurWarnings;
    size_t Violations = 0;
    for (const host::Finding &Found : Report.Findings) {
      bool Ours = Found.Index != host::Finding::kTable &&
                  Found.Index != host::Finding::kEntryPoint &&
                  std::find(OurHandles.begin(), OurHandles.end(), Found.Handle) !=
                      OurHandles.end();
      if (Found.IsViolation() && Ours && Accepted.Accepts(Found)) {
        std::cout << "  driver: in the table, as in the host's run, which accepts it: "
                  << Found.Text() << "\n";
      } else if (Found.IsViolation()) {
        Violations++;
        std::cout << "    " << Found.Text() << "\n";
      } else if (Ours) {
        OurWarnings.push_back(FindingKey(Found));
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

// The boot ran: the loader to its end, the dump app's whole dump, and every image loaded and
// (but for the driver, whose entry status is the host's to judge) started.
bool BootRan(const BootLog &Log, const std::map<std::string, ImageRun> &Runs, Checker &Check) {
  int Before = Check.Failures;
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
      Check.Fail(std::string("StartImage of the ") + Name +
                 " image: " + host::StatusToString(Found->second.StartStatus));
    }
  }
  return Check.Failures == Before;
}

// The platform the driver found: its variables as the description states them, or, for a boot
// on the store an earlier boot left, as that boot left them. Returns the description the host
// runs on: for such a boot, with the variables the driver found.
host::PlatformDescription PlatformTheDriverFound(host::PlatformDescription Description,
                                                 const Recording &Recorded,
                                                 const std::string &EarlierPath, Checker &Check) {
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
    return Description;
  }
  BootLog Earlier = ReadLog(EarlierPath);
  Store Left = StoreAfter(Earlier);
  for (const auto &[Name, Written] : OsWrites(Earlier)) {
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
  return Description;
}

// The records equal the host's: the driver's records, found among the firmware's by their
// producer, byte for byte but for the handles, in the order the driver added them, and
// conforming as the firmware holds them. Returns them in table order.
std::vector<const Structure *> RecordsEqualTheHosts(const BootLog &Log, const FirmwareTable &Table,
                                                    const host::HostFirmware &Host,
                                                    const HostAccepts &Accepted, Checker &Check) {
  std::vector<uint16_t> Ours;
  size_t Listed = 0;
  for (const ProducerRecord &Record : ProducerRecords(Log)) {
    Listed++;
    if (Record.Ours) {
      Ours.push_back(Record.Handle);
    }
  }
  std::cout << "SMBIOS " << int(Table.Major) << "." << int(Table.Minor)
            << " table: " << Table.Structures.size() << " structures, " << Listed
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
    if (Accepted.Accepts(Violation)) {
      std::cout << "  driver: as the firmware holds them, and the host's run, which accepts it: "
                << Violation.Text() << "\n";
    } else {
      Check.Fail("as the firmware holds them: " + Violation.Text());
    }
  }
  return OurStructures;
}

// dmidecode agrees: it reads the firmware's table without complaint or <BAD INDEX>, decodes each
// of the driver's records, and reads the expected UUID; the 2.1 entry point's table, when the
// firmware keeps one too, holds the same records.
void DmidecodeAgrees(const FirmwareTable &Table,
                     const std::vector<const Structure *> &OurStructures,
                     const HostAccepts &Accepted, const Expectations &Expect, Checker &Check) {
  Bytes Dump = DumpOf(Table);
  std::optional<host::TemporaryFile> Temporary;
  if (Expect.Dump.empty()) {
    Temporary.emplace("boot-check", Dump);
  } else {
    host::WriteFile(Expect.Dump, Dump);
  }
  host::DmidecodeRun Decoded =
      host::RunDmidecodeCaptured(Temporary ? Temporary->Path() : Expect.Dump);
  Check.Expect(Decoded.ExitCode == 0 && Decoded.Stderr.empty(),
               "dmidecode --from-dump reads the firmware's table without complaint" +
                   (Decoded.Stderr.empty() ? std::string() : ": " + Decoded.Stderr));
  if (Accepted.MissingStrings) {
    std::cout << "  note: the host's run leaves string numbers beyond a string set cut short, "
                 "which dmidecode reads as <BAD INDEX>\n";
  } else {
    Check.Expect(Decoded.Stdout.find("<BAD INDEX>") == std::string::npos,
                 "dmidecode finds no string number beyond its string set (<BAD INDEX>)");
  }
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
  if (Table.Table2) {
    size_t End = 0;
    std::vector<Structure> Old = WalkTable(*Table.Table2, &End);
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
}

// The side effects equal the host's: the completion GUID, what the driver handed to the
// platform, and the driver's variables as stored after it ran.
void SideEffectsEqualTheHosts(const BootLog &Log, const Recording &Recorded,
                              host::HostFirmware &Host, const Expectations &Expect,
                              Checker &Check) {
  // Completion.
  const Item *Published = Log.First(BOOT_LOG_PUBLISHED);
  constexpr unsigned Count = BootLogField(BOOT_LOG_PUBLISHED, "COUNT");
  size_t HostPublished = Host.HandlesWith(gRecordsPublishedProtocolGuid.Guid).size();
  Check.Expect(Published != nullptr && Number(*Published, Count) == HostPublished,
               std::to_string(Published ? Number(*Published, Count) : 0) +
                   " handle(s) with the completion GUID (host: " + std::to_string(HostPublished) +
                   ")");

  CheckHandedOver(Recorded, Host, Expect, Check);

  // The store after the driver.
  Store Stored = StoreAfter(Log);
  std::vector<std::string> FirmwareLines, HostLines;
  for (const auto &[Name, Guid] : host::DriverVariables()) {
    FirmwareLines.push_back(StoredLine(Name, Stored.count(Name) ? Stored[Name] : std::nullopt));
    HostLines.push_back(StoredLine(Name, Host.GetVariable(Name, Guid)));
  }
  Check.SameLines("The driver's variables as stored after it ran", FirmwareLines, HostLines);
}

// The boot's fault (boot.failCall) fired in OVMF exactly as in the host run: the platform
// failed that call, the driver made it in the host run too (Made: its calls of that service
// there), and no other call was failed.
void CheckFaultFired(const std::optional<FaultPoint> &Fault, const Recording &Recorded,
                     uint64_t Made, Checker &Check) {
  std::vector<std::string> Injected;
  for (const Event *Each : Recorded.Of(BootEventFault, -1)) {
    Injected.push_back(EventLine(*Each));
  }
  if (!Fault) {
    Check.Expect(Injected.empty(), "the platform failed no call");
    return;
  }
  std::string Point = Fault->Service + " call " + std::to_string(Fault->Call) + ": " +
                      host::StatusToString(Fault->Status);
  std::cout << "The fault: " << Point << "\n";
  for (const std::string &Line : Injected) {
    std::cout << "    injected: " << Line << "\n";
  }
  Check.Expect(Injected == std::vector<std::string>{"driver fault " + Point},
               "the platform failed that call of the driver's, and no other");
  Check.Expect(Made >= Fault->Call, "the host run failed it too (the driver made " +
                                        std::to_string(Made) + " calls of " + Fault->Service +
                                        " there)");
}

int Verify(const std::string &DescriptionPath, const std::string &LogPath,
           const Expectations &Expect) {
  Scenario Loaded = LoadScenario(DescriptionPath);
  host::PlatformDescription Description = Loaded.Description;
  BootLog Log = ReadLog(LogPath);
  Checker Check;
  std::cout << "Scenario: " << (Description.Name.empty() ? DescriptionPath : Description.Name)
            << (Expect.Earlier.empty() ? "" : ", on the store " + Expect.Earlier + " left")
            << "\n";

  std::map<std::string, ImageRun> Runs = Images(Log);
  if (!BootRan(Log, Runs, Check)) {
    return 1;
  }
  Recording Recorded = ReadRecording(Log);
  CheckSetup(Recorded, Check);

  // The host run on the platform the driver found.
  Description = PlatformTheDriverFound(std::move(Description), Recorded, Expect.Earlier, Check);
  host::HostFirmware Host(Description.Options);
  host::ApplyDescription(Description, Host);
  // The boot's fault, failed in the host run too: the host counts calls from its start, so the
  // calls made while the description was applied come first.
  const std::optional<FaultPoint> &Fault = Loaded.Boot.FailCall;
  uint64_t CallsBefore = Fault ? Host.CallCount(Fault->Service) : 0;
  if (Fault) {
    Host.FailCall(Fault->Service, CallsBefore + Fault->Call, Fault->Status);
  }
  EFI_STATUS HostStatus = Host.RunDriver();
  CheckFaultFired(Fault, Recorded, Fault ? Host.CallCount(Fault->Service) - CallsBefore : 0,
                  Check);
  for (const std::string &Error : Host.Errors()) {
    Check.Fail("the host firmware saw: " + Error);
  }
  EFI_STATUS EntryStatus = Runs["driver"].StartStatus;
  Check.Expect(EntryStatus == HostStatus, "the driver's entry returned " +
                                              host::StatusToString(EntryStatus) +
                                              " (host: " + host::StatusToString(HostStatus) + ")");

  FirmwareTable Table = ReadTable(Log);
  const HostAccepts Accepted(Host, HostStatus);
  std::vector<const Structure *> Ours = RecordsEqualTheHosts(Log, Table, Host, Accepted, Check);
  std::vector<uint16_t> OurHandles;
  for (const Structure *Mine : Ours) {
    OurHandles.push_back(Mine->Handle);
  }
  CheckFirmwareTables(Table, Host, OurHandles, Accepted, Check);
  for (const Outcome &Each : CheckIdentityPublisher(
           Table.Table, OurHandles, Loaded.Boot.KeepPlatformRecords, "the firmware's")) {
    Check.Expect(Each.Holds, Each.What);
  }
  if (!Expect.OsFiles.empty()) {
    std::cout << "The OS boot:\n";
    for (const Outcome &Each :
         CheckOsView(Log, Loaded, Host, Table.Table, OurHandles, Expect.OsFiles)) {
      Check.Expect(Each.Holds, Each.What);
    }
  }
  DmidecodeAgrees(Table, Ours, Accepted, Expect, Check);
  SideEffectsEqualTheHosts(Log, Recorded, Host, Expect, Check);

  std::cout << (Check.Failures == 0 ? "PASS" : "FAIL (" + std::to_string(Check.Failures) + ")")
            << "\n";
  return Check.Failures == 0 ? 0 : 1;
}

}  // namespace

int VerifyCommand(const Arguments &Args) {
  if (Args.size() < 2) {
    return Usage("verify takes DESCRIPTION.json and SERIAL.log");
  }
  Expectations Expect;
  const std::map<std::string, std::string *> Options = {
      {"--continues", &Expect.Earlier}, {"--hii-language", &Expect.HiiLanguage},
      {"--expect-uuid", &Expect.Uuid},  {"--expect-variable-writes", &Expect.VariableWrites},
      {"--dump", &Expect.Dump},         {"--os-files", &Expect.OsFiles},
  };
  if (std::string Wrong = ReadValueOptions(Args, 2, Options, "verify"); !Wrong.empty()) {
    return Usage(Wrong);
  }
  return Verify(Args[0], Args[1], Expect);
}

}  // namespace bootcheck
