#include "core/RecordTable.h"

#include "core/Driver.h"
#include "records/Records.h"

// The templates and the initialised slot array are held to their own alignment rather than the
// 16 bytes the compiler gives arrays of their size, so the image carries no padding between them.

// BIOS Information. ROM size, release bytes and extended ROM size are patched by the filler.
alignas(1) constinit UINT8 mBiosInformationTemplate[BIOS_INFORMATION_LENGTH] = {
    0x00, 0x1A, 0x00, 0x00,
    0x01,        // Vendor: string 1
    0x02,        // BIOS Version: string 2
    0x00, 0xF0,  // BIOS starting address segment
    0x03,        // BIOS Release Date: string 3
    0x00,        // BIOS ROM Size
    // Characteristics: bits 7, 8, 11, 12, 15, 16, 19, 26, 27, 28, 29.
    0x80, 0x99, 0x09, 0x3C, 0x00, 0x00, 0x00, 0x00,
    0x03,        // extension 1: ACPI, USB legacy
    0x0F,        // extension 2: boot specification, network boot, targeted content, UEFI
    0xFF, 0xFF,  // System BIOS major, minor release
    0xFF, 0xFF,  // embedded controller major, minor release: none
    0x00, 0x00,  // Extended BIOS ROM Size
};

// System Information. The UUID (bytes 8-23) is chosen by the filler.
alignas(1) constinit UINT8 mSystemInformationTemplate[SYSTEM_INFORMATION_LENGTH] = {
    0x01, 0x1B, 0x00, 0x00,
    0x01, 0x02, 0x03, 0x04,  // Manufacturer, Product Name, Version, Serial Number
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x06,        // Wake-up Type: power switch
    0x05, 0x06,  // SKU Number, Family
};

// Baseboard Information. Byte 14 counts no contained handles, yet the area keeps room for one.
alignas(1) constinit UINT8 mBaseboardInformationTemplate[BASEBOARD_INFORMATION_LENGTH] = {
    0x02, 0x11, 0x00, 0x00,
    0x01, 0x02, 0x03, 0x04, 0x05,  // Manufacturer, Product, Version, Serial Number, Asset Tag
    0x01,                          // Feature Flags: hosting board
    0x06,                          // Location in Chassis
    0x00, 0x00,                    // Chassis Handle
    0x0A,                          // Board Type: motherboard
    0x00,                          // contained object handles
    0x00, 0x00,
};

// System Enclosure.
alignas(1) constinit UINT8 mChassisInformationTemplate[CHASSIS_INFORMATION_LENGTH] = {
    0x03, 0x18, 0x00, 0x00,
    0x01,                    // Manufacturer
    0x01,                    // Type: other
    0x02, 0x03, 0x04,        // Version, Serial Number, Asset Tag Number
    0x03, 0x03, 0x03, 0x03,  // boot-up, power supply, thermal: safe; security: none
    0x00, 0x00, 0x00, 0x00,  // OEM-defined
    0x00, 0x00, 0x00, 0x00,  // height, power cords, contained element count and length
    0x00,                    // SKU Number: no string
    0x00, 0x00,
};

// OEM Strings: four strings.
alignas(1) constinit UINT8 mOemStringsTemplate[OEM_STRINGS_LENGTH] = {0x0B, 0x05, 0x00, 0x00, 0x04};

// BIOS Language Information, abbreviated format. Current Language is set by the filler.
alignas(1) constinit UINT8 mBiosLanguageTemplate[BIOS_LANGUAGE_LENGTH] = {
    0x0D, 0x16, 0x00, 0x00,
    0x0F,  // installable languages
    0x01,  // flags: abbreviated format
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x01,  // Current Language
};

constinit const CHAR8 *mBiosInformationStrings[BIOS_INFORMATION_SLOTS + 1] = {};
constinit const CHAR8 *mSystemInformationStrings[SYSTEM_INFORMATION_SLOTS + 1] = {};
constinit const CHAR8 *mBaseboardInformationStrings[BASEBOARD_INFORMATION_SLOTS + 1] = {};
constinit const CHAR8 *mChassisInformationStrings[CHASSIS_INFORMATION_SLOTS + 1] = {};
constinit const CHAR8 *mOemStringsStrings[OEM_STRINGS_SLOTS + 1] = {};

// Constant: nothing writes these slots and nothing frees them.
alignas(VOID *) constinit const CHAR8 *mBiosLanguageStrings[BIOS_LANGUAGE_SLOTS + 1] = {
    "enUS", "deDE", "esES", "itIT", "frFR", "jaJP", "ptPT", "daDK",
    "svSE", "nlBE", "noNO", "fiFI", "zhCN", "zhTW", "ruRU", nullptr,
};

// Published in this order, so handles are requested in this order too.
constinit SMBIOS_RECORD_ENTRY mRecordTable[RECORD_COUNT + 1] = {
    {mBiosInformationTemplate, mBiosInformationStrings, FillBiosInformation, ReleaseStrings},
    {mSystemInformationTemplate, mSystemInformationStrings, FillSystemInformation, ReleaseStrings},
    {mBaseboardInformationTemplate, mBaseboardInformationStrings, FillBaseboardInformation,
     ReleaseStrings},
    {mChassisInformationTemplate, mChassisInformationStrings, FillChassisInformation,
     ReleaseStrings},
    {mOemStringsTemplate, mOemStringsStrings, FillOemStrings, ReleaseStrings},
    {mBiosLanguageTemplate, mBiosLanguageStrings, FillBiosLanguage, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};
