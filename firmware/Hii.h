// HII database and HII string protocols (UEFI specification, HII protocols) and the package
// formats the driver registers.
#pragma once

#include "firmware/Uefi.h"

typedef VOID *EFI_HII_HANDLE;
typedef UINT16 EFI_STRING_ID;
typedef CHAR16 *EFI_STRING;
typedef UINT8 EFI_HII_PACKAGE_TYPE;
struct EFI_FONT_INFO;

inline constexpr EFI_HII_PACKAGE_TYPE EFI_HII_PACKAGE_TYPE_ALL = 0x00;
inline constexpr EFI_HII_PACKAGE_TYPE EFI_HII_PACKAGE_STRINGS = 0x04;
inline constexpr EFI_HII_PACKAGE_TYPE EFI_HII_PACKAGE_END = 0xDF;

// String block types.
inline constexpr UINT8 EFI_HII_SIBT_END = 0x00;
inline constexpr UINT8 EFI_HII_SIBT_STRING_UCS2 = 0x14;

struct EFI_HII_PACKAGE_LIST_HEADER {
  EFI_GUID PackageListGuid;
  UINT32 PackageLength;  // header and every package, the end package included
};
static_assert(sizeof(EFI_HII_PACKAGE_LIST_HEADER) == 20);

// Length (24 bits, header included) in the low bits, type in the top byte.
struct EFI_HII_PACKAGE_HEADER {
  UINT32 LengthAndType;
};
static_assert(sizeof(EFI_HII_PACKAGE_HEADER) == 4);

constexpr EFI_HII_PACKAGE_HEADER HiiPackageHeader(UINT32 Length, EFI_HII_PACKAGE_TYPE Type) {
  return {Length | static_cast<UINT32>(Type) << 24};
}
constexpr UINT32 HiiPackageLength(const EFI_HII_PACKAGE_HEADER &Header) {
  return Header.LengthAndType & 0x00FFFFFF;
}
constexpr EFI_HII_PACKAGE_TYPE HiiPackageType(const EFI_HII_PACKAGE_HEADER &Header) {
  return static_cast<EFI_HII_PACKAGE_TYPE>(Header.LengthAndType >> 24);
}

// The fixed part of a string package; the NUL-terminated ASCII language code follows at 46,
// so the structure is packed as the package is.
#pragma pack(push, 1)
struct EFI_HII_STRING_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT32 HdrSize;
  UINT32 StringInfoOffset;
  CHAR16 LanguageWindow[16];
  EFI_STRING_ID LanguageName;
};
#pragma pack(pop)
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize) == 4);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset) == 8);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageWindow) == 12);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName) == 44);
static_assert(sizeof(EFI_HII_STRING_PACKAGE_HDR) == 46);

// ---------------------------------------------------------------------------------------------

struct EFI_HII_DATABASE_PROTOCOL;

template <typename Self>
using EFI_HII_DATABASE_NEW_PACK_OF = EFI_STATUS(EFIAPI *)(const Self *This,
                                                      const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                                      EFI_HANDLE DriverHandle,
                                                      EFI_HII_HANDLE *Handle);
typedef EFI_HII_DATABASE_NEW_PACK_OF<EFI_HII_DATABASE_PROTOCOL> EFI_HII_DATABASE_NEW_PACK;
// HandleBufferLength is in bytes, in and out.
template <typename Self>
using EFI_HII_DATABASE_LIST_PACKS_OF = EFI_STATUS(EFIAPI *)(const Self *This,
                                                        UINT8 PackageType,
                                                        const EFI_GUID *PackageGuid,
                                                        UINTN *HandleBufferLength,
                                                        EFI_HII_HANDLE *Handle);
typedef EFI_HII_DATABASE_LIST_PACKS_OF<EFI_HII_DATABASE_PROTOCOL> EFI_HII_DATABASE_LIST_PACKS;
template <typename Self>
using EFI_HII_DATABASE_EXPORT_PACKS_OF = EFI_STATUS(EFIAPI *)(const Self *This,
                                                          EFI_HII_HANDLE Handle, UINTN *BufferSize,
                                                          EFI_HII_PACKAGE_LIST_HEADER *Buffer);
typedef EFI_HII_DATABASE_EXPORT_PACKS_OF<EFI_HII_DATABASE_PROTOCOL> EFI_HII_DATABASE_EXPORT_PACKS;

// The members, as listed in firmware/Uefi.h; Self is the view's own type, the This of its calls.
#define EFI_HII_DATABASE_PROTOCOL_SLOTS(DRIVER, OTHER, Self)    \
  DRIVER(EFI_HII_DATABASE_NEW_PACK_OF<Self>, NewPackageList)       \
  OTHER(VOID *, RemovePackageList)                        \
  OTHER(VOID *, UpdatePackageList)                        \
  DRIVER(EFI_HII_DATABASE_LIST_PACKS_OF<Self>, ListPackageLists)   \
  DRIVER(EFI_HII_DATABASE_EXPORT_PACKS_OF<Self>, ExportPackageLists) \
  OTHER(VOID *, RegisterPackageNotify)                    \
  OTHER(VOID *, UnregisterPackageNotify)                  \
  OTHER(VOID *, FindKeyboardLayouts)                      \
  OTHER(VOID *, GetKeyboardLayout)                        \
  OTHER(VOID *, SetKeyboardLayout)                        \
  OTHER(VOID *, GetPackageListHandle)

struct EFI_HII_DATABASE_PROTOCOL {
  EFI_DRIVER_VIEW(EFI_HII_DATABASE_PROTOCOL_SLOTS, EFI_HII_DATABASE_PROTOCOL)
};
static_assert(offsetof(EFI_HII_DATABASE_PROTOCOL, ListPackageLists) == 0x18);
static_assert(offsetof(EFI_HII_DATABASE_PROTOCOL, ExportPackageLists) == 0x20);
static_assert(sizeof(EFI_HII_DATABASE_PROTOCOL) == 11 * 8);

struct EFI_HII_STRING_PROTOCOL;

// StringSize is in bytes, in and out.
template <typename Self>
using EFI_HII_GET_STRING_OF = EFI_STATUS(EFIAPI *)(const Self *This,
                                               const CHAR8 *Language, EFI_HII_HANDLE PackageList,
                                               EFI_STRING_ID StringId, EFI_STRING String,
                                               UINTN *StringSize, EFI_FONT_INFO **StringFontInfo);
typedef EFI_HII_GET_STRING_OF<EFI_HII_STRING_PROTOCOL> EFI_HII_GET_STRING;
// LanguagesSize is in bytes, in and out.
template <typename Self>
using EFI_HII_GET_LANGUAGES_OF = EFI_STATUS(EFIAPI *)(const Self *This,
                                                  EFI_HII_HANDLE PackageList, CHAR8 *Languages,
                                                  UINTN *LanguagesSize);
typedef EFI_HII_GET_LANGUAGES_OF<EFI_HII_STRING_PROTOCOL> EFI_HII_GET_LANGUAGES;
template <typename Self>
using EFI_HII_NEW_STRING_OF = EFI_STATUS(EFIAPI *)(const Self *This,
                                               EFI_HII_HANDLE PackageList, EFI_STRING_ID *StringId,
                                               const CHAR8 *Language, const CHAR16 *LanguageName,
                                               const CHAR16 *String,
                                               const EFI_FONT_INFO *StringFontInfo);
typedef EFI_HII_NEW_STRING_OF<EFI_HII_STRING_PROTOCOL> EFI_HII_NEW_STRING;
template <typename Self>
using EFI_HII_SET_STRING_OF = EFI_STATUS(EFIAPI *)(const Self *This,
                                               EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                               const CHAR8 *Language, const CHAR16 *String,
                                               const EFI_FONT_INFO *StringFontInfo);
typedef EFI_HII_SET_STRING_OF<EFI_HII_STRING_PROTOCOL> EFI_HII_SET_STRING;
template <typename Self>
using EFI_HII_GET_SECONDARY_LANGUAGES_OF = EFI_STATUS(EFIAPI *)(const Self *This,
                                                            EFI_HII_HANDLE PackageList,
                                                            const CHAR8 *PrimaryLanguage,
                                                            CHAR8 *SecondaryLanguages,
                                                            UINTN *SecondaryLanguagesSize);
typedef EFI_HII_GET_SECONDARY_LANGUAGES_OF<EFI_HII_STRING_PROTOCOL> EFI_HII_GET_SECONDARY_LANGUAGES;

// The members, as listed in firmware/Uefi.h; Self is the view's own type, the This of its calls.
#define EFI_HII_STRING_PROTOCOL_SLOTS(DRIVER, OTHER, Self)            \
  OTHER(EFI_HII_NEW_STRING_OF<Self>, NewString)                          \
  DRIVER(EFI_HII_GET_STRING_OF<Self>, GetString)                         \
  OTHER(EFI_HII_SET_STRING_OF<Self>, SetString)                          \
  DRIVER(EFI_HII_GET_LANGUAGES_OF<Self>, GetLanguages)                   \
  OTHER(EFI_HII_GET_SECONDARY_LANGUAGES_OF<Self>, GetSecondaryLanguages)

struct EFI_HII_STRING_PROTOCOL {
  EFI_DRIVER_VIEW(EFI_HII_STRING_PROTOCOL_SLOTS, EFI_HII_STRING_PROTOCOL)
};
static_assert(offsetof(EFI_HII_STRING_PROTOCOL, GetString) == 0x08);
static_assert(offsetof(EFI_HII_STRING_PROTOCOL, GetLanguages) == 0x18);
static_assert(sizeof(EFI_HII_STRING_PROTOCOL) == 5 * 8);

// Located at start-up with the rest of the HII services, never called: no members declared.
struct EFI_HII_CONFIG_ROUTING_PROTOCOL;
struct EFI_HII_FONT_PROTOCOL;
struct EFI_HII_IMAGE_PROTOCOL;

inline constexpr EFI_PROTOCOL_GUID<EFI_HII_DATABASE_PROTOCOL> gEfiHiiDatabaseProtocolGuid = {
    {0xEF9FC172, 0xA1B2, 0x4693, {0xB3, 0x27, 0x6D, 0x32, 0xFC, 0x41, 0x60, 0x42}}};
inline constexpr EFI_PROTOCOL_GUID<EFI_HII_STRING_PROTOCOL> gEfiHiiStringProtocolGuid = {
    {0x0FD96974, 0x23AA, 0x4CDC, {0xB9, 0xCB, 0x98, 0xD1, 0x77, 0x50, 0x32, 0x2A}}};
inline constexpr EFI_PROTOCOL_GUID<EFI_HII_CONFIG_ROUTING_PROTOCOL>
    gEfiHiiConfigRoutingProtocolGuid = {
        {0x587E72D7, 0xCC50, 0x4F79, {0x82, 0x09, 0xCA, 0x29, 0x1F, 0xC1, 0xA1, 0x0F}}};
inline constexpr EFI_PROTOCOL_GUID<EFI_HII_FONT_PROTOCOL> gEfiHiiFontProtocolGuid = {
    {0xE9CA4775, 0x8657, 0x47FC, {0x97, 0xE7, 0x7E, 0xD6, 0x5A, 0x08, 0x43, 0x24}}};
inline constexpr EFI_PROTOCOL_GUID<EFI_HII_IMAGE_PROTOCOL> gEfiHiiImageProtocolGuid = {
    {0x31A6406A, 0x6BDF, 0x4E46, {0xB2, 0xA2, 0xEB, 0xAA, 0x89, 0xC4, 0x09, 0x20}}};
