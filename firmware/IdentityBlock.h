// The firmware identity block: family name, version numbers, build number and release date,
// carried by the firmware image in memory-mapped flash and read in place.
#pragma once

#include "firmware/Uefi.h"

// Four UINT16 in this order: the block's version record.
struct FIRMWARE_VERSION_RECORD {
  UINT16 MajorRelease;
  UINT16 MinorRelease;
  UINT16 BuildNumber;
  UINT16 VersionLead;
};
static_assert(sizeof(FIRMWARE_VERSION_RECORD) == 8);

struct FIRMWARE_ID_BLOCK {
  UINT8 Reserved[0x240];  // the rest of the block: not this driver's
  CHAR8 FamilyName[16];   // ASCII, NUL-terminated when shorter
  UINT32 ReleaseYear;
  UINT16 ReleaseMonth;
  UINT16 ReleaseDay;
  FIRMWARE_VERSION_RECORD Version;
};
static_assert(offsetof(FIRMWARE_ID_BLOCK, FamilyName) == 0x240);
static_assert(offsetof(FIRMWARE_ID_BLOCK, ReleaseYear) == 0x250);
static_assert(offsetof(FIRMWARE_ID_BLOCK, ReleaseMonth) == 0x254);
static_assert(offsetof(FIRMWARE_ID_BLOCK, ReleaseDay) == 0x256);
static_assert(offsetof(FIRMWARE_ID_BLOCK, Version) == 0x258);
static_assert(offsetof(FIRMWARE_ID_BLOCK, Version.VersionLead) == 0x25E);
static_assert(sizeof(FIRMWARE_ID_BLOCK) == 0x260);

// The part of the block the driver reads: its first and one-past-last byte.
inline constexpr UINTN FIRMWARE_ID_FIELDS_START = offsetof(FIRMWARE_ID_BLOCK, FamilyName);
inline constexpr UINTN FIRMWARE_ID_FIELDS_END = sizeof(FIRMWARE_ID_BLOCK);

// The block's numbers by name, in the block's order: offset and width in bytes (little-endian).
// Header-only constant data for the platform's tools; the driver reads the fields by name.
struct FIRMWARE_ID_NUMBER {
  const char *Name;
  UINT16 Offset;
  UINT8 Width;
};

#define FIRMWARE_ID_NUMBER_OF(Name, Field) \
  FIRMWARE_ID_NUMBER { Name, offsetof(FIRMWARE_ID_BLOCK, Field), sizeof(FIRMWARE_ID_BLOCK{}.Field) }
inline constexpr FIRMWARE_ID_NUMBER FIRMWARE_ID_NUMBERS[] = {
    FIRMWARE_ID_NUMBER_OF("ReleaseYear", ReleaseYear),
    FIRMWARE_ID_NUMBER_OF("ReleaseMonth", ReleaseMonth),
    FIRMWARE_ID_NUMBER_OF("ReleaseDay", ReleaseDay),
    FIRMWARE_ID_NUMBER_OF("MajorRelease", Version.MajorRelease),
    FIRMWARE_ID_NUMBER_OF("MinorRelease", Version.MinorRelease),
    FIRMWARE_ID_NUMBER_OF("BuildNumber", Version.BuildNumber),
    FIRMWARE_ID_NUMBER_OF("VersionLead", Version.VersionLead),
};
#undef FIRMWARE_ID_NUMBER_OF

// Where the platform's flash layout puts the block.
const FIRMWARE_ID_BLOCK *FirmwareIdBlock();
