#include "records/RecordTemplates.h"
#include "firmware/BaseLib.h"
#include "firmware/DriverPcds.h"
#include "records/RecordStrings.h"
#include "records/Records.h"
#include "sources/ManufacturingData.h"

namespace {
constexpr UINTN PRODUCT_BUFFER_SIZE = 200;
}  // namespace

VOID FillBaseboardInformation() {
  const CHAR8 **Strings = mBaseboardInformationStrings;

  CHAR16 *Vendor = FillVendorSlot(&Strings[0]);

  // The board's product value, as four hexadecimal digits; 0 means the platform has none.
  if (PcdGet16(PcdBaseboardProductId) != 0) {
    CHAR8 *Product = static_cast<CHAR8 *>(AllocateZeroPool(PRODUCT_BUFFER_SIZE));
    if (Product != nullptr) {
      (VOID) AsciiSPrint(Product, PRODUCT_BUFFER_SIZE, "%04x",
                         static_cast<UINT32>(PcdGet16(PcdBaseboardProductId)));
      Strings[1] = Product;
    }
  } else {
    FillFieldSlot(&Strings[1], nullptr, 0);
  }

  static constexpr FIELD_SLOT Fields[] = {
      {2, 0, 0},  // Version: no source
      MudFieldSlot(3, "BoardSerialNumber"),
      {4, 0, 0},  // Asset Tag: no source
      {5, 0, 0},  // Location in Chassis: no source
  };
  FillFieldSlots(Strings, Fields, ARRAY_SIZE(Fields));

  FreeAndClear(&Vendor);
}
