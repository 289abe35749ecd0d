// The set carried out on a variable store by the journal's rule (factory/FactoryJournal.h), once
// for every store the factory tool writes: efivarfs and a plain folder (smbios-id on Linux), the
// firmware's variable services (smbios-id.efi in the UEFI shell). The journal written first (a
// set), each variable the plan writes or deletes in the order of FACTORY_VARIABLES, the journal
// deleted; where the store refuses a write, what the journal recorded is put back, and the
// journal deleted once everything is back (it stays for the next run otherwise).
//
// A store is two callbacks: Put, which writes or deletes one variable (or the journal), and Say,
// which tells the form of the tool what happened so that it says it in its own words. Freestanding
// like the rules: no allocation, nothing but what the caller hands in.
#pragma once

#include "factory/FactoryJournal.h"

// A variable's content as a form holds it: the data is the form's, only read here.
struct FACTORY_CONTENT {
  BOOLEAN Present;
  UINT32 Attributes;
  const UINT8 *Data;
  UINTN Size;
};

// The Id of the journal's variable in a store's Put and Say: one past the identity variables.
inline constexpr UINTN FACTORY_JOURNAL_ID = FACTORY_VARIABLE_COUNT;

// What happened, for Say. Id is the variable's (FACTORY_JOURNAL_ID: the journal's).
enum FACTORY_SET_EVENT : UINT8 {
  FactorySetJournalRefused,     // the journal's write was refused: nothing written
  FactorySetUnchanged,          // Id already holds what the set leaves in it
  FactorySetWriting,            // Id is about to be written or deleted (Plan says which)
  FactorySetWritten,            // Id is written or deleted
  FactorySetRefused,            // Id's write or deletion was refused
  FactorySetPutBack,            // Id is back as the journal recorded it
  FactorySetNotPutBack,         // Id could not be put back: it holds the new value
  FactorySetJournalStays,       // after a refusal not everything is back: the journal stays
  FactorySetJournalLeft,        // after a refusal everything is back, but the journal stays
  FactorySetJournalNotDeleted,  // the set is written, but its journal stays
};

struct FACTORY_STORE {
  VOID *Context;
  // Writes Content to variable Id (FACTORY_JOURNAL_ID: the journal), or deletes it when it is
  // not Present (a variable not there is deleted already). False when the store refused; the
  // store keeps why, for the Say that follows.
  BOOLEAN (*Put)(VOID *Context, UINTN Id, const FACTORY_CONTENT *Content);
  VOID (*Say)(VOID *Context, FACTORY_SET_EVENT Event, UINTN Id, FACTORY_PLAN Plan);
};

// What a variable holds after FactoryCarryOut: as before the run, the set's content, or the
// journal's record of it before the set.
enum FACTORY_HOLDS : UINT8 {
  FactoryHoldsHeld,
  FactoryHoldsNew,
  FactoryHoldsOld,
};

// Carries out the set Journal records on Store, planned as Plan (Held: what the store holds
// now, New: what the set leaves, by variable). JournalBytes (JournalSize bytes, Journal
// encoded) is written first when the plan writes anything; without it (nullptr) the journal is
// in the store already, a set cut short being finished. The journal is deleted at the end.
// On a refusal each variable the journal records is put back where it holds other than the
// record (PutBackAll: every one the journal records), from the last to the first. Holds
// receives what each variable holds after. Returns true when the set is written.
BOOLEAN FactoryCarryOut(const FACTORY_STORE *Store, const FACTORY_JOURNAL *Journal,
                        const UINT8 *JournalBytes, UINTN JournalSize, const FACTORY_PLAN *Plan,
                        const FACTORY_CONTENT *Held, const FACTORY_CONTENT *New,
                        BOOLEAN PutBackAll, FACTORY_HOLDS *Holds);

// Puts back what Journal records, as FactoryCarryOut does on a refusal (Held: what the store
// holds; Holds receives what each variable holds after). Returns whether all are back; the
// journal is the caller's to delete.
BOOLEAN FactoryPutBack(const FACTORY_STORE *Store, const FACTORY_JOURNAL *Journal,
                       const FACTORY_CONTENT *Held, BOOLEAN PutBackAll, FACTORY_HOLDS *Holds);
