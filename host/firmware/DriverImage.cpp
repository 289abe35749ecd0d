#include "host/firmware/DriverImage.h"

#include <cstddef>
#include <cstdio>
#include <stdexcept>

#include "firmware/IdentityBlock.h"
#include "firmware/Uefi.h"

// Bounds of the driver's writable data, gathered into two sections when the driver's objects
// are linked for the host (host/firmware/driver-state.ld).
extern "C" char __start_driver_data[];
extern "C" char __stop_driver_data[];
extern "C" char __start_driver_bss[];
extern "C" char __stop_driver_bss[];

// Where the driver finds the identity block on the host (firmware/host/IdentityBlock.cpp).
extern "C" {
constinit const VOID *gHostFirmwareIdBlock = nullptr;
}

namespace host {

namespace {

// The driver's initialized data as the image holds it before its entry runs. Taken while the
// program starts, before any driver code can have run. Byte by byte through volatile pointers:
// the sanitizers' redzones between the driver's globals lie inside the section and must be
// neither checked nor touched as if they were data.
#if defined(__clang__)
__attribute__((no_sanitize("address", "undefined")))
#endif
std::vector<uint8_t> CaptureDriverData() {
  std::vector<uint8_t> Snapshot(static_cast<size_t>(__stop_driver_data - __start_driver_data));
  const volatile char *Data = __start_driver_data;
  for (size_t Index = 0; Index < Snapshot.size(); Index++) {
    Snapshot[Index] = static_cast<uint8_t>(Data[Index]);
  }
  return Snapshot;
}

const std::vector<uint8_t> &PristineDriverData() {
  static const std::vector<uint8_t> Snapshot = CaptureDriverData();
  return Snapshot;
}
[[maybe_unused]] const size_t kSnapshotSize = PristineDriverData().size();

#if defined(__clang__)
__attribute__((no_sanitize("address", "undefined")))
#endif
void RestoreDriverState() {
  const std::vector<uint8_t> &Snapshot = PristineDriverData();
  volatile char *Data = __start_driver_data;
  for (size_t Index = 0; Index < Snapshot.size(); Index++) {
    Data[Index] = static_cast<char>(Snapshot[Index]);
  }
  volatile char *Bss = __start_driver_bss;
  for (size_t Index = 0; Index < static_cast<size_t>(__stop_driver_bss - __start_driver_bss);
       Index++) {
    Bss[Index] = 0;
  }
}

}  // namespace

void LoadDriverImage(const std::vector<uint8_t> &IdentityBlock) {
  // The driver reads the whole block in place: a shorter one would be read past its end.
  if (IdentityBlock.size() < sizeof(FIRMWARE_ID_BLOCK)) {
    char Message[64];
    std::snprintf(Message, sizeof(Message), "the identity block must hold at least 0x%zX bytes",
                  sizeof(FIRMWARE_ID_BLOCK));
    throw std::logic_error(Message);
  }
  RestoreDriverState();
  gHostFirmwareIdBlock = IdentityBlock.data();
}

void UnloadDriverImage() { gHostFirmwareIdBlock = nullptr; }

}  // namespace host
