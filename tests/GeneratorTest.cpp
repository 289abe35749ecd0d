// The boot sweep's generator (tools/boot-check/Generator.h): what it makes is a platform the host
// firmware takes, the same for the same seed and index, and it reaches the odd corners of the
// description format.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host/description/Description.h"
#include "host/firmware/HostFirmware.h"
#include "tools/boot-check/Generator.h"

namespace host::testing {
namespace {

using bootcheck::GeneratePlatform;
using nlohmann::json;

// How many of a description's package lists are under the driver's own GUID.
size_t ListsUnderTheDriversGuid(const json &P) {
  // A description without the hiiPackageLists key counts as zero lists, so both package-list forms
  // further down can call this on any platform.
  size_t Count = 0;
  if (P.contains("hiiPackageLists")) {
    for (const json &List : P["hiiPackageLists"]) {
      // The comparison is of exact text, so a GUID in lower case would not count. The const lookup
      // of "guid" has no fallback for a missing key, so each list must carry one.
      Count += List["guid"] == "67FA951E-4FA2-9F4E-A658-4DBD954AC22E" ? 1 : 0;
    }
  }
  return Count;
}

// Every description of a few hundred seeds parses, and the host runs the driver on it without a
// firmware error: the sweep never boots a platform the host build cannot stand beside.
TEST(GeneratorTest, EveryDescriptionOfManySeedsRunsCleanOnTheHost) {
  // 300 seeds with three indexes each make 900 platforms, and every one gets a HostFirmware of its
  // own, so nothing one run leaves behind reaches the next.
  for (uint64_t Seed = 0; Seed < 300; Seed++) {
    for (uint32_t Index = 0; Index < 3; Index++) {
      const std::string Text = GeneratePlatform(Seed, Index).dump();
      // The trace puts the whole description into a failure message, which is enough to repeat the
      // case without the generator.
      SCOPED_TRACE(Text);
      PlatformDescription Description;
      // The platform is parsed from its dumped text rather than handed over as a json value, so
      // the parser sees what it would read from a file.
      ASSERT_NO_THROW(Description = ParseDescription(Text, "generated.json"));
      HostFirmware Firmware(Description.Options);
      ASSERT_NO_THROW(ApplyDescription(Description, Firmware));
      Firmware.RunDriver();
      // The streamed part is evaluated only when the assertion fails, so front() is not called on
      // an empty error list.
      ASSERT_TRUE(Firmware.Errors().empty()) << Firmware.Errors().front();
    }
  }
}

TEST(GeneratorTest, TheSameSeedAndIndexGiveTheSameDescription) {
  // Equality is over the whole json value. The two inequalities after it move the index and the
  // seed by one each, so a generator that ignored either argument would fail.
  EXPECT_EQ(GeneratePlatform(17, 4), GeneratePlatform(17, 4));
  EXPECT_NE(GeneratePlatform(17, 4), GeneratePlatform(17, 5));
  EXPECT_NE(GeneratePlatform(17, 4), GeneratePlatform(18, 4));
  // With a start position of 0, rfind can match only at the beginning: it gives 0 when the name
  // starts with this text and npos otherwise, wherever else the text might stand.
  EXPECT_EQ(
      GeneratePlatform(17, 4)["name"].get<std::string>().rfind("sweep seed 17 platform 4 (", 0),
      0u);
}

// The forms the sweep is there to reach, each met within the first 2000 descriptions of a seed.
TEST(GeneratorTest, ReachesEachOddFormOfTheFormat) {
  auto Has = [](const json &Platform, const char *Key) { return Platform.contains(Key); };
  // Without manufacturing data this gives a null json, on which contains() is false, so the forms
  // below need no check of their own before asking for a field.
  auto Mud = [](const json &Platform) {
    return Platform.contains("manufacturingData") ? Platform["manufacturingData"] : json();
  };
  // What finishes the failure message "no description of seed 1 has ...", so it is worded as a
  // noun phrase.
  struct Form {
    const char *What;
    std::function<bool(const json &)> Holds;
  };
  const Form kForms[] = {
      {"a plausible platform",
       [](const json &P) {
         return P["name"].get<std::string>().find("plausible") != std::string::npos;
       }},
      {"an odd platform",
       [](const json &P) { return P["name"].get<std::string>().find("odd") != std::string::npos; }},
      {"no manufacturing data", [&](const json &P) { return !Has(P, "manufacturingData"); }},
      {"a short manufacturing record",
       [&](const json &P) { return Mud(P).contains("size") && Mud(P)["size"] < 390; }},
      {"an oversize manufacturing record",
       [&](const json &P) { return Mud(P).contains("size") && Mud(P)["size"] > 390; }},
      {"a manufacturing record as hex", [&](const json &P) { return Mud(P).contains("hex"); }},
      {"a blank stored UUID",
       [&](const json &P) {
         // The blank UUID is looked for as an array of sixteen numbers 255, while the zero UUID in
         // the next form is looked for as text. A match needs the same json type as well as the
         // same value.
         return Mud(P).contains("SystemUuid") &&
                Mud(P)["SystemUuid"] == json(std::vector<int>(16, 0xFF));
       }},
      {"a zero stored UUID",
       [&](const json &P) {
         return Mud(P).contains("SystemUuid") &&
                Mud(P)["SystemUuid"] == "00000000-0000-0000-0000-000000000000";
       }},
      {"a serial number of exactly its width",
       [&](const json &P) {
         // size() counts the bytes of the UTF-8 text, not its characters.
         return Mud(P).contains("SerialNumber") &&
                Mud(P)["SerialNumber"].get<std::string>().size() == 33;
       }},
      {"non-ASCII text",
       [&](const json &P) {
         // get<std::string>() makes a string of its own, which the inner loop keeps alive. A
         // reference into the temporary that Mud returns would dangle there.
         for (const char *Field : {"SerialNumber", "Family", "ProductName"}) {
           if (Mud(P).contains(Field)) {
             for (char Byte : Mud(P)[Field].get<std::string>()) {
               // Where char is signed, a byte such as 0xC3 is negative and would never reach 0x80,
               // hence the cast before the comparison.
               if (static_cast<uint8_t>(Byte) >= 0x80) {
                 return true;
               }
             }
           }
         }
         return false;
       }},
      {"a PlatformLang list",
       [](const json &P) {
         return P.contains("platformLang") &&
                P["platformLang"].get<std::string>().find(';') != std::string::npos;
       }},
      {"an empty PlatformLang",
       [](const json &P) { return P.contains("platformLang") && P["platformLang"] == ""; }},
      {"PlatformLang without its NUL",
       [](const json &P) {
         // This form is met by an entry of that name in the variables array, which is separate
         // from the platformLang key the two forms above look at.
         if (P.contains("variables")) {
           for (const json &Variable : P["variables"]) {
             if (Variable["name"] == "PlatformLang") {
               return true;
             }
           }
         }
         return false;
       }},
      {"a UUID override of other than 16 bytes",
       [](const json &P) {
         // Sixteen bytes written as two digits each with a space between them take 16 * 3 - 1 = 47
         // characters, so any other length is another number of bytes.
         return P.contains("uuidOverride") && P["uuidOverride"].is_object() &&
                P["uuidOverride"]["hex"].get<std::string>().size() != 16 * 3 - 1;
       }},
      {"a driver variable with other attributes",
       [](const json &P) {
         if (P.contains("variables")) {
           for (const json &Variable : P["variables"]) {
             // A variable that leaves its attributes out does not count; they must be given and
             // differ from 7.
             if (Variable.contains("attributes") && Variable["attributes"] != 7) {
               return true;
             }
           }
         }
         return false;
       }},
      {"an identity block as hex",
       [](const json &P) {
         return P.contains("identityBlock") && P["identityBlock"].contains("hex");
       }},
      {"a family name of 16 characters",
       [](const json &P) {
         return P.contains("identityBlock") && P["identityBlock"].contains("FamilyName") &&
                P["identityBlock"]["FamilyName"].get<std::string>().size() == 16;
       }},
      {"no platform services",
       [](const json &P) {
         // The whole object is compared, so one with a further key beside "present" does not
         // match.
         return P["platformServices"] == json{{"present", false}};
       }},
      {"a FillUuid member that is NULL",
       [](const json &P) {
         // A key that is there with a JSON null differs from a key left out, so contains() has to
         // come before is_null().
         return P.contains("platformServices") && P["platformServices"].contains("fillUuid") &&
                P["platformServices"]["fillUuid"].is_null();
       }},
      {"a failing build-string protocol",
       [](const json &P) {
         return P.contains("buildString") && P["buildString"].contains("status") &&
                P["buildString"]["status"] != "EFI_SUCCESS";
       }},
      {"a language index past 200",
       [](const json &P) {
         return P.contains("languageIndex") && P["languageIndex"].contains("index") &&
                P["languageIndex"]["index"] > 200;
       }},
      {"a package list under the driver's own GUID",
       [](const json &P) { return ListsUnderTheDriversGuid(P) >= 1; }},
      {"two package lists under the driver's own GUID",
       [](const json &P) { return ListsUnderTheDriversGuid(P) >= 2; }},
  };
  for (const Form &Each : kForms) {
    bool Met = false;
    // Each form searches again from index 0 and stops at its first match, so a rare form costs at
    // most 2000 platforms and does not depend on the order of the table.
    for (uint32_t Index = 0; Index < 2000 && !Met; Index++) {
      Met = Each.Holds(GeneratePlatform(1, Index));
    }
    EXPECT_TRUE(Met) << "no description of seed 1 has " << Each.What;
  }
}

}  // namespace
}  // namespace host::testing
