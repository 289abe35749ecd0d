// The firmware interfaces the boot test's own programs use: the loader, the test platform
// driver and the dump app. The driver's headers in firmware/ state every table and protocol it
// shares with them once, as a list of slots; the driver's view types only what it calls, and
// these programs, which load images, open files, allocate fixed pages, wrap protocols and walk
// the SMBIOS producer, build their views from the same lists with every slot typed. What the
// driver never touches (device paths, files, the loaded image, the console, the volume protocol,
// the random number protocol, the DXE services table) is laid out here.
//
// The views sit in namespace efi so that these complete tables never meet the driver's partial
// ones of the same meaning.
#pragma once

#include "firmware/Hii.h"
#include "firmware/Pcd.h"
#include "firmware/Smbios.h"
#include "firmware/Uefi.h"

namespace efi {

inline constexpr UINTN PAGE_SIZE = 4096;

// Events: one signalled when ExitBootServices runs, notified at TPL_NOTIFY.
inline constexpr UINT32 EVT_SIGNAL_EXIT_BOOT_SERVICES = 0x00000201;
inline constexpr EFI_TPL TPL_NOTIFY = 16;

// Status codes the driver never sees, so firmware/Uefi.h leaves them out.
inline constexpr EFI_STATUS NOT_STARTED = EFIERR(19);
inline constexpr EFI_STATUS VOLUME_CORRUPTED = EFIERR(10);

}  // namespace efi

// ---------------------------------------------------------------------------------------------
// Device paths: a chain of nodes, each {type, subtype, 16-bit length}, ended by an end node.

struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);

namespace efi {

inline constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
inline constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;
// A file in a firmware volume: the node's header, then the file's name (a GUID).
inline constexpr UINT8 MEDIA_PIWG_FW_FILE_DP = 0x06;
inline constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;
inline constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;

}  // namespace efi

// ---------------------------------------------------------------------------------------------
// Console output

typedef EFI_STATUS(EFIAPI *EFI_TEXT_STRING)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                            const CHAR16 *String);

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  VOID *Reset;
  EFI_TEXT_STRING OutputString;
  VOID *TestString;
  VOID *QueryMode;
  VOID *SetMode;
  VOID *SetAttribute;
  VOID *ClearScreen;
  VOID *SetCursorPosition;
  VOID *EnableCursor;
  VOID *Mode;
};
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 0x08);
static_assert(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 0x50);

namespace efi {

// ---------------------------------------------------------------------------------------------
// The service tables, every slot typed. The lists are firmware/Uefi.h's, so the layouts are the
// driver's; the sizes are asserted against the driver's views all the same.

struct BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_FULL_VIEW(EFI_BOOT_SERVICES_SLOTS)
};
static_assert(sizeof(BOOT_SERVICES) == sizeof(EFI_BOOT_SERVICES));

struct RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_FULL_VIEW(EFI_RUNTIME_SERVICES_SLOTS)
};
static_assert(sizeof(RUNTIME_SERVICES) == sizeof(EFI_RUNTIME_SERVICES));

struct SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  EFI_FULL_VIEW(EFI_SYSTEM_TABLE_MEMBERS, RUNTIME_SERVICES, BOOT_SERVICES)
};
static_assert(sizeof(SYSTEM_TABLE) == sizeof(EFI_SYSTEM_TABLE));

typedef EFI_STATUS(EFIAPI *IMAGE_ENTRY_POINT)(EFI_HANDLE ImageHandle, SYSTEM_TABLE *SystemTable);

// ---------------------------------------------------------------------------------------------
// Loaded image: where an image came from.

struct LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  VOID *Reserved;
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  VOID *Unload;
};
static_assert(offsetof(LOADED_IMAGE_PROTOCOL, DeviceHandle) == 0x18);
static_assert(offsetof(LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 0x30);
static_assert(offsetof(LOADED_IMAGE_PROTOCOL, ImageBase) == 0x40);
static_assert(offsetof(LOADED_IMAGE_PROTOCOL, ImageSize) == 0x48);
static_assert(sizeof(LOADED_IMAGE_PROTOCOL) == 0x60);

// ---------------------------------------------------------------------------------------------
// Files

struct FILE_PROTOCOL;
typedef EFI_STATUS(EFIAPI *FILE_OPEN)(FILE_PROTOCOL *This, FILE_PROTOCOL **NewHandle,
                                      const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
typedef EFI_STATUS(EFIAPI *FILE_CLOSE)(FILE_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *FILE_READ)(FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);

struct FILE_PROTOCOL {
  UINT64 Revision;
  FILE_OPEN Open;
  FILE_CLOSE Close;
  VOID *Delete;
  FILE_READ Read;
  VOID *Write;
  VOID *GetPosition;
  VOID *SetPosition;
  VOID *GetInfo;
  VOID *SetInfo;
  VOID *Flush;
};
static_assert(offsetof(FILE_PROTOCOL, Read) == 0x20);
static_assert(sizeof(FILE_PROTOCOL) == 0x58);

inline constexpr UINT64 FILE_MODE_READ = 0x1;

struct SIMPLE_FILE_SYSTEM_PROTOCOL;
typedef EFI_STATUS(EFIAPI *OPEN_VOLUME)(SIMPLE_FILE_SYSTEM_PROTOCOL *This, FILE_PROTOCOL **Root);

struct SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  OPEN_VOLUME OpenVolume;
};
static_assert(sizeof(SIMPLE_FILE_SYSTEM_PROTOCOL) == 0x10);

// ---------------------------------------------------------------------------------------------
// The protocols the test platform wraps member for member and the dump app walks, every member
// typed, from firmware/'s lists.

struct SMBIOS_PROTOCOL {
  EFI_FULL_VIEW(EFI_SMBIOS_PROTOCOL_MEMBERS, SMBIOS_PROTOCOL)
};
static_assert(sizeof(SMBIOS_PROTOCOL) == sizeof(EFI_SMBIOS_PROTOCOL));

struct HII_STRING_PROTOCOL {
  EFI_FULL_VIEW(EFI_HII_STRING_PROTOCOL_SLOTS, HII_STRING_PROTOCOL)
};
static_assert(sizeof(HII_STRING_PROTOCOL) == sizeof(EFI_HII_STRING_PROTOCOL));

struct HII_DATABASE_PROTOCOL {
  EFI_FULL_VIEW(EFI_HII_DATABASE_PROTOCOL_SLOTS, HII_DATABASE_PROTOCOL)
};
static_assert(sizeof(HII_DATABASE_PROTOCOL) == sizeof(EFI_HII_DATABASE_PROTOCOL));

struct PCD_PROTOCOL {
  EFI_FULL_VIEW(PCD_PROTOCOL_SLOTS)
};
static_assert(sizeof(PCD_PROTOCOL) == sizeof(::PCD_PROTOCOL));

// ---------------------------------------------------------------------------------------------
// The firmware-volume protocol (PI): on the handle of every volume the DXE core dispatches from,
// so a driver finds the files of its own volume on the handle it was loaded from. Only
// ReadSection is called; section types are firmware/FirmwareVolume.h's.

struct FIRMWARE_VOLUME2_PROTOCOL;
// *Buffer NULL: the protocol allocates the section's data from pool (the caller frees it) and
// sets *BufferSize; the data is the section's body, without its header.
typedef EFI_STATUS(EFIAPI *FV_READ_SECTION)(const FIRMWARE_VOLUME2_PROTOCOL *This,
                                            const EFI_GUID *NameGuid, UINT8 SectionType,
                                            UINTN SectionInstance, VOID **Buffer,
                                            UINTN *BufferSize, UINT32 *AuthenticationStatus);

struct FIRMWARE_VOLUME2_PROTOCOL {
  VOID *GetVolumeAttributes;
  VOID *SetVolumeAttributes;
  VOID *ReadFile;
  FV_READ_SECTION ReadSection;
  VOID *WriteFile;
  VOID *GetNextFile;
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  VOID *GetInfo;
  VOID *SetInfo;
};
static_assert(offsetof(FIRMWARE_VOLUME2_PROTOCOL, ReadSection) == 0x18);
static_assert(offsetof(FIRMWARE_VOLUME2_PROTOCOL, KeySize) == 0x30);
static_assert(offsetof(FIRMWARE_VOLUME2_PROTOCOL, ParentHandle) == 0x38);
static_assert(sizeof(FIRMWARE_VOLUME2_PROTOCOL) == 0x50);

// The random number source the factory tool's shell form draws a new system UUID from. Algorithm
// NULL: the platform's default.
struct RNG_PROTOCOL;
typedef EFI_STATUS(EFIAPI *RNG_GET_RNG)(RNG_PROTOCOL *This, const EFI_GUID *Algorithm,
                                        UINTN Length, UINT8 *Value);

struct RNG_PROTOCOL {
  VOID *GetInfo;
  RNG_GET_RNG GetRNG;
};
static_assert(offsetof(RNG_PROTOCOL, GetRNG) == 0x08);

// ---------------------------------------------------------------------------------------------
// GUIDs the boot programs use beyond the driver's (firmware/*.h has those).

inline constexpr EFI_GUID LOADED_IMAGE_PROTOCOL_GUID = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline constexpr EFI_GUID DEVICE_PATH_PROTOCOL_GUID = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline constexpr EFI_GUID SIMPLE_FILE_SYSTEM_PROTOCOL_GUID = {
    0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline constexpr EFI_GUID FIRMWARE_VOLUME2_PROTOCOL_GUID = {
    0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}};
inline constexpr EFI_GUID RNG_PROTOCOL_GUID = {
    0x3152BCA5, 0xEADE, 0x433D, {0x86, 0x2E, 0xC0, 0x1C, 0xDC, 0x29, 0x1F, 0x44}};
// Configuration-table entries of the SMBIOS entry points: 2.1 (32-bit) and 3.0 (64-bit).
inline constexpr EFI_GUID SMBIOS_TABLE_GUID = {
    0xEB9D2D31, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID SMBIOS3_TABLE_GUID = {
    0xF2FD1544, 0x9794, 0x4A2C, {0x99, 0x2E, 0xE5, 0xBB, 0xCF, 0x20, 0xE3, 0x94}};

// ---------------------------------------------------------------------------------------------
// The DXE services table, found in the configuration table. Only the dispatcher's members are
// called; the memory and I/O space services ahead of them keep their slots untyped.

typedef EFI_STATUS(EFIAPI *DXE_DISPATCH)();
typedef EFI_STATUS(EFIAPI *DXE_PROCESS_FIRMWARE_VOLUME)(const VOID *FirmwareVolumeHeader,
                                                        UINTN Size,
                                                        EFI_HANDLE *FirmwareVolumeHandle);

struct DXE_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID *SpaceServices[13];
  DXE_DISPATCH Dispatch;
  VOID *Schedule;
  VOID *Trust;
  DXE_PROCESS_FIRMWARE_VOLUME ProcessFirmwareVolume;
  VOID *SetMemorySpaceCapabilities;
};
static_assert(offsetof(DXE_SERVICES, Dispatch) == 0x80);
static_assert(offsetof(DXE_SERVICES, Schedule) == 0x88);
static_assert(offsetof(DXE_SERVICES, ProcessFirmwareVolume) == 0x98);

inline constexpr EFI_GUID DXE_SERVICES_TABLE_GUID = {
    0x05AD34BA, 0x6F02, 0x4214, {0x95, 0x2E, 0x4D, 0xA0, 0x39, 0x8E, 0x2B, 0xB9}};

}  // namespace efi
