// boot-check variant's reading of two driver images (Variant.cpp), apart from the command so the
// fuzz target reads them as the command does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/boot-check/BootLog.h"

namespace bootcheck {

// The COFF time stamp of a PE image; an InputError naming Path for a file that is not one.
uint32_t PeTimeStamp(const Bytes &Image, const std::string &Path);

struct VariantComparison {
  bool SameSize = true;  // nothing else is compared when the sizes differ
  size_t Bases = 0;      // places holding PlatformBase in one and BootBase in the other
  size_t Other = 0;      // bytes that differ besides, time stamps blanked
};

// The boot-test build of the driver (Boot) against the platform image, each with its time
// stamp blanked: the places where they hold the two bases, and the bytes that differ besides.
VariantComparison CompareVariant(Bytes Platform, Bytes Boot, const std::string &PlatformPath,
                                 const std::string &BootPath, uint32_t PlatformBase,
                                 uint32_t BootBase);

}  // namespace bootcheck
