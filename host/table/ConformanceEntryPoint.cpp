// The entry points: their own fields and checksums, the table they describe checked at the
// version they state, and whether their account of that table (its length, its structures, the
// largest of them) agrees with it. Each entry point's fields are read at the places
// firmware/SmbiosLayout.h gives them.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "firmware/SmbiosLayout.h"
#include "host/table/Conformance.h"
#include "host/table/ConformanceRecord.h"
#include "host/table/SmbiosWalk.h"
#include "host/Text.h"

namespace host {

namespace conformance {

namespace {

using Point64 = SMBIOS_30_ENTRY_POINT;
using Point32 = SMBIOS_21_ENTRY_POINT;

// A little-endian field of an entry point the caller made sure is long enough.
uint64_t ReadLe(const std::vector<uint8_t> &Bytes, SMBIOS_FIELD_SPAN Field) {
  uint64_t Value = 0;
  for (size_t Index = Field.Size; Index > 0; Index--) {
    Value = (Value << 8) | Bytes[Field.Offset + Index - 1];
  }
  return Value;
}

uint8_t Sum(const std::vector<uint8_t> &Bytes, size_t From, size_t Count) {
  uint8_t Total = 0;
  for (size_t Index = From; Index < From + Count; Index++) {
    Total = static_cast<uint8_t>(Total + Bytes[Index]);
  }
  return Total;
}

bool Starts(const std::vector<uint8_t> &Bytes, const char *Anchor, size_t Offset = 0) {
  size_t Size = std::strlen(Anchor);
  return Bytes.size() >= Offset + Size && std::memcmp(Bytes.data() + Offset, Anchor, Size) == 0;
}

// The entry point's own fields, read before anything is checked.
struct EntryPointFields {
  bool Is64 = false;
  Version At{0, 0};
  uint64_t TableLength = 0;  // 2.x: Structure Table Length; 3.x: structure table maximum size
  uint64_t Address = 0;
  size_t MaximumStructure = 0;  // 2.x only
  size_t Structures = 0;        // 2.x only
};

// An _SM_ entry point stating the length 0x1E, which the 2.1 document gave: Linux takes it at any
// version and shows those 30 bytes.
bool StatesThe21Length(const std::vector<uint8_t> &EntryPoint) {
  constexpr size_t LengthAt = offsetof(Point32, EntryPointLength);
  return EntryPoint.size() > LengthAt &&
         EntryPoint[LengthAt] == SMBIOS_21_ENTRY_POINT_LENGTH_OF_21;
}

EntryPointFields ReadEntryPointFields(const std::vector<uint8_t> &EntryPoint) {
  EntryPointFields Fields;
  if (Starts(EntryPoint, "_SM3_")) {
    if (EntryPoint.size() < sizeof(Point64)) {
      throw std::invalid_argument("the entry point is " +
                                  Plural(EntryPoint.size(), "byte", "bytes") +
                                  ", shorter than a 64-bit entry point (0x18 bytes)");
    }
    Fields.Is64 = true;
    Fields.At = {EntryPoint[offsetof(Point64, MajorVersion)],
                 EntryPoint[offsetof(Point64, MinorVersion)]};
    Fields.TableLength = ReadLe(EntryPoint, SMBIOS_FIELD(Point64, StructureTableMaximumSize));
    Fields.Address = ReadLe(EntryPoint, SMBIOS_FIELD(Point64, StructureTableAddress));
  } else if (Starts(EntryPoint, "_SM_")) {
    // Of an entry point stating 0x1E, Linux shows those 30 bytes: the fields end there, only the
    // BCD revision after them. Whether 0x1E is right for its version is checked with the rest.
    size_t Least =
        StatesThe21Length(EntryPoint) ? SMBIOS_21_ENTRY_POINT_LENGTH_OF_21 : sizeof(Point32);
    if (EntryPoint.size() < Least) {
      throw std::invalid_argument("the entry point is " +
                                  Plural(EntryPoint.size(), "byte", "bytes") +
                                  ", shorter than a 32-bit entry point (" + Hex(Least) +
                                  " bytes)");
    }
    Fields.At = {EntryPoint[offsetof(Point32, MajorVersion)],
                 EntryPoint[offsetof(Point32, MinorVersion)]};
    Fields.MaximumStructure = ReadLe(EntryPoint, SMBIOS_FIELD(Point32, MaximumStructureSize));
    Fields.TableLength = ReadLe(EntryPoint, SMBIOS_FIELD(Point32, StructureTableLength));
    Fields.Address = ReadLe(EntryPoint, SMBIOS_FIELD(Point32, StructureTableAddress));
    Fields.Structures = ReadLe(EntryPoint, SMBIOS_FIELD(Point32, NumberOfSmbiosStructures));
  } else {
    throw std::invalid_argument(
        EntryPoint.empty() ? "it is empty"
                           : "no SMBIOS entry point at offset 0 (neither \"_SM3_\" nor \"_SM_\")");
  }
  return Fields;
}

void CheckEntryPointBytes(const std::vector<uint8_t> &EntryPoint, const EntryPointFields &Fields,
                          std::vector<Finding> &Out) {
  auto Report = [&Out](const std::string &Field, const std::string &What,
                       const std::string &Rule) {
    Out.push_back({Finding::Severity::Violation, Finding::kEntryPoint, 0, 0, Field, What, Rule});
  };
  // Readers sum the entry point over the length it states, so that is the length checked.
  auto Checksum = [&](const std::string &Field, size_t From, size_t Count,
                      const std::string &Rule) {
    if (From + Count > EntryPoint.size()) {
      Report(Field,
             "covers bytes up to " + Hex(From + Count - 1) + ", past the " +
                 Plural(EntryPoint.size(), "byte", "bytes") + " the entry point has",
             Rule);
      return;
    }
    uint8_t Total = Sum(EntryPoint, From, Count);
    if (Total != 0) {
      Report(Field,
             "bytes " + Hex(From, 2) + "-" + Hex(From + Count - 1, 2) + " sum to " +
                 Hex(Total, 2) + ", not 0x00",
             Rule);
    }
  };
  if (Fields.Is64) {
    const std::string Rule = "5.2.2, Table 2";
    uint8_t Length = EntryPoint[offsetof(Point64, EntryPointLength)];
    if (Length != sizeof(Point64)) {
      Report("Entry Point Length", Hex(Length, 2) + ", where the 64-bit entry point is 0x18",
             Rule);
    }
    Checksum("Checksum", 0, Length, Rule);
    return;
  }
  const std::string Rule = "5.2.1, Table 1";
  // 0x1E is what some 2.1 tables state: the 2.1 document gave that length.
  uint8_t Length = EntryPoint[offsetof(Point32, EntryPointLength)];
  if (Length != sizeof(Point32) && !(Length == SMBIOS_21_ENTRY_POINT_LENGTH_OF_21 &&
                                     Fields.At.Major == 2 && Fields.At.Minor == 1)) {
    Report("Entry Point Length", Hex(Length, 2) + ", where the 32-bit entry point is 0x1F", Rule);
  }
  Checksum("Checksum", 0, Length, Rule);
  constexpr size_t Intermediate = offsetof(Point32, IntermediateAnchorString);
  if (!Starts(EntryPoint, "_DMI_", Intermediate)) {
    Report("Intermediate Anchor", "no \"_DMI_\" at offset 0x10", Rule);
  }
  // The _DMI_ part's checksum covers byte 0x1E, past an entry point of 0x1E bytes: where only
  // those are given (as Linux shows them, having checked it) there is nothing to sum.
  if (!(StatesThe21Length(EntryPoint) && EntryPoint.size() < sizeof(Point32))) {
    Checksum("Intermediate Checksum", Intermediate, SMBIOS_21_INTERMEDIATE_LENGTH, Rule);
  }
}

// The 2.x entry point's account of the table it describes: how many structures it holds and
// the largest. Structures may stand after the end-of-table structure within the table's length
// (7.49); they count when the rest walks cleanly.
void CheckStructureAccount(const EntryPointFields &Fields, const std::vector<uint8_t> &Table,
                           size_t Size, const TableWalk &Done, std::vector<Finding> &Out) {
  auto Report = [&Out](Finding::Severity Kind, const std::string &Field, const std::string &What,
                       const std::string &Rule) {
    Out.push_back({Kind, Finding::kEntryPoint, 0, 0, Field, What, Rule});
  };
  const std::string Rule = "5.2.1, Table 1";
  // The structures standing after the end-of-table structure count when the rest walks cleanly
  // to its end.
  TableWalk Tail = WalkStructures(
      Table.data() + Done.End, Size - Done.End, [](size_t, const StructureExtent &) {}, false);
  size_t All = Done.Structures + (Tail.Broken ? 0 : Tail.Structures);
  if (Fields.Structures != Done.Structures && Fields.Structures != All) {
    Report(Finding::Severity::Violation, "Number of SMBIOS Structures",
           std::to_string(Fields.Structures) + ", where the table holds " +
               Plural(Done.Structures, "structure", "structures") +
               " up to and including its end-of-table structure",
           Rule + "; Annex A 3.6");
  }
  // A reader sizes its buffer by the maximum: one that is too small is an error, one larger
  // than it need be is only imprecise (Annex A 3.7 asks for no more than "less or equal").
  size_t Largest = std::max(Done.Largest, Tail.Broken ? 0 : Tail.Largest);
  if (Fields.MaximumStructure < Done.Largest) {
    Report(Finding::Severity::Violation, "Maximum Structure Size",
           std::to_string(Fields.MaximumStructure) +
               " bytes, where the largest structure with its strings is " +
               std::to_string(Done.Largest),
           Rule + "; Annex A 3.7");
  } else if (Fields.MaximumStructure > Largest) {
    Report(Finding::Severity::Warning, "Maximum Structure Size",
           std::to_string(Fields.MaximumStructure) +
               " bytes, more than the largest structure with its strings, " +
               std::to_string(Largest),
           Rule);
  }
}

}  // namespace

// The entry point and the table of a dmidecode dump, the entry point at offset 0 and the table
// at the address it states.
SmbiosTableBytes SplitDump(const std::vector<uint8_t> &Dump) {
  EntryPointFields Fields = ReadEntryPointFields(Dump);
  if (Fields.Address >= Dump.size()) {
    throw std::invalid_argument("the entry point puts the table at " + Hex(Fields.Address) +
                                ", outside the " + Plural(Dump.size(), "byte", "bytes") + " file");
  }
  // The entry point is what stands before the table, at least the 0x20 bytes the dump gives
  // it (an address inside those is still read as the entry point's).
  SmbiosTableBytes Split;
  Split.EntryPoint.assign(
      Dump.begin(),
      Dump.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(
                         std::max<uint64_t>(Fields.Address, 0x20), Dump.size())));
  Split.Table.assign(Dump.begin() + static_cast<std::ptrdiff_t>(Fields.Address), Dump.end());
  return Split;
}

}  // namespace conformance

using conformance::CheckEntryPointBytes;
using conformance::CheckStructureAccount;
using conformance::EntryPointFields;
using conformance::ReadEntryPointFields;
using conformance::SplitDump;
using conformance::TableChecker;
using conformance::WalkTable;

TableReport CheckEntryPoint(const std::vector<uint8_t> &EntryPoint,
                            const std::vector<uint8_t> &Table, bool FromFolder) {
  EntryPointFields Fields = ReadEntryPointFields(EntryPoint);
  TableReport Report;
  Report.Anchor = Fields.Is64 ? "_SM3_" : "_SM_";
  Report.Major = Fields.At.Major;
  Report.Minor = Fields.At.Minor;
  CheckEntryPointBytes(EntryPoint, Fields, Report.Findings);

  // The table the entry point describes: for 2.x exactly its length, for 3.x at most its
  // maximum size, ending at the end-of-table structure (7.49).
  size_t Stated = Fields.TableLength;
  size_t Size = std::min<size_t>(Stated, Table.size());
  std::vector<Finding> Walked;
  TableChecker Checker(Fields.At, Walked);
  TableWalk Done = WalkTable(Table, Size, Checker, Walked,
                             Fields.Is64 ? " within the structure table maximum size, " +
                                               Hex(Stated) + " bytes"
                                         : " within the Structure Table Length, " +
                                               Hex(Stated) + " bytes");
  if (Table.size() < Stated && !Fields.Is64) {
    // The bytes end before the exact length the entry point gives; what is there cannot be
    // judged.
    throw std::invalid_argument("the table is cut short: " +
                                Plural(Table.size(), "byte", "bytes") + " of the " + Hex(Stated) +
                                " the entry point gives as the Structure Table Length");
  }
  if (Table.size() < Stated && !Done.EndOfTable) {
    // A 3.x table has only a maximum size and ends at its end-of-table structure, so bytes that
    // stop before one are a table that breaks where the walk ends. Said once, here, in place of
    // the walk's own End-of-Table finding.
    if (!Done.Broken) {
      Walked.pop_back();
    }
    Walked.push_back(
        {Finding::Severity::Violation, Finding::kTable, 0, 0, "End-of-Table",
         "the walk ends at offset " + Hex(Done.End) + ", after " +
             Plural(Done.Structures, "structure", "structures") +
             ", with no type 127 structure: the " + Plural(Table.size(), "byte", "bytes") +
             " given end before the structure table maximum size, " + Hex(Stated) + " bytes" +
             (FromFolder ? "; Linux trims the table it shows at a structure it cannot walk, so "
                           "the firmware's table breaks at offset " +
                               Hex(Done.End)
                         : ""),
         "7.49"});
  }
  Checker.Finish();
  Report.Structures = Done.Structures;
  Report.Described = Size;
  if (!Fields.Is64 && Done.EndOfTable) {
    CheckStructureAccount(Fields, Table, Size, Done, Report.Findings);
  }
  Report.Findings.insert(Report.Findings.end(), Walked.begin(), Walked.end());
  return Report;
}

TableReport CheckDump(const std::vector<uint8_t> &Dump) {
  SmbiosTableBytes Split = SplitDump(Dump);
  return CheckEntryPoint(Split.EntryPoint, Split.Table);
}

}  // namespace host
