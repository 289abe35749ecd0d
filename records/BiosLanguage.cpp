#include "records/RecordTemplates.h"
#include "firmware/BaseLib.h"
#include "firmware/PlatformProtocols.h"
#include "firmware/SmbiosLayout.h"
#include "records/Records.h"

VOID FillBiosLanguage() {
  LANGUAGE_INDEX_PROTOCOL *LanguageIndex = nullptr;
  if (EFI_ERROR(LocateProtocolInterface(gLanguageIndexProtocolGuid, &LanguageIndex))) {
    return;
  }
  UINT8 Index = 0;
  if (EFI_ERROR(LanguageIndex->GetLanguageIndex(&Index))) {
    return;
  }
  // An index past the list would name a string the record does not carry: keep "enUS".
  if (Index >= BIOS_LANGUAGE_SLOTS) {
    return;
  }
  mBiosLanguageTemplate[offsetof(SMBIOS_BIOS_LANGUAGE_INFORMATION, CurrentLanguage)] =
      static_cast<UINT8>(Index + 1);
}
