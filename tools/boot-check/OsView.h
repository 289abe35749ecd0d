// The OS side of boot-check (OsView.cpp): the check that the driver is the platform's one
// identity publisher, and what Linux showed of the firmware on an OS boot (boot/os/init),
// checked against the host build.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/description/Description.h"
#include "host/firmware/HostFirmware.h"
#include "tools/boot-check/BootLog.h"
#include "tools/boot-check/Scenario.h"

namespace bootcheck {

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

// os-files: the guest's files of init's part of Log as folders of Dir, one a kind (Commands.h),
// each kind's folder made afresh. A log whose init did not run to its end, or whose lines name
// a kind init does not print, a name that is not a plain file name or a size that is not a
// number, is an InputError naming the line, and nothing is written.
void WriteOsFiles(const BootLog &Log, const std::string &Dir);

// What init wrote through efivarfs on an OS boot, as it read the files back: the driver's
// variables by name, for a boot that continues on the store this one left.
std::vector<std::pair<std::u16string, host::Variable>> OsWrites(const BootLog &Log);

}  // namespace bootcheck
