// The scenario file: what the test platform driver sets up in OVMF before the driver runs.
//
// tools/boot-check writes it from a platform description (the JSON smbios-sim reads) and the
// host firmware's view of that description, so the firmware and the host run the same
// platform; boot/TestPlatform.cpp reads it from the FAT drive it was loaded from. One file, all
// numbers little-endian, every part 8-aligned:
//
//   BOOT_SCENARIO_HEADER
//   PcdCount        x BOOT_SCENARIO_PCD       at PcdOffset
//   VariableCount   x BOOT_SCENARIO_VARIABLE  at VariableOffset, each followed by its name
//                                             (UCS-2 with NUL) and data, padded to 8
//   PackageListCount x BOOT_SCENARIO_BLOB      at PackageListOffset, each followed by an HII
//                                             package list as NewPackageList takes it
//
// Shared by the boot programs and the host tool, so it uses the driver's base types only.
#pragma once

#include "firmware/DriverServices.h"
#include "firmware/IdentityBlock.h"
#include "firmware/Uefi.h"

inline constexpr UINT8 BOOT_SCENARIO_SIGNATURE[8] = {'Q', 'V', 'B', 'O', 'O', 'T', 'S', '1'};

// The identity block the platform places at the test build's fixed address: all of it, though
// the driver reads only its fields after Reserved.
inline constexpr UINTN BOOT_IDENTITY_BLOCK_SIZE = sizeof(FIRMWARE_ID_BLOCK);

// Set in Flags when the platform's protocol answers; clear for a platform that lacks it.
inline constexpr UINT32 BOOT_SCENARIO_LANGUAGE_INDEX = 1u << 0;
inline constexpr UINT32 BOOT_SCENARIO_BUILD_STRING = 1u << 1;
inline constexpr UINT32 BOOT_SCENARIO_PLATFORM_SERVICES = 1u << 2;
// The platform services table has a FillUuid member (else that slot is NULL).
inline constexpr UINT32 BOOT_SCENARIO_FILL_UUID = 1u << 3;
// The records of the driver's types that other producers (OVMF, QEMU's tables) added stay in
// the table; without it the platform removes them before the driver starts, so the driver is the
// platform's one identity publisher.
inline constexpr UINT32 BOOT_SCENARIO_KEEP_PLATFORM_RECORDS = 1u << 4;

// The SMBIOS types the driver publishes, in the order it adds them.
inline constexpr UINT8 BOOT_IDENTITY_TYPES[] = {0, 1, 2, 3, 11, 13};

// The services whose calls by the driver the platform can fail: every service the host counts
// (firmware/DriverServices.h), by the names the host firmware counts them under
// (HostFirmware::CallCounts, FailCall). The scenario's fault names one and a call number.
enum BOOT_FAULT_SERVICE : UINT32 {
  BootFaultNone,
#define BOOT_FAULT_ENUM(Name, Table, Slot, Counted, Cost) BootFault##Name,
  DRIVER_SERVICES(BOOT_FAULT_ENUM)
#undef BOOT_FAULT_ENUM
  BOOT_FAULT_SERVICES
};
static_assert(BOOT_FAULT_SERVICES == DRIVER_SERVICE_COUNT + 1);

// As the host firmware names them, in BOOT_FAULT_SERVICE order.
inline constexpr const CHAR8 *BOOT_FAULT_NAMES[BOOT_FAULT_SERVICES] = {
    "none",
#define BOOT_FAULT_NAME(Name, Table, Slot, Counted, Cost) Counted,
    DRIVER_SERVICES(BOOT_FAULT_NAME)
#undef BOOT_FAULT_NAME
};

struct BOOT_SCENARIO_HEADER {
  UINT8 Signature[8];
  UINT32 Size;  // the whole file
  UINT32 Flags;
  UINT8 IdentityBlock[BOOT_IDENTITY_BLOCK_SIZE];
  // What the platform protocols answer after doing their work.
  UINT64 LanguageIndexStatus;
  UINT64 BuildStringStatus;
  UINT64 FillUuidStatus;
  UINT8 LanguageIndex;  // written through the caller's pointer
  UINT8 Reserved[7];
  UINT8 FillUuid[16];  // written at the caller's Uuid
  UINT32 PcdCount;
  UINT32 PcdOffset;
  UINT32 VariableCount;
  UINT32 VariableOffset;
  UINT32 PackageListCount;
  UINT32 PackageListOffset;
  // The driver's call number FaultCall (1-based, counted from its entry) of FaultService fails
  // with FaultStatus, without the service doing its work; FaultCall 0: no call fails.
  UINT32 FaultService;
  UINT32 FaultCall;
  UINT64 FaultStatus;
};
static_assert(offsetof(BOOT_SCENARIO_HEADER, IdentityBlock) == 0x10);
static_assert(offsetof(BOOT_SCENARIO_HEADER, LanguageIndexStatus) == 0x270);
static_assert(offsetof(BOOT_SCENARIO_HEADER, PcdCount) == 0x2A0);
static_assert(offsetof(BOOT_SCENARIO_HEADER, FaultService) == 0x2B8);
static_assert(sizeof(BOOT_SCENARIO_HEADER) == 0x2C8);

// PCD widths in bytes; pointer tokens are 0.
inline constexpr UINT32 BOOT_PCD_POINTER = 0;

// A token the platform's PCD wrapper serves itself: the driver's tokens, as the host declares
// them. Every other token number goes on to OVMF's PCD driver.
struct BOOT_SCENARIO_PCD {
  UINT32 Token;
  UINT32 Width;
  UINT64 Value;    // integer tokens: the value before the driver runs
  UINT32 MaxSize;  // pointer tokens: the largest buffer SetPtr takes
  UINT32 Reserved;
};
static_assert(sizeof(BOOT_SCENARIO_PCD) == 24);

// Set: the variable is deleted rather than written (a driver variable the description does not
// state, so the store holds exactly what the description says).
inline constexpr UINT32 BOOT_VARIABLE_DELETE = 1u << 0;

struct BOOT_SCENARIO_VARIABLE {
  UINT32 Size;  // this entry with its name, data and padding
  UINT32 Flags;
  EFI_GUID Guid;
  UINT32 Attributes;
  UINT32 NameSize;  // bytes, the NUL included
  UINT32 DataSize;
  UINT32 Reserved;
};
static_assert(sizeof(BOOT_SCENARIO_VARIABLE) == 40);

struct BOOT_SCENARIO_BLOB {
  UINT32 Size;  // this entry with its bytes and padding
  UINT32 DataSize;
};
static_assert(sizeof(BOOT_SCENARIO_BLOB) == 8);

// The file's name on the FAT drive, next to the boot programs.
#define BOOT_SCENARIO_FILE u"\\qv\\scenario.bin"
