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
  // The key of a platform description that states it (docs/descriptions.md), which the
  // description reader reads, the boot test's scenario writer and generator name, and a
  // description's "variables" array must not state again.
  const char *Key;
};

// Every variable the driver reads, in the order a platform description names them.
inline constexpr DRIVER_VARIABLE DRIVER_VARIABLES[] = {
    {MUD_VARIABLE_NAME, &gMudVariableGuid, DRIVER_VARIABLE_ATTRIBUTES, "manufacturingData"},
    {TAGS_VARIABLE_NAME, &gTagsVariableGuid, DRIVER_VARIABLE_ATTRIBUTES, "tags"},
    {FACTORY_CONFIG_VARIABLE_NAME, &gMudVariableGuid, DRIVER_VARIABLE_ATTRIBUTES, "factoryConfig"},
    {BUILD_ID_VARIABLE_NAME, &gMudVariableGuid, DRIVER_VARIABLE_ATTRIBUTES, "buildId"},
    {UUID_OVERRIDE_VARIABLE_NAME, &gMudVariableGuid, DRIVER_VARIABLE_ATTRIBUTES, "uuidOverride"},
    {PLATFORM_LANG_VARIABLE_NAME, &gEfiGlobalVariableGuid, DRIVER_VARIABLE_ATTRIBUTES,
     "platformLang"},
};

// Each row by name, for code that wants one variable's GUID or key rather than all of them.
inline constexpr const DRIVER_VARIABLE &MUD_VARIABLE = DRIVER_VARIABLES[0];
inline constexpr const DRIVER_VARIABLE &TAGS_VARIABLE = DRIVER_VARIABLES[1];
inline constexpr const DRIVER_VARIABLE &FACTORY_CONFIG_VARIABLE = DRIVER_VARIABLES[2];
inline constexpr const DRIVER_VARIABLE &BUILD_ID_VARIABLE = DRIVER_VARIABLES[3];
inline constexpr const DRIVER_VARIABLE &UUID_OVERRIDE_VARIABLE = DRIVER_VARIABLES[4];
inline constexpr const DRIVER_VARIABLE &PLATFORM_LANG_VARIABLE = DRIVER_VARIABLES[5];
static_assert(sizeof(DRIVER_VARIABLES) / sizeof(DRIVER_VARIABLES[0]) == 6);
static_assert(MUD_VARIABLE.Name == MUD_VARIABLE_NAME && TAGS_VARIABLE.Name == TAGS_VARIABLE_NAME &&
              FACTORY_CONFIG_VARIABLE.Name == FACTORY_CONFIG_VARIABLE_NAME &&
              BUILD_ID_VARIABLE.Name == BUILD_ID_VARIABLE_NAME &&
              UUID_OVERRIDE_VARIABLE.Name == UUID_OVERRIDE_VARIABLE_NAME &&
              PLATFORM_LANG_VARIABLE.Name == PLATFORM_LANG_VARIABLE_NAME);

// The row of the variable Name under Guid; NULL for a variable the driver does not read.
inline constexpr const DRIVER_VARIABLE *FindDriverVariable(const CHAR16 *Name,
                                                           const EFI_GUID &Guid) {
  for (const DRIVER_VARIABLE &Variable : DRIVER_VARIABLES) {
    const CHAR16 *A = Variable.Name;
    const CHAR16 *B = Name;
    while (*A != 0 && *A == *B) {
      A++;
      B++;
    }
    const EFI_GUID &Other = *Variable.Guid;
    bool SameGuid = Other.Data1 == Guid.Data1 && Other.Data2 == Guid.Data2 &&
                    Other.Data3 == Guid.Data3;
    for (UINTN Byte = 0; Byte < sizeof(Guid.Data4); Byte++) {
      SameGuid = SameGuid && Other.Data4[Byte] == Guid.Data4[Byte];
    }
    if (*A == *B && SameGuid) {
      return &Variable;
    }
  }
  return nullptr;
}
