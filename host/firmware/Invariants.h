// What a driver run must leave behind whatever failed on the way: the checks the fault sweep
// and the fuzzer apply after every run.
#pragma once

#include <string>
#include <vector>

#include "host/firmware/HostFirmware.h"

namespace host {

// Each problem as a line; empty when the run left what it may:
// - no error the firmware saw (bad frees, unexpected calls, malformed requests);
// - every pool buffer freed, except slot strings standing behind a slot that stayed empty, which
//   the driver never publishes and so never frees;
// - every published record conforming, except string numbers beyond a string set that such an
//   empty slot cut short, and the release date of an identity block whose date is no date;
// - the entry status that of the completion install, or EFI_NOT_FOUND without SMBIOS.
std::vector<std::string> CheckRunInvariants(const HostFirmware &Firmware, EFI_STATUS EntryStatus);

}  // namespace host
