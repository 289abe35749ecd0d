#include "host/description/Description.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "firmware/DriverVariables.h"
#include "firmware/GuidText.h"
#include "host/description/DescriptionReader.h"
#include "host/Text.h"
#include "host/WholeFile.h"
#include "sources/IdentityFields.h"

namespace host {

using namespace description;

namespace {

// The store keeps one variable a name and GUID; a second statement of one would silently win,
// so it is refused where it is stated.
void AddVariable(PlatformDescription &Description, std::map<VariableKey, std::string> &StatedBy,
                 DescribedVariable Variable, const std::string &Key) {
  auto [Found, Added] = StatedBy.emplace(VariableKey{Variable.Name, Variable.Guid}, Key);
  if (!Added) {
    Fail(Description.Path, Key,
         "states the variable {" + GuidToString(Variable.Guid) + "} " +
             description::Quoted(Utf8(Variable.Name)) + " again, already given by " +
             description::Quoted(Found->second));
  }
  Description.Variables.push_back(std::move(Variable));
}

}  // namespace

PlatformDescription ParseDescription(const std::string &Text, const std::string &Path) {
  // Its depth and its keys given twice first: a text nested too deep is refused before a tree
  // of it is built.
  CheckUniqueKeys(Text, Path);
  json Root;
  try {
    Root = json::parse(Text);
  } catch (const json::parse_error &Error) {
    Fail(Path, "", std::string("not valid JSON: ") + Error.what());
  } catch (const json::out_of_range &Error) {
    // A number beyond a double's range (1E400) is JSON, but no value the reader can hold.
    Fail(Path, "", std::string("holds a number out of range: ") + Error.what());
  }
  if (!Root.is_object()) {
    Fail(Path, "", "the description must be a JSON object, not " + TypeName(Root));
  }
  CheckKeys(Root, Path, "",
            {"name", "protocols", "identityBlock", "pcd", "manufacturingData", "platformLang",
             "tags", "factoryConfig", "buildId", "uuidOverride", "variables", "hiiPackageLists",
             "languageIndex", "buildString", "platformServices", "boot"});

  PlatformDescription Description;
  Description.Path = Path;
  if (Root.contains("name")) {
    if (!Root["name"].is_string()) {
      Fail(Path, "name", "expected a string, not " + TypeName(Root["name"]));
    }
    Description.Name = Root["name"].get<std::string>();
  }
  if (Root.contains("boot")) {
    if (!Root["boot"].is_object()) {
      Fail(Path, "boot", "expected an object of the boot test's settings, not " +
                             TypeName(Root["boot"]));
    }
    for (const auto &[Key, Value] : Root["boot"].items()) {
      Description.BootKeys.push_back("boot." + Key);
    }
  }
  if (Root.contains("protocols")) {
    const json &Protocols = Root["protocols"];
    if (!Protocols.is_object()) {
      Fail(Path, "protocols", "expected an object of protocol names, not " + TypeName(Protocols));
    }
    std::set<std::string> Names;
    for (const auto &[Name, Protocol] : HostProtocolNames()) {
      Names.insert(Name);
    }
    CheckKeys(Protocols, Path, "protocols", Names);
    for (const auto &[Name, Protocol] : HostProtocolNames()) {
      if (!Protocols.contains(Name)) {
        continue;
      }
      if (!Protocols[Name].is_boolean()) {
        Fail(Path, "protocols." + Name,
             "expected true (installed) or false (absent), not " + TypeName(Protocols[Name]));
      }
      Description.Options.Protocols[Protocol] = Protocols[Name].get<bool>();
    }
  }

  if (Root.contains("identityBlock")) {
    ParseIdentityBlock(Root["identityBlock"], Path, Description.Options.IdentityBlock);
  }
  if (Root.contains("pcd")) {
    Description.Pcds = ParsePcds(Root["pcd"], Path);
  }
  PlatformProtocolOptions &Platform = Description.Options.Platform;
  if (Root.contains("languageIndex")) {
    ParseLanguageIndex(Root["languageIndex"], Path, Platform.LanguageIndex);
  }
  if (Root.contains("buildString")) {
    ParseBuildString(Root["buildString"], Path, Platform.BuildString);
  }
  if (Root.contains("platformServices")) {
    ParsePlatformServices(Root["platformServices"], Path, Platform.PlatformServices);
  }

  std::map<VariableKey, std::string> StatedBy;
  // The driver's variables, each under its key (DRIVER_VARIABLES), in the order the reader has
  // always taken them: the boot test's scenario is written in it.
  if (const char *Key = MUD_VARIABLE.Key; Root.contains(Key)) {
    AddVariable(Description, StatedBy, ParseRecord(Root[Key], Path, Key, kMudLayout), Key);
  }
  if (const char *Key = PLATFORM_LANG_VARIABLE.Key; Root.contains(Key)) {
    std::string Language =
        Ascii(ExpectString(Root[Key], Path, Key, "a language code such as \"en-US\""), Path, Key);
    std::vector<uint8_t> Data(Language.begin(), Language.end());
    Data.push_back(0);
    AddVariable(Description, StatedBy,
                {PLATFORM_LANG_VARIABLE.Name, *PLATFORM_LANG_VARIABLE.Guid,
                 PLATFORM_LANG_VARIABLE.Attributes, std::move(Data)},
                Key);
  }
  if (const char *Key = TAGS_VARIABLE.Key; Root.contains(Key)) {
    AddVariable(Description, StatedBy, ParseRecord(Root[Key], Path, Key, kTagsLayout), Key);
  }
  for (const DRIVER_VARIABLE *Row : {&FACTORY_CONFIG_VARIABLE, &BUILD_ID_VARIABLE}) {
    if (Root.contains(Row->Key)) {
      AddVariable(Description, StatedBy, ParseTextVariable(Root[Row->Key], Path, *Row), Row->Key);
    }
  }
  if (const char *Key = UUID_OVERRIDE_VARIABLE.Key; Root.contains(Key)) {
    AddVariable(Description, StatedBy, ParseUuidOverride(Root[Key], Path), Key);
  }
  if (Root.contains("variables")) {
    const json &Variables =
        ExpectArray(Root["variables"], Path, "variables", "an array of variables");
    for (size_t Index = 0; Index < Variables.size(); Index++) {
      const std::string Key = Indexed("variables", Index);
      AddVariable(Description, StatedBy, ParseVariable(Variables[Index], Path, Key), Key);
    }
  }
  if (Root.contains("hiiPackageLists")) {
    const json &Lists =
        ExpectArray(Root["hiiPackageLists"], Path, "hiiPackageLists", "an array of package lists");
    for (size_t Index = 0; Index < Lists.size(); Index++) {
      Description.PackageLists.push_back(
          ParsePackageList(Lists[Index], Path, Indexed("hiiPackageLists", Index)));
    }
  }
  return Description;
}

PlatformDescription LoadDescription(const std::string &Path) {
  std::string Text;
  switch (ReadWholeFile(Path, Text)) {
    case FileProblem::None:
      break;
    case FileProblem::Folder:
      Fail(Path, "", "is a folder, where a description file is expected");
    case FileProblem::CannotOpen:
    case FileProblem::CannotRead:
    case FileProblem::TooLarge:
      Fail(Path, "", "cannot be read");
  }
  return ParseDescription(Text, Path);
}

void ApplyDescription(const PlatformDescription &Description, HostFirmware &Firmware) {
  for (const DescribedPcd &Pcd : Description.Pcds) {
    const std::string Key = "pcd." + std::to_string(Pcd.Token);
    auto Found = Firmware.PcdTokens().find(Pcd.Token);
    if (Found == Firmware.PcdTokens().end()) {
      std::string Declared;
      for (const auto &[Token, Unused] : Firmware.PcdTokens()) {
        Declared += (Declared.empty() ? "" : ", ") + std::to_string(Token);
      }
      Fail(Description.Path, Key,
           "the platform declares no token " + std::to_string(Pcd.Token) + " (it declares " +
               Declared + ")");
    }
    PcdToken Token = Found->second;
    if (Token.Width == PcdWidth::Pointer) {
      Fail(Description.Path, Key, "is a pointer token; only integer tokens take a value here");
    }
    const uint64_t Largest =
        Token.Width == PcdWidth::U64 ? UINT64_MAX
                                     : (uint64_t{1} << (8 * static_cast<int>(Token.Width))) - 1;
    if (Pcd.Value > Largest) {
      Fail(Description.Path, Key,
           std::to_string(Pcd.Value) + " is out of range (0 to " + std::to_string(Largest) +
               " for a " + PcdWidthName(Token.Width) + " token)");
    }
    Token.Value = Pcd.Value;
    Firmware.DeclarePcd(Pcd.Token, Token);
  }
  for (const DescribedVariable &Variable : Description.Variables) {
    Firmware.SetVariable(Variable.Name, Variable.Guid, Variable.Attributes, Variable.Data);
  }
  for (size_t Index = 0; Index < Description.PackageLists.size(); Index++) {
    const std::string Key = Indexed("hiiPackageLists", Index);
    std::vector<uint8_t> Bytes;
    try {
      Bytes = BuildPackageList(Description.PackageLists[Index]);
    } catch (const std::exception &Error) {
      Fail(Description.Path, Key, std::string("cannot be built: ") + Error.what());
    }
    // Each from a driver of its own, as on a platform where several drivers register lists
    // (under one GUID, too).
    EFI_HII_HANDLE Handle = nullptr;
    std::string Why;
    EFI_STATUS Status = Firmware.Hii().NewPackageList(Bytes.data(), Bytes.size(), &Handle, &Why,
                                                      Firmware.CreateHandle());
    if (EFI_ERROR(Status)) {
      Fail(Description.Path, Key,
           "the HII database refused the package list with " + StatusToString(Status) +
               (Why.empty() ? "" : ": " + Why));
    }
  }
}

}  // namespace host
