// The machine check: does a machine's SMBIOS table hold what the driver publishes on its
// platform? Run by smbios-sim --compare and smbios-id check.
#pragma once

#include <ostream>
#include <string>

#include "host/description/Description.h"

namespace host {

// The description at DescriptionPath, with the driver's variables those of the efivarfs folder
// at EfivarsPath when one is given (the ones the description states give way to them, present or
// not). Throws DescriptionError for either that cannot be used.
PlatformDescription LoadPlatformWithEfivars(const std::string &DescriptionPath,
                                            const std::string &EfivarsPath);

// Runs the driver on the platform twice (its handles from 0 and from another base) and compares
// what it published with the table at TablePath (a dmidecode dump, or a folder laid out as
// /sys/firmware/dmi/tables), and the hardware IDs (CHIDs) the two tables give: each difference
// and a summary line on Out. Returns 0 when the table holds the records and gives the same
// hardware IDs, 1 when it does not, 2 when something could not be read or run (the message,
// after "Program: ", on Err).
int CheckMachine(const PlatformDescription &Description, const std::string &TablePath,
                 std::ostream &Out, std::ostream &Err, const std::string &Program);

}  // namespace host
