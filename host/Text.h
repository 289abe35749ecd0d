// The host's text for the firmware's values, in one place for every report, tool and test:
// GUIDs (read and written as firmware/GuidText.h does for the standalone tools), statuses by
// name, numbers and bytes in hex. GUIDs also compare here, byte by byte, so they can key maps.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "firmware/Uefi.h"

namespace host {

bool operator<(const EFI_GUID &A, const EFI_GUID &B);
bool operator==(const EFI_GUID &A, const EFI_GUID &B);

// "8BE4DF61-93CA-11D2-AA0D-00E098032B8C": upper-case hex, no braces.
std::string GuidToString(const EFI_GUID &Guid);
// The GUID that text names, hex digits in either case; nothing for any other text (braces,
// white space or a digit too many included).
std::optional<EFI_GUID> ParseGuid(const std::string &Text);
// 16 bytes of a system UUID in SMBIOS order (the first three fields little-endian, as an
// EFI_GUID is stored) as dmidecode and Linux print it: lower-case hex,
// "3f6b2a91-7c4e-4d8a-b5e2-19c07a4d6e83".
std::string SmbiosUuidText(const uint8_t *Uuid);

// "EFI_NOT_FOUND"; a status without a name as "status 0x8000000000000037".
std::string StatusToString(EFI_STATUS Status);
// The statuses StatusToString knows by name, and the reverse: "EFI_DEVICE_ERROR" gives
// EFI_DEVICE_ERROR, an unknown name nothing.
const std::map<EFI_STATUS, std::string> &StatusNames();
std::optional<EFI_STATUS> StatusFromString(const std::string &Name);

// "0x1F": upper-case hex digits after "0x", at least Digits of them (leading zeros fill up).
std::string Hex(uint64_t Value, int Digits = 1);
// Count and its noun: "1 byte", "2 bytes" (One for 1, Many for any other count).
std::string Plural(size_t Count, const std::string &One, const std::string &Many);
// "01 A2 FF": bytes as two hex digits each, one space between them.
std::string HexText(const std::vector<uint8_t> &Bytes);
// UCS-2 text as UTF-8, each unit a character of the Basic Multilingual Plane.
std::string Utf8(const std::u16string &Text);
// Bytes of a string for a report, in double quotes: printable ASCII as it is, anything else
// (a quote and a backslash included) as \xNN.
std::string Quoted(const std::string &Bytes);
// The characters of UTF-8 text, or nothing for bytes that are not UTF-8 (a byte no sequence
// starts with, a sequence cut short, an overlong form, a surrogate, a point past U+10FFFF).
std::optional<std::u32string> CodePoints(const std::string &Text);

}  // namespace host
