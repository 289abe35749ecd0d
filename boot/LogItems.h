// The serial log's vocabulary: every item the boot programs and the OS boot's init
// (boot/os/init) print on the serial console, with the format of its line, and the markers and
// byte lines around the items. The boot programs print by these names and tools/boot-check
// reads by the same; init, a shell script, cannot include this file, so
// tests/LogVocabularyTest.cpp checks its lines, and the boot scripts' readings, against the
// table. A new item is a row here first.
//
// A line that matters starts with "@@". An item is "@@ " and its kind, then its fields, each
// after one space; no field holds a space. Bytes follow their item as "@@+ " lines of at most
// BOOT_LOG_HEX_BYTES_PER_LINE bytes in upper-case hex (the boot programs), or as "@@= " lines
// of base64 (init). A marker stands alone on its line. Freestanding, no types of the firmware
// or the C++ library: the boot programs and the host tools both take it.
#pragma once

// Line starts: every line that matters holds BOOT_LOG_LINE_START, and starts there.
inline constexpr char BOOT_LOG_LINE_START[] = "@@";
inline constexpr char BOOT_LOG_ITEM_START[] = "@@ ";
inline constexpr char BOOT_LOG_HEX_START[] = "@@+ ";
inline constexpr char BOOT_LOG_BASE64_START[] = "@@= ";
inline constexpr unsigned BOOT_LOG_HEX_BYTES_PER_LINE = 32;

// Markers.
inline constexpr char BOOT_LOG_LOADER[] = "@@LOADER";          // the loader began
inline constexpr char BOOT_LOG_LOADER_END[] = "@@LOADER-END";  // the loader's last line
inline constexpr char BOOT_LOG_BEGIN[] = "@@BEGIN";            // the dump app began
inline constexpr char BOOT_LOG_END[] = "@@END";                // the dump app ended

// Item kinds.
inline constexpr char BOOT_LOG_EP3[] = "ep3";
inline constexpr char BOOT_LOG_TABLE3[] = "table3";
inline constexpr char BOOT_LOG_EP2[] = "ep2";
inline constexpr char BOOT_LOG_TABLE2[] = "table2";
inline constexpr char BOOT_LOG_RECORD[] = "record";
inline constexpr char BOOT_LOG_PUBLISHED[] = "published";
inline constexpr char BOOT_LOG_STORED[] = "stored";
inline constexpr char BOOT_LOG_RECORDER[] = "recorder";
inline constexpr char BOOT_LOG_RECORDER_MISSING[] = "recorder-missing";
inline constexpr char BOOT_LOG_COSTS[] = "costs";
inline constexpr char BOOT_LOG_IMAGE[] = "image";
inline constexpr char BOOT_LOG_OS_START[] = "os-start";
inline constexpr char BOOT_LOG_FV[] = "fv";
inline constexpr char BOOT_LOG_PROCESS[] = "process";
inline constexpr char BOOT_LOG_WITHHOLD[] = "withhold";
inline constexpr char BOOT_LOG_REINSTALL[] = "reinstall";
inline constexpr char BOOT_LOG_DISPATCH[] = "dispatch";
inline constexpr char BOOT_LOG_DRIVER_PATH[] = "driver-path";
inline constexpr char BOOT_LOG_OS_BEGIN[] = "os-begin";
inline constexpr char BOOT_LOG_OS_FILE[] = "os-file";
inline constexpr char BOOT_LOG_OS_WRITE[] = "os-write";
inline constexpr char BOOT_LOG_OS_END[] = "os-end";

// What follows an item's line.
enum BOOT_LOG_AFTER { BootLogNothing, BootLogHex, BootLogBase64 };

// One kind of item. Format names its fields after the kind, in order: a word in capitals is a
// value (a status and an address in hex, 16 digits; a handle in hex, 4; a count, a length or
// ticks in decimal), a word in small letters stands as it is, and A|B is either.
struct BOOT_LOG_KIND {
  const char *Kind;
  const char *Format;
  BOOT_LOG_AFTER After;
  const char *Writer;  // the program that prints it
};

inline constexpr BOOT_LOG_KIND BOOT_LOG_KINDS[] = {
    // The dump app, between its markers: the SMBIOS entry points and their tables, the producer's
    // records (OURS 1 for the driver's), the handles with the completion GUID, the driver's
    // variables as stored (data only for a status of success), the recorder's log and the
    // meter's account (boot/BootRecorder.h).
    {BOOT_LOG_EP3, "LENGTH", BootLogHex, "dump app"},
    {BOOT_LOG_TABLE3, "ADDRESS LENGTH", BootLogHex, "dump app"},
    {BOOT_LOG_EP2, "LENGTH", BootLogHex, "dump app"},
    {BOOT_LOG_TABLE2, "ADDRESS LENGTH", BootLogHex, "dump app"},
    {BOOT_LOG_RECORD, "HANDLE TYPE OURS", BootLogNothing, "dump app"},
    {BOOT_LOG_PUBLISHED, "COUNT", BootLogNothing, "dump app"},
    {BOOT_LOG_STORED, "NAME GUID STATUS ATTRIBUTES SIZE", BootLogHex, "dump app"},
    {BOOT_LOG_RECORDER, "LOG-BYTES DROPPED", BootLogHex, "dump app"},
    {BOOT_LOG_RECORDER_MISSING, "", BootLogNothing, "dump app"},
    {BOOT_LOG_COSTS, "SIZE", BootLogHex, "dump app"},
    // The loader: each image it ran (NAME "platform", "empty", "driver" or "dispatch", "dump",
    // "os"; the dispatch app prints "driver" too), and the kernel's load options.
    {BOOT_LOG_IMAGE, "NAME load LOAD-STATUS LOAD-TICKS start START-STATUS START-TICKS", BootLogNothing, "loader"},
    {BOOT_LOG_OS_START, "STATUS", BootLogNothing, "loader"},
    // The dispatch app (boot/FvDispatch.cpp).
    {BOOT_LOG_FV, "STATUS LENGTH FILE-GUID", BootLogNothing, "dispatch app"},
    {BOOT_LOG_PROCESS, "STATUS", BootLogNothing, "dispatch app"},
    {BOOT_LOG_WITHHOLD, "STATUS", BootLogNothing, "dispatch app"},
    {BOOT_LOG_REINSTALL, "STATUS", BootLogNothing, "dispatch app"},
    {BOOT_LOG_DISPATCH, "ROUND STATUS STARTED RECORDS-BEFORE RECORDS-AFTER PUBLISHED EVENT-BYTES",
     BootLogNothing, "dispatch app"},
    {BOOT_LOG_DRIVER_PATH, "LENGTH", BootLogHex, "dispatch app"},
    // init, after the kernel started: its files (bytes only when present) and its writes.
    {BOOT_LOG_OS_BEGIN, "KERNEL", BootLogNothing, "init"},
    {BOOT_LOG_OS_FILE, "KIND NAME SIZE|absent|unreadable", BootLogBase64, "init"},
    {BOOT_LOG_OS_WRITE, "NAME STATUS", BootLogNothing, "init"},
    {BOOT_LOG_OS_END, "", BootLogNothing, "init"},
};

namespace boot_log_detail {

constexpr bool SameText(const char *A, const char *B) {
  while (*A != 0 && *A == *B) {
    A++;
    B++;
  }
  return *A == *B;
}

// Stands in for a field or a kind that is not in the table: a constant expression cannot call
// it, so such a name fails the build.
inline unsigned NotInTheTable() { return ~0u; }

}  // namespace boot_log_detail

// The row of Kind.
consteval const BOOT_LOG_KIND &BootLogKind(const char *Kind) {
  for (const BOOT_LOG_KIND &Row : BOOT_LOG_KINDS) {
    if (boot_log_detail::SameText(Row.Kind, Kind)) {
      return Row;
    }
  }
  boot_log_detail::NotInTheTable();
  return BOOT_LOG_KINDS[0];
}

// Where Name stands on a line of Kind: the kind is field 0, its first field 1.
consteval unsigned BootLogField(const char *Kind, const char *Name) {
  const char *Format = BootLogKind(Kind).Format;
  unsigned Index = 1;
  while (*Format != 0) {
    const char *End = Format;
    while (*End != 0 && *End != ' ') {
      End++;
    }
    const char *Wanted = Name;
    const char *At = Format;
    while (At != End && *Wanted != 0 && *At == *Wanted) {
      At++;
      Wanted++;
    }
    if (At == End && *Wanted == 0) {
      return Index;
    }
    Format = *End == ' ' ? End + 1 : End;
    Index++;
  }
  return boot_log_detail::NotInTheTable();
}
