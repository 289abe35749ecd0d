// Findings, and the walk of a structure table or of a producer's records through the checks of
// each structure (host/table/ConformanceRecord.h; the units of the check are listed there).
#include "host/table/Conformance.h"

#include "firmware/SmbiosLayout.h"
#include "host/table/ConformanceRecord.h"
#include "host/table/SmbiosWalk.h"
#include "host/Text.h"

namespace host {

namespace conformance {

TableWalk WalkTable(const std::vector<uint8_t> &Table, size_t Size, TableChecker &Checker,
                    std::vector<Finding> &Out, const std::string &EndRule) {
  size_t Index = 0;
  TableWalk Done = WalkStructures(
      Table.data(), Size, [&](size_t Offset, const StructureExtent &Structure) {
        Checker.Structure(Index++, Structure.Handle, Table.data() + Offset, Structure.StringsEnd);
      });
  if (Done.EndOfTable) {
    return Done;
  }
  const StructureExtent &At = Done.Stopped;
  size_t Left = Size - Done.End;
  auto Stop = [&](const std::string &Field, const std::string &What, const std::string &Rule) {
    Out.push_back({Finding::Severity::Violation, Done.Structures, At.Handle, At.Type, Field, What,
                   Rule});
  };
  if (!Done.Broken) {
    Out.push_back({Finding::Severity::Violation, Finding::kTable, 0, 0, "End-of-Table",
                   "no type 127 structure after the table's " +
                       Plural(Done.Structures, "structure", "structures") + EndRule,
                   "7.49"});
    return Done;
  }
  switch (At.Fault) {
    case StructureFault::NoHeader:
      Out.push_back({Finding::Severity::Violation, Finding::kTable, 0, 0, "Structure Header",
                     Plural(Left, "byte", "bytes") + " left at offset " + Hex(Done.End) +
                         ", too few for a structure header",
                     "6.1.2, Table 3"});
      break;
    case StructureFault::ShortLength:
      Stop("Length",
           Hex(At.Length, 2) +
               " is shorter than the structure header; the table cannot be walked on",
           "6.1.2, Table 3; Annex A 3.3");
      break;
    case StructureFault::PastEnd:
      Stop("Length",
           Hex(At.Length, 2) + " runs past the end of the table (" +
               Plural(Left, "byte", "bytes") + " left)",
           "6.1.2, Table 3");
      break;
    case StructureFault::NoRoomForStrings:
    case StructureFault::NoDoubleNul:
      Stop("String Set", "no double NUL before the end of the table", "6.1.3");
      break;
    case StructureFault::None:
      break;
  }
  return Done;
}

}  // namespace conformance

using conformance::TableChecker;
using conformance::WalkTable;

std::string Finding::Text() const {
  std::string Where;
  if (Index == kEntryPoint) {
    Where = "entry point";
  } else if (Index == kTable) {
    Where = "structure table";
  } else {
    Where = "record " + std::to_string(Index) + " (handle " + Hex(Handle, 4) + ", type " +
            std::to_string(Type) + ")";
  }
  std::string Source = Rule.empty() ? std::string(" (placeholder text on smbios-check's list)")
                                    : " (DSP0134 " + Rule + ")";
  return (IsViolation() ? "" : "warning: ") + Where + ", " + Field + ": " + What + Source;
}

std::vector<Finding> Violations(const std::vector<Finding> &Findings) {
  std::vector<Finding> Out;
  for (const Finding &Found : Findings) {
    if (Found.IsViolation()) {
      Out.push_back(Found);
    }
  }
  return Out;
}

std::vector<Finding> CheckStructureTable(const std::vector<uint8_t> &Table, uint8_t Major,
                                         uint8_t Minor) {
  std::vector<Finding> Out;
  TableChecker Checker({Major, Minor}, Out);
  WalkTable(Table, Table.size(), Checker, Out, "");
  Checker.Finish();
  return Out;
}

std::vector<Finding> CheckRecords(const std::vector<SmbiosRecord> &Records, uint8_t Major,
                                  uint8_t Minor) {
  std::vector<Finding> Out;
  TableChecker Checker({Major, Minor}, Out);
  for (size_t Index = 0; Index < Records.size(); Index++) {
    const SmbiosRecord &Stored = Records[Index];
    const std::vector<uint8_t> &Bytes = Stored.Bytes;
    uint8_t Type = Bytes.empty() ? uint8_t{0} : Bytes[offsetof(SMBIOS_STRUCTURE_HEADER, Type)];
    auto Stop = [&](const std::string &Field, const std::string &What, const std::string &Rule) {
      Out.push_back({Finding::Severity::Violation, Index, Stored.Handle, Type, Field, What, Rule});
    };
    StructureExtent Extent = MeasureStructure(Bytes.data(), Bytes.size());
    switch (Extent.Fault) {
      case StructureFault::NoHeader:
        Stop("Length",
             "the record is " + Plural(Bytes.size(), "byte", "bytes") +
                 ", shorter than a structure header",
             "6.1.2, Table 3");
        continue;
      case StructureFault::ShortLength:
        Stop("Length", Hex(Extent.Length, 2) + " is shorter than the structure header",
             "6.1.2, Table 3; Annex A 3.3");
        continue;
      case StructureFault::PastEnd:
      case StructureFault::NoRoomForStrings:
        Stop("Length",
             Hex(Extent.Length, 2) + " leaves no room for a string set in the record's " +
                 Plural(Bytes.size(), "byte", "bytes"),
             "6.1.3");
        continue;
      case StructureFault::NoDoubleNul:
        Stop("String Set", "the record does not end with a double NUL", "6.1.3");
        continue;
      case StructureFault::None:
        break;
    }
    // Bytes past the first double NUL: the set held an empty string there, and whatever
    // followed it is what a producer or reader drops.
    Checker.Structure(Index, Stored.Handle, Bytes.data(), Extent.StringsEnd,
                      Bytes.size() - Extent.Size);
  }
  Checker.Finish();
  return Out;
}

}  // namespace host
