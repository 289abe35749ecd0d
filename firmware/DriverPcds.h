// The dynamic PCD tokens the driver reads and writes, as the platform declares them: token
// number, width and, for a pointer token, the largest buffer it takes. The record fillers use
// the numbers; the host firmware declares its PCD database from the table, and the boot test's
// PCD wrapper serves exactly these tokens.
#pragma once

#include "firmware/Uefi.h"

inline constexpr UINTN PcdBaseboardProductId = 58;     // read: the baseboard product value
inline constexpr UINTN PcdBiosBuildString = 284;       // the BIOS build number, UCS-2
inline constexpr UINTN PcdFirmwareVendorString = 285;  // the vendor name, UCS-2
inline constexpr UINTN PcdBiosVersionLead = 311;
inline constexpr UINTN PcdBiosMajorRelease = 312;
inline constexpr UINTN PcdBiosPackedVersion = 318;

// Width in bytes; 0 for a pointer token.
inline constexpr UINT8 PCD_POINTER_WIDTH = 0;

struct DRIVER_PCD {
  UINTN Token;
  UINT8 Width;
  UINT16 MaxSize;  // pointer tokens: the largest buffer SetPtr accepts
};

inline constexpr DRIVER_PCD DRIVER_PCDS[] = {
    {PcdBaseboardProductId, 2, 0},
    {PcdBiosBuildString, PCD_POINTER_WIDTH, 16},
    {PcdFirmwareVendorString, PCD_POINTER_WIDTH, 256},
    {PcdBiosVersionLead, 2, 0},
    {PcdBiosMajorRelease, 2, 0},
    {PcdBiosPackedVersion, 4, 0},
};
