#include "host/table/DumpWriter.h"

#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <optional>
#include <stdexcept>

#include "firmware/SmbiosLayout.h"
#include "host/table/SmbiosWalk.h"

extern char **environ;

namespace host {

namespace {

// The 64-bit entry point, as dmidecode reads it from the start of a dump.
constexpr size_t kEntryPointLength = sizeof(SMBIOS_30_ENTRY_POINT);
// dmidecode takes the table from this offset of the dump and insists the entry point's
// table-address field says so.
constexpr size_t kTableOffset = 0x20;

std::string Describe(size_t Position, const SmbiosStructure &Structure) {
  std::string Text = "structure " + std::to_string(Position);
  if (!Structure.empty()) {
    Text += " (type " + std::to_string(Structure[0]) + ")";
  }
  return Text;
}

[[noreturn]] void Refuse(size_t Position, const SmbiosStructure &Structure,
                         const std::string &What) {
  throw std::invalid_argument("SMBIOS table: " + Describe(Position, Structure) + " " + What);
}

void CheckStructure(size_t Position, const SmbiosStructure &Structure) {
  StructureExtent Extent = MeasureStructure(Structure.data(), Structure.size());
  switch (Extent.Fault) {
    case StructureFault::NoHeader:
      Refuse(Position, Structure,
             "is " + std::to_string(Structure.size()) + " bytes, shorter than a structure header");
    case StructureFault::ShortLength:
      Refuse(Position, Structure,
             "declares a " + std::to_string(Extent.Length) +
                 "-byte formatted area, shorter than its header");
    case StructureFault::PastEnd:
    case StructureFault::NoRoomForStrings:
      Refuse(Position, Structure,
             "has no room for the string set's double NUL after its " +
                 std::to_string(Extent.Length) + "-byte formatted area");
    case StructureFault::NoDoubleNul:
      Refuse(Position, Structure, "does not end with a double NUL");
    case StructureFault::None:
      break;
  }
  // A reader takes the structure to end at its first double NUL.
  if (Extent.Size != Structure.size()) {
    Refuse(Position, Structure,
           "has a double NUL at byte " + std::to_string(Extent.StringsEnd) + " but is " +
               std::to_string(Structure.size()) +
               " bytes long: an empty string ends the set there");
  }
}

// Where dmidecode lives: the caller's PATH first, then the sbin folders a non-root PATH lacks.
std::optional<std::string> FindDmidecode() {
  std::vector<std::string> Folders;
  if (const char *Path = std::getenv("PATH")) {
    std::string Text = Path;
    size_t Start = 0;
    while (Start <= Text.size()) {
      size_t Colon = Text.find(':', Start);
      if (Colon == std::string::npos) {
        Colon = Text.size();
      }
      // An empty entry would mean the working folder; a test's working folder is no place to
      // pick up a tool from.
      if (Colon > Start) {
        Folders.push_back(Text.substr(Start, Colon - Start));
      }
      Start = Colon + 1;
    }
  }
  Folders.push_back("/usr/sbin");
  Folders.push_back("/sbin");
  for (const std::string &Folder : Folders) {
    std::string Candidate = Folder + "/dmidecode";
    struct stat Info;
    if (stat(Candidate.c_str(), &Info) == 0 && S_ISREG(Info.st_mode) &&
        access(Candidate.c_str(), X_OK) == 0) {
      return Candidate;
    }
  }
  return std::nullopt;
}

std::string Joined(const std::vector<std::string> &Arguments) {
  std::string Text;
  for (const std::string &Argument : Arguments) {
    Text += (Text.empty() ? "" : " ") + Argument;
  }
  return Text;
}

// Closes both ends of the pipes on every way out of RunDmidecodeCaptured.
struct Pipe {
  int Fd[2] = {-1, -1};
  ~Pipe() {
    for (int &End : Fd) {
      if (End >= 0) {
        close(End);
      }
    }
  }
  void CloseEnd(int Which) {
    if (Fd[Which] >= 0) {
      close(Fd[Which]);
      Fd[Which] = -1;
    }
  }
};

}  // namespace

std::vector<uint8_t> BuildStructureTable(const std::vector<SmbiosStructure> &Structures,
                                         uint16_t EndHandle) {
  std::vector<uint8_t> Table;
  for (size_t Position = 0; Position < Structures.size(); Position++) {
    CheckStructure(Position, Structures[Position]);
    Table.insert(Table.end(), Structures[Position].begin(), Structures[Position].end());
  }
  const uint8_t EndOfTable[] = {SMBIOS_TYPE_END_OF_TABLE, sizeof(SMBIOS_STRUCTURE_HEADER),
                                static_cast<uint8_t>(EndHandle & 0xFF),
                                static_cast<uint8_t>(EndHandle >> 8), 0x00, 0x00};
  Table.insert(Table.end(), std::begin(EndOfTable), std::end(EndOfTable));
  return Table;
}

std::vector<uint8_t> BuildDmidecodeDump(const std::vector<uint8_t> &StructureTable, uint8_t Major,
                                        uint8_t Minor) {
  if (StructureTable.size() > std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("SMBIOS table of " + std::to_string(StructureTable.size()) +
                            " bytes does not fit the entry point's 32-bit size field");
  }
  SMBIOS_30_ENTRY_POINT Point = {};
  std::memcpy(Point.AnchorString, "_SM3_", sizeof(Point.AnchorString));
  Point.EntryPointLength = kEntryPointLength;
  Point.MajorVersion = Major;
  Point.MinorVersion = Minor;
  Point.DocRev = 0;
  Point.EntryPointRevision = 1;  // the 3.0 layout
  // The host is little-endian, as the table is.
  Point.StructureTableMaximumSize = static_cast<uint32_t>(StructureTable.size());
  Point.StructureTableAddress = kTableOffset;
  std::vector<uint8_t> Dump(kTableOffset, 0);
  std::memcpy(Dump.data(), &Point, sizeof(Point));
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < kEntryPointLength; Index++) {
    Sum = static_cast<uint8_t>(Sum + Dump[Index]);
  }
  Dump[offsetof(SMBIOS_30_ENTRY_POINT, EntryPointStructureChecksum)] =
      static_cast<uint8_t>(0x100 - Sum);
  Dump.insert(Dump.end(), StructureTable.begin(), StructureTable.end());
  return Dump;
}

void WriteFile(const std::string &Path, const std::vector<uint8_t> &Bytes) {
  auto Fail = [&Path](const char *What, int Error) {
    throw std::runtime_error("cannot " + std::string(What) + " " + Path + ": " +
                             std::strerror(Error));
  };
  std::FILE *File = std::fopen(Path.c_str(), "wb");
  if (File == nullptr) {
    Fail("create", errno);
  }
  errno = 0;
  size_t Written = Bytes.empty() ? 0 : std::fwrite(Bytes.data(), 1, Bytes.size(), File);
  int WriteError = Written == Bytes.size() ? 0 : (errno != 0 ? errno : EIO);
  // A full disk often shows only when the buffer is flushed, so fclose's answer counts too.
  int CloseError = std::fclose(File) == 0 ? 0 : errno;
  if (WriteError != 0 || CloseError != 0) {
    Fail("write", WriteError != 0 ? WriteError : CloseError);
  }
}

TemporaryFile::TemporaryFile(const std::string &Stem, const std::vector<uint8_t> &Bytes) {
  std::string Pattern =
      (std::filesystem::temp_directory_path() / (Stem + "-XXXXXX.bin")).string();
  int Descriptor = mkstemps(Pattern.data(), 4);
  if (Descriptor < 0) {
    throw std::runtime_error("cannot create a temporary file like " + Pattern + ": " +
                             std::strerror(errno));
  }
  Path_ = Pattern;
  size_t Done = 0;
  while (Done < Bytes.size()) {
    ssize_t Written = write(Descriptor, Bytes.data() + Done, Bytes.size() - Done);
    if (Written < 0 && errno == EINTR) {
      continue;
    }
    if (Written <= 0) {
      int Error = Written < 0 ? errno : EIO;
      close(Descriptor);
      std::remove(Path_.c_str());
      throw std::runtime_error("cannot write " + Path_ + ": " + std::strerror(Error));
    }
    Done += static_cast<size_t>(Written);
  }
  if (close(Descriptor) != 0) {
    int Error = errno;
    std::remove(Path_.c_str());
    throw std::runtime_error("cannot write " + Path_ + ": " + std::strerror(Error));
  }
}

TemporaryFile::~TemporaryFile() { std::remove(Path_.c_str()); }

void WriteSysfsTables(const std::string &Folder, const std::vector<uint8_t> &Dump) {
  // A dump of ours: the 64-bit entry point at 0, the table at kTableOffset.
  constexpr size_t LengthAt = offsetof(SMBIOS_30_ENTRY_POINT, EntryPointLength);
  if (Dump.size() < kTableOffset || Dump[LengthAt] > kTableOffset) {
    throw std::runtime_error("no SMBIOS table to write into " + Folder);
  }
  const std::filesystem::path Tables = std::filesystem::path(Folder) / "dmi" / "tables";
  std::error_code Error;
  std::filesystem::create_directories(Tables, Error);
  if (Error) {
    throw std::runtime_error("cannot make the folder " + Tables.string() + ": " +
                             Error.message());
  }
  WriteFile((Tables / "smbios_entry_point").string(),
            std::vector<uint8_t>(Dump.begin(), Dump.begin() + Dump[LengthAt]));
  WriteFile((Tables / "DMI").string(),
            std::vector<uint8_t>(Dump.begin() + kTableOffset, Dump.end()));
}

DmidecodeRun RunDmidecodeCaptured(const std::string &DumpPath,
                                  const std::vector<std::string> &ExtraArgs) {
  std::optional<std::string> Program = FindDmidecode();
  if (!Program) {
    throw std::runtime_error("dmidecode not found; run make deps");
  }
  std::vector<std::string> Arguments = {*Program, "--from-dump", DumpPath};
  Arguments.insert(Arguments.end(), ExtraArgs.begin(), ExtraArgs.end());
  std::vector<char *> Argv;
  for (std::string &Argument : Arguments) {
    Argv.push_back(Argument.data());
  }
  Argv.push_back(nullptr);

  auto Fail = [&Arguments](const std::string &What) {
    throw std::runtime_error("cannot run " + Joined(Arguments) + ": " + What);
  };
  // Close-on-exec keeps the child from holding a copy of the read ends (and of the write ends
  // once dup2 has put them on 1 and 2), so reading sees end-of-file when dmidecode exits.
  Pipe Out, Err;
  if (pipe2(Out.Fd, O_CLOEXEC) != 0 || pipe2(Err.Fd, O_CLOEXEC) != 0) {
    Fail(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&Actions, Out.Fd[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&Actions, Err.Fd[1], STDERR_FILENO);
  pid_t Child = -1;
  int SpawnError = posix_spawn(&Child, Program->c_str(), &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  if (SpawnError != 0) {
    Fail(std::strerror(SpawnError));
  }
  Out.CloseEnd(1);
  Err.CloseEnd(1);

  // Both streams at once: a child that fills one pipe while we wait on the other would stall.
  DmidecodeRun Run;
  pollfd Polled[2] = {{Out.Fd[0], POLLIN, 0}, {Err.Fd[0], POLLIN, 0}};
  std::string *Sinks[2] = {&Run.Stdout, &Run.Stderr};
  int Open = 2;
  int PollError = 0;
  while (Open > 0) {
    if (poll(Polled, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      // Closing our ends makes a child still writing fail rather than wait for us forever.
      PollError = errno;
      Out.CloseEnd(0);
      Err.CloseEnd(0);
      break;
    }
    for (int Index = 0; Index < 2; Index++) {
      if (Polled[Index].fd < 0 || Polled[Index].revents == 0) {
        continue;
      }
      char Buffer[4096];
      ssize_t Got = read(Polled[Index].fd, Buffer, sizeof(Buffer));
      if (Got > 0) {
        Sinks[Index]->append(Buffer, static_cast<size_t>(Got));
      } else if (Got == 0 || errno != EINTR) {
        Polled[Index].fd = -1;
        Open--;
      }
    }
  }

  int Status = 0;
  while (waitpid(Child, &Status, 0) < 0) {
    if (errno != EINTR) {
      Fail(std::string("waitpid: ") + std::strerror(errno));
    }
  }
  if (PollError != 0) {
    Fail(std::string("poll: ") + std::strerror(PollError));
  }
  if (!WIFEXITED(Status)) {
    Fail(WIFSIGNALED(Status) ? "ended by signal " + std::to_string(WTERMSIG(Status))
                             : "ended abnormally");
  }
  Run.ExitCode = WEXITSTATUS(Status);
  return Run;
}

std::string RunDmidecode(const std::string &DumpPath, const std::vector<std::string> &ExtraArgs) {
  DmidecodeRun Run = RunDmidecodeCaptured(DumpPath, ExtraArgs);
  if (Run.ExitCode != 0) {
    std::string Command = "dmidecode --from-dump " + DumpPath;
    if (!ExtraArgs.empty()) {
      Command += " " + Joined(ExtraArgs);
    }
    std::string Said = Run.Stderr;
    while (!Said.empty() && (Said.back() == '\n' || Said.back() == ' ')) {
      Said.pop_back();
    }
    throw std::runtime_error(Command + " exited with status " + std::to_string(Run.ExitCode) +
                             (Said.empty() ? std::string() : ": " + Said));
  }
  std::cerr << Run.Stderr;
  return Run.Stdout;
}

}  // namespace host
