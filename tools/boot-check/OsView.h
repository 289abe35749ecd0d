// The OS side of boot-check (OsView.cpp): scenarios with the keys only the boot test
// reads, the check that the driver is the platform's one identity publisher, and what Linux
// showed of the firmware on an OS boot (boot/os/init), checked against the host build.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/Description.h"
#include "host/HostFirmware.h"
#include "tools/boot-check/BootLog.h"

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

// Sets the flags and the fault the boot keys call for in a scenario file's header
// (boot/BootScenario.h).
void ApplyBootKeys(std::vector<uint8_t> &ScenarioFile, const BootKeys &Boot);

// The test platform's number of a service the host counts (BOOT_FAULT_SERVICE), BootFaultNone
// for a name it does not know.
uint32_t FaultServiceNumber(const std::string &Service);

// A check's outcome, for verify to count and show.
struct Outcome {
  bool Holds;
  std::string What;
};

// Whether the records of the driver's types (0, 1, 2, 3, 11, 13) in Table (structures from the
// table's start) are the driver's alone: those at Ours. With Keep, the scenario keeps the
// platform's own, and the outcome is that some are there. Whose names the table in the text.
std::vector<Outcome> CheckIdentityPublisher(const std::vector<uint8_t> &Table,
                                            const std::vector<uint16_t> &Ours, bool Keep,
                                            const std::string &Whose);

// What the kernel showed on an OS boot (the log's init part, from "os-begin" to "os-end"; the
// caller prints the title "The OS boot:" first), against the host build: the
// table it holds (the firmware's, with the driver's records equal to the host's but for the
// handles, conforming as smbios-check reads the guest's files), each /sys/class/dmi/id value
// as the kernel reads the records, and the driver's variables as efivarfs shows them (the
// store the host build left, and reproducing the kernel's records when the host build runs on
// them, as smbios-sim --efivars does). An empty FirmwareTable is a boot with no dump app (the
// driver in flash, os-verify): every record of the driver's types in the kernel's table is then
// taken as the driver's, Ours is not read, and only the records the host published may be
// there. Writes the guest's files to FilesDir as os-files
// (Commands.h) does, and the description without the boot keys as FilesDir/description.json,
// for the machine check.
std::vector<Outcome> CheckOsView(const BootLog &Log, const Scenario &Scenario,
                                 const host::HostFirmware &Host,
                                 const std::vector<uint8_t> &FirmwareTable,
                                 const std::vector<uint16_t> &Ours, const std::string &FilesDir);

// What init wrote through efivarfs on an OS boot, as it read the files back: the driver's
// variables by name, for a boot that continues on the store this one left.
std::vector<std::pair<std::u16string, host::Variable>> OsWrites(const BootLog &Log);

}  // namespace bootcheck
