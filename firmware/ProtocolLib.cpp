#include "firmware/BaseLib.h"

EFI_STATUS LocateProtocolPointer(const EFI_GUID *Protocol, VOID **Found) {
  *Found = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(Protocol, nullptr, Found);
  if (EFI_ERROR(Status)) {
    *Found = nullptr;
  } else if (*Found == nullptr) {
    // A firmware that reports success without an interface has not found one either.
    Status = EFI_NOT_FOUND;
  }
  return Status;
}
