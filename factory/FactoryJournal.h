// The factory tool's journal: what a set is about to do, recorded in the variable store before
// the set's first write and removed after its last, so that a set cut short (a kill, a power
// cut) is seen and finished by the tool's next run. Shared by both forms of the tool (smbios-id
// on efivarfs or a plain folder, smbios-id.efi through the firmware's variable services).
//
// The rule, one for every store:
//   1. the journal is written whole (one variable, or one file renamed into place): the set's
//      values, and what each variable the set changes held before it;
//   2. the variables are written, each whole, in the order of FACTORY_VARIABLES;
//   3. the journal is deleted.
// A run that finds a journal finishes that set first: it applies the journal's values to each
// variable as the store holds it then (a UUID the platform filled in between stays filled) and
// writes the ones that differ, then deletes the journal. Where the firmware refuses a write
// while a set is carried out or finished, every variable the journal names is put back as the
// journal recorded it, and the journal deleted; where even that fails the journal stays, and the
// next run tries again. A boot between the cut and the next run publishes each variable either
// as it was or as the set leaves it (each is written whole); the identity as a whole is the old
// one, or after the next run the new one.
//
// Freestanding like the rules (no allocation): the journal is at most FACTORY_JOURNAL_MAX bytes.
#pragma once

#include "factory/FactoryIdentity.h"

// The journal's variable, "SmbiosIdSet", in a namespace of the tool's own: the driver reads no
// variable of it.
inline constexpr const CHAR16 *FACTORY_JOURNAL_NAME = u"SmbiosIdSet";
inline constexpr EFI_GUID gFactoryJournalGuid = {
    0x5C1E7A4F, 0x93D2, 0x4B8E, {0xA6, 0xF1, 0x0D, 0x2C, 0x8B, 0x9E, 0x3A, 0x71}};

// Enough for every field's value and the old data of every variable at the sizes the tool
// writes (the manufacturing record, 390 bytes, is the largest); a stored whole variable larger
// than FACTORY_JOURNAL_OLD_MAX is more than the tool records, and a set of it is refused.
inline constexpr UINTN FACTORY_JOURNAL_OLD_MAX = 1024;
inline constexpr UINTN FACTORY_JOURNAL_MAX = 8192;

// What the journal records of one variable the set changes: its content before the set.
struct FACTORY_JOURNAL_OLD {
  BOOLEAN Recorded;  // the set changes this variable
  BOOLEAN Present;
  UINT32 Attributes;
  UINTN Size;
  UINT8 Data[FACTORY_JOURNAL_OLD_MAX];
};

struct FACTORY_JOURNAL {
  UINTN ValueCount;
  FACTORY_VALUE Values[FACTORY_FIELD_COUNT];  // each field once; a random UUID as the one drawn
  FACTORY_JOURNAL_OLD Old[FACTORY_VARIABLE_COUNT];
};

enum FACTORY_JOURNAL_STATUS : UINT8 {
  FactoryJournalOk,
  FactoryJournalNotOurs,    // no journal of this tool (another magic, another version)
  FactoryJournalDamaged,    // ours, but its check value or its structure is wrong
  FactoryJournalTooLarge,   // (encoding) more than FACTORY_JOURNAL_MAX or an old variable too large
};

// The journal's check value: the CRC-32 of IEEE 802.3 (zlib's, the UEFI boot services').
UINT32 FactoryJournalCrc32(const UINT8 *Data, UINTN Size);

// The journal's bytes into Out (room for FACTORY_JOURNAL_MAX); *Size its size.
FACTORY_JOURNAL_STATUS FactoryEncodeJournal(const FACTORY_JOURNAL *Journal, UINT8 *Out,
                                            UINTN *Size);
// Reads Size bytes at Data as a journal into Journal, checking every count, field, kind and
// length against the rules, and the check value (CRC-32) over the whole.
FACTORY_JOURNAL_STATUS FactoryDecodeJournal(const UINT8 *Data, UINTN Size,
                                            FACTORY_JOURNAL *Journal);
