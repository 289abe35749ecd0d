#include "firmware/BaseLib.h"

VOID *AllocatePool(UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
    return nullptr;
  }
  return Buffer;
}

VOID *AllocateZeroPool(UINTN Size) {
  VOID *Buffer = AllocatePool(Size);
  if (Buffer != nullptr) {
    ZeroMem(Buffer, Size);
  }
  return Buffer;
}

VOID *AllocateCopyPool(UINTN Size, const VOID *Source) {
  VOID *Buffer = AllocatePool(Size);
  if (Buffer != nullptr) {
    CopyMem(Buffer, Source, Size);
  }
  return Buffer;
}

// Called from everywhere: one copy in the image rather than one in each caller.
OUT_OF_LINE VOID FreePool(VOID *Buffer) {
  // Freeing a buffer this driver allocated cannot fail in a way the driver could act on.
  (VOID) gBS->FreePool(Buffer);
}

OUT_OF_LINE VOID FreePointerAndClear(VOID **Pointer) {
  if (*Pointer != nullptr) {
    FreePool(*Pointer);
    *Pointer = nullptr;
  }
}

VOID CopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
  __builtin_memmove(Destination, Source, Length);
}

VOID SetMem(VOID *Buffer, UINTN Length, UINT8 Value) { __builtin_memset(Buffer, Value, Length); }

VOID ZeroMem(VOID *Buffer, UINTN Length) { SetMem(Buffer, Length, 0); }

BOOLEAN IsMemFilledWith(const VOID *Buffer, UINTN Length, UINT8 Value) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Buffer);
  while (Length != 0 && Bytes[Length - 1] == Value) {
    Length--;
  }
  return Length == 0;
}
