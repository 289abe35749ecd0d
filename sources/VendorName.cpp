#include "sources/VendorName.h"

#include "firmware/DriverGuids.h"
#include "firmware/HiiLib.h"
#include "resources/StringPackages.h"
#include "resources/VendorStrings.h"

VOID RegisterStringPackages() {
  // A failed registration shows later, as a vendor name that cannot be found.
  (VOID) HiiAddPackages(&gDriverPackageListGuid, nullptr, DriverStringPackages(),
                        static_cast<const UINT8 *>(nullptr));
}

CHAR16 *GetVendorName() {
  EFI_HII_HANDLE *Handles = HiiGetHiiHandles(&gDriverPackageListGuid);
  if (Handles == nullptr) {
    return nullptr;
  }
  // Should the list be registered twice, the first one in the database is the one used.
  EFI_HII_HANDLE Handle = Handles[0];
  FreePool(Handles);
  return HiiGetString(Handle, VENDOR_NAME_STRING_ID, nullptr);
}

CHAR8 *VendorNameToSmbiosString(const CHAR16 *Vendor) {
  if (Vendor == nullptr) {
    return nullptr;
  }
  UINTN Length = StrnLenS(Vendor, MAX_STRING_LENGTH);
  CHAR8 *Text = static_cast<CHAR8 *>(AllocateZeroPool(Length + 1));
  if (Text != nullptr) {
    // Sized for the text and its NUL, so the conversion cannot fail.
    (VOID) UnicodeStrToAsciiStrS(Vendor, Text, Length + 1);
  }
  return Text;
}
