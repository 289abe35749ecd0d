// The tables smbios-check and smbios-sim --check read: a dmidecode dump, or a folder laid out
// as Linux's /sys/firmware/dmi/tables, read as streams from a path; and the report of findings
// and the summary line they print for each path.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <stdexcept>

#include "host/table/Conformance.h"
#include "host/WholeFile.h"
#include "host/table/ConformanceRecord.h"

namespace host {

using conformance::SplitDump;

namespace {

// The most a file may hold to be read: an SMBIOS table is some kilobytes, and the length fields
// of its entry points stop at 64 KiB (2.x) and 4 GiB (3.x); this keeps a wrong path (a disk
// image, /dev/zero) from being read for ever.
constexpr size_t kLargestFile = 64 << 20;

// A file's bytes; what cannot be read throws std::invalid_argument naming the file, and so does
// an empty one unless it MayBeEmpty. Read as a stream: the files of /sys/firmware/dmi/tables do
// not say their size.
std::vector<uint8_t> ReadWhole(const std::filesystem::path &Path, bool MayBeEmpty = false) {
  std::vector<uint8_t> Bytes;
  switch (ReadWholeFile(Path.string(), Bytes, kLargestFile)) {
    case FileProblem::None:
      break;
    case FileProblem::Folder:
      throw std::invalid_argument(Path.string() + " is a folder, where a file is expected");
    case FileProblem::CannotOpen:
      throw std::invalid_argument("cannot read " + Path.string() + ": " + std::strerror(errno));
    case FileProblem::TooLarge:
      throw std::invalid_argument(Path.string() + " holds more than " +
                                  std::to_string(kLargestFile >> 20) +
                                  " MiB, too much for an SMBIOS table");
    case FileProblem::CannotRead:
      throw std::invalid_argument("cannot read " + Path.string());
  }
  if (Bytes.empty() && !MayBeEmpty) {
    throw std::invalid_argument(Path.string() + " is empty");
  }
  return Bytes;
}

}  // namespace

SmbiosTableBytes ReadTable(const std::string &Path) {
  std::error_code Error;
  if (!std::filesystem::is_directory(Path, Error)) {
    std::vector<uint8_t> Dump = ReadWhole(Path);
    try {
      return SplitDump(Dump);
    } catch (const std::invalid_argument &Problem) {
      throw std::invalid_argument(Path + " is not an SMBIOS dump: " + Problem.what());
    }
  }
  std::filesystem::path Folder(Path);
  for (const char *Name : {"smbios_entry_point", "DMI"}) {
    if (!std::filesystem::exists(Folder / Name, Error)) {
      throw std::invalid_argument(Path +
                                  " is a folder without " + Name +
                                  " (a folder laid out as /sys/firmware/dmi/tables holds "
                                  "smbios_entry_point and DMI)");
    }
  }
  SmbiosTableBytes Read;
  Read.FromFolder = true;
  Read.EntryPoint = ReadWhole(Folder / "smbios_entry_point");
  // An entry point that gives the table no bytes has an empty DMI beside it: what that means is
  // the check's to say, as it is for the same entry point in a dump.
  Read.Table = ReadWhole(Folder / "DMI", true);
  return Read;
}

TableReport CheckTable(const std::string &Path, const SmbiosTableBytes &Read) {
  try {
    return CheckEntryPoint(Read.EntryPoint, Read.Table, Read.FromFolder);
  } catch (const std::invalid_argument &Problem) {
    throw std::invalid_argument(Path +
                                (Read.FromFolder ? " holds no SMBIOS table: "
                                                 : " is not an SMBIOS dump: ") +
                                Problem.what());
  }
}

TableReport CheckPath(const std::string &Path) { return CheckTable(Path, ReadTable(Path)); }

int ReportConformance(const std::vector<std::string> &Paths, bool Strict, std::ostream &Out,
                      std::ostream &Err, const std::string &Program) {
  int Status = 0;
  for (const std::string &Path : Paths) {
    TableReport Report;
    try {
      Report = CheckPath(Path);
    } catch (const std::exception &Problem) {
      Err << Program << ": " << Problem.what() << "\n";
      Status = 2;
      continue;
    }
    size_t Warnings = 0;
    for (const Finding &Found : Report.Findings) {
      Out << Found.Text() << "\n";
      Warnings += Found.IsViolation() ? 0 : 1;
    }
    size_t ViolationCount = Report.Findings.size() - Warnings;
    Out << Path << ": SMBIOS " << int{Report.Major} << "." << int{Report.Minor} << " ("
        << Report.Anchor << " entry point), "
        << Plural(Report.Structures, "structure", "structures") << ": "
        << Plural(ViolationCount, "violation", "violations") << ", "
        << Plural(Warnings, "warning", "warnings") << "\n";
    if (ViolationCount != 0 || (Strict && Warnings != 0)) {
      Status = std::max(Status, 1);
    }
  }
  return Status;
}

}  // namespace host
