#include "boot/BootLib.h"
#include "boot/BootRecorder.h"

constinit efi::SYSTEM_TABLE *gBootST = nullptr;
constinit efi::BOOT_SERVICES *gBootBS = nullptr;
constinit efi::RUNTIME_SERVICES *gBootRT = nullptr;

namespace {

// Long enough for any line we build; a longer one is sent in pieces rather than cut.
constexpr UINTN LINE_CAPACITY = 160;
constinit CHAR16 mLine[LINE_CAPACITY + 3] = {};
constinit UINTN mLineLength = 0;

VOID Flush(BOOLEAN EndOfLine) {
  if (EndOfLine) {
    mLine[mLineLength++] = u'\r';
    mLine[mLineLength++] = u'\n';
  }
  mLine[mLineLength] = 0;
  if (gBootST != nullptr && gBootST->ConOut != nullptr && mLineLength != 0) {
    (VOID) gBootST->ConOut->OutputString(gBootST->ConOut, mLine);
  }
  mLineLength = 0;
}

VOID PutCharacter(CHAR16 Character) {
  if (mLineLength == LINE_CAPACITY) {
    Flush(false);
  }
  mLine[mLineLength++] = Character;
}

constexpr CHAR8 HEX_DIGITS[] = "0123456789ABCDEF";

}  // namespace

VOID BootLibInit(efi::SYSTEM_TABLE *SystemTable) {
  gBootST = SystemTable;
  gBootBS = SystemTable->BootServices;
  gBootRT = SystemTable->RuntimeServices;
  EnableTicks();
}

VOID Put(const CHAR8 *Text) {
  for (; *Text != 0; Text++) {
    PutCharacter(static_cast<CHAR16>(static_cast<UINT8>(*Text)));
  }
}

VOID PutHex(UINT64 Value, UINTN Digits) {
  CHAR8 Text[17];
  UINTN Count = 0;
  do {
    Text[Count++] = HEX_DIGITS[Value & 0xF];
    Value >>= 4;
  } while (Value != 0 && Count < 16);
  while (Count < Digits && Count < 16) {
    Text[Count++] = '0';
  }
  while (Count != 0) {
    PutCharacter(static_cast<CHAR16>(Text[--Count]));
  }
}

UINTN DecimalText(UINT64 Value, CHAR8 *Text) {
  CHAR8 Reversed[DECIMAL_DIGITS];
  UINTN Count = 0;
  do {
    Reversed[Count++] = static_cast<CHAR8>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  for (UINTN Index = 0; Index < Count; Index++) {
    Text[Index] = Reversed[Count - 1 - Index];
  }
  return Count;
}

VOID PutDecimal(UINT64 Value) {
  CHAR8 Text[DECIMAL_DIGITS];
  UINTN Count = DecimalText(Value, Text);
  for (UINTN Index = 0; Index < Count; Index++) {
    PutCharacter(static_cast<CHAR16>(Text[Index]));
  }
}

VOID PutStatus(EFI_STATUS Status) {
  Put(" ");
  PutHex(Status, 16);
}

VOID PutNumber(UINT64 Value) {
  Put(" ");
  PutDecimal(Value);
}

VOID PutGuid(const EFI_GUID &Guid) {
  PutHex(Guid.Data1, 8);
  Put("-");
  PutHex(Guid.Data2, 4);
  Put("-");
  PutHex(Guid.Data3, 4);
  Put("-");
  for (UINTN Index = 0; Index < 8; Index++) {
    if (Index == 2) {
      Put("-");
    }
    PutHex(Guid.Data4[Index], 2);
  }
}

VOID PutUcs2Text(const CHAR16 *Text, UINTN Characters) {
  for (UINTN Index = 0; Index < Characters; Index++) {
    CHAR16 Character = Text[Index];
    PutCharacter(Character > u' ' && Character < 0x7F ? Character : u'?');
  }
}

VOID Line() { Flush(true); }

VOID PutItem(const CHAR8 *Kind) {
  Put(BOOT_LOG_ITEM_START);
  Put(Kind);
}

VOID PutBlob(const VOID *Bytes, UINTN Length) {
  const UINT8 *Data = static_cast<const UINT8 *>(Bytes);
  for (UINTN Row = 0; Row < Length; Row += BOOT_LOG_HEX_BYTES_PER_LINE) {
    Put(BOOT_LOG_HEX_START);
    for (UINTN Index = Row; Index < Row + BOOT_LOG_HEX_BYTES_PER_LINE && Index < Length;
         Index++) {
      PutHex(Data[Index], 2);
    }
    Line();
  }
}

BOOLEAN SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return memcmp(&A, &B, sizeof(A)) == 0; }

UINTN Ucs2Length(const CHAR16 *Text, UINTN Limit) {
  UINTN Length = 0;
  while (Text != nullptr && Length < Limit && Text[Length] != 0) {
    Length++;
  }
  return Length;
}

UINTN AsciiLength(const CHAR8 *Text, UINTN Limit) {
  UINTN Length = 0;
  while (Text != nullptr && Length < Limit && Text[Length] != 0) {
    Length++;
  }
  return Length;
}

VOID *BootAllocate(UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(gBootBS->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
    return nullptr;
  }
  return Buffer;
}

VOID BootFree(VOID *Buffer) {
  if (Buffer != nullptr) {
    // Nothing to do about a buffer the firmware will not take back.
    (VOID) gBootBS->FreePool(Buffer);
  }
}

EFI_DEVICE_PATH_PROTOCOL *FileDevicePath(EFI_HANDLE Device, const CHAR16 *Path) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBootBS->HandleProtocol(Device, &efi::DEVICE_PATH_PROTOCOL_GUID, &Interface)) ||
      Interface == nullptr) {
    return nullptr;
  }
  const UINT8 *DevicePath = static_cast<const UINT8 *>(Interface);
  UINTN DeviceBytes = 0;
  for (;;) {
    const UINT8 *Node = DevicePath + DeviceBytes;
    UINTN NodeLength = static_cast<UINTN>(Node[2] | Node[3] << 8);
    if (Node[0] == efi::END_DEVICE_PATH_TYPE || NodeLength < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      break;
    }
    DeviceBytes += NodeLength;
  }

  UINTN PathBytes = (Ucs2Length(Path, 256) + 1) * sizeof(CHAR16);
  UINTN FileNodeBytes = sizeof(EFI_DEVICE_PATH_PROTOCOL) + PathBytes;
  UINTN Total = DeviceBytes + FileNodeBytes + sizeof(EFI_DEVICE_PATH_PROTOCOL);
  UINT8 *Result = static_cast<UINT8 *>(BootAllocate(Total));
  if (Result == nullptr) {
    return nullptr;
  }
  memcpy(Result, DevicePath, DeviceBytes);
  UINT8 *File = Result + DeviceBytes;
  File[0] = efi::MEDIA_DEVICE_PATH;
  File[1] = efi::MEDIA_FILEPATH_DP;
  File[2] = static_cast<UINT8>(FileNodeBytes & 0xFF);
  File[3] = static_cast<UINT8>(FileNodeBytes >> 8);
  memcpy(File + sizeof(EFI_DEVICE_PATH_PROTOCOL), Path, PathBytes);
  UINT8 *End = File + FileNodeBytes;
  End[0] = efi::END_DEVICE_PATH_TYPE;
  End[1] = efi::END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End[2] = sizeof(EFI_DEVICE_PATH_PROTOCOL);
  End[3] = 0;
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Result);
}

EFI_HANDLE ImageDevice(EFI_HANDLE Image) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBootBS->HandleProtocol(Image, &efi::LOADED_IMAGE_PROTOCOL_GUID, &Interface)) ||
      Interface == nullptr) {
    return nullptr;
  }
  return static_cast<efi::LOADED_IMAGE_PROTOCOL *>(Interface)->DeviceHandle;
}
