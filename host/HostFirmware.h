// The simulated firmware the host build runs the driver on: one object behind a real system
// table, real boot- and runtime-services tables and real protocol structures. Every table slot
// is an EFIAPI function that forwards to the one live HostFirmware; a slot the driver is not
// expected to call records its name as an error.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firmware/Hii.h"
#include "firmware/Pcd.h"
#include "firmware/Smbios.h"
#include "firmware/Uefi.h"
#include "host/HiiDatabase.h"
#include "host/HostPlatformProtocols.h"
#include "host/Text.h"

namespace host {

// ---------------------------------------------------------------------------------------------
// Pool ledger

struct PoolBlock {
  uint64_t Serial;  // 1 for the first allocation of the firmware's life, and so on
  size_t Size;
  EFI_MEMORY_TYPE Type;
};

struct PoolStats {
  uint64_t Allocations = 0;
  uint64_t Frees = 0;
  size_t CurrentBytes = 0;
  size_t PeakBytes = 0;
};

// Fresh pool memory is filled with this, as debug firmware does, so code that reads memory it
// never wrote sees garbage rather than convenient zeros.
inline constexpr uint8_t kPoolPoison = 0xAF;
// The guard that follows every pool buffer: a write past the end changes it, and a read past the
// end sees this garbage, never a convenient NUL.
inline constexpr uint8_t kPoolGuard = 0xFD;
inline constexpr size_t kPoolGuardSize = 16;

// ---------------------------------------------------------------------------------------------
// Variables

struct VariableKey {
  std::u16string Name;
  EFI_GUID Guid;
  bool operator<(const VariableKey &Other) const;
};

struct Variable {
  uint32_t Attributes;
  std::vector<uint8_t> Data;
};

struct VariableWrite {
  std::u16string Name;
  EFI_GUID Guid;
  uint32_t Attributes;
  std::vector<uint8_t> Data;
  EFI_STATUS Status;
};

// ---------------------------------------------------------------------------------------------
// SMBIOS

struct SmbiosRecord {
  EFI_SMBIOS_HANDLE Handle;
  EFI_HANDLE Producer;
  std::vector<uint8_t> Bytes;  // formatted area, string set and the closing NULs, as stored

  uint8_t Type() const { return Bytes[0]; }
  uint8_t Length() const { return Bytes[1]; }
  // The strings of the set, in order (string number k is element k - 1).
  std::vector<std::string> Strings() const;
};

// ---------------------------------------------------------------------------------------------
// PCD

enum class PcdWidth { U8 = 1, U16 = 2, U32 = 4, U64 = 8, Pointer = 0 };

struct PcdToken {
  PcdWidth Width = PcdWidth::U16;
  uint64_t Value = 0;              // the integer tokens
  std::vector<uint8_t> Buffer;     // pointer tokens
  size_t MaxSize = 0;              // pointer tokens: the largest buffer SetPtr accepts
};

struct PcdWrite {
  uintptr_t Token;
  PcdWidth Width;
  uint64_t Value;                  // integer writes
  std::vector<uint8_t> Buffer;     // pointer writes
  EFI_STATUS Status;
};

std::string PcdWidthName(PcdWidth Width);

// ---------------------------------------------------------------------------------------------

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

  // Fault injection: call number Call (1-based, counted from the firmware's start) of Service
  // fails with Status. Service names are those of CallCounts().
  void FailCall(const std::string &Service, uint64_t Call, EFI_STATUS Status);
  void ClearFaults();
  // A contract a faulty firmware breaks on call number Call of Service, which otherwise does its
  // work: the breaches a driver must survive without trusting what it was told.
  enum class Breach {
    // LocateProtocol: success, with a NULL interface (as for a GUID installed without one).
    NullInterface,
    // GetVariable: the data is read, and the size reported is larger than the caller's buffer.
    OverstatedSize,
    // HiiString.GetString: the text without its NUL, and the size counted without it.
    UnterminatedString,
  };
  void BreakContract(const std::string &Service, uint64_t Call, Breach Kind);
  const std::map<std::string, uint64_t> &CallCounts() const { return CallCounts_; }
  uint64_t CallCount(const std::string &Service) const;
  // Every service call in order, as "Service" names: lets a test see the order of events.
  const std::vector<std::string> &CallLog() const { return CallLog_; }

  // Problems the firmware saw: unexpected slot calls, bad frees, malformed requests.
  const std::vector<std::string> &Errors() const { return Errors_; }
  void ReportError(const std::string &Message);

  // Pool. Each buffer is followed by guard bytes no one may write: FreePool checks them, and so
  // does the end of RunDriver for every buffer still live, reporting an overrun as an error that
  // names the buffer. (Under AddressSanitizer the guard is poisoned too, so an overrun stops at
  // the faulting access.)
  const PoolStats &Pool() const { return Pool_; }
  // Reports every live buffer whose guard bytes were written.
  void CheckPoolGuards();
  void ResetPoolPeak() { Pool_.PeakBytes = Pool_.CurrentBytes; }
  std::vector<PoolBlock> LiveBlocks() const;
  const std::map<const uint8_t *, PoolBlock> &LiveBlockAddresses() const { return LiveBlocks_; }
  // "pool allocation #7 (12 bytes)": how a leak or a bad free names a buffer.
  static std::string Describe(const PoolBlock &Block);
  // The live pool block holding Address, if any.
  std::optional<std::pair<const uint8_t *, PoolBlock>> FindBlock(const void *Address) const;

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

  // Variables
  void SetVariable(const std::u16string &Name, const EFI_GUID &Guid, uint32_t Attributes,
                   std::vector<uint8_t> Data);
  std::optional<Variable> GetVariable(const std::u16string &Name, const EFI_GUID &Guid) const;
  const std::map<VariableKey, Variable> &Variables() const { return Variables_; }
  const std::vector<VariableWrite> &VariableWrites() const { return VariableWrites_; }

  // SMBIOS
  const std::vector<SmbiosRecord> &SmbiosRecords() const { return SmbiosRecords_; }
  uint8_t SmbiosMajor() const { return Options_.SmbiosMajor; }
  uint8_t SmbiosMinor() const { return Options_.SmbiosMinor; }
  // The table as dmidecode --from-dump reads it.
  std::vector<uint8_t> DmidecodeDump() const;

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

  // PCD
  void DeclarePcd(uintptr_t Token, PcdToken Value);
  const std::map<uintptr_t, PcdToken> &PcdTokens() const { return PcdTokens_; }
  const std::vector<PcdWrite> &PcdWrites() const { return PcdWrites_; }

  // --- what the table slots call ---------------------------------------------------------
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer);
  EFI_STATUS FreePool(VOID *Buffer);
  EFI_STATUS LocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  EFI_STATUS InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle,
                                               const std::vector<std::pair<const EFI_GUID *, VOID *>> &Pairs);
  EFI_STATUS GetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                         UINTN *DataSize, VOID *Data);
  EFI_STATUS SetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes,
                         UINTN DataSize, const VOID *Data);
  EFI_STATUS SmbiosAdd(const EFI_SMBIOS_PROTOCOL *This, EFI_HANDLE Producer,
                       EFI_SMBIOS_HANDLE *Handle, EFI_SMBIOS_TABLE_HEADER *Record);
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
  UINT16 PcdGet16(UINTN Token);
  EFI_STATUS PcdSet(UINTN Token, PcdWidth Width, uint64_t Value);
  EFI_STATUS PcdSetPtr(UINTN Token, UINTN *Size, VOID *Buffer);
  void UnexpectedCall(const char *Slot);

  // Counts a call of Service and tells whether an injected fault applies to it.
  std::optional<EFI_STATUS> Enter(const std::string &Service);

 private:
  struct HandleRecord {
    uint64_t Serial;
    std::vector<std::pair<EFI_GUID, void *>> Protocols;
  };

  void InstallDefaultProtocols();
  EFI_STATUS InstallInterfaces(EFI_HANDLE *Handle,
                               const std::vector<std::pair<const EFI_GUID *, VOID *>> &Pairs);
  // The driver's writable data back to what the image holds, the identity block in place.
  void LoadDriverImage();
  EFI_STATUS StorePcdWrite(PcdWrite Write, std::optional<EFI_STATUS> Fault, UINTN *Size);

  HostOptions Options_;
  EFI_SYSTEM_TABLE SystemTable_{};
  EFI_BOOT_SERVICES BootServices_{};
  EFI_RUNTIME_SERVICES RuntimeServices_{};
  EFI_SMBIOS_PROTOCOL Smbios_{};
  EFI_HII_DATABASE_PROTOCOL HiiDatabase_{};
  EFI_HII_STRING_PROTOCOL HiiString_{};
  PCD_PROTOCOL Pcd_{};
  // Located by the driver, never called: any non-NULL interface will do.
  uint64_t HiiConfigRouting_[8]{};
  uint64_t HiiFont_[8]{};
  uint64_t HiiImage_[8]{};

  EFI_HANDLE ImageHandle_ = nullptr;
  std::vector<std::unique_ptr<HandleRecord>> Handles_;
  std::vector<EFI_STATUS> InstallStatuses_;
  uint64_t NextHandleSerial_ = 1;

  std::map<std::string, uint64_t> CallCounts_;
  std::vector<std::string> CallLog_;
  std::map<std::pair<std::string, uint64_t>, EFI_STATUS> Faults_;
  std::map<std::pair<std::string, uint64_t>, Breach> Breaches_;
  // Whether the call of Service just entered is to break Kind.
  bool Breaks(const std::string &Service, Breach Kind) const;
  // The guard of a live buffer: empty when intact, else what the error says.
  std::string GuardDamage(const uint8_t *Memory, const PoolBlock &Block) const;
  std::vector<std::string> Errors_;

  std::map<const uint8_t *, PoolBlock> LiveBlocks_;
  std::map<const uint8_t *, PoolBlock> FreedBlocks_;
  uint64_t NextPoolSerial_ = 1;
  PoolStats Pool_;

  std::map<VariableKey, Variable> Variables_;
  std::vector<VariableWrite> VariableWrites_;

  std::vector<SmbiosRecord> SmbiosRecords_;

  HiiDatabase Hii_;

  std::vector<uint8_t> IdentityBlock_;
  HostPlatformProtocols Platform_;

  std::map<uintptr_t, PcdToken> PcdTokens_;
  std::vector<PcdWrite> PcdWrites_;
};

// The driver's dynamic PCD tokens, as the platform declares them.
void DeclareDriverPcds(HostFirmware &Firmware);

}  // namespace host
