// The dump app: run after the driver, it prints on the console, between "@@BEGIN" and "@@END",
//   - the SMBIOS entry points and structure tables the system table's configuration table
//     points at (ep2/table2 for the 2.1 entry point, ep3/table3 for the 3.0 one);
//   - every record of the SMBIOS producer with whether the driver under test produced it
//     (its ProducerHandle is the driver's image handle, which the loader gave the recorder);
//   - how many handles carry the driver's completion protocol;
//   - the driver's variables as they are stored now;
//   - everything the recorder kept, and what the firmware services the driver called during its
//     StartImage cost (the meter), as the bytes the test platform wrote.
// tools/boot-check reads it back. Field by field, so a line never needs quoting; the items and
// their formats are boot/LogItems.h's, the recorder's layouts boot/BootRecorder.h's, the one
// places that state them.
#include "boot/BootLib.h"
#include "boot/BootRecorder.h"
#include "firmware/DriverGuids.h"
#include "firmware/Smbios.h"
#include "firmware/SmbiosLayout.h"

namespace {

// An entry point and the structure table it points at, each as the bytes they are.
VOID DumpEntryPoint(const CHAR8 *EntryItem, const CHAR8 *TableItem, const VOID *Point,
                    UINTN Length, UINT64 Address, UINTN Size) {
  PutItem(EntryItem);
  PutNumber(Length);
  Line();
  PutBlob(Point, Length);
  PutItem(TableItem);
  Put(" ");
  PutHex(Address, 16);
  PutNumber(Size);
  Line();
  PutBlob(reinterpret_cast<const VOID *>(static_cast<UINTN>(Address)), Size);
}

VOID DumpEntryPoints() {
  for (UINTN Index = 0; Index < gBootST->NumberOfTableEntries; Index++) {
    const EFI_CONFIGURATION_TABLE &Entry = gBootST->ConfigurationTable[Index];
    if (SameGuid(Entry.VendorGuid, efi::SMBIOS3_TABLE_GUID)) {
      // The table's maximum size: it ends at its end-of-table structure, at most that far.
      const auto *Point = static_cast<const SMBIOS_30_ENTRY_POINT *>(Entry.VendorTable);
      DumpEntryPoint(BOOT_LOG_EP3, BOOT_LOG_TABLE3, Point, Point->EntryPointLength,
                     Point->StructureTableAddress, Point->StructureTableMaximumSize);
    } else if (SameGuid(Entry.VendorGuid, efi::SMBIOS_TABLE_GUID)) {
      const auto *Point = static_cast<const SMBIOS_21_ENTRY_POINT *>(Entry.VendorTable);
      DumpEntryPoint(BOOT_LOG_EP2, BOOT_LOG_TABLE2, Point, Point->EntryPointLength,
                     Point->StructureTableAddress, Point->StructureTableLength);
    }
  }
}

VOID DumpProducerRecords(EFI_HANDLE Driver) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBootBS->LocateProtocol(&gEfiSmbiosProtocolGuid.Guid, nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    return;
  }
  const auto *Smbios = static_cast<const efi::SMBIOS_PROTOCOL *>(Interface);
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  for (;;) {
    EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
    EFI_HANDLE Producer = nullptr;
    if (EFI_ERROR(Smbios->GetNext(Smbios, &Handle, nullptr, &Record, &Producer)) ||
        Record == nullptr) {
      break;
    }
    PutItem(BOOT_LOG_RECORD);
    Put(" ");
    PutHex(Handle, 4);
    PutNumber(Record->Type);
    PutNumber(Driver != nullptr && Producer == Driver ? 1 : 0);
    Line();
  }
}

VOID DumpPublished() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = gBootBS->LocateHandleBuffer(
      ByProtocol, &gRecordsPublishedProtocolGuid.Guid, nullptr, &Count, &Handles);
  PutItem(BOOT_LOG_PUBLISHED);
  PutNumber(EFI_ERROR(Status) ? 0 : Count);
  Line();
  BootFree(Handles);
}

VOID DumpStoredVariables() {
  constexpr UINTN Capacity = 4096;
  UINT8 *Data = static_cast<UINT8 *>(BootAllocate(Capacity));
  for (const DRIVER_VARIABLE &Variable : DRIVER_VARIABLES) {
    UINT32 Attributes = 0;
    UINTN Size = Data == nullptr ? 0 : Capacity;
    EFI_STATUS Status =
        gBootRT->GetVariable(Variable.Name, Variable.Guid, &Attributes, &Size, Data);
    PutItem(BOOT_LOG_STORED);
    Put(" ");
    PutUcs2Text(Variable.Name, Ucs2Length(Variable.Name, 64));
    Put(" ");
    PutGuid(*Variable.Guid);
    PutStatus(Status);
    PutNumber(Attributes);
    PutNumber(EFI_ERROR(Status) ? 0 : Size);
    Line();
    if (!EFI_ERROR(Status)) {
      PutBlob(Data, Size);
    }
  }
  BootFree(Data);
}

// The recorder's log and the meter's account, byte for byte as they are in memory: boot-check
// reads them through the layouts of boot/BootRecorder.h, which the test platform wrote them
// with.
VOID DumpRecorder(const BOOT_RECORDER_PROTOCOL *Recorder) {
  PutItem(BOOT_LOG_RECORDER);
  PutNumber(Recorder->LogUsed);
  PutNumber(Recorder->Dropped);
  Line();
  PutBlob(Recorder->Log, Recorder->LogUsed);
  PutItem(BOOT_LOG_COSTS);
  PutNumber(sizeof(Recorder->Costs));
  Line();
  PutBlob(&Recorder->Costs, sizeof(Recorder->Costs));
}

}  // namespace

extern "C" EFI_STATUS EFIAPI DumpAppEntry(EFI_HANDLE, efi::SYSTEM_TABLE *SystemTable) {
  BootLibInit(SystemTable);
  VOID *Interface = nullptr;
  const BOOT_RECORDER_PROTOCOL *Recorder = nullptr;
  if (!EFI_ERROR(gBootBS->LocateProtocol(&BOOT_RECORDER_PROTOCOL_GUID, nullptr, &Interface))) {
    Recorder = static_cast<const BOOT_RECORDER_PROTOCOL *>(Interface);
  }

  Put(BOOT_LOG_BEGIN);
  Line();
  DumpEntryPoints();
  DumpProducerRecords(Recorder != nullptr ? Recorder->DriverImage : nullptr);
  DumpPublished();
  DumpStoredVariables();
  if (Recorder != nullptr) {
    DumpRecorder(Recorder);
  } else {
    PutItem(BOOT_LOG_RECORDER_MISSING);
    Line();
  }
  Put(BOOT_LOG_END);
  Line();
  return EFI_SUCCESS;
}
