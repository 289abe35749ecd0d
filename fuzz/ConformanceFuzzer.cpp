// The conformance check as smbios-check runs it, on a dmidecode dump and on the two files Linux
// shows in /sys/firmware/dmi/tables. The input is a dump: the entry point at offset 0 and the
// table at the address it states.
//
// Each input is checked three ways, each through the files smbios-check reads:
//   - as the dump it is;
//   - as the same table shown by Linux, when the kernel would take its entry point (anchor,
//     length and checksums right, the table inside the dump): smbios_entry_point the entry
//     point's bytes of the length it states, DMI the table it describes (2.x: its length;
//     3.x: up to its end-of-table structure within the maximum size, or trimmed at a
//     structure it cannot walk, as Linux trims it). The verdict (the exit status, with and
//     without --strict) must be the dump's;
//   - as a folder copied by hand: smbios_entry_point the bytes the entry point states (or the
//     whole input), DMI what follows them. No invariant: that these are read without a fault.

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "host/Conformance.h"
#include "host/SmbiosWalk.h"

namespace {

using fuzz::Bytes;

struct Verdict {
  int Status = 0;        // smbios-check's exit status
  int StrictStatus = 0;  // with --strict
  std::string Shown;     // the findings, or why it cannot be read

  bool operator==(const Verdict &Other) const {
    return Status == Other.Status && StrictStatus == Other.StrictStatus;
  }
};

// What smbios-check PATH answers, worked out as it does: 2 for a path that cannot be read as a
// table, 1 for a violation (with --strict, for a warning too), else 0.
Verdict Judge(const std::filesystem::path &Path) {
  Verdict Out;
  try {
    host::TableReport Report = host::CheckPath(Path.string());
    bool Violation = false, Warning = false;
    for (const host::Finding &Found : Report.Findings) {
      Out.Shown += Found.Text() + "\n";
      (Found.IsViolation() ? Violation : Warning) = true;
    }
    Out.Status = Violation ? 1 : 0;
    Out.StrictStatus = Violation || Warning ? 1 : 0;
  } catch (const std::invalid_argument &Problem) {
    Out.Shown = std::string(Problem.what()) + "\n";
    Out.Status = Out.StrictStatus = 2;
  }
  return Out;
}

uint64_t Le(const Bytes &Data, size_t Offset, size_t Width) {
  uint64_t Value = 0;
  for (size_t Index = Width; Index > 0; Index--) {
    Value = Value << 8 | Data[Offset + Index - 1];
  }
  return Value;
}

bool SumsToZero(const Bytes &Data, size_t From, size_t Count) {
  uint8_t Total = 0;
  for (size_t Index = From; Index < From + Count; Index++) {
    Total = static_cast<uint8_t>(Total + Data[Index]);
  }
  return Total == 0;
}

struct SysfsFiles {
  Bytes EntryPoint;
  Bytes Table;
};

// What Linux shows of the table in the dump, when it takes the entry point.
std::optional<SysfsFiles> AsLinuxShowsIt(const Bytes &Dump) {
  size_t Length = 0;
  uint64_t Address = 0;
  uint64_t TableLength = 0;
  bool Is64 = false;
  if (Dump.size() >= 0x18 && std::memcmp(Dump.data(), "_SM3_", 5) == 0) {
    Length = Dump[6];
    if (Length < 0x18 || Length > 0x20 || Dump.size() < Length || !SumsToZero(Dump, 0, Length)) {
      return std::nullopt;
    }
    Is64 = true;
    TableLength = Le(Dump, 0x0C, 4);
    Address = Le(Dump, 0x10, 8);
  } else if (Dump.size() >= 0x1F && std::memcmp(Dump.data(), "_SM_", 4) == 0) {
    Length = Dump[5];
    if (Length < 0x1E || Length > 0x20 || Dump.size() < Length || !SumsToZero(Dump, 0, Length) ||
        std::memcmp(Dump.data() + 0x10, "_DMI_", 5) != 0 || !SumsToZero(Dump, 0x10, 0x0F)) {
      return std::nullopt;
    }
    TableLength = Le(Dump, 0x16, 2);
    Address = Le(Dump, 0x18, 4);
  } else {
    return std::nullopt;
  }
  if (Address >= Dump.size()) {
    return std::nullopt;
  }
  SysfsFiles Files;
  Files.EntryPoint.assign(Dump.begin(), Dump.begin() + static_cast<long>(Length));
  size_t Size = static_cast<size_t>(std::min<uint64_t>(TableLength, Dump.size() - Address));
  Files.Table.assign(Dump.begin() + static_cast<long>(Address),
                     Dump.begin() + static_cast<long>(Address + Size));
  if (Is64) {
    host::TableWalk Walk = host::WalkStructures(Files.Table.data(), Files.Table.size(),
                                                [](size_t, const host::StructureExtent &) {});
    if (Walk.EndOfTable || Walk.Broken) {
      Files.Table.resize(Walk.End);
    }
  }
  return Files;
}

std::filesystem::path WriteFolder(const std::filesystem::path &Folder, const SysfsFiles &Files) {
  std::filesystem::create_directory(Folder);
  fuzz::WriteBytes(Folder / "smbios_entry_point", Files.EntryPoint);
  fuzz::WriteBytes(Folder / "DMI", Files.Table);
  return Folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::filesystem::path &Folder = fuzz::Scratch::Get().Fresh();
  Bytes Dump(Data, Data + Size);
  fuzz::WriteBytes(Folder / "dump", Dump);
  Verdict OnDump = Judge(Folder / "dump");

  if (std::optional<SysfsFiles> Shown = AsLinuxShowsIt(Dump)) {
    Verdict OnFiles = Judge(WriteFolder(Folder / "tables", *Shown));
    if (!(OnFiles == OnDump)) {
      fuzz::Trap("conformance",
                 "the dump's verdict is " + std::to_string(OnDump.Status) + " (--strict " +
                     std::to_string(OnDump.StrictStatus) + "), the same table's as sysfs files " +
                     std::to_string(OnFiles.Status) + " (--strict " +
                     std::to_string(OnFiles.StrictStatus) + ")\n--- the dump:\n" + OnDump.Shown +
                     "--- the sysfs files:\n" + OnFiles.Shown);
    }
  }

  SysfsFiles Copied;
  size_t Stated = Size > 6 && Data[0] == '_' && Data[1] == 'S' && Data[2] == 'M' && Data[3] == '3'
                      ? Data[6]
                  : Size > 5 ? Data[5]
                             : Size;
  Stated = std::min(Stated, Size);
  Copied.EntryPoint.assign(Data, Data + Stated);
  Copied.Table.assign(Data + Stated, Data + Size);
  (void)Judge(WriteFolder(Folder / "copied", Copied));
  return 0;
}
