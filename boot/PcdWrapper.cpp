#include "boot/PcdWrapper.h"

#include "boot/BootLib.h"
#include "boot/Meter.h"
#include "boot/Recorder.h"
#include "firmware/DriverPcds.h"
#include "firmware/GuidText.h"
#include "firmware/Pcd.h"

#ifndef BOOT_DRIVER_FILE
#error "BOOT_DRIVER_FILE must be the driver's file name, FFS_NAME of the Makefile, as text"
#endif

namespace {

// ---------------------------------------------------------------------------------------------
// Who calls. The driver's token numbers are numbers of the platform that declares them; OVMF's
// own PCD database numbers its tokens from 1 in its build's order, and its drivers call them
// through the same protocol (OVMF's video drivers set token 58, PcdVideoResolutionSource, while
// the flash image's platform driver already serves the driver's 58). So a token is served only
// to the driver's image: the call's return address lies in a loaded image, and that image is
// the driver's. Every other caller's call goes to OVMF as it came, whatever its number.

consteval EFI_GUID GuidOfText(const CHAR8 (&Text)[GUID_TEXT_LENGTH + 1]) {
  uint8_t Stored[GUID_SIZE] = {};
  // Not a GUID: indexing past the array is no constant expression, a compile error.
  Stored[GuidFromText(Text, GUID_TEXT_LENGTH, Stored) ? 0 : GUID_SIZE] |= 0;
  EFI_GUID Guid = {};
  Guid.Data1 = static_cast<UINT32>(Stored[0] | Stored[1] << 8 | Stored[2] << 16 |
                                   static_cast<UINT32>(Stored[3]) << 24);
  Guid.Data2 = static_cast<UINT16>(Stored[4] | Stored[5] << 8);
  Guid.Data3 = static_cast<UINT16>(Stored[6] | Stored[7] << 8);
  for (UINTN Index = 0; Index < 8; Index++) {
    Guid.Data4[Index] = Stored[8 + Index];
  }
  return Guid;
}

constexpr EFI_GUID DRIVER_FILE = GuidOfText(BOOT_DRIVER_FILE);

constinit PCD_CALLERS mCallers = PcdCallersDriverFile;
// The image last found to be the driver's: its calls all come from it.
constinit EFI_HANDLE mDriverImage = nullptr;
// Room for every image handle of a boot (OVMF runs some 150 images before its shell).
constexpr UINTN IMAGE_HANDLES = 1024;
constinit EFI_HANDLE mImageHandles[IMAGE_HANDLES] = {};

// Whether an image is the driver's, by where it was loaded from: the file named DRIVER_FILE in
// a firmware volume (the DXE core's dispatch, from flash or from a volume handed to it); with
// PcdCallersDriverFileOrDisk also a file on a drive (the boot tests load the driver under test
// from their disk; OVMF's own images all come from its volumes).
BOOLEAN IsDriverImage(const efi::LOADED_IMAGE_PROTOCOL &Loaded) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = Loaded.FilePath;
  if (Node == nullptr || Node->Type != efi::MEDIA_DEVICE_PATH) {
    return false;
  }
  UINTN Length = Node->Length[0] | static_cast<UINTN>(Node->Length[1]) << 8;
  if (Node->SubType == efi::MEDIA_PIWG_FW_FILE_DP) {
    EFI_GUID Name = {};
    if (Length < sizeof(*Node) + sizeof(Name)) {
      return false;
    }
    memcpy(&Name, Node + 1, sizeof(Name));
    return SameGuid(Name, DRIVER_FILE);
  }
  return mCallers == PcdCallersDriverFileOrDisk && Node->SubType == efi::MEDIA_FILEPATH_DP;
}

// The loaded image Image carries, if it holds Address.
const efi::LOADED_IMAGE_PROTOCOL *ImageHolding(EFI_HANDLE Image, UINTN Address) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBootBS->HandleProtocol(Image, &efi::LOADED_IMAGE_PROTOCOL_GUID, &Interface))) {
    return nullptr;
  }
  const auto *Loaded = static_cast<const efi::LOADED_IMAGE_PROTOCOL *>(Interface);
  return Address - reinterpret_cast<UINTN>(Loaded->ImageBase) < Loaded->ImageSize ? Loaded
                                                                                   : nullptr;
}

// Whether the call returning to Caller is the driver's. The handles are listed into a buffer of
// our own, not pool: no service the test platform wraps (and meters) runs inside a PCD call.
BOOLEAN CalledByDriver(const VOID *Caller) {
  UINTN Address = reinterpret_cast<UINTN>(Caller);
  if (mDriverImage != nullptr) {
    // The handle may be gone (an unloaded image) or another image's: asked again each time.
    const efi::LOADED_IMAGE_PROTOCOL *Loaded = ImageHolding(mDriverImage, Address);
    if (Loaded != nullptr && IsDriverImage(*Loaded)) {
      return true;
    }
  }
  UINTN Size = sizeof(mImageHandles);
  if (EFI_ERROR(gBootBS->LocateHandle(ByProtocol, &efi::LOADED_IMAGE_PROTOCOL_GUID, nullptr,
                                      &Size, mImageHandles))) {
    RecordError("PCD caller: the loaded images do not fit a list of ", IMAGE_HANDLES);
    return false;
  }
  for (UINTN Index = 0; Index < Size / sizeof(EFI_HANDLE); Index++) {
    const efi::LOADED_IMAGE_PROTOCOL *Loaded = ImageHolding(mImageHandles[Index], Address);
    if (Loaded == nullptr) {
      continue;
    }
    if (!IsDriverImage(*Loaded)) {
      return false;
    }
    mDriverImage = mImageHandles[Index];
    return true;
  }
  return false;
}

constexpr UINTN LargestServedSize() {
  UINTN Largest = 0;
  for (const DRIVER_PCD &Pcd : DRIVER_PCDS) {
    Largest = Pcd.MaxSize > Largest ? Pcd.MaxSize : Largest;
  }
  return Largest;
}

// The driver's tokens, declared as the host declares them, with the scenario's values.
struct SERVED_TOKEN {
  UINT32 Token;
  UINT32 Width;
  UINT64 Value;
  UINT32 MaxSize;
  UINT32 Size;  // pointer tokens: the bytes last written
  UINT8 Buffer[LargestServedSize()];
};
constexpr UINTN MAX_SERVED = sizeof(DRIVER_PCDS) / sizeof(DRIVER_PCDS[0]);
static_assert(BOOT_PCD_POINTER == PCD_POINTER_WIDTH);
constinit SERVED_TOKEN mServed[MAX_SERVED] = {};
constinit UINTN mServedCount = 0;

constinit efi::PCD_PROTOCOL *mPcd = nullptr;
constinit efi::PCD_PROTOCOL mPcdWrapper = {};

SERVED_TOKEN *Served(UINTN Token) {
  for (UINTN Index = 0; Index < mServedCount; Index++) {
    if (mServed[Index].Token == Token) {
      return &mServed[Index];
    }
  }
  return nullptr;
}

VOID RecordPcd(UINT16 Kind, UINTN Token, UINT32 Width, UINT64 Value, EFI_STATUS Status,
               BOOLEAN IsServed, const VOID *Buffer = nullptr, UINTN BufferSize = 0) {
  BOOT_PCD_EVENT Event = {};
  Event.Token = Token;
  Event.Value = Value;
  Event.Status = Status;
  Event.Width = Width;
  Event.BufferSize = static_cast<UINT32>(BufferSize);
  Event.Served = IsServed;
  Record(Kind, &Event, sizeof(Event), Buffer, BufferSize);
}

// "unexpected call to Pcd.Get8 of token 58": the text around a member's name, then the token.
VOID RecordMemberError(const CHAR8 *Before, const CHAR8 *Member, const CHAR8 *After,
                       UINTN Token) {
  CHAR8 Text[64] = {};
  UINTN Length = 0;
  const CHAR8 *Parts[] = {Before, Member, After};
  for (const CHAR8 *Part : Parts) {
    for (; *Part != 0 && Length + 1 < sizeof(Text); Part++) {
      Text[Length++] = *Part;
    }
  }
  RecordError(Text, Token);
}

// ---------------------------------------------------------------------------------------------
// A served token. The host firmware's PCD offers Get16, Set16, Set32 and SetPtr, the members
// the driver uses; a served token reached through any other member is reported as the host
// reports it.

template <typename Result, BOOLEAN IsWrite>
Result Unexpected(const SERVED_TOKEN &Token, const CHAR8 *Member) {
  RecordMemberError("unexpected call to Pcd.", Member, " of token ", Token.Token);
  if constexpr (IsWrite) {
    return EFI_INVALID_PARAMETER;
  } else {
    return Result{};
  }
}

// A read, as the host's PCD database answers it.
template <typename Result>
Result ServedRead(const SERVED_TOKEN &Token, UINT32 Width, const CHAR8 *Member) {
  if (Token.Width != Width) {
    RecordMemberError("Pcd.", Member, " of a token of another width: ", Token.Token);
  }
  Result Value = static_cast<Result>(Token.Value);
  RecordPcd(BootEventPcdGet, Token.Token, Width, Value, EFI_SUCCESS, true);
  return Value;
}

// An integer write, as the host's PCD database stores it.
EFI_STATUS ServedWrite(METER &, SERVED_TOKEN &Token, UINT32 Width, UINT64 Value) {
  EFI_STATUS Status = EFI_SUCCESS;
  if (Token.Width != Width) {
    RecordError("PCD write of another width to token ", Token.Token);
    Status = EFI_INVALID_PARAMETER;
  } else {
    Token.Value = Value;
  }
  RecordPcd(BootEventPcdSet, Token.Token, Width, Value, Status, true);
  return Status;
}

// A pointer write: the bytes stored when they fit the token, its largest size told otherwise.
EFI_STATUS ServedWrite(METER &Meter, SERVED_TOKEN &Token, UINT32 Width, UINTN *SizeOfBuffer,
                       VOID *Buffer) {
  if (SizeOfBuffer == nullptr || (Buffer == nullptr && *SizeOfBuffer != 0)) {
    RecordError("Pcd.SetPtr without a size or a buffer, token ", Token.Token);
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = *SizeOfBuffer;
  // Keep what the call handed in, however large, as the host does; a buffer larger than any
  // token is kept up to the log's own limit.
  UINTN Kept = Size <= BOOT_VARIABLE_DATA_KEPT ? Size : BOOT_VARIABLE_DATA_KEPT;
  EFI_STATUS Status = EFI_SUCCESS;
  if (Token.Width != Width) {
    RecordError("pointer write to an integer token ", Token.Token);
    Status = EFI_INVALID_PARAMETER;
  } else if (Size > Token.MaxSize) {
    *SizeOfBuffer = Token.MaxSize;
    Status = EFI_INVALID_PARAMETER;
  } else {
    if (Size != 0) {
      Meter.Inner([&] { return memcpy(Token.Buffer, Buffer, Size); });
    }
    Token.Size = static_cast<UINT32>(Size);
  }
  RecordPcd(BootEventPcdSet, Token.Token, Width, 0, Status, true, Buffer, Kept);
  return Status;
}

// ---------------------------------------------------------------------------------------------
// Any other token, handed on to OVMF's member and recorded with what it gave.

// GetSize's width: a read that is not recorded.
constexpr UINT32 SIZE_QUERY = ~static_cast<UINT32>(0);

template <typename Value>
UINT64 AsNumber(Value Read) {
  if constexpr (__is_pointer(Value)) {
    return reinterpret_cast<UINTN>(Read);
  } else {
    return static_cast<UINT64>(Read);
  }
}

// A read, recorded with what OVMF returned; GetSize, which has no width, is not recorded.
template <typename Result, UINT32 Width, typename Call>
Result Forward(METER &Meter, UINTN Token, Call &&Original) {
  Result Value = Meter.Inner(Original);
  if constexpr (Width != SIZE_QUERY) {
    RecordPcd(BootEventPcdGet, Token, Width, AsNumber(Value), EFI_SUCCESS, false);
  }
  return Value;
}

// An integer write (Result is the member's, EFI_STATUS, as for a pointer write).
template <typename Result, UINT32 Width, typename Call>
EFI_STATUS Forward(METER &Meter, UINTN Token, Call &&Original, UINT64 Value) {
  EFI_STATUS Status = Meter.Inner(Original);
  RecordPcd(BootEventPcdSet, Token, Width, Value, Status, false);
  return Status;
}

// A pointer write, with the buffer as large as the call said it was, up to the log's limit.
template <typename Result, UINT32 Width, typename Call>
EFI_STATUS Forward(METER &Meter, UINTN Token, Call &&Original, UINTN *SizeOfBuffer,
                   VOID *Buffer) {
  UINTN SizeIn = SizeOfBuffer != nullptr ? *SizeOfBuffer : 0;
  EFI_STATUS Status = Meter.Inner(Original);
  RecordPcd(BootEventPcdSet, Token, Width, 0, Status, false, Buffer,
            Buffer != nullptr && SizeIn <= BOOT_VARIABLE_DATA_KEPT ? SizeIn : 0);
  return Status;
}

// ---------------------------------------------------------------------------------------------
// A call the scenario fails, as the host's PCD database fails it: nothing is read or stored; a
// read answers 0, a write is kept with the failure (a pointer write with the bytes handed in).

template <typename Result, UINT32 Width>
Result Failed(UINTN, EFI_STATUS) {
  return Result{};
}

template <typename Result, UINT32 Width>
EFI_STATUS Failed(UINTN Token, EFI_STATUS Status, UINT64 Value) {
  RecordPcd(BootEventPcdSet, Token, Width, Value, Status, Served(Token) != nullptr);
  return Status;
}

template <typename Result, UINT32 Width>
EFI_STATUS Failed(UINTN Token, EFI_STATUS Status, UINTN *SizeOfBuffer, VOID *Buffer) {
  UINTN Size = SizeOfBuffer != nullptr && Buffer != nullptr ? *SizeOfBuffer : 0;
  RecordPcd(BootEventPcdSet, Token, Width, 0, Status, Served(Token) != nullptr, Buffer,
            Size <= BOOT_VARIABLE_DATA_KEPT ? Size : BOOT_VARIABLE_DATA_KEPT);
  return Status;
}

// ---------------------------------------------------------------------------------------------
// The members: one template. Member is the slot of efi::PCD_PROTOCOL, Width what its events say
// (BOOT_PCD_EVENT), Name how the platform's errors name it, Serves whether a served token is
// answered (the members the host's PCD offers) or reported, Fault the member as the scenario's
// fault names it (BOOT_FAULT_SERVICE; BootFaultNone for the members the host does not count).

template <UINTN Length>
struct MEMBER_NAME {
  CHAR8 Text[Length];
  constexpr MEMBER_NAME(const CHAR8 (&Name)[Length]) : Text() {
    for (UINTN Index = 0; Index < Length; Index++) {
      Text[Index] = Name[Index];
    }
  }
};

template <typename Slot>
struct PCD_MEMBER;

template <typename Result, typename... Arguments>
struct PCD_MEMBER<Result(EFIAPI *)(UINTN, Arguments...)> {
  template <auto Member, UINT32 Width, MEMBER_NAME Name, BOOLEAN Serves, UINT32 Fault>
  static Result EFIAPI Wrap(UINTN Token, Arguments... Values) {
    METER Meter(BootCostPcd, __builtin_return_address(0));
    EFI_STATUS Failure = EFI_SUCCESS;
    if (Meter.Fails(Fault, &Failure)) {
      return Failed<Result, Width>(Token, Failure, Values...);
    }
    SERVED_TOKEN *Found = Meter.Inner([Token] { return Served(Token); });
    if (Found != nullptr && CalledByDriver(__builtin_return_address(0))) {
      if constexpr (!Serves) {
        return Unexpected<Result, sizeof...(Arguments) != 0>(*Found, Name.Text);
      } else if constexpr (sizeof...(Arguments) == 0) {
        return ServedRead<Result>(*Found, Width, Name.Text);
      } else {
        return ServedWrite(Meter, *Found, Width, Values...);
      }
    }
    return Forward<Result, Width>(
        Meter, Token, [&] { return (mPcd->*Member)(Token, Values...); }, Values...);
  }
};

template <typename Slot>
Slot SlotOf(Slot efi::PCD_PROTOCOL::*Member);

template <auto Member, UINT32 Width, MEMBER_NAME Name, BOOLEAN Serves = false,
          UINT32 Fault = BootFaultNone>
constexpr auto WRAPPED =
    &PCD_MEMBER<decltype(SlotOf(Member))>::template Wrap<Member, Width, Name, Serves, Fault>;

VOID PatchPcd(efi::PCD_PROTOCOL *Wrapper) {
  using efi::PCD_PROTOCOL;
  Wrapper->Get8 = WRAPPED<&PCD_PROTOCOL::Get8, 1, "Get8">;
  Wrapper->Get16 = WRAPPED<&PCD_PROTOCOL::Get16, 2, "Get16", true, BootFaultPcdGet16>;
  Wrapper->Get32 = WRAPPED<&PCD_PROTOCOL::Get32, 4, "Get32">;
  Wrapper->Get64 = WRAPPED<&PCD_PROTOCOL::Get64, 8, "Get64">;
  Wrapper->GetPtr = WRAPPED<&PCD_PROTOCOL::GetPtr, BOOT_PCD_POINTER, "GetPtr">;
  Wrapper->GetBool = WRAPPED<&PCD_PROTOCOL::GetBool, BOOT_PCD_BOOLEAN, "GetBool">;
  Wrapper->GetSize = WRAPPED<&PCD_PROTOCOL::GetSize, SIZE_QUERY, "GetSize">;
  Wrapper->Set8 = WRAPPED<&PCD_PROTOCOL::Set8, 1, "Set8">;
  Wrapper->Set16 = WRAPPED<&PCD_PROTOCOL::Set16, 2, "Set16", true, BootFaultPcdSet16>;
  Wrapper->Set32 = WRAPPED<&PCD_PROTOCOL::Set32, 4, "Set32", true, BootFaultPcdSet32>;
  Wrapper->Set64 = WRAPPED<&PCD_PROTOCOL::Set64, 8, "Set64">;
  Wrapper->SetPtr =
      WRAPPED<&PCD_PROTOCOL::SetPtr, BOOT_PCD_POINTER, "SetPtr", true, BootFaultPcdSetPtr>;
  Wrapper->SetBool = WRAPPED<&PCD_PROTOCOL::SetBool, BOOT_PCD_BOOLEAN, "SetBool">;
}

}  // namespace

EFI_STATUS WrapPcd(const BOOT_SCENARIO_HEADER &Scenario, PCD_CALLERS Callers) {
  mCallers = Callers;
  for (const DRIVER_PCD &Declared : DRIVER_PCDS) {
    SERVED_TOKEN &Token = mServed[mServedCount++];
    Token.Token = static_cast<UINT32>(Declared.Token);
    Token.Width = Declared.Width;
    Token.MaxSize = Declared.MaxSize;
  }
  // The scenario gives the values; a token it states otherwise than the driver declares it is
  // a scenario for another driver.
  const auto *Pcds = reinterpret_cast<const BOOT_SCENARIO_PCD *>(
      reinterpret_cast<const UINT8 *>(&Scenario) + Scenario.PcdOffset);
  for (UINT32 Index = 0; Index < Scenario.PcdCount; Index++) {
    SERVED_TOKEN *Token = Served(Pcds[Index].Token);
    if (Token == nullptr || Token->Width != Pcds[Index].Width ||
        Token->MaxSize != Pcds[Index].MaxSize) {
      RecordError("scenario PCD token not as the driver declares it: ", Pcds[Index].Token);
      continue;
    }
    Token->Value = Pcds[Index].Value;
  }
  return WrapProtocol(gPcdProtocolGuid.Guid, &mPcd, &mPcdWrapper, PatchPcd);
}
