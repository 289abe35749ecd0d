// The firmware identity block a firmware build ships, from a platform description.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fvpack {

// The whole block (firmware/IdentityBlock.h) from the description at Path's "identityBlock",
// read by the host's description reader, as the host runs that platform. Empty, with Problem
// naming the file and the key, for a description that cannot be read or a block no firmware
// build may ship: a release date that is no calendar date, a number outside the field the
// driver makes of it, a family name that leaves no NUL before the release year.
std::vector<uint8_t> IdentityBlockOf(const std::string &Path, std::string &Problem);

}  // namespace fvpack
