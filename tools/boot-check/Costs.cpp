// boot-check costs: what LoadImage and StartImage took, and the driver's StartImage split by
// where its instructions went.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tools/boot-check/BootLog.h"
#include "tools/boot-check/Commands.h"

namespace bootcheck {

namespace {

// The driver's StartImage split by where its instructions went: the firmware services it
// called, as the test platform's wrappers timed them, the wrappers' own work, and the rest.
// Nothing to print for a log without the meter's account.
void ServiceCosts(const BootLog &Log, uint64_t Total) {
  std::optional<BOOT_COSTS> Account = ReadCosts(Log);
  if (!Account) {
    return;
  }
  const BOOT_COSTS &Costs = *Account;
  uint64_t Start = Costs.StartTsc, Stop = Costs.StopTsc;
  uint64_t First = Costs.FirstCall, Last = Costs.LastCall;
  uint64_t Edge = Costs.EdgeTicks;
  uint64_t Wrappers = Costs.Overhead;
  if (First == 0 || Last < First || First < Start || Stop < Last) {
    std::printf("\nThe meter saw no service call of the driver during its StartImage.\n");
    return;
  }

  auto Percent = [Total](uint64_t Part) {
    char Text[16];
    std::snprintf(Text, sizeof(Text), "%.1f%%", Total == 0 ? 0.0 : 100.0 * Part / Total);
    return std::string(Text);
  };
  auto Row = [&](const std::string &Label, std::optional<uint64_t> Calls, uint64_t Instructions,
                 bool Share) {
    std::printf(
        "  %-52s %7s %12llu %7s\n", Label.c_str(), Calls ? std::to_string(*Calls).c_str() : "",
        static_cast<unsigned long long>(Instructions), Share ? Percent(Instructions).c_str() : "");
  };
  // A group of services and, indented, its members.
  uint64_t Services = 0;
  auto Group = [&](const std::string &Label, const std::vector<BOOT_COST_SERVICE> &Members) {
    uint64_t Calls = 0, Instructions = 0;
    for (BOOT_COST_SERVICE Member : Members) {
      Calls += Costs.Calls[Member];
      Instructions += Costs.Instructions[Member];
    }
    Services += Instructions;
    Row(Label, Calls, Instructions, true);
    if (Members.size() > 1) {
      for (BOOT_COST_SERVICE Member : Members) {
        Row(std::string("  ") + BOOT_COST_NAMES[Member], Costs.Calls[Member],
            Costs.Instructions[Member], false);
      }
    }
  };

  std::printf("\nThe driver's StartImage by where its instructions went (figures only):\n");
  std::printf("  %-52s %7s %12s %7s\n", "", "calls", "instructions", "share");
  Row("StartImage of the driver", std::nullopt, Total, true);
  Group("HII lookups: HII database and HII string",
        {BootCostNewPackageList, BootCostListPackageLists, BootCostExportPackageLists,
         BootCostGetLanguages, BootCostGetString, BootCostOtherHiiString});
  Group("SMBIOS Add", {BootCostSmbiosAdd});
  Group("variable reads (GetVariable)", {BootCostGetVariable});
  Group("variable writes (SetVariable)", {BootCostSetVariable});
  Group("PCD calls (served by the test platform's wrapper)", {BootCostPcd});
  Group("pool", {BootCostAllocatePool, BootCostFreePool});
  Group("protocol location and installation", {BootCostLocateProtocol, BootCostInstallProtocols});
  Group("platform protocols (the test platform's answers)", {BootCostPlatformProtocols});
  Group("wrapped calls the driver did not make", {BootCostOtherCaller});
  Row("firmware services, all of the above", std::nullopt, Services, true);
  Row("the wrappers' own work (recording, forwarding, timing)", Costs.WrappedCalls, Wrappers,
      true);
  uint64_t Rest = Total > Services + Wrappers ? Total - Services - Wrappers : 0;
  Row("the rest: StartImage less the two lines above", std::nullopt, Rest, true);
  // The driver's own code runs between its first service call and its last; the wrappers'
  // figure holds the edges of those two calls, which lie outside that span.
  uint64_t Between = Last - First + Edge;
  uint64_t Own = Between > Services + Wrappers ? Between - Services - Wrappers : 0;
  uint64_t Before = std::min(First - Start, Rest);
  uint64_t After = Rest > Before + Own ? Rest - Before - Own : 0;
  Row("  before the driver's first service call", std::nullopt, Before, true);
  Row("  after its last, until StartImage returns (firmware)", std::nullopt, After, true);
  Row("  the driver's own code, between its first and last", std::nullopt, Own, true);
  bool Holds = Total != 0 && 100.0 * Own / Total <= 5.0;
  std::printf("  the driver's own code: %s of StartImage; target at most 5%%: %s\n",
              Percent(Own).c_str(), Holds ? "holds" : "does not hold");
  std::printf(
      "  (each wrapped call: the service is timed alone; %llu instructions of the two reads "
      "and\n   %llu outside the wrapper's own reads, from an empty wrapped call, are the "
      "wrapper's)\n",
      static_cast<unsigned long long>(Costs.PairTicks), static_cast<unsigned long long>(Edge));

  uint64_t Kept = std::min<uint64_t>(Costs.LookupCount, BOOT_COST_LOOKUPS);
  std::printf(
      "\nVendor-name lookups (GetVendorName: from its first ListPackageLists to its last HII call"
      "\nand the FreePool calls right after it):\n");
  std::printf("  %-8s %7s %12s %12s %12s %12s\n", "lookup", "calls", "in services", "of which HII",
              "driver's own", "span");
  for (uint64_t Index = 0; Index < Kept; Index++) {
    const BOOT_COST_LOOKUP &Lookup = Costs.Lookups[Index];
    uint64_t Width = Lookup.End > Lookup.Start ? Lookup.End - Lookup.Start + Edge : 0;
    uint64_t LookupOwn =
        Width > Lookup.Services + Lookup.Overhead ? Width - Lookup.Services - Lookup.Overhead : 0;
    std::printf("  %-8llu %7llu %12llu %12llu %12llu %12llu\n",
                static_cast<unsigned long long>(Index + 1),
                static_cast<unsigned long long>(Lookup.Calls),
                static_cast<unsigned long long>(Lookup.Services),
                static_cast<unsigned long long>(Lookup.Hii),
                static_cast<unsigned long long>(LookupOwn), static_cast<unsigned long long>(Width));
  }
  if (Costs.LookupCount > Kept) {
    std::printf("  (%llu lookups started; the first %zu are kept)\n",
                static_cast<unsigned long long>(Costs.LookupCount), static_cast<size_t>(Kept));
  }
}

// The most instructions the calibration's two TSC reads can lie apart: the code between them is
// a handful of instructions (4 in this build).
constexpr uint64_t kMostPairInstructions = 16;

// The TSC counts guest instructions only under QEMU's -icount shift=0; otherwise it is a clock,
// and the shares and the driver's own code worked out from it mean nothing (an empty image can
// seem to cost more to load than the driver). The meter's calibration tells: the two TSC reads
// around an empty wrapped call are a handful of instructions apart, where a clock under TCG
// ticks tens of times more between them; and the services and wrappers the driver's StartImage
// holds cannot add up to more than it.
void RequireInstructionCounts(const std::string &LogPath, const BootLog &Log,
                              uint64_t StartImage) {
  const char *Remedy = "; boot with boot/run-qemu.sh --icount (make boot-bench) for figures";
  std::optional<BOOT_COSTS> Account = ReadCosts(Log);
  if (!Account) {
    throw InputError(LogPath +
                     ": the dump holds no meter account, so whether the TSC counted guest "
                     "instructions (QEMU's -icount shift=0) cannot be told" +
                     Remedy);
  }
  if (Account->PairTicks > kMostPairInstructions) {
    throw InputError(LogPath + ": not booted under -icount shift=0: the meter's calibration took " +
                     std::to_string(Account->PairTicks) +
                     " TSC ticks for two reads a handful of instructions apart (at most " +
                     std::to_string(kMostPairInstructions) +
                     "), so the TSC was a clock and these figures are no instruction counts" +
                     Remedy);
  }
  // The two reads have instructions between them, so a counter of instructions never reads the
  // same twice: one that did is a clock too coarse for them (AArch64's cntvct_el0 ticks once in
  // 16 instructions) or did not run at all.
  if (Account->PairTicks == 0) {
    throw InputError(LogPath + ": the meter's calibration took 0 ticks for two reads with " +
                     "instructions between them: the boot programs' tick counter counted no " +
                     "instructions (it did not run, or it is no instruction counter)" + Remedy);
  }
  uint64_t Metered = Account->Overhead;
  for (uint64_t Instructions : Account->Instructions) {
    Metered += Instructions;
  }
  if (Metered > StartImage) {
    throw InputError(LogPath + ": not booted under -icount shift=0: the services and wrappers " +
                     "of the driver's StartImage come to " + std::to_string(Metered) +
                     " TSC ticks, more than the " + std::to_string(StartImage) +
                     " of the StartImage that holds them" + Remedy);
  }
}

}  // namespace

int CostsCommand(const Arguments &Args) {
  if (Args.size() != 1) {
    return Usage("costs takes one SERIAL.log");
  }
  const std::string &LogPath = Args[0];
  BootLog Log = ReadLog(LogPath);
  std::map<std::string, ImageRun> Runs = Images(Log);
  if (Runs.count("driver") == 0 || Runs.count("empty") == 0) {
    throw InputError(LogPath + ": no account of the driver's or the empty image's load and start");
  }
  const ImageRun &Driver = Runs["driver"];
  const ImageRun &Empty = Runs["empty"];
  RequireInstructionCounts(LogPath, Log, Driver.StartTicks);
  auto Ratio = [](uint64_t A, uint64_t B) {
    char Text[32];
    std::snprintf(Text, sizeof(Text), "%.2f", B == 0 ? 0.0 : static_cast<double>(A) / B);
    return std::string(Text);
  };
  auto Share = [](uint64_t A, uint64_t B) {
    char Text[32];
    std::snprintf(Text, sizeof(Text), "%.1f%%",
                  A == 0 ? 0.0 : 100.0 * (static_cast<double>(A) - static_cast<double>(B)) / A);
    return std::string(Text);
  };
  char Line[160];
  // The boot programs' tick counter (boot/BootRecorder.h): the TSC on x86-64, the PMU's cycle
  // counter on AArch64; each counts one a guest instruction under -icount shift=0.
  std::printf(
      "Guest instructions (the TSC, or PMCCNTR_EL0 on AArch64, under -icount shift=0), one boot "
      "of the reference scenario:\n");
  std::printf("  %-28s %14s %14s %14s\n", "", "LoadImage", "StartImage", "both");
  std::snprintf(Line, sizeof(Line), "  %-28s %14llu %14llu %14llu\n", "the driver",
                static_cast<unsigned long long>(Driver.LoadTicks),
                static_cast<unsigned long long>(Driver.StartTicks),
                static_cast<unsigned long long>(Driver.LoadTicks + Driver.StartTicks));
  std::fputs(Line, stdout);
  std::snprintf(Line, sizeof(Line), "  %-28s %14llu %14llu %14llu\n", "an image that only returns",
                static_cast<unsigned long long>(Empty.LoadTicks),
                static_cast<unsigned long long>(Empty.StartTicks),
                static_cast<unsigned long long>(Empty.LoadTicks + Empty.StartTicks));
  std::fputs(Line, stdout);
  std::printf(
      "  %-28s %14s %14s %14s\n", "ratio, driver / empty",
      Ratio(Driver.LoadTicks, Empty.LoadTicks).c_str(),
      Ratio(Driver.StartTicks, Empty.StartTicks).c_str(),
      Ratio(Driver.LoadTicks + Driver.StartTicks, Empty.LoadTicks + Empty.StartTicks).c_str());
  std::printf(
      "  %-28s %14s %14s %14s\n", "driver's share (its own work)",
      Share(Driver.LoadTicks, Empty.LoadTicks).c_str(),
      Share(Driver.StartTicks, Empty.StartTicks).c_str(),
      Share(Driver.LoadTicks + Driver.StartTicks, Empty.LoadTicks + Empty.StartTicks).c_str());
  std::printf("  (share: the part of the driver's figure an empty image does not cost)\n");
  ServiceCosts(Log, Driver.StartTicks);
  return 0;
}

}  // namespace bootcheck
