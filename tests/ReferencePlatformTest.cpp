// The reference platform end to end: the exact records the driver publishes for
// platforms/reference.json, what it hands to the firmware, and how dmidecode reads the table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firmware/DriverGuids.h"
#include "host/description/Description.h"
#include "host/table/DumpWriter.h"
#include "tests/HostFixture.h"

namespace host::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// A record: the formatted area in hex, then its strings.
std::vector<uint8_t> Record(const std::string &Formatted, const std::vector<std::string> &Strings) {
  std::vector<uint8_t> Bytes = Hex(Formatted);
  for (const std::string &Text : Strings) {
    Bytes.insert(Bytes.end(), Text.begin(), Text.end());
    Bytes.push_back(0);
  }
  Bytes.push_back(0);
  return Bytes;
}

class ReferencePlatformTest : public HostTest {
 protected:
  void SetUp() override {
    Description = LoadDescription(REFERENCE_PLATFORM);
    Options = Description.Options;
    HostTest::SetUp();
    ApplyDescription(Description, *Firmware);
    ASSERT_EQ(Firmware->RunDriver(), EFI_SUCCESS);
  }
  PlatformDescription Description;
};

TEST_F(ReferencePlatformTest, PublishesTheseSixRecordsByteForByte) {
  const std::vector<std::vector<uint8_t>> Expected = {
      Record("00 1A 00 00 01 02 00 F0 03 FF 80 99 09 3C 00 00 00 00 03 0F 11 02 FF FF 20 00",
             {"QV", "QV74 Ver. 01.17.02", "03/15/2024"}),
      // UUID 3F6B2A91-7C4E-4D8A-B5E2-19C07A4D6E83, first three fields little-endian.
      Record("01 1B 01 00 01 02 03 04 91 2A 6B 3F 4E 7C 8A 4D B5 E2 19 C0 7A 4D 6E 83 06 05 06",
             {"QV", "QV-7420 Workstation", " ", "QV7420-2403-000187", "QV7420-W-EU-32G",
              "QV-7000 Workstations"}),
      Record("02 11 02 00 01 02 03 04 05 01 06 00 00 0A 00 00 00",
             {"QV", "8A2F", " ", "MB74A2403C0187", " ", " "}),
      Record("03 18 03 00 01 01 02 03 04 03 03 03 03 00 00 00 00 00 00 00 00 00 00 00",
             {"QV", " ", "QV7420-2403-000187", "QV-ASSET-000187"}),
      Record("0B 05 04 00 04", {"FBYTE#3A3B;", "BUILDID#21WW;", "EDK2_1", "Buff=2"}),
      Record("0D 16 05 00 0F 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 02",
             {"enUS", "deDE", "esES", "itIT", "frFR", "jaJP", "ptPT", "daDK", "svSE", "nlBE",
              "noNO", "fiFI", "zhCN", "zhTW", "ruRU"}),
  };
  const auto &Records = Firmware->SmbiosRecords();
  ASSERT_EQ(Records.size(), Expected.size());
  for (size_t Index = 0; Index < Expected.size(); Index++) {
    SCOPED_TRACE("record " + std::to_string(Index));
    EXPECT_THAT(Records[Index].Bytes, ElementsAreArray(Expected[Index]));
  }
  ExpectCleanFirmware(*Firmware);
}

TEST_F(ReferencePlatformTest, HandsTheIdentityToTheFirmwareAndWritesNoVariable) {
  struct Expected {
    uintptr_t Token;
    PcdWidth Width;
    uint64_t Value;
    std::string Buffer;
  };
  const std::vector<Expected> Writes = {
      {285, PcdWidth::Pointer, 0, "51 00 56 00 00 00"},
      {311, PcdWidth::U16, 1, ""},
      {312, PcdWidth::U16, 17, ""},
      {318, PcdWidth::U32, 0x011102, ""},
      {284, PcdWidth::Pointer, 0, "30 00 30 00 34 00 32 00 00 00"},
  };
  ASSERT_EQ(Firmware->PcdWrites().size(), Writes.size());
  for (size_t Index = 0; Index < Writes.size(); Index++) {
    const PcdWrite &Write = Firmware->PcdWrites()[Index];
    SCOPED_TRACE("token " + std::to_string(Writes[Index].Token));
    EXPECT_EQ(Write.Token, Writes[Index].Token);
    EXPECT_EQ(Write.Width, Writes[Index].Width);
    EXPECT_EQ(Write.Value, Writes[Index].Value);
    EXPECT_THAT(Write.Buffer, ElementsAreArray(Hex(Writes[Index].Buffer)));
    EXPECT_EQ(Write.Status, EFI_SUCCESS);
  }
  ASSERT_EQ(Firmware->BuildStrings().size(), 1u);
  EXPECT_EQ(Firmware->BuildStrings()[0].Text, u"0042");
  // The stored UUID is set: no FillUuid, no write-back.
  EXPECT_TRUE(Firmware->FillUuidCalls().empty());
  EXPECT_TRUE(Firmware->VariableWrites().empty());
  EXPECT_EQ(Firmware->HandlesWith(gRecordsPublishedProtocolGuid.Guid).size(), 1u);
}

TEST_F(ReferencePlatformTest, DmidecodeReadsEveryField) {
  std::string Path = ::testing::TempDir() + "reference-dump.bin";
  WriteFile(Path, Firmware->DmidecodeDump());
  DmidecodeRun Run = RunDmidecodeCaptured(Path);
  std::remove(Path.c_str());
  EXPECT_EQ(Run.ExitCode, 0);
  EXPECT_EQ(Run.Stderr, "");
  const std::string &Text = Run.Stdout;
  EXPECT_THAT(Text, ::testing::Not(HasSubstr("BAD INDEX")));
  for (const char *Line : {
           "BIOS Information\n\tVendor: QV\n\tVersion: QV74 Ver. 01.17.02\n"
           "\tRelease Date: 03/15/2024\n\tAddress: 0xF0000\n",
           "\tROM Size: 32 MB\n",
           "\tBIOS Revision: 17.2\n",
           "System Information\n\tManufacturer: QV\n\tProduct Name: QV-7420 Workstation\n"
           "\tVersion:  \n\tSerial Number: QV7420-2403-000187\n"
           "\tUUID: 3f6b2a91-7c4e-4d8a-b5e2-19c07a4d6e83\n\tWake-up Type: Power Switch\n"
           "\tSKU Number: QV7420-W-EU-32G\n\tFamily: QV-7000 Workstations\n",
           "Base Board Information\n\tManufacturer: QV\n\tProduct Name: 8A2F\n"
           "\tVersion:  \n\tSerial Number: MB74A2403C0187\n"
           "\tAsset Tag:  \n",
           "\tType: Motherboard\n",
           "Chassis Information\n\tManufacturer: QV\n\tType: Other\n\tLock: Not Present\n"
           "\tVersion:  \n\tSerial Number: QV7420-2403-000187\n"
           "\tAsset Tag: QV-ASSET-000187\n",
           "OEM Strings\n\tString 1: FBYTE#3A3B;\n\tString 2: BUILDID#21WW;\n"
           "\tString 3: EDK2_1\n\tString 4: Buff=2\n",
           "\tCurrently Installed Language: deDE\n",
       }) {
    EXPECT_THAT(Text, HasSubstr(Line));
  }
}

}  // namespace
}  // namespace host::testing
