// What the driver's FFS file waits for: the protocols its dependency expression names, in the
// expression's order, with the names fvpack info shows them by. The driver locates the first
// five at entry; the variable and variable-write architectural protocols are there once the
// variable services it reads and writes through work. make image's FFS_DEPEX lists the same
// GUIDs as text (tests/FvPackTest.cpp checks the built expression against this table).
//
// Header-only constant data for the tools and tests: the image holds none of it.
#pragma once

#include "firmware/Hii.h"
#include "firmware/Pcd.h"
#include "firmware/PlatformProtocols.h"
#include "firmware/Smbios.h"
#include "firmware/Uefi.h"

inline constexpr EFI_GUID gEfiVariableArchProtocolGuid = {
    0x1E5668E2, 0x8481, 0x11D4, {0xBC, 0xF1, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};
inline constexpr EFI_GUID gEfiVariableWriteArchProtocolGuid = {
    0x6441F818, 0x6362, 0x4E44, {0xB5, 0x70, 0x7D, 0xBA, 0x31, 0xDD, 0x24, 0x53}};

struct DRIVER_DEPEX_PROTOCOL {
  const EFI_GUID *Guid;
  const char *Name;
};

inline constexpr DRIVER_DEPEX_PROTOCOL DRIVER_DEPEX[] = {
    {&gEfiSmbiosProtocolGuid.Guid, "SMBIOS protocol"},
    {&gEfiHiiDatabaseProtocolGuid.Guid, "HII database protocol"},
    {&gEfiHiiStringProtocolGuid.Guid, "HII string protocol"},
    {&gPcdProtocolGuid.Guid, "PCD protocol"},
    {&gPlatformServicesProtocolGuid.Guid, "platform services protocol"},
    {&gEfiVariableArchProtocolGuid, "variable architectural protocol"},
    {&gEfiVariableWriteArchProtocolGuid, "variable write architectural protocol"},
};
