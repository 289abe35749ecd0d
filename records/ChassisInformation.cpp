#include "records/RecordTemplates.h"
#include "firmware/BaseLib.h"
#include "firmware/DriverVariables.h"
#include "records/RecordStrings.h"
#include "records/Records.h"
#include "sources/ManufacturingData.h"
#include "sources/TagsRecord.h"

VOID FillChassisInformation() {
  const CHAR8 **Strings = mChassisInformationStrings;

  CHAR16 *Vendor = FillVendorSlot(&Strings[0]);
  static constexpr FIELD_SLOT Fields[] = {
      {1, 0, 0},  // Version: no source
      MudFieldSlot(2, "SerialNumber"),
  };
  FillFieldSlots(Strings, Fields, ARRAY_SIZE(Fields));

  // A shorter variable leaves the rest zero; a larger one is not this layout and is not read.
  TAGS_RECORD *Tags = static_cast<TAGS_RECORD *>(AllocateZeroPool(sizeof(TAGS_RECORD)));
  BOOLEAN HaveTags = false;
  if (Tags != nullptr) {
    UINTN Size = sizeof(TAGS_RECORD);
    HaveTags =
        !EFI_ERROR(gRT->GetVariable(TAGS_VARIABLE_NAME, &gTagsVariableGuid, nullptr, &Size, Tags));
  }
  constexpr UINTN ASSET_TAG_WIDTH = FindIdentityField(TAGS_RECORD_LAYOUT, "AssetTag")->Width;
  FillFieldSlot(&Strings[3], HaveTags ? Tags->AssetTag : nullptr, ASSET_TAG_WIDTH);

  FreeAndClear(&Tags);
  FreeAndClear(&Vendor);
}
