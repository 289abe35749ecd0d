// Records as a test lays them out, their formatted area and their strings, and the changes a
// test makes to one record of a table of them: the six types the driver publishes, in its order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "firmware/SmbiosLayout.h"
#include "host/table/SmbiosWalk.h"

namespace host::testing {

// A record as its formatted area and its strings; an empty string is written as one, so the
// bytes show exactly what a producer that kept it would hold.
struct Layout {
  std::vector<uint8_t> Formatted;
  std::vector<std::string> Strings;

  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> Out = Formatted;
    for (const std::string &Text : Strings) {
      Out.insert(Out.end(), Text.begin(), Text.end());
      Out.push_back(0);
    }
    if (Strings.empty()) {
      Out.push_back(0);
    }
    Out.push_back(0);
    return Out;
  }
  // Cuts or pads (with zeros) the formatted area to Length and states that length.
  void Resize(size_t Length) {
    Formatted.resize(Length, 0x00);
    Formatted[offsetof(SMBIOS_STRUCTURE_HEADER, Length)] = static_cast<uint8_t>(Length);
  }

  // The formatted area and the strings a reader finds in a whole structure.
  static Layout Of(const std::vector<uint8_t> &Structure) {
    StructureExtent Extent = MeasureStructure(Structure.data(), Structure.size());
    return {std::vector<uint8_t>(Structure.begin(), Structure.begin() + Extent.Length),
            StructureStrings(Structure.data(), Extent.Length, Extent.StringsEnd)};
  }
};

// Where each type stands in a table of the driver's six.
enum : size_t { kBios, kSystem, kBoard, kChassis, kOem, kLanguage };

using Change = std::function<void(std::vector<Layout> &)>;

inline Change SetByte(size_t Record, size_t Offset, uint8_t Value) {
  return [=](std::vector<Layout> &Table) { Table[Record].Formatted[Offset] = Value; };
}

inline Change SetString(size_t Record, size_t Number, const std::string &Text) {
  return [=](std::vector<Layout> &Table) { Table[Record].Strings[Number - 1] = Text; };
}

inline Change Resize(size_t Record, size_t Length) {
  return [=](std::vector<Layout> &Table) { Table[Record].Resize(Length); };
}

inline Change SetBytes(size_t Record, size_t Offset, size_t Count, uint8_t Value) {
  return [=](std::vector<Layout> &Table) {
    std::fill_n(Table[Record].Formatted.begin() + static_cast<std::ptrdiff_t>(Offset), Count,
                Value);
  };
}

inline Change Both(Change First, Change Second) {
  return [=](std::vector<Layout> &Table) {
    First(Table);
    Second(Table);
  };
}

}  // namespace host::testing
