#include "firmware/BaseLib.h"

EFI_STATUS GetVariable2(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Value, UINTN *Size) {
  *Value = nullptr;
  *Size = 0;

  UINTN DataSize = 0;
  EFI_STATUS Status = gRT->GetVariable(Name, Guid, nullptr, &DataSize, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    // A variable always holds data, so the size query cannot succeed.
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }

  VOID *Data = AllocatePool(DataSize);
  if (Data == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The variable may change between the two calls; the read reports the size it used.
  UINTN ReadSize = DataSize;
  Status = gRT->GetVariable(Name, Guid, nullptr, &ReadSize, Data);
  if (EFI_ERROR(Status) || ReadSize > DataSize) {
    FreePool(Data);
    return EFI_ERROR(Status) ? Status : EFI_BAD_BUFFER_SIZE;
  }
  *Value = Data;
  *Size = ReadSize;
  return EFI_SUCCESS;
}
