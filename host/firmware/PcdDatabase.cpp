#include "host/firmware/PcdDatabase.h"

#include <utility>

#include "firmware/DriverPcds.h"
#include "firmware/DriverServices.h"

namespace host {

static_assert(static_cast<UINT8>(PcdWidth::Pointer) == PCD_POINTER_WIDTH);

std::string PcdWidthName(PcdWidth Width) {
  switch (Width) {
    case PcdWidth::U8:
      return "8-bit";
    case PcdWidth::U16:
      return "16-bit";
    case PcdWidth::U32:
      return "32-bit";
    case PcdWidth::U64:
      return "64-bit";
    case PcdWidth::Pointer:
      return "pointer";
  }
  return "?";
}

UINT16 PcdDatabase::Get16(UINTN Token) {
  if (Calls_.Enter(DRIVER_SERVICE_NAMES[DriverServicePcdGet16])) {
    // A PCD read cannot fail; a faulted read stands for a token the database lost.
    return 0;
  }
  auto Found = Tokens_.find(Token);
  if (Found == Tokens_.end()) {
    // What the DXE PCD driver answers for a token number it does not know.
    return 0;
  }
  if (Found->second.Width != PcdWidth::U16) {
    Calls_.ReportError("Pcd.Get16 of token " + std::to_string(Token) + ", a " +
                       PcdWidthName(Found->second.Width) + " token");
  }
  return static_cast<UINT16>(Found->second.Value);
}

EFI_STATUS PcdDatabase::Set(UINTN Token, PcdWidth Width, uint64_t Value) {
  std::optional<EFI_STATUS> Fault =
      Calls_.Enter(DRIVER_SERVICE_NAMES[Width == PcdWidth::U16 ? DriverServicePcdSet16
                                                               : DriverServicePcdSet32]);
  return Store({Token, Width, Value, {}, EFI_SUCCESS}, Fault, nullptr);
}

EFI_STATUS PcdDatabase::SetPtr(UINTN Token, UINTN *Size, VOID *Buffer) {
  std::optional<EFI_STATUS> Fault = Calls_.Enter(DRIVER_SERVICE_NAMES[DriverServicePcdSetPtr]);
  if (Size == nullptr || (Buffer == nullptr && *Size != 0)) {
    Calls_.ReportError("Pcd.SetPtr without a size or a buffer");
    return EFI_INVALID_PARAMETER;
  }
  PcdWrite Write{Token, PcdWidth::Pointer, 0, {}, EFI_SUCCESS};
  if (Buffer != nullptr) {
    Write.Buffer.assign(static_cast<uint8_t *>(Buffer), static_cast<uint8_t *>(Buffer) + *Size);
  }
  return Store(std::move(Write), Fault, Size);
}

EFI_STATUS PcdDatabase::Store(PcdWrite Write, std::optional<EFI_STATUS> Fault, UINTN *Size) {
  auto Finish = [&](EFI_STATUS Status) { return KeepCall(Writes_, Write, Status); };
  if (Fault) {
    return Finish(*Fault);
  }
  auto Found = Tokens_.find(Write.Token);
  if (Found == Tokens_.end()) {
    // What the DXE PCD driver answers for a token number it does not know.
    return Finish(EFI_INVALID_PARAMETER);
  }
  PcdToken &Stored = Found->second;
  if (Stored.Width != Write.Width) {
    Calls_.ReportError(PcdWidthName(Write.Width) + " write to token " +
                       std::to_string(Write.Token) + ", a " + PcdWidthName(Stored.Width) +
                       " token");
    return Finish(EFI_INVALID_PARAMETER);
  }
  if (Write.Width != PcdWidth::Pointer) {
    Stored.Value = Write.Value;
    return Finish(EFI_SUCCESS);
  }
  if (*Size > Stored.MaxSize) {
    // The caller learns the largest size the token takes.
    *Size = Stored.MaxSize;
    return Finish(EFI_INVALID_PARAMETER);
  }
  Stored.Buffer = Write.Buffer;
  return Finish(EFI_SUCCESS);
}

void DeclareDriverPcds(PcdDatabase &Pcds) {
  for (const DRIVER_PCD &Declared : DRIVER_PCDS) {
    PcdToken Token;
    Token.Width = static_cast<PcdWidth>(Declared.Width);
    Token.MaxSize = Declared.MaxSize;
    Pcds.Declare(Declared.Token, Token);
  }
}

}  // namespace host
