// The scenario file the test platform driver reads in OVMF (boot/BootScenario.h), from a
// platform description.
#include <cstring>

#include "boot/BootScenario.h"
#include "host/Description.h"
#include "host/DumpWriter.h"
#include "host/HostFirmware.h"
#include "tools/boot-check/BootLog.h"
#include "tools/boot-check/Commands.h"
#include "tools/boot-check/OsView.h"

namespace bootcheck {

namespace {

void Append(Bytes &Out, const void *Data, size_t Size) {
  const auto *From = static_cast<const uint8_t *>(Data);
  Out.insert(Out.end(), From, From + Size);
}

void Pad8(Bytes &Out) {
  while (Out.size() % 8 != 0) {
    Out.push_back(0);
  }
}

template <typename T>
void Put(Bytes &Out, size_t Offset, const T &Value) {
  std::memcpy(Out.data() + Offset, &Value, sizeof(Value));
}

Bytes Ucs2Bytes(const std::u16string &Text) {
  Bytes Out;
  for (char16_t Unit : Text) {
    Out.push_back(static_cast<uint8_t>(Unit));
    Out.push_back(static_cast<uint8_t>(Unit >> 8));
  }
  Out.push_back(0);
  Out.push_back(0);
  return Out;
}

void AppendVariable(Bytes &Out, const std::u16string &Name, const EFI_GUID &Guid, uint32_t Flags,
                    uint32_t Attributes, const Bytes &Data) {
  Bytes NameBytes = Ucs2Bytes(Name);
  BOOT_SCENARIO_VARIABLE Entry = {};
  Entry.Flags = Flags;
  Entry.Guid = Guid;
  Entry.Attributes = Attributes;
  Entry.NameSize = static_cast<uint32_t>(NameBytes.size());
  Entry.DataSize = static_cast<uint32_t>(Data.size());
  Entry.Size =
      static_cast<uint32_t>((sizeof(Entry) + NameBytes.size() + Data.size() + 7) & ~size_t{7});
  Append(Out, &Entry, sizeof(Entry));
  Append(Out, NameBytes.data(), NameBytes.size());
  Append(Out, Data.data(), Data.size());
  Pad8(Out);
}

Bytes BuildScenario(const host::PlatformDescription &Description, bool Continue) {
  for (const auto &[Name, Protocol] : host::HostProtocolNames()) {
    auto Found = Description.Options.Protocols.find(Protocol);
    if (Found != Description.Options.Protocols.end() && !Found->second) {
      throw InputError(Description.Path + ": protocols." + Name +
                       " is false, but OVMF always has that protocol: the boot test cannot "
                       "take it away");
    }
  }
  // The host firmware's view of the description: its PCD tokens with their values.
  host::HostFirmware Firmware(Description.Options);
  host::ApplyDescription(Description, Firmware);

  Bytes Out(sizeof(BOOT_SCENARIO_HEADER), 0);
  BOOT_SCENARIO_HEADER Header = {};
  std::memcpy(Header.Signature, BOOT_SCENARIO_SIGNATURE, sizeof(Header.Signature));
  const host::PlatformProtocolOptions &Platform = Description.Options.Platform;
  Header.Flags = (Platform.LanguageIndex.Present ? BOOT_SCENARIO_LANGUAGE_INDEX : 0) |
                 (Platform.BuildString.Present ? BOOT_SCENARIO_BUILD_STRING : 0) |
                 (Platform.PlatformServices.Present ? BOOT_SCENARIO_PLATFORM_SERVICES : 0) |
                 (Platform.PlatformServices.FillUuid ? BOOT_SCENARIO_FILL_UUID : 0);
  const Bytes &Block = Description.Options.IdentityBlock;
  std::memcpy(Header.IdentityBlock, Block.data(), std::min(Block.size(), BOOT_IDENTITY_BLOCK_SIZE));
  Header.LanguageIndexStatus = Platform.LanguageIndex.Status;
  Header.BuildStringStatus = Platform.BuildString.Status;
  Header.LanguageIndex = Platform.LanguageIndex.Index;
  if (Platform.PlatformServices.FillUuid) {
    Header.FillUuidStatus = Platform.PlatformServices.FillUuid->Status;
    std::memcpy(Header.FillUuid, Platform.PlatformServices.FillUuid->Uuid.data(), 16);
  }

  Header.PcdOffset = static_cast<uint32_t>(Out.size());
  for (const auto &[Token, Value] : Firmware.PcdTokens()) {
    BOOT_SCENARIO_PCD Pcd = {};
    Pcd.Token = static_cast<uint32_t>(Token);
    Pcd.Width = static_cast<uint32_t>(Value.Width);
    Pcd.Value = Value.Value;
    Pcd.MaxSize = static_cast<uint32_t>(Value.MaxSize);
    Append(Out, &Pcd, sizeof(Pcd));
    Header.PcdCount++;
  }

  Header.VariableOffset = static_cast<uint32_t>(Out.size());
  if (!Continue) {
    // The store must hold exactly the driver variables the description states: the others go.
    for (const auto &[Name, Guid] : host::DriverVariables()) {
      bool Stated = false;
      for (const host::DescribedVariable &Variable : Description.Variables) {
        Stated = Stated || (Variable.Name == Name && host::operator==(Variable.Guid, Guid));
      }
      if (!Stated) {
        AppendVariable(Out, Name, Guid, BOOT_VARIABLE_DELETE, 0, {});
        Header.VariableCount++;
      }
    }
    for (const host::DescribedVariable &Variable : Description.Variables) {
      AppendVariable(Out, Variable.Name, Variable.Guid, 0, Variable.Attributes, Variable.Data);
      Header.VariableCount++;
    }
  }

  Header.PackageListOffset = static_cast<uint32_t>(Out.size());
  for (const host::HiiPackageList &List : Description.PackageLists) {
    Bytes Data = host::BuildPackageList(List);
    BOOT_SCENARIO_BLOB Entry = {};
    Entry.DataSize = static_cast<uint32_t>(Data.size());
    Entry.Size = static_cast<uint32_t>((sizeof(Entry) + Data.size() + 7) & ~size_t{7});
    Append(Out, &Entry, sizeof(Entry));
    Append(Out, Data.data(), Data.size());
    Pad8(Out);
    Header.PackageListCount++;
  }
  Header.Size = static_cast<uint32_t>(Out.size());
  Put(Out, 0, Header);
  return Out;
}

}  // namespace

int ScenarioCommand(const Arguments &Args) {
  if (Args.size() < 2) {
    return Usage();
  }
  bool Continue = false;
  for (size_t Index = 2; Index < Args.size(); Index++) {
    if (Args[Index] != "--continue") {
      return Usage();
    }
    Continue = true;
  }
  Scenario Loaded = LoadScenario(Args[0]);
  Bytes File = BuildScenario(Loaded.Description, Continue);
  ApplyBootKeys(File, Loaded.Boot);
  host::WriteFile(Args[1], File);
  return 0;
}

}  // namespace bootcheck
