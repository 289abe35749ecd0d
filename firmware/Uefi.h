// Base types, status codes and the three service tables the driver is handed at entry.
//
// Layouts follow the UEFI specification (2.x), member for member. Members the driver calls
// carry their real types; every other member is kept in its place as an untyped pointer so the
// offsets stay right and a stray call does not compile.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "firmware/Platform.h"

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int32_t INT32;
typedef uint64_t UINTN;
typedef int64_t INTN;
typedef bool BOOLEAN;
typedef char CHAR8;
typedef char16_t CHAR16;
typedef void VOID;

typedef UINTN EFI_STATUS;
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;

static_assert(sizeof(UINTN) == sizeof(VOID *), "UINTN is pointer-sized on x86-64");

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

// Error codes have the top bit set; the low bits are the numbers of UEFI appendix D.
#define EFI_ERROR_BIT (1ULL << 63)
#define EFIERR(Code) (EFI_ERROR_BIT | (Code))

inline constexpr EFI_STATUS EFI_SUCCESS = 0;
inline constexpr EFI_STATUS EFI_LOAD_ERROR = EFIERR(1);
inline constexpr EFI_STATUS EFI_INVALID_PARAMETER = EFIERR(2);
inline constexpr EFI_STATUS EFI_UNSUPPORTED = EFIERR(3);
inline constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = EFIERR(4);
inline constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EFIERR(5);
inline constexpr EFI_STATUS EFI_NOT_READY = EFIERR(6);
inline constexpr EFI_STATUS EFI_DEVICE_ERROR = EFIERR(7);
inline constexpr EFI_STATUS EFI_WRITE_PROTECTED = EFIERR(8);
inline constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EFIERR(9);
inline constexpr EFI_STATUS EFI_NOT_FOUND = EFIERR(14);
inline constexpr EFI_STATUS EFI_ACCESS_DENIED = EFIERR(15);
inline constexpr EFI_STATUS EFI_ALREADY_STARTED = EFIERR(20);
inline constexpr EFI_STATUS EFI_SECURITY_VIOLATION = EFIERR(26);
inline constexpr EFI_STATUS EFI_INVALID_LANGUAGE = EFIERR(32);

constexpr bool EFI_ERROR(EFI_STATUS Status) { return (Status & EFI_ERROR_BIT) != 0; }

// Variable attributes.
inline constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x00000001;
inline constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x00000002;
inline constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS = 0x00000004;

enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
};
static_assert(sizeof(EFI_MEMORY_TYPE) == 4);

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

// ---------------------------------------------------------------------------------------------
// The tables and protocols below are stated once, slot by slot, as lists: DRIVER(Type, Name) for
// a member the driver uses, OTHER(Type, Name) for a slot it never calls. The driver's view
// (EFI_DRIVER_VIEW) types the first and keeps the second as an untyped pointer in its place,
// so the offsets stay right and a stray call does not compile; a program that calls more of a
// table (the boot test's own programs) builds its view from the same list with every slot typed,
// and the host firmware names the slots from it. A slot nobody calls has the type VOID *.
#define EFI_TYPED_MEMBER(Type, Name) Type Name;
#define EFI_UNTYPED_MEMBER(Type, Name) VOID *Name;
#define EFI_DRIVER_VIEW(MEMBERS, ...) MEMBERS(EFI_TYPED_MEMBER, EFI_UNTYPED_MEMBER __VA_OPT__(, ) __VA_ARGS__)
#define EFI_FULL_VIEW(MEMBERS, ...) MEMBERS(EFI_TYPED_MEMBER, EFI_TYPED_MEMBER __VA_OPT__(, ) __VA_ARGS__)

typedef UINT64 EFI_PHYSICAL_ADDRESS;
// Only pointed to here: the boot test's programs lay them out.
struct EFI_DEVICE_PATH_PROTOCOL;
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

enum EFI_ALLOCATE_TYPE : UINT32 { AllocateAnyPages, AllocateMaxAddress, AllocateAddress };
enum EFI_LOCATE_SEARCH_TYPE : UINT32 { AllHandles, ByRegisterNotify, ByProtocol };
enum EFI_INTERFACE_TYPE : UINT32 { EFI_NATIVE_INTERFACE };
enum EFI_RESET_TYPE : UINT32 { EfiResetCold, EfiResetWarm, EfiResetShutdown, EfiResetPlatformSpecific };
static_assert(sizeof(EFI_ALLOCATE_TYPE) == 4 && sizeof(EFI_RESET_TYPE) == 4);

// ---------------------------------------------------------------------------------------------
// Boot services

typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_PAGES)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                               UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
typedef EFI_STATUS(EFIAPI *EFI_FREE_PAGES)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(VOID *Buffer);
typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID *Context);
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT)(UINT32 Type, EFI_TPL NotifyTpl,
                                             EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                             EFI_EVENT *Event);
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE *Handle,
                                                           const EFI_GUID *Protocol,
                                                           EFI_INTERFACE_TYPE InterfaceType,
                                                           VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_REINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle,
                                                             const EFI_GUID *Protocol,
                                                             VOID *OldInterface,
                                                             VOID *NewInterface);
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle,
                                                             const EFI_GUID *Protocol,
                                                             VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_HANDLE_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                VOID **Interface);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_LOAD)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                           EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                           VOID *SourceBuffer, UINTN SourceSize,
                                           EFI_HANDLE *ImageHandle);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_START)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize,
                                            CHAR16 **ExitData);
typedef EFI_STATUS(EFIAPI *EFI_SET_WATCHDOG_TIMER)(UINTN Timeout, UINT64 WatchdogCode,
                                                   UINTN DataSize, CHAR16 *WatchdogData);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE)(EFI_LOCATE_SEARCH_TYPE SearchType,
                                              const EFI_GUID *Protocol, VOID *SearchKey,
                                              UINTN *BufferSize, EFI_HANDLE *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE_BUFFER)(EFI_LOCATE_SEARCH_TYPE SearchType,
                                                     const EFI_GUID *Protocol, VOID *SearchKey,
                                                     UINTN *NoHandles, EFI_HANDLE **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(const EFI_GUID *Protocol, VOID *Registration,
                                                VOID **Interface);
// Variadic: (GUID, interface) pairs follow the handle, ended by a NULL GUID pointer.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES)(EFI_HANDLE *Handle, ...);
typedef EFI_STATUS(EFIAPI *EFI_CALCULATE_CRC32)(const VOID *Data, UINTN DataSize, UINT32 *Crc32);

// After the table header.
#define EFI_BOOT_SERVICES_SLOTS(DRIVER, OTHER)                                      \
  OTHER(VOID *, RaiseTPL)                                                           \
  OTHER(VOID *, RestoreTPL)                                                         \
  OTHER(EFI_ALLOCATE_PAGES, AllocatePages)                                          \
  OTHER(EFI_FREE_PAGES, FreePages)                                                  \
  OTHER(VOID *, GetMemoryMap)                                                       \
  DRIVER(EFI_ALLOCATE_POOL, AllocatePool)                                           \
  DRIVER(EFI_FREE_POOL, FreePool)                                                   \
  OTHER(EFI_CREATE_EVENT, CreateEvent)                                              \
  OTHER(VOID *, SetTimer)                                                           \
  OTHER(VOID *, WaitForEvent)                                                       \
  OTHER(VOID *, SignalEvent)                                                        \
  OTHER(VOID *, CloseEvent)                                                         \
  OTHER(VOID *, CheckEvent)                                                         \
  OTHER(EFI_INSTALL_PROTOCOL_INTERFACE, InstallProtocolInterface)                   \
  OTHER(EFI_REINSTALL_PROTOCOL_INTERFACE, ReinstallProtocolInterface)               \
  OTHER(EFI_UNINSTALL_PROTOCOL_INTERFACE, UninstallProtocolInterface)               \
  OTHER(EFI_HANDLE_PROTOCOL, HandleProtocol)                                        \
  OTHER(VOID *, Reserved)                                                           \
  OTHER(VOID *, RegisterProtocolNotify)                                             \
  OTHER(EFI_LOCATE_HANDLE, LocateHandle)                                            \
  OTHER(VOID *, LocateDevicePath)                                                   \
  OTHER(VOID *, InstallConfigurationTable)                                          \
  OTHER(EFI_IMAGE_LOAD, LoadImage)                                                  \
  OTHER(EFI_IMAGE_START, StartImage)                                                \
  OTHER(VOID *, Exit)                                                               \
  OTHER(VOID *, UnloadImage)                                                        \
  OTHER(VOID *, ExitBootServices)                                                   \
  OTHER(VOID *, GetNextMonotonicCount)                                              \
  OTHER(VOID *, Stall)                                                              \
  OTHER(EFI_SET_WATCHDOG_TIMER, SetWatchdogTimer)                                   \
  OTHER(VOID *, ConnectController)                                                  \
  OTHER(VOID *, DisconnectController)                                               \
  OTHER(VOID *, OpenProtocol)                                                       \
  OTHER(VOID *, CloseProtocol)                                                      \
  OTHER(VOID *, OpenProtocolInformation)                                            \
  OTHER(VOID *, ProtocolsPerHandle)                                                 \
  OTHER(EFI_LOCATE_HANDLE_BUFFER, LocateHandleBuffer)                               \
  DRIVER(EFI_LOCATE_PROTOCOL, LocateProtocol)                                       \
  DRIVER(EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES, InstallMultipleProtocolInterfaces) \
  OTHER(VOID *, UninstallMultipleProtocolInterfaces)                                \
  OTHER(EFI_CALCULATE_CRC32, CalculateCrc32)                                        \
  OTHER(VOID *, CopyMem)                                                            \
  OTHER(VOID *, SetMem)                                                             \
  OTHER(VOID *, CreateEventEx)

struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_DRIVER_VIEW(EFI_BOOT_SERVICES_SLOTS)
};
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePages) == 0x28);
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 0x40);
static_assert(offsetof(EFI_BOOT_SERVICES, FreePool) == 0x48);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEvent) == 0x50);
static_assert(offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface) == 0x80);
static_assert(offsetof(EFI_BOOT_SERVICES, ReinstallProtocolInterface) == 0x88);
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 0x98);
static_assert(offsetof(EFI_BOOT_SERVICES, LoadImage) == 0xC8);
static_assert(offsetof(EFI_BOOT_SERVICES, StartImage) == 0xD0);
static_assert(offsetof(EFI_BOOT_SERVICES, SetWatchdogTimer) == 0x100);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandleBuffer) == 0x138);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 0x140);
static_assert(offsetof(EFI_BOOT_SERVICES, InstallMultipleProtocolInterfaces) == 0x148);
static_assert(offsetof(EFI_BOOT_SERVICES, CalculateCrc32) == 0x158);
static_assert(sizeof(EFI_BOOT_SERVICES) == 0x178);

inline constexpr UINT64 EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544f4f42ULL;  // "BOOTSERV"

// ---------------------------------------------------------------------------------------------
// Runtime services

typedef EFI_STATUS(EFIAPI *EFI_GET_VARIABLE)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                             UINT32 *Attributes, UINTN *DataSize, VOID *Data);
typedef EFI_STATUS(EFIAPI *EFI_SET_VARIABLE)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                             UINT32 Attributes, UINTN DataSize, const VOID *Data);
typedef VOID(EFIAPI *EFI_RESET_SYSTEM)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus,
                                       UINTN DataSize, VOID *ResetData);

// After the table header.
#define EFI_RUNTIME_SERVICES_SLOTS(DRIVER, OTHER) \
  OTHER(VOID *, GetTime)                          \
  OTHER(VOID *, SetTime)                          \
  OTHER(VOID *, GetWakeupTime)                    \
  OTHER(VOID *, SetWakeupTime)                    \
  OTHER(VOID *, SetVirtualAddressMap)             \
  OTHER(VOID *, ConvertPointer)                   \
  DRIVER(EFI_GET_VARIABLE, GetVariable)           \
  OTHER(VOID *, GetNextVariableName)              \
  DRIVER(EFI_SET_VARIABLE, SetVariable)           \
  OTHER(VOID *, GetNextHighMonotonicCount)        \
  OTHER(EFI_RESET_SYSTEM, ResetSystem)            \
  OTHER(VOID *, UpdateCapsule)                    \
  OTHER(VOID *, QueryCapsuleCapabilities)         \
  OTHER(VOID *, QueryVariableInfo)

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_DRIVER_VIEW(EFI_RUNTIME_SERVICES_SLOTS)
};
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 0x48);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 0x58);
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 0x68);
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 0x88);

inline constexpr UINT64 EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552ULL;  // "RUNTSERV"

// ---------------------------------------------------------------------------------------------
// System table

struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
};
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24);

// After the table header; RuntimeTable and BootTable are the view's service tables.
#define EFI_SYSTEM_TABLE_MEMBERS(DRIVER, OTHER, RuntimeTable, BootTable) \
  DRIVER(CHAR16 *, FirmwareVendor)                                      \
  DRIVER(UINT32, FirmwareRevision)                                      \
  DRIVER(EFI_HANDLE, ConsoleInHandle)                                   \
  OTHER(VOID *, ConIn)                                                  \
  DRIVER(EFI_HANDLE, ConsoleOutHandle)                                  \
  OTHER(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, ConOut)                      \
  DRIVER(EFI_HANDLE, StandardErrorHandle)                               \
  OTHER(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, StdErr)                      \
  DRIVER(RuntimeTable *, RuntimeServices)                               \
  DRIVER(BootTable *, BootServices)                                     \
  DRIVER(UINTN, NumberOfTableEntries)                                   \
  DRIVER(EFI_CONFIGURATION_TABLE *, ConfigurationTable)

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  EFI_DRIVER_VIEW(EFI_SYSTEM_TABLE_MEMBERS, EFI_RUNTIME_SERVICES, EFI_BOOT_SERVICES)
};
static_assert(offsetof(EFI_SYSTEM_TABLE, ConsoleInHandle) == 0x28);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 0x40);
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 0x58);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 0x60);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 0x70);
static_assert(sizeof(EFI_SYSTEM_TABLE) == 0x78);

inline constexpr UINT64 EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ULL;  // "IBI SYST"

// ---------------------------------------------------------------------------------------------
// GUIDs bound to the interface they name, so that a GUID and the wrong interface type cannot be
// paired in a protocol lookup.

template <typename Interface>
struct EFI_PROTOCOL_GUID {
  EFI_GUID Guid;
};

// A GUID that names no interface: a marker protocol installed with a NULL interface.
struct EFI_MARKER_PROTOCOL;

// The EFI global-variable namespace ("PlatformLang" and the other architectural variables).
inline constexpr EFI_GUID gEfiGlobalVariableGuid = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

inline bool CompareGuid(const EFI_GUID &A, const EFI_GUID &B) {
  return __builtin_memcmp(&A, &B, sizeof(EFI_GUID)) == 0;
}
