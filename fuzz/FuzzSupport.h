// What the fuzz targets share: reading an input's fields, a scratch folder for the readers that
// take paths (as the tools hand them what the user named), and the trap a broken invariant ends
// in. A target is one file, fuzz/NAME.cpp with LLVMFuzzerTestOneInput, and one fuzz_target line
// in CMakeLists.txt; its seeds are in fuzz/corpus/NAME/.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fuzz {

using Bytes = std::vector<uint8_t>;

// A reader of an input's fields: a short input reads as zeros from where it ends.
class Reader {
 public:
  Reader(const uint8_t *Data, size_t Size) : Data_(Data), Size_(Size) {}
  uint8_t Byte() { return Offset_ < Size_ ? Data_[Offset_++] : 0; }
  uint16_t Word() {
    uint16_t Low = Byte();
    return static_cast<uint16_t>(Low | (Byte() << 8));
  }
  // Count bytes, or as many as are left.
  Bytes Take(size_t Count) {
    size_t Taken = std::min(Count, Size_ - Offset_);
    Bytes Out(Data_ + Offset_, Data_ + Offset_ + Taken);
    Offset_ += Taken;
    return Out;
  }
  bool AtEnd() const { return Offset_ >= Size_; }

 private:
  const uint8_t *Data_;
  size_t Size_;
  size_t Offset_ = 0;
};

// An invariant that does not hold: the target's name and what broke, then a crash that
// libFuzzer keeps the input of.
[[noreturn]] inline void Trap(const char *Target, const std::string &What) {
  std::fprintf(stderr, "%s-fuzzer: %s\n", Target, What.c_str());
  std::abort();
}

// A folder of this process's own, in memory where the machine has /dev/shm, removed when the
// process ends normally. Each input empties it first.
class Scratch {
 public:
  static Scratch &Get() {
    static Scratch Folder;
    return Folder;
  }
  // The folder, emptied.
  const std::filesystem::path &Fresh() {
    std::error_code Error;
    for (const auto &Entry : std::filesystem::directory_iterator(Root_, Error)) {
      std::filesystem::remove_all(Entry.path(), Error);
    }
    return Root_;
  }
  ~Scratch() {
    std::error_code Error;
    std::filesystem::remove_all(Root_, Error);
  }

 private:
  Scratch() {
    std::error_code Error;
    std::filesystem::path Base = std::filesystem::is_directory("/dev/shm", Error)
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    std::string Template = (Base / "smbios-fuzz-XXXXXX").string();
    if (::mkdtemp(Template.data()) == nullptr) {
      Trap("scratch", "cannot make a folder in " + Base.string());
    }
    Root_ = Template;
  }
  std::filesystem::path Root_;
};

inline void WriteBytes(const std::filesystem::path &File, const Bytes &Data) {
  std::ofstream Out(File, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Data.data()), static_cast<std::streamsize>(Data.size()));
  if (!Out) {
    Trap("scratch", "cannot write " + File.string());
  }
}

}  // namespace fuzz
