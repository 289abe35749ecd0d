// smbios-id: the factory line's and the IT department's tool for the machine's identity as this
// driver publishes it. Shows the identity variables and what the next boot will publish of them,
// sets fields (from the command line or from a manifest row) through efivarfs, and checks a
// machine's table against its variables.
//
//   smbios-id show [--efivars DIR] [DESCRIPTION.json]
//   smbios-id set FIELD=VALUE... [--efivars DIR] [--dry-run] [--force] [DESCRIPTION.json]
//   smbios-id set --from MANIFEST.csv --unit KEY [...]
//   smbios-id check [--efivars DIR] [--table DIR|FILE] [DESCRIPTION.json]

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "host/description/Description.h"
#include "host/table/DumpWriter.h"
#include "host/table/HardwareIds.h"
#include "host/firmware/HostFirmware.h"
#include "host/table/MachineCheck.h"
#include "host/firmware/Report.h"
#include "host/Text.h"
#include "ReferencePlatformText.h"
#include "tools/Version.h"
#include "factory/FactoryIdentity.h"
#include "tools/smbios-id/FactoryStore.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitRefused = 1;  // the firmware refused a write; check: the table differs
constexpr int kExitUsage = 2;    // bad usage or input; nothing written

constexpr const char *kLiveEfivars = "/sys/firmware/efi/efivars";
constexpr const char *kLiveTables = "/sys/firmware/dmi/tables";
// statfs's f_type of efivarfs (the kernel's EFIVARFS_MAGIC).
constexpr unsigned long kEfivarfsMagic = 0xde5e81e4;

// Bad usage or input: the message, exit status 2, nothing written.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void PrintUsage(std::FILE *Stream) {
  std::fprintf(Stream,
               "usage: smbios-id show [--efivars DIR] [--sysfs DIR] [DESCRIPTION.json]\n"
               "       smbios-id set FIELD=VALUE... [--efivars DIR] [--dry-run] [--force]\n"
               "                     [DESCRIPTION.json]\n"
               "       smbios-id set --from MANIFEST.csv --unit KEY [--efivars DIR] [--dry-run]\n"
               "                     [--force] [DESCRIPTION.json]\n"
               "       smbios-id check [--efivars DIR] [--table DIR|FILE] [DESCRIPTION.json]\n"
               "       smbios-id --help | --version\n"
               "Commands:\n"
               "  show    the identity variables, field by field, and what the next boot will\n"
               "          publish of them\n"
               "  set     writes the fields given; the other fields and bytes of a record stay as\n"
               "          they were, an absent record is made whole\n"
               "  check   the machine check: does the live SMBIOS table hold what the driver\n"
               "          publishes with these variables\n"
               "Options:\n"
               "  --efivars DIR        the variables, a folder laid out as efivarfs (default\n"
               "                       %s, which must be efivarfs)\n"
               "  --dry-run            set: print what would be written and what the next boot\n"
               "                       would publish; write nothing\n"
               "  --force              set: write text outside printable ASCII, which the table\n"
               "                       holds as Latin-1 bytes (no UTF-8: fwupd computes no\n"
               "                       hardware ID from the field) or \"?\" above U+00FF\n"
               "  --sysfs DIR          show: also write the table the next boot publishes as\n"
               "                       Linux lays it out, DIR/dmi/tables/{smbios_entry_point,DMI}\n"
               "                       (FWUPD_SYSFSFWDIR=DIR fwupdtool hwids reads it)\n"
               "  --from MANIFEST.csv  set: the fields from the row of --unit KEY in a manifest\n"
               "  --unit KEY           the row whose first column is KEY\n"
               "  --table DIR|FILE     check: the table, a folder laid out as %s or a\n"
               "                       dmidecode dump (default %s)\n"
               "  DESCRIPTION.json     what an OS cannot read (the firmware identity block, the\n"
               "                       PCD, the platform's protocols) for show, set --dry-run\n"
               "                       and check (default: the reference platform, which the\n"
               "                       tool carries)\n"
               "  -h, --help           show this text\n"
               "  --version            show the tools' version\n"
               "Fields (FIELD=VALUE; aliases in brackets):\n",
               kLiveEfivars, kLiveTables, kLiveTables);
  for (const FACTORY_FIELD &Field : FACTORY_FIELDS) {
    std::string Names = Field.Name;
    std::string Aliases;
    for (const char *Alias : Field.Aliases) {
      if (Alias != nullptr) {
        Aliases += (Aliases.empty() ? "" : ", ") + std::string(Alias);
      }
    }
    if (!Aliases.empty()) {
      Names += " (" + Aliases + ")";
    }
    std::string Value;
    if (Field.Form == FactoryFormText) {
      Value = "text, at most " + std::to_string(Field.Width) + " characters";
    } else if (Field.Form == FactoryFormUuid) {
      Value = "a UUID, random (where the stored one is blank), or blank (filled by the "
              "platform on the next boot)";
    } else {
      Value = "a UUID, or none (deletes the override)";
    }
    const char *Where = Field.Field != nullptr ? Field.Field->Published : nullptr;
    std::fprintf(Stream, "  %-30s %s\n", Names.c_str(), Value.c_str());
    std::fprintf(Stream, "  %-30s   %s: %s\n", "",
                 host::Utf8(FACTORY_VARIABLES[Field.Variable].Name).c_str(),
                 Where != nullptr              ? Where
                 : Field.Form == FactoryFormOverride ? "overrides the System Information UUID"
                                                     : "OEM Strings");
  }
  std::fprintf(Stream,
               "Exit status: 0 done (check: the table holds the records); 1 the firmware\n"
               "refused a write, the ones written before it put back (check: the table does\n"
               "not hold them); 2 bad usage or input, or the variables cannot be read or\n"
               "written at all (not root, no efivarfs): nothing written.\n");
}

// Text from outside (an argument, a manifest, a stored variable) as a message or a listing may
// show it: UTF-8 text as it is, but a control character (C0, DEL, C1), which a terminal would
// take for an escape sequence, and a byte that is no UTF-8 as \xNN, a NUL too, so nothing is
// cut short. Its own output is left as it is: escaping twice changes nothing.
std::string Printable(const std::string &Text) {
  std::string Out;
  auto Escape = [&Out](unsigned char Byte) {
    char Code[5];
    std::snprintf(Code, sizeof(Code), "\\x%02X", Byte);
    Out += Code;
  };
  for (size_t At = 0; At < Text.size();) {
    const unsigned char Lead = static_cast<unsigned char>(Text[At]);
    const size_t Size = Lead < 0x80 ? 1 : (Lead & 0xE0) == 0xC0 ? 2 : (Lead & 0xF0) == 0xE0 ? 3
                        : (Lead & 0xF8) == 0xF0                 ? 4
                                                                : 0;
    std::optional<std::u32string> Point;
    if (Size != 0 && At + Size <= Text.size()) {
      Point = host::CodePoints(Text.substr(At, Size));
    }
    if (!Point || Point->size() != 1) {
      Escape(Lead);
      At++;
      continue;
    }
    const char32_t Character = (*Point)[0];
    if (Character < 0x20 || (Character >= 0x7F && Character < 0xA0)) {
      for (size_t Byte = 0; Byte < Size; Byte++) {
        Escape(static_cast<unsigned char>(Text[At + Byte]));
      }
    } else {
      Out.append(Text, At, Size);
    }
    At += Size;
  }
  return Out;
}

// Bad usage: one line, what was wrong and where the help is.
int Usage(const std::string &Message) {
  std::fprintf(stderr, "smbios-id: %s (smbios-id --help shows the usage)\n",
               Printable(Message).c_str());
  return kExitUsage;
}

struct Options {
  std::string Command;
  std::string Efivars;
  std::string Table;
  std::string Description;
  std::string From;
  std::string Unit;
  std::string Sysfs;
  bool HaveUnit = false;
  std::set<std::string> Seen;  // the options with a value given so far
  bool DryRun = false;
  bool Force = false;
  std::vector<std::string> Assignments;
};

// ---------------------------------------------------------------------------------------------
// The store: the variables the tool writes, as the folder holds them.

using smbios_id::Slot;

struct Store {
  std::string Folder;
  bool Efivarfs = false;
  Slot Slots[FACTORY_VARIABLE_COUNT];
  // Every driver variable the folder holds, for the host run.
  std::vector<host::DescribedVariable> Driver;
};

std::string FileOf(const Store &Store, size_t Id) {
  const FACTORY_VARIABLE &Variable = FACTORY_VARIABLES[Id];
  return (std::filesystem::path(Store.Folder) /
          host::EfivarfsName(Variable.Name, *Variable.Guid))
      .string();
}

bool IsEfivarfs(const std::string &Folder) {
  struct statfs Info;
  return ::statfs(Folder.c_str(), &Info) == 0 &&
         static_cast<unsigned long>(Info.f_type) == kEfivarfsMagic;
}

// The folder the command works on: DIR given, or the live efivarfs, which must be one.
Store OpenStore(const std::string &Given) {
  Store Opened;
  Opened.Folder = Given.empty() ? kLiveEfivars : Given;
  Opened.Efivarfs = IsEfivarfs(Opened.Folder);
  if (Given.empty() && !Opened.Efivarfs) {
    throw UsageError(std::string("no efivarfs at ") + kLiveEfivars +
                     ": this system was not started by UEFI firmware, or efivarfs is not mounted "
                     "(mount -t efivarfs efivarfs " + kLiveEfivars +
                     "); --efivars DIR works on a copy");
  }
  host::EfivarsFolderFiles Files;
  try {
    Opened.Driver = host::LoadEfivarsFolder(Opened.Folder, &Files);
  } catch (const std::exception &Error) {
    throw UsageError(Error.what());
  }
  for (size_t Id = 0; Id < FACTORY_VARIABLE_COUNT; Id++) {
    const FACTORY_VARIABLE &Variable = FACTORY_VARIABLES[Id];
    for (const host::DescribedVariable &Read : Opened.Driver) {
      if (Read.Name == Variable.Name && host::operator==(Read.Guid, *Variable.Guid)) {
        if (Files.ReadAs.count(Read.Name) != 0) {
          throw UsageError(Opened.Folder + " holds " + host::Utf8(Read.Name) + " as " +
                           Files.ReadAs[Read.Name] +
                           ", its GUID in upper case: rename it to " +
                           host::EfivarfsName(Read.Name, Read.Guid) + " first");
        }
        Opened.Slots[Id] = {true, Read.Attributes, Read.Data};
      }
    }
  }
  return Opened;
}

std::string ErrnoText(int Errno) {
  return std::error_code(Errno, std::generic_category()).message();
}

// ---------------------------------------------------------------------------------------------
// Values

std::string Quoted(const std::string &Text) { return "\"" + Printable(Text) + "\""; }

// A text as set and show both give it: as stored, and what the driver publishes of it where
// that is not the same (an empty field is a single space; a Latin-1 byte shown as \xNN).
std::string ShownText(const std::u16string &Stored) {
  if (Stored.empty()) {
    return "empty, published as \" \"";
  }
  std::string Published;
  bool Same = true;
  for (char16_t Each : Stored) {
    Published += NarrowCharacter(Each);
    Same = Same && Each < 0x7F;
  }
  return Quoted(host::Utf8(Stored)) + (Same ? "" : ", published as " + Quoted(Published));
}

// The table's bytes of a value as a message shows them: a Latin-1 byte as \xNN.
std::string PublishedBytes(const FACTORY_VALUE &Value) {
  CHAR8 Published[FACTORY_TEXT_MAX + 2];
  FactoryPublishedText(&Value, Published, sizeof(Published));
  return Quoted(reinterpret_cast<const char *>(Published));
}

// Why a text outside printable ASCII is refused without --force, and what it costs: the keys the
// world derives from the field (host/table/HardwareIds.h). fwupd computes no hardware ID from a
// string that is no UTF-8, and the kernel's modalias keeps printable ASCII only.
std::string NotAsciiRefusal(const FACTORY_VALUE &Value) {
  using host::KeyField;
  static const struct {
    const char *Field;
    KeyField Key;
    const char *Modalias;  // its prefix in /sys/class/dmi/id/modalias, or NULL
  } kKeys[] = {
      {"product", KeyField::ProductName, "pn"},
      {"sku", KeyField::ProductSku, "sku"},
      {"family", KeyField::Family, nullptr},
  };
  const bool Latin1 = std::any_of(Value.Text, Value.Text + Value.Length,
                                  [](CHAR16 Each) { return Each >= 0x80 && Each <= 0xFF; });
  std::string Out = "the table will hold " + PublishedBytes(Value) + ": the driver publishes " +
                    (Latin1 ? "a character from U+0080 to U+00FF as its Latin-1 byte, which is "
                              "no UTF-8"
                            : "a character above U+00FF as \"?\"");
  const host::DerivedKeys Keys = host::DeriveKeys(nullptr, 0);
  for (const auto &Each : kKeys) {
    if (std::strcmp(Each.Field, Value.Field->Name) != 0) {
      continue;
    }
    std::string Ids;
    auto Add = [&](const host::HardwareId &Id) {
      if (std::find(Id.Fields.begin(), Id.Fields.end(), Each.Key) != Id.Fields.end()) {
        Ids += (Ids.empty() ? "" : ", ") + Id.Name;
      }
    };
    std::for_each(Keys.Ids.begin(), Keys.Ids.end(), Add);
    std::for_each(Keys.FwupdIds.begin(), Keys.FwupdIds.end(), Add);
    const std::string Key = host::InfoOf(Each.Key).Name;
    if (!Latin1) {
      return Out + ", which the hardware IDs that hash " + Key + " (" + Ids + ") hash in its place";
    }
    return Out + ", so fwupd computes none of the hardware IDs that hash " + Key + " (" + Ids +
           ")" +
           (Each.Modalias != nullptr
                ? std::string(" and the modalias's ") + Each.Modalias + " drops the character"
                : std::string());
  }
  return Out + (Latin1 ? ": a reader of the table's strings as UTF-8 cannot read it"
                       : ": the character is lost");
}

// FIELD=VALUE, or the field and value from a manifest cell: the value as the tool will write
// it, or a UsageError saying why not.
FACTORY_VALUE ParseAssignment(const std::string &Name, const std::string &Text, bool Force,
                              const std::string &Where) {
  const FACTORY_FIELD *Field = FindFactoryField(Name.data(), Name.size());
  if (Field == nullptr) {
    throw UsageError(Where + "unknown field " + Quoted(Name) +
                     " (smbios-id --help lists the fields)");
  }
  FACTORY_VALUE Value;
  const std::string Said = Where + Field->Name + " " + Quoted(Text) + ": ";
  switch (ParseFactoryValue(Field, Text.data(), Text.size(), &Value)) {
    case FactoryParseOk:
      break;
    case FactoryParseNotUtf8:
      throw UsageError(Said + "not UTF-8 text");
    case FactoryParseBeyondUcs2:
      throw UsageError(Said + "holds a character beyond U+FFFF, which the variable's UCS-2 "
                              "text cannot hold");
    case FactoryParseControl:
      throw UsageError(Said + "holds a control character (a line end, a tab), which no SMBIOS "
                              "string should");
    case FactoryParseTooLong:
      throw UsageError(Said + "is " + std::to_string(Value.Length) +
                       " characters; the field holds at most " + std::to_string(Field->Width) +
                       " (nothing is cut)");
    case FactoryParseNotUuid:
      throw UsageError(Said + "expected a UUID such as 8D2C4E6A-1B3F-4C5D-9E7F-0A1B2C3D4E5F" +
                       (Field->Form == FactoryFormUuid ? ", random or blank" : " or none"));
  }
  if (Value.NotAscii && !Force) {
    // Published byte for byte: a character from U+0080 to U+00FF is its Latin-1 byte, which is
    // no UTF-8; one above U+00FF is '?'.
    throw UsageError(Said + NotAsciiRefusal(Value) + " (--force writes it anyway)");
  }
  if (Value.Kind == FactoryValueRandomUuid) {
    uint8_t Random[UUID_BYTES];
    if (::getrandom(Random, sizeof(Random), 0) != static_cast<ssize_t>(sizeof(Random))) {
      throw UsageError(Said + "no random bytes to be had: " + ErrnoText(errno));
    }
    FactoryRandomUuid(&Value, Random);
  }
  return Value;
}

// The most a manifest may hold, as fvpack's inputs: a line's rows at the 4,096-byte row limit
// fit many times over.
constexpr size_t kMostManifestBytes = size_t{64} << 20;

std::string ReadManifest(const std::string &Path) {
  std::error_code Error;
  if (std::filesystem::is_directory(Path, Error)) {
    throw UsageError(Path + ": is a folder, where a manifest file is expected");
  }
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    throw UsageError(Path + ": cannot be read: " + ErrnoText(errno));
  }
  // Read in pieces up to a limit, so a device that never ends (/dev/zero) is refused.
  std::string Text;
  char Piece[1 << 16];
  while (File.read(Piece, sizeof(Piece)) || File.gcount() > 0) {
    Text.append(Piece, static_cast<size_t>(File.gcount()));
    if (Text.size() > kMostManifestBytes) {
      throw UsageError(Path + ": holds more than 64 MiB, more than a manifest of a line's units");
    }
  }
  if (File.bad()) {
    throw UsageError(Path + ": cannot be read");
  }
  return Text;
}

// The unit's row of the manifest as FIELD=VALUE pairs (an empty cell gives none).
std::vector<std::pair<std::string, std::string>> ManifestAssignments(const std::string &Path,
                                                                     const std::string &Unit) {
  const std::string Text = ReadManifest(Path);
  auto Row = std::make_unique<FACTORY_MANIFEST_ROW>();
  FindManifestRow(Text.data(), Text.size(), Unit.data(), Unit.size(), Row.get());
  const std::string Line = Path + ":" + std::to_string(Row->Line) + ": ";
  const std::string Header(Row->Storage, Row->CellLength[0]);
  switch (Row->Status) {
    case FactoryManifestOk:
      break;
    case FactoryManifestEmpty:
      throw UsageError(Path + ": no header line (the first line names the columns)");
    case FactoryManifestBadCell:
      throw UsageError(Line + "a row that does not parse: a quote inside a cell that does not "
                              "start with one, or a quoted cell that is never closed");
    case FactoryManifestUnknownColumn:
      throw UsageError(Line + "column " + std::to_string(Row->Column) + ", " + Quoted(Header) +
                       ": names no field (the first column may be \"unit\"; smbios-id --help "
                       "lists the fields)");
    case FactoryManifestColumnTwice:
      throw UsageError(Line + "column " + std::to_string(Row->Column) + ", " + Quoted(Header) +
                       ": a second column for the same field");
    case FactoryManifestTooManyColumns:
      throw UsageError(Line + "more columns than there are fields");
    case FactoryManifestCellCount:
      throw UsageError(Line + "a row that does not parse: not as many cells as the header has "
                              "columns (" + std::to_string(Row->Columns) + ")");
    case FactoryManifestRowTooLong:
      throw UsageError(Line + "a row longer than " + std::to_string(FACTORY_MANIFEST_ROW_BYTES) +
                       " bytes");
    case FactoryManifestNoUnit:
      throw UsageError(Path + ": no row for the unit " + Quoted(Unit));
    case FactoryManifestUnitTwice:
      throw UsageError(Line + "a second row for the unit " + Quoted(Unit) + " (the first at line " +
                       std::to_string(Row->UnitLine) + ")");
  }
  std::vector<std::pair<std::string, std::string>> Pairs;
  for (size_t Column = 0; Column < Row->Columns; Column++) {
    if (Row->Fields[Column] == nullptr || Row->CellLength[Column] == 0) {
      continue;
    }
    Pairs.emplace_back(Row->Fields[Column]->Name,
                       std::string(Row->Storage + Row->CellStart[Column], Row->CellLength[Column]));
  }
  if (Pairs.empty()) {
    throw UsageError(Path + ":" + std::to_string(Row->UnitLine) + ": the row of " + Quoted(Unit) +
                     " sets no field");
  }
  return Pairs;
}

// ---------------------------------------------------------------------------------------------
// What the next boot publishes

// The description given, or the reference platform's, which the tool carries.
host::PlatformDescription LoadStated(const std::string &DescriptionPath) {
  return DescriptionPath.empty()
             ? host::ParseDescription(kReferencePlatformText, "the reference platform")
             : host::LoadDescription(DescriptionPath);
}

std::string NextBoot(const std::string &DescriptionPath,
                     std::vector<host::DescribedVariable> Variables,
                     const std::string &Sysfs = "") {
  host::PlatformDescription Description = LoadStated(DescriptionPath);
  host::ReplaceDriverVariables(Description, std::move(Variables));
  host::HostFirmware Firmware(Description.Options);
  host::ApplyDescription(Description, Firmware);
  Firmware.RunDriver();
  if (!Sysfs.empty()) {
    // The table as the kernel shows it, for fwupd (FWUPD_SYSFSFWDIR) and smbios-check.
    host::WriteSysfsTables(Sysfs, Firmware.DmidecodeDump());
  }
  std::string Out = "What the next boot publishes: the driver run on the host firmware with these "
                    "variables; what an OS cannot read (the firmware identity block, the PCD, the "
                    "platform's protocols) is taken from " +
                    (DescriptionPath.empty() ? std::string("the reference platform")
                                             : DescriptionPath) +
                    ".\n";
  return Out + host::FormatRecords(Firmware);
}

// The driver's variables with the tool's slots in place of the folder's.
std::vector<host::DescribedVariable> WithSlots(const Store &Store, const Slot *Slots) {
  std::vector<host::DescribedVariable> Out;
  for (const host::DescribedVariable &Read : Store.Driver) {
    bool Ours = false;
    for (const FACTORY_VARIABLE &Variable : FACTORY_VARIABLES) {
      Ours = Ours || (Read.Name == Variable.Name && host::operator==(Read.Guid, *Variable.Guid));
    }
    if (!Ours) {
      Out.push_back(Read);
    }
  }
  for (size_t Id = 0; Id < FACTORY_VARIABLE_COUNT; Id++) {
    if (Slots[Id].Present) {
      Out.push_back({FACTORY_VARIABLES[Id].Name, *FACTORY_VARIABLES[Id].Guid, Slots[Id].Attributes,
                     Slots[Id].Data});
    }
  }
  return Out;
}

// ---------------------------------------------------------------------------------------------
// The store under this run's lock

struct LockedStore {
  std::unique_ptr<smbios_id::VariableFolder> Folder;
  Store Read;
  // A set cut short that the store held: finished by this run (0), refused and put back (1), or
  // left for a run that writes (-1; Read is then what finishing it would leave); none: 0.
  int Unfinished = 0;
  bool HadJournal = false;
};

// The store of --efivars under this run's lock: a run that may write (Write) holds it alone. A
// set cut short that the store holds is said on stdout and, where Write, finished first by the
// journal's rule (factory/FactoryJournal.h), and the store read again; without Write, when
// Preview (set --dry-run), Read is what finishing it would leave, else what the store holds.
LockedStore OpenLocked(const std::string &Efivars, bool Write, bool Preview = false) {
  LockedStore Out;
  Out.Read = OpenStore(Efivars);  // what is wrong with the folder, said first
  Out.Folder = std::make_unique<smbios_id::VariableFolder>(Out.Read.Folder, Out.Read.Efivarfs);
  try {
    Out.Folder->Lock(Write);
    Out.Read = OpenStore(Efivars);
    auto Journal = std::make_unique<FACTORY_JOURNAL>();
    if (!smbios_id::ReadJournal(*Out.Folder, Journal.get())) {
      return Out;
    }
    Out.HadJournal = true;
    Slot Finished[FACTORY_VARIABLE_COUNT];
    Out.Unfinished = smbios_id::FinishJournal(*Out.Folder, *Journal, Out.Read.Slots, Write,
                                              Finished, std::cout, std::cerr);
    std::cout << "\n";
    if (Write) {
      Out.Read = OpenStore(Efivars);
    } else {
      Out.Unfinished = -1;
    }
    if (!Write && Preview) {
      Out.Read.Driver = WithSlots(Out.Read, Finished);
      for (size_t Id = 0; Id < FACTORY_VARIABLE_COUNT; Id++) {
        Out.Read.Slots[Id] = Finished[Id];
      }
    }
  } catch (const smbios_id::StoreError &Error) {
    throw UsageError(Error.what());
  }
  return Out;
}

// Whether show and check may finish a set cut short: efivarfs takes writes from root only.
bool MayWrite(const Store &Store) {
  return Store.Efivarfs ? ::geteuid() == 0 : ::access(Store.Folder.c_str(), W_OK) == 0;
}

// ---------------------------------------------------------------------------------------------
// show

std::u16string FieldText(const std::vector<uint8_t> &Data, const IDENTITY_FIELD &Field) {
  std::u16string Text;
  for (size_t Index = 0; Index < Field.Width; Index++) {
    size_t At = Field.Offset + 2 * Index;
    char16_t Character = At + 1 < Data.size()
                             ? static_cast<char16_t>(Data[At] | Data[At + 1] << 8)
                             : u'\0';
    if (Character == u'\0') {
      break;
    }
    Text += Character;
  }
  return Text;
}

std::string UuidText(const uint8_t *Uuid) {
  bool Blank = true;
  for (size_t Index = 0; Index < UUID_BYTES; Index++) {
    Blank = Blank && Uuid[Index] == 0xFF;
  }
  return host::SmbiosUuidText(Uuid) + (Blank ? " (blank)" : "");
}

int Show(const Options &Given) {
  LockedStore Locked = OpenLocked(Given.Efivars, MayWrite(OpenStore(Given.Efivars)));
  const Store &Store = Locked.Read;
  std::ostringstream Out;
  Out << "Variables in " << Store.Folder << (Store.Efivarfs ? " (efivarfs)" : "") << ":\n";
  for (size_t Id = 0; Id < FACTORY_VARIABLE_COUNT; Id++) {
    const FACTORY_VARIABLE &Variable = FACTORY_VARIABLES[Id];
    const Slot &Held = Store.Slots[Id];
    Out << host::Utf8(Variable.Name) << ": ";
    if (!Held.Present) {
      Out << "absent\n";
      continue;
    }
    Out << Held.Data.size() << " bytes, attributes " << host::Hex(Held.Attributes) << "\n";
    if (Variable.Record != nullptr) {
      const IDENTITY_RECORD &Record = *Variable.Record;
      if (Held.Data.size() > Record.Size) {
        Out << "  larger than the driver's " << Record.Size
            << "-byte record: the driver ignores it\n";
        continue;
      }
      std::vector<uint8_t> Data = Held.Data;
      Data.resize(Record.Size, 0);
      for (size_t Index = 0; Index < Record.FieldCount; Index++) {
        const IDENTITY_FIELD &Field = Record.Fields[Index];
        char Line[64];
        std::snprintf(Line, sizeof(Line), "  %-18s ", Field.Name);
        Out << Line;
        if (Field.Form == IdentityFieldUuid) {
          Out << UuidText(Data.data() + Field.Offset) << "\n";
          continue;
        }
        Out << ShownText(FieldText(Data, Field)) << " (at most " << Field.Width
            << " characters)\n";
      }
      if (Held.Data.size() < Record.Size) {
        Out << "  shorter than the driver's " << Record.Size
            << "-byte record: the driver reads the rest as zero\n";
      }
    } else if (Id == FactoryUuidOverride) {
      Out << "  " << (Held.Data.size() >= UUID_BYTES ? UuidText(Held.Data.data())
                                                      : std::string("shorter than a UUID"))
          << "\n";
    } else {
      std::u16string Text;
      for (size_t At = 0; At + 1 < Held.Data.size(); At += 2) {
        char16_t Character = static_cast<char16_t>(Held.Data[At] | Held.Data[At + 1] << 8);
        if (Character == u'\0') {
          break;
        }
        Text += Character;
      }
      Out << "  " << ShownText(Text) << "\n";
    }
  }

  // Where the driver takes the UUID from (its order: the override, else the stored one).
  const Slot &Mud = Store.Slots[FactoryMud];
  const Slot &Override = Store.Slots[FactoryUuidOverride];
  uint8_t Uuid[UUID_BYTES];
  BOOLEAN StoredBlank = false;
  Out << "UUID: ";
  switch (FactoryUuidSource(Mud.Present, Mud.Data.data(), Mud.Data.size(), Override.Present,
                            Override.Data.data(), Override.Data.size(), Uuid, &StoredBlank)) {
    case FactoryUuidFromNothing:
      Out << "none: without QV_MUD the driver publishes a zero UUID and reads no override\n";
      break;
    case FactoryUuidFromOverride:
      Out << host::SmbiosUuidText(Uuid) << ", from the override E83D2AA9"
          << (StoredBlank ? " (the blank stored one is filled on the next boot all the same)"
                          : "")
          << "\n";
      break;
    case FactoryUuidFilledNextBoot:
      Out << "blank in QV_MUD: the platform fills it on the next boot, and the driver keeps it\n";
      break;
    case FactoryUuidFromRecord:
      Out << host::SmbiosUuidText(Uuid) << ", stored in QV_MUD\n";
      break;
  }
  std::string Next;
  try {
    Next = NextBoot(Given.Description, Store.Driver, Given.Sysfs);
  } catch (const std::exception &Error) {
    throw UsageError(Error.what());
  }
  std::cout << Out.str() << "\n" << Next;
  return kExitDone;
}

// ---------------------------------------------------------------------------------------------
// set

int Set(const Options &Given) {
  // The values first: a bad one writes nothing.
  std::vector<std::pair<std::string, std::string>> Pairs;
  std::string Where;
  if (!Given.From.empty()) {
    Pairs = ManifestAssignments(Given.From, Given.Unit);
    Where = Given.From + ", unit " + Quoted(Given.Unit) + ": ";
  }
  for (const std::string &Assignment : Given.Assignments) {
    size_t Equals = Assignment.find('=');
    if (Equals == std::string::npos || Equals == 0) {
      throw UsageError(Quoted(Assignment) + ": expected FIELD=VALUE");
    }
    Pairs.emplace_back(Assignment.substr(0, Equals), Assignment.substr(Equals + 1));
  }
  std::vector<FACTORY_VALUE> Values;
  for (const auto &[Name, Text] : Pairs) {
    FACTORY_VALUE Value = ParseAssignment(Name, Text, Given.Force, Where);
    for (const FACTORY_VALUE &Earlier : Values) {
      if (Earlier.Field == Value.Field) {
        throw UsageError(Where + std::string(Value.Field->Name) + " given twice");
      }
    }
    Values.push_back(Value);
  }

  if (const Store First = OpenStore(Given.Efivars);
      First.Efivarfs && !Given.DryRun && ::geteuid() != 0) {
    throw UsageError("writing UEFI variables through " + First.Folder +
                     " needs root: run smbios-id as root (sudo)");
  }
  LockedStore Locked = OpenLocked(Given.Efivars, !Given.DryRun, true);
  const Store &Store = Locked.Read;
  if (Locked.Unfinished == 1) {
    std::fprintf(stderr, "smbios-id: the set given is not tried: the one cut short could not be "
                         "finished\n");
    return kExitRefused;
  }

  // Read, modify, write: each record edited whole in its slot.
  Slot New[FACTORY_VARIABLE_COUNT];
  FACTORY_PLAN Plan[FACTORY_VARIABLE_COUNT];
  std::string Said[FACTORY_VARIABLE_COUNT];
  const size_t TooLarge = smbios_id::PlanSet(Store.Slots, Values.data(), Values.size(), Plan, New);
  if (TooLarge != FACTORY_VARIABLE_COUNT) {
    const size_t Id = TooLarge;
    throw UsageError(host::Utf8(FACTORY_VARIABLES[Id].Name) + " holds " +
                     std::to_string(Store.Slots[Id].Data.size()) +
                     " bytes, more than the driver's " +
                     std::to_string(FACTORY_VARIABLES[Id].Record->Size) +
                     "-byte record, so the driver ignores it; a field set in it would not "
                     "be published (delete " + FileOf(Store, Id) + " to start afresh)");
  }
  for (const FACTORY_VALUE &Value : Values) {
    std::string Shown = Value.Kind == FactoryValueDelete ? "none"
                        : Value.Kind == FactoryValueText
                            ? ShownText(std::u16string(Value.Text, Value.Text + Value.Length))
                            : host::SmbiosUuidText(Value.Uuid) +
                                  (Value.Kind == FactoryValueBlankUuid ? " (blank)" : "");
    if (Value.OnlyWhereBlank) {
      // uuid=random where the record holds a UUID already: that one stays.
      const Slot &Mud = New[FactoryMud];
      const size_t At = Value.Field->Field->Offset;
      if (Mud.Data.size() >= At + UUID_BYTES &&
          !std::equal(Value.Uuid, Value.Uuid + UUID_BYTES, Mud.Data.begin() + At)) {
        Shown = "kept, " + host::SmbiosUuidText(Mud.Data.data() + At) +
                " (random gives a UUID only where the stored one is blank)";
      } else {
        Shown += " (random)";
      }
    }
    std::string &Line = Said[Value.Field->Variable];
    Line += (Line.empty() ? "" : ", ") + std::string(Value.Field->Name) + " " + Shown;
  }

  if (Given.DryRun) {
    for (size_t Id = 0; Id < FACTORY_VARIABLE_COUNT; Id++) {
      const std::string Name = host::Utf8(FACTORY_VARIABLES[Id].Name);
      if (Plan[Id] == FactoryPlanUntouched) {
        continue;
      } else if (Plan[Id] == FactoryPlanUnchanged) {
        std::cout << Name << ": unchanged (" << Said[Id] << ")\n";
      } else if (Plan[Id] == FactoryPlanDelete) {
        std::cout << "would delete " << FileOf(Store, Id) << "\n";
      } else {
        std::cout << "would write " << FileOf(Store, Id) << ", " << New[Id].Data.size()
                  << " bytes: " << Said[Id] << "\n";
      }
    }
    std::cout << "\n";
    try {
      std::cout << NextBoot(Given.Description, WithSlots(Store, New));
    } catch (const std::exception &Error) {
      throw UsageError(Error.what());
    }
    return kExitDone;
  }

  // The journal first, then each variable once, in order, then the journal deleted; a refusal
  // puts back the ones already written.
  try {
    const auto Journal = std::make_unique<FACTORY_JOURNAL>(
        smbios_id::MakeJournal(Store.Slots, Values.data(), Values.size(), Plan, *Locked.Folder));
    return smbios_id::CarryOut(*Locked.Folder, Store.Slots, *Journal, Plan, New, Said, std::cout,
                               std::cerr) == 0
               ? kExitDone
               : kExitRefused;
  } catch (const smbios_id::StoreError &Error) {
    throw UsageError(Error.what());
  }
}

// ---------------------------------------------------------------------------------------------
// check

int Check(const Options &Given) {
  LockedStore Locked = OpenLocked(Given.Efivars, MayWrite(OpenStore(Given.Efivars)));
  const Store &Store = Locked.Read;
  host::PlatformDescription Description;
  try {
    Description = LoadStated(Given.Description);
  } catch (const std::exception &Error) {
    throw UsageError(Error.what());
  }
  host::ReplaceDriverVariables(Description, Store.Driver);
  // The records, field by field. (A comparison of the table's derived keys, the hardware IDs,
  // belongs beside this one once the host computes them.)
  return host::CheckMachine(Description, Given.Table.empty() ? kLiveTables : Given.Table,
                            std::cout, std::cerr, "smbios-id");
}

}  // namespace

int main(int argc, char **argv) {
  Options Given;
  bool HaveDescription = false;
  for (int Index = 1; Index < argc; Index++) {
    std::string Argument = argv[Index];
    std::string *Value = Argument == "--efivars" ? &Given.Efivars
                         : Argument == "--table" ? &Given.Table
                         : Argument == "--from"  ? &Given.From
                         : Argument == "--unit"  ? &Given.Unit
                         : Argument == "--sysfs" ? &Given.Sysfs
                                                 : nullptr;
    if (Argument == "-h" || Argument == "--help") {
      PrintUsage(stdout);
      return kExitDone;
    } else if (Argument == "--version") {
      return PrintToolVersion("smbios-id");
    } else if (Value != nullptr) {
      if (Index + 1 >= argc || (argv[Index + 1][0] == '\0' && Argument != "--unit")) {
        return Usage(Argument + " needs a value");
      }
      // The last of two would win unseen: a station's script that names two units sets one.
      if (!Given.Seen.insert(Argument).second) {
        return Usage(Argument + " given twice");
      }
      *Value = argv[++Index];
      Given.HaveUnit = Given.HaveUnit || Argument == "--unit";
    } else if (Argument == "--dry-run") {
      Given.DryRun = true;
    } else if (Argument == "--force") {
      Given.Force = true;
    } else if (Argument.size() > 1 && Argument[0] == '-') {
      return Usage("unknown option " + Argument);
    } else if (Given.Command.empty()) {
      if (Argument != "show" && Argument != "set" && Argument != "check") {
        return Usage("unknown command " + Quoted(Argument) + " (show, set or check)");
      }
      Given.Command = Argument;
    } else if (Given.Command == "set" && Argument.find('=') != std::string::npos) {
      Given.Assignments.push_back(Argument);
    } else if (Given.Command == "set" && FindFactoryField(Argument.data(), Argument.size())) {
      return Usage(Quoted(Argument) + ": a field without its value (" + Argument + "=VALUE)");
    } else if (Given.Command == "set" && !std::filesystem::exists(Argument)) {
      return Usage(Quoted(Argument) + ": neither FIELD=VALUE nor a DESCRIPTION.json that exists");
    } else if (HaveDescription) {
      return Usage("one DESCRIPTION.json only, not also " + Argument);
    } else {
      Given.Description = Argument;
      HaveDescription = true;
    }
  }
  if (Given.Command.empty()) {
    return Usage("no command given (show, set or check)");
  }
  const bool IsSet = Given.Command == "set";
  if (!IsSet && (Given.DryRun || Given.Force || !Given.From.empty() || Given.HaveUnit)) {
    return Usage("--dry-run, --force, --from and --unit are options of set");
  }
  if (Given.Command != "check" && !Given.Table.empty()) {
    return Usage("--table is an option of check");
  }
  if (Given.Command != "show" && !Given.Sysfs.empty()) {
    return Usage("--sysfs is an option of show");
  }
  if (IsSet && Given.From.empty() != !Given.HaveUnit) {
    return Usage("--from MANIFEST.csv and --unit KEY go together");
  }
  if (IsSet && Given.From.empty() && Given.Assignments.empty()) {
    return Usage("set needs FIELD=VALUE or --from MANIFEST.csv --unit KEY");
  }
  try {
    // The description first: a run that cannot use it shows and writes nothing.
    if (!Given.Description.empty()) {
      try {
        (void)LoadStated(Given.Description);
      } catch (const std::exception &Error) {
        throw UsageError(Error.what());
      }
    }
    return Given.Command == "show" ? Show(Given) : IsSet ? Set(Given) : Check(Given);
  } catch (const std::exception &Error) {
    std::fprintf(stderr, "smbios-id: %s\n", Printable(Error.what()).c_str());
    return kExitUsage;
  }
}
