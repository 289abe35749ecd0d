// The driver's variables from a folder laid out as Linux's efivarfs: what is read from it, what
// cannot be, how the folder replaces a description's variables, and smbios-sim --efivars.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

#include "host/description/Description.h"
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
  // Its GUID in upper case: efivarfs takes the GUID part of a name in either case, and the
  // driver reads the variable by GUID, so it is the tags variable.
  Write("efivars/QV_TAGS-FB3B9ECE-4ABA-4933-B49D-B4D67D892351", Hex("07 00 00 00 01"));
  // Its name in another case is another variable: not read, named as a likely slip.
  Write("efivars/qv_mud-20ab3eb1-3c8f-4a4c-b87e-372426066d97", Hex("07 00 00 00 01"));
  Write("efivars/Other-20ab3eb1-3c8f-4a4c-b87e-372426066d97", Hex("07 00 00 00 01"));
  Write("efivars/Boot0000-8be4df61-93ca-11d2-aa0d-00e098032b8c", Hex("07 00 00 00 01"));
  EfivarsFolderFiles Files;
  ExpectVariables(LoadEfivarsFolder(Folder + "efivars", &Files),
                  {Mud(Hex("AA BB"), 6), Tags(Hex("01")),
                   {u"PlatformLang", kGlobalGuid, 7, Hex("66 72 00")}});
  EXPECT_EQ(Files.ReadAs, (std::map<std::u16string, std::string>{
                              {u"QV_TAGS", "QV_TAGS-FB3B9ECE-4ABA-4933-B49D-B4D67D892351"}}));
  EXPECT_EQ(Files.NearMisses,
            (std::vector<std::string>{"Other-20ab3eb1-3c8f-4a4c-b87e-372426066d97",
                                      "qv_mud-20ab3eb1-3c8f-4a4c-b87e-372426066d97"}));
  EXPECT_EQ(Files.Others, 1u);

  std::filesystem::create_directories(Folder + "empty");
  EXPECT_TRUE(LoadEfivarsFolder(Folder + "empty").empty());
}

TEST_F(DescriptionFiles, RefusesTwoFilesForOneVariable) {
  std::filesystem::create_directories(Folder + "twice");
  Write(std::string("twice/") + kTagsFile, Hex("07 00 00 00 01"));
  Write("twice/QV_TAGS-FB3B9ECE-4ABA-4933-B49D-B4D67D892351", Hex("07 00 00 00 02"));
  try {
    LoadEfivarsFolder(Folder + "twice");
    ADD_FAILURE() << "read";
  } catch (const DescriptionError &Error) {
    EXPECT_THAT(Error.what(), HasSubstr("twice: holds two files for the variable " +
                                        std::string(kTagsFile) + ": " + kTagsFile +
                                        " and QV_TAGS-FB3B9ECE-4ABA-4933-B49D-B4D67D892351"));
  }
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

// What the driver will do with each variable the folder holds, and the files it will not read,
// stand in the listing: nothing the folder holds is silently absent.
TEST(ToolTest, TheListingSaysWhatTheDriverDoesWithEachFile) {
  const std::string Name = "tool-efivars-listing-" + std::to_string(getpid()) + "/";
  const std::string Vars = ::testing::TempDir() + Name;
  // A manufacturing record one byte longer than the driver's, with a serial number.
  std::vector<uint8_t> Mud = Hex("07 00 00 00");
  std::vector<uint8_t> Record = Zeros(391, {{0, "4C 00 4F 00 4E 00 47 00"}});
  Mud.insert(Mud.end(), Record.begin(), Record.end());
  WriteTemp(Name + kMudFile, Mud);
  // The tags record, its asset tag "UP", named with its GUID in upper case.
  WriteTemp(Name + "QV_TAGS-FB3B9ECE-4ABA-4933-B49D-B4D67D892351",
            Hex("07 00 00 00 55 00 50 00 00 00"));
  WriteTemp(Name + "E83D2AA9-20ab3eb1-3c8f-4a4c-b87e-372426066d97",
            Hex("07 00 00 00 01 02 03 04"));
  WriteTemp(Name + "BuildID-20ab3eb1-3c8f-4a4c-b87e-372426066d97", Hex("07 00 00 00 41 00"));
  ToolRun Out = RunTool("--efivars " + Vars);
  EXPECT_EQ(Out.ExitCode, 0) << Out.Output;
  for (const std::string &Line : {
           std::string("  ") + kMudFile + ": attributes 0x7, 391 bytes\n"
               "    larger than its 390-byte record: the driver's read fails with "
               "EFI_BUFFER_TOO_SMALL and it goes on as if the variable were absent\n",
           std::string("  ") + kTagsFile + ": attributes 0x7, 6 bytes 55 00 50 00 00 00\n"
               "    read from QV_TAGS-FB3B9ECE-4ABA-4933-B49D-B4D67D892351, its GUID in upper "
               "case (efivarfs names it in lower case); the driver reads the variable by GUID\n"
               "    shorter than its 324-byte record: the driver reads the rest as zero\n",
           std::string("  E83D2AA9-20ab3eb1-3c8f-4a4c-b87e-372426066d97: attributes 0x7, 4 bytes "
                       "01 02 03 04\n"
                       "    not read: with no manufacturing record read (QV_MUD absent, or larger "
                       "than its record) the driver reads no UUID override, and the UUID it "
                       "publishes is all zero\n"),
           std::string("  BuildID-20ab3eb1-3c8f-4a4c-b87e-372426066d97: not read, no variable "
                       "the driver reads (check the name and GUID)\n")}) {
    EXPECT_THAT(Out.Output, HasSubstr(Line));
  }
  // What the driver then published: the tags, not the manufacturing record, and no UUID.
  EXPECT_THAT(Out.Output, HasSubstr("\tAsset Tag: UP\n"));
  EXPECT_THAT(Out.Output, HasSubstr("\tUUID: Not Settable\n"));
  EXPECT_THAT(Out.Output, ::testing::Not(HasSubstr("LONG")));

  // With a record the driver reads, the short override is read and ignored for the record's
  // UUID.
  Mud.resize(4 + 390);
  WriteTemp(Name + kMudFile, Mud);
  Out = RunTool("--efivars " + Vars);
  EXPECT_EQ(Out.ExitCode, 0) << Out.Output;
  EXPECT_THAT(Out.Output, HasSubstr("    shorter than a UUID: the driver ignores it and takes the "
                                    "UUID from QV_MUD\n"));
  EXPECT_THAT(Out.Output, HasSubstr("\tSerial Number: LONG\n"));
  std::filesystem::remove_all(Vars);
}

TEST(ToolTest, AnUnreadableEfivarsFileStopsTheRunNamingIt) {
  const std::string Name = "tool-bad-efivars-" + std::to_string(getpid()) + "/";
  const std::string Vars = ::testing::TempDir() + Name;
  WriteTemp(Name + kBuildIdFile, Hex("07"));
  ToolRun Out = RunTool("--efivars " + Vars);
  EXPECT_EQ(Out.ExitCode, 2) << Out.Output;
  EXPECT_THAT(Out.Output, HasSubstr("smbios-sim: " + Vars + ": efivarfs file \"" + Vars +
                                    kBuildIdFile + "\" is 1 bytes"));
  EXPECT_THAT(Out.Output, ::testing::Not(HasSubstr("Driver entry returned")));
  std::filesystem::remove_all(Vars);
}

class WriteEfivarsTest : public TempFolderTest {
 protected:
  std::string Describe(const std::string &Text) const {
    std::string Path = PathOf("platform.json");
    std::ofstream(Path) << Text;
    return Path;
  }
  // The files a folder holds, by name, each with its bytes.
  static std::map<std::string, std::vector<uint8_t>> Files(const std::string &Folder) {
    std::map<std::string, std::vector<uint8_t>> Found;
    for (const auto &Entry : std::filesystem::directory_iterator(Folder)) {
      Found[Entry.path().filename().string()] = FileBytes(Entry.path().string());
    }
    return Found;
  }
};

TEST_F(WriteEfivarsTest, WritesTheDriversVariablesTheDescriptionStatesAndNothingElse) {
  // The GUIDs stated in lower case, an attribute in the top byte, a variable of a driver's name
  // under another GUID, and one of another name.
  std::string Description = Describe(R"({
    "manufacturingData": {"hex": "AA BB"},
    "platformLang": "fr-FR",
    "variables": [
      {"name": "QV_TAGS", "guid": "fb3b9ece-4aba-4933-b49d-b4d67d892351",
       "attributes": 16777223, "hex": "01 02"},
      {"name": "BuildId", "guid": "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "hex": "05"},
      {"name": "Other", "guid": "20AB3EB1-3C8F-4A4C-B87E-372426066D97", "hex": "04"}]})");
  // A folder that is not there yet, two levels down.
  const std::string Vars = PathOf("staged/efivars");
  ToolRun Out = RunTool(Description + " --write-efivars " + Vars);
  EXPECT_EQ(Out.ExitCode, 0) << Out.Output;
  EXPECT_EQ(Out.Output, "");
  std::map<std::string, std::vector<uint8_t>> Expected = {
      {kMudFile, Hex("07 00 00 00 AA BB")},
      {kTagsFile, Hex("07 00 00 01 01 02")},
      {kLangFile, Hex("07 00 00 00 66 72 2D 46 52 00")},
  };
  EXPECT_EQ(Files(Vars), Expected);

  // Again over what the first run left and over files of its own: the description's replace
  // theirs whole, a longer file included; a driver's variable it does not state is left alone.
  std::ofstream(Vars + "/" + kMudFile) << std::string(400, 'x');
  std::ofstream(Vars + "/" + kBuildIdFile) << "stale";
  Expected[kBuildIdFile] = Bytes("stale");
  Out = RunTool(Description + " --write-efivars " + Vars);
  EXPECT_EQ(Out.ExitCode, 0) << Out.Output;
  EXPECT_EQ(Files(Vars), Expected);
}

// What --efivars reads back from the files gives the records the description gives.
TEST_F(WriteEfivarsTest, TheWrittenFilesGiveTheDescriptionsRecords) {
  struct Case {
    const char *Name;
    std::string Description;
  } Cases[] = {
      {"the reference platform", REFERENCE_PLATFORM},
      {"every driver variable, an override and odd attributes", Describe(R"({
        "manufacturingData": {"SerialNumber": "SN-7", "BoardSerialNumber": "BD-7",
                              "SystemUuid": "8D2C4E6A-1B3F-4C5D-9E7F-0A1B2C3D4E5F", "size": 300},
        "platformLang": "ja-JP", "tags": {"AssetTag": "TAG-7"}, "buildId": "B7",
        "uuidOverride": "01020304-0506-0708-090A-0B0C0D0E0F10",
        "variables": [{"name": "FactoryConfig", "guid": "20AB3EB1-3C8F-4A4C-B87E-372426066D97",
                       "attributes": 3, "ascii": "CFG"}]})")},
      {"a blank stored UUID, which the driver fills and writes back", Describe(R"({
        "manufacturingData": {"SerialNumber": "SN-8",
                              "SystemUuid": "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"}})")},
      {"no driver variable at all", Describe(R"({"name": "bare"})")},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Name);
    const std::string Vars = PathOf("vars");
    std::filesystem::remove_all(Vars);
    ToolRun Written = RunTool(Row.Description + " --write-efivars " + Vars);
    ASSERT_EQ(Written.ExitCode, 0) << Written.Output;

    ToolRun Described = RunTool(Row.Description + " --dump " + PathOf("described.bin"));
    ToolRun FromFiles =
        RunTool(Row.Description + " --efivars " + Vars + " --dump " + PathOf("from-files.bin"));
    EXPECT_EQ(Described.ExitCode, 0) << Described.Output;
    EXPECT_EQ(FromFiles.ExitCode, 0) << FromFiles.Output;
    std::vector<uint8_t> Table = FileBytes(PathOf("described.bin"));
    EXPECT_GT(Table.size(), 0x20u);
    EXPECT_EQ(FileBytes(PathOf("from-files.bin")), Table);
    // What the driver handed over too: a UUID written back the same way.
    auto HandedOver = [](const std::string &Output) {
      size_t From = Output.find("PCD writes:");
      return From == std::string::npos
                 ? std::string()
                 : Output.substr(From, Output.find("dmidecode --from-dump") - From);
    };
    EXPECT_NE(HandedOver(Described.Output), "");
    EXPECT_EQ(HandedOver(FromFiles.Output), HandedOver(Described.Output));
  }
}

// A variable's file planted as a link (to a file outside the folder, to one not there yet, or a
// hard link to one) is replaced by the variable's file: what the link led to is left as it was.
TEST_F(WriteEfivarsTest, ReplacesALinkAtAVariablesNameRatherThanWritingThroughIt) {
  std::string Description = Describe(R"({"buildId": "B1", "platformLang": "en-US"})");
  const std::string Vars = PathOf("vars");
  std::filesystem::create_directories(Vars);
  std::filesystem::create_directories(PathOf("outside"));
  std::ofstream(PathOf("outside/secret")) << "secret";
  std::ofstream(PathOf("outside/linked")) << "linked";
  std::filesystem::create_symlink(PathOf("outside/secret"), Vars + "/" + kBuildIdFile);
  std::filesystem::create_symlink(PathOf("outside/new"), Vars + "/" + kLangFile);
  ToolRun Out = RunTool(Description + " --write-efivars " + Vars);
  EXPECT_EQ(Out.ExitCode, 0) << Out.Output;
  EXPECT_EQ(FileBytes(PathOf("outside/secret")), Bytes("secret"));
  EXPECT_FALSE(std::filesystem::exists(PathOf("outside/new")));
  std::map<std::string, std::vector<uint8_t>> Expected = {
      {kBuildIdFile, Hex("07 00 00 00 42 00 31 00 00 00")},
      {kLangFile, Hex("07 00 00 00 65 6E 2D 55 53 00")},
  };
  EXPECT_EQ(Files(Vars), Expected);
  for (const auto &[Name, Unused] : Expected) {
    EXPECT_FALSE(std::filesystem::is_symlink(Vars + "/" + Name)) << Name;
  }

  std::filesystem::remove(Vars + "/" + kBuildIdFile);
  std::filesystem::create_hard_link(PathOf("outside/linked"), Vars + "/" + kBuildIdFile);
  Out = RunTool(Description + " --write-efivars " + Vars);
  EXPECT_EQ(Out.ExitCode, 0) << Out.Output;
  EXPECT_EQ(FileBytes(PathOf("outside/linked")), Bytes("linked"));
  EXPECT_EQ(Files(Vars), Expected);
}

TEST_F(WriteEfivarsTest, RefusesWhatItCannotDoWithAMessage) {
  std::string Description = Describe(R"({"buildId": "B1"})");
  std::ofstream(PathOf("a-file")) << "x";
  std::filesystem::create_directories(PathOf("taken/") + kBuildIdFile);
  struct Case {
    const char *Name;
    std::string Arguments;
    int ExitCode;
    std::string Message;
  } Cases[] = {
      {"no description", "--write-efivars " + PathOf("out"), 2,
       "--write-efivars takes a DESCRIPTION.json and no other option"},
      {"with --efivars", Description + " --efivars " + PathOf("taken") + " --write-efivars " +
                             PathOf("out"),
       2, "--write-efivars takes a DESCRIPTION.json and no other option"},
      {"without its folder", Description + " --write-efivars", 2, "--write-efivars needs a value"},
      {"a description that cannot be read", PathOf("none.json") + " --write-efivars " +
                                                PathOf("out"),
       2, "smbios-sim: " + PathOf("none.json") + ": cannot be read"},
      {"a file where the folder goes", Description + " --write-efivars " + PathOf("a-file"), 2,
       "smbios-sim: " + PathOf("a-file") + ": cannot be made a folder"},
      {"a folder where a file goes", Description + " --write-efivars " + PathOf("taken"), 2,
       "smbios-sim: " + PathOf("taken/") + kBuildIdFile +
           ": cannot be opened for writing: Is a directory"},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Name);
    ToolRun Out = RunTool(Row.Arguments);
    EXPECT_EQ(Out.ExitCode, Row.ExitCode) << Out.Output;
    EXPECT_THAT(Out.Output, HasSubstr(Row.Message));
    EXPECT_FALSE(std::filesystem::exists(PathOf("out")));
  }
}

}  // namespace
}  // namespace host::testing
