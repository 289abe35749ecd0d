// The driver as the host build links it in: host/firmware/driver-state.ld gathers every writable
// byte it owns (templates, string slots, cached protocol pointers, globals) into two sections,
// which each run takes back to their contents at load, as a fresh load of the image would.
#pragma once

#include <cstdint>
#include <vector>

namespace host {

// Loads the driver afresh: its initialized data back to what the image holds, its
// zero-initialized data zero, and the identity block it reads in place
// (firmware/host/IdentityBlock.cpp) pointed at IdentityBlock, which must stay where it is until
// the next load or UnloadDriverImage. The driver reads the whole block: one shorter than 0x260
// bytes is a std::logic_error.
void LoadDriverImage(const std::vector<uint8_t> &IdentityBlock);
// Points the driver's identity block nowhere.
void UnloadDriverImage();

}  // namespace host
