// The OS side of boot-check: see tools/boot-check/OsView.h.

#include "tools/boot-check/OsView.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "boot/BootScenario.h"
#include "host/table/Conformance.h"
#include "host/table/DumpWriter.h"
#include "host/table/HardwareIds.h"
#include "host/firmware/Report.h"
#include "host/table/SmbiosWalk.h"
#include "host/Text.h"
#include "tools/boot-check/BootLog.h"
#include "tools/boot-check/Commands.h"

namespace bootcheck {

namespace {

bool IsIdentityType(uint8_t Type) {
  return std::find(std::begin(BOOT_IDENTITY_TYPES), std::end(BOOT_IDENTITY_TYPES), Type) !=
         std::end(BOOT_IDENTITY_TYPES);
}

// ---------------------------------------------------------------------------------------------
// What init printed: "@@ os-file KIND NAME SIZE" and its bytes as "@@= " lines of base64.

struct GuestFile {
  std::string State;  // "present", "absent" or "unreadable"
  size_t Size = 0;    // as init counted it
  Bytes Data;
};

struct GuestView {
  bool Begun = false, Ended = false;
  std::string Kernel;
  // By kind ("dmi-tables", "dmi-id", "efivars", "staged", "efivars-written"), then by name, in the
  // order init printed them.
  std::map<std::string, std::vector<std::pair<std::string, GuestFile>>> Files;
  std::vector<std::pair<std::string, std::string>> Writes;  // os-write NAME STATUS

  const GuestFile *Find(const std::string &Kind, const std::string &Name) const {
    auto Found = Files.find(Kind);
    if (Found == Files.end()) {
      return nullptr;
    }
    for (const auto &[Each, File] : Found->second) {
      if (Each == Name) {
        return &File;
      }
    }
    return nullptr;
  }
};

// The kinds init prints (boot/os/init): each one a folder of os-files' output.
constexpr const char *kGuestKinds[] = {"dmi-tables", "dmi-id",          "efivars",
                                       "staged",     "efivars-written", "factory"};

std::string GuestKindList() {
  std::string Out;
  for (const char *Kind : kGuestKinds) {
    Out += (Out.empty() ? "" : ", ") + std::string(Kind);
  }
  return Out;
}

// A name that stays in its folder and that a file can have: no "/", not "." or "..", no NUL, at
// most NAME_MAX (255) bytes, so none fails only once the files before it are written.
bool PlainFileName(const std::string &Name) {
  return !Name.empty() && Name.size() <= 255 && Name != "." && Name != ".." &&
         Name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// A field of the log in a message: in quotes, its bytes outside printable ASCII as \xNN, so a
// guest's escape sequences reach no terminal.
std::string Printable(const std::string &Text) {
  std::string Out = "\"";
  for (unsigned char Character : Text) {
    if (Character >= 0x20 && Character < 0x7F) {
      Out += static_cast<char>(Character);
    } else {
      Out += "\\x" + host::Hex(Character, 2).substr(2);
    }
  }
  return Out + "\"";
}

int Base64Value(char Character) {
  if (Character >= 'A' && Character <= 'Z') return Character - 'A';
  if (Character >= 'a' && Character <= 'z') return Character - 'a' + 26;
  if (Character >= '0' && Character <= '9') return Character - '0' + 52;
  if (Character == '+') return 62;
  if (Character == '/') return 63;
  return -1;
}

// One line of base64 as busybox's base64 writes it: whole groups of four, "=" padding last.
Bytes DecodeBase64(const std::string &Text, const std::string &Where) {
  Bytes Out;
  if (Text.size() % 4 != 0) {
    throw InputError(Where + ": a base64 line of " + std::to_string(Text.size()) + " characters");
  }
  for (size_t At = 0; At < Text.size(); At += 4) {
    uint32_t Group = 0;
    int Padding = 0;
    for (size_t Index = At; Index < At + 4; Index++) {
      int Value = Base64Value(Text[Index]);
      bool LastGroup = At + 4 == Text.size();
      if (Text[Index] == '=' && LastGroup && Index >= At + 2 &&
          (Index == At + 3 || Text[At + 3] == '=')) {
        Padding++;
        Value = 0;
      } else if (Value < 0) {
        throw InputError(Where + ": not base64: " + Text);
      }
      Group = Group << 6 | static_cast<uint32_t>(Value);
    }
    for (int Byte = 0; Byte < 3 - Padding; Byte++) {
      Out.push_back(static_cast<uint8_t>(Group >> (16 - 8 * Byte)));
    }
  }
  return Out;
}

// Init's part of a log: its items from "os-begin" to "os-end"; everything before it is the
// firmware's or the loader's.
GuestView ReadGuestView(const BootLog &Log) {
  constexpr unsigned Kernel = BootLogField(BOOT_LOG_OS_BEGIN, "KERNEL");
  constexpr unsigned Size = BootLogField(BOOT_LOG_OS_FILE, "SIZE|absent|unreadable");
  constexpr unsigned Written = BootLogField(BOOT_LOG_OS_WRITE, "NAME");
  constexpr unsigned Status = BootLogField(BOOT_LOG_OS_WRITE, "STATUS");
  // A field the line lacks is empty.
  auto FieldOr = [](const Item &Line, unsigned Index) {
    return Index < Line.Fields.size() ? Line.Fields[Index] : std::string();
  };
  GuestView View;
  for (const Item &Line : Log.Items) {
    const std::string Tag = Line.Fields.empty() ? "" : Line.Fields[0];
    if (Tag == BOOT_LOG_OS_BEGIN) {
      View.Begun = true;
      View.Kernel = FieldOr(Line, Kernel);
    } else if (!View.Begun || View.Ended) {
      continue;
    } else if (Tag == BOOT_LOG_OS_FILE) {
      if (Line.Fields.size() <= Size) {
        throw InputError(Log.Path + ":" + std::to_string(Line.LineNumber) +
                         ": an os-file line with too few fields");
      }
      const std::string Where = Log.Path + ":" + std::to_string(Line.LineNumber);
      const std::string &Kind = Line.Fields[BootLogField(BOOT_LOG_OS_FILE, "KIND")];
      const std::string &Name = Line.Fields[BootLogField(BOOT_LOG_OS_FILE, "NAME")];
      const std::string &Counted = Line.Fields[Size];
      // KIND and NAME become a folder and a file under the folder os-files is given: what a
      // guest printed names nothing outside it.
      if (std::find(std::begin(kGuestKinds), std::end(kGuestKinds), Kind) ==
          std::end(kGuestKinds)) {
        throw InputError(Where + ": an os-file line of kind " + Printable(Kind) +
                         ", which init does not print (" + GuestKindList() + ")");
      }
      if (!PlainFileName(Name)) {
        throw InputError(Where + ": an os-file line whose name " + Printable(Name) +
                         " is not a plain file name");
      }
      GuestFile Read;
      if (Counted == "absent" || Counted == "unreadable") {
        Read.State = Counted;
      } else {
        Read.State = "present";
        auto [End, Error] =
            std::from_chars(Counted.data(), Counted.data() + Counted.size(), Read.Size, 10);
        if (Error != std::errc() || End != Counted.data() + Counted.size()) {
          throw InputError(Where + ": an os-file line whose size " + Printable(Counted) +
                           " is not a number of bytes (nor absent or unreadable)");
        }
        for (const auto &[Number, Text] : Line.Base64) {
          Bytes More = DecodeBase64(Text, Log.Path + ":" + std::to_string(Number));
          Read.Data.insert(Read.Data.end(), More.begin(), More.end());
        }
      }
      View.Files[Kind].emplace_back(Name, std::move(Read));
      if (View.Files[Kind].back().second.State == "present") {
        continue;
      }
    } else if (Tag == BOOT_LOG_OS_WRITE) {
      View.Writes.emplace_back(FieldOr(Line, Written), FieldOr(Line, Status));
    } else if (Tag == BOOT_LOG_OS_END) {
      View.Ended = true;
      continue;
    }
    if (!Line.Base64.empty()) {
      throw InputError(Log.Path + ":" + std::to_string(Line.Base64.front().first) +
                       ": file bytes outside a file");
    }
  }
  for (const auto &[Kind, Files] : View.Files) {
    for (const auto &[Name, Read] : Files) {
      if (Read.State == "present" && Read.Data.size() != Read.Size) {
        throw InputError(Log.Path + ": the guest's " + Kind + "/" + Name + " has " +
                         std::to_string(Read.Data.size()) + " of its " + std::to_string(Read.Size) +
                         " bytes");
      }
    }
  }
  return View;
}

// The guest's files as folders under Dir, one a kind.
void WriteGuestFiles(const GuestView &View, const std::string &Dir) {
  for (const auto &[Kind, Files] : View.Files) {
    std::filesystem::path Folder = std::filesystem::path(Dir) / Kind;
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder);
    for (const auto &[Name, Read] : Files) {
      if (Read.State == "present") {
        host::WriteFile((Folder / Name).string(), Read.Data);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The table

std::vector<Structure> Records(const Bytes &Table) {
  size_t End = 0;
  return WalkTable(Table, &End);
}

Bytes WithoutHandle(Bytes Record) {
  if (Record.size() >= 4) {
    Record[2] = Record[3] = 0;
  }
  return Record;
}

// The driver's records in a table, in the order of Ours; a handle the table lacks is left out.
std::vector<const Structure *> OursIn(const std::vector<Structure> &Table,
                                      const std::vector<uint16_t> &Ours) {
  std::vector<const Structure *> Found;
  for (uint16_t Handle : Ours) {
    for (const Structure &Each : Table) {
      if (Each.Handle == Handle) {
        Found.push_back(&Each);
        break;
      }
    }
  }
  return Found;
}

// Whether Records are the host's, in order, but for the handles; the differences are shown.
bool SameAsHost(const std::vector<const Structure *> &Records,
                const std::vector<host::SmbiosRecord> &Host, const std::string &Whose) {
  bool Same = Records.size() == Host.size();
  for (size_t Index = 0; Index < Records.size() && Index < Host.size(); Index++) {
    if (WithoutHandle(Records[Index]->Data) != WithoutHandle(Host[Index].Bytes)) {
      Same = false;
      std::cout << "    " << Whose << ": " << host::HexText(Records[Index]->Data) << "\n"
                << "    host:     " << host::HexText(Host[Index].Bytes) << "\n";
    }
  }
  return Same;
}

// ---------------------------------------------------------------------------------------------
// /sys/class/dmi/id as the kernel reads the table

// The files of /sys/class/dmi/id init prints, in its order, each with the keyword dmidecode -s
// takes for the same value.
struct DmiIdFile {
  const char *Name;
  const char *Keyword;
};

constexpr DmiIdFile kDmiIdFiles[] = {
    {"bios_vendor", "bios-vendor"},
    {"bios_version", "bios-version"},
    {"bios_date", "bios-release-date"},
    {"bios_release", "bios-revision"},
    {"sys_vendor", "system-manufacturer"},
    {"product_name", "system-product-name"},
    {"product_version", "system-version"},
    {"product_serial", "system-serial-number"},
    {"product_uuid", "system-uuid"},
    {"product_sku", "system-sku-number"},
    {"product_family", "system-family"},
    {"board_vendor", "baseboard-manufacturer"},
    {"board_name", "baseboard-product-name"},
    {"board_version", "baseboard-version"},
    {"board_serial", "baseboard-serial-number"},
    {"board_asset_tag", "baseboard-asset-tag"},
    {"chassis_vendor", "chassis-manufacturer"},
    {"chassis_type", "chassis-type"},
    {"chassis_version", "chassis-version"},
    {"chassis_serial", "chassis-serial-number"},
    {"chassis_asset_tag", "chassis-asset-tag"},
};


// What the kernel derives from records in table order (host/table/HardwareIds.h): /sys/class/dmi/id
// from the first record of each type, and its modalias.
host::DerivedKeys KernelKeys(const std::vector<Structure> &Table) {
  Bytes Joined;
  for (const Structure &Each : Table) {
    Joined.insert(Joined.end(), Each.Data.begin(), Each.Data.end());
  }
  return host::DeriveKeys(Joined.data(), Joined.size());
}

// A sysfs value as a report shows it: the text in quotes, the line's end left out.
std::string Shown(const Bytes &Value) {
  std::string Text(Value.begin(), Value.end());
  if (!Text.empty() && Text.back() == '\n') {
    Text.pop_back();
  }
  return Printable(Text);
}

// ---------------------------------------------------------------------------------------------
// The checks

void CheckDmiId(const GuestView &View, const std::vector<Structure> &Source,
                const std::string &Whose, std::vector<Outcome> &Out) {
  const host::DerivedKeys Keys = KernelKeys(Source);
  std::map<std::string, std::optional<std::string>> Expected = Keys.DmiId;
  Expected["modalias"] = Keys.Modalias;
  std::vector<std::string> Names;
  for (const DmiIdFile &File : kDmiIdFiles) {
    Names.push_back(File.Name);
  }
  // What udev's hardware database and the kernel's quirk tables match on.
  Names.push_back("modalias");
  for (const std::string &Name : Names) {
    const GuestFile *Guest = View.Find("dmi-id", Name);
    const std::optional<std::string> &Want = Expected[Name];
    std::string What = "/sys/class/dmi/id/" + Name + " ";
    bool Holds;
    if (Guest == nullptr) {
      Holds = false;
      What += "was not printed";
    } else if (Guest->State != "present") {
      Holds = !Want;
      What +=
          "is " + Guest->State +
          (Want ? ", where " + Whose + " records give " + Shown(Bytes(Want->begin(), Want->end()))
                : "");
    } else {
      std::string Text = Want.value_or("") + "\n";
      Bytes Line(Text.begin(), Text.end());
      Holds = Want && Guest->Data == Line;
      What += Shown(Guest->Data);
      if (!Holds) {
        What += Want ? ", where " + Whose + " records give " + Shown(Line)
                     : ", where " + Whose + " records give no value";
      }
    }
    Out.push_back({Holds, What});
  }
}

// Figures only: what `dmidecode -s KEYWORD` reads of the kernel's table beside each value the
// kernel shows (dmidecode prints one line per record of the type), the differing ones marked.
void ShowDmidecodeReading(const GuestView &View, const Bytes &Dmi, uint8_t Major, uint8_t Minor,
                          const std::string &FilesDir) {
  size_t End = 0;
  (void)WalkTable(Dmi, &End);
  std::string Dump = (std::filesystem::path(FilesDir) / "dmidecode.bin").string();
  host::WriteFile(Dump,
                  host::BuildDmidecodeDump(Bytes(Dmi.begin(), Dmi.begin() + static_cast<long>(End)),
                                           Major, Minor));
  std::cout << "  The kernel's values beside dmidecode -s on the same table (" << Dump
            << "; * where they differ):\n";
  for (const DmiIdFile &File : kDmiIdFiles) {
    const std::string Name = File.Name;
    const GuestFile *Guest = View.Find("dmi-id", Name);
    std::string Kernel = Guest == nullptr            ? "not printed"
                         : Guest->State == "present" ? Shown(Guest->Data)
                                                     : Guest->State;
    host::DmidecodeRun Run = host::RunDmidecodeCaptured(Dump, {"-s", File.Keyword});
    std::string Reading;
    std::istringstream Lines(Run.Stdout);
    for (std::string Line; std::getline(Lines, Line);) {
      Reading += (Reading.empty() ? "" : " | ") + Shown(Bytes(Line.begin(), Line.end()));
    }
    // No line from dmidecode is no value, as no file is from the kernel.
    if (Reading.empty()) {
      Reading = Guest != nullptr && Guest->State == "absent" ? Kernel : "nothing";
    }
    std::cout << "  " << (Reading == Kernel ? ' ' : '*') << " " << Name << ": " << Kernel
              << (Reading == Kernel ? "" : "; dmidecode: " + Reading) << "\n";
  }
}

std::string VariableText(uint32_t Attributes, const Bytes &Data) {
  return "attributes " + host::Hex(Attributes, 1) + ", " + std::to_string(Data.size()) + " bytes " +
         host::DataText(Data);
}

// The driver's variables in efivarfs: the attributes and data the host build's store holds.
// OwnBootManager: the boot ran the firmware's own boot manager after the driver (no loader of
// ours), which sets PlatformLang on a store that has none: the driver found none, the OS finds
// the boot manager's.
void CheckEfivars(const GuestView &View, const host::HostFirmware &Host, bool OwnBootManager,
                  std::vector<Outcome> &Out) {
  for (const auto &[Name, Guid] : host::DriverVariables()) {
    std::string File = host::EfivarfsName(Name, Guid);
    const GuestFile *Guest = View.Find("efivars", File);
    std::optional<host::Variable> Stored = Host.GetVariable(Name, Guid);
    std::string Want = Stored ? VariableText(Stored->Attributes, Stored->Data) : "absent";
    std::string Seen = "not printed";
    if (Guest != nullptr && Guest->State == "present" && Guest->Data.size() >= 4) {
      uint32_t Attributes = 0;
      std::memcpy(&Attributes, Guest->Data.data(), 4);
      Seen = VariableText(Attributes, Bytes(Guest->Data.begin() + 4, Guest->Data.end()));
    } else if (Guest != nullptr) {
      Seen = Guest->State;
    }
    if (OwnBootManager && !Stored && Name == u"PlatformLang" && Guest != nullptr &&
        Guest->State == "present") {
      Out.push_back({true, "efivarfs " + File + ": " + Seen +
                               ", set by the boot manager after the driver (the store had none)"});
      continue;
    }
    Out.push_back({Seen == Want, "efivarfs " + File + ": " + Seen +
                                     (Seen == Want ? "" : ", where the host build left " + Want)});
  }
}

// A path as the shell takes it, in single quotes.
std::string Quoted(const std::string &Text) {
  std::string Out = "'";
  for (char Each : Text) {
    Out += Each == '\'' ? std::string("'\\''") : std::string(1, Each);
  }
  return Out + "'";
}

// Runs smbios-sim (beside this program) on FilesDir/efivars with the scenario's description,
// written to FilesDir/description.json; the records of the dump it writes, or nothing when it
// failed (its output is in FilesDir/smbios-sim.txt).
std::optional<std::vector<host::SmbiosRecord>> ReplayEfivars(const Scenario &Scenario,
                                                             const std::string &FilesDir) {
  std::filesystem::path Dir(FilesDir);
  std::string Text = Scenario.DescriptionText;
  host::WriteFile((Dir / "description.json").string(), Bytes(Text.begin(), Text.end()));
  std::filesystem::path Tool =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "smbios-sim";
  std::string Command = Quoted(Tool.string()) + " " + Quoted((Dir / "description.json").string()) +
                        " --efivars " + Quoted((Dir / "efivars").string()) + " --dump " +
                        Quoted((Dir / "smbios-sim.bin").string()) + " >" +
                        Quoted((Dir / "smbios-sim.txt").string()) + " 2>&1";
  if (std::system(Command.c_str()) != 0) {
    std::cout << "    smbios-sim failed: see " << (Dir / "smbios-sim.txt").string() << "\n";
    return std::nullopt;
  }
  // The dump: the entry point, its table at 0x20.
  Bytes Dump = ReadBytes((Dir / "smbios-sim.bin").string());
  std::vector<host::SmbiosRecord> Out;
  for (Structure &Each :
       Records(Bytes(Dump.begin() + std::min<size_t>(Dump.size(), 0x20), Dump.end()))) {
    if (Each.Type != 127) {
      Out.push_back({Each.Handle, nullptr, std::move(Each.Data)});
    }
  }
  return Out;
}

}  // namespace

std::vector<Outcome> CheckIdentityPublisher(const std::vector<uint8_t> &Table,
                                            const std::vector<uint16_t> &Ours, bool Keep,
                                            const std::string &Whose) {
  std::string Others;
  for (const Structure &Each : Records(Table)) {
    if (IsIdentityType(Each.Type) &&
        std::find(Ours.begin(), Ours.end(), Each.Handle) == Ours.end()) {
      Others += (Others.empty() ? "" : ", ") + std::string("type ") + std::to_string(Each.Type) +
                " at " + host::Hex(Each.Handle, 4);
    }
  }
  if (Keep) {
    return {{!Others.empty(),
             "the scenario keeps the platform's own records of the driver's "
             "types, and " +
                 Whose + " table holds them: " + (Others.empty() ? "none" : Others)}};
  }
  return {{Others.empty(),
           "the driver's records are the only ones of types 0, 1, 2, 3, 11 and "
           "13 in " +
               Whose + " table" + (Others.empty() ? "" : "; others: " + Others)}};
}

std::vector<Outcome> CheckOsView(const BootLog &Log, const Scenario &Scenario,
                                 const host::HostFirmware &Host,
                                 const std::vector<uint8_t> &FirmwareTable,
                                 const std::vector<uint16_t> &Ours, const std::string &FilesDir) {
  GuestView View = ReadGuestView(Log);
  std::vector<Outcome> Out;
  Out.push_back(
      {View.Begun && View.Ended,
       "the kernel (" + (View.Kernel.empty() ? "none" : View.Kernel) + ") ran init to its end"});
  if (!Out.back().Holds) {
    return Out;
  }
  WriteGuestFiles(View, FilesDir);

  const GuestFile *EntryPoint = View.Find("dmi-tables", "smbios_entry_point");
  const GuestFile *Dmi = View.Find("dmi-tables", "DMI");
  if (EntryPoint == nullptr || Dmi == nullptr || EntryPoint->State != "present" ||
      Dmi->State != "present") {
    Out.push_back({false, "the kernel shows /sys/firmware/dmi/tables/smbios_entry_point and DMI"});
    return Out;
  }
  std::vector<Structure> Kernel = Records(Dmi->Data);
  std::vector<uint16_t> Driver = Ours;
  if (FirmwareTable.empty()) {
    // No dump app saw the firmware's table: the driver's records are every record of its types
    // the kernel shows, so a second producer of them shows as records more than the host's.
    for (const Structure &Each : Kernel) {
      if (IsIdentityType(Each.Type)) {
        Driver.push_back(Each.Handle);
      }
    }
  } else {
    Out.push_back({Dmi->Data.size() >= FirmwareTable.size() &&
                       std::equal(FirmwareTable.begin(), FirmwareTable.end(), Dmi->Data.begin()),
                   "the kernel's DMI (" + std::to_string(Dmi->Data.size()) +
                       " bytes) is the table the firmware held after the driver (" +
                       std::to_string(FirmwareTable.size()) + " bytes to its end-of-table)"});
  }

  // smbios-check's reading of the guest's two files.
  std::string Tables = (std::filesystem::path(FilesDir) / "dmi-tables").string();
  host::TableReport Report = host::CheckPath(Tables);
  size_t Violations = 0;
  for (const host::Finding &Found : Report.Findings) {
    Violations += Found.IsViolation();
    std::cout << "    " << Found.Text() << "\n";
  }
  Out.push_back(
      {Violations == 0, "smbios-check " + Tables + ": SMBIOS " + std::to_string(Report.Major) +
                            "." + std::to_string(Report.Minor) + " (" + Report.Anchor +
                            " entry point), " + std::to_string(Report.Structures) +
                            " structures, " + std::to_string(Violations) + " violations"});

  std::vector<const Structure *> Mine = OursIn(Kernel, Driver);
  Out.push_back({SameAsHost(Mine, Host.SmbiosRecords(), "kernel's"),
                 "the kernel's table holds the driver's " + std::to_string(Mine.size()) +
                     " records, equal to the host build's but for the handles"});
  // With every record of the driver's types taken as the driver's, a second producer shows as
  // records more than the host's, above.
  if (!FirmwareTable.empty()) {
    for (const Outcome &Each : CheckIdentityPublisher(
             Dmi->Data, Driver, Scenario.Boot.KeepPlatformRecords, "the kernel's")) {
      Out.push_back(Each);
    }
  }

  // /sys/class/dmi/id: the host build's records, or, where the platform's own records stand
  // before the driver's, the table the kernel read.
  if (Scenario.Boot.KeepPlatformRecords) {
    CheckDmiId(View, Kernel, "the kernel's table's first", Out);
  } else {
    std::vector<Structure> HostRecords;
    for (const host::SmbiosRecord &Record : Host.SmbiosRecords()) {
      HostRecords.push_back({Record.Handle, Record.Bytes[0], Record.Bytes});
    }
    CheckDmiId(View, HostRecords, "the host build's", Out);
  }

  ShowDmidecodeReading(View, Dmi->Data, Report.Major, Report.Minor, FilesDir);

  CheckEfivars(View, Host, FirmwareTable.empty(), Out);

  // smbios-sim on the guest's efivarfs files, with the scenario's identity block and platform
  // answers (its description without the boot keys).
  std::optional<std::vector<host::SmbiosRecord>> Replayed = ReplayEfivars(Scenario, FilesDir);
  Out.push_back({Replayed && SameAsHost(Mine, *Replayed, "kernel's"),
                 "smbios-sim " + (std::filesystem::path(FilesDir) / "description.json").string() +
                     " --efivars " + (std::filesystem::path(FilesDir) / "efivars").string() +
                     " publishes the kernel's records of the driver"});

  // What init wrote from the stage archive, as efivarfs read it back.
  for (const auto &[Name, Status] : View.Writes) {
    const GuestFile *Staged = View.Find("staged", Name);
    const GuestFile *Back = View.Find("efivars-written", Name);
    bool Read = Back != nullptr && Back->State == "present";
    bool Same =
        Read && Staged != nullptr && Staged->State == "present" && Back->Data == Staged->Data;
    Out.push_back({Status == "ok" && Same,
                   "init wrote " + Name + " through efivarfs (" + Status + ")" +
                       (Same ? ", and reads back the " + std::to_string(Back->Data.size()) +
                                   " bytes it staged"
                        : Read ? ", but reads back other bytes than it staged"
                               : ", but cannot read it back")});
  }
  return Out;
}

std::vector<std::pair<std::u16string, host::Variable>> OsWrites(const BootLog &Log) {
  GuestView View = ReadGuestView(Log);
  std::vector<std::pair<std::u16string, host::Variable>> Out;
  for (const auto &[Name, Guid] : host::DriverVariables()) {
    const GuestFile *Back = View.Find("efivars-written", host::EfivarfsName(Name, Guid));
    if (Back != nullptr && Back->State == "present" && Back->Data.size() >= 4) {
      uint32_t Attributes = 0;
      std::memcpy(&Attributes, Back->Data.data(), 4);
      Out.push_back({Name, {Attributes, Bytes(Back->Data.begin() + 4, Back->Data.end())}});
    }
  }
  return Out;
}

int OsVariablesCommand(const Arguments &Args) {
  if (!Args.empty()) {
    return Usage("os-variables takes no argument");
  }
  for (const auto &[Name, Guid] : host::DriverVariables()) {
    std::cout << host::EfivarfsName(Name, Guid) << "\n";
  }
  return 0;
}

int OsVerifyCommand(const Arguments &Args) {
  if (Args.size() < 2) {
    return Usage("os-verify takes DESCRIPTION.json and SERIAL.log");
  }
  std::string FilesDir, StoreDir;
  const std::map<std::string, std::string *> Options = {{"--os-files", &FilesDir},
                                                        {"--store", &StoreDir}};
  if (std::string Wrong = ReadValueOptions(Args, 2, Options, "os-verify"); !Wrong.empty()) {
    return Usage(Wrong);
  }
  if (FilesDir.empty()) {
    return Usage("os-verify: --os-files DIR is needed, where the guest's files go");
  }
  Scenario Loaded = LoadScenario(Args[0]);
  // The host run on the store the machine booted with: the driver's variables of --store, none
  // without it (a machine fresh off the line), whatever the description states.
  host::PlatformDescription Description = Loaded.Description;
  host::ReplaceDriverVariables(Description, StoreDir.empty()
                                                ? std::vector<host::DescribedVariable>{}
                                                : host::LoadEfivarsFolder(StoreDir));
  host::HostFirmware Host(Description.Options);
  host::ApplyDescription(Description, Host);
  EFI_STATUS HostStatus = Host.RunDriver();
  std::cout << "Scenario: " << (Description.Name.empty() ? Args[0] : Description.Name)
            << (StoreDir.empty() ? ", on a fresh store" : ", on the store of " + StoreDir)
            << "; the host's run: " << host::StatusToString(HostStatus) << "\n";
  int Failures = 0;
  for (const std::string &Error : Host.Errors()) {
    std::cout << "  FAIL: the host firmware saw: " << Error << "\n";
    Failures++;
  }
  std::cout << "The OS boot:\n";
  BootLog Log = ReadLog(Args[1]);
  for (const Outcome &Each : CheckOsView(Log, Loaded, Host, {}, {}, FilesDir)) {
    std::cout << (Each.Holds ? "  ok: " : "  FAIL: ") << Each.What << "\n";
    Failures += !Each.Holds;
  }
  std::cout << (Failures == 0 ? "PASS" : "FAIL (" + std::to_string(Failures) + ")") << "\n";
  return Failures == 0 ? 0 : 1;
}

void WriteOsFiles(const BootLog &Log, const std::string &Dir) {
  GuestView View = ReadGuestView(Log);
  if (!View.Begun || !View.Ended) {
    throw InputError(Log.Path + ": the OS boot's init did not run to its end");
  }
  WriteGuestFiles(View, Dir);
}

int OsFilesCommand(const Arguments &Args) {
  if (Args.size() != 2) {
    return Usage("os-files takes SERIAL.log and DIR");
  }
  WriteOsFiles(ReadLog(Args[0]), Args[1]);
  return 0;
}

}  // namespace bootcheck
