// The platform driver in flash: what a platform that ships the driver in its firmware image
// provides for it, here on OVMF. The DXE core dispatches it from the volume that holds the driver
// too; from the data file beside it in that volume (FLASH_DATA_NAME of boot/flash.mk, one raw
// section, read through the volume's firmware-volume protocol) it
//   - wraps OVMF's PCD protocol (boot/PcdWrapper.cpp), so the driver's tokens are served here
//     with the data file's values to the driver (the image the DXE core loaded from the
//     driver's file) and never reach OVMF's PCD database, whose token numbers are OVMF's
//     build's own; every other caller's call goes on to OVMF, whatever its token;
//   - installs the three platform protocols with the data file's answers
//     (boot/PlatformAnswers.cpp), the platform services last: the driver's dependency expression
//     waits for that protocol, so the core dispatches the driver after all of this is in place.
// The data file is a scenario file (boot/BootScenario.h) as `boot-check scenario` writes it for a
// platform description. Of it the platform takes the protocol answers and the PCD values, and
// nothing else: the identity block is the image's, in flash, where the driver reads it; the
// variables are the machine's own store; no call is failed. It records and meters nothing
// (boot/QuietPlatform.cpp).
//
// Without its data file (or with one that is no scenario) it installs nothing and returns the
// failure: the driver, waiting for the platform services, is then never dispatched.
#include "boot/BootLib.h"
#include "boot/PcdWrapper.h"
#include "boot/PlatformAnswers.h"
#include "firmware/FirmwareVolume.h"

namespace {

// The data file's name, FLASH_DATA_NAME of boot/flash.mk, which packs it.
constexpr EFI_GUID DATA_FILE = {
    0x6352FF2B, 0x0235, 0x4AD2, {0x8B, 0x6E, 0x03, 0xDB, 0xBE, 0x3B, 0xE0, 0x57}};

// The data file's raw section, in pool memory the platform keeps: the protocols answer from it.
const BOOT_SCENARIO_HEADER *ReadDataFile(EFI_HANDLE ImageHandle, EFI_STATUS *Status) {
  EFI_HANDLE Volume = ImageDevice(ImageHandle);
  VOID *Interface = nullptr;
  *Status = Volume == nullptr ? EFI_NOT_FOUND
                              : gBootBS->HandleProtocol(
                                    Volume, &efi::FIRMWARE_VOLUME2_PROTOCOL_GUID, &Interface);
  if (EFI_ERROR(*Status)) {
    return nullptr;
  }
  const auto *Fv = static_cast<const efi::FIRMWARE_VOLUME2_PROTOCOL *>(Interface);
  VOID *Data = nullptr;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  *Status = Fv->ReadSection(Fv, &DATA_FILE, FFS_SECTION_RAW, 0, &Data, &Size, &Authentication);
  if (EFI_ERROR(*Status)) {
    return nullptr;
  }
  const BOOT_SCENARIO_HEADER *Scenario = ScenarioIn(Data, Size);
  if (Scenario == nullptr) {
    *Status = efi::VOLUME_CORRUPTED;
    BootFree(Data);
  }
  return Scenario;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI FlashPlatformEntry(EFI_HANDLE ImageHandle,
                                                efi::SYSTEM_TABLE *SystemTable) {
  BootLibInit(SystemTable);
  EFI_STATUS Status;
  const BOOT_SCENARIO_HEADER *Scenario = ReadDataFile(ImageHandle, &Status);
  if (Scenario == nullptr) {
    return Status;
  }
  // The PCD wrapper before the platform services, which release the driver.
  Status = WrapPcd(*Scenario, PcdCallersDriverFile);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  InstallPlatformProtocols(*Scenario);
  return EFI_SUCCESS;
}
