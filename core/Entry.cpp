#include "core/Driver.h"
#include "firmware/BaseLib.h"
#include "firmware/DriverGuids.h"
#include "firmware/SmbiosLayout.h"
#include "sources/ManufacturingData.h"
#include "sources/VendorName.h"

EFI_STATUS PublishRecord(const UINT8 *Template, const CHAR8 *const *Strings) {
  if (gSmbios == nullptr) {
    return EFI_NOT_FOUND;
  }

  UINTN Length = Template[offsetof(SMBIOS_STRUCTURE_HEADER, Length)];
  // The formatted area, each string with its NUL, the set's closing NUL; an empty set still
  // ends in two NULs.
  UINTN Size = Length + 1;
  UINTN Slots = 0;
  for (; Strings != nullptr && Strings[Slots] != nullptr; Slots++) {
    Size += AsciiStrnLenS(Strings[Slots], MAX_STRING_LENGTH) + 1;
  }
  if (Slots == 0) {
    Size++;
  }

  // Zeroed, so the closing NUL (or both NULs of an empty set) is already in place.
  UINT8 *Record = static_cast<UINT8 *>(AllocateZeroPool(Size));
  if (Record == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Record, Template, Length);
  UINTN Offset = Length;
  for (UINTN Slot = 0; Slot < Slots; Slot++) {
    UINTN StringSize = AsciiStrnLenS(Strings[Slot], MAX_STRING_LENGTH) + 1;
    CopyMem(Record + Offset, Strings[Slot], StringSize);
    Offset += StringSize;
  }
#ifdef PLANTED_POOL_OVERRUN
  // A fault planted on purpose, for the test that EDK II's heap guard stops a pool overrun
  // (tests/edk2-boot.sh): 16 bytes written past the record's end reach past the pool's 8-byte
  // rounding into the guard page after it. Never in a build that ships.
  SetMem(Record + Size, 16, 0x5A);
#endif

  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_STATUS Status =
      gSmbios->Add(gSmbios, gImageHandle, &Handle, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(Record));
  FreePool(Record);
  return Status;
}

VOID ReleaseStrings(const CHAR8 **Strings) {
  if (Strings == nullptr) {
    return;
  }
  for (UINTN Slot = 0; Strings[Slot] != nullptr; Slot++) {
    FreePool(const_cast<CHAR8 *>(Strings[Slot]));
  }
}

VOID RunFillPass(const SMBIOS_RECORD_ENTRY *Table) {
  for (const SMBIOS_RECORD_ENTRY *Entry = Table; Entry->Template != nullptr; Entry++) {
    if (Entry->Fill != nullptr) {
      Entry->Fill();
    }
  }
}

VOID RunPublishPass(const SMBIOS_RECORD_ENTRY *Table) {
  for (const SMBIOS_RECORD_ENTRY *Entry = Table; Entry->Template != nullptr; Entry++) {
    // A record that cannot be added is left out; the others are still published.
    (VOID) PublishRecord(Entry->Template, Entry->Strings);
  }
}

VOID RunReleasePass(const SMBIOS_RECORD_ENTRY *Table) {
  for (const SMBIOS_RECORD_ENTRY *Entry = Table; Entry->Template != nullptr; Entry++) {
    if (Entry->Release != nullptr) {
      Entry->Release(Entry->Strings);
    }
  }
}

EFI_STATUS EFIAPI SmbiosIdentityDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;

  // Each pointer stays NULL when its protocol is missing; every user checks before calling.
  (VOID) LocateProtocolInterface(gEfiHiiStringProtocolGuid, &gHiiString);
  (VOID) LocateProtocolInterface(gEfiHiiDatabaseProtocolGuid, &gHiiDatabase);
  (VOID) LocateProtocolInterface(gEfiHiiConfigRoutingProtocolGuid, &gHiiConfigRouting);
  (VOID) LocateProtocolInterface(gEfiHiiFontProtocolGuid, &gHiiFont);
  (VOID) LocateProtocolInterface(gEfiHiiImageProtocolGuid, &gHiiImage);
  (VOID) LocateProtocolInterface(gEfiSmbiosProtocolGuid, &gSmbios);
  (VOID) LocateProtocolInterface(gPlatformServicesProtocolGuid, &gPlatformServices);

  LoadManufacturingData();
  RegisterStringPackages();

  RunFillPass(mRecordTable);
  RunPublishPass(mRecordTable);
  RunReleasePass(mRecordTable);

  ReleaseManufacturingData();

  if (gSmbios == nullptr) {
    // Nothing reached the SMBIOS table: announcing published records would be a lie.
    return EFI_NOT_FOUND;
  }

  EFI_HANDLE Handle = nullptr;
  return gBS->InstallMultipleProtocolInterfaces(&Handle, &gRecordsPublishedProtocolGuid.Guid,
                                                static_cast<VOID *>(nullptr),
                                                static_cast<VOID *>(nullptr));
}
