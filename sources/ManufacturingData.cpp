#include "sources/ManufacturingData.h"

#include "firmware/BaseLib.h"
#include "firmware/DriverVariables.h"

constinit MUD_RECORD *gMudRecord = nullptr;

VOID LoadManufacturingData() {
  MUD_RECORD *Record = static_cast<MUD_RECORD *>(AllocateZeroPool(sizeof(MUD_RECORD)));
  if (Record == nullptr) {
    return;
  }
  // A shorter variable leaves the rest of the record zero; a larger one is not this layout and
  // fails with EFI_BUFFER_TOO_SMALL.
  UINTN Size = sizeof(MUD_RECORD);
  EFI_STATUS Status =
      gRT->GetVariable(MUD_VARIABLE_NAME, &gMudVariableGuid, nullptr, &Size, Record);
  if (EFI_ERROR(Status)) {
    FreePool(Record);
    return;
  }
  gMudRecord = Record;
}

VOID ReleaseManufacturingData() { FreeAndClear(&gMudRecord); }

EFI_STATUS FieldToSmbiosString(const CHAR16 *Field, UINTN Width, CHAR8 **String) {
  *String = nullptr;

  // Manufacturing tools clear a field by zeroing it; only the first Width bytes are looked at.
  BOOLEAN Blank = Field == nullptr || (Width != 0 && IsMemFilledWith(Field, Width, 0));
  // A field that fills its width has no NUL: its text ends with the field, never running on into
  // the next one.
  UINTN Length = Blank ? 0 : StrnLenS(Field, Width);
  // An empty text cannot stand in a string set: it is published as the blank default " ".
  CHAR8 *Text = static_cast<CHAR8 *>(AllocateZeroPool((Length == 0 ? 1 : Length) + 1));
  if (Text == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Text[0] = ' ';
  for (UINTN Index = 0; Index < Length; Index++) {
    Text[Index] = NarrowCharacter(Field[Index]);
  }
  *String = Text;
  return EFI_SUCCESS;
}
