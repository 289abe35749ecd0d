#include "factory/FactoryJournal.h"

// The journal's layout, little-endian:
//   "QVSJ", version 1, the count of values, a byte with bit N set for each variable N recorded,
//   a zero byte;
//   each value: its field's index in FACTORY_FIELDS, its kind (with bit 7 set for a random UUID
//   that goes only where the stored one is blank, OnlyWhereBlank), then for a text its length in
//   characters and the UCS-2 characters, for a UUID or a blank UUID the 16 bytes, for a
//   deletion nothing;
//   each recorded variable in order: present (0 or 1), its attributes (4 bytes), its size (2
//   bytes), its data;
//   the CRC-32 (IEEE 802.3, as zlib and the UEFI boot services compute it) of all before it.

namespace {

constexpr UINT8 MAGIC[4] = {'Q', 'V', 'S', 'J'};
constexpr UINT8 VERSION = 1;
constexpr UINT8 ONLY_WHERE_BLANK = 0x80;

}  // namespace

UINT32 FactoryJournalCrc32(const UINT8 *Data, UINTN Size) {
  UINT32 Crc = 0xFFFFFFFF;
  for (UINTN Index = 0; Index < Size; Index++) {
    Crc ^= Data[Index];
    for (UINTN Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc >> 1) ^ (0xEDB88320 & (0 - (Crc & 1)));
    }
  }
  return ~Crc;
}

namespace {

struct WRITER {
  UINT8 *Out;
  UINTN Size;
  BOOLEAN Full;
  VOID Bytes(const UINT8 *Data, UINTN Count) {
    if (Full || Count > FACTORY_JOURNAL_MAX - Size) {
      Full = true;
      return;
    }
    for (UINTN Index = 0; Index < Count; Index++) {
      Out[Size++] = Data[Index];
    }
  }
  VOID Byte(UINT8 Value) { Bytes(&Value, 1); }
  VOID Number(UINT32 Value, UINTN Count) {
    for (UINTN Index = 0; Index < Count; Index++) {
      Byte(static_cast<UINT8>(Value >> (8 * Index)));
    }
  }
};

struct READER {
  const UINT8 *Data;
  UINTN Size;
  UINTN At;
  BOOLEAN Short;
  BOOLEAN Take(UINTN Count) {
    if (Short || Count > Size - At) {
      Short = true;
      return false;
    }
    return true;
  }
  UINT32 Number(UINTN Count) {
    UINT32 Value = 0;
    if (!Take(Count)) {
      return 0;
    }
    for (UINTN Index = 0; Index < Count; Index++) {
      Value |= static_cast<UINT32>(Data[At++]) << (8 * Index);
    }
    return Value;
  }
};

UINTN FieldIndex(const FACTORY_FIELD *Field) {
  for (UINTN Index = 0; Index < FACTORY_FIELD_COUNT; Index++) {
    if (&FACTORY_FIELDS[Index] == Field) {
      return Index;
    }
  }
  return FACTORY_FIELD_COUNT;
}

// The kinds a value of each form may have in a journal (a random UUID is recorded as drawn).
BOOLEAN KindFits(FACTORY_VALUE_FORM Form, UINT8 Kind) {
  switch (Form) {
    case FactoryFormText:
      return Kind == FactoryValueText;
    case FactoryFormUuid:
      return Kind == FactoryValueUuid || Kind == FactoryValueBlankUuid;
    case FactoryFormOverride:
      return Kind == FactoryValueUuid || Kind == FactoryValueDelete;
  }
  return false;
}

}  // namespace

FACTORY_JOURNAL_STATUS FactoryEncodeJournal(const FACTORY_JOURNAL *Journal, UINT8 *Out,
                                            UINTN *Size) {
  WRITER Writer = {Out, 0, false};
  *Size = 0;
  if (Journal->ValueCount > FACTORY_FIELD_COUNT) {
    return FactoryJournalTooLarge;
  }
  UINT8 Recorded = 0;
  for (UINTN Id = 0; Id < FACTORY_VARIABLE_COUNT; Id++) {
    Recorded |= Journal->Old[Id].Recorded ? static_cast<UINT8>(1u << Id) : 0;
  }
  Writer.Bytes(MAGIC, sizeof(MAGIC));
  Writer.Byte(VERSION);
  Writer.Byte(static_cast<UINT8>(Journal->ValueCount));
  Writer.Byte(Recorded);
  Writer.Byte(0);
  for (UINTN Index = 0; Index < Journal->ValueCount; Index++) {
    const FACTORY_VALUE &Value = Journal->Values[Index];
    const UINTN Field = FieldIndex(Value.Field);
    if (Field == FACTORY_FIELD_COUNT || !KindFits(Value.Field->Form, Value.Kind) ||
        Value.Length > FACTORY_TEXT_MAX) {
      return FactoryJournalTooLarge;
    }
    if (Value.OnlyWhereBlank && (Value.Field->Form != FactoryFormUuid ||
                                 Value.Kind != FactoryValueUuid)) {
      return FactoryJournalTooLarge;
    }
    Writer.Byte(static_cast<UINT8>(Field));
    Writer.Byte(static_cast<UINT8>(Value.Kind | (Value.OnlyWhereBlank ? ONLY_WHERE_BLANK : 0)));
    if (Value.Kind == FactoryValueText) {
      Writer.Byte(static_cast<UINT8>(Value.Length));
      for (UINTN Character = 0; Character < Value.Length; Character++) {
        Writer.Number(Value.Text[Character], 2);
      }
    } else if (Value.Kind != FactoryValueDelete) {
      Writer.Bytes(Value.Uuid, UUID_BYTES);
    }
  }
  for (UINTN Id = 0; Id < FACTORY_VARIABLE_COUNT; Id++) {
    const FACTORY_JOURNAL_OLD &Old = Journal->Old[Id];
    if (!Old.Recorded) {
      continue;
    }
    if (Old.Size > FACTORY_JOURNAL_OLD_MAX || (!Old.Present && Old.Size != 0)) {
      return FactoryJournalTooLarge;
    }
    Writer.Byte(Old.Present ? 1 : 0);
    Writer.Number(Old.Attributes, 4);
    Writer.Number(static_cast<UINT32>(Old.Size), 2);
    Writer.Bytes(Old.Data, Old.Size);
  }
  Writer.Number(FactoryJournalCrc32(Out, Writer.Full ? 0 : Writer.Size), 4);
  if (Writer.Full) {
    return FactoryJournalTooLarge;
  }
  *Size = Writer.Size;
  return FactoryJournalOk;
}

FACTORY_JOURNAL_STATUS FactoryDecodeJournal(const UINT8 *Data, UINTN Size,
                                            FACTORY_JOURNAL *Journal) {
  Journal->ValueCount = 0;
  for (UINTN Id = 0; Id < FACTORY_VARIABLE_COUNT; Id++) {
    Journal->Old[Id].Recorded = false;
    Journal->Old[Id].Present = false;
    Journal->Old[Id].Attributes = 0;
    Journal->Old[Id].Size = 0;
  }
  if (Size < sizeof(MAGIC) + 1) {
    return FactoryJournalNotOurs;
  }
  for (UINTN Index = 0; Index < sizeof(MAGIC); Index++) {
    if (Data[Index] != MAGIC[Index]) {
      return FactoryJournalNotOurs;
    }
  }
  if (Data[sizeof(MAGIC)] != VERSION) {
    return FactoryJournalNotOurs;
  }
  if (Size < 12 || Size > FACTORY_JOURNAL_MAX) {
    return FactoryJournalDamaged;
  }
  READER Check = {Data, Size, Size - 4, false};
  if (Check.Number(4) != FactoryJournalCrc32(Data, Size - 4)) {
    return FactoryJournalDamaged;
  }
  READER Reader = {Data, Size - 4, sizeof(MAGIC) + 1, false};
  const UINTN Count = Reader.Number(1);
  const UINT32 Recorded = Reader.Number(1);
  if (Count > FACTORY_FIELD_COUNT || Recorded >= (1u << FACTORY_VARIABLE_COUNT) ||
      Reader.Number(1) != 0) {
    return FactoryJournalDamaged;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    FACTORY_VALUE &Value = Journal->Values[Index];
    const UINTN Field = Reader.Number(1);
    const UINT8 Byte = static_cast<UINT8>(Reader.Number(1));
    const UINT8 Kind = Byte & static_cast<UINT8>(~ONLY_WHERE_BLANK);
    if (Reader.Short || Field >= FACTORY_FIELD_COUNT ||
        !KindFits(FACTORY_FIELDS[Field].Form, Kind) ||
        ((Byte & ONLY_WHERE_BLANK) != 0 &&
         (FACTORY_FIELDS[Field].Form != FactoryFormUuid || Kind != FactoryValueUuid))) {
      return FactoryJournalDamaged;
    }
    Value.Field = &FACTORY_FIELDS[Field];
    Value.Kind = static_cast<FACTORY_VALUE_KIND>(Kind);
    Value.Length = 0;
    Value.Narrowed = false;
    Value.NotAscii = false;
    Value.OnlyWhereBlank = (Byte & ONLY_WHERE_BLANK) != 0;
    for (UINTN Byte = 0; Byte < UUID_BYTES; Byte++) {
      Value.Uuid[Byte] = 0;
    }
    for (UINTN Earlier = 0; Earlier < Index; Earlier++) {
      if (Journal->Values[Earlier].Field == Value.Field) {
        return FactoryJournalDamaged;
      }
    }
    if (Kind == FactoryValueText) {
      Value.Length = Reader.Number(1);
      if (Value.Length > Value.Field->Width || Value.Length > FACTORY_TEXT_MAX) {
        return FactoryJournalDamaged;
      }
      for (UINTN Character = 0; Character < Value.Length; Character++) {
        Value.Text[Character] = static_cast<CHAR16>(Reader.Number(2));
        if (Value.Text[Character] == 0) {
          return FactoryJournalDamaged;
        }
      }
    } else if (Kind != FactoryValueDelete && Reader.Take(UUID_BYTES)) {
      for (UINTN Byte = 0; Byte < UUID_BYTES; Byte++) {
        Value.Uuid[Byte] = Data[Reader.At++];
      }
    }
    if (Reader.Short) {
      return FactoryJournalDamaged;
    }
  }
  Journal->ValueCount = Count;
  for (UINTN Id = 0; Id < FACTORY_VARIABLE_COUNT; Id++) {
    FACTORY_JOURNAL_OLD &Old = Journal->Old[Id];
    if ((Recorded & (1u << Id)) == 0) {
      continue;
    }
    const UINT32 Present = Reader.Number(1);
    Old.Attributes = Reader.Number(4);
    Old.Size = Reader.Number(2);
    if (Reader.Short || Present > 1 || Old.Size > FACTORY_JOURNAL_OLD_MAX ||
        (Present == 0 && Old.Size != 0) || !Reader.Take(Old.Size)) {
      return FactoryJournalDamaged;
    }
    for (UINTN Byte = 0; Byte < Old.Size; Byte++) {
      Old.Data[Byte] = Data[Reader.At++];
    }
    Old.Recorded = true;
    Old.Present = Present == 1;
  }
  return Reader.At == Reader.Size ? FactoryJournalOk : FactoryJournalDamaged;
}
