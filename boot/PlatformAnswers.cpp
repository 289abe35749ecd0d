#include "boot/PlatformAnswers.h"

#include "boot/BootLib.h"
#include "boot/Meter.h"
#include "boot/Recorder.h"
#include "firmware/PlatformProtocols.h"

namespace {

// The longest build string the platform reads, in characters.
constexpr UINTN BUILD_STRING_LIMIT = 256;
constexpr UINTN UUID_SIZE = 16;

constinit const BOOT_SCENARIO_HEADER *mScenario = nullptr;

EFI_STATUS EFIAPI GetLanguageIndex(UINT8 *Index) {
  METER Meter(BOOT_FAULT_COSTS[BootFaultLanguageIndex], __builtin_return_address(0));
  EFI_STATUS Fault = EFI_SUCCESS;
  if (Meter.Fails(BootFaultLanguageIndex, &Fault)) {
    return Fault;
  }
  BOOT_LANGUAGE_INDEX_EVENT Event = {};
  if (Index == nullptr) {
    RecordError("LanguageIndex.GetLanguageIndex without an index pointer");
    return EFI_INVALID_PARAMETER;
  }
  *Index = Meter.Inner([] { return mScenario->LanguageIndex; });
  Event.Status = mScenario->LanguageIndexStatus;
  Event.Index = *Index;
  Record(BootEventLanguageIndex, &Event, sizeof(Event));
  return mScenario->LanguageIndexStatus;
}

constinit LANGUAGE_INDEX_PROTOCOL mLanguageIndex = {GetLanguageIndex};

EFI_STATUS EFIAPI SetBuildString(UINTN Selector, CHAR16 *String, BUILD_STRING_PROTOCOL *This);
constinit BUILD_STRING_PROTOCOL mBuildString = {SetBuildString};

EFI_STATUS EFIAPI SetBuildString(UINTN Selector, CHAR16 *String, BUILD_STRING_PROTOCOL *This) {
  METER Meter(BOOT_FAULT_COSTS[BootFaultBuildString], __builtin_return_address(0));
  BOOT_BUILD_STRING_EVENT Event = {};
  Event.Selector = Selector;
  // The platform only answers; reading the string is the recorder's business. A call the
  // scenario fails is kept with its failure, as the host keeps it.
  EFI_STATUS Fault = EFI_SUCCESS;
  Event.Status = Meter.Fails(BootFaultBuildString, &Fault)
                     ? Fault
                     : Meter.Inner([] { return mScenario->BuildStringStatus; });
  Event.This = This == &mBuildString ? BOOT_THIS_PROTOCOL
               : This == nullptr     ? BOOT_THIS_NULL
                                     : BOOT_THIS_OTHER;
  UINTN Length = Ucs2Length(String, BUILD_STRING_LIMIT);
  if (String == nullptr) {
    RecordError("BuildString.SetBuildString without a string");
  }
  Event.TextBytes = static_cast<UINT32>(Length * sizeof(CHAR16));
  Event.Ended = String != nullptr && Length < BUILD_STRING_LIMIT;
  Record(BootEventBuildString, &Event, sizeof(Event), String, Event.TextBytes);
  return Event.Status;
}

EFI_STATUS EFIAPI FillUuid(UINT8 *Uuid, UINTN Length, VOID *RecordBuffer) {
  METER Meter(BOOT_FAULT_COSTS[BootFaultFillUuid], __builtin_return_address(0));
  BOOT_FILL_UUID_EVENT Event = {};
  Event.Length = Length;
  // A call the scenario fails reads the UUID it was handed and writes nothing, as the host's.
  EFI_STATUS Fault = EFI_SUCCESS;
  BOOLEAN Failed = Meter.Fails(BootFaultFillUuid, &Fault);
  Event.Status = Failed ? Fault : mScenario->FillUuidStatus;
  if (Uuid == nullptr) {
    Event.Flags |= BOOT_FILL_UUID_NULL;
  }
  if (RecordBuffer == nullptr) {
    Event.Flags |= BOOT_FILL_RECORD_NULL;
  }
  if (Uuid != nullptr && RecordBuffer != nullptr) {
    Event.UuidOffset = static_cast<INTN>(Uuid - static_cast<UINT8 *>(RecordBuffer));
  }
  // The platform writes a whole UUID or nothing.
  if (Uuid == nullptr) {
    RecordError("PlatformServices.FillUuid without a UUID pointer");
  } else if (Length != UUID_SIZE) {
    RecordError("PlatformServices.FillUuid with a length other than 16: ", Length);
  } else if (Failed) {
    memcpy(Event.Before, Uuid, UUID_SIZE);
    Event.Flags |= BOOT_FILL_READ;
  } else {
    memcpy(Event.Before, Uuid, UUID_SIZE);
    Meter.Inner([Uuid] { return memcpy(Uuid, mScenario->FillUuid, UUID_SIZE); });
    memcpy(Event.Written, Uuid, UUID_SIZE);
    Event.Flags |= BOOT_FILL_WROTE;
  }
  Record(BootEventFillUuid, &Event, sizeof(Event));
  return Event.Status;
}

// The services before FillUuid belong to other drivers of the platform; the driver calls none.
template <UINTN Slot>
UINTN EFIAPI ServiceTrap() {
  RecordError("unexpected call to PlatformServices.Service", Slot);
  return EFI_UNSUPPORTED;
}

constinit PLATFORM_SERVICES_PROTOCOL mPlatformServices = {};
constexpr UINTN SERVICE_SLOTS = sizeof(mPlatformServices.Services) / sizeof(VOID *);

template <UINTN... Slot>
VOID FillServiceTraps(VOID **Services, INTEGER_SEQUENCE<UINTN, Slot...>) {
  ((Services[Slot] = reinterpret_cast<VOID *>(&ServiceTrap<Slot>)), ...);
}

}  // namespace

const BOOT_SCENARIO_HEADER *ScenarioIn(const VOID *Buffer, UINTN Used) {
  // Everything the platform later walks must lie inside what was read.
  const auto *Header = static_cast<const BOOT_SCENARIO_HEADER *>(Buffer);
  auto Inside = [Used](UINTN Offset, UINTN Count, UINTN Size) {
    return Offset <= Used && Count <= (Used - Offset) / (Size == 0 ? 1 : Size);
  };
  if (Buffer == nullptr || Used < sizeof(BOOT_SCENARIO_HEADER) ||
      memcmp(Header->Signature, BOOT_SCENARIO_SIGNATURE, sizeof(Header->Signature)) != 0 ||
      Header->Size != Used ||
      !Inside(Header->PcdOffset, Header->PcdCount, sizeof(BOOT_SCENARIO_PCD)) ||
      Header->VariableOffset > Used || Header->PackageListOffset > Used) {
    return nullptr;
  }
  return Header;
}

EFI_STATUS InstallOnNewHandle(const EFI_GUID &Guid, VOID *Interface) {
  EFI_HANDLE Handle = nullptr;
  return gBootBS->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, Interface);
}

VOID InstallPlatformProtocols(const BOOT_SCENARIO_HEADER &Scenario) {
  mScenario = &Scenario;
  if ((Scenario.Flags & BOOT_SCENARIO_LANGUAGE_INDEX) != 0) {
    RecordSetup("language-index", nullptr,
                InstallOnNewHandle(gLanguageIndexProtocolGuid.Guid, &mLanguageIndex));
  }
  if ((Scenario.Flags & BOOT_SCENARIO_BUILD_STRING) != 0) {
    RecordSetup("build-string", nullptr,
                InstallOnNewHandle(gBuildStringProtocolGuid.Guid, &mBuildString));
  }
  if ((Scenario.Flags & BOOT_SCENARIO_PLATFORM_SERVICES) != 0) {
    FillServiceTraps(mPlatformServices.Services,
                     __make_integer_seq<INTEGER_SEQUENCE, UINTN, SERVICE_SLOTS>());
    mPlatformServices.FillUuid =
        (Scenario.Flags & BOOT_SCENARIO_FILL_UUID) != 0 ? FillUuid : nullptr;
    RecordSetup("platform-services", nullptr,
                InstallOnNewHandle(gPlatformServicesProtocolGuid.Guid, &mPlatformServices));
  }
}
