#include "tools/boot-check/Generator.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/DriverGuids.h"
#include "firmware/DriverPcds.h"
#include "firmware/DriverVariables.h"
#include "firmware/IdentityBlock.h"
#include "sources/IdentityFields.h"
#include "host/firmware/Report.h"
#include "host/Text.h"

namespace bootcheck {

namespace {

using nlohmann::json;

// The draws of one description. Every mapping to a range is this class's own, so a seed means the
// same descriptions with any standard library.
class Draw {
 public:
  explicit Draw(uint64_t Seed) : Engine_(Seed) {}
  // 0 to Count - 1 (Count > 0); the bias of the remainder is far below what a sweep could see.
  uint64_t Below(uint64_t Count) { return Engine_() % Count; }
  // Min to Max, both included.
  uint64_t Between(uint64_t Min, uint64_t Max) {
    return Max - Min == UINT64_MAX ? Engine_() : Min + Below(Max - Min + 1);
  }
  bool Percent(uint64_t Chance) { return Below(100) < Chance; }
  template <typename T, size_t N>
  const T &Pick(const T (&Choices)[N]) {
    return Choices[Below(N)];
  }
  // A number of Bits bits, drawn so that both ends of the range and small values come often.
  uint64_t Number(int Bits) {
    const uint64_t Largest = Bits == 64 ? UINT64_MAX : (uint64_t{1} << Bits) - 1;
    switch (Below(6)) {
      case 0: return 0;
      case 1: return Largest;
      case 2: return Between(1, 99);
      case 3: return Largest - Below(16);
      default: return Engine_() & Largest;
    }
  }

 private:
  std::mt19937_64 Engine_;
};

// Mixes the sweep's seed and the description's index into one engine seed, so each description
// depends on its own (seed, index) only: a sweep of 100 is the first 100 of a sweep of 400.
uint64_t DescriptionSeed(uint64_t Seed, uint32_t Index) {
  uint64_t Mixed = Seed * 0x9E3779B97F4A7C15ull + Index + 1;
  Mixed = (Mixed ^ (Mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
  Mixed = (Mixed ^ (Mixed >> 27)) * 0x94D049BB133111EBull;
  return Mixed ^ (Mixed >> 31);
}

// Ranges of characters text is drawn from, first to last: what a factory tool writes (letters,
// digits, '-'), all of printable ASCII, Latin-1, Greek, CJK, box drawing and other BMP text.
struct Alphabet {
  char32_t First, Last;
};
constexpr Alphabet kSerialCharacters[] = {
    {U'A', U'Z'}, {U'0', U'9'}, {U'A', U'Z'}, {U'0', U'9'}, {U'-', U'-'}};
constexpr Alphabet kOddCharacters[] = {
    {U' ', U'~'},     {0xA0, 0xFF},     {0x391, 0x3C9},   {0x4E00, 0x4FFF}, {0x30A1, 0x30FA},
    {0x2500, 0x257F}, {0xAC00, 0xACFF}, {0x0410, 0x044F}, {0xFF01, 0xFF5E}, {0x2000, 0x206F},
    {0xE000, 0xE0FF}, {0xFFF0, 0xFFFD}, {0x01, 0x1F},
};

// Text of Length characters: a serial-number alphabet, or (Odd) characters of any of the ranges
// above, one range for the whole text or a new one for every character. Kept is how many of them
// the text keeps: a text cut to a field's width.
std::string Text(Draw &Random, size_t Length, bool Odd, size_t Kept = SIZE_MAX) {
  std::u16string Out;
  const bool Mixed = Odd && Random.Percent(40);
  const Alphabet *Range = Odd ? &Random.Pick(kOddCharacters) : nullptr;
  for (size_t Index = 0; Index < Length; Index++) {
    if (!Odd) {
      Range = &Random.Pick(kSerialCharacters);
    } else if (Mixed) {
      Range = &Random.Pick(kOddCharacters);
    }
    const auto Character = static_cast<char32_t>(Random.Between(Range->First, Range->Last));
    if (Index < Kept) {
      Out.push_back(static_cast<char16_t>(Character));
    }
  }
  return host::Utf8(Out);
}

std::vector<uint8_t> RandomBytes(Draw &Random, size_t Size) {
  std::vector<uint8_t> Bytes(Size);
  for (uint8_t &Byte : Bytes) {
    Byte = static_cast<uint8_t>(Random.Below(256));
  }
  return Bytes;
}

std::string UuidText(Draw &Random) {
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08llX-%04llX-%04llX-%04llX-%012llX",
                static_cast<unsigned long long>(Random.Below(1ull << 32)),
                static_cast<unsigned long long>(Random.Below(1 << 16)),
                static_cast<unsigned long long>(Random.Below(1 << 16)),
                static_cast<unsigned long long>(Random.Below(1 << 16)),
                static_cast<unsigned long long>(Random.Below(1ull << 48)));
  return Text;
}

// A UUID as the format takes it: mostly set, else blank (all 0xFF, which the driver fills) or zero,
// as text or as 16 bytes.
json Uuid(Draw &Random, bool Odd) {
  switch (Odd ? Random.Below(6) : Random.Below(10) < 8 ? 0 : 1 + Random.Below(2)) {
    case 0: return UuidText(Random);
    case 1: return json(std::vector<int>(16, 0xFF));
    case 2: return "00000000-0000-0000-0000-000000000000";
    case 3: return "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF";
    case 4: {
      std::vector<uint8_t> Bytes = RandomBytes(Random, 16);
      return json(Bytes);
    }
    default: {
      // All one byte but one: close to blank without being it.
      std::vector<int> Bytes(16, 0xFF);
      Bytes[Random.Below(16)] = static_cast<int>(Random.Below(0xFF));
      return json(Bytes);
    }
  }
}

// Text for a field of Width characters: short, exactly the width, or longer and cut to it (the
// format holds no more than the width; the cut keeps the first Width characters).
std::string FieldText(Draw &Random, size_t Width, bool Odd) {
  const bool OddText = Odd && Random.Percent(50);
  switch (Random.Below(Odd ? 4 : 8)) {
    case 0: return Text(Random, Width, OddText);
    case 1: return Text(Random, Width + 1 + Random.Below(Width), OddText, Width);
    case 2: return "";
    default: return Text(Random, 1 + Random.Below(Width - 1), OddText);
  }
}

// A record of fields (manufacturingData, tags) by field, from the driver's field table: its text
// fields and its UUID, if any, in the table's order; with a size now and then, or whole.
json Record(Draw &Random, const IDENTITY_RECORD &Layout, bool Odd) {
  const size_t Size = Layout.Size;
  json Out = json::object();
  if (Odd && Random.Percent(15)) {
    // Whole: any bytes, the record's size or not.
    size_t Bytes = Random.Percent(50) ? Size : Random.Between(1, Random.Percent(70) ? Size : 4096);
    Out["hex"] = host::HexText(RandomBytes(Random, Bytes));
    return Out;
  }
  for (size_t Index = 0; Index < Layout.FieldCount; Index++) {
    const IDENTITY_FIELD &Field = Layout.Fields[Index];
    if (!Odd || Random.Percent(85)) {
      Out[Field.Name] = Field.Form == IdentityFieldUuid ? json(Uuid(Random, Odd))
                                                        : json(FieldText(Random, Field.Width, Odd));
    }
  }
  if (Odd && Random.Percent(35)) {
    // Short or torn (a write cut anywhere), or padded well past the record.
    Out["size"] = Random.Percent(65) ? Random.Between(1, Size - 1) : Random.Between(Size + 1, 4096);
  }
  return Out;
}

constexpr const char *kLanguages[] = {"en-US", "de-DE", "fr-FR", "ja-JP", "zh-CN",
                                      "es-ES", "it-IT", "ko-KR", "ru-RU", "pt-BR"};
constexpr const char *kOddLanguages[] = {
    "en", "e",           "ja-J",      "EN-us",      "De-de", "en-US;fr-FR", "fr-FR;en-US",
    "",   "zh-Hans",     "x-klingon", "en-GB",      "eng",   "de-DE-1996",  "en-US;",
    ";",  "ja-JP;ja-JP", "  ",        "sr-Latn-RS", "und",   "en_US",       "en-USA"};

// PlatformLang: mostly a whole code, else cut, wrongly cased, a list, empty or without its NUL.
void PlatformLang(Draw &Random, json &Out, json &Variables, bool Odd) {
  if (!Odd) {
    Out["platformLang"] = Random.Pick(kLanguages);
    return;
  }
  std::string Code = Random.Percent(50) ? Random.Pick(kLanguages) : Random.Pick(kOddLanguages);
  if (Random.Percent(10)) {
    // A long code: a list of many, or one far past any real tag.
    Code.clear();
    for (uint64_t Count = Random.Between(2, 12); Count > 0; Count--) {
      Code += (Code.empty() ? "" : ";") + std::string(Random.Pick(kLanguages));
    }
    if (Random.Percent(50)) {
      Code = "en-US-x-" + std::string(Random.Between(20, 200), 'q');
    }
  }
  if (Random.Percent(20)) {
    // The code without its NUL, as some tools store it.
    if (Code.empty()) {
      Code = "en";
    }
    Variables.push_back({{"name", host::ShowUcs2(PLATFORM_LANG_VARIABLE.Name)},
                         {"guid", host::GuidToString(*PLATFORM_LANG_VARIABLE.Guid)},
                         {"hex", host::HexText(std::vector<uint8_t>(Code.begin(), Code.end()))}});
    return;
  }
  Out[PLATFORM_LANG_VARIABLE.Key] = Code;
}

constexpr const char *kStatuses[] = {
    "EFI_SUCCESS",         "EFI_LOAD_ERROR",         "EFI_INVALID_PARAMETER", "EFI_UNSUPPORTED",
    "EFI_BAD_BUFFER_SIZE", "EFI_BUFFER_TOO_SMALL",   "EFI_NOT_READY",         "EFI_DEVICE_ERROR",
    "EFI_WRITE_PROTECTED", "EFI_OUT_OF_RESOURCES",   "EFI_NOT_FOUND",         "EFI_ACCESS_DENIED",
    "EFI_ALREADY_STARTED", "EFI_SECURITY_VIOLATION", "EFI_INVALID_LANGUAGE"};

std::string Status(Draw &Random, bool Odd) {
  return Odd && Random.Percent(50) ? Random.Pick(kStatuses) : "EFI_SUCCESS";
}

void PlatformProtocols(Draw &Random, json &Out, bool Odd) {
  const int Absent = Odd ? 25 : 3;
  if (Random.Percent(Absent)) {
    Out["languageIndex"] = {{"present", false}};
  } else {
    json Index = json::object();
    Index["index"] = Odd && Random.Percent(40) ? Random.Below(256) : Random.Below(12);
    if (Odd) {
      Index["status"] = Status(Random, Odd);
    }
    Out["languageIndex"] = Index;
  }
  if (Random.Percent(Absent)) {
    Out["buildString"] = {{"present", false}};
  } else if (Odd) {
    Out["buildString"] = {{"status", Status(Random, Odd)}};
  }
  if (Random.Percent(Absent)) {
    Out["platformServices"] = {{"present", false}};
  } else if (Odd && Random.Percent(25)) {
    Out["platformServices"] = {{"fillUuid", nullptr}};
  } else {
    json Fill = json::object();
    if (!Odd || Random.Percent(80)) {
      Fill["uuid"] = Uuid(Random, Odd);
    }
    if (Odd) {
      Fill["status"] = Status(Random, Odd);
    }
    Out["platformServices"] = {{"fillUuid", Fill}};
  }
}

void IdentityBlock(Draw &Random, json &Out, bool Odd) {
  if (Odd && Random.Percent(20)) {
    Out["identityBlock"] = {{"hex", host::HexText(RandomBytes(Random, Random.Between(1, 32)))}};
    return;
  }
  json Block = json::object();
  if (!Odd || Random.Percent(80)) {
    // Every length to 16, in printable ASCII when odd.
    const size_t Length = Odd ? Random.Below(17) : Random.Between(2, 6);
    std::string Family;
    for (size_t Index = 0; Index < Length; Index++) {
      Family.push_back(static_cast<char>(Random.Between(Odd ? ' ' : 'A', Odd ? '~' : 'Z')));
    }
    Block["FamilyName"] = Family;
  }
  // Plausible values of the block's numbers, in the block's order.
  struct Plausible {
    const char *Name;
    uint64_t Min, Max;
  };
  constexpr Plausible kPlausible[] = {
      {"ReleaseYear", 2015, 2030}, {"ReleaseMonth", 1, 12}, {"ReleaseDay", 1, 31},
      {"MajorRelease", 0, 99},     {"MinorRelease", 0, 99}, {"BuildNumber", 0, 9999},
      {"VersionLead", 0, 9},
  };
  static_assert([&] {
    bool Same = ARRAY_SIZE(kPlausible) == ARRAY_SIZE(FIRMWARE_ID_NUMBERS);
    for (size_t Index = 0; Same && Index < ARRAY_SIZE(kPlausible); Index++) {
      Same = std::string_view(kPlausible[Index].Name) == FIRMWARE_ID_NUMBERS[Index].Name;
    }
    return Same;
  }());
  for (size_t Index = 0; Index < ARRAY_SIZE(FIRMWARE_ID_NUMBERS); Index++) {
    const FIRMWARE_ID_NUMBER &Field = FIRMWARE_ID_NUMBERS[Index];
    const Plausible &Values = kPlausible[Index];
    if (!Odd || Random.Percent(80)) {
      Block[Field.Name] = Odd && Random.Percent(60) ? Random.Number(8 * Field.Width)
                                                    : Random.Between(Values.Min, Values.Max);
    }
  }
  Out["identityBlock"] = Block;
}

// The width in bits of one of the driver's integer tokens.
int PcdBits(UINTN Token) {
  for (const DRIVER_PCD &Pcd : DRIVER_PCDS) {
    if (Pcd.Token == Token) {
      return 8 * Pcd.Width;
    }
  }
  throw std::logic_error("not a token of the driver's: " + std::to_string(Token));
}

void Pcds(Draw &Random, json &Out, bool Odd) {
  json Pcd = json::object();
  if (!Odd || Random.Percent(85)) {
    Pcd[std::to_string(PcdBaseboardProductId)] =
        Odd ? Random.Number(PcdBits(PcdBaseboardProductId)) : Random.Between(0x1000, 0xFFFF);
  }
  // The tokens the driver writes: whatever the platform held before is overwritten.
  for (UINTN Token : {PcdBiosVersionLead, PcdBiosMajorRelease, PcdBiosPackedVersion}) {
    if (Odd && Random.Percent(30)) {
      Pcd[std::to_string(Token)] = Random.Number(PcdBits(Token));
    }
  }
  if (!Pcd.empty()) {
    Out["pcd"] = Pcd;
  }
}

// The attributes the driver's variables are stored with, when not the usual 7: each one OVMF stores
// (volatile, boot-service only), and each one no firmware stores (runtime without boot-service
// access, hardware error records, authenticated writes), which boot-check scenario refuses.
constexpr uint32_t kOddAttributes[] = {3, 2, 6, 1, 4, 5, 0, 0xF, 0x17, 0x27, 0x47, 0x87};

// A driver variable in a form only "variables" states: other attributes, or bytes as hex.
json DriverVariable(Draw &Random, const DRIVER_VARIABLE &Variable, bool Odd) {
  json Entry = {{"name", host::ShowUcs2(Variable.Name)},
                {"guid", host::GuidToString(*Variable.Guid)}};
  if (Odd && Random.Percent(40)) {
    Entry["attributes"] =
        Random.Percent(70) ? Random.Pick(kOddAttributes) : static_cast<uint32_t>(Random.Number(32));
  }
  std::vector<uint8_t> Bytes =
      RandomBytes(Random, Random.Between(1, Random.Percent(80) ? 40 : 600));
  if (&Variable == &MUD_VARIABLE && Random.Percent(50)) {
    // A whole record with a blank UUID, which the driver fills and writes back with its own
    // attributes over the stored ones.
    Bytes = RandomBytes(Random, sizeof(MUD_RECORD));
    std::fill(Bytes.begin() + offsetof(MUD_RECORD, SystemUuid),
              Bytes.begin() + offsetof(MUD_RECORD, SystemUuid) + sizeof(MUD_RECORD::SystemUuid),
              0xFF);
  }
  Entry["hex"] = host::HexText(Bytes);
  return Entry;
}

void DriverVariables(Draw &Random, json &Out, json &Variables, bool Odd) {
  const int Missing = Odd ? 30 : 8;
  if (Odd && Random.Percent(15)) {
    // The manufacturing record through "variables", where it may take other attributes.
    Variables.push_back(DriverVariable(Random, MUD_VARIABLE, Odd));
  } else if (!Random.Percent(Missing)) {
    Out[MUD_VARIABLE.Key] = Record(Random, MUD_RECORD_LAYOUT, Odd);
  }
  if (!Random.Percent(Missing)) {
    PlatformLang(Random, Out, Variables, Odd);
  }
  if (!Random.Percent(Missing)) {
    Out[TAGS_VARIABLE.Key] = Record(Random, TAGS_RECORD_LAYOUT, Odd);
  }
  for (const char *Key : {FACTORY_CONFIG_VARIABLE.Key, BUILD_ID_VARIABLE.Key}) {
    if (!Random.Percent(Missing)) {
      // Many lengths: none, a few characters, past anything a record field holds.
      size_t Length =
          Odd ? (Random.Percent(70) ? Random.Below(40) : Random.Below(600)) : Random.Between(2, 8);
      Out[Key] = Text(Random, Length, Odd && Random.Percent(40));
    }
  }
  if (Random.Percent(Odd ? 50 : 15)) {
    if (!Odd || Random.Percent(40)) {
      Out[UUID_OVERRIDE_VARIABLE.Key] = UuidText(Random);
    } else {
      // Every size: short, exactly 16, longer.
      size_t Size = Random.Percent(30) ? 16 : Random.Between(1, 40);
      std::vector<uint8_t> Bytes = RandomBytes(Random, Size);
      if (Random.Percent(30)) {
        std::fill(Bytes.begin(), Bytes.end(), Random.Percent(50) ? 0x00 : 0xFF);
      }
      Out[UUID_OVERRIDE_VARIABLE.Key] = {{"hex", host::HexText(Bytes)}};
    }
  }
  // A driver variable the keys above left out, stated through "variables" instead.
  if (Odd && Random.Percent(35)) {
    const DRIVER_VARIABLE &Variable = Random.Pick(DRIVER_VARIABLES);
    bool Stated = Out.contains(Variable.Key);
    for (const json &Entry : Variables) {
      Stated = Stated || Entry["name"] == host::ShowUcs2(Variable.Name);
    }
    if (!Stated) {
      Variables.push_back(DriverVariable(Random, Variable, Odd));
    }
  }
  // Other variables in the store, the driver's names under other GUIDs among them.
  for (uint64_t Count = Odd ? Random.Below(4) : Random.Below(2); Count > 0; Count--) {
    const DRIVER_VARIABLE &Like = Random.Pick(DRIVER_VARIABLES);
    std::string Name =
        Random.Percent(50) ? host::ShowUcs2(Like.Name) : "Sweep" + std::to_string(Variables.size());
    Variables.push_back({{"name", Name},
                         {"guid", UuidText(Random)},
                         {"ascii", Text(Random, Random.Below(20), false)}});
  }
}

bool SameLanguage(const std::string &A, const std::string &B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
           return std::tolower(static_cast<unsigned char>(X)) ==
                  std::tolower(static_cast<unsigned char>(Y));
         });
}

// Other drivers' package lists; some under the driver's own package-list GUID, which the driver's
// vendor-name lookup may find first, two of them at times (two drivers, each with its own handle,
// as the test platform registers them). OVMF takes no list with a language twice, so none is
// made.
void PackageLists(Draw &Random, json &Out, bool Odd) {
  json Lists = json::array();
  for (uint64_t Count = Random.Below(Odd ? 4 : 2); Count > 0; Count--) {
    json Packages = json::array();
    std::vector<std::string> Taken;
    for (uint64_t Package = Random.Between(1, 3); Package > 0; Package--) {
      json Strings = json::array();
      for (uint64_t String = Random.Below(4); String > 0; String--) {
        Strings.push_back(Text(Random, Random.Between(1, 30), Odd && Random.Percent(50)));
      }
      std::string Language = Random.Pick(kLanguages);
      if (Odd && Random.Percent(30)) {
        constexpr const char *kOddCodes[] = {"en",         "EN-us", "x-klingon", "zh-Hans",
                                             "de-DE-1996", "und",   "en_US"};
        Language = Random.Pick(kOddCodes);
      }
      if (std::any_of(Taken.begin(), Taken.end(),
                      [&](const std::string &Other) { return SameLanguage(Other, Language); })) {
        continue;
      }
      Taken.push_back(Language);
      Packages.push_back({{"language", Language}, {"strings", Strings}});
    }
    const bool Drivers = Random.Percent(Odd ? 40 : 15);
    Lists.push_back(
        {{"guid", Drivers ? host::GuidToString(gDriverPackageListGuid) : UuidText(Random)},
         {"packages", Packages}});
  }
  if (!Lists.empty()) {
    Out["hiiPackageLists"] = Lists;
  }
}

}  // namespace

json GeneratePlatform(uint64_t Seed, uint32_t Index) {
  Draw Random(DescriptionSeed(Seed, Index));
  const bool Odd = Random.Percent(40);
  json Out = json::object();
  Out["name"] = "sweep seed " + std::to_string(Seed) + " platform " + std::to_string(Index) +
                (Odd ? " (odd)" : " (plausible)");
  if (!Odd || Random.Percent(80)) {
    IdentityBlock(Random, Out, Odd);
  }
  Pcds(Random, Out, Odd);
  json Variables = json::array();
  DriverVariables(Random, Out, Variables, Odd);
  if (!Variables.empty()) {
    Out["variables"] = Variables;
  }
  PlatformProtocols(Random, Out, Odd);
  PackageLists(Random, Out, Odd);
  return Out;
}

std::string GeneratedFileName(uint32_t Index) {
  char Name[32];
  std::snprintf(Name, sizeof(Name), "platform-%04u.json", Index);
  return Name;
}

}  // namespace bootcheck
