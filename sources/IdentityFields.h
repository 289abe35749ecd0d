// The fields of the two identity records the platform's tools write and this driver reads:
// "QV_MUD", the manufacturing data record, and "QV_TAGS", the tags record. Each field's name, its
// place in its record, its width and how the driver makes what it publishes of it, in one table
// that the description reader, smbios-sim and the factory tool (its Linux and UEFI shell forms)
// all read. The layouts themselves are MUD_RECORD and TAGS_RECORD; the table is taken from them.
//
// Header-only constant data: the driver's image holds none of it unless the driver uses it.
#pragma once

#include "firmware/BaseLib.h"
#include "firmware/DriverVariables.h"
#include "sources/ManufacturingData.h"
#include "sources/TagsRecord.h"

// How the driver makes what it publishes of a field.
enum IDENTITY_FIELD_FORM : UINT8 {
  // UCS-2 text, NUL-terminated when shorter than the field (FieldToSmbiosString): a field whose
  // first Width bytes are zero, or whose text is empty, is published as " "; otherwise its text
  // up to its NUL or the field's end, each character above U+00FF as '?'.
  IdentityFieldText,
  // 16 bytes published unchanged as the system UUID. All 0xFF is blank: the driver asks the
  // platform to fill it on the next boot and keeps what it got.
  IdentityFieldUuid,
};

struct IDENTITY_FIELD {
  const char *Name;  // as the record's layout names it
  UINT16 Offset;     // in bytes, from the record's start
  UINT16 Width;      // CHAR16 characters for text, bytes for a UUID
  IDENTITY_FIELD_FORM Form;
  const char *Published;  // the SMBIOS records and fields that show it
};

struct IDENTITY_RECORD {
  const CHAR16 *Variable;
  const EFI_GUID *Guid;
  UINT16 Size;  // the driver reads at most this many bytes; a larger variable it ignores
  const IDENTITY_FIELD *Fields;
  UINTN FieldCount;
};

#define IDENTITY_TEXT_FIELD(Record, Field, Published)                                        \
  IDENTITY_FIELD {                                                                           \
    #Field, offsetof(Record, Field), sizeof(Record::Field) / sizeof(CHAR16), IdentityFieldText, \
        Published                                                                            \
  }

inline constexpr IDENTITY_FIELD MUD_RECORD_FIELDS[] = {
    IDENTITY_TEXT_FIELD(MUD_RECORD, SerialNumber,
                        "System Information and Chassis Information, Serial Number"),
    IDENTITY_TEXT_FIELD(MUD_RECORD, SkuNumber, "System Information, SKU Number"),
    IDENTITY_TEXT_FIELD(MUD_RECORD, Family, "System Information, Family"),
    IDENTITY_TEXT_FIELD(MUD_RECORD, BoardSerialNumber, "Base Board Information, Serial Number"),
    IDENTITY_TEXT_FIELD(MUD_RECORD, ProductName, "System Information, Product Name"),
    {"SystemUuid", offsetof(MUD_RECORD, SystemUuid), sizeof(MUD_RECORD::SystemUuid),
     IdentityFieldUuid, "System Information, UUID"},
};

inline constexpr IDENTITY_FIELD TAGS_RECORD_FIELDS[] = {
    IDENTITY_TEXT_FIELD(TAGS_RECORD, AssetTag, "Chassis Information, Asset Tag"),
};
#undef IDENTITY_TEXT_FIELD

inline constexpr IDENTITY_RECORD MUD_RECORD_LAYOUT = {
    MUD_VARIABLE_NAME,  &gMudVariableGuid,          sizeof(MUD_RECORD),
    MUD_RECORD_FIELDS, ARRAY_SIZE(MUD_RECORD_FIELDS)};
inline constexpr IDENTITY_RECORD TAGS_RECORD_LAYOUT = {
    TAGS_VARIABLE_NAME,  &gTagsVariableGuid,          sizeof(TAGS_RECORD),
    TAGS_RECORD_FIELDS, ARRAY_SIZE(TAGS_RECORD_FIELDS)};

// The field of Layout named Name (a NUL-terminated layout name), or NULL.
inline constexpr const IDENTITY_FIELD *FindIdentityField(const IDENTITY_RECORD &Layout,
                                                         const char *Name) {
  for (UINTN Index = 0; Index < Layout.FieldCount; Index++) {
    const char *A = Layout.Fields[Index].Name;
    const char *B = Name;
    while (*A != '\0' && *A == *B) {
      A++;
      B++;
    }
    if (*A == *B) {
      return &Layout.Fields[Index];
    }
  }
  return nullptr;
}

// The manufacturing record's fields are packed in table order and fill the record.
inline constexpr bool MudFieldsFillTheRecord() {
  UINTN Offset = 0;
  for (const IDENTITY_FIELD &Field : MUD_RECORD_FIELDS) {
    if (Field.Offset != Offset) {
      return false;
    }
    Offset += Field.Form == IdentityFieldText ? Field.Width * sizeof(CHAR16) : Field.Width;
  }
  return Offset == sizeof(MUD_RECORD);
}
static_assert(MudFieldsFillTheRecord());
