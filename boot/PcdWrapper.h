// The PCD wrapper: OVMF's PCD protocol handed over to a copy whose members serve the driver's
// tokens (firmware/DriverPcds.h, declared as the host declares them) with the scenario's values,
// so that no call of the driver reaches OVMF's PCD database; every other token goes on to OVMF.
// Every call is recorded and metered.
#pragma once

#include "boot/BootScenario.h"

// Declares the served tokens with the scenario's values (a scenario token that the driver
// declares otherwise is reported and left out) and puts the wrapper in OVMF's place.
EFI_STATUS WrapPcd(const BOOT_SCENARIO_HEADER &Scenario);
