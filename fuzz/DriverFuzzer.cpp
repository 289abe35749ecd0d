// libFuzzer harness: one whole driver run per input, on a platform whose every outside input
// comes from the fuzzer's bytes, checked after the run as the fault sweep checks it.
//
// Input layout (all little-endian; a short input reads as zeros from where it ends):
//   u16 presence bits: 0 SMBIOS, 1 HII database, 2 HII string, 3 HII config routing, 4 HII font,
//       5 HII image, 6 PCD, 7 language index, 8 build string, 9 platform services,
//       10 FillUuid member, 11 language index fails, 12 build string fails, 13 FillUuid fails
//   u8 language index
//   16 bytes FillUuid writes
//   u16 PCD token 58
//   32 bytes of the identity block at 0x240
//   then for each of QV_MUD, QV_TAGS, E83D2AA9, FactoryConfig, BuildId, PlatformLang:
//       u16 size (0 = absent), then that many bytes

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "firmware/DriverPcds.h"
#include "fuzz/FuzzSupport.h"
#include "firmware/DriverVariables.h"
#include "firmware/IdentityBlock.h"
#include "host/firmware/HostFirmware.h"
#include "host/firmware/Invariants.h"

namespace {

using fuzz::Reader;

// The driver's variables in the order an input holds them (the corpus is written in it).
const DRIVER_VARIABLE kVariables[] = {
    MUD_VARIABLE,           TAGS_VARIABLE,     UUID_OVERRIDE_VARIABLE,
    FACTORY_CONFIG_VARIABLE, BUILD_ID_VARIABLE, PLATFORM_LANG_VARIABLE,
};
static_assert(sizeof(kVariables) == sizeof(DRIVER_VARIABLES));

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Reader In(Data, Size);
  uint16_t Present = In.Word();
  auto Bit = [&](int Index) { return (Present >> Index & 1) != 0; };

  host::HostOptions Options;
  const host::HostProtocol Protocols[] = {
      host::HostProtocol::Smbios,           host::HostProtocol::HiiDatabase,
      host::HostProtocol::HiiString,        host::HostProtocol::HiiConfigRouting,
      host::HostProtocol::HiiFont,          host::HostProtocol::HiiImage,
      host::HostProtocol::Pcd,
  };
  for (int Index = 0; Index < 7; Index++) {
    Options.Protocols[Protocols[Index]] = Bit(Index);
  }
  Options.Platform.LanguageIndex.Present = Bit(7);
  Options.Platform.LanguageIndex.Status = Bit(11) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  Options.Platform.LanguageIndex.Index = In.Byte();
  Options.Platform.BuildString.Present = Bit(8);
  Options.Platform.BuildString.Status = Bit(12) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  Options.Platform.PlatformServices.Present = Bit(9);
  std::vector<uint8_t> Uuid = In.Take(16);
  Uuid.resize(16, 0);
  if (Bit(10)) {
    host::FillUuidOptions Fill;
    std::copy(Uuid.begin(), Uuid.end(), Fill.Uuid.begin());
    Fill.Status = Bit(13) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
    Options.Platform.PlatformServices.FillUuid = Fill;
  } else {
    Options.Platform.PlatformServices.FillUuid.reset();
  }
  uint16_t Product = In.Word();
  std::vector<uint8_t> Identity = In.Take(FIRMWARE_ID_FIELDS_END - FIRMWARE_ID_FIELDS_START);
  std::copy(Identity.begin(), Identity.end(),
            Options.IdentityBlock.begin() + FIRMWARE_ID_FIELDS_START);

  host::HostFirmware Firmware(Options);
  host::PcdToken Token;
  Token.Width = host::PcdWidth::U16;
  Token.Value = Product;
  Firmware.DeclarePcd(PcdBaseboardProductId, Token);
  for (const DRIVER_VARIABLE &Variable : kVariables) {
    std::vector<uint8_t> Value = In.Take(In.Word());
    // A variable always holds data: an empty one is an absent one.
    if (!Value.empty()) {
      Firmware.SetVariable(Variable.Name, *Variable.Guid, Variable.Attributes, Value);
    }
  }

  EFI_STATUS Status = Firmware.RunDriver();
  std::vector<std::string> Problems = host::CheckRunInvariants(Firmware, Status);
  if (!Problems.empty()) {
    for (const std::string &Problem : Problems) {
      std::fprintf(stderr, "driver-fuzzer: %s\n", Problem.c_str());
    }
    std::abort();
  }
  return 0;
}
