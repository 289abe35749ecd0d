/*
 * Measures, splits and walks SMBIOS structures in raw bytes. WalkStructures gives MeasureStructure
 * the bytes left at each offset and moves on by the size it measured, until the bytes run out, a
 * structure is not whole or an accepted end-of-table structure is passed. StructureStrings works
 * apart from the walk, within the bounds its caller gives.
 */
#include "host/table/SmbiosWalk.h"

#include <algorithm>

#include "firmware/SmbiosLayout.h"

namespace host {

namespace {

using Header = SMBIOS_STRUCTURE_HEADER;
constexpr size_t kHeaderSize = sizeof(Header);
constexpr uint8_t kEndOfTable = SMBIOS_TYPE_END_OF_TABLE;

}  // namespace

StructureExtent MeasureStructure(const uint8_t *Bytes, size_t Available) {
  StructureExtent Extent;
  if (Available < kHeaderSize) {
    Extent.Fault = StructureFault::NoHeader;
    return Extent;
  }
  constexpr size_t HandleAt = offsetof(Header, Handle);
  Extent.Type = Bytes[offsetof(Header, Type)];
  Extent.Length = Bytes[offsetof(Header, Length)];
  // Built from single bytes, so neither alignment nor the host's byte order matters: 34 12 reads
  // as 0x1234.
  Extent.Handle = static_cast<uint16_t>(Bytes[HandleAt] | Bytes[HandleAt + 1] << 8);
  if (Extent.Length < kHeaderSize) {
    Extent.Fault = StructureFault::ShortLength;
    return Extent;
  }
  if (Extent.Length > Available) {
    Extent.Fault = StructureFault::PastEnd;
    return Extent;
  }
  if (Extent.Length + size_t{2} > Available) {
    Extent.Fault = StructureFault::NoRoomForStrings;
    return Extent;
  }
  // The search starts at Length itself, so a set without strings closes at once: Length 4 with
  // zeros at 4 and 5 gives StringsEnd 4 and Size 6.
  for (size_t Offset = Extent.Length; Offset + 1 < Available; Offset++) {
    if (Bytes[Offset] == 0 && Bytes[Offset + 1] == 0) {
      Extent.Fault = StructureFault::None;
      Extent.StringsEnd = Offset;
      Extent.Size = Offset + 2;
      return Extent;
    }
  }
  Extent.Fault = StructureFault::NoDoubleNul;
  return Extent;
}

std::vector<std::string> StructureStrings(const uint8_t *Bytes, size_t From, size_t Limit,
                                          size_t *Stop) {
  std::vector<std::string> Strings;
  size_t Offset = From;
  while (Offset < Limit && Bytes[Offset] != 0) {
    size_t Start = Offset;
    while (Offset < Limit && Bytes[Offset] != 0) {
      Offset++;
    }
    Strings.emplace_back(reinterpret_cast<const char *>(Bytes + Start), Offset - Start);
    // A string cut off by Limit has no NUL to step over, so Offset stays at Limit.
    if (Offset < Limit) {
      Offset++;  // past the string's NUL
    }
  }
  if (Stop != nullptr) {
    *Stop = Offset;
  }
  return Strings;
}

TableWalk WalkStructures(const uint8_t *Table, size_t Size,
                         const std::function<void(size_t, const StructureExtent &)> &Visit,
                         bool StopAtEndOfTable) {
  TableWalk Walk;
  while (Walk.End < Size) {
    StructureExtent Extent = MeasureStructure(Table + Walk.End, Size - Walk.End);
    if (!Extent.Whole()) {
      Walk.Broken = true;
      Walk.Stopped = Extent;
      return Walk;
    }
    Visit(Walk.End, Extent);
    Walk.Structures++;
    Walk.Largest = std::max(Walk.Largest, Extent.Size);
    // A whole structure takes at least 6 bytes, so each round moves forward and the loop ends.
    Walk.End += Extent.Size;
    if (Extent.Type == kEndOfTable && StopAtEndOfTable) {
      Walk.EndOfTable = true;
      return Walk;
    }
  }
  return Walk;
}

}  // namespace host
