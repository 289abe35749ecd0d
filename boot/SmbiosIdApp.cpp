// smbios-id.efi: the factory tool in the UEFI shell, for a line that provisions before any
// operating system is installed. The same show and set as smbios-id on Linux (its rules are
// factory/FactoryIdentity.h), through the firmware's variable services:
//
//   smbios-id.efi show
//   smbios-id.efi set FIELD=VALUE... [--dry-run] [--force]
//   smbios-id.efi set --from MANIFEST.csv --unit KEY [--dry-run] [--force]
//   smbios-id.efi --help | --version
//
// Quiet but for what it did; its return status is the shell's status (%lasterror%): 0 done,
// 1 the firmware refused a write (the ones written before it put back), 2 bad usage or input.
// MANIFEST.csv is read from the drive the tool was loaded from ("\line.csv", "fs0:\line.csv").
#include "boot/BootLib.h"
#include "firmware/GuidText.h"
#include "tools/ProjectVersion.h"
#include "factory/FactoryIdentity.h"
#include "factory/FactorySet.h"

namespace {

constexpr EFI_STATUS EXIT_DONE = 0;
constexpr EFI_STATUS EXIT_REFUSED = 1;
constexpr EFI_STATUS EXIT_USAGE = 2;

constexpr UINTN ARGUMENTS_MAX = 32;
constexpr UINTN ARGUMENT_BYTES = 512;  // UTF-8
constexpr UINTN MANIFEST_LIMIT = 1024 * 1024;
// The most the tool reads of a variable; larger is more than any it writes or the driver reads.
constexpr UINTN VARIABLE_LIMIT = 4096;

// The command line, split at spaces outside double quotes, each argument as UTF-8.
constinit CHAR8 mArguments[ARGUMENTS_MAX][ARGUMENT_BYTES] = {};
constinit UINTN mLengths[ARGUMENTS_MAX] = {};
constinit UINTN mCount = 0;

constinit FACTORY_VALUE mValues[FACTORY_FIELD_COUNT] = {};
constinit UINTN mValueCount = 0;

struct STORED {
  BOOLEAN Present;
  BOOLEAN TooLarge;
  UINT32 Attributes;
  UINTN Size;
  UINT8 Data[VARIABLE_LIMIT];
};
constinit STORED mStored[FACTORY_VARIABLE_COUNT] = {};
// What a set leaves in each variable.
constinit STORED mNew[FACTORY_VARIABLE_COUNT] = {};
constinit FACTORY_MANIFEST_ROW mRow = {};
// A set's journal (factory/FactoryJournal.h), and its bytes in the store.
constinit FACTORY_JOURNAL mJournal = {};
constinit UINT8 mJournalBytes[FACTORY_JOURNAL_MAX] = {};

// ---------------------------------------------------------------------------------------------
// Text

VOID Say(const CHAR8 *Text) { Put(Text); }

VOID SayNumber(UINT64 Value) { PutDecimal(Value); }

// UTF-8 text on the console: a character up to U+00FF as it is, any other (and a control
// character) as "?".
VOID SayUtf8(const CHAR8 *Text, UINTN Length) {
  for (UINTN At = 0; At < Length;) {
    UINT8 Lead = static_cast<UINT8>(Text[At]);
    UINTN Size = Lead < 0x80 ? 1 : (Lead & 0xE0) == 0xC0 ? 2 : (Lead & 0xF0) == 0xE0 ? 3 : 4;
    UINT32 Value = Size == 1 ? Lead : Lead & (0x7F >> Size);
    for (UINTN Next = 1; Next < Size && At + Next < Length; Next++) {
      Value = Value << 6 | (static_cast<UINT8>(Text[At + Next]) & 0x3F);
    }
    CHAR8 One[2] = {Value < 0x20 || (Value >= 0x7F && Value < 0xA0) || Value > 0xFF
                        ? '?'
                        : static_cast<CHAR8>(Value),
                    0};
    Put(One);
    At += Size;
  }
}

VOID SayName(const CHAR16 *Name) {
  for (; *Name != 0; Name++) {
    CHAR8 One[2] = {static_cast<CHAR8>(*Name), 0};
    Put(One);
  }
}

VOID SayUuid(const UINT8 *Uuid) {
  CHAR8 Text[GUID_TEXT_LENGTH + 1];
  GuidToText(Uuid, Text);
  Say(Text);
}

VOID SayField(const CHAR8 *Name) {
  Say(Name);
  for (UINTN Length = AsciiLength(Name, 32); Length < 19; Length++) {
    Say(" ");
  }
}

// The end of a refusal's message, whose start is already on the line.
EFI_STATUS EndRefusal(const CHAR8 *Text) {
  Say(Text);
  Line();
  return EXIT_USAGE;
}

// A refusal in one message.
EFI_STATUS Refuse(const CHAR8 *Text) {
  Say("smbios-id: ");
  return EndRefusal(Text);
}

// 8-bit text as the driver publishes it: a control character as "?".
VOID SayNarrow(const CHAR8 *Text, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    UINT8 Character = static_cast<UINT8>(Text[Index]);
    CHAR8 One[2] = {Character < 0x20 || (Character >= 0x7F && Character < 0xA0)
                        ? '?'
                        : static_cast<CHAR8>(Character),
                    0};
    Put(One);
  }
}

BOOLEAN Is(UINTN Index, const CHAR8 *Text) {
  UINTN Length = AsciiLength(Text, ARGUMENT_BYTES);
  return mLengths[Index] == Length && memcmp(mArguments[Index], Text, Length) == 0;
}

// Splits the shell's command line (the program's name first) into mArguments.
BOOLEAN SplitCommandLine(EFI_HANDLE ImageHandle) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(
          gBootBS->HandleProtocol(ImageHandle, &efi::LOADED_IMAGE_PROTOCOL_GUID, &Interface))) {
    return false;
  }
  const auto *Image = static_cast<const efi::LOADED_IMAGE_PROTOCOL *>(Interface);
  const auto *Text = static_cast<const CHAR16 *>(Image->LoadOptions);
  const UINTN Characters = Text == nullptr ? 0 : Image->LoadOptionsSize / sizeof(CHAR16);
  BOOLEAN Quoted = false;
  BOOLEAN InArgument = false;
  for (UINTN Index = 0; Index < Characters && Text[Index] != 0; Index++) {
    const CHAR16 Character = Text[Index];
    if (!Quoted && (Character == u' ' || Character == u'\t')) {
      InArgument = false;
      continue;
    }
    if (!InArgument) {
      if (mCount == ARGUMENTS_MAX) {
        return false;
      }
      mCount++;
      InArgument = true;
    }
    if (Character == u'"') {
      Quoted = !Quoted;
      continue;
    }
    // UCS-2 to UTF-8.
    CHAR8 Bytes[3];
    UINTN Size = 0;
    if (Character < 0x80) {
      Bytes[Size++] = static_cast<CHAR8>(Character);
    } else if (Character < 0x800) {
      Bytes[Size++] = static_cast<CHAR8>(0xC0 | Character >> 6);
      Bytes[Size++] = static_cast<CHAR8>(0x80 | (Character & 0x3F));
    } else {
      Bytes[Size++] = static_cast<CHAR8>(0xE0 | Character >> 12);
      Bytes[Size++] = static_cast<CHAR8>(0x80 | ((Character >> 6) & 0x3F));
      Bytes[Size++] = static_cast<CHAR8>(0x80 | (Character & 0x3F));
    }
    UINTN &Length = mLengths[mCount - 1];
    if (Length + Size > ARGUMENT_BYTES) {
      return false;
    }
    memcpy(mArguments[mCount - 1] + Length, Bytes, Size);
    Length += Size;
  }
  return !Quoted;
}

// ---------------------------------------------------------------------------------------------
// Variables

VOID ReadStore() {
  for (UINTN Id = 0; Id < FACTORY_VARIABLE_COUNT; Id++) {
    STORED &Held = mStored[Id];
    Held.Size = sizeof(Held.Data);
    EFI_STATUS Status = gBootRT->GetVariable(FACTORY_VARIABLES[Id].Name, FACTORY_VARIABLES[Id].Guid,
                                             &Held.Attributes, &Held.Size, Held.Data);
    Held.Present = Status == EFI_SUCCESS || Status == EFI_BUFFER_TOO_SMALL;
    Held.TooLarge = Status == EFI_BUFFER_TOO_SMALL;
    if (!Held.Present) {
      Held.Size = 0;
    }
  }
}

FACTORY_CONTENT Content(const STORED &Value) {
  return {Value.Present, Value.Attributes, Value.Data, Value.Size};
}

// A variable as a set's line names it: its name and the fields of the set's values in it.
VOID SayVariable(UINTN Id) {
  SayName(FACTORY_VARIABLES[Id].Name);
  Say(" (");
  BOOLEAN First = true;
  for (UINTN Index = 0; Index < mValueCount; Index++) {
    if (mValues[Index].Field->Variable == Id) {
      Say(First ? "" : ", ");
      Say(mValues[Index].Field->Name);
      First = false;
    }
  }
  Say(")");
}

// The firmware's variable services as the set's store (factory/FactorySet.h): what the last
// write was refused with, and whether the set is one cut short being finished, which is said
// in other words.
struct SHELL_STORE {
  EFI_STATUS Refused;
  BOOLEAN Finishing;
};
constinit SHELL_STORE mShellStore = {};

BOOLEAN PutContent(VOID *Context, UINTN Id, const FACTORY_CONTENT *Value) {
  SHELL_STORE &Store = *static_cast<SHELL_STORE *>(Context);
  const BOOLEAN Journal = Id == FACTORY_JOURNAL_ID;
  // A deletion's data is none, but a buffer all the same.
  const UINT8 *Data = Value->Data != nullptr ? Value->Data : mJournalBytes;
  EFI_STATUS Status = gBootRT->SetVariable(
      Journal ? FACTORY_JOURNAL_NAME : FACTORY_VARIABLES[Id].Name,
      Journal ? &gFactoryJournalGuid : FACTORY_VARIABLES[Id].Guid,
      Value->Present ? Value->Attributes : 0, Value->Present ? Value->Size : 0, Data);
  // Deleting a variable that is not there leaves what was asked for.
  Store.Refused = !Value->Present && Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
  return !EFI_ERROR(Store.Refused);
}

VOID SayContent(VOID *Context, FACTORY_SET_EVENT Event, UINTN Id, FACTORY_PLAN Plan) {
  const SHELL_STORE &Store = *static_cast<const SHELL_STORE *>(Context);
  switch (Event) {
    case FactorySetJournalRefused:
      Say("smbios-id: the firmware refused the write of the set's journal (SmbiosIdSet), status ");
      PutHex(Store.Refused, 16);
      Say("; nothing written");
      Line();
      break;
    case FactorySetUnchanged:
      SayVariable(Id);
      Say(": unchanged");
      Line();
      break;
    case FactorySetWriting:
      if (Store.Finishing) {
        SayName(FACTORY_VARIABLES[Id].Name);
      } else {
        SayVariable(Id);
      }
      break;
    case FactorySetWritten:
      if (Store.Finishing) {
        Say(Plan == FactoryPlanDelete ? ": deleted (finishing the set)"
                                      : ": written (finishing the set)");
      } else {
        Say(Plan == FactoryPlanDelete ? ": deleted" : ": written");
      }
      Line();
      break;
    case FactorySetRefused:
      Say(Store.Finishing                 ? ": the firmware refused the write, status "
          : Plan == FactoryPlanDelete ? ": the firmware refused the deletion, status "
                                      : ": the firmware refused the write, status ");
      PutHex(Store.Refused, 16);
      Line();
      break;
    case FactorySetPutBack:
    case FactorySetNotPutBack:
      Say("smbios-id: ");
      SayName(FACTORY_VARIABLES[Id].Name);
      Say(Event == FactorySetPutBack ? " put back as it was"
                                     : " could NOT be put back: it holds the new value");
      Line();
      break;
    case FactorySetJournalStays:
      if (!Store.Finishing) {
        Say("smbios-id: the set's journal (SmbiosIdSet) stays: the next run finishes the set");
        Line();
      }
      break;
    case FactorySetJournalLeft:
      break;
    case FactorySetJournalNotDeleted:
      if (!Store.Finishing) {
        Say("smbios-id: warning: the set is written, but its journal (SmbiosIdSet) could not be "
            "deleted; the next run deletes it");
        Line();
      }
      break;
  }
}

constinit const FACTORY_STORE mStore = {&mShellStore, PutContent, SayContent};

// The set planned as Plan carried out by the journal's rule (JournalBytes: the journal to write
// first; nullptr for a set cut short, whose journal is in the store). False when refused.
BOOLEAN CarryOut(const FACTORY_PLAN *Plan, const UINT8 *JournalBytes, UINTN JournalSize,
                 BOOLEAN Finishing) {
  FACTORY_CONTENT Held[FACTORY_VARIABLE_COUNT];
  FACTORY_CONTENT New[FACTORY_VARIABLE_COUNT];
  for (UINTN Id = 0; Id < FACTORY_VARIABLE_COUNT; Id++) {
    Held[Id] = Content(mStored[Id]);
    New[Id] = Content(mNew[Id]);
  }
  FACTORY_HOLDS Holds[FACTORY_VARIABLE_COUNT];
  mShellStore.Finishing = Finishing;
  // Finishing, every variable the journal records is put back on a refusal, as it recorded it.
  return FactoryCarryOut(&mStore, &mJournal, JournalBytes, JournalSize, Plan, Held, New,
                         Finishing, Holds);
}

// ---------------------------------------------------------------------------------------------
// Values

EFI_STATUS ParseValue(const CHAR8 *Name, UINTN NameLength, const CHAR8 *Text, UINTN Length,
                      BOOLEAN Force) {
  const FACTORY_FIELD *Field = FindFactoryField(Name, NameLength);
  if (Field == nullptr) {
    Say("smbios-id: unknown field ");
    SayUtf8(Name, NameLength);
    return EndRefusal(" (smbios-id.efi --help lists the fields)");
  }
  for (UINTN Earlier = 0; Earlier < mValueCount; Earlier++) {
    if (mValues[Earlier].Field == Field) {
      Say("smbios-id: ");
      Say(Field->Name);
      return EndRefusal(" given twice");
    }
  }
  FACTORY_VALUE &Value = mValues[mValueCount];
  FACTORY_PARSE_STATUS Status = ParseFactoryValue(Field, Text, Length, &Value);
  // What a refusal says first: the field and the value.
  auto Prefix = [&] {
    Say("smbios-id: ");
    Say(Field->Name);
    Say(" \"");
    SayUtf8(Text, Length);
    Say("\": ");
  };
  if (Status != FactoryParseOk) {
    Prefix();
  }
  switch (Status) {
    case FactoryParseOk:
      break;
    case FactoryParseNotUtf8:
    case FactoryParseBeyondUcs2:
      return EndRefusal("not text the variable's UCS-2 can hold");
    case FactoryParseControl:
      return EndRefusal("holds a control character, which no SMBIOS string should");
    case FactoryParseTooLong:
      Say("is ");
      SayNumber(Value.Length);
      Say(" characters; the field holds at most ");
      SayNumber(Field->Width);
      return EndRefusal(" (nothing is cut)");
    case FactoryParseNotUuid:
      return EndRefusal(Field->Form == FactoryFormUuid
                        ? "expected a UUID such as 8D2C4E6A-1B3F-4C5D-9E7F-0A1B2C3D4E5F, random "
                          "or blank"
                        : "expected a UUID such as 8D2C4E6A-1B3F-4C5D-9E7F-0A1B2C3D4E5F or none");
  }
  if (Value.NotAscii && !Force) {
    Prefix();
    return EndRefusal(
        Value.Narrowed
            ? "the driver publishes a character above U+00FF as \"?\", and fwupd computes no "
              "hardware ID from a field that is not ASCII (--force writes it anyway)"
            : "the driver publishes a character above U+007E as its Latin-1 byte, which is no "
              "UTF-8: fwupd computes no hardware ID from the field, the modalias drops it "
              "(--force writes it anyway)");
  }
  if (Value.Kind == FactoryValueRandomUuid) {
    efi::RNG_PROTOCOL *Rng = nullptr;
    UINT8 Random[UUID_BYTES];
    if (EFI_ERROR(gBootBS->LocateProtocol(&efi::RNG_PROTOCOL_GUID, nullptr,
                                          reinterpret_cast<VOID **>(&Rng))) ||
        EFI_ERROR(Rng->GetRNG(Rng, nullptr, sizeof(Random), Random))) {
      Prefix();
      return EndRefusal(
          "the firmware has no random number source (EFI_RNG_PROTOCOL); give a UUID");
    }
    FactoryRandomUuid(&Value, Random);
  }
  mValueCount++;
  return EXIT_DONE;
}

// Reads the manifest from the drive the tool was loaded from into pool memory.
EFI_STATUS ReadManifest(EFI_HANDLE ImageHandle, UINTN Index, CHAR8 **Text, UINTN *Length) {
  CHAR16 Path[ARGUMENT_BYTES + 1];
  UINTN Count = 0;
  UINTN From = 0;
  for (UINTN At = 0; At < mLengths[Index]; At++) {
    if (mArguments[Index][At] == ':') {
      From = At + 1;  // "fs0:" names the drive the tool runs from
    }
  }
  for (UINTN At = From; At < mLengths[Index]; At++) {
    CHAR8 Character = mArguments[Index][At];
    Path[Count++] = Character == '/' ? u'\\' : static_cast<CHAR16>(static_cast<UINT8>(Character));
  }
  Path[Count] = 0;
  EFI_HANDLE Device = ImageDevice(ImageHandle);
  VOID *Interface = nullptr;
  efi::FILE_PROTOCOL *Root = nullptr;
  efi::FILE_PROTOCOL *File = nullptr;
  if (Device == nullptr ||
      EFI_ERROR(gBootBS->HandleProtocol(Device, &efi::SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                        &Interface)) ||
      EFI_ERROR(static_cast<efi::SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface)->OpenVolume(
          static_cast<efi::SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface), &Root))) {
    return Refuse("the drive the tool was loaded from cannot be read");
  }
  EFI_STATUS Status = Root->Open(Root, &File, Path, efi::FILE_MODE_READ, 0);
  (VOID) Root->Close(Root);
  if (EFI_ERROR(Status)) {
    Say("smbios-id: ");
    SayUtf8(mArguments[Index], mLengths[Index]);
    return EndRefusal(": cannot be opened on the drive the tool was loaded from");
  }
  *Text = static_cast<CHAR8 *>(BootAllocate(MANIFEST_LIMIT + 1));
  *Length = 0;
  Status = *Text == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  while (!EFI_ERROR(Status) && *Length <= MANIFEST_LIMIT) {
    UINTN Chunk = MANIFEST_LIMIT + 1 - *Length;
    Status = File->Read(File, &Chunk, *Text + *Length);
    if (EFI_ERROR(Status) || Chunk == 0) {
      break;
    }
    *Length += Chunk;
  }
  (VOID) File->Close(File);
  if (EFI_ERROR(Status) || *Length > MANIFEST_LIMIT) {
    return Refuse(EFI_ERROR(Status) ? "the manifest cannot be read"
                                    : "the manifest is larger than 1 MiB");
  }
  return EXIT_DONE;
}

EFI_STATUS ManifestValues(EFI_HANDLE ImageHandle, UINTN FromIndex, UINTN UnitIndex,
                          BOOLEAN Force) {
  CHAR8 *Text = nullptr;
  UINTN Length = 0;
  EFI_STATUS Status = ReadManifest(ImageHandle, FromIndex, &Text, &Length);
  if (Status != EXIT_DONE) {
    BootFree(Text);
    return Status;
  }
  FindManifestRow(Text, Length, mArguments[UnitIndex], mLengths[UnitIndex], &mRow);
  BootFree(Text);
  if (mRow.Status != FactoryManifestOk) {
    Say("smbios-id: the manifest, line ");
    SayNumber(mRow.Line);
    Say(": ");
    switch (mRow.Status) {
      case FactoryManifestEmpty:
        return EndRefusal("no header line");
      case FactoryManifestUnknownColumn:
        return EndRefusal("a column that names no field");
      case FactoryManifestColumnTwice:
        return EndRefusal("a second column for the same field");
      case FactoryManifestNoUnit:
        return EndRefusal("no row for the unit");
      case FactoryManifestUnitTwice:
        return EndRefusal("a second row for the unit");
      default:
        return EndRefusal("a row that does not parse");
    }
  }
  for (UINTN Column = 0; Column < mRow.Columns; Column++) {
    const FACTORY_FIELD *Field = mRow.Fields[Column];
    if (Field == nullptr || mRow.CellLength[Column] == 0) {
      continue;
    }
    Status = ParseValue(Field->Name, AsciiLength(Field->Name, 64),
                        mRow.Storage + mRow.CellStart[Column], mRow.CellLength[Column], Force);
    if (Status != EXIT_DONE) {
      return Status;
    }
  }
  return mValueCount == 0 ? Refuse("the unit's row sets no field") : EXIT_DONE;
}

// ---------------------------------------------------------------------------------------------
// Commands

EFI_STATUS FinishCutSet(BOOLEAN Write);

EFI_STATUS Show() {
  EFI_STATUS Finished = FinishCutSet(true);
  if (Finished != EXIT_DONE) {
    return Finished;
  }
  ReadStore();
  for (UINTN Id = 0; Id < FACTORY_VARIABLE_COUNT; Id++) {
    const FACTORY_VARIABLE &Variable = FACTORY_VARIABLES[Id];
    const STORED &Held = mStored[Id];
    SayName(Variable.Name);
    if (!Held.Present) {
      Say(": absent");
      Line();
      continue;
    }
    Say(": ");
    if (Held.TooLarge) {
      Say("larger than any record the driver reads: it ignores it");
      Line();
      continue;
    }
    SayNumber(Held.Size);
    Say(" bytes, attributes ");
    PutHex(Held.Attributes, 1);
    Line();
    if (Variable.Record == nullptr) {
      Say("  ");
      if (Id == FactoryUuidOverride) {
        if (Held.Size >= UUID_BYTES) {
          SayUuid(Held.Data);
        } else {
          Say("shorter than a UUID");
        }
      } else {
        CHAR8 Text[ARGUMENT_BYTES];
        UINTN Count = 0;
        for (UINTN At = 0; At + 1 < Held.Size && Count + 3 < sizeof(Text); At += 2) {
          CHAR16 Character = static_cast<CHAR16>(Held.Data[At] | Held.Data[At + 1] << 8);
          if (Character == 0) {
            break;
          }
          Text[Count++] = NarrowCharacter(Character);
        }
        Say("\"");
        SayNarrow(Text, Count);
        Say("\"");
      }
      Line();
      continue;
    }
    const IDENTITY_RECORD &Record = *Variable.Record;
    for (UINTN Index = 0; Index < Record.FieldCount; Index++) {
      const IDENTITY_FIELD &Field = Record.Fields[Index];
      Say("  ");
      SayField(Field.Name);
      if (Field.Form == IdentityFieldUuid) {
        UINT8 Uuid[UUID_BYTES] = {};
        for (UINTN Byte = 0; Byte < UUID_BYTES; Byte++) {
          Uuid[Byte] = Field.Offset + Byte < Held.Size ? Held.Data[Field.Offset + Byte] : 0;
        }
        SayUuid(Uuid);
        BOOLEAN Blank = true;
        for (UINTN Byte = 0; Byte < UUID_BYTES; Byte++) {
          Blank = Blank && Uuid[Byte] == 0xFF;
        }
        if (Blank) {
          Say(" (blank: the platform fills it on the next boot)");
        }
      } else {
        CHAR8 Text[FACTORY_TEXT_MAX];
        UINTN Count = 0;
        for (; Count < Field.Width; Count++) {
          UINTN At = Field.Offset + 2 * Count;
          CHAR16 Character = At + 1 < Held.Size
                                 ? static_cast<CHAR16>(Held.Data[At] | Held.Data[At + 1] << 8)
                                 : 0;
          if (Character == 0) {
            break;
          }
          Text[Count] = NarrowCharacter(Character);
        }
        Say("\"");
        SayNarrow(Text, Count);
        Say("\" (at most ");
        SayNumber(Field.Width);
        Say(" characters)");
      }
      Line();
    }
  }
  const STORED &Mud = mStored[FactoryMud];
  const STORED &Override = mStored[FactoryUuidOverride];
  UINT8 Uuid[UUID_BYTES];
  BOOLEAN StoredBlank = false;
  FACTORY_UUID_SOURCE Source =
      FactoryUuidSource(Mud.Present && !Mud.TooLarge, Mud.Data, Mud.Size,
                        Override.Present && !Override.TooLarge, Override.Data, Override.Size, Uuid,
                        &StoredBlank);
  Say("UUID: ");
  if (Source == FactoryUuidFromOverride || Source == FactoryUuidFromRecord) {
    SayUuid(Uuid);
  }
  Say(Source == FactoryUuidFromNothing    ? "none: without QV_MUD the driver publishes a zero UUID"
      : Source == FactoryUuidFromOverride  ? ", from the override E83D2AA9"
      : Source == FactoryUuidFilledNextBoot ? "blank in QV_MUD: the platform fills it on the next boot"
                                           : ", stored in QV_MUD");
  Line();
  return EXIT_DONE;
}

// What each variable holds after Values applied to what the store holds (mStored): Plan, and
// mNew. A record larger than the driver's is refused when a value is for it.
EFI_STATUS PlanSet(const FACTORY_VALUE *Values, UINTN Count, FACTORY_PLAN *Plan) {
  STORED *New = mNew;
  for (UINTN Id = 0; Id < FACTORY_VARIABLE_COUNT; Id++) {
    const STORED &Old = mStored[Id];
    New[Id] = Old;
    if (Old.TooLarge) {
      Plan[Id] = FactoryPlanRecordTooLarge;
    } else {
      Plan[Id] = FactoryPlanVariable(static_cast<FACTORY_VARIABLE_ID>(Id), Values, Count,
                                     Old.Present, Old.Attributes, Old.Data, Old.Size,
                                     New[Id].Data, &New[Id].Size);
    }
    if (Plan[Id] == FactoryPlanRecordTooLarge) {
      BOOLEAN Touched = false;
      for (UINTN Index = 0; Index < Count; Index++) {
        Touched = Touched || Values[Index].Field->Variable == Id;
      }
      if (!Touched) {
        Plan[Id] = FactoryPlanUntouched;
        continue;
      }
      Say("smbios-id: ");
      SayName(FACTORY_VARIABLES[Id].Name);
      return EndRefusal(" is larger than the driver's record, so the driver ignores it; a field "
                        "set in it would not be published");
    }
    New[Id].Present = Plan[Id] == FactoryPlanWrite ||
                      (Plan[Id] != FactoryPlanDelete && Old.Present);
    New[Id].Attributes = Plan[Id] == FactoryPlanWrite ? DRIVER_VARIABLE_ATTRIBUTES : Old.Attributes;
    if (Plan[Id] != FactoryPlanWrite) {
      New[Id].Size = Old.Size;
      memcpy(New[Id].Data, Old.Data, Old.Size);
    }
  }
  return EXIT_DONE;
}

// A set cut short: its journal in the store. Said, and (Write) finished by the journal's rule:
// its values applied to the variables as they are now, the ones that differ written, the
// journal deleted; a refusal puts back what the journal recorded. A journal that does not read
// is refused: a set may be in it, and nothing is written.
EFI_STATUS FinishCutSet(BOOLEAN Write) {
  UINT32 Attributes = 0;
  UINTN Size = sizeof(mJournalBytes);
  EFI_STATUS Status = gBootRT->GetVariable(FACTORY_JOURNAL_NAME, &gFactoryJournalGuid,
                                           &Attributes, &Size, mJournalBytes);
  if (Status == EFI_NOT_FOUND) {
    return EXIT_DONE;
  }
  if (EFI_ERROR(Status) || FactoryDecodeJournal(mJournalBytes, Size, &mJournal) !=
                               FactoryJournalOk) {
    return Refuse("the journal of a set cut short (SmbiosIdSet) does not read: a set may be in "
                  "it, so nothing is written; delete it to go on, and set the identity again");
  }
  Say("smbios-id: a set cut short before its end (");
  for (UINTN Index = 0; Index < mJournal.ValueCount; Index++) {
    Say(Index == 0 ? "" : ", ");
    Say(mJournal.Values[Index].Field->Name);
  }
  Say(Write ? "): finishing it" : "): a set finishes it");
  Line();
  if (!Write) {
    return EXIT_DONE;
  }
  ReadStore();
  FACTORY_PLAN Plan[FACTORY_VARIABLE_COUNT];
  Status = PlanSet(mJournal.Values, mJournal.ValueCount, Plan);
  if (Status != EXIT_DONE) {
    return Status;
  }
  for (UINTN Id = 0; Id < FACTORY_VARIABLE_COUNT; Id++) {
    if (Plan[Id] == FactoryPlanUnchanged) {
      Plan[Id] = FactoryPlanUntouched;  // it holds the set's value: nothing to say or write
    }
  }
  if (!CarryOut(Plan, nullptr, 0, true)) {
    return EXIT_REFUSED;
  }
  Say("smbios-id: finished: the store holds the set's values");
  Line();
  ReadStore();
  return EXIT_DONE;
}

EFI_STATUS Set(BOOLEAN DryRun) {
  EFI_STATUS Status = FinishCutSet(!DryRun);
  if (Status != EXIT_DONE) {
    return Status;
  }
  ReadStore();
  FACTORY_PLAN Plan[FACTORY_VARIABLE_COUNT];
  Status = PlanSet(mValues, mValueCount, Plan);
  if (Status != EXIT_DONE) {
    return Status;
  }
  // The journal: the values, and what each variable the set changes holds now.
  mJournal.ValueCount = mValueCount;
  for (UINTN Index = 0; Index < mValueCount; Index++) {
    mJournal.Values[Index] = mValues[Index];
  }
  for (UINTN Id = 0; Id < FACTORY_VARIABLE_COUNT; Id++) {
    FACTORY_JOURNAL_OLD &Old = mJournal.Old[Id];
    Old.Recorded = Plan[Id] == FactoryPlanWrite || Plan[Id] == FactoryPlanDelete;
    if (!Old.Recorded) {
      continue;
    }
    if (mStored[Id].Size > FACTORY_JOURNAL_OLD_MAX) {
      Say("smbios-id: ");
      SayName(FACTORY_VARIABLES[Id].Name);
      return EndRefusal(" holds more than the set's journal keeps to put it back; delete it to "
                        "start afresh");
    }
    Old.Present = mStored[Id].Present;
    Old.Attributes = mStored[Id].Attributes;
    Old.Size = mStored[Id].Size;
    memcpy(Old.Data, mStored[Id].Data, Old.Size);
  }
  UINTN JournalSize = 0;
  if (FactoryEncodeJournal(&mJournal, mJournalBytes, &JournalSize) != FactoryJournalOk) {
    return Refuse("the set is more than its journal takes");
  }
  if (!DryRun) {
    return CarryOut(Plan, mJournalBytes, JournalSize, false) ? EXIT_DONE : EXIT_REFUSED;
  }
  for (UINTN Id = 0; Id < FACTORY_VARIABLE_COUNT; Id++) {
    if (Plan[Id] == FactoryPlanUntouched) {
      continue;
    }
    if (Plan[Id] != FactoryPlanUnchanged) {
      Say(Plan[Id] == FactoryPlanDelete ? "would delete " : "would write ");
    }
    SayVariable(Id);
    if (Plan[Id] == FactoryPlanUnchanged) {
      Say(": unchanged");
    }
    Line();
  }
  return EXIT_DONE;
}

VOID Usage() {
  Say("usage: smbios-id.efi show");
  Line();
  Say("       smbios-id.efi set FIELD=VALUE... [--dry-run] [--force]");
  Line();
  Say("       smbios-id.efi set --from MANIFEST.csv --unit KEY [--dry-run] [--force]");
  Line();
  Say("       smbios-id.efi --help | --version");
  Line();
  Say("  --dry-run            set: say what would be written; write nothing");
  Line();
  Say("  --force              set: write text the driver publishes with \"?\" in place of "
      "characters above U+00FF");
  Line();
  Say("  --from MANIFEST.csv  set: the fields from a manifest on the tool's drive");
  Line();
  Say("  --unit KEY           the manifest's row whose first column is KEY");
  Line();
  Say("Fields (FIELD=VALUE):");
  Line();
  for (const FACTORY_FIELD &Field : FACTORY_FIELDS) {
    Say("  ");
    SayField(Field.Name);
    if (Field.Form == FactoryFormText) {
      Say("text, at most ");
      SayNumber(Field.Width);
      Say(" characters");
    } else {
      Say(Field.Form == FactoryFormUuid ? "a UUID, random or blank" : "a UUID or none");
    }
    Line();
  }
  Say("Exit status: 0 done; 1 the firmware refused a write (the ones before it put back); "
      "2 bad usage or input, nothing written.");
  Line();
}

}  // namespace

extern "C" EFI_STATUS EFIAPI SmbiosIdAppEntry(EFI_HANDLE ImageHandle,
                                              efi::SYSTEM_TABLE *SystemTable) {
  BootLibInit(SystemTable);
  if (!SplitCommandLine(ImageHandle)) {
    return Refuse("the command line cannot be read (an open quote, or too long)");
  }
  UINTN Command = 0;
  UINTN From = 0;
  UINTN Unit = 0;
  BOOLEAN DryRun = false;
  BOOLEAN Force = false;
  UINTN Assignments[ARGUMENTS_MAX];
  UINTN AssignmentCount = 0;
  for (UINTN Index = 1; Index < mCount; Index++) {
    if (Is(Index, "-h") || Is(Index, "--help")) {
      Usage();
      return EXIT_DONE;
    } else if (Is(Index, "--version")) {
      Say("smbios-id.efi (SmbiosIdentityDxe tools) " TOOLS_PROJECT_VERSION);
      Line();
      return EXIT_DONE;
    } else if (Is(Index, "--from") || Is(Index, "--unit")) {
      if (Index + 1 == mCount) {
        return Refuse("--from and --unit need a value");
      }
      // The last of two would win unseen: a script that names two units sets one.
      if ((Is(Index, "--from") ? From : Unit) != 0) {
        return Refuse("--from and --unit are given once each");
      }
      (Is(Index, "--from") ? From : Unit) = Index + 1;
      Index++;
    } else if (Is(Index, "--dry-run")) {
      DryRun = true;
    } else if (Is(Index, "--force")) {
      Force = true;
    } else if (mLengths[Index] > 1 && mArguments[Index][0] == '-') {
      Say("smbios-id: unknown option ");
      SayUtf8(mArguments[Index], mLengths[Index]);
      return EndRefusal("");
    } else if (Command == 0) {
      if (!Is(Index, "show") && !Is(Index, "set")) {
        return Refuse("unknown command (show or set)");
      }
      Command = Index;
    } else {
      Assignments[AssignmentCount++] = Index;
    }
  }
  if (Command == 0) {
    return Refuse("no command given (show or set); --help lists them");
  }
  if (Is(Command, "show")) {
    if (AssignmentCount != 0 || From != 0 || Unit != 0 || DryRun || Force) {
      return Refuse("show takes no other argument");
    }
    return Show();
  }
  if ((From == 0) != (Unit == 0)) {
    return Refuse("--from MANIFEST.csv and --unit KEY go together");
  }
  if (From == 0 && AssignmentCount == 0) {
    return Refuse("set needs FIELD=VALUE or --from MANIFEST.csv --unit KEY");
  }
  // Every value first: a bad one writes nothing.
  if (From != 0) {
    EFI_STATUS Status = ManifestValues(ImageHandle, From, Unit, Force);
    if (Status != EXIT_DONE) {
      return Status;
    }
  }
  for (UINTN Index = 0; Index < AssignmentCount; Index++) {
    const CHAR8 *Text = mArguments[Assignments[Index]];
    const UINTN Length = mLengths[Assignments[Index]];
    UINTN Equals = 0;
    while (Equals < Length && Text[Equals] != '=') {
      Equals++;
    }
    if (Equals == 0 || Equals == Length) {
      Say("smbios-id: \"");
      SayUtf8(Text, Length);
      return EndRefusal("\": expected FIELD=VALUE");
    }
    EFI_STATUS Status =
        ParseValue(Text, Equals, Text + Equals + 1, Length - Equals - 1, Force);
    if (Status != EXIT_DONE) {
      return Status;
    }
  }
  return Set(DryRun);
}
