// The byte templates of the six records' formatted areas and the string slots that become their
// string sets: what the fill functions of records/ patch and fill. They are defined in
// core/RecordTable.cpp beside the rows of the record table that name them; this header is
// records/'s own, so that the fillers need nothing of core/ (which includes records/, never the
// other way).
#pragma once

#include "firmware/SmbiosLayout.h"
#include "firmware/Uefi.h"

// The formatted areas are firmware/SmbiosLayout.h's: the whole layout, but for the baseboard
// (room for one contained object handle, which it does not count) and the chassis (no contained
// elements, then the SKU Number and two bytes of zeros).
inline constexpr UINTN BIOS_INFORMATION_LENGTH = sizeof(SMBIOS_BIOS_INFORMATION);
inline constexpr UINTN SYSTEM_INFORMATION_LENGTH = sizeof(SMBIOS_SYSTEM_INFORMATION);
inline constexpr UINTN BASEBOARD_INFORMATION_LENGTH =
    SMBIOS_BASEBOARD_CONTAINED_OBJECT_HANDLES + sizeof(UINT16);
inline constexpr UINTN CHASSIS_INFORMATION_LENGTH = SMBIOS_ENCLOSURE_CONTAINED_ELEMENTS + 3;
inline constexpr UINTN OEM_STRINGS_LENGTH = sizeof(SMBIOS_OEM_STRINGS);
inline constexpr UINTN BIOS_LANGUAGE_LENGTH = sizeof(SMBIOS_BIOS_LANGUAGE_INFORMATION);
static_assert(BIOS_INFORMATION_LENGTH == 26 && SYSTEM_INFORMATION_LENGTH == 27 &&
              BASEBOARD_INFORMATION_LENGTH == 17 && CHASSIS_INFORMATION_LENGTH == 24 &&
              OEM_STRINGS_LENGTH == 5 && BIOS_LANGUAGE_LENGTH == 22);

inline constexpr UINTN BIOS_INFORMATION_SLOTS = 3;
inline constexpr UINTN SYSTEM_INFORMATION_SLOTS = 6;
inline constexpr UINTN BASEBOARD_INFORMATION_SLOTS = 6;
inline constexpr UINTN CHASSIS_INFORMATION_SLOTS = 4;
inline constexpr UINTN OEM_STRINGS_SLOTS = 4;
inline constexpr UINTN BIOS_LANGUAGE_SLOTS = 15;

extern UINT8 mBiosInformationTemplate[BIOS_INFORMATION_LENGTH];
extern UINT8 mSystemInformationTemplate[SYSTEM_INFORMATION_LENGTH];
extern UINT8 mBaseboardInformationTemplate[BASEBOARD_INFORMATION_LENGTH];
extern UINT8 mChassisInformationTemplate[CHASSIS_INFORMATION_LENGTH];
extern UINT8 mOemStringsTemplate[OEM_STRINGS_LENGTH];
extern UINT8 mBiosLanguageTemplate[BIOS_LANGUAGE_LENGTH];

// One element more than slots: the last one is never written, so each array stays terminated.
extern const CHAR8 *mBiosInformationStrings[BIOS_INFORMATION_SLOTS + 1];
extern const CHAR8 *mSystemInformationStrings[SYSTEM_INFORMATION_SLOTS + 1];
extern const CHAR8 *mBaseboardInformationStrings[BASEBOARD_INFORMATION_SLOTS + 1];
extern const CHAR8 *mChassisInformationStrings[CHASSIS_INFORMATION_SLOTS + 1];
extern const CHAR8 *mOemStringsStrings[OEM_STRINGS_SLOTS + 1];
extern const CHAR8 *mBiosLanguageStrings[BIOS_LANGUAGE_SLOTS + 1];
