#include "firmware/HiiLib.h"

#include "firmware/DriverVariables.h"

namespace {

// The length of the code that starts at Text: up to its ";", its NUL or Limit.
UINTN CodeLength(const CHAR8 *Text, UINTN Limit) {
  UINTN Length = 0;
  while (Length < Limit && Text[Length] != 0 && Text[Length] != ';') {
    Length++;
  }
  return Length;
}

}  // namespace

EFI_HII_HANDLE HiiAddPackages(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...) {
  if (gHiiDatabase == nullptr) {
    return nullptr;
  }

  // Each array counts its own UINT32 length; the list header and the end package come on top.
  UINT32 Total = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + sizeof(EFI_HII_PACKAGE_HEADER);
  va_list Arguments;
  va_start(Arguments, DeviceHandle);
  for (const UINT8 *Array = va_arg(Arguments, const UINT8 *); Array != nullptr;
       Array = va_arg(Arguments, const UINT8 *)) {
    UINT32 ArrayLength;
    CopyMem(&ArrayLength, Array, sizeof(ArrayLength));
    Total += ArrayLength - static_cast<UINT32>(sizeof(UINT32));
  }
  va_end(Arguments);

  UINT8 *List = static_cast<UINT8 *>(AllocateZeroPool(Total));
  if (List == nullptr) {
    return nullptr;
  }
  EFI_HII_PACKAGE_LIST_HEADER Header = {*PackageListGuid, Total};
  CopyMem(List, &Header, sizeof(Header));
  UINTN Offset = sizeof(Header);
  va_start(Arguments, DeviceHandle);
  for (const UINT8 *Array = va_arg(Arguments, const UINT8 *); Array != nullptr;
       Array = va_arg(Arguments, const UINT8 *)) {
    UINT32 ArrayLength;
    CopyMem(&ArrayLength, Array, sizeof(ArrayLength));
    CopyMem(List + Offset, Array + sizeof(UINT32), ArrayLength - sizeof(UINT32));
    Offset += ArrayLength - sizeof(UINT32);
  }
  va_end(Arguments);
  EFI_HII_PACKAGE_HEADER End =
      HiiPackageHeader(sizeof(EFI_HII_PACKAGE_HEADER), EFI_HII_PACKAGE_END);
  CopyMem(List + Offset, &End, sizeof(End));

  EFI_HII_HANDLE Handle = nullptr;
  EFI_STATUS Status = gHiiDatabase->NewPackageList(
      gHiiDatabase, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List), DeviceHandle, &Handle);
  FreePool(List);
  return EFI_ERROR(Status) ? nullptr : Handle;
}

EFI_HII_HANDLE *HiiGetHiiHandles(const EFI_GUID *PackageListGuid) {
  if (gHiiDatabase == nullptr) {
    return nullptr;
  }
  UINTN Size = 0;
  EFI_STATUS Status = gHiiDatabase->ListPackageLists(gHiiDatabase, EFI_HII_PACKAGE_TYPE_ALL,
                                                     nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  // One element more than listed, so the kept handles always end in a NULL.
  UINTN Capacity = Size / sizeof(EFI_HII_HANDLE);
  EFI_HII_HANDLE *Handles =
      static_cast<EFI_HII_HANDLE *>(AllocateZeroPool((Capacity + 1) * sizeof(EFI_HII_HANDLE)));
  if (Handles == nullptr) {
    return nullptr;
  }
  Status = gHiiDatabase->ListPackageLists(gHiiDatabase, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size,
                                          Handles);
  if (EFI_ERROR(Status)) {
    FreePool(Handles);
    return nullptr;
  }
  UINTN Listed = Size / sizeof(EFI_HII_HANDLE);
  if (Listed > Capacity) {
    Listed = Capacity;
  }

  UINTN Kept = 0;
  for (UINTN Index = 0; Index < Listed; Index++) {
    UINTN ExportSize = 0;
    Status = gHiiDatabase->ExportPackageLists(gHiiDatabase, Handles[Index], &ExportSize, nullptr);
    if (Status != EFI_BUFFER_TOO_SMALL || ExportSize < sizeof(EFI_GUID)) {
      continue;
    }
    EFI_HII_PACKAGE_LIST_HEADER *Export =
        static_cast<EFI_HII_PACKAGE_LIST_HEADER *>(AllocatePool(ExportSize));
    if (Export == nullptr) {
      continue;
    }
    Status = gHiiDatabase->ExportPackageLists(gHiiDatabase, Handles[Index], &ExportSize, Export);
    BOOLEAN Match = !EFI_ERROR(Status) && CompareGuid(Export->PackageListGuid, *PackageListGuid);
    FreePool(Export);
    if (Match) {
      Handles[Kept++] = Handles[Index];
    }
  }
  if (Kept == 0) {
    FreePool(Handles);
    return nullptr;
  }
  for (UINTN Index = Kept; Index <= Listed; Index++) {
    Handles[Index] = nullptr;
  }
  return Handles;
}

CHAR8 *GetBestLanguage(const CHAR8 *SupportedLanguages, UINTN SupportedLength,
                       const CHAR8 *const *Candidates, const UINTN *CandidateLengths,
                       UINTN Count) {
  for (UINTN Candidate = 0; Candidate < Count; Candidate++) {
    const CHAR8 *Language = Candidates[Candidate];
    if (Language == nullptr) {
      continue;
    }
    UINTN Length = CodeLength(Language, CandidateLengths[Candidate]);
    // Whole first, then cut back at each "-" from the right; every supported code is tried at
    // one length before the candidate is cut further.
    while (Length != 0) {
      UINTN Offset = 0;
      while (Offset < SupportedLength && SupportedLanguages[Offset] != 0) {
        UINTN SupportedCode = CodeLength(SupportedLanguages + Offset, SupportedLength - Offset);
        BOOLEAN Match = SupportedCode >= Length;
        for (UINTN Index = 0; Match && Index < Length; Index++) {
          Match = SupportedLanguages[Offset + Index] == Language[Index];
        }
        if (Match) {
          CHAR8 *Best = static_cast<CHAR8 *>(AllocateZeroPool(SupportedCode + 1));
          if (Best != nullptr) {
            CopyMem(Best, SupportedLanguages + Offset, SupportedCode);
          }
          return Best;
        }
        Offset += SupportedCode;
        if (Offset < SupportedLength && SupportedLanguages[Offset] == ';') {
          Offset++;
        }
      }
      do {
        Length--;
      } while (Length != 0 && Language[Length] != '-');
    }
  }
  return nullptr;
}

CHAR16 *HiiGetString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8 *Language) {
  if (gHiiString == nullptr) {
    return nullptr;
  }

  UINTN SupportedSize = 0;
  EFI_STATUS Status = gHiiString->GetLanguages(gHiiString, HiiHandle, nullptr, &SupportedSize);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  CHAR8 *Supported = static_cast<CHAR8 *>(AllocateZeroPool(SupportedSize));
  if (Supported == nullptr) {
    return nullptr;
  }
  // The firmware leaves the size as it was on success: the text is measured, within the buffer.
  UINTN ReadSize = SupportedSize;
  Status = gHiiString->GetLanguages(gHiiString, HiiHandle, Supported, &ReadSize);
  if (EFI_ERROR(Status)) {
    FreePool(Supported);
    return nullptr;
  }
  UINTN SupportedLength = AsciiStrnLenS(Supported, SupportedSize);

  // "PlatformLang" need not hold a NUL: its text ends with its data at the latest.
  // Missing, it simply is no candidate.
  VOID *PlatformLanguage = nullptr;
  UINTN PlatformLanguageSize = 0;
  (VOID) GetVariable2(PLATFORM_LANG_VARIABLE_NAME, &gEfiGlobalVariableGuid, &PlatformLanguage,
                      &PlatformLanguageSize);
  const CHAR8 *Candidates[] = {
      Language,
      static_cast<const CHAR8 *>(PlatformLanguage),
      Supported,
  };
  const UINTN Lengths[] = {
      Language == nullptr ? 0 : MAX_STRING_LENGTH,
      PlatformLanguageSize,
      SupportedLength,
  };
  CHAR8 *Best = GetBestLanguage(Supported, SupportedLength, Candidates, Lengths, 3);

  CHAR16 *String = nullptr;
  if (Best != nullptr) {
    UINTN StringSize = 0;
    Status = gHiiString->GetString(gHiiString, Best, HiiHandle, StringId, nullptr, &StringSize,
                                   nullptr);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // A character beyond what the firmware may fill, whole even for an odd size: the text
      // ends within the buffer even when the firmware's own text has no NUL.
      String = static_cast<CHAR16 *>(AllocateZeroPool((StringSize + 3) & ~static_cast<UINTN>(1)));
      if (String != nullptr) {
        Status = gHiiString->GetString(gHiiString, Best, HiiHandle, StringId, String,
                                       &StringSize, nullptr);
        if (EFI_ERROR(Status)) {
          FreeAndClear(&String);
        }
      }
    }
  }

  FreePool(Supported);
  FreeAndClear(&PlatformLanguage);
  FreeAndClear(&Best);
  return String;
}
