// The conformance check: one table of the six record types the driver publishes, laid out here
// byte by byte from DSP0134's field tables so that it keeps every rule, then changed one field
// at a time; each change must cause exactly the findings it names (or none, for what DSP0134
// allows), through the record list and through a dump; then smbios-check as a user runs it.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "host/table/Conformance.h"
#include "host/description/Description.h"
#include "host/table/DumpWriter.h"
#include "tests/HostFixture.h"
#include "tests/RecordLayout.h"

namespace host::testing {
namespace {

using ::testing::AnyOf;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::vector<std::string> kLanguages = {"enUS", "deDE", "esES", "itIT", "frFR",
                                             "jaJP", "ptPT", "daDK", "svSE", "nlBE",
                                             "noNO", "fiFI", "zhCN", "zhTW", "ruRU"};

// Types 0, 1, 2, 3, 11 and 13 at handles 0-5, as they stand in a 3.1 table.
std::vector<Layout> ValidTable() {
  std::vector<uint8_t> Language = Hex("0D 16 05 00 0F 01");
  Language.insert(Language.end(), 15, 0x00);
  Language.push_back(0x01);
  return {
      {Hex("00 1A 00 00 01 02 00 F0 03 00 80 99 09 3C 00 00 00 00 03 0F 01 11 FF FF 00 00"),
       {"Vendor", "01.17.00", "03/05/2021"}},
      {Hex("01 1B 01 00 01 02 03 04 6A 4E 2C 8D 3F 1B 5D 4C 9E 7F 0A 1B 2C 3D 4E 5F 06 05 06"),
       {"Maker", "Product", "1.0", "SN-1", "SKU-1", "Family"}},
      // Feature flags: hosting board; chassis handle 3; a motherboard with no contained handles.
      {Hex("02 0F 02 00 01 02 03 04 05 01 06 03 00 0A 00"),
       {"Maker", "Board", "A1", "MB-1", "Tag", "Slot 0"}},
      // A desktop, every state safe, security none, no contained elements, SKU Number string 5.
      {Hex("03 16 03 00 01 03 02 03 04 03 03 03 03 00 00 00 00 00 01 00 00 05"),
       {"Maker", "1.0", "CH-1", "Asset", "SKU-C"}},
      {Hex("0B 05 04 00 02"), {"OEM-A", "OEM-B"}},
      {Language, kLanguages},
  };
}

std::vector<SmbiosRecord> AsRecords(const std::vector<Layout> &Table) {
  std::vector<SmbiosRecord> Records;
  for (size_t Index = 0; Index < Table.size(); Index++) {
    Records.push_back({static_cast<EFI_SMBIOS_HANDLE>(Index), nullptr, Table[Index].Bytes()});
  }
  return Records;
}

// The structures end to end, then end-of-table, without the writer's refusal of structures
// that do not walk as their author meant: the checker has to see those as a reader would.
std::vector<uint8_t> AsTable(const std::vector<Layout> &Table, bool EndOfTable = true) {
  std::vector<uint8_t> Bytes;
  for (const Layout &Record : Table) {
    std::vector<uint8_t> One = Record.Bytes();
    Bytes.insert(Bytes.end(), One.begin(), One.end());
  }
  if (EndOfTable) {
    const std::vector<uint8_t> End = Hex("7F 04 06 00 00 00");
    Bytes.insert(Bytes.end(), End.begin(), End.end());
  }
  return Bytes;
}

std::vector<uint8_t> AsDump(const std::vector<Layout> &Table, uint8_t Major = 3,
                            uint8_t Minor = 1) {
  std::vector<SmbiosStructure> Structures;
  for (const Layout &Record : Table) {
    Structures.push_back(Record.Bytes());
  }
  return BuildDmidecodeDump(BuildStructureTable(Structures, 6), Major, Minor);
}

void SetChecksum(std::vector<uint8_t> &Bytes, size_t ChecksumAt, size_t From, size_t Count) {
  Bytes[ChecksumAt] = 0;
  uint8_t Sum = 0;
  for (size_t Index = From; Index < From + Count; Index++) {
    Sum = static_cast<uint8_t>(Sum + Bytes[Index]);
  }
  Bytes[ChecksumAt] = static_cast<uint8_t>(0x100 - Sum);
}

// A dump with the 32-bit entry point (anchor, _DMI_ part, table at 0x20), written here field by
// field since the writer makes 64-bit ones only: the table's length, its structures (the
// end-of-table one included) and the largest of them as the table holds them.
std::vector<uint8_t> AsDump32(const std::vector<Layout> &Records, uint8_t Major, uint8_t Minor) {
  const std::vector<uint8_t> Table = AsTable(Records);
  size_t Largest = 6;  // the end-of-table structure
  for (const Layout &Record : Records) {
    Largest = std::max(Largest, Record.Bytes().size());
  }
  std::vector<uint8_t> Dump(0x20, 0x00);
  std::copy_n("_SM_", 4, Dump.begin());
  Dump[0x05] = 0x1F;
  Dump[0x06] = Major;
  Dump[0x07] = Minor;
  Dump[0x08] = static_cast<uint8_t>(Largest);
  Dump[0x09] = static_cast<uint8_t>(Largest >> 8);
  std::copy_n("_DMI_", 5, Dump.begin() + 0x10);
  Dump[0x16] = static_cast<uint8_t>(Table.size());
  Dump[0x17] = static_cast<uint8_t>(Table.size() >> 8);
  Dump[0x18] = 0x20;
  Dump[0x1C] = static_cast<uint8_t>(Records.size() + 1);
  Dump[0x1E] = static_cast<uint8_t>((Major << 4) | (Minor & 0x0F));
  SetChecksum(Dump, 0x15, 0x10, 0x0F);
  SetChecksum(Dump, 0x04, 0x00, 0x1F);
  Dump.insert(Dump.end(), Table.begin(), Table.end());
  return Dump;
}

// Puts a little-endian value into a 32-bit entry point and fixes both checksums.
void Set32(std::vector<uint8_t> &Dump, size_t Offset, uint32_t Value, size_t Width) {
  for (size_t Index = 0; Index < Width; Index++) {
    Dump[Offset + Index] = static_cast<uint8_t>(Value >> (8 * Index));
  }
  SetChecksum(Dump, 0x15, 0x10, 0x0F);
  SetChecksum(Dump, 0x04, 0x00, 0x1F);
}

uint32_t Get(const std::vector<uint8_t> &Dump, size_t Offset, size_t Width) {
  uint32_t Value = 0;
  for (size_t Index = Width; Index > 0; Index--) {
    Value = (Value << 8) | Dump[Offset + Index - 1];
  }
  return Value;
}

// Where a finding is, which field it names and whether it is a warning: what a row of cases
// pins down. The wording is pinned by the tool runs below.
struct Expected {
  size_t Record;
  std::string Field;
  bool Warning = false;
};

std::string Place(bool Warning, const std::string &Where, const std::string &Field) {
  return std::string(Warning ? "warning " : "") + Where + " / " + Field;
}

std::string Where(size_t Index) {
  return Index == Finding::kEntryPoint ? "entry point"
         : Index == Finding::kTable    ? "table"
                                       : "";
}

std::vector<std::string> Places(const std::vector<Finding> &Found) {
  std::vector<std::string> Out;
  for (const Finding &F : Found) {
    std::string At = Where(F.Index);
    if (At.empty()) {
      At = "record " + std::to_string(F.Index) + " handle " + std::to_string(F.Handle) + " type " +
           std::to_string(F.Type);
    }
    Out.push_back(Place(!F.IsViolation(), At, F.Field));
  }
  return Out;
}

// The same places for the fixture's records: record k has handle k and its fixture type.
std::vector<std::string> WantedPlaces(const std::vector<Expected> &Wanted) {
  const std::vector<Layout> Table = ValidTable();
  std::vector<std::string> Out;
  for (const Expected &E : Wanted) {
    std::string At = Where(E.Record);
    if (At.empty()) {
      At = "record " + std::to_string(E.Record) + " handle " + std::to_string(E.Record) +
           " type " + std::to_string(Table[E.Record].Formatted[0]);
    }
    Out.push_back(Place(E.Warning, At, E.Field));
  }
  return Out;
}

std::string Texts(const std::vector<Finding> &Found) {
  std::string Out;
  for (const Finding &F : Found) {
    Out += "\n  " + F.Text();
  }
  return Out.empty() ? " none" : Out;
}

// The chassis with Count contained elements of Size bytes at 15h (Elements, Count * Size
// bytes), its SKU Number (string 5) after them.
Change WithElements(uint8_t Count, uint8_t Size, std::vector<uint8_t> Elements) {
  return [=](std::vector<Layout> &Table) {
    Layout &Chassis = Table[kChassis];
    Chassis.Formatted[0x13] = Count;
    Chassis.Formatted[0x14] = Size;
    Chassis.Formatted.insert(Chassis.Formatted.begin() + 0x15, Elements.begin(), Elements.end());
    Chassis.Formatted[1] = static_cast<uint8_t>(Chassis.Formatted.size());
  };
}

// ---------------------------------------------------------------------------------------------

TEST(ConformanceTest, TheFixtureConformsAsRecordsAsATableAndAsDumpsAtEveryVersion) {
  for (auto [Major, Minor] :
       std::vector<std::pair<int, int>>{{2, 0}, {2, 3}, {2, 7}, {3, 0}, {3, 1}, {3, 7}}) {
    SCOPED_TRACE(std::to_string(Major) + "." + std::to_string(Minor));
    auto M = static_cast<uint8_t>(Major), N = static_cast<uint8_t>(Minor);
    std::vector<Finding> Found = CheckRecords(AsRecords(ValidTable()), M, N);
    EXPECT_THAT(Found, IsEmpty()) << Texts(Found);
    Found = CheckStructureTable(AsTable(ValidTable()), M, N);
    EXPECT_THAT(Found, IsEmpty()) << Texts(Found);
    TableReport Report = CheckDump(AsDump(ValidTable(), M, N));
    EXPECT_THAT(Report.Findings, IsEmpty()) << Texts(Report.Findings);
    EXPECT_EQ(Report.Structures, 7u);
    Report = CheckDump(AsDump32(ValidTable(), M, N));
    EXPECT_THAT(Report.Findings, IsEmpty()) << Texts(Report.Findings);
    EXPECT_EQ(Report.Anchor, "_SM_");
  }
}

// dmidecode decodes the fixture with no index it cannot resolve and no value it does not know:
// the fixture is valid by a reader we did not write, not only by the checker.
TEST(ConformanceTest, DmidecodeReadsTheFixtureWithoutComplaint) {
  std::string Path = ::testing::TempDir() + "conformance-fixture.bin";
  WriteFile(Path, AsDump(ValidTable()));
  DmidecodeRun Run = RunDmidecodeCaptured(Path);
  std::remove(Path.c_str());
  EXPECT_EQ(Run.ExitCode, 0);
  EXPECT_THAT(Run.Stderr, IsEmpty());
  EXPECT_THAT(Run.Stdout, HasSubstr("SMBIOS 3.1.0 present.\n"));
  EXPECT_THAT(Run.Stdout, HasSubstr("\tRelease Date: 03/05/2021\n"));
  EXPECT_THAT(Run.Stdout, HasSubstr("\tSKU Number: SKU-C\n"));
  EXPECT_THAT(Run.Stdout, HasSubstr("\tCurrently Installed Language: enUS\n"));
  for (const char *Bad : {"<BAD INDEX>", "<OUT OF ", "<TRUNCATED>", "Wrong DMI"}) {
    EXPECT_THAT(Run.Stdout, Not(HasSubstr(Bad)));
  }
}

struct Corruption {
  const char *Name;
  Change Apply;
  std::vector<Expected> Findings;
  // Whether the table still walks as its author meant once corrupted; an empty string inside a
  // set does not (the next structure would start in the middle of it), so that corruption is
  // shown on the record list only.
  bool Walks = true;
};

// Each breaks one rule of a 3.1 table.
const std::vector<Corruption> &Corruptions() {
  static const std::vector<Corruption> Cases = {
      // String numbers
      {"Type 1 Serial Number names string 7 of 6",
       SetByte(kSystem, 0x07, 7),
       {{kSystem, "Serial Number"}}},
      {"Type 1 Family names string 7 of 6", SetByte(kSystem, 0x1A, 7), {{kSystem, "Family"}}},
      {"Type 0 release date names string 4 of 3",
       SetByte(kBios, 0x08, 4),
       {{kBios, "BIOS Release Date"}}},
      {"Type 2 Location in Chassis names string 7 of 6",
       SetByte(kBoard, 0x0A, 7),
       {{kBoard, "Location in Chassis"}}},
      {"Type 3 Asset Tag Number names string 6 of 5",
       SetByte(kChassis, 0x08, 6),
       {{kChassis, "Asset Tag Number"}}},
      {"Type 3 SKU Number, after one 3-byte contained element, names string 6 of 5",
       // Element bytes that would read as "no string" at 0x15.
       Both(WithElements(1, 3, {0x00, 0x00, 0x00}), SetByte(kChassis, 0x18, 6)),
       {{kChassis, "Contained Element 1 Type"},
        {kChassis, "Contained Element 1 Maximum"},
        {kChassis, "SKU Number"}}},
      {"Type 11 counts 3 strings of 2", SetByte(kOem, 0x04, 3), {{kOem, "Count"}}},
      {"Type 13 installs 16 languages of 15 strings",
       SetByte(kLanguage, 0x04, 16),
       {{kLanguage, "Installable Languages"}}},
      // Empty strings
      {"Type 0 set ends with an empty string",
       [](std::vector<Layout> &Table) { Table[kBios].Strings.push_back(""); },
       {{kBios, "String Set"}},
       false},
      {"Type 2 string 3 empty: strings 3-6 are lost",
       SetString(kBoard, 3, ""),
       {{kBoard, "String Set"},
        {kBoard, "Version"},
        {kBoard, "Serial Number"},
        {kBoard, "Asset Tag"},
        {kBoard, "Location in Chassis"}},
       false},
      {"Type 11 string 1 empty: readers see no strings",
       SetString(kOem, 1, ""),
       {{kOem, "String Set"}, {kOem, "Count"}}},
      // Formatted lengths: below the version's minimum, a field cut short, past a fixed end
      {"Type 0 without Extended BIOS ROM Size (0x18)", Resize(kBios, 0x18), {{kBios, "Length"}}},
      {"Type 0 cut inside Extended BIOS ROM Size (0x19)", Resize(kBios, 0x19), {{kBios, "Length"}}},
      {"Type 1 without SKU Number and Family (0x19)", Resize(kSystem, 0x19), {{kSystem, "Length"}}},
      {"Type 1 a byte long (0x1C)", Resize(kSystem, 0x1C), {{kSystem, "Length"}}},
      {"Type 2 of 0x07", Resize(kBoard, 0x07), {{kBoard, "Length"}}},
      {"Type 2 cut inside Chassis Handle (0x0C)", Resize(kBoard, 0x0C), {{kBoard, "Length"}}},
      {"Type 2 counts a contained handle it has room for one byte of",
       Both(SetByte(kBoard, 0x0E, 1), Resize(kBoard, 0x10)),
       {{kBoard, "Number of Contained Object Handles"}}},
      {"Type 2 counts a contained handle and ends with the count",
       SetByte(kBoard, 0x0E, 1),
       {{kBoard, "Number of Contained Object Handles"}}},
      {"Type 3 of 0x0C", Resize(kChassis, 0x0C), {{kChassis, "Length"}}},
      {"Type 3 cut inside OEM-defined (0x0F)", Resize(kChassis, 0x0F), {{kChassis, "Length"}}},
      {"Type 11 a byte long (6)", Resize(kOem, 0x06), {{kOem, "Length"}}},
      {"Type 13 a byte long (0x17)", Resize(kLanguage, 0x17), {{kLanguage, "Length"}}},
      {"Type 13 without Current Language (0x15)", Resize(kLanguage, 0x15), {{kLanguage, "Length"}}},
      // Type 3 contained elements
      {"Type 3 counts 2 contained elements of 3 bytes it has no room for",
       Both(SetByte(kChassis, 0x13, 2), SetByte(kChassis, 0x14, 3)),
       {{kChassis, "Contained Element Count"}}},
      {"Type 3 counts a contained element and ends before the record length",
       Both(SetByte(kChassis, 0x13, 1), Resize(kChassis, 0x14)),
       {{kChassis, "Contained Element Count"}}},
      {"Type 3 contained element records of 2 bytes",
       WithElements(1, 2, {0x03, 0x01}),
       {{kChassis, "Contained Element Record Length"}}},
      {"contained element board type 0x00",
       WithElements(1, 3, {0x00, 0x01, 0x01}),
       {{kChassis, "Contained Element 1 Type"}}},
      {"contained element board type 0x0E",
       WithElements(1, 3, {0x0E, 0x01, 0x01}),
       {{kChassis, "Contained Element 1 Type"}}},
      {"contained element structure type 47",
       WithElements(1, 3, {0xAF, 0x01, 0x01}),
       {{kChassis, "Contained Element 1 Type"}}},
      {"contained element structure type 127 (end-of-table)",
       WithElements(1, 3, {0xFF, 0x01, 0x01}),
       {{kChassis, "Contained Element 1 Type"}}},
      {"contained element minimum 255 (reserved)",
       WithElements(1, 3, {0x03, 0xFF, 0x02}),
       {{kChassis, "Contained Element 1 Minimum"}}},
      {"contained element maximum 0 (reserved)",
       WithElements(1, 3, {0x03, 0x00, 0x00}),
       {{kChassis, "Contained Element 1 Maximum"}}},
      {"contained element minimum 3 above maximum 2",
       WithElements(1, 3, {0x03, 0x03, 0x02}),
       {{kChassis, "Contained Element 1 Minimum"}}},
      {"the second of two contained elements of 4 bytes with board type 0x0E",
       WithElements(2, 4, {0x03, 0x01, 0x01, 0x00, 0x0E, 0x01, 0x01, 0x00}),
       {{kChassis, "Contained Element 2 Type"}}},
      // Type 13 Current Language
      {"current language 0", SetByte(kLanguage, 0x15, 0), {{kLanguage, "Current Language"}}},
      {"current language 16 of 15",
       SetByte(kLanguage, 0x15, 16),
       {{kLanguage, "Current Language"}}},
      // Type 0 release date
      {"date 3/5/2021", SetString(kBios, 3, "3/5/2021"), {{kBios, "BIOS Release Date"}}},
      {"date 13/05/2021", SetString(kBios, 3, "13/05/2021"), {{kBios, "BIOS Release Date"}}},
      {"date 00/05/2021", SetString(kBios, 3, "00/05/2021"), {{kBios, "BIOS Release Date"}}},
      {"date 03/32/2021", SetString(kBios, 3, "03/32/2021"), {{kBios, "BIOS Release Date"}}},
      {"date 03/00/2021", SetString(kBios, 3, "03/00/2021"), {{kBios, "BIOS Release Date"}}},
      {"date 03/05/21 at 3.1", SetString(kBios, 3, "03/05/21"), {{kBios, "BIOS Release Date"}}},
      {"date 03-05-2021", SetString(kBios, 3, "03-05-2021"), {{kBios, "BIOS Release Date"}}},
      {"date 03/05/2021 and a space",
       SetString(kBios, 3, "03/05/2021 "),
       {{kBios, "BIOS Release Date"}}},
      {"date 03/05/20x1", SetString(kBios, 3, "03/05/20x1"), {{kBios, "BIOS Release Date"}}},
      // Enumerated and reserved values
      {"Extended BIOS ROM Size unit 10b", SetByte(kBios, 0x19, 0x80),
       {{kBios, "Extended BIOS ROM Size"}}},
      {"Extended BIOS ROM Size unit 11b", SetByte(kBios, 0x19, 0xC0),
       {{kBios, "Extended BIOS ROM Size"}}},
      {"wake-up type 0x00 (reserved)", SetByte(kSystem, 0x18, 0x00), {{kSystem, "Wake-up Type"}}},
      {"wake-up type 9", SetByte(kSystem, 0x18, 9), {{kSystem, "Wake-up Type"}}},
      {"board type 0", SetByte(kBoard, 0x0D, 0x00), {{kBoard, "Board Type"}}},
      {"board type 0x0E", SetByte(kBoard, 0x0D, 0x0E), {{kBoard, "Board Type"}}},
      {"chassis type 0x00", SetByte(kChassis, 0x05, 0x00), {{kChassis, "Type"}}},
      {"chassis type 0x00 with the lock bit", SetByte(kChassis, 0x05, 0x80), {{kChassis, "Type"}}},
      {"chassis type 0x25", SetByte(kChassis, 0x05, 0x25), {{kChassis, "Type"}}},
      {"boot-up state 0x00", SetByte(kChassis, 0x09, 0x00), {{kChassis, "Boot-up State"}}},
      {"power supply state 0x07",
       SetByte(kChassis, 0x0A, 0x07),
       {{kChassis, "Power Supply State"}}},
      {"thermal state 0x07", SetByte(kChassis, 0x0B, 0x07), {{kChassis, "Thermal State"}}},
      {"security status 0x06", SetByte(kChassis, 0x0C, 0x06), {{kChassis, "Security Status"}}},
      {"security status 0x00", SetByte(kChassis, 0x0C, 0x00), {{kChassis, "Security Status"}}},
  };
  return Cases;
}

TEST(ConformanceTest, EachCorruptionCausesExactlyItsViolations) {
  for (const Corruption &C : Corruptions()) {
    SCOPED_TRACE(C.Name);
    std::vector<Layout> Table = ValidTable();
    C.Apply(Table);
    std::vector<Finding> Found = CheckRecords(AsRecords(Table), 3, 1);
    EXPECT_THAT(Places(Found), ElementsAreArray(WantedPlaces(C.Findings))) << Texts(Found);
    if (C.Walks) {
      Found = CheckDump(AsDump(Table)).Findings;
      EXPECT_THAT(Places(Found), ElementsAreArray(WantedPlaces(C.Findings)))
          << "dump:" << Texts(Found);
    }
  }
}

// Values at the edges of what is allowed, which a checker off by one would flag.
TEST(ConformanceTest, ValuesAtTheEdgesConform) {
  struct Case {
    const char *Name;
    Change Apply;
  };
  const Case Cases[] = {
      {"string number 0 (no string)", SetByte(kSystem, 0x07, 0)},
      {"every string number of Type 1 at the last string",
       [](std::vector<Layout> &Table) {
         for (size_t Offset : {0x04, 0x05, 0x06, 0x07, 0x19, 0x1A}) {
           Table[kSystem].Formatted[Offset] = 6;
         }
       }},
      {"a record with no strings and no string numbers",
       [](std::vector<Layout> &Table) {
         Table[kOem].Formatted[0x04] = 0;
         Table[kOem].Strings.clear();
       }},
      {"current language 15 of 15", SetByte(kLanguage, 0x15, 15)},
      {"date 12/31/1999", SetString(kBios, 3, "12/31/1999")},
      {"date 01/01/2000", SetString(kBios, 3, "01/01/2000")},
      {"Extended BIOS ROM Size in gigabytes (unit 01b)", SetByte(kBios, 0x19, 0x40)},
      {"wake-up type 0x01", SetByte(kSystem, 0x18, 0x01)},
      {"wake-up type 0x08", SetByte(kSystem, 0x18, 0x08)},
      {"board type 0x01", SetByte(kBoard, 0x0D, 0x01)},
      {"board type 0x0D", SetByte(kBoard, 0x0D, 0x0D)},
      {"chassis type 0x01", SetByte(kChassis, 0x05, 0x01)},
      {"chassis type 0x24", SetByte(kChassis, 0x05, 0x24)},
      {"chassis type 0x24 with the lock bit", SetByte(kChassis, 0x05, 0xA4)},
      {"states 0x01", SetBytes(kChassis, 0x09, 4, 0x01)},
      {"states 0x06, security 0x05",
       Both(SetBytes(kChassis, 0x09, 3, 0x06), SetByte(kChassis, 0x0C, 0x05))},
      {"Type 2 with one contained handle and room for it",
       [](std::vector<Layout> &Table) {
         Table[kBoard].Formatted[0x0E] = 1;
         Table[kBoard].Formatted.insert(Table[kBoard].Formatted.end(), {0x05, 0x00});
         Table[kBoard].Formatted[1] = 0x11;
       }},
      // The byte at 0x15 would name string 9 if it were read as the SKU Number.
      {"Type 3 SKU Number after two contained elements of 3 bytes",
       WithElements(2, 3, {0x89, 0x02, 0x03, 0x84, 0x04, 0x05})},
      {"contained elements at the edges: board types 0x01 and 0x0D, structure types 0 and 46, "
       "minimum 0 and 254, maximum 1 and 255, minimum equal to maximum",
       WithElements(4, 3, {0x01, 0x00, 0x01, 0x0D, 0xFE, 0xFF, 0x80, 0x02, 0x02, 0xAE, 0x00, 0xFF})},
      {"contained element records of 5 bytes",
       WithElements(1, 5, {0x03, 0x01, 0x01, 0x00, 0x00})},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<Layout> Table = ValidTable();
    C.Apply(Table);
    std::vector<Finding> Found = CheckRecords(AsRecords(Table), 3, 1);
    EXPECT_THAT(Found, IsEmpty()) << Texts(Found);
    Found = CheckDump(AsDump(Table)).Findings;
    EXPECT_THAT(Found, IsEmpty()) << "dump:" << Texts(Found);
  }
}

// From 2.3 on a structure may end at any field boundary at or after its type's minimum: what a
// later version added is optional. Real firmware ships such structures; a length that cuts a
// field is malformed at any version.
TEST(ConformanceTest, AStructureMayEndAtAnyFieldBoundaryAfterItsMinimum) {
  struct Case {
    const char *Name;
    size_t Record;
    size_t Length;
    std::pair<uint8_t, uint8_t> At;
    bool Conforms;
  };
  const Case Cases[] = {
      {"Type 3 of 0x0D at 2.1", kChassis, 0x0D, {2, 1}, true},
      {"Type 3 of 0x0D at 3.7", kChassis, 0x0D, {3, 7}, true},
      {"Type 3 of 0x11, ending with OEM-defined, at 2.3", kChassis, 0x11, {2, 3}, true},
      {"Type 3 of 0x11 at 3.1", kChassis, 0x11, {3, 1}, true},
      {"Type 3 of 0x12, ending with Height", kChassis, 0x12, {3, 1}, true},
      {"Type 3 of 0x13, ending with Number of Power Cords", kChassis, 0x13, {3, 1}, true},
      {"Type 3 of 0x14, ending with a zero Contained Element Count", kChassis, 0x14, {3, 1}, true},
      {"Type 3 of 0x15, without SKU Number, at 2.7", kChassis, 0x15, {2, 7}, true},
      {"Type 3 of 0x15 at 3.7", kChassis, 0x15, {3, 7}, true},
      {"Type 3 of 0x0E, inside OEM-defined", kChassis, 0x0E, {3, 1}, false},
      {"Type 3 of 0x10, inside OEM-defined", kChassis, 0x10, {2, 3}, false},
      {"Type 0 of 0x13 at 2.1", kBios, 0x13, {2, 1}, true},
      {"Type 0 of 0x14 at 2.3", kBios, 0x14, {2, 3}, true},
      {"Type 0 of 0x18 at 2.4", kBios, 0x18, {2, 4}, true},
      {"Type 0 of 0x1C at 3.1: room for what comes next", kBios, 0x1C, {3, 1}, true},
      {"Type 0 of 0x19 at 2.4, inside Extended BIOS ROM Size", kBios, 0x19, {2, 4}, false},
      {"Type 1 of 0x1A at 2.1, ending with SKU Number", kSystem, 0x1A, {2, 1}, true},
      {"Type 1 of 0x1B at 2.1", kSystem, 0x1B, {2, 1}, true},
      {"Type 1 of 0x09 at 2.0, inside UUID", kSystem, 0x09, {2, 0}, false},
      {"Type 1 of 0x17 at 2.0, inside UUID", kSystem, 0x17, {2, 0}, false},
      {"Type 2 of 0x08", kBoard, 0x08, {3, 1}, true},
      {"Type 2 of 0x0B, ending with Location in Chassis", kBoard, 0x0B, {3, 1}, true},
      {"Type 2 of 0x0D, ending with Chassis Handle", kBoard, 0x0D, {3, 1}, true},
      {"Type 2 of 0x0E, ending with Board Type", kBoard, 0x0E, {3, 1}, true},
      {"Type 2 of 0x11, two bytes after no contained handles", kBoard, 0x11, {3, 1}, true},
      {"Type 13 of 0x10, inside Reserved", kLanguage, 0x10, {2, 0}, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<Layout> Table = ValidTable();
    Table[C.Record].Resize(C.Length);
    std::vector<Finding> Found = CheckRecords(AsRecords(Table), C.At.first, C.At.second);
    if (C.Conforms) {
      EXPECT_THAT(Found, IsEmpty()) << Texts(Found);
    } else {
      EXPECT_THAT(Places(Found), ElementsAreArray(WantedPlaces({{C.Record, "Length"}})))
          << Texts(Found);
    }
  }
}

// What a table may hold depends on the version it states: each change conforms at the first
// version and breaks the rule of the second.
TEST(ConformanceTest, RulesFollowTheTablesVersion) {
  struct Case {
    const char *Name;
    Change Apply;
    std::pair<uint8_t, uint8_t> Conforms;
    std::pair<uint8_t, uint8_t> Breaks;
    Expected Broken;
  };
  const Case Cases[] = {
      {"Type 0 of 0x12", Resize(kBios, 0x12), {2, 0}, {2, 1}, {kBios, "Length"}},
      {"Type 0 of 0x13", Resize(kBios, 0x13), {2, 2}, {2, 3}, {kBios, "Length"}},
      {"Type 0 of 0x14", Resize(kBios, 0x14), {2, 3}, {2, 4}, {kBios, "Length"}},
      {"Type 0 of 0x18", Resize(kBios, 0x18), {3, 0}, {3, 1}, {kBios, "Length"}},
      {"Type 1 of 0x08", Resize(kSystem, 0x08), {2, 0}, {2, 1}, {kSystem, "Length"}},
      {"Type 1 of 0x19", Resize(kSystem, 0x19), {2, 3}, {2, 4}, {kSystem, "Length"}},
      {"Type 3 of 0x09", Resize(kChassis, 0x09), {2, 0}, {2, 1}, {kChassis, "Length"}},
      {"Type 3 contained element records of 2 bytes",
       WithElements(1, 2, {0x03, 0x01}),
       {2, 3},
       {2, 4},
       {kChassis, "Contained Element Record Length"}},
      {"date 03/05/21",
       SetString(kBios, 3, "03/05/21"),
       {2, 2},
       {2, 3},
       {kBios, "BIOS Release Date"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<Layout> Table = ValidTable();
    C.Apply(Table);
    std::vector<Finding> Found =
        CheckRecords(AsRecords(Table), C.Conforms.first, C.Conforms.second);
    EXPECT_THAT(Found, IsEmpty()) << "at the first version:" << Texts(Found);
    Found = CheckRecords(AsRecords(Table), C.Breaks.first, C.Breaks.second);
    EXPECT_THAT(Places(Found), ElementsAreArray(WantedPlaces({C.Broken}))) << Texts(Found);
  }
}

// A value DSP0134 defines may be used as soon as it is defined, whatever version the table
// states (6.1.1): a 2.8 laptop that calls itself a convertible is no broken table.
TEST(ConformanceTest, EnumeratedValuesDoNotDependOnTheTablesVersion) {
  for (uint8_t Chassis : {0x1C, 0x1E, 0x1F, 0x24}) {
    for (auto [Major, Minor] : std::vector<std::pair<uint8_t, uint8_t>>{{2, 0}, {2, 5}, {2, 8}}) {
      SCOPED_TRACE("chassis type " + std::to_string(Chassis) + " at " + std::to_string(Major) +
                   "." + std::to_string(Minor));
      std::vector<Layout> Table = ValidTable();
      Table[kChassis].Formatted[0x05] = Chassis;
      std::vector<Finding> Found = CheckRecords(AsRecords(Table), Major, Minor);
      EXPECT_THAT(Found, IsEmpty()) << Texts(Found);
    }
  }
}

// What a complete table has (6.2, Table 4; Annex A) and text nobody filled in: warnings, never
// violations.
TEST(ConformanceTest, RequiredDataAndPlaceholdersAreWarnings) {
  struct Case {
    const char *Name;
    Change Apply;
    std::vector<Expected> Warnings;
  };
  const Case Cases[] = {
      {"wake-up type Unknown", SetByte(kSystem, 0x18, 0x02), {{kSystem, "Wake-up Type", true}}},
      {"chassis type Unknown", SetByte(kChassis, 0x05, 0x02), {{kChassis, "Type", true}}},
      {"chassis type Unknown with the lock bit",
       SetByte(kChassis, 0x05, 0x82),
       {{kChassis, "Type", true}}},
      {"UUID all 0x00", SetBytes(kSystem, 0x08, 16, 0x00), {{kSystem, "UUID", true}}},
      {"UUID all 0xFF", SetBytes(kSystem, 0x08, 16, 0xFF), {{kSystem, "UUID", true}}},
      {"no BIOS Version string", SetByte(kBios, 0x05, 0), {{kBios, "BIOS Version", true}}},
      {"no BIOS Release Date string",
       SetByte(kBios, 0x08, 0),
       {{kBios, "BIOS Release Date", true}}},
      {"no system Manufacturer string", SetByte(kSystem, 0x04, 0), {{kSystem, "Manufacturer", true}}},
      {"a blank Product Name", SetString(kSystem, 2, "  "), {{kSystem, "Product Name", true}}},
      {"no chassis Manufacturer string",
       SetByte(kChassis, 0x04, 0),
       {{kChassis, "Manufacturer", true}}},
      {"BIOS Characteristics not supported (bit 3)",
       SetBytes(kBios, 0x0A, 8, 0x00),
       {{kBios, "BIOS Characteristics", true}}},
      {"BIOS Characteristics with reserved bit 0",
       SetByte(kBios, 0x0A, 0x81),
       {{kBios, "BIOS Characteristics", true}}},
      {"placeholder system Manufacturer",
       SetString(kSystem, 1, "To Be Filled By O.E.M."),
       {{kSystem, "Manufacturer", true}}},
      {"placeholder board Serial Number in another case and with blanks",
       SetString(kBoard, 4, " to be filled by o.e.m. "),
       {{kBoard, "Serial Number", true}}},
      {"placeholder chassis SKU", SetString(kChassis, 5, "Default string"),
       {{kChassis, "SKU Number", true}}},
      {"placeholder Product Name", SetString(kSystem, 2, "System Product Name"),
       {{kSystem, "Product Name", true}}},
      {"placeholder BIOS Version", SetString(kBios, 2, "0123456789"),
       {{kBios, "BIOS Version", true}}},
      {"no BIOS Information",
       [](std::vector<Layout> &Table) { Table.erase(Table.begin() + kBios); },
       {{Finding::kTable, "BIOS Information (type 0)", true}}},
      {"two System Information structures",
       [](std::vector<Layout> &Table) { Table.push_back(Table[kSystem]); },
       {{Finding::kTable, "System Information (type 1)", true}}},
      {"no System Enclosure",
       [](std::vector<Layout> &Table) { Table.erase(Table.begin() + kChassis); },
       {{Finding::kTable, "System Enclosure (type 3)", true}}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<Layout> Table = ValidTable();
    C.Apply(Table);
    std::vector<Finding> Found = CheckRecords(AsRecords(Table), 3, 1);
    EXPECT_THAT(Places(Found), ElementsAreArray(WantedPlaces(C.Warnings))) << Texts(Found);
    EXPECT_THAT(Violations(Found), IsEmpty());
  }
  // Plain text close to a placeholder is no placeholder.
  std::vector<Layout> Table = ValidTable();
  Table[kSystem].Strings[1] = "System Product Name 2";
  Table[kBoard].Strings[3] = "01234567890";
  EXPECT_THAT(CheckRecords(AsRecords(Table), 3, 1), IsEmpty());
}

// Required data is what a 2.3 table and later has to hold; Annex A speaks of 2.5 and later.
// A placeholder is one at any version.
TEST(ConformanceTest, RequiredDataWarningsFollowTheTablesVersion) {
  std::vector<Layout> Table = ValidTable();
  Table[kSystem].Formatted[0x18] = 0x02;
  Table[kBios].Formatted[0x0A] = 0x08;
  EXPECT_THAT(CheckRecords(AsRecords(Table), 2, 2), IsEmpty());
  EXPECT_THAT(Places(CheckRecords(AsRecords(Table), 2, 3)),
              ElementsAreArray(WantedPlaces({{kSystem, "Wake-up Type", true}})));
  EXPECT_THAT(Places(CheckRecords(AsRecords(Table), 2, 5)),
              ElementsAreArray(WantedPlaces(
                  {{kBios, "BIOS Characteristics", true}, {kSystem, "Wake-up Type", true}})));
  Table = ValidTable();
  Table[kBoard].Strings[0] = "Default string";
  EXPECT_THAT(Places(CheckRecords(AsRecords(Table), 2, 0)),
              ElementsAreArray(WantedPlaces({{kBoard, "Manufacturer", true}})));
}

TEST(ConformanceTest, OtherTypesGetOnlyTheStructuralChecks) {
  // A type 4 whose bytes would be dangling string numbers and out-of-range values in a type
  // the checker knows.
  Layout Processor{Hex("04 06 07 00 09 00"), {"CPU"}};
  std::vector<Layout> Table = ValidTable();
  Table.push_back(Processor);
  std::vector<Finding> Found = CheckRecords(AsRecords(Table), 3, 1);
  EXPECT_THAT(Found, IsEmpty()) << Texts(Found);

  Table.back().Strings = {"", "CPU"};
  Found = CheckRecords(AsRecords(Table), 3, 1);
  ASSERT_EQ(Found.size(), 1u) << Texts(Found);
  EXPECT_EQ(Found[0].Text(),
            "record 6 (handle 0x0006, type 4), String Set: string 1 is empty: readers stop there "
            "and see none of the 4 bytes after it (DSP0134 6.1.3)");
}

// Handles are the table's: unique, and never in the range DSP0134 keeps for itself.
TEST(ConformanceTest, HandlesAreUniqueAndOutsideTheReservedRange) {
  auto WithHandle = [](size_t Record, uint16_t Handle) {
    std::vector<Layout> Table = ValidTable();
    Table[Record].Formatted[2] = static_cast<uint8_t>(Handle);
    Table[Record].Formatted[3] = static_cast<uint8_t>(Handle >> 8);
    return CheckDump(AsDump(Table)).Findings;
  };
  std::vector<Finding> Found = WithHandle(kBoard, 0x0001);
  ASSERT_EQ(Found.size(), 1u) << Texts(Found);
  EXPECT_EQ(Found[0].Text(),
            "record 2 (handle 0x0001, type 2), Handle: 0x0001 is also record 1's: each structure "
            "has a handle of its own (DSP0134 6.1.2, Table 3)");
  Found = WithHandle(kOem, 0xFF00);
  ASSERT_EQ(Found.size(), 1u) << Texts(Found);
  EXPECT_EQ(Found[0].Text(),
            "record 4 (handle 0xFF00, type 11), Handle: 0xFF00 is in 0xFF00-0xFFFF, which DSP0134 "
            "reserves (DSP0134 6.1.2, Table 3)");
  EXPECT_THAT(WithHandle(kOem, 0xFEFF), IsEmpty());

  std::vector<SmbiosRecord> Records = AsRecords(ValidTable());
  Records[kLanguage].Handle = 0;
  EXPECT_THAT(Places(CheckRecords(Records, 3, 1)),
              ElementsAreArray({"record 5 handle 0 type 13 / Handle"}));
}

// Corruptions only a dump can carry: its entry point, and a table that does not walk.
TEST(ConformanceTest, EachDumpCorruptionCausesExactlyItsFindings) {
  const std::vector<uint8_t> Table = AsTable(ValidTable());
  const std::vector<uint8_t> Dump64 = AsDump(ValidTable());
  const std::vector<uint8_t> Dump32 = AsDump32(ValidTable(), 3, 1);
  const size_t Length32 = Get(Dump32, 0x16, 2);
  // Where structure 5 (type 13) starts in the table.
  const size_t LanguageAt = Table.size() - 6 - ValidTable()[kLanguage].Bytes().size();
  struct Case {
    const char *Name;
    std::vector<uint8_t> Dump;
    std::function<void(std::vector<uint8_t> &)> Apply;
    std::vector<Expected> Findings;
  };
  const Case Cases[] = {
      {"_SM3_ checksum off by one",
       Dump64,
       [](std::vector<uint8_t> &D) { D[0x05]++; },
       {{Finding::kEntryPoint, "Checksum"}}},
      {"_SM3_ entry point length 0x1F",
       Dump64,
       [](std::vector<uint8_t> &D) {
         D[0x06] = 0x1F;
         SetChecksum(D, 0x05, 0x00, 0x1F);
       },
       {{Finding::kEntryPoint, "Entry Point Length"}}},
      {"_SM3_ maximum size ending before the end-of-table structure",
       Dump64,
       [](std::vector<uint8_t> &D) {
         D[0x0C] -= 6;
         SetChecksum(D, 0x05, 0x00, 0x18);
       },
       {{Finding::kTable, "End-of-Table"}}},
      {"_SM_ checksum off by one",
       Dump32,
       [](std::vector<uint8_t> &D) { D[0x04]++; },
       {{Finding::kEntryPoint, "Checksum"}}},
      {"_SM_ intermediate checksum off by one, whole entry point summing to 0",
       Dump32,
       [](std::vector<uint8_t> &D) {
         D[0x15]++;
         D[0x04]--;
       },
       {{Finding::kEntryPoint, "Intermediate Checksum"}}},
      {"_SM_ without its _DMI_ anchor",
       Dump32,
       [](std::vector<uint8_t> &D) {
         D[0x10] = 'X';
         Set32(D, 0x10, 'X', 1);
       },
       {{Finding::kEntryPoint, "Intermediate Anchor"}}},
      {"_SM_ entry point length 0x1E at 3.1",
       Dump32,
       [](std::vector<uint8_t> &D) {
         Set32(D, 0x05, 0x1E, 1);
         SetChecksum(D, 0x04, 0x00, 0x1E);
       },
       {{Finding::kEntryPoint, "Entry Point Length"}}},
      {"_SM_ counting one structure more than the table holds",
       Dump32,
       [](std::vector<uint8_t> &D) { Set32(D, 0x1C, Get(D, 0x1C, 2) + 1, 2); },
       {{Finding::kEntryPoint, "Number of SMBIOS Structures"}}},
      {"_SM_ counting the structures without the end-of-table one",
       Dump32,
       [](std::vector<uint8_t> &D) { Set32(D, 0x1C, Get(D, 0x1C, 2) - 1, 2); },
       {{Finding::kEntryPoint, "Number of SMBIOS Structures"}}},
      {"_SM_ maximum structure size a byte short",
       Dump32,
       [](std::vector<uint8_t> &D) { Set32(D, 0x08, Get(D, 0x08, 2) - 1, 2); },
       {{Finding::kEntryPoint, "Maximum Structure Size"}}},
      {"_SM_ maximum structure size a byte more than the largest",
       Dump32,
       [](std::vector<uint8_t> &D) { Set32(D, 0x08, Get(D, 0x08, 2) + 1, 2); },
       {{Finding::kEntryPoint, "Maximum Structure Size", true}}},
      {"_SM_ table length ending before the end-of-table structure",
       Dump32,
       [Length32](std::vector<uint8_t> &D) { Set32(D, 0x16, static_cast<uint32_t>(Length32 - 6), 2); },
       {{Finding::kTable, "End-of-Table"}}},
      {"_SM_ table length ending inside the end-of-table structure",
       Dump32,
       [Length32](std::vector<uint8_t> &D) { Set32(D, 0x16, static_cast<uint32_t>(Length32 - 3), 2); },
       {{Finding::kTable, "Structure Header"}}},
      {"no end-of-table structure",
       BuildDmidecodeDump(AsTable(ValidTable(), false), 3, 1),
       nullptr,
       {{Finding::kTable, "End-of-Table"}}},
      {"three stray bytes where end-of-table should be",
       [] {
         std::vector<uint8_t> Short = AsTable(ValidTable(), false);
         Short.insert(Short.end(), {0x7F, 0x04, 0x06});
         return BuildDmidecodeDump(Short, 3, 1);
       }(),
       nullptr,
       {{Finding::kTable, "Structure Header"}}},
      {"table cut inside the last record's strings",
       BuildDmidecodeDump(std::vector<uint8_t>(Table.begin(), Table.end() - 12), 3, 1),
       nullptr,
       {{kLanguage, "String Set"}}},
      {"Type 13 length 0x02 stops the walk there",
       Dump64,
       [LanguageAt](std::vector<uint8_t> &D) { D[0x20 + LanguageAt + 1] = 0x02; },
       {{kLanguage, "Length"}}},
      {"Type 13 length 0xFF runs past the table",
       Dump64,
       [LanguageAt](std::vector<uint8_t> &D) { D[0x20 + LanguageAt + 1] = 0xFF; },
       {{kLanguage, "Length"}}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<uint8_t> Dump = C.Dump;
    if (C.Apply) {
      C.Apply(Dump);
    }
    std::vector<Finding> Found = CheckDump(Dump).Findings;
    EXPECT_THAT(Places(Found), ElementsAreArray(WantedPlaces(C.Findings))) << Texts(Found);
  }
  std::vector<Finding> Found = CheckStructureTable(AsTable(ValidTable(), false), 3, 1);
  EXPECT_THAT(Places(Found), ElementsAreArray(WantedPlaces({{Finding::kTable, "End-of-Table"}})));
}

// Entry points that agree with their table in ways a strict reading might miss.
TEST(ConformanceTest, DumpsThatConform) {
  const std::vector<uint8_t> Dump32 = AsDump32(ValidTable(), 3, 1);
  // Bytes after the end-of-table structure inside the table's length (7.49): padding, or a
  // structure the table still holds.
  auto Appended = [&Dump32](std::vector<uint8_t> Bytes, int MoreStructures) {
    std::vector<uint8_t> Dump = Dump32;
    Dump.insert(Dump.end(), Bytes.begin(), Bytes.end());
    Set32(Dump, 0x16, static_cast<uint32_t>(Get(Dump, 0x16, 2) + Bytes.size()), 2);
    Set32(Dump, 0x1C, static_cast<uint32_t>(Get(Dump, 0x1C, 2) + MoreStructures), 2);
    return Dump;
  };
  struct Case {
    const char *Name;
    std::vector<uint8_t> Dump;
  };
  const Case Cases[] = {
      {"_SM_ entry point length 0x1E at 2.1",
       [] {
         std::vector<uint8_t> Dump = AsDump32(ValidTable(), 2, 1);
         Set32(Dump, 0x05, 0x1E, 1);
         SetChecksum(Dump, 0x04, 0x00, 0x1E);
         return Dump;
       }()},
      {"_SM_ table length with zero padding after the end-of-table structure",
       Appended(std::vector<uint8_t>(16, 0x00), 0)},
      {"_SM_ counting a structure after the end-of-table structure",
       Appended(Hex("7E 04 20 00 00 00"), 1)},
      {"_SM3_ maximum size past the end of the file, the end-of-table structure inside it",
       [] {
         std::vector<uint8_t> Dump = AsDump(ValidTable());
         Dump[0x0D]++;
         SetChecksum(Dump, 0x05, 0x00, 0x18);
         return Dump;
       }()},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<Finding> Found = CheckDump(C.Dump).Findings;
    EXPECT_THAT(Found, IsEmpty()) << Texts(Found);
  }
}

TEST(ConformanceTest, RefusesBytesThatAreNoDump) {
  const std::vector<uint8_t> Dump64 = AsDump(ValidTable());
  const std::vector<uint8_t> Dump32 = AsDump32(ValidTable(), 3, 1);
  auto WithTableAt = [](std::vector<uint8_t> Dump, size_t Offset, uint32_t Address) {
    for (size_t Index = 0; Index < 4; Index++) {
      Dump[Offset + Index] = static_cast<uint8_t>(Address >> (8 * Index));
    }
    return Dump;
  };
  struct Case {
    const char *Name;
    std::vector<uint8_t> Bytes;
    const char *Says;
  };
  const Case Cases[] = {
      {"empty", {}, "it is empty"},
      {"text", Bytes("not an SMBIOS dump at all, just text"), "no SMBIOS entry point at offset 0"},
      {"a legacy _DMI_ entry point alone",
       std::vector<uint8_t>(Dump32.begin() + 0x10, Dump32.end()),
       "no SMBIOS entry point at offset 0"},
      {"_SM3_ cut short", std::vector<uint8_t>(Dump64.begin(), Dump64.begin() + 0x17),
       "shorter than a 64-bit entry point"},
      {"_SM_ cut short", std::vector<uint8_t>(Dump32.begin(), Dump32.begin() + 0x1E),
       "shorter than a 32-bit entry point"},
      {"_SM3_ table address at the end of the file", WithTableAt(Dump64, 0x10, Dump64.size()),
       "outside the"},
      {"_SM_ table address past the file", WithTableAt(Dump32, 0x18, 0x10000), "outside the"},
      {"_SM_ file ending before the table length",
       std::vector<uint8_t>(Dump32.begin(), Dump32.end() - 1), "the table is cut short"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    try {
      CheckDump(C.Bytes);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument &Error) {
      EXPECT_THAT(Error.what(), HasSubstr(C.Says));
    }
  }
}

// Bytes from anywhere: whatever a dump holds, the check answers with findings or refuses it
// with a message naming what is wrong, and reads nothing outside it (the sanitizer build runs
// this too). Every byte of two dumps set to values that matter to a parser, and every cut.
TEST(ConformanceTest, EveryChangedByteAndEveryCutOfADumpIsAnsweredOrRefused) {
  size_t Answered = 0, Refused = 0;
  auto Check = [&](const std::vector<uint8_t> &Bytes) {
    try {
      CheckDump(Bytes);
      Answered++;
    } catch (const std::invalid_argument &Error) {
      EXPECT_THAT(std::string(Error.what()), Not(IsEmpty()));
      Refused++;
    }
  };
  for (const std::vector<uint8_t> &Dump : {AsDump(ValidTable()), AsDump32(ValidTable(), 2, 8)}) {
    for (size_t Offset = 0; Offset < Dump.size(); Offset++) {
      for (uint8_t Value : {0x00, 0x01, 0x02, 0x03, 0x04, 0x0B, 0x0D, 0x7F, 0x80, 0xFF}) {
        std::vector<uint8_t> Changed = Dump;
        Changed[Offset] = Value;
        Check(Changed);
      }
      Check(std::vector<uint8_t>(Dump.begin(), Dump.begin() + static_cast<std::ptrdiff_t>(Offset)));
    }
  }
  EXPECT_GT(Answered, 0u);
  EXPECT_GT(Refused, 0u);
}

// dmidecode, a reader we did not write, agrees with the ranges of enumerated values: every value
// the checker refuses is one it marks "<OUT OF ...>" or calls reserved, as it does a value it
// has no name for.
TEST(ConformanceTest, DmidecodeHasNoNameForTheRefusedValues) {
  std::string Path = ::testing::TempDir() + "conformance-enumerated.bin";
  for (const Corruption &C : Corruptions()) {
    const std::string Field = C.Findings.front().Field;
    if (Field != "Board Type" && Field != "Type" && Field.find("State") == std::string::npos &&
        Field != "Security Status" && Field != "Wake-up Type") {
      continue;
    }
    SCOPED_TRACE(C.Name);
    std::vector<Layout> Table = ValidTable();
    C.Apply(Table);
    WriteFile(Path, AsDump(Table));
    DmidecodeRun Run = RunDmidecodeCaptured(Path);
    EXPECT_THAT(Run.Stdout, AnyOf(HasSubstr("<OUT OF "), HasSubstr(": Reserved\n")));
  }
  std::remove(Path.c_str());
}

// ---------------------------------------------------------------------------------------------
// Every table the project produces: the driver on each platform it ships a description of,
// through the table the host firmware holds and the dump smbios-sim writes.

TEST(ConformanceTest, TheDriversTablesConformWithOnlyTheWarningsTheirPlatformImplies) {
  struct Case {
    const char *Description;
    std::vector<std::string> Warnings;
  };
  const Case Cases[] = {
      {"platforms/reference.json", {}},
      {"boot/scenarios/reference.json", {}},
      {"boot/scenarios/ja-jp.json", {}},
      {"boot/scenarios/bare-platform.json", {}},
      {"boot/scenarios/blank-uuid.json", {}},
      // Nothing to say what the product is or which UUID it has: the driver publishes " " and
      // a zero UUID, as its templates do for a missing source.
      {"boot/scenarios/no-manufacturing-data.json",
       {"warning record 1 handle 1 type 1 / Product Name",
        "warning record 1 handle 1 type 1 / UUID"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Description);
    PlatformDescription Description =
        LoadDescription(std::string(SOURCE_DIR) + "/" + C.Description);
    HostFirmware Firmware(Description.Options);
    ApplyDescription(Description, Firmware);
    Firmware.RunDriver();
    TableReport Report = CheckDump(Firmware.DmidecodeDump());
    EXPECT_THAT(Places(Report.Findings), ElementsAreArray(C.Warnings)) << Texts(Report.Findings);
    EXPECT_EQ(Report.Structures, 7u);
  }
}

// ---------------------------------------------------------------------------------------------
// The fixture's hook

class ConformanceHookTest : public HostTest {
 protected:
  void Add(const Layout &Record) {
    EFI_HANDLE Handle = Firmware->HandlesWith(gEfiSmbiosProtocolGuid.Guid).at(0);
    auto *Smbios = static_cast<EFI_SMBIOS_PROTOCOL *>(
        Firmware->InterfaceOf(Handle, gEfiSmbiosProtocolGuid.Guid));
    std::vector<uint8_t> Bytes = Record.Bytes();
    EFI_SMBIOS_HANDLE Assigned = SMBIOS_HANDLE_PI_RESERVED;
    ASSERT_EQ(Smbios->Add(Smbios, nullptr, &Assigned,
                          reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(Bytes.data())),
              EFI_SUCCESS);
  }
  // The failures TearDown reports, kept from failing this test.
  std::vector<std::string> TearDownFailures() {
    ::testing::TestPartResultArray Results;
    {
      ::testing::ScopedFakeTestPartResultReporter Reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &Results);
      TearDown();
    }
    std::vector<std::string> Messages;
    for (int Index = 0; Index < Results.size(); Index++) {
      Messages.push_back(Results.GetTestPartResult(Index).message());
    }
    return Messages;
  }
};

TEST_F(ConformanceHookTest, TearDownFailsOnTheRecordsTheFirmwareHoldsWhenAsked) {
  std::vector<Layout> Table = ValidTable();
  Table[kBoard].Formatted[0x0D] = 0x00;
  for (const Layout &Record : Table) {
    Add(Record);
  }
  ExpectConformingTable = true;
  EXPECT_THAT(
      TearDownFailures(),
      ElementsAreArray({"Failed\nSMBIOS table at 3.1: record 2 (handle 0x0002, type 2), Board "
                        "Type: 0x00 is not a board type (0x01-0x0D) (DSP0134 7.3.2, Table 15)"}));
}

// A warning says the table is incomplete, not broken: the hook lets it be.
TEST_F(ConformanceHookTest, TearDownLetsWarningsBe) {
  std::vector<Layout> Table = ValidTable();
  Table[kSystem].Formatted[0x18] = 0x02;
  Table.erase(Table.begin() + kChassis);
  for (const Layout &Record : Table) {
    Add(Record);
  }
  ExpectConformingTable = true;
  EXPECT_THAT(TearDownFailures(), IsEmpty());
}

TEST_F(ConformanceHookTest, TearDownLeavesABrokenTableAloneWhenTheTestSaysSo) {
  std::vector<Layout> Table = ValidTable();
  Table[kBoard].Formatted[0x0D] = 0x00;
  Add(Table[kBoard]);
  ExpectConformingTable = false;
  EXPECT_THAT(TearDownFailures(), IsEmpty());
}

// ---------------------------------------------------------------------------------------------
// smbios-check and smbios-sim --check

// smbios-check with these arguments; Streams "2>&1" for both, "2>/dev/null" for stdout alone,
// "2>&1 >/dev/null" for stderr alone.
ToolRun Check(const std::string &Arguments, const std::string &Streams = "2>&1") {
  return RunCommand(std::string(SMBIOS_CHECK) + " " + Arguments + " " + Streams);
}

class CheckToolTest : public TempFolderTest {
 protected:
  // The dump's entry point and table as Linux shows them, in a folder of their own.
  std::string AsTablesFolder(const char *Name, const std::vector<uint8_t> &Dump,
                             size_t EntryPointLength) {
    std::filesystem::path Tables = Folder / Name;
    std::filesystem::create_directories(Tables);
    WriteFile((Tables / "smbios_entry_point").string(),
              std::vector<uint8_t>(Dump.begin(), Dump.begin() + EntryPointLength));
    WriteFile((Tables / "DMI").string(), std::vector<uint8_t>(Dump.begin() + 0x20, Dump.end()));
    return Tables.string();
  }
};

TEST_F(CheckToolTest, HelpGoesToStdoutAndExitsZero) {
  for (const char *Option : {"--help", "-h", "--strict --help"}) {
    SCOPED_TRACE(Option);
    ToolRun Run = Check(Option, "2>/dev/null");
    EXPECT_EQ(Run.ExitCode, 0);
    EXPECT_THAT(Run.Output, HasSubstr("usage: smbios-check [--strict] PATH...\n"));
    EXPECT_THAT(Run.Output, HasSubstr("Exit status: 0"));
    EXPECT_THAT(Check(Option, "2>&1 >/dev/null").Output, IsEmpty());
  }
}

TEST_F(CheckToolTest, AConformingDumpPassesQuietlyWithItsSummary) {
  std::string Path = PathOf("good.bin");
  WriteFile(Path, AsDump(ValidTable()));
  ToolRun Run = Check(Path);
  EXPECT_EQ(Run.ExitCode, 0);
  EXPECT_EQ(Run.Output,
            Path + ": SMBIOS 3.1 (_SM3_ entry point), 7 structures: 0 violations, 0 warnings\n");
}

TEST_F(CheckToolTest, ABrokenDumpFailsWithEachFindingOnItsLine) {
  std::vector<Layout> Table = ValidTable();
  Table[kBios].Strings[2] = "13/05/2021";
  Table[kSystem].Formatted[0x18] = 0x00;
  Table[kBoard].Formatted[0x0D] = 0x00;
  Table[kChassis].Resize(0x10);
  Table[kLanguage].Formatted[0x15] = 16;
  std::vector<uint8_t> Dump = AsDump32(Table, 2, 8);
  Set32(Dump, 0x1C, 9, 2);
  Dump[0x04]++;
  std::string Path = PathOf("broken.bin");
  WriteFile(Path, Dump);
  ToolRun Run = Check(Path);
  EXPECT_EQ(Run.ExitCode, 1);
  EXPECT_EQ(Run.Output,
            "entry point, Checksum: bytes 0x00-0x1E sum to 0x01, not 0x00 (DSP0134 5.2.1, "
            "Table 1)\n"
            "entry point, Number of SMBIOS Structures: 9, where the table holds 7 structures up "
            "to and including its end-of-table structure (DSP0134 5.2.1, Table 1; Annex A 3.6)\n"
            "record 0 (handle 0x0000, type 0), BIOS Release Date: \"13/05/2021\" has month 13, "
            "outside 01-12 (DSP0134 7.1, Table 6)\n"
            "record 1 (handle 0x0001, type 1), Wake-up Type: 0x00 is reserved (DSP0134 7.2.2, "
            "Table 12)\n"
            "record 2 (handle 0x0002, type 2), Board Type: 0x00 is not a board type (0x01-0x0D) "
            "(DSP0134 7.3.2, Table 15)\n"
            "record 3 (handle 0x0003, type 3), Length: 0x10 ends inside OEM-defined (0x0D-0x10), "
            "which a structure holds whole or not at all (DSP0134 6.1.1)\n"
            "record 5 (handle 0x0005, type 13), Current Language: 16 is outside 1-15, the "
            "installable languages (DSP0134 7.14, Table 58)\n" +
                Path + ": SMBIOS 2.8 (_SM_ entry point), 7 structures: 7 violations, 0 warnings\n");
}

TEST_F(CheckToolTest, WarningsLeaveTheExitStatusAloneUnlessStrict) {
  std::vector<Layout> Table = ValidTable();
  Table[kSystem].Formatted[0x18] = 0x02;
  Table[kChassis].Strings[0] = "To Be Filled By O.E.M.";
  std::string Path = PathOf("incomplete.bin");
  WriteFile(Path, AsDump(Table));
  const std::string Lines =
      "warning: record 1 (handle 0x0001, type 1), Wake-up Type: 0x02 (Unknown), where a complete "
      "table names the wake-up source (DSP0134 6.2, Table 4; Annex A 4.2.6)\n"
      "warning: record 3 (handle 0x0003, type 3), Manufacturer: \"To Be Filled By O.E.M.\" is "
      "placeholder text (placeholder text on smbios-check's list)\n" +
      Path + ": SMBIOS 3.1 (_SM3_ entry point), 7 structures: 0 violations, 2 warnings\n";
  ToolRun Run = Check(Path);
  EXPECT_EQ(Run.ExitCode, 0);
  EXPECT_EQ(Run.Output, Lines);
  Run = Check("--strict " + Path);
  EXPECT_EQ(Run.ExitCode, 1);
  EXPECT_EQ(Run.Output, Lines);
}

// As `smbios-check /sys/firmware/dmi/tables` reads a live machine: the entry point and the
// table in files of their own, the entry point's table address a physical one.
TEST_F(CheckToolTest, ReadsAFolderLaidOutAsSysFirmwareDmiTables) {
  std::vector<uint8_t> Dump32 = AsDump32(ValidTable(), 2, 8);
  Set32(Dump32, 0x18, 0x7FFE1000, 4);
  std::string Tables32 = AsTablesFolder("tables32", Dump32, 0x1F);
  std::vector<uint8_t> Dump64 = AsDump(ValidTable());
  Dump64[0x14] = 0x01;  // a table at 0x100000020
  SetChecksum(Dump64, 0x05, 0x00, 0x18);
  std::string Tables64 = AsTablesFolder("tables64", Dump64, 0x18);
  ToolRun Run = Check(Tables32 + " " + Tables64);
  EXPECT_EQ(Run.ExitCode, 0);
  EXPECT_EQ(Run.Output,
            Tables32 + ": SMBIOS 2.8 (_SM_ entry point), 7 structures: 0 violations, 0 warnings\n" +
                Tables64 +
                ": SMBIOS 3.1 (_SM3_ entry point), 7 structures: 0 violations, 0 warnings\n");

  // The same folder with a table cut short of its length, which Linux would never show.
  std::filesystem::resize_file(std::filesystem::path(Tables32) / "DMI", 100);
  Run = Check(Tables32, "2>&1 >/dev/null");
  EXPECT_EQ(Run.ExitCode, 2);
  EXPECT_THAT(Run.Output, HasSubstr("smbios-check: " + Tables32 + " holds no SMBIOS table: the "
                                    "table is cut short: 100 bytes of the 0x"));
}

// A 3.x table has only a maximum size: bytes that stop before an end-of-table structure are a
// table that breaks where the walk ends, a violation, whether they stop between two structures
// or inside one. Linux trims the table it shows in sysfs at a structure it cannot walk, and the
// check says so for that form.
TEST_F(CheckToolTest, A3xTableWithoutItsEndIsAViolationWhereTheWalkEnds) {
  const std::vector<Layout> Table = ValidTable();
  const std::vector<uint8_t> Dump = AsDump(Table);
  size_t FourRecords = 0;
  for (size_t Index = 0; Index < 4; Index++) {
    FourRecords += Table[Index].Bytes().size();
  }
  const size_t FiveRecords = FourRecords + Table[4].Bytes().size();
  const struct {
    const char *Name;
    const char *Folder;
    size_t Kept;  // bytes of the table kept
    size_t WalkEnds;
    const char *Structures;
  } Cases[] = {
      {"after four structures", "four", FourRecords, FourRecords, "after 4 structures"},
      {"inside the language record", "inside", Dump.size() - 0x20 - 12, FiveRecords,
       "after 5 structures"},
  };
  char Stated[16];
  std::snprintf(Stated, sizeof(Stated), "0x%zX", Dump.size() - 0x20);
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<uint8_t> Cut(Dump.begin(), Dump.begin() + 0x20 + C.Kept);
    char WalkEnds[16];
    std::snprintf(WalkEnds, sizeof(WalkEnds), "0x%zX", C.WalkEnds);
    const std::string Finding = "structure table, End-of-Table: the walk ends at offset " +
                                std::string(WalkEnds) + ", " + C.Structures +
                                ", with no type 127 structure: the " + std::to_string(C.Kept) +
                                " bytes given end before the structure table maximum size, " +
                                Stated + " bytes";
    const std::string Trimmed = "; Linux trims the table it shows at a structure it cannot walk, "
                                "so the firmware's table breaks at offset " +
                                std::string(WalkEnds) + " (DSP0134 7.49)\n";
    std::string File = PathOf("cut.bin");
    WriteFile(File, Cut);
    ToolRun Run = Check(File);
    EXPECT_EQ(Run.ExitCode, 1);
    EXPECT_THAT(Run.Output, HasSubstr(Finding + " (DSP0134 7.49)\n"));
    EXPECT_THAT(Run.Output, Not(HasSubstr("no type 127 structure after")));
    std::string Tables = AsTablesFolder(C.Folder, Cut, 0x18);
    Run = Check(Tables);
    EXPECT_EQ(Run.ExitCode, 1);
    EXPECT_THAT(Run.Output, HasSubstr(Finding + Trimmed));
  }
}

// An entry point that gives its table no bytes is a violation, whether the table stands in a dump
// (the bytes after the entry point not described) or beside it as an empty DMI file.
TEST_F(CheckToolTest, AnEntryPointGivingTheTableNoBytesIsAViolationInEitherForm) {
  std::vector<uint8_t> Dump32 = AsDump32(ValidTable(), 2, 8);
  Set32(Dump32, 0x16, 0, 2);
  std::vector<uint8_t> Dump64 = AsDump(ValidTable());
  std::fill_n(Dump64.begin() + 0x0C, 4, 0);
  SetChecksum(Dump64, 0x05, 0x00, 0x18);
  for (const auto &[Name, Dump, Length] :
       {std::tuple{"32", Dump32, size_t{0x1F}}, std::tuple{"64", Dump64, size_t{0x18}}}) {
    SCOPED_TRACE(Name);
    std::string File = (Folder / (std::string("dump") + Name)).string();
    WriteFile(File, Dump);
    std::string Tables = AsTablesFolder(Name, std::vector<uint8_t>(Dump.begin(), Dump.begin() + 0x20),
                                        Length);
    ASSERT_EQ(std::filesystem::file_size(std::filesystem::path(Tables) / "DMI"), 0u);
    for (const std::string &Path : {File, Tables}) {
      ToolRun Run = Check(Path);
      EXPECT_EQ(Run.ExitCode, 1) << Run.Output;
      EXPECT_THAT(Run.Output, HasSubstr("structure table, End-of-Table: no type 127 structure "
                                        "after the table's 0 structures within the "));
      EXPECT_THAT(Run.Output, HasSubstr(", 0x0 bytes (DSP0134 7.49)\n"));
    }
  }
}

// An entry point stating 0x1E, the length the 2.1 document gave: Linux takes it at any version
// and shows those 30 bytes as smbios_entry_point (having checked the _DMI_ part's checksum, whose
// last byte lies past them). The table is judged there as in the dump: conforming at 2.1, the
// length a violation at 2.8.
TEST_F(CheckToolTest, AnEntryPointOf30BytesIsJudgedAsLinuxShowsItAsInTheDump) {
  const struct {
    uint8_t Minor;
    int Status;
    std::string Findings;
  } kCases[] = {
      {1, 0, ""},
      {8, 1, "entry point, Entry Point Length: 0x1E, where the 32-bit entry point is 0x1F (DSP0134 "
             "5.2.1, Table 1)\n"},
  };
  for (const auto &Case : kCases) {
    SCOPED_TRACE(Case.Minor);
    std::vector<uint8_t> Dump = AsDump32(ValidTable(), 2, Case.Minor);
    Set32(Dump, 0x05, 0x1E, 1);
    SetChecksum(Dump, 0x04, 0x00, 0x1E);
    std::string Name = "2." + std::to_string(Case.Minor);
    std::string File = (Folder / ("dump" + Name)).string();
    WriteFile(File, Dump);
    std::string Tables = AsTablesFolder(Name.c_str(), Dump, 0x1E);
    std::string Summary = ": SMBIOS " + Name + " (_SM_ entry point), 7 structures: " +
                          std::to_string(Case.Status) + " violation" +
                          (Case.Status == 1 ? "" : "s") + ", 0 warnings\n";
    ToolRun Run = Check(File + " " + Tables);
    EXPECT_EQ(Run.ExitCode, Case.Status) << Run.Output;
    EXPECT_EQ(Run.Output, Case.Findings + File + Summary + Case.Findings + Tables + Summary);
    // Fewer bytes than that are no entry point.
    std::filesystem::resize_file(std::filesystem::path(Tables) / "smbios_entry_point", 0x1D);
    Run = Check(Tables, "2>&1 >/dev/null");
    EXPECT_EQ(Run.ExitCode, 2);
    EXPECT_THAT(Run.Output, HasSubstr("the entry point is 29 bytes, shorter than a 32-bit entry "
                                      "point (0x1E bytes)"));
  }
}

TEST_F(CheckToolTest, APathItCannotReadOrParseIsAnErrorNamingIt) {
  std::string Text = PathOf("text.bin");
  WriteFile(Text, Bytes("hello"));
  std::string Empty = PathOf("empty.bin");
  WriteFile(Empty, {});
  std::string Short = PathOf("short.bin");
  std::vector<uint8_t> Dump = AsDump32(ValidTable(), 3, 1);
  WriteFile(Short, std::vector<uint8_t>(Dump.begin(), Dump.end() - 40));
  std::string Bare = (Folder / "bare").string();
  std::filesystem::create_directories(Bare);
  std::string Odd = (Folder / "odd").string();
  std::filesystem::create_directories(Odd + "/DMI");
  WriteFile(Odd + "/smbios_entry_point", std::vector<uint8_t>(Dump.begin(), Dump.begin() + 0x1F));
  struct Case {
    std::string Arguments;
    std::string Says;
  };
  const Case Cases[] = {
      {PathOf("missing.bin"), "cannot read " + PathOf("missing.bin") + ": No such file or directory"},
      {Text, Text + " is not an SMBIOS dump: no SMBIOS entry point at offset 0"},
      {Empty, Empty + " is empty"},
      {Short, Short + " is not an SMBIOS dump: the table is cut short"},
      {Bare, Bare + " is a folder without smbios_entry_point"},
      {Odd, Odd + "/DMI is a folder, where a file is expected"},
      {"/dev/zero", "/dev/zero holds more than 64 MiB, too much for an SMBIOS table"},
      {"", "smbios-check: no PATH given\nusage:"},
      {"--verbose " + Text, "smbios-check: unknown option --verbose\nusage:"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Arguments);
    EXPECT_THAT(Check(C.Arguments, "2>/dev/null").Output, IsEmpty());
    ToolRun Run = Check(C.Arguments, "2>&1 >/dev/null");
    EXPECT_EQ(Run.ExitCode, 2);
    EXPECT_THAT(Run.Output, HasSubstr(C.Says));
  }
}

// One bad path among several: the others are still checked, and the worst outcome is the exit
// status.
TEST_F(CheckToolTest, ChecksEveryPathAndExitsWithTheWorst) {
  std::string Good = PathOf("good.bin");
  WriteFile(Good, AsDump(ValidTable()));
  std::vector<Layout> Table = ValidTable();
  Table[kBoard].Formatted[0x0D] = 0x0E;
  std::string Broken = PathOf("broken.bin");
  WriteFile(Broken, AsDump(Table));
  std::string Missing = PathOf("missing.bin");

  ToolRun Run = Check(Good + " " + Broken);
  EXPECT_EQ(Run.ExitCode, 1);
  Run = Check(Missing + " " + Good + " " + Broken, "2>/dev/null");
  EXPECT_EQ(Run.ExitCode, 2);
  EXPECT_EQ(Run.Output,
            Good + ": SMBIOS 3.1 (_SM3_ entry point), 7 structures: 0 violations, 0 warnings\n"
                   "record 2 (handle 0x0002, type 2), Board Type: 0x0E is not a board type "
                   "(0x01-0x0D) (DSP0134 7.3.2, Table 15)\n" +
                Broken +
                ": SMBIOS 3.1 (_SM3_ entry point), 7 structures: 1 violation, 0 warnings\n");
}

TEST_F(CheckToolTest, SmbiosSimCheckIsTheSameCheck) {
  std::vector<Layout> Table = ValidTable();
  Table[kSystem].Resize(0x19);
  std::string Path = PathOf("short.bin");
  WriteFile(Path, BuildDmidecodeDump(AsTable(Table, false), 3, 1));
  ToolRun Run = RunTool("--check " + Path);
  EXPECT_EQ(Run.ExitCode, 1);
  EXPECT_EQ(Run.Output, Check(Path).Output);
  EXPECT_EQ(Run.Output,
            "record 1 (handle 0x0001, type 1), Length: 0x19 is below the 0x1B a type 1 structure "
            "needs at SMBIOS 3.1 (DSP0134 7.2, Table 10)\n"
            "structure table, End-of-Table: no type 127 structure after the table's 6 structures "
            "within the structure table maximum size, 0x" +
                [&] {
                  char Text[16];
                  std::snprintf(Text, sizeof(Text), "%zX", AsTable(Table, false).size());
                  return std::string(Text);
                }() +
                " bytes (DSP0134 7.49)\n" + Path +
                ": SMBIOS 3.1 (_SM3_ entry point), 6 structures: 2 violations, 0 warnings\n");

  std::string Missing = PathOf("missing.bin");
  Run = RunTool("--check " + Missing);
  EXPECT_EQ(Run.ExitCode, 2);
  EXPECT_EQ(Run.Output, "smbios-sim: cannot read " + Missing + ": No such file or directory\n");
  // Bad usage: one line, what was wrong and where the usage is.
  for (const std::string &Arguments :
       {std::string("--check"), "--check " + Path + " --dump out.bin"}) {
    Run = RunTool(Arguments);
    EXPECT_EQ(Run.ExitCode, 2);
    EXPECT_EQ(Run.Output, "smbios-sim: --check takes one PATH and no other argument (smbios-sim "
                          "--help shows the usage)\n");
  }
}

// The whole way a user takes: the simulator writes the driver's table, the check reads it back
// and finds nothing, not even a warning.
TEST_F(CheckToolTest, TheDumpTheSimulatorWritesConformsWithoutWarnings) {
  std::string Path = PathOf("driver.bin");
  std::string Command = std::string(SMBIOS_SIM) + " --dump " + Path + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(Command.c_str()), 0);
  ToolRun Run = Check("--strict " + Path);
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_EQ(Run.Output,
            Path + ": SMBIOS 3.1 (_SM3_ entry point), 7 structures: 0 violations, 0 warnings\n");
}

}  // namespace
}  // namespace host::testing
