// The factory tool's rules, shared by its two forms (smbios-id on Linux, smbios-id.efi in the UEFI
// shell): the fields a factory line or an IT department sets, by name, and where each lives; how
// a value given as text becomes what the variable holds, and what the driver will publish of it;
// the edit of a record; the manifest a line provisions from.
//
// Freestanding like the driver (firmware/ and sources/ only, no allocation): the UEFI form is
// built with the boot programs. Texts are UTF-8 in, UCS-2 in the variables.
#pragma once

#include "sources/IdentityFields.h"

// The variables the tool writes, in the order it writes them.
enum FACTORY_VARIABLE_ID : UINT8 {
  FactoryMud,
  FactoryTags,
  FactoryConfigText,
  FactoryBuildIdText,
  FactoryUuidOverride,
  FACTORY_VARIABLE_COUNT
};

struct FACTORY_VARIABLE {
  const CHAR16 *Name;
  const EFI_GUID *Guid;
  const IDENTITY_RECORD *Record;  // NULL: the variable is its value whole
};

inline constexpr FACTORY_VARIABLE FACTORY_VARIABLES[FACTORY_VARIABLE_COUNT] = {
    {MUD_VARIABLE.Name, MUD_VARIABLE.Guid, &MUD_RECORD_LAYOUT},
    {TAGS_VARIABLE.Name, TAGS_VARIABLE.Guid, &TAGS_RECORD_LAYOUT},
    {FACTORY_CONFIG_VARIABLE.Name, FACTORY_CONFIG_VARIABLE.Guid, nullptr},
    {BUILD_ID_VARIABLE.Name, BUILD_ID_VARIABLE.Guid, nullptr},
    {UUID_OVERRIDE_VARIABLE.Name, UUID_OVERRIDE_VARIABLE.Guid, nullptr},
};

// The longest text the tool writes into "FactoryConfig" or "BuildId". The variables have no
// width of their own; the driver publishes them whole in its OEM strings.
inline constexpr UINT16 FACTORY_TEXT_VARIABLE_WIDTH = 128;
// The longest text of any field, in characters.
inline constexpr UINTN FACTORY_TEXT_MAX = 128;
inline constexpr UINTN UUID_BYTES = 16;

// What a field's value may be.
enum FACTORY_VALUE_FORM : UINT8 {
  FactoryFormText,      // text of at most Width characters; empty clears the field
  FactoryFormUuid,      // a UUID, "random", or "blank" (the platform fills it on the next boot)
  FactoryFormOverride,  // a UUID, or "none" (the variable is deleted)
};

struct FACTORY_FIELD {
  const char *Name;
  const char *Aliases[2];  // NULL where there are fewer
  FACTORY_VARIABLE_ID Variable;
  const IDENTITY_FIELD *Field;  // in the variable's record; NULL: the whole variable
  UINT16 Width;                 // text: characters
  FACTORY_VALUE_FORM Form;
};

inline constexpr FACTORY_FIELD FACTORY_FIELDS[] = {
    {"serial",
     {"system-serial", nullptr},
     FactoryMud,
     FindIdentityField(MUD_RECORD_LAYOUT, "SerialNumber"),
     FindIdentityField(MUD_RECORD_LAYOUT, "SerialNumber")->Width,
     FactoryFormText},
    {"product",
     {"product-name", nullptr},
     FactoryMud,
     FindIdentityField(MUD_RECORD_LAYOUT, "ProductName"),
     FindIdentityField(MUD_RECORD_LAYOUT, "ProductName")->Width,
     FactoryFormText},
    {"sku",
     {"sku-number", nullptr},
     FactoryMud,
     FindIdentityField(MUD_RECORD_LAYOUT, "SkuNumber"),
     FindIdentityField(MUD_RECORD_LAYOUT, "SkuNumber")->Width,
     FactoryFormText},
    {"family",
     {nullptr, nullptr},
     FactoryMud,
     FindIdentityField(MUD_RECORD_LAYOUT, "Family"),
     FindIdentityField(MUD_RECORD_LAYOUT, "Family")->Width,
     FactoryFormText},
    {"board-serial",
     {"baseboard-serial", nullptr},
     FactoryMud,
     FindIdentityField(MUD_RECORD_LAYOUT, "BoardSerialNumber"),
     FindIdentityField(MUD_RECORD_LAYOUT, "BoardSerialNumber")->Width,
     FactoryFormText},
    {"uuid",
     {"system-uuid", nullptr},
     FactoryMud,
     FindIdentityField(MUD_RECORD_LAYOUT, "SystemUuid"),
     0,
     FactoryFormUuid},
    {"asset-tag",
     {"asset", "chassis-asset-tag"},
     FactoryTags,
     FindIdentityField(TAGS_RECORD_LAYOUT, "AssetTag"),
     FindIdentityField(TAGS_RECORD_LAYOUT, "AssetTag")->Width,
     FactoryFormText},
    {"factory-config",
     {"fbyte", nullptr},
     FactoryConfigText,
     nullptr,
     FACTORY_TEXT_VARIABLE_WIDTH,
     FactoryFormText},
    {"build-id", {"buildid", nullptr}, FactoryBuildIdText, nullptr, FACTORY_TEXT_VARIABLE_WIDTH,
     FactoryFormText},
    {"uuid-override", {"override", nullptr}, FactoryUuidOverride, nullptr, 0,
     FactoryFormOverride},
};
inline constexpr UINTN FACTORY_FIELD_COUNT = ARRAY_SIZE(FACTORY_FIELDS);

// The field named or aliased by the Length characters at Name, or NULL.
const FACTORY_FIELD *FindFactoryField(const char *Name, UINTN Length);

enum FACTORY_VALUE_KIND : UINT8 {
  FactoryValueText,
  FactoryValueUuid,        // Uuid holds it
  FactoryValueRandomUuid,  // Uuid is to be made from random bytes (FactoryRandomUuid)
  FactoryValueBlankUuid,   // all 0xFF
  FactoryValueDelete,      // the variable goes
};

struct FACTORY_VALUE {
  const FACTORY_FIELD *Field;
  FACTORY_VALUE_KIND Kind;
  UINTN Length;  // of Text, in characters
  CHAR16 Text[FACTORY_TEXT_MAX];
  UINT8 Uuid[UUID_BYTES];
  BOOLEAN Narrowed;  // a character above U+00FF, which the driver publishes as '?'
  // A character outside printable ASCII: the table holds it as '?' or as its Latin-1 byte, which
  // is no UTF-8, so fwupd computes no hardware ID from the field and the modalias drops it. The
  // tools write such text only when told to (--force).
  BOOLEAN NotAscii;
  // uuid=random: the random UUID goes only where the record's is blank (all 0xFF) or zero, so a
  // row run again after a failure never gives a machine a second UUID.
  BOOLEAN OnlyWhereBlank;
};

enum FACTORY_PARSE_STATUS : UINT8 {
  FactoryParseOk,
  FactoryParseNotUtf8,     // the bytes are no UTF-8
  FactoryParseBeyondUcs2,  // a character beyond U+FFFF, which UCS-2 cannot hold
  FactoryParseControl,     // a control character (below U+0020, or U+007F)
  FactoryParseTooLong,     // more characters than the field holds; Value->Length says how many
  FactoryParseNotUuid,     // not a UUID, nor a word the field takes
};

// Reads the Length bytes at Text as a value of Field into Value. A text with a character the
// table cannot carry as it is parses, with Value->NotAscii (and Value->Narrowed for '?') set:
// the caller decides.
FACTORY_PARSE_STATUS ParseFactoryValue(const FACTORY_FIELD *Field, const char *Text, UINTN Length,
                                       FACTORY_VALUE *Value);

// A random UUID (version 4, the RFC 4122 variant) from 16 random bytes, into Value->Uuid; it
// sets Value->OnlyWhereBlank.
VOID FactoryRandomUuid(FACTORY_VALUE *Value, const UINT8 *Random);

// What the driver publishes of a text value: the value narrowed as it narrows it, or " " for an
// empty one; NUL-terminated, cut to Size - 1 characters.
VOID FactoryPublishedText(const FACTORY_VALUE *Value, CHAR8 *Out, UINTN Size);

// A record as the tool makes one that is absent: zeros, and a blank UUID where it has one.
VOID FactoryNewRecord(const IDENTITY_RECORD *Record, UINT8 *Data);
// Writes Value into its field of Data, a record of its layout's size: a text is zero-filled to
// the field's width first, so nothing of the old text stays behind it. A random UUID leaves a
// UUID the record holds (neither blank nor zero) as it is.
VOID FactoryEditRecord(UINT8 *Data, const FACTORY_VALUE *Value);
// The data of a whole-variable value (text and its NUL, or the UUID) into Data, which has room
// for (FACTORY_TEXT_MAX + 1) * 2 bytes; returns its size. 0 for FactoryValueDelete.
UINTN FactoryVariableData(const FACTORY_VALUE *Value, UINT8 *Data);

// The largest data the tool writes into one variable.
inline constexpr UINTN FACTORY_DATA_MAX =
    sizeof(MUD_RECORD) > (FACTORY_TEXT_MAX + 1) * 2 ? sizeof(MUD_RECORD) : (FACTORY_TEXT_MAX + 1) * 2;

enum FACTORY_PLAN : UINT8 {
  FactoryPlanUntouched,      // no value is for this variable
  FactoryPlanWrite,          // New holds the data to write
  FactoryPlanDelete,         // the variable goes
  FactoryPlanUnchanged,      // the store holds the data already: nothing to write
  FactoryPlanRecordTooLarge, // the stored record is larger than the driver's: refused
};

// What the variable Id is to hold after Values (Count of them, each field once) are applied to
// what the store holds now: Present, and then OldSize bytes at Old. A record is read, modified and
// written whole: a shorter one grows to its layout's size, zero-filled, an absent one is made
// (FactoryNewRecord). New has room for FACTORY_DATA_MAX bytes; *NewSize is its size.
FACTORY_PLAN FactoryPlanVariable(FACTORY_VARIABLE_ID Id, const FACTORY_VALUE *Values, UINTN Count,
                                 BOOLEAN Present, UINT32 Attributes, const UINT8 *Old,
                                 UINTN OldSize, UINT8 *New, UINTN *NewSize);

// Where the driver will take the system UUID from on the next boot, as it decides.
enum FACTORY_UUID_SOURCE : UINT8 {
  FactoryUuidFromNothing,     // no manufacturing record it reads: a zero UUID, no override read
  FactoryUuidFromOverride,    // the override's first 16 bytes
  FactoryUuidFromRecord,      // the record's SystemUuid
  FactoryUuidFilledNextBoot,  // the record's SystemUuid is blank: the platform fills it
};

// From "QV_MUD" (Present, and then MudSize bytes at Mud) and the override "E83D2AA9" (likewise).
// Uuid receives the 16 bytes the driver publishes (but for FactoryUuidFilledNextBoot, which the platform
// fills); *StoredBlank says whether the stored one is blank, which the driver then fills and
// keeps even when the override is published.
FACTORY_UUID_SOURCE FactoryUuidSource(BOOLEAN MudPresent, const UINT8 *Mud, UINTN MudSize,
                                      BOOLEAN OverridePresent, const UINT8 *Override,
                                      UINTN OverrideSize, UINT8 *Uuid, BOOLEAN *StoredBlank);

// ---------------------------------------------------------------------------------------------
// The manifest: CSV (RFC 4180: commas, double quotes around a cell that holds a comma, a quote
// or a line end, "" for a quote inside one; LF or CR LF; a UTF-8 byte order mark skipped). The
// first line names the columns: the first column is the unit's key, headed "unit" or a field's
// name (then the key is that field's value too); every other column a field. One row per unit;
// an empty cell leaves its field as it is. Empty lines are skipped.

inline constexpr UINTN FACTORY_MANIFEST_COLUMNS = FACTORY_FIELD_COUNT + 1;
inline constexpr UINTN FACTORY_MANIFEST_ROW_BYTES = 4096;

enum FACTORY_MANIFEST_STATUS : UINT8 {
  FactoryManifestOk,
  FactoryManifestEmpty,          // no header line
  FactoryManifestBadCell,        // a quote where none can stand, or a quoted cell never closed
  FactoryManifestUnknownColumn,  // a header that names no field (Column says which)
  FactoryManifestColumnTwice,    // two columns for one field
  FactoryManifestTooManyColumns,
  FactoryManifestCellCount,      // a row with more or fewer cells than the header
  FactoryManifestRowTooLong,
  FactoryManifestNoUnit,         // no row has the key
  FactoryManifestUnitTwice,      // two rows have the key (Line: the second)
};

struct FACTORY_MANIFEST_ROW {
  FACTORY_MANIFEST_STATUS Status;
  UINTN Line;    // where the status was found (1 = the header)
  UINTN Column;  // the cell, from 1, for the header's statuses
  UINTN Columns;
  const FACTORY_FIELD *Fields[FACTORY_MANIFEST_COLUMNS];  // by column; NULL for "unit"
  // The unit's row: cell k is the CellLength[k] bytes at Storage + CellStart[k].
  UINTN CellStart[FACTORY_MANIFEST_COLUMNS];
  UINTN CellLength[FACTORY_MANIFEST_COLUMNS];
  UINTN UnitLine;
  char Storage[FACTORY_MANIFEST_ROW_BYTES];
};

// Reads the whole manifest (every row must parse) and finds the row whose key is the KeyLength
// bytes at Key. Row->Status says how it went.
VOID FindManifestRow(const char *Text, UINTN Length, const char *Key, UINTN KeyLength,
                     FACTORY_MANIFEST_ROW *Row);
