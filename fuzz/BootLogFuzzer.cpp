// boot-check's serial-log reader: the input is a boot's serial output, as the dump app and the
// loader print it in OVMF, terminal escapes and all. Everything boot-check takes out of a log is
// taken out: the items and their bytes, the recorder's events (each worded as boot-check events
// words it), the meter's account, the images' statuses and the SMBIOS table, written as the
// dmidecode dump boot-check dump writes. A log that cannot be used is an InputError; any other
// exception escapes and is a finding.

#include <sstream>
#include <string>

#include "tools/boot-check/BootLog.h"
#include "tools/boot-check/Calls.h"

namespace {

template <typename Reading>
void Try(Reading Read) {
  try {
    Read();
  } catch (const bootcheck::InputError &) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::istringstream Text(std::string(reinterpret_cast<const char *>(Data), Size));
  bootcheck::BootLog Log;
  try {
    Log = bootcheck::ReadLog(Text, "serial.log");
  } catch (const bootcheck::InputError &) {
    return 0;
  }
  Try([&] {
    for (const bootcheck::Event &Each : bootcheck::ReadRecording(Log).Events) {
      Try([&] { (void)bootcheck::EventLine(Each); });
    }
  });
  Try([&] { (void)bootcheck::ReadCosts(Log); });
  Try([&] { (void)bootcheck::Images(Log); });
  Try([&] { (void)bootcheck::DumpOf(bootcheck::ReadTable(Log)); });
  return 0;
}
