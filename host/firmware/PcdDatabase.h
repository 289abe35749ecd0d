// The host firmware's PCD database: the dynamic tokens the platform declares, each with its
// width and value, served through the PCD protocol's Get16, Set16, Set32 and SetPtr, and every
// write kept with the status it got.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "firmware/Uefi.h"
#include "host/firmware/ServiceCalls.h"

namespace host {

enum class PcdWidth { U8 = 1, U16 = 2, U32 = 4, U64 = 8, Pointer = 0 };

struct PcdToken {
  PcdWidth Width = PcdWidth::U16;
  uint64_t Value = 0;              // the integer tokens
  std::vector<uint8_t> Buffer;     // pointer tokens
  size_t MaxSize = 0;              // pointer tokens: the largest buffer SetPtr accepts
};

struct PcdWrite {
  uintptr_t Token;
  PcdWidth Width;
  uint64_t Value;                  // integer writes
  std::vector<uint8_t> Buffer;     // pointer writes
  EFI_STATUS Status;
};

// "16-bit", "pointer".
std::string PcdWidthName(PcdWidth Width);

class PcdDatabase {
 public:
  // Calls is where the protocol's calls are entered and its errors reported.
  explicit PcdDatabase(ServiceCalls &Calls) : Calls_(Calls) {}

  // Declares Token (or declares it again) with its width and value.
  void Declare(uintptr_t Token, PcdToken Value) { Tokens_[Token] = std::move(Value); }
  const std::map<uintptr_t, PcdToken> &Tokens() const { return Tokens_; }
  // Every write in order, refused and faulted ones included.
  const std::vector<PcdWrite> &Writes() const { return Writes_; }

  // The protocol's members, entered as "Pcd.Get16", "Pcd.Set16" or "Pcd.Set32" (by Width) and
  // "Pcd.SetPtr". As the DXE PCD driver does, a token it does not know reads as 0 and refuses
  // a write with EFI_INVALID_PARAMETER; a write of the wrong width is reported and refused, and
  // so is a pointer write larger than the token's MaxSize, which *Size then tells. A faulted
  // read reads as 0 (a read cannot fail); a faulted write is kept with its fault's status.
  UINT16 Get16(UINTN Token);
  EFI_STATUS Set(UINTN Token, PcdWidth Width, uint64_t Value);
  EFI_STATUS SetPtr(UINTN Token, UINTN *Size, VOID *Buffer);

 private:
  EFI_STATUS Store(PcdWrite Write, std::optional<EFI_STATUS> Fault, UINTN *Size);

  ServiceCalls &Calls_;
  std::map<uintptr_t, PcdToken> Tokens_;
  std::vector<PcdWrite> Writes_;
};

// Declares the driver's dynamic PCD tokens as the platform declares them (firmware/DriverPcds.h),
// each with the value 0.
void DeclareDriverPcds(PcdDatabase &Pcds);

}  // namespace host
