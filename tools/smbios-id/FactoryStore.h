// smbios-id's store on Linux: a folder laid out as efivarfs (efivarfs itself, or a plain folder: a
// copy of a store, a test fixture), and the set carried out on it as a transaction by the rule of
// factory/FactoryJournal.h, through the engine of factory/FactorySet.h: the journal written first,
// then the variables, then the journal deleted; a run that finds a journal finishes that set
// before anything else.
//
// One run at a time works on a folder: each run holds the folder's lock (flock on the folder)
// while it reads and writes, and a second run is refused rather than let in between.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include "factory/FactorySet.h"

namespace smbios_id {

// A variable as the store holds it.
struct Slot {
  bool Present = false;
  uint32_t Attributes = 0;
  std::vector<uint8_t> Data;
};
bool operator==(const Slot &Left, const Slot &Right);

// A store that cannot be worked on at all (locked by another run, a journal this tool cannot
// read): status 2, nothing written.
struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class VariableFolder {
 public:
  VariableFolder(std::string Folder, bool Efivarfs);
  ~VariableFolder();
  VariableFolder(const VariableFolder &) = delete;
  VariableFolder &operator=(const VariableFolder &) = delete;

  const std::string &Folder() const { return Folder_; }
  bool Efivarfs() const { return Efivarfs_; }
  std::string File(const CHAR16 *Name, const EFI_GUID &Guid) const;
  std::string File(size_t Id) const;

  // Takes the folder's lock, waiting a few seconds for a run that holds it (a show takes
  // milliseconds); Exclusive for a run that may write. Throws StoreError when another run keeps
  // it. A plain folder's temporary files left by a run that was cut short are removed once an
  // exclusive lock is held: no run can be writing them then.
  void Lock(bool Exclusive);

  // The variable Name of Guid as the folder holds it (absent: Present false). Throws StoreError
  // when its file cannot be read.
  Slot Get(const CHAR16 *Name, const EFI_GUID &Guid) const;
  // Puts Value (absent: deletes the variable) in the place of variable Name. On efivarfs one
  // write of the file, its immutable flag cleared before and set again after; in a plain folder a
  // new file, with the old one's mode and owner, synced and renamed over it. Returns "" or what
  // went wrong.
  std::string Put(const CHAR16 *Name, const EFI_GUID &Guid, const Slot &Value);
  // "" when a plain folder's file of variable Id can be replaced keeping its owner, else why not.
  std::string CanKeepOwner(size_t Id) const;

 private:
  std::string Folder_;
  bool Efivarfs_;
  int Descriptor_ = -1;  // the folder, open and locked
};

// The test hook for the set's cut points. Each change a run makes to the store (a file created,
// written, renamed or deleted, an immutable flag cleared or set) is a cut point, counted from 1.
// With SMBIOS_ID_TEST_CUT_AT=K the run is killed (SIGKILL) just before its point K, or with
// "K:pause" says so on stderr and waits there to be killed (a power cut from outside); with
// "list" it names each point on stderr as it passes. Unset, nothing happens.
void CutPoint(const std::string &What);

// What each variable holds after Values applied to Held: Plan and New by variable. Returns the
// variable whose stored record is larger than the driver's (a set in it is refused), or
// FACTORY_VARIABLE_COUNT.
size_t PlanSet(const Slot *Held, const FACTORY_VALUE *Values, size_t Count, FACTORY_PLAN *Plan,
               Slot *New);

// The journal of a set of Values planned so on Held. Throws StoreError when a variable it would
// have to record is larger than the journal takes.
FACTORY_JOURNAL MakeJournal(const Slot *Held, const FACTORY_VALUE *Values, size_t Count,
                            const FACTORY_PLAN *Plan, const VariableFolder &Folder);

// Carries out a planned set on Folder: the journal, each variable in order, the journal deleted.
// Said[Id] is what the line for a written variable says of its values. Prints a line per
// variable on Out; a refusal on Err, each variable put back, as the journal rule says. Returns 0
// done, 1 refused.
int CarryOut(VariableFolder &Folder, const Slot *Held, const FACTORY_JOURNAL &Journal,
             const FACTORY_PLAN *Plan, const Slot *New, const std::string *Said, std::ostream &Out,
             std::ostream &Err);

// The journal of a set cut short that Folder holds: false when there is none. Throws StoreError
// for a journal this tool cannot read (damaged, or of another tool), naming its file.
bool ReadJournal(const VariableFolder &Folder, FACTORY_JOURNAL *Journal);

// What the journal's set changes, in the tool's words: `serial "X", asset-tag "Y"`.
std::string JournalValues(const FACTORY_JOURNAL &Journal);

// Says on Out that Folder holds a set cut short, which of its variables hold the set's values
// and which the values before it; then, when Write, finishes it by the rule and says how
// (returns 0 finished, 1 refused and put back); without Write returns 0 having written nothing.
// Held is what the store holds now; Finished receives what it holds after.
int FinishJournal(VariableFolder &Folder, const FACTORY_JOURNAL &Journal, const Slot *Held,
                  bool Write, Slot *Finished, std::ostream &Out, std::ostream &Err);

}  // namespace smbios_id
