// Firmware volumes and FFS files as the DXE core reads them: the volume header with its block
// map, the extended header that names a volume, the FFS2 file header with its 24-bit size, the
// section header, and the values of their fields that a driver's file uses. Everything is
// little-endian. tools/fvpack reads and writes these layouts and boot/FvDispatch walks them.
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

// 5473C07A-3DCB-4DCA-BD6F-1E9689E7349A, the FFS3 file system (FFS2 with large files).
inline constexpr uint8_t FV_FFS3_FILE_SYSTEM[16] = {0x7A, 0xC0, 0x73, 0x54, 0xCB, 0x3D,
                                                    0xCA, 0x4D, 0xBD, 0x6F, 0x1E, 0x96,
                                                    0x89, 0xE7, 0x34, 0x9A};
// Erase polarity 1 in the attributes: free space reads 0xFF.
inline constexpr uint32_t FV_ERASE_POLARITY = 0x00000800;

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

inline constexpr uint8_t FFS_FILE_TYPE_RAW = 0x01;
inline constexpr uint8_t FFS_FILE_TYPE_FREEFORM = 0x02;
inline constexpr uint8_t FFS_FILE_TYPE_DXE_CORE = 0x05;
inline constexpr uint8_t FFS_FILE_TYPE_DRIVER = 0x07;
// The last type whose data is a sequence of sections (standalone MM core); the types above it
// (OEM, debug, the pad file) hold data of their own.
inline constexpr uint8_t FFS_FILE_TYPE_LAST_WITH_SECTIONS = 0x0F;
inline constexpr uint8_t FFS_FILE_TYPE_PAD = 0xF0;
// The data checksum is real; without this attribute the byte holds FFS_NO_CHECKSUM.
inline constexpr uint8_t FFS_ATTRIBUTE_CHECKSUM = 0x40;
inline constexpr uint8_t FFS_NO_CHECKSUM = 0xAA;
// The header is followed by a 64-bit size (FFS_FILE_HEADER2), for files of 16 MiB and more.
inline constexpr uint8_t FFS_ATTRIBUTE_LARGE_FILE = 0x01;
// Bits 3 to 5: the alignment the file's data needs, an index into FFS_DATA_ALIGNMENTS.
inline constexpr uint8_t FFS_ATTRIBUTE_DATA_ALIGNMENT = 0x38;
inline constexpr size_t FFS_DATA_ALIGNMENTS[8] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};
// Header under construction, header valid, data valid: the three state bits written, which on
// a volume of erase polarity 1 clears them.
inline constexpr uint8_t FFS_STATE_VALID = 0xF8;
// The large file's header: the 24-bit size reads 0 and this field gives the size.
struct FFS_FILE_HEADER2 {
  FFS_FILE_HEADER Header;
  uint64_t ExtendedSize;
};
static_assert(offsetof(FFS_FILE_HEADER2, ExtendedSize) == 24);
static_assert(sizeof(FFS_FILE_HEADER2) == 32);
inline constexpr size_t FFS_FILE_HEADER2_SIZE = sizeof(FFS_FILE_HEADER2);
inline constexpr size_t FFS_FILE_EXTENDED_SIZE = offsetof(FFS_FILE_HEADER2, ExtendedSize);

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

// A section of 16 MiB or more: the 24-bit size reads 0xFFFFFF and a 32-bit size follows.
struct FFS_SECTION_HEADER2 {
  FFS_SECTION_HEADER Header;
  uint32_t ExtendedSize;
};
static_assert(offsetof(FFS_SECTION_HEADER2, ExtendedSize) == 4);
static_assert(sizeof(FFS_SECTION_HEADER2) == 8);
inline constexpr size_t FFS_SECTION_HEADER2_SIZE = sizeof(FFS_SECTION_HEADER2);
inline constexpr size_t FFS_SECTION_EXTENDED_SIZE = offsetof(FFS_SECTION_HEADER2, ExtendedSize);

// What follows the common header of a GUID-defined section: the GUID of the encoding, where
// the encoded data starts (from the section's start), and whether it must be processed.
struct FFS_GUID_DEFINED_FIELDS {
  uint8_t SectionDefinitionGuid[16];
  uint16_t DataOffset;
  uint16_t Attributes;
};
static_assert(offsetof(FFS_GUID_DEFINED_FIELDS, DataOffset) == 16);
static_assert(offsetof(FFS_GUID_DEFINED_FIELDS, Attributes) == 18);
static_assert(sizeof(FFS_GUID_DEFINED_FIELDS) == 20);
inline constexpr size_t FFS_GUID_DEFINED_GUID = offsetof(FFS_GUID_DEFINED_FIELDS,
                                                         SectionDefinitionGuid);
inline constexpr size_t FFS_GUID_DEFINED_DATA_OFFSET = offsetof(FFS_GUID_DEFINED_FIELDS,
                                                                DataOffset);
inline constexpr size_t FFS_GUID_DEFINED_ATTRIBUTES = offsetof(FFS_GUID_DEFINED_FIELDS,
                                                               Attributes);
inline constexpr size_t FFS_GUID_DEFINED_FIELDS_SIZE = sizeof(FFS_GUID_DEFINED_FIELDS);
// The data is encoded and must be decoded to reach the sections it holds.
inline constexpr uint16_t FFS_GUIDED_PROCESSING_REQUIRED = 0x01;
// EE4E5898-3914-4259-9D6E-DC7BD79403CF: the data is an LZMA stream in the "alone" format, 5
// bytes of properties, the 64-bit uncompressed size, then the compressed data.
inline constexpr uint8_t FFS_LZMA_SECTION_GUID[16] = {0x98, 0x58, 0x4E, 0xEE, 0x14, 0x39,
                                                      0x59, 0x42, 0x9D, 0x6E, 0xDC, 0x7B,
                                                      0xD7, 0x94, 0x03, 0xCF};

// What follows the common header of a compression section.
struct FFS_COMPRESSION_FIELDS {
  uint8_t UncompressedLength[4];
  uint8_t CompressionType;  // 0: not compressed, 1: the EFI compression algorithm
};
static_assert(offsetof(FFS_COMPRESSION_FIELDS, CompressionType) == 4);
inline constexpr size_t FFS_COMPRESSION_FIELDS_SIZE = 5;
inline constexpr size_t FFS_COMPRESSION_TYPE = offsetof(FFS_COMPRESSION_FIELDS, CompressionType);

inline constexpr uint8_t FFS_SECTION_COMPRESSION = 0x01;
inline constexpr uint8_t FFS_SECTION_GUID_DEFINED = 0x02;
inline constexpr uint8_t FFS_SECTION_PE32 = 0x10;
inline constexpr uint8_t FFS_SECTION_DXE_DEPEX = 0x13;
inline constexpr uint8_t FFS_SECTION_USER_INTERFACE = 0x15;
inline constexpr uint8_t FFS_SECTION_FIRMWARE_VOLUME_IMAGE = 0x17;
inline constexpr uint8_t FFS_SECTION_RAW = 0x19;

// Dependency expression opcodes: a PUSH is followed by the 16 bytes of a protocol GUID.
inline constexpr uint8_t DEPEX_PUSH = 0x02;
inline constexpr uint8_t DEPEX_AND = 0x03;
inline constexpr uint8_t DEPEX_END = 0x08;
