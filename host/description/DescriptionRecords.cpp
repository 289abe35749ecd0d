// The description reader's records of fixed-width fields, "manufacturingData" ("QV_MUD",
// written by the factory) and "tags" ("QV_TAGS"), and the other variables the driver reads.

#include "host/description/DescriptionReader.h"

#include <algorithm>
#include <utility>

#include "firmware/DriverVariables.h"
#include "host/Text.h"

namespace host::description {

constexpr size_t kRecordLargestSize = 4096;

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
    Bytes[Index] =
        static_cast<uint8_t>(ExpectInteger(Value[Index], Path, Indexed(Key, Index), 0, 255));
  }
  return Bytes;
}

DescribedVariable ParseRecord(const json &Value, const std::string &Path, const std::string &Key,
                              const RecordLayout &Layout) {
  ExpectObject(Value, Path, Key, "an object of fields, {\"hex\": ...} or {\"efivarfs\": ...}");
  std::set<std::string> Known = {"size", "hex", "efivarfs"};
  for (size_t Index = 0; Index < Layout.FieldCount; Index++) {
    Known.insert(Layout.Fields[Index].Name);
  }
  CheckKeys(Value, Path, Key, Known);

  DescribedVariable Variable{Layout.Variable, *Layout.Guid, DRIVER_VARIABLE_ATTRIBUTES, {}};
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
  std::vector<uint8_t> Record(std::max<size_t>(Size, Layout.Size), 0);
  for (size_t Index = 0; Index < Layout.FieldCount; Index++) {
    const IDENTITY_FIELD &Field = Layout.Fields[Index];
    if (!Value.contains(Field.Name)) {
      continue;
    }
    const std::string FieldKey = Key + "." + Field.Name;
    if (Field.Form == IdentityFieldUuid) {
      std::array<uint8_t, 16> Uuid = UuidValue(Value[Field.Name], Path, FieldKey);
      std::copy(Uuid.begin(), Uuid.end(), Record.begin() + Field.Offset);
      continue;
    }
    std::u16string Text = Ucs2(ExpectString(Value[Field.Name], Path, FieldKey), Path, FieldKey);
    if (Text.size() > Field.Width) {
      Fail(Path, FieldKey,
           "is " + std::to_string(Text.size()) + " characters; the field holds at most " +
               std::to_string(Field.Width));
    }
    std::vector<uint8_t> Bytes;
    AppendUcs2(Bytes, Text);
    std::copy(Bytes.begin(), Bytes.end(), Record.begin() + Field.Offset);
  }
  Record.resize(Size);
  Variable.Data = std::move(Record);
  return Variable;
}

// ---------------------------------------------------------------------------------------------
// The other variables the driver reads, each under a key of its own

// "factoryConfig", "buildId": UCS-2 text and its NUL.
DescribedVariable ParseTextVariable(const json &Value, const std::string &Path,
                                    const DRIVER_VARIABLE &Row) {
  const std::string Key = Row.Key;
  DescribedVariable Variable{Row.Name, *Row.Guid, Row.Attributes, {}};
  AppendUcs2(Variable.Data, Ucs2(ExpectString(Value, Path, Key), Path, Key) + u'\0');
  return Variable;
}

// "uuidOverride": 16 bytes from UUID text, or any bytes as hex (an override may be short).
DescribedVariable ParseUuidOverride(const json &Value, const std::string &Path) {
  const std::string Key = UUID_OVERRIDE_VARIABLE.Key;
  static const std::string kExpected =
      "a UUID such as \"8D2C4E6A-1B3F-4C5D-9E7F-0A1B2C3D4E5F\" or {\"hex\": ...}";
  DescribedVariable Variable{UUID_OVERRIDE_VARIABLE.Name, *UUID_OVERRIDE_VARIABLE.Guid,
                             UUID_OVERRIDE_VARIABLE.Attributes, {}};
  if (Value.is_string()) {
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

}  // namespace host::description
