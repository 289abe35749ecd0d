// The description reader's PCD values, platform protocols, "variables" and "hiiPackageLists".

#include "host/description/DescriptionReader.h"

#include <algorithm>
#include <utility>

#include "firmware/DriverVariables.h"
#include "firmware/GuidText.h"
#include "host/Text.h"

namespace host::description {

// "pcd": values of the platform's integer tokens. Which tokens exist and how wide they are is
// the firmware's to say, so the values are checked when they are applied.

std::vector<DescribedPcd> ParsePcds(const json &Value, const std::string &Path) {
  ExpectObject(Value, Path, "pcd", "an object of token numbers, such as {\"58\": 35375}");
  std::vector<DescribedPcd> Pcds;
  for (const auto &[Name, Number] : Value.items()) {
    const std::string Key = "pcd." + Name;
    auto IsDigit = [](char C) { return C >= '0' && C <= '9'; };
    bool Decimal = !Name.empty() && Name.size() <= 19 && (Name == "0" || Name[0] != '0') &&
                   std::all_of(Name.begin(), Name.end(), IsDigit);
    if (!Decimal) {
      Fail(Path, Key, "is not a token number (decimal digits, such as \"58\")");
    }
    // The token's width, known only to the firmware, bounds the value when it is applied.
    if (!Number.is_number_integer()) {
      Fail(Path, Key, "expected an integer, not " + Kind(Number));
    }
    if (!Number.is_number_unsigned()) {
      Fail(Path, Key, Number.dump() + " is out of range (a token holds no negative value)");
    }
    Pcds.push_back({static_cast<uintptr_t>(std::stoull(Name)), Number.get<uint64_t>()});
  }
  return Pcds;
}

// ---------------------------------------------------------------------------------------------
// The platform protocols: "languageIndex", "buildString", "platformServices"

namespace {

// Whether the protocol is installed; an absent one takes no other key, since it answers nothing.
bool ParsePresence(const json &Value, const std::string &Path, const std::string &Key,
                   std::set<std::string> Known) {
  ExpectObject(Value, Path, Key, "an object such as {\"present\": true}");
  Known.insert("present");
  CheckKeys(Value, Path, Key, Known);
  if (!Value.contains("present")) {
    return true;
  }
  if (!Value["present"].is_boolean()) {
    Fail(Path, Key + ".present",
         "expected true (installed) or false (absent), not " + Kind(Value["present"]));
  }
  if (Value["present"].get<bool>()) {
    return true;
  }
  for (const auto &[Other, Unused] : Value.items()) {
    if (Other != "present") {
      Fail(Path, Key + "." + Other, "cannot be given with \"present\": false");
    }
  }
  return false;
}

EFI_STATUS ExpectStatus(const json &Value, const std::string &Path, const std::string &Key) {
  std::string Name =
      ExpectString(Value, Path, Key, "a status name such as \"EFI_DEVICE_ERROR\"");
  if (std::optional<EFI_STATUS> Status = StatusFromString(Name)) {
    return *Status;
  }
  std::string Names;
  for (const auto &[Status, Known] : StatusNames()) {
    Names += (Names.empty() ? "" : ", ") + Known;
  }
  Fail(Path, Key, Quoted(Name) + " is not a status name (one of: " + Names + ")");
}

}  // namespace

void ParseLanguageIndex(const json &Value, const std::string &Path, LanguageIndexOptions &Out) {
  const std::string Key = "languageIndex";
  Out.Present = ParsePresence(Value, Path, Key, {"status", "index"});
  if (Value.contains("status")) {
    Out.Status = ExpectStatus(Value["status"], Path, Key + ".status");
  }
  if (Value.contains("index")) {
    Out.Index = static_cast<uint8_t>(ExpectInteger(Value["index"], Path, Key + ".index", 0, 255));
  }
}

void ParseBuildString(const json &Value, const std::string &Path, BuildStringOptions &Out) {
  const std::string Key = "buildString";
  Out.Present = ParsePresence(Value, Path, Key, {"status"});
  if (Value.contains("status")) {
    Out.Status = ExpectStatus(Value["status"], Path, Key + ".status");
  }
}

void ParsePlatformServices(const json &Value, const std::string &Path,
                           PlatformServicesOptions &Out) {
  const std::string Key = "platformServices";
  Out.Present = ParsePresence(Value, Path, Key, {"fillUuid"});
  if (!Value.contains("fillUuid")) {
    return;
  }
  const std::string FillKey = Key + ".fillUuid";
  const json &Fill = Value["fillUuid"];
  if (Fill.is_null()) {
    Out.FillUuid.reset();
    return;
  }
  ExpectObject(Fill, Path, FillKey,
               "null (no FillUuid member) or an object such as {\"uuid\": ..., \"status\": ...}");
  CheckKeys(Fill, Path, FillKey, {"uuid", "status"});
  FillUuidOptions Options;
  if (Fill.contains("uuid")) {
    Options.Uuid = UuidValue(Fill["uuid"], Path, FillKey + ".uuid");
  }
  if (Fill.contains("status")) {
    Options.Status = ExpectStatus(Fill["status"], Path, FillKey + ".status");
  }
  Out.FillUuid = Options;
}

// ---------------------------------------------------------------------------------------------
// "variables"

DescribedVariable ParseVariable(const json &Value, const std::string &Path,
                                const std::string &Key) {
  static const std::vector<std::string> kContents = {"ascii", "ucs2", "hex", "efivarfs"};
  ExpectObject(Value, Path, Key, "an object with \"name\", \"guid\" and the data");
  CheckKeys(Value, Path, Key, {"name", "guid", "attributes", "ascii", "ucs2", "hex", "efivarfs"});

  std::string Content;
  for (const std::string &Candidate : kContents) {
    if (!Value.contains(Candidate)) {
      continue;
    }
    if (!Content.empty()) {
      Fail(Path, Key, "has both \"" + Content + "\" and \"" + Candidate +
                          "\"; give exactly one of ascii, ucs2, hex, efivarfs");
    }
    Content = Candidate;
  }
  if (Content.empty()) {
    Fail(Path, Key, "has no data; give exactly one of ascii, ucs2, hex, efivarfs");
  }

  DescribedVariable Variable;
  const std::string NameKey = Key + ".name";
  Variable.Name = Ucs2(ExpectString(Required(Value, "name", Path, Key, "every variable has a name"),
                                    Path, NameKey),
                       Path, NameKey);
  if (Variable.Name.empty()) {
    Fail(Path, NameKey, "is empty; a variable needs a name");
  }
  Variable.Guid = ExpectGuid(Required(Value, "guid", Path, Key, "every variable has a vendor GUID"),
                             Path, Key + ".guid");
  Variable.Attributes = 7;
  if (Value.contains("attributes")) {
    if (Content == "efivarfs") {
      Fail(Path, Key + ".attributes",
           "cannot be given with \"efivarfs\"; the file's first 4 bytes are the attributes");
    }
    Variable.Attributes = static_cast<uint32_t>(
        ExpectInteger(Value["attributes"], Path, Key + ".attributes", 0, 0xFFFFFFFF));
  }

  const std::string ContentKey = Key + "." + Content;
  const json &Data = Value[Content];
  if (Content == "ascii") {
    std::string Text = Ascii(ExpectString(Data, Path, ContentKey), Path, ContentKey);
    Variable.Data.assign(Text.begin(), Text.end());
    Variable.Data.push_back(0);
  } else if (Content == "ucs2") {
    AppendUcs2(Variable.Data, Ucs2(ExpectString(Data, Path, ContentKey), Path, ContentKey) + u'\0');
  } else if (Content == "hex") {
    Variable.Data = HexBytes(ExpectString(Data, Path, ContentKey, "a hex text"), Path, ContentKey);
    RequireData(Variable.Data, Path, ContentKey);
  } else {
    DescribedVariable File = ReadEfivarfs(Data, Path, ContentKey);
    Variable.Attributes = File.Attributes;
    Variable.Data = std::move(File.Data);
  }
  return Variable;
}

// ---------------------------------------------------------------------------------------------
// "hiiPackageLists"

HiiPackageList ParsePackageList(const json &Value, const std::string &Path,
                                const std::string &Key) {
  ExpectObject(Value, Path, Key, "an object with \"guid\" and \"packages\"");
  CheckKeys(Value, Path, Key, {"guid", "packages"});
  HiiPackageList List;
  List.Guid = ExpectGuid(Required(Value, "guid", Path, Key, "a package list is named by a GUID"),
                         Path, Key + ".guid");
  const std::string PackagesKey = Key + ".packages";
  const json &Packages =
      ExpectArray(Required(Value, "packages", Path, Key, "the list's string packages"), Path,
                  PackagesKey, "an array of string packages");
  for (size_t Index = 0; Index < Packages.size(); Index++) {
    const std::string PackageKey = Indexed(PackagesKey, Index);
    const json &Package = ExpectObject(Packages[Index], Path, PackageKey,
                                       "an object with \"language\" and \"strings\"");
    CheckKeys(Package, Path, PackageKey, {"language", "strings"});
    HiiStringPackage Strings;
    const std::string LanguageKey = PackageKey + ".language";
    Strings.Language = Ascii(
        ExpectString(Required(Package, "language", Path, PackageKey, "a package has a language"),
                     Path, LanguageKey, "a language code such as \"en-US\""),
        Path, LanguageKey);
    if (Strings.Language.empty()) {
      Fail(Path, LanguageKey, "is empty; a package needs a language code such as \"en-US\"");
    }
    const std::string StringsKey = PackageKey + ".strings";
    const json &Texts = ExpectArray(
        Required(Package, "strings", Path, PackageKey, "the package's strings, ID 1 first"), Path,
        StringsKey, "an array of strings");
    for (size_t Text = 0; Text < Texts.size(); Text++) {
      const std::string TextKey = Indexed(StringsKey, Text);
      Strings.Strings.push_back(Ucs2(ExpectString(Texts[Text], Path, TextKey), Path, TextKey));
    }
    List.Packages.push_back(std::move(Strings));
  }
  return List;
}

}  // namespace host::description
