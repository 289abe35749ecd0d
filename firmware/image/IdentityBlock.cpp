#include "firmware/IdentityBlock.h"

// The platform's flash layout maps the block here. A build for another layout (the boot test's,
// say) passes its own base.
#ifndef FIRMWARE_ID_BLOCK_BASE
#define FIRMWARE_ID_BLOCK_BASE 0xFFCD8000
#endif

namespace {
// Read at run time rather than folded into the code that uses it, so that a build for another
// layout differs from this one in these eight bytes only.
constinit volatile const UINTN mFirmwareIdBlockBase = FIRMWARE_ID_BLOCK_BASE;
}  // namespace

const FIRMWARE_ID_BLOCK *FirmwareIdBlock() {
  return reinterpret_cast<const FIRMWARE_ID_BLOCK *>(mFirmwareIdBlockBase);
}
