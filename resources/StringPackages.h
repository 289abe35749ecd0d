// The driver's string packages in the form HiiAddPackages takes: a UINT32 length that counts
// itself, then the packages back to back.
#pragma once

#include "firmware/Uefi.h"

// Lays the packages out in the driver's own memory and returns them; every call gives the same
// 1143 bytes.
const UINT8 *DriverStringPackages();
