// boot-check os-files' reading of an OS boot's serial log, as verify --os-files and os-verify
// read init's part too: the input is the log; the guest's files are written under "guest" in a
// scratch folder, as os-files writes them, and what init wrote through efivarfs is read back.
// Whatever the guest printed, nothing may appear outside "guest", and under it only files
// KIND/NAME of the kinds init prints. A log that cannot be used is an InputError; any other
// exception escapes and is a finding.

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "tools/boot-check/BootLog.h"
#include "tools/boot-check/OsView.h"

namespace {

// The kinds boot/os/init prints.
constexpr const char *kKinds[] = {"dmi-tables", "dmi-id",          "efivars",
                                  "staged",     "efivars-written", "factory"};

// Every entry of the scratch folder is "guest", a kind's folder in it, or a file in one.
void CheckWhatWasWritten(const std::filesystem::path &Root) {
  std::error_code Error;
  for (auto Entry = std::filesystem::recursive_directory_iterator(Root, Error);
       !Error && Entry != std::filesystem::recursive_directory_iterator();
       Entry.increment(Error)) {
    const std::filesystem::path Relative = Entry->path().lexically_relative(Root);
    std::vector<std::string> Parts(Relative.begin(), Relative.end());
    const bool Link = Entry->is_symlink();
    bool Fits = !Link && !Parts.empty() && Parts[0] == "guest" && Parts.size() <= 3;
    if (Fits && Parts.size() == 1) {
      Fits = Entry->is_directory();
    } else if (Fits && Parts.size() >= 2) {
      Fits = std::find(std::begin(kKinds), std::end(kKinds), Parts[1]) != std::end(kKinds) &&
             (Parts.size() == 2 ? Entry->is_directory() : Entry->is_regular_file());
    }
    if (!Fits) {
      fuzz::Trap("os-files", "wrote " + Relative.string() + ", outside guest/KIND/NAME");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::filesystem::path &Root = fuzz::Scratch::Get().Fresh();
  std::istringstream Text(std::string(reinterpret_cast<const char *>(Data), Size));
  try {
    bootcheck::BootLog Log = bootcheck::ReadLog(Text, "serial.log");
    (void)bootcheck::OsWrites(Log);
    bootcheck::WriteOsFiles(Log, (Root / "guest").string());
  } catch (const bootcheck::InputError &) {
  }
  CheckWhatWasWritten(Root);
  return 0;
}
