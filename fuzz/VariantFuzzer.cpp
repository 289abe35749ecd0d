// boot-check variant's reading of two driver images: the input is the two bases (4 bytes each,
// little-endian), a byte of how the boot image is made, and the platform image. The boot image
// is the platform image with the boot base written over the first place that holds the
// platform base (the build's own case), or the second half of what follows (two images of
// their own). A file that is no PE image is an InputError; any other exception escapes and is
// a finding. An image against itself, with the same base, differs in no byte.

#include <cstring>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "tools/boot-check/Variant.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Reader Input(Data, Size);
  uint32_t PlatformBase = Input.Word() | static_cast<uint32_t>(Input.Word()) << 16;
  uint32_t BootBase = Input.Word() | static_cast<uint32_t>(Input.Word()) << 16;
  const bool Halves = (Input.Byte() & 1) != 0;
  fuzz::Bytes Platform = Input.Take(Size), Boot = Platform;
  if (Halves) {
    Boot.assign(Platform.begin() + static_cast<long>(Platform.size() / 2), Platform.end());
    Platform.resize(Platform.size() / 2);
  } else {
    for (size_t Offset = 0; Offset + 4 <= Boot.size(); Offset++) {
      if (std::memcmp(Boot.data() + Offset, &PlatformBase, 4) == 0) {
        std::memcpy(Boot.data() + Offset, &BootBase, 4);
        break;
      }
    }
  }
  try {
    (void)bootcheck::CompareVariant(Platform, Boot, "platform.efi", "boot.efi", PlatformBase,
                                    BootBase);
    bootcheck::VariantComparison Same = bootcheck::CompareVariant(
        Platform, Platform, "platform.efi", "platform.efi", PlatformBase, PlatformBase);
    if (!Same.SameSize || Same.Other != 0) {
      fuzz::Trap("variant", "an image differs from itself in " + std::to_string(Same.Other) +
                                " bytes");
    }
  } catch (const bootcheck::InputError &) {
  }
  return 0;
}
