// Little-endian numbers at any byte address: how every layout of the platform (UEFI, PI, HII,
// SMBIOS) stores them, read and written a byte at a time so that no address need be aligned.
// The one copy for the host library, the tools, the fuzzers and the boot programs; header-only,
// so the driver's image holds none of it unless the driver uses it.
#pragma once

#include "firmware/Uefi.h"

constexpr UINT16 ReadLe16(const UINT8 *At) {
  return static_cast<UINT16>(At[0] | At[1] << 8);
}
constexpr UINT32 ReadLe24(const UINT8 *At) {
  return static_cast<UINT32>(At[0]) | static_cast<UINT32>(At[1]) << 8 |
         static_cast<UINT32>(At[2]) << 16;
}
constexpr UINT32 ReadLe32(const UINT8 *At) {
  return static_cast<UINT32>(ReadLe16(At)) | static_cast<UINT32>(ReadLe16(At + 2)) << 16;
}
constexpr UINT64 ReadLe64(const UINT8 *At) {
  return static_cast<UINT64>(ReadLe32(At)) | static_cast<UINT64>(ReadLe32(At + 4)) << 32;
}

// Writes the low Bytes bytes of Value at At, lowest first.
constexpr VOID WriteLe(UINT8 *At, UINT64 Value, UINTN Bytes) {
  for (UINTN Index = 0; Index < Bytes; Index++) {
    At[Index] = static_cast<UINT8>(Value >> (8 * Index));
  }
}
constexpr VOID WriteLe16(UINT8 *At, UINT16 Value) { WriteLe(At, Value, 2); }
// The low 24 bits of Value: a section's or a file's size field.
constexpr VOID WriteLe24(UINT8 *At, UINT64 Value) { WriteLe(At, Value, 3); }
constexpr VOID WriteLe32(UINT8 *At, UINT32 Value) { WriteLe(At, Value, 4); }
constexpr VOID WriteLe64(UINT8 *At, UINT64 Value) { WriteLe(At, Value, 8); }
