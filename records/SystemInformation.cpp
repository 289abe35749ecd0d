#include "records/RecordTemplates.h"
#include "firmware/BaseLib.h"
#include "firmware/DriverVariables.h"
#include "firmware/PlatformProtocols.h"
#include "firmware/SmbiosLayout.h"
#include "records/RecordStrings.h"
#include "records/Records.h"
#include "sources/ManufacturingData.h"

namespace {

constexpr UINTN UUID_SIZE = sizeof(SMBIOS_SYSTEM_INFORMATION::Uuid);
constexpr UINTN UUID_OFFSET = offsetof(SMBIOS_SYSTEM_INFORMATION, Uuid);

// A UUID manufacturing never set, or an override that overrides nothing: all bytes 0xFF.
BOOLEAN IsBlankUuid(const VOID *Uuid) { return IsMemFilledWith(Uuid, UUID_SIZE, 0xFF); }

}  // namespace

VOID FillSystemInformation() {
  const CHAR8 **Strings = mSystemInformationStrings;
  MUD_RECORD *Record = gMudRecord;

  CHAR16 *Vendor = FillVendorSlot(&Strings[0]);
  static constexpr FIELD_SLOT Fields[] = {
      MudFieldSlot(1, "ProductName"),
      {2, 0, 0},  // Version: no source
      MudFieldSlot(3, "SerialNumber"),
      MudFieldSlot(4, "SkuNumber"),
      MudFieldSlot(5, "Family"),
  };
  FillFieldSlots(Strings, Fields, ARRAY_SIZE(Fields));

  // Without the record there is no UUID: the template's zeros say so.
  UINT8 *Uuid = Record ? static_cast<UINT8 *>(AllocatePool(UUID_SIZE)) : nullptr;
  if (Uuid != nullptr) {
    if (IsBlankUuid(Record->SystemUuid)) {
      // First boot after manufacturing: the platform makes the UUID, and it is kept from now on.
      // A failed fill may have written part of a UUID: the bytes go back to blank, so nothing
      // half-made is published or kept, and the next boot tries again.
      if (gPlatformServices != nullptr && gPlatformServices->FillUuid != nullptr &&
          EFI_ERROR(gPlatformServices->FillUuid(Record->SystemUuid, UUID_SIZE, Record))) {
        SetMem(Record->SystemUuid, UUID_SIZE, 0xFF);
      }
      // A failed write only means the UUID is made again on the next boot.
      (VOID) gRT->SetVariable(MUD_VARIABLE_NAME, &gMudVariableGuid, DRIVER_VARIABLE_ATTRIBUTES,
                              sizeof(MUD_RECORD), Record);
    }

    // The override counts only when it holds a whole, set UUID.
    VOID *Override = nullptr;
    UINTN OverrideSize = 0;
    EFI_STATUS Status =
        GetVariable2(UUID_OVERRIDE_VARIABLE_NAME, &gMudVariableGuid, &Override, &OverrideSize);
    if (!EFI_ERROR(Status) && Override != nullptr && OverrideSize >= UUID_SIZE &&
        !IsBlankUuid(Override)) {
      CopyMem(Uuid, Override, UUID_SIZE);
    } else {
      CopyMem(Uuid, Record->SystemUuid, UUID_SIZE);
    }
    FreeAndClear(&Override);

    CopyMem(mSystemInformationTemplate + UUID_OFFSET, Uuid, UUID_SIZE);
    FreePool(Uuid);
  }

  FreeAndClear(&Vendor);
}
