// smbios-id on a folder laid out as efivarfs: what set writes is what the next boot publishes, as
// dmidecode decodes the table the driver makes of it; a record is edited in place and made whole
// when absent; every refusal, and a write the firmware refuses, leaves the store as it was; show
// and check read the store as the driver will.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "host/description/Description.h"
#include "tests/HostFixture.h"
#include "factory/FactoryIdentity.h"

namespace host::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace std::string_literals;

const std::string kTool = SMBIOS_ID;
const std::string kSim = SMBIOS_SIM;
const std::string kReference = SOURCE_DIR "/platforms/reference.json";
const std::string kMud = "QV_MUD-20ab3eb1-3c8f-4a4c-b87e-372426066d97";
const std::string kTags = "QV_TAGS-fb3b9ece-4aba-4933-b49d-b4d67d892351";
const std::string kOverride = "E83D2AA9-20ab3eb1-3c8f-4a4c-b87e-372426066d97";

std::string ReadText(const std::string &Path) {
  std::ifstream File(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

void WriteText(const std::string &Path, const std::string &Text) {
  std::ofstream(Path, std::ios::binary) << Text;
}

// Every file of a folder by name, with its bytes.
std::map<std::string, std::vector<uint8_t>> Snapshot(const std::string &Folder) {
  std::map<std::string, std::vector<uint8_t>> Files;
  for (const auto &Entry : std::filesystem::directory_iterator(Folder)) {
    Files[Entry.path().filename().string()] = FileBytes(Entry.path().string());
  }
  return Files;
}

// Sets or clears a file's immutable flag; false where the file system or the user cannot.
bool SetImmutable(const std::string &Path, bool On) {
  int Descriptor = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  int Flags = 0;
  bool Done = Descriptor >= 0 && ::ioctl(Descriptor, FS_IOC_GETFLAGS, &Flags) == 0;
  Flags = On ? Flags | FS_IMMUTABLE_FL : Flags & ~FS_IMMUTABLE_FL;
  Done = Done && ::ioctl(Descriptor, FS_IOC_SETFLAGS, &Flags) == 0;
  if (Descriptor >= 0) {
    ::close(Descriptor);
  }
  return Done;
}

class SmbiosId : public TempFolderTest {
 protected:
  struct Run {
    int ExitCode;
    std::string Out;
    std::string Err;
  };
  Run Of(const std::string &Arguments) const {
    const std::string Err = PathOf("stderr");
    ToolRun Ran = RunCommand(kTool + " " + Arguments + " 2>'" + Err + "'");
    return {Ran.ExitCode, Ran.Output, ReadText(Err)};
  }
  // The reference platform's variables, as smbios-sim writes them, in Store.
  void SetUp() override {
    TempFolderTest::SetUp();
    Store = PathOf("efivars");
    ASSERT_EQ(RunCommand(kSim + " " + kReference + " --write-efivars " + Store).ExitCode, 0);
  }
  // dmidecode's reading of what the driver publishes on the reference platform with the
  // variables of Folder: the value of each string keyword.
  std::string Published(const std::string &Keyword, const std::string &Folder = "") const {
    const std::string Dump = PathOf("next-boot.bin");
    EXPECT_EQ(RunCommand(kSim + " " + kReference + " --efivars " +
                         (Folder.empty() ? Store : Folder) + " --dump " + Dump + " >/dev/null")
                  .ExitCode,
              0);
    ToolRun Decoded = RunCommand("dmidecode --from-dump " + Dump + " -s " + Keyword);
    EXPECT_EQ(Decoded.ExitCode, 0);
    return Decoded.Output;
  }
  std::string OemStrings(const std::string &Folder) const {
    const std::string Dump = PathOf("next-boot.bin");
    RunCommand(kSim + " " + kReference + " --efivars " + Folder + " --dump " + Dump);
    return RunCommand("dmidecode --from-dump " + Dump + " -t 11").Output;
  }
  std::string Store;
};

TEST_F(SmbiosId, WhatSetWritesTheNextBootPublishes) {
  // From nothing: every record made whole from the fields given.
  const std::string Empty = PathOf("empty");
  std::filesystem::create_directories(Empty);
  Run Set = Of("set --efivars " + Empty +
               " serial=SN-2512-000999 product='QV-7420 Mini' sku=SKU-9 family=QV-9000"
               " board-serial=MB-999 uuid=8D2C4E6A-1B3F-4C5D-9E7F-0A1B2C3D4E5F asset-tag=IT-4711"
               " factory-config=9Z9Z build-id=26WW");
  ASSERT_EQ(Set.ExitCode, 0) << Set.Err;
  EXPECT_THAT(Set.Err, IsEmpty());
  EXPECT_THAT(Set.Out, HasSubstr("QV_MUD: written (serial \"SN-2512-000999\""));
  const struct {
    const char *Keyword;
    const char *Value;
  } kShown[] = {
      {"system-serial-number", "SN-2512-000999"}, {"chassis-serial-number", "SN-2512-000999"},
      {"system-product-name", "QV-7420 Mini"},    {"system-sku-number", "SKU-9"},
      {"system-family", "QV-9000"},               {"baseboard-serial-number", "MB-999"},
      {"system-uuid", "8d2c4e6a-1b3f-4c5d-9e7f-0a1b2c3d4e5f"},
      {"chassis-asset-tag", "IT-4711"},
  };
  for (const auto &Shown : kShown) {
    EXPECT_EQ(Published(Shown.Keyword, Empty), std::string(Shown.Value) + "\n") << Shown.Keyword;
  }
  EXPECT_THAT(OemStrings(Empty), HasSubstr("String 1: FBYTE#9Z9Z;"));
  EXPECT_THAT(OemStrings(Empty), HasSubstr("String 2: BUILDID#26WW;"));
  // Each file as efivarfs takes it: the driver's attributes, then the data.
  const std::vector<uint8_t> Written = FileBytes(Empty + "/" + kMud);
  ASSERT_EQ(Written.size(), 4u + 390u);
  EXPECT_EQ(std::vector<uint8_t>(Written.begin(), Written.begin() + 4), Hex("07 00 00 00"));

  // The override wins over the stored UUID, and "none" deletes it again.
  ASSERT_EQ(Of("set --efivars " + Empty + " uuid-override=3F6B2A91-7C4E-4D8A-B5E2-19C07A4D6E83")
                .ExitCode,
            0);
  EXPECT_EQ(Published("system-uuid", Empty), "3f6b2a91-7c4e-4d8a-b5e2-19c07a4d6e83\n");
  Run None = Of("set --efivars " + Empty + " override=none");
  ASSERT_EQ(None.ExitCode, 0) << None.Err;
  EXPECT_THAT(None.Out, HasSubstr("E83D2AA9: deleted"));
  EXPECT_FALSE(std::filesystem::exists(Empty + "/" + kOverride));
  EXPECT_EQ(Published("system-uuid", Empty), "8d2c4e6a-1b3f-4c5d-9e7f-0a1b2c3d4e5f\n");

  // A random UUID goes only where the stored one is blank: a row run again keeps the UUID it
  // gave (the unit is the same machine), and only a blank one gets a new one. Blank is what the
  // platform fills on the next boot (the reference platform's FillUuid answer).
  ASSERT_EQ(Of("set --efivars " + Empty + " uuid=blank").ExitCode, 0);
  ASSERT_EQ(Of("set --efivars " + Empty + " uuid=random").ExitCode, 0);
  const std::string First = Published("system-uuid", Empty);
  EXPECT_THAT(First, ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab].*\n"));
  Run Again = Of("set --efivars " + Empty + " uuid=random serial=SN-AGAIN");
  ASSERT_EQ(Again.ExitCode, 0) << Again.Err;
  EXPECT_THAT(Again.Out, HasSubstr("uuid kept, " + First.substr(0, 36) +
                                   " (random gives a UUID only where the stored one is blank)"));
  EXPECT_EQ(Published("system-uuid", Empty), First);
  EXPECT_EQ(Published("system-serial-number", Empty), "SN-AGAIN\n");
  ASSERT_EQ(Of("set --efivars " + Empty + " uuid=blank").ExitCode, 0);
  ASSERT_EQ(Of("set --efivars " + Empty + " uuid=random").ExitCode, 0);
  EXPECT_NE(Published("system-uuid", Empty), First);
  ASSERT_EQ(Of("set --efivars " + Empty + " uuid=blank").ExitCode, 0);
  std::vector<uint8_t> Mud = FileBytes(Empty + "/" + kMud);
  EXPECT_EQ(std::vector<uint8_t>(Mud.begin() + 4 + 374, Mud.end()),
            std::vector<uint8_t>(16, 0xFF));
}

TEST_F(SmbiosId, ARecordIsEditedInPlace) {
  // Every byte of both records set, the tags record's bytes the driver does not read included:
  // set changes its fields' bytes and nothing else.
  std::vector<uint8_t> Mud = Hex("07 00 00 00"), Tags = Hex("07 00 00 00");
  for (size_t Index = 0; Index < 390; Index++) {
    Mud.push_back(static_cast<uint8_t>('A' + Index % 26));
  }
  for (size_t Index = 0; Index < 324; Index++) {
    Tags.push_back(static_cast<uint8_t>('a' + Index % 26));
  }
  std::ofstream(Store + "/" + kMud, std::ios::binary)
      .write(reinterpret_cast<const char *>(Mud.data()), Mud.size());
  std::ofstream(Store + "/" + kTags, std::ios::binary)
      .write(reinterpret_cast<const char *>(Tags.data()), Tags.size());
  ASSERT_EQ(Of("set --efivars " + Store + " board-serial=B1 asset-tag=T1").ExitCode, 0);
  std::vector<uint8_t> Expected = Mud;
  std::fill(Expected.begin() + 4 + 262, Expected.begin() + 4 + 292, 0);
  Expected[4 + 262] = 'B';
  Expected[4 + 264] = '1';
  EXPECT_EQ(FileBytes(Store + "/" + kMud), Expected);
  Expected = Tags;
  std::fill(Expected.begin() + 4, Expected.begin() + 4 + 162, 0);
  Expected[4] = 'T';
  Expected[6] = '1';
  EXPECT_EQ(FileBytes(Store + "/" + kTags), Expected);

  // A short record, as an older tool wrote it: its bytes kept, the rest zero to the full size.
  std::vector<uint8_t> Short(Mud.begin(), Mud.begin() + 4 + 100);
  std::ofstream(Store + "/" + kMud, std::ios::binary)
      .write(reinterpret_cast<const char *>(Short.data()), Short.size());
  ASSERT_EQ(Of("set --efivars " + Store + " board-serial=B2").ExitCode, 0);
  std::vector<uint8_t> Grown = FileBytes(Store + "/" + kMud);
  ASSERT_EQ(Grown.size(), 4u + 390u);
  EXPECT_EQ(std::vector<uint8_t>(Grown.begin(), Grown.begin() + 104), Short);
  EXPECT_EQ(Grown[4 + 262], 'B');
  EXPECT_EQ(Grown[4 + 389], 0);

  // An absent record is made whole: zeros, the field given, and a blank UUID for the platform
  // to fill on the next boot.
  std::filesystem::remove(Store + "/" + kMud);
  ASSERT_EQ(Of("set --efivars " + Store + " serial=S").ExitCode, 0);
  std::vector<uint8_t> Made = Hex("07 00 00 00 53 00");
  Made.resize(4 + 374, 0);
  Made.resize(4 + 390, 0xFF);
  EXPECT_EQ(FileBytes(Store + "/" + kMud), Made);
}

TEST_F(SmbiosId, ARefusalLeavesTheStoreAsItWas) {
  const std::string Manifest = PathOf("line.csv");
  const std::string Serial34(34, 'S');
  struct Case {
    const char *What;
    std::string Arguments;
    std::string Message;
    std::function<void()> Prepare = [] {};
  } Cases[] = {
      {"a value longer than its field", "serial=" + Serial34,
       "serial \"" + Serial34 + "\": is 34 characters; the field holds at most 33"},
      {"the board serial's 15 characters", "board-serial=0123456789ABCDEF",
       "the field holds at most 15"},
      {"a character published as ?", "'serial=\xC5\x81\x41'",
       "the table will hold \"?A\": the driver publishes a character above U+00FF as \"?\""},
      // The low byte of a character is no guide: 0x3F is '?' itself.
      {"U+013F", "'serial=A\xC4\xBF'", "the table will hold \"A?\""},
      {"U+053F", "'sku=A\xD4\xBF'", "hash in its place (--force writes it anyway)"},
      {"U+FF3F", "'family=A\xEF\xBC\xBF'", "the table will hold \"A?\""},
      // A Latin-1 letter is published as its byte, which is no UTF-8: no CHID hashes it.
      {"a Latin-1 letter in a key field", "'product=M\xC3\xBCller Werkstation'",
       "product \"M\xC3\xBCller Werkstation\": the table will hold \"M\\xFCller Werkstation\": "
       "the driver publishes a character from U+0080 to U+00FF as its Latin-1 byte, which is no "
       "UTF-8, so fwupd computes none of the hardware IDs that hash ProductName (HardwareID-0, "
       "HardwareID-1, HardwareID-2, HardwareID-3, HardwareID-4, HardwareID-5, HardwareID-8, "
       "HardwareID-9, fwupd-04, fwupd-05) and the modalias's pn drops the character (--force "
       "writes it anyway)\n"},
      {"a Latin-1 letter elsewhere", "'asset-tag=\xC3\xA9'", "the table will hold \"\\xE9\""},
      {"a DEL", "serial=\"$(printf 'A\\177B')\"", "serial \"A\\x7FB\": holds a control"},
      // Words that are not FIELD=VALUE, and descriptions that are not there, before any write.
      {"a field without its value", "serial asset-tag=X",
       "smbios-id: \"serial\": a field without its value (serial=VALUE) (smbios-id --help shows "
       "the usage)\n"},
      {"a field and its value apart", "serial SN-1", "\"serial\": a field without its value"},
      {"a description that is not there", "asset-tag=Y missing.json",
       "\"missing.json\": neither FIELD=VALUE nor a DESCRIPTION.json that exists"},
      {"a description that is no JSON", "asset-tag=Y " + Manifest, "not valid JSON",
       [&] { WriteText(Manifest, "unit,serial\nU1,SN-1\n"); }},
      {"--unit twice", "--from " + Manifest + " --unit U1 --unit U2", "--unit given twice",
       [&] { WriteText(Manifest, "unit,serial\nU1,SN-1\nU2,SN-2\n"); }},
      {"--efivars twice", "--efivars " + Store + " serial=A", "--efivars given twice"},
      {"a manifest that never ends", "--from /dev/zero --unit U1", "holds more than 64 MiB"},
      // What the input holds reaches the terminal escaped, a NUL too.
      {"escapes and a NUL in the manifest",
       "--from " + Manifest + " --unit \"$(printf 'U\\033[2J')\"",
       "unit \"U\\x1B[2J\": serial \"A\\x00\\x1B]0;owned\\x07B\": holds a control character",
       [&] { WriteText(Manifest, "unit,serial\nU\033[2J,\"A\0\033]0;owned\007B\"\n"s); }},
      {"a good value beside a bad one", "serial=GOOD asset-tag=" + std::string(82, 'T'),
       "asset-tag"},
      {"a bad value after the good ones", "serial=GOOD uuid=xyz",
       "uuid \"xyz\": expected a UUID"},
      {"an override that is not a UUID", "uuid-override=blank", "expected a UUID"},
      {"an unknown field", "colour=red", "unknown field \"colour\""},
      {"a field twice, by an alias", "serial=A system-serial=B", "serial given twice"},
      {"no field name", "=A", "\"=A\": expected FIELD=VALUE"},
      {"no UTF-8", "serial=\"$(printf '\\377')\"", "not UTF-8 text"},
      {"a tab", "serial=\"$(printf 'A\\tB')\"", "holds a control character"},
      {"a record larger than the driver's",
       "serial=A",
       "QV_MUD holds 400 bytes, more than the driver's 390-byte record",
       [this] {
         std::vector<uint8_t> Large = Hex("07 00 00 00");
         Large.resize(404, 0x41);
         std::ofstream(Store + "/" + kMud, std::ios::binary)
             .write(reinterpret_cast<const char *>(Large.data()), Large.size());
       }},
      {"a manifest column no field has", "--from " + Manifest + " --unit U1",
       "line.csv:1: column 3, \"colour\": names no field",
       [&] { WriteText(Manifest, "unit,serial,colour\nU1,SN-1,red\n"); }},
      {"a manifest row that does not parse", "--from " + Manifest + " --unit U1",
       "line.csv:3: a row that does not parse",
       [&] { WriteText(Manifest, "unit,serial\nU1,SN-1\nU2,\"SN-2\n"); }},
      {"two manifest rows for the unit", "--from " + Manifest + " --unit U1",
       "line.csv:3: a second row for the unit \"U1\" (the first at line 2)",
       [&] { WriteText(Manifest, "unit,serial\nU1,SN-1\nU1,SN-2\n"); }},
      {"no manifest row for the unit", "--from " + Manifest + " --unit U9",
       "no row for the unit \"U9\"", [&] { WriteText(Manifest, "unit,serial\nU1,SN-1\n"); }},
      {"a manifest value longer than its field", "--from " + Manifest + " --unit U1",
       "line.csv, unit \"U1\": serial", [&] {
         WriteText(Manifest, "unit,asset-tag,serial\nU1,T-1," + Serial34 + "\n");
       }},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.What);
    Row.Prepare();
    const auto Before = Snapshot(Store);
    Run Refused = Of("set --efivars " + Store + " " + Row.Arguments);
    EXPECT_EQ(Refused.ExitCode, 2) << Refused.Err;
    EXPECT_THAT(Refused.Err, HasSubstr(Row.Message));
    EXPECT_THAT(Refused.Out, IsEmpty());
    // One line, and nothing a terminal would take for a control sequence.
    EXPECT_EQ(std::count(Refused.Err.begin(), Refused.Err.end(), '\n'), 1) << Refused.Err;
    EXPECT_EQ(std::count_if(Refused.Err.begin(), Refused.Err.end(),
                            [](char Each) { return Each != '\n' && (Each & 0xE0) == 0; }),
              0)
        << Refused.Err;
    EXPECT_EQ(Snapshot(Store), Before);
    std::filesystem::remove(Store + "/" + kMud);
    ASSERT_EQ(RunCommand(kSim + " " + kReference + " --write-efivars " + Store).ExitCode, 0);
  }
}

TEST_F(SmbiosId, AWriteTheFirmwareRefusesPutsBackTheOnesWrittenBeforeIt) {
  // QV_MUD is written first, then QV_TAGS, which the store refuses: an immutable file, as a
  // locked variable is in efivarfs. On a plain folder the tool leaves flags alone.
  const std::string Locked = Store + "/" + kTags;
  if (!SetImmutable(Locked, true)) {
    GTEST_SKIP() << "this file system or user cannot set the immutable flag";
  }
  const auto Before = Snapshot(Store);
  Run Refused = Of("set --efivars " + Store + " serial=NEW-1 asset-tag=NEW-TAG");
  EXPECT_TRUE(SetImmutable(Locked, false));
  EXPECT_EQ(Refused.ExitCode, 1);
  EXPECT_THAT(Refused.Out, HasSubstr("QV_MUD: written"));
  EXPECT_THAT(Refused.Err, HasSubstr(kTags + ": the firmware refused the write: "
                                             "Operation not permitted"));
  EXPECT_THAT(Refused.Err, HasSubstr("QV_MUD put back as it was"));
  EXPECT_EQ(Snapshot(Store), Before);
}

TEST_F(SmbiosId, DryRunShowsTheWriteAndTheNextBootAndWritesNothing) {
  const auto Before = Snapshot(Store);
  Run Dry = Of("set --efivars " + Store + " --dry-run serial=DRY-1 sku=QV7420-W-EU-32G");
  EXPECT_EQ(Dry.ExitCode, 0) << Dry.Err;
  EXPECT_THAT(Dry.Out, HasSubstr("would write " + Store + "/" + kMud +
                                 ", 390 bytes: serial \"DRY-1\", sku \"QV7420-W-EU-32G\""));
  EXPECT_THAT(Dry.Out, HasSubstr("What the next boot publishes"));
  EXPECT_THAT(Dry.Out, HasSubstr("string 4: \"DRY-1\""));
  EXPECT_EQ(Snapshot(Store), Before);
  // A value the store already holds is no write.
  Run Same = Of("set --efivars " + Store + " sku=QV7420-W-EU-32G");
  EXPECT_EQ(Same.ExitCode, 0);
  EXPECT_THAT(Same.Out, HasSubstr("QV_MUD: unchanged"));
  EXPECT_EQ(Snapshot(Store), Before);
}

TEST_F(SmbiosId, ForceWritesWhatTheDriverPublishesWithAQuestionMark) {
  // U+0141, U+00F3, d, U+017A, -1
  Run Forced =
      Of("set --efivars " + Store + " --force 'asset-tag=\xC5\x81\xC3\xB3" "d\xC5\xBA-1'");
  ASSERT_EQ(Forced.ExitCode, 0) << Forced.Err;
  // dmidecode shows the byte 0xF3 (U+00F3, kept as it is) as a dot.
  EXPECT_EQ(Published("chassis-asset-tag"), "?.d?-1\n");
}

TEST_F(SmbiosId, TheManifestRowIsApplied) {
  const std::string Manifest = PathOf("line.csv");
  WriteText(Manifest,
            "unit,serial,asset-tag,uuid\n"
            "U1,SN-1,TAG-1,random\n"
            "U2,\"SN-2, B\",,8D2C4E6A-1B3F-4C5D-9E7F-0A1B2C3D4E5F\n");
  Run Set = Of("set --efivars " + Store + " --from " + Manifest + " --unit U2");
  ASSERT_EQ(Set.ExitCode, 0) << Set.Err;
  EXPECT_EQ(Published("system-serial-number"), "SN-2, B\n");
  EXPECT_EQ(Published("system-uuid"), "8d2c4e6a-1b3f-4c5d-9e7f-0a1b2c3d4e5f\n");
  // The empty cell left the asset tag as it was.
  EXPECT_EQ(Published("chassis-asset-tag"), "QV-ASSET-000187\n");
}

TEST_F(SmbiosId, ShowReadsTheStoreAsTheDriverWill) {
  ASSERT_EQ(Of("set --efivars " + Store + " uuid=blank").ExitCode, 0);
  Run Shown = Of("show --efivars " + Store);
  ASSERT_EQ(Shown.ExitCode, 0) << Shown.Err;
  for (const char *Text :
       {"  SerialNumber       \"QV7420-2403-000187\" (at most 33 characters)",
        "  AssetTag           \"QV-ASSET-000187\" (at most 81 characters)",
        "  SystemUuid         ffffffff-ffff-ffff-ffff-ffffffffffff (blank)",
        "UUID: blank in QV_MUD: the platform fills it on the next boot", "FactoryConfig: ",
        "  \"3A3B\"", "E83D2AA9: absent", "taken from the reference platform",
        "string 4: \"QV7420-2403-000187\""}) {
    EXPECT_THAT(Shown.Out, HasSubstr(Text));
  }
  ASSERT_EQ(Of("set --efivars " + Store + " uuid-override=3F6B2A91-7C4E-4D8A-B5E2-19C07A4D6E83")
                .ExitCode,
            0);
  EXPECT_THAT(Of("show --efivars " + Store).Out,
              HasSubstr("UUID: 3f6b2a91-7c4e-4d8a-b5e2-19c07a4d6e83, from the override E83D2AA9"));
}

TEST_F(SmbiosId, CheckIsTheMachineCheck) {
  const std::string Table = PathOf("table.bin");
  ASSERT_EQ(RunCommand(kSim + " " + kReference + " --dump " + Table).ExitCode, 0);
  Run Matches = Of("check --efivars " + Store + " --table " + Table);
  EXPECT_EQ(Matches.ExitCode, 0) << Matches.Err;
  EXPECT_THAT(Matches.Out, HasSubstr("6 of the driver's 6 records match"));
  // After a set, the table the machine booted with no longer holds what the next boot will.
  ASSERT_EQ(Of("set --efivars " + Store + " asset-tag=IT-1").ExitCode, 0);
  Run Differs = Of("check --efivars " + Store + " --table " + Table);
  EXPECT_EQ(Differs.ExitCode, 1);
  EXPECT_THAT(Differs.Out, HasSubstr("Chassis Information, Asset Tag: the table has "
                                     "\"QV-ASSET-000187\", the driver publishes \"IT-1\""));
}

TEST_F(SmbiosId, TheLiveStoreIsEfivarfsOrNothing) {
  struct statfs Info;
  if (::statfs("/sys/firmware/efi/efivars", &Info) == 0 &&
      static_cast<unsigned long>(Info.f_type) == 0xde5e81e4) {
    GTEST_SKIP() << "this machine has a live efivarfs, which the test will not touch";
  }
  for (const char *Command : {"show", "set serial=A", "check"}) {
    SCOPED_TRACE(Command);
    Run Refused = Of(Command);
    EXPECT_EQ(Refused.ExitCode, 2);
    EXPECT_THAT(Refused.Err, HasSubstr("no efivarfs at /sys/firmware/efi/efivars"));
  }
}

}  // namespace
// An empty field is said alike by set and show: what the store holds, and the single space the
// driver publishes for it.
TEST_F(SmbiosId, SetAndShowSayAnEmptyFieldAlike) {
  Run Set = Of("set --efivars " + Store + " serial=");
  ASSERT_EQ(Set.ExitCode, 0) << Set.Err;
  EXPECT_THAT(Set.Out, HasSubstr("QV_MUD: written (serial empty, published as \" \")\n"));
  Run Show = Of("show --efivars " + Store);
  ASSERT_EQ(Show.ExitCode, 0) << Show.Err;
  EXPECT_THAT(Show.Out,
              HasSubstr("  SerialNumber       empty, published as \" \" (at most 33 "
                        "characters)\n"));
  EXPECT_EQ(Published("system-serial-number"), " \n");
  // Forced text is said as stored, with the bytes the table holds beside it.
  ASSERT_EQ(Of("set --efivars " + Store + " --force 'product=M\xC3\xBCller'").Out,
            "QV_MUD: written (product \"M\xC3\xBCller\", published as \"M\\xFCller\")\n");
  EXPECT_THAT(Of("show --efivars " + Store).Out,
              HasSubstr("  ProductName        \"M\xC3\xBCller\", published as \"M\\xFCller\""));
}

// Every command checks its arguments before it shows or writes anything, and says what was wrong
// in one line that points to the help.
TEST_F(SmbiosId, ArgumentsAreCheckedFirstAndABadOneIsOneLine) {
  const auto Before = Snapshot(Store);
  const struct {
    std::string Arguments;
    std::string Message;
  } Cases[] = {
      {"show --efivars " + Store + " nosuch.json", "smbios-id: nosuch.json: cannot be read"},
      {"check --efivars " + Store + " nosuch.json", "smbios-id: nosuch.json: cannot be read"},
      {"show --efivars " + Store + " --efivars " + Store, "--efivars given twice"},
      {"set --efivars " + Store + " --sysfs x serial=A", "--sysfs is an option of show"},
      {"show --frob", "smbios-id: unknown option --frob (smbios-id --help shows the usage)\n"},
      {"", "smbios-id: no command given (show, set or check) (smbios-id --help shows the usage)\n"},
  };
  for (const auto &Row : Cases) {
    SCOPED_TRACE(Row.Arguments);
    Run Refused = Of(Row.Arguments);
    EXPECT_EQ(Refused.ExitCode, 2);
    EXPECT_THAT(Refused.Out, IsEmpty());
    EXPECT_THAT(Refused.Err, HasSubstr(Row.Message));
    EXPECT_EQ(std::count(Refused.Err.begin(), Refused.Err.end(), '\n'), 1) << Refused.Err;
  }
  EXPECT_EQ(Snapshot(Store), Before);
}

}  // namespace host::testing
