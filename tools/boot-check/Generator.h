// Platform descriptions made from a seed, for the boot sweep (tests/boot-sweep.sh): the same seed
// and index give the same description on any machine, since every draw comes from std::mt19937_64,
// whose output is fixed, mapped to ranges here rather than by the standard distributions, whose
// mapping each library chooses. Most descriptions are plausible platforms (the reference platform
// with a few fields changed); a good share are odd in every way the description format can state
// and OVMF can boot: text of exact and cut widths, non-Latin-1 text, short, torn and oversize
// records, blank and zero UUIDs, odd language codes, odd attributes, absent variables and
// protocols, failing platform services, other drivers' strings.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace bootcheck {

// Description Index (0-based) of the sweep with Seed; its "name" says both.
nlohmann::json GeneratePlatform(uint64_t Seed, uint32_t Index);

// "platform-0007.json" for Index 7.
std::string GeneratedFileName(uint32_t Index);

}  // namespace bootcheck
