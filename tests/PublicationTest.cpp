// The driver's entry sequence and publication passes, run on the host firmware.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "core/Driver.h"
#include "firmware/BaseLib.h"
#include "firmware/DriverGuids.h"
#include "host/table/DumpWriter.h"
#include "tests/HostFixture.h"

namespace host::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The formatted areas as the SMBIOS records must carry them, handle bytes zero.
const std::vector<std::pair<uint8_t, std::string>> kTemplates = {
    {0, "00 1A 00 00 01 02 00 F0 03 00 80 99 09 3C 00 00 00 00 03 0F FF FF FF FF 00 00"},
    {1, "01 1B 00 00 01 02 03 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 06 05 06"},
    {2, "02 11 00 00 01 02 03 04 05 01 06 00 00 0A 00 00 00"},
    {3, "03 18 00 00 01 01 02 03 04 03 03 03 03 00 00 00 00 00 00 00 00 00 00 00"},
    {11, "0B 05 00 00 04"},
    {13, "0D 16 00 00 0F 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01"},
};

const char *const kLanguageCodes[] = {"enUS", "deDE", "esES", "itIT", "frFR",
                                      "jaJP", "ptPT", "daDK", "svSE", "nlBE",
                                      "noNO", "fiFI", "zhCN", "zhTW", "ruRU"};

std::vector<uint8_t> WithHandle(std::vector<uint8_t> Bytes, uint16_t Handle) {
  Bytes[2] = static_cast<uint8_t>(Handle);
  Bytes[3] = static_cast<uint8_t>(Handle >> 8);
  return Bytes;
}

using PublicationTest = HostTest;

TEST_F(PublicationTest, WithoutFillingThePublishPassPublishesTheSixTemplates) {
  ExpectConformingTable = false;  // string numbers without strings, on purpose
  Firmware->BindDriverGlobals();
  ASSERT_EQ(LocateProtocolInterface(gEfiSmbiosProtocolGuid, &gSmbios), EFI_SUCCESS);
  RunPublishPass(mRecordTable);

  const auto &Records = Firmware->SmbiosRecords();
  ASSERT_EQ(Records.size(), kTemplates.size());
  for (size_t Row = 0; Row < kTemplates.size(); Row++) {
    SCOPED_TRACE("row " + std::to_string(Row + 1));
    const SmbiosRecord &Record = Records[Row];
    EXPECT_EQ(Record.Handle, Row);
    EXPECT_EQ(Record.Producer, Firmware->ImageHandle());
    std::vector<uint8_t> Expected = WithHandle(Hex(kTemplates[Row].second), Record.Handle);
    if (kTemplates[Row].first == 13) {
      for (const char *Code : kLanguageCodes) {
        Expected.insert(Expected.end(), Code, Code + std::strlen(Code) + 1);
      }
      Expected.push_back(0);
    } else {
      // Nothing filled: the formatted area and the two NULs of an empty string set.
      Expected.insert(Expected.end(), {0, 0});
    }
    EXPECT_THAT(Record.Bytes, ElementsAreArray(Expected));
  }
  ExpectCleanFirmware(*Firmware);
}

TEST_F(PublicationTest, InstallsTheCompletionGuidOnANewHandleWithoutInterface) {
  ASSERT_EQ(Firmware->RunDriver(), EFI_SUCCESS);
  std::vector<EFI_HANDLE> Handles = Firmware->HandlesWith(gRecordsPublishedProtocolGuid.Guid);
  ASSERT_EQ(Handles.size(), 1u);
  EXPECT_NE(Handles[0], Firmware->ImageHandle());
  EXPECT_EQ(Firmware->InterfaceOf(Handles[0], gRecordsPublishedProtocolGuid.Guid), nullptr);
}

TEST_F(PublicationTest, EntryStatusIsTheCompletionInstallStatus) {
  Firmware->FailCall("InstallMultipleProtocolInterfaces", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Firmware->RunDriver(), EFI_OUT_OF_RESOURCES);
  // Everything before the install happened as usual.
  EXPECT_EQ(Firmware->SmbiosRecords().size(), 6u);
  EXPECT_TRUE(Firmware->HandlesWith(gRecordsPublishedProtocolGuid.Guid).empty());
  ExpectCleanFirmware(*Firmware);
}

TEST_F(PublicationTest, WithoutSmbiosNothingIsPublishedOrAnnounced) {
  HostOptions NoSmbios;
  NoSmbios.Protocols[HostProtocol::Smbios] = false;
  Restart(NoSmbios);

  EXPECT_EQ(Firmware->RunDriver(), EFI_NOT_FOUND);
  EXPECT_TRUE(Firmware->SmbiosRecords().empty());
  EXPECT_TRUE(Firmware->HandlesWith(gRecordsPublishedProtocolGuid.Guid).empty());
  EXPECT_EQ(Firmware->CallCount("InstallMultipleProtocolInterfaces"), 0u);
  ExpectCleanFirmware(*Firmware);
}

TEST_F(PublicationTest, FailedAddsAndAllocationsLeaveOnlyThatRecordOut) {
  // The publish pass makes the last six allocations of a run, one record buffer each.
  ASSERT_EQ(Firmware->RunDriver(), EFI_SUCCESS);
  uint64_t Allocations = Firmware->CallCount("AllocatePool");
  Restart(HostOptions());

  // The third record's buffer cannot be had, and the SMBIOS table refuses the fifth record.
  Firmware->FailCall("AllocatePool", Allocations - 6 + 3, EFI_OUT_OF_RESOURCES);
  Firmware->FailCall("Smbios.Add", 4, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Firmware->RunDriver(), EFI_SUCCESS);

  std::vector<uint8_t> Types;
  for (const SmbiosRecord &Record : Firmware->SmbiosRecords()) {
    Types.push_back(Record.Type());
  }
  EXPECT_THAT(Types, ElementsAre(0, 1, 3, 13));
  EXPECT_EQ(Firmware->HandlesWith(gRecordsPublishedProtocolGuid.Guid).size(), 1u);
  ExpectCleanFirmware(*Firmware);
}

TEST_F(PublicationTest, EveryRunStartsFromTheImageAsLoaded) {
  // A run that leaves the driver's state changed: a patched template and a cached protocol.
  Firmware->BindDriverGlobals();
  mBiosLanguageTemplate[21] = 9;
  ASSERT_NE(GetPcdProtocol(), nullptr);
  Restart(HostOptions());

  // The PCD pointer of the previous firmware is gone: the protocol is located again.
  Firmware->BindDriverGlobals();
  EXPECT_EQ(mBiosLanguageTemplate[21], 1);
  EXPECT_EQ(PcdGet16(58), 0);
  EXPECT_EQ(Firmware->CallCount("LocateProtocol"), 1u);

  // And the same through a whole run.
  mBiosLanguageTemplate[21] = 9;
  EXPECT_EQ(Firmware->RunDriver(), EFI_SUCCESS);
  ASSERT_EQ(Firmware->SmbiosRecords().size(), 6u);
  EXPECT_EQ(Firmware->SmbiosRecords()[5].Bytes[21], 1);
}

TEST_F(PublicationTest, LocatesItsProtocolsFirstInTheirOrder) {
  ASSERT_EQ(Firmware->RunDriver(), EFI_SUCCESS);
  const std::vector<std::string> &Log = Firmware->CallLog();
  ASSERT_GE(Log.size(), 7u);
  EXPECT_THAT(std::vector<std::string>(Log.begin(), Log.begin() + 7),
              ::testing::Each(std::string("LocateProtocol")));
}

// --- the passes over a table of our own ------------------------------------------------------

UINT8 gTemplateA[] = {0x80, 0x04, 0x00, 0x00};
UINT8 gTemplateB[] = {0x81, 0x05, 0x00, 0x00, 0x01};
const CHAR8 *gStringsA[3] = {};
const CHAR8 *gStringsB[2] = {};

// Fill and release functions mark the firmware's call log, so the log shows them interleaved
// with the SMBIOS adds as they really happened.
void Mark(const char *Event) { (void)HostFirmware::Current().Enter(Event); }

VOID FillA() {
  Mark("fill A");
  gStringsA[0] = static_cast<CHAR8 *>(AllocateCopyPool(2, "a"));
  gStringsA[1] = static_cast<CHAR8 *>(AllocateCopyPool(3, "bc"));
}
VOID FillB() {
  Mark("fill B");
  gStringsB[0] = static_cast<CHAR8 *>(AllocateCopyPool(2, "x"));
}
VOID ReleaseA(const CHAR8 **Strings) {
  Mark("release A");
  ReleaseStrings(Strings);
}

class PassesTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    std::fill(std::begin(gStringsA), std::end(gStringsA), nullptr);
    std::fill(std::begin(gStringsB), std::end(gStringsB), nullptr);
    Firmware->BindDriverGlobals();
    ASSERT_EQ(LocateProtocolInterface(gEfiSmbiosProtocolGuid, &gSmbios), EFI_SUCCESS);
  }

  // The three passes, and what the firmware saw of them.
  std::vector<std::string> Timeline(const SMBIOS_RECORD_ENTRY *Table) {
    RunFillPass(Table);
    RunPublishPass(Table);
    RunReleasePass(Table);
    std::vector<std::string> Events;
    for (const std::string &Call : Firmware->CallLog()) {
      if (Call.starts_with("fill") || Call.starts_with("release") || Call == "Smbios.Add") {
        Events.push_back(Call);
      }
    }
    return Events;
  }
};

TEST_F(PassesTest, FillsAllBeforePublishingThenReleasesInTableOrder) {
  SMBIOS_RECORD_ENTRY Table[] = {
      {gTemplateA, gStringsA, FillA, ReleaseA},
      {gTemplateB, gStringsB, FillB, nullptr},
      {nullptr, nullptr, nullptr, nullptr},
  };
  EXPECT_THAT(Timeline(Table), ElementsAre("fill A", "fill B", "Smbios.Add", "Smbios.Add", "release A"));

  const auto &Records = Firmware->SmbiosRecords();
  ASSERT_EQ(Records.size(), 2u);
  // 4-byte area, "a" and "bc", then the set's closing NUL: 4 + 2 + 3 + 1.
  EXPECT_THAT(Records[0].Bytes, ElementsAreArray(Hex("80 04 00 00 61 00 62 63 00 00")));
  EXPECT_THAT(Records[1].Bytes, ElementsAreArray(Hex("81 05 01 00 01 78 00 00")));
  // Row B has no release function: its string is still the caller's to free.
  FreeAndClear(&gStringsB[0]);
  ExpectCleanFirmware(*Firmware);
}

TEST_F(PassesTest, ATableStartingWithTheEndRowPublishesNothing) {
  SMBIOS_RECORD_ENTRY Table[] = {
      {nullptr, gStringsA, FillA, ReleaseA},
      {gTemplateB, gStringsB, FillB, nullptr},
  };
  EXPECT_TRUE(Timeline(Table).empty());
  EXPECT_TRUE(Firmware->SmbiosRecords().empty());
}

TEST_F(PassesTest, PublishRecordSizesTheStringSet) {
  const CHAR8 *NoStrings[] = {nullptr, "cut off"};
  const CHAR8 *CutAtEmptySlot[] = {"one", nullptr, "cut off", nullptr};
  struct Case {
    const char *Name;
    const CHAR8 *const *Strings;
    std::vector<uint8_t> Expected;
  } Cases[] = {
      {"no slot array", nullptr, Hex("80 04 00 00 00 00")},
      {"first slot empty", NoStrings, Hex("80 04 00 00 00 00")},
      {"set ends at the first empty slot", CutAtEmptySlot, Hex("80 04 00 00 6F 6E 65 00 00")},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Name);
    size_t Before = Firmware->SmbiosRecords().size();
    ASSERT_EQ(PublishRecord(gTemplateA, Row.Strings), EFI_SUCCESS);
    ASSERT_EQ(Firmware->SmbiosRecords().size(), Before + 1);
    EXPECT_THAT(WithHandle(Firmware->SmbiosRecords().back().Bytes, 0),
                ElementsAreArray(Row.Expected));
  }
  ExpectCleanFirmware(*Firmware);
}

TEST_F(PassesTest, ReleaseStringsFreesUpToTheFirstEmptySlotAndKeepsTheSlots) {
  const CHAR8 *Slots[4] = {};
  Slots[0] = static_cast<CHAR8 *>(AllocateCopyPool(2, "a"));
  Slots[2] = static_cast<CHAR8 *>(AllocateCopyPool(2, "b"));  // behind the empty slot
  const CHAR8 *First = Slots[0];
  ReleaseStrings(Slots);
  EXPECT_EQ(Slots[0], First);
  ASSERT_EQ(Firmware->LiveBlocks().size(), 1u);
  EXPECT_EQ(Firmware->LiveBlocks()[0].Size, 2u);
  ReleaseStrings(nullptr);
  FreeAndClear(&Slots[2]);
  ExpectCleanFirmware(*Firmware);
}

TEST_F(PublicationTest, DmidecodeDecodesThePublishedTable) {
  ASSERT_EQ(Firmware->RunDriver(), EFI_SUCCESS);
  std::string Path = ::testing::TempDir() + "publication-dump.bin";
  WriteFile(Path, Firmware->DmidecodeDump());
  std::string Text = RunDmidecode(Path);
  std::remove(Path.c_str());

  EXPECT_THAT(Text, ::testing::HasSubstr("SMBIOS 3.1.0 present."));
  EXPECT_THAT(Text, ::testing::HasSubstr("Handle 0x0006, DMI type 127, 4 bytes\nEnd Of Table"));
  EXPECT_THAT(Text, ::testing::HasSubstr("BIOS Language Information"));
  EXPECT_THAT(Text, ::testing::HasSubstr("Language Description Format: Abbreviated"));
  EXPECT_THAT(Text, ::testing::HasSubstr("Installable Languages: 15"));
  EXPECT_THAT(Text, ::testing::HasSubstr("\t\tenUS\n"));
  EXPECT_THAT(Text, ::testing::HasSubstr("\t\truRU\n"));
  EXPECT_THAT(Text, ::testing::HasSubstr("Currently Installed Language: enUS"));
  EXPECT_THAT(Text, ::testing::HasSubstr("Wake-up Type: Power Switch"));
  EXPECT_THAT(Text, ::testing::HasSubstr("Type: Motherboard"));
}

}  // namespace
}  // namespace host::testing
