#include "host/firmware/HostFirmware.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/Driver.h"
#include "firmware/BaseLib.h"
#include "firmware/DriverServices.h"
#include "firmware/IdentityBlock.h"
#include "host/firmware/DriverImage.h"

namespace host {

namespace {

HostFirmware *gCurrent = nullptr;

// ---------------------------------------------------------------------------------------------
// Untyped slots: each gets a function of its own that reports the slot by name, "Table.Slot".
// The names come from the tables' own member lists (firmware/), so they cannot drift from the
// layouts.

#define HOST_SLOT_NAME(Type, Name) #Name,

constexpr char kBootServicesTable[] = "BootServices";
constexpr const char *kBootServiceSlots[] = {
    EFI_BOOT_SERVICES_SLOTS(HOST_SLOT_NAME, HOST_SLOT_NAME)};
static_assert(std::size(kBootServiceSlots) * 8 + sizeof(EFI_TABLE_HEADER) ==
              sizeof(EFI_BOOT_SERVICES));

constexpr char kRuntimeServicesTable[] = "RuntimeServices";
constexpr const char *kRuntimeServiceSlots[] = {
    EFI_RUNTIME_SERVICES_SLOTS(HOST_SLOT_NAME, HOST_SLOT_NAME)};
static_assert(std::size(kRuntimeServiceSlots) * 8 + sizeof(EFI_TABLE_HEADER) ==
              sizeof(EFI_RUNTIME_SERVICES));

// The four slots ahead of the version bytes.
constexpr char kSmbiosTable[] = "Smbios";
constexpr const char *kSmbiosSlots[] = {
    EFI_SMBIOS_PROTOCOL_MEMBERS(HOST_SLOT_NAME, HOST_SLOT_NAME, EFI_SMBIOS_PROTOCOL)};
constexpr size_t kSmbiosSlotCount = offsetof(EFI_SMBIOS_PROTOCOL, MajorVersion) / sizeof(VOID *);

constexpr char kHiiDatabaseTable[] = "HiiDatabase";
constexpr const char *kHiiDatabaseSlots[] = {
    EFI_HII_DATABASE_PROTOCOL_SLOTS(HOST_SLOT_NAME, HOST_SLOT_NAME, EFI_HII_DATABASE_PROTOCOL)};
static_assert(std::size(kHiiDatabaseSlots) * 8 == sizeof(EFI_HII_DATABASE_PROTOCOL));

constexpr char kHiiStringTable[] = "HiiString";
constexpr const char *kHiiStringSlots[] = {
    EFI_HII_STRING_PROTOCOL_SLOTS(HOST_SLOT_NAME, HOST_SLOT_NAME, EFI_HII_STRING_PROTOCOL)};
static_assert(std::size(kHiiStringSlots) * 8 == sizeof(EFI_HII_STRING_PROTOCOL));

constexpr char kPcdTable[] = "Pcd";
constexpr const char *kPcdSlots[] = {PCD_PROTOCOL_SLOTS(HOST_SLOT_NAME, HOST_SLOT_NAME)};
static_assert(std::size(kPcdSlots) * 8 == sizeof(PCD_PROTOCOL));

#undef HOST_SLOT_NAME

template <const char *Table, const char *const *Names, size_t Index>
EFIAPI UINTN TrapSlot() {
  HostFirmware::Current().UnexpectedCall((std::string(Table) + "." + Names[Index]).c_str());
  return EFI_UNSUPPORTED;
}

// Gives every still-empty pointer slot of a table its trap.
template <const char *Table, const char *const *Names, size_t... Index>
void FillEmptySlots(void *FirstSlot, std::index_sequence<Index...>) {
  void *const Traps[] = {reinterpret_cast<void *>(&TrapSlot<Table, Names, Index>)...};
  auto *Slots = static_cast<uint8_t *>(FirstSlot);
  for (size_t Slot = 0; Slot < sizeof...(Index); Slot++) {
    void *Current = nullptr;
    std::memcpy(&Current, Slots + Slot * sizeof(void *), sizeof(void *));
    if (Current == nullptr) {
      std::memcpy(Slots + Slot * sizeof(void *), &Traps[Slot], sizeof(void *));
    }
  }
}

template <const char *Table, const char *const *Names, size_t Count>
void FillEmptySlots(void *FirstSlot) {
  FillEmptySlots<Table, Names>(FirstSlot, std::make_index_sequence<Count>());
}

// ---------------------------------------------------------------------------------------------
// The typed slots.

EFIAPI EFI_STATUS BsAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  return HostFirmware::Current().AllocatePool(Type, Size, Buffer);
}

EFIAPI EFI_STATUS BsFreePool(VOID *Buffer) { return HostFirmware::Current().FreePool(Buffer); }

EFIAPI EFI_STATUS BsLocateProtocol(const EFI_GUID *Protocol, VOID *Registration,
                                   VOID **Interface) {
  return HostFirmware::Current().LocateProtocol(Protocol, Registration, Interface);
}

// A variadic firmware service takes its arguments by the firmware's convention: the Microsoft one
// on x86-64 (EFIAPI), the platform's own elsewhere.
#if defined(__x86_64__)
#define EFIAPI_VA_LIST __builtin_ms_va_list
#define EFIAPI_VA_START __builtin_ms_va_start
#define EFIAPI_VA_END __builtin_ms_va_end
#else
#define EFIAPI_VA_LIST __builtin_va_list
#define EFIAPI_VA_START __builtin_va_start
#define EFIAPI_VA_END __builtin_va_end
#endif

EFIAPI EFI_STATUS BsInstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, ...) {
  std::vector<std::pair<const EFI_GUID *, VOID *>> Pairs;
  EFIAPI_VA_LIST Arguments;
  EFIAPI_VA_START(Arguments, Handle);
  for (;;) {
    const EFI_GUID *Guid = __builtin_va_arg(Arguments, const EFI_GUID *);
    if (Guid == nullptr) {
      break;
    }
    VOID *Interface = __builtin_va_arg(Arguments, VOID *);
    Pairs.emplace_back(Guid, Interface);
  }
  EFIAPI_VA_END(Arguments);
  return HostFirmware::Current().InstallMultipleProtocolInterfaces(Handle, Pairs);
}

EFIAPI EFI_STATUS RtGetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                                UINTN *DataSize, VOID *Data) {
  return HostFirmware::Current().GetVariable(Name, Guid, Attributes, DataSize, Data);
}

EFIAPI EFI_STATUS RtSetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes,
                                UINTN DataSize, const VOID *Data) {
  return HostFirmware::Current().SetVariable(Name, Guid, Attributes, DataSize, Data);
}

EFIAPI EFI_STATUS SmbiosAddSlot(const EFI_SMBIOS_PROTOCOL *This, EFI_HANDLE Producer,
                                EFI_SMBIOS_HANDLE *Handle, EFI_SMBIOS_TABLE_HEADER *Record) {
  return HostFirmware::Current().SmbiosAdd(This, Producer, Handle, Record);
}

EFIAPI EFI_STATUS HiiNewPackageListSlot(const EFI_HII_DATABASE_PROTOCOL *This,
                                        const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                        EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle) {
  return HostFirmware::Current().HiiNewPackageList(This, PackageList, DriverHandle, Handle);
}

EFIAPI EFI_STATUS HiiListPackageListsSlot(const EFI_HII_DATABASE_PROTOCOL *This,
                                          UINT8 PackageType, const EFI_GUID *PackageGuid,
                                          UINTN *HandleBufferLength, EFI_HII_HANDLE *Handle) {
  return HostFirmware::Current().HiiListPackageLists(This, PackageType, PackageGuid,
                                                     HandleBufferLength, Handle);
}

EFIAPI EFI_STATUS HiiExportPackageListsSlot(const EFI_HII_DATABASE_PROTOCOL *This,
                                            EFI_HII_HANDLE Handle, UINTN *BufferSize,
                                            EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  return HostFirmware::Current().HiiExportPackageLists(This, Handle, BufferSize, Buffer);
}

EFIAPI EFI_STATUS HiiGetStringSlot(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language,
                                   EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                   EFI_STRING String, UINTN *StringSize,
                                   EFI_FONT_INFO **StringFontInfo) {
  return HostFirmware::Current().HiiGetString(This, Language, PackageList, StringId, String,
                                              StringSize, StringFontInfo);
}

EFIAPI EFI_STATUS HiiGetLanguagesSlot(const EFI_HII_STRING_PROTOCOL *This,
                                      EFI_HII_HANDLE PackageList, CHAR8 *Languages,
                                      UINTN *LanguagesSize) {
  return HostFirmware::Current().HiiGetLanguages(This, PackageList, Languages, LanguagesSize);
}

EFIAPI UINT16 PcdGet16Slot(UINTN Token) { return HostFirmware::Current().PcdGet16(Token); }

EFIAPI EFI_STATUS PcdSet16Slot(UINTN Token, UINT16 Value) {
  return HostFirmware::Current().PcdSet(Token, PcdWidth::U16, Value);
}

EFIAPI EFI_STATUS PcdSet32Slot(UINTN Token, UINT32 Value) {
  return HostFirmware::Current().PcdSet(Token, PcdWidth::U32, Value);
}

EFIAPI EFI_STATUS PcdSetPtrSlot(UINTN Token, UINTN *Size, VOID *Buffer) {
  return HostFirmware::Current().PcdSetPtr(Token, Size, Buffer);
}

// The string the database holds, answered without its NUL: the size counts the text alone, or
// with Stray the text and one stray byte after it, an odd size.
EFI_STATUS UnterminatedString(HiiDatabase &Hii, const CHAR8 *Language, EFI_HII_HANDLE PackageList,
                              EFI_STRING_ID StringId, EFI_STRING String, UINTN *StringSize,
                              bool Stray) {
  if (StringSize == nullptr) {
    return Hii.GetString(Language, PackageList, StringId, String, StringSize);
  }
  UINTN Size = 0;
  EFI_STATUS Status = Hii.GetString(Language, PackageList, StringId, nullptr, &Size);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  std::vector<CHAR16> Text(Size / sizeof(CHAR16));
  Status = Hii.GetString(Language, PackageList, StringId, Text.data(), &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINTN Unterminated = Size - sizeof(CHAR16) + (Stray ? 1 : 0);
  if (*StringSize < Unterminated || String == nullptr) {
    *StringSize = Unterminated;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(String, Text.data(), Size - sizeof(CHAR16));
  if (Stray) {
    reinterpret_cast<uint8_t *>(String)[Unterminated - 1] = '?';
  }
  *StringSize = Unterminated;
  return EFI_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

const std::vector<std::pair<std::string, HostProtocol>> &HostProtocolNames() {
  static const std::vector<std::pair<std::string, HostProtocol>> kNames = {
      {"smbios", HostProtocol::Smbios},
      {"hiiDatabase", HostProtocol::HiiDatabase},
      {"hiiString", HostProtocol::HiiString},
      {"hiiConfigRouting", HostProtocol::HiiConfigRouting},
      {"hiiFont", HostProtocol::HiiFont},
      {"hiiImage", HostProtocol::HiiImage},
      {"pcd", HostProtocol::Pcd},
  };
  return kNames;
}

// ---------------------------------------------------------------------------------------------

HostFirmware::HostFirmware(const HostOptions &Options)
    : Options_(Options),
      Smbios_(Calls_, Pool_, &SmbiosProtocol_, Options.SmbiosMajor, Options.SmbiosMinor,
              Options.SmbiosFirstHandle),
      IdentityBlock_(Options.IdentityBlock),
      Platform_(Options.Platform) {
  if (gCurrent != nullptr) {
    throw std::logic_error("only one HostFirmware may exist at a time");
  }
  gCurrent = this;

  SystemTable_.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, 0x00020046, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  static CHAR16 kVendor[] = u"Host firmware";
  SystemTable_.FirmwareVendor = kVendor;
  SystemTable_.FirmwareRevision = 0x00010000;
  SystemTable_.BootServices = &BootServices_;
  SystemTable_.RuntimeServices = &RuntimeServices_;

  BootServices_.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, 0x00020046, sizeof(EFI_BOOT_SERVICES), 0, 0};
  BootServices_.AllocatePool = BsAllocatePool;
  BootServices_.FreePool = BsFreePool;
  BootServices_.LocateProtocol = BsLocateProtocol;
  BootServices_.InstallMultipleProtocolInterfaces = BsInstallMultipleProtocolInterfaces;
  FillEmptySlots<kBootServicesTable, kBootServiceSlots, std::size(kBootServiceSlots)>(&BootServices_.RaiseTPL);

  RuntimeServices_.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, 0x00020046,
                          sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  RuntimeServices_.GetVariable = RtGetVariable;
  RuntimeServices_.SetVariable = RtSetVariable;
  FillEmptySlots<kRuntimeServicesTable, kRuntimeServiceSlots, std::size(kRuntimeServiceSlots)>(&RuntimeServices_.GetTime);

  SmbiosProtocol_.Add = SmbiosAddSlot;
  SmbiosProtocol_.MajorVersion = Options_.SmbiosMajor;
  SmbiosProtocol_.MinorVersion = Options_.SmbiosMinor;
  FillEmptySlots<kSmbiosTable, kSmbiosSlots, kSmbiosSlotCount>(&SmbiosProtocol_.Add);

  HiiDatabase_.NewPackageList = HiiNewPackageListSlot;
  HiiDatabase_.ListPackageLists = HiiListPackageListsSlot;
  HiiDatabase_.ExportPackageLists = HiiExportPackageListsSlot;
  FillEmptySlots<kHiiDatabaseTable, kHiiDatabaseSlots, std::size(kHiiDatabaseSlots)>(&HiiDatabase_.NewPackageList);
  HiiString_.GetString = HiiGetStringSlot;
  HiiString_.GetLanguages = HiiGetLanguagesSlot;
  FillEmptySlots<kHiiStringTable, kHiiStringSlots, std::size(kHiiStringSlots)>(&HiiString_.NewString);

  PcdProtocol_.Get16 = PcdGet16Slot;
  PcdProtocol_.Set16 = PcdSet16Slot;
  PcdProtocol_.Set32 = PcdSet32Slot;
  PcdProtocol_.SetPtr = PcdSetPtrSlot;
  FillEmptySlots<kPcdTable, kPcdSlots, std::size(kPcdSlots)>(&PcdProtocol_.SetSku);

  ImageHandle_ = CreateHandle();
  InstallDefaultProtocols();
  Platform_.Install(*this);
  DeclareDriverPcds(Pcds_);
}

HostFirmware::~HostFirmware() {
  UnloadDriverImage();
  gCurrent = nullptr;
}

HostFirmware &HostFirmware::Current() {
  if (gCurrent == nullptr) {
    std::fprintf(stderr, "host firmware: a firmware table was called with no HostFirmware alive\n");
    std::abort();
  }
  return *gCurrent;
}

void HostFirmware::InstallDefaultProtocols() {
  auto Wanted = [this](HostProtocol Protocol) {
    auto Found = Options_.Protocols.find(Protocol);
    return Found == Options_.Protocols.end() || Found->second;
  };
  // One handle for the HII services, as the HII database driver installs them together.
  EFI_HANDLE Hii = nullptr;
  auto OnHiiHandle = [&](const EFI_GUID &Guid, void *Interface) {
    if (Hii == nullptr) {
      Hii = CreateHandle();
    }
    InstallProtocol(Hii, Guid, Interface);
  };
  if (Wanted(HostProtocol::HiiFont)) {
    OnHiiHandle(gEfiHiiFontProtocolGuid.Guid, HiiFont_);
  }
  if (Wanted(HostProtocol::HiiString)) {
    OnHiiHandle(gEfiHiiStringProtocolGuid.Guid, &HiiString_);
  }
  if (Wanted(HostProtocol::HiiDatabase)) {
    OnHiiHandle(gEfiHiiDatabaseProtocolGuid.Guid, &HiiDatabase_);
  }
  if (Wanted(HostProtocol::HiiConfigRouting)) {
    OnHiiHandle(gEfiHiiConfigRoutingProtocolGuid.Guid, HiiConfigRouting_);
  }
  if (Wanted(HostProtocol::HiiImage)) {
    OnHiiHandle(gEfiHiiImageProtocolGuid.Guid, HiiImage_);
  }
  if (Wanted(HostProtocol::Pcd)) {
    InstallProtocolOnNewHandle(gPcdProtocolGuid.Guid, &PcdProtocol_);
  }
  if (Wanted(HostProtocol::Smbios)) {
    InstallProtocolOnNewHandle(gEfiSmbiosProtocolGuid.Guid, &SmbiosProtocol_);
  }
}

std::vector<uint8_t> DefaultIdentityBlock() {
  FIRMWARE_ID_BLOCK Block = {};
  const char Family[] = "XY9";
  std::memcpy(Block.FamilyName, Family, sizeof(Family));
  Block.ReleaseYear = 2021;
  Block.ReleaseMonth = 3;
  Block.ReleaseDay = 5;
  Block.Version.MajorRelease = 17;
  Block.Version.MinorRelease = 0;
  Block.Version.BuildNumber = 42;
  Block.Version.VersionLead = 1;
  // The host is x86-64, little-endian like the platform's flash.
  const auto *Bytes = reinterpret_cast<const uint8_t *>(&Block);
  return std::vector<uint8_t>(Bytes, Bytes + sizeof(Block));
}

EFI_STATUS HostFirmware::RunDriver() {
  BindDriverGlobals();
  EFI_STATUS Status = SmbiosIdentityDxeEntry(ImageHandle_, &SystemTable_);
  CheckPoolGuards();
  return Status;
}

void HostFirmware::BindDriverGlobals() {
  LoadDriverImage(IdentityBlock_);
  gImageHandle = ImageHandle_;
  gST = &SystemTable_;
  gBS = &BootServices_;
  gRT = &RuntimeServices_;
}

// ---------------------------------------------------------------------------------------------
// Protocols

EFI_HANDLE HostFirmware::CreateHandle() {
  Handles_.push_back(std::make_unique<HandleRecord>());
  Handles_.back()->Serial = NextHandleSerial_++;
  return Handles_.back().get();
}

void HostFirmware::InstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid, void *Interface) {
  auto *Record = static_cast<HandleRecord *>(Handle);
  Record->Protocols.emplace_back(Guid, Interface);
}

EFI_HANDLE HostFirmware::InstallProtocolOnNewHandle(const EFI_GUID &Guid, void *Interface) {
  EFI_HANDLE Handle = CreateHandle();
  InstallProtocol(Handle, Guid, Interface);
  return Handle;
}

void HostFirmware::UninstallProtocol(const EFI_GUID &Guid) {
  for (auto &Handle : Handles_) {
    std::erase_if(Handle->Protocols, [&](const auto &Entry) { return Entry.first == Guid; });
  }
}

std::vector<EFI_HANDLE> HostFirmware::HandlesWith(const EFI_GUID &Guid) const {
  std::vector<EFI_HANDLE> Result;
  for (const auto &Handle : Handles_) {
    for (const auto &[Installed, Interface] : Handle->Protocols) {
      if (Installed == Guid) {
        Result.push_back(Handle.get());
        break;
      }
    }
  }
  return Result;
}

void *HostFirmware::InterfaceOf(EFI_HANDLE Handle, const EFI_GUID &Guid) const {
  for (const auto &[Installed, Interface] : static_cast<HandleRecord *>(Handle)->Protocols) {
    if (Installed == Guid) {
      return Interface;
    }
  }
  return nullptr;
}

EFI_STATUS HostFirmware::LocateProtocol(const EFI_GUID *Protocol, VOID *Registration,
                                        VOID **Interface) {
  if (auto Fault = Enter(DRIVER_SERVICE_NAMES[DriverServiceLocateProtocol])) {
    return *Fault;
  }
  if (Protocol == nullptr || Interface == nullptr) {
    ReportError("LocateProtocol without a GUID or an interface pointer");
    return EFI_INVALID_PARAMETER;
  }
  if (Registration != nullptr) {
    ReportError("LocateProtocol with a registration key: no notifications are registered");
    return EFI_INVALID_PARAMETER;
  }
  for (const auto &Handle : Handles_) {
    for (const auto &[Installed, Found] : Handle->Protocols) {
      if (Installed == *Protocol) {
        *Interface = Calls_.Breaks("LocateProtocol", Breach::NullInterface) ? nullptr : Found;
        return Calls_.Breaks("LocateProtocol", Breach::InterfaceOnFailure) ? EFI_NOT_FOUND
                                                                            : EFI_SUCCESS;
      }
    }
  }
  *Interface = nullptr;
  return EFI_NOT_FOUND;
}

EFI_STATUS HostFirmware::InstallMultipleProtocolInterfaces(
    EFI_HANDLE *Handle, const std::vector<std::pair<const EFI_GUID *, VOID *>> &Pairs) {
  EFI_STATUS Status = InstallInterfaces(Handle, Pairs);
  InstallStatuses_.push_back(Status);
  return Status;
}

EFI_STATUS HostFirmware::InstallInterfaces(
    EFI_HANDLE *Handle, const std::vector<std::pair<const EFI_GUID *, VOID *>> &Pairs) {
  if (auto Fault = Enter(DRIVER_SERVICE_NAMES[DriverServiceInstallProtocols])) {
    return *Fault;
  }
  if (Handle == nullptr || Pairs.empty()) {
    ReportError("InstallMultipleProtocolInterfaces without a handle or a protocol");
    return EFI_INVALID_PARAMETER;
  }
  HandleRecord *Target = nullptr;
  if (*Handle != nullptr) {
    for (const auto &Existing : Handles_) {
      if (Existing.get() == *Handle) {
        Target = Existing.get();
      }
    }
    if (Target == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    for (const auto &[Guid, Interface] : Pairs) {
      for (const auto &[Installed, Present] : Target->Protocols) {
        if (Installed == *Guid) {
          return EFI_INVALID_PARAMETER;
        }
      }
    }
  }
  if (Target == nullptr) {
    *Handle = CreateHandle();
    Target = static_cast<HandleRecord *>(*Handle);
  }
  for (const auto &[Guid, Interface] : Pairs) {
    InstallProtocol(Target, *Guid, Interface);
  }
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// HII

EFI_STATUS HostFirmware::HiiNewPackageList(const EFI_HII_DATABASE_PROTOCOL *This,
                                           const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                           EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle) {
  if (auto Fault = Enter(DRIVER_SERVICE_NAMES[DriverServiceNewPackageList])) {
    return *Fault;
  }
  if (This != &HiiDatabase_) {
    ReportError("HiiDatabase.NewPackageList through another protocol instance");
    return EFI_INVALID_PARAMETER;
  }
  // Within pool memory the list's buffer bounds what may be read; elsewhere only the list's
  // own length can.
  size_t Available = 0;
  if (auto Block = FindBlock(PackageList)) {
    Available = static_cast<size_t>(Block->first + Block->second.Size -
                                    reinterpret_cast<const uint8_t *>(PackageList));
  } else if (PackageList != nullptr) {
    Available = PackageList->PackageLength;
  }
  // A second list of a GUID from one driver handle is refused, as OVMF refuses it: an answer of
  // the firmware's, not a malformed request.
  const bool Again = PackageList != nullptr &&
                     Available >= sizeof(EFI_HII_PACKAGE_LIST_HEADER) &&
                     Hii_.HoldsListFrom(PackageList->PackageListGuid, DriverHandle);
  std::string Why;
  EFI_STATUS Status = Hii_.NewPackageList(PackageList, Available, Handle, &Why, DriverHandle);
  if (EFI_ERROR(Status) && !Again) {
    ReportError("HiiDatabase.NewPackageList refused the package list: " + Why);
  }
  return Status;
}

EFI_STATUS HostFirmware::HiiListPackageLists(const EFI_HII_DATABASE_PROTOCOL *This,
                                             UINT8 PackageType, const EFI_GUID *PackageGuid,
                                             UINTN *HandleBufferLength, EFI_HII_HANDLE *Handle) {
  if (auto Fault = Enter(DRIVER_SERVICE_NAMES[DriverServiceListPackageLists])) {
    return *Fault;
  }
  if (This != &HiiDatabase_) {
    ReportError("HiiDatabase.ListPackageLists through another protocol instance");
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = Hii_.ListPackageLists(PackageType, PackageGuid, HandleBufferLength, Handle);
  if (Status == EFI_INVALID_PARAMETER) {
    ReportError("HiiDatabase.ListPackageLists without a length, with a length but no buffer, "
                "or with a GUID that does not go with the package type");
  }
  return Status;
}

EFI_STATUS HostFirmware::HiiExportPackageLists(const EFI_HII_DATABASE_PROTOCOL *This,
                                               EFI_HII_HANDLE Handle, UINTN *BufferSize,
                                               EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  if (auto Fault = Enter(DRIVER_SERVICE_NAMES[DriverServiceExportPackageLists])) {
    return *Fault;
  }
  if (This != &HiiDatabase_) {
    ReportError("HiiDatabase.ExportPackageLists through another protocol instance");
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = Hii_.ExportPackageLists(Handle, BufferSize, Buffer);
  if (Status == EFI_INVALID_PARAMETER) {
    ReportError("HiiDatabase.ExportPackageLists without a size, or with a size but no buffer");
  }
  return Status;
}

EFI_STATUS HostFirmware::HiiGetString(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language,
                                      EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                      EFI_STRING String, UINTN *StringSize,
                                      EFI_FONT_INFO **StringFontInfo) {
  if (auto Fault = Enter(DRIVER_SERVICE_NAMES[DriverServiceGetString])) {
    return *Fault;
  }
  if (This != &HiiString_) {
    ReportError("HiiString.GetString through another protocol instance");
    return EFI_INVALID_PARAMETER;
  }
  const bool Odd = Calls_.Breaks("HiiString.GetString", Breach::OddSizedString);
  EFI_STATUS Status = Odd || Calls_.Breaks("HiiString.GetString", Breach::UnterminatedString)
                          ? UnterminatedString(Hii_, Language, PackageList, StringId, String,
                                               StringSize, Odd)
                          : Hii_.GetString(Language, PackageList, StringId, String, StringSize);
  if (Status == EFI_INVALID_PARAMETER) {
    ReportError("HiiString.GetString without a language or a size, or with a size but no "
                "buffer");
  }
  // The strings carry no font information.
  if (StringFontInfo != nullptr) {
    *StringFontInfo = nullptr;
  }
  return Status;
}

EFI_STATUS HostFirmware::HiiGetLanguages(const EFI_HII_STRING_PROTOCOL *This,
                                         EFI_HII_HANDLE PackageList, CHAR8 *Languages,
                                         UINTN *LanguagesSize) {
  if (auto Fault = Enter(DRIVER_SERVICE_NAMES[DriverServiceGetLanguages])) {
    return *Fault;
  }
  if (This != &HiiString_) {
    ReportError("HiiString.GetLanguages through another protocol instance");
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = Hii_.GetLanguages(PackageList, Languages, LanguagesSize);
  if (Status == EFI_INVALID_PARAMETER) {
    ReportError("HiiString.GetLanguages without a size, or with a size but no buffer");
  }
  return Status;
}

}  // namespace host
