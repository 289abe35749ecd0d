// The OS side of boot-check (tools/boot-check-os.cpp): scenarios with the keys only the boot test
// reads, the check that the driver is the platform's one identity publisher, and what the OS
// boot (boot/os/) needs of the host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/Description.h"

namespace bootos {

// The scenario's "boot" object, which the boot test reads and the description reader never
// sees: {"keepPlatformRecords": true} keeps the records of the driver's types that OVMF and
// QEMU's tables added, so the scenario shows what a reader of such a table sees.
struct BootKeys {
  bool KeepPlatformRecords = false;
};

struct Scenario {
  host::PlatformDescription Description;
  std::string DescriptionText;  // the description as the other tools take it: no boot keys
  BootKeys Boot;
};

// A platform description, with the boot keys taken out before the description reader reads the
// rest. A "boot" that is not an object, or holds another key or a value of another type, is a
// host::DescriptionError naming the key.
Scenario LoadScenario(const std::string &Path);

// Sets the flags the boot keys call for in a scenario file's header (boot/BootScenario.h).
void ApplyBootKeys(std::vector<uint8_t> &ScenarioFile, const BootKeys &Boot);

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

// The subcommands of boot-check that are the OS boot's: true when Arguments[0] names one, with
// its exit status in *Status.
//   boot-check os-variables         the efivarfs names of the driver's variables, one a line
bool RunOsCommand(const std::vector<std::string> &Arguments, int *Status);

}  // namespace bootos
