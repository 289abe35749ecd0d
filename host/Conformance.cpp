#include "host/Conformance.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <stdexcept>

#include "host/SmbiosWalk.h"
#include "host/Text.h"

namespace host {

namespace {

std::string Plural(size_t Count, const std::string &One, const std::string &Many) {
  return std::to_string(Count) + " " + (Count == 1 ? One : Many);
}

struct Version {
  uint8_t Major;
  uint8_t Minor;
  bool AtLeast(uint8_t WantMajor, uint8_t WantMinor) const {
    return Major > WantMajor || (Major == WantMajor && Minor >= WantMinor);
  }
  std::string Text() const { return std::to_string(Major) + "." + std::to_string(Minor); }
};

// Required data (6.2) applies to tables from 2.3 on; Annex A's guidelines to tables from 2.5 on.
bool RequiresData(Version At) { return At.AtLeast(2, 3); }
bool FollowsAnnexA(Version At) { return At.AtLeast(2, 5); }

// Text firmware leaves in a field when nobody filled it in: template and board-vendor defaults
// seen in shipped tables. Compared without case and without surrounding blanks.
constexpr const char *kPlaceholders[] = {
    "To Be Filled By O.E.M.", "To Be Filled By OEM", "Default string", "System manufacturer",
    "System Product Name",    "System Version",      "System Serial Number",
    "Base Board Serial Number", "Chassis Serial Number", "Type1ProductConfigId", "O.E.M.",
    "OEM",                    "0123456789",          "1234567890",
    "123456789",
};

std::string Trimmed(const std::string &Text) {
  size_t First = Text.find_first_not_of(" \t");
  if (First == std::string::npos) {
    return "";
  }
  return Text.substr(First, Text.find_last_not_of(" \t") - First + 1);
}

bool IsPlaceholder(const std::string &Text) {
  std::string Bare = Trimmed(Text);
  for (const char *Placeholder : kPlaceholders) {
    if (Bare.size() == std::strlen(Placeholder) &&
        std::equal(Bare.begin(), Bare.end(), Placeholder, [](char A, char B) {
          return std::tolower(static_cast<unsigned char>(A)) ==
                 std::tolower(static_cast<unsigned char>(B));
        })) {
      return true;
    }
  }
  return false;
}

// A field of a formatted area, for telling whether a length ends on a field boundary.
struct Span {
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

  uint8_t Type() const { return Bytes_[0]; }
  uint8_t Length() const { return Bytes_[1]; }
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

bool Digits(const std::string &Text, size_t Offset, size_t Count) {
  for (size_t Index = Offset; Index < Offset + Count; Index++) {
    if (Text[Index] < '0' || Text[Index] > '9') {
      return false;
    }
  }
  return true;
}

// MM/DD/YYYY; tables before 2.3 may also say MM/DD/YY.
void CheckReleaseDate(Record &R, const std::string &Date) {
  const std::string Field = "BIOS Release Date";
  const std::string Rule = "7.1, Table 6";
  bool ShortYear = !R.At().AtLeast(2, 3);
  bool Shaped = (Date.size() == 10 || (ShortYear && Date.size() == 8)) && Digits(Date, 0, 2) &&
                Date[2] == '/' && Digits(Date, 3, 2) && Date[5] == '/' &&
                Digits(Date, 6, Date.size() - 6);
  if (!Shaped) {
    R.Report(Field,
             "\"" + Date + "\" is not " +
                 (ShortYear ? std::string("MM/DD/YYYY or MM/DD/YY") : "MM/DD/YYYY"),
             Rule);
    return;
  }
  int Month = (Date[0] - '0') * 10 + (Date[1] - '0');
  int Day = (Date[3] - '0') * 10 + (Date[4] - '0');
  if (Month < 1 || Month > 12) {
    R.Report(Field, "\"" + Date + "\" has month " + Date.substr(0, 2) + ", outside 01-12", Rule);
  }
  if (Day < 1 || Day > 31) {
    R.Report(Field, "\"" + Date + "\" has day " + Date.substr(3, 2) + ", outside 01-31", Rule);
  }
}

// Types 0-3 begin with string fields at 04h-08h; these are the fields from 09h on.
const std::vector<Span> kBiosFields = {
    {0x04, 1, "Vendor"},
    {0x05, 1, "BIOS Version"},
    {0x06, 2, "BIOS Starting Address Segment"},
    {0x08, 1, "BIOS Release Date"},
    {0x09, 1, "BIOS ROM Size"},
    {0x0A, 8, "BIOS Characteristics"},
    {0x12, 1, "BIOS Characteristics Extension Byte 1"},
    {0x13, 1, "BIOS Characteristics Extension Byte 2"},
    {0x14, 1, "System BIOS Major Release"},
    {0x15, 1, "System BIOS Minor Release"},
    {0x16, 1, "Embedded Controller Firmware Major Release"},
    {0x17, 1, "Embedded Controller Firmware Minor Release"},
    {0x18, 2, "Extended BIOS ROM Size"},
};

void CheckBiosInformation(Record &R) {
  Version At = R.At();
  // The Length field of Table 6: 12h at 2.0, 13h at 2.1-2.2, at least 14h at 2.3, 18h at
  // 2.4-3.0, 1Ah from 3.1 on.
  size_t Minimum = At.AtLeast(3, 1)   ? 0x1A
                   : At.AtLeast(2, 4) ? 0x18
                   : At.AtLeast(2, 3) ? 0x14
                   : At.AtLeast(2, 1) ? 0x13
                                      : 0x12;
  R.Layout(kBiosFields, Minimum, false, "7.1, Table 6");
  R.StringField(0x04, "Vendor");
  R.StringField(0x05, "BIOS Version");
  R.RequiredString(0x05, "BIOS Version", "6.2, Table 4; Annex A 4.1.3");
  if (const std::string *Date = R.StringField(0x08, "BIOS Release Date")) {
    CheckReleaseDate(R, *Date);
  }
  R.RequiredString(0x08, "BIOS Release Date", "6.2, Table 4; Annex A 4.1.4");
  if (FollowsAnnexA(At) && R.Covers(0x0D)) {
    uint32_t Low = static_cast<uint32_t>(R.Byte(0x0A) | R.Byte(0x0B) << 8 | R.Byte(0x0C) << 16 |
                                         R.Byte(0x0D) << 24);
    if ((Low & 0x0F) != 0 || (Low & ~0x0Fu) == 0) {
      R.Warn("BIOS Characteristics",
             "bits 31:0 are " + Hex(Low, 8) +
                 ", where bits 3:0 are clear and at least one of bits 31:4 is set",
             "Annex A 4.1.5");
    }
  }
  if (At.AtLeast(3, 1) && R.Covers(0x19)) {
    unsigned Unit = R.Byte(0x19) >> 6;
    if (Unit >= 2) {
      R.Report("Extended BIOS ROM Size",
               Hex(R.Byte(0x18) | R.Byte(0x19) << 8, 4) +
                   " has unit bits 15:14 of " + (Unit == 2 ? "10b" : "11b") + ", a reserved unit",
               "7.1, Table 6");
    }
  }
}

const std::vector<Span> kSystemFields = {
    {0x04, 1, "Manufacturer"}, {0x05, 1, "Product Name"}, {0x06, 1, "Version"},
    {0x07, 1, "Serial Number"}, {0x08, 16, "UUID"},       {0x18, 1, "Wake-up Type"},
    {0x19, 1, "SKU Number"},    {0x1A, 1, "Family"},
};

void CheckSystemInformation(Record &R) {
  Version At = R.At();
  // Table 10: 08h at 2.0, 19h at 2.1-2.3.4, 1Bh from 2.4 on; no field has come since.
  size_t Minimum = At.AtLeast(2, 4) ? 0x1B : At.AtLeast(2, 1) ? 0x19 : 0x08;
  R.Layout(kSystemFields, Minimum, true, "7.2, Table 10");
  R.StringField(0x04, "Manufacturer");
  R.RequiredString(0x04, "Manufacturer", "6.2, Table 4; Annex A 4.2.3");
  R.StringField(0x05, "Product Name");
  R.RequiredString(0x05, "Product Name", "6.2, Table 4; Annex A 4.2.4");
  R.StringField(0x06, "Version");
  R.StringField(0x07, "Serial Number");
  if (R.Covers(0x17) && RequiresData(At)) {
    bool AllZero = true, AllOnes = true;
    for (size_t Offset = 0x08; Offset < 0x18; Offset++) {
      AllZero = AllZero && R.Byte(Offset) == 0x00;
      AllOnes = AllOnes && R.Byte(Offset) == 0xFF;
    }
    if (AllZero) {
      R.Warn("UUID", "all 0x00 (no UUID), where a complete table identifies the system",
             "6.2, Table 4; Annex A 4.2.5");
    } else if (AllOnes) {
      R.Warn("UUID", "all 0xFF (a UUID not set yet), where a complete table identifies the system",
             "Annex A 4.2.5");
    }
  }
  if (R.Covers(0x18)) {
    uint8_t Wake = R.Byte(0x18);
    if (Wake == 0x00) {
      R.Report("Wake-up Type", "0x00 is reserved", "7.2.2, Table 12");
    } else {
      R.Enumerated(0x18, "Wake-up Type", 0x01, 0x08, "a wake-up type", "7.2.2, Table 12");
    }
    if (Wake == 0x02 && RequiresData(At)) {
      R.Warn("Wake-up Type", "0x02 (Unknown), where a complete table names the wake-up source",
             "6.2, Table 4; Annex A 4.2.6");
    }
  }
  R.StringField(0x19, "SKU Number");
  R.StringField(0x1A, "Family");
}

const std::vector<Span> kBaseboardFields = {
    {0x04, 1, "Manufacturer"},  {0x05, 1, "Product"},
    {0x06, 1, "Version"},       {0x07, 1, "Serial Number"},
    {0x08, 1, "Asset Tag"},     {0x09, 1, "Feature Flags"},
    {0x0A, 1, "Location in Chassis"}, {0x0B, 2, "Chassis Handle"},
    {0x0D, 1, "Board Type"},    {0x0E, 1, "Number of Contained Object Handles"},
};

void CheckBaseboardInformation(Record &R) {
  const std::string Rule = "7.3, Table 13";
  R.Layout(kBaseboardFields, 0x08, false, Rule);
  if (R.Length() >= 0x0F) {
    size_t Handles = R.Byte(0x0E);
    if (0x0F + 2 * Handles > R.Length()) {
      R.Report("Number of Contained Object Handles",
               Plural(Handles, "handle", "handles") + " (" + std::to_string(2 * Handles) +
                   " bytes from 0x0F) do not fit in the " + Hex(R.Length(), 2) +
                   "-byte formatted area",
               Rule);
    }
  }
  R.StringField(0x04, "Manufacturer");
  R.StringField(0x05, "Product");
  R.StringField(0x06, "Version");
  R.StringField(0x07, "Serial Number");
  R.StringField(0x08, "Asset Tag");
  R.StringField(0x0A, "Location in Chassis");
  R.Enumerated(0x0D, "Board Type", 0x01, 0x0D, "a board type", "7.3.2, Table 15");
}

const std::vector<Span> kChassisFields = {
    {0x04, 1, "Manufacturer"},     {0x05, 1, "Type"},
    {0x06, 1, "Version"},          {0x07, 1, "Serial Number"},
    {0x08, 1, "Asset Tag Number"}, {0x09, 1, "Boot-up State"},
    {0x0A, 1, "Power Supply State"}, {0x0B, 1, "Thermal State"},
    {0x0C, 1, "Security Status"},  {0x0D, 4, "OEM-defined"},
    {0x11, 1, "Height"},           {0x12, 1, "Number of Power Cords"},
    {0x13, 1, "Contained Element Count"}, {0x14, 1, "Contained Element Record Length"},
};

// The highest structure type DSP0134 3.7.0 defines for a contained element (46, String
// Property); 126 and 127 mark structures, they are no element a chassis holds.
constexpr unsigned kHighestContainedStructureType = 46;

// The contained element records at 15h, n of m bytes each, which the caller made sure fit.
void CheckContainedElements(Record &R, size_t Count, size_t Size) {
  const std::string Rule = "7.4.4, Table 20";
  for (size_t Element = 0; Element < Count; Element++) {
    size_t At = 0x15 + Element * Size;
    std::string Name = "Contained Element " + std::to_string(Element + 1);
    uint8_t Type = R.Byte(At);
    unsigned Value = Type & 0x7F;
    if ((Type & 0x80) == 0 && (Value < 0x01 || Value > 0x0D)) {
      R.Report(Name + " Type",
               Hex(Type, 2) + " selects board type " + Hex(Value, 2) +
                   ", which is not a board type (0x01-0x0D)",
               Rule + "; 7.3.2, Table 15");
    } else if ((Type & 0x80) != 0 && Value > kHighestContainedStructureType) {
      R.Report(Name + " Type",
               Hex(Type, 2) + " selects structure type " + std::to_string(Value) +
                   ", which is no structure a chassis contains (types 0-" +
                   std::to_string(kHighestContainedStructureType) + ")",
               Rule);
    }
    if (Size < 3) {
      continue;
    }
    uint8_t Minimum = R.Byte(At + 1);
    uint8_t Maximum = R.Byte(At + 2);
    if (Minimum == 0xFF) {
      R.Report(Name + " Minimum", "255 is reserved (0-254)", Rule);
    }
    if (Maximum == 0x00) {
      R.Report(Name + " Maximum", "0 is reserved (1-255)", Rule);
    }
    if (Minimum != 0xFF && Maximum != 0x00 && Minimum > Maximum) {
      R.Report(Name + " Minimum",
               std::to_string(Minimum) + " is above the maximum, " + std::to_string(Maximum),
               Rule);
    }
  }
}

void CheckChassisInformation(Record &R) {
  Version At = R.At();
  const std::string Rule = "7.4, Table 16";
  // Table 16: 09h at 2.0, at least 0Dh from 2.1 on; every later field is optional.
  R.Layout(kChassisFields, At.AtLeast(2, 1) ? 0x0D : 0x09, false, Rule);
  R.StringField(0x04, "Manufacturer");
  R.RequiredString(0x04, "Manufacturer", "6.2, Table 4; Annex A 4.3.3");
  R.StringField(0x06, "Version");
  R.StringField(0x07, "Serial Number");
  R.StringField(0x08, "Asset Tag Number");
  if (R.Covers(0x05)) {
    // Bit 7 tells whether the chassis has a lock. A value DSP0134 defines may be used whatever
    // version the table states (6.1.1), so the range is the same at every version.
    uint8_t Chassis = R.Byte(0x05) & 0x7F;
    if (Chassis < 0x01 || Chassis > 0x24) {
      std::string Shown = Hex(Chassis, 2);
      if (R.Byte(0x05) & 0x80) {
        Shown += " (" + Hex(R.Byte(0x05), 2) + " without the lock bit)";
      }
      R.Report("Type", Shown + " is not a chassis type (0x01-0x24)", "7.4.1, Table 17");
    } else if (Chassis == 0x02 && RequiresData(At)) {
      R.Warn("Type", "0x02 (Unknown), where a complete table names the type of enclosure",
             "6.2, Table 4; Annex A 4.3.4");
    }
  }
  R.Enumerated(0x09, "Boot-up State", 0x01, 0x06, "a chassis state", "7.4.2, Table 18");
  R.Enumerated(0x0A, "Power Supply State", 0x01, 0x06, "a chassis state", "7.4.2, Table 18");
  R.Enumerated(0x0B, "Thermal State", 0x01, 0x06, "a chassis state", "7.4.2, Table 18");
  R.Enumerated(0x0C, "Security Status", 0x01, 0x05, "a security status", "7.4.3, Table 19");

  // n records of m bytes at 15h, then the SKU Number.
  if (!R.Covers(0x13)) {
    return;
  }
  size_t Count = R.Byte(0x13);
  if (Count != 0 && !R.Covers(0x14)) {
    R.Report("Contained Element Count",
             Plural(Count, "contained element", "contained elements") +
                 ", in a structure that ends before Contained Element Record Length",
             Rule);
    return;
  }
  size_t Size = R.Covers(0x14) ? R.Byte(0x14) : 0;
  if (Count != 0 && 0x15 + Count * Size > R.Length()) {
    R.Report("Contained Element Count",
             Plural(Count, "contained element", "contained elements") + " of " +
                 Plural(Size, "byte", "bytes") + " (" + std::to_string(Count * Size) +
                 " bytes from 0x15) do not fit in the " + Hex(R.Length(), 2) +
                 "-byte formatted area",
             Rule);
    return;
  }
  // At least 03h "for version 2.3.2 and later"; a 2.3 table does not say which 2.3 it is.
  if (Count != 0 && Size < 3 && At.AtLeast(2, 4)) {
    R.Report("Contained Element Record Length",
             std::to_string(Size) + ", where a contained element record is at least 3 bytes",
             Rule);
  } else if (Count != 0) {
    CheckContainedElements(R, Count, Size);
  }
  R.StringField(0x15 + Count * Size, "SKU Number");
}

void CheckOemStrings(Record &R) {
  R.Layout({{0x04, 1, "Count"}}, 0x05, true, "7.12, Table 56");
  R.CountedStrings(0x04, "Count", "string", "7.12, Table 56");
}

const std::vector<Span> kBiosLanguageFields = {
    {0x04, 1, "Installable Languages"},
    {0x05, 1, "Flags"},
    {0x06, 15, "Reserved"},
    {0x15, 1, "Current Language"},
};

void CheckBiosLanguage(Record &R) {
  const std::string Rule = "7.14, Table 58";
  R.Layout(kBiosLanguageFields, 0x16, true, Rule);
  R.CountedStrings(0x04, "Installable Languages", "language", Rule);
  if (R.Covers(0x15)) {
    unsigned Installable = R.Byte(0x04);
    unsigned Current = R.Byte(0x15);
    if (Installable == 0) {
      R.Report("Current Language", std::to_string(Current) + ", with no installable languages",
               Rule);
    } else if (Current < 1 || Current > Installable) {
      R.Report("Current Language",
               std::to_string(Current) + " is outside 1-" + std::to_string(Installable) +
                   ", the installable languages",
               Rule);
    }
  }
}

void CheckFields(Record &R) {
  switch (R.Type()) {
    case 0:
      CheckBiosInformation(R);
      break;
    case 1:
      CheckSystemInformation(R);
      break;
    case 2:
      CheckBaseboardInformation(R);
      break;
    case 3:
      CheckChassisInformation(R);
      break;
    case 11:
      CheckOemStrings(R);
      break;
    case 13:
      CheckBiosLanguage(R);
      break;
    default:
      break;
  }
}

// What a table holds as a whole: the handles it has given out and how many structures of the
// required types it has.
class TableChecker {
 public:
  TableChecker(Version At, std::vector<Finding> &Out) : At_(At), Out_(Out) {}

  Version At() const { return At_; }

  // Checks one structure: Bytes its first byte, End the first byte of its double NUL. Lost
  // bytes stood after that double NUL in what the producer holds: the set had an empty string.
  void Structure(size_t Index, uint16_t Handle, const uint8_t *Bytes, size_t End,
                 size_t Lost = 0) {
    Record R(Index, Handle, Bytes, End, At_, Out_);
    if (Lost != 0) {
      R.ReportEmptyString(Lost);
    }
    auto Earlier = Handles_.find(Handle);
    if (Earlier != Handles_.end()) {
      R.Report("Handle", Hex(Handle, 4) + " is also record " + std::to_string(Earlier->second) +
                             "'s: each structure has a handle of its own",
               "6.1.2, Table 3");
    } else {
      Handles_[Handle] = Index;
    }
    if (At_.AtLeast(2, 1) && Handle >= 0xFF00) {
      R.Report("Handle", Hex(Handle, 4) + " is in 0xFF00-0xFFFF, which DSP0134 reserves",
               "6.1.2, Table 3");
    }
    Types_[Bytes[0]]++;
    CheckFields(R);
  }

  // The structures a complete table holds (6.2): one BIOS Information, one System Information,
  // at least one System Enclosure.
  void Finish() {
    if (!RequiresData(At_)) {
      return;
    }
    struct Required {
      uint8_t Type;
      const char *Name;
      bool Many;
      const char *Rule;
    };
    static const Required kRequired[] = {
        {0, "BIOS Information (type 0)", false, "6.2, Table 4; Annex A 4.1.1"},
        {1, "System Information (type 1)", false, "6.2, Table 4; Annex A 4.2.1"},
        {3, "System Enclosure (type 3)", true, "6.2, Table 4; Annex A 4.3.1"},
    };
    for (const Required &Wanted : kRequired) {
      size_t Count = Types_[Wanted.Type];
      if (Count == 0 || (Count > 1 && !Wanted.Many)) {
        Out_.push_back({Finding::Severity::Warning, Finding::kTable, 0, 0, Wanted.Name,
                        Plural(Count, "structure", "structures") + ", where a complete table has " +
                            (Wanted.Many ? "at least one" : "exactly one"),
                        Wanted.Rule});
      }
    }
  }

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

uint64_t ReadLe(const std::vector<uint8_t> &Bytes, size_t Offset, size_t Width) {
  uint64_t Value = 0;
  for (size_t Index = Width; Index > 0; Index--) {
    Value = (Value << 8) | Bytes[Offset + Index - 1];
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
  return EntryPoint.size() > 0x05 && EntryPoint[0x05] == 0x1E;
}

EntryPointFields ReadEntryPointFields(const std::vector<uint8_t> &EntryPoint) {
  EntryPointFields Fields;
  if (Starts(EntryPoint, "_SM3_")) {
    if (EntryPoint.size() < 0x18) {
      throw std::invalid_argument("the entry point is " +
                                  Plural(EntryPoint.size(), "byte", "bytes") +
                                  ", shorter than a 64-bit entry point (0x18 bytes)");
    }
    Fields.Is64 = true;
    Fields.At = {EntryPoint[0x07], EntryPoint[0x08]};
    Fields.TableLength = ReadLe(EntryPoint, 0x0C, 4);
    Fields.Address = ReadLe(EntryPoint, 0x10, 8);
  } else if (Starts(EntryPoint, "_SM_")) {
    // Of an entry point stating 0x1E, Linux shows those 30 bytes: the fields end there, only the
    // BCD revision after them. Whether 0x1E is right for its version is checked with the rest.
    size_t Least = StatesThe21Length(EntryPoint) ? 0x1E : 0x1F;
    if (EntryPoint.size() < Least) {
      throw std::invalid_argument("the entry point is " +
                                  Plural(EntryPoint.size(), "byte", "bytes") +
                                  ", shorter than a 32-bit entry point (" + Hex(Least) +
                                  " bytes)");
    }
    Fields.At = {EntryPoint[0x06], EntryPoint[0x07]};
    Fields.MaximumStructure = ReadLe(EntryPoint, 0x08, 2);
    Fields.TableLength = ReadLe(EntryPoint, 0x16, 2);
    Fields.Address = ReadLe(EntryPoint, 0x18, 4);
    Fields.Structures = ReadLe(EntryPoint, 0x1C, 2);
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
    if (EntryPoint[0x06] != 0x18) {
      Report("Entry Point Length",
             Hex(EntryPoint[0x06], 2) + ", where the 64-bit entry point is 0x18", Rule);
    }
    Checksum("Checksum", 0, EntryPoint[0x06], Rule);
    return;
  }
  const std::string Rule = "5.2.1, Table 1";
  // 0x1E is what some 2.1 tables state: the 2.1 document gave that length.
  uint8_t Length = EntryPoint[0x05];
  if (Length != 0x1F && !(Length == 0x1E && Fields.At.Major == 2 && Fields.At.Minor == 1)) {
    Report("Entry Point Length", Hex(Length, 2) + ", where the 32-bit entry point is 0x1F", Rule);
  }
  Checksum("Checksum", 0, Length, Rule);
  if (!Starts(EntryPoint, "_DMI_", 0x10)) {
    Report("Intermediate Anchor", "no \"_DMI_\" at offset 0x10", Rule);
  }
  // The _DMI_ part's checksum covers byte 0x1E, past an entry point of 0x1E bytes: where only
  // those are given (as Linux shows them, having checked it) there is nothing to sum.
  if (!(StatesThe21Length(EntryPoint) && EntryPoint.size() < 0x1F)) {
    Checksum("Intermediate Checksum", 0x10, 0x0F, Rule);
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
    auto Stop = [&](const std::string &Field, const std::string &What, const std::string &Rule) {
      Out.push_back({Finding::Severity::Violation, Index, Stored.Handle,
                     Bytes.empty() ? uint8_t{0} : Bytes[0], Field, What, Rule});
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

namespace {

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

}  // namespace

TableReport CheckDump(const std::vector<uint8_t> &Dump) {
  SmbiosTableBytes Split = SplitDump(Dump);
  return CheckEntryPoint(Split.EntryPoint, Split.Table);
}

namespace {

// The most a file may hold to be read: an SMBIOS table is some kilobytes, and the length fields
// of its entry points stop at 64 KiB (2.x) and 4 GiB (3.x); this keeps a wrong path (a disk
// image, /dev/zero) from being read for ever.
constexpr size_t kLargestFile = 64 << 20;

// A file's bytes; what cannot be read throws std::invalid_argument naming the file, and so does
// an empty one unless it MayBeEmpty. Read as a stream: the files of /sys/firmware/dmi/tables do
// not say their size.
std::vector<uint8_t> ReadWhole(const std::filesystem::path &Path, bool MayBeEmpty = false) {
  std::error_code Error;
  if (std::filesystem::is_directory(Path, Error)) {
    throw std::invalid_argument(Path.string() + " is a folder, where a file is expected");
  }
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    throw std::invalid_argument("cannot read " + Path.string() + ": " + std::strerror(errno));
  }
  std::vector<uint8_t> Bytes;
  char Chunk[65536];
  while (File.read(Chunk, sizeof(Chunk)) || File.gcount() > 0) {
    Bytes.insert(Bytes.end(), Chunk, Chunk + File.gcount());
    if (Bytes.size() > kLargestFile) {
      throw std::invalid_argument(Path.string() + " holds more than " +
                                  std::to_string(kLargestFile >> 20) +
                                  " MiB, too much for an SMBIOS table");
    }
  }
  if (File.bad()) {
    throw std::invalid_argument("cannot read " + Path.string());
  }
  if (Bytes.empty() && !MayBeEmpty) {
    throw std::invalid_argument(Path.string() + " is empty");
  }
  return Bytes;
}

}  // namespace

SmbiosTableBytes ReadTable(const std::string &Path) {
  std::error_code Error;
  if (!std::filesystem::is_directory(Path, Error)) {
    std::vector<uint8_t> Dump = ReadWhole(Path);
    try {
      return SplitDump(Dump);
    } catch (const std::invalid_argument &Problem) {
      throw std::invalid_argument(Path + " is not an SMBIOS dump: " + Problem.what());
    }
  }
  std::filesystem::path Folder(Path);
  for (const char *Name : {"smbios_entry_point", "DMI"}) {
    if (!std::filesystem::exists(Folder / Name, Error)) {
      throw std::invalid_argument(Path +
                                  " is a folder without " + Name +
                                  " (a folder laid out as /sys/firmware/dmi/tables holds "
                                  "smbios_entry_point and DMI)");
    }
  }
  SmbiosTableBytes Read;
  Read.FromFolder = true;
  Read.EntryPoint = ReadWhole(Folder / "smbios_entry_point");
  // An entry point that gives the table no bytes has an empty DMI beside it: what that means is
  // the check's to say, as it is for the same entry point in a dump.
  Read.Table = ReadWhole(Folder / "DMI", true);
  return Read;
}

TableReport CheckTable(const std::string &Path, const SmbiosTableBytes &Read) {
  try {
    return CheckEntryPoint(Read.EntryPoint, Read.Table, Read.FromFolder);
  } catch (const std::invalid_argument &Problem) {
    throw std::invalid_argument(Path +
                                (Read.FromFolder ? " holds no SMBIOS table: "
                                                 : " is not an SMBIOS dump: ") +
                                Problem.what());
  }
}

TableReport CheckPath(const std::string &Path) { return CheckTable(Path, ReadTable(Path)); }

int ReportConformance(const std::vector<std::string> &Paths, bool Strict, std::ostream &Out,
                      std::ostream &Err, const std::string &Program) {
  int Status = 0;
  for (const std::string &Path : Paths) {
    TableReport Report;
    try {
      Report = CheckPath(Path);
    } catch (const std::exception &Problem) {
      Err << Program << ": " << Problem.what() << "\n";
      Status = 2;
      continue;
    }
    size_t Warnings = 0;
    for (const Finding &Found : Report.Findings) {
      Out << Found.Text() << "\n";
      Warnings += Found.IsViolation() ? 0 : 1;
    }
    size_t ViolationCount = Report.Findings.size() - Warnings;
    Out << Path << ": SMBIOS " << int{Report.Major} << "." << int{Report.Minor} << " ("
        << Report.Anchor << " entry point), "
        << Plural(Report.Structures, "structure", "structures") << ": "
        << Plural(ViolationCount, "violation", "violations") << ", "
        << Plural(Warnings, "warning", "warnings") << "\n";
    if (ViolationCount != 0 || (Strict && Warnings != 0)) {
      Status = std::max(Status, 1);
    }
  }
  return Status;
}

}  // namespace host
