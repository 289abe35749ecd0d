#include "records/RecordStrings.h"

#include "firmware/BaseLib.h"
#include "sources/ManufacturingData.h"
#include "sources/VendorName.h"

CHAR16 *FillVendorSlot(const CHAR8 **Slot) {
  CHAR16 *Vendor = GetVendorName();
  if (Vendor == nullptr) {
    FillFieldSlot(Slot, nullptr, 0);
    return nullptr;
  }
  CHAR8 *Text = VendorNameToSmbiosString(Vendor);
  if (Text != nullptr) {
    *Slot = Text;
  }
  return Vendor;
}

VOID FillFieldSlots(const CHAR8 **Strings, const FIELD_SLOT *Slots, UINTN Count) {
  const UINT8 *Record = reinterpret_cast<const UINT8 *>(gMudRecord);
  for (UINTN Index = 0; Index < Count; Index++) {
    const FIELD_SLOT &Field = Slots[Index];
    // A slot without a source has width 0, which makes the blank default of any field.
    const CHAR16 *Source =
        Record != nullptr ? reinterpret_cast<const CHAR16 *>(Record + Field.Offset) : nullptr;
    FillFieldSlot(&Strings[Field.Slot], Source, Field.Width);
  }
}

VOID FillFieldSlot(const CHAR8 **Slot, const CHAR16 *Field, UINTN Width) {
  CHAR8 *Text = nullptr;
  if (!EFI_ERROR(FieldToSmbiosString(Field, Width, &Text))) {
    *Slot = Text;
  }
}
