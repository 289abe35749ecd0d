// What the boot test's programs share: the firmware tables they were handed, console lines in
// the form the host side parses, and a few memory and text helpers. Each program calls
// BootLibInit first thing in its entry.
//
// Output lines that matter are the serial log's items and markers (boot/LogItems.h, which
// names them and gives each item's format). The console passes the text to the serial port as
// it is: nothing is wrapped or inserted, whatever the line's length.
#pragma once

#include "boot/BootUefi.h"
#include "boot/LogItems.h"
#include "firmware/DriverVariables.h"

extern efi::SYSTEM_TABLE *gBootST;
extern efi::BOOT_SERVICES *gBootBS;
extern efi::RUNTIME_SERVICES *gBootRT;

VOID BootLibInit(efi::SYSTEM_TABLE *SystemTable);

// One output line, built up piece by piece and sent with Line().
VOID Put(const CHAR8 *Text);
VOID PutHex(UINT64 Value, UINTN Digits);  // upper case, zero-padded to Digits
VOID PutDecimal(UINT64 Value);
VOID PutGuid(const EFI_GUID &Guid);  // XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX
// Printable ASCII as it is, anything else as "?"; the text has no spaces in what we print.
VOID PutUcs2Text(const CHAR16 *Text, UINTN Characters);
VOID Line();
// An item's start: "@@ " and its kind, one of boot/LogItems.h's.
VOID PutItem(const CHAR8 *Kind);
// One more field: a space, then a status in hex or a number in decimal.
VOID PutStatus(EFI_STATUS Status);
VOID PutNumber(UINT64 Value);
// The bytes as "@@+ " lines, BOOT_LOG_HEX_BYTES_PER_LINE to a line.
VOID PutBlob(const VOID *Bytes, UINTN Length);

// Value in decimal, most significant digit first, into Text (room for DECIMAL_DIGITS); no NUL.
// Returns the number of digits.
inline constexpr UINTN DECIMAL_DIGITS = 20;
UINTN DecimalText(UINT64 Value, CHAR8 *Text);

BOOLEAN SameGuid(const EFI_GUID &A, const EFI_GUID &B);
UINTN Ucs2Length(const CHAR16 *Text, UINTN Limit);
UINTN AsciiLength(const CHAR8 *Text, UINTN Limit);

// Pool memory; NULL when the firmware refused.
VOID *BootAllocate(UINTN Size);
VOID BootFree(VOID *Buffer);

// The file path device path of Path on the device that carries Device's device path: the
// device's nodes, a file path node, the end node. NULL when the device has no path or memory
// ran out.
EFI_DEVICE_PATH_PROTOCOL *FileDevicePath(EFI_HANDLE Device, const CHAR16 *Path);

// The handle an image was loaded from, or NULL.
EFI_HANDLE ImageDevice(EFI_HANDLE Image);

// Swaps the interface on the handle that carries Guid for Wrapper, a copy of the original with
// the members Patch replaces. The original's address is kept in *Original.
template <typename Interface>
EFI_STATUS WrapProtocol(const EFI_GUID &Guid, Interface **Original, Interface *Wrapper,
                        VOID (*Patch)(Interface *));

extern "C" {
void *memcpy(void *Destination, const void *Source, size_t Length);
void *memset(void *Buffer, int Value, size_t Length);
int memcmp(const void *Left, const void *Right, size_t Length);
}

template <typename Interface>
EFI_STATUS WrapProtocol(const EFI_GUID &Guid, Interface **Original, Interface *Wrapper,
                        VOID (*Patch)(Interface *)) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status =
      gBootBS->LocateHandleBuffer(ByProtocol, &Guid, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Found = nullptr;
  Status = Count == 0 ? EFI_NOT_FOUND : gBootBS->HandleProtocol(Handles[0], &Guid, &Found);
  if (!EFI_ERROR(Status)) {
    *Original = static_cast<Interface *>(Found);
    memcpy(Wrapper, Found, sizeof(Interface));
    Patch(Wrapper);
    Status = gBootBS->ReinstallProtocolInterface(Handles[0], &Guid, Found, Wrapper);
  }
  BootFree(Handles);
  return Status;
}
