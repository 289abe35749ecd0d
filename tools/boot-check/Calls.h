// The calls the recorder kept, as the host firmware keeps the same calls: the shared formatters
// of host/firmware/Report.h then word both firmwares' accounts alike.
#pragma once

#include <string>

#include "host/firmware/HiiDatabase.h"
#include "host/firmware/HostFirmware.h"
#include "host/firmware/Report.h"
#include "tools/boot-check/BootLog.h"

namespace bootcheck {

host::PcdWrite PcdCall(const Event &Pcd);
host::BuildStringCall BuildStringCall(const Event &Call);
// How the build-string call was handed its interface pointer.
std::string ThisName(const Event &Call);
// The bytes before and after are the platform's to read only when it wrote.
host::FillUuidCall FillUuidCall(const Event &Call);
// Where the UUID lay in the record FillUuid was handed.
std::string UuidPlace(const Event &Call);
// A variable written, or found: its data as far as the recorder kept it.
host::VariableWrite VariableCall(const Event &Call);
host::HiiDatabase::StringRequest StringRequest(const Event &Call);
std::string StringRequestLine(const host::HiiDatabase::StringRequest &Request);

// What a line of verify shows of the driver's calls: OVMF's pool does not say where a buffer
// ends, and both firmwares know the bytes FillUuid found and a variable's data.
inline constexpr host::LineFacts kBothFirmwares = {false, true};

// The fault the platform injected: "GetVariable call 3: EFI_DEVICE_ERROR".
std::string FaultLine(const Event &Fault);

// The text of a set-up step or of an error: ASCII up to its NUL or the event's end.
std::string AsciiText(const Bytes &Data);
// One event as "boot-check events" lists it: the phase, the kind and what it says.
std::string EventLine(const Event &Recorded);

}  // namespace bootcheck
