// What differs between the firmware image and the host build lives here and in firmware/image/.
#pragma once

// The firmware calling convention. It is the default of the image's target. On x86-64 it is the
// Microsoft one, which the host build (System V) has to ask for on every function reached through
// a firmware table; on AArch64 firmware and host share the standard procedure call convention.
#if defined(__x86_64__)
#define EFIAPI __attribute__((ms_abi))
#else
#define EFIAPI
#endif

// A small helper called from many places, kept as one copy in the image instead of one per caller.
#define OUT_OF_LINE __attribute__((noinline))
