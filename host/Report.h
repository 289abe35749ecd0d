// Human-readable accounts of what a driver run left in the host firmware.
#pragma once

#include <string>

#include "host/HostFirmware.h"
#include "host/Text.h"

namespace host {

// The SMBIOS type's name as dmidecode titles it ("BIOS Information", ...), or "type N".
std::string SmbiosTypeName(uint8_t Type);

// Per record: type, handle, formatted area in hex, then the string set.
std::string FormatRecords(const HostFirmware &Firmware);

// What the run handed to the rest of the platform, in call order within each kind: PCD writes,
// build strings, FillUuid calls and variable writes, each with the status it got.
std::string FormatSideEffects(const HostFirmware &Firmware);

// UCS-2 text for a report: printable ASCII as it is, anything else as \uXXXX.
std::string ShowUcs2(const std::u16string &Text);

}  // namespace host
