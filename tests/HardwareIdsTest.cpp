// The CHIDs of host/table/HardwareIds.h against fwupd's own (`FWUPD_SYSFSFWDIR=DIR fwupdtool hwids`
// on the table laid out as DIR/dmi/tables/{smbios_entry_point,DMI}): every CHID we compute is
// fwupd's, and fwupd leaves out exactly the ones we leave out. Judged on tables made for the
// corners of fwupd's reading, on every description we ship, and on the boot sweep's generated
// platforms. The modalias is judged by the kernel itself, in the OS boots (tests/os-boot.sh).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "host/description/Description.h"
#include "host/table/DumpWriter.h"
#include "host/table/HardwareIds.h"
#include "host/firmware/HostFirmware.h"
#include "tests/HostFixture.h"
#include "tests/RecordLayout.h"
#include "tools/boot-check/Generator.h"

namespace host::testing {
namespace {

namespace fs = std::filesystem;

// fwupd's lines under "Hardware IDs", HardwareID-0 to 14 and then its own three: "{CHID}   <-
// FIELDS" or why it made none.
std::vector<std::string> FwupdHardwareIds(const fs::path &Folder, const std::vector<uint8_t> &Table) {
  fs::create_directories(Folder / "dmi" / "tables");
  std::vector<uint8_t> Dump = BuildDmidecodeDump(Table, 3, 1);
  WriteFile((Folder / "dmi/tables/smbios_entry_point").string(),
            std::vector<uint8_t>(Dump.begin(), Dump.begin() + Dump[6]));
  WriteFile((Folder / "dmi/tables/DMI").string(), std::vector<uint8_t>(Dump.begin() + 0x20, Dump.end()));
  ToolRun Run = RunCommand("FWUPD_SYSFSFWDIR='" + Folder.string() +
                           "' fwupdtool hwids 2>/dev/null");
  std::vector<std::string> Lines;
  std::istringstream Stream(Run.Output);
  bool Under = false;
  for (std::string Line;
       std::getline(Stream, Line) && Lines.size() < kHardwareIdCount + kFwupdIdCount;) {
    if (Line == "Hardware IDs") {
      Under = true;
      std::getline(Stream, Line);  // its underline
    } else if (Under) {
      Lines.push_back(Line);
    }
  }
  return Lines;
}

// The differences between our keys and fwupd's lines, one text each.
std::vector<std::string> Disagreements(const DerivedKeys &Ours, const std::vector<std::string> &Fwupd) {
  if (Fwupd.size() != kHardwareIdCount + kFwupdIdCount) {
    return {"fwupd printed " + std::to_string(Fwupd.size()) + " hardware ID lines"};
  }
  std::vector<std::string> Out;
  std::vector<HardwareId> All(Ours.Ids.begin(), Ours.Ids.end());
  All.insert(All.end(), Ours.FwupdIds.begin(), Ours.FwupdIds.end());
  for (const HardwareId &Id : All) {
    const std::string &Theirs = Fwupd[Id.Number];
    const bool TheyHaveOne = Theirs.size() > 38 && Theirs[0] == '{' && Theirs[37] == '}';
    if (Id.Chid.empty() ? TheyHaveOne
                        : Theirs != "{" + Id.Chid + "}   <- " + FieldList(Id)) {
      Out.push_back(Id.Name + ": ours " +
                    (Id.Chid.empty() ? "none (" + Id.LeftOut + ")" : Id.Chid) + ", fwupd's \"" +
                    Theirs + "\"");
    }
  }
  return Out;
}

// Runs fwupd on each named table, a few at a time, and expects it to agree with us on all.
void ExpectFwupdAgrees(const std::vector<std::pair<std::string, std::vector<uint8_t>>> &Tables,
                       const fs::path &Folder) {
  const size_t Parallel = std::clamp<size_t>(std::thread::hardware_concurrency() / 4, 1, 4);
  for (size_t Start = 0; Start < Tables.size(); Start += Parallel) {
    std::vector<std::future<std::vector<std::string>>> Runs;
    for (size_t Index = Start; Index < std::min(Tables.size(), Start + Parallel); Index++) {
      Runs.push_back(std::async(std::launch::async, [&, Index] {
        return FwupdHardwareIds(Folder / std::to_string(Index), Tables[Index].second);
      }));
    }
    for (size_t Index = Start; Index < Start + Runs.size(); Index++) {
      const std::vector<uint8_t> &Table = Tables[Index].second;
      for (const std::string &Problem :
           Disagreements(DeriveKeys(Table.data(), Table.size()), Runs[Index - Start].get())) {
        ADD_FAILURE() << Tables[Index].first << ": " << Problem;
      }
    }
  }
}

// The table the driver leaves on a platform description's text.
std::vector<uint8_t> DriverTable(const std::string &Text, const std::string &Name) {
  PlatformDescription Description = ParseDescription(Text, Name);
  HostFirmware Firmware(Description.Options);
  ApplyDescription(Description, Firmware);
  Firmware.RunDriver();
  std::vector<uint8_t> Dump = Firmware.DmidecodeDump();
  return std::vector<uint8_t>(Dump.begin() + 0x20, Dump.end());
}

class HardwareIdsFwupdTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (RunCommand("command -v fwupdtool >/dev/null").ExitCode != 0) {
      GTEST_FAIL() << "fwupdtool is missing (make deps installs fwupd)";
    }
  }
};

// ---------------------------------------------------------------------------------------------
// Tables made for the corners of fwupd's reading

std::vector<uint8_t> Structure(uint8_t Type, uint16_t Handle, std::vector<uint8_t> Formatted,
                               const std::vector<std::string> &Strings) {
  const uint8_t Header[] = {Type, static_cast<uint8_t>(4 + Formatted.size()),
                            static_cast<uint8_t>(Handle), static_cast<uint8_t>(Handle >> 8)};
  Formatted.insert(Formatted.begin(), Header, Header + 4);
  return Layout{Formatted, Strings}.Bytes();
}

// The identity records of a machine, each part open to a case's change.
struct Machine {
  std::vector<uint8_t> Bios = {1, 2, 0, 0xF0, 3, 0xFF, 0x80, 0x99, 0x09, 0x3C, 0,    0,
                               0, 0, 0x03, 0x0C, 0x11, 0x02, 0xFF, 0xFF, 0x20, 0x00};
  std::vector<std::string> BiosStrings = {"QV", "QV74 Ver. 01.17.02", "03/15/2024"};
  std::vector<uint8_t> System = {1, 2, 3, 4, 0x91, 0x2A, 0x6B, 0x3F, 0x4E, 0x7C, 0x8A, 0x4D,
                                 0xB5, 0xE2, 0x19, 0xC0, 0x7A, 0x4D, 0x6E, 0x83, 6, 5, 6};
  std::vector<std::string> SystemStrings = {"QV", "QV-7420 Workstation", " ", "S1",
                                            "QV7420-W-EU-32G", "QV-7000 Workstations"};
  std::vector<uint8_t> Board = {1, 2, 3, 4, 5, 0x09, 6, 0, 0, 0x0A, 0};
  std::vector<std::string> BoardStrings = {"QV", "8A2F", " ", "B1", " ", " "};
  std::vector<uint8_t> Chassis = {1, 0x03, 2, 3, 4, 3, 3, 3, 2, 0, 0, 0, 0, 0, 0, 0};
  std::vector<std::string> ChassisStrings = {"QV", " ", "S1", "T1"};
  bool HasBios = true, HasSystem = true, HasBoard = true, HasChassis = true;
  std::vector<uint8_t> Before;  // structures ahead of the identity records

  std::vector<uint8_t> Table() const {
    std::vector<uint8_t> Out = Before;
    auto Add = [&](bool Has, uint8_t Type, const std::vector<uint8_t> &Formatted,
                   const std::vector<std::string> &Strings) {
      if (Has) {
        std::vector<uint8_t> Bytes = Structure(Type, Type, Formatted, Strings);
        Out.insert(Out.end(), Bytes.begin(), Bytes.end());
      }
    };
    Add(HasBios, 0, Bios, BiosStrings);
    Add(HasSystem, 1, System, SystemStrings);
    Add(HasBoard, 2, Board, BoardStrings);
    Add(HasChassis, 3, Chassis, ChassisStrings);
    const uint8_t End[] = {0x7F, 4, 0xFF, 0xFE, 0, 0};
    Out.insert(Out.end(), End, End + sizeof(End));
    return Out;
  }
};

TEST_F(HardwareIdsFwupdTest, AgreesOnTablesMadeForTheCornersOfItsReading) {
  const struct {
    const char *What;
    std::function<void(Machine &)> Change;
  } kCases[] = {
      {"the machine as it is", [](Machine &) {}},
      // String numbers: none, past the set, an empty set (read as one empty string).
      {"Manufacturer string number 0", [](Machine &M) { M.System[0] = 0; }},
      {"Manufacturer past the set", [](Machine &M) { M.System[0] = 9; }},
      {"BIOS record with an empty string set", [](Machine &M) { M.BiosStrings.clear(); }},
      {"BIOS record with an empty set, vendor and version string 1",
       [](Machine &M) { M.BiosStrings.clear(), M.Bios[1] = 1; }},
      // Blanks: placeholders, blanks around the text, the characters fwupd strips and keeps.
      {"Manufacturer a placeholder", [](Machine &M) { M.SystemStrings[0] = " "; }},
      {"ProductSku a placeholder", [](Machine &M) { M.SystemStrings[4] = " "; }},
      {"ProductSku spaces", [](Machine &M) { M.SystemStrings[4] = "   "; }},
      {"Manufacturer blanks around", [](Machine &M) { M.SystemStrings[0] = "  Q V  "; }},
      {"Manufacturer tabs and blanks", [](Machine &M) { M.SystemStrings[0] = "\t Q V \t"; }},
      {"Manufacturer space and tab", [](Machine &M) { M.SystemStrings[0] = " \t"; }},
      {"Manufacturer tab and space", [](Machine &M) { M.SystemStrings[0] = "\t "; }},
      {"Manufacturer a tab", [](Machine &M) { M.SystemStrings[0] = "\t"; }},
      {"Manufacturer line ends", [](Machine &M) { M.SystemStrings[0] = "\r\nQV\r\n"; }},
      {"Manufacturer form feed", [](Machine &M) { M.SystemStrings[0] = "QV\f"; }},
      {"Manufacturer vertical tabs", [](Machine &M) { M.SystemStrings[0] = "\vQV \v"; }},
      {"Manufacturer with &", [](Machine &M) { M.SystemStrings[0] = "Q&V"; }},
      // Leading zeros go, after the leading spaces; a field of zeros is empty.
      {"BaseboardProduct 00AB", [](Machine &M) { M.BoardStrings[1] = "00AB"; }},
      {"Manufacturer zeros, spaces, zeros", [](Machine &M) { M.SystemStrings[0] = " 0 0A"; }},
      {"Manufacturer zeros and a tab", [](Machine &M) { M.SystemStrings[0] = "00\t"; }},
      {"ProductSku 0", [](Machine &M) { M.SystemStrings[4] = "0"; }},
      {"BiosVersion 01.17", [](Machine &M) { M.BiosStrings[1] = "01.17"; }},
      // Text beyond ASCII: UTF-8 is hashed as its characters, anything else not at all.
      {"ProductName Latin-1", [](Machine &M) { M.SystemStrings[1] = "Caf\xE9"; }},
      {"Family Latin-1 at the start", [](Machine &M) { M.SystemStrings[5] = "\xE9t\xE9"; }},
      {"ProductName UTF-8", [](Machine &M) { M.SystemStrings[1] = "Q\xC3\xA9V"; }},
      {"ProductName beyond U+FFFF", [](Machine &M) { M.SystemStrings[1] = "\xF0\x9F\x98\x80"; }},
      {"ProductName a surrogate", [](Machine &M) { M.SystemStrings[1] = "\xED\xA0\x80"; }},
      {"ProductName overlong", [](Machine &M) { M.SystemStrings[1] = "\xC0\xAF"; }},
      {"ProductName a driver's ?", [](Machine &M) { M.SystemStrings[1] = "QV-7420 ???"; }},
      // BiosVendor, which only fwupd's own three join to Manufacturer.
      {"BiosVendor Latin-1", [](Machine &M) { M.BiosStrings[0] = "Q\xC9"; }},
      {"BiosVendor string number 0", [](Machine &M) { M.Bios[0] = 0; }},
      {"BiosVendor a placeholder", [](Machine &M) { M.BiosStrings[0] = " "; }},
      // Bytes: release bytes in hex, the enclosure type with its lock bit, 0 as no digit.
      {"release bytes 0A 05", [](Machine &M) { M.Bios[16] = 0x0A, M.Bios[17] = 0x05; }},
      {"release bytes FF FF", [](Machine &M) { M.Bios[16] = M.Bios[17] = 0xFF; }},
      {"chassis type 0", [](Machine &M) { M.Chassis[1] = 0; }},
      {"chassis type 0x0A", [](Machine &M) { M.Chassis[1] = 0x0A; }},
      {"chassis type 0x8A (locked)", [](Machine &M) { M.Chassis[1] = 0x8A; }},
      // Lengths that stop short of a field.
      {"BIOS record 0x14 long", [](Machine &M) { M.Bios.resize(0x10); }},
      {"BIOS record 0x15 long", [](Machine &M) { M.Bios.resize(0x11); }},
      {"System record 0x19 long", [](Machine &M) { M.System.resize(0x15); }},
      {"System record 0x08 long", [](Machine &M) { M.System.resize(0x04); }},
      {"Board record 0x05 long", [](Machine &M) { M.Board.resize(1); }},
      {"Chassis record 0x05 long", [](Machine &M) { M.Chassis.resize(1); }},
      // Records missing, or twice.
      {"no BIOS record", [](Machine &M) { M.HasBios = false; }},
      {"no System record", [](Machine &M) { M.HasSystem = false; }},
      {"no Board record", [](Machine &M) { M.HasBoard = false; }},
      {"no Chassis record", [](Machine &M) { M.HasChassis = false; }},
      {"another System record first",
       [](Machine &M) {
         M.Before = Structure(1, 0x40, M.System, {"OTHER", "Other", " ", "S", "K", "F"});
       }},
  };
  std::vector<std::pair<std::string, std::vector<uint8_t>>> Tables;
  for (const auto &Case : kCases) {
    Machine Each;
    Case.Change(Each);
    Tables.emplace_back(Case.What, Each.Table());
  }
  ExpectFwupdAgrees(Tables, Folder);
}

// Every platform description we ship, the boot scenarios' without their boot keys.
TEST_F(HardwareIdsFwupdTest, AgreesOnEveryShippedDescription) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> Tables;
  for (const char *Where : {"platforms", "boot/scenarios"}) {
    for (const fs::directory_entry &Entry : fs::directory_iterator(fs::path(SOURCE_DIR) / Where)) {
      if (Entry.path().extension() != ".json") {
        continue;
      }
      nlohmann::json Text = nlohmann::json::parse(std::ifstream(Entry.path()));
      Text.erase("boot");
      Tables.emplace_back(Entry.path().string(),
                          DriverTable(Text.dump(), Entry.path().string()));
    }
  }
  ASSERT_GE(Tables.size(), 10u);
  ExpectFwupdAgrees(Tables, Folder);
}

// The boot sweep's generated platforms: odd text, blank fields, missing records.
TEST_F(HardwareIdsFwupdTest, AgreesOnGeneratedPlatforms) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> Tables;
  for (uint32_t Index = 0; Index < 200; Index++) {
    nlohmann::json Platform = bootcheck::GeneratePlatform(23, Index);
    Tables.emplace_back(Platform["name"].get<std::string>(),
                        DriverTable(Platform.dump(), "generated.json"));
  }
  ExpectFwupdAgrees(Tables, Folder);
}

// fwupd's "Hardware IDs" lines for the layout the tools write in Folder (--sysfs), whole.
std::vector<std::string> FwupdLinesOf(const fs::path &Folder) {
  ToolRun Run =
      RunCommand("FWUPD_SYSFSFWDIR='" + Folder.string() + "' fwupdtool hwids 2>/dev/null");
  std::vector<std::string> Lines;
  std::istringstream Stream(Run.Output);
  bool Under = false;
  for (std::string Line; std::getline(Stream, Line);) {
    if (Line == "Hardware IDs") {
      Under = true;
      std::getline(Stream, Line);
    } else if (Under && !Line.empty()) {
      Lines.push_back(Line);
    }
  }
  return Lines;
}

// What --chids prints of each ID, as fwupd would print it: "{CHID}   <- FIELDS", or "none".
std::vector<std::string> ChidsLines(const std::string &Output) {
  std::vector<std::string> Lines;
  std::istringstream Stream(Output);
  for (std::string Line; std::getline(Stream, Line);) {
    if (Line.rfind("  HardwareID-", 0) == 0 || Line.rfind("  fwupd-", 0) == 0) {
      const size_t Brace = Line.find_first_of("{n", 2 + Line.find(' ', 2));
      Lines.push_back(Line.compare(Brace, 4, "none") == 0 ? "none" : Line.substr(Brace));
    }
  }
  return Lines;
}

// smbios-sim --sysfs and smbios-id show --sysfs write the kernel's layout, which fwupd reads as
// it reads /sys/firmware: its eighteen IDs are the ones --chids prints, fwupd's own three included.
TEST_F(HardwareIdsFwupdTest, TheSysfsLayoutTheToolsWriteIsWhatFwupdReads) {
  const std::string Sim = SMBIOS_SIM, Id = SMBIOS_ID;
  const std::string Reference = SOURCE_DIR "/platforms/reference.json";
  const fs::path Store = Folder / "efivars", FromSim = Folder / "sim", FromId = Folder / "id";
  ASSERT_EQ(RunCommand(Sim + " " + Reference + " --write-efivars " + Store.string()).ExitCode, 0);
  ASSERT_EQ(RunCommand(Id + " set --efivars " + Store.string() +
                       " product=QV-7420S family=QV-7000S sku=SKU-S >/dev/null")
                .ExitCode,
            0);
  ASSERT_EQ(RunCommand(Sim + " --efivars " + Store.string() + " --sysfs " + FromSim.string() +
                       " >/dev/null")
                .ExitCode,
            0);
  ASSERT_EQ(RunCommand(Id + " show --efivars " + Store.string() + " --sysfs " +
                       FromId.string() + " >/dev/null")
                .ExitCode,
            0);
  ToolRun Chids = RunCommand(Sim + " --efivars " + Store.string() + " --chids");
  ASSERT_EQ(Chids.ExitCode, 0);
  const std::vector<std::string> Ours = ChidsLines(Chids.Output);
  ASSERT_EQ(Ours.size(), kHardwareIdCount + kFwupdIdCount) << Chids.Output;
  EXPECT_THAT(Chids.Output, ::testing::HasSubstr("  fwupd-14       {"));
  EXPECT_EQ(FwupdLinesOf(FromSim), Ours);
  EXPECT_EQ(FwupdLinesOf(FromId), Ours);
  // The layout is the kernel's: smbios-check reads dmi/tables as /sys/firmware/dmi/tables.
  EXPECT_EQ(RunCommand(std::string(SMBIOS_CHECK) + " " + (FromId / "dmi/tables").string())
                .ExitCode,
            0);
}

// What smbios-id's refusal of a Latin-1 letter says it costs is what fwupd loses when the text
// is written all the same (--force): the IDs it names and no other.
TEST_F(HardwareIdsFwupdTest, TheIdsALatin1LetterCostsAreTheOnesTheRefusalNames) {
  const std::string Sim = SMBIOS_SIM, Id = SMBIOS_ID;
  const fs::path Store = Folder / "efivars", Tables = Folder / "sysfs";
  ASSERT_EQ(RunCommand(Sim + " " SOURCE_DIR "/platforms/reference.json --write-efivars " +
                       Store.string())
                .ExitCode,
            0);
  for (const char *Field : {"product", "family", "sku"}) {
    SCOPED_TRACE(Field);
    const std::string Set = Id + " set --efivars " + Store.string() + " '" + Field +
                            "=M\xC3\xBCller'";
    ToolRun Refused = RunCommand(Set + " 2>&1");
    ASSERT_EQ(Refused.ExitCode, 2) << Refused.Output;
    const size_t Open = Refused.Output.find("hash "), Close = Refused.Output.find(')', Open);
    ASSERT_NE(Close, std::string::npos) << Refused.Output;
    const std::string Named = Refused.Output.substr(Open, Close - Open);  // "hash Key (A, B"
    ASSERT_EQ(RunCommand(Set + " --force >/dev/null").ExitCode, 0);
    ASSERT_EQ(RunCommand(Id + " show --efivars " + Store.string() + " --sysfs " +
                         Tables.string() + " >/dev/null")
                  .ExitCode,
              0);
    const std::vector<std::string> Fwupd = FwupdLinesOf(Tables);
    ASSERT_EQ(Fwupd.size(), kHardwareIdCount + kFwupdIdCount);
    const DerivedKeys Names = DeriveKeys(nullptr, 0);
    for (size_t Index = 0; Index < Fwupd.size(); Index++) {
      const HardwareId &Each = Index < kHardwareIdCount ? Names.Ids[Index]
                                                        : Names.FwupdIds[Index - kHardwareIdCount];
      const bool Lost = Fwupd[Index].empty() || Fwupd[Index][0] != '{';
      const bool SaidLost = (Named + ",").find(" " + Each.Name + ",") != std::string::npos ||
                            (Named + ",").find("(" + Each.Name + ",") != std::string::npos;
      EXPECT_EQ(Lost, SaidLost) << Each.Name << ": fwupd " << Fwupd[Index] << "; " << Named;
    }
    ASSERT_EQ(RunCommand(Id + " set --efivars " + Store.string() + " " + Field + "=X >/dev/null")
                  .ExitCode,
              0);
  }
}

// The CHIDs fwupd printed for the reference platform's Manufacturer and Manufacturer +
// EnclosureKind, so the hash is checked where fwupd is not installed too.
TEST(HardwareIdsTest, ChidOfTextIsTheNameBasedUuidInTheChidNamespace) {
  EXPECT_EQ(ChidOfText(u"QV"), "e05d8dc4-c94c-5d03-ae81-94b5de443a29");
  EXPECT_EQ(ChidOfText(u"QV&1"), "0d25530f-02c3-552c-bde6-c7d41ecf7c63");
}

}  // namespace
}  // namespace host::testing
