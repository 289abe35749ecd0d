#include "tools/smbios-id/FactoryStore.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/description/Description.h"
#include "host/Text.h"

namespace smbios_id {
namespace {

// A plain folder's new file before it is renamed over the variable's.
constexpr const char *kTemporarySuffix = ".smbios-id-new";
// How long a run waits for another that holds the folder's lock.
constexpr auto kLockWait = std::chrono::seconds(3);

std::string ErrnoText(int Errno) {
  return std::error_code(Errno, std::generic_category()).message();
}

std::string Name(size_t Id) { return host::Utf8(FACTORY_VARIABLES[Id].Name); }

// efivarfs keeps a variable's file immutable; it is cleared for a write and set again after.
bool GetFlags(const std::string &Path, int *Flags) {
  int Descriptor = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Descriptor < 0) {
    return false;
  }
  bool Done = ::ioctl(Descriptor, FS_IOC_GETFLAGS, Flags) == 0;
  ::close(Descriptor);
  return Done;
}

bool SetFlags(const std::string &Path, int Flags) {
  int Descriptor = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Descriptor < 0) {
    return false;
  }
  bool Done = ::ioctl(Descriptor, FS_IOC_SETFLAGS, &Flags) == 0;
  ::close(Descriptor);
  return Done;
}

// The file's bytes: 4 bytes of attributes, then the data.
std::vector<uint8_t> FileBytes(const Slot &Value) {
  std::vector<uint8_t> Bytes = {
      static_cast<uint8_t>(Value.Attributes), static_cast<uint8_t>(Value.Attributes >> 8),
      static_cast<uint8_t>(Value.Attributes >> 16), static_cast<uint8_t>(Value.Attributes >> 24)};
  Bytes.insert(Bytes.end(), Value.Data.begin(), Value.Data.end());
  return Bytes;
}

// Writes Bytes in one write (efivarfs makes one SetVariable of it). Returns the errno or 0.
int WriteAll(int Descriptor, const std::vector<uint8_t> &Bytes) {
  ssize_t Done = ::write(Descriptor, Bytes.data(), Bytes.size());
  return Done < 0 ? errno : Done != static_cast<ssize_t>(Bytes.size()) ? EIO : 0;
}

std::string ValueText(const FACTORY_VALUE &Value) {
  switch (Value.Kind) {
    case FactoryValueText:
      return "\"" + host::Utf8(std::u16string(Value.Text, Value.Text + Value.Length)) + "\"";
    case FactoryValueBlankUuid:
      return "blank";
    case FactoryValueDelete:
      return "none";
    default:
      return host::SmbiosUuidText(Value.Uuid) +
             (Value.OnlyWhereBlank ? " (random: only where the stored one is blank)" : "");
  }
}

Slot OldSlot(const FACTORY_JOURNAL_OLD &Old) {
  return {static_cast<bool>(Old.Present), Old.Attributes,
          std::vector<uint8_t>(Old.Data, Old.Data + Old.Size)};
}

std::string JournalFile(const VariableFolder &Folder) {
  return Folder.File(FACTORY_JOURNAL_NAME, gFactoryJournalGuid);
}

FACTORY_CONTENT Content(const Slot &Value) {
  return {Value.Present, Value.Attributes, Value.Data.data(), Value.Data.size()};
}

// The folder as the set's store (factory/FactorySet.h), and the tool's words for what the set
// does in it: the lines of variables written on Out, refusals and what was put back on Err.
struct FolderRun {
  VariableFolder *Folder;
  const std::string *Said;  // by variable: what a written one's line says of its values
  std::ostream *Out;
  std::ostream *Err;
  std::string Refused;  // why the last Put failed
};

BOOLEAN PutContent(VOID *Context, UINTN Id, const FACTORY_CONTENT *Value) {
  FolderRun &Run = *static_cast<FolderRun *>(Context);
  Slot Held{static_cast<bool>(Value->Present), Value->Attributes, {}};
  if (Value->Size != 0) {
    Held.Data.assign(Value->Data, Value->Data + Value->Size);
  }
  Run.Refused = Id == FACTORY_JOURNAL_ID
                    ? Run.Folder->Put(FACTORY_JOURNAL_NAME, gFactoryJournalGuid, Held)
                    : Run.Folder->Put(FACTORY_VARIABLES[Id].Name, *FACTORY_VARIABLES[Id].Guid, Held);
  return Run.Refused.empty();
}

VOID SayContent(VOID *Context, FACTORY_SET_EVENT Event, UINTN Id, FACTORY_PLAN Plan) {
  FolderRun &Run = *static_cast<FolderRun *>(Context);
  std::ostream &Out = *Run.Out;
  std::ostream &Err = *Run.Err;
  switch (Event) {
    case FactorySetJournalRefused:
      Err << "smbios-id: " << JournalFile(*Run.Folder)
          << ": the firmware refused the write of the set's journal: " << Run.Refused
          << "; nothing written\n";
      break;
    case FactorySetUnchanged:
      Out << Name(Id) << ": unchanged (" << Run.Said[Id] << ")\n";
      break;
    case FactorySetWriting:
      break;
    case FactorySetWritten:
      Out << Name(Id) << ": "
          << (Plan == FactoryPlanWrite ? "written (" + Run.Said[Id] + ")" : "deleted") << "\n";
      break;
    case FactorySetRefused:
      Out.flush();
      Err << "smbios-id: " << Run.Folder->File(Id) << ": the firmware refused the "
          << (Plan == FactoryPlanWrite ? "write" : "deletion") << ": " << Run.Refused << "\n";
      break;
    case FactorySetPutBack:
      Err << "smbios-id: " << Name(Id) << " put back as it was\n";
      break;
    case FactorySetNotPutBack:
      Err << "smbios-id: " << Name(Id) << " could NOT be put back (" << Run.Refused
          << "): it holds the new value\n";
      break;
    case FactorySetJournalStays:
      Err << "smbios-id: the set's journal " << JournalFile(*Run.Folder)
          << " stays: the next run of smbios-id finishes the set\n";
      break;
    case FactorySetJournalLeft:
      Err << "smbios-id: " << JournalFile(*Run.Folder) << ": the set's journal could not be "
          << "deleted (" << Run.Refused << "); the next run finds every variable as it was\n";
      break;
    case FactorySetJournalNotDeleted:
      Out.flush();
      Err << "smbios-id: warning: " << JournalFile(*Run.Folder)
          << ": the set is written, but its journal could not be deleted (" << Run.Refused
          << "); the next run deletes it\n";
      break;
  }
}

// What each variable holds after the set, as the engine says.
void Holding(const FACTORY_JOURNAL &Journal, const Slot *Held, const Slot *New,
             const FACTORY_HOLDS *Holds, Slot *Current) {
  for (size_t Id = 0; Id < FACTORY_VARIABLE_COUNT; Id++) {
    Current[Id] = Holds[Id] == FactoryHoldsNew   ? New[Id]
                  : Holds[Id] == FactoryHoldsOld ? OldSlot(Journal.Old[Id])
                                                 : Held[Id];
  }
}

// The set carried out on Folder by the engine (Bytes: the journal to write first; nullptr when it
// is in the store already). Current receives what the store holds after.
int Carry(VariableFolder &Folder, const FACTORY_JOURNAL &Journal, const uint8_t *Bytes,
          UINTN Size, const Slot *Held, const FACTORY_PLAN *Plan, const Slot *New,
          const std::string *Said, std::ostream &Out, std::ostream &Err, Slot *Current) {
  FolderRun Run{&Folder, Said, &Out, &Err, {}};
  const FACTORY_STORE Store{&Run, PutContent, SayContent};
  FACTORY_CONTENT HeldContent[FACTORY_VARIABLE_COUNT];
  FACTORY_CONTENT NewContent[FACTORY_VARIABLE_COUNT];
  for (size_t Id = 0; Id < FACTORY_VARIABLE_COUNT; Id++) {
    HeldContent[Id] = Content(Held[Id]);
    NewContent[Id] = Content(New[Id]);
  }
  FACTORY_HOLDS Holds[FACTORY_VARIABLE_COUNT];
  const bool Done = FactoryCarryOut(&Store, &Journal, Bytes, Size, Plan, HeldContent, NewContent,
                                    false, Holds);
  Holding(Journal, Held, New, Holds, Current);
  return Done ? 0 : 1;
}

}  // namespace

bool operator==(const Slot &Left, const Slot &Right) {
  return Left.Present == Right.Present &&
         (!Left.Present || (Left.Attributes == Right.Attributes && Left.Data == Right.Data));
}

// ---------------------------------------------------------------------------------------------
// The folder

VariableFolder::VariableFolder(std::string Folder, bool Efivarfs)
    : Folder_(std::move(Folder)), Efivarfs_(Efivarfs) {}

VariableFolder::~VariableFolder() {
  if (Descriptor_ >= 0) {
    ::close(Descriptor_);  // and with it the lock
  }
}

std::string VariableFolder::File(const CHAR16 *Name, const EFI_GUID &Guid) const {
  return (std::filesystem::path(Folder_) / host::EfivarfsName(Name, Guid)).string();
}

std::string VariableFolder::File(size_t Id) const {
  return File(FACTORY_VARIABLES[Id].Name, *FACTORY_VARIABLES[Id].Guid);
}

void VariableFolder::Lock(bool Exclusive) {
  if (Descriptor_ < 0) {
    Descriptor_ = ::open(Folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Descriptor_ < 0) {
      throw StoreError(Folder_ + ": cannot be opened: " + ErrnoText(errno));
    }
  }
  const auto Until = std::chrono::steady_clock::now() + kLockWait;
  while (::flock(Descriptor_, (Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      throw StoreError(Folder_ + ": cannot be locked: " + ErrnoText(errno));
    }
    if (std::chrono::steady_clock::now() >= Until) {
      throw StoreError(Folder_ + ": another smbios-id is working on these variables (its lock "
                                 "is held); nothing written: run again when it has ended");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (Exclusive && !Efivarfs_) {
    std::error_code Error;
    for (const auto &Entry : std::filesystem::directory_iterator(Folder_, Error)) {
      const std::string Leaf = Entry.path().filename().string();
      if (Leaf.size() > std::strlen(kTemporarySuffix) &&
          Leaf.compare(Leaf.size() - std::strlen(kTemporarySuffix), std::string::npos,
                       kTemporarySuffix) == 0) {
        CutPoint("delete " + Leaf + ", left by a run cut short");
        ::unlink(Entry.path().c_str());
      }
    }
  }
}

Slot VariableFolder::Get(const CHAR16 *Name, const EFI_GUID &Guid) const {
  const std::string Path = File(Name, Guid);
  std::error_code Error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(Path, Error))) {
    return {};
  }
  std::ifstream Stream(Path, std::ios::binary);
  std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(Stream)),
                             std::istreambuf_iterator<char>());
  if (!Stream.good() && !Stream.eof()) {
    throw StoreError(Path + ": cannot be read: " + ErrnoText(errno));
  }
  if (Bytes.size() < 4) {
    throw StoreError(Path + ": holds " + std::to_string(Bytes.size()) +
                     " bytes, fewer than a variable's 4 bytes of attributes");
  }
  return {true,
          static_cast<uint32_t>(Bytes[0] | Bytes[1] << 8 | Bytes[2] << 16 |
                                static_cast<uint32_t>(Bytes[3]) << 24),
          std::vector<uint8_t>(Bytes.begin() + 4, Bytes.end())};
}

std::string VariableFolder::CanKeepOwner(size_t Id) const {
  struct stat Info;
  if (Efivarfs_ || ::geteuid() == 0 || ::lstat(File(Id).c_str(), &Info) != 0 ||
      !S_ISREG(Info.st_mode) || Info.st_uid == ::geteuid()) {
    return "";
  }
  return File(Id) + " belongs to user " + std::to_string(Info.st_uid) +
         ": a set by another user would make it theirs; run it as that user or as root";
}

std::string VariableFolder::Put(const CHAR16 *Name, const EFI_GUID &Guid, const Slot &Value) {
  const std::string Path = File(Name, Guid);
  const std::string Leaf = host::EfivarfsName(Name, Guid);
  struct stat Old;
  const bool Exists = ::lstat(Path.c_str(), &Old) == 0;
  if (!Efivarfs_) {
    if (!Value.Present) {
      if (!Exists) {
        return "";
      }
      CutPoint("delete " + Leaf);
      if (::unlink(Path.c_str()) != 0) {
        return ErrnoText(errno);
      }
      (void)::fsync(Descriptor_);
      return "";
    }
    // A file of its own, with the old one's mode and owner, synced and renamed over the old
    // one: no reader sees half, and a cut leaves the old file or the new.
    const std::string Temporary = Path + kTemporarySuffix;
    CutPoint("create " + Leaf + kTemporarySuffix);
    ::unlink(Temporary.c_str());  // a run cut short left it: the lock says no run writes it now
    int Descriptor = ::open(Temporary.c_str(),
                            O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (Descriptor < 0) {
      return ErrnoText(errno);
    }
    int Error = 0;
    if (Exists && S_ISREG(Old.st_mode)) {
      if (::fchown(Descriptor, Old.st_uid, Old.st_gid) != 0 ||
          ::fchmod(Descriptor, Old.st_mode & 07777) != 0) {
        Error = errno;
      }
    }
    if (Error == 0) {
      CutPoint("write " + Leaf + kTemporarySuffix);
      Error = WriteAll(Descriptor, FileBytes(Value));
    }
    if (Error == 0 && ::fsync(Descriptor) != 0) {
      Error = errno;
    }
    if (::close(Descriptor) != 0 && Error == 0) {
      Error = errno;
    }
    if (Error == 0) {
      CutPoint("rename " + Leaf + kTemporarySuffix + " to " + Leaf);
      if (::rename(Temporary.c_str(), Path.c_str()) != 0) {
        Error = errno;
      }
    }
    if (Error != 0) {
      ::unlink(Temporary.c_str());
      return ErrnoText(Error);
    }
    (void)::fsync(Descriptor_);
    return "";
  }
  int Flags = 0;
  const bool Immutable = Exists && GetFlags(Path, &Flags) && (Flags & FS_IMMUTABLE_FL) != 0;
  if (Immutable) {
    CutPoint("clear the immutable flag of " + Leaf);
    if (!SetFlags(Path, Flags & ~FS_IMMUTABLE_FL)) {
      return "its immutable flag cannot be cleared: " + ErrnoText(errno);
    }
  }
  int Error = 0;
  if (!Value.Present) {
    if (Exists) {
      CutPoint("delete " + Leaf);
      Error = ::unlink(Path.c_str()) == 0 ? 0 : errno;
    }
  } else {
    CutPoint("write " + Leaf);
    int Descriptor = ::open(Path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    Error = Descriptor < 0 ? errno : WriteAll(Descriptor, FileBytes(Value));
    if (Descriptor >= 0 && ::close(Descriptor) != 0 && Error == 0) {
      Error = errno;
    }
  }
  if (Error != 0) {
    if (Immutable) {
      (void)SetFlags(Path, Flags);  // as it was; the write's failure is what is reported
    }
    return ErrnoText(Error);
  }
  if (Value.Present) {
    int Now = 0;
    if (GetFlags(Path, &Now) && (Now & FS_IMMUTABLE_FL) == 0) {
      CutPoint("set the immutable flag of " + Leaf);
      if (!SetFlags(Path, Now | FS_IMMUTABLE_FL)) {
        std::fprintf(stderr,
                     "smbios-id: warning: %s: written, but its immutable flag could not be set "
                     "again: %s\n",
                     Path.c_str(), ErrnoText(errno).c_str());
      }
    }
  }
  return "";
}

// ---------------------------------------------------------------------------------------------
// The test hook

void CutPoint(const std::string &What) {
  static long Passed = 0;
  static const char *Given = std::getenv("SMBIOS_ID_TEST_CUT_AT");
  if (Given == nullptr || *Given == '\0') {
    return;
  }
  Passed++;
  if (std::strcmp(Given, "list") == 0) {
    std::fprintf(stderr, "smbios-id: cut point %ld: %s\n", Passed, What.c_str());
    return;
  }
  char *End = nullptr;
  const long At = std::strtol(Given, &End, 10);
  if (At != Passed) {
    return;
  }
  if (End != nullptr && std::strcmp(End, ":pause") == 0) {
    std::fprintf(stderr, "smbios-id: cut point %ld: %s: paused\n", Passed, What.c_str());
    for (;;) {
      ::pause();
    }
  }
  ::kill(::getpid(), SIGKILL);
}

// ---------------------------------------------------------------------------------------------
// The set

size_t PlanSet(const Slot *Held, const FACTORY_VALUE *Values, size_t Count, FACTORY_PLAN *Plan,
               Slot *New) {
  for (size_t Id = 0; Id < FACTORY_VARIABLE_COUNT; Id++) {
    const Slot &Old = Held[Id];
    uint8_t Data[FACTORY_DATA_MAX];
    UINTN Size = 0;
    Plan[Id] = FactoryPlanVariable(static_cast<FACTORY_VARIABLE_ID>(Id), Values, Count,
                                   Old.Present, Old.Attributes, Old.Data.data(), Old.Data.size(),
                                   Data, &Size);
    if (Plan[Id] == FactoryPlanRecordTooLarge) {
      return Id;
    }
    New[Id] = Plan[Id] == FactoryPlanWrite ? Slot{true, DRIVER_VARIABLE_ATTRIBUTES,
                                                   std::vector<uint8_t>(Data, Data + Size)}
              : Plan[Id] == FactoryPlanDelete ? Slot{}
                                              : Old;
  }
  return FACTORY_VARIABLE_COUNT;
}

FACTORY_JOURNAL MakeJournal(const Slot *Held, const FACTORY_VALUE *Values, size_t Count,
                            const FACTORY_PLAN *Plan, const VariableFolder &Folder) {
  FACTORY_JOURNAL Journal{};
  Journal.ValueCount = Count;
  for (size_t Index = 0; Index < Count; Index++) {
    Journal.Values[Index] = Values[Index];
  }
  for (size_t Id = 0; Id < FACTORY_VARIABLE_COUNT; Id++) {
    FACTORY_JOURNAL_OLD &Old = Journal.Old[Id];
    if (Plan[Id] != FactoryPlanWrite && Plan[Id] != FactoryPlanDelete) {
      continue;
    }
    if (Held[Id].Data.size() > FACTORY_JOURNAL_OLD_MAX) {
      throw StoreError(Folder.File(Id) + " holds " + std::to_string(Held[Id].Data.size()) +
                       " bytes, more than the " + std::to_string(FACTORY_JOURNAL_OLD_MAX) +
                       " the set's journal keeps to put it back; delete it to start afresh");
    }
    std::string Owner = Folder.CanKeepOwner(Id);
    if (!Owner.empty()) {
      throw StoreError(Owner);
    }
    Old.Recorded = true;
    Old.Present = Held[Id].Present;
    Old.Attributes = Held[Id].Attributes;
    Old.Size = Held[Id].Data.size();
    if (Old.Size != 0) {  // an absent variable's data is no buffer at all
      std::memcpy(Old.Data, Held[Id].Data.data(), Old.Size);
    }
  }
  uint8_t Bytes[FACTORY_JOURNAL_MAX];
  UINTN Size = 0;
  if (FactoryEncodeJournal(&Journal, Bytes, &Size) != FactoryJournalOk) {
    throw StoreError("the set is more than its journal takes");
  }
  return Journal;
}

int CarryOut(VariableFolder &Folder, const Slot *Held, const FACTORY_JOURNAL &Journal,
             const FACTORY_PLAN *Plan, const Slot *New, const std::string *Said, std::ostream &Out,
             std::ostream &Err) {
  uint8_t Bytes[FACTORY_JOURNAL_MAX];
  UINTN Size = 0;
  (void)FactoryEncodeJournal(&Journal, Bytes, &Size);  // MakeJournal checked it encodes
  Slot Current[FACTORY_VARIABLE_COUNT];
  return Carry(Folder, Journal, Bytes, Size, Held, Plan, New, Said, Out, Err, Current);
}

bool ReadJournal(const VariableFolder &Folder, FACTORY_JOURNAL *Journal) {
  const Slot Held = Folder.Get(FACTORY_JOURNAL_NAME, gFactoryJournalGuid);
  if (!Held.Present) {
    return false;
  }
  switch (FactoryDecodeJournal(Held.Data.data(), Held.Data.size(), Journal)) {
    case FactoryJournalOk:
      return true;
    case FactoryJournalNotOurs:
      throw StoreError(JournalFile(Folder) +
                       ": not a journal smbios-id wrote (another tool's, or a newer smbios-id's); "
                       "nothing written: a set cut short may be in it, so see to it first");
    default:
      throw StoreError(JournalFile(Folder) +
                       ": the journal of a set cut short, damaged (its check value or its layout "
                       "is wrong); nothing written: delete it to go on, and set the identity "
                       "again");
  }
}

std::string JournalValues(const FACTORY_JOURNAL &Journal) {
  std::string Text;
  for (size_t Index = 0; Index < Journal.ValueCount; Index++) {
    Text += (Index == 0 ? "" : ", ") + std::string(Journal.Values[Index].Field->Name) + " " +
            ValueText(Journal.Values[Index]);
  }
  return Text;
}

int FinishJournal(VariableFolder &Folder, const FACTORY_JOURNAL &Journal, const Slot *Held,
                  bool Write, Slot *Finished, std::ostream &Out, std::ostream &Err) {
  FACTORY_PLAN Plan[FACTORY_VARIABLE_COUNT];
  Slot New[FACTORY_VARIABLE_COUNT];
  std::string Said[FACTORY_VARIABLE_COUNT];
  for (size_t Id = 0; Id < FACTORY_VARIABLE_COUNT; Id++) {
    Finished[Id] = Held[Id];
  }
  const size_t TooLarge = PlanSet(Held, Journal.Values, Journal.ValueCount, Plan, New);
  Out << "A set cut short before its end (its journal " << JournalFile(Folder)
      << "): " << JournalValues(Journal) << ".\n";
  for (size_t Id = 0; Id < FACTORY_VARIABLE_COUNT; Id++) {
    if (!Journal.Old[Id].Recorded) {
      continue;
    }
    const bool AsBefore = Held[Id] == OldSlot(Journal.Old[Id]);
    const bool AsSet = Id != TooLarge && Plan[Id] == FactoryPlanUnchanged;
    Out << "  " << Name(Id) << ": "
        << (AsSet      ? "holds the set's value"
            : AsBefore ? "holds its value from before the set"
                       : "holds neither its value from before the set nor the set's")
        << "\n";
    Said[Id] = "finishing the set";
  }
  for (size_t Id = 0; Id < FACTORY_VARIABLE_COUNT; Id++) {
    if (Plan[Id] == FactoryPlanUnchanged) {
      Plan[Id] = FactoryPlanUntouched;  // said above: it holds the set's value
    }
  }
  if (!Write) {
    for (size_t Id = 0; TooLarge == FACTORY_VARIABLE_COUNT && Id < FACTORY_VARIABLE_COUNT; Id++) {
      Finished[Id] = New[Id];
    }
    Out << "Not finished by this run, which writes nothing; the next run that may write the "
           "variables (set, or show or check by root) finishes it.\n";
    return 0;
  }
  Slot Current[FACTORY_VARIABLE_COUNT];
  int Status = 0;
  if (TooLarge != FACTORY_VARIABLE_COUNT) {
    // Another writer made the record larger than the driver reads since: the set cannot be
    // finished in it, so it is undone.
    Out.flush();
    Err << "smbios-id: " << Name(TooLarge)
        << " now holds more than the driver's record: the set cannot be finished\n";
    FolderRun Run{&Folder, Said, &Out, &Err, {}};
    const FACTORY_STORE Store{&Run, PutContent, SayContent};
    FACTORY_CONTENT HeldContent[FACTORY_VARIABLE_COUNT];
    for (size_t Id = 0; Id < FACTORY_VARIABLE_COUNT; Id++) {
      HeldContent[Id] = Content(Held[Id]);
    }
    FACTORY_HOLDS Holds[FACTORY_VARIABLE_COUNT];
    if (FactoryPutBack(&Store, &Journal, HeldContent, false, Holds)) {
      (void)Folder.Put(FACTORY_JOURNAL_NAME, gFactoryJournalGuid, Slot{});
    }
    Holding(Journal, Held, New, Holds, Current);
    Status = 1;
  } else {
    std::ostringstream Lines;
    Status = Carry(Folder, Journal, nullptr, 0, Held, Plan, New, Said, Lines, Err, Current);
    std::string Text = Lines.str();
    for (size_t At = 0; At < Text.size();) {
      size_t End = Text.find('\n', At);
      Out << "  " << Text.substr(At, End - At + 1);
      At = End + 1;
    }
  }
  Out << (Status == 0 ? "Finished: the store holds the set's values; the journal is deleted.\n"
                      : "Not finished: the firmware refused a write (above).\n");
  for (size_t Id = 0; Id < FACTORY_VARIABLE_COUNT; Id++) {
    Finished[Id] = Current[Id];
  }
  return Status;
}

}  // namespace smbios_id
