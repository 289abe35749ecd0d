#include "core/RecordTable.h"
#include "firmware/BaseLib.h"
#include "firmware/DriverGuids.h"
#include "records/RecordStrings.h"
#include "records/Records.h"
#include "sources/ManufacturingData.h"

namespace {

// The tags record "QV_TAGS": the asset tag, then fields this driver does not read.
struct TAGS_RECORD {
  CHAR16 AssetTag[81];
  UINT8 Reserved[162];
};
static_assert(sizeof(TAGS_RECORD) == 324);

}  // namespace

VOID FillChassisInformation() {
  const CHAR8 **Strings = mChassisInformationStrings;

  CHAR16 *Vendor = FillVendorSlot(&Strings[0]);
  static constexpr FIELD_SLOT Fields[] = {
      {1, 0, 0},  // Version: no source
      {2, 33, offsetof(MUD_RECORD, SerialNumber)},
  };
  FillFieldSlots(Strings, Fields, ARRAY_SIZE(Fields));

  // A shorter variable leaves the rest zero; a larger one is not this layout and is not read.
  TAGS_RECORD *Tags = static_cast<TAGS_RECORD *>(AllocateZeroPool(sizeof(TAGS_RECORD)));
  BOOLEAN HaveTags = false;
  if (Tags != nullptr) {
    UINTN Size = sizeof(TAGS_RECORD);
    HaveTags = !EFI_ERROR(gRT->GetVariable(u"QV_TAGS", &gTagsVariableGuid, nullptr, &Size, Tags));
  }
  FillFieldSlot(&Strings[3], HaveTags ? Tags->AssetTag : nullptr, 81);

  FreeAndClear(&Tags);
  FreeAndClear(&Vendor);
}
