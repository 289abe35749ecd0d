// The driver's PE32+ image as the build links it, and as make image writes it: the headers cut
// to what a UEFI loader reads (fvpack image).
#pragma once

#include <string>

#include "tools/fvpack/FirmwareTree.h"

namespace fvpack {

// Refuses (Unusable, naming Path) what is no PE image: no MZ header leading to a PE signature.
void CheckImage(const Bytes &Image, const std::string &Path);

// The linker's x64 PE32+ image In with its headers cut to what a UEFI loader reads: no DOS
// stub, the data directories up to the last one in use, a zero time stamp and checksum; every
// section's contents moved down by what the headers lost. Throws Unusable, naming Path, for an
// image whose headers do not add up, or one with directories that hold file offsets.
Bytes CompactImage(const Bytes &In, const std::string &Path);

}  // namespace fvpack
