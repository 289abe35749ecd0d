// What the factory tool's value rules promise of any text, for the fuzz targets that reach them
// (factory-value, factory-manifest, factory-store): a value that parses fits its field, says
// rightly whether --force is needed, and is published, stored and edited within its bounds.
#pragma once

#include <cstring>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "factory/FactoryIdentity.h"

namespace fuzz {

// Parses Length bytes at Text as a value of Field into *Value, as both forms of the tool do, and
// traps on a broken promise. Returns whether it parsed.
inline bool CheckFactoryValue(const char *Target, const FACTORY_FIELD *Field, const char *Text,
                              size_t Length, FACTORY_VALUE *Value) {
  const FACTORY_PARSE_STATUS Status = ParseFactoryValue(Field, Text, Length, Value);
  if (Value->Field != Field) {
    Trap(Target, "the value names another field");
  }
  if (Status != FactoryParseOk) {
    if (Status == FactoryParseTooLong && Value->Length <= Field->Width) {
      Trap(Target, "too long, at " + std::to_string(Value->Length) + " characters");
    }
    return false;
  }
  if (Value->Kind != FactoryValueText) {
    if (Field->Form == FactoryFormText) {
      Trap(Target, "a text field read as a UUID or a word");
    }
    if (Value->Kind == FactoryValueRandomUuid) {
      const UINT8 Random[UUID_BYTES] = {};
      FactoryRandomUuid(Value, Random);
      if (!Value->OnlyWhereBlank || (Value->Uuid[7] >> 4) != 4 || (Value->Uuid[8] >> 6) != 2) {
        Trap(Target, "a random UUID that is no version 4 or not only where blank");
      }
    }
    return true;
  }
  if (Field->Form != FactoryFormText || Value->Length > Field->Width ||
      Value->Length > FACTORY_TEXT_MAX) {
    Trap(Target, "text of " + std::to_string(Value->Length) + " characters parsed");
  }
  bool Narrowed = false, NotAscii = false;
  for (UINTN Index = 0; Index < Value->Length; Index++) {
    const CHAR16 Each = Value->Text[Index];
    if (Each < 0x20 || Each == 0x7F) {
      Trap(Target, "a control character parsed as text");
    }
    Narrowed = Narrowed || Each > 0xFF;
    NotAscii = NotAscii || Each > 0x7E;
  }
  if (Narrowed != static_cast<bool>(Value->Narrowed) ||
      NotAscii != static_cast<bool>(Value->NotAscii)) {
    Trap(Target, "the --force marks do not match the characters");
  }
  // Published: every character a byte, none of them NUL, a single space for none; the table
  // holds only printable ASCII where no --force was needed.
  CHAR8 Published[FACTORY_TEXT_MAX + 2];
  FactoryPublishedText(Value, Published, sizeof(Published));
  const size_t Said = std::strlen(Published);
  if (Said != (Value->Length == 0 ? 1 : Value->Length)) {
    Trap(Target, "published " + std::to_string(Said) + " bytes of " +
                     std::to_string(Value->Length) + " characters");
  }
  for (size_t Index = 0; Index < Said && !Value->NotAscii; Index++) {
    if (Published[Index] < 0x20 || Published[Index] > 0x7E) {
      Trap(Target, "a byte outside printable ASCII published without --force");
    }
  }
  // Stored: the whole variable's text and its NUL, or the field in its record, zero-filled.
  UINT8 Data[FACTORY_DATA_MAX + 2];
  if (Field->Field == nullptr) {
    if (FactoryVariableData(Value, Data) != 2 * (Value->Length + 1)) {
      Trap(Target, "a whole-variable text of the wrong size");
    }
  } else {
    const IDENTITY_RECORD *Record = FACTORY_VARIABLES[Field->Variable].Record;
    FactoryNewRecord(Record, Data);
    FactoryEditRecord(Data, Value);
    const UINT8 *At = Data + Field->Field->Offset;
    for (UINTN Index = 0; Index < Field->Field->Width; Index++) {
      const CHAR16 Held = static_cast<CHAR16>(At[2 * Index] | At[2 * Index + 1] << 8);
      if (Held != (Index < Value->Length ? Value->Text[Index] : 0)) {
        Trap(Target, "the record does not hold the text as given");
      }
    }
  }
  return true;
}

}  // namespace fuzz
