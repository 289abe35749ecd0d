// Platform descriptions: what the parser makes of each key, what it refuses and how, and what
// applying a description puts into the host firmware.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "firmware/DriverGuids.h"
#include "host/description/Description.h"
#include "tests/DescriptionFixture.h"
#include "tests/HostFixture.h"

namespace host::testing {
namespace {

using ::testing::HasSubstr;

TEST(DescriptionTest, NamesTheFileAndTheKeyOfEveryFault) {
  struct Case {
    const char *Text;
    const char *Message;
  } Cases[] = {
      {"[1, 2]", "p.json: the description must be a JSON object, not array"},
      {R"({"name": 7})", "p.json: key \"name\": expected a string, not number"},
      {R"({"colour": "red"})", "p.json: key \"colour\": unknown key"},
      {R"({"protocols": []})", "p.json: key \"protocols\": expected an object"},
      {R"({"protocols": {"smbios": 0}})",
       "p.json: key \"protocols.smbios\": expected true (installed) or false (absent), not number"},
      {R"({"protocols": {"acpi": true}})", "p.json: key \"protocols.acpi\": unknown key"},
      {R"({"boot": true})",
       "p.json: key \"boot\": expected an object of the boot test's settings, not boolean"},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Text);
    try {
      ParseDescription(Row.Text, "p.json");
      ADD_FAILURE() << "accepted";
    } catch (const DescriptionError &Error) {
      EXPECT_THAT(Error.what(), HasSubstr(Row.Message));
    }
  }
}

// A description nests a few levels; one nested deeper is refused at the level past the limit,
// before any tree of it is built (a text of nothing but "[" has no end to parse up to), and its
// key paths do not grow with the square of the depth.
TEST(DescriptionTest, RefusesNestingDeeperThanItsLimitNamingWhere) {
  auto Nested = [](const std::string &Open, const std::string &Inner, const std::string &Close,
                   size_t Depth) {
    std::string Text;
    for (size_t Level = 0; Level < Depth; Level++) Text += Open;
    Text += Inner;
    for (size_t Level = 0; Level < Depth; Level++) Text += Close;
    return Text;
  };
  auto Steps = [](const std::string &Step, size_t Count) {
    std::string Text;
    for (size_t Index = 0; Index < Count; Index++) Text += Step;
    return Text;
  };
  const size_t Limit = kDescriptionDepth;
  const std::string Deeper = "opens an object or array deeper than " + std::to_string(Limit);
  struct Case {
    std::string Text;
    std::string Message;
  } Cases[] = {
      // The object that opens one level too many, named by its key path.
      {Nested("[", "", "]", Limit + 1), "key \"" + Steps("[0]", Limit) + "\": " + Deeper},
      {Nested(R"({"a": )", "{}", "}", Limit), "key \"a" + Steps(".a", Limit - 1) + "\": " + Deeper},
      {R"({"variables": [1, )" + Nested("[", "", "]", Limit - 1) + "]}",
       "key \"variables[1]" + Steps("[0]", Limit - 2) + "\": " + Deeper},
      // Never closed, so no JSON: the depth is what is refused, long before the end.
      {std::string(2'000'000, '['), "key \"" + Steps("[0]", Limit) + "\": " + Deeper},
      // At the limit the depth is no fault; what the reader makes of the value is.
      {Nested("[", "", "]", Limit), "the description must be a JSON object, not array"},
      {R"({"variables": )" + Nested("[", "", "]", Limit - 1) + "}",
       "key \"variables[0]\": expected"},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Text.substr(0, 80));
    try {
      ParseDescription(Row.Text, "p.json");
      ADD_FAILURE() << "accepted";
    } catch (const DescriptionError &Error) {
      EXPECT_THAT(Error.what(), HasSubstr("p.json: " + Row.Message));
    }
  }
}

TEST(DescriptionTest, ProtocolsDefaultToPresent) {
  PlatformDescription Description =
      ParseDescription(R"({"name": "x", "protocols": {"hiiFont": false}})", "p.json");
  EXPECT_EQ(Description.Name, "x");
  for (const auto &[Name, Protocol] : HostProtocolNames()) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(Description.Options.Protocols.at(Protocol), Protocol != HostProtocol::HiiFont);
  }
}

// ---------------------------------------------------------------------------------------------
// Variables and package lists

// A description of one variable with Members; kNamed names it well, for rows that break the rest.
std::string OneVariable(const std::string &Members) {
  return R"({"variables": [{)" + Members + "}]}";
}
const std::string kNamed = R"("name": "Lang", "guid": "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", )";

TEST_F(DescriptionFiles, RefusesEachMalformedValueNamingTheKeyAndTheFault) {
  const std::string Serial34 = Repeat("A", 34);
  struct Case {
    std::string Text;
    std::string Key;
    std::string What;
  } Cases[] = {
      // manufacturingData: fields
      {R"({"manufacturingData": []})", "manufacturingData", "expected an object of fields"},
      {R"({"manufacturingData": {"Serial": "x"}})", "manufacturingData.Serial", "unknown key"},
      {R"({"manufacturingData": {"SerialNumber": 5}})", "manufacturingData.SerialNumber",
       "expected a string, not number"},
      {R"({"manufacturingData": {"SerialNumber": ")" + Serial34 + R"("}})",
       "manufacturingData.SerialNumber", "is 34 characters; the field holds at most 33"},
      {R"({"manufacturingData": {"SkuNumber": ")" + Repeat("é", 50) + R"("}})",
       "manufacturingData.SkuNumber", "is 50 characters; the field holds at most 49"},
      {R"({"manufacturingData": {"ProductName": ")" + Repeat("x", 42) + R"("}})",
       "manufacturingData.ProductName", "is 42 characters; the field holds at most 41"},
      {R"({"manufacturingData": {"ProductName": "QV \ud83d\ude00"}})",
       "manufacturingData.ProductName", "holds U+1F600, which UCS-2 cannot store"},
      {R"({"manufacturingData": {"Family": "a\u0000b"}})", "manufacturingData.Family",
       "holds a NUL character"},
      {R"({"manufacturingData": {"SystemUuid": "8D2C4E6A1B3F4C5D9E7F0A1B2C3D4E5F"}})",
       "manufacturingData.SystemUuid", "expected a UUID such as"},
      {R"({"manufacturingData": {"SystemUuid": "{8D2C4E6A-1B3F-4C5D-9E7F-0A1B2C3D4E5F}"}})",
       "manufacturingData.SystemUuid", "expected a UUID such as"},
      {R"({"manufacturingData": {"SystemUuid": "8D2C4E6A-1B3F-4C5D-9E7F-0A1B2C3D4E5G"}})",
       "manufacturingData.SystemUuid", "expected a UUID such as"},
      {R"({"manufacturingData": {"SystemUuid": "8D2C4E6A-1B3F-4C5D9-E7F-0A1B2C3D4E5F"}})",
       "manufacturingData.SystemUuid", "expected a UUID such as"},
      {R"({"manufacturingData": {"SystemUuid": true}})", "manufacturingData.SystemUuid",
       "expected a UUID such as \"8D2C4E6A-1B3F-4C5D-9E7F-0A1B2C3D4E5F\" or an array of 16 bytes, "
       "not boolean"},
      {R"({"manufacturingData": {"SystemUuid": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]}})",
       "manufacturingData.SystemUuid", "has 15 elements; a UUID is 16 bytes"},
      {R"({"manufacturingData": {"SystemUuid": [1,2,3,256,5,6,7,8,9,10,11,12,13,14,15,16]}})",
       "manufacturingData.SystemUuid[3]", "256 is out of range (0 to 255)"},
      {R"({"manufacturingData": {"SystemUuid": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,-1]}})",
       "manufacturingData.SystemUuid[15]", "-1 is out of range (0 to 255)"},
      {R"({"manufacturingData": {"size": 0}})", "manufacturingData.size",
       "0 is out of range (1 to 4096)"},
      {R"({"manufacturingData": {"size": 4097}})", "manufacturingData.size",
       "4097 is out of range (1 to 4096)"},
      {R"({"manufacturingData": {"size": 390.5}})", "manufacturingData.size",
       "expected an integer from 1 to 4096, not 390.5"},
      {R"({"manufacturingData": {"size": "390"}})", "manufacturingData.size",
       "expected an integer from 1 to 4096, not string"},
      // manufacturingData: the whole variable
      {R"({"manufacturingData": {"hex": "01", "SerialNumber": "x"}})",
       "manufacturingData.SerialNumber", "cannot be given with \"hex\""},
      {R"({"manufacturingData": {"efivarfs": "mud.var", "size": 4}})", "manufacturingData.size",
       "cannot be given with \"efivarfs\""},
      {R"({"manufacturingData": {"hex": "0 1"}})", "manufacturingData.hex",
       "is not hex bytes such as \"01 A2 FF\" (two hex digits a byte; at character 1)"},
      {R"({"manufacturingData": {"hex": "01 023"}})", "manufacturingData.hex",
       "is not hex bytes such as \"01 A2 FF\" (two hex digits a byte; at character 6)"},
      {R"({"manufacturingData": {"hex": "0x01"}})", "manufacturingData.hex", "is not hex bytes"},
      {R"({"manufacturingData": {"hex": " "}})", "manufacturingData.hex",
       "holds no bytes; a variable has at least one"},
      {R"({"manufacturingData": {"efivarfs": "missing.var"}})", "manufacturingData.efivarfs",
       "efivarfs file \"" + Folder + "missing.var\" cannot be read"},
      {R"({"manufacturingData": {"efivarfs": "short.var"}})", "manufacturingData.efivarfs",
       "efivarfs file \"" + Folder +
           "short.var\" is 3 bytes, shorter than the 4 bytes of attributes"},
      {R"({"manufacturingData": {"efivarfs": "attributes-only.var"}})",
       "manufacturingData.efivarfs",
       "efivarfs file \"" + Folder + "attributes-only.var\" holds the attributes but no data"},
      {R"({"manufacturingData": {"efivarfs": "vars/folder.var"}})", "manufacturingData.efivarfs",
       "efivarfs file \"" + Folder + "vars/folder.var\" is not a regular file"},
      {R"({"manufacturingData": {"efivarfs": 7}})", "manufacturingData.efivarfs",
       "expected the path of an efivarfs file, not number"},
      // platformLang
      {R"({"platformLang": ["en-US"]})", "platformLang",
       "expected a language code such as \"en-US\", not array"},
      {R"({"platformLang": "日本語"})", "platformLang", "holds a character that is not ASCII"},
      // variables
      {R"({"variables": {}})", "variables", "expected an array of variables, not object"},
      {R"({"variables": ["QV_MUD"]})", "variables[0]", "expected an object"},
      {OneVariable(R"("guid": "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "ascii": "x")"),
       "variables[0].name", "missing: every variable has a name"},
      {OneVariable(R"("name": "", "guid": "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "ascii": "x")"),
       "variables[0].name", "is empty"},
      {R"({"variables": [{"name": "Lang", "ascii": "x"}]})", "variables[0].guid",
       "missing: every variable has a vendor GUID"},
      {OneVariable(R"("name": "Lang", "guid": "8BE4DF61-93CA-11D2-AA0D-00E098032B8", )"
                   R"("ascii": "x")"),
       "variables[0].guid", "expected a GUID such as"},
      {OneVariable(R"("name": "Lang", "guid": "8BE4DF61-93CA-11D2-AA0D-00E098032B8C")"),
       "variables[0]", "has no data; give exactly one of ascii, ucs2, hex, efivarfs"},
      {OneVariable(kNamed + R"("ascii": "x", "hex": "01")"),
       "variables[0]", "has both \"ascii\" and \"hex\""},
      {OneVariable(kNamed + R"("ascii": "x", "value": 1)"),
       "variables[0].value", "unknown key"},
      {OneVariable(kNamed + R"("ascii": "x", "attributes": -1)"),
       "variables[0].attributes", "-1 is out of range (0 to 4294967295)"},
      {OneVariable(kNamed + R"("ascii": "x", "attributes": 4294967296)"),
       "variables[0].attributes", "4294967296 is out of range (0 to 4294967295)"},
      {OneVariable(kNamed + R"("efivarfs": "mud.var", "attributes": 7)"),
       "variables[0].attributes", "cannot be given with \"efivarfs\""},
      {OneVariable(kNamed + R"("ascii": "né")"),
       "variables[0].ascii", "holds a character that is not ASCII"},
      {OneVariable(kNamed + R"("ucs2": "\ud800\udc00")"),
       "variables[0].ucs2", "holds U+10000, which UCS-2 cannot store"},
      {OneVariable(R"("name": "L\ud83d\ude00", "guid": "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", )"
                   R"("ascii": "x")"),
       "variables[0].name", "holds U+1F600"},
      {OneVariable(kNamed + R"("hex": "")"),
       "variables[0].hex", "holds no bytes"},
      {R"({"variables": [
           {"name": "BuildId", "guid": "20AB3EB1-3C8F-4A4C-B87E-372426066D97", "ascii": "1"},
           {"name": "BuildId", "guid": "20ab3eb1-3c8f-4a4c-b87e-372426066d97", "hex": "01"}]})",
       "variables[1]",
       "states the variable {20AB3EB1-3C8F-4A4C-B87E-372426066D97} \"BuildId\" again, "
       "already given by \"variables[0]\""},
      {R"({"manufacturingData": {"SerialNumber": "1"},
           "variables": [
             {"name": "QV_MUD", "guid": "20AB3EB1-3C8F-4A4C-B87E-372426066D97", "hex": "01"}]})",
       "variables[0]",
       "states the variable {20AB3EB1-3C8F-4A4C-B87E-372426066D97} \"QV_MUD\" again, already given "
       "by \"manufacturingData\""},
      {R"({"platformLang": "en-US",
           "variables": [{"name": "PlatformLang", "guid": "8BE4DF61-93CA-11D2-AA0D-00E098032B8C",
                          "ascii": "fr-FR"}]})",
       "variables[0]",
       "states the variable {8BE4DF61-93CA-11D2-AA0D-00E098032B8C} \"PlatformLang\" again, "
       "already given by \"platformLang\""},
      // hiiPackageLists
      {R"({"hiiPackageLists": {}})", "hiiPackageLists", "expected an array of package lists"},
      {R"({"hiiPackageLists": [{"packages": []}]})", "hiiPackageLists[0].guid", "missing"},
      {R"({"hiiPackageLists": [{"guid": "FB3B9ECE-4ABA-4933-B49D-B4D67D892351"}]})",
       "hiiPackageLists[0].packages", "missing"},
      {R"({"hiiPackageLists": [{"guid": "FB3B9ECE-4ABA-4933-B49D-B4D67D892351", "packages": {}}]})",
       "hiiPackageLists[0].packages", "expected an array of string packages, not object"},
      {R"({"hiiPackageLists": [{"guid": "FB3B9ECE-4ABA-4933-B49D-B4D67D892351",
           "packages": [{"language": "en-US", "strings": []}, {"language": "", "strings": []}]}]})",
       "hiiPackageLists[0].packages[1].language", "is empty"},
      {R"({"hiiPackageLists": [{"guid": "FB3B9ECE-4ABA-4933-B49D-B4D67D892351",
           "packages": [{"language": "en-US", "strings": ["a", 2]}]}]})",
       "hiiPackageLists[0].packages[0].strings[1]", "expected a string, not number"},
      {R"({"hiiPackageLists": [{"guid": "FB3B9ECE-4ABA-4933-B49D-B4D67D892351",
           "packages": [{"language": "en-US", "strings": "a"}]}]})",
       "hiiPackageLists[0].packages[0].strings", "expected an array of strings, not string"},
      {R"({"hiiPackageLists": [{"guid": "FB3B9ECE-4ABA-4933-B49D-B4D67D892351",
           "packages": [{"language": "en-US", "strings": [], "font": "x"}]}]})",
       "hiiPackageLists[0].packages[0].font", "unknown key"},
      // identityBlock
      {R"({"identityBlock": []})", "identityBlock",
       "expected an object of fields or {\"hex\": ...}, not array"},
      {R"({"identityBlock": {"Family": "QV74"}})", "identityBlock.Family", "unknown key"},
      {R"({"identityBlock": {"FamilyName": ")" + Repeat("F", 17) + R"("}})",
       "identityBlock.FamilyName", "is 17 characters; the field holds at most 16"},
      {R"({"identityBlock": {"FamilyName": "Série"}})", "identityBlock.FamilyName",
       "holds a character that is not ASCII"},
      {R"({"identityBlock": {"FamilyName": 74}})", "identityBlock.FamilyName",
       "expected a string, not number"},
      {R"({"identityBlock": {"ReleaseYear": 4294967296}})", "identityBlock.ReleaseYear",
       "4294967296 is out of range (0 to 4294967295)"},
      {R"({"identityBlock": {"ReleaseMonth": 65536}})", "identityBlock.ReleaseMonth",
       "65536 is out of range (0 to 65535)"},
      {R"({"identityBlock": {"VersionLead": -1}})", "identityBlock.VersionLead",
       "-1 is out of range (0 to 65535)"},
      {R"({"identityBlock": {"BuildNumber": 4.5}})", "identityBlock.BuildNumber",
       "expected an integer from 0 to 65535, not 4.5"},
      {R"({"identityBlock": {"hex": "51 56", "BuildNumber": 7}})", "identityBlock.BuildNumber",
       "cannot be given with \"hex\""},
      {R"({"identityBlock": {"hex": ")" + Repeat("00 ", 33) + R"("}})", "identityBlock.hex",
       "is 33 bytes; give 1 to 32, for bytes 0x240 to 0x25F of the block"},
      {R"({"identityBlock": {"hex": ""}})", "identityBlock.hex", "is 0 bytes; give 1 to 32"},
      {R"({"identityBlock": {"hex": "5"}})", "identityBlock.hex", "is not hex bytes"},
      // pcd (the token's width is checked when applied)
      {R"({"pcd": [58]})", "pcd", "expected an object of token numbers, such as {\"58\": 35375}"},
      {R"({"pcd": {"0x3A": 1}})", "pcd.0x3A",
       "is not a token number (decimal digits, such as \"58\")"},
      {R"({"pcd": {"058": 1}})", "pcd.058", "is not a token number"},
      {R"({"pcd": {"58": "8A2F"}})", "pcd.58", "expected an integer, not string"},
      {R"({"pcd": {"58": -1}})", "pcd.58", "-1 is out of range (a token holds no negative value)"},
      // tags
      {R"({"tags": {"AssetTag": ")" + Repeat("T", 82) + R"("}})", "tags.AssetTag",
       "is 82 characters; the field holds at most 81"},
      {R"({"tags": {"SystemUuid": "8D2C4E6A-1B3F-4C5D-9E7F-0A1B2C3D4E5F"}})", "tags.SystemUuid",
       "unknown key"},
      {R"({"tags": {"hex": "01", "AssetTag": "x"}})", "tags.AssetTag",
       "cannot be given with \"hex\""},
      {R"({"tags": {"size": 0}})", "tags.size", "0 is out of range (1 to 4096)"},
      {R"({"tags": "QV-ASSET"})", "tags", "expected an object of fields"},
      // factoryConfig, buildId
      {R"({"factoryConfig": 3})", "factoryConfig", "expected a string, not number"},
      {R"({"buildId": "\ud83d\ude00"})", "buildId", "holds U+1F600"},
      {R"({"factoryConfig": "3A3B",
           "variables": [{"name": "FactoryConfig", "guid": "20AB3EB1-3C8F-4A4C-B87E-372426066D97",
                          "ascii": "x"}]})",
       "variables[0]",
       "states the variable {20AB3EB1-3C8F-4A4C-B87E-372426066D97} \"FactoryConfig\" again, "
       "already given by \"factoryConfig\""},
      // uuidOverride
      {R"({"uuidOverride": 7})", "uuidOverride",
       "expected a UUID such as \"8D2C4E6A-1B3F-4C5D-9E7F-0A1B2C3D4E5F\" or {\"hex\": ...}, "
       "not number"},
      {R"({"uuidOverride": "8D2C4E6A-1B3F-4C5D-9E7F"})", "uuidOverride", "expected a UUID such as"},
      {R"({"uuidOverride": {}})", "uuidOverride.hex", "missing: the override's bytes"},
      {R"({"uuidOverride": {"hex": " "}})", "uuidOverride.hex", "holds no bytes"},
      {R"({"uuidOverride": {"bytes": "01"}})", "uuidOverride.bytes", "unknown key"},
      // languageIndex, buildString, platformServices
      {R"({"languageIndex": true})", "languageIndex",
       "expected an object such as {\"present\": true}, not boolean"},
      {R"({"languageIndex": {"present": "yes"}})", "languageIndex.present",
       "expected true (installed) or false (absent), not string"},
      {R"({"languageIndex": {"present": false, "index": 3}})", "languageIndex.index",
       "cannot be given with \"present\": false"},
      {R"({"languageIndex": {"index": 256}})", "languageIndex.index",
       "256 is out of range (0 to 255)"},
      {R"({"languageIndex": {"status": "DEVICE_ERROR"}})", "languageIndex.status",
       "\"DEVICE_ERROR\" is not a status name (one of: EFI_SUCCESS, EFI_LOAD_ERROR, "},
      {R"({"languageIndex": {"status": 7}})", "languageIndex.status",
       "expected a status name such as \"EFI_DEVICE_ERROR\", not number"},
      {R"({"buildString": {"index": 1}})", "buildString.index", "unknown key"},
      {R"({"buildString": {"status": "efi_device_error"}})", "buildString.status",
       "\"efi_device_error\" is not a status name"},
      {R"({"platformServices": {"fillUuid": true}})", "platformServices.fillUuid",
       "expected null (no FillUuid member) or an object such as {\"uuid\": ..., \"status\": ...}, "
       "not boolean"},
      {R"({"platformServices": {"fillUuid": {"uuid": "x"}}})", "platformServices.fillUuid.uuid",
       "expected a UUID such as"},
      {R"({"platformServices": {"fillUuid": {"uuid": [1, 2]}}})",
       "platformServices.fillUuid.uuid", "has 2 elements; a UUID is 16 bytes"},
      {R"({"platformServices": {"fillUuid": {"status": "EFI_NOPE"}}})",
       "platformServices.fillUuid.status", "\"EFI_NOPE\" is not a status name"},
      {R"({"platformServices": {"fillUuid": {"length": 16}}})", "platformServices.fillUuid.length",
       "unknown key"},
      {R"({"platformServices": {"present": false, "fillUuid": null}})",
       "platformServices.fillUuid", "cannot be given with \"present\": false"},

      // A key given twice, at each depth: JSON readers silently keep one of the two.
      {R"({"name": "A", "protocols": {}, "name": "B"})", "name",
       "given twice in one object (each key is stated once)"},
      {R"({"manufacturingData": {"SerialNumber": "A", "Family": "F", "SerialNumber": "B"}})",
       "manufacturingData.SerialNumber", "given twice in one object"},
      {R"({"pcd": {"58": 1, "58": 1}})", "pcd.58", "given twice in one object"},
      {R"({"platformServices": {"fillUuid": {"status": "EFI_SUCCESS", "status": "EFI_SUCCESS"}}})",
       "platformServices.fillUuid.status", "given twice in one object"},
      {R"({"hiiPackageLists": [{"guid": "4F8E2B10-6A3C-4D5E-8F90-A1B2C3D4E5F6", "packages": [
           {"language": "en-US", "strings": ["a", "b"]},
           {"language": "fr-FR", "strings": [], "language": "de-DE"}]}]})",
       "hiiPackageLists[0].packages[1].language", "given twice in one object"},
      {R"({"variables": [{"name": "A", "guid": "20AB3EB1-3C8F-4A4C-B87E-372426066D97",
           "ascii": "x"}, {"name": "B", "ascii": "y", "ascii": "y",
           "guid": "20AB3EB1-3C8F-4A4C-B87E-372426066D97"}]})",
       "variables[1].ascii", "given twice in one object"},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Text);
    try {
      ParseDescription(Row.Text, Description());
      ADD_FAILURE() << "accepted";
    } catch (const DescriptionError &Error) {
      EXPECT_THAT(Error.what(),
                  HasSubstr(Description() + ": key \"" + Row.Key + "\": " + Row.What));
    }
  }
}

TEST_F(DescriptionFiles, StoresEachAcceptedValueAsTheFirmwareWouldHoldIt) {
  const std::string AllWidths = R"({"manufacturingData": {"SerialNumber": ")" + Repeat("A", 33) +
                                R"(", "SkuNumber": ")" + Repeat("B", 49) + R"(", "Family": ")" +
                                Repeat("C", 49) + R"(", "BoardSerialNumber": ")" + Repeat("D", 15) +
                                R"(", "ProductName": ")" + Repeat("E", 41) +
                                R"(", "SystemUuid": [255, 254, 253, 252, 251, 250, 249, 248, )"
                                R"(247, 246, 245, 244, 243, 242, 241, 240]}})";
  const std::string Uuid = "6A 4E 2C 8D 3F 1B 5D 4C 9E 7F 0A 1B 2C 3D 4E 5F";
  struct Case {
    const char *Name;
    std::string Text;
    std::vector<DescribedVariable> Expected;
  } Cases[] = {
      {"a short serial, the rest zero", R"({"manufacturingData": {"SerialNumber": "SN1"}})",
       {Mud(Zeros(390, {{0, "53 00 4E 00 31 00"}}))}},
      {"no fields: a record of zeros", R"({"manufacturingData": {}})", {Mud(Zeros(390, {}))}},
      {"every field at its full width, no NUL, no overlap", AllWidths,
       {Mud(Zeros(390, {{0, Repeat("41 00 ", 33)},
                        {66, Repeat("42 00 ", 49)},
                        {164, Repeat("43 00 ", 49)},
                        {262, Repeat("44 00 ", 15)},
                        {292, Repeat("45 00 ", 41)},
                        {374, "FF FE FD FC FB FA F9 F8 F7 F6 F5 F4 F3 F2 F1 F0"}}))}},
      {"characters beyond ASCII", R"({"manufacturingData": {"Family": "Série 日本"}})",
       {Mud(Zeros(390, {{164, "53 00 E9 00 72 00 69 00 65 00 20 00 E5 65 2C 67"}}))}},
      {"UUID text in SMBIOS byte order",
       R"({"manufacturingData": {"SystemUuid": "8D2C4E6A-1B3F-4C5D-9E7F-0A1B2C3D4E5F"}})",
       {Mud(Zeros(390, {{374, Uuid}}))}},
      {"UUID text in lower case",
       R"({"manufacturingData": {"SystemUuid": "8d2c4e6a-1b3f-4c5d-9e7f-0a1b2c3d4e5f"}})",
       {Mud(Zeros(390, {{374, Uuid}}))}},
      {"UUID bytes as given",
       R"({"manufacturingData": {"SystemUuid": [0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,255]}})",
       {Mud(Zeros(390, {{374, "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E FF"}}))}},
      {"a short size cuts the record, fields included",
       R"({"manufacturingData": {"SerialNumber": "SN1", "size": 4}})",
       {Mud(Zeros(4, {{0, "53 00 4E 00"}}))}},
      {"a long size pads with zeros",
       R"({"manufacturingData": {"SystemUuid": "8D2C4E6A-1B3F-4C5D-9E7F-0A1B2C3D4E5F",
                                 "size": 400}})",
       {Mud(Zeros(400, {{374, Uuid}}))}},
      {"the largest size", R"({"manufacturingData": {"size": 4096}})", {Mud(Zeros(4096, {}))}},
      {"the whole record in hex", R"({"manufacturingData": {"hex": "00 01\nfeFF 7a"}})",
       {Mud(Hex("00 01 FE FF 7A"))}},
      {"the whole record from efivarfs, attributes from the file",
       R"({"manufacturingData": {"efivarfs": "mud.var"}})", {Mud(Hex("AA BB"), 6)}},
      {"platform language", R"({"platformLang": "ja-JP"})",
       {{u"PlatformLang", kGlobalGuid, 7, Hex("6A 61 2D 4A 50 00")}}},
      {"an empty platform language is just the NUL", R"({"platformLang": ""})",
       {{u"PlatformLang", kGlobalGuid, 7, Hex("00")}}},
      {"raw variables in order, each form",
       R"({"variables": [
           {"name": "FactoryConfig", "guid": "20ab3eb1-3c8f-4a4c-b87e-372426066d97",
            "ascii": "CFG"},
           {"name": "QV_TAGS", "guid": "FB3B9ECE-4ABA-4933-B49D-B4D67D892351",
            "ucs2": "Aé", "attributes": 3},
           {"name": "Blob", "guid": "FB3B9ECE-4ABA-4933-B49D-B4D67D892351",
            "hex": "DE AD", "attributes": 4294967295},
           {"name": "Zero", "guid": "FB3B9ECE-4ABA-4933-B49D-B4D67D892351",
            "hex": "00", "attributes": 0},
           {"name": "Flag", "guid": "FB3B9ECE-4ABA-4933-B49D-B4D67D892351",
            "efivarfs": "vars/flag.var"}]})",
       {{u"FactoryConfig", gMudVariableGuid, 7, Hex("43 46 47 00")},
        {u"QV_TAGS", kTagsGuid, 3, Hex("41 00 E9 00 00 00")},
        {u"Blob", kTagsGuid, 0xFFFFFFFF, Hex("DE AD")},
        {u"Zero", kTagsGuid, 0, Hex("00")},
        {u"Flag", kTagsGuid, 0x80000007, Hex("01")}}},
      {"one name in two namespaces is two variables",
       R"({"platformLang": "de-DE",
           "variables": [{"name": "PlatformLang", "guid": "FB3B9ECE-4ABA-4933-B49D-B4D67D892351",
                          "ascii": "x"}]})",
       {{u"PlatformLang", kGlobalGuid, 7, Hex("64 65 2D 44 45 00")},
        {u"PlatformLang", kTagsGuid, 7, Hex("78 00")}}},
      {"manufacturing data, then the language, then the raw variables",
       R"({"variables": [{"name": "BuildId", "guid": "20AB3EB1-3C8F-4A4C-B87E-372426066D97",
                          "ascii": "7"}],
           "platformLang": "en", "manufacturingData": {"hex": "01"}})",
       {Mud(Hex("01")), {u"PlatformLang", kGlobalGuid, 7, Hex("65 6E 00")},
        {u"BuildId", gMudVariableGuid, 7, Hex("37 00")}}},
      {"an asset tag, the rest of the tags record zero", R"({"tags": {"AssetTag": "QV-1"}})",
       {Tags(Zeros(324, {{0, "51 00 56 00 2D 00 31 00"}}))}},
      {"an asset tag at its full width runs into the unused bytes with no NUL",
       R"({"tags": {"AssetTag": ")" + Repeat("A", 81) + R"("}})",
       {Tags(Zeros(324, {{0, Repeat("41 00 ", 81)}}))}},
      {"a short tags record", R"({"tags": {"AssetTag": "QV-1", "size": 6}})",
       {Tags(Hex("51 00 56 00 2D 00"))}},
      {"the whole tags record from efivarfs", R"({"tags": {"efivarfs": "mud.var"}})",
       {Tags(Hex("AA BB"), 6)}},
      {"factory configuration and build identifier as UCS-2 text with its NUL",
       R"({"factoryConfig": "3A3B", "buildId": "21WW"})",
       {{u"FactoryConfig", gMudVariableGuid, 7, Hex("33 00 41 00 33 00 42 00 00 00")},
        {u"BuildId", gMudVariableGuid, 7, Hex("32 00 31 00 57 00 57 00 00 00")}}},
      {"an empty build identifier is just the NUL", R"({"buildId": ""})",
       {{u"BuildId", gMudVariableGuid, 7, Hex("00 00")}}},
      {"a UUID override in SMBIOS byte order",
       R"({"uuidOverride": "8D2C4E6A-1B3F-4C5D-9E7F-0A1B2C3D4E5F"})",
       {{u"E83D2AA9", gMudVariableGuid, 7, Hex(Uuid)}}},
      {"a short UUID override as hex", R"({"uuidOverride": {"hex": "FF FF 01"}})",
       {{u"E83D2AA9", gMudVariableGuid, 7, Hex("FF FF 01")}}},
      {"the driver's variables in their order, then the raw ones",
       R"({"variables": [{"name": "Other", "guid": "FB3B9ECE-4ABA-4933-B49D-B4D67D892351",
                          "hex": "01"}],
           "uuidOverride": {"hex": "02"}, "buildId": "B", "factoryConfig": "F",
           "tags": {"hex": "03"}, "platformLang": "fr", "manufacturingData": {"hex": "04"}})",
       {Mud(Hex("04")), {u"PlatformLang", kGlobalGuid, 7, Hex("66 72 00")}, Tags(Hex("03")),
        {u"FactoryConfig", gMudVariableGuid, 7, Hex("46 00 00 00")},
        {u"BuildId", gMudVariableGuid, 7, Hex("42 00 00 00")},
        {u"E83D2AA9", gMudVariableGuid, 7, Hex("02")},
        {u"Other", kTagsGuid, 7, Hex("01")}}},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Name);
    PlatformDescription Parsed;
    ASSERT_NO_THROW(Parsed = ParseDescription(Row.Text, Description()));
    ExpectVariables(Parsed.Variables, Row.Expected);
    EXPECT_TRUE(Parsed.PackageLists.empty());
  }
}

TEST_F(DescriptionFiles, AnEfivarfsPathMayBeAbsolute) {
  PlatformDescription Parsed = ParseDescription(
      R"({"manufacturingData": {"efivarfs": ")" + Folder + R"(vars/flag.var"}})",
      "elsewhere/p.json");
  ExpectVariables(Parsed.Variables, {Mud(Hex("01"), 0x80000007)});
}

const char kTwoPackageLists[] = R"({"hiiPackageLists": [
    {"guid": "FB3B9ECE-4ABA-4933-B49D-B4D67D892351",
     "packages": [{"language": "en-US", "strings": ["English", "Setup"]},
                  {"language": "ja-JP", "strings": ["日本語", ""]}]},
    {"guid": "8d2c4e6a-1b3f-4c5d-9e7f-0a1b2c3d4e5f", "packages": []}]})";

TEST(DescriptionTest, KeepsPackageListsInOrderWithTheirStrings) {
  PlatformDescription Parsed = ParseDescription(kTwoPackageLists, "p.json");
  ASSERT_EQ(Parsed.PackageLists.size(), 2u);
  EXPECT_TRUE(Parsed.PackageLists[0].Guid == kTagsGuid);
  ASSERT_EQ(Parsed.PackageLists[0].Packages.size(), 2u);
  EXPECT_EQ(Parsed.PackageLists[0].Packages[0].Language, "en-US");
  EXPECT_EQ(Parsed.PackageLists[0].Packages[0].Strings,
            (std::vector<std::u16string>{u"English", u"Setup"}));
  EXPECT_EQ(Parsed.PackageLists[0].Packages[1].Language, "ja-JP");
  EXPECT_EQ(Parsed.PackageLists[0].Packages[1].Strings,
            (std::vector<std::u16string>{u"\u65E5\u672C\u8A9E", u""}));
  constexpr EFI_GUID kSecond = {
      0x8D2C4E6A, 0x1B3F, 0x4C5D, {0x9E, 0x7F, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};
  EXPECT_TRUE(Parsed.PackageLists[1].Guid == kSecond);
  EXPECT_TRUE(Parsed.PackageLists[1].Packages.empty());
  EXPECT_TRUE(Parsed.Variables.empty());
}

class ApplyDescriptionTest : public HostTest {};

TEST_F(ApplyDescriptionTest, StoresTheVariablesAndRegistersTheListsInOrder) {
  PlatformDescription Parsed = ParseDescription(kTwoPackageLists, "p.json");
  Parsed.Variables = {Mud(Hex("01 02"), 3), {u"PlatformLang", kGlobalGuid, 7, Hex("65 6E 00")}};
  std::vector<EFI_HII_HANDLE> Before = Firmware->Hii().Handles();

  ApplyDescription(Parsed, *Firmware);

  ASSERT_EQ(Firmware->Variables().size(), 2u);
  std::optional<Variable> Stored = Firmware->GetVariable(u"QV_MUD", gMudVariableGuid);
  ASSERT_TRUE(Stored.has_value());
  EXPECT_EQ(Stored->Attributes, 3u);
  EXPECT_EQ(Stored->Data, Hex("01 02"));
  Stored = Firmware->GetVariable(u"PlatformLang", kGlobalGuid);
  ASSERT_TRUE(Stored.has_value());
  EXPECT_EQ(Stored->Data, Hex("65 6E 00"));
  // The platform put them there; the driver wrote nothing.
  EXPECT_TRUE(Firmware->VariableWrites().empty());

  std::vector<EFI_HII_HANDLE> After = Firmware->Hii().Handles();
  ASSERT_EQ(After.size(), Before.size() + 2);
  for (size_t Index = 0; Index < 2; Index++) {
    SCOPED_TRACE("list " + std::to_string(Index));
    const HiiPackageList *Registered = Firmware->Hii().Find(After[Before.size() + Index]);
    ASSERT_NE(Registered, nullptr);
    const HiiPackageList &Stated = Parsed.PackageLists[Index];
    EXPECT_TRUE(Registered->Guid == Stated.Guid);
    ASSERT_EQ(Registered->Packages.size(), Stated.Packages.size());
    for (size_t Package = 0; Package < Stated.Packages.size(); Package++) {
      EXPECT_EQ(Registered->Packages[Package].Language, Stated.Packages[Package].Language);
      EXPECT_EQ(Registered->Packages[Package].Strings, Stated.Packages[Package].Strings);
    }
  }
  ExpectCleanFirmware(*Firmware);
}

TEST_F(ApplyDescriptionTest, ARefusedPackageListIsADescriptionErrorNamingIt) {
  PlatformDescription Parsed = ParseDescription(kRefusedSecondList, "p.json");
  try {
    ApplyDescription(Parsed, *Firmware);
    ADD_FAILURE() << "applied";
  } catch (const DescriptionError &Error) {
    EXPECT_THAT(Error.what(),
                HasSubstr("p.json: key \"hiiPackageLists[1]\": the HII database refused the "
                          "package list with EFI_INVALID_PARAMETER: "));
    EXPECT_THAT(Error.what(), HasSubstr("language code"));
  }
}

// ---------------------------------------------------------------------------------------------
// The identity block, the PCDs and the platform protocols

// Bytes 0x240 to 0x25F of the described block, after checking the rest is the default's.
std::vector<uint8_t> DriversPartOfTheBlock(const PlatformDescription &Parsed) {
  const std::vector<uint8_t> Default = DefaultIdentityBlock();
  const std::vector<uint8_t> &Block = Parsed.Options.IdentityBlock;
  EXPECT_EQ(Block.size(), Default.size());
  EXPECT_TRUE(std::equal(Default.begin(), Default.begin() + 0x240, Block.begin()));
  return {Block.begin() + 0x240, Block.begin() + std::min<size_t>(Block.size(), 0x260)};
}

TEST(DescriptionTest, LaysTheIdentityBlockFieldsOverTheDefaultBlock) {
  // Family "XY9", year 2021, month 3, day 5, major 17, minor 0, build 42, lead 1.
  const std::string DefaultNumbers = "E5 07 00 00 03 00 05 00 11 00 00 00 2A 00 01 00";
  const std::string DefaultFamily = "58 59 39 00 00 00 00 00 00 00 00 00 00 00 00 00";
  struct Case {
    const char *Name;
    std::string Text;
    std::string Expected;
  } Cases[] = {
      {"not stated: the default block", "{}", DefaultFamily + DefaultNumbers},
      {"every field",
       R"({"identityBlock": {"FamilyName": "QV74", "ReleaseYear": 2024, "ReleaseMonth": 3,
           "ReleaseDay": 15, "MajorRelease": 17, "MinorRelease": 2, "BuildNumber": 42,
           "VersionLead": 1}})",
       "51 56 37 34 00 00 00 00 00 00 00 00 00 00 00 00 "
       "E8 07 00 00 03 00 0F 00 11 00 02 00 2A 00 01 00"},
      {"one field, the others kept", R"({"identityBlock": {"BuildNumber": 258}})",
       DefaultFamily + "E5 07 00 00 03 00 05 00 11 00 00 00 02 01 01 00"},
      {"a shorter family leaves nothing of the default's behind",
       R"({"identityBlock": {"FamilyName": "A"}})",
       "41 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 " + DefaultNumbers},
      {"a family of 16 characters has no NUL",
       R"({"identityBlock": {"FamilyName": "ABCDEFGHIJKLMNOP"}})",
       "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 " + DefaultNumbers},
      {"an empty family", R"({"identityBlock": {"FamilyName": ""}})",
       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 " + DefaultNumbers},
      {"the largest numbers",
       R"({"identityBlock": {"ReleaseYear": 4294967295, "MajorRelease": 65535,
           "VersionLead": 65535}})",
       DefaultFamily + "FF FF FF FF 03 00 05 00 FF FF 00 00 2A 00 FF FF"},
      {"hex: the bytes given, zeros after them", R"({"identityBlock": {"hex": "51 56 FF"}})",
       "51 56 FF" + Repeat(" 00", 29)},
      {"hex: all 32 bytes", R"({"identityBlock": {"hex": ")" + Repeat("A5 ", 32) + R"("}})",
       Repeat("A5 ", 32)},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Name);
    PlatformDescription Parsed;
    ASSERT_NO_THROW(Parsed = ParseDescription(Row.Text, "p.json"));
    EXPECT_EQ(DriversPartOfTheBlock(Parsed), Hex(Row.Expected));
    EXPECT_TRUE(Parsed.Variables.empty());
  }
}

void ExpectPlatform(const PlatformProtocolOptions &Actual,
                    const PlatformProtocolOptions &Expected) {
  EXPECT_EQ(Actual.LanguageIndex.Present, Expected.LanguageIndex.Present);
  EXPECT_EQ(StatusToString(Actual.LanguageIndex.Status),
            StatusToString(Expected.LanguageIndex.Status));
  EXPECT_EQ(Actual.LanguageIndex.Index, Expected.LanguageIndex.Index);
  EXPECT_EQ(Actual.BuildString.Present, Expected.BuildString.Present);
  EXPECT_EQ(StatusToString(Actual.BuildString.Status),
            StatusToString(Expected.BuildString.Status));
  EXPECT_EQ(Actual.PlatformServices.Present, Expected.PlatformServices.Present);
  ASSERT_EQ(Actual.PlatformServices.FillUuid.has_value(),
            Expected.PlatformServices.FillUuid.has_value());
  if (Expected.PlatformServices.FillUuid) {
    EXPECT_EQ(Actual.PlatformServices.FillUuid->Uuid, Expected.PlatformServices.FillUuid->Uuid);
    EXPECT_EQ(StatusToString(Actual.PlatformServices.FillUuid->Status),
              StatusToString(Expected.PlatformServices.FillUuid->Status));
  }
}

TEST(DescriptionTest, SetsThePlatformProtocolsAnswers) {
  auto With = [](auto Change) {
    PlatformProtocolOptions Options;
    Change(Options);
    return Options;
  };
  const std::array<uint8_t, 16> Uuid = {0x6A, 0x4E, 0x2C, 0x8D, 0x3F, 0x1B, 0x5D, 0x4C,
                                        0x9E, 0x7F, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
  struct Case {
    const char *Text;
    PlatformProtocolOptions Expected;
  } Cases[] = {
      {"{}", PlatformProtocolOptions()},
      {R"({"languageIndex": {"present": true, "index": 255, "status": "EFI_DEVICE_ERROR"}})",
       With([](auto &O) { O.LanguageIndex = {true, EFI_DEVICE_ERROR, 255}; })},
      {R"({"languageIndex": {"present": false}})",
       With([](auto &O) { O.LanguageIndex.Present = false; })},
      {R"({"buildString": {"status": "EFI_WRITE_PROTECTED"}})",
       With([](auto &O) { O.BuildString.Status = EFI_WRITE_PROTECTED; })},
      {R"({"buildString": {"present": false}})",
       With([](auto &O) { O.BuildString.Present = false; })},
      {R"({"platformServices": {"fillUuid": null}})",
       With([](auto &O) { O.PlatformServices.FillUuid.reset(); })},
      {R"({"platformServices": {"present": true, "fillUuid": {}}})", PlatformProtocolOptions()},
      {R"({"platformServices": {"fillUuid": {"uuid": "8D2C4E6A-1B3F-4C5D-9E7F-0A1B2C3D4E5F",
                                             "status": "EFI_UNSUPPORTED"}}})",
       With([&](auto &O) {
         O.PlatformServices.FillUuid = FillUuidOptions{Uuid, EFI_UNSUPPORTED};
       })},
      {R"({"platformServices": {"present": false}})",
       With([](auto &O) { O.PlatformServices.Present = false; })},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Text);
    PlatformDescription Parsed;
    ASSERT_NO_THROW(Parsed = ParseDescription(Row.Text, "p.json"));
    ExpectPlatform(Parsed.Options.Platform, Row.Expected);
  }
  // Every status the firmware names is taken by that name.
  for (const auto &[Status, Name] : StatusNames()) {
    SCOPED_TRACE(Name);
    PlatformDescription Parsed =
        ParseDescription(R"({"buildString": {"status": ")" + Name + R"("}})", "p.json");
    EXPECT_EQ(Parsed.Options.Platform.BuildString.Status, Status);
  }
}

TEST_F(ApplyDescriptionTest, GivesTheDeclaredIntegerTokensTheirValues) {
  ApplyDescription(
      ParseDescription(R"({"pcd": {"58": 35375, "312": 0, "318": 4294967295}})", "p.json"),
      *Firmware);
  EXPECT_EQ(Firmware->PcdTokens().at(58).Value, 35375u);
  EXPECT_EQ(Firmware->PcdTokens().at(58).Width, PcdWidth::U16);
  EXPECT_EQ(Firmware->PcdTokens().at(312).Value, 0u);
  EXPECT_EQ(Firmware->PcdTokens().at(318).Value, 4294967295u);
  // The platform set them; the driver wrote nothing.
  EXPECT_TRUE(Firmware->PcdWrites().empty());
}

TEST_F(ApplyDescriptionTest, RefusesATokenThePlatformCannotHold) {
  struct Case {
    const char *Text;
    const char *Message;
  } Cases[] = {
      {R"({"pcd": {"59": 1}})",
       "p.json: key \"pcd.59\": the platform declares no token 59 (it declares 58, 284, 285, 311, "
       "312, 318)"},
      {R"({"pcd": {"284": 1}})",
       "p.json: key \"pcd.284\": is a pointer token; only integer tokens take a value here"},
      {R"({"pcd": {"58": 65536}})",
       "p.json: key \"pcd.58\": 65536 is out of range (0 to 65535 for a 16-bit token)"},
      {R"({"pcd": {"318": 4294967296}})",
       "p.json: key \"pcd.318\": 4294967296 is out of range (0 to 4294967295 for a 32-bit token)"},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Text);
    try {
      ApplyDescription(ParseDescription(Row.Text, "p.json"), *Firmware);
      ADD_FAILURE() << "applied";
    } catch (const DescriptionError &Error) {
      EXPECT_THAT(Error.what(), HasSubstr(Row.Message));
    }
  }
}

TEST_F(ApplyDescriptionTest, TheFirmwareInstallsTheDescribedPlatform) {
  PlatformDescription Parsed = ParseDescription(
      R"({"identityBlock": {"FamilyName": "QV74"}, "buildString": {"present": false}})", "p.json");
  Restart(Parsed.Options);
  EXPECT_EQ(Firmware->IdentityBlock(), Parsed.Options.IdentityBlock);
  EXPECT_TRUE(Firmware->HandlesWith(gBuildStringProtocolGuid.Guid).empty());
  EXPECT_EQ(Firmware->HandlesWith(gLanguageIndexProtocolGuid.Guid).size(), 1u);
}

}  // namespace
}  // namespace host::testing
