// The host firmware's pool: AllocatePool and FreePool with a ledger of every buffer. Fresh
// memory is poisoned, every buffer is followed by guard bytes no one may write, and the ledger
// names each buffer by its allocation number, so a leak, a double free, a free of something that
// is no pool buffer and a write past a buffer's end are each reported as an error naming the
// buffer. (Under AddressSanitizer the guard is poisoned too, so an overrun stops at the faulting
// access.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "firmware/Uefi.h"
#include "host/firmware/ServiceCalls.h"

namespace host {

struct PoolBlock {
  uint64_t Serial;  // 1 for the first allocation of the firmware's life, and so on
  size_t Size;
  EFI_MEMORY_TYPE Type;
};

struct PoolStats {
  uint64_t Allocations = 0;
  uint64_t Frees = 0;
  size_t CurrentBytes = 0;
  size_t PeakBytes = 0;
};

// Fresh pool memory is filled with this, as debug firmware does, so code that reads memory it
// never wrote sees garbage rather than convenient zeros.
inline constexpr uint8_t kPoolPoison = 0xAF;
// The guard that follows every pool buffer: a write past the end changes it, and a read past the
// end sees this garbage, never a convenient NUL.
inline constexpr uint8_t kPoolGuard = 0xFD;
inline constexpr size_t kPoolGuardSize = 16;

class PoolLedger {
 public:
  // Calls is where the pool's calls are entered and its errors reported.
  explicit PoolLedger(ServiceCalls &Calls) : Calls_(Calls) {}
  // Frees every buffer still live.
  ~PoolLedger();
  PoolLedger(const PoolLedger &) = delete;
  PoolLedger &operator=(const PoolLedger &) = delete;

  // The boot services, entered as "AllocatePool" and "FreePool". FreePool checks the buffer's
  // guard and reports an overrun, and refuses with EFI_INVALID_PARAMETER (reporting which) a
  // pointer that is no live buffer: one freed before, or one the pool never gave out.
  EFI_STATUS Allocate(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer);
  EFI_STATUS Free(VOID *Buffer);

  const PoolStats &Stats() const { return Stats_; }
  void ResetPeak() { Stats_.PeakBytes = Stats_.CurrentBytes; }
  // Reports every live buffer whose guard bytes were written, in allocation order.
  void CheckGuards();

  // The live buffers in allocation order, and by address.
  std::vector<PoolBlock> LiveBlocks() const;
  const std::map<const uint8_t *, PoolBlock> &LiveBlockAddresses() const { return Live_; }
  // The live buffer holding Address, if any: its start and its ledger entry.
  std::optional<std::pair<const uint8_t *, PoolBlock>> FindBlock(const void *Address) const;
  // "pool allocation #7 (12 bytes)": how a leak or a bad free names a buffer.
  static std::string Describe(const PoolBlock &Block);

 private:
  // The guard of a live buffer: empty when intact, else what the error says.
  std::string GuardDamage(const uint8_t *Memory, const PoolBlock &Block) const;

  ServiceCalls &Calls_;
  std::map<const uint8_t *, PoolBlock> Live_;
  std::map<const uint8_t *, PoolBlock> Freed_;
  uint64_t NextSerial_ = 1;
  PoolStats Stats_;
};

}  // namespace host
