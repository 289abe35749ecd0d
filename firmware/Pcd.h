// The PCD protocol of the DXE PCD driver: dynamic PCD access by token number.
#pragma once

#include "firmware/Uefi.h"

typedef UINT8(EFIAPI *PCD_PROTOCOL_GET8)(UINTN TokenNumber);
typedef UINT16(EFIAPI *PCD_PROTOCOL_GET16)(UINTN TokenNumber);
typedef UINT32(EFIAPI *PCD_PROTOCOL_GET32)(UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_PROTOCOL_GET64)(UINTN TokenNumber);
typedef VOID *(EFIAPI *PCD_PROTOCOL_GET_POINTER)(UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *PCD_PROTOCOL_GET_BOOLEAN)(UINTN TokenNumber);
typedef UINTN(EFIAPI *PCD_PROTOCOL_GET_SIZE)(UINTN TokenNumber);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET8)(UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET16)(UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET32)(UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET64)(UINTN TokenNumber, UINT64 Value);
// SizeOfBuffer is in/out: on EFI_INVALID_PARAMETER it reports the token's maximum size.
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_POINTER)(UINTN TokenNumber, UINTN *SizeOfBuffer,
                                                     VOID *Buffer);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_BOOLEAN)(UINTN TokenNumber, BOOLEAN Value);

// The members, as listed in firmware/Uefi.h. The Ex members (by token space), the callbacks and
// the token walk have no caller here.
#define PCD_PROTOCOL_SLOTS(DRIVER, OTHER)      \
  OTHER(VOID *, SetSku)                        \
  OTHER(PCD_PROTOCOL_GET8, Get8)               \
  DRIVER(PCD_PROTOCOL_GET16, Get16)            \
  OTHER(PCD_PROTOCOL_GET32, Get32)             \
  OTHER(PCD_PROTOCOL_GET64, Get64)             \
  OTHER(PCD_PROTOCOL_GET_POINTER, GetPtr)      \
  OTHER(PCD_PROTOCOL_GET_BOOLEAN, GetBool)     \
  OTHER(PCD_PROTOCOL_GET_SIZE, GetSize)        \
  OTHER(VOID *, Get8Ex)                        \
  OTHER(VOID *, Get16Ex)                       \
  OTHER(VOID *, Get32Ex)                       \
  OTHER(VOID *, Get64Ex)                       \
  OTHER(VOID *, GetPtrEx)                      \
  OTHER(VOID *, GetBoolEx)                     \
  OTHER(VOID *, GetSizeEx)                     \
  OTHER(PCD_PROTOCOL_SET8, Set8)               \
  DRIVER(PCD_PROTOCOL_SET16, Set16)            \
  DRIVER(PCD_PROTOCOL_SET32, Set32)            \
  OTHER(PCD_PROTOCOL_SET64, Set64)             \
  DRIVER(PCD_PROTOCOL_SET_POINTER, SetPtr)     \
  OTHER(PCD_PROTOCOL_SET_BOOLEAN, SetBool)     \
  OTHER(VOID *, Set8Ex)                        \
  OTHER(VOID *, Set16Ex)                       \
  OTHER(VOID *, Set32Ex)                       \
  OTHER(VOID *, Set64Ex)                       \
  OTHER(VOID *, SetPtrEx)                      \
  OTHER(VOID *, SetBoolEx)                     \
  OTHER(VOID *, CallbackOnSet)                 \
  OTHER(VOID *, CancelCallback)                \
  OTHER(VOID *, GetNextToken)                  \
  OTHER(VOID *, GetNextTokenSpace)

struct PCD_PROTOCOL {
  EFI_DRIVER_VIEW(PCD_PROTOCOL_SLOTS)
};
static_assert(offsetof(PCD_PROTOCOL, Get16) == 0x10);
static_assert(offsetof(PCD_PROTOCOL, GetSize) == 0x38);
static_assert(offsetof(PCD_PROTOCOL, Set8) == 0x78);
static_assert(offsetof(PCD_PROTOCOL, Set16) == 0x80);
static_assert(offsetof(PCD_PROTOCOL, Set32) == 0x88);
static_assert(offsetof(PCD_PROTOCOL, SetPtr) == 0x98);
static_assert(offsetof(PCD_PROTOCOL, SetBool) == 0xA0);
static_assert(sizeof(PCD_PROTOCOL) == 31 * 8);

inline constexpr EFI_PROTOCOL_GUID<PCD_PROTOCOL> gPcdProtocolGuid = {
    {0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}}};
