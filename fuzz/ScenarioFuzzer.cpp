// boot-check scenario's reading of a scenario: the input is the description with its boot keys,
// as a file in a scratch folder; the scenario file is built from it as boot-check scenario
// builds it, for a first boot and for the flash platform driver's data file. A scenario that
// cannot be used is a DescriptionError or an InputError naming the file; any other exception
// escapes and is a finding.

#include <string>

#include "fuzz/FuzzSupport.h"
#include "host/description/Description.h"
#include "tools/boot-check/BootLog.h"
#include "tools/boot-check/Scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::filesystem::path File = fuzz::Scratch::Get().Fresh() / "scenario.json";
  fuzz::WriteBytes(File, fuzz::Bytes(Data, Data + Size));
  for (bool PlatformData : {false, true}) {
    try {
      (void)bootcheck::ScenarioFileOf(File.string(), PlatformData, PlatformData);
    } catch (const host::DescriptionError &) {
      return 0;
    } catch (const bootcheck::InputError &) {
      return 0;
    }
  }
  return 0;
}
