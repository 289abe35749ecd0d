// What smbios-sim shows of the keys a platform's table gives the world (host/table/HardwareIds.h):
// the CHIDs and the modalias of one run, the warnings a firmware team should read before its
// first unit ships, and the keys in each of the driver's fifteen languages.
#pragma once

#include <string>
#include <vector>

#include "host/description/Description.h"
#include "host/table/HardwareIds.h"
#include "host/firmware/HostFirmware.h"

namespace host {

// The fields as fwupd reads them, HardwareID-0 to HardwareID-14 as fwupd prints them
// ("{CHID}   <- Manufacturer + Family"), then the modalias Linux builds.
std::string FormatKeys(const DerivedKeys &Keys);

// "warning: ..." lines for key fields that every reader takes differently from what the
// platform meant: a placeholder or other text that reads as empty, text that is not UTF-8 (so
// fwupd computes no CHID from it), and text the driver narrowed to "?" from characters above
// U+00FF of its source (the vendor name as the driver handed it over in PCD 285, the
// manufacturing data's fields), which Firmware, the run that published the table, tells.
std::vector<std::string> KeyWarnings(const DerivedKeys &Keys, const HostFirmware &Firmware);

// The driver run once for each language of its string packages, with PlatformLang set to the
// code a platform's setup writes for it and the language index to its place in the BIOS
// language record; the keys of each beside the first's, and a warning naming the localized
// string that moves them. Throws what the description's application throws.
struct LanguageKeys {
  std::string Text;
  bool Moved = false;  // some language's keys differ from the first's
};
LanguageKeys KeysByLanguage(const PlatformDescription &Description);

// "HardwareID-0, 1, 4"
std::string HardwareIdNumbers(const std::vector<size_t> &Numbers);

}  // namespace host
