#include "factory/FactorySet.h"

namespace {

FACTORY_CONTENT Recorded(const FACTORY_JOURNAL_OLD &Old) {
  return {Old.Present, Old.Attributes, Old.Data, Old.Size};
}

BOOLEAN SameContent(const FACTORY_CONTENT &Left, const FACTORY_CONTENT &Right) {
  if (Left.Present != Right.Present) {
    return false;
  }
  if (!Left.Present) {
    return true;
  }
  if (Left.Attributes != Right.Attributes || Left.Size != Right.Size) {
    return false;
  }
  for (UINTN At = 0; At < Left.Size; At++) {
    if (Left.Data[At] != Right.Data[At]) {
      return false;
    }
  }
  return true;
}

struct RUN {
  const FACTORY_STORE *Store;
  const FACTORY_JOURNAL *Journal;
  const FACTORY_PLAN *Plan;
  const FACTORY_CONTENT *Held;
  const FACTORY_CONTENT *New;
  FACTORY_HOLDS *Holds;
};

FACTORY_CONTENT Holding(const RUN &Run, UINTN Id) {
  switch (Run.Holds[Id]) {
    case FactoryHoldsNew:
      return Run.New[Id];
    case FactoryHoldsOld:
      return Recorded(Run.Journal->Old[Id]);
    default:
      return Run.Held[Id];
  }
}

VOID Say(const RUN &Run, FACTORY_SET_EVENT Event, UINTN Id) {
  Run.Store->Say(Run.Store->Context, Event, Id,
                 Run.Plan != nullptr && Id < FACTORY_VARIABLE_COUNT ? Run.Plan[Id]
                                                                    : FactoryPlanUntouched);
}

// Puts every variable the journal records back as it recorded it, where it holds other than the
// record (PutBackAll: every one), from the last to the first. Returns whether all are back.
BOOLEAN PutBack(const RUN &Run, BOOLEAN PutBackAll) {
  BOOLEAN AllBack = true;
  for (UINTN Id = FACTORY_VARIABLE_COUNT; Id-- > 0;) {
    const FACTORY_JOURNAL_OLD &Old = Run.Journal->Old[Id];
    if (!Old.Recorded) {
      continue;
    }
    const FACTORY_CONTENT Back = Recorded(Old);
    if (!PutBackAll && SameContent(Holding(Run, Id), Back)) {
      continue;
    }
    if (Run.Store->Put(Run.Store->Context, Id, &Back)) {
      Run.Holds[Id] = FactoryHoldsOld;
      Say(Run, FactorySetPutBack, Id);
    } else {
      AllBack = false;
      Say(Run, FactorySetNotPutBack, Id);
    }
  }
  return AllBack;
}

}  // namespace

BOOLEAN FactoryCarryOut(const FACTORY_STORE *Store, const FACTORY_JOURNAL *Journal,
                        const UINT8 *JournalBytes, UINTN JournalSize, const FACTORY_PLAN *Plan,
                        const FACTORY_CONTENT *Held, const FACTORY_CONTENT *New,
                        BOOLEAN PutBackAll, FACTORY_HOLDS *Holds) {
  const RUN Run = {Store, Journal, Plan, Held, New, Holds};
  const FACTORY_CONTENT Gone = {false, 0, nullptr, 0};
  BOOLEAN Writes = false;
  for (UINTN Id = 0; Id < FACTORY_VARIABLE_COUNT; Id++) {
    Holds[Id] = FactoryHoldsHeld;
    Writes = Writes || Plan[Id] == FactoryPlanWrite || Plan[Id] == FactoryPlanDelete;
  }
  // A set cut short has its journal in the store already; a set that writes nothing needs none.
  const BOOLEAN Journaled = JournalBytes == nullptr || Writes;
  if (JournalBytes != nullptr && Writes) {
    const FACTORY_CONTENT Record = {true, DRIVER_VARIABLE_ATTRIBUTES, JournalBytes, JournalSize};
    if (!Store->Put(Store->Context, FACTORY_JOURNAL_ID, &Record)) {
      Say(Run, FactorySetJournalRefused, FACTORY_JOURNAL_ID);
      return false;
    }
  }
  for (UINTN Id = 0; Id < FACTORY_VARIABLE_COUNT; Id++) {
    if (Plan[Id] == FactoryPlanUntouched) {
      continue;
    }
    if (Plan[Id] == FactoryPlanUnchanged) {
      Say(Run, FactorySetUnchanged, Id);
      continue;
    }
    Say(Run, FactorySetWriting, Id);
    if (Store->Put(Store->Context, Id, &New[Id])) {
      Holds[Id] = FactoryHoldsNew;
      Say(Run, FactorySetWritten, Id);
      continue;
    }
    Say(Run, FactorySetRefused, Id);
    if (!PutBack(Run, PutBackAll)) {
      Say(Run, FactorySetJournalStays, FACTORY_JOURNAL_ID);
    } else if (!Store->Put(Store->Context, FACTORY_JOURNAL_ID, &Gone)) {
      Say(Run, FactorySetJournalLeft, FACTORY_JOURNAL_ID);
    }
    return false;
  }
  if (Journaled && !Store->Put(Store->Context, FACTORY_JOURNAL_ID, &Gone)) {
    Say(Run, FactorySetJournalNotDeleted, FACTORY_JOURNAL_ID);
  }
  return true;
}

BOOLEAN FactoryPutBack(const FACTORY_STORE *Store, const FACTORY_JOURNAL *Journal,
                       const FACTORY_CONTENT *Held, BOOLEAN PutBackAll, FACTORY_HOLDS *Holds) {
  const RUN Run = {Store, Journal, nullptr, Held, nullptr, Holds};
  for (UINTN Id = 0; Id < FACTORY_VARIABLE_COUNT; Id++) {
    Holds[Id] = FactoryHoldsHeld;
  }
  return PutBack(Run, PutBackAll);
}
