// What one run of fvpack reads and writes, and how it fails: the inputs read whole up to the
// size of a flash image, the output written only when everything checked out.
#pragma once

#include <stdexcept>
#include <string>

#include "tools/fvpack/FirmwareTree.h"

namespace fvpack {

// A usage error: exit status 2, with the usage line.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An input that cannot be read or used (what it holds, or an edit that does not fit): exit
// status 2.
using Refused = Unusable;
using Unreadable = Unusable;

// The output cannot be written: exit status 1.
class CannotWrite : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A GUID as XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX, either case; UsageError for anything else.
Guid ParseGuid(const std::string &Text);

// The file at Path whole; Unreadable for a folder, a file that cannot be read or one larger
// than 64 MiB (a device that never ends among them).
Bytes ReadInput(const std::string &Path);

// CannotWrite when the folder Path is to be written in is missing or no folder: named before
// any work is done.
void CheckOutputFolder(const std::string &Path);

// Data as the file Path, whole or not at all; CannotWrite when it cannot be written.
void WriteOutput(const std::string &Path, const Bytes &Data);

}  // namespace fvpack
