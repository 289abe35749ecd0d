// boot-check scenario refuses a description stating what OVMF will not hold (each refusal learned
// by booting it), naming the key, and writes the scenario of one just inside each limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/DescriptionFixture.h"
#include "tests/HostFixture.h"

namespace host::testing {
namespace {

using ::testing::HasSubstr;

constexpr const char *kMud = R"("guid": "20AB3EB1-3C8F-4A4C-B87E-372426066D97")";
constexpr const char *kGlobal = R"("guid": "8BE4DF61-93CA-11D2-AA0D-00E098032B8C")";
constexpr const char *kOther = R"("guid": "4F8E2B10-6A3C-4D5E-8F90-A1B2C3D4E5F6")";

std::string Variable(const std::string &Name, const char *Guid, const std::string &Rest) {
  return R"({"variables": [{"name": ")" + Name + "\", " + Guid + ", " + Rest + "}]}";
}

std::string Attributes(uint32_t Value) {
  return Variable("QV_MUD", kMud, "\"attributes\": " + std::to_string(Value) + R"(, "hex": "00")");
}

// A variable whose name ("Big", 8 bytes with its NUL) and data take Size bytes.
std::string Sized(size_t Size) {
  std::string Hex;
  for (size_t Byte = 8; Byte < Size; Byte++) {
    Hex += "41";
  }
  return Variable("Big", kOther, "\"hex\": \"" + Hex + "\"");
}

std::string Lists(const char *Second) {
  const std::string Packages = R"("packages": [{"language": "en-US", "strings": ["A"]}])";
  return R"({"hiiPackageLists": [{"guid": "4F8E2B10-6A3C-4D5E-8F90-A1B2C3D4E5F6", )" + Packages +
         R"(}, {"guid": ")" + Second + "\", " + Packages + "}]}";
}

TEST(ScenarioRefusalTest, RefusesWhatOvmfWillNotHoldNamingTheKey) {
  const std::string Efivarfs = WriteTemp("refusal/QV_MUD", Hex("01 00 00 00 41 42"));
  struct Case {
    const char *What;
    std::string Description;
    const char *Key;  // nullptr: the scenario is written
    const char *Reason;
  } Cases[] = {
      {"attributes 0", Attributes(0), "variables[0]", "delete the variable"},
      {"non-volatile only", Attributes(1), "variables[0]", "lack boot-service access"},
      {"runtime only", Attributes(4), "variables[0]", "lack boot-service access"},
      {"non-volatile and runtime", Attributes(5), "variables[0]", "lack boot-service access"},
      {"a hardware error record", Attributes(0xF), "variables[0]", "attributes 0xF: OVMF stores"},
      {"an authenticated write", Attributes(0x17), "variables[0]", "authenticated writes"},
      {"a time-based authenticated write", Attributes(0x27), "variables[0]", "attributes 0x27"},
      {"an unknown bit", Attributes(0x107), "variables[0]", "attributes 0x107"},
      {"append-write", Attributes(0x47), "variables[0]", "append-write"},
      {"PlatformLang without a NUL", Variable("PlatformLang", kGlobal, R"("hex": "65 6E")"),
       "variables[0]", "holds no NUL"},
      {"Lang without a NUL", Variable("Lang", kGlobal, R"("hex": "65 6E 67")"), "variables[0]",
       "holds no NUL"},
      {"PlatformLang volatile",
       Variable("PlatformLang", kGlobal, R"("attributes": 6, "ascii": "fr-FR")"), "variables[0]",
       "only non-volatile"},
      {"one byte past the largest variable", Sized(33733), "variables[0]", "take 33733 bytes"},
      {"a variable stated by its own key",
       R"({"manufacturingData": {"efivarfs": ")" + Efivarfs + R"("}})", "manufacturingData",
       "lack boot-service access"},
      {"the later of two variables",
       R"({"manufacturingData": {"SerialNumber": "A"}, "platformLang": "en-US", "variables": [)"
       R"({"name": "X", "guid": "4F8E2B10-6A3C-4D5E-8F90-A1B2C3D4E5F6", "ascii": "a"},)"
       R"({"name": "Y", "guid": "4F8E2B10-6A3C-4D5E-8F90-A1B2C3D4E5F6", "attributes": 1,)"
       R"( "ascii": "b"}]})",
       "variables[1]", "lack boot-service access"},
      // Just inside: each of these OVMF stores as stated.
      {"boot-service only", Attributes(2), nullptr, ""},
      {"non-volatile with boot-service access", Attributes(3), nullptr, ""},
      {"volatile with runtime access", Attributes(6), nullptr, ""},
      {"PlatformLang with a NUL inside",
       Variable("PlatformLang", kGlobal, R"("hex": "65 6E 00 55")"), nullptr, ""},
      {"an empty PlatformLang", R"({"platformLang": ""})", nullptr, ""},
      {"the largest variable", Sized(33732), nullptr, ""},
      {"two package lists of two GUIDs", Lists("5F8E2B10-6A3C-4D5E-8F90-A1B2C3D4E5F6"), nullptr,
       ""},
      // The test platform registers each list from a driver handle of its own.
      {"two package lists of one GUID", Lists("4F8E2B10-6A3C-4D5E-8F90-A1B2C3D4E5F6"), nullptr,
       ""},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.What);
    const std::string Path = WriteTemp("refusal/description.json", Row.Description);
    const std::string Out = ::testing::TempDir() + "refusal/scenario.bin";
    ToolRun Run = RunCommand(std::string(BOOT_CHECK) + " scenario " + Path + " " + Out + " 2>&1");
    if (Row.Key == nullptr) {
      EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
      continue;
    }
    EXPECT_EQ(Run.ExitCode, 2);
    EXPECT_THAT(Run.Output, HasSubstr(std::string("key \"") + Row.Key + "\": "));
    EXPECT_THAT(Run.Output, HasSubstr(Row.Reason));
    EXPECT_THAT(Run.Output, HasSubstr("the boot test cannot set up that platform"));
  }
}

}  // namespace
}  // namespace host::testing
