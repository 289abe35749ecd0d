#include "host/firmware/HostPlatformProtocols.h"

#include <cstring>
#include <utility>

#include "firmware/DriverServices.h"
#include "host/firmware/HostFirmware.h"

namespace host {

namespace {

EFIAPI EFI_STATUS GetLanguageIndexSlot(UINT8 *Index) {
  HostFirmware &Firmware = HostFirmware::Current();
  return Firmware.Platform().GetLanguageIndex(Firmware, Index);
}

EFIAPI EFI_STATUS SetBuildStringSlot(UINTN Selector, CHAR16 *String, BUILD_STRING_PROTOCOL *This) {
  HostFirmware &Firmware = HostFirmware::Current();
  return Firmware.Platform().SetBuildString(Firmware, Selector, String, This);
}

EFIAPI EFI_STATUS FillUuidSlot(UINT8 *Uuid, UINTN Length, VOID *Record) {
  HostFirmware &Firmware = HostFirmware::Current();
  return Firmware.Platform().FillUuid(Firmware, Uuid, Length, Record);
}

// The services before FillUuid belong to other drivers of the platform; this one calls none.
template <size_t Slot>
EFIAPI UINTN ServiceTrap() {
  HostFirmware::Current().ReportError("unexpected call to PlatformServices.Service" +
                                      std::to_string(Slot));
  return EFI_UNSUPPORTED;
}

template <size_t... Slot>
void FillServiceTraps(VOID **Services, std::index_sequence<Slot...>) {
  ((Services[Slot] = reinterpret_cast<VOID *>(&ServiceTrap<Slot>)), ...);
}

constexpr size_t kUuidSize = 16;
constexpr size_t kServiceSlots = sizeof(PLATFORM_SERVICES_PROTOCOL::Services) / sizeof(VOID *);

}  // namespace

HostPlatformProtocols::HostPlatformProtocols(const PlatformProtocolOptions &Options)
    : Options_(Options) {
  LanguageIndex_.GetLanguageIndex = GetLanguageIndexSlot;
  BuildString_.SetBuildString = SetBuildStringSlot;
  FillServiceTraps(PlatformServices_.Services,
                   std::make_index_sequence<kServiceSlots>());
  PlatformServices_.FillUuid = Options_.PlatformServices.FillUuid ? FillUuidSlot : nullptr;
}

void HostPlatformProtocols::Install(HostFirmware &Firmware) {
  if (Options_.LanguageIndex.Present) {
    Firmware.InstallProtocolOnNewHandle(gLanguageIndexProtocolGuid.Guid, &LanguageIndex_);
  }
  if (Options_.BuildString.Present) {
    Firmware.InstallProtocolOnNewHandle(gBuildStringProtocolGuid.Guid, &BuildString_);
  }
  if (Options_.PlatformServices.Present) {
    Firmware.InstallProtocolOnNewHandle(gPlatformServicesProtocolGuid.Guid, &PlatformServices_);
  }
}

EFI_STATUS HostPlatformProtocols::GetLanguageIndex(HostFirmware &Firmware, UINT8 *Index) {
  if (auto Fault = Firmware.Enter(DRIVER_SERVICE_NAMES[DriverServiceLanguageIndex])) {
    return *Fault;
  }
  if (Index == nullptr) {
    Firmware.ReportError("LanguageIndex.GetLanguageIndex without an index pointer");
    return EFI_INVALID_PARAMETER;
  }
  *Index = Options_.LanguageIndex.Index;
  return Options_.LanguageIndex.Status;
}

EFI_STATUS HostPlatformProtocols::SetBuildString(HostFirmware &Firmware, UINTN Selector,
                                                 CHAR16 *String, BUILD_STRING_PROTOCOL *This) {
  std::optional<EFI_STATUS> Fault = Firmware.Enter(DRIVER_SERVICE_NAMES[DriverServiceBuildString]);
  BuildStringCall Call{Selector, String, {}, {}, This, EFI_SUCCESS};
  // The platform keeps the text as far as its NUL. Only a pool buffer has known bounds; a
  // string that runs to the buffer's end would have the platform read past it.
  if (auto Block = Firmware.FindBlock(String)) {
    const auto *Start = reinterpret_cast<const uint8_t *>(String);
    Call.Buffer.assign(Start, Block->first + Block->second.Size);
    bool Ended = false;
    for (size_t Offset = 0; Offset + 1 < Call.Buffer.size() && !Ended; Offset += 2) {
      auto Unit = static_cast<char16_t>(Call.Buffer[Offset] | Call.Buffer[Offset + 1] << 8);
      Ended = Unit == 0;
      if (!Ended) {
        Call.Text.push_back(Unit);
      }
    }
    if (!Ended) {
      Firmware.ReportError("BuildString.SetBuildString with a string that does not end inside " +
                           HostFirmware::Describe(Block->second));
    }
  } else {
    Firmware.ReportError(String == nullptr
                             ? "BuildString.SetBuildString without a string"
                             : "BuildString.SetBuildString with a string outside pool memory");
  }
  Call.Status = Fault ? *Fault : Options_.BuildString.Status;
  BuildStrings_.push_back(std::move(Call));
  return BuildStrings_.back().Status;
}

EFI_STATUS HostPlatformProtocols::FillUuid(HostFirmware &Firmware, UINT8 *Uuid, UINTN Length,
                                           VOID *Record) {
  std::optional<EFI_STATUS> Fault = Firmware.Enter(DRIVER_SERVICE_NAMES[DriverServiceFillUuid]);
  FillUuidCall Call{Uuid, Length, Record, std::nullopt, {}, {}, EFI_SUCCESS};
  if (auto Block = Firmware.FindBlock(Record); Block && Block->first == Record) {
    Call.RecordBufferSize = Block->second.Size;
  }

  // The platform writes a whole UUID or nothing; in pool memory the caller's buffer must have
  // room for it.
  bool Writable = false;
  if (Uuid == nullptr) {
    Firmware.ReportError("PlatformServices.FillUuid without a UUID pointer");
  } else if (Length != kUuidSize) {
    Firmware.ReportError("PlatformServices.FillUuid with length " + std::to_string(Length) +
                         "; the platform's UUID is 16 bytes");
  } else if (auto Block = Firmware.FindBlock(Uuid);
             Block && Uuid + kUuidSize > Block->first + Block->second.Size) {
    Firmware.ReportError("PlatformServices.FillUuid with a UUID that runs past the end of " +
                         HostFirmware::Describe(Block->second));
  } else {
    Writable = true;
  }
  if (Writable) {
    Call.Before.assign(Uuid, Uuid + kUuidSize);
  }

  if (Fault) {
    Call.Status = *Fault;
  } else {
    const FillUuidOptions Fill = Options_.PlatformServices.FillUuid.value_or(FillUuidOptions());
    if (Writable) {
      std::memcpy(Uuid, Fill.Uuid.data(), kUuidSize);
      Call.Written.assign(Fill.Uuid.begin(), Fill.Uuid.end());
    }
    Call.Status = Fill.Status;
  }
  FillUuidCalls_.push_back(std::move(Call));
  return FillUuidCalls_.back().Status;
}

}  // namespace host
