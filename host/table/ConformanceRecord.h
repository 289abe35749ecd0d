// What the units of the conformance check (host/table/Conformance.h) share: the version a table
// states, one structure as a reader sees it with the findings made against it, and what a table
// holds as a whole (its handles, the structures a complete table has). The units, one job each:
//   - Conformance.cpp: findings, and walking a structure table or a producer's records;
//   - ConformanceRecord.cpp: the placeholder text, the structure's and the table's rules;
//   - ConformanceFields.cpp: the fields of the six types the driver publishes;
//   - ConformanceEntryPoint.cpp: the entry points and their account of their table;
//   - ConformanceFiles.cpp: dumps and sysfs folders read from paths, the report of the tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "firmware/SmbiosLayout.h"
#include "host/table/Conformance.h"
#include "host/table/SmbiosWalk.h"
#include "host/Text.h"

namespace host::conformance {

struct Version {
  uint8_t Major;
  uint8_t Minor;
  bool AtLeast(uint8_t WantMajor, uint8_t WantMinor) const {
    return Major > WantMajor || (Major == WantMajor && Minor >= WantMinor);
  }
  std::string Text() const { return std::to_string(Major) + "." + std::to_string(Minor); }
};

// Required data (6.2) applies to tables from 2.3 on; Annex A's guidelines to tables from 2.5 on.
inline bool RequiresData(Version At) { return At.AtLeast(2, 3); }
inline bool FollowsAnnexA(Version At) { return At.AtLeast(2, 5); }

// Text without the blanks around it.
std::string Trimmed(const std::string &Text);
// Whether Text is what firmware leaves in a field nobody filled in (its list is
// ConformanceRecord.cpp's).
bool IsPlaceholder(const std::string &Text);

// A field of a formatted area, for telling whether a length ends on a field boundary.
struct Span {
  Span(SMBIOS_FIELD_SPAN Field, const char *Name)
      : Offset(Field.Offset), Size(Field.Size), Name(Name) {}
  size_t Offset;
  size_t Size;
  const char *Name;
};

// One structure as a reader sees it: the formatted area, then the strings a reader reaches
// before the first NUL that does not end a string.
class Record {
 public:
  Record(size_t Index, uint16_t Handle, const uint8_t *Bytes, size_t End, Version At,
         std::vector<Finding> &Out)
      : Index_(Index), Handle_(Handle), Bytes_(Bytes), At_(At), Out_(Out) {
    // End is the first byte of the double NUL closing the set. A NUL right after the formatted
    // area with strings behind it is an empty string 1: readers stop there and see no strings.
    size_t Stop = End;
    Strings_ = StructureStrings(Bytes_, Length(), End, &Stop);
    if (Stop < End) {
      ReportEmptyString(End - Stop);
    }
  }

  uint8_t Type() const { return Bytes_[offsetof(SMBIOS_STRUCTURE_HEADER, Type)]; }
  uint8_t Length() const { return Bytes_[offsetof(SMBIOS_STRUCTURE_HEADER, Length)]; }
  Version At() const { return At_; }
  bool Covers(size_t Offset) const { return Offset < Length(); }
  uint8_t Byte(size_t Offset) const { return Bytes_[Offset]; }
  std::string Noun() const { return "a type " + std::to_string(Type()) + " structure"; }

  void Report(const std::string &Field, const std::string &What, const std::string &Rule,
              bool MissingString = false) {
    Out_.push_back({Finding::Severity::Violation, Index_, Handle_, Type(), Field, What, Rule,
                    MissingString});
  }
  void Warn(const std::string &Field, const std::string &What, const std::string &Rule) {
    Out_.push_back({Finding::Severity::Warning, Index_, Handle_, Type(), Field, What, Rule});
  }

  // The set ends at an empty string; Lost bytes stand after it that no reader sees.
  void ReportEmptyString(size_t Lost) {
    Report("String Set",
           "string " + std::to_string(Strings_.size() + 1) +
               " is empty: readers stop there and see none of the " +
               Plural(Lost, "byte", "bytes") + " after it",
           "6.1.3");
  }

  // The string a field's number names, if the field is present and names one that exists.
  // Placeholder text in it is a warning.
  const std::string *StringField(size_t Offset, const std::string &Field) {
    if (!Covers(Offset) || Byte(Offset) == 0) {
      return nullptr;
    }
    uint8_t Number = Byte(Offset);
    if (Number > Strings_.size()) {
      Report(Field, "string " + std::to_string(Number) + ", the record has " + StringCount(),
             "6.1.3", true);
      return nullptr;
    }
    const std::string &Text = Strings_[Number - 1];
    if (IsPlaceholder(Text)) {
      Warn(Field, "\"" + Text + "\" is placeholder text", "");
    }
    return &Text;
  }

  // A string field a complete table fills in (6.2): no string, or only blanks, is a warning.
  void RequiredString(size_t Offset, const std::string &Field, const std::string &Rule) {
    if (!RequiresData(At_) || !Covers(Offset)) {
      return;
    }
    if (Byte(Offset) == 0) {
      Warn(Field, "no string, where a complete table names one", Rule);
    } else if (Byte(Offset) <= Strings_.size() && Trimmed(Strings_[Byte(Offset) - 1]).empty()) {
      Warn(Field, "\"" + Strings_[Byte(Offset) - 1] + "\" is blank, where a complete table names one",
           Rule);
    }
  }

  // An enumerated byte inside Lowest-Highest, the values DSP0134 defines for it (What names
  // them).
  void Enumerated(size_t Offset, const std::string &Field, uint8_t Lowest, uint8_t Highest,
                  const std::string &What, const std::string &Rule) {
    if (!Covers(Offset)) {
      return;
    }
    uint8_t Value = Byte(Offset);
    if (Value < Lowest || Value > Highest) {
      Report(Field,
             Hex(Value, 2) + " is not " + What + " (" + Hex(Lowest, 2) + "-" + Hex(Highest, 2) +
                 ")",
             Rule);
    }
  }

  // The formatted length against the type's fields: at least Minimum (the least length the
  // table's version gives the type), ending on a field boundary, and, for a type whose length
  // DSP0134 fixes (Fixed), not past its last field. Fields hold the type's fixed fields in order.
  void Layout(const std::vector<Span> &Fields, size_t Minimum, bool Fixed, const std::string &Rule) {
    size_t Have = Length();
    if (Have < Minimum) {
      Report("Length",
             Hex(Have, 2) + " is below the " + Hex(Minimum, 2) + " " + Noun() +
                 " needs at SMBIOS " + At_.Text(),
             Rule);
      return;
    }
    for (const Span &Field : Fields) {
      if (Field.Offset < Have && Have < Field.Offset + Field.Size) {
        Report("Length",
               Hex(Have, 2) + " ends inside " + Field.Name + " (" + Hex(Field.Offset, 2) + "-" +
                   Hex(Field.Offset + Field.Size - 1, 2) +
                   "), which a structure holds whole or not at all",
               "6.1.1");
        return;
      }
    }
    const Span &Last = Fields.back();
    if (Fixed && Have > Last.Offset + Last.Size) {
      Report("Length",
             Hex(Have, 2) + ", where " + Noun() + " ends with " + Last.Name + " at " +
                 Hex(Last.Offset + Last.Size, 2),
             Rule);
    }
  }

  // A count field (OEM strings, installable languages) whose strings 1..n must all exist.
  void CountedStrings(size_t Offset, const std::string &Field, const std::string &Noun,
                      const std::string &Rule) {
    if (Covers(Offset) && Byte(Offset) > Strings_.size()) {
      Report(Field, Plural(Byte(Offset), Noun, Noun + "s") + ", the record has " + StringCount(),
             Rule, true);
    }
  }

 private:
  std::string StringCount() const {
    return Strings_.empty() ? std::string("no strings")
                            : Plural(Strings_.size(), "string", "strings");
  }

  size_t Index_;
  uint16_t Handle_;
  const uint8_t *Bytes_;
  Version At_;
  std::vector<Finding> &Out_;
  std::vector<std::string> Strings_;
};

// The checks of the fields of a record of type 0, 1, 2, 3, 11 or 13; other types have none.
void CheckFields(Record &R);

// What a table holds as a whole: the handles it has given out and how many structures of the
// required types it has.
class TableChecker {
 public:
  TableChecker(Version At, std::vector<Finding> &Out) : At_(At), Out_(Out) {}

  Version At() const { return At_; }

  // Checks one structure: Bytes its first byte, End the first byte of its double NUL. Lost
  // bytes stood after that double NUL in what the producer holds: the set had an empty string.
  void Structure(size_t Index, uint16_t Handle, const uint8_t *Bytes, size_t End,
                 size_t Lost = 0);

  // The structures a complete table holds (6.2): one BIOS Information, one System Information,
  // at least one System Enclosure.
  void Finish();

 private:
  Version At_;
  std::vector<Finding> &Out_;
  std::map<uint16_t, size_t> Handles_;
  std::map<uint8_t, size_t> Types_;
};

// Walks the table's first Size bytes, checking each structure; a walk that stops at a structure
// it cannot take apart, or finds no end-of-table structure, says where it stopped, EndRule
// telling within what.
TableWalk WalkTable(const std::vector<uint8_t> &Table, size_t Size, TableChecker &Checker,
                    std::vector<Finding> &Out, const std::string &EndRule);

// The entry point and the table of a dmidecode dump, the entry point at offset 0 and the table
// at the address it states.
SmbiosTableBytes SplitDump(const std::vector<uint8_t> &Dump);

}  // namespace host::conformance
