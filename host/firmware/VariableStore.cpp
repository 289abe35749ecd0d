#include "host/firmware/VariableStore.h"

#include <cstring>
#include <utility>

#include "firmware/DriverServices.h"
#include "host/Text.h"

namespace host {

namespace {

// A write's instruction to add its data to the variable's, not an attribute the store keeps.
constexpr uint32_t kAppendWrite = 0x40;

std::u16string ReadName(const CHAR16 *Name) {
  std::u16string Result;
  for (size_t Index = 0; Name[Index] != 0; Index++) {
    Result.push_back(Name[Index]);
  }
  return Result;
}

}  // namespace

bool VariableKey::operator<(const VariableKey &Other) const {
  if (Name != Other.Name) {
    return Name < Other.Name;
  }
  return Guid < Other.Guid;
}

void VariableStore::Set(const std::u16string &Name, const EFI_GUID &Guid, uint32_t Attributes,
                        std::vector<uint8_t> Data) {
  // OVMF stores a variable written with append-write as any other: GetVariable shows the
  // attributes without it.
  Variables_[{Name, Guid}] = {Attributes & ~kAppendWrite, std::move(Data)};
}

std::optional<Variable> VariableStore::Get(const std::u16string &Name,
                                           const EFI_GUID &Guid) const {
  auto Found = Variables_.find({Name, Guid});
  if (Found == Variables_.end()) {
    return std::nullopt;
  }
  return Found->second;
}

EFI_STATUS VariableStore::GetVariable(const CHAR16 *Name, const EFI_GUID *Guid,
                                      UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  if (auto Fault = Calls_.Enter(DRIVER_SERVICE_NAMES[DriverServiceGetVariable])) {
    return *Fault;
  }
  if (Name == nullptr || Guid == nullptr || DataSize == nullptr) {
    Calls_.ReportError("GetVariable without a name, a GUID or a size");
    return EFI_INVALID_PARAMETER;
  }
  auto Found = Variables_.find({ReadName(Name), *Guid});
  if (Found == Variables_.end()) {
    return EFI_NOT_FOUND;
  }
  const Variable &Stored = Found->second;
  if (*DataSize < Stored.Data.size()) {
    if (Calls_.Breaks("GetVariable", Breach::SizeQuerySucceeds)) {
      return EFI_SUCCESS;
    }
    *DataSize = Stored.Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr) {
    Calls_.ReportError("GetVariable with room for the data but no buffer");
    return EFI_INVALID_PARAMETER;
  }
  const size_t Read = Calls_.Breaks("GetVariable", Breach::ShrunkData) ? Stored.Data.size() / 2
                                                                        : Stored.Data.size();
  std::memcpy(Data, Stored.Data.data(), Read);
  *DataSize = Calls_.Breaks("GetVariable", Breach::OverstatedSize) ? *DataSize + 1 : Read;
  if (Attributes != nullptr) {
    *Attributes = Stored.Attributes;
  }
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::SetVariable(const CHAR16 *Name, const EFI_GUID *Guid,
                                      UINT32 Attributes, UINTN DataSize, const VOID *Data) {
  std::optional<EFI_STATUS> Fault = Calls_.Enter(DRIVER_SERVICE_NAMES[DriverServiceSetVariable]);
  if (Name == nullptr || Guid == nullptr || Name[0] == 0) {
    Calls_.ReportError("SetVariable without a name or a GUID");
    return EFI_INVALID_PARAMETER;
  }
  VariableWrite Write{ReadName(Name), *Guid, Attributes, {}, EFI_SUCCESS};
  if (Data != nullptr) {
    Write.Data.assign(static_cast<const uint8_t *>(Data),
                      static_cast<const uint8_t *>(Data) + DataSize);
  }
  auto Finish = [&](EFI_STATUS Status) { return KeepCall(Writes_, Write, Status); };
  if (Fault) {
    return Finish(*Fault);
  }
  constexpr uint32_t kKnown = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                              EFI_VARIABLE_RUNTIME_ACCESS | kAppendWrite;
  if ((Attributes & ~kKnown) != 0 || (DataSize != 0 && Data == nullptr)) {
    return Finish(EFI_INVALID_PARAMETER);
  }
  VariableKey Key{Write.Name, *Guid};
  auto Existing = Variables_.find(Key);
  const bool Append = (Attributes & kAppendWrite) != 0;
  Attributes &= ~kAppendWrite;
  if (Append && DataSize == 0) {
    // Nothing to add: the variable stays as it is, or absent.
    return Finish(EFI_SUCCESS);
  }
  if (!Append && (Attributes == 0 || DataSize == 0)) {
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
  if (Append && Existing != Variables_.end()) {
    Existing->second.Data.insert(Existing->second.Data.end(), Write.Data.begin(), Write.Data.end());
    return Finish(EFI_SUCCESS);
  }
  Variables_[Key] = {Attributes, Write.Data};
  return Finish(EFI_SUCCESS);
}

}  // namespace host
