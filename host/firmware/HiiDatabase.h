// The host firmware's HII database and HII string services: real package lists are parsed and
// kept, and strings are answered from them, as the firmware's HII database driver does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "firmware/Hii.h"

namespace host {

// A string package as a description or a test states it: string k has ID k + 1.
struct HiiStringPackage {
  std::string Language;                // e.g. "en-US"
  std::vector<std::u16string> Strings;
};

struct HiiPackageList {
  EFI_GUID Guid;
  std::vector<HiiStringPackage> Packages;
};

// One string package in its binary form: header (HdrSize = StringInfoOffset = 46 + the language
// and its NUL, LanguageWindow zero, LanguageName 1), a UCS-2 string block per string, the end
// block.
std::vector<uint8_t> BuildStringPackage(const HiiStringPackage &Package);
// A whole package list: header (GUID, total length), the string packages, the end package.
std::vector<uint8_t> BuildPackageList(const HiiPackageList &List);

class HiiDatabase {
 public:
  HiiDatabase();
  ~HiiDatabase();

  // Parses a package list and keeps a copy. Available is how many bytes can be read at List
  // (the rest of its pool buffer); a list that claims more is truncated. A malformed list is
  // refused with EFI_INVALID_PARAMETER and Why says what is wrong. DriverHandle is the driver
  // registering it (NULL for none): as OVMF, the database takes one list of a GUID from one
  // driver handle, NULL counting as one, and refuses another with EFI_INVALID_PARAMETER.
  EFI_STATUS NewPackageList(const void *List, size_t Available, EFI_HII_HANDLE *Handle,
                            std::string *Why = nullptr, EFI_HANDLE DriverHandle = nullptr);
  // Whether a list of Guid was registered from DriverHandle.
  bool HoldsListFrom(const EFI_GUID &Guid, EFI_HANDLE DriverHandle) const;

  // The protocol members, with the UEFI semantics (sizes in bytes, EFI_BUFFER_TOO_SMALL with
  // the size needed). GetLanguages answers as the firmware's HII driver does: codes in package
  // order, ";" between them, NUL-terminated, and the size left unchanged on success. GetString
  // matches the language exactly but ignoring case; another code is EFI_INVALID_LANGUAGE.
  EFI_STATUS ListPackageLists(UINT8 PackageType, const EFI_GUID *PackageGuid,
                              UINTN *HandleBufferLength, EFI_HII_HANDLE *Handle);
  EFI_STATUS ExportPackageLists(EFI_HII_HANDLE Handle, UINTN *BufferSize, void *Buffer);
  EFI_STATUS GetLanguages(EFI_HII_HANDLE PackageList, CHAR8 *Languages, UINTN *LanguagesSize);
  EFI_STATUS GetString(const CHAR8 *Language, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                       CHAR16 *String, UINTN *StringSize);

  // Registered lists in database order.
  std::vector<EFI_HII_HANDLE> Handles() const;
  // The parsed content of a registered list, or nullptr. An ID a skip block passed over reads
  // as an empty string.
  const HiiPackageList *Find(EFI_HII_HANDLE Handle) const;

  // Every GetString call, for tests that check which language was asked for.
  struct StringRequest {
    std::string Language;
    EFI_HII_HANDLE Handle;
    EFI_STRING_ID StringId;
    EFI_STATUS Status;
  };
  const std::vector<StringRequest> &StringRequests() const { return StringRequests_; }

 private:
  struct Entry;
  Entry *Lookup(EFI_HII_HANDLE Handle) const;

  std::vector<std::unique_ptr<Entry>> Entries_;
  std::vector<StringRequest> StringRequests_;
};

}  // namespace host
