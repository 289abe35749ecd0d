#include "records/RecordTemplates.h"
#include "firmware/BaseLib.h"
#include "firmware/DriverVariables.h"
#include "records/Records.h"

namespace {

// The text of a UCS-2 variable as a NUL-terminated string the caller frees, or NULL when it
// cannot be read. The text ends at its first NUL or at the last whole character of the data,
// whichever comes first.
CHAR16 *ReadTextVariable(const CHAR16 *Name) {
  VOID *Data = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(GetVariable2(Name, &gMudVariableGuid, &Data, &Size))) {
    return nullptr;
  }
  CHAR16 *Text = static_cast<CHAR16 *>(Data);
  UINTN Characters = Size / sizeof(CHAR16);
  UINTN Length = StrnLenS(Text, Characters);
  if (Length < Characters) {
    return Text;
  }
  // No NUL inside the data: the text needs a terminated copy.
  CHAR16 *Copy = static_cast<CHAR16 *>(AllocateZeroPool((Length + 1) * sizeof(CHAR16)));
  if (Copy != nullptr) {
    CopyMem(Copy, Text, Length * sizeof(CHAR16));
  }
  FreePool(Text);
  return Copy;
}

VOID CopySlot(const CHAR8 **Slot, const CHAR8 *Text, UINTN Size) {
  CHAR8 *Copy = static_cast<CHAR8 *>(AllocateCopyPool(Size, Text));
  if (Copy != nullptr) {
    *Slot = Copy;
  }
}

}  // namespace

EFI_STATUS BuildTaggedOemString(const CHAR16 *Tag, const CHAR16 *Value, CHAR8 **String) {
  if (Tag == nullptr || Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Tag, value, ";" and the NUL.
  UINTN Size = StrnLenS(Tag, MAX_STRING_LENGTH) + StrnLenS(Value, MAX_STRING_LENGTH) + 2;
  CHAR16 *Text = static_cast<CHAR16 *>(AllocateZeroPool(Size * sizeof(CHAR16)));
  if (Text == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Sized for exactly this text, so none of these can fail.
  (VOID) StrCpyS(Text, Size, Tag);
  (VOID) StrCatS(Text, Size, Value);
  (VOID) StrCatS(Text, Size, u";");

  EFI_STATUS Status = EFI_SUCCESS;
  CHAR8 *Ascii = static_cast<CHAR8 *>(AllocateZeroPool(Size));
  if (Ascii == nullptr) {
    Status = EFI_OUT_OF_RESOURCES;
  } else {
    (VOID) UnicodeStrToAsciiStrS(Text, Ascii, Size);
    *String = Ascii;
  }
  FreePool(Text);
  return Status;
}

VOID FillOemStrings() {
  const CHAR8 **Strings = mOemStringsStrings;

  // A variable that cannot be read publishes its tag with an empty value.
  CHAR16 *FactoryConfig = ReadTextVariable(FACTORY_CONFIG_VARIABLE_NAME);
  CHAR16 *BuildId = ReadTextVariable(BUILD_ID_VARIABLE_NAME);

  CHAR8 *Text = nullptr;
  if (!EFI_ERROR(BuildTaggedOemString(u"FBYTE#", FactoryConfig ? FactoryConfig : u"", &Text))) {
    Strings[0] = Text;
  }
  if (!EFI_ERROR(BuildTaggedOemString(u"BUILDID#", BuildId ? BuildId : u"", &Text))) {
    Strings[1] = Text;
  }
  CopySlot(&Strings[2], "EDK2_1", sizeof("EDK2_1"));
  CopySlot(&Strings[3], "Buff=2", sizeof("Buff=2"));

  FreeAndClear(&FactoryConfig);
  FreeAndClear(&BuildId);
}
