// What each record filler puts into its record, and the side effects that belong to it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "firmware/DriverGuids.h"
#include "host/firmware/HiiDatabase.h"
#include "host/firmware/HostPlatformProtocols.h"
#include "tests/HostFixture.h"

namespace host::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// UCS-2 bytes of a text, no NUL.
std::vector<uint8_t> Ucs2(const std::u16string &Text) {
  std::vector<uint8_t> Bytes;
  for (char16_t Character : Text) {
    Bytes.push_back(static_cast<uint8_t>(Character));
    Bytes.push_back(static_cast<uint8_t>(Character >> 8));
  }
  return Bytes;
}

void Put16(std::vector<uint8_t> &Bytes, size_t Offset, uint16_t Value) {
  Bytes[Offset] = static_cast<uint8_t>(Value);
  Bytes[Offset + 1] = static_cast<uint8_t>(Value >> 8);
}

// A manufacturing record with the given fields (byte offset, text).
std::vector<uint8_t> Mud(const std::vector<std::pair<size_t, std::u16string>> &Fields,
                         const std::vector<uint8_t> &Uuid = std::vector<uint8_t>(16, 0x11)) {
  std::vector<uint8_t> Record(390, 0);
  for (const auto &[Offset, Text] : Fields) {
    std::vector<uint8_t> Bytes = Ucs2(Text);
    std::copy(Bytes.begin(), Bytes.end(), Record.begin() + Offset);
  }
  std::copy(Uuid.begin(), Uuid.end(), Record.begin() + 374);
  return Record;
}

class FillerTest : public HostTest {
 protected:
  // Runs the driver and returns the record of that type.
  const SmbiosRecord &Run(uint8_t Type) {
    EXPECT_EQ(Firmware->RunDriver(), EFI_SUCCESS);
    ExpectCleanFirmware(*Firmware);
    for (const SmbiosRecord &Record : Firmware->SmbiosRecords()) {
      if (Record.Type() == Type) {
        return Record;
      }
    }
    ADD_FAILURE() << "no record of type " << int(Type);
    static const SmbiosRecord kNone{0, nullptr, std::vector<uint8_t>(64, 0)};
    return kNone;
  }
  void StoreMud(const std::vector<uint8_t> &Record) {
    Firmware->SetVariable(u"QV_MUD", gMudVariableGuid, 7, Record);
  }
  std::vector<PcdWrite> WritesOf(uintptr_t Token) {
    std::vector<PcdWrite> Result;
    for (const PcdWrite &Write : Firmware->PcdWrites()) {
      if (Write.Token == Token) {
        Result.push_back(Write);
      }
    }
    return Result;
  }
  HostFirmware &WithIdentityBlock(const std::function<void(std::vector<uint8_t> &)> &Change) {
    HostOptions Changed;
    Change(Changed.IdentityBlock);
    return Restart(Changed);
  }
};

// --- BIOS Information -------------------------------------------------------------------------

TEST_F(FillerTest, BiosInformationComesFromTheIdentityBlock) {
  struct Case {
    const char *Name;
    std::function<void(std::vector<uint8_t> &)> Change;
    std::string Version;
    uint16_t MajorPcd;
    uint8_t Major, Minor;
    uint32_t Packed;
  } Cases[] = {
      {"the platform's example", [](auto &) {}, "XY9 Ver. 01.17.00", 17, 17, 0, 0x011100},
      {"three-digit numbers print in full", [](auto &B) { Put16(B, 0x25A, 123); },
       "XY9 Ver. 01.17.123", 17, 17, 123, 0x01117B},
      // The record takes the low byte; the PCDs take the value, combined without masking.
      {"a major release above a byte", [](auto &B) { Put16(B, 0x258, 0x0102); },
       "XY9 Ver. 01.258.00", 0x0102, 0x02, 0, 0x010000 | 0x010200},
      // Bits above the low byte of each number reach the packed value: a mask to a byte of the
      // lead, the major or the minor release would change it.
      {"every number above a byte",
       [](auto &B) {
         Put16(B, 0x258, 0x1234);
         Put16(B, 0x25A, 0x5678);
         Put16(B, 0x25E, 0x0203);
       },
       "XY9 Ver. 515.4660.22136", 0x1234, 0x34, 0x78, 0x02137678},
      // A family name filling its 16 bytes ends there, before the release year.
      {"family name without NUL", [](auto &B) { std::memcpy(&B[0x240], "ABCDEFGHIJKLMNOP", 16); },
       "ABCDEFGHIJKLMNOP Ver. 01.17.00", 17, 17, 0, 0x011100},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Name);
    WithIdentityBlock(Row.Change);
    const SmbiosRecord &Record = Run(0);
    EXPECT_THAT(Record.Strings(), ElementsAre("QV", Row.Version, "03/05/2021"));
    EXPECT_EQ(Record.Bytes[9], 0xFF);
    EXPECT_EQ(Record.Bytes[20], Row.Major);
    EXPECT_EQ(Record.Bytes[21], Row.Minor);
    EXPECT_EQ(Record.Bytes[22], 0xFF);
    EXPECT_EQ(Record.Bytes[23], 0xFF);
    EXPECT_EQ(Record.Bytes[24] | (Record.Bytes[25] << 8), 0x0020);
    ASSERT_EQ(WritesOf(318).size(), 1u);
    EXPECT_EQ(WritesOf(318)[0].Value, Row.Packed);
    EXPECT_EQ(WritesOf(312)[0].Value, Row.MajorPcd);
  }
}

TEST_F(FillerTest, BiosInformationHandsTheIdentityToTheFirmware) {
  WithIdentityBlock([](auto &B) {
    Put16(B, 0x250, 2024);
    Put16(B, 0x254, 12);
    Put16(B, 0x256, 31);
  });
  EXPECT_THAT(Run(0).Strings()[2], "12/31/2024");
  // In order: vendor name, version lead, major release, packed version.
  std::vector<uintptr_t> Tokens;
  for (const PcdWrite &Write : Firmware->PcdWrites()) {
    Tokens.push_back(Write.Token);
  }
  EXPECT_THAT(std::vector<uintptr_t>(Tokens.begin(), Tokens.begin() + 4),
              ElementsAre(285, 311, 312, 318));
  EXPECT_THAT(WritesOf(285)[0].Buffer, ElementsAreArray(Hex("51 00 56 00 00 00")));  // "QV"
  EXPECT_EQ(WritesOf(311)[0].Width, PcdWidth::U16);
  EXPECT_EQ(WritesOf(311)[0].Value, 1u);
  EXPECT_EQ(WritesOf(318)[0].Width, PcdWidth::U32);
}

TEST_F(FillerTest, WithoutAVendorNameTheRecordsKeepTheirOtherStrings) {
  HostOptions NoHii;
  NoHii.Protocols[HostProtocol::HiiString] = false;
  Restart(NoHii);
  StoreMud(Mud({{0, u"SN1"}, {292, u"Product"}}));
  EXPECT_EQ(Firmware->RunDriver(), EFI_SUCCESS);
  const auto &Records = Firmware->SmbiosRecords();
  ASSERT_EQ(Records.size(), 6u);
  EXPECT_THAT(Records[0].Strings(), ElementsAre(" ", "XY9 Ver. 01.17.00", "03/05/2021"));
  EXPECT_THAT(Records[1].Strings(), ElementsAre(" ", "Product", " ", "SN1", " ", " "));
  EXPECT_EQ(Records[2].Strings()[0], " ");
  EXPECT_EQ(Records[3].Strings()[0], " ");
  // The vendor PCD is written only with a name to write.
  EXPECT_TRUE(WritesOf(285).empty());
  EXPECT_EQ(WritesOf(311).size(), 1u);
  ExpectCleanFirmware(*Firmware);
}

TEST_F(FillerTest, AnEmptyOrUnterminatedVendorNameKeepsTheStringSetWhole) {
  struct Case {
    const char *Name;
    std::function<void(HostFirmware &)> Platform;
    std::string Slot;                // string 1 of records 0-3
    std::vector<uint8_t> VendorPcd;  // token 285
  } Cases[] = {
      // Another driver registered a list under the driver's GUID first, with an empty string 2.
      {"empty name",
       [](HostFirmware &F) {
         std::vector<uint8_t> List = BuildPackageList(
             {gDriverPackageListGuid, {{"en-US", {u"English", u""}}, {"de-DE", {u"Deutsch", u""}}}});
         EFI_HII_HANDLE Handle = nullptr;
         ASSERT_EQ(
             F.Hii().NewPackageList(List.data(), List.size(), &Handle, nullptr, F.CreateHandle()),
             EFI_SUCCESS);
       },
       " ", Hex("00 00")},
      // The HII string service hands over the text without its NUL, size and all.
      {"unterminated name",
       [](HostFirmware &F) {
         F.BreakContract("HiiString.GetString", 1, HostFirmware::Breach::UnterminatedString);
         F.BreakContract("HiiString.GetString", 2, HostFirmware::Breach::UnterminatedString);
       },
       "QV", Hex("51 00 56 00 00 00")},
      // The same with one stray byte after the text, an odd size, on every lookup: the buffer
      // holds the byte as a whole character and still ends in a NUL, so the name is read
      // inside it.
      {"odd-sized unterminated name",
       [](HostFirmware &F) {
         for (uint64_t Call = 1; Call <= 16; Call++) {
           F.BreakContract("HiiString.GetString", Call, HostFirmware::Breach::OddSizedString);
         }
       },
       "QV?", Hex("51 00 56 00 3F 00 00 00")},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Name);
    Restart(HostOptions());
    Row.Platform(*Firmware);
    StoreMud(Mud({{0, u"SN1"}, {292, u"Product"}}));
    EXPECT_EQ(Firmware->RunDriver(), EFI_SUCCESS);
    const auto &Records = Firmware->SmbiosRecords();
    ASSERT_EQ(Records.size(), 6u);
    EXPECT_THAT(Records[0].Strings(), ElementsAre(Row.Slot, "XY9 Ver. 01.17.00", "03/05/2021"));
    EXPECT_THAT(Records[1].Strings(), ElementsAre(Row.Slot, "Product", " ", "SN1", " ", " "));
    EXPECT_EQ(Records[2].Strings().size(), 6u);
    EXPECT_EQ(Records[3].Strings().size(), 4u);
    ASSERT_EQ(WritesOf(285).size(), 1u);
    EXPECT_THAT(WritesOf(285)[0].Buffer, ElementsAreArray(Row.VendorPcd));
    ExpectCleanFirmware(*Firmware);
  }
}

// --- System Information -----------------------------------------------------------------------

TEST_F(FillerTest, SystemInformationTakesItsStringsFromTheManufacturingRecord) {
  StoreMud(Mud({{0, u"SN12345678"}, {66, u"SKU-1"}, {164, u"Family"}, {292, u"Product"}}));
  const SmbiosRecord &Record = Run(1);
  EXPECT_THAT(Record.Strings(), ElementsAre("QV", "Product", " ", "SN12345678", "SKU-1", "Family"));
  EXPECT_THAT(std::vector<uint8_t>(Record.Bytes.begin() + 8, Record.Bytes.begin() + 24),
              ::testing::Each(0x11));
  EXPECT_EQ(Record.Bytes[24], 0x06);
}

TEST_F(FillerTest, WithoutTheRecordTheUuidIsAbsentAndNothingIsConsulted) {
  Firmware->SetVariable(u"E83D2AA9", gMudVariableGuid, 7, std::vector<uint8_t>(16, 0x22));
  const SmbiosRecord &Record = Run(1);
  EXPECT_THAT(Record.Strings(), ElementsAre("QV", " ", " ", " ", " ", " "));
  EXPECT_THAT(std::vector<uint8_t>(Record.Bytes.begin() + 8, Record.Bytes.begin() + 24),
              ::testing::Each(0));
  EXPECT_TRUE(Firmware->VariableWrites().empty());
}

TEST_F(FillerTest, TheUuidIsTheStoredOneUnlessAWholeSetOverrideSaysOtherwise) {
  const std::vector<uint8_t> Stored = Hex("00112233445566778899AABBCCDDEEFF");
  const std::vector<uint8_t> Override = Hex("F0E1D2C3B4A5968778695A4B3C2D1E0F");
  struct Case {
    const char *Name;
    std::vector<uint8_t> StoredUuid;
    std::optional<std::vector<uint8_t>> OverrideData;
    std::vector<uint8_t> Published;
  } Cases[] = {
      {"no override", Stored, std::nullopt, Stored},
      {"a valid override", Stored, Override, Override},
      {"an override longer than a UUID", Stored,
       [&] { auto Longer = Override; Longer.push_back(0x99); return Longer; }(), Override},
      {"an all-0xFF override", Stored, std::vector<uint8_t>(16, 0xFF), Stored},
      // Shorter than a UUID: not one, and never read past its end.
      {"a short override", Stored, std::vector<uint8_t>(Override.begin(), Override.begin() + 8),
       Stored},
      {"all-zero stored UUID is a UUID", std::vector<uint8_t>(16, 0), std::nullopt,
       std::vector<uint8_t>(16, 0)},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Name);
    Restart(HostOptions());
    StoreMud(Mud({}, Row.StoredUuid));
    if (Row.OverrideData) {
      Firmware->SetVariable(u"E83D2AA9", gMudVariableGuid, 7, *Row.OverrideData);
    }
    const SmbiosRecord &Record = Run(1);
    EXPECT_THAT(std::vector<uint8_t>(Record.Bytes.begin() + 8, Record.Bytes.begin() + 24),
                ElementsAreArray(Row.Published));
    // A UUID that was set is never written back.
    EXPECT_TRUE(Firmware->VariableWrites().empty());
  }
}

// --- Baseboard Information --------------------------------------------------------------------

TEST_F(FillerTest, BaseboardProductIsThePcdInFourUpperCaseHexDigits) {
  struct Case {
    uint16_t Value;
    std::string Product;
  } Cases[] = {{0x8A2F, "8A2F"}, {0x00AB, "00AB"}, {0, " "}};
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Product);
    Restart(HostOptions());
    PcdToken Token;
    Token.Width = PcdWidth::U16;
    Token.Value = Row.Value;
    Firmware->DeclarePcd(58, Token);
    StoreMud(Mud({{262, u"BS-77"}}));
    EXPECT_THAT(Run(2).Strings(), ElementsAre("QV", Row.Product, " ", "BS-77", " ", " "));
  }
}

TEST_F(FillerTest, BaseboardSerialWithoutTheRecordIsBlank) {
  EXPECT_THAT(Run(2).Strings(), ElementsAre("QV", " ", " ", " ", " ", " "));
}

// --- System Enclosure -------------------------------------------------------------------------

TEST_F(FillerTest, ChassisTakesTheSystemSerialAndTheAssetTag) {
  struct Case {
    const char *Name;
    bool WithMud;
    std::optional<std::vector<uint8_t>> Tags;
    std::vector<std::string> Strings;
  } Cases[] = {
      {"both records", true,
       [] { auto T = Ucs2(u"ASSET-9"); T.resize(324, 0); return T; }(),
       {"QV", " ", "SN-1", "ASSET-9"}},
      {"a short tags record", true, Ucs2(u"AT"), {"QV", " ", "SN-1", "AT"}},
      {"an all-zero asset tag", true, std::vector<uint8_t>(324, 0), {"QV", " ", "SN-1", " "}},
      {"a tags record larger than its layout", true,
       [] { auto T = Ucs2(u"BIG"); T.resize(325, 0); return T; }(), {"QV", " ", "SN-1", " "}},
      {"neither record", false, std::nullopt, {"QV", " ", " ", " "}},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Name);
    Restart(HostOptions());
    if (Row.WithMud) {
      StoreMud(Mud({{0, u"SN-1"}}));
    }
    if (Row.Tags) {
      Firmware->SetVariable(u"QV_TAGS", gTagsVariableGuid, 7, *Row.Tags);
    }
    EXPECT_THAT(Run(3).Strings(), ElementsAreArray(Row.Strings));
  }
}

// A field that fills its whole width has no NUL: its string is the whole field and ends there,
// with the next field (or, after the last, the UUID) right behind it.
TEST_F(FillerTest, EveryFullWidthFieldIsPublishedWholeAndEndsAtItsWidth) {
  // Width - 1 times the letter, then a "9": a width one short drops the 9, one long takes the
  // next field's first character.
  auto Full = [](size_t Width, char16_t Letter) {
    return std::u16string(Width - 1, Letter) + u'9';
  };
  auto Narrow = [](const std::u16string &Text) { return std::string(Text.begin(), Text.end()); };
  const std::u16string Serial = Full(33, u'S'), Sku = Full(49, u'K'), Family = Full(49, u'F'),
                       Board = Full(15, u'B'), Product = Full(41, u'P'), Tag = Full(81, u'T');
  StoreMud(Mud({{0, Serial}, {66, Sku}, {164, Family}, {262, Board}, {292, Product}},
               std::vector<uint8_t>(16, 'U')));
  std::vector<uint8_t> Tags = Ucs2(Tag + u"XX");
  Tags.resize(324, 'X');
  Firmware->SetVariable(u"QV_TAGS", gTagsVariableGuid, 7, Tags);

  EXPECT_THAT(Run(1).Strings(),
              ElementsAre("QV", Narrow(Product), " ", Narrow(Serial), Narrow(Sku), Narrow(Family)));
  const auto &Records = Firmware->SmbiosRecords();
  ASSERT_EQ(Records.size(), 6u);
  EXPECT_EQ(Records[2].Strings()[3], Narrow(Board));
  EXPECT_THAT(Records[3].Strings(), ElementsAre("QV", " ", Narrow(Serial), Narrow(Tag)));
}

// --- OEM Strings ------------------------------------------------------------------------------

TEST_F(FillerTest, OemStringsTagTheFactoryConfigurationAndTheBuildId) {
  struct Case {
    const char *Name;
    std::optional<std::vector<uint8_t>> FactoryConfig, BuildId;
    std::string First, Second;
  } Cases[] = {
      {"both set", Ucs2(std::u16string(u"3A3B\0", 5)), Ucs2(std::u16string(u"21WW\0", 5)),
       "FBYTE#3A3B;", "BUILDID#21WW;"},
      {"neither set", std::nullopt, std::nullopt, "FBYTE#;", "BUILDID#;"},
      // Read within the variable: no NUL, and an odd byte count ending in half a character.
      {"no NUL, odd size", Ucs2(u"3A3B"),
       [] { auto B = Ucs2(u"21WW"); B.push_back('X'); return B; }(), "FBYTE#3A3B;",
       "BUILDID#21WW;"},
      {"text past 8 bits", Ucs2(std::u16string(u"\u0141\0", 2)), std::nullopt, "FBYTE#?;",
       "BUILDID#;"},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Name);
    Restart(HostOptions());
    if (Row.FactoryConfig) {
      Firmware->SetVariable(u"FactoryConfig", gMudVariableGuid, 7, *Row.FactoryConfig);
    }
    if (Row.BuildId) {
      Firmware->SetVariable(u"BuildId", gMudVariableGuid, 7, *Row.BuildId);
    }
    const SmbiosRecord &Record = Run(11);
    EXPECT_THAT(Record.Strings(), ElementsAre(Row.First, Row.Second, "EDK2_1", "Buff=2"));
    EXPECT_EQ(Record.Bytes[4], 4);
  }
}

// --- BIOS Language Information ----------------------------------------------------------------

TEST_F(FillerTest, CurrentLanguageIsTheReportedIndexWhenItNamesALanguage) {
  struct Case {
    const char *Name;
    bool Present;
    EFI_STATUS Status;
    uint8_t Index;
    uint8_t Current;
  } Cases[] = {
      {"index 0", true, EFI_SUCCESS, 0, 1},
      {"index 14, the last", true, EFI_SUCCESS, 14, 15},
      // Past the fifteen languages: the record keeps "enUS" rather than name a missing string.
      {"index 15", true, EFI_SUCCESS, 15, 1},
      {"index 255", true, EFI_SUCCESS, 255, 1},
      {"the protocol fails", true, EFI_DEVICE_ERROR, 5, 1},
      {"no protocol", false, EFI_SUCCESS, 5, 1},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Name);
    HostOptions Changed;
    Changed.Platform.LanguageIndex = {Row.Present, Row.Status, Row.Index};
    Restart(Changed);
    EXPECT_EQ(Run(13).Bytes[21], Row.Current);
  }
}

// --- the build number -------------------------------------------------------------------------

TEST_F(FillerTest, TheBuildNumberGoesToThePlatformAndItsPcdAsFourDigits) {
  struct Case {
    uint16_t Build;
    std::u16string Text;
  } Cases[] = {{42, u"0042"}, {7, u"0007"}, {12345, u"1234"}};
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Build);
    WithIdentityBlock([&](auto &B) { Put16(B, 0x25C, Row.Build); });
    Run(0);
    ASSERT_EQ(Firmware->BuildStrings().size(), 1u);
    const BuildStringCall &Call = Firmware->BuildStrings()[0];
    EXPECT_EQ(Call.Selector, 127u);
    EXPECT_EQ(Call.Text, Row.Text);
    EXPECT_EQ(Call.This, Firmware->Platform().BuildString());
    std::vector<uint8_t> Expected = Ucs2(Row.Text);
    Expected.resize(10, 0);
    ASSERT_EQ(WritesOf(284).size(), 1u);
    EXPECT_THAT(WritesOf(284)[0].Buffer, ElementsAreArray(Expected));
    // The build string is handed over last.
    EXPECT_EQ(Firmware->PcdWrites().back().Token, 284u);
  }
}

TEST_F(FillerTest, WithoutTheBuildStringProtocolOnlyItsPcdIsLeftOut) {
  HostOptions Changed;
  Changed.Platform.BuildString.Present = false;
  Restart(Changed);
  Run(0);
  EXPECT_TRUE(Firmware->BuildStrings().empty());
  EXPECT_TRUE(WritesOf(284).empty());
  for (uintptr_t Token : {285, 311, 312, 318}) {
    EXPECT_EQ(WritesOf(Token).size(), 1u) << Token;
  }
}

// --- a blank stored UUID ----------------------------------------------------------------------

void FailingFillUuid(HostOptions &Options) {
  Options.Platform.PlatformServices.FillUuid->Status = EFI_DEVICE_ERROR;
}

TEST_F(FillerTest, ABlankStoredUuidIsFilledPersistedAndPublished) {
  const std::vector<uint8_t> Blank(16, 0xFF);
  const std::vector<uint8_t> Filled(kDefaultFilledUuid.begin(), kDefaultFilledUuid.end());
  const std::vector<uint8_t> Override = Hex("F0E1D2C3B4A5968778695A4B3C2D1E0F");
  struct Case {
    const char *Name;
    std::function<void(HostOptions &)> Platform;
    std::optional<std::vector<uint8_t>> OverrideData;
    std::vector<uint8_t> Stored;     // what QV_MUD holds afterwards
    std::vector<uint8_t> Published;  // what the record carries
  } Cases[] = {
      {"filled by the platform", [](HostOptions &) {}, std::nullopt, Filled, Filled},
      {"filled, yet a valid override wins", [](HostOptions &) {}, Override, Filled, Override},
      {"no FillUuid member", [](HostOptions &O) { O.Platform.PlatformServices.FillUuid.reset(); },
       std::nullopt, Blank, Blank},
      {"no platform services", [](HostOptions &O) { O.Platform.PlatformServices.Present = false; },
       std::nullopt, Blank, Blank},
      // The platform wrote its bytes and then failed: they are not the machine's UUID.
      {"FillUuid fails after writing", FailingFillUuid, std::nullopt, Blank, Blank},
      {"FillUuid fails, a valid override wins", FailingFillUuid, Override, Blank, Override},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Name);
    HostOptions Changed;
    Row.Platform(Changed);
    Restart(Changed);
    std::vector<uint8_t> Record = Mud({{0, u"SN-1"}}, Blank);
    StoreMud(Record);
    if (Row.OverrideData) {
      Firmware->SetVariable(u"E83D2AA9", gMudVariableGuid, 7, *Row.OverrideData);
    }
    const SmbiosRecord &Published = Run(1);
    EXPECT_THAT(std::vector<uint8_t>(Published.Bytes.begin() + 8, Published.Bytes.begin() + 24),
                ElementsAreArray(Row.Published));

    // The whole record is written back, changed only in its UUID.
    ASSERT_EQ(Firmware->VariableWrites().size(), 1u);
    const VariableWrite &Write = Firmware->VariableWrites()[0];
    EXPECT_EQ(Write.Name, u"QV_MUD");
    EXPECT_EQ(Write.Attributes, 7u);
    std::copy(Row.Stored.begin(), Row.Stored.end(), Record.begin() + 374);
    EXPECT_THAT(Write.Data, ElementsAreArray(Record));
    EXPECT_EQ(Write.Status, EFI_SUCCESS);
  }
}

TEST_F(FillerTest, FillUuidGetsTheUuidInsideTheLoadedRecord) {
  StoreMud(Mud({}, std::vector<uint8_t>(16, 0xFF)));
  Run(1);
  ASSERT_EQ(Firmware->FillUuidCalls().size(), 1u);
  const FillUuidCall &Call = Firmware->FillUuidCalls()[0];
  EXPECT_EQ(Call.Uuid, static_cast<UINT8 *>(Call.Record) + 374);
  EXPECT_EQ(Call.Length, 16u);
  EXPECT_EQ(Call.RecordBufferSize, std::optional<size_t>(390));
}

TEST_F(FillerTest, AfterAFailedFillTheNextBootFillsAgainAndKeepsThatUuid) {
  HostOptions FirstBoot;
  FailingFillUuid(FirstBoot);
  Restart(FirstBoot);
  StoreMud(Mud({}, std::vector<uint8_t>(16, 0xFF)));
  Run(1);
  ASSERT_EQ(Firmware->FillUuidCalls().size(), 1u);
  std::map<VariableKey, Variable> Store = Firmware->Variables();

  Restart(HostOptions());
  for (const auto &[Key, Value] : Store) {
    Firmware->SetVariable(Key.Name, Key.Guid, Value.Attributes, Value.Data);
  }
  const SmbiosRecord &Record = Run(1);
  EXPECT_EQ(Firmware->FillUuidCalls().size(), 1u);
  EXPECT_THAT(std::vector<uint8_t>(Record.Bytes.begin() + 8, Record.Bytes.begin() + 24),
              ElementsAreArray(kDefaultFilledUuid));
  ASSERT_EQ(Firmware->VariableWrites().size(), 1u);
  EXPECT_THAT(std::vector<uint8_t>(Firmware->VariableWrites()[0].Data.begin() + 374,
                                   Firmware->VariableWrites()[0].Data.end()),
              ElementsAreArray(kDefaultFilledUuid));
}

TEST_F(FillerTest, TheNextBootPublishesThePersistedUuidAndWritesNothing) {
  StoreMud(Mud({}, std::vector<uint8_t>(16, 0xFF)));
  Run(1);
  std::map<VariableKey, Variable> Store = Firmware->Variables();

  HostOptions SecondBoot;
  SecondBoot.Platform.PlatformServices.FillUuid->Uuid.fill(0x77);  // would differ if called
  Restart(SecondBoot);
  for (const auto &[Key, Value] : Store) {
    Firmware->SetVariable(Key.Name, Key.Guid, Value.Attributes, Value.Data);
  }
  const SmbiosRecord &Record = Run(1);
  EXPECT_THAT(std::vector<uint8_t>(Record.Bytes.begin() + 8, Record.Bytes.begin() + 24),
              ElementsAreArray(kDefaultFilledUuid));
  EXPECT_TRUE(Firmware->FillUuidCalls().empty());
  EXPECT_TRUE(Firmware->VariableWrites().empty());
}

}  // namespace
}  // namespace host::testing
