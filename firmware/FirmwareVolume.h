// Firmware volumes and FFS files as the DXE core reads them: the volume header with its block
// map, the extended header that names a volume, the FFS2 file header with its 24-bit size, the
// section header, and the values of their fields that a driver's file uses. Everything is
// little-endian. tools/fvpack writes these layouts and boot/FvDispatch walks them.
//
// The structures give each field its place, and every offset is asserted; the code reads and
// writes the fields as bytes at these offsets, so nothing depends on a structure laid over a
// buffer. Header-only and built on fixed-width types alone: fvpack is a standalone program with
// nothing but the standard library, FvDispatch a freestanding UEFI application.
#pragma once

#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------------------------------------
// The volume header

struct FV_BLOCK_MAP_ENTRY {
  uint32_t NumBlocks;
  uint32_t Length;  // of each block, in bytes
};

// The header with a block map of one entry and the {0, 0} entry that ends the map.
struct FV_HEADER {
  uint8_t ZeroVector[16];
  uint8_t FileSystemGuid[16];
  uint64_t FvLength;         // the whole volume, header included
  uint8_t Signature[4];      // "_FVH"
  uint32_t Attributes;
  uint16_t HeaderLength;     // where the first file starts
  uint16_t Checksum;         // makes the header's 16-bit words sum to 0
  uint16_t ExtHeaderOffset;  // 0 for a volume without an extended header
  uint8_t Reserved;
  uint8_t Revision;
  FV_BLOCK_MAP_ENTRY BlockMap[2];
};
static_assert(offsetof(FV_HEADER, FileSystemGuid) == 0x10);
static_assert(offsetof(FV_HEADER, FvLength) == 0x20);
static_assert(offsetof(FV_HEADER, Signature) == 0x28);
static_assert(offsetof(FV_HEADER, Attributes) == 0x2C);
static_assert(offsetof(FV_HEADER, HeaderLength) == 0x30);
static_assert(offsetof(FV_HEADER, Checksum) == 0x32);
static_assert(offsetof(FV_HEADER, ExtHeaderOffset) == 0x34);
static_assert(offsetof(FV_HEADER, Revision) == 0x37);
static_assert(offsetof(FV_HEADER, BlockMap) == 0x38);
static_assert(sizeof(FV_BLOCK_MAP_ENTRY) == 8);
static_assert(sizeof(FV_HEADER) == 0x48);

inline constexpr size_t FV_HEADER_SIZE = sizeof(FV_HEADER);
inline constexpr size_t FV_FILE_SYSTEM = offsetof(FV_HEADER, FileSystemGuid);
inline constexpr size_t FV_LENGTH = offsetof(FV_HEADER, FvLength);
inline constexpr size_t FV_SIGNATURE = offsetof(FV_HEADER, Signature);
inline constexpr size_t FV_ATTRIBUTES = offsetof(FV_HEADER, Attributes);
inline constexpr size_t FV_HEADER_LENGTH = offsetof(FV_HEADER, HeaderLength);
inline constexpr size_t FV_CHECKSUM = offsetof(FV_HEADER, Checksum);
inline constexpr size_t FV_EXT_HEADER_OFFSET = offsetof(FV_HEADER, ExtHeaderOffset);
inline constexpr size_t FV_REVISION = offsetof(FV_HEADER, Revision);
inline constexpr size_t FV_BLOCK_MAP = offsetof(FV_HEADER, BlockMap);
// The fields of the block map's first entry.
inline constexpr size_t FV_BLOCK_MAP_BLOCKS =
    FV_BLOCK_MAP + offsetof(FV_BLOCK_MAP_ENTRY, NumBlocks);
inline constexpr size_t FV_BLOCK_MAP_LENGTH = FV_BLOCK_MAP + offsetof(FV_BLOCK_MAP_ENTRY, Length);

inline constexpr uint8_t FV_SIGNATURE_VALUE[4] = {'_', 'F', 'V', 'H'};
// The header revision of this layout.
inline constexpr uint8_t FV_REVISION_VALUE = 2;
// 8C8CE578-8A3D-4F1C-9935-896185C32DD3, the FFS2 file system, as the header stores it.
inline constexpr uint8_t FV_FFS2_FILE_SYSTEM[16] = {0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A,
                                                    0x1C, 0x4F, 0x99, 0x35, 0x89, 0x61,
                                                    0x85, 0xC3, 0x2D, 0xD3};

// The extended header: the volume's name and the extended header's own size.
struct FV_EXT_HEADER {
  uint8_t FvName[16];
  uint32_t ExtHeaderSize;
};
static_assert(offsetof(FV_EXT_HEADER, ExtHeaderSize) == 0x10);
static_assert(sizeof(FV_EXT_HEADER) == 0x14);

inline constexpr size_t FV_EXT_HEADER_SIZE = sizeof(FV_EXT_HEADER);
inline constexpr size_t FV_EXT_NAME = offsetof(FV_EXT_HEADER, FvName);
inline constexpr size_t FV_EXT_SIZE = offsetof(FV_EXT_HEADER, ExtHeaderSize);

// ---------------------------------------------------------------------------------------------
// FFS files

struct FFS_FILE_HEADER {
  uint8_t Name[16];
  uint8_t HeaderChecksum;  // the header sums to 0, its data checksum and state taken as 0
  uint8_t DataChecksum;    // over the file's data, or FFS_NO_CHECKSUM
  uint8_t Type;
  uint8_t Attributes;
  uint8_t Size[3];         // the whole file, header included
  uint8_t State;
};
static_assert(offsetof(FFS_FILE_HEADER, HeaderChecksum) == 16);
static_assert(offsetof(FFS_FILE_HEADER, DataChecksum) == 17);
static_assert(offsetof(FFS_FILE_HEADER, Type) == 18);
static_assert(offsetof(FFS_FILE_HEADER, Attributes) == 19);
static_assert(offsetof(FFS_FILE_HEADER, Size) == 20);
static_assert(offsetof(FFS_FILE_HEADER, State) == 23);
static_assert(sizeof(FFS_FILE_HEADER) == 24);

inline constexpr size_t FFS_FILE_HEADER_SIZE = sizeof(FFS_FILE_HEADER);
inline constexpr size_t FFS_FILE_HEADER_CHECKSUM = offsetof(FFS_FILE_HEADER, HeaderChecksum);
inline constexpr size_t FFS_FILE_DATA_CHECKSUM = offsetof(FFS_FILE_HEADER, DataChecksum);
inline constexpr size_t FFS_FILE_TYPE = offsetof(FFS_FILE_HEADER, Type);
inline constexpr size_t FFS_FILE_ATTRIBUTES = offsetof(FFS_FILE_HEADER, Attributes);
inline constexpr size_t FFS_FILE_SIZE = offsetof(FFS_FILE_HEADER, Size);
inline constexpr size_t FFS_FILE_STATE = offsetof(FFS_FILE_HEADER, State);

inline constexpr uint8_t FFS_FILE_TYPE_DRIVER = 0x07;
inline constexpr uint8_t FFS_FILE_TYPE_PAD = 0xF0;
// The data checksum is real; without this attribute the byte holds FFS_NO_CHECKSUM.
inline constexpr uint8_t FFS_ATTRIBUTE_CHECKSUM = 0x40;
inline constexpr uint8_t FFS_NO_CHECKSUM = 0xAA;
// Header under construction, header valid, data valid: the three state bits written, which on
// a volume of erase polarity 1 clears them.
inline constexpr uint8_t FFS_STATE_VALID = 0xF8;
// Files start 8-aligned within the volume.
inline constexpr size_t FFS_FILE_ALIGNMENT = 8;
// The largest size a 24-bit size field holds; a larger file or section needs extended headers.
inline constexpr size_t FFS_SIZE_MAX = 0xFFFFFF;

// ---------------------------------------------------------------------------------------------
// Sections, 4-aligned from the start of the file's data

struct FFS_SECTION_HEADER {
  uint8_t Size[3];  // the whole section, header included
  uint8_t Type;
};
static_assert(offsetof(FFS_SECTION_HEADER, Type) == 3);
static_assert(sizeof(FFS_SECTION_HEADER) == 4);

inline constexpr size_t FFS_SECTION_HEADER_SIZE = sizeof(FFS_SECTION_HEADER);
inline constexpr size_t FFS_SECTION_SIZE = offsetof(FFS_SECTION_HEADER, Size);
inline constexpr size_t FFS_SECTION_TYPE = offsetof(FFS_SECTION_HEADER, Type);
inline constexpr size_t FFS_SECTION_ALIGNMENT = 4;

inline constexpr uint8_t FFS_SECTION_PE32 = 0x10;
inline constexpr uint8_t FFS_SECTION_DXE_DEPEX = 0x13;
inline constexpr uint8_t FFS_SECTION_USER_INTERFACE = 0x15;

// Dependency expression opcodes: a PUSH is followed by the 16 bytes of a protocol GUID.
inline constexpr uint8_t DEPEX_PUSH = 0x02;
inline constexpr uint8_t DEPEX_AND = 0x03;
inline constexpr uint8_t DEPEX_END = 0x08;
