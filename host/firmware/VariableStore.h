// The host firmware's variable store: GetVariable and SetVariable with the rules of real
// firmware (sizes, attributes, deletion), and every SetVariable call kept with the status it got.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "firmware/Uefi.h"
#include "host/firmware/ServiceCalls.h"

namespace host {

struct VariableKey {
  std::u16string Name;
  EFI_GUID Guid;
  bool operator<(const VariableKey &Other) const;
};

struct Variable {
  uint32_t Attributes;
  std::vector<uint8_t> Data;
};

// One SetVariable call: what was asked and the status it got.
struct VariableWrite {
  std::u16string Name;
  EFI_GUID Guid;
  uint32_t Attributes;
  std::vector<uint8_t> Data;
  EFI_STATUS Status;
};

class VariableStore {
 public:
  // Calls is where the services' calls are entered and their errors reported.
  explicit VariableStore(ServiceCalls &Calls) : Calls_(Calls) {}

  // The store as the platform holds it before the driver runs: Set stores without a call and
  // without the runtime service's checks.
  void Set(const std::u16string &Name, const EFI_GUID &Guid, uint32_t Attributes,
           std::vector<uint8_t> Data);
  std::optional<Variable> Get(const std::u16string &Name, const EFI_GUID &Guid) const;
  const std::map<VariableKey, Variable> &Variables() const { return Variables_; }
  // Every SetVariable call in order, refused and faulted ones included.
  const std::vector<VariableWrite> &Writes() const { return Writes_; }

  // The runtime services, entered as "GetVariable" and "SetVariable". GetVariable breaks
  // Breach::OverstatedSize when asked to. A SetVariable that a fault fails is kept with that
  // status; a call without a name or a GUID is reported and not kept.
  EFI_STATUS GetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                         UINTN *DataSize, VOID *Data);
  EFI_STATUS SetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes,
                         UINTN DataSize, const VOID *Data);

 private:
  ServiceCalls &Calls_;
  std::map<VariableKey, Variable> Variables_;
  std::vector<VariableWrite> Writes_;
};

}  // namespace host
