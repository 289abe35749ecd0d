// The subcommands of boot-check, each in a file of its own; Main.cpp reads the command line.
// Each takes the arguments after its name and returns the exit status: 0 when everything held,
// 1 when a check failed, 2 for a usage error (after printing the usage). An input that cannot
// be used throws (InputError, or what the host units throw for a bad description).
#pragma once

#include <string>
#include <vector>

namespace bootcheck {

using Arguments = std::vector<std::string>;

int Usage();

int ScenarioCommand(const Arguments &Args);  // scenario DESCRIPTION.json OUT.bin [--continue]
int VerifyCommand(const Arguments &Args);    // verify DESCRIPTION.json SERIAL.log [options]
int DumpCommand(const Arguments &Args);      // dump SERIAL.log FILE
int EventsCommand(const Arguments &Args);    // events SERIAL.log
int CostsCommand(const Arguments &Args);     // costs SERIAL.log
int VariantCommand(const Arguments &Args);   // variant PLATFORM.efi BOOT.efi PLATFORM_BASE BOOT_BASE

}  // namespace bootcheck
