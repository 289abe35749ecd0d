// Whether an SMBIOS table keeps the rules of DMTF DSP0134 (read against its version 3.7.0) that
// a reader relies on: an entry point that agrees with its table, structures that walk cleanly to
// an end-of-table structure, unique handles, string numbers that resolve, formatted areas whose
// length ends on a field boundary at or after the minimum of the table's version, and the
// enumerated fields of the records this driver publishes (types 0, 1, 2, 3, 11 and 13) inside
// the values DSP0134 defines. Other types get the structural checks only.
//
// A finding is a violation (the table is malformed) or a warning: what DSP0134's required data
// (section 6.2, Table 4) and the conformance guidelines of its Annex A ask of a complete table,
// and placeholder text firmware leaves behind. A warning never makes a table non-conforming.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "host/firmware/SmbiosProducer.h"

namespace host {

struct Finding {
  // Index values for what is not one record: the entry point, and the table as a whole (a
  // missing end-of-table structure, bytes too few for a header, a required structure missing).
  static constexpr size_t kEntryPoint = static_cast<size_t>(-1);
  static constexpr size_t kTable = static_cast<size_t>(-2);

  enum class Severity { Violation, Warning };

  Severity Kind = Severity::Violation;
  size_t Index = 0;  // the record's position in the table or the record list, from 0
  uint16_t Handle = 0;
  uint8_t Type = 0;
  std::string Field;  // the field at fault, e.g. "Board Type", "Length", "String Set"
  std::string What;
  // Where DSP0134 states the rule, e.g. "7.3.2, Table 15"; empty for a placeholder string,
  // which breaks no rule of DSP0134's.
  std::string Rule;
  // A string number beyond the record's string set: what a set cut short leaves.
  bool MissingString = false;

  bool IsViolation() const { return Kind == Severity::Violation; }
  // "record 2 (handle 0x0002, type 2), Board Type: 0x00 is not a board type (DSP0134 7.3.2,
  // Table 15)"; a warning starts with "warning: ".
  std::string Text() const;
};

// Only the violations among Findings.
std::vector<Finding> Violations(const std::vector<Finding> &Findings);

// Checks a structure table (as a dump holds it after the entry point) at an SMBIOS version. The
// table must end with a type 127 structure.
std::vector<Finding> CheckStructureTable(const std::vector<uint8_t> &Table, uint8_t Major,
                                         uint8_t Minor);

// Checks records as the SMBIOS producer holds them (each its formatted area, string set and
// double NUL; no end-of-table structure is expected), as the whole table of a platform.
std::vector<Finding> CheckRecords(const std::vector<SmbiosRecord> &Records, uint8_t Major,
                                  uint8_t Minor);

// What an entry point and its table come to.
struct TableReport {
  std::string Anchor;  // "_SM3_" or "_SM_"
  uint8_t Major = 0;
  uint8_t Minor = 0;
  size_t Structures = 0;  // walked, up to and including the end-of-table structure
  // The bytes from the table's start that the entry point describes, as many as there are.
  size_t Described = 0;
  std::vector<Finding> Findings;
};

// Checks an entry point (_SM3_, or _SM_ with its _DMI_ part, at EntryPoint[0]) against the table
// it describes, Table holding the bytes from the table's address on (its address field is not
// read): the checksums, then the table at the version the entry point states, and whether the
// entry point's sizes and count agree with it. Throws std::invalid_argument for bytes that cannot
// be taken as such: no entry point anchor, an entry point cut short, a 2.x table shorter than the
// entry point says (a file cut short). A 3.x table that ends without an end-of-table structure
// before its maximum size is a violation naming the offset where the walk ends; FromFolder (the
// table as Linux's /sys/firmware/dmi/tables shows it) adds that the kernel trims a table there.
TableReport CheckEntryPoint(const std::vector<uint8_t> &EntryPoint,
                            const std::vector<uint8_t> &Table, bool FromFolder = false);

// The same for a dmidecode dump: the entry point at offset 0 and the table at the address it
// states. Also throws std::invalid_argument for a table address outside the dump.
TableReport CheckDump(const std::vector<uint8_t> &Dump);

// An SMBIOS table as a path holds it: the entry point, and the bytes from the table's address on.
struct SmbiosTableBytes {
  std::vector<uint8_t> EntryPoint;
  std::vector<uint8_t> Table;
  bool FromFolder = false;  // read from a folder laid out as /sys/firmware/dmi/tables
};

// Reads Path: a dmidecode dump file, or a folder laid out as Linux's /sys/firmware/dmi/tables
// (its files smbios_entry_point and DMI). Files are read as streams, up to 64 MiB. Throws
// std::invalid_argument naming what cannot be read, or a dump whose entry point does not say
// where its table is. The entry point is not checked.
SmbiosTableBytes ReadTable(const std::string &Path);
// CheckEntryPoint on what ReadTable read from Path; what it cannot take is thrown on as
// std::invalid_argument naming Path.
TableReport CheckTable(const std::string &Path, const SmbiosTableBytes &Read);
// Both: reads and checks Path.
TableReport CheckPath(const std::string &Path);

// What `smbios-check PATH...` and `smbios-sim --check PATH` do: checks each path, prints each
// finding on a line of its own and a summary line per path to Out
// ("PATH: SMBIOS 3.1 (_SM3_ entry point), 7 structures: 0 violations, 1 warning"), and returns 0
// when every path conforms, 1 when one has a violation (or, with Strict, a warning), 2 when one
// cannot be read or parsed, which is reported to Err as "Program: ..." (the other paths are still
// checked).
int ReportConformance(const std::vector<std::string> &Paths, bool Strict, std::ostream &Out,
                      std::ostream &Err, const std::string &Program);

}  // namespace host
