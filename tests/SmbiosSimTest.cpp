// smbios-sim runs: what it shows of a platform's records and of what the driver handed over, and
// how it refuses what it cannot use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/DescriptionFixture.h"
#include "tests/HostFixture.h"

namespace host::testing {
namespace {

using ::testing::HasSubstr;

TEST(ToolTest, ShowsTheReferencePlatformsRecordsSideEffectsAndDmidecodesDecoding) {
  std::string Dump = ::testing::TempDir() + "tool-dump.bin";
  ToolRun Out = RunTool("--dump " + Dump);
  EXPECT_EQ(Out.ExitCode, 0) << Out.Output;
  EXPECT_THAT(Out.Output, HasSubstr("Platform: Reference platform"));
  EXPECT_THAT(Out.Output, HasSubstr("Driver entry returned EFI_SUCCESS"));
  EXPECT_THAT(Out.Output, HasSubstr("Handle 0x0005, type 13 (BIOS Language Information)"));
  EXPECT_THAT(Out.Output, HasSubstr("    string 15: \"ruRU\"\n"));
  // Each of the reference platform's sources, as dmidecode reads the table back.
  for (const char *Decoded : {
           "\tVersion: QV74 Ver. 01.17.02\n", "\tRelease Date: 03/15/2024\n",
           "\tProduct Name: 8A2F\n", "\tAsset Tag: QV-ASSET-000187\n",
           "\tString 1: FBYTE#3A3B;\n", "\tString 2: BUILDID#21WW;\n",
           "\tCurrently Installed Language: deDE\n",
           "\tUUID: 3f6b2a91-7c4e-4d8a-b5e2-19c07a4d6e83\n"}) {
    EXPECT_THAT(Out.Output, HasSubstr(Decoded));
  }
  // The stored UUID is set: nothing to fill, nothing written back.
  EXPECT_THAT(Out.Output,
              HasSubstr("PCD writes:\n"
                        "  token 285, pointer, 6 bytes 51 00 56 00 00 00: EFI_SUCCESS\n"
                        "  token 311, 16-bit, 0x0001: EFI_SUCCESS\n"
                        "  token 312, 16-bit, 0x0011: EFI_SUCCESS\n"
                        "  token 318, 32-bit, 0x00011102: EFI_SUCCESS\n"
                        "  token 284, pointer, 10 bytes 30 00 30 00 34 00 32 00 00 00: "
                        "EFI_SUCCESS\n"
                        "Build strings handed over:\n"
                        "  selector 127, \"0042\" (buffer 30 00 30 00 34 00 32 00 00 00), "
                        "This = the protocol: EFI_SUCCESS\n"
                        "FillUuid calls: none\n"
                        "Variables written: none\n"));

  std::ifstream File(Dump, std::ios::binary);
  std::string Bytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  ASSERT_GE(Bytes.size(), 0x20u);
  EXPECT_EQ(Bytes.substr(0, 5), "_SM3_");
  std::remove(Dump.c_str());
}

TEST(ToolTest, ADescriptionLeavingOutSmbiosIsRunAsSuch) {
  ToolRun Out = RunTool(WriteTemp("no-smbios.json", R"({"protocols": {"smbios": false}})"));
  EXPECT_EQ(Out.ExitCode, 3) << Out.Output;
  EXPECT_THAT(Out.Output, HasSubstr("Driver entry returned EFI_NOT_FOUND"));
  EXPECT_THAT(Out.Output, ::testing::Not(HasSubstr("BIOS Language Information")));
}

// The exit status a script reads and the verdict that ends every run, on its own last line.
TEST(ToolTest, ExitStatusAndVerdictTellAFailedEntryFromANonConformingTable) {
  struct Case {
    const char *Name;
    std::string Description;
    int ExitCode;
    std::string Verdict;
  } Cases[] = {
      {"the reference platform", "", 0,
       "conformance: 0 violations, 0 warnings (SMBIOS 3.1 table, 7 structures)"},
      {"a platform without SMBIOS: the entry fails with EFI_NOT_FOUND",
       WriteTemp("status-no-smbios.json", R"({"protocols": {"smbios": false}})"), 3,
       "conformance: no table to check (nothing was published)"},
      {"an identity block releasing in month 13: a table that does not conform",
       WriteTemp("status-month-13.json", R"({"identityBlock": {"ReleaseMonth": 13}})"), 1,
       "conformance: 1 violation, 2 warnings (SMBIOS 3.1 table, 7 structures)"},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Name);
    ToolRun Out = RunCommand(std::string(SMBIOS_SIM) + " " + Row.Description + " 2>/dev/null");
    EXPECT_EQ(Out.ExitCode, Row.ExitCode) << Out.Output;
    ASSERT_FALSE(Out.Output.empty());
    std::string Last = Out.Output.substr(Out.Output.rfind('\n', Out.Output.size() - 2) + 1);
    EXPECT_EQ(Last, Row.Verdict + "\n");
  }
}

TEST(ToolTest, RefusesWhatItCannotUseWithOneMessageAndNonZeroExit) {
  struct Case {
    const char *Name;
    std::string Arguments;
    std::string Message;
  } Cases[] = {
      {"missing file", "/nonexistent/platform.json",
       "smbios-sim: /nonexistent/platform.json: cannot be read"},
      {"unknown option", "--frobnicate", "unknown option --frobnicate"},
      {"two descriptions", "a.json b.json",
       "smbios-sim: one DESCRIPTION.json only, not also b.json (smbios-sim --help shows the "
       "usage)\n"},
      {"an efivars option without its folder", "--efivars",
       "smbios-sim: --efivars needs a value (smbios-sim --help shows the usage)\n"},
      {"an efivars folder that is not there", "--efivars /nonexistent/efivars",
       "smbios-sim: /nonexistent/efivars: is not a folder that can be read"},
      {"not JSON", WriteTemp("broken.json", "{\"name\": "), "broken.json: not valid JSON"},
      {"a number beyond a double", WriteTemp("huge.json", R"({"pcd": {"58": 13E2889734}})"),
       "huge.json: holds a number out of range"},
      {"manufacturing field too long",
       WriteTemp("long-serial.json",
                 R"({"manufacturingData": {"BoardSerialNumber": "0123456789ABCDEF"}})"),
       "long-serial.json: key \"manufacturingData.BoardSerialNumber\": is 16 characters"},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Name);
    ToolRun Out = RunTool(Row.Arguments);
    EXPECT_EQ(Out.ExitCode, 2);
    EXPECT_THAT(Out.Output, HasSubstr(Row.Message));
    EXPECT_THAT(Out.Output, ::testing::Not(HasSubstr("Driver entry returned")));
  }
}

TEST(ToolTest, HelpIsTheUsageOnStandardOutput) {
  for (const char *Option : {"--help", "-h"}) {
    SCOPED_TRACE(Option);
    ToolRun Out = RunCommand(std::string(SMBIOS_SIM) + " " + Option + " 2>/dev/null");
    EXPECT_EQ(Out.ExitCode, 0);
    EXPECT_THAT(Out.Output, HasSubstr("usage: "));
    EXPECT_THAT(Out.Output, HasSubstr("--write-efivars DIR"));
  }
}

TEST(ToolTest, ARefusedPackageListStopsTheRunBeforeTheDriver) {
  ToolRun Out = RunTool(WriteTemp("refused-list.json", kRefusedSecondList));
  EXPECT_EQ(Out.ExitCode, 2) << Out.Output;
  EXPECT_THAT(Out.Output, HasSubstr("smbios-sim: " + ::testing::TempDir() +
                                    "refused-list.json: key \"hiiPackageLists[1]\": "
                                    "the HII database refused"));
  EXPECT_THAT(Out.Output, ::testing::Not(HasSubstr("Driver entry returned")));
}

TEST(ToolTest, RunsADescriptionThatStatesVariablesAndPackageLists) {
  std::vector<uint8_t> Tags = Hex("07 00 00 00");
  for (char Character : std::string("ASSET-0042")) {
    Tags.push_back(static_cast<uint8_t>(Character));
    Tags.push_back(0);
  }
  Tags.push_back(0);
  Tags.push_back(0);
  WriteTemp("described/captured/QV_TAGS.var", Tags);
  std::string Path = WriteTemp("described/platform.json", R"({
    "name": "Described platform",
    "manufacturingData": {
      "SerialNumber": "QV7420-000123", "SkuNumber": "QV7420-EU-01", "Family": "QV-7000",
      "BoardSerialNumber": "BD74200123", "ProductName": "QV-7420 Workstation",
      "SystemUuid": "8D2C4E6A-1B3F-4C5D-9E7F-0A1B2C3D4E5F"},
    "platformLang": "fr-FR",
    "variables": [
      {"name": "FactoryConfig", "guid": "20AB3EB1-3C8F-4A4C-B87E-372426066D97", "ascii": "CFG-A1"},
      {"name": "QV_TAGS", "guid": "FB3B9ECE-4ABA-4933-B49D-B4D67D892351",
       "efivarfs": "captured/QV_TAGS.var"}],
    "hiiPackageLists": [
      {"guid": "4F8E2B10-6A3C-4D5E-8F90-A1B2C3D4E5F6",
       "packages": [{"language": "en-US", "strings": ["Other driver"]}]}]})");
  ToolRun Out = RunTool(Path);
  EXPECT_EQ(Out.ExitCode, 0) << Out.Output;
  EXPECT_THAT(Out.Output, HasSubstr("Platform: Described platform\n"));
  EXPECT_THAT(Out.Output, HasSubstr("Driver entry returned EFI_SUCCESS\n"));
  EXPECT_THAT(Out.Output, ::testing::Not(HasSubstr("smbios-sim:")));
  EXPECT_THAT(Out.Output, ::testing::Not(HasSubstr("firmware saw:")));
}

// The documented example runs as shipped, its captured variable file beside it.
TEST(ToolTest, RunsTheShippedExampleDescription) {
  ToolRun Out = RunTool(std::string(SOURCE_DIR) + "/platforms/example.json");
  EXPECT_EQ(Out.ExitCode, 0) << Out.Output;
  EXPECT_THAT(Out.Output, HasSubstr("Platform: QV-7420, Japanese\n"));
  EXPECT_THAT(Out.Output, HasSubstr("Driver entry returned EFI_SUCCESS\n"));
  // From platforms/captured/: the BuildId variable an efivarfs file holds.
  EXPECT_THAT(Out.Output, HasSubstr("\tString 2: BUILDID#24JP;\n"));
  EXPECT_THAT(Out.Output, HasSubstr("\tSerial Number: QV7420-2403-000187\n"));
  // A Japanese platform: its BIOS language record says so.
  EXPECT_THAT(Out.Output, HasSubstr("\tCurrently Installed Language: jaJP\n"));
  EXPECT_THAT(Out.Output,
              HasSubstr("conformance: 0 violations, 0 warnings (SMBIOS 3.1 table, 7 structures)\n"));
}

// Every boot scenario, as the docs use them with smbios-sim, runs on the host: the platform it
// describes, its settings for the boot test in OVMF named in a note as not used here.
TEST(ToolTest, RunsEveryBootScenario) {
  size_t Scenarios = 0;
  for (const auto &Entry :
       std::filesystem::directory_iterator(std::string(SOURCE_DIR) + "/boot/scenarios")) {
    if (Entry.path().extension() != ".json") {
      continue;
    }
    Scenarios++;
    const std::string Path = Entry.path().string();
    SCOPED_TRACE(Path);
    std::ifstream File(Path);
    const std::string Text((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
    ToolRun Out = RunTool(Path);
    EXPECT_EQ(Out.ExitCode, 0) << Out.Output;
    EXPECT_THAT(Out.Output, HasSubstr("Driver entry returned EFI_SUCCESS\n"));
    if (Text.find("\"keepPlatformRecords\"") != std::string::npos) {
      EXPECT_THAT(Out.Output,
                  HasSubstr("smbios-sim: note: " + Path +
                            ": boot.keepPlatformRecords is for the boot test in OVMF (boot-check), "
                            "not used on the host\n"));
    } else {
      EXPECT_THAT(Out.Output, ::testing::Not(HasSubstr("smbios-sim:")));
    }
  }
  EXPECT_NE(Scenarios, 0u);
}

TEST(ToolTest, ShowsWhatTheDriverHandedToThePlatform) {
  ToolRun Out = RunTool(WriteTemp("blank-uuid.json", R"({
    "manufacturingData": {"SerialNumber": "SN-1",
                          "SystemUuid": "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"},
    "buildString": {"present": false},
    "platformServices": {"fillUuid": {"uuid": "01020304-0506-0708-090A-0B0C0D0E0F10",
                                      "status": "EFI_DEVICE_ERROR"}}})"));
  EXPECT_EQ(Out.ExitCode, 0) << Out.Output;
  // Without the build-string protocol there is no build string and no token 284.
  EXPECT_THAT(Out.Output, HasSubstr("  token 318, 32-bit, 0x00011100: EFI_SUCCESS\n"
                                    "Build strings handed over: none\n"
                                    "FillUuid calls:\n"
                                    "  Uuid = Record + 374, length 16, Record = a 390-byte pool "
                                    "buffer, wrote 04 03 02 01 06 05 08 07 09 0A 0B 0C 0D 0E 0F "
                                    "10: EFI_DEVICE_ERROR\n"
                                    "Variables written:\n"
                                    "  \"QV_MUD\" {20AB3EB1-3C8F-4A4C-B87E-372426066D97}, "
                                    "attributes 0x7, 390 bytes: EFI_SUCCESS\n"));
  EXPECT_THAT(Out.Output, ::testing::Not(HasSubstr("token 284")));
  // What the failed call wrote is neither published nor kept.
  EXPECT_THAT(Out.Output, HasSubstr("\tUUID: Not Present\n"));
}

}  // namespace
}  // namespace host::testing
