// One whole driver run on the host firmware, timed, with what the run costs in pool memory and
// what the image costs in flash.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/description/Description.h"
#include "host/firmware/HostFirmware.h"

namespace {

const host::PlatformDescription &Reference() {
  static const host::PlatformDescription Description = host::LoadDescription(REFERENCE_PLATFORM);
  return Description;
}

void DriverRun(benchmark::State &State) {
  host::PoolStats Pool;
  for (auto _ : State) {
    host::HostFirmware Firmware(Reference().Options);
    host::ApplyDescription(Reference(), Firmware);
    benchmark::DoNotOptimize(Firmware.RunDriver());
    Pool = Firmware.Pool();
  }
  State.counters["pool_allocations"] = static_cast<double>(Pool.Allocations);
  State.counters["peak_pool_bytes"] = static_cast<double>(Pool.PeakBytes);
}
BENCHMARK(DriverRun);

// Where the image's bytes go: its headers, then each section's file data and how much of it the
// section uses (the rest is file-alignment padding). Empty when the file is not a PE image.
std::string ImageLayout(const char *Path) {
  std::ifstream File(Path, std::ios::binary);
  std::vector<uint8_t> Image((std::istreambuf_iterator<char>(File)),
                             std::istreambuf_iterator<char>());
  auto Read = [&](size_t Offset, size_t Width) -> uint64_t {
    uint64_t Value = 0;
    for (size_t Index = Width; Index-- > 0;) {
      Value = Value << 8 | (Offset + Index < Image.size() ? Image[Offset + Index] : 0);
    }
    return Value;
  };
  if (Image.size() < 0x40 || Read(0, 2) != 0x5A4D) return "";
  size_t Pe = Read(0x3C, 4), Optional = Pe + 24;
  if (Read(Pe, 4) != 0x4550) return "";
  size_t Table = Optional + Read(Pe + 20, 2);
  std::string Layout = "headers " + std::to_string(Read(Optional + 60, 4));
  for (size_t N = 0; N < Read(Pe + 6, 2); N++) {
    size_t Entry = Table + N * 40;
    char Name[9] = {};
    for (size_t Index = 0; Index < 8; Index++) {
      Name[Index] = static_cast<char>(Read(Entry + Index, 1));
    }
    uint64_t Used = Read(Entry + 8, 4), Raw = Read(Entry + 16, 4);
    Layout += ", " + std::string(Name) + " " + std::to_string(Raw);
    if (Used < Raw) Layout += " (" + std::to_string(Used) + " used)";
  }
  return Layout;
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  // Google Benchmark warns "Library was built as DEBUG" from the library's own build: Debian's
  // libbenchmark is compiled without NDEBUG. What is timed here is this program's code.
#ifdef NDEBUG
  benchmark::AddCustomContext("driver-bench",
                              "a release build (optimised, NDEBUG); a DEBUG "
                              "warning below is about Debian's libbenchmark");
#else
  benchmark::AddCustomContext("driver-bench", "a debug build: not the figures of a release");
#endif
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  host::PoolStats Pool;
  {
    host::HostFirmware Firmware(Reference().Options);
    host::ApplyDescription(Reference(), Firmware);
    (void)Firmware.RunDriver();
    Pool = Firmware.Pool();
  }
  auto Verdict = [](double Figure, double Target) { return Figure <= Target ? "holds" : "misses"; };
  std::printf("\nPer driver run on the reference platform:\n");
  std::printf("  pool allocations:     %llu\n", static_cast<unsigned long long>(Pool.Allocations));
  std::printf("  peak pool bytes held: %zu (target at most 4096: %s)\n", Pool.PeakBytes,
              Verdict(static_cast<double>(Pool.PeakBytes), 4096));
  // The image for each architecture, with the size it must keep to in flash.
  struct {
    const char *Label;
    const char *Path;
    double Target;
  } const Images[] = {{"image size:          ", DRIVER_IMAGE, 8192},
                      {"AArch64 image size:  ", DRIVER_IMAGE_AARCH64, 12288}};
  for (const auto &Image : Images) {
    std::error_code Error;
    auto Size = std::filesystem::file_size(Image.Path, Error);
    if (Error) {
      std::printf("  %s %s not built\n", Image.Label, Image.Path);
      continue;
    }
    std::printf("  %s %llu bytes (target at most %.0f: %s) %s\n", Image.Label,
                static_cast<unsigned long long>(Size), Image.Target,
                Verdict(static_cast<double>(Size), Image.Target), Image.Path);
    std::printf("    %s\n", ImageLayout(Image.Path).c_str());
  }
  return 0;
}
