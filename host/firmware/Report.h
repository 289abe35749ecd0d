// Human-readable accounts of what a driver run left in the host firmware.
#pragma once

#include <string>

#include "host/firmware/HostFirmware.h"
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

// The lines FormatSideEffects prints, one a call, each ending with the status the call got.
// LineFacts says what a line shows beyond the call's arguments: smbios-sim shows where the host
// pool's buffers end (the build string's, the one FillUuid's Record starts); the boot test,
// which compares the host with OVMF, whose pool does not tell, shows instead what both can: the
// bytes FillUuid found at Uuid and the data a variable write handed over.
struct LineFacts {
  bool PoolBuffers = true;
  bool Contents = false;
};
std::string PcdWriteLine(const PcdWrite &Write);
// This: how the call's This stood to the protocol, in ThisName's words.
std::string BuildStringLine(const BuildStringCall &Call, const std::string &This,
                            LineFacts Facts = {});
// Place: where Uuid pointed, in UuidPlace's words.
std::string FillUuidLine(const FillUuidCall &Call, const std::string &Place,
                         LineFacts Facts = {});
std::string VariableWriteLine(const VariableWrite &Write, LineFacts Facts = {});

// The pointers a call was handed, in words that mean the same in any firmware. This: "the
// protocol", "NULL" or "another pointer"; Uuid: "NULL", "a pointer, Record = NULL" or
// "Record + N". From the host firmware's own calls, or from what another firmware saw.
std::string ThisName(const BuildStringCall &Call, const HostFirmware &Firmware);
std::string ThisName(bool IsProtocol, bool IsNull);
std::string UuidPlace(const FillUuidCall &Call);
std::string UuidPlace(bool UuidNull, bool RecordNull, long long Offset);

// Data as a line can hold it: short data whole; longer data by its start, its last 16 bytes
// (the SystemUuid of a manufacturing record) and a hash of all of it, so two lines are equal
// exactly when the data are (but for a hash collision).
std::string DataText(const std::vector<uint8_t> &Data);

}  // namespace host
