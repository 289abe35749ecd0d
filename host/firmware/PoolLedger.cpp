#include "host/firmware/PoolLedger.h"
#include "firmware/DriverServices.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOST_POOL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define HOST_POOL_ASAN 1
#endif
#if defined(HOST_POOL_ASAN)
#include <sanitizer/asan_interface.h>
#define POISON_GUARD(Address, Size) ASAN_POISON_MEMORY_REGION(Address, Size)
#define UNPOISON_GUARD(Address, Size) ASAN_UNPOISON_MEMORY_REGION(Address, Size)
#else
#define POISON_GUARD(Address, Size) ((void)(Address), (void)(Size))
#define UNPOISON_GUARD(Address, Size) ((void)(Address), (void)(Size))
#endif

namespace host {

PoolLedger::~PoolLedger() {
  for (auto &[Address, Block] : Live_) {
    UNPOISON_GUARD(Address + Block.Size, kPoolGuardSize);
    std::free(const_cast<uint8_t *>(Address));
  }
}

std::string PoolLedger::Describe(const PoolBlock &Block) {
  return "pool allocation #" + std::to_string(Block.Serial) + " (" + std::to_string(Block.Size) +
         " bytes)";
}

std::string PoolLedger::GuardDamage(const uint8_t *Memory, const PoolBlock &Block) const {
  const uint8_t *Guard = Memory + Block.Size;
  UNPOISON_GUARD(Guard, kPoolGuardSize);
  size_t First = kPoolGuardSize;
  for (size_t Index = 0; Index < kPoolGuardSize; Index++) {
    if (Guard[Index] != kPoolGuard) {
      First = Index;
      break;
    }
  }
  POISON_GUARD(Guard, kPoolGuardSize);
  if (First == kPoolGuardSize) {
    return {};
  }
  return Describe(Block) + ", written past its end (from byte " +
         std::to_string(Block.Size + First) + ")";
}

void PoolLedger::CheckGuards() {
  // In allocation order, so the report reads the same on every run.
  std::map<uint64_t, std::string> Damaged;
  for (const auto &[Memory, Block] : Live_) {
    if (std::string Damage = GuardDamage(Memory, Block); !Damage.empty()) {
      Damaged[Block.Serial] = Damage;
    }
  }
  for (const auto &[Serial, Damage] : Damaged) {
    Calls_.ReportError("overrun of " + Damage);
  }
}

std::vector<PoolBlock> PoolLedger::LiveBlocks() const {
  std::vector<PoolBlock> Result;
  for (const auto &[Address, Block] : Live_) {
    Result.push_back(Block);
  }
  std::sort(Result.begin(), Result.end(),
            [](const PoolBlock &A, const PoolBlock &B) { return A.Serial < B.Serial; });
  return Result;
}

std::optional<std::pair<const uint8_t *, PoolBlock>> PoolLedger::FindBlock(
    const void *Address) const {
  const auto *Byte = static_cast<const uint8_t *>(Address);
  auto After = Live_.upper_bound(Byte);
  if (After == Live_.begin()) {
    return std::nullopt;
  }
  auto Block = std::prev(After);
  if (Byte < Block->first + std::max<size_t>(Block->second.Size, 1)) {
    return *Block;
  }
  return std::nullopt;
}

EFI_STATUS PoolLedger::Allocate(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  if (auto Fault = Calls_.Enter(DRIVER_SERVICE_NAMES[DriverServiceAllocatePool])) {
    return *Fault;
  }
  if (Buffer == nullptr || Type > EfiConventionalMemory) {
    Calls_.ReportError("AllocatePool with an invalid buffer pointer or memory type");
    return EFI_INVALID_PARAMETER;
  }
  auto *Memory = static_cast<uint8_t *>(std::malloc(Size + kPoolGuardSize));
  if (Memory == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memset(Memory, kPoolPoison, Size);
  std::memset(Memory + Size, kPoolGuard, kPoolGuardSize);
  POISON_GUARD(Memory + Size, kPoolGuardSize);
  PoolBlock Block{NextSerial_++, Size, Type};
  Live_[Memory] = Block;
  Freed_.erase(Memory);
  Stats_.Allocations++;
  Stats_.CurrentBytes += Size;
  Stats_.PeakBytes = std::max(Stats_.PeakBytes, Stats_.CurrentBytes);
  *Buffer = Memory;
  return EFI_SUCCESS;
}

EFI_STATUS PoolLedger::Free(VOID *Buffer) {
  if (auto Fault = Calls_.Enter(DRIVER_SERVICE_NAMES[DriverServiceFreePool])) {
    return *Fault;
  }
  auto *Memory = static_cast<uint8_t *>(Buffer);
  auto Live = Live_.find(Memory);
  if (Live == Live_.end()) {
    auto Freed = Freed_.find(Memory);
    if (Freed != Freed_.end()) {
      Calls_.ReportError("double free of " + Describe(Freed->second));
    } else {
      Calls_.ReportError("FreePool of a pointer that is no pool allocation");
    }
    return EFI_INVALID_PARAMETER;
  }
  PoolBlock Block = Live->second;
  if (std::string Damage = GuardDamage(Memory, Block); !Damage.empty()) {
    Calls_.ReportError("FreePool of " + Damage);
  }
  UNPOISON_GUARD(Memory + Block.Size, kPoolGuardSize);
  Live_.erase(Live);
  Freed_[Memory] = Block;
  Stats_.Frees++;
  Stats_.CurrentBytes -= Block.Size;
  std::free(Memory);
  return EFI_SUCCESS;
}

}  // namespace host
