// A firmware image as one tree: volumes, their files, the files' sections, and the volumes and
// sections inside sections (a firmware-volume-image section holds a volume; an LZMA section
// holds sections, decompressed). Each item keeps where it lies: the bytes it was read from (the
// image, or the data a compressed section unpacked to), its offset there, its header's size and
// its whole size, and its flash address when it is mapped uncompressed. fvpack info prints the
// tree; fvpack insert edits it and writes the changed branches again, bottom up, with their
// sizes and checksums. The layouts are firmware/FirmwareVolume.h's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware/FirmwareVolume.h"
#include "firmware/GuidText.h"
#include "firmware/LittleEndian.h"

namespace fvpack {

using Bytes = std::vector<uint8_t>;
using Guid = std::array<uint8_t, GUID_SIZE>;

// An input whose structure cannot be walked, or an edit that does not fit: exit status 2. The
// message names what and, for an edit, by how much.
class Unusable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The most the compressed sections of one image may unpack to, together.
inline constexpr size_t kMostUnpackedBytes = size_t{256} << 20;

enum class Kind { Volume, File, Section };

struct Node {
  Kind What = Kind::Volume;
  const Bytes *Data = nullptr;  // the bytes the item lies in
  size_t Offset = 0;            // in *Data
  size_t Size = 0;              // header included
  size_t HeaderSize = 0;        // volume: its header length; file, section: the header's
  std::optional<uint64_t> Address;  // of Offset, when the item is mapped uncompressed
  uint8_t Type = 0;             // file or section type
  uint8_t Attributes = 0;       // file attributes
  std::optional<Guid> Name;     // file name; volume name from its extended header; the GUID
                                // of a GUID-defined section
  // Volumes.
  Guid FileSystem{};
  bool Ffs = false;             // FFS2 or FFS3: the files are walked
  uint8_t Erased = 0xFF;        // the byte of free space (erase polarity)
  size_t FreeOffset = 0;        // from the volume's start: where its free space begins
  // What lies in the free space that is not erased (data a walk of the files does not reach,
  // a volume that overlaps this one), where; empty when the free space is erased throughout.
  std::string NotErased;
  // Sections whose contents were unpacked: the children lie in Unpacked.
  std::shared_ptr<Bytes> Unpacked;
  bool Opaque = false;          // encoded data this tool does not open
  std::string Note;             // what the encoding is, for info
  std::vector<Node> Children;
  // Why the walk of this item's contents stopped short (a size past its end, a stream that
  // cannot be decoded); what was walked before stays.
  std::string Problem;

  // Edits (fvpack insert).
  bool Changed = false;          // this item or one inside it changes
  bool Removed = false;          // a file: becomes a pad file of its size, or free space
  std::vector<Bytes> Appended;   // a volume: files to add after its last
  std::optional<std::pair<size_t, Bytes>> Placed;  // a volume: a file at this offset
  // A volume that may grow to hold the files appended (a volume nested in a compressed section
  // that its firmware places by its own length): in blocks of this many bytes; 0 when its
  // length is fixed, and then Fixed says why, for a volume nested in a section.
  size_t GrowBlock = 0;
  std::string Fixed;

  const uint8_t *At() const { return Data->data() + Offset; }
};

struct Image {
  std::shared_ptr<Bytes> Data;   // the nodes point into it: it stays where it is
  std::optional<uint64_t> Base;  // the flash address of the first byte
  std::vector<Node> Volumes;     // the top-level volumes, in order
  // A lone FFS file (no volume found): the tree's one item.
  std::optional<Node> LoneFile;
  // No volume and no file: a flash image erased throughout (every byte this one), as Debian's
  // AAVMF_VARS.fd ships, 64 MiB of 0x00 that the firmware formats at its first boot.
  std::optional<uint8_t> Blank;
};

// Helpers shared by the readers and writers (the byte order's are firmware/LittleEndian.h).
size_t AlignUp(size_t Value, size_t Alignment);
uint8_t Sum8(const uint8_t *Data, size_t Size);
uint16_t Sum16(const uint8_t *Data, size_t Size);
// CRC-32 (reflected, polynomial 0xEDB88320), as the CRC32 GUID-defined section holds it.
uint32_t Crc32(const uint8_t *Data, size_t Size);
std::string GuidText(const uint8_t *Stored);
std::string Hex(uint64_t Value, int Digits = 0);
Guid GuidOf(const uint8_t *Stored);

// A file with its header filled in: size, state and both checksums (the data checksummed when
// Attributes asks). Refuses a file of more than the 24-bit size holds.
Bytes MakeFile(const Guid &Name, uint8_t Type, uint8_t Attributes, const Bytes &Data);
// A pad file of exactly Size bytes (at least a header), its data erased.
Bytes PadFile(size_t Size, uint8_t Erased);
// The size the header of the FFS file File gives, in Size, or why it cannot be the file's: a
// header cut short, a size outside the bytes there are.
std::string CheckedFileSize(const Bytes &File, size_t &Size);

// The tree of Data: every volume found in it (each 8-aligned offset where a volume header with
// sizes that fit begins), or, with none found, Data as one FFS file. Base is the flash address
// of Data's first byte, when it is mapped. Throws Unusable when Data is neither.
Image ParseImage(Bytes Data, std::optional<uint64_t> Base);

// The flash address of the image's first byte as its SEC core was linked to run there: a SEC
// core runs in place, so the build gave its image (PE32, or TE: its header StrippedSize - 0x28
// past the image base) the flash address it lies at. Empty when no top-level volume holds a
// SEC core with such an image, or the address it gives is not 4 KiB-aligned.
std::optional<uint64_t> LinkedBase(const Image &Tree);

// The machine a PE32 or TE section's image was built for (its header's Machine field), or 0.
uint16_t SectionMachine(const Node &Section);
// A machine's name as firmware calls it ("x64", "AArch64", ...), or "" for one not known here.
std::string MachineName(uint16_t Machine);

// Every node of the tree, depth first, with its depth (a top-level volume is 0).
void Walk(const Image &Tree, const std::function<void(const Node &, int)> &Visit);

// What fvpack insert does to an image.
struct InsertRequest {
  std::vector<std::pair<std::string, Bytes>> Files;  // path, FFS file
  std::vector<Guid> Remove;
  std::optional<Guid> Into;
  std::optional<uint64_t> RawAddress;  // where the data of RawData's file lands
  Bytes RawData;
};
// The new image, the same size as the old; throws Unusable naming what does not fit.
Bytes Insert(Image &Tree, const InsertRequest &Request);

// The GUID-defined section that guards its data with a CRC-32 (FC1BCDB0-7D31-49AA-936A-
// A4600D9DD083): the 32-bit CRC follows the GUID-defined fields, and covers the data from the
// section's data offset to its end.
inline constexpr Guid kCrc32SectionGuid = {0xB0, 0xCD, 0x1B, 0xFC, 0x31, 0x7D, 0xAA, 0x49,
                                           0x93, 0x6A, 0xA4, 0x60, 0x0D, 0x9D, 0xD0, 0x83};
inline constexpr size_t kCrc32Field = FFS_GUID_DEFINED_FIELDS_SIZE;  // after the section header
// A GUID-defined section whose authentication status is valid: its data is covered by a
// digest or signature (the CRC32 section's is a CRC).
inline constexpr uint16_t kGuidedAuthStatusValid = 0x02;

// The driver's file name (the Makefile's FFS_NAME), and the size of the identity block it reads
// at the base it was built for: an 8-byte address in its image (firmware/image/IdentityBlock.cpp).
inline constexpr Guid kDriverFileName = {0x13, 0x30, 0xE9, 0x9C, 0xAC, 0x35, 0xFA, 0x43,
                                         0xA5, 0x17, 0xA9, 0xD2, 0x80, 0x16, 0x41, 0x78};

// The name of the file --raw-at makes around the data it places.
inline constexpr Guid kRawAtFileName = {0x3B, 0x6A, 0x1D, 0x7C, 0x52, 0x0E, 0x9A, 0x4F,
                                        0x8B, 0x31, 0x6C, 0xD4, 0x27, 0xE5, 0x90, 0xA8};

}  // namespace fvpack
