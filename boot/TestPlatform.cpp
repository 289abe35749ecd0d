// The test platform driver: makes OVMF the platform a scenario describes, just before the
// driver under test runs. It reads the scenario file from the drive it was loaded from and
//   - removes every record of the driver's six types that another producer added (QEMU's BIOS,
//     system and chassis records), unless the scenario keeps them;
//   - places the firmware identity block at the fixed address the boot-test build of the driver
//     reads (BOOT_ID_BLOCK_BASE, passed by boot/boot.mk with the driver build's own base);
//   - writes (or deletes) the scenario's variables;
//   - registers other drivers' HII package lists, each from a driver handle of its own;
//   - installs the three platform protocols with the scenario's answers;
//   - wraps OVMF's PCD protocol, so the driver's tokens are served here to the driver under
//     test (an image from the test's disk, or the driver's file in a volume) and never reach
//     OVMF's PCD database, and every other caller's call goes on to OVMF;
//   - wraps OVMF's HII string protocol and the runtime SetVariable, to see what the driver
//     asks for and writes;
//   - times every firmware service the driver calls while its StartImage runs (HII, SMBIOS Add,
//     variables, PCD, pool, protocols, the platform protocols): the meter, boot/Meter.h;
//   - fails the driver's call the scenario names (its fault), in the wrapper of that service,
//     without handing it on: each wrapper counts the driver's calls of its service, as the host
//     counts them (the calls for OVMF's own HII package lists left out);
// and installs the recorder (boot/Recorder.h), which keeps all of it for the dump app. The PCD
// wrapper is boot/PcdWrapper.cpp. When ExitBootServices runs (an OS boot), the hooks in the
// runtime services table go: the OS inherits that table, not this driver's memory.
//
// The platform protocols (boot/PlatformAnswers.cpp) answer as the host firmware's do
// (host/firmware/HostPlatformProtocols.cpp), and the PCD wrapper serves the tokens as the host
// declares them, so the two firmwares can be compared call for call.
#include "boot/BootLib.h"
#include "boot/BootScenario.h"
#include "boot/Meter.h"
#include "boot/PcdWrapper.h"
#include "boot/PlatformAnswers.h"
#include "boot/Recorder.h"
#include "firmware/DriverVariables.h"
#include "firmware/Hii.h"
#include "firmware/PlatformProtocols.h"
#include "firmware/Smbios.h"

#ifndef BOOT_ID_BLOCK_BASE
#error "BOOT_ID_BLOCK_BASE must be the FIRMWARE_ID_BLOCK_BASE of the boot-test build of the driver"
#endif

namespace {

constexpr UINTN SCENARIO_LIMIT = 1024 * 1024;

constinit const BOOT_SCENARIO_HEADER *mScenario = nullptr;

// ---------------------------------------------------------------------------------------------
// The scenario file

const BOOT_SCENARIO_HEADER *ReadScenario(EFI_HANDLE ImageHandle, EFI_STATUS *Status) {
  EFI_HANDLE Device = ImageDevice(ImageHandle);
  VOID *Interface = nullptr;
  *Status = Device == nullptr ? EFI_NOT_FOUND
                              : gBootBS->HandleProtocol(
                                    Device, &efi::SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Interface);
  if (EFI_ERROR(*Status)) {
    return nullptr;
  }
  auto *FileSystem = static_cast<efi::SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
  efi::FILE_PROTOCOL *Root = nullptr;
  *Status = FileSystem->OpenVolume(FileSystem, &Root);
  if (EFI_ERROR(*Status)) {
    return nullptr;
  }
  efi::FILE_PROTOCOL *File = nullptr;
  *Status = Root->Open(Root, &File, BOOT_SCENARIO_FILE, efi::FILE_MODE_READ, 0);
  (VOID) Root->Close(Root);
  if (EFI_ERROR(*Status)) {
    return nullptr;
  }
  UINT8 *Buffer = static_cast<UINT8 *>(BootAllocate(SCENARIO_LIMIT));
  UINTN Used = 0;
  *Status = Buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  while (!EFI_ERROR(*Status) && Used < SCENARIO_LIMIT) {
    UINTN Chunk = SCENARIO_LIMIT - Used;
    *Status = File->Read(File, &Chunk, Buffer + Used);
    if (EFI_ERROR(*Status) || Chunk == 0) {
      break;
    }
    Used += Chunk;
  }
  (VOID) File->Close(File);
  if (EFI_ERROR(*Status)) {
    BootFree(Buffer);
    return nullptr;
  }

  const BOOT_SCENARIO_HEADER *Header = ScenarioIn(Buffer, Used);
  if (Header == nullptr) {
    *Status = efi::VOLUME_CORRUPTED;
    BootFree(Buffer);
  }
  return Header;
}

// Walks variable-sized entries; NULL when an entry does not fit the file.
template <typename Entry>
const Entry *EntryAt(UINTN Offset) {
  if (Offset + sizeof(Entry) > mScenario->Size) {
    return nullptr;
  }
  const Entry *Found =
      reinterpret_cast<const Entry *>(reinterpret_cast<const UINT8 *>(mScenario) + Offset);
  if (Found->Size < sizeof(Entry) || Found->Size > mScenario->Size - Offset) {
    return nullptr;
  }
  return Found;
}

// ---------------------------------------------------------------------------------------------
// The HII string wrapper: every member goes on to OVMF with OVMF's own interface as This, which
// its implementation expects; GetString and GetLanguages are recorded on the way.

constinit efi::HII_STRING_PROTOCOL *mHiiString = nullptr;
constinit efi::HII_STRING_PROTOCOL mHiiStringWrapper = {};

EFI_STATUS EFIAPI WrapNewString(const efi::HII_STRING_PROTOCOL *, EFI_HII_HANDLE PackageList,
                                EFI_STRING_ID *StringId, const CHAR8 *Language,
                                const CHAR16 *LanguageName, const CHAR16 *String,
                                const EFI_FONT_INFO *FontInfo) {
  METER Meter(BootCostOtherHiiString, __builtin_return_address(0));
  return Meter.Inner([&] {
    return mHiiString->NewString(mHiiString, PackageList, StringId, Language, LanguageName, String,
                                 FontInfo);
  });
}

EFI_STATUS EFIAPI WrapGetString(const efi::HII_STRING_PROTOCOL *, const CHAR8 *Language,
                                EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                CHAR16 *String, UINTN *StringSize, EFI_FONT_INFO **FontInfo) {
  METER Meter(BOOT_FAULT_COSTS[BootFaultGetString], __builtin_return_address(0));
  EFI_STATUS Fault = EFI_SUCCESS;
  if (Meter.Fails(BootFaultGetString, &Fault)) {
    return Fault;
  }
  UINTN SizeIn = StringSize != nullptr ? *StringSize : 0;
  EFI_STATUS Status = Meter.Inner([&] {
    return mHiiString->GetString(mHiiString, Language, PackageList, StringId, String, StringSize,
                                 FontInfo);
  });
  BOOT_HII_EVENT Event = {};
  Event.Status = Status;
  Event.SizeIn = SizeIn;
  Event.SizeOut = StringSize != nullptr ? *StringSize : 0;
  Event.PackageList = reinterpret_cast<UINTN>(PackageList);
  Event.StringId = StringId;
  Event.TextBytes = static_cast<UINT32>(AsciiLength(Language, 64));
  Record(BootEventHiiGetString, &Event, sizeof(Event), Language, Event.TextBytes);
  return Status;
}

EFI_STATUS EFIAPI WrapSetString(const efi::HII_STRING_PROTOCOL *, EFI_HII_HANDLE PackageList,
                                EFI_STRING_ID StringId, const CHAR8 *Language,
                                const CHAR16 *String, const EFI_FONT_INFO *FontInfo) {
  METER Meter(BootCostOtherHiiString, __builtin_return_address(0));
  return Meter.Inner([&] {
    return mHiiString->SetString(mHiiString, PackageList, StringId, Language, String, FontInfo);
  });
}

EFI_STATUS EFIAPI WrapGetLanguages(const efi::HII_STRING_PROTOCOL *, EFI_HII_HANDLE PackageList,
                                   CHAR8 *Languages, UINTN *LanguagesSize) {
  METER Meter(BOOT_FAULT_COSTS[BootFaultGetLanguages], __builtin_return_address(0));
  EFI_STATUS Fault = EFI_SUCCESS;
  if (Meter.Fails(BootFaultGetLanguages, &Fault)) {
    return Fault;
  }
  UINTN SizeIn = LanguagesSize != nullptr ? *LanguagesSize : 0;
  EFI_STATUS Status = Meter.Inner(
      [&] { return mHiiString->GetLanguages(mHiiString, PackageList, Languages, LanguagesSize); });
  BOOT_HII_EVENT Event = {};
  Event.Status = Status;
  Event.SizeIn = SizeIn;
  Event.SizeOut = LanguagesSize != nullptr ? *LanguagesSize : 0;
  Event.PackageList = reinterpret_cast<UINTN>(PackageList);
  // The codes, read only within the buffer the caller said it had.
  Event.TextBytes = EFI_ERROR(Status) ? 0 : static_cast<UINT32>(AsciiLength(Languages, SizeIn));
  Record(BootEventHiiGetLanguages, &Event, sizeof(Event), Languages, Event.TextBytes);
  return Status;
}

EFI_STATUS EFIAPI WrapGetSecondaryLanguages(const efi::HII_STRING_PROTOCOL *,
                                            EFI_HII_HANDLE PackageList, const CHAR8 *Primary,
                                            CHAR8 *Secondary, UINTN *SecondarySize) {
  METER Meter(BootCostOtherHiiString, __builtin_return_address(0));
  return Meter.Inner([&] {
    return mHiiString->GetSecondaryLanguages(mHiiString, PackageList, Primary, Secondary,
                                             SecondarySize);
  });
}

VOID PatchHiiString(efi::HII_STRING_PROTOCOL *Wrapper) {
  Wrapper->NewString = WrapNewString;
  Wrapper->GetString = WrapGetString;
  Wrapper->SetString = WrapSetString;
  Wrapper->GetLanguages = WrapGetLanguages;
  Wrapper->GetSecondaryLanguages = WrapGetSecondaryLanguages;
}

// ---------------------------------------------------------------------------------------------
// The HII database and the SMBIOS producer: the members the driver calls are timed. They are
// patched in OVMF's own interface, so This is OVMF's instance whoever calls, and no driver that
// waits for the protocol is told it was installed again.

// The package lists the host's HII database holds too: the description's, registered at set-up,
// and the driver's own. OVMF's database holds OVMF's own lists besides, and each vendor-name
// lookup of the driver exports every list: the size query, the allocation of its buffer, the
// export into it and the free. For OVMF's lists those calls are left out of what a fault counts,
// so the driver's Nth call of a service is the one the host counts as its Nth.
constexpr UINTN KNOWN_LISTS = 32;
constinit EFI_HII_HANDLE mKnownLists[KNOWN_LISTS] = {};
constinit UINTN mKnownListCount = 0;
// Between the driver's size query for one of OVMF's lists and the free of its buffer.
constinit BOOLEAN mExportingOvmfList = false;

VOID KnowList(EFI_HII_HANDLE Handle) {
  if (mKnownListCount == KNOWN_LISTS) {
    RecordError("more package lists than the platform tells from OVMF's: ", KNOWN_LISTS);
    return;
  }
  mKnownLists[mKnownListCount++] = Handle;
}

BOOLEAN IsKnownList(EFI_HII_HANDLE Handle) {
  for (UINTN Index = 0; Index < mKnownListCount; Index++) {
    if (mKnownLists[Index] == Handle) {
      return true;
    }
  }
  return false;
}

// A driver's pool call that belongs to an export of one of OVMF's lists; the free ends it.
BOOLEAN ForOvmfList(const METER &Meter, BOOLEAN IsFree) {
  BOOLEAN OvmfList = Meter.Driver() && mExportingOvmfList;
  if (OvmfList && IsFree) {
    mExportingOvmfList = false;
  }
  return OvmfList;
}

constinit decltype(efi::HII_DATABASE_PROTOCOL::NewPackageList) mNewPackageList = nullptr;
constinit decltype(efi::HII_DATABASE_PROTOCOL::ListPackageLists) mListPackageLists = nullptr;
constinit decltype(efi::HII_DATABASE_PROTOCOL::ExportPackageLists) mExportPackageLists = nullptr;
constinit decltype(efi::SMBIOS_PROTOCOL::Add) mSmbiosAdd = nullptr;

EFI_STATUS EFIAPI WrapNewPackageList(const efi::HII_DATABASE_PROTOCOL *This,
                                     const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                     EFI_HANDLE DriverHandle,
                                     EFI_HII_HANDLE *Handle) {
  METER Meter(BOOT_FAULT_COSTS[BootFaultNewPackageList], __builtin_return_address(0));
  EFI_STATUS Fault = EFI_SUCCESS;
  if (Meter.Fails(BootFaultNewPackageList, &Fault)) {
    return Fault;
  }
  EFI_STATUS Status =
      Meter.Inner([&] { return mNewPackageList(This, PackageList, DriverHandle, Handle); });
  if (Meter.Driver() && !EFI_ERROR(Status) && Handle != nullptr) {
    KnowList(*Handle);
  }
  return Status;
}

EFI_STATUS EFIAPI WrapListPackageLists(const efi::HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                       const EFI_GUID *PackageGuid, UINTN *HandleBufferLength,
                                       EFI_HII_HANDLE *Handle) {
  METER Meter(BOOT_FAULT_COSTS[BootFaultListPackageLists], __builtin_return_address(0));
  EFI_STATUS Fault = EFI_SUCCESS;
  if (Meter.Fails(BootFaultListPackageLists, &Fault)) {
    return Fault;
  }
  // Each vendor-name lookup of the driver starts by asking for the size, with no buffer.
  if (Handle == nullptr) {
    Meter.StartsLookup();
  }
  return Meter.Inner([&] {
    return mListPackageLists(This, PackageType, PackageGuid, HandleBufferLength, Handle);
  });
}

EFI_STATUS EFIAPI WrapExportPackageLists(const efi::HII_DATABASE_PROTOCOL *This,
                                         EFI_HII_HANDLE Handle, UINTN *BufferSize,
                                         EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  METER Meter(BOOT_FAULT_COSTS[BootFaultExportPackageLists], __builtin_return_address(0));
  BOOLEAN OvmfList = Meter.Driver() && !IsKnownList(Handle);
  EFI_STATUS Fault = EFI_SUCCESS;
  if (!OvmfList && Meter.Fails(BootFaultExportPackageLists, &Fault)) {
    return Fault;
  }
  EFI_STATUS Status =
      Meter.Inner([&] { return mExportPackageLists(This, Handle, BufferSize, Buffer); });
  if (Meter.Driver() && Buffer == nullptr) {
    // The size query the driver follows with an allocation (firmware/HiiLib.cpp).
    mExportingOvmfList = OvmfList && Status == EFI_BUFFER_TOO_SMALL && BufferSize != nullptr &&
                         *BufferSize >= sizeof(EFI_GUID);
  }
  return Status;
}

EFI_STATUS EFIAPI WrapSmbiosAdd(const efi::SMBIOS_PROTOCOL *This, EFI_HANDLE ProducerHandle,
                                EFI_SMBIOS_HANDLE *SmbiosHandle,
                                EFI_SMBIOS_TABLE_HEADER *Record) {
  METER Meter(BOOT_FAULT_COSTS[BootFaultSmbiosAdd], __builtin_return_address(0));
  EFI_STATUS Fault = EFI_SUCCESS;
  if (Meter.Fails(BootFaultSmbiosAdd, &Fault)) {
    return Fault;
  }
  return Meter.Inner([&] { return mSmbiosAdd(This, ProducerHandle, SmbiosHandle, Record); });
}

EFI_STATUS PatchHiiDatabase() {
  VOID *Interface = nullptr;
  EFI_STATUS Status =
      gBootBS->LocateProtocol(&gEfiHiiDatabaseProtocolGuid.Guid, nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Database = static_cast<efi::HII_DATABASE_PROTOCOL *>(Interface);
  mNewPackageList = Database->NewPackageList;
  mListPackageLists = Database->ListPackageLists;
  mExportPackageLists = Database->ExportPackageLists;
  Database->NewPackageList = WrapNewPackageList;
  Database->ListPackageLists = WrapListPackageLists;
  Database->ExportPackageLists = WrapExportPackageLists;
  return EFI_SUCCESS;
}

// Every record of the driver's types that another producer added goes, one set-up step each
// ("smbios-remove:type 1 handle 0001"): the collected handles are removed after the walk, which
// a removal would disturb.
VOID RemoveOtherIdentityRecords() {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBootBS->LocateProtocol(&gEfiSmbiosProtocolGuid.Guid, nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    RecordSetup("smbios-remove", nullptr, Status);
    return;
  }
  const auto *Smbios = static_cast<const efi::SMBIOS_PROTOCOL *>(Interface);
  constexpr UINTN LIMIT = 64;
  EFI_SMBIOS_HANDLE Handles[LIMIT];
  UINT8 Types[LIMIT];
  UINTN Count = 0;
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  for (;;) {
    EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
    if (EFI_ERROR(Smbios->GetNext(Smbios, &Handle, nullptr, &Record, nullptr)) ||
        Record == nullptr) {
      break;
    }
    BOOLEAN Identity = false;
    for (UINT8 Type : BOOT_IDENTITY_TYPES) {
      Identity = Identity || Record->Type == Type;
    }
    if (!Identity) {
      continue;
    }
    if (Count == LIMIT) {
      RecordError("more records of the driver's types than the platform removes: ", LIMIT);
      break;
    }
    Handles[Count] = Handle;
    Types[Count++] = Record->Type;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    // "type NN handle HHHH"
    CHAR16 Name[32] = u"type ";
    CHAR8 Digits[DECIMAL_DIGITS];
    UINTN Length = 5;
    for (UINTN Digit = 0, Used = DecimalText(Types[Index], Digits); Digit < Used; Digit++) {
      Name[Length++] = static_cast<CHAR16>(Digits[Digit]);
    }
    for (const CHAR16 *Text = u" handle "; *Text != 0; Text++) {
      Name[Length++] = *Text;
    }
    for (UINTN Shift = 16; Shift != 0; Shift -= 4) {
      Name[Length++] = u"0123456789ABCDEF"[(Handles[Index] >> (Shift - 4)) & 0xF];
    }
    Name[Length] = 0;
    RecordSetup("smbios-remove", Name, Smbios->Remove(Smbios, Handles[Index]));
  }
}

EFI_STATUS PatchSmbios() {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBootBS->LocateProtocol(&gEfiSmbiosProtocolGuid.Guid, nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Smbios = static_cast<efi::SMBIOS_PROTOCOL *>(Interface);
  mSmbiosAdd = Smbios->Add;
  Smbios->Add = WrapSmbiosAdd;
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// The boot services the driver calls: pool and protocols, timed.

constinit EFI_ALLOCATE_POOL mAllocatePool = nullptr;
constinit EFI_FREE_POOL mFreePool = nullptr;
constinit EFI_LOCATE_PROTOCOL mLocateProtocol = nullptr;
constinit EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES mInstallProtocols = nullptr;

EFI_STATUS EFIAPI WrapAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  METER Meter(BOOT_FAULT_COSTS[BootFaultAllocatePool], __builtin_return_address(0));
  EFI_STATUS Fault = EFI_SUCCESS;
  if (!ForOvmfList(Meter, false) && Meter.Fails(BootFaultAllocatePool, &Fault)) {
    return Fault;
  }
  return Meter.Inner([&] { return mAllocatePool(PoolType, Size, Buffer); });
}

EFI_STATUS EFIAPI WrapFreePool(VOID *Buffer) {
  METER Meter(BOOT_FAULT_COSTS[BootFaultFreePool], __builtin_return_address(0));
  EFI_STATUS Fault = EFI_SUCCESS;
  if (!ForOvmfList(Meter, true) && Meter.Fails(BootFaultFreePool, &Fault)) {
    return Fault;
  }
  return Meter.Inner([Buffer] { return mFreePool(Buffer); });
}

EFI_STATUS EFIAPI WrapLocateProtocol(const EFI_GUID *Protocol, VOID *Registration,
                                     VOID **Interface) {
  METER Meter(BOOT_FAULT_COSTS[BootFaultLocateProtocol], __builtin_return_address(0));
  EFI_STATUS Fault = EFI_SUCCESS;
  if (Meter.Fails(BootFaultLocateProtocol, &Fault)) {
    return Fault;
  }
  return Meter.Inner([&] { return mLocateProtocol(Protocol, Registration, Interface); });
}

// More (GUID, interface) pairs than any caller here passes; a call with more is refused.
constexpr UINTN INSTALL_PAIRS = 16;

template <UINTN... Slot>
EFI_STATUS InstallPairs(EFI_HANDLE *Handle, VOID *const *Pairs, INTEGER_SEQUENCE<UINTN, Slot...>) {
  return mInstallProtocols(Handle, Pairs[Slot]...);
}

// The pairs are read up to the NULL GUID that ends them and handed on in fixed places, the NULL
// included: the service reads them up to the same NULL.
EFI_STATUS EFIAPI WrapInstallProtocols(EFI_HANDLE *Handle, ...) {
  METER Meter(BOOT_FAULT_COSTS[BootFaultInstallProtocols], __builtin_return_address(0));
  EFI_STATUS Fault = EFI_SUCCESS;
  if (Meter.Fails(BootFaultInstallProtocols, &Fault)) {
    return Fault;
  }
  VOID *Pairs[2 * INSTALL_PAIRS + 1] = {};
  __builtin_va_list Arguments;
  __builtin_va_start(Arguments, Handle);
  UINTN Count = 0;
  for (; Count < INSTALL_PAIRS; Count++) {
    VOID *Guid = __builtin_va_arg(Arguments, VOID *);
    if (Guid == nullptr) {
      break;
    }
    Pairs[2 * Count] = Guid;
    Pairs[2 * Count + 1] = __builtin_va_arg(Arguments, VOID *);
  }
  BOOLEAN TooMany = Count == INSTALL_PAIRS && __builtin_va_arg(Arguments, VOID *) != nullptr;
  __builtin_va_end(Arguments);
  if (TooMany) {
    RecordError("InstallMultipleProtocolInterfaces with more pairs than passed on: ",
                INSTALL_PAIRS);
    return EFI_INVALID_PARAMETER;
  }
  return Meter.Inner([&] {
    return InstallPairs(Handle, Pairs,
                        __make_integer_seq<INTEGER_SEQUENCE, UINTN, 2 * INSTALL_PAIRS + 1>());
  });
}

// A changed service table gets its CRC brought up to date, as a table change requires (OVMF
// does not check it once it runs, but an image loaded later may).
EFI_STATUS UpdateTableCrc(EFI_TABLE_HEADER *Header) {
  Header->CRC32 = 0;
  UINT32 Crc = 0;
  EFI_STATUS Status = gBootBS->CalculateCrc32(Header, Header->HeaderSize, &Crc);
  Header->CRC32 = Crc;
  return Status;
}

// The boot services table is shared by every caller, so the slots themselves are swapped.
EFI_STATUS HookBootServices() {
  mAllocatePool = gBootBS->AllocatePool;
  mFreePool = gBootBS->FreePool;
  mLocateProtocol = gBootBS->LocateProtocol;
  mInstallProtocols = gBootBS->InstallMultipleProtocolInterfaces;
  gBootBS->AllocatePool = WrapAllocatePool;
  gBootBS->FreePool = WrapFreePool;
  gBootBS->LocateProtocol = WrapLocateProtocol;
  gBootBS->InstallMultipleProtocolInterfaces = WrapInstallProtocols;
  return UpdateTableCrc(&gBootBS->Hdr);
}

// ---------------------------------------------------------------------------------------------
// Variables

constinit EFI_SET_VARIABLE mSetVariable = nullptr;
constinit EFI_GET_VARIABLE mGetVariable = nullptr;

VOID RecordVariable(UINT16 Kind, const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes,
                    UINTN DataSize, const VOID *Data, EFI_STATUS Status) {
  BOOT_VARIABLE_EVENT Event = {};
  if (Guid != nullptr) {
    Event.Guid = *Guid;
  }
  Event.Status = Status;
  Event.Attributes = Attributes;
  Event.DataSize = static_cast<UINT32>(DataSize);
  Event.NameBytes = static_cast<UINT32>(Ucs2Length(Name, 128) * sizeof(CHAR16));
  Event.DataKept = Data == nullptr                      ? 0
                   : DataSize < BOOT_VARIABLE_DATA_KEPT ? static_cast<UINT32>(DataSize)
                                                        : BOOT_VARIABLE_DATA_KEPT;
  Record(Kind, &Event, sizeof(Event), Name, Event.NameBytes, Data, Event.DataKept);
}

EFI_STATUS EFIAPI WrapSetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes,
                                  UINTN DataSize, const VOID *Data) {
  METER Meter(BOOT_FAULT_COSTS[BootFaultSetVariable], __builtin_return_address(0));
  // A write the scenario fails is kept with its failure, as the host keeps it.
  EFI_STATUS Status = EFI_SUCCESS;
  if (!Meter.Fails(BootFaultSetVariable, &Status)) {
    Status = Meter.Inner([&] { return mSetVariable(Name, Guid, Attributes, DataSize, Data); });
  }
  RecordVariable(BootEventSetVariable, Name, Guid, Attributes, DataSize, Data, Status);
  return Status;
}

EFI_STATUS EFIAPI WrapGetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                                  UINTN *DataSize, VOID *Data) {
  METER Meter(BOOT_FAULT_COSTS[BootFaultGetVariable], __builtin_return_address(0));
  EFI_STATUS Fault = EFI_SUCCESS;
  if (Meter.Fails(BootFaultGetVariable, &Fault)) {
    return Fault;
  }
  return Meter.Inner([&] { return mGetVariable(Name, Guid, Attributes, DataSize, Data); });
}

// The runtime services table is shared by every caller, so the slots themselves are swapped.
EFI_STATUS HookVariables() {
  mSetVariable = gBootRT->SetVariable;
  mGetVariable = gBootRT->GetVariable;
  gBootRT->SetVariable = WrapSetVariable;
  gBootRT->GetVariable = WrapGetVariable;
  return UpdateTableCrc(&gBootRT->Hdr);
}

// The OS keeps the runtime services table and calls through it long after this boot-service
// driver's memory is its own again: the slots get OVMF's services back while ExitBootServices
// runs, so the OS's variable reads and writes reach OVMF.
VOID EFIAPI UnhookVariables(EFI_EVENT, VOID *) {
  gBootRT->SetVariable = mSetVariable;
  gBootRT->GetVariable = mGetVariable;
  (VOID) UpdateTableCrc(&gBootRT->Hdr);
}

EFI_STATUS UnhookAtExitBootServices() {
  EFI_EVENT Event = nullptr;
  return gBootBS->CreateEvent(efi::EVT_SIGNAL_EXIT_BOOT_SERVICES, efi::TPL_NOTIFY,
                              UnhookVariables, nullptr, &Event);
}

VOID RecordDriverVariables() {
  UINT8 *Data = static_cast<UINT8 *>(BootAllocate(BOOT_VARIABLE_DATA_KEPT));
  for (const DRIVER_VARIABLE &Variable : DRIVER_VARIABLES) {
    UINT32 Attributes = 0;
    UINTN Size = Data == nullptr ? 0 : BOOT_VARIABLE_DATA_KEPT;
    EFI_STATUS Status =
        gBootRT->GetVariable(Variable.Name, Variable.Guid, &Attributes, &Size, Data);
    RecordVariable(BootEventVariableFound, Variable.Name, Variable.Guid, Attributes,
                   EFI_ERROR(Status) ? 0 : Size, EFI_ERROR(Status) ? nullptr : Data, Status);
  }
  BootFree(Data);
}

VOID SetScenarioVariables() {
  UINTN Offset = mScenario->VariableOffset;
  for (UINT32 Index = 0; Index < mScenario->VariableCount; Index++) {
    const auto *Entry = EntryAt<BOOT_SCENARIO_VARIABLE>(Offset);
    if (Entry == nullptr || sizeof(*Entry) + Entry->NameSize + Entry->DataSize > Entry->Size ||
        Entry->NameSize < sizeof(CHAR16)) {
      RecordSetup("variable entry out of bounds", nullptr, efi::VOLUME_CORRUPTED);
      return;
    }
    const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Entry + 1);
    const auto *Name = reinterpret_cast<const CHAR16 *>(Bytes);
    EFI_STATUS Status;
    if ((Entry->Flags & BOOT_VARIABLE_DELETE) != 0) {
      Status = gBootRT->SetVariable(Name, &Entry->Guid, 0, 0, nullptr);
      // Absent already is as good as deleted.
      if (Status == EFI_NOT_FOUND) {
        Status = EFI_SUCCESS;
      }
      RecordSetup("delete", Name, Status);
    } else {
      Status = gBootRT->SetVariable(Name, &Entry->Guid, Entry->Attributes, Entry->DataSize,
                                    Bytes + Entry->NameSize);
      RecordSetup("variable", Name, Status);
    }
    Offset += Entry->Size;
  }
}

// Each list is registered from a driver handle of its own, as the lists of several drivers are:
// OVMF takes one list of a GUID from one driver handle (another is EFI_INVALID_PARAMETER, the
// NULL handle counting as one), and on a platform two drivers may register lists of one GUID.
// The handle carries this GUID, with no interface, and nothing else.
// {A77DA14D-781F-4B9C-A10E-897D90B71A9E}
constexpr EFI_GUID PACKAGE_LIST_OWNER_GUID = {
    0xA77DA14D, 0x781F, 0x4B9C, {0xA1, 0x0E, 0x89, 0x7D, 0x90, 0xB7, 0x1A, 0x9E}};

VOID RegisterPackageLists() {
  if (mScenario->PackageListCount == 0) {
    return;
  }
  VOID *Interface = nullptr;
  EFI_STATUS Status =
      gBootBS->LocateProtocol(&gEfiHiiDatabaseProtocolGuid.Guid, nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    RecordSetup("hii-database", nullptr, Status);
    return;
  }
  auto *Database = static_cast<efi::HII_DATABASE_PROTOCOL *>(Interface);
  UINTN Offset = mScenario->PackageListOffset;
  for (UINT32 Index = 0; Index < mScenario->PackageListCount; Index++) {
    const auto *Entry = EntryAt<BOOT_SCENARIO_BLOB>(Offset);
    if (Entry == nullptr || sizeof(*Entry) + Entry->DataSize > Entry->Size) {
      RecordSetup("package list out of bounds", nullptr, efi::VOLUME_CORRUPTED);
      return;
    }
    EFI_HANDLE Owner = nullptr;
    EFI_HII_HANDLE Handle = nullptr;
    Status = gBootBS->InstallProtocolInterface(&Owner, &PACKAGE_LIST_OWNER_GUID,
                                               EFI_NATIVE_INTERFACE, nullptr);
    if (!EFI_ERROR(Status)) {
      Status = Database->NewPackageList(
          Database, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Entry + 1), Owner,
          &Handle);
    }
    RecordSetup("package-list", nullptr, Status);
    if (!EFI_ERROR(Status)) {
      KnowList(Handle);
    }
    Offset += Entry->Size;
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI TestPlatformEntry(EFI_HANDLE ImageHandle,
                                               efi::SYSTEM_TABLE *SystemTable) {
  BootLibInit(SystemTable);
  StartRecorder();

  EFI_STATUS Status;
  mScenario = ReadScenario(ImageHandle, &Status);
  RecordSetup("scenario", nullptr, Status);
  if (mScenario == nullptr) {
    // Without a scenario nothing is set up; the recorder says why.
    return InstallOnNewHandle(BOOT_RECORDER_PROTOCOL_GUID, &gRecorder);
  }

  // The block must be exactly where the driver's build looks for it: nothing else will do.
  EFI_PHYSICAL_ADDRESS Block = BOOT_ID_BLOCK_BASE;
  Status = gBootBS->AllocatePages(AllocateAddress, EfiBootServicesData,
                                  (BOOT_IDENTITY_BLOCK_SIZE + efi::PAGE_SIZE - 1) / efi::PAGE_SIZE,
                                  &Block);
  if (!EFI_ERROR(Status)) {
    memcpy(reinterpret_cast<VOID *>(static_cast<UINTN>(Block)), mScenario->IdentityBlock,
           BOOT_IDENTITY_BLOCK_SIZE);
  }
  RecordSetup("identity-block", nullptr, Status);

  if ((mScenario->Flags & BOOT_SCENARIO_KEEP_PLATFORM_RECORDS) == 0) {
    RemoveOtherIdentityRecords();
  }

  SetScenarioVariables();
  RegisterPackageLists();

  InstallPlatformProtocols(*mScenario);

  RecordSetup("pcd-wrapper", nullptr, WrapPcd(*mScenario, PcdCallersDriverFileOrDisk));
  ArmFault(*mScenario);
  RecordSetup("hii-string-wrapper", nullptr,
              WrapProtocol(gEfiHiiStringProtocolGuid.Guid, &mHiiString, &mHiiStringWrapper,
                           PatchHiiString));

  RecordDriverVariables();
  RecordSetup("variable-hooks", nullptr, HookVariables());
  RecordSetup("variable-unhook-event", nullptr, UnhookAtExitBootServices());
  RecordSetup("hii-database-patch", nullptr, PatchHiiDatabase());
  RecordSetup("smbios-patch", nullptr, PatchSmbios());
  RecordSetup("boot-services-hooks", nullptr, HookBootServices());
  CalibrateMeter();
  return InstallOnNewHandle(BOOT_RECORDER_PROTOCOL_GUID, &gRecorder);
}
