// smbios-id set as a transaction on a plain folder: killed at every change it makes, the store is
// the old identity, the new one, or holds the set's journal, and every variable file is whole (the
// old bytes or the new); the next run of any command says so and finishes the set, leaving the
// folder byte for byte as an uncut set does. A refusal while finishing puts back what the journal
// recorded; a journal this tool cannot read stops every command; two runs at once are refused; a
// run cut short leaves no temporary a later run trips on; a replaced file keeps its mode and owner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/HostFixture.h"

namespace host::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kTool = SMBIOS_ID;
const std::string kSim = SMBIOS_SIM;
const std::string kReference = SOURCE_DIR "/platforms/reference.json";
const std::string kMud = "QV_MUD-20ab3eb1-3c8f-4a4c-b87e-372426066d97";
const std::string kTags = "QV_TAGS-fb3b9ece-4aba-4933-b49d-b4d67d892351";
const std::string kConfig = "FactoryConfig-20ab3eb1-3c8f-4a4c-b87e-372426066d97";
const std::string kOverride = "E83D2AA9-20ab3eb1-3c8f-4a4c-b87e-372426066d97";
const std::string kJournal = "SmbiosIdSet-5c1e7a4f-93d2-4b8e-a6f1-0d2c8b9e3a71";

// The set every cut is tried on: three variables written, one deleted.
const std::string kNewIdentity =
    "serial=QV7420-2512-000042 uuid=5A1C9E3B-2D4F-4E6A-8B7C-9D0E1F2A3B4C asset-tag=IT-42 "
    "factory-config=NEW1 uuid-override=none";

using Files = std::map<std::string, std::vector<uint8_t>>;

Files Snapshot(const std::string &Folder) {
  Files Out;
  for (const auto &Entry : std::filesystem::directory_iterator(Folder)) {
    if (!Entry.is_directory()) {
      Out[Entry.path().filename().string()] = FileBytes(Entry.path().string());
    }
  }
  return Out;
}

std::string ReadText(const std::string &Path) {
  std::ifstream File(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

class SmbiosIdSet : public TempFolderTest {
 protected:
  struct Run {
    int ExitCode;
    std::string Out;
    std::string Err;
  };
  Run Of(const std::string &Arguments, const std::string &Environment = "") const {
    const std::string Err = PathOf("stderr");
    ToolRun Ran = RunCommand(Environment + " " + kTool + " " + Arguments + " 2>'" + Err + "'");
    return {Ran.ExitCode, Ran.Output, ReadText(Err)};
  }
  // A store holding the old identity (an override among it), and the same store after an uncut
  // set of the new one.
  void SetUp() override {
    TempFolderTest::SetUp();
    Old = PathOf("old");
    ASSERT_EQ(RunCommand(kSim + " " + kReference + " --write-efivars " + Old).ExitCode, 0);
    ASSERT_EQ(Of("set --efivars " + Old +
                 " serial=QV7420-2512-000001 asset-tag=IT-1 factory-config=OLD1"
                 " uuid-override=3F6B2A91-7C4E-4D8A-B5E2-19C07A4D6E83")
                  .ExitCode,
              0);
    OldFiles = Snapshot(Old);
    const std::string New = PathOf("new");
    std::filesystem::copy(Old, New);
    Run Set = Of("set --efivars " + New + " " + kNewIdentity);
    ASSERT_EQ(Set.ExitCode, 0) << Set.Err;
    NewFiles = Snapshot(New);
    Table = PathOf("table.bin");
    ASSERT_EQ(RunCommand(kSim + " " + kReference + " --dump " + Table + " >/dev/null").ExitCode, 0);
    ASSERT_EQ(NewFiles.count(kOverride), 0u);
    ASSERT_NE(OldFiles.at(kMud), NewFiles.at(kMud));
  }
  // A fresh copy of the old store.
  std::string Fresh(const std::string &Name) const {
    const std::string Store = PathOf(Name.c_str());
    std::filesystem::remove_all(Store);
    std::filesystem::copy(Old, Store);
    return Store;
  }
  std::string Old, Table;
  Files OldFiles, NewFiles;
};

// Every cut point of the set, and after each every command as the next run: the state a cut
// leaves is old, new or journaled with each variable whole; the next run finishes it.
TEST_F(SmbiosIdSet, AKillAtAnyPointLeavesOldNewOrASetTheNextRunFinishes) {
  const std::string kNext[] = {"show", "check --table " + Table, "set " + kNewIdentity};
  int Points = 0;
  int Journaled = 0;
  for (int Point = 1;; Point++) {
    const std::string Store = Fresh("cut");
    Run Cut = Of("set --efivars " + Store + " " + kNewIdentity,
                 "SMBIOS_ID_TEST_CUT_AT=" + std::to_string(Point));
    if (Cut.ExitCode == 0) {
      EXPECT_EQ(Snapshot(Store), NewFiles);
      break;
    }
    ASSERT_EQ(Cut.ExitCode, 128 + SIGKILL) << "point " << Point << ": " << Cut.Err;
    Points++;
    const Files Left = Snapshot(Store);
    const bool HasJournal = Left.count(kJournal) != 0;
    Journaled += HasJournal;
    // Every variable's file is its old bytes or its new ones (or absent where one is).
    for (const std::string &Name : {kMud, kTags, kConfig, kOverride}) {
      const bool Here = Left.count(Name) != 0;
      const bool WasOld = Here ? OldFiles.count(Name) && OldFiles.at(Name) == Left.at(Name)
                               : OldFiles.count(Name) == 0;
      const bool IsNew = Here ? NewFiles.count(Name) && NewFiles.at(Name) == Left.at(Name)
                              : NewFiles.count(Name) == 0;
      EXPECT_TRUE(WasOld || IsNew) << "point " << Point << ": " << Name << " is torn";
    }
    Files Variables = Left;
    for (auto It = Variables.begin(); It != Variables.end();) {
      It = It->first.ends_with(".smbios-id-new") ? Variables.erase(It) : std::next(It);
    }
    if (!HasJournal) {
      EXPECT_TRUE(Variables == OldFiles || Variables == NewFiles)
          << "point " << Point << ": no journal, yet neither the old identity nor the new";
    }
    // A run that writes nothing says so and leaves the journal.
    if (HasJournal) {
      Run Dry = Of("set --dry-run --efivars " + Store + " asset-tag=IT-43");
      EXPECT_EQ(Dry.ExitCode, 0) << Dry.Err;
      EXPECT_THAT(Dry.Out, HasSubstr("A set cut short before its end"));
      EXPECT_THAT(Dry.Out, HasSubstr("Not finished by this run"));
      EXPECT_EQ(Snapshot(Store), Left);
    }
    // The next run, whichever command it is, finishes it.
    const std::string Next = kNext[Point % 3];
    const size_t Space = Next.find(' ');
    Run After = Of(Next.substr(0, Space) + " --efivars " + Store +
                   (Space == std::string::npos ? "" : Next.substr(Space)));
    EXPECT_NE(After.ExitCode, 2) << "point " << Point << ": " << After.Err;
    EXPECT_EQ(After.Out.find("A set cut short before its end") != std::string::npos, HasJournal)
        << "point " << Point << ", " << Next << ": " << After.Out;
    if (HasJournal) {
      EXPECT_THAT(After.Out, HasSubstr("Finished: the store holds the set's values"));
    }
    EXPECT_EQ(Snapshot(Store), HasJournal || Next.rfind("set", 0) == 0 ? NewFiles : Variables)
        << "point " << Point << ": after " << Next;
  }
  // The journal (3 points), four variables (3 each, one a deletion of 1), the journal deleted.
  EXPECT_EQ(Points, 3 + 3 * 3 + 1 + 1);
  EXPECT_EQ(Journaled, Points - 3);
}

// The platform filled a blank UUID between the cut and the next run: finishing keeps it, the
// set's fields land around it.
TEST_F(SmbiosIdSet, FinishingAppliesTheValuesToTheStoreAsItIsThen) {
  const std::string Store = Fresh("filled");
  ASSERT_EQ(Of("set --efivars " + Store + " uuid=blank uuid-override=none").ExitCode, 0);
  ASSERT_EQ(Of("set --efivars " + Store + " serial=QV7420-2512-000077",
               "SMBIOS_ID_TEST_CUT_AT=4")  // after the journal, before QV_MUD
                .ExitCode,
            128 + SIGKILL);
  std::vector<uint8_t> Mud = FileBytes(Store + "/" + kMud);
  const std::vector<uint8_t> Filled = Hex("f1 e4 d8 c2 6b 5a 7d 4c 8e 9f a0 b1 c2 d3 e4 f5");
  std::copy(Filled.begin(), Filled.end(), Mud.begin() + 4 + 374);
  std::ofstream(Store + "/" + kMud, std::ios::binary)
      .write(reinterpret_cast<const char *>(Mud.data()), Mud.size());
  Run Show = Of("show --efivars " + Store);
  ASSERT_EQ(Show.ExitCode, 0) << Show.Err;
  EXPECT_THAT(Show.Out, HasSubstr("QV_MUD: holds neither its value from before the set"));
  EXPECT_THAT(Show.Out, HasSubstr("SerialNumber       \"QV7420-2512-000077\""));
  EXPECT_THAT(Show.Out, HasSubstr("c2d8e4f1-5a6b-4c7d-8e9f-a0b1c2d3e4f5, stored in QV_MUD"));
  EXPECT_FALSE(std::filesystem::exists(Store + "/" + kJournal));
}

// uuid=random gives a UUID only where the stored one is blank: finishing a cut set keeps that
// rule, so a machine that had a UUID keeps it, and a blank one gets the UUID the set drew.
TEST_F(SmbiosIdSet, FinishingKeepsTheRuleOfARandomUuid) {
  for (const bool Blank : {false, true}) {
    const std::string Store = Fresh(Blank ? "random-blank" : "random-held");
    ASSERT_EQ(Of("set --efivars " + Store + " uuid-override=none" +
                 (Blank ? " uuid=blank" : " uuid=8D2C4E6A-1B3F-4C5D-9E7F-0A1B2C3D4E5F"))
                  .ExitCode,
              0);
    ASSERT_EQ(Of("set --efivars " + Store + " serial=QV7420-2512-000088 uuid=random",
                 "SMBIOS_ID_TEST_CUT_AT=4")
                  .ExitCode,
              128 + SIGKILL);
    Run Show = Of("show --efivars " + Store);
    ASSERT_EQ(Show.ExitCode, 0) << Show.Err;
    EXPECT_THAT(Show.Out, HasSubstr("(random: only where the stored one is blank)"));
    EXPECT_THAT(Show.Out, HasSubstr("SerialNumber       \"QV7420-2512-000088\""));
    if (Blank) {
      EXPECT_THAT(Show.Out, Not(HasSubstr("(blank)")));
      EXPECT_THAT(Show.Out, HasSubstr(", stored in QV_MUD"));
    } else {
      EXPECT_THAT(Show.Out, HasSubstr("8d2c4e6a-1b3f-4c5d-9e7f-0a1b2c3d4e5f, stored in QV_MUD"));
    }
  }
}

// The store refuses a write while the set is finished: every variable the journal names is put
// back as it recorded it, the journal deleted, status 1; the set given is not tried.
TEST_F(SmbiosIdSet, ARefusalWhileFinishingPutsBackWhatTheJournalRecorded) {
  const std::string Store = Fresh("refused");
  // Cut after QV_MUD is renamed into place, before QV_TAGS.
  ASSERT_EQ(Of("set --efivars " + Store + " " + kNewIdentity, "SMBIOS_ID_TEST_CUT_AT=7").ExitCode,
            128 + SIGKILL);
  ASSERT_EQ(FileBytes(Store + "/" + kMud), NewFiles.at(kMud));
  // A folder that takes no new file refuses every write (root writes through a mode, so the
  // refusal is a temporary that cannot be made: a folder of that name in its place).
  std::filesystem::create_directory(Store + "/" + kTags + ".smbios-id-new");
  std::filesystem::create_directory(Store + "/" + kTags + ".smbios-id-new/x");
  Run Set = Of("set --efivars " + Store + " sku=SKU-1");
  EXPECT_EQ(Set.ExitCode, 1) << Set.Err;
  EXPECT_THAT(Set.Err, HasSubstr("QV_MUD put back as it was"));
  EXPECT_THAT(Set.Err, HasSubstr("the set given is not tried"));
  Files Left = Snapshot(Store);
  Left.erase(kTags + ".smbios-id-new");
  EXPECT_EQ(Left, OldFiles);
}

// A journal this tool cannot read stops every command, names its file, and nothing is written.
TEST_F(SmbiosIdSet, AJournalThatDoesNotReadStopsEveryCommand) {
  const std::string Good = Fresh("good");
  ASSERT_EQ(Of("set --efivars " + Good + " " + kNewIdentity, "SMBIOS_ID_TEST_CUT_AT=4").ExitCode,
            128 + SIGKILL);
  const std::vector<uint8_t> Journal = FileBytes(Good + "/" + kJournal);
  ASSERT_GT(Journal.size(), 40u);
  const struct {
    const char *Case;
    size_t At;     // a byte flipped (SIZE_MAX: none)
    size_t Keep;   // bytes kept
    const char *Said;
  } kCases[] = {
      {"a byte of a value flipped", 20, SIZE_MAX, "damaged"},
      {"its check value flipped", SIZE_MAX - 1, SIZE_MAX, "damaged"},
      {"cut after its values", SIZE_MAX, 40, "damaged"},
      {"another magic", 4 + 0, SIZE_MAX, "not a journal smbios-id wrote"},
      {"no data after the attributes", SIZE_MAX, 4, "not a journal smbios-id wrote"},
  };
  for (const auto &Case : kCases) {
    const std::string Store = Fresh("bad");
    std::filesystem::copy(Good + "/" + kJournal, Store + "/" + kJournal);
    std::vector<uint8_t> Bytes = Journal;
    if (Case.Keep != SIZE_MAX) {
      Bytes.resize(Case.Keep);
    }
    if (Case.At == SIZE_MAX - 1) {
      Bytes.back() ^= 0x01;
    } else if (Case.At != SIZE_MAX) {
      Bytes[Case.At] ^= 0x20;
    }
    std::ofstream(Store + "/" + kJournal, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(Bytes.data()), Bytes.size());
    const Files Before = Snapshot(Store);
    for (const char *Command : {"show", "check", "set asset-tag=IT-9"}) {
      const std::string Text = Command;
      Run Ran = Of(Text.substr(0, Text.find(' ')) + " --efivars " + Store +
                   (Text.find(' ') == std::string::npos ? "" : Text.substr(Text.find(' '))));
      EXPECT_EQ(Ran.ExitCode, 2) << Case.Case << ", " << Command;
      EXPECT_THAT(Ran.Err, HasSubstr(kJournal)) << Case.Case;
      EXPECT_THAT(Ran.Err, HasSubstr(Case.Said)) << Case.Case << ", " << Command;
      EXPECT_EQ(Snapshot(Store), Before) << Case.Case << ", " << Command;
    }
  }
}

// A run paused inside its set holds the store: a second run waits, then is refused with nothing
// written; once the first is gone (killed), the next run finishes its set.
TEST_F(SmbiosIdSet, TwoRunsAtOnceCannotBothWork) {
  const std::string Store = Fresh("busy");
  const std::string Said = PathOf("paused.err");
  pid_t First = ::fork();
  ASSERT_GE(First, 0);
  if (First == 0) {
    ::setenv("SMBIOS_ID_TEST_CUT_AT", "5:pause", 1);
    const int Err = ::open(Said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(Err, 2);
    const int Null = ::open("/dev/null", O_WRONLY);
    ::dup2(Null, 1);
    ::execl(kTool.c_str(), kTool.c_str(), "set", "--efivars", Store.c_str(), "serial=FIRST-RUN",
            "asset-tag=FIRST-RUN", static_cast<char *>(nullptr));
    ::_exit(127);
  }
  for (int Try = 0; Try < 200 && ReadText(Said).find("paused") == std::string::npos; Try++) {
    ::usleep(25000);
  }
  ASSERT_THAT(ReadText(Said), HasSubstr("cut point 5"));
  const Files Held = Snapshot(Store);
  for (const char *Command : {"set serial=SECOND-RUN", "show"}) {
    const std::string Text = Command;
    Run Second = Of(Text.substr(0, Text.find(' ')) + " --efivars " + Store +
                    (Text.find(' ') == std::string::npos ? "" : Text.substr(Text.find(' '))));
    EXPECT_EQ(Second.ExitCode, 2) << Command;
    EXPECT_THAT(Second.Err, HasSubstr("another smbios-id is working on these variables"));
    EXPECT_EQ(Snapshot(Store), Held) << Command;
  }
  ::kill(First, SIGKILL);
  int Status = 0;
  ::waitpid(First, &Status, 0);
  Run Next = Of("set --efivars " + Store + " sku=SKU-2");
  EXPECT_EQ(Next.ExitCode, 0) << Next.Err;
  EXPECT_THAT(Next.Out, HasSubstr("serial \"FIRST-RUN\", asset-tag \"FIRST-RUN\""));
  Run Show = Of("show --efivars " + Store);
  EXPECT_THAT(Show.Out, HasSubstr("\"FIRST-RUN\""));
  EXPECT_THAT(Show.Out, HasSubstr("\"SKU-2\""));
}

// What a run cut short left in a plain folder (its new file, or one planted as a link to a file
// outside) trips no later set, and nothing outside the folder is written.
TEST_F(SmbiosIdSet, ATemporaryLeftBehindTripsNoLaterRun) {
  const std::string Outside = PathOf("outside");
  std::ofstream(Outside) << "not a variable";
  const struct {
    const char *Case;
    bool Link;
  } kCases[] = {{"a new file left by a kill", false}, {"a link to a file outside", true}};
  for (const auto &Case : kCases) {
    const std::string Store = Fresh("stale");
    for (const std::string &Name : {kMud, kTags}) {
      const std::string Temporary = Store + "/" + Name + ".smbios-id-new";
      if (Case.Link) {
        std::filesystem::create_symlink(Outside, Temporary);
      } else {
        std::ofstream(Temporary) << "half";
      }
    }
    Run Set = Of("set --efivars " + Store + " serial=QV7420-2512-000042 asset-tag=IT-42");
    EXPECT_EQ(Set.ExitCode, 0) << Case.Case << ": " << Set.Err;
    EXPECT_THAT(Set.Err, Not(HasSubstr("File exists"))) << Case.Case;
    EXPECT_EQ(ReadText(Outside), "not a variable") << Case.Case;
    for (const auto &[Name, Bytes] : Snapshot(Store)) {
      EXPECT_FALSE(Name.ends_with(".smbios-id-new")) << Case.Case << ": " << Name;
    }
    EXPECT_EQ(FileBytes(Store + "/" + kTags), NewFiles.at(kTags)) << Case.Case;
  }
}

// A plain-folder set replaces a file with one of the same mode and owner.
TEST_F(SmbiosIdSet, AReplacedFileKeepsItsModeAndOwner) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving a file to another user needs root";
  }
  const std::string Store = Fresh("owned");
  const std::string Mud = Store + "/" + kMud;
  ASSERT_EQ(::chown(Mud.c_str(), 4242, 4343), 0);
  ASSERT_EQ(::chmod(Mud.c_str(), 0600), 0);
  ASSERT_EQ(Of("set --efivars " + Store + " serial=QV7420-2512-000042").ExitCode, 0);
  struct stat Info;
  ASSERT_EQ(::stat(Mud.c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 07777, 0600u);
  EXPECT_EQ(Info.st_uid, 4242u);
  EXPECT_EQ(Info.st_gid, 4343u);
  EXPECT_THAT(Of("show --efivars " + Store).Out, HasSubstr("\"QV7420-2512-000042\""));
  // A user who is not the file's owner is refused before anything is written: the set would
  // make the file theirs.
  ASSERT_EQ(::chmod(Mud.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(Folder.c_str(), 0755), 0);
  ASSERT_EQ(::chown(Store.c_str(), 65534, 65534), 0);
  const Files Before = Snapshot(Store);
  ToolRun Other = RunCommand("setpriv --reuid=65534 --regid=65534 --clear-groups " + kTool +
                             " set --efivars " + Store + " serial=QV7420-2512-000043 2>&1");
  EXPECT_EQ(Other.ExitCode, 2) << Other.Output;
  EXPECT_THAT(Other.Output, HasSubstr("belongs to user 4242"));
  EXPECT_EQ(Snapshot(Store), Before);
}

}  // namespace
}  // namespace host::testing
