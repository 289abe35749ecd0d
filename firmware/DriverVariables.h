// The UEFI variables the driver reads, and the one it writes back: their names, vendor GUIDs and
// the attributes the platform stores them with. The driver, the host firmware's description
// reader, the fuzzer and the boot test's programs all take them from here.
#pragma once

#include "firmware/DriverGuids.h"

// Non-volatile, boot-service and runtime access: how the platform keeps every one of them, and
// how the driver writes the manufacturing record back.
inline constexpr UINT32 DRIVER_VARIABLE_ATTRIBUTES =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Pointers to the literals, so each name stands in the image once, as a plain string would.
inline constexpr const CHAR16 *MUD_VARIABLE_NAME = u"QV_MUD";
inline constexpr const CHAR16 *TAGS_VARIABLE_NAME = u"QV_TAGS";
inline constexpr const CHAR16 *FACTORY_CONFIG_VARIABLE_NAME = u"FactoryConfig";
inline constexpr const CHAR16 *BUILD_ID_VARIABLE_NAME = u"BuildId";
inline constexpr const CHAR16 *UUID_OVERRIDE_VARIABLE_NAME = u"E83D2AA9";
inline constexpr const CHAR16 *PLATFORM_LANG_VARIABLE_NAME = u"PlatformLang";

struct DRIVER_VARIABLE {
  const CHAR16 *Name;
  const EFI_GUID *Guid;
  UINT32 Attributes;
};

// Every variable the driver reads, in the order a platform description names them.
inline constexpr DRIVER_VARIABLE DRIVER_VARIABLES[] = {
    {MUD_VARIABLE_NAME, &gMudVariableGuid, DRIVER_VARIABLE_ATTRIBUTES},
    {TAGS_VARIABLE_NAME, &gTagsVariableGuid, DRIVER_VARIABLE_ATTRIBUTES},
    {FACTORY_CONFIG_VARIABLE_NAME, &gMudVariableGuid, DRIVER_VARIABLE_ATTRIBUTES},
    {BUILD_ID_VARIABLE_NAME, &gMudVariableGuid, DRIVER_VARIABLE_ATTRIBUTES},
    {UUID_OVERRIDE_VARIABLE_NAME, &gMudVariableGuid, DRIVER_VARIABLE_ATTRIBUTES},
    {PLATFORM_LANG_VARIABLE_NAME, &gEfiGlobalVariableGuid, DRIVER_VARIABLE_ATTRIBUTES},
};
