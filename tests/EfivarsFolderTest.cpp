// The driver's variables from a folder laid out as Linux's efivarfs: what is read from it, what
// cannot be, how the folder replaces a description's variables, and smbios-sim --efivars.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "host/Description.h"
#include "tests/DescriptionFixture.h"
#include "tests/HostFixture.h"

namespace host::testing {
namespace {

using ::testing::HasSubstr;

const char kMudFile[] = "QV_MUD-20ab3eb1-3c8f-4a4c-b87e-372426066d97";
const char kTagsFile[] = "QV_TAGS-fb3b9ece-4aba-4933-b49d-b4d67d892351";
const char kBuildIdFile[] = "BuildId-20ab3eb1-3c8f-4a4c-b87e-372426066d97";
const char kLangFile[] = "PlatformLang-8be4df61-93ca-11d2-aa0d-00e098032b8c";

TEST_F(DescriptionFiles, TakesTheDriversVariablesFromAnEfivarsFolder) {
  std::filesystem::create_directories(Folder + "efivars");
  Write(std::string("efivars/") + kLangFile, Hex("07 00 00 00 66 72 00"));
  Write(std::string("efivars/") + kMudFile, Hex("06 00 00 00 AA BB"));
  // Named in upper case, as efivarfs never names a file: not the tags variable.
  Write("efivars/QV_TAGS-FB3B9ECE-4ABA-4933-B49D-B4D67D892351", Hex("07 00 00 00 01"));
  Write("efivars/Other-20ab3eb1-3c8f-4a4c-b87e-372426066d97", Hex("07 00 00 00 01"));
  ExpectVariables(LoadEfivarsFolder(Folder + "efivars"),
                  {Mud(Hex("AA BB"), 6), {u"PlatformLang", kGlobalGuid, 7, Hex("66 72 00")}});

  std::filesystem::create_directories(Folder + "empty");
  EXPECT_TRUE(LoadEfivarsFolder(Folder + "empty").empty());
}

TEST_F(DescriptionFiles, NamesAnEfivarsFileThatCannotBeRead) {
  struct Case {
    std::string File;
    std::vector<uint8_t> Bytes;  // none: a folder at that name
    std::string What;
  } Cases[] = {
      {kMudFile, {}, "is not a regular file"},
      {kBuildIdFile, Hex("07 00"), "is 2 bytes, shorter than the 4 bytes of attributes"},
      {kTagsFile, Hex("07 00 00 00"), "holds the attributes but no data"},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.File);
    const std::string Vars = Folder + "bad-" + Row.File + "/";
    std::filesystem::create_directories(Vars);
    if (Row.Bytes.empty()) {
      std::filesystem::create_directories(Vars + Row.File);
    } else {
      Write("bad-" + Row.File + "/" + Row.File, Row.Bytes);
    }
    try {
      LoadEfivarsFolder(Vars);
      ADD_FAILURE() << "read";
    } catch (const DescriptionError &Error) {
      EXPECT_THAT(Error.what(),
                  HasSubstr(Vars + ": efivarfs file \"" + Vars + Row.File + "\" " + Row.What));
    }
  }
}

TEST(DescriptionTest, AnEfivarsFolderReplacesEveryDriverVariableTheDescriptionStates) {
  PlatformDescription Parsed = ParseDescription(R"({
      "manufacturingData": {"hex": "01"}, "platformLang": "en-US", "tags": {"hex": "02"},
      "variables": [
        {"name": "QV_MUD", "guid": "FB3B9ECE-4ABA-4933-B49D-B4D67D892351", "hex": "03"},
        {"name": "Other", "guid": "20AB3EB1-3C8F-4A4C-B87E-372426066D97", "hex": "04"}]})",
                                                "p.json");
  ReplaceDriverVariables(Parsed, {Mud(Hex("AA"), 3)});
  // The folder held no tags and no language: the description's go too. A variable of the same
  // name under another GUID is not the driver's.
  ExpectVariables(Parsed.Variables, {{u"QV_MUD", kTagsGuid, 7, Hex("03")},
                                     {u"Other", gMudVariableGuid, 7, Hex("04")},
                                     Mud(Hex("AA"), 3)});
}

TEST(ToolTest, RunsTheDriverOnTheVariablesOfAnEfivarsFolder) {
  // A machine whose manufacturing left the UUID blank, set to French, with nothing else.
  std::vector<uint8_t> Mud = Hex("07 00 00 00");
  std::vector<uint8_t> Record = Zeros(390, {{0, "45 00 56 00 2D 00 30 00 30 00 31 00"},
                                            {374, Repeat("FF ", 16)}});
  Mud.insert(Mud.end(), Record.begin(), Record.end());
  // Per process: another build's tests may run at the same time.
  const std::string Name = "tool-efivars-" + std::to_string(getpid()) + "/";
  const std::string Vars = ::testing::TempDir() + Name;
  WriteTemp(Name + kMudFile, Mud);
  WriteTemp(Name + kLangFile, Hex("07 00 00 00 66 72 2D 46 52 00"));

  ToolRun Out = RunTool("--efivars " + Vars);
  EXPECT_EQ(Out.ExitCode, 0) << Out.Output;
  EXPECT_THAT(Out.Output,
              HasSubstr("Variables from " + Vars + ":\n"
                        "  QV_MUD-20ab3eb1-3c8f-4a4c-b87e-372426066d97: attributes 0x7, 390 bytes\n"
                        "  QV_TAGS-fb3b9ece-4aba-4933-b49d-b4d67d892351: absent\n"
                        "  FactoryConfig-20ab3eb1-3c8f-4a4c-b87e-372426066d97: absent\n"
                        "  BuildId-20ab3eb1-3c8f-4a4c-b87e-372426066d97: absent\n"
                        "  E83D2AA9-20ab3eb1-3c8f-4a4c-b87e-372426066d97: absent\n"
                        "  PlatformLang-8be4df61-93ca-11d2-aa0d-00e098032b8c: attributes 0x7, "
                        "6 bytes 66 72 2D 46 52 00\n"
                        "Driver entry returned EFI_SUCCESS\n"));
  // The folder's record, its UUID filled by the reference platform's service and written back;
  // the reference platform's own tags and OEM variables are gone with the rest.
  EXPECT_THAT(Out.Output, HasSubstr("\tSerial Number: EV-001\n"));
  EXPECT_THAT(Out.Output, HasSubstr("\tUUID: c2d8e4f1-5a6b-4c7d-8e9f-a0b1c2d3e4f5\n"));
  EXPECT_THAT(Out.Output, HasSubstr("Variables written:\n  \"QV_MUD\" "
                                    "{20AB3EB1-3C8F-4A4C-B87E-372426066D97}, attributes 0x7, "
                                    "390 bytes: EFI_SUCCESS\n"));
  EXPECT_THAT(Out.Output, HasSubstr("\tString 1: FBYTE#;\n"));
  EXPECT_THAT(Out.Output, ::testing::Not(HasSubstr("QV-ASSET-000187")));
  EXPECT_THAT(Out.Output, ::testing::Not(HasSubstr("QV7420-2403-000187")));
  std::filesystem::remove_all(Vars);
}

TEST(ToolTest, AnUnreadableEfivarsFileStopsTheRunNamingIt) {
  const std::string Name = "tool-bad-efivars-" + std::to_string(getpid()) + "/";
  const std::string Vars = ::testing::TempDir() + Name;
  WriteTemp(Name + kBuildIdFile, Hex("07"));
  ToolRun Out = RunTool("--efivars " + Vars);
  EXPECT_EQ(Out.ExitCode, 1) << Out.Output;
  EXPECT_THAT(Out.Output, HasSubstr("smbios-sim: " + Vars + ": efivarfs file \"" + Vars +
                                    kBuildIdFile + "\" is 1 bytes"));
  EXPECT_THAT(Out.Output, ::testing::Not(HasSubstr("Driver entry returned")));
  std::filesystem::remove_all(Vars);
}

}  // namespace
}  // namespace host::testing
