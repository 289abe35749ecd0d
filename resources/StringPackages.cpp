// The packages of VendorStrings.h as UEFI HII string packages. Most of their 1143 bytes are the
// same header and the same vendor name over and over; the image carries only what differs from
// one language to the next (code and language name) and the vendor name once, packed at compile
// time, and lays the packages out when they are asked for.
#include "resources/StringPackages.h"

#include "firmware/BaseLib.h"
#include "firmware/Hii.h"
#include "resources/VendorStrings.h"

namespace {

template <typename CharT>
constexpr UINTN Length(const CharT *Text) {
  UINTN Count = 0;
  while (Text[Count] != 0) {
    Count++;
  }
  return Count;
}

// The fixed header, then the language code and its NUL.
constexpr UINTN HeaderSize(const DRIVER_LANGUAGE &Language) {
  return sizeof(EFI_HII_STRING_PACKAGE_HDR) + Length(Language.Code) + 1;
}

// A UCS-2 string block: its type byte, then the text and its NUL.
constexpr UINTN StringBlockSize(const CHAR16 *Text) { return 1 + 2 * (Length(Text) + 1); }

// What differs from one language's package to the next: the code, then the language name's block.
constexpr UINTN LanguageBytes(const DRIVER_LANGUAGE &Language) {
  return Length(Language.Code) + 1 + StringBlockSize(Language.Name);
}

// The header, the language's own bytes, the vendor name's block and the end block.
constexpr UINTN VENDOR_BYTES = StringBlockSize(VENDOR_NAME) + 1;
constexpr UINTN PackageSize(const DRIVER_LANGUAGE &Language) {
  return sizeof(EFI_HII_STRING_PACKAGE_HDR) + LanguageBytes(Language) + VENDOR_BYTES;
}

constexpr UINTN ArraySize() {
  UINTN Size = sizeof(UINT32);
  for (const DRIVER_LANGUAGE &Language : mDriverLanguages) {
    Size += PackageSize(Language);
  }
  return Size;
}

// Per language: its package's size and its header's size, one byte each (kept rather than
// measured again at start-up), then the language's own bytes as they stand in the package.
constexpr UINTN PACKED_SIZES = 2;

constexpr BOOLEAN SizesFitInAByte() {
  for (const DRIVER_LANGUAGE &Language : mDriverLanguages) {
    if (PackageSize(Language) > 0xFF) {
      return false;
    }
  }
  return true;
}
static_assert(SizesFitInAByte(), "a package's size no longer fits its packed byte");

constexpr UINTN PackedSize() {
  UINTN Size = 0;
  for (const DRIVER_LANGUAGE &Language : mDriverLanguages) {
    Size += PACKED_SIZES + LanguageBytes(Language);
  }
  return Size;
}

struct PACKED_LANGUAGES {
  UINT8 Bytes[PackedSize()];
  // The vendor name's block and the end block, the tail of every package.
  UINT8 Vendor[VENDOR_BYTES];
};

struct PACKER {
  UINT8 *Bytes;
  UINTN Offset;

  constexpr VOID Byte(UINTN Value) { Bytes[Offset++] = static_cast<UINT8>(Value); }
  constexpr VOID StringBlock(const CHAR16 *Text) {
    Byte(EFI_HII_SIBT_STRING_UCS2);
    for (UINTN Index = 0; Index <= Length(Text); Index++) {
      Byte(Text[Index] & 0xFF);
      Byte(Text[Index] >> 8);
    }
  }
};

constexpr PACKED_LANGUAGES PackLanguages() {
  PACKED_LANGUAGES Packed = {};
  PACKER Out = {Packed.Bytes, 0};
  for (const DRIVER_LANGUAGE &Language : mDriverLanguages) {
    Out.Byte(PackageSize(Language));
    Out.Byte(HeaderSize(Language));
    for (UINTN Index = 0; Index <= Length(Language.Code); Index++) {
      Out.Byte(static_cast<UINT8>(Language.Code[Index]));
    }
    Out.StringBlock(Language.Name);
  }
  PACKER Tail = {Packed.Vendor, 0};
  Tail.StringBlock(VENDOR_NAME);
  Tail.Byte(EFI_HII_SIBT_END);
  return Packed;
}

constinit const PACKED_LANGUAGES mPackedLanguages = PackLanguages();

// Fifteen packages of 71 to 83 bytes and the length itself.
static_assert(ArraySize() == 1143);
constinit UINT8 mPackages[ArraySize()] = {};

}  // namespace

const UINT8 *DriverStringPackages() {
  UINT32 Total = sizeof(mPackages);
  CopyMem(mPackages, &Total, sizeof(Total));
  UINT8 *Package = mPackages + sizeof(Total);
  const UINT8 *Packed = mPackedLanguages.Bytes;
  for (UINTN Language = 0; Language < ARRAY_SIZE(mDriverLanguages); Language++) {
    UINTN Size = Packed[0];
    UINTN Own = Size - sizeof(EFI_HII_STRING_PACKAGE_HDR) - VENDOR_BYTES;
    EFI_HII_STRING_PACKAGE_HDR Header = {};
    Header.Header = HiiPackageHeader(static_cast<UINT32>(Size), EFI_HII_PACKAGE_STRINGS);
    Header.HdrSize = Packed[1];
    Header.StringInfoOffset = Packed[1];
    Header.LanguageName = 1;  // string 1 names the language
    CopyMem(Package, &Header, sizeof(Header));
    Package += sizeof(Header);
    CopyMem(Package, Packed + PACKED_SIZES, Own);
    Package += Own;
    CopyMem(Package, mPackedLanguages.Vendor, VENDOR_BYTES);
    Package += VENDOR_BYTES;
    Packed += PACKED_SIZES + Own;
  }
  return mPackages;
}
