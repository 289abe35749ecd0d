// The record table: every SMBIOS record the driver publishes, as a byte template for its
// formatted area, the string slots that become its string set, and the functions that fill and
// release those strings.
#pragma once

#include "firmware/SmbiosLayout.h"
#include "firmware/Uefi.h"
#include "records/RecordTemplates.h"

typedef VOID (*RECORD_FILL)();
typedef VOID (*RECORD_RELEASE)(const CHAR8 **Strings);

struct SMBIOS_RECORD_ENTRY {
  // Formatted area: byte 0 type, byte 1 its length, bytes 2-3 the handle (the producer assigns
  // it). Writable: fill functions patch their own row's template.
  UINT8 *Template;
  // NULL-terminated slot array; slot k becomes string number k + 1 and the set ends at the
  // first empty slot.
  const CHAR8 **Strings;
  RECORD_FILL Fill;
  RECORD_RELEASE Release;
};

// Six rows (types 0, 1, 2, 3, 11, 13) and a terminating row whose fields are all NULL.
inline constexpr UINTN RECORD_COUNT = 6;
extern SMBIOS_RECORD_ENTRY mRecordTable[RECORD_COUNT + 1];
