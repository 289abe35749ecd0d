// The firmware services the driver calls, one row each. The driver itself does not include this
// file: the host firmware counts and fails calls by these names, and the boot test's platform
// wraps, meters and fails the same services and boot-check reads what it recorded, all from this
// list. Each row is X(Name, Table, Slot, Counted, Cost):
//   Name     the service in the boot test's fault numbering (BootFault<Name>, boot/BootScenario.h)
//   Table    the table or protocol of the driver's view it is called through, and
//   Slot     its member there, which must be typed (every typed slot of the tables in
//            firmware/Uefi.h, Hii.h, Smbios.h and Pcd.h must be a row, checked below)
//   Counted  the name the host firmware counts and fails its calls under
//   Cost     the recorder's account its time goes to (BootCost<Cost>, boot/BootRecorder.h)
// The order is the fault numbering's, which scenario files carry: add at the end.
#pragma once

#include "firmware/Hii.h"
#include "firmware/Pcd.h"
#include "firmware/PlatformProtocols.h"
#include "firmware/Smbios.h"
#include "firmware/Uefi.h"

#define DRIVER_SERVICES(X)                                                                      \
  X(AllocatePool, EFI_BOOT_SERVICES, AllocatePool, "AllocatePool", AllocatePool)               \
  X(FreePool, EFI_BOOT_SERVICES, FreePool, "FreePool", FreePool)                               \
  X(LocateProtocol, EFI_BOOT_SERVICES, LocateProtocol, "LocateProtocol", LocateProtocol)       \
  X(InstallProtocols, EFI_BOOT_SERVICES, InstallMultipleProtocolInterfaces,                    \
    "InstallMultipleProtocolInterfaces", InstallProtocols)                                     \
  X(GetVariable, EFI_RUNTIME_SERVICES, GetVariable, "GetVariable", GetVariable)                \
  X(SetVariable, EFI_RUNTIME_SERVICES, SetVariable, "SetVariable", SetVariable)                \
  X(NewPackageList, EFI_HII_DATABASE_PROTOCOL, NewPackageList, "HiiDatabase.NewPackageList",   \
    NewPackageList)                                                                            \
  X(ListPackageLists, EFI_HII_DATABASE_PROTOCOL, ListPackageLists,                             \
    "HiiDatabase.ListPackageLists", ListPackageLists)                                          \
  X(ExportPackageLists, EFI_HII_DATABASE_PROTOCOL, ExportPackageLists,                         \
    "HiiDatabase.ExportPackageLists", ExportPackageLists)                                      \
  X(GetString, EFI_HII_STRING_PROTOCOL, GetString, "HiiString.GetString", GetString)           \
  X(GetLanguages, EFI_HII_STRING_PROTOCOL, GetLanguages, "HiiString.GetLanguages",             \
    GetLanguages)                                                                              \
  X(SmbiosAdd, EFI_SMBIOS_PROTOCOL, Add, "Smbios.Add", SmbiosAdd)                              \
  X(PcdGet16, PCD_PROTOCOL, Get16, "Pcd.Get16", Pcd)                                           \
  X(PcdSetPtr, PCD_PROTOCOL, SetPtr, "Pcd.SetPtr", Pcd)                                        \
  X(PcdSet16, PCD_PROTOCOL, Set16, "Pcd.Set16", Pcd)                                           \
  X(PcdSet32, PCD_PROTOCOL, Set32, "Pcd.Set32", Pcd)                                           \
  X(LanguageIndex, LANGUAGE_INDEX_PROTOCOL, GetLanguageIndex,                                  \
    "LanguageIndex.GetLanguageIndex", PlatformProtocols)                                       \
  X(BuildString, BUILD_STRING_PROTOCOL, SetBuildString, "BuildString.SetBuildString",          \
    PlatformProtocols)                                                                         \
  X(FillUuid, PLATFORM_SERVICES_PROTOCOL, FillUuid, "PlatformServices.FillUuid",               \
    PlatformProtocols)

enum DRIVER_SERVICE : UINT32 {
#define DRIVER_SERVICE_ENUM(Name, Table, Slot, Counted, Cost) DriverService##Name,
  DRIVER_SERVICES(DRIVER_SERVICE_ENUM)
#undef DRIVER_SERVICE_ENUM
  DRIVER_SERVICE_COUNT
};

// The host firmware's names, by DRIVER_SERVICE.
inline constexpr const CHAR8 *DRIVER_SERVICE_NAMES[DRIVER_SERVICE_COUNT] = {
#define DRIVER_SERVICE_NAME(Name, Table, Slot, Counted, Cost) Counted,
    DRIVER_SERVICES(DRIVER_SERVICE_NAME)
#undef DRIVER_SERVICE_NAME
};

// ---------------------------------------------------------------------------------------------
// The list against the tables: each row's slot is typed in the driver's view, and each table's
// typed slots are as many as its rows, so a service the driver newly calls cannot be left out.

namespace driver_services {

template <typename T>
inline constexpr UINTN IsCallable = 0;
template <typename T>
inline constexpr UINTN IsCallable<T *> = 1;
template <>
inline constexpr UINTN IsCallable<VOID *> = 0;
template <>
inline constexpr UINTN IsCallable<CHAR16 *> = 0;

template <typename Table>
inline constexpr UINTN RowsOf = 0
#define DRIVER_SERVICE_IN_TABLE(Name, Row, Slot, Counted, Cost) +(__is_same(Table, Row) ? 1 : 0)
    DRIVER_SERVICES(DRIVER_SERVICE_IN_TABLE)
#undef DRIVER_SERVICE_IN_TABLE
    ;

#define DRIVER_SERVICE_TYPED(Name, Table, Slot, Counted, Cost)                              \
  static_assert(IsCallable<decltype(Table::Slot)> == 1,                                   \
                #Table "." #Slot " is a service the driver calls: type it in its header");
DRIVER_SERVICES(DRIVER_SERVICE_TYPED)
#undef DRIVER_SERVICE_TYPED

#define DRIVER_SLOT_CALLED(Type, Name) +IsCallable<Type>
#define DRIVER_SLOT_UNCALLED(Type, Name)
#define DRIVER_SLOTS_CALLED(MEMBERS, ...) \
  (0 MEMBERS(DRIVER_SLOT_CALLED, DRIVER_SLOT_UNCALLED __VA_OPT__(, ) __VA_ARGS__))
static_assert(DRIVER_SLOTS_CALLED(EFI_BOOT_SERVICES_SLOTS) == RowsOf<EFI_BOOT_SERVICES>,
              "a boot service the driver calls has no row in DRIVER_SERVICES");
static_assert(DRIVER_SLOTS_CALLED(EFI_RUNTIME_SERVICES_SLOTS) == RowsOf<EFI_RUNTIME_SERVICES>,
              "a runtime service the driver calls has no row in DRIVER_SERVICES");
static_assert(DRIVER_SLOTS_CALLED(EFI_SMBIOS_PROTOCOL_MEMBERS, EFI_SMBIOS_PROTOCOL) ==
                  RowsOf<EFI_SMBIOS_PROTOCOL>,
              "an SMBIOS member the driver calls has no row in DRIVER_SERVICES");
static_assert(DRIVER_SLOTS_CALLED(EFI_HII_DATABASE_PROTOCOL_SLOTS, EFI_HII_DATABASE_PROTOCOL) ==
                  RowsOf<EFI_HII_DATABASE_PROTOCOL>,
              "an HII database member the driver calls has no row in DRIVER_SERVICES");
static_assert(DRIVER_SLOTS_CALLED(EFI_HII_STRING_PROTOCOL_SLOTS, EFI_HII_STRING_PROTOCOL) ==
                  RowsOf<EFI_HII_STRING_PROTOCOL>,
              "an HII string member the driver calls has no row in DRIVER_SERVICES");
static_assert(DRIVER_SLOTS_CALLED(PCD_PROTOCOL_SLOTS) == RowsOf<PCD_PROTOCOL>,
              "a PCD member the driver calls has no row in DRIVER_SERVICES");
#undef DRIVER_SLOTS_CALLED
#undef DRIVER_SLOT_UNCALLED
#undef DRIVER_SLOT_CALLED

}  // namespace driver_services
