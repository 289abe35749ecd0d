// The firmware interfaces the boot test's own programs use: the loader, the test platform
// driver and the dump app. The driver declares only what it calls (firmware/Uefi.h); these
// programs load images, open files, allocate fixed pages, wrap protocols and walk the SMBIOS
// producer, so they get tables of their own, typed for every member they call. The base types,
// status codes, EFI_GUID and EFI_TABLE_HEADER are the driver's, from firmware/Uefi.h.
//
// Everything sits in namespace efi so that these complete tables never meet the driver's
// partial ones of the same meaning.
#pragma once

#include "firmware/Uefi.h"

namespace efi {

typedef UINT64 PHYSICAL_ADDRESS;
typedef UINT16 SMBIOS_HANDLE;
typedef UINT8 SMBIOS_TYPE;
typedef VOID *HII_HANDLE;
typedef VOID *EVENT;
typedef UINTN TPL;
typedef UINT16 STRING_ID;
struct FONT_INFO;

enum ALLOCATE_TYPE : UINT32 { AllocateAnyPages, AllocateMaxAddress, AllocateAddress };
enum LOCATE_SEARCH_TYPE : UINT32 { AllHandles, ByRegisterNotify, ByProtocol };
enum INTERFACE_TYPE : UINT32 { NativeInterface };
enum RESET_TYPE : UINT32 { ResetCold, ResetWarm, ResetShutdown, ResetPlatformSpecific };
static_assert(sizeof(ALLOCATE_TYPE) == 4 && sizeof(RESET_TYPE) == 4);

inline constexpr UINTN PAGE_SIZE = 4096;

// Events: one signalled when ExitBootServices runs, notified at TPL_NOTIFY.
inline constexpr UINT32 EVT_SIGNAL_EXIT_BOOT_SERVICES = 0x00000201;
inline constexpr TPL TPL_NOTIFY = 16;
typedef VOID(EFIAPI *EVENT_NOTIFY)(EVENT Event, VOID *Context);

// Status codes the driver never sees, so firmware/Uefi.h leaves them out.
inline constexpr EFI_STATUS NOT_STARTED = EFIERR(19);
inline constexpr EFI_STATUS VOLUME_CORRUPTED = EFIERR(10);

// ---------------------------------------------------------------------------------------------
// Device paths: a chain of nodes, each {type, subtype, 16-bit length}, ended by an end node.

struct DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
};
static_assert(sizeof(DEVICE_PATH_PROTOCOL) == 4);

inline constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
inline constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;
inline constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;
inline constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;

// ---------------------------------------------------------------------------------------------
// Console output

struct SIMPLE_TEXT_OUTPUT_PROTOCOL;
typedef EFI_STATUS(EFIAPI *TEXT_STRING)(SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String);

struct SIMPLE_TEXT_OUTPUT_PROTOCOL {
  VOID *Reset;
  TEXT_STRING OutputString;
  VOID *TestString;
  VOID *QueryMode;
  VOID *SetMode;
  VOID *SetAttribute;
  VOID *ClearScreen;
  VOID *SetCursorPosition;
  VOID *EnableCursor;
  VOID *Mode;
};
static_assert(offsetof(SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 0x08);
static_assert(sizeof(SIMPLE_TEXT_OUTPUT_PROTOCOL) == 0x50);

// ---------------------------------------------------------------------------------------------
// Boot services

typedef EFI_STATUS(EFIAPI *ALLOCATE_PAGES)(ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                           UINTN Pages, PHYSICAL_ADDRESS *Memory);
typedef EFI_STATUS(EFIAPI *FREE_PAGES)(PHYSICAL_ADDRESS Memory, UINTN Pages);
typedef EFI_STATUS(EFIAPI *ALLOCATE_POOL)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
typedef EFI_STATUS(EFIAPI *FREE_POOL)(VOID *Buffer);
typedef EFI_STATUS(EFIAPI *CREATE_EVENT)(UINT32 Type, TPL NotifyTpl, EVENT_NOTIFY NotifyFunction,
                                         VOID *NotifyContext, EVENT *Event);
typedef EFI_STATUS(EFIAPI *INSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                                       INTERFACE_TYPE InterfaceType,
                                                       VOID *Interface);
typedef EFI_STATUS(EFIAPI *UNINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle,
                                                         const EFI_GUID *Protocol, VOID *Interface);
typedef EFI_STATUS(EFIAPI *REINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle,
                                                         const EFI_GUID *Protocol,
                                                         VOID *OldInterface, VOID *NewInterface);
typedef EFI_STATUS(EFIAPI *HANDLE_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                            VOID **Interface);
typedef EFI_STATUS(EFIAPI *IMAGE_LOAD)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                       DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
                                       UINTN SourceSize, EFI_HANDLE *ImageHandle);
typedef EFI_STATUS(EFIAPI *IMAGE_START)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize,
                                        CHAR16 **ExitData);
typedef EFI_STATUS(EFIAPI *SET_WATCHDOG_TIMER)(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                               CHAR16 *WatchdogData);
typedef EFI_STATUS(EFIAPI *LOCATE_HANDLE_BUFFER)(LOCATE_SEARCH_TYPE SearchType,
                                                 const EFI_GUID *Protocol, VOID *SearchKey,
                                                 UINTN *NoHandles, EFI_HANDLE **Buffer);
typedef EFI_STATUS(EFIAPI *LOCATE_PROTOCOL)(const EFI_GUID *Protocol, VOID *Registration,
                                            VOID **Interface);
// Variadic: (GUID, interface) pairs follow the handle, ended by a NULL GUID pointer.
typedef EFI_STATUS(EFIAPI *INSTALL_MULTIPLE_PROTOCOL_INTERFACES)(EFI_HANDLE *Handle, ...);
typedef EFI_STATUS(EFIAPI *CALCULATE_CRC32)(const VOID *Data, UINTN DataSize, UINT32 *Crc32);

struct BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID *RaiseTPL;
  VOID *RestoreTPL;
  ALLOCATE_PAGES AllocatePages;
  FREE_PAGES FreePages;
  VOID *GetMemoryMap;
  ALLOCATE_POOL AllocatePool;
  FREE_POOL FreePool;
  CREATE_EVENT CreateEvent;
  VOID *SetTimer;
  VOID *WaitForEvent;
  VOID *SignalEvent;
  VOID *CloseEvent;
  VOID *CheckEvent;
  INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  REINSTALL_PROTOCOL_INTERFACE ReinstallProtocolInterface;
  UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;
  HANDLE_PROTOCOL HandleProtocol;
  VOID *Reserved;
  VOID *RegisterProtocolNotify;
  VOID *LocateHandle;
  VOID *LocateDevicePath;
  VOID *InstallConfigurationTable;
  IMAGE_LOAD LoadImage;
  IMAGE_START StartImage;
  VOID *Exit;
  VOID *UnloadImage;
  VOID *ExitBootServices;
  VOID *GetNextMonotonicCount;
  VOID *Stall;
  SET_WATCHDOG_TIMER SetWatchdogTimer;
  VOID *ConnectController;
  VOID *DisconnectController;
  VOID *OpenProtocol;
  VOID *CloseProtocol;
  VOID *OpenProtocolInformation;
  VOID *ProtocolsPerHandle;
  LOCATE_HANDLE_BUFFER LocateHandleBuffer;
  LOCATE_PROTOCOL LocateProtocol;
  INSTALL_MULTIPLE_PROTOCOL_INTERFACES InstallMultipleProtocolInterfaces;
  VOID *UninstallMultipleProtocolInterfaces;
  CALCULATE_CRC32 CalculateCrc32;
  VOID *CopyMem;
  VOID *SetMem;
  VOID *CreateEventEx;
};
static_assert(offsetof(BOOT_SERVICES, AllocatePages) == 0x28);
static_assert(offsetof(BOOT_SERVICES, AllocatePool) == 0x40);
static_assert(offsetof(BOOT_SERVICES, CreateEvent) == 0x50);
static_assert(offsetof(BOOT_SERVICES, InstallProtocolInterface) == 0x80);
static_assert(offsetof(BOOT_SERVICES, ReinstallProtocolInterface) == 0x88);
static_assert(offsetof(BOOT_SERVICES, HandleProtocol) == 0x98);
static_assert(offsetof(BOOT_SERVICES, LoadImage) == 0xC8);
static_assert(offsetof(BOOT_SERVICES, StartImage) == 0xD0);
static_assert(offsetof(BOOT_SERVICES, SetWatchdogTimer) == 0x100);
static_assert(offsetof(BOOT_SERVICES, LocateHandleBuffer) == 0x138);
static_assert(offsetof(BOOT_SERVICES, LocateProtocol) == 0x140);
static_assert(offsetof(BOOT_SERVICES, InstallMultipleProtocolInterfaces) == 0x148);
static_assert(offsetof(BOOT_SERVICES, CalculateCrc32) == 0x158);
static_assert(sizeof(BOOT_SERVICES) == 0x178);

// ---------------------------------------------------------------------------------------------
// Runtime services

typedef EFI_STATUS(EFIAPI *GET_VARIABLE)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                         UINT32 *Attributes, UINTN *DataSize, VOID *Data);
typedef EFI_STATUS(EFIAPI *SET_VARIABLE)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                         UINT32 Attributes, UINTN DataSize, const VOID *Data);
typedef VOID(EFIAPI *RESET_SYSTEM)(RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                                   VOID *ResetData);

struct RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID *GetTime;
  VOID *SetTime;
  VOID *GetWakeupTime;
  VOID *SetWakeupTime;
  VOID *SetVirtualAddressMap;
  VOID *ConvertPointer;
  GET_VARIABLE GetVariable;
  VOID *GetNextVariableName;
  SET_VARIABLE SetVariable;
  VOID *GetNextHighMonotonicCount;
  RESET_SYSTEM ResetSystem;
  VOID *UpdateCapsule;
  VOID *QueryCapsuleCapabilities;
  VOID *QueryVariableInfo;
};
static_assert(offsetof(RUNTIME_SERVICES, GetVariable) == 0x48);
static_assert(offsetof(RUNTIME_SERVICES, SetVariable) == 0x58);
static_assert(offsetof(RUNTIME_SERVICES, ResetSystem) == 0x68);
static_assert(sizeof(RUNTIME_SERVICES) == 0x88);

// ---------------------------------------------------------------------------------------------
// System table

struct SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  VOID *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  RUNTIME_SERVICES *RuntimeServices;
  BOOT_SERVICES *BootServices;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
};
static_assert(offsetof(SYSTEM_TABLE, ConOut) == 0x40);
static_assert(offsetof(SYSTEM_TABLE, RuntimeServices) == 0x58);
static_assert(offsetof(SYSTEM_TABLE, BootServices) == 0x60);
static_assert(offsetof(SYSTEM_TABLE, ConfigurationTable) == 0x70);
static_assert(sizeof(SYSTEM_TABLE) == 0x78);

typedef EFI_STATUS(EFIAPI *IMAGE_ENTRY_POINT)(EFI_HANDLE ImageHandle, SYSTEM_TABLE *SystemTable);

// ---------------------------------------------------------------------------------------------
// Loaded image: where an image came from.

struct LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  DEVICE_PATH_PROTOCOL *FilePath;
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
// The PI SMBIOS producer, with the walk the dump app needs.

struct SMBIOS_TABLE_HEADER {
  UINT8 Type;
  UINT8 Length;
  UINT16 Handle;
};

struct SMBIOS_PROTOCOL;
typedef EFI_STATUS(EFIAPI *SMBIOS_ADD)(const SMBIOS_PROTOCOL *This, EFI_HANDLE ProducerHandle,
                                       SMBIOS_HANDLE *SmbiosHandle, SMBIOS_TABLE_HEADER *Record);
typedef EFI_STATUS(EFIAPI *SMBIOS_REMOVE)(const SMBIOS_PROTOCOL *This, SMBIOS_HANDLE SmbiosHandle);
// A handle of 0xFFFE starts the walk; Type NULL walks every type.
typedef EFI_STATUS(EFIAPI *SMBIOS_GET_NEXT)(const SMBIOS_PROTOCOL *This,
                                            SMBIOS_HANDLE *SmbiosHandle, SMBIOS_TYPE *Type,
                                            SMBIOS_TABLE_HEADER **Record,
                                            EFI_HANDLE *ProducerHandle);

struct SMBIOS_PROTOCOL {
  SMBIOS_ADD Add;
  VOID *UpdateString;
  SMBIOS_REMOVE Remove;
  SMBIOS_GET_NEXT GetNext;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
};
static_assert(offsetof(SMBIOS_PROTOCOL, Remove) == 0x10);
static_assert(offsetof(SMBIOS_PROTOCOL, GetNext) == 0x18);
static_assert(sizeof(SMBIOS_PROTOCOL) == 0x28);

inline constexpr SMBIOS_HANDLE SMBIOS_HANDLE_PI_RESERVED = 0xFFFE;

// ---------------------------------------------------------------------------------------------
// HII. The string protocol is wrapped member for member, so every member is typed; of the
// database, the members the driver calls are typed: the platform registers package lists and
// times the driver's calls.

struct HII_STRING_PROTOCOL;
typedef EFI_STATUS(EFIAPI *HII_NEW_STRING)(const HII_STRING_PROTOCOL *This, HII_HANDLE PackageList,
                                           STRING_ID *StringId, const CHAR8 *Language,
                                           const CHAR16 *LanguageName, const CHAR16 *String,
                                           const FONT_INFO *StringFontInfo);
typedef EFI_STATUS(EFIAPI *HII_GET_STRING)(const HII_STRING_PROTOCOL *This, const CHAR8 *Language,
                                           HII_HANDLE PackageList, STRING_ID StringId,
                                           CHAR16 *String, UINTN *StringSize,
                                           FONT_INFO **StringFontInfo);
typedef EFI_STATUS(EFIAPI *HII_SET_STRING)(const HII_STRING_PROTOCOL *This, HII_HANDLE PackageList,
                                           STRING_ID StringId, const CHAR8 *Language,
                                           const CHAR16 *String, const FONT_INFO *StringFontInfo);
typedef EFI_STATUS(EFIAPI *HII_GET_LANGUAGES)(const HII_STRING_PROTOCOL *This,
                                              HII_HANDLE PackageList, CHAR8 *Languages,
                                              UINTN *LanguagesSize);
typedef EFI_STATUS(EFIAPI *HII_GET_SECONDARY_LANGUAGES)(const HII_STRING_PROTOCOL *This,
                                                        HII_HANDLE PackageList,
                                                        const CHAR8 *PrimaryLanguage,
                                                        CHAR8 *SecondaryLanguages,
                                                        UINTN *SecondaryLanguagesSize);

struct HII_STRING_PROTOCOL {
  HII_NEW_STRING NewString;
  HII_GET_STRING GetString;
  HII_SET_STRING SetString;
  HII_GET_LANGUAGES GetLanguages;
  HII_GET_SECONDARY_LANGUAGES GetSecondaryLanguages;
};
static_assert(offsetof(HII_STRING_PROTOCOL, GetString) == 0x08);
static_assert(offsetof(HII_STRING_PROTOCOL, GetLanguages) == 0x18);
static_assert(sizeof(HII_STRING_PROTOCOL) == 0x28);

struct HII_DATABASE_PROTOCOL;
typedef EFI_STATUS(EFIAPI *HII_NEW_PACKAGE_LIST)(const HII_DATABASE_PROTOCOL *This,
                                                 const VOID *PackageList, EFI_HANDLE DriverHandle,
                                                 HII_HANDLE *Handle);
typedef EFI_STATUS(EFIAPI *HII_LIST_PACKAGE_LISTS)(const HII_DATABASE_PROTOCOL *This,
                                                   UINT8 PackageType, const EFI_GUID *PackageGuid,
                                                   UINTN *HandleBufferLength, HII_HANDLE *Handle);
typedef EFI_STATUS(EFIAPI *HII_EXPORT_PACKAGE_LISTS)(const HII_DATABASE_PROTOCOL *This,
                                                     HII_HANDLE Handle, UINTN *BufferSize,
                                                     VOID *Buffer);

struct HII_DATABASE_PROTOCOL {
  HII_NEW_PACKAGE_LIST NewPackageList;
  VOID *RemovePackageList;
  VOID *UpdatePackageList;
  HII_LIST_PACKAGE_LISTS ListPackageLists;
  HII_EXPORT_PACKAGE_LISTS ExportPackageLists;
  VOID *RegisterPackageNotify;
  VOID *UnregisterPackageNotify;
  VOID *FindKeyboardLayouts;
  VOID *GetKeyboardLayout;
  VOID *SetKeyboardLayout;
  VOID *GetPackageListHandle;
};
static_assert(offsetof(HII_DATABASE_PROTOCOL, ListPackageLists) == 0x18);
static_assert(offsetof(HII_DATABASE_PROTOCOL, ExportPackageLists) == 0x20);
static_assert(sizeof(HII_DATABASE_PROTOCOL) == 11 * 8);

// ---------------------------------------------------------------------------------------------
// The DXE PCD protocol, by token number in the default token space. The wrapper takes over the
// members that name a token by number alone; the Ex members, the callbacks and the token walk
// stay OVMF's, so they keep their slots untyped.

typedef UINT8(EFIAPI *PCD_GET8)(UINTN TokenNumber);
typedef UINT16(EFIAPI *PCD_GET16)(UINTN TokenNumber);
typedef UINT32(EFIAPI *PCD_GET32)(UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_GET64)(UINTN TokenNumber);
typedef VOID *(EFIAPI *PCD_GET_POINTER)(UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *PCD_GET_BOOLEAN)(UINTN TokenNumber);
typedef UINTN(EFIAPI *PCD_GET_SIZE)(UINTN TokenNumber);
typedef EFI_STATUS(EFIAPI *PCD_SET8)(UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET16)(UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET32)(UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET64)(UINTN TokenNumber, UINT64 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET_POINTER)(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *PCD_SET_BOOLEAN)(UINTN TokenNumber, BOOLEAN Value);

struct PCD_PROTOCOL {
  VOID *SetSku;
  PCD_GET8 Get8;
  PCD_GET16 Get16;
  PCD_GET32 Get32;
  PCD_GET64 Get64;
  PCD_GET_POINTER GetPtr;
  PCD_GET_BOOLEAN GetBool;
  PCD_GET_SIZE GetSize;
  VOID *Get8Ex;
  VOID *Get16Ex;
  VOID *Get32Ex;
  VOID *Get64Ex;
  VOID *GetPtrEx;
  VOID *GetBoolEx;
  VOID *GetSizeEx;
  PCD_SET8 Set8;
  PCD_SET16 Set16;
  PCD_SET32 Set32;
  PCD_SET64 Set64;
  PCD_SET_POINTER SetPtr;
  PCD_SET_BOOLEAN SetBool;
  VOID *Set8Ex;
  VOID *Set16Ex;
  VOID *Set32Ex;
  VOID *Set64Ex;
  VOID *SetPtrEx;
  VOID *SetBoolEx;
  VOID *CallbackOnSet;
  VOID *CancelCallback;
  VOID *GetNextToken;
  VOID *GetNextTokenSpace;
};
static_assert(offsetof(PCD_PROTOCOL, Get16) == 0x10);
static_assert(offsetof(PCD_PROTOCOL, GetSize) == 0x38);
static_assert(offsetof(PCD_PROTOCOL, Set8) == 0x78);
static_assert(offsetof(PCD_PROTOCOL, SetPtr) == 0x98);
static_assert(offsetof(PCD_PROTOCOL, SetBool) == 0xA0);
static_assert(sizeof(PCD_PROTOCOL) == 31 * 8);

// ---------------------------------------------------------------------------------------------
// The firmware-volume protocol (PI): on the handle of every volume the DXE core dispatches from,
// so a driver finds the files of its own volume on the handle it was loaded from. Only
// ReadSection is called.

inline constexpr UINT8 SECTION_RAW = 0x19;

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
