#include "boot/PcdWrapper.h"

#include "boot/BootLib.h"
#include "boot/Meter.h"
#include "boot/Recorder.h"
#include "firmware/DriverPcds.h"
#include "firmware/Pcd.h"

namespace {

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
    if (SERVED_TOKEN *Found = Meter.Inner([Token] { return Served(Token); })) {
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

EFI_STATUS WrapPcd(const BOOT_SCENARIO_HEADER &Scenario) {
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
