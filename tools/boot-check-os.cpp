// The OS side of boot-check: see tools/boot-check-os.h.

#include "tools/boot-check-os.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "boot/BootScenario.h"
#include "host/SmbiosWalk.h"
#include "host/Text.h"

namespace bootos {

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const std::string &Path) {
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    throw std::runtime_error(Path + ": cannot be read");
  }
  return Bytes(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

bool IsIdentityType(uint8_t Type) {
  return std::find(std::begin(BOOT_IDENTITY_TYPES), std::end(BOOT_IDENTITY_TYPES), Type) !=
         std::end(BOOT_IDENTITY_TYPES);
}

// ---------------------------------------------------------------------------------------------
// The table

struct TableRecord {
  uint16_t Handle;
  uint8_t Type;
  Bytes Data;  // formatted area, strings, double NUL
};

std::vector<TableRecord> Records(const Bytes &Table) {
  std::vector<TableRecord> Out;
  host::WalkStructures(Table.data(), Table.size(),
                       [&](size_t Offset, const host::StructureExtent &Found) {
                         Out.push_back({Found.Handle, Found.Type,
                                        Bytes(Table.begin() + static_cast<long>(Offset),
                                              Table.begin() +
                                                  static_cast<long>(Offset + Found.Size))});
                       });
  return Out;
}

}  // namespace

Scenario LoadScenario(const std::string &Path) {
  Bytes Raw = ReadAll(Path);
  std::string Text(Raw.begin(), Raw.end());
  nlohmann::json Parsed = nlohmann::json::parse(Text, nullptr, false);
  Scenario Out;
  if (Parsed.is_object() && Parsed.contains("boot")) {
    const nlohmann::json &Boot = Parsed["boot"];
    if (!Boot.is_object()) {
      throw host::DescriptionError(Path + ": key \"boot\": expected an object, not " +
                                   std::string(Boot.type_name()));
    }
    for (const auto &[Key, Value] : Boot.items()) {
      if (Key != "keepPlatformRecords") {
        throw host::DescriptionError(Path + ": key \"boot." + Key +
                                     "\": unknown key (expected keepPlatformRecords)");
      }
      if (!Value.is_boolean()) {
        throw host::DescriptionError(Path + ": key \"boot." + Key + "\": expected a boolean, not " +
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
  std::memcpy(ScenarioFile.data(), &Header, sizeof(Header));
}

std::vector<Outcome> CheckIdentityPublisher(const std::vector<uint8_t> &Table,
                                            const std::vector<uint16_t> &Ours, bool Keep,
                                            const std::string &Whose) {
  std::string Others;
  for (const TableRecord &Each : Records(Table)) {
    if (IsIdentityType(Each.Type) &&
        std::find(Ours.begin(), Ours.end(), Each.Handle) == Ours.end()) {
      Others += (Others.empty() ? "" : ", ") + std::string("type ") + std::to_string(Each.Type) +
                " at " + host::Hex(Each.Handle, 4);
    }
  }
  if (Keep) {
    return {{!Others.empty(), "the scenario keeps the platform's own records of the driver's "
                              "types, and " + Whose + " table holds them: " +
                                  (Others.empty() ? "none" : Others)}};
  }
  return {{Others.empty(), "the driver's records are the only ones of types 0, 1, 2, 3, 11 and "
                           "13 in " + Whose + " table" +
                               (Others.empty() ? "" : "; others: " + Others)}};
}

bool RunOsCommand(const std::vector<std::string> &Arguments, int *Status) {
  if (Arguments.size() == 1 && Arguments[0] == "os-variables") {
    for (const auto &[Name, Guid] : host::DriverVariables()) {
      std::cout << host::EfivarfsName(Name, Guid) << "\n";
    }
    *Status = 0;
    return true;
  }
  return false;
}

}  // namespace bootos
