// The driver-wide globals and the base library functions the driver calls: pool memory,
// memory and string helpers, formatted printing, variables and dynamic PCD access.
#pragma once

#include <stdarg.h>

#include "firmware/Uefi.h"

// Set at entry, before anything else runs.
extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

// The protocols located at entry; each stays NULL when its protocol is not installed, and every
// user checks before calling.
struct EFI_HII_STRING_PROTOCOL;
struct EFI_HII_DATABASE_PROTOCOL;
struct EFI_HII_CONFIG_ROUTING_PROTOCOL;
struct EFI_HII_FONT_PROTOCOL;
struct EFI_HII_IMAGE_PROTOCOL;
struct EFI_SMBIOS_PROTOCOL;
struct PLATFORM_SERVICES_PROTOCOL;
extern EFI_HII_STRING_PROTOCOL *gHiiString;
extern EFI_HII_DATABASE_PROTOCOL *gHiiDatabase;
extern EFI_HII_CONFIG_ROUTING_PROTOCOL *gHiiConfigRouting;
extern EFI_HII_FONT_PROTOCOL *gHiiFont;
extern EFI_HII_IMAGE_PROTOCOL *gHiiImage;
extern EFI_SMBIOS_PROTOCOL *gSmbios;
extern PLATFORM_SERVICES_PROTOCOL *gPlatformServices;

// Longest string, in characters, the string functions accept as a capacity or measure to.
inline constexpr UINTN MAX_STRING_LENGTH = 1000000;

// The number of elements of an array.
template <typename T, UINTN N>
constexpr UINTN ARRAY_SIZE(const T (&)[N]) {
  return N;
}

// ---------------------------------------------------------------------------------------------
// Pool memory. All of it is boot-services data; NULL means the firmware refused.

VOID *AllocatePool(UINTN Size);
VOID *AllocateZeroPool(UINTN Size);
VOID *AllocateCopyPool(UINTN Size, const VOID *Source);
VOID FreePool(VOID *Buffer);

// Frees *Pointer when it is set and clears it.
VOID FreePointerAndClear(VOID **Pointer);

template <typename T>
VOID FreeAndClear(T **Pointer) {
  // Any object pointer shares its representation with a VOID pointer.
  FreePointerAndClear(static_cast<VOID **>(static_cast<VOID *>(Pointer)));
}

VOID CopyMem(VOID *Destination, const VOID *Source, UINTN Length);
VOID SetMem(VOID *Buffer, UINTN Length, UINT8 Value);
VOID ZeroMem(VOID *Buffer, UINTN Length);
// True when the Length bytes at Buffer all equal Value.
BOOLEAN IsMemFilledWith(const VOID *Buffer, UINTN Length, UINT8 Value);

// ---------------------------------------------------------------------------------------------
// Strings. Capacities are in characters and include the terminating NUL.

// Characters before the first NUL, looking at no more than MaxSize characters: MaxSize when
// there is no NUL among them, 0 for a NULL string or a MaxSize of 0.
UINTN StrnLenS(const CHAR16 *String, UINTN MaxSize);
UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxSize);

// EFI_INVALID_PARAMETER for NULL pointers or a capacity of 0 or above MAX_STRING_LENGTH,
// EFI_BUFFER_TOO_SMALL when the result and its NUL do not fit, EFI_ACCESS_DENIED when source and
// destination overlap. The destination is untouched on any failure.
EFI_STATUS StrCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source);
EFI_STATUS StrCatS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source);

// How the driver narrows one UCS-2 character: a character 8 bits cannot hold becomes '?', since
// keeping its low byte would make up another character (U+0141 would read 'A') or a NUL
// (U+0100) that ends the text early.
constexpr CHAR8 NarrowCharacter(CHAR16 Character) {
  return Character > 0xFF ? '?' : static_cast<CHAR8>(Character);
}

// Narrows UCS-2 text to 8-bit text into DestMax bytes, with the failures of StrCpyS. Characters
// up to U+00FF keep their value; any other becomes '?'.
EFI_STATUS UnicodeStrToAsciiStrS(const CHAR16 *Source, CHAR8 *Destination, UINTN DestMax);

// ---------------------------------------------------------------------------------------------
// Formatted printing. BufferSize is in bytes. The output is cut to the buffer's capacity minus
// one character and always NUL-terminated; the result is the number of characters written
// before the NUL. Conversions: %a (CHAR8 string), %d (INT32), %x (UINT32, digits A-F in upper
// case) and %%, each with an optional zero-padded width ("%04x").

UINTN AsciiSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, ...);
UINTN UnicodeSPrint(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString, ...);
UINTN AsciiVSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString,
                   va_list Marker);
UINTN UnicodeVSPrint(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString,
                     va_list Marker);

// ---------------------------------------------------------------------------------------------
// Variables

// Reads a variable of unknown size into a new pool buffer (not zeroed) that the caller frees.
// On failure *Value is NULL, *Size is 0 and no buffer remains.
EFI_STATUS GetVariable2(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Value, UINTN *Size);

// ---------------------------------------------------------------------------------------------
// Protocols

// Locates the first instance of a protocol; *Found is NULL unless it was found.
EFI_STATUS LocateProtocolPointer(const EFI_GUID *Protocol, VOID **Found);

// The same, typed by the protocol's GUID.
template <typename Interface>
EFI_STATUS LocateProtocolInterface(const EFI_PROTOCOL_GUID<Interface> &Protocol,
                                   Interface **Found) {
  // An interface pointer and a VOID pointer share their representation.
  return LocateProtocolPointer(&Protocol.Guid, reinterpret_cast<VOID **>(Found));
}

// ---------------------------------------------------------------------------------------------
// Dynamic PCDs, through the PCD protocol. The protocol is located on first use and kept; a
// failed location is tried again on the next access. Without the protocol a read gives 0 and a
// write EFI_NOT_FOUND.

struct PCD_PROTOCOL;
PCD_PROTOCOL *GetPcdProtocol();
UINT16 PcdGet16(UINTN TokenNumber);
EFI_STATUS PcdSet16S(UINTN TokenNumber, UINT16 Value);
EFI_STATUS PcdSet32S(UINTN TokenNumber, UINT32 Value);
EFI_STATUS PcdSetPtrS(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
