// The simulated firmware the host build runs the driver on: one object behind a real system
// table, real boot- and runtime-services tables and real protocol structures. Every table slot
// is an EFIAPI function that forwards to the one live HostFirmware; a slot the driver is not
// expected to call records its name as an error. HostFirmware keeps the tables and the protocol
// database, loads the driver (host/firmware/DriverImage.h) and hands each call on to the unit that
// serves it: the pool (host/firmware/PoolLedger.h), the variable store
// (host/firmware/VariableStore.h), the SMBIOS producer (host/firmware/SmbiosProducer.h), the PCD
// database (host/firmware/PcdDatabase.h), the HII database (host/firmware/HiiDatabase.h) and the
// platform protocols (host/firmware/HostPlatformProtocols.h), all entering their calls in one
// account (host/firmware/ServiceCalls.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "firmware/Hii.h"
#include "firmware/Pcd.h"
#include "firmware/Smbios.h"
#include "firmware/Uefi.h"
#include "host/firmware/HiiDatabase.h"
#include "host/firmware/HostPlatformProtocols.h"
#include "host/firmware/PcdDatabase.h"
#include "host/firmware/PoolLedger.h"
#include "host/firmware/ServiceCalls.h"
#include "host/firmware/SmbiosProducer.h"
#include "host/Text.h"
#include "host/firmware/VariableStore.h"

namespace host {

// The protocols the host firmware installs, by the name a platform description uses.
enum class HostProtocol {
  Smbios,
  HiiDatabase,
  HiiString,
  HiiConfigRouting,
  HiiFont,
  HiiImage,
  Pcd,
};
const std::vector<std::pair<std::string, HostProtocol>> &HostProtocolNames();

// An identity block with family "XY9", version 01.17.00, build 42, released 03/05/2021.
std::vector<uint8_t> DefaultIdentityBlock();

struct HostOptions {
  // Which protocols are installed when the firmware starts; all of them unless a platform
  // description leaves one out.
  std::map<HostProtocol, bool> Protocols = {
      {HostProtocol::Smbios, true},     {HostProtocol::HiiDatabase, true},
      {HostProtocol::HiiString, true},  {HostProtocol::HiiConfigRouting, true},
      {HostProtocol::HiiFont, true},    {HostProtocol::HiiImage, true},
      {HostProtocol::Pcd, true},
  };
  // The firmware identity block as the platform's flash holds it (at least 0x260 bytes).
  std::vector<uint8_t> IdentityBlock = DefaultIdentityBlock();
  // The three platform protocols, installed after the firmware's own, each on a new handle.
  PlatformProtocolOptions Platform;
  // SMBIOS version the producer reports and the dump's entry point carries.
  uint8_t SmbiosMajor = 3;
  uint8_t SmbiosMinor = 1;
  // The lowest handle the producer hands out: handles are the firmware's choice, and a run with
  // another shows which of a record's fields follow them.
  uint16_t SmbiosFirstHandle = 0;
};

class HostFirmware {
 public:
  explicit HostFirmware(const HostOptions &Options = HostOptions());
  ~HostFirmware();
  HostFirmware(const HostFirmware &) = delete;
  HostFirmware &operator=(const HostFirmware &) = delete;

  // The live instance every table slot forwards to. Only one exists at a time.
  static HostFirmware &Current();

  EFI_SYSTEM_TABLE *SystemTable() { return &SystemTable_; }
  EFI_BOOT_SERVICES *BootServices() { return &BootServices_; }
  EFI_RUNTIME_SERVICES *RuntimeServices() { return &RuntimeServices_; }
  EFI_HANDLE ImageHandle() const { return ImageHandle_; }

  // Loads the driver afresh (its writable data back to what the image holds) and calls its
  // entry point, as the firmware's dispatcher would. Returns the entry's status.
  EFI_STATUS RunDriver();
  // Loads the driver afresh and points its globals at this firmware, as its entry would, for
  // tests that call the driver's functions one by one.
  void BindDriverGlobals();

  // The calls served so far (host/firmware/ServiceCalls.h). Fault injection: call number Call
  // (1-based, counted from the firmware's start) of Service fails with Status, or breaks a contract
  // while doing its work. Service names are those of CallCounts().
  using Breach = host::Breach;
  void FailCall(const std::string &Service, uint64_t Call, EFI_STATUS Status) {
    Calls_.FailCall(Service, Call, Status);
  }
  void BreakContract(const std::string &Service, uint64_t Call, Breach Kind) {
    Calls_.BreakContract(Service, Call, Kind);
  }
  void ClearFaults() { Calls_.ClearFaults(); }
  const std::map<std::string, uint64_t> &CallCounts() const { return Calls_.Counts(); }
  uint64_t CallCount(const std::string &Service) const { return Calls_.Count(Service); }
  // Every service call in order, as "Service" names: lets a test see the order of events.
  const std::vector<std::string> &CallLog() const { return Calls_.Log(); }
  // Counts a call of Service and tells whether an injected fault applies to it.
  std::optional<EFI_STATUS> Enter(const std::string &Service) { return Calls_.Enter(Service); }

  // Problems the firmware saw: unexpected slot calls, bad frees, malformed requests.
  const std::vector<std::string> &Errors() const { return Calls_.Errors(); }
  void ReportError(const std::string &Message) { Calls_.ReportError(Message); }

  // The pool (host/firmware/PoolLedger.h). Besides FreePool, the end of RunDriver checks the guard
  // bytes of every buffer still live.
  const PoolStats &Pool() const { return Pool_.Stats(); }
  void CheckPoolGuards() { Pool_.CheckGuards(); }
  void ResetPoolPeak() { Pool_.ResetPeak(); }
  std::vector<PoolBlock> LiveBlocks() const { return Pool_.LiveBlocks(); }
  const std::map<const uint8_t *, PoolBlock> &LiveBlockAddresses() const {
    return Pool_.LiveBlockAddresses();
  }
  static std::string Describe(const PoolBlock &Block) { return PoolLedger::Describe(Block); }
  std::optional<std::pair<const uint8_t *, PoolBlock>> FindBlock(const void *Address) const {
    return Pool_.FindBlock(Address);
  }

  // Protocols
  EFI_HANDLE CreateHandle();
  void InstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid, void *Interface);
  EFI_HANDLE InstallProtocolOnNewHandle(const EFI_GUID &Guid, void *Interface);
  void UninstallProtocol(const EFI_GUID &Guid);
  // Handles carrying Guid, in creation order.
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &Guid) const;
  void *InterfaceOf(EFI_HANDLE Handle, const EFI_GUID &Guid) const;

  // The status of every InstallMultipleProtocolInterfaces call, in order.
  const std::vector<EFI_STATUS> &InstallStatuses() const { return InstallStatuses_; }

  // The variable store (host/firmware/VariableStore.h): set and read as the platform holds it.
  void SetVariable(const std::u16string &Name, const EFI_GUID &Guid, uint32_t Attributes,
                   std::vector<uint8_t> Data) {
    Variables_.Set(Name, Guid, Attributes, std::move(Data));
  }
  std::optional<Variable> GetVariable(const std::u16string &Name, const EFI_GUID &Guid) const {
    return Variables_.Get(Name, Guid);
  }
  const std::map<VariableKey, Variable> &Variables() const { return Variables_.Variables(); }
  const std::vector<VariableWrite> &VariableWrites() const { return Variables_.Writes(); }

  // The SMBIOS producer (host/firmware/SmbiosProducer.h).
  const std::vector<SmbiosRecord> &SmbiosRecords() const { return Smbios_.Records(); }
  uint8_t SmbiosMajor() const { return Smbios_.Major(); }
  uint8_t SmbiosMinor() const { return Smbios_.Minor(); }
  // The table as dmidecode --from-dump reads it.
  std::vector<uint8_t> DmidecodeDump() const { return Smbios_.DmidecodeDump(); }

  // HII: the package lists registered through the HII database protocol.
  HiiDatabase &Hii() { return Hii_; }
  const HiiDatabase &Hii() const { return Hii_; }

  // The identity block the driver reads in place.
  std::vector<uint8_t> &IdentityBlock() { return IdentityBlock_; }

  // The platform protocols and what the driver handed them.
  HostPlatformProtocols &Platform() { return Platform_; }
  const HostPlatformProtocols &Platform() const { return Platform_; }
  const std::vector<BuildStringCall> &BuildStrings() const { return Platform_.BuildStrings(); }
  const std::vector<FillUuidCall> &FillUuidCalls() const { return Platform_.FillUuidCalls(); }

  // The PCD database (host/firmware/PcdDatabase.h).
  void DeclarePcd(uintptr_t Token, PcdToken Value) { Pcds_.Declare(Token, std::move(Value)); }
  const std::map<uintptr_t, PcdToken> &PcdTokens() const { return Pcds_.Tokens(); }
  const std::vector<PcdWrite> &PcdWrites() const { return Pcds_.Writes(); }

  // --- what the table slots call ---------------------------------------------------------
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
    return Pool_.Allocate(Type, Size, Buffer);
  }
  EFI_STATUS FreePool(VOID *Buffer) { return Pool_.Free(Buffer); }
  EFI_STATUS LocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  EFI_STATUS InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle,
                                               const std::vector<std::pair<const EFI_GUID *, VOID *>> &Pairs);
  EFI_STATUS GetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                         UINTN *DataSize, VOID *Data) {
    return Variables_.GetVariable(Name, Guid, Attributes, DataSize, Data);
  }
  EFI_STATUS SetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes,
                         UINTN DataSize, const VOID *Data) {
    return Variables_.SetVariable(Name, Guid, Attributes, DataSize, Data);
  }
  EFI_STATUS SmbiosAdd(const EFI_SMBIOS_PROTOCOL *This, EFI_HANDLE Producer,
                       EFI_SMBIOS_HANDLE *Handle, EFI_SMBIOS_TABLE_HEADER *Record) {
    return Smbios_.Add(This, Producer, Handle, Record);
  }
  EFI_STATUS HiiNewPackageList(const EFI_HII_DATABASE_PROTOCOL *This,
                               const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                               EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle);
  EFI_STATUS HiiListPackageLists(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                 const EFI_GUID *PackageGuid, UINTN *HandleBufferLength,
                                 EFI_HII_HANDLE *Handle);
  EFI_STATUS HiiExportPackageLists(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                   UINTN *BufferSize, EFI_HII_PACKAGE_LIST_HEADER *Buffer);
  EFI_STATUS HiiGetString(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language,
                          EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, EFI_STRING String,
                          UINTN *StringSize, EFI_FONT_INFO **StringFontInfo);
  EFI_STATUS HiiGetLanguages(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                             CHAR8 *Languages, UINTN *LanguagesSize);
  UINT16 PcdGet16(UINTN Token) { return Pcds_.Get16(Token); }
  EFI_STATUS PcdSet(UINTN Token, PcdWidth Width, uint64_t Value) {
    return Pcds_.Set(Token, Width, Value);
  }
  EFI_STATUS PcdSetPtr(UINTN Token, UINTN *Size, VOID *Buffer) {
    return Pcds_.SetPtr(Token, Size, Buffer);
  }
  void UnexpectedCall(const char *Slot) { ReportError(std::string("unexpected call to ") + Slot); }

 private:
  struct HandleRecord {
    uint64_t Serial;
    std::vector<std::pair<EFI_GUID, void *>> Protocols;
  };

  void InstallDefaultProtocols();
  EFI_STATUS InstallInterfaces(EFI_HANDLE *Handle,
                               const std::vector<std::pair<const EFI_GUID *, VOID *>> &Pairs);

  HostOptions Options_;
  EFI_SYSTEM_TABLE SystemTable_{};
  EFI_BOOT_SERVICES BootServices_{};
  EFI_RUNTIME_SERVICES RuntimeServices_{};
  EFI_SMBIOS_PROTOCOL SmbiosProtocol_{};
  EFI_HII_DATABASE_PROTOCOL HiiDatabase_{};
  EFI_HII_STRING_PROTOCOL HiiString_{};
  PCD_PROTOCOL PcdProtocol_{};
  // Located by the driver, never called: any non-NULL interface will do.
  uint64_t HiiConfigRouting_[8]{};
  uint64_t HiiFont_[8]{};
  uint64_t HiiImage_[8]{};

  EFI_HANDLE ImageHandle_ = nullptr;
  std::vector<std::unique_ptr<HandleRecord>> Handles_;
  std::vector<EFI_STATUS> InstallStatuses_;
  uint64_t NextHandleSerial_ = 1;

  // The units that serve the calls, each entering them in Calls_ (declared first, so it is
  // there for the others from their start to their end).
  ServiceCalls Calls_;
  PoolLedger Pool_{Calls_};
  VariableStore Variables_{Calls_};
  SmbiosProducer Smbios_;
  HiiDatabase Hii_;
  PcdDatabase Pcds_{Calls_};

  std::vector<uint8_t> IdentityBlock_;
  HostPlatformProtocols Platform_;
};

}  // namespace host
