// boot-check variant: whether the boot-test build of the driver is the platform image but for
// the identity block's base.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "host/Text.h"
#include "tools/boot-check/BootLog.h"
#include "tools/boot-check/Commands.h"
#include "tools/boot-check/Variant.h"

namespace bootcheck {

using host::Hex;

// The COFF file header's time stamp: 8 bytes into the header that "PE\0\0" starts, whose offset
// the DOS header holds at 0x3C. The offset is the file's to state, so it is checked against the
// file's size without adding to it (an offset near 4 GiB would wrap in 32 bits).
uint32_t PeTimeStamp(const Bytes &Image, const std::string &Path) {
  uint32_t PeOffset = 0, Value = 0;
  if (Image.size() < 0x40) {
    throw InputError(Path + ": not a PE image (" + std::to_string(Image.size()) +
                     " bytes, fewer than a DOS header)");
  }
  std::memcpy(&PeOffset, Image.data() + 0x3C, 4);
  if (PeOffset > Image.size() - 12 || std::memcmp(Image.data() + PeOffset, "PE\0\0", 4) != 0) {
    throw InputError(Path + ": not a PE image (no \"PE\" header at " + Hex(PeOffset, 1) +
                     ", where the DOS header points)");
  }
  std::memcpy(&Value, Image.data() + PeOffset + 8, 4);
  return Value;
}

// With the COFF time stamp of each blanked (the image step writes zero there, a linker's stamp
// would differ), the places where the two hold PlatformBase and BootBase as 32-bit values, and
// the bytes that differ besides.
VariantComparison CompareVariant(Bytes Platform, Bytes Boot, const std::string &PlatformPath,
                                 const std::string &BootPath, uint32_t PlatformBase,
                                 uint32_t BootBase) {
  VariantComparison Out;
  if (Platform.size() != Boot.size()) {
    Out.SameSize = false;
    return Out;
  }
  // Blanks every place where the two images hold A and B as 32-bit values; how many there were.
  auto Blank = [&](uint32_t A, uint32_t B) {
    size_t Count = 0;
    for (size_t Offset = 0; Offset + 4 <= Platform.size(); Offset++) {
      if (std::memcmp(Platform.data() + Offset, &A, 4) == 0 &&
          std::memcmp(Boot.data() + Offset, &B, 4) == 0) {
        std::memset(Platform.data() + Offset, 0, 4);
        std::memset(Boot.data() + Offset, 0, 4);
        Count++;
      }
    }
    return Count;
  };
  (void)Blank(PeTimeStamp(Platform, PlatformPath), PeTimeStamp(Boot, BootPath));
  Out.Bases = Blank(PlatformBase, BootBase);
  for (size_t Offset = 0; Offset < Platform.size(); Offset++) {
    Out.Other += Platform[Offset] != Boot[Offset];
  }
  return Out;
}

namespace {

// Whether the boot-test build of the driver is the platform image but for the identity block's
// base: the two differ only in 32-bit fields that hold PlatformBase in one and BootBase in the
// other.
int Variant(const std::string &PlatformPath, const std::string &BootPath, uint32_t PlatformBase,
            uint32_t BootBase) {
  Bytes Platform = ReadBytes(PlatformPath), Boot = ReadBytes(BootPath);
  const size_t PlatformSize = Platform.size(), BootSize = Boot.size();
  VariantComparison Found = CompareVariant(std::move(Platform), std::move(Boot), PlatformPath,
                                           BootPath, PlatformBase, BootBase);
  if (!Found.SameSize) {
    std::cout << "FAIL: the images differ in size (" << PlatformSize << " and " << BootSize
              << " bytes)\n";
    return 1;
  }
  bool Holds = Found.Bases == 1 && Found.Other == 0;
  std::cout << (Holds ? "ok" : "FAIL") << ": " << BootPath << " holds " << Hex(BootBase, 8)
            << " where " << PlatformPath << " holds " << Hex(PlatformBase, 8) << " ("
            << Found.Bases << " place(s)); " << Found.Other << " other byte(s) differ\n";
  return Holds ? 0 : 1;
}

}  // namespace

int VariantCommand(const Arguments &Args) {
  if (Args.size() != 4) {
    return Usage("variant takes PLATFORM.efi, BOOT.efi, PLATFORM_BASE and BOOT_BASE");
  }
  uint32_t Bases[2];
  for (int Index = 0; Index < 2; Index++) {
    const std::string &Text = Args[2 + Index];
    char *End = nullptr;
    unsigned long long Value = std::strtoull(Text.c_str(), &End, 0);
    if (Text.empty() || Text[0] == '-' || *End != '\0' || Value > UINT32_MAX) {
      return Usage("variant: " + Text + " is no 32-bit address (e.g. 0xFFCD8000)");
    }
    Bases[Index] = static_cast<uint32_t>(Value);
  }
  return Variant(Args[0], Args[1], Bases[0], Bases[1]);
}

}  // namespace bootcheck
