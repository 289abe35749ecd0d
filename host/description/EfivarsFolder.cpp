// The driver's variables as an efivarfs folder holds them: read, written, and put in place of
// the ones a description states.

#include "host/description/DescriptionReader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "firmware/DriverVariables.h"
#include "firmware/GuidText.h"
#include "host/Text.h"

namespace host {

using namespace description;

const std::vector<std::pair<std::u16string, EFI_GUID>> &DriverVariables() {
  static const std::vector<std::pair<std::u16string, EFI_GUID>> kVariables = [] {
    std::vector<std::pair<std::u16string, EFI_GUID>> Variables;
    for (const DRIVER_VARIABLE &Variable : DRIVER_VARIABLES) {
      Variables.emplace_back(Variable.Name, *Variable.Guid);
    }
    return Variables;
  }();
  return kVariables;
}

bool IsDriverVariable(const std::u16string &Name, const EFI_GUID &Guid) {
  for (const auto &[DriverName, DriverGuid] : DriverVariables()) {
    if (Name == DriverName && Guid == DriverGuid) {
      return true;
    }
  }
  return false;
}

std::string EfivarfsName(const std::u16string &Name, const EFI_GUID &Guid) {
  std::string Text = Utf8(Name) + "-" + GuidToString(Guid);
  // The GUID, the last 36 characters, in lower case.
  for (auto Character = Text.end() - 36; Character != Text.end(); Character++) {
    *Character = static_cast<char>(std::tolower(static_cast<unsigned char>(*Character)));
  }
  return Text;
}

namespace {

// Text with its characters from First on in lower case.
std::string LowerCase(std::string Text, size_t First = 0) {
  std::transform(Text.begin() + static_cast<long>(std::min(First, Text.size())), Text.end(),
                 Text.begin() + static_cast<long>(std::min(First, Text.size())),
                 [](unsigned char Letter) { return static_cast<char>(std::tolower(Letter)); });
  return Text;
}

// A file name with the GUID that ends it in lower case, as EfivarfsName writes it: the name part
// keeps its case, which the variable's name has.
std::string FoldGuid(const std::string &FileName) {
  return FileName.size() > GUID_TEXT_LENGTH
             ? LowerCase(FileName, FileName.size() - GUID_TEXT_LENGTH)
             : FileName;
}

}  // namespace

std::vector<DescribedVariable> LoadEfivarsFolder(const std::string &Folder,
                                                 EfivarsFolderFiles *Files) {
  std::error_code Error;
  if (!std::filesystem::is_directory(Folder, Error)) {
    Fail(Folder, "", "is not a folder that can be read");
  }
  // The folder's file names, each with its GUID in lower case, to its name.
  std::map<std::string, std::string> Folded;
  for (std::filesystem::directory_iterator Entry(Folder, Error), End; !Error && Entry != End;
       Entry.increment(Error)) {
    std::string Name = Entry->path().filename().string();
    Folded[FoldGuid(Name)] = Name;
  }
  EfivarsFolderFiles Found;
  std::set<std::string> Taken;
  std::vector<DescribedVariable> Variables;
  for (const auto &[Name, Guid] : DriverVariables()) {
    const std::string Proper = EfivarfsName(Name, Guid);
    std::filesystem::path File = std::filesystem::path(Folder) / Proper;
    bool Present = std::filesystem::exists(std::filesystem::symlink_status(File, Error));
    // The name with the GUID in another case: the same variable to the driver.
    auto Other = Folded.find(Proper);
    if (Other != Folded.end() && Other->second != Proper) {
      if (Present) {
        Fail(Folder, "",
             "holds two files for the variable " + Proper + ": " + Proper + " and " +
                 Other->second + " (the GUID in upper case)");
      }
      File = std::filesystem::path(Folder) / Other->second;
      Present = true;
      Found.ReadAs[Name] = Other->second;
    }
    if (Other != Folded.end()) {
      Taken.insert(Other->first);
    }
    // A file that is not there is a variable the machine does not hold; anything else at that
    // name must be readable.
    if (!Present) {
      continue;
    }
    DescribedVariable Variable = ReadEfivarfsFile(File, Folder, "");
    Variable.Name = Name;
    Variable.Guid = Guid;
    Variables.push_back(std::move(Variable));
  }
  if (Files != nullptr) {
    for (const auto &[Key, Name] : Folded) {
      if (Taken.count(Key) != 0) {
        continue;
      }
      // The global variables' GUID, PlatformLang's, is every firmware's: no slip to name.
      bool Near = false;
      for (const auto &[Variable, Guid] : DriverVariables()) {
        Near = Near || Name.rfind(Utf8(Variable) + "-", 0) == 0 ||
               (!(Guid == gEfiGlobalVariableGuid) &&
                LowerCase(Name).find(LowerCase(GuidToString(Guid))) != std::string::npos);
      }
      if (Near) {
        Found.NearMisses.push_back(Name);
      } else {
        Found.Others++;
      }
    }
    *Files = std::move(Found);
  }
  return Variables;
}

namespace {

// The file system type statfs reports for efivarfs (linux/magic.h).
constexpr uint32_t kEfivarfsMagic = 0xDE5E81E4;

// Bytes written to Descriptor in one write, and the descriptor closed; Refused words a failure.
template <typename Refusal>
void WriteWhole(int Descriptor, const std::vector<uint8_t> &Bytes, const std::string &File,
                Refusal Refused) {
  ssize_t Done = ::write(Descriptor, Bytes.data(), Bytes.size());
  int WriteErrno = Done < 0 ? errno : 0;
  if (::close(Descriptor) != 0 && WriteErrno == 0) {
    WriteErrno = errno;
  }
  if (WriteErrno != 0) {
    throw Refused("cannot be written", WriteErrno);
  }
  if (Done != static_cast<ssize_t>(Bytes.size())) {
    throw std::runtime_error(File + ": took " + std::to_string(Done) + " of its " +
                             std::to_string(Bytes.size()) + " bytes in one write");
  }
}

}  // namespace

std::vector<std::string> WriteEfivarsFolder(const std::string &Folder,
                                            const std::vector<DescribedVariable> &Variables) {
  std::error_code Error;
  std::filesystem::create_directories(Folder, Error);
  if (Error || !std::filesystem::is_directory(Folder, Error)) {
    throw std::runtime_error(Folder + ": cannot be made a folder" +
                             (Error ? ": " + Error.message() : ": something else is there"));
  }
  struct statfs Filesystem;
  const bool OnEfivarfs = ::statfs(Folder.c_str(), &Filesystem) == 0 &&
                          static_cast<uint32_t>(Filesystem.f_type) == kEfivarfsMagic;
  const mode_t Umask = ::umask(0);
  ::umask(Umask);
  std::vector<std::string> Written;
  for (const DescribedVariable &Variable : Variables) {
    const std::string File =
        (std::filesystem::path(Folder) / EfivarfsName(Variable.Name, Variable.Guid)).string();
    std::vector<uint8_t> Bytes = {
        static_cast<uint8_t>(Variable.Attributes), static_cast<uint8_t>(Variable.Attributes >> 8),
        static_cast<uint8_t>(Variable.Attributes >> 16),
        static_cast<uint8_t>(Variable.Attributes >> 24)};
    Bytes.insert(Bytes.end(), Variable.Data.begin(), Variable.Data.end());
    auto Refused = [&File](const char *What, int Errno) {
      return std::runtime_error(File + ": " + What + ": " +
                                std::error_code(Errno, std::generic_category()).message());
    };
    struct stat There;
    if (::lstat(File.c_str(), &There) == 0 && S_ISDIR(There.st_mode)) {
      throw Refused("cannot be opened for writing", EISDIR);
    }
    if (OnEfivarfs) {
      // efivarfs takes a variable as one write to its file and renames nothing; it holds no
      // links to follow, and none is followed.
      int Descriptor =
          ::open(File.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
      if (Descriptor < 0) {
        throw Refused("cannot be opened for writing", errno);
      }
      WriteWhole(Descriptor, Bytes, File, Refused);
    } else {
      // Elsewhere the bytes go to a file of our own, created afresh beside it, which then takes
      // the name: a link planted at the name is replaced, never written through, and a write
      // that fails leaves the file that was there.
      std::string Temporary = (std::filesystem::path(Folder) /
                               ("." + EfivarfsName(Variable.Name, Variable.Guid) + ".XXXXXX"))
                                  .string();
      int Descriptor = ::mkostemp(Temporary.data(), O_CLOEXEC);
      if (Descriptor < 0) {
        throw Refused("cannot be written (no file of our own beside it)", errno);
      }
      try {
        // The mode an ordinary create would give, rather than mkostemp's 0600.
        if (::fchmod(Descriptor, 0644 & ~Umask) != 0) {
          int Errno = errno;
          ::close(Descriptor);
          throw Refused("cannot be written", Errno);
        }
        WriteWhole(Descriptor, Bytes, File, Refused);
        if (::rename(Temporary.c_str(), File.c_str()) != 0) {
          throw Refused("cannot be put in place", errno);
        }
      } catch (...) {
        ::unlink(Temporary.c_str());
        throw;
      }
    }
    Written.push_back(File);
  }
  return Written;
}

void ReplaceDriverVariables(PlatformDescription &Description,
                            std::vector<DescribedVariable> Variables) {
  std::erase_if(Description.Variables, [](const DescribedVariable &Stated) {
    return IsDriverVariable(Stated.Name, Stated.Guid);
  });
  for (DescribedVariable &Variable : Variables) {
    Description.Variables.push_back(std::move(Variable));
  }
}

}  // namespace host
