#include "factory/FactoryIdentity.h"

#include "firmware/GuidText.h"

namespace {

BOOLEAN SameText(const char *Text, UINTN Length, const char *Name) {
  UINTN Index = 0;
  for (; Index < Length; Index++) {
    if (Name[Index] == '\0' || Name[Index] != Text[Index]) {
      return false;
    }
  }
  return Name[Index] == '\0';
}

// One character of UTF-8 at Text (Length bytes left): its value and its size in *Size, or false
// for bytes that are no shortest-form UTF-8 of a scalar value.
BOOLEAN DecodeUtf8(const char *Text, UINTN Length, UINT32 *Character, UINTN *Size) {
  const UINT8 Lead = static_cast<UINT8>(Text[0]);
  UINTN Bytes = Lead < 0x80 ? 1 : (Lead & 0xE0) == 0xC0 ? 2 : (Lead & 0xF0) == 0xE0 ? 3
                : (Lead & 0xF8) == 0xF0                 ? 4
                                                        : 0;
  if (Bytes == 0 || Bytes > Length) {
    return false;
  }
  UINT32 Value = Bytes == 1 ? Lead : Lead & (0x7F >> Bytes);
  for (UINTN Index = 1; Index < Bytes; Index++) {
    const UINT8 Next = static_cast<UINT8>(Text[Index]);
    if ((Next & 0xC0) != 0x80) {
      return false;
    }
    Value = Value << 6 | (Next & 0x3F);
  }
  constexpr UINT32 kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (Value < kSmallest[Bytes] || Value > 0x10FFFF || (Value >= 0xD800 && Value <= 0xDFFF)) {
    return false;
  }
  *Character = Value;
  *Size = Bytes;
  return true;
}

VOID SetBytes(UINT8 *Data, UINTN Size, UINT8 Value) {
  for (UINTN Index = 0; Index < Size; Index++) {
    Data[Index] = Value;
  }
}

// A CSV cell from Text[*Position], unquoted into Out (room for OutSize bytes, its length in
// *OutLength, nothing stored when Out is NULL). *Position ends on the comma, line end or end
// after the cell.
FACTORY_MANIFEST_STATUS ReadCell(const char *Text, UINTN Length, UINTN *Position, char *Out,
                                 UINTN OutSize, UINTN *OutLength) {
  UINTN At = *Position;
  UINTN Stored = 0;
  auto Keep = [&](char Character) {
    if (Out != nullptr && Stored < OutSize) {
      Out[Stored] = Character;
    }
    Stored++;
  };
  if (At < Length && Text[At] == '"') {
    At++;
    for (;;) {
      if (At >= Length) {
        return FactoryManifestBadCell;
      }
      if (Text[At] == '"') {
        if (At + 1 < Length && Text[At + 1] == '"') {
          Keep('"');
          At += 2;
          continue;
        }
        At++;
        break;
      }
      Keep(Text[At++]);
    }
    if (At < Length && Text[At] != ',' && Text[At] != '\n' &&
        !(Text[At] == '\r' && At + 1 < Length && Text[At + 1] == '\n')) {
      return FactoryManifestBadCell;
    }
  } else {
    while (At < Length && Text[At] != ',' && Text[At] != '\n' &&
           !(Text[At] == '\r' && At + 1 < Length && Text[At + 1] == '\n')) {
      if (Text[At] == '"') {
        return FactoryManifestBadCell;
      }
      Keep(Text[At++]);
    }
  }
  *Position = At;
  *OutLength = Stored;
  return Out != nullptr && Stored > OutSize ? FactoryManifestRowTooLong : FactoryManifestOk;
}

// Past the line end at *Position, if one is there; counts the line.
VOID SkipLineEnd(const char *Text, UINTN Length, UINTN *Position, UINTN *Line) {
  if (*Position < Length && Text[*Position] == '\r') {
    (*Position)++;
  }
  if (*Position < Length && Text[*Position] == '\n') {
    (*Position)++;
  }
  (*Line)++;
}

BOOLEAN AtLineEnd(const char *Text, UINTN Length, UINTN Position) {
  return Position >= Length || Text[Position] == '\n' ||
         (Text[Position] == '\r' && Position + 1 < Length && Text[Position + 1] == '\n');
}

// Lines a quoted cell spans add to the count: the line of a row is where it starts.
UINTN LineEndsIn(const char *Text, UINTN From, UINTN To) {
  UINTN Count = 0;
  for (UINTN Index = From; Index < To; Index++) {
    Count += Text[Index] == '\n' ? 1 : 0;
  }
  return Count;
}

}  // namespace

const FACTORY_FIELD *FindFactoryField(const char *Name, UINTN Length) {
  for (const FACTORY_FIELD &Field : FACTORY_FIELDS) {
    if (SameText(Name, Length, Field.Name)) {
      return &Field;
    }
    for (const char *Alias : Field.Aliases) {
      if (Alias != nullptr && SameText(Name, Length, Alias)) {
        return &Field;
      }
    }
  }
  return nullptr;
}

FACTORY_PARSE_STATUS ParseFactoryValue(const FACTORY_FIELD *Field, const char *Text, UINTN Length,
                                       FACTORY_VALUE *Value) {
  Value->Field = Field;
  Value->Length = 0;
  Value->Narrowed = false;
  Value->NotAscii = false;
  Value->OnlyWhereBlank = false;
  SetBytes(Value->Uuid, UUID_BYTES, 0);
  if (Field->Form != FactoryFormText) {
    if (Field->Form == FactoryFormUuid && SameText(Text, Length, "random")) {
      Value->Kind = FactoryValueRandomUuid;
    } else if (Field->Form == FactoryFormUuid && SameText(Text, Length, "blank")) {
      Value->Kind = FactoryValueBlankUuid;
      SetBytes(Value->Uuid, UUID_BYTES, 0xFF);
    } else if (Field->Form == FactoryFormOverride && SameText(Text, Length, "none")) {
      Value->Kind = FactoryValueDelete;
    } else if (GuidFromText(Text, Length, Value->Uuid)) {
      Value->Kind = FactoryValueUuid;
    } else {
      return FactoryParseNotUuid;
    }
    return FactoryParseOk;
  }

  Value->Kind = FactoryValueText;
  UINTN Characters = 0;
  for (UINTN At = 0; At < Length;) {
    UINT32 Character = 0;
    UINTN Size = 0;
    if (!DecodeUtf8(Text + At, Length - At, &Character, &Size)) {
      return FactoryParseNotUtf8;
    }
    if (Character > 0xFFFF) {
      return FactoryParseBeyondUcs2;
    }
    if (Character < 0x20 || Character == 0x7F) {
      return FactoryParseControl;
    }
    if (Characters < FACTORY_TEXT_MAX) {
      Value->Text[Characters] = static_cast<CHAR16>(Character);
    }
    // By the character's value, not by its low byte: U+013F narrows to '?', which is 0x3F.
    Value->Narrowed = Value->Narrowed || Character > 0xFF;
    Value->NotAscii = Value->NotAscii || Character > 0x7E;
    Characters++;
    At += Size;
  }
  Value->Length = Characters;
  if (Characters > Field->Width) {
    return FactoryParseTooLong;
  }
  return FactoryParseOk;
}

VOID FactoryRandomUuid(FACTORY_VALUE *Value, const UINT8 *Random) {
  for (UINTN Index = 0; Index < UUID_BYTES; Index++) {
    Value->Uuid[Index] = Random[Index];
  }
  // Stored as a GUID: Data3, whose top four bits are the version, is little-endian in bytes 6-7.
  Value->Uuid[7] = static_cast<UINT8>((Value->Uuid[7] & 0x0F) | 0x40);
  Value->Uuid[8] = static_cast<UINT8>((Value->Uuid[8] & 0x3F) | 0x80);
  Value->Kind = FactoryValueUuid;
  Value->OnlyWhereBlank = true;
}

VOID FactoryPublishedText(const FACTORY_VALUE *Value, CHAR8 *Out, UINTN Size) {
  if (Size == 0) {
    return;
  }
  UINTN Count = 0;
  for (; Count < Value->Length && Count + 1 < Size; Count++) {
    Out[Count] = NarrowCharacter(Value->Text[Count]);
  }
  if (Value->Length == 0 && Size > 1) {
    Out[Count++] = ' ';
  }
  Out[Count] = '\0';
}

VOID FactoryNewRecord(const IDENTITY_RECORD *Record, UINT8 *Data) {
  SetBytes(Data, Record->Size, 0);
  for (UINTN Index = 0; Index < Record->FieldCount; Index++) {
    const IDENTITY_FIELD &Field = Record->Fields[Index];
    if (Field.Form == IdentityFieldUuid) {
      SetBytes(Data + Field.Offset, Field.Width, 0xFF);
    }
  }
}

VOID FactoryEditRecord(UINT8 *Data, const FACTORY_VALUE *Value) {
  const IDENTITY_FIELD *Field = Value->Field->Field;
  UINT8 *At = Data + Field->Offset;
  if (Field->Form == IdentityFieldUuid) {
    BOOLEAN Blank = true;
    BOOLEAN Zero = true;
    for (UINTN Index = 0; Index < UUID_BYTES; Index++) {
      Blank = Blank && At[Index] == 0xFF;
      Zero = Zero && At[Index] == 0x00;
    }
    if (Value->OnlyWhereBlank && !Blank && !Zero) {
      return;
    }
    for (UINTN Index = 0; Index < UUID_BYTES; Index++) {
      At[Index] = Value->Uuid[Index];
    }
    return;
  }
  SetBytes(At, Field->Width * sizeof(CHAR16), 0);
  for (UINTN Index = 0; Index < Value->Length; Index++) {
    At[2 * Index] = static_cast<UINT8>(Value->Text[Index]);
    At[2 * Index + 1] = static_cast<UINT8>(Value->Text[Index] >> 8);
  }
}

UINTN FactoryVariableData(const FACTORY_VALUE *Value, UINT8 *Data) {
  switch (Value->Kind) {
    case FactoryValueDelete:
      return 0;
    case FactoryValueText:
      for (UINTN Index = 0; Index < Value->Length; Index++) {
        Data[2 * Index] = static_cast<UINT8>(Value->Text[Index]);
        Data[2 * Index + 1] = static_cast<UINT8>(Value->Text[Index] >> 8);
      }
      Data[2 * Value->Length] = 0;
      Data[2 * Value->Length + 1] = 0;
      return 2 * (Value->Length + 1);
    default:
      for (UINTN Index = 0; Index < UUID_BYTES; Index++) {
        Data[Index] = Value->Uuid[Index];
      }
      return UUID_BYTES;
  }
}

FACTORY_PLAN FactoryPlanVariable(FACTORY_VARIABLE_ID Id, const FACTORY_VALUE *Values, UINTN Count,
                                 BOOLEAN Present, UINT32 Attributes, const UINT8 *Old,
                                 UINTN OldSize, UINT8 *New, UINTN *NewSize) {
  const IDENTITY_RECORD *Record = FACTORY_VARIABLES[Id].Record;
  BOOLEAN Touched = false;
  BOOLEAN Delete = false;
  *NewSize = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    const FACTORY_VALUE *Value = &Values[Index];
    if (Value->Field->Variable != Id) {
      continue;
    }
    if (Record == nullptr) {
      *NewSize = FactoryVariableData(Value, New);
      Delete = Value->Kind == FactoryValueDelete;
    } else {
      if (!Touched) {
        if (Present && OldSize > Record->Size) {
          return FactoryPlanRecordTooLarge;
        }
        if (Present) {
          SetBytes(New, Record->Size, 0);
          for (UINTN Byte = 0; Byte < OldSize; Byte++) {
            New[Byte] = Old[Byte];
          }
        } else {
          FactoryNewRecord(Record, New);
        }
        *NewSize = Record->Size;
      }
      FactoryEditRecord(New, Value);
    }
    Touched = true;
  }
  if (!Touched) {
    return FactoryPlanUntouched;
  }
  if (Delete) {
    return Present ? FactoryPlanDelete : FactoryPlanUnchanged;
  }
  BOOLEAN Same = Present && Attributes == DRIVER_VARIABLE_ATTRIBUTES && OldSize == *NewSize;
  for (UINTN Byte = 0; Same && Byte < OldSize; Byte++) {
    Same = Old[Byte] == New[Byte];
  }
  return Same ? FactoryPlanUnchanged : FactoryPlanWrite;
}

FACTORY_UUID_SOURCE FactoryUuidSource(BOOLEAN MudPresent, const UINT8 *Mud, UINTN MudSize,
                                      BOOLEAN OverridePresent, const UINT8 *Override,
                                      UINTN OverrideSize, UINT8 *Uuid, BOOLEAN *StoredBlank) {
  SetBytes(Uuid, UUID_BYTES, 0);
  *StoredBlank = false;
  const IDENTITY_FIELD *Field = FindIdentityField(MUD_RECORD_LAYOUT, "SystemUuid");
  if (!MudPresent || MudSize > MUD_RECORD_LAYOUT.Size) {
    return FactoryUuidFromNothing;
  }
  // A shorter record reads as zeros where it ends.
  UINT8 Stored[UUID_BYTES];
  BOOLEAN Blank = true;
  for (UINTN Index = 0; Index < UUID_BYTES; Index++) {
    Stored[Index] = Field->Offset + Index < MudSize ? Mud[Field->Offset + Index] : 0;
    Blank = Blank && Stored[Index] == 0xFF;
  }
  *StoredBlank = Blank;
  BOOLEAN OverrideApplies = OverridePresent && OverrideSize >= UUID_BYTES;
  BOOLEAN OverrideBlank = true;
  for (UINTN Index = 0; OverrideApplies && Index < UUID_BYTES; Index++) {
    OverrideBlank = OverrideBlank && Override[Index] == 0xFF;
  }
  OverrideApplies = OverrideApplies && !OverrideBlank;
  const UINT8 *From = OverrideApplies ? Override : Stored;
  for (UINTN Index = 0; Index < UUID_BYTES; Index++) {
    Uuid[Index] = From[Index];
  }
  return OverrideApplies ? FactoryUuidFromOverride
         : Blank         ? FactoryUuidFilledNextBoot
                         : FactoryUuidFromRecord;
}

VOID FindManifestRow(const char *Text, UINTN Length, const char *Key, UINTN KeyLength,
                     FACTORY_MANIFEST_ROW *Row) {
  Row->Status = FactoryManifestOk;
  Row->Line = 1;
  Row->Column = 0;
  Row->Columns = 0;
  Row->UnitLine = 0;
  UINTN At = 0;
  if (Length >= 3 && static_cast<UINT8>(Text[0]) == 0xEF && static_cast<UINT8>(Text[1]) == 0xBB &&
      static_cast<UINT8>(Text[2]) == 0xBF) {
    At = 3;
  }
  auto Stop = [Row](FACTORY_MANIFEST_STATUS Status) { Row->Status = Status; };

  // The header, each cell read into Storage only long enough to name its field.
  if (At >= Length || AtLineEnd(Text, Length, At)) {
    return Stop(FactoryManifestEmpty);
  }
  for (;;) {
    UINTN CellLength = 0;
    FACTORY_MANIFEST_STATUS Status =
        ReadCell(Text, Length, &At, Row->Storage, sizeof(Row->Storage), &CellLength);
    Row->Column = Row->Columns + 1;
    if (Status != FactoryManifestOk) {
      return Stop(Status);
    }
    if (Row->Columns == FACTORY_MANIFEST_COLUMNS) {
      return Stop(FactoryManifestTooManyColumns);
    }
    const FACTORY_FIELD *Field = FindFactoryField(Row->Storage, CellLength);
    const BOOLEAN Unit = Row->Columns == 0 && SameText(Row->Storage, CellLength, "unit");
    if (Field == nullptr && !Unit) {
      // The header's text stays in Storage for the message.
      Row->CellStart[0] = 0;
      Row->CellLength[0] = CellLength;
      return Stop(FactoryManifestUnknownColumn);
    }
    for (UINTN Earlier = 0; Earlier < Row->Columns; Earlier++) {
      if (Field != nullptr && Row->Fields[Earlier] == Field) {
        Row->CellStart[0] = 0;
        Row->CellLength[0] = CellLength;
        return Stop(FactoryManifestColumnTwice);
      }
    }
    Row->Fields[Row->Columns++] = Field;
    if (AtLineEnd(Text, Length, At)) {
      break;
    }
    At++;  // the comma
  }
  Row->Column = 0;
  SkipLineEnd(Text, Length, &At, &Row->Line);

  // The rows: each read whole; the unit's kept in Storage.
  char Scratch[FACTORY_MANIFEST_ROW_BYTES];
  while (At < Length) {
    if (AtLineEnd(Text, Length, At)) {
      SkipLineEnd(Text, Length, &At, &Row->Line);
      continue;
    }
    const UINTN RowLine = Row->Line;
    const UINTN RowStart = At;
    UINTN Cells = 0;
    UINTN Used = 0;
    UINTN Starts[FACTORY_MANIFEST_COLUMNS] = {};
    UINTN Lengths[FACTORY_MANIFEST_COLUMNS] = {};
    for (;;) {
      UINTN CellLength = 0;
      if (Cells == Row->Columns) {
        Row->Line = RowLine;
        return Stop(FactoryManifestCellCount);
      }
      FACTORY_MANIFEST_STATUS Status = ReadCell(Text, Length, &At, Scratch + Used,
                                                sizeof(Scratch) - Used, &CellLength);
      if (Status != FactoryManifestOk) {
        Row->Line = RowLine;
        return Stop(Status);
      }
      Starts[Cells] = Used;
      Lengths[Cells] = CellLength;
      Used += CellLength;
      Cells++;
      if (AtLineEnd(Text, Length, At)) {
        break;
      }
      At++;
    }
    Row->Line += LineEndsIn(Text, RowStart, At);
    if (Cells != Row->Columns) {
      Row->Line = RowLine;
      return Stop(FactoryManifestCellCount);
    }
    if (Lengths[0] == KeyLength) {
      BOOLEAN Same = true;
      for (UINTN Index = 0; Index < KeyLength && Same; Index++) {
        Same = Scratch[Starts[0] + Index] == Key[Index];
      }
      if (Same) {
        if (Row->UnitLine != 0) {
          Row->Line = RowLine;
          return Stop(FactoryManifestUnitTwice);
        }
        Row->UnitLine = RowLine;
        for (UINTN Index = 0; Index < Used; Index++) {
          Row->Storage[Index] = Scratch[Index];
        }
        for (UINTN Index = 0; Index < Cells; Index++) {
          Row->CellStart[Index] = Starts[Index];
          Row->CellLength[Index] = Lengths[Index];
        }
      }
    }
    SkipLineEnd(Text, Length, &At, &Row->Line);
  }
  if (Row->UnitLine == 0) {
    return Stop(FactoryManifestNoUnit);
  }
}
