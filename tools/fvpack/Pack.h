// The files and volumes fvpack packs: a driver file of PE32, dependency and user-interface
// sections, a file of data, a dependency expression alone, a volume of files (fvpack ffs,
// depex and fv; the layouts are firmware/FirmwareVolume.h's).
#pragma once

#include <string>
#include <vector>

#include "tools/fvpack/FirmwareTree.h"

namespace fvpack {

// Appends a section 4-aligned from the start of the file data (the caller's Data); Refused for a
// payload too large for a section, naming What.
void AppendSection(Bytes &Data, uint8_t Type, const Bytes &Payload, const std::string &What);

// Text as the NUL-terminated UCS-2 of a user-interface section; UsageError (--ui) unless it is
// printable ASCII.
Bytes Ucs2WithNul(const std::string &Text);

// PUSH g1 PUSH g2 AND ... PUSH gN AND END: true once every protocol named is installed.
Bytes Depex(const std::vector<Guid> &Required);

// UsageError naming a protocol --requires gives twice.
void CheckDistinct(const std::vector<Guid> &Required);

// The driver file: the image at ImagePath as its PE32 section, the dependency expression (none
// when Required is empty), the user-interface name (none when UiName is empty).
Bytes DriverFile(const Guid &Name, const std::string &ImagePath, const std::string &UiName,
                 const std::vector<Guid> &Required);

// Refused, naming Path, unless File is a whole FFS file with its checksums and state right.
void CheckFile(const Bytes &File, const std::string &Path);

// A volume of the files at FilePaths in that order; with FvName, an extended header naming it.
Bytes Volume(const std::vector<std::string> &FilePaths, const Guid *FvName);

}  // namespace fvpack
