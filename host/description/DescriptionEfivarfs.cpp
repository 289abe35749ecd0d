// The description reader's variable contents: bytes a variable holds, and efivarfs files.

#include "host/description/DescriptionReader.h"

#include <system_error>

#include "firmware/LittleEndian.h"
#include "host/Text.h"
#include "host/WholeFile.h"

namespace host::description {

void RequireData(const std::vector<uint8_t> &Data, const std::string &Path,
                 const std::string &Key) {
  // The firmware deletes a variable written with no data, so a store never holds one.
  if (Data.empty()) {
    Fail(Path, Key, "holds no bytes; a variable has at least one");
  }
}

// A file as Linux shows a variable under /sys/firmware/efi/efivars: the attributes as a
// little-endian UINT32, then the data. A fault is reported against Path and Key.
DescribedVariable ReadEfivarfsFile(const std::filesystem::path &File, const std::string &Path,
                                   const std::string &Key) {
  std::string Shown = "efivarfs file " + Quoted(File.string());
  std::error_code Error;
  if (!std::filesystem::is_regular_file(File, Error)) {
    Fail(Path, Key, Shown + (std::filesystem::exists(File, Error) ? " is not a regular file"
                                                                  : " cannot be read"));
  }
  std::vector<uint8_t> Bytes;
  if (ReadWholeFile(File.string(), Bytes) != FileProblem::None) {
    Fail(Path, Key, Shown + " cannot be read");
  }
  if (Bytes.size() < 4) {
    Fail(Path, Key, Shown + " is " + std::to_string(Bytes.size()) +
                        " bytes, shorter than the 4 bytes of attributes that start it");
  }
  DescribedVariable Variable;
  Variable.Attributes = ReadLe32(Bytes.data());
  Variable.Data.assign(Bytes.begin() + 4, Bytes.end());
  if (Variable.Data.empty()) {
    Fail(Path, Key, Shown + " holds the attributes but no data");
  }
  return Variable;
}

// A relative path is taken from the description's folder, so a description and its captured
// variables can move together.
DescribedVariable ReadEfivarfs(const json &Value, const std::string &Path, const std::string &Key) {
  std::string Text = ExpectString(Value, Path, Key, "the path of an efivarfs file");
  if (Text.empty()) {
    Fail(Path, Key, "expected the path of an efivarfs file, not an empty string");
  }
  std::filesystem::path File(Text);
  if (File.is_relative()) {
    File = std::filesystem::path(Path).parent_path() / File;
  }
  return ReadEfivarfsFile(File, Path, Key);
}

}  // namespace host::description
