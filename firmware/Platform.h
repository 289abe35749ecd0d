// What differs between the firmware image and the host build lives here and in firmware/image/.
#pragma once

// The firmware calling convention. It is the default of the image's target; the host build runs
// on System V x86-64 and has to ask for it on every function reached through a firmware table.
#define EFIAPI __attribute__((ms_abi))

// A small helper called from many places, kept as one copy in the image instead of one per caller.
#define OUT_OF_LINE __attribute__((noinline))
