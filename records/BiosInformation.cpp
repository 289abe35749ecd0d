#include "records/RecordTemplates.h"
#include "firmware/BaseLib.h"
#include "firmware/DriverPcds.h"
#include "firmware/IdentityBlock.h"
#include "firmware/PlatformProtocols.h"
#include "firmware/SmbiosLayout.h"
#include "records/RecordStrings.h"
#include "records/Records.h"

namespace {

// The selector under which the platform keeps the BIOS build number.
constexpr UINTN BUILD_NUMBER_SELECTOR = 127;

// Room the formats below need beyond the family name, with plenty to spare.
constexpr UINTN FORMAT_ROOM = 200;

}  // namespace

VOID PublishBuildNumber(const FIRMWARE_VERSION_RECORD *Version) {
  BUILD_STRING_PROTOCOL *BuildString = nullptr;
  if (EFI_ERROR(LocateProtocolInterface(gBuildStringProtocolGuid, &BuildString))) {
    return;
  }
  // Five characters: four digits and the NUL; a longer number keeps its first four digits.
  constexpr UINTN Size = 5 * sizeof(CHAR16);
  CHAR16 *Text = static_cast<CHAR16 *>(AllocateZeroPool(Size));
  if (Text == nullptr) {
    return;
  }
  (VOID) UnicodeSPrint(Text, Size, u"%04d", static_cast<INT32>(Version->BuildNumber));
  // The platform's own business whether it took the string.
  (VOID) BuildString->SetBuildString(BUILD_NUMBER_SELECTOR, Text, BuildString);
  UINTN PcdSize = Size;
  (VOID) PcdSetPtrS(PcdBiosBuildString, &PcdSize, Text);
  FreePool(Text);
}

VOID FillBiosInformation() {
  UINT8 *Template = mBiosInformationTemplate;
  const CHAR8 **Strings = mBiosInformationStrings;
  const FIRMWARE_ID_BLOCK *Block = FirmwareIdBlock();
  const FIRMWARE_VERSION_RECORD &Version = Block->Version;

  // 16 MB and more is given by the extended size: 0x0020 is 32 MB.
  Template[offsetof(SMBIOS_BIOS_INFORMATION, BiosRomSize)] = 0xFF;
  Template[offsetof(SMBIOS_BIOS_INFORMATION, ExtendedBiosRomSize)] = 0x20;
  Template[offsetof(SMBIOS_BIOS_INFORMATION, ExtendedBiosRomSize) + 1] = 0x00;

  // PCD writes are the firmware's to keep or refuse: their statuses change nothing here.
  CHAR16 *Vendor = FillVendorSlot(&Strings[0]);
  if (Vendor != nullptr) {
    UINTN Size = (StrnLenS(Vendor, MAX_STRING_LENGTH) + 1) * sizeof(CHAR16);
    (VOID) PcdSetPtrS(PcdFirmwareVendorString, &Size, Vendor);
  }

  (VOID) PcdSet16S(PcdBiosVersionLead, Version.VersionLead);
  (VOID) PcdSet16S(PcdBiosMajorRelease, Version.MajorRelease);
  Template[offsetof(SMBIOS_BIOS_INFORMATION, SystemBiosMajorRelease)] =
      static_cast<UINT8>(Version.MajorRelease);
  Template[offsetof(SMBIOS_BIOS_INFORMATION, SystemBiosMinorRelease)] =
      static_cast<UINT8>(Version.MinorRelease);
  // Combined as they are, not masked to bytes.
  (VOID) PcdSet32S(PcdBiosPackedVersion,
                   (static_cast<UINT32>(Version.VersionLead) << 16) |
                       (static_cast<UINT32>(Version.MajorRelease) << 8) | Version.MinorRelease);

  // "XY9 Ver. 01.17.00". The family name ends at its NUL or with its 16 bytes, whichever comes
  // first: the release year follows it directly.
  UINTN FamilyLength = AsciiStrnLenS(Block->FamilyName, sizeof(Block->FamilyName));
  CHAR8 *VersionText = static_cast<CHAR8 *>(AllocateZeroPool(FamilyLength + FORMAT_ROOM + 1));
  if (VersionText != nullptr) {
    CopyMem(VersionText, Block->FamilyName, FamilyLength);
    (VOID) AsciiSPrint(VersionText + FamilyLength, FORMAT_ROOM + 1, " Ver. %02d.%02d.%02d",
                       static_cast<INT32>(Version.VersionLead),
                       static_cast<INT32>(Version.MajorRelease),
                       static_cast<INT32>(Version.MinorRelease));
    Strings[1] = VersionText;
  }

  CHAR8 *Date = static_cast<CHAR8 *>(AllocateZeroPool(FORMAT_ROOM));
  if (Date != nullptr) {
    (VOID) AsciiSPrint(Date, FORMAT_ROOM, "%02d/%02d/%04d", static_cast<INT32>(Block->ReleaseMonth),
                       static_cast<INT32>(Block->ReleaseDay),
                       static_cast<INT32>(Block->ReleaseYear));
    Strings[2] = Date;
  }

  PublishBuildNumber(&Version);
  FreeAndClear(&Vendor);
}
