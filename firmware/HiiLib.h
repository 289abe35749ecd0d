// HII helpers over the HII database and HII string protocols located at entry.
#pragma once

#include "firmware/BaseLib.h"
#include "firmware/Hii.h"

// Registers one package list under PackageListGuid built from package arrays (each a UINT32
// length that counts itself, then its packages), ended by a NULL argument. Returns the new HII
// handle, or NULL when the list could not be registered.
EFI_HII_HANDLE HiiAddPackages(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...);

// The HII handles of every registered package list with this GUID, in database order, as a
// NULL-terminated pool array the caller frees; NULL when there is none.
EFI_HII_HANDLE *HiiGetHiiHandles(const EFI_GUID *PackageListGuid);

// A new pool copy of string StringId of a package list, in Language or, when Language is NULL,
// in the supported language that best fits "PlatformLang"; NULL when it cannot be had. The copy
// always ends in a NUL within its buffer, even when the firmware's text has none.
CHAR16 *HiiGetString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8 *Language);

// RFC 4646 best match: the first candidate (a ";"-list counts for its first code) that, whole or
// cut back at a "-", is a prefix of a supported code. Candidates are Count texts of the given
// lengths; an empty one is skipped. Returns a new pool copy of the supported code, or NULL.
CHAR8 *GetBestLanguage(const CHAR8 *SupportedLanguages, UINTN SupportedLength,
                       const CHAR8 *const *Candidates, const UINTN *CandidateLengths,
                       UINTN Count);
