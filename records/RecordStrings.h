// Slot helpers shared by the record fillers.
#pragma once

#include "firmware/Uefi.h"
#include "sources/IdentityFields.h"

// Slot 0 of the identity records: the vendor name in ASCII. When the name cannot be had, or is
// empty, the slot gets the blank default, so the record keeps the strings behind it. Returns the
// UCS-2 name for the caller to use and free (NULL when there is none; an empty name is returned
// as it is).
CHAR16 *FillVendorSlot(const CHAR8 **Slot);

// A slot from a fixed-width field (or the blank default for no field), assigned only when the
// string could be made; otherwise the slot keeps what it held.
VOID FillFieldSlot(const CHAR8 **Slot, const CHAR16 *Field, UINTN Width);

// A slot whose source is a field of the manufacturing data record, or nothing (Width 0).
struct FIELD_SLOT {
  UINT8 Slot;
  UINT8 Width;    // as FieldToSmbiosString takes it
  UINT16 Offset;  // of the field in MUD_RECORD
};

// The slot of a manufacturing record field by its name, its width and offset as the field table
// has them (a name the table lacks does not compile).
constexpr FIELD_SLOT MudFieldSlot(UINT8 Slot, const char *Name) {
  const IDENTITY_FIELD *Field = FindIdentityField(MUD_RECORD_LAYOUT, Name);
  return {Slot, static_cast<UINT8>(Field->Width), Field->Offset};
}

// FillFieldSlot for each slot of the table, in table order. Without the record every slot gets
// the blank default.
VOID FillFieldSlots(const CHAR8 **Strings, const FIELD_SLOT *Slots, UINTN Count);
