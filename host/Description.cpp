/*
 * Turns JSON text that describes a platform into a PlatformDescription, applies that to a
 * HostFirmware, and reads and writes folders of efivarfs files. LoadDescription reads the text and
 * hands it to ParseDescription, which checks each section's keys, types and ranges before storing
 * its values. Variables, whichever key states them, pass through one duplicate check into a single
 * list. What depends on the firmware, such as which tokens exist and how wide they are, waits
 * until ApplyDescription. The efivarfs functions share the DescribedVariable type, so
 * ReplaceDriverVariables can put a machine's captured variables in place of the stated ones.
 * Faults in the input end in Fail, which throws a DescriptionError naming the path and, where
 * there is one, the key.
 */
#include "host/Description.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "firmware/DriverVariables.h"
#include "firmware/GuidText.h"
#include "host/Text.h"
#include "records/TagsRecord.h"
#include "sources/ManufacturingData.h"

namespace host {

namespace {

using nlohmann::json;

std::string TypeName(const json &Value) { return Value.type_name(); }

// What a value is, for "expected ..., not X": a fraction is shown as itself, since "number"
// would not tell the reader why 7.5 is not an integer.
std::string Kind(const json &Value) {
  return Value.is_number_float() ? Value.dump() : TypeName(Value);
}

std::string Quoted(const std::string &Text) { return "\"" + Text + "\""; }

// Gives an array element's place in a fault message: "variables" and 2 become "variables[2]". The
// index counts from 0, as in the JSON array.
std::string Indexed(const std::string &Key, size_t Index) {
  return Key + "[" + std::to_string(Index) + "]";
}

// An empty Key means that the fault concerns the whole file or folder, and the key part is then
// left out. Being [[noreturn]], it lets functions such as ExpectInteger end on it without a return
// value, and lets callers dereference an optional right after the check.
[[noreturn]] void Fail(const std::string &Path, const std::string &Key, const std::string &What) {
  throw DescriptionError(Path + ": " + (Key.empty() ? "" : "key \"" + Key + "\": ") + What);
}

// Refuses a misspelt key instead of ignoring it, so a typing slip cannot quietly leave a setting
// at its default. Known is a sorted set, so the message lists the accepted keys in alphabetical
// order, whatever order the caller wrote them in.
void CheckKeys(const json &Object, const std::string &Path, const std::string &Where,
               const std::set<std::string> &Known) {
  for (const auto &[Key, Value] : Object.items()) {
    if (Known.count(Key) == 0) {
      std::string Expected;
      for (const std::string &Name : Known) {
        Expected += (Expected.empty() ? "" : ", ") + Name;
      }
      // The root object has an empty Where, so its keys are shown bare; a nested one is shown as
      // "tags.size".
      Fail(Path, Where.empty() ? Key : Where + "." + Key, "unknown key (expected one of: " + Expected + ")");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Values of one type

const json &Required(const json &Object, const std::string &Member, const std::string &Path,
                     const std::string &Where, const std::string &Why) {
  // The check has to come first: operator[] on a const json has undefined behaviour when the key
  // is missing. The returned reference points into Object and lasts only as long as the document
  // does.
  if (!Object.contains(Member)) {
    Fail(Path, Where + "." + Member, "missing: " + Why);
  }
  return Object[Member];
}

// Returns the same reference it was given, so a caller can check a value and bind it in one
// expression without copying the JSON tree.
const json &ExpectObject(const json &Value, const std::string &Path, const std::string &Key,
                         const std::string &Expected) {
  if (!Value.is_object()) {
    Fail(Path, Key, "expected " + Expected + ", not " + Kind(Value));
  }
  return Value;
}

const json &ExpectArray(const json &Value, const std::string &Path, const std::string &Key,
                        const std::string &Expected) {
  if (!Value.is_array()) {
    Fail(Path, Key, "expected " + Expected + ", not " + Kind(Value));
  }
  return Value;
}

std::string ExpectString(const json &Value, const std::string &Path, const std::string &Key,
                         const std::string &Expected = "a string") {
  if (!Value.is_string()) {
    Fail(Path, Key, "expected " + Expected + ", not " + Kind(Value));
  }
  return Value.get<std::string>();
}

// Accepts whole numbers between Min and Max, both included. A value written as 7.0 is refused too,
// since the parser stores it as a float. An integer too large for 64 bits also becomes a float and
// gets the "expected an integer" message, not the range one.
uint64_t ExpectInteger(const json &Value, const std::string &Path, const std::string &Key,
                       uint64_t Min, uint64_t Max) {
  std::string Range = std::to_string(Min) + " to " + std::to_string(Max);
  if (!Value.is_number_integer()) {
    Fail(Path, Key, "expected an integer from " + Range + ", not " + Kind(Value));
  }
  // The parser stores non-negative integers as unsigned and negative ones as signed. So -1 passes
  // the integer test above, skips this branch and is reported as out of range, and is never
  // converted to a huge unsigned number.
  if (Value.is_number_unsigned()) {
    uint64_t Number = Value.get<uint64_t>();
    if (Number >= Min && Number <= Max) {
      return Number;
    }
  }
  Fail(Path, Key, Value.dump() + " is out of range (" + Range + ")");
}

// ---------------------------------------------------------------------------------------------
// Text

// The firmware's strings are UCS-2: one 16-bit unit a character, so a character beyond U+FFFF
// has no encoding, and a NUL would end the string early wherever the driver reads it.
std::u16string Ucs2(const std::string &Text, const std::string &Path, const std::string &Key) {
  std::optional<std::u32string> Points = CodePoints(Text);
  if (!Points) {
    Fail(Path, Key, "is not valid UTF-8 text");
  }
  std::u16string Result;
  for (char32_t CodePoint : *Points) {
    if (CodePoint > 0xFFFF) {
      // The longest name a 32-bit value can give is "U+" and eight digits, which with its NUL
      // takes 11 of the 16 bytes.
      char Name[16];
      std::snprintf(Name, sizeof(Name), "U+%04X", static_cast<unsigned>(CodePoint));
      Fail(Path, Key,
           std::string("holds ") + Name +
               ", which UCS-2 cannot store (only characters up to U+FFFF)");
    }
    if (CodePoint == 0) {
      Fail(Path, Key, "holds a NUL character");
    }
    // Each character becomes exactly one unit, so the result's size is the character count.
    // ParseRecord relies on this when it compares a text with its field's width.
    Result.push_back(static_cast<char16_t>(CodePoint));
  }
  return Result;
}

// Returns the text unchanged once each byte has been checked. The cast matters because char may be
// signed: a byte such as 0xC3 would then be negative and pass a plain comparison with 0x7F.
std::string Ascii(const std::string &Text, const std::string &Path, const std::string &Key) {
  for (char Character : Text) {
    if (static_cast<uint8_t>(Character) > 0x7F) {
      Fail(Path, Key, "holds a character that is not ASCII");
    }
    if (Character == '\0') {
      Fail(Path, Key, "holds a NUL character");
    }
  }
  return Text;
}

// Writes each unit low byte first, so "A" becomes 41 00. No NUL is added; callers that store
// terminated text append u'\0' themselves.
void AppendUcs2(std::vector<uint8_t> &Bytes, const std::u16string &Text) {
  for (char16_t Unit : Text) {
    Bytes.push_back(static_cast<uint8_t>(Unit & 0xFF));
    Bytes.push_back(static_cast<uint8_t>(Unit >> 8));
  }
}

// Bytes as two hex digits each; white space may separate bytes but not split one.
std::vector<uint8_t> HexBytes(const std::string &Text, const std::string &Path,
                              const std::string &Key) {
  // Text that is empty or all white space gives an empty vector and no fault, so callers check the
  // length themselves. "01 A2" gives two bytes, while "0 1" is refused at character 1, because the
  // digit after the 0 is missing.
  std::vector<uint8_t> Bytes;
  size_t Index = 0;
  while (Index < Text.size()) {
    if (Text[Index] == ' ' || Text[Index] == '\t' || Text[Index] == '\n') {
      Index++;
      continue;
    }
    int High = HexDigitValue(Text[Index]);
    // A lone digit at the end has no partner. The bounds test turns that into -1, so "01 A" fails
    // at character 4 and nothing is read past the end.
    int Low = Index + 1 < Text.size() ? HexDigitValue(Text[Index + 1]) : -1;
    if (High < 0 || Low < 0) {
      Fail(Path, Key,
           "is not hex bytes such as \"01 A2 FF\" (two hex digits a byte; at character " +
               std::to_string(Index + 1) + ")");
    }
    Bytes.push_back(static_cast<uint8_t>(High << 4 | Low));
    Index += 2;
  }
  return Bytes;
}

// "8BE4DF61-93CA-11D2-AA0D-00E098032B8C": the usual registry form, no braces.
EFI_GUID ParseGuid(const std::string &Text, const std::string &Path, const std::string &Key,
                   const std::string &Expected) {
  // The host:: prefix is needed: this function's own name hides the one-argument ParseGuid, and an
  // unqualified call would not find it.
  std::optional<EFI_GUID> Guid = host::ParseGuid(Text);
  if (!Guid) {
    Fail(Path, Key, "expected " + Expected + ", not " + Quoted(Text));
  }
  return *Guid;
}

EFI_GUID ExpectGuid(const json &Value, const std::string &Path, const std::string &Key) {
  static const std::string kExpected = "a GUID such as \"8BE4DF61-93CA-11D2-AA0D-00E098032B8C\"";
  return ParseGuid(ExpectString(Value, Path, Key, kExpected), Path, Key, kExpected);
}

// The GUID as it lies in memory, which is also how SMBIOS stores a UUID: the first three
// fields little-endian, the last eight bytes as written.
std::array<uint8_t, 16> GuidBytes(const EFI_GUID &Guid) {
  // For 8BE4DF61-93CA-11D2-AA0D-00E098032B8C the bytes are 61 DF E4 8B, CA 93, D2 11, then AA 0D
  // 00 E0 98 03 2B 8C. Each cast keeps the low eight bits of the shifted field.
  return {static_cast<uint8_t>(Guid.Data1),       static_cast<uint8_t>(Guid.Data1 >> 8),
          static_cast<uint8_t>(Guid.Data1 >> 16), static_cast<uint8_t>(Guid.Data1 >> 24),
          static_cast<uint8_t>(Guid.Data2),       static_cast<uint8_t>(Guid.Data2 >> 8),
          static_cast<uint8_t>(Guid.Data3),       static_cast<uint8_t>(Guid.Data3 >> 8),
          Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3],
          Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]};
}

// ---------------------------------------------------------------------------------------------
// Variable contents

void RequireData(const std::vector<uint8_t> &Data, const std::string &Path,
                 const std::string &Key) {
  // The firmware deletes a variable written with no data, so a store never holds one.
  if (Data.empty()) {
    Fail(Path, Key, "holds no bytes; a variable has at least one");
  }
}

// A file as Linux shows a variable under /sys/firmware/efi/efivars: the attributes as a
// little-endian UINT32, then the data. A fault is reported against Path and Key.
DescribedVariable ReadEfivarfsFile(const std::filesystem::path &File, const std::string &Path,
                                   const std::string &Key) {
  // Only the attributes and data come from the file; its name is not parsed. The result's Name and
  // Guid are left for the caller, who knows which variable it asked for.
  std::string Shown = "efivarfs file " + Quoted(File.string());
  std::error_code Error;
  // The error_code overloads make an unreachable path come back as false instead of throwing a
  // filesystem exception, so it is reported through Fail like other faults. The second call,
  // exists, only chooses the wording: a folder is "not a regular file", a missing path "cannot be
  // read".
  if (!std::filesystem::is_regular_file(File, Error)) {
    Fail(Path, Key, Shown + (std::filesystem::exists(File, Error) ? " is not a regular file"
                                                                  : " cannot be read"));
  }
  std::ifstream Stream(File, std::ios::binary);
  std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(Stream)),
                             std::istreambuf_iterator<char>());
  // The iterators above read from the stream's buffer directly, so reaching the end of the file
  // does not set its fail state. A stream that is false here is one that did not open.
  if (!Stream || Stream.bad()) {
    Fail(Path, Key, Shown + " cannot be read");
  }
  if (Bytes.size() < 4) {
    Fail(Path, Key, Shown + " is " + std::to_string(Bytes.size()) +
                        " bytes, shorter than the 4 bytes of attributes that start it");
  }
  DescribedVariable Variable;
  // Each byte is widened to uint32_t before the shift, because a byte of 0x80 or more shifted by
  // 24 as an int would run into the sign bit. A file of 07 00 00 00 01 gives attributes 7 and one
  // data byte.
  Variable.Attributes = uint32_t{Bytes[0]} | uint32_t{Bytes[1]} << 8 | uint32_t{Bytes[2]} << 16 |
                        uint32_t{Bytes[3]} << 24;
  Variable.Data.assign(Bytes.begin() + 4, Bytes.end());
  if (Variable.Data.empty()) {
    Fail(Path, Key, Shown + " holds the attributes but no data");
  }
  return Variable;
}

// A relative path is taken from the description's folder, so a description and its captured
// variables can move together.
DescribedVariable ReadEfivarfs(const json &Value, const std::string &Path, const std::string &Key) {
  std::string Text = ExpectString(Value, Path, Key, "the path of an efivarfs file");
  if (Text.empty()) {
    Fail(Path, Key, "expected the path of an efivarfs file, not an empty string");
  }
  std::filesystem::path File(Text);
  if (File.is_relative()) {
    // With a description at "boards/a.json", the value "vars/x" is read from "boards/vars/x". If
    // Path has no folder part, parent_path is empty and the file is looked up from the working
    // directory.
    File = std::filesystem::path(Path).parent_path() / File;
  }
  return ReadEfivarfsFile(File, Path, Key);
}

// ---------------------------------------------------------------------------------------------
// Records of fixed-width fields: "manufacturingData" ("QV_MUD", written by the factory) and
// "tags" ("QV_TAGS")

struct RecordTextField {
  const char *Name;
  size_t Offset;
  size_t Characters;  // CHAR16 units, the NUL included when the text is shorter
};

// Describes one record to ParseRecord, so both records share the same parsing code. The field
// names serve as JSON keys as well as labels in fault messages.
struct RecordLayout {
  const char16_t *Variable;
  const EFI_GUID *Guid;
  size_t Size;
  const RecordTextField *Fields;
  size_t FieldCount;
  const char *UuidField;  // nullptr when the record holds no UUID
  size_t UuidOffset;
};

// A text field of a record as the driver declares it: its name, offset and width.
#define RECORD_TEXT_FIELD(Record, Field) \
  RecordTextField { #Field, offsetof(Record, Field), sizeof(Record::Field) / sizeof(CHAR16) }

// Entries must follow the order of the struct's members, since MudFieldsAreContiguous walks them
// by rising offset. The macro turns each member's name into the JSON key, so renaming a member
// also changes which descriptions are accepted.
constexpr RecordTextField kMudTextFields[] = {
    RECORD_TEXT_FIELD(MUD_RECORD, SerialNumber), RECORD_TEXT_FIELD(MUD_RECORD, SkuNumber),
    RECORD_TEXT_FIELD(MUD_RECORD, Family),       RECORD_TEXT_FIELD(MUD_RECORD, BoardSerialNumber),
    RECORD_TEXT_FIELD(MUD_RECORD, ProductName),
};
constexpr size_t kMudUuidOffset = offsetof(MUD_RECORD, SystemUuid);
constexpr size_t kMudSize = sizeof(MUD_RECORD);
constexpr RecordLayout kMudLayout = {MUD_VARIABLE_NAME, &gMudVariableGuid,         kMudSize,
                                     kMudTextFields,    std::size(kMudTextFields), "SystemUuid",
                                     kMudUuidOffset};

// The asset tag, then bytes this driver does not read.
constexpr RecordTextField kTagsTextFields[] = {RECORD_TEXT_FIELD(TAGS_RECORD, AssetTag)};
// This record has no UUID: the null name keeps ParseRecord from reading the offset of 0 that
// follows it.
constexpr RecordLayout kTagsLayout = {TAGS_VARIABLE_NAME, &gTagsVariableGuid, sizeof(TAGS_RECORD),
                                      kTagsTextFields,    std::size(kTagsTextFields), nullptr, 0};
#undef RECORD_TEXT_FIELD

// The largest "size" a description may ask for. It bounds the buffer ParseRecord allocates and may
// exceed a record's own size, in which case the extra bytes are zero.
constexpr size_t kRecordLargestSize = 4096;

// Proves at compile time that the listed fields start at offset 0, follow each other without gaps,
// and are followed directly by a 16-byte UUID that ends the record. A member added to MUD_RECORD
// but not to kMudTextFields, or padding between members, therefore stops the build.
constexpr bool MudFieldsAreContiguous() {
  size_t Offset = 0;
  for (const RecordTextField &Field : kMudTextFields) {
    if (Field.Offset != Offset) {
      return false;
    }
    Offset += Field.Characters * 2;
  }
  return Offset == kMudUuidOffset && kMudUuidOffset + 16 == kMudSize;
}
static_assert(MudFieldsAreContiguous());

// The two forms differ in byte order. The text "8D2C4E6A-1B3F-..." passes through GuidBytes and
// starts 6A 4E 2C 8D 3F 1B, while an array is stored exactly as written. The array for the same
// UUID therefore starts 106, 78, 44, 141.
std::array<uint8_t, 16> UuidValue(const json &Value, const std::string &Path,
                                  const std::string &Key) {
  static const std::string kExpected =
      "a UUID such as \"8D2C4E6A-1B3F-4C5D-9E7F-0A1B2C3D4E5F\" or an array of 16 bytes";
  if (Value.is_string()) {
    return GuidBytes(ParseGuid(Value.get<std::string>(), Path, Key, kExpected));
  }
  if (!Value.is_array()) {
    Fail(Path, Key, "expected " + kExpected + ", not " + Kind(Value));
  }
  if (Value.size() != 16) {
    Fail(Path, Key, "has " + std::to_string(Value.size()) + " elements; a UUID is 16 bytes");
  }
  std::array<uint8_t, 16> Bytes;
  for (size_t Index = 0; Index < 16; Index++) {
    // Elements are checked one at a time, so a bad one is named by its index, as in
    // "SystemUuid[3]".
    Bytes[Index] =
        static_cast<uint8_t>(ExpectInteger(Value[Index], Path, Indexed(Key, Index), 0, 255));
  }
  return Bytes;
}

DescribedVariable ParseRecord(const json &Value, const std::string &Path, const std::string &Key,
                              const RecordLayout &Layout) {
  ExpectObject(Value, Path, Key, "an object of fields, {\"hex\": ...} or {\"efivarfs\": ...}");
  // The accepted keys are the three general ones plus the names in the layout, so a field added to
  // a layout is accepted here without further change.
  std::set<std::string> Known = {"size", "hex", "efivarfs"};
  for (size_t Index = 0; Index < Layout.FieldCount; Index++) {
    Known.insert(Layout.Fields[Index].Name);
  }
  if (Layout.UuidField != nullptr) {
    Known.insert(Layout.UuidField);
  }
  CheckKeys(Value, Path, Key, Known);

  // Name and GUID come from the layout in all forms. The attributes are the driver's own unless an
  // efivarfs file supplies others below.
  DescribedVariable Variable{Layout.Variable, *Layout.Guid, DRIVER_VARIABLE_ATTRIBUTES, {}};
  // "hex" and "efivarfs" each stand for the complete contents, so either one excludes all other
  // keys, "size" included. If both are given, "hex" is met first and the fault names "efivarfs" as
  // the key that cannot be added.
  for (const char *Whole : {"hex", "efivarfs"}) {
    if (!Value.contains(Whole)) {
      continue;
    }
    for (const auto &[Other, Unused] : Value.items()) {
      if (Other != Whole) {
        Fail(Path, Key + "." + Other,
             "cannot be given with \"" + std::string(Whole) + "\", which is the whole variable");
      }
    }
    const std::string WholeKey = Key + "." + Whole;
    if (std::string(Whole) == "hex") {
      Variable.Data =
          HexBytes(ExpectString(Value[Whole], Path, WholeKey, "a hex text"), Path, WholeKey);
      RequireData(Variable.Data, Path, WholeKey);
    } else {
      DescribedVariable File = ReadEfivarfs(Value[Whole], Path, WholeKey);
      Variable.Attributes = File.Attributes;
      // Only the attributes and data are taken over, because the file's result carries no name or
      // GUID of its own.
      Variable.Data = std::move(File.Data);
    }
    return Variable;
  }

  // The fields are laid out at their offsets in a record of the full size, then cut or padded:
  // a short "size" is how a record written by an older tool, or torn, looks.
  size_t Size = Layout.Size;
  if (Value.contains("size")) {
    Size = ExpectInteger(Value["size"], Path, Key + ".size", 1, kRecordLargestSize);
  }
  // The buffer is never smaller than the full record, so every field can be copied to its offset
  // even when "size" is 10. It starts as zeros, which gives fields that are not stated, and the
  // rest of short texts, their zero bytes.
  std::vector<uint8_t> Record(std::max(Size, Layout.Size), 0);
  for (size_t Index = 0; Index < Layout.FieldCount; Index++) {
    const RecordTextField &Field = Layout.Fields[Index];
    if (!Value.contains(Field.Name)) {
      continue;
    }
    const std::string FieldKey = Key + "." + Field.Name;
    std::u16string Text = Ucs2(ExpectString(Value[Field.Name], Path, FieldKey), Path, FieldKey);
    // A text that fills its field exactly is accepted and then has no NUL after it; a shorter one
    // is followed by the zeros already in the buffer.
    if (Text.size() > Field.Characters) {
      Fail(Path, FieldKey,
           "is " + std::to_string(Text.size()) + " characters; the field holds at most " +
               std::to_string(Field.Characters));
    }
    std::vector<uint8_t> Bytes;
    AppendUcs2(Bytes, Text);
    std::copy(Bytes.begin(), Bytes.end(), Record.begin() + Field.Offset);
  }
  if (Layout.UuidField != nullptr && Value.contains(Layout.UuidField)) {
    std::array<uint8_t, 16> Uuid =
        UuidValue(Value[Layout.UuidField], Path, Key + "." + Layout.UuidField);
    std::copy(Uuid.begin(), Uuid.end(), Record.begin() + Layout.UuidOffset);
  }
  // Here "size" takes effect. A smaller value cuts the record, even through the middle of a field,
  // and a larger one keeps the zero bytes after the last member.
  Record.resize(Size);
  Variable.Data = std::move(Record);
  return Variable;
}

// ---------------------------------------------------------------------------------------------
// The other variables the driver reads, each under a key of its own

// "factoryConfig", "buildId": UCS-2 text and its NUL.
DescribedVariable ParseTextVariable(const json &Value, const std::string &Path,
                                    const std::string &Key, const char16_t *Name) {
  DescribedVariable Variable{Name, gMudVariableGuid, DRIVER_VARIABLE_ATTRIBUTES, {}};
  // An empty string still yields the two bytes of the NUL, so the data is never empty and
  // RequireData is not called. "ab" is stored as 61 00 62 00 00 00.
  AppendUcs2(Variable.Data, Ucs2(ExpectString(Value, Path, Key), Path, Key) + u'\0');
  return Variable;
}

// "uuidOverride": 16 bytes from UUID text, or any bytes as hex (an override may be short).
DescribedVariable ParseUuidOverride(const json &Value, const std::string &Path) {
  const std::string Key = "uuidOverride";
  static const std::string kExpected =
      "a UUID such as \"8D2C4E6A-1B3F-4C5D-9E7F-0A1B2C3D4E5F\" or {\"hex\": ...}";
  DescribedVariable Variable{UUID_OVERRIDE_VARIABLE_NAME, gMudVariableGuid,
                             DRIVER_VARIABLE_ATTRIBUTES, {}};
  if (Value.is_string()) {
    // The text form passes through GuidBytes and always gives 16 bytes, the first three fields in
    // little-endian order. The hex form further down is stored as written, at any length from one
    // byte up.
    std::array<uint8_t, 16> Uuid =
        GuidBytes(ParseGuid(Value.get<std::string>(), Path, Key, kExpected));
    Variable.Data.assign(Uuid.begin(), Uuid.end());
    return Variable;
  }
  if (!Value.is_object()) {
    Fail(Path, Key, "expected " + kExpected + ", not " + Kind(Value));
  }
  CheckKeys(Value, Path, Key, {"hex"});
  const std::string HexKey = Key + ".hex";
  Variable.Data = HexBytes(
      ExpectString(Required(Value, "hex", Path, Key, "the override's bytes"), Path, HexKey,
                   "a hex text"),
      Path, HexKey);
  RequireData(Variable.Data, Path, HexKey);
  return Variable;
}

// ---------------------------------------------------------------------------------------------
// "identityBlock": the driver's part of the firmware identity block, bytes 0x240 to 0x25F

constexpr size_t kIdentityStart = 0x240;
// One past the last byte, so the part is 0x260 - 0x240 = 32 bytes long. The family name takes the
// first 16 and the numbers below take the other 16.
constexpr size_t kIdentityEnd = 0x260;
constexpr size_t kFamilyNameSize = 16;

struct IdentityNumber {
  const char *Name;
  size_t Offset;
  size_t Width;  // bytes, little-endian
};

// Offsets are counted from the start of the whole block, not from kIdentityStart. Together the
// seven fields cover 0x250 to 0x25F without gap or overlap: one of 4 bytes and six of 2.
constexpr IdentityNumber kIdentityNumbers[] = {
    {"ReleaseYear", 0x250, 4},  {"ReleaseMonth", 0x254, 2}, {"ReleaseDay", 0x256, 2},
    {"MajorRelease", 0x258, 2}, {"MinorRelease", 0x25A, 2}, {"BuildNumber", 0x25C, 2},
    {"VersionLead", 0x25E, 2},
};

// Edits Block in place and does not resize it, so the caller must pass one of at least 0x260
// bytes. Fields that the description leaves out keep the values the block already has, unlike in
// ParseRecord, where they become zero.
void ParseIdentityBlock(const json &Value, const std::string &Path, std::vector<uint8_t> &Block) {
  const std::string Key = "identityBlock";
  ExpectObject(Value, Path, Key, "an object of fields or {\"hex\": ...}");
  std::set<std::string> Known = {"FamilyName", "hex"};
  for (const IdentityNumber &Number : kIdentityNumbers) {
    Known.insert(Number.Name);
  }
  CheckKeys(Value, Path, Key, Known);

  if (Value.contains("hex")) {
    for (const auto &[Other, Unused] : Value.items()) {
      if (Other != "hex") {
        Fail(Path, Key + "." + Other,
             "cannot be given with \"hex\", which gives bytes 0x240 to 0x25F");
      }
    }
    const std::string HexKey = Key + ".hex";
    std::vector<uint8_t> Bytes =
        HexBytes(ExpectString(Value["hex"], Path, HexKey, "a hex text"), Path, HexKey);
    if (Bytes.empty() || Bytes.size() > kIdentityEnd - kIdentityStart) {
      Fail(Path, HexKey,
           "is " + std::to_string(Bytes.size()) +
               " bytes; give 1 to 32, for bytes 0x240 to 0x25F of the block");
    }
    // The whole range is cleared first, so that after a short hex text the remaining bytes are
    // zero and not left over from the block's earlier contents.
    std::fill(Block.begin() + kIdentityStart, Block.begin() + kIdentityEnd, 0);
    std::copy(Bytes.begin(), Bytes.end(), Block.begin() + kIdentityStart);
    return;
  }

  if (Value.contains("FamilyName")) {
    const std::string FieldKey = Key + ".FamilyName";
    std::string Family = Ascii(ExpectString(Value["FamilyName"], Path, FieldKey), Path, FieldKey);
    if (Family.size() > kFamilyNameSize) {
      Fail(Path, FieldKey,
           "is " + std::to_string(Family.size()) + " characters; the field holds at most 16");
    }
    // All 16 bytes are cleared before the copy; otherwise a short name would be followed by the
    // tail of a longer one already in the block. A name of exactly 16 characters leaves no NUL.
    std::fill(Block.begin() + kIdentityStart, Block.begin() + kIdentityStart + kFamilyNameSize,
              0);
    std::copy(Family.begin(), Family.end(), Block.begin() + kIdentityStart);
  }
  for (const IdentityNumber &Number : kIdentityNumbers) {
    if (!Value.contains(Number.Name)) {
      continue;
    }
    // The upper limit follows from the width: 65535 for 2 bytes and 4294967295 for 4. The shift
    // needs a 64-bit 1, since shifting a 32-bit one by 32 is undefined. Only the width is checked,
    // not whether a month or day exists.
    uint64_t Field = ExpectInteger(Value[Number.Name], Path, Key + "." + Number.Name, 0,
                                   (uint64_t{1} << (8 * Number.Width)) - 1);
    // Stores the lowest byte first: a ReleaseYear of 2024, which is 0x7E8, becomes E8 07 00 00.
    for (size_t Byte = 0; Byte < Number.Width; Byte++) {
      Block[Number.Offset + Byte] = static_cast<uint8_t>(Field >> (8 * Byte));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// "pcd": values of the platform's integer tokens. Which tokens exist and how wide they are is
// the firmware's to say, so the values are checked when they are applied.

std::vector<DescribedPcd> ParsePcds(const json &Value, const std::string &Path) {
  ExpectObject(Value, Path, "pcd", "an object of token numbers, such as {\"58\": 35375}");
  std::vector<DescribedPcd> Pcds;
  for (const auto &[Name, Number] : Value.items()) {
    const std::string Key = "pcd." + Name;
    auto IsDigit = [](char C) { return C >= '0' && C <= '9'; };
    // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so std::stoull below
    // cannot throw. Leading zeros are refused because "58" and "058" would be two JSON keys for
    // one token, which the duplicate key check could not notice.
    bool Decimal = !Name.empty() && Name.size() <= 19 && (Name == "0" || Name[0] != '0') &&
                   std::all_of(Name.begin(), Name.end(), IsDigit);
    if (!Decimal) {
      Fail(Path, Key, "is not a token number (decimal digits, such as \"58\")");
    }
    // The token's width, known only to the firmware, bounds the value when it is applied.
    if (!Number.is_number_integer()) {
      Fail(Path, Key, "expected an integer, not " + Kind(Number));
    }
    if (!Number.is_number_unsigned()) {
      Fail(Path, Key, Number.dump() + " is out of range (a token holds no negative value)");
    }
    Pcds.push_back({static_cast<uintptr_t>(std::stoull(Name)), Number.get<uint64_t>()});
  }
  return Pcds;
}

// ---------------------------------------------------------------------------------------------
// The platform protocols: "languageIndex", "buildString", "platformServices"

// Whether the protocol is installed; an absent one takes no other key, since it answers nothing.
bool ParsePresence(const json &Value, const std::string &Path, const std::string &Key,
                   std::set<std::string> Known) {
  ExpectObject(Value, Path, Key, "an object such as {\"present\": true}");
  // Known is passed by value, so adding the shared key here does not affect the caller. Each
  // caller lists just the keys special to its protocol.
  Known.insert("present");
  CheckKeys(Value, Path, Key, Known);
  // Naming the section is enough to install the protocol: an empty object counts as present.
  if (!Value.contains("present")) {
    return true;
  }
  if (!Value["present"].is_boolean()) {
    Fail(Path, Key + ".present",
         "expected true (installed) or false (absent), not " + Kind(Value["present"]));
  }
  if (Value["present"].get<bool>()) {
    return true;
  }
  // Since any other key is refused here, callers need no test of their own: after a false result
  // their later checks for "status" or "index" find nothing.
  for (const auto &[Other, Unused] : Value.items()) {
    if (Other != "present") {
      Fail(Path, Key + "." + Other, "cannot be given with \"present\": false");
    }
  }
  return false;
}

EFI_STATUS ExpectStatus(const json &Value, const std::string &Path, const std::string &Key) {
  std::string Name =
      ExpectString(Value, Path, Key, "a status name such as \"EFI_DEVICE_ERROR\"");
  if (std::optional<EFI_STATUS> Status = StatusFromString(Name)) {
    return *Status;
  }
  // Reached only for an unknown name; the full list of names is built just for the message.
  std::string Names;
  for (const auto &[Status, Known] : StatusNames()) {
    Names += (Names.empty() ? "" : ", ") + Known;
  }
  Fail(Path, Key, Quoted(Name) + " is not a status name (one of: " + Names + ")");
}

void ParseLanguageIndex(const json &Value, const std::string &Path, LanguageIndexOptions &Out) {
  const std::string Key = "languageIndex";
  // This call must come first, because it proves that Value is an object holding only known keys.
  // Keys that are not given leave the matching member of Out as it was; the other two protocol
  // parsers work the same way.
  Out.Present = ParsePresence(Value, Path, Key, {"status", "index"});
  if (Value.contains("status")) {
    Out.Status = ExpectStatus(Value["status"], Path, Key + ".status");
  }
  if (Value.contains("index")) {
    Out.Index = static_cast<uint8_t>(ExpectInteger(Value["index"], Path, Key + ".index", 0, 255));
  }
}

void ParseBuildString(const json &Value, const std::string &Path, BuildStringOptions &Out) {
  const std::string Key = "buildString";
  Out.Present = ParsePresence(Value, Path, Key, {"status"});
  if (Value.contains("status")) {
    Out.Status = ExpectStatus(Value["status"], Path, Key + ".status");
  }
}

void ParsePlatformServices(const json &Value, const std::string &Path,
                           PlatformServicesOptions &Out) {
  const std::string Key = "platformServices";
  Out.Present = ParsePresence(Value, Path, Key, {"fillUuid"});
  // The key has three outcomes: left out, it keeps what Out already holds; null removes the
  // member; an object sets it anew.
  if (!Value.contains("fillUuid")) {
    return;
  }
  const std::string FillKey = Key + ".fillUuid";
  const json &Fill = Value["fillUuid"];
  if (Fill.is_null()) {
    Out.FillUuid.reset();
    return;
  }
  ExpectObject(Fill, Path, FillKey,
               "null (no FillUuid member) or an object such as {\"uuid\": ..., \"status\": ...}");
  CheckKeys(Fill, Path, FillKey, {"uuid", "status"});
  // Starts from the type's own defaults, not from what Out.FillUuid held, so an object with only
  // "status" does not inherit an earlier UUID.
  FillUuidOptions Options;
  if (Fill.contains("uuid")) {
    Options.Uuid = UuidValue(Fill["uuid"], Path, FillKey + ".uuid");
  }
  if (Fill.contains("status")) {
    Options.Status = ExpectStatus(Fill["status"], Path, FillKey + ".status");
  }
  Out.FillUuid = Options;
}

// ---------------------------------------------------------------------------------------------
// "variables"

DescribedVariable ParseVariable(const json &Value, const std::string &Path,
                                const std::string &Key) {
  static const std::vector<std::string> kContents = {"ascii", "ucs2", "hex", "efivarfs"};
  ExpectObject(Value, Path, Key, "an object with \"name\", \"guid\" and the data");
  CheckKeys(Value, Path, Key, {"name", "guid", "attributes", "ascii", "ucs2", "hex", "efivarfs"});

  std::string Content;
  // Looks for exactly one source of data. Candidates are tried in the order of kContents, so an
  // object with both "hex" and "ascii" is reported as having "ascii" and "hex", whatever their
  // order in the text.
  for (const std::string &Candidate : kContents) {
    if (!Value.contains(Candidate)) {
      continue;
    }
    if (!Content.empty()) {
      Fail(Path, Key, "has both \"" + Content + "\" and \"" + Candidate +
                          "\"; give exactly one of ascii, ucs2, hex, efivarfs");
    }
    Content = Candidate;
  }
  if (Content.empty()) {
    Fail(Path, Key, "has no data; give exactly one of ascii, ucs2, hex, efivarfs");
  }

  DescribedVariable Variable;
  const std::string NameKey = Key + ".name";
  Variable.Name = Ucs2(ExpectString(Required(Value, "name", Path, Key, "every variable has a name"),
                                    Path, NameKey),
                       Path, NameKey);
  if (Variable.Name.empty()) {
    Fail(Path, NameKey, "is empty; a variable needs a name");
  }
  Variable.Guid = ExpectGuid(Required(Value, "guid", Path, Key, "every variable has a vendor GUID"),
                             Path, Key + ".guid");
  // The value used when "attributes" is not given. With "efivarfs" it is replaced further down by
  // the attributes in the file.
  Variable.Attributes = 7;
  if (Value.contains("attributes")) {
    // The file's attributes would overwrite a stated value below without a word, so giving both is
    // refused.
    if (Content == "efivarfs") {
      Fail(Path, Key + ".attributes",
           "cannot be given with \"efivarfs\"; the file's first 4 bytes are the attributes");
    }
    Variable.Attributes = static_cast<uint32_t>(
        ExpectInteger(Value["attributes"], Path, Key + ".attributes", 0, 0xFFFFFFFF));
  }

  const std::string ContentKey = Key + "." + Content;
  const json &Data = Value[Content];
  if (Content == "ascii") {
    std::string Text = Ascii(ExpectString(Data, Path, ContentKey), Path, ContentKey);
    Variable.Data.assign(Text.begin(), Text.end());
    // The NUL is added for the description's author, so even an empty text has one byte of data.
    // Contents given as "hex" get no terminator and must supply their own.
    Variable.Data.push_back(0);
  } else if (Content == "ucs2") {
    AppendUcs2(Variable.Data, Ucs2(ExpectString(Data, Path, ContentKey), Path, ContentKey) + u'\0');
  } else if (Content == "hex") {
    Variable.Data = HexBytes(ExpectString(Data, Path, ContentKey, "a hex text"), Path, ContentKey);
    RequireData(Variable.Data, Path, ContentKey);
  } else {
    DescribedVariable File = ReadEfivarfs(Data, Path, ContentKey);
    Variable.Attributes = File.Attributes;
    Variable.Data = std::move(File.Data);
  }
  return Variable;
}

// ---------------------------------------------------------------------------------------------
// "hiiPackageLists"

HiiPackageList ParsePackageList(const json &Value, const std::string &Path,
                                const std::string &Key) {
  ExpectObject(Value, Path, Key, "an object with \"guid\" and \"packages\"");
  CheckKeys(Value, Path, Key, {"guid", "packages"});
  HiiPackageList List;
  List.Guid = ExpectGuid(Required(Value, "guid", Path, Key, "a package list is named by a GUID"),
                         Path, Key + ".guid");
  const std::string PackagesKey = Key + ".packages";
  const json &Packages =
      ExpectArray(Required(Value, "packages", Path, Key, "the list's string packages"), Path,
                  PackagesKey, "an array of string packages");
  // Empty "packages" and "strings" arrays pass at this stage; building the list is left to
  // ApplyDescription. An empty language code is refused here, where the fault can name the exact
  // key.
  for (size_t Index = 0; Index < Packages.size(); Index++) {
    const std::string PackageKey = Indexed(PackagesKey, Index);
    const json &Package = ExpectObject(Packages[Index], Path, PackageKey,
                                       "an object with \"language\" and \"strings\"");
    CheckKeys(Package, Path, PackageKey, {"language", "strings"});
    HiiStringPackage Strings;
    const std::string LanguageKey = PackageKey + ".language";
    Strings.Language = Ascii(
        ExpectString(Required(Package, "language", Path, PackageKey, "a package has a language"),
                     Path, LanguageKey, "a language code such as \"en-US\""),
        Path, LanguageKey);
    if (Strings.Language.empty()) {
      Fail(Path, LanguageKey, "is empty; a package needs a language code such as \"en-US\"");
    }
    const std::string StringsKey = PackageKey + ".strings";
    const json &Texts = ExpectArray(
        Required(Package, "strings", Path, PackageKey, "the package's strings, ID 1 first"), Path,
        StringsKey, "an array of strings");
    for (size_t Text = 0; Text < Texts.size(); Text++) {
      const std::string TextKey = Indexed(StringsKey, Text);
      // Order matters: the position in the array decides the string's ID, the first being ID 1, so
      // the strings are appended exactly as listed. An empty string is kept and holds its place.
      Strings.Strings.push_back(Ucs2(ExpectString(Texts[Text], Path, TextKey), Path, TextKey));
    }
    List.Packages.push_back(std::move(Strings));
  }
  return List;
}

// The store keeps one variable a name and GUID; a second statement of one would silently win,
// so it is refused where it is stated.
void AddVariable(PlatformDescription &Description, std::map<VariableKey, std::string> &StatedBy,
                 DescribedVariable Variable, const std::string &Key) {
  // emplace leaves an existing entry alone and returns it, so Found names the key that stated the
  // variable first. That lets the message point at both places, such as "tags" and "variables[0]".
  // The key is built from copies before Variable is moved from below.
  auto [Found, Added] = StatedBy.emplace(VariableKey{Variable.Name, Variable.Guid}, Key);
  if (!Added) {
    Fail(Description.Path, Key,
         "states the variable {" + GuidToString(Variable.Guid) + "} " +
             Quoted(Utf8(Variable.Name)) + " again, already given by " +
             Quoted(Found->second));
  }
  Description.Variables.push_back(std::move(Variable));
}

}  // namespace

// Finds keys given twice in one object, which json::parse would accept silently by keeping a
// single value. They can be seen only while parsing, so Text is parsed a second time with a
// callback that follows the position. For {"a": {"b": 1, "b": 2}} the fault names "a.b".
// ParseDescription calls this after its own parse has shown the text to be valid.
void CheckUniqueKeys(const std::string &Text, const std::string &Path) {
  // The objects and arrays open at the parser's position: each one's key path, the keys it has
  // had so far, or the next element's index.
  struct Open {
    bool Array;
    // The container's own path, empty for the root; Member joins the current key or index to it.
    std::string Where;
    std::set<std::string> Keys;
    std::string Key;
    size_t Next = 0;
  };
  std::vector<Open> Stack;
  std::string Twice;
  // Gives the path of the value about to be read. Inside an array it also advances the index, so
  // it must be called exactly once for each element; inside an object it changes nothing and can
  // be called freely.
  auto Member = [&Stack]() -> std::string {
    if (Stack.empty()) {
      return "";
    }
    Open &Top = Stack.back();
    if (Top.Array) {
      return Top.Where + "[" + std::to_string(Top.Next++) + "]";
    }
    return Top.Where.empty() ? Top.Key : Top.Where + "." + Top.Key;
  };
  json::parser_callback_t Callback = [&](int, json::parse_event_t Event, json &Parsed) {
    switch (Event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start: {
        // The path has to be taken before the push, while the parent is still on top of the stack.
        // For an array parent this call also counts the new container as one element.
        std::string Where = Member();
        Stack.push_back({Event == json::parse_event_t::array_start, Where, {}, "", 0});
        break;
      }
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        Stack.pop_back();
        break;
      case json::parse_event_t::key:
        Stack.back().Key = Parsed.get<std::string>();
        // The insert stands first in the condition so that each key is recorded even after a
        // duplicate has been found. Only the first duplicate is kept for the message.
        if (!Stack.back().Keys.insert(Stack.back().Key).second && Twice.empty()) {
          Twice = Member();
        }
        break;
      case json::parse_event_t::value:
        // Called for its side effect: a plain value in an array moves the index on, so that in [1,
        // {...}] the object is known as element 1.
        Member();
        break;
    }
    // Returning false would make the parser discard the value; everything is kept and the callback
    // just observes.
    return true;
  };
  (void)json::parse(Text, Callback, false);
  if (!Twice.empty()) {
    Fail(Path, Twice, "given twice in one object (each key is stated once)");
  }
}

// Runs the sections in a fixed order, whatever their order in the text, and stops at the first
// fault. Every section is optional, so an empty object gives a description with default options
// and no variables.
PlatformDescription ParseDescription(const std::string &Text, const std::string &Path) {
  json Root;
  try {
    Root = json::parse(Text);
  } catch (const json::parse_error &Error) {
    Fail(Path, "", std::string("not valid JSON: ") + Error.what());
  } catch (const json::out_of_range &Error) {
    // A number beyond a double's range (1E400) is JSON, but no value the reader can hold.
    Fail(Path, "", std::string("holds a number out of range: ") + Error.what());
  }
  // Has to follow the parse above, because it does not report malformed text itself, and precede
  // any use of Root, which has already lost one of two duplicate values.
  CheckUniqueKeys(Text, Path);
  if (!Root.is_object()) {
    Fail(Path, "", "the description must be a JSON object, not " + TypeName(Root));
  }
  CheckKeys(Root, Path, "",
            {"name", "protocols", "identityBlock", "pcd", "manufacturingData", "platformLang",
             "tags", "factoryConfig", "buildId", "uuidOverride", "variables", "hiiPackageLists",
             "languageIndex", "buildString", "platformServices", "boot"});

  PlatformDescription Description;
  // Set before any variable is added, since AddVariable takes the path for its messages from here.
  Description.Path = Path;
  if (Root.contains("name")) {
    if (!Root["name"].is_string()) {
      Fail(Path, "name", "expected a string, not " + TypeName(Root["name"]));
    }
    Description.Name = Root["name"].get<std::string>();
  }
  if (Root.contains("boot")) {
    if (!Root["boot"].is_object()) {
      Fail(Path, "boot", "expected an object of the boot test's settings, not " +
                             TypeName(Root["boot"]));
    }
    // Only the names of these settings are kept, as "boot." and the key. Their values are neither
    // checked nor stored here.
    for (const auto &[Key, Value] : Root["boot"].items()) {
      Description.BootKeys.push_back("boot." + Key);
    }
  }
  if (Root.contains("protocols")) {
    const json &Protocols = Root["protocols"];
    if (!Protocols.is_object()) {
      Fail(Path, "protocols", "expected an object of protocol names, not " + TypeName(Protocols));
    }
    std::set<std::string> Names;
    for (const auto &[Name, Protocol] : HostProtocolNames()) {
      Names.insert(Name);
    }
    CheckKeys(Protocols, Path, "protocols", Names);
    // Only protocols that the description names are written to the options; the others keep their
    // defaults. The names were checked above, so a misspelt one cannot be skipped here.
    for (const auto &[Name, Protocol] : HostProtocolNames()) {
      if (!Protocols.contains(Name)) {
        continue;
      }
      if (!Protocols[Name].is_boolean()) {
        Fail(Path, "protocols." + Name,
             "expected true (installed) or false (absent), not " + TypeName(Protocols[Name]));
      }
      Description.Options.Protocols[Protocol] = Protocols[Name].get<bool>();
    }
  }

  if (Root.contains("identityBlock")) {
    ParseIdentityBlock(Root["identityBlock"], Path, Description.Options.IdentityBlock);
  }
  if (Root.contains("pcd")) {
    Description.Pcds = ParsePcds(Root["pcd"], Path);
  }
  PlatformProtocolOptions &Platform = Description.Options.Platform;
  if (Root.contains("languageIndex")) {
    ParseLanguageIndex(Root["languageIndex"], Path, Platform.LanguageIndex);
  }
  if (Root.contains("buildString")) {
    ParseBuildString(Root["buildString"], Path, Platform.BuildString);
  }
  if (Root.contains("platformServices")) {
    ParsePlatformServices(Root["platformServices"], Path, Platform.PlatformServices);
  }

  // Shared by all the calls below, so a variable given under a key of its own and again in
  // "variables" is caught as well. The keys of their own come first, so they are the ones reported
  // as already given.
  std::map<VariableKey, std::string> StatedBy;
  if (Root.contains("manufacturingData")) {
    AddVariable(Description, StatedBy,
                ParseRecord(Root["manufacturingData"], Path, "manufacturingData", kMudLayout),
                "manufacturingData");
  }
  if (Root.contains("platformLang")) {
    std::string Language = Ascii(ExpectString(Root["platformLang"], Path, "platformLang",
                                              "a language code such as \"en-US\""),
                                 Path, "platformLang");
    std::vector<uint8_t> Data(Language.begin(), Language.end());
    // The language is stored as ASCII with a NUL, one byte a character, unlike the UCS-2 texts:
    // "en-US" takes 6 bytes.
    Data.push_back(0);
    AddVariable(Description, StatedBy,
                {PLATFORM_LANG_VARIABLE_NAME, gEfiGlobalVariableGuid, DRIVER_VARIABLE_ATTRIBUTES,
                 std::move(Data)},
                "platformLang");
  }
  if (Root.contains("tags")) {
    AddVariable(Description, StatedBy, ParseRecord(Root["tags"], Path, "tags", kTagsLayout),
                "tags");
  }
  if (Root.contains("factoryConfig")) {
    AddVariable(Description, StatedBy,
                ParseTextVariable(Root["factoryConfig"], Path, "factoryConfig",
                                  FACTORY_CONFIG_VARIABLE_NAME),
                "factoryConfig");
  }
  if (Root.contains("buildId")) {
    AddVariable(Description, StatedBy,
                ParseTextVariable(Root["buildId"], Path, "buildId", BUILD_ID_VARIABLE_NAME),
                "buildId");
  }
  if (Root.contains("uuidOverride")) {
    AddVariable(Description, StatedBy, ParseUuidOverride(Root["uuidOverride"], Path),
                "uuidOverride");
  }
  if (Root.contains("variables")) {
    const json &Variables =
        ExpectArray(Root["variables"], Path, "variables", "an array of variables");
    for (size_t Index = 0; Index < Variables.size(); Index++) {
      const std::string Key = Indexed("variables", Index);
      AddVariable(Description, StatedBy, ParseVariable(Variables[Index], Path, Key), Key);
    }
  }
  if (Root.contains("hiiPackageLists")) {
    const json &Lists =
        ExpectArray(Root["hiiPackageLists"], Path, "hiiPackageLists", "an array of package lists");
    for (size_t Index = 0; Index < Lists.size(); Index++) {
      // Two lists may share a GUID, so there is no duplicate check like the one for variables. The
      // order of the array is kept and is the order in which ApplyDescription registers them.
      Description.PackageLists.push_back(
          ParsePackageList(Lists[Index], Path, Indexed("hiiPackageLists", Index)));
    }
  }
  return Description;
}

// Path is also passed on to the parser, because relative efivarfs paths in the text are resolved
// against its folder.
PlatformDescription LoadDescription(const std::string &Path) {
  std::error_code Error;
  // Tested first because on Linux a folder can be opened as a stream and fails only when read,
  // which would give a less helpful message.
  if (std::filesystem::is_directory(Path, Error)) {
    Fail(Path, "", "is a folder, where a description file is expected");
  }
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    Fail(Path, "", "cannot be read");
  }
  std::stringstream Text;
  // An empty file gives an empty string, which ParseDescription then refuses as invalid JSON.
  Text << File.rdbuf();
  if (File.bad()) {
    Fail(Path, "", "cannot be read");
  }
  return ParseDescription(Text.str(), Path);
}

// Applies tokens, then variables, then package lists. The firmware must already have its tokens
// declared, since a description can only give values to tokens that exist. A fault throws at once
// and does not undo the steps before it.
void ApplyDescription(const PlatformDescription &Description, HostFirmware &Firmware) {
  for (const DescribedPcd &Pcd : Description.Pcds) {
    const std::string Key = "pcd." + std::to_string(Pcd.Token);
    auto Found = Firmware.PcdTokens().find(Pcd.Token);
    if (Found == Firmware.PcdTokens().end()) {
      std::string Declared;
      for (const auto &[Token, Unused] : Firmware.PcdTokens()) {
        Declared += (Declared.empty() ? "" : ", ") + std::to_string(Token);
      }
      Fail(Description.Path, Key,
           "the platform declares no token " + std::to_string(Pcd.Token) + " (it declares " +
               Declared + ")");
    }
    // Works on a copy of the declared token, so that its width and other properties are kept and
    // only the value differs when it is declared again.
    PcdToken Token = Found->second;
    if (Token.Width == PcdWidth::Pointer) {
      Fail(Description.Path, Key, "is a pointer token; only integer tokens take a value here");
    }
    // The width's numeric value is used as a count of bytes, so 2 gives 65535. Eight bytes need
    // their own case, since shifting a 64-bit number by 64 is undefined. Pointer tokens are turned
    // away above, before their enumerator could be used in this sum.
    const uint64_t Largest =
        Token.Width == PcdWidth::U64 ? UINT64_MAX
                                     : (uint64_t{1} << (8 * static_cast<int>(Token.Width))) - 1;
    if (Pcd.Value > Largest) {
      Fail(Description.Path, Key,
           std::to_string(Pcd.Value) + " is out of range (0 to " + std::to_string(Largest) +
               " for a " + PcdWidthName(Token.Width) + " token)");
    }
    Token.Value = Pcd.Value;
    Firmware.DeclarePcd(Pcd.Token, Token);
  }
  for (const DescribedVariable &Variable : Description.Variables) {
    Firmware.SetVariable(Variable.Name, Variable.Guid, Variable.Attributes, Variable.Data);
  }
  for (size_t Index = 0; Index < Description.PackageLists.size(); Index++) {
    const std::string Key = Indexed("hiiPackageLists", Index);
    std::vector<uint8_t> Bytes;
    try {
      Bytes = BuildPackageList(Description.PackageLists[Index]);
    } catch (const std::exception &Error) {
      // Turns whatever the builder throws into a DescriptionError that names the list's index, so
      // the reader learns which entry to change.
      Fail(Description.Path, Key, std::string("cannot be built: ") + Error.what());
    }
    // Each from a driver of its own, as on a platform where several drivers register lists
    // (under one GUID, too).
    EFI_HII_HANDLE Handle = nullptr;
    std::string Why;
    EFI_STATUS Status = Firmware.Hii().NewPackageList(Bytes.data(), Bytes.size(), &Handle, &Why,
                                                      Firmware.CreateHandle());
    if (EFI_ERROR(Status)) {
      Fail(Description.Path, Key,
           "the HII database refused the package list with " + StatusToString(Status) +
               (Why.empty() ? "" : ": " + Why));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// An efivarfs folder

const std::vector<std::pair<std::u16string, EFI_GUID>> &DriverVariables() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid. Its order is that of DRIVER_VARIABLES, which also fixes the order of
  // LoadEfivarsFolder's results.
  static const std::vector<std::pair<std::u16string, EFI_GUID>> kVariables = [] {
    std::vector<std::pair<std::u16string, EFI_GUID>> Variables;
    for (const DRIVER_VARIABLE &Variable : DRIVER_VARIABLES) {
      Variables.emplace_back(Variable.Name, *Variable.Guid);
    }
    return Variables;
  }();
  return kVariables;
}

// Both parts must match, the name with its exact case: a variable of the same name under another
// GUID is not the driver's.
bool IsDriverVariable(const std::u16string &Name, const EFI_GUID &Guid) {
  for (const auto &[DriverName, DriverGuid] : DriverVariables()) {
    if (Name == DriverName && Guid == DriverGuid) {
      return true;
    }
  }
  return false;
}

// PlatformLang under the global GUID becomes "PlatformLang-8be4df61-93ca-11d2-aa0d-00e098032b8c".
// The name part keeps its case, because variable names are case-sensitive.
std::string EfivarfsName(const std::u16string &Name, const EFI_GUID &Guid) {
  std::string Text = Utf8(Name) + "-" + GuidToString(Guid);
  // The GUID, the last 36 characters, in lower case.
  for (auto Character = Text.end() - 36; Character != Text.end(); Character++) {
    *Character = static_cast<char>(std::tolower(static_cast<unsigned char>(*Character)));
  }
  return Text;
}

namespace {

// Text with its characters from First on in lower case.
std::string LowerCase(std::string Text, size_t First = 0) {
  // First is limited to the text's length, so a start past the end changes nothing and forms no
  // iterator out of bounds. The lambda takes an unsigned char because std::tolower is undefined
  // for negative values.
  std::transform(Text.begin() + static_cast<long>(std::min(First, Text.size())), Text.end(),
                 Text.begin() + static_cast<long>(std::min(First, Text.size())),
                 [](unsigned char Letter) { return static_cast<char>(std::tolower(Letter)); });
  return Text;
}

// A file name with the GUID that ends it in lower case, as EfivarfsName writes it: the name part
// keeps its case, which the variable's name has.
std::string FoldGuid(const std::string &FileName) {
  // Folds the tail by length alone, without checking that it is a GUID; a name too short to hold
  // one and a name part is returned as it is.
  return FileName.size() > GUID_TEXT_LENGTH
             ? LowerCase(FileName, FileName.size() - GUID_TEXT_LENGTH)
             : FileName;
}

}  // namespace

// Reads the driver's own variables from a folder of efivarfs files. It goes by the driver's list,
// not by the folder, so other files are not opened. Files may be null; if not, it receives which
// files were read under a differing name and what else the folder holds.
std::vector<DescribedVariable> LoadEfivarsFolder(const std::string &Folder,
                                                 EfivarsFolderFiles *Files) {
  std::error_code Error;
  if (!std::filesystem::is_directory(Folder, Error)) {
    Fail(Folder, "", "is not a folder that can be read");
  }
  // The folder's file names, each with its GUID in lower case, to its name.
  std::map<std::string, std::string> Folded;
  for (std::filesystem::directory_iterator Entry(Folder, Error), End; !Error && Entry != End;
       Entry.increment(Error)) {
    std::string Name = Entry->path().filename().string();
    // Maps the folded name to the real one, so a GUID in upper case is found by the usual
    // lower-case name while the file can still be opened as it is spelt.
    Folded[FoldGuid(Name)] = Name;
  }
  EfivarsFolderFiles Found;
  std::set<std::string> Taken;
  std::vector<DescribedVariable> Variables;
  for (const auto &[Name, Guid] : DriverVariables()) {
    const std::string Proper = EfivarfsName(Name, Guid);
    std::filesystem::path File = std::filesystem::path(Folder) / Proper;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // present. ReadEfivarfsFile then reports it as unreadable, where it would otherwise pass for a
    // variable the machine does not have.
    bool Present = std::filesystem::exists(std::filesystem::symlink_status(File, Error));
    // The name with the GUID in another case: the same variable to the driver.
    auto Other = Folded.find(Proper);
    if (Other != Folded.end() && Other->second != Proper) {
      if (Present) {
        Fail(Folder, "",
             "holds two files for the variable " + Proper + ": " + Proper + " and " +
                 Other->second + " (the GUID in upper case)");
      }
      File = std::filesystem::path(Folder) / Other->second;
      Present = true;
      // Records the actual file name, so the caller can tell that the variable was read from a
      // file spelt differently.
      Found.ReadAs[Name] = Other->second;
    }
    if (Other != Folded.end()) {
      Taken.insert(Other->first);
    }
    // A file that is not there is a variable the machine does not hold; anything else at that
    // name must be readable.
    if (!Present) {
      continue;
    }
    // The key is empty because no JSON key is involved; the message still names the file. The name
    // and GUID are then filled in from the driver's list.
    DescribedVariable Variable = ReadEfivarfsFile(File, Folder, "");
    Variable.Name = Name;
    Variable.Guid = Guid;
    Variables.push_back(std::move(Variable));
  }
  if (Files != nullptr) {
    // Sorts the remaining files into likely slips and unrelated ones. A file is a near miss if it
    // starts with a driver variable's name and "-", or contains one of the driver's GUIDs other
    // than the global one. So "PlatformLang-" with a wrong GUID is listed by name, while a file
    // with just the global GUID in common is only counted.
    for (const auto &[Key, Name] : Folded) {
      if (Taken.count(Key) != 0) {
        continue;
      }
      // The global variables' GUID, PlatformLang's, is every firmware's: no slip to name.
      bool Near = false;
      for (const auto &[Variable, Guid] : DriverVariables()) {
        // rfind with position 0 tests only the start of the name, so this asks whether the file
        // name begins with the variable's name and the hyphen.
        Near = Near || Name.rfind(Utf8(Variable) + "-", 0) == 0 ||
               (!(Guid == gEfiGlobalVariableGuid) &&
                LowerCase(Name).find(LowerCase(GuidToString(Guid))) != std::string::npos);
      }
      if (Near) {
        Found.NearMisses.push_back(Name);
      } else {
        Found.Others++;
      }
    }
    *Files = std::move(Found);
  }
  return Variables;
}

// Writes each variable as a file that ReadEfivarfsFile can read back and returns the paths in the
// order written. A folder that already exists is used as it is: files of the same name are
// overwritten and others left alone. Faults are thrown as std::runtime_error, as no description is
// involved.
std::vector<std::string> WriteEfivarsFolder(const std::string &Folder,
                                            const std::vector<DescribedVariable> &Variables) {
  std::error_code Error;
  std::filesystem::create_directories(Folder, Error);
  if (Error || !std::filesystem::is_directory(Folder, Error)) {
    throw std::runtime_error(Folder + ": cannot be made a folder" +
                             (Error ? ": " + Error.message() : ": something else is there"));
  }
  std::vector<std::string> Written;
  for (const DescribedVariable &Variable : Variables) {
    const std::string File =
        (std::filesystem::path(Folder) / EfivarfsName(Variable.Name, Variable.Guid)).string();
    // The attributes come first, lowest byte first, which is the reverse of what ReadEfivarfsFile
    // does: 7 becomes 07 00 00 00.
    std::vector<uint8_t> Bytes = {
        static_cast<uint8_t>(Variable.Attributes), static_cast<uint8_t>(Variable.Attributes >> 8),
        static_cast<uint8_t>(Variable.Attributes >> 16),
        static_cast<uint8_t>(Variable.Attributes >> 24)};
    Bytes.insert(Bytes.end(), Variable.Data.begin(), Variable.Data.end());
    // Takes the error number as an argument, so it is captured before building the message can
    // change errno.
    auto Refused = [&File](const char *What, int Errno) {
      return std::runtime_error(File + ": " + What + ": " +
                                std::error_code(Errno, std::generic_category()).message());
    };
    int Descriptor = ::open(File.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (Descriptor < 0) {
      throw Refused("cannot be opened for writing", errno);
    }
    // Attributes and data go out in one call because efivarfs treats each write as a complete
    // variable. For the same reason a short count is reported below and not followed by a second
    // write.
    ssize_t Done = ::write(Descriptor, Bytes.data(), Bytes.size());
    // Saved at once, since the close that follows may overwrite errno.
    int WriteErrno = Done < 0 ? errno : 0;
    // The file is closed even after a failed write, so no descriptor leaks. An error from close
    // counts only if the write itself succeeded, which keeps the first cause in the message.
    if (::close(Descriptor) != 0 && WriteErrno == 0) {
      WriteErrno = errno;
    }
    if (WriteErrno != 0) {
      throw Refused("cannot be written", WriteErrno);
    }
    if (Done != static_cast<ssize_t>(Bytes.size())) {
      throw std::runtime_error(File + ": took " + std::to_string(Done) + " of its " +
                               std::to_string(Bytes.size()) + " bytes in one write");
    }
    Written.push_back(File);
  }
  return Written;
}

// Removes all the driver's variables from the description, even those with no replacement in
// Variables, so one that a captured machine lacks stays absent. Other stated variables are kept,
// in order, ahead of the new ones. Nothing here looks for duplicates, so Variables should hold
// only the driver's own, as LoadEfivarsFolder returns them.
void ReplaceDriverVariables(PlatformDescription &Description,
                            std::vector<DescribedVariable> Variables) {
  std::erase_if(Description.Variables, [](const DescribedVariable &Stated) {
    return IsDriverVariable(Stated.Name, Stated.Guid);
  });
  for (DescribedVariable &Variable : Variables) {
    Description.Variables.push_back(std::move(Variable));
  }
}

}  // namespace host
