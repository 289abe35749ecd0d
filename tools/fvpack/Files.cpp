#include "tools/fvpack/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/WholeFile.h"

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

Bytes ReadInput(const std::string &Path) {
  Bytes Data;
  switch (host::ReadWholeFile(Path, Data, kMostInputBytes)) {
    case host::FileProblem::None:
      return Data;
    case host::FileProblem::Folder:
      throw Unreadable(Path + ": is a folder, where a file is expected");
    case host::FileProblem::TooLarge:
      throw Unreadable(Path + ": holds more than 64 MiB, more than a flash image");
    case host::FileProblem::CannotRead:
      break;
  }
  throw Unreadable(Path + ": cannot be read");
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
