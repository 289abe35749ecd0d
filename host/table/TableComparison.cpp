/*
 * Compares the records the driver published with the structures in a machine's table, field by
 * field as text. CompareTable walks the table, pairs each record with the first structure of its
 * type, and has ReadFields turn both sides into named fields through a FieldReader. The names join
 * the two lists, so a name has to be unique within a structure. Handle numbers may differ between
 * tables that agree, so a handle that moves between the driver's two runs is compared by the
 * record it names. The counts gathered on the way feed ComparisonSummary.
 */
#include "host/table/TableComparison.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>

#include "firmware/SmbiosLayout.h"
#include "host/firmware/Report.h"
#include "host/table/SmbiosWalk.h"
#include "host/Text.h"

namespace host {

namespace {

using Bios = SMBIOS_BIOS_INFORMATION;
using System = SMBIOS_SYSTEM_INFORMATION;
using Board = SMBIOS_BASEBOARD_INFORMATION;
using Chassis = SMBIOS_SYSTEM_ENCLOSURE;
using Oem = SMBIOS_OEM_STRINGS;
using Language = SMBIOS_BIOS_LANGUAGE_INFORMATION;

// One structure as a reader takes it: the formatted area, and the strings it reaches before the
// first NUL that ends no string.
struct Structure {
  // Points into the record's or the table's bytes, which must outlive this structure; only the
  // strings are copied.
  const uint8_t *Bytes = nullptr;
  uint8_t Length = 0;
  uint16_t Handle = 0;
  std::vector<std::string> Strings;

  // Expects the extent of a whole structure: for others StringsEnd is zero, which would leave
  // Strings empty, and Length may run past the bytes.
  Structure(const uint8_t *At, const StructureExtent &Extent)
      : Bytes(At), Length(Extent.Length), Handle(Extent.Handle),
        Strings(StructureStrings(At, Extent.Length, Extent.StringsEnd)) {}
  uint8_t Type() const { return Bytes[offsetof(SMBIOS_STRUCTURE_HEADER, Type)]; }
};

// The result points into Record's bytes, so Record must stay alive and unchanged while it is used.
Structure Take(const SmbiosRecord &Record) {
  return Structure(Record.Bytes.data(), MeasureStructure(Record.Bytes.data(), Record.Bytes.size()));
}

// A field as it reads: its text, and for a handle-valued field the handle.
struct Field {
  std::string Name;
  std::string Text;
  // Set only by FieldReader::Handle. CompareTable looks at it to decide whether a field may be
  // compared by the record it names instead of by its text.
  std::optional<uint16_t> Handle;
};

// The fields of one structure, each only when the formatted area holds it whole; the bytes of
// the area that no field covers are one field of their own.
class FieldReader {
 public:
  // The reader keeps a reference to Read, which must outlive it. Length is listed as a field of
  // its own, so structures of different lengths differ even when all the fields they share agree.
  explicit FieldReader(const Structure &Read) : S_(Read), Covered_(Read.Length, false) {
    Fields_.push_back({"Length", Hex(S_.Length, 2), std::nullopt});
    for (size_t Offset = 0; Offset < 4 && Offset < Covered_.size(); Offset++) {
      Covered_[Offset] = true;  // the header: type and handle are not the fields compared
    }
  }

  // Counts the formatted area only, so a field that a shorter structure lacks is left out instead
  // of being read from its strings. With a Length of 0x18, a byte at 0x17 is held and one at 0x18
  // is not.
  bool Has(size_t Offset, size_t Size = 1) const { return Offset + Size <= S_.Length; }
  // Reads little-endian and checks no bounds, so callers ask Has or Take first. The bytes 00 F0
  // give 0xF000.
  uint64_t Number(size_t Offset, size_t Size) const {
    uint64_t Value = 0;
    for (size_t Index = 0; Index < Size; Index++) {
      Value |= uint64_t{S_.Bytes[Offset + Index]} << (8 * Index);
    }
    return Value;
  }

  // A string field: the string its number names.
  void String(size_t Offset, const std::string &Name) {
    if (Take(Offset, 1)) {
      Add(Name, StringText(S_.Bytes[Offset]));
    }
  }
  // String Number of the set, named by a count rather than a field.
  void CountedString(size_t Number, const std::string &Name) {
    // No Take here: a counted string has no byte of its own in the formatted area, so there is
    // nothing to mark as covered.
    Fields_.push_back({Name, StringText(Number), std::nullopt});
  }
  // Mask narrows the text only. The whole field still counts as covered, so Finish does not report
  // the bits left out.
  void Value(size_t Offset, size_t Size, const std::string &Name, uint64_t Mask = ~uint64_t{0}) {
    if (Take(Offset, Size)) {
      Add(Name, Hex(Number(Offset, Size) & Mask, static_cast<int>(2 * Size)));
    }
  }
  // A segment, as the address it starts: F000 is 0xF0000.
  void Segment(size_t Offset, const std::string &Name) {
    if (Take(Offset, 2)) {
      Add(Name, Hex(Number(Offset, 2) << 4, 5));
    }
  }
  // A major and a minor release byte, "17.2".
  void Revision(size_t Offset, const std::string &Name) {
    if (Take(Offset, 2)) {
      Add(Name, std::to_string(S_.Bytes[Offset]) + "." + std::to_string(S_.Bytes[Offset + 1]));
    }
  }
  // 16 bytes in SMBIOS order, as dmidecode prints them.
  void Uuid(size_t Offset, const std::string &Name) {
    if (Take(Offset, 16)) {
      Add(Name, SmbiosUuidText(S_.Bytes + Offset));
    }
  }
  void Bytes(size_t Offset, size_t Size, const std::string &Name) {
    if (Take(Offset, Size)) {
      Add(Name, HexText(std::vector<uint8_t>(S_.Bytes + Offset, S_.Bytes + Offset + Size)));
    }
  }
  void Handle(size_t Offset, const std::string &Name) {
    if (Take(Offset, 2)) {
      uint16_t Value = static_cast<uint16_t>(Number(Offset, 2));
      Fields_.push_back({Name, Hex(Value, 4), Value});
    }
  }

  // Every field read, then the bytes no field covers, as "0x0F-0x10: 00 00".
  std::vector<Field> Finish() {
    std::string Rest;
    for (size_t Offset = 0; Offset < Covered_.size();) {
      if (Covered_[Offset]) {
        Offset++;
        continue;
      }
      // End is one past the run of uncovered bytes, hence End - 1 in the text. Lone zero bytes at
      // 0x0F and 0x12 give "0x0F: 00; 0x12: 00".
      size_t End = Offset;
      while (End < Covered_.size() && !Covered_[End]) {
        End++;
      }
      Rest += (Rest.empty() ? "" : "; ") + Hex(Offset, 2) +
              (End - Offset > 1 ? "-" + Hex(End - 1, 2) : "") + ": " +
              HexText(std::vector<uint8_t>(S_.Bytes + Offset, S_.Bytes + End));
      Offset = End;
    }
    if (!Rest.empty()) {
      Add("bytes no field covers", Rest);
    }
    // Moves the list out of the reader, so Finish has to be the last call and can be made only
    // once.
    return std::move(Fields_);
  }

 private:
  // Marks bytes only when the whole field fits, so a field cut off by Length leaves its bytes for
  // Finish to report. Within the class this name hides the free function Take.
  bool Take(size_t Offset, size_t Size) {
    if (!Has(Offset, Size)) {
      return false;
    }
    for (size_t Index = Offset; Index < Offset + Size; Index++) {
      Covered_[Index] = true;
    }
    return true;
  }
  void Add(const std::string &Name, const std::string &Text) {
    Fields_.push_back({Name, Text, std::nullopt});
  }
  // String numbers count from 1, and 0 means that the field names none. A number beyond the set
  // gets a text of its own, so 3 in a set of two reads "string 3, past its 2 strings" and compares
  // like any other text.
  std::string StringText(size_t Number) const {
    if (Number == 0) {
      return "no string";
    }
    if (Number > S_.Strings.size()) {
      return "string " + std::to_string(Number) + ", past its " +
             Plural(S_.Strings.size(), "string", "strings");
    }
    return Quoted(S_.Strings[Number - 1]);
  }

  const Structure &S_;
  std::vector<bool> Covered_;
  std::vector<Field> Fields_;
};

// The four strings the system and the baseboard records open with.
void MakerStrings(FieldReader &R) {
  R.String(offsetof(System, Manufacturer), "Manufacturer");
  R.String(offsetof(System, ProductName), "Product Name");
  R.String(offsetof(System, Version), "Version");
  R.String(offsetof(System, SerialNumber), "Serial Number");
}
// MakerStrings reads baseboard records through the system record's offsets, so the build must stop
// if the two layouts ever part.
static_assert(offsetof(System, Manufacturer) == offsetof(Board, Manufacturer) &&
              offsetof(System, ProductName) == offsetof(Board, Product) &&
              offsetof(System, Version) == offsetof(Board, Version) &&
              offsetof(System, SerialNumber) == offsetof(Board, SerialNumber));

// The fields of the six types the driver publishes, under dmidecode's names (where dmidecode
// folds two fields into one line, the second says which part it is).
std::vector<Field> ReadFields(const Structure &Read) {
  FieldReader R(Read);
  switch (Read.Type()) {
    case SMBIOS_TYPE_BIOS_INFORMATION:
      R.String(offsetof(Bios, Vendor), "Vendor");
      R.String(offsetof(Bios, BiosVersion), "Version");
      R.Segment(offsetof(Bios, BiosStartingAddressSegment), "Address");
      R.String(offsetof(Bios, BiosReleaseDate), "Release Date");
      R.Value(offsetof(Bios, BiosRomSize), 1, "ROM Size");
      R.Value(offsetof(Bios, BiosCharacteristics), 8, "Characteristics");
      R.Value(offsetof(Bios, BiosCharacteristicsExtensionByte1), 1,
              "Characteristics, extension byte 1");
      R.Value(offsetof(Bios, BiosCharacteristicsExtensionByte2), 1,
              "Characteristics, extension byte 2");
      R.Revision(offsetof(Bios, SystemBiosMajorRelease), "BIOS Revision");
      R.Revision(offsetof(Bios, EmbeddedControllerFirmwareMajorRelease), "Firmware Revision");
      R.Value(offsetof(Bios, ExtendedBiosRomSize), 2, "ROM Size, extended");
      break;
    case SMBIOS_TYPE_SYSTEM_INFORMATION:
      MakerStrings(R);
      R.Uuid(offsetof(System, Uuid), "UUID");
      R.Value(offsetof(System, WakeUpType), 1, "Wake-up Type");
      R.String(offsetof(System, SkuNumber), "SKU Number");
      R.String(offsetof(System, Family), "Family");
      break;
    case SMBIOS_TYPE_BASEBOARD_INFORMATION:
      MakerStrings(R);
      R.String(offsetof(Board, AssetTag), "Asset Tag");
      R.Value(offsetof(Board, FeatureFlags), 1, "Features");
      R.String(offsetof(Board, LocationInChassis), "Location In Chassis");
      R.Handle(offsetof(Board, ChassisHandle), "Chassis Handle");
      R.Value(offsetof(Board, BoardType), 1, "Type");
      R.Value(offsetof(Board, NumberOfContainedObjectHandles), 1, "Contained Object Handles");
      // Number checks no bounds, so the count is read only when the area holds it. Handles the
      // count claims beyond Length are dropped by Take: a count of 3 with room for one lists one.
      if (R.Has(offsetof(Board, NumberOfContainedObjectHandles))) {
        for (size_t Index = 0; Index < R.Number(offsetof(Board, NumberOfContainedObjectHandles), 1);
             Index++) {
          R.Handle(SMBIOS_BASEBOARD_CONTAINED_OBJECT_HANDLES + 2 * Index,
                   "Contained Object Handle " + std::to_string(Index + 1));
        }
      }
      break;
    case SMBIOS_TYPE_SYSTEM_ENCLOSURE: {
      R.String(offsetof(Chassis, Manufacturer), "Manufacturer");
      // One byte read twice under two names: 0x83 gives a Type of 0x03 and a Lock of 0x80.
      R.Value(offsetof(Chassis, Type), 1, "Type", 0x7F);
      R.Value(offsetof(Chassis, Type), 1, "Lock", 0x80);
      R.String(offsetof(Chassis, Version), "Version");
      R.String(offsetof(Chassis, SerialNumber), "Serial Number");
      R.String(offsetof(Chassis, AssetTagNumber), "Asset Tag");
      R.Value(offsetof(Chassis, BootUpState), 1, "Boot-up State");
      R.Value(offsetof(Chassis, PowerSupplyState), 1, "Power Supply State");
      R.Value(offsetof(Chassis, ThermalState), 1, "Thermal State");
      R.Value(offsetof(Chassis, SecurityStatus), 1, "Security Status");
      R.Value(offsetof(Chassis, OemDefined), 4, "OEM Information");
      R.Value(offsetof(Chassis, Height), 1, "Height");
      R.Value(offsetof(Chassis, NumberOfPowerCords), 1, "Number Of Power Cords");
      R.Value(offsetof(Chassis, ContainedElementCount), 1, "Contained Elements");
      R.Value(offsetof(Chassis, ContainedElementRecordLength), 1,
              "Contained Element Record Length");
      // n elements of m bytes at 15h, then the SKU Number.
      size_t Count = R.Has(offsetof(Chassis, ContainedElementCount))
                         ? R.Number(offsetof(Chassis, ContainedElementCount), 1)
                         : 0;
      size_t Size = R.Has(offsetof(Chassis, ContainedElementRecordLength))
                        ? R.Number(offsetof(Chassis, ContainedElementRecordLength), 1)
                        : 0;
      // A Size of 0 has to be skipped, because Has can accept a field of no bytes and empty
      // elements would then be listed, up to Count of them.
      for (size_t Index = 0; Index < Count && Size != 0; Index++) {
        R.Bytes(SMBIOS_ENCLOSURE_CONTAINED_ELEMENTS + Index * Size, Size,
                "Contained Element " + std::to_string(Index + 1));
      }
      // The SKU Number has no fixed offset: 2 elements of 3 bytes put it 6 bytes after the start
      // of the elements. With no elements it sits at that start, and Take drops it when the area
      // ends earlier.
      R.String(SMBIOS_ENCLOSURE_CONTAINED_ELEMENTS + Count * Size, "SKU Number");
      break;
    }
    case SMBIOS_TYPE_OEM_STRINGS:
      R.Value(offsetof(Oem, Count), 1, "Count");
      if (R.Has(offsetof(Oem, Count))) {
        // Every number the count claims is listed, so a count larger than the set shows up as
        // strings past its end instead of going unnoticed.
        for (size_t Number = 1; Number <= R.Number(offsetof(Oem, Count), 1); Number++) {
          R.CountedString(Number, "String " + std::to_string(Number));
        }
      }
      break;
    case SMBIOS_TYPE_BIOS_LANGUAGE_INFORMATION:
      R.Value(offsetof(Language, InstallableLanguages), 1, "Installable Languages");
      R.Value(offsetof(Language, Flags), 1, "Language Description Format");
      // Reading the reserved bytes as a field covers them, which keeps them out of the leftovers
      // in Finish.
      R.Bytes(offsetof(Language, Reserved), 15, "Reserved");
      R.String(offsetof(Language, CurrentLanguage), "Currently Installed Language");
      if (R.Has(offsetof(Language, InstallableLanguages))) {
        for (size_t Number = 1; Number <= R.Number(offsetof(Language, InstallableLanguages), 1);
             Number++) {
          R.CountedString(Number, "Installable Language " + std::to_string(Number));
        }
      }
      break;
    // A type without a case still yields its Length and, as one field, any bytes after the header;
    // its strings are not read.
    default:
      break;
  }
  return R.Finish();
}

// Returns the first field of that name, or null when there is none. The pointer goes into Fields
// and holds only while that vector is unchanged.
const Field *Named(const std::vector<Field> &Fields, const std::string &Name) {
  for (const Field &Each : Fields) {
    if (Each.Name == Name) {
      return &Each;
    }
  }
  return nullptr;
}

// CompareTable asks only after a broken walk, so the text for a whole structure does not reach its
// output.
std::string FaultText(const StructureExtent &Stopped) {
  switch (Stopped.Fault) {
    case StructureFault::NoHeader:
      return "fewer bytes than a structure header";
    case StructureFault::ShortLength:
      return "a Length of " + Hex(Stopped.Length, 2) + ", shorter than the header";
    case StructureFault::PastEnd:
      return "a formatted area that runs past the table";
    case StructureFault::NoRoomForStrings:
    case StructureFault::NoDoubleNul:
      return "no double NUL closing its strings within the table";
    case StructureFault::None:
      break;
  }
  return "a whole structure";
}

}  // namespace

TableComparison CompareTable(const std::vector<SmbiosRecord> &Published,
                             const std::vector<SmbiosRecord> &Renumbered, const uint8_t *Table,
                             size_t Size) {
  TableComparison Out;
  // Must be complete before OfType or Counterpart is used: both hand out pointers to its elements,
  // and a later append could move them.
  std::vector<Structure> Walked;
  // The walk keeps its default of stopping after an end-of-table structure, so whatever follows
  // one is not compared.
  TableWalk Walk = WalkStructures(Table, Size, [&](size_t Offset, const StructureExtent &Extent) {
    Walked.emplace_back(Table + Offset, Extent);
  });
  // Structures past the stop are not in Walked, so a record whose type occurs only there counts as
  // missing below.
  if (Walk.Broken) {
    Out.Lines.push_back("Table: a reader stops at offset " + Hex(Walk.End, 4) + ", at " +
                        FaultText(Walk.Stopped) + "; nothing after it is compared");
  }
  auto OfType = [&Walked](uint8_t Type) {
    std::vector<const Structure *> Found;
    for (const Structure &Each : Walked) {
      if (Each.Type() == Type) {
        Found.push_back(&Each);
      }
    }
    return Found;
  };
  // The structure each of the driver's records is compared with: the first of its type.
  std::vector<const Structure *> Counterpart;
  // Filled for all records before any is compared, since a handle may name a record that comes
  // later in the list. It shares its indexes with Published, with null where the table has no
  // structure of the type.
  for (const SmbiosRecord &Record : Published) {
    std::vector<const Structure *> Found = OfType(Record.Type());
    Counterpart.push_back(Found.empty() ? nullptr : Found.front());
  }
  auto Describe = [&Walked](uint16_t Handle) {
    for (const Structure &Each : Walked) {
      if (Each.Handle == Handle) {
        return Hex(Handle, 4) + " (" + SmbiosTypeName(Each.Type()) + ")";
      }
    }
    return Hex(Handle, 4) + " (no structure)";
  };

  for (size_t Index = 0; Index < Published.size(); Index++) {
    const SmbiosRecord &Record = Published[Index];
    const std::string Title = SmbiosTypeName(Record.Type());
    Out.Records++;
    std::vector<const Structure *> Found = OfType(Record.Type());
    // A missing record counts once in Missing; its fields are not counted as differing too.
    if (Found.empty()) {
      Out.Missing++;
      Out.Lines.push_back(Title + ": the table holds none");
      continue;
    }
    bool Matches = true;
    if (Found.size() > 1) {
      std::string Handles;
      for (const Structure *Each : Found) {
        Handles += (Handles.empty() ? "" : ", ") + Hex(Each->Handle, 4);
      }
      Out.Repeated++;
      // A repeated type keeps the record from matching even if the first structure agrees in full.
      // The comparison still goes on, so field differences are listed as well.
      Matches = false;
      Out.Lines.push_back(Title + ": the table holds " + std::to_string(Found.size()) +
                          " of this type (handles " + Handles + "); a reader takes the first, " +
                          Hex(Found.front()->Handle, 4) + ", which is compared");
    }

    Structure Mine = Take(Record);
    std::vector<Field> Driver = ReadFields(Mine);
    std::vector<Field> Moved;
    // The two runs are paired by index, so both must publish the same records in the same order.
    // Without a partner Moved stays empty, and handles are compared as plain numbers.
    if (Index < Renumbered.size()) {
      Moved = ReadFields(Take(Renumbered[Index]));
    }
    std::vector<Field> Theirs = ReadFields(*Found.front());
    // The driver's fields in order, then any only the table's structure has.
    std::vector<std::string> Names;
    for (const Field &Each : Driver) {
      Names.push_back(Each.Name);
    }
    for (const Field &Each : Theirs) {
      if (Named(Driver, Each.Name) == nullptr) {
        Names.push_back(Each.Name);
      }
    }
    for (const std::string &Name : Names) {
      const Field *Ours = Named(Driver, Name);
      const Field *Table = Named(Theirs, Name);
      // "nothing" means that this side has no such field, for instance because its area is too
      // short; it differs from "no string", a field that is there and holds 0.
      std::string OurText = Ours != nullptr ? Ours->Text : "nothing";
      std::string TableText = Table != nullptr ? Table->Text : "nothing";
      bool Equal = OurText == TableText;
      if (Ours != nullptr && Ours->Handle) {
        // A handle that moved with the driver's records in the other run names one of them: the
        // table must name that record's counterpart, whatever its handle.
        const Field *Other = Named(Moved, Name);
        std::optional<size_t> Referent;
        for (size_t Target = 0; Target < Published.size() && Target < Renumbered.size();
             Target++) {
          // Both runs must agree on the record. If one has handle 0x0003 in the first run and
          // 0x0103 in the second, a Chassis Handle with the same two values names it. A value that
          // stays the same in both runs matches no record whose handle moved, and then its text
          // decides.
          if (Other != nullptr && Other->Handle && Published[Target].Handle == *Ours->Handle &&
              Renumbered[Target].Handle == *Other->Handle) {
            Referent = Target;
          }
        }
        if (Referent) {
          const Structure *Expected = Counterpart[*Referent];
          OurText = "the handle of its " + SmbiosTypeName(Published[*Referent].Type()) + " record" +
                    (Expected != nullptr ? " (" + Hex(Expected->Handle, 4) + " in the table)"
                                         : ", which the table lacks");
          // Replaces the result of the text comparison. The driver's 0x0003 equals the table's
          // 0x0300 when the referent's counterpart has handle 0x0300; a referent the table lacks
          // is never equal.
          Equal = Table != nullptr && Table->Handle && Expected != nullptr &&
                  *Table->Handle == Expected->Handle;
        }
      }
      // Done only once Equal is settled, so the longer text, which names the structure behind the
      // handle, serves the message and does not affect the result.
      if (Table != nullptr && Table->Handle && !Equal) {
        TableText = Describe(*Table->Handle);
      }
      if (!Equal) {
        Matches = false;
        // Counts fields, not records: a structure that is too short adds one for Length and one
        // for each field only the driver has.
        Out.Fields++;
        Out.Lines.push_back(Title + ", " + Name + ": the table has " + TableText +
                            ", the driver publishes " + OurText);
      }
    }
    Out.Matching += Matches ? 1 : 0;
  }
  return Out;
}

// With 5 of 6 records matching and one field different, the line reads "5 of the driver's 6
// records match: 1 field differs, 0 missing, 0 more than once" after the path. CheckMachine may
// append to it, so it ends without a newline.
std::string ComparisonSummary(const std::string &Path, const TableComparison &Compared) {
  std::string Line = Path + ": " + std::to_string(Compared.Matching) + " of the driver's " +
                     Plural(Compared.Records, "record", "records") + " match";
  if (!Compared.AllMatch()) {
    Line += ": " + Plural(Compared.Fields, "field differs", "fields differ") + ", " +
            std::to_string(Compared.Missing) + " missing, " + std::to_string(Compared.Repeated) +
            " more than once";
  }
  return Line;
}

}  // namespace host
