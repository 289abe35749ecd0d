// The machine check: whether a table holds the records the driver publishes, field by field as a
// reader reads them (handles aside, strings by their text, handle-valued fields by what the
// driver meant by them), and smbios-sim --compare on dumps and /sys/firmware/dmi/tables folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/description/Description.h"
#include "host/table/DumpWriter.h"
#include "host/table/TableComparison.h"
#include "tests/HostFixture.h"
#include "tests/RecordLayout.h"

namespace host::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The driver's records on the reference platform, the firmware handing out handles from First.
std::vector<SmbiosRecord> Published(uint16_t First = 0) {
  // Each call builds its own firmware, so two calls share no state. The first handle has to be set
  // before HostFirmware copies or reads the options, and the description applied before the driver
  // runs. The status is checked with EXPECT because ASSERT returns nothing and cannot stand in a
  // function that returns a value.
  PlatformDescription Description = LoadDescription(REFERENCE_PLATFORM);
  Description.Options.SmbiosFirstHandle = First;
  HostFirmware Firmware(Description.Options);
  ApplyDescription(Description, Firmware);
  EXPECT_EQ(Firmware.RunDriver(), EFI_SUCCESS);
  return Firmware.SmbiosRecords();
}

// Turns each record into a layout whose formatted bytes and strings can be edited separately.
// Order is kept, so kBios to kLanguage index the layouts as they index the records; a test that
// inserts or erases a layout shifts the indices behind it.
std::vector<Layout> AsLayouts(const std::vector<SmbiosRecord> &Records) {
  std::vector<Layout> Layouts;
  for (const SmbiosRecord &Record : Records) {
    Layouts.push_back(Layout::Of(Record.Bytes));
  }
  return Layouts;
}

// As a machine's firmware numbers them: the driver's records from 0x0020 on, every third.
uint16_t MachineHandle(size_t Index) { return static_cast<uint16_t>(0x0020 + 3 * Index); }

// The records at their handles (written into each), then an end-of-table structure.
std::vector<uint8_t> TableOf(const std::vector<Layout> &Records,
                             const std::vector<uint16_t> &Handles) {
  // Handles pairs with Records by position and needs at least as many entries, since it is indexed
  // without a check.
  std::vector<SmbiosStructure> Structures;
  for (size_t Index = 0; Index < Records.size(); Index++) {
    // A copy, so the caller's layouts keep the handles they had.
    Layout Record = Records[Index];
    // The handle is the word at offset 2 of the structure header, low byte first: 0x0029 is
    // written as 29 00.
    Record.Formatted[2] = static_cast<uint8_t>(Handles[Index]);
    Record.Formatted[3] = static_cast<uint8_t>(Handles[Index] >> 8);
    Structures.push_back(Record.Bytes());
  }
  return BuildStructureTable(Structures, 0xFEFF);
}

// Handles follow the position in the table: six records get 0x0020, 0x0023, 0x0026, 0x0029, 0x002C
// and 0x002F, and a seventh 0x0032. The expected messages quote these numbers, so a record
// inserted in front moves the handles of all that follow.
std::vector<uint8_t> MachineTable(const std::vector<Layout> &Records) {
  std::vector<uint16_t> Handles;
  for (size_t Index = 0; Index < Records.size(); Index++) {
    Handles.push_back(MachineHandle(Index));
  }
  return TableOf(Records, Handles);
}

// The comparison takes the records of two driver runs that differ in the first handle, so that a
// field holding a record's handle can be told from a constant: the first changes between the runs,
// the second does not. A test that alters Records must alter Renumbered in the same way. The
// defaults run the driver anew at each call that leaves them out.
TableComparison Compare(const std::vector<uint8_t> &Table,
                        const std::vector<SmbiosRecord> &Records = Published(),
                        const std::vector<SmbiosRecord> &Renumbered = Published(0x0100)) {
  return CompareTable(Records, Renumbered, Table.data(), Table.size());
}

// The string the field at Offset names, changed to Text.
Change SetFieldString(size_t Record, size_t Offset, const std::string &Text) {
  // Captured by value, because the change is applied after this function has returned. String
  // numbers count from 1, hence the - 1; the field must name a string of the set, as a 0 would
  // index outside the vector. Another field with the same number would see the new text too.
  return [=](std::vector<Layout> &Table) {
    Table[Record].Strings[Table[Record].Formatted[Offset] - 1] = Text;
  };
}

// The record's strings in reverse order, its string fields (at Offsets) numbering them so: the
// same text under other numbers.
Change ReverseStrings(size_t Record, std::vector<size_t> Offsets) {
  // Offsets must list each field that names a string: one left out would keep its number and so
  // point at other text.
  return [=](std::vector<Layout> &Table) {
    Layout &Changed = Table[Record];
    size_t Count = Changed.Strings.size();
    std::reverse(Changed.Strings.begin(), Changed.Strings.end());
    for (size_t Offset : Offsets) {
      uint8_t &Number = Changed.Formatted[Offset];
      // With six strings, number 1 becomes 6 and 2 becomes 5. A field holding 0, for no string,
      // would become 7 and point past the set, so it must not be listed.
      Number = static_cast<uint8_t>(Count + 1 - Number);
    }
  };
}

// Varies at once what a reader does not care about: handles, order of records, string numbers and
// a type the driver does not publish. None may give a line, or a sound machine would be reported
// as differing.
TEST(TableComparisonTest, TheDriversRecordsMatchAtOtherHandlesInAnotherOrderAmongOthers) {
  std::vector<Layout> Records = AsLayouts(Published());
  // Only the numbers and the order of the strings change here; each of the six fields still reads
  // as the same text.
  ReverseStrings(kSystem, {0x04, 0x05, 0x06, 0x07, 0x19, 0x1A})(Records);
  // A processor record between them, the records backwards, at handles of the machine's.
  Layout Processor{Hex("04 1A 00 00 01 03 00"), {"CPU"}};
  // The Hex text gives only the first seven bytes, while its Length byte already says 0x1A; the
  // formatted part has to be that long for the reader to find the strings behind it.
  Processor.Resize(0x1A);
  std::vector<Layout> Table = {Records[5], Records[4], Processor, Records[3],
                               Records[2], Records[1], Records[0]};
  TableComparison Compared =
      Compare(TableOf(Table, {0x0100, 0x0041, 0x0400, 0x0007, 0x0300, 0x0200, 0x0013}));
  EXPECT_THAT(Compared.Lines, IsEmpty());
  EXPECT_TRUE(Compared.AllMatch());
  // Counts the driver's records, not the seven structures in the table.
  EXPECT_EQ(Compared.Records, 6u);
  EXPECT_EQ(Compared.Matching, 6u);
  EXPECT_EQ(ComparisonSummary("t.bin", Compared), "t.bin: 6 of the driver's 6 records match");
}

// What a structure's layout can make of a field: cut off, longer, a string number naming no
// string or one past the set, a count that reaches fields the other side does not have.
TEST(TableComparisonTest, EachChangeOfLayoutGivesTheLinesItNames) {
  // The lengths are chosen by where fields end. A baseboard of 0x0F bytes loses only the two at
  // 0x0F-0x10, which belong to no field. A BIOS record of 0x19 bytes keeps one byte of the word at
  // 0x18, so the field counts as absent and the left-over byte 20 is listed as covered by no
  // field.
  struct Case {
    const char *Name;
    // Some changes touch part of a value. Chassis byte 0x05 set to 0x81 raises bit 7, shown as
    // Lock 0x80, while the low bits stay 0x01 and Type gives no line. BIOS byte 0x07 is the high
    // byte of a segment: 0xE8 makes it 0xE800, which is address 0xE8000.
    Change Made;
    // The complete output for the row, in order: one line too many, one too few or two swapped
    // fail it.
    std::vector<std::string> Lines;
  } Cases[] = {
      {"a baseboard cut before its spare bytes", Resize(kBoard, 0x0F),
       {"Base Board Information, Length: the table has 0x0F, the driver publishes 0x11",
        "Base Board Information, bytes no field covers: the table has nothing, the driver "
        "publishes 0x0F-0x10: 00 00"}},
      {"a chassis with two more bytes", Both(Resize(kChassis, 0x1A), SetByte(kChassis, 0x19, 7)),
       {"Chassis Information, Length: the table has 0x1A, the driver publishes 0x18",
        "Chassis Information, bytes no field covers: the table has 0x16-0x19: 00 00 00 07, the "
        "driver publishes 0x16-0x17: 00 00"}},
      {"a system record of SMBIOS 2.1, without SKU Number and Family", Resize(kSystem, 0x19),
       {"System Information, Length: the table has 0x19, the driver publishes 0x1B",
        "System Information, SKU Number: the table has nothing, the driver publishes "
        "\"QV7420-W-EU-32G\"",
        "System Information, Family: the table has nothing, the driver publishes "
        "\"QV-7000 Workstations\""}},
      {"a BIOS record cut inside its last field", Resize(kBios, 0x19),
       {"BIOS Information, Length: the table has 0x19, the driver publishes 0x1A",
        "BIOS Information, ROM Size, extended: the table has nothing, the driver publishes 0x0020",
        "BIOS Information, bytes no field covers: the table has 0x18: 20, the driver publishes "
        "nothing"}},
      {"no string", SetByte(kSystem, 0x07, 0),
       {"System Information, Serial Number: the table has no string, the driver publishes "
        "\"QV7420-2403-000187\""}},
      {"a string number past the set", SetByte(kBios, 0x04, 9),
       {"BIOS Information, Vendor: the table has string 9, past its 3 strings, the driver "
        "publishes \"QV\""}},
      {"text that is not printable", SetFieldString(kBoard, 0x07, "MB\t\"7\"\xE9"),
       {"Base Board Information, Serial Number: the table has \"MB\\x09\\x227\\x22\\xE9\", the "
        "driver publishes \"MB74A2403C0187\""}},
      {"the lock bit of the chassis type", SetByte(kChassis, 0x05, 0x81),
       {"Chassis Information, Lock: the table has 0x80, the driver publishes 0x00"}},
      {"one OEM string more", [](std::vector<Layout> &Table) {
         // The count and the set grow together, so the fifth string is there to be read. The
         // language row below raises only its count, and its sixteenth entry is therefore reported
         // as past the set.
         Table[kOem].Formatted[0x04] = 5;
         Table[kOem].Strings.push_back("EXTRA");
       },
       {"OEM Strings, Count: the table has 0x05, the driver publishes 0x04",
        "OEM Strings, String 5: the table has \"EXTRA\", the driver publishes nothing"}},
      {"languages counted past the set", SetByte(kLanguage, 0x04, 16),
       {"BIOS Language Information, Installable Languages: the table has 0x10, the driver "
        "publishes 0x0F",
        "BIOS Language Information, Installable Language 16: the table has string 16, past its 15 "
        "strings, the driver publishes nothing"}},
      {"a BIOS revision", SetByte(kBios, 0x15, 3),
       {"BIOS Information, BIOS Revision: the table has 17.3, the driver publishes 17.2"}},
      {"the BIOS address", SetByte(kBios, 0x07, 0xE8),
       {"BIOS Information, Address: the table has 0xE8000, the driver publishes 0xF0000"}},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Name);
    // Fresh records for each row, so that the changes do not add up.
    std::vector<Layout> Records = AsLayouts(Published());
    Row.Made(Records);
    TableComparison Compared = Compare(MachineTable(Records));
    EXPECT_THAT(Compared.Lines, ElementsAreArray(Row.Lines));
    // Holds because each line in these rows is a field that differs; a line about the table or
    // about a record it lacks would not be counted here.
    EXPECT_EQ(Compared.Fields, Row.Lines.size());
    // A row changes one record only, so five still match however many lines it gives.
    EXPECT_EQ(Compared.Matching, 5u);
    EXPECT_FALSE(Compared.AllMatch());
  }
}

// The driver writes Chassis Handle 0x0000, a constant: on the host that is its own BIOS record's
// handle, on a machine whatever the firmware numbered 0. A driver that linked its baseboard to
// its chassis would write the chassis record's handle, which moves with the firmware's handles.
TEST(TableComparisonTest, AHandleFieldIsTheDriversConstantOrTheRecordItNames) {
  const std::vector<SmbiosRecord> Records = Published(), Renumbered = Published(0x0100);
  // Takes its records by value and returns the changed copy, leaving the caller's as the driver
  // wrote them. Each run is given its own chassis handle, so the field moves between the two runs
  // and can be recognised as a link; on the first run it is 0x0003.
  auto Linked = [](std::vector<SmbiosRecord> Linking) {
    for (SmbiosRecord &Record : Linking) {
      // The baseboard is found by its type, 2; its Chassis Handle is the word at 0x0B, low byte
      // first.
      if (Record.Type() == 2) {
        Record.Bytes[0x0B] = static_cast<uint8_t>(Linking[kChassis].Handle);
        Record.Bytes[0x0C] = static_cast<uint8_t>(Linking[kChassis].Handle >> 8);
      }
    }
    return Linking;
  };
  const uint16_t Chassis = MachineHandle(kChassis);  // 0x0029
  struct Case {
    const char *Name;
    // Whether the driver's records, on both runs, link the baseboard to the chassis.
    bool Linking;
    // What the table's baseboard holds in Chassis Handle, whatever the driver published.
    uint16_t InTable;
    // False takes the chassis record out of the table, so that a link has nothing to lead to.
    bool WithChassis;
    std::vector<std::string> Lines;
  } Cases[] = {
      {"the constant, naming no structure in the table", false, 0x0000, true, {}},
      {"the constant, where the table names the chassis", false, Chassis, true,
       {"Base Board Information, Chassis Handle: the table has 0x0029 (Chassis Information), the "
        "driver publishes 0x0000"}},
      {"a link to the chassis, at its handle in the table", true, Chassis, true, {}},
      {"a link, the table holding the host's handle", true, 0x0003, true,
       {"Base Board Information, Chassis Handle: the table has 0x0003 (no structure), the driver "
        "publishes the handle of its Chassis Information record (0x0029 in the table)"}},
      {"a link to a chassis the table lacks", true, Chassis, false,
       {"Base Board Information, Chassis Handle: the table has 0x0029 (no structure), the driver "
        "publishes the handle of its Chassis Information record, which the table lacks",
        "Chassis Information: the table holds none"}},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Name);
    // Built from the records without the link: the table's side is set by InTable alone, and
    // linking changes only what it is compared with.
    std::vector<Layout> Table = AsLayouts(Records);
    Table[kBoard].Formatted[0x0B] = static_cast<uint8_t>(Row.InTable);
    Table[kBoard].Formatted[0x0C] = static_cast<uint8_t>(Row.InTable >> 8);
    // The handles MachineTable would give, written out so that erasing the chassis leaves a gap at
    // 0x0029. MachineTable would number the remaining records without a gap and give 0x0029 to the
    // OEM strings, and the row's "no structure" would not hold.
    std::vector<uint16_t> Handles = {0x0020, 0x0023, 0x0026, Chassis, 0x002C, 0x002F};
    if (!Row.WithChassis) {
      // Record and handle go together, or the records behind the chassis would take the wrong
      // handles. The baseboard has been edited by now, and it stands before the chassis, so its
      // index is not affected.
      Table.erase(Table.begin() + kChassis);
      Handles.erase(Handles.begin() + kChassis);
    }
    // Both runs are linked or neither is, since the difference between them is what shows a link.
    TableComparison Compared =
        Row.Linking ? Compare(TableOf(Table, Handles), Linked(Records), Linked(Renumbered))
                    : Compare(TableOf(Table, Handles), Records, Renumbered);
    EXPECT_THAT(Compared.Lines, ElementsAreArray(Row.Lines));
  }
}

TEST(TableComparisonTest, ContainedObjectHandlesAreComparedOneByOne) {
  // A baseboard that holds the chassis: one handle, linked on both runs.
  auto Holding = [](std::vector<SmbiosRecord> Records) {
    // A reference into the by-value parameter, so the edits land in the copy that is returned.
    std::vector<uint8_t> &Board = Records[kBoard].Bytes;
    // The count at 0x0E says how many two-byte handles follow from 0x0F. With a count of 1 the
    // handle fills 0x0F-0x10, bytes the record already has, so its Length of 0x11 stays right.
    Board[0x0E] = 1;
    Board[0x0F] = static_cast<uint8_t>(Records[kChassis].Handle);
    Board[0x10] = static_cast<uint8_t>(Records[kChassis].Handle >> 8);
    return Records;
  };
  const std::vector<SmbiosRecord> Records = Holding(Published());
  // Taken from the changed records, so the table's baseboard has the count of 1 as well.
  std::vector<Layout> Table = AsLayouts(Records);
  // The machine's chassis is at 0x0029, the host's at 0x0003. The bytes differ, but both name the
  // chassis record, so no line is expected.
  Table[kBoard].Formatted[0x0F] = static_cast<uint8_t>(MachineHandle(kChassis));
  Table[kBoard].Formatted[0x10] = 0;
  EXPECT_THAT(Compare(MachineTable(Table), Records, Holding(Published(0x0100))).Lines, IsEmpty());

  // A second handle the driver does not publish, naming the baseboard itself.
  Table[kBoard].Formatted[0x0E] = 2;
  // Two handles from 0x0F need 0x0F + 2 * 2 = 0x13 bytes.
  Table[kBoard].Resize(0x13);
  // Only the low byte is written; the high byte at 0x12 is the zero that Resize added, which makes
  // 0x0026. The first handle still matches, so only the second gets a line of its own.
  Table[kBoard].Formatted[0x11] = static_cast<uint8_t>(MachineHandle(kBoard));
  EXPECT_THAT(Compare(MachineTable(Table), Records, Holding(Published(0x0100))).Lines,
              ElementsAreArray({
                  "Base Board Information, Length: the table has 0x13, the driver publishes 0x11",
                  "Base Board Information, Contained Object Handles: the table has 0x02, the "
                  "driver publishes 0x01",
                  "Base Board Information, Contained Object Handle 2: the table has 0x0026 (Base "
                  "Board Information), the driver publishes nothing",
              }));
}

// A break in the table matters only by what it hides: behind the driver's records it gives a line
// and all still match, before one of them that record counts as missing.
TEST(TableComparisonTest, AReaderStopsAtAStructureThatIsNotWhole) {
  std::vector<uint8_t> Table = MachineTable(AsLayouts(Published()));
  // After the six: a structure whose Length is below its header.
  std::vector<uint8_t> After(Table.begin(), Table.end() - 6);  // without end-of-table
  // Type 4 with Length 2, where the header alone takes 4 bytes.
  const std::vector<uint8_t> Broken = Hex("04 02 40 00 00 00");
  After.insert(After.end(), Broken.begin(), Broken.end());
  TableComparison Compared = Compare(After);
  // The offset is that of the broken structure's first byte, which is the size of what stood
  // before it.
  EXPECT_THAT(Compared.Lines,
              ElementsAreArray({"Table: a reader stops at offset " +
                                host::Hex(After.size() - Broken.size(), 4) +
                                ", at a Length of 0x02, shorter than the header; nothing after it "
                                "is compared"}));
  // The line about the stop is no difference: the six records were read before it.
  EXPECT_TRUE(Compared.AllMatch());

  // Before the last: that one is not read.
  std::vector<Layout> Records = AsLayouts(Published());
  // The language record is the last of the six; it is left off here and put back incomplete below.
  std::vector<uint8_t> Cut = MachineTable({Records.begin(), Records.end() - 1});
  Cut.resize(Cut.size() - 6);
  std::vector<uint8_t> Language = Records[kLanguage].Bytes();
  Cut.insert(Cut.end(), Language.begin(), Language.end() - 2);  // no double NUL
  Compared = Compare(Cut);
  EXPECT_EQ(Compared.Missing, 1u);
  // Only the last line is compared, as the text about the stop comes ahead of it.
  EXPECT_EQ(Compared.Lines.back(), "BIOS Language Information: the table holds none");
  EXPECT_FALSE(Compared.AllMatch());
}

// ---------------------------------------------------------------------------------------------
// smbios-sim --compare

class CompareToolTest : public TempFolderTest {
 protected:
  // Puts the table behind an entry point of version 3.1 and returns the path, ready for the
  // command line.
  std::string Dump(const char *Name, const std::vector<uint8_t> &Table) {
    std::string Path = PathOf(Name);
    WriteFile(Path, BuildDmidecodeDump(Table, 3, 1));
    return Path;
  }
  std::string Describe(const char *Name, const std::string &Text) {
    std::string Path = PathOf(Name);
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the tool is run.
    std::ofstream(Path) << Text;
    return Path;
  }
};

TEST_F(CompareToolTest, ATableHoldingTheRecordsPassesAsADumpAndAsASysfsFolder) {
  const std::string Own = PathOf("own.bin");
  // ASSERT, because without this file the comparisons below would fail for another reason than the
  // one tested.
  ASSERT_EQ(RunTool("--dump " + Own).ExitCode, 0);
  ToolRun Out = RunTool("--compare " + Own);
  EXPECT_EQ(Out.ExitCode, 0) << Out.Output;
  EXPECT_EQ(Out.Output, Own + ": 6 of the driver's 6 records match\n");

  // The same table at a machine's handles, as Linux lays it out.
  std::vector<uint8_t> Machine = BuildDmidecodeDump(MachineTable(AsLayouts(Published())), 3, 1);
  const std::string Folder = PathOf("tables");
  std::filesystem::create_directories(Folder);
  // In the dump the entry point takes the first 0x18 bytes and the table starts at 0x20. sysfs
  // keeps the two as separate files, so the bytes between them go into neither.
  WriteFile(Folder + "/smbios_entry_point", {Machine.begin(), Machine.begin() + 0x18});
  WriteFile(Folder + "/DMI", {Machine.begin() + 0x20, Machine.end()});
  Out = RunTool(std::string(REFERENCE_PLATFORM) + " --compare " + Folder);
  EXPECT_EQ(Out.ExitCode, 0) << Out.Output;
  EXPECT_EQ(Out.Output, Folder + ": 6 of the driver's 6 records match\n");
}

TEST_F(CompareToolTest, APlantedDifferenceIsFoundAndNamed) {
  // A type 1 record of the firmware's own, standing before the driver's.
  const Layout Firmware{Hex("01 1B 10 00 01 02 00 00  00 00 00 00 00 00 00 00"
                            "00 00 00 00 00 00 00 00  06 00 00"),
                        {"QV", "QV-7420 Workstation"}};
  // The summaries leave out the path in front and the count of hardware IDs behind, both of which
  // are added in the loop.
  const std::string kOneField =
      "5 of the driver's 6 records match: 1 field differs, 0 missing, 0 more than once";
  const std::string kTwoFields =
      "5 of the driver's 6 records match: 2 fields differ, 0 missing, 0 more than once";
  struct Case {
    const char *Name;
    // The UUID row sets the first byte of the field, shown last in the first group because that
    // group is stored low byte first: 3f6b2a91 becomes 3f6b2a90. The handle row writes 0x29, which
    // is the chassis's handle in MachineTable. With the firmware's record in front, the BIOS
    // record moves to 0x0023 and the driver's system record to 0x0026; manufacturer and product
    // are equal in both, which leaves five fields.
    Change Made;
    std::vector<std::string> Lines;
    // A type found more than once keeps its record from counting as a match even when no field
    // differs, as the doubled language record shows: 0 fields differ, yet 5 of 6 match.
    std::string Summary;
  } Cases[] = {
      {"BIOS version", SetFieldString(kBios, 0x05, "QV74 Ver. 01.17.03"),
       {"BIOS Information, Version: the table has \"QV74 Ver. 01.17.03\", the driver publishes "
        "\"QV74 Ver. 01.17.02\""},
       kOneField},
      {"system UUID", SetByte(kSystem, 0x08, 0x90),
       {"System Information, UUID: the table has 3f6b2a90-7c4e-4d8a-b5e2-19c07a4d6e83, the "
        "driver publishes 3f6b2a91-7c4e-4d8a-b5e2-19c07a4d6e83"},
       kOneField},
      {"system serial and family", Both(SetFieldString(kSystem, 0x07, "X"),
                                        SetFieldString(kSystem, 0x1A, "Y")),
       {"System Information, Serial Number: the table has \"X\", the driver publishes "
        "\"QV7420-2403-000187\"",
        "System Information, Family: the table has \"Y\", the driver publishes "
        "\"QV-7000 Workstations\""},
       kTwoFields},
      {"baseboard product", SetFieldString(kBoard, 0x05, "8A2E"),
       {"Base Board Information, Product Name: the table has \"8A2E\", the driver publishes "
        "\"8A2F\""},
       kOneField},
      {"baseboard chassis handle", SetByte(kBoard, 0x0B, 0x29),
       {"Base Board Information, Chassis Handle: the table has 0x0029 (Chassis Information), "
        "the driver publishes 0x0000"},
       kOneField},
      {"chassis type and asset tag",
       Both(SetByte(kChassis, 0x05, 0x03), SetFieldString(kChassis, 0x08, "QV-ASSET-000188")),
       {"Chassis Information, Type: the table has 0x03, the driver publishes 0x01",
        "Chassis Information, Asset Tag: the table has \"QV-ASSET-000188\", the driver "
        "publishes \"QV-ASSET-000187\""},
       kTwoFields},
      {"OEM string", SetString(kOem, 2, "BUILDID#21WX;"),
       {"OEM Strings, String 2: the table has \"BUILDID#21WX;\", the driver publishes "
        "\"BUILDID#21WW;\""},
       kOneField},
      {"current language", SetByte(kLanguage, 0x15, 3),
       {"BIOS Language Information, Currently Installed Language: the table has \"esES\", the "
        "driver publishes \"deDE\""},
       kOneField},
      {"a missing chassis",
       [](std::vector<Layout> &Table) { Table.erase(Table.begin() + kChassis); },
       {"Chassis Information: the table holds none"},
       "5 of the driver's 6 records match: 0 fields differ, 1 missing, 0 more than once"},
      {"the firmware's system record first",
       [&Firmware](std::vector<Layout> &Table) { Table.insert(Table.begin(), Firmware); },
       {"System Information: the table holds 2 of this type (handles 0x0020, 0x0026); a reader "
        "takes the first, 0x0020, which is compared",
        "System Information, Version: the table has no string, the driver publishes \" \"",
        "System Information, Serial Number: the table has no string, the driver publishes "
        "\"QV7420-2403-000187\"",
        "System Information, UUID: the table has 00000000-0000-0000-0000-000000000000, the "
        "driver publishes 3f6b2a91-7c4e-4d8a-b5e2-19c07a4d6e83",
        "System Information, SKU Number: the table has no string, the driver publishes "
        "\"QV7420-W-EU-32G\"",
        "System Information, Family: the table has no string, the driver publishes "
        "\"QV-7000 Workstations\""},
       "5 of the driver's 6 records match: 5 fields differ, 0 missing, 1 more than once"},
      {"the language record twice, the same",
       [](std::vector<Layout> &Table) { Table.push_back(Table[kLanguage]); },
       {"BIOS Language Information: the table holds 2 of this type (handles 0x002F, 0x0032); a "
        "reader takes the first, 0x002F, which is compared"},
       "5 of the driver's 6 records match: 0 fields differ, 0 missing, 1 more than once"},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Name);
    std::vector<Layout> Records = AsLayouts(Published());
    Row.Made(Records);
    // The same file is written again for each row.
    const std::string Path = Dump("planted.bin", MachineTable(Records));
    ToolRun Out = RunTool("--compare " + Path);
    // Status 1 stands for a comparison that was made and found differences; 2 is for one that
    // could not be made.
    EXPECT_EQ(Out.ExitCode, 1);
    std::string Expected;
    for (const std::string &Line : Row.Lines) {
      Expected += Line + "\n";
    }
    // The hardware IDs a difference moves (tests/KeyReportTest.cpp) are counted in the summary.
    std::string Shown;
    size_t Ids = 0;
    std::istringstream Lines(Out.Output);
    // Splits the output in two: lines that begin with HardwareID- are only counted, the others are
    // kept in order. rfind with position 0 looks at the start of the line only. The casts to void
    // give both branches of the conditional the same type.
    for (std::string Line; std::getline(Lines, Line);) {
      (Line.rfind("HardwareID-", 0) == 0 ? (void)Ids++ : (void)(Shown += Line + "\n"));
    }
    // The number comes from the output itself, so this checks that the summary agrees with the
    // lines above it, not which IDs a row moves.
    const std::string Keys =
        Ids == 0 ? "" : ", " + std::to_string(Ids) + " of the 15 hardware IDs differ";
    EXPECT_EQ(Shown, Expected + Path + ": " + Row.Summary + Keys + "\n");
  }
}

// A machine's variables from its efivarfs, the rest from the description.
TEST_F(CompareToolTest, TheVariablesComeFromTheEfivarsFolderWhenGiven) {
  const std::string Machine = Describe("machine.json", R"({
      "manufacturingData": {"SerialNumber": "SN-B",
                            "SystemUuid": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]},
      "buildId": "B2"})");
  const std::string Described = Describe("described.json", R"({
      "manufacturingData": {"SerialNumber": "SN-A"}})");
  const std::string Table = PathOf("machine.bin");
  const std::string Vars = PathOf("efivars");
  // Table and variables are written from the same description, so together they stand for one
  // machine.
  ASSERT_EQ(RunTool(Machine + " --dump " + Table).ExitCode, 0);
  ASSERT_EQ(RunTool(Machine + " --write-efivars " + Vars).ExitCode, 0);

  // The description says SN-A and has no UUID or build ID; the match shows that the values from
  // the folder take precedence over it.
  ToolRun Out = RunTool(Described + " --efivars " + Vars + " --compare " + Table);
  EXPECT_EQ(Out.ExitCode, 0) << Out.Output;
  EXPECT_EQ(Out.Output, Table + ": 6 of the driver's 6 records match\n");

  // The same call without the folder, so the driver runs on the description's values. Four fields
  // differ in three records, as the system record has two of them, which leaves 3 of 6. The UUID
  // bytes 1 to 16 read 04030201-0605-0807 at first because the first three groups are stored low
  // byte first. None of the four fields moves a hardware ID, so the output has no such lines.
  Out = RunTool(Described + " --compare " + Table);
  EXPECT_EQ(Out.ExitCode, 1);
  EXPECT_EQ(Out.Output,
            "System Information, Serial Number: the table has \"SN-B\", the driver publishes "
            "\"SN-A\"\n"
            "System Information, UUID: the table has 04030201-0605-0807-090a-0b0c0d0e0f10, the "
            "driver publishes 00000000-0000-0000-0000-000000000000\n"
            "Chassis Information, Serial Number: the table has \"SN-B\", the driver publishes "
            "\"SN-A\"\n"
            "OEM Strings, String 2: the table has \"BUILDID#B2;\", the driver publishes "
            "\"BUILDID#;\"\n" +
                Table + ": 3 of the driver's 6 records match: 4 fields differ, 0 missing, 0 more "
                        "than once\n");
}

// A 3.x table whose bytes stop before its end-of-table structure, as a machine's broken table
// shows in sysfs: the records before the break are compared, the rest are missing.
TEST_F(CompareToolTest, A3xTableThatStopsWithoutItsEndIsComparedUpToWhereItBreaks) {
  const std::string Own = PathOf("own.bin");
  ASSERT_EQ(RunTool("--dump " + Own).ExitCode, 0);
  std::vector<uint8_t> Whole = FileBytes(Own);
  const std::string Cut = PathOf("cut.bin");
  // The end-of-table structure takes only 6 of the 40 bytes; the rest come off the language
  // record, the last one, which is then no longer whole.
  WriteFile(Cut, {Whole.begin(), Whole.end() - 40});
  ToolRun Out = RunTool("--compare " + Cut);
  // A broken table is still compared, so the status is 1 and not 2.
  EXPECT_EQ(Out.ExitCode, 1);
  EXPECT_THAT(Out.Output, ::testing::HasSubstr("BIOS Language Information: the table holds none"));
  EXPECT_THAT(Out.Output, ::testing::HasSubstr("5 of the driver's 6 records match"));
}

TEST_F(CompareToolTest, WhatCannotBeReadEndsWithAMessageAndStatusTwo) {
  const std::string Own = PathOf("own.bin");
  ASSERT_EQ(RunTool("--dump " + Own).ExitCode, 0);
  std::vector<uint8_t> Whole = FileBytes(Own);
  // The start of an entry point that needs 0x18 bytes, so it is recognised but too short; the
  // message gives the 16 that are there.
  WriteFile(PathOf("cut.bin"), {Whole.begin(), Whole.begin() + 0x10});
  WriteFile(PathOf("text.bin"), Bytes("not a table"));
  WriteFile(PathOf("empty.bin"), {});
  std::filesystem::create_directories(PathOf("no-dmi"));
  // A whole entry point, so that DMI is the only thing the folder lacks.
  WriteFile(PathOf("no-dmi/smbios_entry_point"), {Whole.begin(), Whole.begin() + 0x18});
  // With the SMBIOS protocol switched off the driver has nowhere to publish. An empty set of
  // records must be refused, since comparing it would find no difference in any table.
  const std::string NoSmbios = Describe("no-smbios.json", R"({"protocols": {"smbios": false}})");
  struct Case {
    const char *Name;
    std::string Arguments;
    // Looked for as a part of the output, so other text may stand around it.
    std::string Message;
  } Cases[] = {
      {"no table there", "--compare " + PathOf("none.bin"),
       "smbios-sim: cannot read " + PathOf("none.bin") + ": No such file or directory"},
      {"an empty file", "--compare " + PathOf("empty.bin"),
       "smbios-sim: " + PathOf("empty.bin") + " is empty"},
      {"not a dump", "--compare " + PathOf("text.bin"),
       "smbios-sim: " + PathOf("text.bin") + " is not an SMBIOS dump: no SMBIOS entry point"},
      {"a dump cut short in its entry point", "--compare " + PathOf("cut.bin"),
       "smbios-sim: " + PathOf("cut.bin") + " is not an SMBIOS dump: the entry point is 16 bytes"},
      {"a folder without DMI", "--compare " + PathOf("no-dmi"),
       "smbios-sim: " + PathOf("no-dmi") + " is a folder without DMI"},
      {"a description that cannot be read", PathOf("none.json") + " --compare " + Own,
       "smbios-sim: " + PathOf("none.json") + ": cannot be read"},
      {"an efivars folder that is not there", "--efivars " + PathOf("none") + " --compare " + Own,
       "smbios-sim: " + PathOf("none") + ": is not a folder that can be read"},
      {"a platform whose driver publishes nothing", NoSmbios + " --compare " + Own,
       "smbios-sim: " + NoSmbios + ": the driver publishes no records on this platform"},
      {"no table named", "--compare", "--compare needs a value"},
      {"with --dump", "--compare " + Own + " --dump " + PathOf("d.bin"),
       "--compare takes a DESCRIPTION.json and --efivars only"},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Name);
    ToolRun Out = RunTool(Row.Arguments);
    EXPECT_EQ(Out.ExitCode, 2);
    EXPECT_THAT(Out.Output, ::testing::HasSubstr(Row.Message));
    // A failure must not print a summary, which could be taken for the result of a comparison.
    EXPECT_THAT(Out.Output, ::testing::Not(::testing::HasSubstr("records match")));
  }
}

}  // namespace
}  // namespace host::testing
