#include "host/firmware/HiiDatabase.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

#include "firmware/LittleEndian.h"
#include "host/Text.h"

namespace host {

namespace {

constexpr size_t kListHeaderSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
constexpr size_t kPackageHeaderSize = sizeof(EFI_HII_PACKAGE_HEADER);
constexpr size_t kStringHeaderSize = sizeof(EFI_HII_STRING_PACKAGE_HDR);
constexpr uint32_t kMaxPackageLength = 0x00FFFFFF;

// A GUID package carries its GUID right after the package header; ListPackageLists matches it.
constexpr EFI_HII_PACKAGE_TYPE kPackageTypeGuid = 0x01;

constexpr uint8_t kSibtSkip1 = 0x21;
constexpr uint8_t kSibtSkip2 = 0x22;

void AppendU16(std::vector<uint8_t> &Out, uint16_t Value) {
  Out.push_back(static_cast<uint8_t>(Value));
  Out.push_back(static_cast<uint8_t>(Value >> 8));
}

void AppendU32(std::vector<uint8_t> &Out, uint32_t Value) {
  for (int Shift = 0; Shift < 32; Shift += 8) {
    Out.push_back(static_cast<uint8_t>(Value >> Shift));
  }
}


char AsciiLower(char Character) {
  return (Character >= 'A' && Character <= 'Z') ? static_cast<char>(Character - 'A' + 'a')
                                                : Character;
}

bool SameLanguage(const std::string &A, const std::string &B) {
  if (A.size() != B.size()) {
    return false;
  }
  for (size_t Index = 0; Index < A.size(); Index++) {
    if (AsciiLower(A[Index]) != AsciiLower(B[Index])) {
      return false;
    }
  }
  return true;
}

struct ParsedStrings {
  std::string Language;
  std::map<EFI_STRING_ID, std::u16string> ById;
};

struct ParsedPackage {
  EFI_HII_PACKAGE_TYPE Type;
  EFI_GUID Guid{};  // GUID packages only
};

struct ParsedList {
  EFI_GUID Guid{};
  uint32_t Length = 0;
  std::vector<ParsedPackage> Packages;  // every package, the end package included
  std::vector<ParsedStrings> Strings;   // the string packages, in package order
};

// Parses the string package of Length bytes at Package. Returns what is wrong, or "".
std::string ParseStringPackage(const uint8_t *Package, uint32_t Length, ParsedStrings &Out) {
  if (Length < kStringHeaderSize + 1) {
    return "its " + std::to_string(Length) + " bytes cannot hold a string package header (" +
           std::to_string(kStringHeaderSize) + " bytes and the language code)";
  }
  const uint32_t HdrSize = ReadLe32(Package + offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize));
  const uint32_t InfoOffset =
      ReadLe32(Package + offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset));
  if (HdrSize < kStringHeaderSize + 1 || HdrSize > Length) {
    return "HdrSize " + std::to_string(HdrSize) + " does not fit: the header takes at least " +
           std::to_string(kStringHeaderSize + 1) + " bytes of the package's " +
           std::to_string(Length);
  }
  if (InfoOffset < HdrSize || InfoOffset > Length) {
    return "StringInfoOffset " + std::to_string(InfoOffset) + " lies outside the string area (" +
           std::to_string(HdrSize) + " to " + std::to_string(Length) + ")";
  }

  const uint8_t *Language = Package + kStringHeaderSize;
  const size_t LanguageRoom = HdrSize - kStringHeaderSize;
  const void *Nul = std::memchr(Language, 0, LanguageRoom);
  if (Nul == nullptr) {
    return "the language code is not terminated inside the " + std::to_string(HdrSize) +
           "-byte header";
  }
  Out.Language.assign(reinterpret_cast<const char *>(Language),
                      static_cast<const uint8_t *>(Nul) - Language);
  if (Out.Language.empty()) {
    return "the language code is empty";
  }
  for (char Character : Out.Language) {
    // GetLanguages joins the codes with ";", so no code may hold one.
    if (Character <= ' ' || Character > '~' || Character == ';') {
      return "the language code holds the byte " +
             Hex(static_cast<uint8_t>(Character)) + ", which no language code has";
    }
  }

  uint32_t NextId = 1;
  size_t Offset = InfoOffset;
  for (;;) {
    if (Offset >= Length) {
      return "the string blocks reach the end of the package without an end block";
    }
    const uint8_t Type = Package[Offset];
    if (Type == EFI_HII_SIBT_END) {
      // What follows the end block inside the package is not string information; the
      // firmware does not look at it either.
      return "";
    }
    if (Type == EFI_HII_SIBT_STRING_UCS2) {
      std::u16string Text;
      size_t At = Offset + 1;
      for (;;) {
        if (At + 2 > Length) {
          return "string " + std::to_string(NextId) + " at package offset " + Hex(Offset) +
                 " runs past the end of the package";
        }
        const char16_t Character = ReadLe16(Package + At);
        At += 2;
        if (Character == 0) {
          break;
        }
        Text.push_back(Character);
      }
      if (NextId > 0xFFFF) {
        return "the string at package offset " + Hex(Offset) +
               " would get an ID beyond 0xFFFF";
      }
      Out.ById[static_cast<EFI_STRING_ID>(NextId)] = std::move(Text);
      NextId++;
      Offset = At;
    } else if (Type == kSibtSkip1 || Type == kSibtSkip2) {
      const size_t CountSize = Type == kSibtSkip1 ? 1 : 2;
      if (Offset + 1 + CountSize > Length) {
        return "the skip block at package offset " + Hex(Offset) +
               " runs past the end of the package";
      }
      const uint32_t Count = CountSize == 1 ? Package[Offset + 1] : ReadLe16(Package + Offset + 1);
      // Held at the first ID beyond 0xFFFF, so no run of skips can wrap back to valid IDs.
      NextId = std::min<uint32_t>(NextId + Count, 0x10000);
      Offset += 1 + CountSize;
    } else {
      return "string block type " + Hex(Type) + " at package offset " + Hex(Offset) +
             " is not supported: this firmware knows only SIBT_STRING_UCS2 (0x14), SIBT_SKIP1 "
             "(0x21), SIBT_SKIP2 (0x22) and SIBT_END (0x00)";
    }
  }
}

// Parses the package list at List, of which Available bytes can be read. Returns what is
// wrong, or "".
std::string ParseList(const uint8_t *List, size_t Available, ParsedList &Out) {
  if (Available < kListHeaderSize) {
    return "the list is truncated: its header takes " + std::to_string(kListHeaderSize) +
           " bytes but only " + std::to_string(Available) + " can be read";
  }
  std::memcpy(&Out.Guid, List, sizeof(EFI_GUID));
  Out.Length = ReadLe32(List + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength));
  if (Out.Length > Available) {
    return "the list is truncated: it says it is " + std::to_string(Out.Length) +
           " bytes long but only " + std::to_string(Available) + " can be read";
  }
  if (Out.Length < kListHeaderSize + kPackageHeaderSize) {
    return "a list of " + std::to_string(Out.Length) +
           " bytes cannot hold its header and the end package";
  }

  size_t Offset = kListHeaderSize;
  bool Ended = false;
  while (Offset < Out.Length) {
    const std::string Where = "package " + std::to_string(Out.Packages.size() + 1) +
                              " at list offset " + Hex(Offset);
    if (Ended) {
      return std::to_string(Out.Length - Offset) +
             " bytes follow the end package inside the list's length";
    }
    if (Out.Length - Offset < kPackageHeaderSize) {
      return "the package lengths do not add up to the list length: the packages end at " +
             Hex(Offset) + ", " + std::to_string(Out.Length - Offset) +
             " bytes short of the list's " + std::to_string(Out.Length);
    }
    const EFI_HII_PACKAGE_HEADER Header{ReadLe32(List + Offset)};
    const uint32_t Length = HiiPackageLength(Header);
    const EFI_HII_PACKAGE_TYPE Type = HiiPackageType(Header);
    if (Length < kPackageHeaderSize) {
      return Where + " claims " + std::to_string(Length) + " bytes, less than its own header";
    }
    if (Length > Out.Length - Offset) {
      return Where + " (type " + Hex(Type) + ", " + std::to_string(Length) +
             " bytes) runs past the end of the list (" + std::to_string(Out.Length) + " bytes)";
    }
    ParsedPackage Package{Type};
    if (Type == EFI_HII_PACKAGE_END) {
      if (Length != kPackageHeaderSize) {
        return "the end " + Where + " is " + std::to_string(Length) + " bytes, not " +
               std::to_string(kPackageHeaderSize);
      }
      Ended = true;
    } else if (Type == EFI_HII_PACKAGE_STRINGS) {
      ParsedStrings Strings;
      std::string Wrong = ParseStringPackage(List + Offset, Length, Strings);
      if (!Wrong.empty()) {
        return "string " + Where + ": " + Wrong;
      }
      Out.Strings.push_back(std::move(Strings));
    } else if (Type == kPackageTypeGuid) {
      if (Length < kPackageHeaderSize + sizeof(EFI_GUID)) {
        return "GUID " + Where + " is too short for its GUID";
      }
      std::memcpy(&Package.Guid, List + Offset + kPackageHeaderSize, sizeof(EFI_GUID));
    }
    // Any other type is kept as it is: the string services never look inside it.
    Out.Packages.push_back(Package);
    Offset += Length;
  }
  if (!Ended) {
    return "the list has no end package";
  }
  return "";
}

}  // namespace

struct HiiDatabase::Entry {
  std::vector<uint8_t> Bytes;  // the list as registered, header and end package included
  ParsedList Parsed;
  HiiPackageList Content;
  EFI_HANDLE DriverHandle = nullptr;  // the driver that registered it
};

// ---------------------------------------------------------------------------------------------
// Writers

std::vector<uint8_t> BuildStringPackage(const HiiStringPackage &Package) {
  if (Package.Language.find('\0') != std::string::npos) {
    throw std::invalid_argument("a language code cannot hold a NUL");
  }
  const auto HdrSize = static_cast<uint32_t>(kStringHeaderSize + Package.Language.size() + 1);
  std::vector<uint8_t> Out;
  AppendU32(Out, 0);  // length and type, once the length is known
  AppendU32(Out, HdrSize);
  AppendU32(Out, HdrSize);  // the string blocks start right after the header
  Out.resize(Out.size() + sizeof(EFI_HII_STRING_PACKAGE_HDR::LanguageWindow), 0);
  AppendU16(Out, 1);  // LanguageName: string 1 names the language
  Out.insert(Out.end(), Package.Language.begin(), Package.Language.end());
  Out.push_back(0);
  for (const std::u16string &Text : Package.Strings) {
    if (Text.find(u'\0') != std::u16string::npos) {
      throw std::invalid_argument("a UCS-2 string block cannot hold a NUL inside its text");
    }
    Out.push_back(EFI_HII_SIBT_STRING_UCS2);
    for (char16_t Character : Text) {
      AppendU16(Out, Character);
    }
    AppendU16(Out, 0);
  }
  Out.push_back(EFI_HII_SIBT_END);
  if (Out.size() > kMaxPackageLength) {
    throw std::length_error("a string package is at most 16 MiB - 1");
  }
  WriteLe32(Out.data(),
            HiiPackageHeader(static_cast<uint32_t>(Out.size()), EFI_HII_PACKAGE_STRINGS)
                .LengthAndType);
  return Out;
}

std::vector<uint8_t> BuildPackageList(const HiiPackageList &List) {
  std::vector<uint8_t> Out(kListHeaderSize, 0);
  std::memcpy(Out.data(), &List.Guid, sizeof(EFI_GUID));
  for (const HiiStringPackage &Package : List.Packages) {
    std::vector<uint8_t> Bytes = BuildStringPackage(Package);
    Out.insert(Out.end(), Bytes.begin(), Bytes.end());
  }
  AppendU32(Out, HiiPackageHeader(kPackageHeaderSize, EFI_HII_PACKAGE_END).LengthAndType);
  if (Out.size() > UINT32_MAX) {
    throw std::length_error("a package list is at most 4 GiB - 1");
  }
  WriteLe32(Out.data() + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength),
           static_cast<uint32_t>(Out.size()));
  return Out;
}

// ---------------------------------------------------------------------------------------------
// The database

HiiDatabase::HiiDatabase() = default;
HiiDatabase::~HiiDatabase() = default;

HiiDatabase::Entry *HiiDatabase::Lookup(EFI_HII_HANDLE Handle) const {
  for (const auto &Registered : Entries_) {
    if (Registered.get() == Handle) {
      return Registered.get();
    }
  }
  return nullptr;
}

bool HiiDatabase::HoldsListFrom(const EFI_GUID &Guid, EFI_HANDLE DriverHandle) const {
  return std::any_of(Entries_.begin(), Entries_.end(), [&](const auto &Registered) {
    return Registered->DriverHandle == DriverHandle && Registered->Content.Guid == Guid;
  });
}

EFI_STATUS HiiDatabase::NewPackageList(const void *List, size_t Available, EFI_HII_HANDLE *Handle,
                                       std::string *Why, EFI_HANDLE DriverHandle) {
  auto Refuse = [&](std::string Reason) {
    if (Why != nullptr) {
      *Why = std::move(Reason);
    }
    return EFI_INVALID_PARAMETER;
  };
  if (List == nullptr) {
    return Refuse("no package list");
  }
  if (Handle == nullptr) {
    return Refuse("no pointer for the new handle");
  }
  auto Registered = std::make_unique<Entry>();
  const auto *Bytes = static_cast<const uint8_t *>(List);
  std::string Wrong = ParseList(Bytes, Available, Registered->Parsed);
  if (!Wrong.empty()) {
    return Refuse(std::move(Wrong));
  }
  // OVMF takes one string package a language in a list, the language's case aside.
  const std::vector<ParsedStrings> &Parsed = Registered->Parsed.Strings;
  for (size_t Later = 1; Later < Parsed.size(); Later++) {
    for (size_t Earlier = 0; Earlier < Later; Earlier++) {
      if (SameLanguage(Parsed[Earlier].Language, Parsed[Later].Language)) {
        if (Why != nullptr) {
          *Why = "string packages " + std::to_string(Earlier + 1) + " and " +
                 std::to_string(Later + 1) + " are both in \"" + Parsed[Later].Language + "\"";
        }
        return EFI_UNSUPPORTED;
      }
    }
  }
  if (HoldsListFrom(Registered->Parsed.Guid, DriverHandle)) {
    return Refuse("a list of GUID " + GuidToString(Registered->Parsed.Guid) +
                  " is registered from this driver handle already");
  }
  Registered->DriverHandle = DriverHandle;
  Registered->Bytes.assign(Bytes, Bytes + Registered->Parsed.Length);
  Registered->Content.Guid = Registered->Parsed.Guid;
  for (const ParsedStrings &Strings : Registered->Parsed.Strings) {
    HiiStringPackage Package{Strings.Language, {}};
    if (!Strings.ById.empty()) {
      Package.Strings.resize(Strings.ById.rbegin()->first);
    }
    for (const auto &[Id, Text] : Strings.ById) {
      Package.Strings[Id - 1] = Text;
    }
    Registered->Content.Packages.push_back(std::move(Package));
  }
  *Handle = Registered.get();
  Entries_.push_back(std::move(Registered));
  if (Why != nullptr) {
    Why->clear();
  }
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::ListPackageLists(UINT8 PackageType, const EFI_GUID *PackageGuid,
                                         UINTN *HandleBufferLength, EFI_HII_HANDLE *Handle) {
  if (HandleBufferLength == nullptr || (*HandleBufferLength != 0 && Handle == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // The GUID selects GUID packages and nothing else.
  if ((PackageType == kPackageTypeGuid) != (PackageGuid != nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HII_HANDLE> Matches;
  for (const auto &Registered : Entries_) {
    bool Match = PackageType == EFI_HII_PACKAGE_TYPE_ALL;
    for (const ParsedPackage &Package : Registered->Parsed.Packages) {
      Match = Match || (Package.Type == PackageType &&
                        (PackageGuid == nullptr ||
                         std::memcmp(&Package.Guid, PackageGuid, sizeof(EFI_GUID)) == 0));
    }
    if (Match) {
      Matches.push_back(Registered.get());
    }
  }
  if (Matches.empty()) {
    return EFI_NOT_FOUND;
  }
  const UINTN Needed = Matches.size() * sizeof(EFI_HII_HANDLE);
  if (*HandleBufferLength < Needed) {
    *HandleBufferLength = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Handle, Matches.data(), Needed);
  *HandleBufferLength = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::ExportPackageLists(EFI_HII_HANDLE Handle, UINTN *BufferSize,
                                           void *Buffer) {
  if (BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<const Entry *> Exported;
  if (Handle == nullptr) {
    for (const auto &Registered : Entries_) {
      Exported.push_back(Registered.get());
    }
  } else if (const Entry *Found = Lookup(Handle)) {
    Exported.push_back(Found);
  } else {
    return EFI_NOT_FOUND;
  }
  UINTN Needed = 0;
  for (const Entry *List : Exported) {
    Needed += List->Bytes.size();
  }
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  auto *Out = static_cast<uint8_t *>(Buffer);
  for (const Entry *List : Exported) {
    std::memcpy(Out, List->Bytes.data(), List->Bytes.size());
    Out += List->Bytes.size();
  }
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::GetLanguages(EFI_HII_HANDLE PackageList, CHAR8 *Languages,
                                     UINTN *LanguagesSize) {
  if (LanguagesSize == nullptr || (*LanguagesSize != 0 && Languages == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  const Entry *Found = Lookup(PackageList);
  if (Found == nullptr || Found->Parsed.Strings.empty()) {
    return EFI_NOT_FOUND;
  }
  std::string Text;
  for (const ParsedStrings &Strings : Found->Parsed.Strings) {
    if (!Text.empty()) {
      Text += ';';
    }
    Text += Strings.Language;
  }
  const UINTN Needed = Text.size() + 1;
  if (*LanguagesSize < Needed) {
    *LanguagesSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Languages, Text.c_str(), Needed);
  // The firmware's HII driver leaves *LanguagesSize as the caller set it.
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::GetString(const CHAR8 *Language, EFI_HII_HANDLE PackageList,
                                  EFI_STRING_ID StringId, CHAR16 *String, UINTN *StringSize) {
  StringRequest Request{Language == nullptr ? "" : Language, PackageList, StringId, EFI_SUCCESS};
  auto Finish = [&](EFI_STATUS Status) {
    Request.Status = Status;
    StringRequests_.push_back(Request);
    return Status;
  };
  if (Language == nullptr || StringSize == nullptr || (*StringSize != 0 && String == nullptr)) {
    return Finish(EFI_INVALID_PARAMETER);
  }
  const Entry *Found = Lookup(PackageList);
  if (Found == nullptr) {
    return Finish(EFI_NOT_FOUND);
  }
  bool LanguageFound = false;
  const std::u16string *Text = nullptr;
  for (const ParsedStrings &Strings : Found->Parsed.Strings) {
    if (!SameLanguage(Strings.Language, Request.Language)) {
      continue;
    }
    LanguageFound = true;
    auto Id = Strings.ById.find(StringId);
    if (Id != Strings.ById.end()) {
      Text = &Id->second;
      break;
    }
  }
  if (!LanguageFound) {
    return Finish(EFI_INVALID_LANGUAGE);
  }
  if (Text == nullptr) {
    // OVMF tells a string the language's package lacks but another package of the list holds
    // (EFI_INVALID_LANGUAGE) from one no package holds.
    for (const ParsedStrings &Strings : Found->Parsed.Strings) {
      if (Strings.ById.count(StringId) != 0) {
        return Finish(EFI_INVALID_LANGUAGE);
      }
    }
    return Finish(EFI_NOT_FOUND);
  }
  const UINTN Needed = (Text->size() + 1) * sizeof(CHAR16);
  if (*StringSize < Needed) {
    *StringSize = Needed;
    return Finish(EFI_BUFFER_TOO_SMALL);
  }
  std::memcpy(String, Text->c_str(), Needed);
  *StringSize = Needed;
  return Finish(EFI_SUCCESS);
}

std::vector<EFI_HII_HANDLE> HiiDatabase::Handles() const {
  std::vector<EFI_HII_HANDLE> Result;
  for (const auto &Registered : Entries_) {
    Result.push_back(Registered.get());
  }
  return Result;
}

const HiiPackageList *HiiDatabase::Find(EFI_HII_HANDLE Handle) const {
  const Entry *Found = Lookup(Handle);
  return Found == nullptr ? nullptr : &Found->Content;
}

}  // namespace host
