// Walking SMBIOS structures as a reader of the table does: a structure is its 4-byte header
// (type, length, handle), the rest of its formatted area, then its string set, which ends at
// the first double NUL at or after the end of the formatted area; the next structure starts
// right after that double NUL. Every host part that takes structures apart (the producer, the
// dump writer, the conformance check, boot-check, the record reports) walks with this, so they
// all agree on where a structure ends and on what a cut-short or malformed one is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

// How the bytes at a structure's start measure up, in the order they are checked.
enum class StructureFault {
  None,              // a whole structure: formatted area and string set, double NUL included
  NoHeader,          // fewer than the 4 bytes of a header
  ShortLength,       // the Length field is below 4, the size of the header itself
  PastEnd,           // the formatted area runs past the bytes there are
  NoRoomForStrings,  // the formatted area fits, but not the double NUL after it
  NoDoubleNul,       // no double NUL after the formatted area within the bytes there are
};

// One structure as measured at its start. Type, Length and Handle are read from the header
// whenever there is one (every fault but NoHeader), zero otherwise; StringsEnd and Size are set
// only for a whole structure (Fault None) and are zero otherwise.
struct StructureExtent {
  StructureFault Fault = StructureFault::NoHeader;
  uint8_t Type = 0;
  uint8_t Length = 0;   // the formatted area, header included
  uint16_t Handle = 0;
  size_t StringsEnd = 0;  // the offset of the first NUL of the double NUL closing the set
  size_t Size = 0;        // the whole structure: StringsEnd + 2

  bool Whole() const { return Fault == StructureFault::None; }
};

// Measures the structure at Bytes, reading none of the Available bytes beyond.
StructureExtent MeasureStructure(const uint8_t *Bytes, size_t Available);

// The strings a reader finds in a set that starts at From: each runs up to its NUL, and the set
// ends at the first NUL that ends no string (an empty string, or the double NUL's second byte)
// or at Limit. Nothing at or past Limit is read; a string Limit cuts short is kept as far as it
// goes. *Stop, when given, is the offset where reading stopped: below the set's StringsEnd only
// when an empty string ended the set early.
std::vector<std::string> StructureStrings(const uint8_t *Bytes, size_t From, size_t Limit,
                                          size_t *Stop = nullptr);

// How a walk over a table went.
struct TableWalk {
  size_t Structures = 0;  // whole structures walked, an end-of-table structure included
  size_t Largest = 0;     // the largest whole structure's Size
  size_t End = 0;         // the offset after the last whole structure walked
  bool EndOfTable = false;  // the walk ended at a type 127 structure
  // The walk stopped at a structure that is not whole, at End; Stopped is its measure.
  bool Broken = false;
  StructureExtent Stopped;
};

// Walks the Size bytes at Table from their start, calling Visit(Offset, Extent) for each whole
// structure in order. The walk stops after a type 127 structure when StopAtEndOfTable is set,
// at the first structure that is not whole (reported in Stopped, Visit not called for it), or
// when the bytes are used up.
TableWalk WalkStructures(const uint8_t *Table, size_t Size,
                         const std::function<void(size_t, const StructureExtent &)> &Visit,
                         bool StopAtEndOfTable = true);

}  // namespace host
