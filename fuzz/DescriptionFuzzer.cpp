// The description reader, as smbios-sim and boot-check read a platform description: the input
// is the file's text, read as if it stood in platforms/ (so an "efivarfs" path relative to it
// finds the captured variables there), then applied to a fresh host firmware as a run would.
// A description that cannot be used is a DescriptionError naming the file and the key; any other
// exception escapes and is a finding.

#include <string>

#include "host/description/Description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static const std::string kPath = SOURCE_DIR "/platforms/fuzzed.json";
  try {
    host::PlatformDescription Description =
        host::ParseDescription(std::string(reinterpret_cast<const char *>(Data), Size), kPath);
    host::HostFirmware Firmware(Description.Options);
    host::ApplyDescription(Description, Firmware);
  } catch (const host::DescriptionError &) {
  }
  return 0;
}
