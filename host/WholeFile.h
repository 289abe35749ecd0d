// A file read whole, in pieces up to a limit, so that a device that never ends (/dev/zero) is
// refused rather than read until memory runs out. The one reader of whole files for the host
// library and the tools; each caller says in its own words what went wrong. Header-only
// (fvpack, which make image builds from firmware/ and tools/ alone, keeps a reader of its own.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace host {

enum class FileProblem {
  None,
  Folder,      // the path names a folder
  CannotOpen,  // it cannot be opened (errno says why)
  CannotRead,  // a read failed
  TooLarge,    // it holds more than the limit
};

// Path's bytes into Out (a std::string or a std::vector<uint8_t>), at most Limit of them; Out
// holds what was read before a problem.
template <typename Container>
FileProblem ReadWholeFile(const std::string &Path, Container &Out, size_t Limit = SIZE_MAX) {
  Out.clear();
  std::error_code Error;
  if (std::filesystem::is_directory(Path, Error)) {
    return FileProblem::Folder;
  }
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    return FileProblem::CannotOpen;
  }
  char Piece[1 << 16];
  while (File.read(Piece, sizeof(Piece)) || File.gcount() > 0) {
    Out.insert(Out.end(), Piece, Piece + File.gcount());
    if (Out.size() > Limit) {
      return FileProblem::TooLarge;
    }
  }
  return File.bad() ? FileProblem::CannotRead : FileProblem::None;
}

}  // namespace host
