#include "tools/fvpack/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fvpack {

Guid ParseGuid(const std::string &Text) {
  Guid Stored;
  if (!GuidFromText(Text.data(), Text.size(), Stored.data())) {
    throw UsageError("not a GUID: \"" + Text + "\" (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)");
  }
  return Stored;
}


// The most an input may hold: a whole flash image fits.
constexpr size_t kMostInputBytes = size_t{64} << 20;

// Read here rather than through host/WholeFile.h: the packer make image builds stands on
// firmware/ and tools/ alone, without host/ (tests/reproducible-image.sh builds it so).
Bytes ReadInput(const std::string &Path) {
  std::error_code Error;
  if (std::filesystem::is_directory(Path, Error)) {
    throw Unreadable(Path + ": is a folder, where a file is expected");
  }
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    throw Unreadable(Path + ": cannot be read");
  }
  // Read in pieces up to a limit, so a device that never ends (/dev/zero) is refused.
  Bytes Data;
  char Piece[1 << 16];
  while (File.read(Piece, sizeof(Piece)) || File.gcount() > 0) {
    Data.insert(Data.end(), Piece, Piece + File.gcount());
    if (Data.size() > kMostInputBytes) {
      throw Unreadable(Path + ": holds more than 64 MiB, more than a flash image");
    }
  }
  if (File.bad()) {
    throw Unreadable(Path + ": cannot be read");
  }
  return Data;
}

// Written to a temporary file of its own beside the output and renamed over it, so a failed run
// leaves no partial file. The temporary file is created anew (mkstemp: O_CREAT | O_EXCL, a name
// nobody chose before), so nothing planted in the folder (a link to a file elsewhere named like
// it) is written through; the rename replaces the output's name, a link there included, never
// what a link points at. The file gets the mode a new file gets (0666 less the umask).
// An output whose folder is missing is named before any work is done.
void CheckOutputFolder(const std::string &Path) {
  std::filesystem::path Folder = std::filesystem::path(Path).parent_path();
  std::error_code Error;
  if (!Folder.empty() && !std::filesystem::is_directory(Folder, Error)) {
    throw CannotWrite(Path + ": cannot be written: the folder " + Folder.string() +
                      (std::filesystem::exists(Folder, Error) ? " is not a folder"
                                                              : " does not exist"));
  }
}

void WriteOutput(const std::string &Path, const Bytes &Data) {
  CheckOutputFolder(Path);
  std::string Temporary = Path + ".XXXXXX";
  int Descriptor = mkstemp(Temporary.data());
  if (Descriptor < 0) {
    throw CannotWrite(Path + ": cannot be written (" + std::strerror(errno) + ")");
  }
  mode_t Mask = umask(0);
  umask(Mask);
  bool Written = fchmod(Descriptor, 0666 & ~Mask) == 0;
  for (size_t Done = 0; Written && Done < Data.size();) {
    ssize_t Count = write(Descriptor, Data.data() + Done, Data.size() - Done);
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    Written = Count > 0;
    Done += Written ? static_cast<size_t>(Count) : 0;
  }
  int Why = Written ? 0 : errno;
  Written = close(Descriptor) == 0 && Written;
  if (Written && std::rename(Temporary.c_str(), Path.c_str()) != 0) {
    Written = false;
  }
  if (!Written) {
    Why = Why != 0 ? Why : errno;
    unlink(Temporary.c_str());
    throw CannotWrite(Path + ": cannot be written (" + std::strerror(Why) + ")");
  }
}

}  // namespace fvpack
