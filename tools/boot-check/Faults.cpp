// boot-check fault-points: the calls a fault can fail on a description, as the host firmware
// counts the driver's calls there, for the boot test's fault runs (tests/boot-faults.sh).
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>

#include "host/description/Description.h"
#include "host/table/DumpWriter.h"
#include "host/firmware/HostFirmware.h"
#include "tools/boot-check/BootLog.h"
#include "tools/boot-check/Commands.h"
#include "tools/boot-check/Scenario.h"

namespace bootcheck {

namespace {

// The calls of a service a spread subset tries: the first, the last and three in between.
std::vector<uint64_t> SpreadCalls(uint64_t Calls) {
  std::set<uint64_t> Chosen = {1, Calls};
  for (uint64_t Quarter = 1; Quarter < 4; Quarter++) {
    Chosen.insert(std::max<uint64_t>(1, (Calls * Quarter + 2) / 4));
  }
  return {Chosen.begin(), Chosen.end()};
}

}  // namespace

int FaultPointsCommand(const Arguments &Args) {
  if (Args.empty()) {
    return Usage("fault-points takes DESCRIPTION.json");
  }
  bool Spread = false;
  std::string Folder;
  for (size_t Index = 1; Index < Args.size(); Index++) {
    if (Args[Index] == "--spread") {
      Spread = true;
    } else if (Args[Index] == "--write" && Index + 1 < Args.size()) {
      Folder = Args[++Index];
    } else if (Args[Index] == "--write") {
      return Usage("fault-points: --write needs a value");
    } else {
      return Usage("fault-points: unknown option " + Args[Index]);
    }
  }
  Scenario Loaded = LoadScenario(Args[0]);
  if (Loaded.Boot.FailCall) {
    throw InputError(Args[0] + ": already fails a call (boot.failCall)");
  }
  // The driver's calls: those the host counts while it runs, not while the description is
  // applied.
  host::HostFirmware Firmware(Loaded.Description.Options);
  host::ApplyDescription(Loaded.Description, Firmware);
  std::map<std::string, uint64_t> Before = Firmware.CallCounts();
  Firmware.RunDriver();


  Bytes Raw = ReadBytes(Args[0]);
  nlohmann::json Original = nlohmann::json::parse(Raw.begin(), Raw.end());
  if (!Folder.empty()) {
    std::filesystem::create_directories(Folder);
  }
  for (const auto &[Service, Count] : Firmware.CallCounts()) {
    uint64_t Calls = Count - Before[Service];
    // A free that fails keeps its buffer by definition: nothing a driver could absorb.
    if (Service == "FreePool" || Calls == 0) {
      continue;
    }
    std::vector<uint64_t> Chosen;
    for (uint64_t Call = 1; Call <= Calls; Call++) {
      Chosen.push_back(Call);
    }
    for (uint64_t Call : Spread ? SpreadCalls(Calls) : Chosen) {
      std::string Name = Service + "-" + std::to_string(Call);
      std::cout << Name << " " << Service << " " << Call << "\n";
      if (!Folder.empty()) {
        nlohmann::json Described = Original;
        Described["boot"]["failCall"] = {{"service", Service}, {"call", Call}};
        std::string Text = Described.dump(2) + "\n";
        host::WriteFile((std::filesystem::path(Folder) / (Name + ".json")).string(),
                        Bytes(Text.begin(), Text.end()));
      }
    }
  }
  return 0;
}

}  // namespace bootcheck
