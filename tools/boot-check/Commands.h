// The subcommands of boot-check, each in a file of its own; Main.cpp reads the command line.
// Each takes the arguments after its name and returns the exit status: 0 when everything held,
// 1 when a check failed, 2 for a usage error (after printing the usage). An input that cannot
// be used throws (InputError, or what the host units throw for a bad description).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace bootcheck {

using Arguments = std::vector<std::string>;

// "boot-check: MESSAGE", the usage error named, then the usage, on standard error; returns 2.
int Usage(const std::string &Message);

// Reads Args from First on as OPTION VALUE pairs, each value into the string Options names for
// its option. Returns "" or the usage error, worded "COMMAND: ...".
std::string ReadValueOptions(const Arguments &Args, size_t First,
                             const std::map<std::string, std::string *> &Options,
                             const std::string &Command);

// scenario DESCRIPTION.json OUT.bin [--continue] [--platform-data]
int ScenarioCommand(const Arguments &Args);
int VerifyCommand(const Arguments &Args);    // verify DESCRIPTION.json SERIAL.log [options]
int DumpCommand(const Arguments &Args);      // dump SERIAL.log FILE
int EventsCommand(const Arguments &Args);    // events SERIAL.log
int CostsCommand(const Arguments &Args);     // costs SERIAL.log
int VariantCommand(const Arguments &Args);   // variant PLATFORM.efi BOOT.efi PLATFORM_BASE BOOT_BASE
// The driver's calls a fault can fail on a description, as the host counts them (FreePool
// excepted): "NAME SERVICE CALL" a line; --spread, a subset of each service's calls (the first,
// the last and three in between); --write DIR, each as DIR/NAME.json, the description with
// that boot.failCall (Faults.cpp).
int FaultPointsCommand(const Arguments &Args);  // fault-points DESCRIPTION.json [options]
int GenerateCommand(const Arguments &Args);  // generate SEED COUNT DIR (Generate.cpp)
// The OS boot's (OsView.cpp): the efivarfs names of the driver's variables, one a line; the
// guest's files as folders of DIR: dmi-tables (as /sys/firmware/dmi/tables), dmi-id (as
// /sys/class/dmi/id), efivars (the driver's variables as /sys/firmware/efi/efivars shows them),
// staged and efivars-written (the files init wrote through efivarfs, and what it read back).
int OsVariablesCommand(const Arguments &Args);  // os-variables
int OsFilesCommand(const Arguments &Args);      // os-files SERIAL.log DIR
// An OS boot with no boot programs (the driver in the platform's flash): what Linux showed,
// checked against the host run on the description with the driver's variables of --store
// (efivarfs files; none without it), as verify --os-files checks it, every record of the
// driver's types in the kernel's table taken as the driver's (OsView.cpp).
// os-verify DESCRIPTION.json SERIAL.log --os-files DIR [--store DIR]
int OsVerifyCommand(const Arguments &Args);

}  // namespace bootcheck
