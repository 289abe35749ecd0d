// boot-check generate SEED COUNT DIR: the sweep's platform descriptions (Generator.h), one file a
// description.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "tools/boot-check/BootLog.h"
#include "tools/boot-check/Commands.h"
#include "tools/boot-check/Generator.h"

namespace bootcheck {

namespace {

// Takes the whole text or throws InputError: "12x" converts only 2 of its 3 characters, so it is
// refused rather than read as 12.
uint64_t Decimal(const std::string &Text, const char *What, uint64_t Largest) {
  size_t Used = 0;
  uint64_t Value = 0;
  try {
    Value = std::stoull(Text, &Used, 10);
  } catch (const std::exception &) {
    Used = 0;
  }
  // stoull turns "-1" into UINT64_MAX, which the seed's limit would let through, so the sign is
  // tested by itself.
  if (Text.empty() || Used != Text.size() || Text[0] == '-' || Value > Largest) {
    throw InputError(std::string(What) + " \"" + Text + "\" is not a number from 0 to " +
                     std::to_string(Largest));
  }
  return Value;
}

}  // namespace

int GenerateCommand(const Arguments &Args) {
  if (Args.size() != 3) {
    return Usage("generate takes SEED, COUNT and DIR");
  }
  const uint64_t Seed = Decimal(Args[0], "the seed", UINT64_MAX);
  // At most 9999 keeps the last index at 9998, within the four digits GeneratedFileName pads to,
  // and the cast loses nothing.
  const auto Count = static_cast<uint32_t>(Decimal(Args[1], "the count", 9999));
  std::error_code Error;
  std::filesystem::create_directories(Args[2], Error);
  if (Error || !std::filesystem::is_directory(Args[2])) {
    throw InputError(Args[2] + ": cannot be made a folder");
  }
  for (uint32_t Index = 0; Index < Count; Index++) {
    const std::filesystem::path File = std::filesystem::path(Args[2]) / GeneratedFileName(Index);
    // A rerun replaces files of the same index; those past a smaller COUNT stay in the folder.
    std::ofstream Out(File, std::ios::binary | std::ios::trunc);
    Out << GeneratePlatform(Seed, Index).dump(2) << "\n";
    // A failed open shows here too, since writing to a failed stream does nothing.
    if (!Out) {
      throw InputError(File.string() + ": cannot be written");
    }
  }
  std::cout << Count << " descriptions in " << Args[2] << "\n";
  return 0;
}

}  // namespace bootcheck
