#include "firmware/BaseLib.h"

EFI_STATUS LocateProtocolPointer(const EFI_GUID *Protocol, VOID **Found) {
  VOID *Raw = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(Protocol, nullptr, &Raw);
  *Found = EFI_ERROR(Status) ? nullptr : Raw;
  // A firmware that reports success without an interface has not found one either.
  return (*Found == nullptr && !EFI_ERROR(Status)) ? EFI_NOT_FOUND : Status;
}
