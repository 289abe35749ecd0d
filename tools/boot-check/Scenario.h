// boot-check's scenarios (Scenario.cpp): a platform description with the keys only the boot
// test reads, and the scenario file's header those keys set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/description/Description.h"
#include "host/firmware/HostFirmware.h"

namespace bootcheck {

// A call the boot fails: the driver's call number Call (1-based, from its entry) of Service (a
// name of BOOT_FAULT_NAMES, the host's for it) answers Status without the service doing its
// work.
struct FaultPoint {
  std::string Service;
  uint64_t Call = 0;
  EFI_STATUS Status = EFI_SUCCESS;
};

// The scenario's "boot" object, which the boot test reads and the description reader never
// sees: {"keepPlatformRecords": true} keeps the records of the driver's types that OVMF and
// QEMU's tables added, so the scenario shows what a reader of such a table sees;
// {"failCall": {"service": "GetVariable", "call": 3, "status": "EFI_DEVICE_ERROR"}} fails that
// call of the driver's in OVMF and in the host run alike (status: by default what a failing
// service of that kind answers, host::FailureOf).
struct BootKeys {
  bool KeepPlatformRecords = false;
  std::optional<FaultPoint> FailCall;
};

struct Scenario {
  host::PlatformDescription Description;
  std::string DescriptionText;  // the description as the other tools take it: no boot keys
  BootKeys Boot;
};

// A platform description, with the boot keys taken out before the description reader reads the
// rest. A "boot" that is not an object, or holds another key or a value of another type (a
// failCall with a service the platform cannot fail, call 0, or a status the host does not
// know), is a host::DescriptionError naming the key.
Scenario LoadScenario(const std::string &Path);

// boot-check scenario's file for the description at Path: what OVMF cannot hold refused (an
// InputError), the boot keys applied; Continue, a boot on the store an earlier one left (no
// variables); PlatformData, the flash platform driver's data file (no variables, the identity
// block's bytes zero).
std::vector<uint8_t> ScenarioFileOf(const std::string &Path, bool Continue, bool PlatformData);

// Sets the flags and the fault the boot keys call for in a scenario file's header
// (boot/BootScenario.h).
void ApplyBootKeys(std::vector<uint8_t> &ScenarioFile, const BootKeys &Boot);

// The test platform's number of a service the host counts (BOOT_FAULT_SERVICE), BootFaultNone
// for a name it does not know.
uint32_t FaultServiceNumber(const std::string &Service);

}  // namespace bootcheck
