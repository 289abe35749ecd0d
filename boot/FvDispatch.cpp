// The dispatch app: the driver as production firmware runs it, from a firmware volume, started
// by the DXE core once its dependency expression holds. The loader runs it in place of loading
// and starting the driver's image itself. It
//   1. reads \qv\SmbiosIdentityDxe.fv (tools/fvpack) from its own drive into page memory, which
//      stays allocated: the core reads the files in place, for as long as the volume is known;
//   2. hands it to the DXE services' ProcessFirmwareVolume, which schedules the driver file;
//   3. calls the DXE services' Dispatch, in which the core evaluates the file's dependency
//      expression and, when it holds, loads the PE32 section and starts the image.
// With "late" in \qv\dispatch.txt it first takes the test platform's platform services
// protocol away, so that the first Dispatch finds a dependency missing, then installs the
// same interface again and calls Dispatch a second time.
//
// The recorder is in the driver phase only during the Dispatch calls, and is told the driver's
// image handle once the core has made one, so the dump app can tell the driver's records apart.
// It prints the dispatch app's items of the serial log (boot/LogItems.h, the one home of their
// fields): fv, the volume read and the driver file in it; process, ProcessFirmwareVolume's
// status; withhold and reinstall ("late" only); dispatch, a line a round; driver-path, the
// driver's device path as bytes; and the image item for "driver", as the loader reports an
// image. In a dispatch line STARTED is 1 when an image loaded from the driver file is there
// after the round; the records are the SMBIOS producer's, all of them; PUBLISHED counts the
// handles with the completion GUID; EVENT-BYTES is what the recorder kept during the round.
//
// The core starts the image itself, not through the boot services table, and does not say what
// the entry returned; but it unloads a driver whose entry fails (Dispatch still returns
// EFI_SUCCESS, having started one). So the image line's "start" is EFI_SUCCESS when the driver's
// image is there after the last round and EFI_NOT_STARTED otherwise; "load" is
// ProcessFirmwareVolume's status, and the ticks are those of ProcessFirmwareVolume and of the
// last Dispatch.
#include "boot/BootLib.h"
#include "boot/BootRecorder.h"
#include "firmware/DriverGuids.h"
#include "firmware/FirmwareVolume.h"
#include "firmware/LittleEndian.h"
#include "firmware/PlatformProtocols.h"
#include "firmware/Smbios.h"

namespace {

// The whole device path of the file an image came from.
constexpr EFI_GUID LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID = {
    0xBC62157E, 0x3E33, 0x4FEC, {0x99, 0x20, 0x2D, 0x3B, 0x36, 0xD7, 0x50, 0xDF}};

// The volume's layout is firmware/FirmwareVolume.h; this is the largest volume read.
constexpr UINTN VOLUME_LIMIT = 16 * 1024 * 1024;

// A file path node naming a file of a firmware volume: {4, 6, 20} and the file's name.
constexpr UINT8 MEDIA_FV_FILE_DP = 0x06;

constexpr CHAR16 VOLUME_FILE[] = u"\\qv\\SmbiosIdentityDxe.fv";
constexpr CHAR16 MODE_FILE[] = u"\\qv\\dispatch.txt";

constinit BOOT_RECORDER_PROTOCOL *mRecorder = nullptr;
constinit EFI_HANDLE mFvHandle = nullptr;
constinit EFI_GUID mDriverFile = {};

// ---------------------------------------------------------------------------------------------
// Files on the drive

EFI_STATUS OpenOnDrive(EFI_HANDLE ImageHandle, const CHAR16 *Path, efi::FILE_PROTOCOL **File) {
  EFI_HANDLE Device = ImageDevice(ImageHandle);
  VOID *Interface = nullptr;
  EFI_STATUS Status =
      Device == nullptr
          ? EFI_NOT_FOUND
          : gBootBS->HandleProtocol(Device, &efi::SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *FileSystem = static_cast<efi::SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
  efi::FILE_PROTOCOL *Root = nullptr;
  Status = FileSystem->OpenVolume(FileSystem, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Root->Open(Root, File, Path, efi::FILE_MODE_READ, 0);
  (VOID) Root->Close(Root);
  return Status;
}

// Reads up to Capacity bytes; *Size says how many came.
EFI_STATUS ReadAll(efi::FILE_PROTOCOL *File, UINT8 *Buffer, UINTN Capacity, UINTN *Size) {
  *Size = 0;
  while (*Size < Capacity) {
    UINTN Chunk = Capacity - *Size;
    EFI_STATUS Status = File->Read(File, &Chunk, Buffer + *Size);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Chunk == 0) {
      break;
    }
    *Size += Chunk;
  }
  return EFI_SUCCESS;
}

// "late" in the mode file: withhold the platform services protocol from the first Dispatch.
BOOLEAN LateMode(EFI_HANDLE ImageHandle) {
  efi::FILE_PROTOCOL *File = nullptr;
  if (EFI_ERROR(OpenOnDrive(ImageHandle, MODE_FILE, &File))) {
    return false;
  }
  CHAR8 Text[16] = {};
  UINTN Size = 0;
  EFI_STATUS Status = ReadAll(File, reinterpret_cast<UINT8 *>(Text), sizeof(Text) - 1, &Size);
  (VOID) File->Close(File);
  return !EFI_ERROR(Status) && Size >= 4 && memcmp(Text, "late", 4) == 0 &&
         (Size == 4 || Text[4] == '\n');
}

// The volume in page memory, its header read first for its length. The pages are never freed.
EFI_STATUS ReadVolume(EFI_HANDLE ImageHandle, UINT8 **Volume, UINTN *Length) {
  efi::FILE_PROTOCOL *File = nullptr;
  EFI_STATUS Status = OpenOnDrive(ImageHandle, VOLUME_FILE, &File);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 Header[FV_HEADER_SIZE];
  UINTN Size = 0;
  Status = ReadAll(File, Header, sizeof(Header), &Size);
  UINT64 FvLength = Size == sizeof(Header) ? ReadLe64(Header + FV_LENGTH) : 0;
  if (!EFI_ERROR(Status) &&
      (Size != sizeof(Header) ||
       memcmp(Header + FV_SIGNATURE, FV_SIGNATURE_VALUE, sizeof(FV_SIGNATURE_VALUE)) != 0 ||
       FvLength < sizeof(Header) || FvLength > VOLUME_LIMIT)) {
    Status = efi::VOLUME_CORRUPTED;
  }
  EFI_PHYSICAL_ADDRESS Pages = 0;
  if (!EFI_ERROR(Status)) {
    Status = gBootBS->AllocatePages(AllocateAnyPages, EfiBootServicesData,
                                    (FvLength + efi::PAGE_SIZE - 1) / efi::PAGE_SIZE, &Pages);
  }
  if (!EFI_ERROR(Status)) {
    UINT8 *Buffer = reinterpret_cast<UINT8 *>(static_cast<UINTN>(Pages));
    memcpy(Buffer, Header, sizeof(Header));
    // One byte more than the header promises tells a file longer than its volume.
    UINTN Rest = 0;
    UINT8 Extra = 0;
    Status = ReadAll(File, Buffer + sizeof(Header), FvLength - sizeof(Header), &Rest);
    UINTN Beyond = 0;
    if (!EFI_ERROR(Status)) {
      Status = ReadAll(File, &Extra, 1, &Beyond);
    }
    if (!EFI_ERROR(Status) && (Rest != FvLength - sizeof(Header) || Beyond != 0)) {
      Status = efi::VOLUME_CORRUPTED;
    }
    if (EFI_ERROR(Status)) {
      (VOID) gBootBS->FreePages(Pages, (FvLength + efi::PAGE_SIZE - 1) / efi::PAGE_SIZE);
    } else {
      *Volume = Buffer;
      *Length = static_cast<UINTN>(FvLength);
    }
  }
  (VOID) File->Close(File);
  return Status;
}

// The name of the first driver file in the volume, walking its files as the core does.
BOOLEAN FindDriverFile(const UINT8 *Volume, UINTN Length, EFI_GUID *Name) {
  UINTN Offset = static_cast<UINTN>(Volume[FV_HEADER_LENGTH] | Volume[FV_HEADER_LENGTH + 1] << 8);
  while (Offset + FFS_FILE_HEADER_SIZE <= Length) {
    const UINT8 *File = Volume + Offset;
    UINTN Size = static_cast<UINTN>(File[FFS_FILE_SIZE] | File[FFS_FILE_SIZE + 1] << 8 |
                                    File[FFS_FILE_SIZE + 2] << 16);
    // Free space (erase polarity 1) or a header that cannot be one ends the walk.
    if (Size == 0xFFFFFF || Size < FFS_FILE_HEADER_SIZE || Size > Length - Offset) {
      return false;
    }
    if (File[FFS_FILE_TYPE] == FFS_FILE_TYPE_DRIVER) {
      memcpy(Name, File, sizeof(*Name));
      return true;
    }
    Offset = (Offset + Size + FFS_FILE_ALIGNMENT - 1) & ~(FFS_FILE_ALIGNMENT - 1);
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// What a round of Dispatch did

// The image the core loaded from the driver file of our volume, or NULL.
EFI_HANDLE DriverImage() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBootBS->LocateHandleBuffer(ByProtocol, &efi::LOADED_IMAGE_PROTOCOL_GUID,
                                            nullptr, &Count, &Handles))) {
    return nullptr;
  }
  EFI_HANDLE Found = nullptr;
  for (UINTN Index = 0; Index < Count && Found == nullptr; Index++) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(gBootBS->HandleProtocol(Handles[Index], &efi::LOADED_IMAGE_PROTOCOL_GUID,
                                          &Interface))) {
      continue;
    }
    const auto *Image = static_cast<const efi::LOADED_IMAGE_PROTOCOL *>(Interface);
    const auto *Node = reinterpret_cast<const UINT8 *>(Image->FilePath);
    if (Image->DeviceHandle == mFvHandle && Node != nullptr && Node[0] == efi::MEDIA_DEVICE_PATH &&
        Node[1] == MEDIA_FV_FILE_DP &&
        (Node[2] | Node[3] << 8) == sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(EFI_GUID) &&
        memcmp(Node + sizeof(EFI_DEVICE_PATH_PROTOCOL), &mDriverFile, sizeof(EFI_GUID)) == 0) {
      Found = Handles[Index];
    }
  }
  BootFree(Handles);
  return Found;
}

UINTN CountRecords() {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBootBS->LocateProtocol(&gEfiSmbiosProtocolGuid.Guid, nullptr, &Interface))) {
    return 0;
  }
  const auto *Smbios = static_cast<const efi::SMBIOS_PROTOCOL *>(Interface);
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  UINTN Count = 0;
  for (;;) {
    EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
    if (EFI_ERROR(Smbios->GetNext(Smbios, &Handle, nullptr, &Record, nullptr)) ||
        Record == nullptr) {
      return Count;
    }
    Count++;
  }
}

UINTN CountPublished() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBootBS->LocateHandleBuffer(ByProtocol, &gRecordsPublishedProtocolGuid.Guid,
                                            nullptr, &Count, &Handles))) {
    return 0;
  }
  BootFree(Handles);
  return Count;
}

struct ROUND {
  EFI_STATUS Status;
  UINT64 Ticks;
  EFI_HANDLE Image;
};

ROUND DispatchRound(UINTN Number, efi::DXE_SERVICES *Dxe) {
  UINTN RecordsBefore = CountRecords();
  UINT32 LogBefore = mRecorder != nullptr ? mRecorder->LogUsed : 0;
  if (mRecorder != nullptr) {
    mRecorder->Phase = BOOT_PHASE_DRIVER;
  }
  ROUND Round = {};
  UINT64 Before = ReadTicks();
  Round.Status = Dxe->Dispatch();
  Round.Ticks = ReadTicks() - Before;
  if (mRecorder != nullptr) {
    mRecorder->Phase = BOOT_PHASE_AFTER;
  }
  Round.Image = DriverImage();
  PutItem(BOOT_LOG_DISPATCH);
  PutNumber(Number);
  PutStatus(Round.Status);
  PutNumber(Round.Image != nullptr ? 1 : 0);
  PutNumber(RecordsBefore);
  PutNumber(CountRecords());
  PutNumber(CountPublished());
  PutNumber(mRecorder != nullptr ? mRecorder->LogUsed - LogBefore : 0);
  Line();
  return Round;
}

// The platform services protocol, taken off the platform and given back. Nobody has it open:
// the driver that would use it has not run.
constinit VOID *mWithheld = nullptr;

EFI_STATUS Withhold() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = gBootBS->LocateHandleBuffer(
      ByProtocol, &gPlatformServicesProtocolGuid.Guid, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Interface = nullptr;
  Status = Count != 1 ? EFI_NOT_FOUND
                      : gBootBS->HandleProtocol(Handles[0], &gPlatformServicesProtocolGuid.Guid,
                                                &Interface);
  if (!EFI_ERROR(Status)) {
    Status = gBootBS->UninstallProtocolInterface(Handles[0], &gPlatformServicesProtocolGuid.Guid,
                                                 Interface);
  }
  if (!EFI_ERROR(Status)) {
    mWithheld = Interface;
  }
  BootFree(Handles);
  return Status;
}

EFI_STATUS Reinstall() {
  EFI_HANDLE Handle = nullptr;
  return gBootBS->InstallProtocolInterface(&Handle, &gPlatformServicesProtocolGuid.Guid,
                                           EFI_NATIVE_INTERFACE, mWithheld);
}

VOID PrintDriverPath(EFI_HANDLE Image) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(
          gBootBS->HandleProtocol(Image, &LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID, &Interface)) ||
      Interface == nullptr) {
    return;
  }
  const UINT8 *Path = static_cast<const UINT8 *>(Interface);
  UINTN Length = 0;
  for (;;) {
    const UINT8 *Node = Path + Length;
    UINTN NodeLength = static_cast<UINTN>(Node[2] | Node[3] << 8);
    if (NodeLength < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length + NodeLength > 1024) {
      break;
    }
    Length += NodeLength;
    if (Node[0] == efi::END_DEVICE_PATH_TYPE) {
      break;
    }
  }
  PutItem(BOOT_LOG_DRIVER_PATH);
  PutNumber(Length);
  Line();
  PutBlob(Path, Length);
}

efi::DXE_SERVICES *FindDxeServices() {
  for (UINTN Index = 0; Index < gBootST->NumberOfTableEntries; Index++) {
    if (SameGuid(gBootST->ConfigurationTable[Index].VendorGuid, efi::DXE_SERVICES_TABLE_GUID)) {
      return static_cast<efi::DXE_SERVICES *>(gBootST->ConfigurationTable[Index].VendorTable);
    }
  }
  return nullptr;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI FvDispatchEntry(EFI_HANDLE ImageHandle,
                                             efi::SYSTEM_TABLE *SystemTable) {
  BootLibInit(SystemTable);
  VOID *Interface = nullptr;
  if (!EFI_ERROR(gBootBS->LocateProtocol(&BOOT_RECORDER_PROTOCOL_GUID, nullptr, &Interface))) {
    mRecorder = static_cast<BOOT_RECORDER_PROTOCOL *>(Interface);
  }
  BOOLEAN Late = LateMode(ImageHandle);

  UINT8 *Volume = nullptr;
  UINTN Length = 0;
  EFI_STATUS Status = ReadVolume(ImageHandle, &Volume, &Length);
  if (!EFI_ERROR(Status) && !FindDriverFile(Volume, Length, &mDriverFile)) {
    Status = EFI_NOT_FOUND;
  }
  PutItem(BOOT_LOG_FV);
  PutStatus(Status);
  PutNumber(Length);
  Put(" ");
  PutGuid(mDriverFile);
  Line();
  efi::DXE_SERVICES *Dxe = FindDxeServices();
  if (!EFI_ERROR(Status) && Dxe == nullptr) {
    Status = EFI_NOT_FOUND;
  }

  UINT64 Before = ReadTicks();
  if (!EFI_ERROR(Status)) {
    Status = Dxe->ProcessFirmwareVolume(Volume, Length, &mFvHandle);
  }
  UINT64 ProcessTicks = ReadTicks() - Before;
  PutItem(BOOT_LOG_PROCESS);
  PutStatus(Status);
  Line();

  ROUND Round = {efi::NOT_STARTED, 0, nullptr};
  if (!EFI_ERROR(Status)) {
    if (Late) {
      PutItem(BOOT_LOG_WITHHOLD);
      PutStatus(Withhold());
      Line();
      Round = DispatchRound(1, Dxe);
      PutItem(BOOT_LOG_REINSTALL);
      PutStatus(mWithheld != nullptr ? Reinstall() : EFI_NOT_FOUND);
      Line();
      Round = DispatchRound(2, Dxe);
    } else {
      Round = DispatchRound(1, Dxe);
    }
  }
  if (mRecorder != nullptr) {
    mRecorder->DriverImage = Round.Image;
  }
  if (Round.Image != nullptr) {
    PrintDriverPath(Round.Image);
  }

  // The loader's line for an image: "load" is the volume handed to the core, "start" the
  // Dispatch that started the driver.
  PutItem(BOOT_LOG_IMAGE);
  Put(" driver load ");
  PutHex(Status, 16);
  Put(" ");
  PutDecimal(ProcessTicks);
  Put(" start ");
  PutHex(Round.Image != nullptr ? EFI_SUCCESS : efi::NOT_STARTED, 16);
  Put(" ");
  PutDecimal(Round.Ticks);
  Line();
  return EFI_SUCCESS;
}
