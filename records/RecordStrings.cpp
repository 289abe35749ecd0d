#include "records/RecordStrings.h"

#include "firmware/BaseLib.h"
#include "sources/ManufacturingData.h"
#include "sources/VendorName.h"

CHAR16 *FillVendorSlot(const CHAR8 **Slot) {
  CHAR16 *Vendor = GetVendorName();
  // An empty name would be an empty string, which ends the string set: it takes the blank
  // default as a missing one does. The caller still gets it, empty as it is.
  if (Vendor == nullptr || Vendor[0] == 0) {
    FillFieldSlot(Slot, nullptr, 0);
    return Vendor;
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
