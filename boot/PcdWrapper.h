// The PCD wrapper: OVMF's PCD protocol handed over to a copy whose members serve the driver's
// tokens (firmware/DriverPcds.h, declared as the host declares them) with the scenario's values
// to the driver's calls, so that no call of the driver reaches OVMF's PCD database; every other
// caller's call goes on to OVMF, whatever its token number (OVMF's own database has a token 58
// of its own). A call is the driver's when it returns into the driver's loaded image. Every call
// is recorded and metered.
#pragma once

#include "boot/BootScenario.h"

// Which loaded images are the driver's.
enum PCD_CALLERS : UINT32 {
  // The file named as the driver's FFS file is (FFS_NAME of the Makefile) in a firmware volume:
  // the platform driver in flash, whose driver the DXE core dispatches from the same volume.
  PcdCallersDriverFile,
  // That, or an image loaded from a file on a drive: the test platform, whose tests load the
  // driver (and the builds of it they try) from their disk.
  PcdCallersDriverFileOrDisk,
};

// Declares the served tokens with the scenario's values (a scenario token that the driver
// declares otherwise is reported and left out) and puts the wrapper in OVMF's place, serving
// the images Callers names.
EFI_STATUS WrapPcd(const BOOT_SCENARIO_HEADER &Scenario, PCD_CALLERS Callers);
