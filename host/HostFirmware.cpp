#include "host/HostFirmware.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "core/Driver.h"
#include "firmware/BaseLib.h"
#include "firmware/DriverPcds.h"
#include "host/DumpWriter.h"
#include "host/SmbiosWalk.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOST_POOL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define HOST_POOL_ASAN 1
#endif
#if defined(HOST_POOL_ASAN)
#include <sanitizer/asan_interface.h>
#define POISON_GUARD(Address, Size) ASAN_POISON_MEMORY_REGION(Address, Size)
#define UNPOISON_GUARD(Address, Size) ASAN_UNPOISON_MEMORY_REGION(Address, Size)
#else
#define POISON_GUARD(Address, Size) ((void)(Address), (void)(Size))
#define UNPOISON_GUARD(Address, Size) ((void)(Address), (void)(Size))
#endif

// Bounds of the driver's writable data, gathered into two sections when the driver's objects
// are linked for the host (host/driver-state.ld).
extern "C" char __start_driver_data[];
extern "C" char __stop_driver_data[];
extern "C" char __start_driver_bss[];
extern "C" char __stop_driver_bss[];

// Where the driver finds the identity block on the host (firmware/host/IdentityBlock.cpp).
extern "C" {
constinit const VOID *gHostFirmwareIdBlock = nullptr;
}

namespace host {

namespace {

HostFirmware *gCurrent = nullptr;

// The driver's initialized data as the image holds it before its entry runs. Taken while the
// program starts, before any driver code can have run. Byte by byte through volatile pointers:
// the sanitizers' redzones between the driver's globals lie inside the section and must be
// neither checked nor touched as if they were data.
#if defined(__clang__)
__attribute__((no_sanitize("address", "undefined")))
#endif
std::vector<uint8_t> CaptureDriverData() {
  std::vector<uint8_t> Snapshot(static_cast<size_t>(__stop_driver_data - __start_driver_data));
  const volatile char *Data = __start_driver_data;
  for (size_t Index = 0; Index < Snapshot.size(); Index++) {
    Snapshot[Index] = static_cast<uint8_t>(Data[Index]);
  }
  return Snapshot;
}

const std::vector<uint8_t> &PristineDriverData() {
  static const std::vector<uint8_t> Snapshot = CaptureDriverData();
  return Snapshot;
}
[[maybe_unused]] const size_t kSnapshotSize = PristineDriverData().size();

#if defined(__clang__)
__attribute__((no_sanitize("address", "undefined")))
#endif
void RestoreDriverState() {
  const std::vector<uint8_t> &Snapshot = PristineDriverData();
  volatile char *Data = __start_driver_data;
  for (size_t Index = 0; Index < Snapshot.size(); Index++) {
    Data[Index] = static_cast<char>(Snapshot[Index]);
  }
  volatile char *Bss = __start_driver_bss;
  for (size_t Index = 0; Index < static_cast<size_t>(__stop_driver_bss - __start_driver_bss);
       Index++) {
    Bss[Index] = 0;
  }
}

std::u16string ReadName(const CHAR16 *Name) {
  std::u16string Result;
  for (size_t Index = 0; Name[Index] != 0; Index++) {
    Result.push_back(Name[Index]);
  }
  return Result;
}

// ---------------------------------------------------------------------------------------------
// Untyped slots: each gets a function of its own that reports the slot by name.

constexpr const char *kBootServiceSlots[] = {
    "BootServices.RaiseTPL", "BootServices.RestoreTPL", "BootServices.AllocatePages",
    "BootServices.FreePages", "BootServices.GetMemoryMap", "BootServices.AllocatePool",
    "BootServices.FreePool", "BootServices.CreateEvent", "BootServices.SetTimer",
    "BootServices.WaitForEvent", "BootServices.SignalEvent", "BootServices.CloseEvent",
    "BootServices.CheckEvent", "BootServices.InstallProtocolInterface",
    "BootServices.ReinstallProtocolInterface", "BootServices.UninstallProtocolInterface",
    "BootServices.HandleProtocol", "BootServices.Reserved", "BootServices.RegisterProtocolNotify",
    "BootServices.LocateHandle", "BootServices.LocateDevicePath",
    "BootServices.InstallConfigurationTable", "BootServices.LoadImage", "BootServices.StartImage",
    "BootServices.Exit", "BootServices.UnloadImage", "BootServices.ExitBootServices",
    "BootServices.GetNextMonotonicCount", "BootServices.Stall", "BootServices.SetWatchdogTimer",
    "BootServices.ConnectController", "BootServices.DisconnectController",
    "BootServices.OpenProtocol", "BootServices.CloseProtocol",
    "BootServices.OpenProtocolInformation", "BootServices.ProtocolsPerHandle",
    "BootServices.LocateHandleBuffer", "BootServices.LocateProtocol",
    "BootServices.InstallMultipleProtocolInterfaces",
    "BootServices.UninstallMultipleProtocolInterfaces", "BootServices.CalculateCrc32",
    "BootServices.CopyMem", "BootServices.SetMem", "BootServices.CreateEventEx",
};
static_assert(std::size(kBootServiceSlots) * 8 + sizeof(EFI_TABLE_HEADER) ==
              sizeof(EFI_BOOT_SERVICES));

constexpr const char *kRuntimeServiceSlots[] = {
    "RuntimeServices.GetTime",          "RuntimeServices.SetTime",
    "RuntimeServices.GetWakeupTime",    "RuntimeServices.SetWakeupTime",
    "RuntimeServices.SetVirtualAddressMap", "RuntimeServices.ConvertPointer",
    "RuntimeServices.GetVariable",      "RuntimeServices.GetNextVariableName",
    "RuntimeServices.SetVariable",      "RuntimeServices.GetNextHighMonotonicCount",
    "RuntimeServices.ResetSystem",      "RuntimeServices.UpdateCapsule",
    "RuntimeServices.QueryCapsuleCapabilities", "RuntimeServices.QueryVariableInfo",
};
static_assert(std::size(kRuntimeServiceSlots) * 8 + sizeof(EFI_TABLE_HEADER) ==
              sizeof(EFI_RUNTIME_SERVICES));

constexpr const char *kSmbiosSlots[] = {"Smbios.Add", "Smbios.UpdateString", "Smbios.Remove",
                                        "Smbios.GetNext"};

constexpr const char *kHiiDatabaseSlots[] = {
    "HiiDatabase.NewPackageList",     "HiiDatabase.RemovePackageList",
    "HiiDatabase.UpdatePackageList",  "HiiDatabase.ListPackageLists",
    "HiiDatabase.ExportPackageLists", "HiiDatabase.RegisterPackageNotify",
    "HiiDatabase.UnregisterPackageNotify", "HiiDatabase.FindKeyboardLayouts",
    "HiiDatabase.GetKeyboardLayout",  "HiiDatabase.SetKeyboardLayout",
    "HiiDatabase.GetPackageListHandle",
};
static_assert(std::size(kHiiDatabaseSlots) * 8 == sizeof(EFI_HII_DATABASE_PROTOCOL));

constexpr const char *kHiiStringSlots[] = {"HiiString.NewString", "HiiString.GetString",
                                           "HiiString.SetString", "HiiString.GetLanguages",
                                           "HiiString.GetSecondaryLanguages"};
static_assert(std::size(kHiiStringSlots) * 8 == sizeof(EFI_HII_STRING_PROTOCOL));

constexpr const char *kPcdSlots[] = {
    "Pcd.SetSku",   "Pcd.Get8",     "Pcd.Get16",    "Pcd.Get32",     "Pcd.Get64",
    "Pcd.GetPtr",   "Pcd.GetBool",  "Pcd.GetSize",  "Pcd.Get8Ex",    "Pcd.Get16Ex",
    "Pcd.Get32Ex",  "Pcd.Get64Ex",  "Pcd.GetPtrEx", "Pcd.GetBoolEx", "Pcd.GetSizeEx",
    "Pcd.Set8",     "Pcd.Set16",    "Pcd.Set32",    "Pcd.Set64",     "Pcd.SetPtr",
    "Pcd.SetBool",  "Pcd.Set8Ex",   "Pcd.Set16Ex",  "Pcd.Set32Ex",   "Pcd.Set64Ex",
    "Pcd.SetPtrEx", "Pcd.SetBoolEx", "Pcd.CallbackOnSet", "Pcd.CancelCallback",
    "Pcd.GetNextToken", "Pcd.GetNextTokenSpace",
};
static_assert(std::size(kPcdSlots) * 8 == sizeof(PCD_PROTOCOL));

template <const char *const *Names, size_t Index>
EFIAPI UINTN TrapSlot() {
  HostFirmware::Current().UnexpectedCall(Names[Index]);
  return EFI_UNSUPPORTED;
}

// Gives every still-empty pointer slot of a table its trap.
template <const char *const *Names, size_t... Index>
void FillEmptySlots(void *FirstSlot, std::index_sequence<Index...>) {
  void *const Traps[] = {reinterpret_cast<void *>(&TrapSlot<Names, Index>)...};
  auto *Slots = static_cast<uint8_t *>(FirstSlot);
  for (size_t Slot = 0; Slot < sizeof...(Index); Slot++) {
    void *Current = nullptr;
    std::memcpy(&Current, Slots + Slot * sizeof(void *), sizeof(void *));
    if (Current == nullptr) {
      std::memcpy(Slots + Slot * sizeof(void *), &Traps[Slot], sizeof(void *));
    }
  }
}

template <const char *const *Names, size_t Count>
void FillEmptySlots(void *FirstSlot) {
  FillEmptySlots<Names>(FirstSlot, std::make_index_sequence<Count>());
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

EFIAPI EFI_STATUS BsInstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, ...) {
  std::vector<std::pair<const EFI_GUID *, VOID *>> Pairs;
  __builtin_ms_va_list Arguments;
  __builtin_ms_va_start(Arguments, Handle);
  for (;;) {
    const EFI_GUID *Guid = __builtin_va_arg(Arguments, const EFI_GUID *);
    if (Guid == nullptr) {
      break;
    }
    VOID *Interface = __builtin_va_arg(Arguments, VOID *);
    Pairs.emplace_back(Guid, Interface);
  }
  __builtin_ms_va_end(Arguments);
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

// The string the database holds, answered without its NUL: the size counts the text alone.
EFI_STATUS UnterminatedString(HiiDatabase &Hii, const CHAR8 *Language, EFI_HII_HANDLE PackageList,
                              EFI_STRING_ID StringId, EFI_STRING String, UINTN *StringSize) {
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
  const UINTN Unterminated = Size - sizeof(CHAR16);
  if (*StringSize < Unterminated || String == nullptr) {
    *StringSize = Unterminated;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(String, Text.data(), Unterminated);
  *StringSize = Unterminated;
  return EFI_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

bool VariableKey::operator<(const VariableKey &Other) const {
  if (Name != Other.Name) {
    return Name < Other.Name;
  }
  return Guid < Other.Guid;
}

std::vector<std::string> SmbiosRecord::Strings() const {
  return StructureStrings(Bytes.data(), Length(), Bytes.size());
}

std::string PcdWidthName(PcdWidth Width) {
  switch (Width) {
    case PcdWidth::U8:
      return "8-bit";
    case PcdWidth::U16:
      return "16-bit";
    case PcdWidth::U32:
      return "32-bit";
    case PcdWidth::U64:
      return "64-bit";
    case PcdWidth::Pointer:
      return "pointer";
  }
  return "?";
}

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
    : Options_(Options), IdentityBlock_(Options.IdentityBlock), Platform_(Options.Platform) {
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
  FillEmptySlots<kBootServiceSlots, std::size(kBootServiceSlots)>(&BootServices_.RaiseTPL);

  RuntimeServices_.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, 0x00020046,
                          sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  RuntimeServices_.GetVariable = RtGetVariable;
  RuntimeServices_.SetVariable = RtSetVariable;
  FillEmptySlots<kRuntimeServiceSlots, std::size(kRuntimeServiceSlots)>(&RuntimeServices_.GetTime);

  Smbios_.Add = SmbiosAddSlot;
  Smbios_.MajorVersion = Options_.SmbiosMajor;
  Smbios_.MinorVersion = Options_.SmbiosMinor;
  FillEmptySlots<kSmbiosSlots, std::size(kSmbiosSlots)>(&Smbios_.Add);

  HiiDatabase_.NewPackageList = HiiNewPackageListSlot;
  HiiDatabase_.ListPackageLists = HiiListPackageListsSlot;
  HiiDatabase_.ExportPackageLists = HiiExportPackageListsSlot;
  FillEmptySlots<kHiiDatabaseSlots, std::size(kHiiDatabaseSlots)>(&HiiDatabase_.NewPackageList);
  HiiString_.GetString = HiiGetStringSlot;
  HiiString_.GetLanguages = HiiGetLanguagesSlot;
  FillEmptySlots<kHiiStringSlots, std::size(kHiiStringSlots)>(&HiiString_.NewString);

  Pcd_.Get16 = PcdGet16Slot;
  Pcd_.Set16 = PcdSet16Slot;
  Pcd_.Set32 = PcdSet32Slot;
  Pcd_.SetPtr = PcdSetPtrSlot;
  FillEmptySlots<kPcdSlots, std::size(kPcdSlots)>(&Pcd_.SetSku);

  ImageHandle_ = CreateHandle();
  InstallDefaultProtocols();
  Platform_.Install(*this);
  DeclareDriverPcds(*this);
}

HostFirmware::~HostFirmware() {
  gHostFirmwareIdBlock = nullptr;
  for (auto &[Address, Block] : LiveBlocks_) {
    UNPOISON_GUARD(Address + Block.Size, kPoolGuardSize);
    std::free(const_cast<uint8_t *>(Address));
  }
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
    InstallProtocolOnNewHandle(gPcdProtocolGuid.Guid, &Pcd_);
  }
  if (Wanted(HostProtocol::Smbios)) {
    InstallProtocolOnNewHandle(gEfiSmbiosProtocolGuid.Guid, &Smbios_);
  }
}

std::vector<uint8_t> DefaultIdentityBlock() {
  std::vector<uint8_t> Block(0x260, 0);
  const char Family[] = "XY9";
  std::memcpy(&Block[0x240], Family, sizeof(Family));
  auto Put16 = [&](size_t Offset, uint16_t Value) {
    Block[Offset] = static_cast<uint8_t>(Value);
    Block[Offset + 1] = static_cast<uint8_t>(Value >> 8);
  };
  Put16(0x250, 2021);  // ReleaseYear, a UINT32
  Put16(0x254, 3);     // ReleaseMonth
  Put16(0x256, 5);     // ReleaseDay
  Put16(0x258, 17);    // MajorRelease
  Put16(0x25A, 0);     // MinorRelease
  Put16(0x25C, 42);    // BuildNumber
  Put16(0x25E, 1);     // VersionLead
  return Block;
}

EFI_STATUS HostFirmware::RunDriver() {
  BindDriverGlobals();
  EFI_STATUS Status = SmbiosIdentityDxeEntry(ImageHandle_, &SystemTable_);
  CheckPoolGuards();
  return Status;
}

void HostFirmware::BindDriverGlobals() {
  // The driver reads the whole block in place: a shorter one would be read past its end.
  if (IdentityBlock_.size() < 0x260) {
    throw std::logic_error("the identity block must hold at least 0x260 bytes");
  }
  RestoreDriverState();
  gHostFirmwareIdBlock = IdentityBlock_.data();
  gImageHandle = ImageHandle_;
  gST = &SystemTable_;
  gBS = &BootServices_;
  gRT = &RuntimeServices_;
}

// ---------------------------------------------------------------------------------------------
// Calls, faults, errors

std::optional<EFI_STATUS> HostFirmware::Enter(const std::string &Service) {
  uint64_t Call = ++CallCounts_[Service];
  CallLog_.push_back(Service);
  auto Fault = Faults_.find({Service, Call});
  if (Fault == Faults_.end()) {
    return std::nullopt;
  }
  return Fault->second;
}

void HostFirmware::FailCall(const std::string &Service, uint64_t Call, EFI_STATUS Status) {
  Faults_[{Service, Call}] = Status;
}

void HostFirmware::ClearFaults() {
  Faults_.clear();
  Breaches_.clear();
}

void HostFirmware::BreakContract(const std::string &Service, uint64_t Call, Breach Kind) {
  Breaches_[{Service, Call}] = Kind;
}

bool HostFirmware::Breaks(const std::string &Service, Breach Kind) const {
  auto Found = Breaches_.find({Service, CallCount(Service)});
  return Found != Breaches_.end() && Found->second == Kind;
}

uint64_t HostFirmware::CallCount(const std::string &Service) const {
  auto Found = CallCounts_.find(Service);
  return Found == CallCounts_.end() ? 0 : Found->second;
}

void HostFirmware::ReportError(const std::string &Message) { Errors_.push_back(Message); }

void HostFirmware::UnexpectedCall(const char *Slot) {
  ReportError(std::string("unexpected call to ") + Slot);
}

// ---------------------------------------------------------------------------------------------
// Pool

std::string HostFirmware::Describe(const PoolBlock &Block) {
  return "pool allocation #" + std::to_string(Block.Serial) + " (" + std::to_string(Block.Size) +
         " bytes)";
}

std::string HostFirmware::GuardDamage(const uint8_t *Memory, const PoolBlock &Block) const {
  const uint8_t *Guard = Memory + Block.Size;
  UNPOISON_GUARD(Guard, kPoolGuardSize);
  size_t First = kPoolGuardSize;
  for (size_t Index = 0; Index < kPoolGuardSize; Index++) {
    if (Guard[Index] != kPoolGuard) {
      First = Index;
      break;
    }
  }
  POISON_GUARD(Guard, kPoolGuardSize);
  if (First == kPoolGuardSize) {
    return {};
  }
  return Describe(Block) + ", written past its end (from byte " +
         std::to_string(Block.Size + First) + ")";
}

void HostFirmware::CheckPoolGuards() {
  // In allocation order, so the report reads the same on every run.
  std::map<uint64_t, std::string> Damaged;
  for (const auto &[Memory, Block] : LiveBlocks_) {
    if (std::string Damage = GuardDamage(Memory, Block); !Damage.empty()) {
      Damaged[Block.Serial] = Damage;
    }
  }
  for (const auto &[Serial, Damage] : Damaged) {
    ReportError("overrun of " + Damage);
  }
}

std::vector<PoolBlock> HostFirmware::LiveBlocks() const {
  std::vector<PoolBlock> Result;
  for (const auto &[Address, Block] : LiveBlocks_) {
    Result.push_back(Block);
  }
  std::sort(Result.begin(), Result.end(),
            [](const PoolBlock &A, const PoolBlock &B) { return A.Serial < B.Serial; });
  return Result;
}

std::optional<std::pair<const uint8_t *, PoolBlock>> HostFirmware::FindBlock(
    const void *Address) const {
  const auto *Byte = static_cast<const uint8_t *>(Address);
  auto After = LiveBlocks_.upper_bound(Byte);
  if (After == LiveBlocks_.begin()) {
    return std::nullopt;
  }
  auto Block = std::prev(After);
  if (Byte < Block->first + std::max<size_t>(Block->second.Size, 1)) {
    return *Block;
  }
  return std::nullopt;
}

EFI_STATUS HostFirmware::AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  if (auto Fault = Enter("AllocatePool")) {
    return *Fault;
  }
  if (Buffer == nullptr || Type > EfiConventionalMemory) {
    ReportError("AllocatePool with an invalid buffer pointer or memory type");
    return EFI_INVALID_PARAMETER;
  }
  auto *Memory = static_cast<uint8_t *>(std::malloc(Size + kPoolGuardSize));
  if (Memory == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memset(Memory, kPoolPoison, Size);
  std::memset(Memory + Size, kPoolGuard, kPoolGuardSize);
  POISON_GUARD(Memory + Size, kPoolGuardSize);
  PoolBlock Block{NextPoolSerial_++, Size, Type};
  LiveBlocks_[Memory] = Block;
  FreedBlocks_.erase(Memory);
  Pool_.Allocations++;
  Pool_.CurrentBytes += Size;
  Pool_.PeakBytes = std::max(Pool_.PeakBytes, Pool_.CurrentBytes);
  *Buffer = Memory;
  return EFI_SUCCESS;
}

EFI_STATUS HostFirmware::FreePool(VOID *Buffer) {
  if (auto Fault = Enter("FreePool")) {
    return *Fault;
  }
  auto *Memory = static_cast<uint8_t *>(Buffer);
  auto Live = LiveBlocks_.find(Memory);
  if (Live == LiveBlocks_.end()) {
    auto Freed = FreedBlocks_.find(Memory);
    if (Freed != FreedBlocks_.end()) {
      ReportError("double free of " + Describe(Freed->second));
    } else {
      ReportError("FreePool of a pointer that is no pool allocation");
    }
    return EFI_INVALID_PARAMETER;
  }
  PoolBlock Block = Live->second;
  if (std::string Damage = GuardDamage(Memory, Block); !Damage.empty()) {
    ReportError("FreePool of " + Damage);
  }
  UNPOISON_GUARD(Memory + Block.Size, kPoolGuardSize);
  LiveBlocks_.erase(Live);
  FreedBlocks_[Memory] = Block;
  Pool_.Frees++;
  Pool_.CurrentBytes -= Block.Size;
  std::free(Memory);
  return EFI_SUCCESS;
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
  if (auto Fault = Enter("LocateProtocol")) {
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
        *Interface = Breaks("LocateProtocol", Breach::NullInterface) ? nullptr : Found;
        return EFI_SUCCESS;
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
  if (auto Fault = Enter("InstallMultipleProtocolInterfaces")) {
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
// Variables

void HostFirmware::SetVariable(const std::u16string &Name, const EFI_GUID &Guid,
                               uint32_t Attributes, std::vector<uint8_t> Data) {
  Variables_[{Name, Guid}] = {Attributes, std::move(Data)};
}

std::optional<Variable> HostFirmware::GetVariable(const std::u16string &Name,
                                                  const EFI_GUID &Guid) const {
  auto Found = Variables_.find({Name, Guid});
  if (Found == Variables_.end()) {
    return std::nullopt;
  }
  return Found->second;
}

EFI_STATUS HostFirmware::GetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                                     UINTN *DataSize, VOID *Data) {
  if (auto Fault = Enter("GetVariable")) {
    return *Fault;
  }
  if (Name == nullptr || Guid == nullptr || DataSize == nullptr) {
    ReportError("GetVariable without a name, a GUID or a size");
    return EFI_INVALID_PARAMETER;
  }
  auto Found = Variables_.find({ReadName(Name), *Guid});
  if (Found == Variables_.end()) {
    return EFI_NOT_FOUND;
  }
  const Variable &Stored = Found->second;
  if (*DataSize < Stored.Data.size()) {
    *DataSize = Stored.Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr) {
    ReportError("GetVariable with room for the data but no buffer");
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Data, Stored.Data.data(), Stored.Data.size());
  *DataSize = Breaks("GetVariable", Breach::OverstatedSize) ? *DataSize + 1 : Stored.Data.size();
  if (Attributes != nullptr) {
    *Attributes = Stored.Attributes;
  }
  return EFI_SUCCESS;
}

EFI_STATUS HostFirmware::SetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes,
                                     UINTN DataSize, const VOID *Data) {
  std::optional<EFI_STATUS> Fault = Enter("SetVariable");
  if (Name == nullptr || Guid == nullptr || Name[0] == 0) {
    ReportError("SetVariable without a name or a GUID");
    return EFI_INVALID_PARAMETER;
  }
  VariableWrite Write{ReadName(Name), *Guid, Attributes, {}, EFI_SUCCESS};
  if (Data != nullptr) {
    Write.Data.assign(static_cast<const uint8_t *>(Data),
                      static_cast<const uint8_t *>(Data) + DataSize);
  }
  auto Finish = [&](EFI_STATUS Status) {
    Write.Status = Status;
    VariableWrites_.push_back(Write);
    return Status;
  };
  if (Fault) {
    return Finish(*Fault);
  }
  constexpr uint32_t kKnown = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                              EFI_VARIABLE_RUNTIME_ACCESS;
  if ((Attributes & ~kKnown) != 0 || (DataSize != 0 && Data == nullptr)) {
    return Finish(EFI_INVALID_PARAMETER);
  }
  VariableKey Key{Write.Name, *Guid};
  auto Existing = Variables_.find(Key);
  if (Attributes == 0 || DataSize == 0) {
    if (Existing == Variables_.end()) {
      return Finish(EFI_NOT_FOUND);
    }
    Variables_.erase(Existing);
    return Finish(EFI_SUCCESS);
  }
  // Non-volatile or runtime variables must be reachable during boot services.
  if ((Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return Finish(EFI_INVALID_PARAMETER);
  }
  if (Existing != Variables_.end() && Existing->second.Attributes != Attributes) {
    return Finish(EFI_INVALID_PARAMETER);
  }
  Variables_[Key] = {Attributes, Write.Data};
  return Finish(EFI_SUCCESS);
}

// ---------------------------------------------------------------------------------------------
// SMBIOS

EFI_STATUS HostFirmware::SmbiosAdd(const EFI_SMBIOS_PROTOCOL *This, EFI_HANDLE Producer,
                                   EFI_SMBIOS_HANDLE *Handle, EFI_SMBIOS_TABLE_HEADER *Record) {
  if (auto Fault = Enter("Smbios.Add")) {
    return *Fault;
  }
  if (This != &Smbios_ || Handle == nullptr || Record == nullptr) {
    ReportError("Smbios.Add without the protocol, a handle pointer or a record");
    return EFI_INVALID_PARAMETER;
  }
  if (Record->Length < sizeof(EFI_SMBIOS_TABLE_HEADER)) {
    ReportError("Smbios.Add of a record whose formatted area is shorter than its header");
    return EFI_INVALID_PARAMETER;
  }

  // Like a real producer, measure up to the first double NUL after the formatted area. Within
  // pool memory the record's buffer bounds the scan, and a record that does not end inside it
  // is the driver's fault.
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Record);
  size_t Limit = 0x10000;
  if (auto Block = FindBlock(Record)) {
    Limit = static_cast<size_t>(Block->first + Block->second.Size - Bytes);
  }
  StructureExtent Extent = MeasureStructure(Bytes, Limit);
  if (!Extent.Whole()) {
    ReportError("Smbios.Add of a type " + std::to_string(Record->Type) +
                " record whose string set does not end inside its buffer");
    return EFI_INVALID_PARAMETER;
  }
  size_t Size = Extent.Size;

  EFI_SMBIOS_HANDLE Assigned = *Handle;
  auto InUse = [this](EFI_SMBIOS_HANDLE Candidate) {
    for (const SmbiosRecord &Existing : SmbiosRecords_) {
      if (Existing.Handle == Candidate) {
        return true;
      }
    }
    return false;
  };
  if (Assigned == SMBIOS_HANDLE_PI_RESERVED) {
    Assigned = 0;
    while (InUse(Assigned)) {
      Assigned++;
      if (Assigned >= SMBIOS_HANDLE_PI_RESERVED) {
        return EFI_OUT_OF_RESOURCES;
      }
    }
  } else if (InUse(Assigned)) {
    return EFI_ALREADY_STARTED;
  }

  SmbiosRecord Stored{Assigned, Producer, std::vector<uint8_t>(Bytes, Bytes + Size)};
  Stored.Bytes[2] = static_cast<uint8_t>(Assigned & 0xFF);
  Stored.Bytes[3] = static_cast<uint8_t>(Assigned >> 8);
  SmbiosRecords_.push_back(std::move(Stored));
  *Handle = Assigned;
  return EFI_SUCCESS;
}

std::vector<uint8_t> HostFirmware::DmidecodeDump() const {
  std::vector<SmbiosStructure> Structures;
  uint16_t EndHandle = 0;
  for (const SmbiosRecord &Record : SmbiosRecords_) {
    Structures.push_back(Record.Bytes);
    EndHandle = std::max<uint16_t>(EndHandle, static_cast<uint16_t>(Record.Handle + 1));
  }
  return BuildDmidecodeDump(BuildStructureTable(Structures, EndHandle), Options_.SmbiosMajor,
                            Options_.SmbiosMinor);
}

// ---------------------------------------------------------------------------------------------
// HII

EFI_STATUS HostFirmware::HiiNewPackageList(const EFI_HII_DATABASE_PROTOCOL *This,
                                           const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                           EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle) {
  if (auto Fault = Enter("HiiDatabase.NewPackageList")) {
    return *Fault;
  }
  // The firmware keeps lists with or without a driver handle; nothing here needs it.
  (void)DriverHandle;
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
  std::string Why;
  EFI_STATUS Status = Hii_.NewPackageList(PackageList, Available, Handle, &Why);
  if (EFI_ERROR(Status)) {
    ReportError("HiiDatabase.NewPackageList refused the package list: " + Why);
  }
  return Status;
}

EFI_STATUS HostFirmware::HiiListPackageLists(const EFI_HII_DATABASE_PROTOCOL *This,
                                             UINT8 PackageType, const EFI_GUID *PackageGuid,
                                             UINTN *HandleBufferLength, EFI_HII_HANDLE *Handle) {
  if (auto Fault = Enter("HiiDatabase.ListPackageLists")) {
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
  if (auto Fault = Enter("HiiDatabase.ExportPackageLists")) {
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
  if (auto Fault = Enter("HiiString.GetString")) {
    return *Fault;
  }
  if (This != &HiiString_) {
    ReportError("HiiString.GetString through another protocol instance");
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = Breaks("HiiString.GetString", Breach::UnterminatedString)
                          ? UnterminatedString(Hii_, Language, PackageList, StringId, String,
                                               StringSize)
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
  if (auto Fault = Enter("HiiString.GetLanguages")) {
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

// ---------------------------------------------------------------------------------------------
// PCD

void HostFirmware::DeclarePcd(uintptr_t Token, PcdToken Value) { PcdTokens_[Token] = Value; }

UINT16 HostFirmware::PcdGet16(UINTN Token) {
  if (Enter("Pcd.Get16")) {
    // A PCD read cannot fail; a faulted read stands for a token the database lost.
    return 0;
  }
  auto Found = PcdTokens_.find(Token);
  if (Found == PcdTokens_.end()) {
    // What the DXE PCD driver answers for a token number it does not know.
    return 0;
  }
  if (Found->second.Width != PcdWidth::U16) {
    ReportError("Pcd.Get16 of token " + std::to_string(Token) + ", a " +
                PcdWidthName(Found->second.Width) + " token");
  }
  return static_cast<UINT16>(Found->second.Value);
}

EFI_STATUS HostFirmware::PcdSet(UINTN Token, PcdWidth Width, uint64_t Value) {
  std::optional<EFI_STATUS> Fault = Enter(Width == PcdWidth::U16 ? "Pcd.Set16" : "Pcd.Set32");
  return StorePcdWrite({Token, Width, Value, {}, EFI_SUCCESS}, Fault, nullptr);
}

EFI_STATUS HostFirmware::PcdSetPtr(UINTN Token, UINTN *Size, VOID *Buffer) {
  std::optional<EFI_STATUS> Fault = Enter("Pcd.SetPtr");
  if (Size == nullptr || (Buffer == nullptr && *Size != 0)) {
    ReportError("Pcd.SetPtr without a size or a buffer");
    return EFI_INVALID_PARAMETER;
  }
  PcdWrite Write{Token, PcdWidth::Pointer, 0, {}, EFI_SUCCESS};
  if (Buffer != nullptr) {
    Write.Buffer.assign(static_cast<uint8_t *>(Buffer), static_cast<uint8_t *>(Buffer) + *Size);
  }
  return StorePcdWrite(std::move(Write), Fault, Size);
}

EFI_STATUS HostFirmware::StorePcdWrite(PcdWrite Write, std::optional<EFI_STATUS> Fault,
                                       UINTN *Size) {
  auto Finish = [&](EFI_STATUS Status) {
    Write.Status = Status;
    PcdWrites_.push_back(Write);
    return Status;
  };
  if (Fault) {
    return Finish(*Fault);
  }
  auto Found = PcdTokens_.find(Write.Token);
  if (Found == PcdTokens_.end()) {
    // What the DXE PCD driver answers for a token number it does not know.
    return Finish(EFI_INVALID_PARAMETER);
  }
  PcdToken &Stored = Found->second;
  if (Stored.Width != Write.Width) {
    ReportError(PcdWidthName(Write.Width) + " write to token " + std::to_string(Write.Token) +
                ", a " + PcdWidthName(Stored.Width) + " token");
    return Finish(EFI_INVALID_PARAMETER);
  }
  if (Write.Width != PcdWidth::Pointer) {
    Stored.Value = Write.Value;
    return Finish(EFI_SUCCESS);
  }
  if (*Size > Stored.MaxSize) {
    // The caller learns the largest size the token takes.
    *Size = Stored.MaxSize;
    return Finish(EFI_INVALID_PARAMETER);
  }
  Stored.Buffer = Write.Buffer;
  return Finish(EFI_SUCCESS);
}

static_assert(static_cast<UINT8>(PcdWidth::Pointer) == PCD_POINTER_WIDTH);

void DeclareDriverPcds(HostFirmware &Firmware) {
  for (const DRIVER_PCD &Declared : DRIVER_PCDS) {
    PcdToken Token;
    Token.Width = static_cast<PcdWidth>(Declared.Width);
    Token.MaxSize = Declared.MaxSize;
    Firmware.DeclarePcd(Declared.Token, Token);
  }
}

}  // namespace host
