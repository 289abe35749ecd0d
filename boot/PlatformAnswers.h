// The platform protocols the driver consumes, answering as the host firmware's do
// (host/firmware/HostPlatformProtocols.cpp) with a scenario's answers: the language index, the
// build string and the platform services (FillUuid). The test platform driver and the platform
// driver in flash both install them; every answer goes through the meter and the recorder, which
// the platform in flash links as ones that keep nothing (boot/QuietPlatform.cpp).
#pragma once

#include "boot/BootScenario.h"

template <typename T, T... Values>
struct INTEGER_SEQUENCE {};

// The scenario file read into Buffer (Used bytes, 8-aligned), when it is one whose header and PCD
// table lie inside what was read; else NULL.
const BOOT_SCENARIO_HEADER *ScenarioIn(const VOID *Buffer, UINTN Used);

// A protocol on a new handle of its own.
EFI_STATUS InstallOnNewHandle(const EFI_GUID &Guid, VOID *Interface);

// Installs the protocols the scenario's flags name, each on a new handle, in the host firmware's
// order (language index, build string, platform services), each step recorded as a set-up step.
// The protocols answer from Scenario, which stays where it is as long as they are installed.
VOID InstallPlatformProtocols(const BOOT_SCENARIO_HEADER &Scenario);
