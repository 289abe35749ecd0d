// Runs the driver once on the host firmware for a platform description and shows what it
// published: every record as the SMBIOS table holds it, what it handed to the rest of the
// platform, then dmidecode's decoding of the table.
//
//   smbios-sim [DESCRIPTION.json] [--dump FILE] [--efivars DIR]
//   smbios-sim DESCRIPTION.json --write-efivars DIR
//   smbios-sim [DESCRIPTION.json] [--efivars DIR] --compare TABLE
//   smbios-sim [DESCRIPTION.json] [--efivars DIR] --chids | --chids-by-language
//   smbios-sim --check PATH
//   smbios-sim --help | --version
//
// A run ends with the conformance verdict of the table the driver published, one line; its
// exit status tells a script how the run went (kUsage, kExit*).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <optional>

#include "firmware/DriverVariables.h"
#include "host/table/Conformance.h"
#include "host/description/Description.h"
#include "host/table/DumpWriter.h"
#include "host/table/HardwareIds.h"
#include "host/firmware/HostFirmware.h"
#include "host/table/KeyReport.h"
#include "host/table/MachineCheck.h"
#include "host/firmware/Report.h"
#include "host/Text.h"
#include "sources/IdentityFields.h"
#include "tools/Version.h"

namespace {

// A run's exit statuses; when more than one holds, the largest is returned.
constexpr int kExitDone = 0;          // the entry succeeded and the table conforms
constexpr int kExitNonConforming = 1;  // the published table has a violation (as smbios-check)
constexpr int kExitUsage = 2;          // bad usage, or an input or output that cannot be used
constexpr int kExitEntryFailed = 3;    // the driver's entry returned an error status
constexpr int kExitFirmwareSaw = 4;    // the host firmware saw the driver break a service's rule

// The name messages and the usage give the program, whatever path it was started by.
constexpr const char *kProgram = "smbios-sim";

void PrintUsage(std::FILE *Stream) {
  std::fprintf(Stream,
               "usage: %s [DESCRIPTION.json] [--dump FILE] [--sysfs DIR] [--efivars DIR]\n"
               "       %s DESCRIPTION.json --write-efivars DIR\n"
               "       %s [DESCRIPTION.json] [--efivars DIR] --compare TABLE\n"
               "       %s [DESCRIPTION.json] [--efivars DIR] --chids | --chids-by-language\n"
               "       %s --check PATH\n"
               "       %s --help | --version\n"
               "  DESCRIPTION.json     the platform to simulate (default: the reference\n"
               "                       platform)\n"
               "  --dump FILE          also write the SMBIOS table as a dmidecode dump to FILE\n"
               "  --sysfs DIR          also write it as Linux lays it out, DIR/dmi/tables/\n"
               "                       smbios_entry_point and DMI: FWUPD_SYSFSFWDIR=DIR\n"
               "                       fwupdtool hwids reads it, smbios-check DIR/dmi/tables too\n"
               "  --efivars DIR        take the variables the driver reads from DIR, a folder\n"
               "                       laid out as Linux's efivarfs, instead of from the\n"
               "                       description\n"
               "  --write-efivars DIR  run no driver: write the driver's variables the\n"
               "                       description states into DIR as efivarfs files (DIR\n"
               "                       made if needed)\n"
               "  --compare TABLE      run the driver and check that TABLE, a dmidecode dump or\n"
               "                       a folder laid out as /sys/firmware/dmi/tables, holds the\n"
               "                       records it publishes, and the hardware IDs (CHIDs) its\n"
               "                       table gives; prints what differs and a summary\n"
               "  --chids              run the driver and print the keys its table gives the\n"
               "                       world: the CHIDs fwupd computes (HardwareID-0 to 14\n"
               "                       and fwupd's own fwupd-04, 05 and 14) with the fields\n"
               "                       they hash, the modalias Linux builds,\n"
               "                       and warnings for key fields that read as empty, are\n"
               "                       not UTF-8 or hold characters narrowed to \"?\"\n"
               "  --chids-by-language  run the driver in each of its 15 languages (PlatformLang\n"
               "                       and the language index set for it) and print which\n"
               "                       CHIDs and modalias fields change, with a warning naming\n"
               "                       the localized string that moves them\n"
               "  --check PATH         only check PATH, a dmidecode dump or a folder laid out as\n"
               "                       /sys/firmware/dmi/tables, as smbios-check does\n"
               "  -h, --help           show this text\n"
               "  --version            show the tools' version\n"
               "A run ends with the published table's conformance verdict, one line:\n"
               "  conformance: V violations, W warnings (SMBIOS 3.1 table, N structures)\n"
               "exit status of a run: 0 the driver's entry succeeded and its table conforms;\n"
               "1 the table has a violation; 2 bad usage, or a description, efivars folder or\n"
               "file that cannot be used; 3 the driver's entry returned an error; 4 the host\n"
               "firmware saw the driver break a rule of its services. When several hold, the\n"
               "largest. --write-efivars: 0 written, 2 not. --compare: 0 the table holds the\n"
               "records, 1 it does not, 2 bad usage or something could not be read or run.\n"
               "--chids, --chids-by-language: 0 printed (warnings or not), 2 bad usage, a\n"
               "description that cannot be used or a platform the driver publishes nothing on.\n"
               "--check: as smbios-check (0 conforms, 1 a violation, 2 cannot be read).\n",
               kProgram, kProgram, kProgram, kProgram, kProgram, kProgram);
}

// Bad usage: one line, what was wrong and where the usage is, not the whole of it.
int Usage(const std::string &Message) {
  std::fprintf(stderr, "%s: %s (%s --help shows the usage)\n", kProgram, Message.c_str(),
               kProgram);
  return kExitUsage;
}

// The description, with the driver's variables those of the efivarfs folder when one is given;
// FromFolder, when given, says which of them the folder held.
host::PlatformDescription LoadPlatform(const std::string &DescriptionPath,
                                       const std::string &EfivarsPath,
                                       std::string *FromFolder = nullptr);

// --compare: the machine check of the table at TablePath.
int CompareWithTable(const std::string &DescriptionPath, const std::string &EfivarsPath,
                     const std::string &TablePath) {
  host::PlatformDescription Description;
  try {
    Description = host::LoadPlatformWithEfivars(DescriptionPath, EfivarsPath);
  } catch (const std::exception &Error) {
    std::fprintf(stderr, "smbios-sim: %s\n", Error.what());
    return kExitUsage;
  }
  return host::CheckMachine(Description, TablePath, std::cout, std::cerr, "smbios-sim");
}

// --chids and --chids-by-language: the keys the driver's table gives the world.
int PrintKeys(const std::string &DescriptionPath, const std::string &EfivarsPath,
              bool ByLanguage) {
  try {
    host::PlatformDescription Description = LoadPlatform(DescriptionPath, EfivarsPath);
    std::cout << "Platform: " << (Description.Name.empty() ? DescriptionPath : Description.Name)
              << "\n";
    if (ByLanguage) {
      std::cout << host::KeysByLanguage(Description).Text;
      return kExitDone;
    }
    host::HostFirmware Firmware(Description.Options);
    host::ApplyDescription(Description, Firmware);
    Firmware.RunDriver();
    if (Firmware.SmbiosRecords().empty()) {
      std::fprintf(stderr, "smbios-sim: %s: the driver publishes no records on this platform\n",
                   DescriptionPath.c_str());
      return kExitUsage;
    }
    host::DerivedKeys Keys = host::DeriveKeys(Firmware.SmbiosRecords());
    std::cout << host::FormatKeys(Keys);
    for (const std::string &Warning : host::KeyWarnings(Keys, Firmware)) {
      std::cout << Warning << "\n";
    }
    return kExitDone;
  } catch (const std::exception &Error) {
    std::fprintf(stderr, "smbios-sim: %s\n", Error.what());
    return kExitUsage;
  }
}

// A UUID's bytes, as the manufacturing record holds one.
constexpr size_t UUID_BYTES = sizeof(MUD_RECORD::SystemUuid);

// What the driver does with a variable of its own whose data is not what it reads whole: empty
// when it reads it as it is. RecordRead: the driver reads a manufacturing record (QV_MUD is there
// and no larger than the record); without one it reads no UUID override at all.
std::string DriverReading(const host::DescribedVariable &Variable, bool RecordRead) {
  // The records it reads into a buffer of their own size: a larger variable is not that layout.
  for (const IDENTITY_RECORD *Record : {&MUD_RECORD_LAYOUT, &TAGS_RECORD_LAYOUT}) {
    if (Variable.Name != Record->Variable) {
      continue;
    }
    std::string Size = std::to_string(Record->Size);
    if (Variable.Data.size() > Record->Size) {
      return "larger than its " + Size +
             "-byte record: the driver's read fails with EFI_BUFFER_TOO_SMALL and it goes on "
             "as if the variable were absent";
    }
    if (Variable.Data.size() < Record->Size) {
      return "shorter than its " + Size + "-byte record: the driver reads the rest as zero";
    }
  }
  if (Variable.Name == UUID_OVERRIDE_VARIABLE_NAME) {
    if (!RecordRead) {
      return "not read: with no manufacturing record read (QV_MUD absent, or larger than its "
             "record) the driver reads no UUID override, and the UUID it publishes is all zero";
    }
    if (Variable.Data.size() < UUID_BYTES) {
      return "shorter than a UUID: the driver ignores it and takes the UUID from QV_MUD";
    }
    if (std::all_of(Variable.Data.begin(), Variable.Data.begin() + UUID_BYTES,
                    [](uint8_t Byte) { return Byte == 0xFF; })) {
      return "a blank UUID (all 0xFF): the driver ignores it and takes the UUID from QV_MUD";
    }
  }
  return "";
}

// Which of the driver's variables the folder holds, so a run shows what it was given, and what
// it held that the driver will not read.
std::string FormatFolderVariables(const std::string &Folder,
                                  const std::vector<host::DescribedVariable> &Variables,
                                  const host::EfivarsFolderFiles &Files) {
  std::string Out = "Variables from " + Folder + ":\n";
  bool RecordRead = false;
  for (const host::DescribedVariable &Variable : Variables) {
    RecordRead = RecordRead || (FindDriverVariable(Variable.Name.c_str(), Variable.Guid) ==
                                    &MUD_VARIABLE &&
                                Variable.Data.size() <= sizeof(MUD_RECORD));
  }
  for (const auto &[Name, Guid] : host::DriverVariables()) {
    Out += "  " + host::EfivarfsName(Name, Guid) + ": ";
    const host::DescribedVariable *Found = nullptr;
    for (const host::DescribedVariable &Variable : Variables) {
      if (Variable.Name == Name && host::operator==(Variable.Guid, Guid)) {
        Found = &Variable;
      }
    }
    if (Found == nullptr) {
      Out += "absent\n";
      continue;
    }
    Out += "attributes " + host::Hex(Found->Attributes) + ", " +
           std::to_string(Found->Data.size()) + " bytes";
    // Short values are worth seeing whole; a record is better read from what the driver made.
    if (Found->Data.size() <= 64) {
      Out += " " + host::HexText(Found->Data);
    }
    Out += "\n";
    auto ReadAs = Files.ReadAs.find(Name);
    if (ReadAs != Files.ReadAs.end()) {
      Out += "    read from " + ReadAs->second +
             ", its GUID in upper case (efivarfs names it in lower case); the driver reads "
             "the variable by GUID\n";
    }
    std::string Reading = DriverReading(*Found, RecordRead);
    if (!Reading.empty()) {
      Out += "    " + Reading + "\n";
    }
  }
  for (const std::string &Name : Files.NearMisses) {
    Out += "  " + Name + ": not read, no variable the driver reads (check the name and GUID)\n";
  }
  if (Files.Others != 0) {
    Out += "  and " + std::to_string(Files.Others) +
           (Files.Others == 1 ? " other file" : " other files") +
           ", none of them the driver's variables\n";
  }
  return Out;
}

// The description at Path; its boot test settings, which the host has no use for, are named
// in a note on stderr, so a boot scenario runs here as the platform it describes.
host::PlatformDescription LoadNoting(const std::string &Path) {
  host::PlatformDescription Description = host::LoadDescription(Path);
  if (!Description.BootKeys.empty()) {
    std::string Keys;
    for (const std::string &Key : Description.BootKeys) {
      Keys += (Keys.empty() ? "" : ", ") + Key;
    }
    std::fprintf(stderr,
                 "%s: note: %s: %s %s for the boot test in OVMF (boot-check), not used on the "
                 "host\n",
                 kProgram, Path.c_str(), Keys.c_str(),
                 Description.BootKeys.size() == 1 ? "is" : "are");
  }
  return Description;
}

host::PlatformDescription LoadPlatform(const std::string &DescriptionPath,
                                       const std::string &EfivarsPath, std::string *FromFolder) {
  host::PlatformDescription Description = LoadNoting(DescriptionPath);
  if (!EfivarsPath.empty()) {
    host::EfivarsFolderFiles Files;
    std::vector<host::DescribedVariable> Variables =
        host::LoadEfivarsFolder(EfivarsPath, &Files);
    if (FromFolder != nullptr) {
      *FromFolder = FormatFolderVariables(EfivarsPath, Variables, Files);
    }
    host::ReplaceDriverVariables(Description, std::move(Variables));
  }
  return Description;
}

// The table's conformance verdict, after the findings, and whether it has a violation.
bool PrintVerdict(const host::HostFirmware &Firmware, const std::vector<uint8_t> &Dump) {
  if (Firmware.SmbiosRecords().empty()) {
    std::cout << "conformance: no table to check (nothing was published)\n";
    return false;
  }
  host::TableReport Report;
  try {
    Report = host::CheckDump(Dump);
  } catch (const std::invalid_argument &Problem) {
    std::cout << "conformance: the table cannot be walked: " << Problem.what() << "\n";
    return true;
  }
  size_t Violations = 0;
  for (const host::Finding &Found : Report.Findings) {
    std::cout << Found.Text() << "\n";
    Violations += Found.IsViolation() ? 1 : 0;
  }
  size_t Warnings = Report.Findings.size() - Violations;
  std::cout << "conformance: " << Violations << (Violations == 1 ? " violation, " : " violations, ")
            << Warnings << (Warnings == 1 ? " warning" : " warnings") << " (SMBIOS "
            << int{Report.Major} << "." << int{Report.Minor} << " table, " << Report.Structures
            << " structures)\n";
  return Violations != 0;
}

// A run of the driver: what it published and handed over, dmidecode's reading, the verdict.
int RunDriver(const std::string &DescriptionPath, const std::string &EfivarsPath,
              std::string DumpPath, const std::string &SysfsPath) {
  try {
    std::string FromFolder;
    host::PlatformDescription Description =
        LoadPlatform(DescriptionPath, EfivarsPath, &FromFolder);
    host::HostFirmware Firmware(Description.Options);
    host::ApplyDescription(Description, Firmware);
    EFI_STATUS Status = Firmware.RunDriver();

    std::cout << "Platform: " << (Description.Name.empty() ? DescriptionPath : Description.Name)
              << "\n" << FromFolder << "Driver entry returned " << host::StatusToString(Status)
              << "\n\n";
    std::cout << host::FormatRecords(Firmware);
    std::cout << host::FormatSideEffects(Firmware) << "\n";
    for (const std::string &Error : Firmware.Errors()) {
      std::cout << "firmware saw: " << Error << "\n";
    }

    std::vector<uint8_t> Dump = Firmware.DmidecodeDump();
    if (!SysfsPath.empty()) {
      host::WriteSysfsTables(SysfsPath, Dump);
    }
    std::optional<host::TemporaryFile> Temporary;
    if (DumpPath.empty()) {
      Temporary.emplace("smbios-sim", Dump);
    } else {
      host::WriteFile(DumpPath, Dump);
    }
    std::cout << "dmidecode --from-dump " << (Temporary ? "(table)" : DumpPath) << ":\n";
    std::string Decoded = host::RunDmidecode(Temporary ? Temporary->Path() : DumpPath);
    std::cout << Decoded;
    bool NonConforming = PrintVerdict(Firmware, Dump);
    return !Firmware.Errors().empty() ? kExitFirmwareSaw
           : EFI_ERROR(Status)        ? kExitEntryFailed
           : NonConforming            ? kExitNonConforming
                                      : kExitDone;
  } catch (const std::exception &Error) {
    // A description, efivars folder or dump file that cannot be used, or dmidecode missing.
    std::fprintf(stderr, "smbios-sim: %s\n", Error.what());
    return kExitUsage;
  }
}

}  // namespace

int main(int argc, char **argv) {
  std::string DescriptionPath = REFERENCE_PLATFORM;
  std::string DumpPath;
  std::string SysfsPath;
  std::string EfivarsPath;
  std::string WriteEfivarsPath;
  std::string ComparePath;
  bool HaveDescription = false;
  bool Chids = false;
  bool ChidsByLanguage = false;
  for (int Index = 1; Index < argc; Index++) {
    std::string Argument = argv[Index];
    // The options that take a value, and where it goes.
    std::string *Value = Argument == "--dump"            ? &DumpPath
                         : Argument == "--sysfs"         ? &SysfsPath
                         : Argument == "--efivars"       ? &EfivarsPath
                         : Argument == "--write-efivars" ? &WriteEfivarsPath
                         : Argument == "--compare"       ? &ComparePath
                                                         : nullptr;
    if (Argument == "--check") {
      // Checks a dump from anywhere (ours, or `dmidecode --dump-bin` on a machine) and runs no
      // driver, so it takes no other argument.
      if (Index != 1 || argc != 3) {
        return Usage("--check takes one PATH and no other argument");
      }
      return host::ReportConformance({argv[2]}, false, std::cout, std::cerr, "smbios-sim");
    } else if (Value != nullptr) {
      if (Index + 1 >= argc || argv[Index + 1][0] == '\0') {
        return Usage(Argument + " needs a value");
      }
      *Value = argv[++Index];
    } else if (Argument == "--chids" || Argument == "--chids-by-language") {
      (Argument == "--chids" ? Chids : ChidsByLanguage) = true;
    } else if (Argument == "-h" || Argument == "--help") {
      PrintUsage(stdout);
      return 0;
    } else if (Argument == "--version") {
      return PrintToolVersion("smbios-sim");
    } else if (!Argument.empty() && Argument[0] == '-') {
      return Usage("unknown option " + Argument);
    } else if (HaveDescription) {
      return Usage("one DESCRIPTION.json only, not also " + Argument);
    } else {
      DescriptionPath = Argument;
      HaveDescription = true;
    }
  }
  std::error_code Ignored;
  if (!DumpPath.empty() && std::filesystem::is_directory(DumpPath, Ignored)) {
    return Usage("--dump " + DumpPath + " is a folder; it takes the file to write");
  }
  if (!ComparePath.empty() && (!DumpPath.empty() || !SysfsPath.empty() ||
                               !WriteEfivarsPath.empty())) {
    return Usage("--compare takes a DESCRIPTION.json and --efivars only");
  }
  if (Chids || ChidsByLanguage) {
    if (Chids == ChidsByLanguage || !DumpPath.empty() || !SysfsPath.empty() ||
        !WriteEfivarsPath.empty() ||
        !ComparePath.empty()) {
      return Usage("--chids and --chids-by-language take a DESCRIPTION.json and --efivars "
                   "only, and not each other");
    }
    return PrintKeys(DescriptionPath, EfivarsPath, ChidsByLanguage);
  }
  if (!ComparePath.empty()) {
    return CompareWithTable(DescriptionPath, EfivarsPath, ComparePath);
  }
  if (!WriteEfivarsPath.empty() &&
      (!HaveDescription || !DumpPath.empty() || !SysfsPath.empty() || !EfivarsPath.empty())) {
    // Provisioning files are written from a platform stated on purpose, never from the default.
    return Usage("--write-efivars takes a DESCRIPTION.json and no other option");
  }

  if (!WriteEfivarsPath.empty()) {
    try {
      host::PlatformDescription Description = LoadNoting(DescriptionPath);
      std::vector<host::DescribedVariable> Stated;
      for (const host::DescribedVariable &Variable : Description.Variables) {
        if (host::IsDriverVariable(Variable.Name, Variable.Guid)) {
          Stated.push_back(Variable);
        }
      }
      host::WriteEfivarsFolder(WriteEfivarsPath, Stated);
      return kExitDone;
    } catch (const std::exception &Error) {
      std::fprintf(stderr, "smbios-sim: %s\n", Error.what());
      return kExitUsage;
    }
  }
  return RunDriver(DescriptionPath, EfivarsPath, DumpPath, SysfsPath);
}

