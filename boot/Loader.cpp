// \EFI\BOOT\BOOTX64.EFI of the boot test's FAT drive. OVMF boots it before its built-in shell,
// so there is no countdown to sit through. It loads and starts, from file device paths on the
// drive it came from:
//   1. the test platform driver, which sets up the scenario;
//   2. the empty image, whose entry only returns: what any image costs the firmware;
//   3. the driver under test, with the recorder told the phase and the driver's image handle
//      (or, when the drive holds it, \qv\FvDispatch.efi, which has the DXE core dispatch the
//      driver from a firmware volume);
//   4. the dump app, which prints the SMBIOS table and what the platform saw;
// and then shuts the machine down, unless the drive holds a kernel (\qv\vmlinuz.efi, the OS
// boot): that it starts last, as its EFI stub, with the command line below, and the OS powers
// the machine off.
//
// LoadImage and StartImage of 2 and 3 are timed with the TSC, which counts guest instructions
// under QEMU's -icount shift=0; otherwise it is just a clock. While the driver's StartImage
// runs, the recorder is told to meter: the test platform then times the services it calls.
#include "boot/BootLib.h"
#include "boot/BootRecorder.h"

namespace {

struct IMAGE_RUN {
  EFI_HANDLE Image;
  EFI_STATUS LoadStatus;
  EFI_STATUS StartStatus;
  UINT64 LoadTicks;
  UINT64 StartTicks;
};

constinit EFI_HANDLE mSelf = nullptr;
constinit EFI_HANDLE mDevice = nullptr;
constinit BOOT_RECORDER_PROTOCOL *mRecorder = nullptr;

VOID SetPhase(UINT32 Phase) {
  if (mRecorder != nullptr) {
    mRecorder->Phase = Phase;
  }
}

// Loads an image; the handle is NULL unless it loaded.
IMAGE_RUN Load(const CHAR16 *Path) {
  IMAGE_RUN Run = {nullptr, efi::NOT_STARTED, efi::NOT_STARTED, 0, 0};
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = FileDevicePath(mDevice, Path);
  if (DevicePath == nullptr) {
    Run.LoadStatus = EFI_NOT_FOUND;
    return Run;
  }
  EFI_HANDLE Image = nullptr;
  UINT64 Before = ReadTicks();
  Run.LoadStatus = gBootBS->LoadImage(false, mSelf, DevicePath, nullptr, 0, &Image);
  Run.LoadTicks = ReadTicks() - Before;
  BootFree(DevicePath);
  if (!EFI_ERROR(Run.LoadStatus)) {
    Run.Image = Image;
  }
  return Run;
}

VOID Start(IMAGE_RUN *Run) {
  if (Run->Image == nullptr) {
    return;
  }
  UINT64 Before = ReadTicks();
  Run->StartStatus = gBootBS->StartImage(Run->Image, nullptr, nullptr);
  Run->StartTicks = ReadTicks() - Before;
}

// The test platform times the firmware services the driver calls only while metering is on,
// and takes a call for the driver's when it returns into the driver's image. The TSC is read
// as close to StartImage as the metering allows, so that what lies outside the driver's calls
// can be told apart.
VOID MeterDriver(EFI_HANDLE Image, BOOLEAN On) {
  if (mRecorder == nullptr) {
    return;
  }
  BOOT_COSTS &Costs = mRecorder->Costs;
  if (!On) {
    Costs.StopTsc = ReadTicks();
    Costs.Metering = 0;
    return;
  }
  VOID *Interface = nullptr;
  if (Image != nullptr &&
      !EFI_ERROR(gBootBS->HandleProtocol(Image, &efi::LOADED_IMAGE_PROTOCOL_GUID, &Interface))) {
    const auto *Loaded = static_cast<const efi::LOADED_IMAGE_PROTOCOL *>(Interface);
    Costs.DriverBase = reinterpret_cast<UINTN>(Loaded->ImageBase);
    Costs.DriverSize = Loaded->ImageSize;
  }
  Costs.Metering = 1;
  Costs.StartTsc = ReadTicks();
}

// The kernel's command line: the serial console, the initramfs (boot/os/init) and the stage
// archive run-qemu.sh packs for the boot (the driver's variable names, the variables init
// writes), both from the drive the kernel came from; a panic powers off at once rather than
// waiting for QEMU's time limit. no_timer_check: early in its boot the kernel counts the 8254
// timer's interrupts over a delay the TSC times (about 60 ms), by each way it can route them,
// and panics ("IO-APIC + timer doesn't work!") when none brought five. Under TCG the TSC follows
// the host's clock, while a tick reaches the guest only when QEMU's main loop gets a CPU, and
// the ticks it raises late reach the guest as one: on a busy host every count can fall short
// though the timer is wired as the ACPI tables say. The check is for boards wired otherwise,
// which QEMU's q35 is not. On AArch64 the serial port is the virt machine's PL011, ttyAMA0, and
// there is no 8254 to check.
#if defined(__x86_64__)
constexpr CHAR16 KERNEL_COMMAND_LINE[] =
    u"console=ttyS0 initrd=\\qv\\initrd.img initrd=\\qv\\stage.img panic=-1 no_timer_check";
#else
constexpr CHAR16 KERNEL_COMMAND_LINE[] =
    u"console=ttyAMA0 initrd=\\qv\\initrd.img initrd=\\qv\\stage.img panic=-1";
#endif

// Hands the loaded image its load options, which an EFI stub takes for the command line.
EFI_STATUS SetLoadOptions(EFI_HANDLE Image, const CHAR16 *Options, UINTN Size) {
  VOID *Interface = nullptr;
  EFI_STATUS Status =
      gBootBS->HandleProtocol(Image, &efi::LOADED_IMAGE_PROTOCOL_GUID, &Interface);
  if (!EFI_ERROR(Status)) {
    auto *Loaded = static_cast<efi::LOADED_IMAGE_PROTOCOL *>(Interface);
    Loaded->LoadOptions = const_cast<CHAR16 *>(Options);
    Loaded->LoadOptionsSize = static_cast<UINT32>(Size);
  }
  return Status;
}

// The image item (BOOT_LOG_IMAGE; boot/LogItems.h gives its fields) for the image Name.
VOID Report(const CHAR8 *Name, const IMAGE_RUN &Run) {
  PutItem(BOOT_LOG_IMAGE);
  Put(" ");
  Put(Name);
  Put(" load ");
  PutHex(Run.LoadStatus, 16);
  Put(" ");
  PutDecimal(Run.LoadTicks);
  Put(" start ");
  PutHex(Run.StartStatus, 16);
  Put(" ");
  PutDecimal(Run.StartTicks);
  Line();
}

}  // namespace

extern "C" EFI_STATUS EFIAPI BootLoaderEntry(EFI_HANDLE ImageHandle,
                                             efi::SYSTEM_TABLE *SystemTable) {
  BootLibInit(SystemTable);
  mSelf = ImageHandle;
  // The boot manager arms a five-minute watchdog for a boot option; QEMU's own timeout is the
  // only limit this run needs.
  (VOID) gBootBS->SetWatchdogTimer(0, 0, 0, nullptr);

  Put(BOOT_LOG_LOADER);
  Line();
  mDevice = ImageDevice(ImageHandle);

  IMAGE_RUN Platform = Load(u"\\qv\\TestPlatform.efi");
  Start(&Platform);
  Report("platform", Platform);
  VOID *Recorder = nullptr;
  if (!EFI_ERROR(gBootBS->LocateProtocol(&BOOT_RECORDER_PROTOCOL_GUID, nullptr, &Recorder))) {
    mRecorder = static_cast<BOOT_RECORDER_PROTOCOL *>(Recorder);
  }

  IMAGE_RUN Empty = Load(u"\\qv\\EmptyImage.efi");
  Start(&Empty);
  Report("empty", Empty);

  // A drive with the dispatch app holds the driver packaged in a firmware volume instead: the
  // app has the DXE core dispatch it, and sets the phases and the driver's handle itself.
  IMAGE_RUN Dispatcher = Load(u"\\qv\\FvDispatch.efi");
  if (Dispatcher.Image != nullptr) {
    Start(&Dispatcher);
    SetPhase(BOOT_PHASE_AFTER);
    Report("dispatch", Dispatcher);
  } else {
    // Only the driver's own load and start run in the driver phase, so everything the recorder
    // keeps from it is the driver's doing.
    SetPhase(BOOT_PHASE_DRIVER);
    IMAGE_RUN Driver = Load(u"\\qv\\SmbiosIdentityDxe.efi");
    if (mRecorder != nullptr) {
      mRecorder->DriverImage = Driver.Image;
    }
    MeterDriver(Driver.Image, true);
    Start(&Driver);
    MeterDriver(Driver.Image, false);
    SetPhase(BOOT_PHASE_AFTER);
    Report("driver", Driver);
  }

  IMAGE_RUN Dump = Load(u"\\qv\\DumpApp.efi");
  Start(&Dump);
  Report("dump", Dump);

  // The OS boot: the loader's work ends where the kernel's starts. StartImage returns only if
  // the kernel could not start; then the machine shuts down as after any boot.
  IMAGE_RUN Os = Load(u"\\qv\\vmlinuz.efi");
  if (Os.Image != nullptr) {
    EFI_STATUS Status = SetLoadOptions(Os.Image, KERNEL_COMMAND_LINE, sizeof(KERNEL_COMMAND_LINE));
    PutItem(BOOT_LOG_OS_START);
    PutStatus(Status);
    Line();
  }
  Put(BOOT_LOG_LOADER_END);
  Line();
  if (Os.Image != nullptr) {
    Start(&Os);
    Report("os", Os);
  }
  gBootRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
