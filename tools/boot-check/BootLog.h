// The serial log of one boot as the dump app printed it, read back: its "@@" items (the
// vocabulary of boot/LogItems.h), the recorder's events and the meter's account (in the layouts
// of boot/BootRecorder.h), the SMBIOS table the firmware held, the producer's records and the
// images the loader ran. This is boot-check's one reader of a log: every command reads its log
// once, here, and asks these functions for what it holds (OsView.cpp for init's part).
#pragma once

#include <cstdint>
#include <cstring>
#include <istream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "boot/BootRecorder.h"
#include "boot/LogItems.h"
#include "firmware/Uefi.h"

namespace bootcheck {

using Bytes = std::vector<uint8_t>;

// An input that cannot be used: a log, a description or an image. boot-check exits with 2.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------------
// The serial log

struct Item {
  size_t LineNumber = 0;            // of its line in the log, from 1
  std::vector<std::string> Fields;  // the kind first
  Bytes Blob;                       // its "@@+ " lines
  // Its "@@= " lines, base64 as init printed it (OsView.cpp decodes them): the line's number
  // in the log and its text.
  std::vector<std::pair<size_t, std::string>> Base64;
};

struct BootLog {
  std::string Path;         // as the log was named, for what is thrown
  std::vector<Item> Items;  // every "@@ " line, in order, with the bytes that followed it
  bool Loader = false, LoaderEnd = false, Begin = false, End = false;

  std::vector<const Item *> All(const std::string &Kind) const {
    std::vector<const Item *> Found;
    for (const Item &Line : Items) {
      if (!Line.Fields.empty() && Line.Fields[0] == Kind) {
        Found.push_back(&Line);
      }
    }
    return Found;
  }
  const Item *First(const std::string &Kind) const {
    std::vector<const Item *> Found = All(Kind);
    return Found.empty() ? nullptr : Found.front();
  }
};

BootLog ReadLog(const std::string &Path);
// The same from a stream, Path naming it in what is thrown.
BootLog ReadLog(std::istream &Stream, const std::string &Path);
// Field Index of an item as a number, or as a status (hexadecimal); throws InputError when the
// item has too few fields.
uint64_t Number(const Item &Line, size_t Index, int Base = 10);
EFI_STATUS StatusField(const Item &Line, size_t Index);
const std::string &Field(const Item &Line, size_t Index);
std::u16string Ucs2FromBytes(const Bytes &Data, size_t Offset, size_t Size);
std::u16string Ucs2FromAscii(const std::string &Text);

// ---------------------------------------------------------------------------------------------
// What the recorder kept and the meter's account, read through the layouts the test platform
// wrote them with (boot/BootRecorder.h): the dump app prints their bytes after
// "@@ recorder LOG-BYTES DROPPED" and "@@ costs SIZE".

// One event of the recorder's log: its header and the payload after it, padding included.
struct Event {
  BOOT_EVENT Header;
  Bytes Payload;

  // The fixed part of the payload, the kind's BOOT_..._EVENT.
  template <typename Fixed>
  Fixed Head() const {
    Fixed Out;
    std::memcpy(&Out, Part(0, sizeof(Out)).data(), sizeof(Out));
    return Out;
  }
  // Size bytes of the payload from Offset.
  Bytes Part(size_t Offset, size_t Size) const {
    if (Offset > Payload.size() || Size > Payload.size() - Offset) {
      throw InputError("a recorded " + KindName() + " event of " +
                       std::to_string(Payload.size()) + " bytes holds no " +
                       std::to_string(Size) + " bytes at " + std::to_string(Offset));
    }
    return Bytes(Payload.begin() + static_cast<long>(Offset),
                 Payload.begin() + static_cast<long>(Offset + Size));
  }
  std::string KindName() const {
    return Header.Kind < BOOT_EVENT_KINDS ? BOOT_EVENT_NAMES[Header.Kind]
                                          : "kind-" + std::to_string(Header.Kind);
  }
};

struct Recording {
  bool Present = false;  // the dump has the recorder's log
  uint64_t Dropped = 0;  // events that did not fit
  std::vector<Event> Events;

  // The events of one kind, in one phase (or all phases for -1).
  std::vector<const Event *> Of(UINT16 Kind, int Phase) const {
    std::vector<const Event *> Found;
    for (const Event &Each : Events) {
      if (Each.Header.Kind == Kind && (Phase < 0 || Each.Header.Phase == Phase)) {
        Found.push_back(&Each);
      }
    }
    return Found;
  }
};

Recording ReadRecording(const BootLog &Log);
// The meter's account, when the dump has one.
std::optional<BOOT_COSTS> ReadCosts(const BootLog &Log);

// ---------------------------------------------------------------------------------------------
// The SMBIOS table

struct Structure {
  uint16_t Handle;
  uint8_t Type;
  Bytes Data;  // formatted area, strings, double NUL
};

// The structures from the start of Table up to and including the end-of-table structure.
std::vector<Structure> WalkTable(const Bytes &Table, size_t *TableEnd);

// An entry point the dump app printed with the structure table it points at, as printed.
struct PrintedTable {
  std::string EntryKind;  // BOOT_LOG_EP3 or BOOT_LOG_EP2
  Bytes EntryPoint, Table;
};

struct FirmwareTable {
  uint8_t Major = 0, Minor = 0;
  Bytes Table;  // up to the end-of-table structure
  std::vector<Structure> Structures;
  PrintedTable Printed3;                // the SMBIOS 3.0 entry point and its table
  std::optional<PrintedTable> Printed2;  // the 2.1 one's, when the firmware keeps one
  std::optional<Bytes> Table2;           // the 2.1 table, printed with or without its entry point
};

// The SMBIOS 3.0 table the dump app printed, and the 2.1 one beside it.
FirmwareTable ReadTable(const BootLog &Log);
// The table as a dmidecode --from-dump file.
Bytes DumpOf(const FirmwareTable &Table);

// The producer's records as the dump app listed them, in its order: each one's handle and type,
// and whether the driver under test produced it.
struct ProducerRecord {
  uint16_t Handle;
  uint8_t Type;
  bool Ours;
};

std::vector<ProducerRecord> ProducerRecords(const BootLog &Log);

// ---------------------------------------------------------------------------------------------
// The images the loader loaded and started, by name ("platform", "empty", "driver", "dump")

struct ImageRun {
  EFI_STATUS LoadStatus, StartStatus;
  uint64_t LoadTicks, StartTicks;
};

std::map<std::string, ImageRun> Images(const BootLog &Log);

Bytes ReadBytes(const std::string &Path);

}  // namespace bootcheck
