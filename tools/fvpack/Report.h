// What fvpack info prints about an FFS file, a volume or a whole image: each item a line,
// indented by its depth, every checksum and the dependency expression checked, and the walk's
// stops; or one line an item for scripts (--format=lines).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/fvpack/FirmwareTree.h"

namespace fvpack {

// What info prints, the checks that did not hold, and where a walk stopped short.
struct Report {
  std::string Text;
  size_t Checked = 0;
  size_t Failed = 0;
  std::string Stopped;  // the first reason a walk stopped: the input cannot be walked whole
  void Line(int Indent, const std::string &What) { Text += std::string(Indent, ' ') + What + "\n"; }
  void Check(int Indent, const std::string &What, bool Holds, const std::string &Why = "") {
    Checked++;
    Failed += Holds ? 0 : 1;
    Line(Indent, What + (Holds ? ": ok" : ": WRONG" + (Why.empty() ? "" : " (" + Why + ")")));
  }
  void Stop(int Indent, const std::string &Why) {
    Line(Indent, "walk stopped: " + Why);
    if (Stopped.empty()) {
      Stopped = Why;
    }
  }
};

// A dependency expression, an opcode a line ("PUSH GUID (name)", "AND", ...), and the check
// that the core can evaluate it (no unknown opcode, no GUID cut short, an END and nothing after).
void DecodeDepex(const uint8_t *Data, size_t Size, int Indent, Report &Out);

// The whole tree: the lone file, or each volume with the gaps between them. First is the flash
// address of the image's first byte, for the heading.
void DescribeImage(const Image &Tree, const std::optional<uint64_t> &First, Report &Out);

// One line an item (KIND DEPTH OFFSET ADDRESS SIZE ...), and a "free" line after each FFS
// volume's files.
std::string Listing(const Image &Tree);

}  // namespace fvpack
