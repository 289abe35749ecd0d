// The scenario file the test platform driver reads in OVMF (boot/BootScenario.h), from a
// platform description, and the scenario's boot keys.
#include "tools/boot-check/Scenario.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "boot/BootScenario.h"
#include "firmware/DriverVariables.h"
#include "host/description/Description.h"
#include "host/table/DumpWriter.h"
#include "host/firmware/HostFirmware.h"
#include "host/firmware/Report.h"
#include "host/Text.h"
#include "tools/boot-check/BootLog.h"
#include "tools/boot-check/Commands.h"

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

// What OVMF refuses to hold, learned by booting it: a description stating it would boot a platform
// other than the one described, so it is refused, naming the key that states it.

// The key that stated each of Description.Variables: the driver's own keys first, in the order the
// reader takes them, then "variables".
std::vector<std::string> VariableKeys(const Scenario &Loaded) {
  const nlohmann::json Root = nlohmann::json::parse(Loaded.DescriptionText);
  const std::vector<host::DescribedVariable> &Variables = Loaded.Description.Variables;
  const size_t Listed = Root.contains("variables") ? Root["variables"].size() : 0;
  const size_t Own = Variables.size() > Listed ? Variables.size() - Listed : 0;
  std::vector<std::string> Keys;
  for (size_t Index = 0; Index < Variables.size(); Index++) {
    const host::DescribedVariable &Variable = Variables[Index];
    const DRIVER_VARIABLE *Row =
        Index < Own ? FindDriverVariable(Variable.Name.c_str(), Variable.Guid) : nullptr;
    // A variable the reader gave no key of the driver's is named by itself, never dropped.
    Keys.push_back(Row != nullptr ? std::string(Row->Key)
                   : Index < Own  ? host::ShowUcs2(Variable.Name)
                                  : "variables[" + std::to_string(Index - Own) + "]");
  }
  return Keys;
}

// OVMF's store takes a variable's name (UCS-2 and its NUL) and data up to this many bytes together;
// one byte more is EFI_INVALID_PARAMETER.
constexpr size_t kOvmfLargestVariable = 33732;

void RefuseWhatOvmfCannotHold(const Scenario &Loaded) {
  const host::PlatformDescription &Description = Loaded.Description;
  auto Refuse = [&](const std::string &Key, const std::string &What) {
    throw InputError(Description.Path + ": key \"" + Key + "\": " + What +
                     "; the boot test cannot set up that platform");
  };
  const std::vector<std::string> Keys = VariableKeys(Loaded);
  constexpr uint32_t kAppendWrite = 0x40;
  for (size_t Index = 0; Index < Description.Variables.size(); Index++) {
    const host::DescribedVariable &Variable = Description.Variables[Index];
    const uint32_t Attributes = Variable.Attributes;
    const std::string Shown = host::Hex(Attributes, 1);
    if (Attributes == 0) {
      Refuse(Keys[Index],
             "attributes 0 ask the firmware to delete the "
             "variable, not to store it "
             "(OVMF answers EFI_NOT_FOUND)");
    }
    if ((Attributes & kAppendWrite) != 0) {
      Refuse(Keys[Index], "attributes " + Shown +
                              " hold append-write, which adds to what the store already holds "
                              "(OVMF's own PlatformLang, say) rather than stating it");
    }
    if ((Attributes & ~DRIVER_VARIABLE_ATTRIBUTES) != 0) {
      Refuse(Keys[Index], "attributes " + Shown +
                              ": OVMF stores a variable with no attributes but non-volatile, "
                              "boot-service and runtime access (hardware error records and "
                              "authenticated writes it refuses)");
    }
    if ((Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
      Refuse(Keys[Index], "attributes " + Shown +
                              " lack boot-service access, which a non-volatile or runtime "
                              "variable must have (OVMF answers EFI_INVALID_PARAMETER)");
    }
    const bool GlobalLanguage = host::operator==(Variable.Guid, gEfiGlobalVariableGuid) &&
                                (Variable.Name == u"PlatformLang" || Variable.Name == u"Lang");
    if (GlobalLanguage && Attributes != DRIVER_VARIABLE_ATTRIBUTES) {
      Refuse(Keys[Index], "attributes " + Shown + ": OVMF stores the global " +
                              host::ShowUcs2(Variable.Name) +
                              " only non-volatile with boot-service and runtime access (7)");
    }
    if (GlobalLanguage &&
        std::find(Variable.Data.begin(), Variable.Data.end(), 0) == Variable.Data.end()) {
      Refuse(Keys[Index], "the global " + host::ShowUcs2(Variable.Name) +
                              " holds no NUL: OVMF stores a language code only as a string "
                              "with its NUL (it answers EFI_INVALID_PARAMETER)");
    }
    const size_t Size = (Variable.Name.size() + 1) * 2 + Variable.Data.size();
    if (Size > kOvmfLargestVariable) {
      Refuse(Keys[Index], "the name and data take " + std::to_string(Size) +
                              " bytes; OVMF's store takes at most " +
                              std::to_string(kOvmfLargestVariable) + " for one variable");
    }
  }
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

namespace {

// boot.failCall: {"service": NAME, "call": N, "status": NAME}, status optional.
FaultPoint ReadFaultPoint(const nlohmann::json &Value, const std::string &Where) {
  if (!Value.is_object()) {
    throw host::DescriptionError(Where + "\": expected an object, not " +
                                 std::string(Value.type_name()));
  }
  FaultPoint Point;
  bool HasService = false, HasCall = false, HasStatus = false;
  for (const auto &[Key, Field] : Value.items()) {
    std::string At = Where + "." + Key + "\"";
    if (Key == "service") {
      if (!Field.is_string() || FaultServiceNumber(Field.get<std::string>()) == BootFaultNone) {
        std::string Known;
        for (uint32_t Number = BootFaultNone + 1; Number < BOOT_FAULT_SERVICES; Number++) {
          Known += (Known.empty() ? "" : ", ") + std::string(BOOT_FAULT_NAMES[Number]);
        }
        throw host::DescriptionError(At + ": " + Field.dump() +
                                     " is no service the platform can fail (" + Known + ")");
      }
      Point.Service = Field.get<std::string>();
      HasService = true;
    } else if (Key == "call") {
      if (!Field.is_number_unsigned() || Field.get<uint64_t>() == 0 ||
          Field.get<uint64_t>() > UINT32_MAX) {
        throw host::DescriptionError(At + ": expected a call number from 1, not " + Field.dump());
      }
      Point.Call = Field.get<uint64_t>();
      HasCall = true;
    } else if (Key == "status") {
      std::optional<EFI_STATUS> Status =
          Field.is_string() ? host::StatusFromString(Field.get<std::string>()) : std::nullopt;
      if (!Status) {
        throw host::DescriptionError(At + ": " + Field.dump() + " is no status the host knows");
      }
      Point.Status = *Status;
      HasStatus = true;
    } else {
      throw host::DescriptionError(At + ": unknown key (expected service, call, status)");
    }
  }
  if (!HasService || !HasCall) {
    throw host::DescriptionError(Where + "\": needs a service and a call");
  }
  if (!HasStatus) {
    Point.Status = host::FailureOf(Point.Service);
  }
  return Point;
}

}  // namespace

Scenario LoadScenario(const std::string &Path) {
  Bytes Raw = ReadBytes(Path);
  std::string Text(Raw.begin(), Raw.end());
  // Before the boot keys are taken out and the rest written anew, which would keep one of two.
  host::CheckUniqueKeys(Text, Path);
  nlohmann::json Parsed = nlohmann::json::parse(Text, nullptr, false);
  Scenario Out;
  if (Parsed.is_object() && Parsed.contains("boot")) {
    const nlohmann::json &Boot = Parsed["boot"];
    if (!Boot.is_object()) {
      throw host::DescriptionError(Path + ": key \"boot\": expected an object, not " +
                                   std::string(Boot.type_name()));
    }
    for (const auto &[Key, Value] : Boot.items()) {
      std::string Where = Path + ": key \"boot." + Key;
      if (Key == "failCall") {
        Out.Boot.FailCall = ReadFaultPoint(Value, Where);
        continue;
      }
      if (Key != "keepPlatformRecords") {
        throw host::DescriptionError(Where +
                                     "\": unknown key (expected keepPlatformRecords, failCall)");
      }
      if (!Value.is_boolean()) {
        throw host::DescriptionError(Where + "\": expected a boolean, not " +
                                     std::string(Value.type_name()));
      }
      Out.Boot.KeepPlatformRecords = Value.get<bool>();
    }
    Parsed.erase("boot");
    Text = Parsed.dump(2) + "\n";
  }
  Out.DescriptionText = Text;
  // The reader judges everything else, unparsable text included, in its own words.
  Out.Description = host::ParseDescription(Text, Path);
  return Out;
}

void ApplyBootKeys(std::vector<uint8_t> &ScenarioFile, const BootKeys &Boot) {
  BOOT_SCENARIO_HEADER Header;
  if (ScenarioFile.size() < sizeof(Header)) {
    throw std::logic_error("a scenario file without its header");
  }
  std::memcpy(&Header, ScenarioFile.data(), sizeof(Header));
  if (Boot.KeepPlatformRecords) {
    Header.Flags |= BOOT_SCENARIO_KEEP_PLATFORM_RECORDS;
  }
  if (Boot.FailCall) {
    Header.FaultService = FaultServiceNumber(Boot.FailCall->Service);
    Header.FaultCall = static_cast<uint32_t>(Boot.FailCall->Call);
    Header.FaultStatus = Boot.FailCall->Status;
  }
  std::memcpy(ScenarioFile.data(), &Header, sizeof(Header));
}

uint32_t FaultServiceNumber(const std::string &Service) {
  for (uint32_t Number = BootFaultNone + 1; Number < BOOT_FAULT_SERVICES; Number++) {
    if (Service == BOOT_FAULT_NAMES[Number]) {
      return Number;
    }
  }
  return BootFaultNone;
}

int ScenarioCommand(const Arguments &Args) {
  if (Args.size() < 2) {
    return Usage("scenario takes DESCRIPTION.json and OUT.bin");
  }
  bool Continue = false, PlatformData = false;
  for (size_t Index = 2; Index < Args.size(); Index++) {
    if (Args[Index] == "--continue") {
      Continue = true;
    } else if (Args[Index] == "--platform-data") {
      PlatformData = true;
    } else {
      return Usage("scenario: unknown option " + Args[Index] +
                   " (it takes --continue and --platform-data)");
    }
  }
  host::WriteFile(Args[1], ScenarioFileOf(Args[0], Continue, PlatformData));
  return 0;
}

Bytes ScenarioFileOf(const std::string &Path, bool Continue, bool PlatformData) {
  Scenario Loaded = LoadScenario(Path);
  RefuseWhatOvmfCannotHold(Loaded);
  // The platform driver in flash's data file: the image carries the identity block in flash
  // and the machine keeps its own variables, so the file holds neither.
  Bytes File = BuildScenario(Loaded.Description, Continue || PlatformData);
  if (PlatformData) {
    std::fill_n(File.begin() + offsetof(BOOT_SCENARIO_HEADER, IdentityBlock),
                BOOT_IDENTITY_BLOCK_SIZE, 0);
  }
  ApplyBootKeys(File, Loaded.Boot);
  return File;
}

}  // namespace bootcheck
