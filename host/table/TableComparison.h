// Whether an SMBIOS table holds the records the driver publishes, read as a reader of the table
// reads them: each of the driver's records against the first structure of its type in the
// table, field by field under dmidecode's names, strings by their text.
//
// The records' own handles are the firmware's choice and are not compared. A handle-valued field
// (Chassis Handle, the contained object handles) is what the driver wrote there: a constant,
// which any table holds as it is whatever its handles are, or the handle of one of its own
// records, which a table holds as that record's handle there. Which of the two a field is shows
// in a second run on a firmware that hands out other handles: a field that moves with them names
// a record, one that stays is a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/firmware/SmbiosProducer.h"

namespace host {

struct TableComparison {
  // One line per difference, in the order of the driver's records, e.g.
  // "System Information, Serial Number: the table has "X", the driver publishes "Y"".
  std::vector<std::string> Lines;
  size_t Records = 0;   // the driver's records compared
  size_t Matching = 0;  // those the table holds once, every field equal
  size_t Fields = 0;    // fields that differ, over all records
  size_t Missing = 0;   // records of a type the table has none of
  size_t Repeated = 0;  // records of a type the table holds more than once

  bool AllMatch() const { return Records != 0 && Matching == Records; }
};

// Compares the structures of Table (its first Size bytes, walked up to the end-of-table
// structure) with the driver's records. Published and Renumbered are the same run's records on
// two firmwares that hand out different handles, in the order the driver added them. A walk
// that stops at a structure that is not whole reads nothing after it, and says so in a line of
// its own (not counted as a difference: what comes after is another producer's or nothing).
TableComparison CompareTable(const std::vector<SmbiosRecord> &Published,
                             const std::vector<SmbiosRecord> &Renumbered, const uint8_t *Table,
                             size_t Size);

// "PATH: 6 of the driver's 6 records match", and after a colon, when they do not, how many
// fields differ, how many records are missing and how many stand more than once.
std::string ComparisonSummary(const std::string &Path, const TableComparison &Compared);

}  // namespace host
