// The SMBIOS layouts this tree reads and writes, after DMTF DSP0134 (version 3.7.0): the 2.1
// (32-bit, "_SM_") and 3.0 (64-bit, "_SM3_") entry points, the structure header, and the
// formatted areas of the six types the driver publishes (0, 1, 2, 3, 11, 13). Every offset is
// asserted against DSP0134's tables, so the driver's fillers, the boot programs, the host's
// readers and the tools take a field's place from here by name (offsetof, SMBIOS_FIELD) and
// never write it again as a number.
//
// Fixed-width types and nothing but <stdint.h> and <stddef.h>: the driver, the boot programs
// and the host build all include it. The layouts are packed (a structure's fields follow each
// other byte for byte, as in the table); multi-byte fields are little-endian.
//
// Each formatted area is laid out as far as the driver and the readers go. A record may be
// shorter (its Length field says how long, and older versions stop earlier) or longer (fields a
// later version adds); readers check Length before they read a field.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Where a field stands in a layout: its first byte and its width in bytes.
struct SMBIOS_FIELD_SPAN {
  size_t Offset;
  size_t Size;
};
#define SMBIOS_FIELD(Layout, Field) \
  (SMBIOS_FIELD_SPAN{offsetof(Layout, Field), sizeof(Layout::Field)})

// The structure types this tree names.
inline constexpr uint8_t SMBIOS_TYPE_BIOS_INFORMATION = 0;
inline constexpr uint8_t SMBIOS_TYPE_SYSTEM_INFORMATION = 1;
inline constexpr uint8_t SMBIOS_TYPE_BASEBOARD_INFORMATION = 2;
inline constexpr uint8_t SMBIOS_TYPE_SYSTEM_ENCLOSURE = 3;
inline constexpr uint8_t SMBIOS_TYPE_OEM_STRINGS = 11;
inline constexpr uint8_t SMBIOS_TYPE_BIOS_LANGUAGE_INFORMATION = 13;
inline constexpr uint8_t SMBIOS_TYPE_END_OF_TABLE = 127;

#pragma pack(push, 1)

// 5.2.1, Table 1: the 32-bit entry point, "_SM_" and its "_DMI_" part at 10h. Length 1Fh (the
// 2.1 document gave 1Eh, which some 2.1 tables still state); the checksum covers the stated
// length, the intermediate checksum the 0Fh bytes from 10h.
struct SMBIOS_21_ENTRY_POINT {
  char AnchorString[4];  // "_SM_"
  uint8_t EntryPointStructureChecksum;
  uint8_t EntryPointLength;
  uint8_t MajorVersion;
  uint8_t MinorVersion;
  uint16_t MaximumStructureSize;
  uint8_t EntryPointRevision;
  uint8_t FormattedArea[5];
  char IntermediateAnchorString[5];  // "_DMI_"
  uint8_t IntermediateChecksum;
  uint16_t StructureTableLength;
  uint32_t StructureTableAddress;
  uint16_t NumberOfSmbiosStructures;
  uint8_t SmbiosBcdRevision;
};
static_assert(offsetof(SMBIOS_21_ENTRY_POINT, EntryPointStructureChecksum) == 0x04);
static_assert(offsetof(SMBIOS_21_ENTRY_POINT, EntryPointLength) == 0x05);
static_assert(offsetof(SMBIOS_21_ENTRY_POINT, MajorVersion) == 0x06);
static_assert(offsetof(SMBIOS_21_ENTRY_POINT, MinorVersion) == 0x07);
static_assert(offsetof(SMBIOS_21_ENTRY_POINT, MaximumStructureSize) == 0x08);
static_assert(offsetof(SMBIOS_21_ENTRY_POINT, EntryPointRevision) == 0x0A);
static_assert(offsetof(SMBIOS_21_ENTRY_POINT, FormattedArea) == 0x0B);
static_assert(offsetof(SMBIOS_21_ENTRY_POINT, IntermediateAnchorString) == 0x10);
static_assert(offsetof(SMBIOS_21_ENTRY_POINT, IntermediateChecksum) == 0x15);
static_assert(offsetof(SMBIOS_21_ENTRY_POINT, StructureTableLength) == 0x16);
static_assert(offsetof(SMBIOS_21_ENTRY_POINT, StructureTableAddress) == 0x18);
static_assert(offsetof(SMBIOS_21_ENTRY_POINT, NumberOfSmbiosStructures) == 0x1C);
static_assert(offsetof(SMBIOS_21_ENTRY_POINT, SmbiosBcdRevision) == 0x1E);
static_assert(sizeof(SMBIOS_21_ENTRY_POINT) == 0x1F);

// The length the 2.1 document gave the 32-bit entry point: it ends before the BCD revision.
inline constexpr size_t SMBIOS_21_ENTRY_POINT_LENGTH_OF_21 =
    offsetof(SMBIOS_21_ENTRY_POINT, SmbiosBcdRevision);
// The bytes the intermediate checksum covers: from "_DMI_" to the end of the entry point.
inline constexpr size_t SMBIOS_21_INTERMEDIATE_LENGTH =
    sizeof(SMBIOS_21_ENTRY_POINT) - offsetof(SMBIOS_21_ENTRY_POINT, IntermediateAnchorString);
static_assert(SMBIOS_21_ENTRY_POINT_LENGTH_OF_21 == 0x1E);
static_assert(SMBIOS_21_INTERMEDIATE_LENGTH == 0x0F);

// 5.2.2, Table 2: the 64-bit entry point, "_SM3_". Length 18h; the table has a maximum size
// and ends at its end-of-table structure.
struct SMBIOS_30_ENTRY_POINT {
  char AnchorString[5];  // "_SM3_"
  uint8_t EntryPointStructureChecksum;
  uint8_t EntryPointLength;
  uint8_t MajorVersion;
  uint8_t MinorVersion;
  uint8_t DocRev;
  uint8_t EntryPointRevision;  // 01h: the 3.0 layout
  uint8_t Reserved;
  uint32_t StructureTableMaximumSize;
  uint64_t StructureTableAddress;
};
static_assert(offsetof(SMBIOS_30_ENTRY_POINT, EntryPointStructureChecksum) == 0x05);
static_assert(offsetof(SMBIOS_30_ENTRY_POINT, EntryPointLength) == 0x06);
static_assert(offsetof(SMBIOS_30_ENTRY_POINT, MajorVersion) == 0x07);
static_assert(offsetof(SMBIOS_30_ENTRY_POINT, MinorVersion) == 0x08);
static_assert(offsetof(SMBIOS_30_ENTRY_POINT, DocRev) == 0x09);
static_assert(offsetof(SMBIOS_30_ENTRY_POINT, EntryPointRevision) == 0x0A);
static_assert(offsetof(SMBIOS_30_ENTRY_POINT, Reserved) == 0x0B);
static_assert(offsetof(SMBIOS_30_ENTRY_POINT, StructureTableMaximumSize) == 0x0C);
static_assert(offsetof(SMBIOS_30_ENTRY_POINT, StructureTableAddress) == 0x10);
static_assert(sizeof(SMBIOS_30_ENTRY_POINT) == 0x18);

// 6.1.2, Table 3: the header every structure starts with.
struct SMBIOS_STRUCTURE_HEADER {
  uint8_t Type;
  uint8_t Length;  // of the formatted area, this header included
  uint16_t Handle;
};
static_assert(offsetof(SMBIOS_STRUCTURE_HEADER, Length) == 0x01);
static_assert(offsetof(SMBIOS_STRUCTURE_HEADER, Handle) == 0x02);
static_assert(sizeof(SMBIOS_STRUCTURE_HEADER) == 0x04);

// String fields hold a string number: 1 for the first string of the set, 0 for none.

// 7.1, Table 6: BIOS Information (type 0), as long as it is from 3.1 on.
struct SMBIOS_BIOS_INFORMATION {
  SMBIOS_STRUCTURE_HEADER Header;
  uint8_t Vendor;
  uint8_t BiosVersion;
  uint16_t BiosStartingAddressSegment;
  uint8_t BiosReleaseDate;
  uint8_t BiosRomSize;  // 64K * (n + 1); FFh: see ExtendedBiosRomSize
  uint64_t BiosCharacteristics;
  uint8_t BiosCharacteristicsExtensionByte1;
  uint8_t BiosCharacteristicsExtensionByte2;
  uint8_t SystemBiosMajorRelease;
  uint8_t SystemBiosMinorRelease;
  uint8_t EmbeddedControllerFirmwareMajorRelease;
  uint8_t EmbeddedControllerFirmwareMinorRelease;
  uint16_t ExtendedBiosRomSize;  // bits 15:14 the unit (00b MB, 01b GB), bits 13:0 the size
};
static_assert(offsetof(SMBIOS_BIOS_INFORMATION, Vendor) == 0x04);
static_assert(offsetof(SMBIOS_BIOS_INFORMATION, BiosVersion) == 0x05);
static_assert(offsetof(SMBIOS_BIOS_INFORMATION, BiosStartingAddressSegment) == 0x06);
static_assert(offsetof(SMBIOS_BIOS_INFORMATION, BiosReleaseDate) == 0x08);
static_assert(offsetof(SMBIOS_BIOS_INFORMATION, BiosRomSize) == 0x09);
static_assert(offsetof(SMBIOS_BIOS_INFORMATION, BiosCharacteristics) == 0x0A);
static_assert(offsetof(SMBIOS_BIOS_INFORMATION, BiosCharacteristicsExtensionByte1) == 0x12);
static_assert(offsetof(SMBIOS_BIOS_INFORMATION, BiosCharacteristicsExtensionByte2) == 0x13);
static_assert(offsetof(SMBIOS_BIOS_INFORMATION, SystemBiosMajorRelease) == 0x14);
static_assert(offsetof(SMBIOS_BIOS_INFORMATION, SystemBiosMinorRelease) == 0x15);
static_assert(offsetof(SMBIOS_BIOS_INFORMATION, EmbeddedControllerFirmwareMajorRelease) == 0x16);
static_assert(offsetof(SMBIOS_BIOS_INFORMATION, EmbeddedControllerFirmwareMinorRelease) == 0x17);
static_assert(offsetof(SMBIOS_BIOS_INFORMATION, ExtendedBiosRomSize) == 0x18);
static_assert(sizeof(SMBIOS_BIOS_INFORMATION) == 0x1A);

// 7.2, Table 10: System Information (type 1), as long as it is from 2.4 on.
struct SMBIOS_SYSTEM_INFORMATION {
  SMBIOS_STRUCTURE_HEADER Header;
  uint8_t Manufacturer;
  uint8_t ProductName;
  uint8_t Version;
  uint8_t SerialNumber;
  uint8_t Uuid[16];  // the first three fields little-endian (7.2.1)
  uint8_t WakeUpType;
  uint8_t SkuNumber;
  uint8_t Family;
};
static_assert(offsetof(SMBIOS_SYSTEM_INFORMATION, Manufacturer) == 0x04);
static_assert(offsetof(SMBIOS_SYSTEM_INFORMATION, ProductName) == 0x05);
static_assert(offsetof(SMBIOS_SYSTEM_INFORMATION, Version) == 0x06);
static_assert(offsetof(SMBIOS_SYSTEM_INFORMATION, SerialNumber) == 0x07);
static_assert(offsetof(SMBIOS_SYSTEM_INFORMATION, Uuid) == 0x08);
static_assert(offsetof(SMBIOS_SYSTEM_INFORMATION, WakeUpType) == 0x18);
static_assert(offsetof(SMBIOS_SYSTEM_INFORMATION, SkuNumber) == 0x19);
static_assert(offsetof(SMBIOS_SYSTEM_INFORMATION, Family) == 0x1A);
static_assert(sizeof(SMBIOS_SYSTEM_INFORMATION) == 0x1B);

// 7.3, Table 13: Baseboard Information (type 2), up to its count of contained object handles;
// that many handles (two bytes each) follow at ContainedObjectHandles.
struct SMBIOS_BASEBOARD_INFORMATION {
  SMBIOS_STRUCTURE_HEADER Header;
  uint8_t Manufacturer;
  uint8_t Product;
  uint8_t Version;
  uint8_t SerialNumber;
  uint8_t AssetTag;
  uint8_t FeatureFlags;
  uint8_t LocationInChassis;
  uint16_t ChassisHandle;
  uint8_t BoardType;
  uint8_t NumberOfContainedObjectHandles;
};
static_assert(offsetof(SMBIOS_BASEBOARD_INFORMATION, Manufacturer) == 0x04);
static_assert(offsetof(SMBIOS_BASEBOARD_INFORMATION, Product) == 0x05);
static_assert(offsetof(SMBIOS_BASEBOARD_INFORMATION, Version) == 0x06);
static_assert(offsetof(SMBIOS_BASEBOARD_INFORMATION, SerialNumber) == 0x07);
static_assert(offsetof(SMBIOS_BASEBOARD_INFORMATION, AssetTag) == 0x08);
static_assert(offsetof(SMBIOS_BASEBOARD_INFORMATION, FeatureFlags) == 0x09);
static_assert(offsetof(SMBIOS_BASEBOARD_INFORMATION, LocationInChassis) == 0x0A);
static_assert(offsetof(SMBIOS_BASEBOARD_INFORMATION, ChassisHandle) == 0x0B);
static_assert(offsetof(SMBIOS_BASEBOARD_INFORMATION, BoardType) == 0x0D);
static_assert(offsetof(SMBIOS_BASEBOARD_INFORMATION, NumberOfContainedObjectHandles) == 0x0E);
static_assert(sizeof(SMBIOS_BASEBOARD_INFORMATION) == 0x0F);
inline constexpr size_t SMBIOS_BASEBOARD_CONTAINED_OBJECT_HANDLES =
    sizeof(SMBIOS_BASEBOARD_INFORMATION);

// 7.4, Table 16: System Enclosure or Chassis (type 3), up to its contained element record
// length. Contained Element Count records of Contained Element Record Length bytes each follow
// at ContainedElements, then the SKU Number (a string field).
struct SMBIOS_SYSTEM_ENCLOSURE {
  SMBIOS_STRUCTURE_HEADER Header;
  uint8_t Manufacturer;
  uint8_t Type;  // bit 7: the chassis has a lock
  uint8_t Version;
  uint8_t SerialNumber;
  uint8_t AssetTagNumber;
  uint8_t BootUpState;
  uint8_t PowerSupplyState;
  uint8_t ThermalState;
  uint8_t SecurityStatus;
  uint8_t OemDefined[4];
  uint8_t Height;
  uint8_t NumberOfPowerCords;
  uint8_t ContainedElementCount;
  uint8_t ContainedElementRecordLength;
};
static_assert(offsetof(SMBIOS_SYSTEM_ENCLOSURE, Manufacturer) == 0x04);
static_assert(offsetof(SMBIOS_SYSTEM_ENCLOSURE, Type) == 0x05);
static_assert(offsetof(SMBIOS_SYSTEM_ENCLOSURE, Version) == 0x06);
static_assert(offsetof(SMBIOS_SYSTEM_ENCLOSURE, SerialNumber) == 0x07);
static_assert(offsetof(SMBIOS_SYSTEM_ENCLOSURE, AssetTagNumber) == 0x08);
static_assert(offsetof(SMBIOS_SYSTEM_ENCLOSURE, BootUpState) == 0x09);
static_assert(offsetof(SMBIOS_SYSTEM_ENCLOSURE, PowerSupplyState) == 0x0A);
static_assert(offsetof(SMBIOS_SYSTEM_ENCLOSURE, ThermalState) == 0x0B);
static_assert(offsetof(SMBIOS_SYSTEM_ENCLOSURE, SecurityStatus) == 0x0C);
static_assert(offsetof(SMBIOS_SYSTEM_ENCLOSURE, OemDefined) == 0x0D);
static_assert(offsetof(SMBIOS_SYSTEM_ENCLOSURE, Height) == 0x11);
static_assert(offsetof(SMBIOS_SYSTEM_ENCLOSURE, NumberOfPowerCords) == 0x12);
static_assert(offsetof(SMBIOS_SYSTEM_ENCLOSURE, ContainedElementCount) == 0x13);
static_assert(offsetof(SMBIOS_SYSTEM_ENCLOSURE, ContainedElementRecordLength) == 0x14);
static_assert(sizeof(SMBIOS_SYSTEM_ENCLOSURE) == 0x15);
inline constexpr size_t SMBIOS_ENCLOSURE_CONTAINED_ELEMENTS = sizeof(SMBIOS_SYSTEM_ENCLOSURE);

// 7.4.4, Table 20: a contained element record, at least 3 bytes from 2.3.2 on.
struct SMBIOS_CONTAINED_ELEMENT {
  uint8_t ContainedElementType;  // bit 7 set: a structure type; clear: a board type
  uint8_t ContainedElementMinimum;
  uint8_t ContainedElementMaximum;
};
static_assert(offsetof(SMBIOS_CONTAINED_ELEMENT, ContainedElementMinimum) == 0x01);
static_assert(offsetof(SMBIOS_CONTAINED_ELEMENT, ContainedElementMaximum) == 0x02);
static_assert(sizeof(SMBIOS_CONTAINED_ELEMENT) == 0x03);

// 7.12, Table 56: OEM Strings (type 11).
struct SMBIOS_OEM_STRINGS {
  SMBIOS_STRUCTURE_HEADER Header;
  uint8_t Count;
};
static_assert(offsetof(SMBIOS_OEM_STRINGS, Count) == 0x04);
static_assert(sizeof(SMBIOS_OEM_STRINGS) == 0x05);

// 7.14, Table 58: BIOS Language Information (type 13).
struct SMBIOS_BIOS_LANGUAGE_INFORMATION {
  SMBIOS_STRUCTURE_HEADER Header;
  uint8_t InstallableLanguages;
  uint8_t Flags;  // bit 0: the abbreviated format ("enUS")
  uint8_t Reserved[15];
  uint8_t CurrentLanguage;  // a string number
};
static_assert(offsetof(SMBIOS_BIOS_LANGUAGE_INFORMATION, InstallableLanguages) == 0x04);
static_assert(offsetof(SMBIOS_BIOS_LANGUAGE_INFORMATION, Flags) == 0x05);
static_assert(offsetof(SMBIOS_BIOS_LANGUAGE_INFORMATION, Reserved) == 0x06);
static_assert(offsetof(SMBIOS_BIOS_LANGUAGE_INFORMATION, CurrentLanguage) == 0x15);
static_assert(sizeof(SMBIOS_BIOS_LANGUAGE_INFORMATION) == 0x16);

#pragma pack(pop)
