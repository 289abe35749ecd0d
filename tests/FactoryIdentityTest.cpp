// The factory tool's rules, shared by its Linux and UEFI shell forms: which field a name means,
// how a value is read and what the driver will publish of it, the edit of a record, and the
// manifest's rows. The field table is checked against the driver itself: a value written where
// the table says is what the driver publishes in the record the table names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/description/Description.h"
#include "host/firmware/HostFirmware.h"
#include "host/Text.h"
#include "tests/HostFixture.h"
#include "factory/FactoryIdentity.h"

namespace host::testing {
namespace {

using namespace std::string_literals;

const FACTORY_FIELD &Field(const char *Name) {
  const FACTORY_FIELD *Found = FindFactoryField(Name, std::strlen(Name));
  EXPECT_NE(Found, nullptr) << Name;
  return *Found;
}

FACTORY_PARSE_STATUS Parse(const char *Name, const std::string &Text, FACTORY_VALUE *Value) {
  return ParseFactoryValue(&Field(Name), Text.data(), Text.size(), Value);
}

TEST(FactoryFields, NamesAndAliasesFindTheirFieldAndNothingElseDoes) {
  EXPECT_EQ(&Field("system-serial"), &Field("serial"));
  EXPECT_EQ(&Field("asset"), &Field("asset-tag"));
  EXPECT_EQ(&Field("override"), &Field("uuid-override"));
  for (const char *Other : {"Serial", "serial ", "seria", "", "SerialNumber"}) {
    EXPECT_EQ(FindFactoryField(Other, std::strlen(Other)), nullptr) << Other;
  }
  // A name's length counts: "serial" is not found by the first three characters of it.
  EXPECT_EQ(FindFactoryField("serial", 3), nullptr);
}

TEST(FactoryFields, EachRecordFieldIsPublishedWhereTheTableSays) {
  // Every text field of the two records a distinct value, through the tool's own edit, and the
  // driver run on the host firmware with them.
  std::vector<uint8_t> Mud(MUD_RECORD_LAYOUT.Size), Tags(TAGS_RECORD_LAYOUT.Size);
  FactoryNewRecord(&MUD_RECORD_LAYOUT, Mud.data());
  FactoryNewRecord(&TAGS_RECORD_LAYOUT, Tags.data());
  struct Expected {
    uint8_t Type;
    size_t StringOffset;  // the formatted area's byte holding the string's number
    std::string Text;
  };
  const std::map<std::string, std::vector<Expected>> kWhere = {
      {"serial", {{1, 7, "S-1"}, {3, 7, "S-1"}}}, {"product", {{1, 5, "P-2"}}},
      {"sku", {{1, 0x19, "K-3"}}},                {"family", {{1, 0x1A, "F-4"}}},
      {"board-serial", {{2, 7, "B-5"}}},          {"asset-tag", {{3, 8, "A-6"}}},
  };
  for (const auto &[Name, Places] : kWhere) {
    FACTORY_VALUE Value;
    ASSERT_EQ(Parse(Name.c_str(), Places[0].Text, &Value), FactoryParseOk);
    FactoryEditRecord(Value.Field->Variable == FactoryMud ? Mud.data() : Tags.data(), &Value);
  }
  FACTORY_VALUE Uuid;
  ASSERT_EQ(Parse("uuid", "8D2C4E6A-1B3F-4C5D-9E7F-0A1B2C3D4E5F", &Uuid), FactoryParseOk);
  FactoryEditRecord(Mud.data(), &Uuid);

  PlatformDescription Description = LoadDescription(REFERENCE_PLATFORM);
  ReplaceDriverVariables(Description,
                         {{MUD_VARIABLE_NAME, gMudVariableGuid, DRIVER_VARIABLE_ATTRIBUTES, Mud},
                          {TAGS_VARIABLE_NAME, gTagsVariableGuid, DRIVER_VARIABLE_ATTRIBUTES,
                           Tags}});
  HostFirmware Firmware(Description.Options);
  ApplyDescription(Description, Firmware);
  ASSERT_EQ(Firmware.RunDriver(), EFI_SUCCESS);
  std::map<uint8_t, SmbiosRecord> ByType;
  for (const SmbiosRecord &Record : Firmware.SmbiosRecords()) {
    ByType[Record.Type()] = Record;
  }
  for (const auto &[Name, Places] : kWhere) {
    for (const Expected &Place : Places) {
      SCOPED_TRACE(Name + " in type " + std::to_string(Place.Type));
      const SmbiosRecord &Record = ByType.at(Place.Type);
      uint8_t Number = Record.Bytes.at(Place.StringOffset);
      ASSERT_GE(Number, 1);
      EXPECT_EQ(Record.Strings().at(Number - 1), Place.Text);
    }
  }
  EXPECT_EQ(SmbiosUuidText(ByType.at(1).Bytes.data() + 8),
            "8d2c4e6a-1b3f-4c5d-9e7f-0a1b2c3d4e5f");
}

TEST(FactoryValues, TextIsReadAsTheDriverWillTakeIt) {
  const std::string Serial33(33, 'S');
  struct Case {
    const char *Field;
    std::string Text;
    FACTORY_PARSE_STATUS Status;
    bool Narrowed;
    std::string Published;  // when it parses
  } Cases[] = {
      {"serial", "SN-1", FactoryParseOk, false, "SN-1"},
      {"serial", Serial33, FactoryParseOk, false, Serial33},  // the whole width, no NUL
      {"serial", Serial33 + "S", FactoryParseTooLong, false, ""},
      {"board-serial", std::string(16, 'B'), FactoryParseTooLong, false, ""},
      {"serial", "", FactoryParseOk, false, " "},  // cleared: the driver's blank default
      {"serial", "Caf\xC3\xA9", FactoryParseOk, false, "Caf\xE9"},  // U+00E9 keeps its byte
      {"serial", "\xC5\x81" "1", FactoryParseOk, true, "?1"},       // U+0141 becomes '?'
      {"asset-tag", "\xE2\x82\xAC", FactoryParseOk, true, "?"},     // U+20AC
      {"serial", "\xF0\x9F\x98\x80", FactoryParseBeyondUcs2, false, ""},
      {"serial", "\xC3", FactoryParseNotUtf8, false, ""},          // cut short
      {"serial", "\xC0\xAF", FactoryParseNotUtf8, false, ""},      // overlong
      {"serial", "\xED\xA0\x80", FactoryParseNotUtf8, false, ""},  // a surrogate
      {"serial", "A\tB", FactoryParseControl, false, ""},
      {"serial", "A\nB", FactoryParseControl, false, ""},
      {"build-id", std::string(FACTORY_TEXT_VARIABLE_WIDTH, 'W'), FactoryParseOk, false,
       std::string(FACTORY_TEXT_VARIABLE_WIDTH, 'W')},
      {"build-id", std::string(FACTORY_TEXT_VARIABLE_WIDTH + 1, 'W'), FactoryParseTooLong, false,
       ""},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(std::string(Row.Field) + " = \"" + Row.Text + "\"");
    FACTORY_VALUE Value;
    ASSERT_EQ(Parse(Row.Field, Row.Text, &Value), Row.Status);
    if (Row.Status == FactoryParseTooLong) {
      EXPECT_EQ(Value.Length, Row.Text.size());
    }
    if (Row.Status != FactoryParseOk) {
      continue;
    }
    EXPECT_EQ(Value.Narrowed, Row.Narrowed);
    CHAR8 Published[FACTORY_TEXT_MAX + 2];
    FactoryPublishedText(&Value, Published, sizeof(Published));
    EXPECT_EQ(std::string(Published), Row.Published);
  }
}

// Which text needs --force: any character outside printable ASCII, since the table carries it
// as '?' (above U+00FF) or as its Latin-1 byte, which is no UTF-8. Judged by the character's
// value, not its low byte: U+013F, U+053F and U+FF3F end in 0x3F, which is '?' itself.
TEST(FactoryValues, TextOutsidePrintableAsciiIsMarkedForForce) {
  const struct {
    std::string Text;
    FACTORY_PARSE_STATUS Status;
    bool NotAscii;
    bool Narrowed;
  } Cases[] = {
      {" ~", FactoryParseOk, false, false},                     // U+0020 and U+007E
      {"\x7F", FactoryParseControl, false, false},              // DEL
      {"A\x7F", FactoryParseControl, false, false},
      {"\xC2\x80", FactoryParseOk, true, false},                // U+0080
      {"M\xC3\xBCller", FactoryParseOk, true, false},           // U+00FC
      {"\xC3\xBF", FactoryParseOk, true, false},                // U+00FF
      {"\xC4\x80", FactoryParseOk, true, true},                 // U+0100
      {"\xC4\xBF", FactoryParseOk, true, true},                 // U+013F
      {"\xD4\xBF", FactoryParseOk, true, true},                 // U+053F
      {"\xEF\xBC\xBF", FactoryParseOk, true, true},            // U+FF3F
      {"?", FactoryParseOk, false, false},
  };
  for (const auto &Row : Cases) {
    SCOPED_TRACE(Quoted(Row.Text));
    FACTORY_VALUE Value;
    ASSERT_EQ(Parse("product", Row.Text, &Value), Row.Status);
    if (Row.Status == FactoryParseOk) {
      EXPECT_EQ(Value.NotAscii, Row.NotAscii);
      EXPECT_EQ(Value.Narrowed, Row.Narrowed);
    }
  }
}

TEST(FactoryValues, UuidsAndTheirWords) {
  FACTORY_VALUE Value;
  ASSERT_EQ(Parse("uuid", "8d2c4e6a-1b3f-4c5d-9e7f-0a1b2c3d4e5f", &Value), FactoryParseOk);
  EXPECT_EQ(Value.Kind, FactoryValueUuid);
  // Stored as the GUID of that text: the first three groups little-endian.
  EXPECT_EQ(std::vector<uint8_t>(Value.Uuid, Value.Uuid + 16),
            Hex("6A 4E 2C 8D 3F 1B 5D 4C 9E 7F 0A 1B 2C 3D 4E 5F"));
  ASSERT_EQ(Parse("uuid", "blank", &Value), FactoryParseOk);
  EXPECT_EQ(Value.Kind, FactoryValueBlankUuid);
  EXPECT_EQ(std::vector<uint8_t>(Value.Uuid, Value.Uuid + 16), std::vector<uint8_t>(16, 0xFF));
  ASSERT_EQ(Parse("uuid-override", "none", &Value), FactoryParseOk);
  EXPECT_EQ(Value.Kind, FactoryValueDelete);
  UINT8 Data[(FACTORY_TEXT_MAX + 1) * 2];
  EXPECT_EQ(FactoryVariableData(&Value, Data), 0u);

  ASSERT_EQ(Parse("uuid", "random", &Value), FactoryParseOk);
  ASSERT_EQ(Value.Kind, FactoryValueRandomUuid);
  const std::vector<uint8_t> Random(16, 0xFF);
  FactoryRandomUuid(&Value, Random.data());
  EXPECT_EQ(Value.Kind, FactoryValueUuid);
  // Version 4 and the RFC 4122 variant, as the text shows them; never the blank all-0xFF.
  EXPECT_EQ(SmbiosUuidText(Value.Uuid), "ffffffff-ffff-4fff-bfff-ffffffffffff");

  // The words belong to their fields: an override is never "blank" or "random", a UUID never
  // "none"; text of another shape is no UUID.
  for (const auto &[Name, Text] : std::vector<std::pair<const char *, std::string>>{
           {"uuid", "none"}, {"uuid-override", "blank"}, {"uuid-override", "random"},
           {"uuid", "Random"}, {"uuid", "{8D2C4E6A-1B3F-4C5D-9E7F-0A1B2C3D4E5F}"},
           {"uuid", "8D2C4E6A1B3F4C5D9E7F0A1B2C3D4E5F"}, {"uuid", ""},
           {"uuid", "8D2C4E6A-1B3F-4C5D-9E7F-0A1B2C3D4E5G"}}) {
    SCOPED_TRACE(std::string(Name) + " = " + Text);
    EXPECT_EQ(Parse(Name, Text, &Value), FactoryParseNotUuid);
  }
}

TEST(FactoryRecords, AnEditChangesItsFieldAndNothingElse) {
  // A record whose every byte is set: the edit of one field leaves every other byte as it was,
  // and a shorter text clears what the longer one left behind it.
  std::vector<uint8_t> Record(MUD_RECORD_LAYOUT.Size);
  for (size_t Index = 0; Index < Record.size(); Index++) {
    Record[Index] = static_cast<uint8_t>(Index * 7 + 1);
  }
  const std::vector<uint8_t> Before = Record;
  FACTORY_VALUE Value;
  ASSERT_EQ(Parse("family", "Fam", &Value), FactoryParseOk);
  FactoryEditRecord(Record.data(), &Value);
  const IDENTITY_FIELD &Family = *Value.Field->Field;
  for (size_t Index = 0; Index < Record.size(); Index++) {
    const bool Inside = Index >= Family.Offset && Index < Family.Offset + 2 * Family.Width;
    if (!Inside) {
      ASSERT_EQ(Record[Index], Before[Index]) << "byte " << Index;
    }
  }
  std::vector<uint8_t> Expected = Bytes("F\0a\0m\0"s);
  Expected.resize(2 * Family.Width, 0);
  EXPECT_EQ(std::vector<uint8_t>(Record.begin() + Family.Offset,
                                 Record.begin() + Family.Offset + 2 * Family.Width),
            Expected);

  // A record made afresh: zeros, and a blank UUID, which the platform fills on the next boot.
  std::vector<uint8_t> Fresh(MUD_RECORD_LAYOUT.Size, 0xAA);
  FactoryNewRecord(&MUD_RECORD_LAYOUT, Fresh.data());
  std::vector<uint8_t> Zeros(Fresh.begin(), Fresh.begin() + 374);
  EXPECT_EQ(Zeros, std::vector<uint8_t>(374, 0));
  EXPECT_EQ(std::vector<uint8_t>(Fresh.begin() + 374, Fresh.end()),
            std::vector<uint8_t>(16, 0xFF));
}

// uuid=random on a record that holds a UUID leaves it: a row run again after a failure gives
// the machine no second UUID. A blank (all 0xFF) or zero UUID, or a record made afresh, takes it.
TEST(FactoryRecords, ARandomUuidGoesOnlyWhereTheStoredOneIsBlank) {
  const std::vector<uint8_t> Random(16, 0x11);
  FACTORY_VALUE Value;
  ASSERT_EQ(Parse("uuid", "random", &Value), FactoryParseOk);
  FactoryRandomUuid(&Value, Random.data());
  const std::vector<uint8_t> Made(Value.Uuid, Value.Uuid + 16);
  const size_t At = Value.Field->Field->Offset;
  const std::vector<uint8_t> Stored = Hex("6A 4E 2C 8D 3F 1B 5D 4C 9E 7F 0A 1B 2C 3D 4E 5F");
  using Pair = std::pair<std::vector<uint8_t>, std::vector<uint8_t>>;
  for (const auto &[Before, After] : std::vector<Pair>{
           {Stored, Stored},
           {std::vector<uint8_t>(16, 0xFF), Made},
           {std::vector<uint8_t>(16, 0x00), Made},
       }) {
    std::vector<uint8_t> Record(MUD_RECORD_LAYOUT.Size, 0);
    std::copy(Before.begin(), Before.end(), Record.begin() + At);
    FactoryEditRecord(Record.data(), &Value);
    EXPECT_EQ(std::vector<uint8_t>(Record.begin() + At, Record.begin() + At + 16), After);
  }
  // A UUID given as such replaces the stored one.
  FACTORY_VALUE Given;
  ASSERT_EQ(Parse("uuid", "8D2C4E6A-1B3F-4C5D-9E7F-0A1B2C3D4E50", &Given), FactoryParseOk);
  std::vector<uint8_t> Record(MUD_RECORD_LAYOUT.Size, 0);
  std::copy(Stored.begin(), Stored.end(), Record.begin() + At);
  FactoryEditRecord(Record.data(), &Given);
  EXPECT_EQ(Record[At + 15], 0x50);
}

// A variable holding the data already is left alone only under the driver's attributes: the same
// bytes non-volatile without runtime access (03 00 00 00) are written again with 07 00 00 00,
// and so are the same bytes that are boot-service only or volatile.
TEST(FactoryRecords, TheSameDataUnderOtherAttributesIsWrittenAgain) {
  FACTORY_VALUE Value;
  ASSERT_EQ(Parse("serial", "SN-1", &Value), FactoryParseOk);
  std::vector<uint8_t> Held(MUD_RECORD_LAYOUT.Size);
  FactoryNewRecord(&MUD_RECORD_LAYOUT, Held.data());
  FactoryEditRecord(Held.data(), &Value);
  for (const auto &[Attributes, Plan] : std::vector<std::pair<UINT32, FACTORY_PLAN>>{
           {DRIVER_VARIABLE_ATTRIBUTES, FactoryPlanUnchanged},
           {0x03, FactoryPlanWrite},
           {0x02, FactoryPlanWrite},
           {0x06, FactoryPlanWrite},
           {0x27, FactoryPlanWrite},
       }) {
    SCOPED_TRACE(Attributes);
    UINT8 New[FACTORY_DATA_MAX];
    UINTN NewSize = 0;
    EXPECT_EQ(FactoryPlanVariable(FactoryMud, &Value, 1, true, Attributes, Held.data(),
                                  Held.size(), New, &NewSize),
              Plan);
    EXPECT_EQ(std::vector<uint8_t>(New, New + NewSize), Held);
  }
  EXPECT_EQ(DRIVER_VARIABLE_ATTRIBUTES, 0x07u);
}

TEST(FactoryRecords, TheUuidComesFromWhereTheDriverTakesIt) {
  std::vector<uint8_t> Mud(390, 0);
  std::fill(Mud.begin() + 374, Mud.end(), 0x11);
  std::vector<uint8_t> BlankMud = Mud;
  std::fill(BlankMud.begin() + 374, BlankMud.end(), 0xFF);
  const std::vector<uint8_t> Override(16, 0x22), BlankOverride(16, 0xFF), ShortOverride(15, 0x22),
      Large(391, 0x11), Short(100, 0x11), None;
  struct Case {
    const char *What;
    const std::vector<uint8_t> *Record;  // nullptr: absent
    const std::vector<uint8_t> *Overriding;
    FACTORY_UUID_SOURCE Source;
    uint8_t Published;  // every byte of the UUID
    bool StoredBlank;
  } Cases[] = {
      {"no record", nullptr, &Override, FactoryUuidFromNothing, 0x00, false},
      {"a record larger than the driver's", &Large, &Override, FactoryUuidFromNothing, 0x00,
       false},
      {"the stored UUID", &Mud, nullptr, FactoryUuidFromRecord, 0x11, false},
      {"a short record: its UUID reads as zeros", &Short, nullptr, FactoryUuidFromRecord, 0x00,
       false},
      {"the override", &Mud, &Override, FactoryUuidFromOverride, 0x22, false},
      {"a blank override", &Mud, &BlankOverride, FactoryUuidFromRecord, 0x11, false},
      {"an override shorter than a UUID", &Mud, &ShortOverride, FactoryUuidFromRecord, 0x11, false},
      {"a blank stored UUID", &BlankMud, nullptr, FactoryUuidFilledNextBoot, 0xFF, true},
      {"a blank stored UUID under the override", &BlankMud, &Override, FactoryUuidFromOverride, 0x22,
       true},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.What);
    const std::vector<uint8_t> &Record = Row.Record ? *Row.Record : None;
    const std::vector<uint8_t> &Overriding = Row.Overriding ? *Row.Overriding : None;
    UINT8 Uuid[16];
    BOOLEAN StoredBlank = false;
    EXPECT_EQ(FactoryUuidSource(Row.Record != nullptr, Record.data(), Record.size(),
                                Row.Overriding != nullptr, Overriding.data(), Overriding.size(),
                                Uuid, &StoredBlank),
              Row.Source);
    EXPECT_EQ(std::vector<uint8_t>(Uuid, Uuid + 16), std::vector<uint8_t>(16, Row.Published));
    EXPECT_EQ(StoredBlank != 0, Row.StoredBlank);
  }
}

// The manifest: one fixture, valid, and corrupted one way per row of the table.
struct ManifestCase {
  const char *What;
  std::string Text;
  std::string Key;
  FACTORY_MANIFEST_STATUS Status;
  size_t Line;
};

std::unique_ptr<FACTORY_MANIFEST_ROW> Find(const std::string &Text, const std::string &Key) {
  auto Row = std::make_unique<FACTORY_MANIFEST_ROW>();
  FindManifestRow(Text.data(), Text.size(), Key.data(), Key.size(), Row.get());
  return Row;
}

// The cells of the unit's row by the name of their field ("unit" for the key column).
std::map<std::string, std::string> Cells(const FACTORY_MANIFEST_ROW &Row) {
  std::map<std::string, std::string> Out;
  for (size_t Column = 0; Column < Row.Columns; Column++) {
    Out[Row.Fields[Column] == nullptr ? "unit" : Row.Fields[Column]->Name] =
        std::string(Row.Storage + Row.CellStart[Column], Row.CellLength[Column]);
  }
  return Out;
}

const std::string kManifest =
    "unit,serial,asset-tag,uuid\n"
    "U1,SN-1,TAG-1,random\n"
    "U2,\"SN, \"\"two\"\"\",,blank\n"
    "U3,SN-3,TAG-3,8D2C4E6A-1B3F-4C5D-9E7F-0A1B2C3D4E5F\n";

TEST(FactoryManifest, TheUnitsRowByItsKey) {
  auto Row = Find(kManifest, "U2");
  ASSERT_EQ(Row->Status, FactoryManifestOk);
  EXPECT_EQ(Row->UnitLine, 3u);
  EXPECT_EQ(Cells(*Row), (std::map<std::string, std::string>{
                             {"unit", "U2"}, {"serial", "SN, \"two\""}, {"asset-tag", ""},
                             {"uuid", "blank"}}));

  // The same rows as a spreadsheet writes them: a byte order mark, CR LF, a quoted line end, no
  // line end at the end, the key column a field of its own, aliases, an empty line.
  const std::string Spreadsheet =
      "\xEF\xBB\xBFserial,asset,system-uuid\r\n"
      "SN-1,\"TAG\r\n1\",random\r\n"
      "\r\n"
      "SN-9,TAG-9,blank";
  Row = Find(Spreadsheet, "SN-9");
  ASSERT_EQ(Row->Status, FactoryManifestOk);
  EXPECT_EQ(Row->UnitLine, 5u);
  EXPECT_EQ(Cells(*Row), (std::map<std::string, std::string>{
                             {"serial", "SN-9"}, {"asset-tag", "TAG-9"}, {"uuid", "blank"}}));
  Row = Find(Spreadsheet, "SN-1");
  ASSERT_EQ(Row->Status, FactoryManifestOk);
  EXPECT_EQ(Cells(*Row)["asset-tag"], "TAG\r\n1");
}

TEST(FactoryManifest, AManifestThatCannotBeTrustedIsRefusedWhole) {
  const ManifestCase Cases[] = {
      {"empty", "", "U1", FactoryManifestEmpty, 1},
      {"no header", "\nU1,SN-1\n", "U1", FactoryManifestEmpty, 1},
      {"an unknown column", "unit,serial,colour\nU1,SN-1,red\n", "U1",
       FactoryManifestUnknownColumn, 1},
      {"a first column neither unit nor a field", "key,serial\nU1,SN-1\n", "U1",
       FactoryManifestUnknownColumn, 1},
      {"\"unit\" past the first column", "serial,unit\nSN-1,U1\n", "SN-1",
       FactoryManifestUnknownColumn, 1},
      {"a field twice, by its alias", "unit,serial,system-serial\nU1,A,B\n", "U1",
       FactoryManifestColumnTwice, 1},
      {"a row with a cell too many", kManifest + "U4,SN-4,TAG-4,blank,extra\n", "U1",
       FactoryManifestCellCount, 5},
      {"a row with a cell too few", kManifest + "U4,SN-4\n", "U1", FactoryManifestCellCount, 5},
      {"a quote inside a cell", kManifest + "U4,SN\"4,TAG-4,blank\n", "U1",
       FactoryManifestBadCell, 5},
      {"a quoted cell never closed", kManifest + "U4,\"SN-4,TAG-4,blank\n", "U1",
       FactoryManifestBadCell, 5},
      {"text after a quoted cell", kManifest + "U4,\"SN-4\"x,TAG-4,blank\n", "U1",
       FactoryManifestBadCell, 5},
      {"two rows for the unit", kManifest + "U2,SN-5,TAG-5,blank\n", "U2",
       FactoryManifestUnitTwice, 5},
      {"no row for the unit", kManifest, "U9", FactoryManifestNoUnit, 5},
      {"a key that is a prefix of one", kManifest, "U", FactoryManifestNoUnit, 5},
      {"a row too long to hold", "unit,serial\nU1," + std::string(5000, 'S') + "\n", "U1",
       FactoryManifestRowTooLong, 2},
  };
  for (const ManifestCase &Row : Cases) {
    SCOPED_TRACE(Row.What);
    auto Found = Find(Row.Text, Row.Key);
    EXPECT_EQ(Found->Status, Row.Status);
    if (Row.Status != FactoryManifestNoUnit) {
      EXPECT_EQ(Found->Line, Row.Line);
    }
  }
}

}  // namespace
}  // namespace host::testing
