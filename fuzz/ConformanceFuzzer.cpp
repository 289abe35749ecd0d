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

#include "firmware/SmbiosLayout.h"
#include "fuzz/FuzzSupport.h"
#include "host/table/Conformance.h"
#include "host/table/SmbiosWalk.h"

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

// A little-endian field of a layout of firmware/SmbiosLayout.h.
uint64_t Le(const Bytes &Data, SMBIOS_FIELD_SPAN Field) {
  uint64_t Value = 0;
  for (size_t Index = Field.Size; Index > 0; Index--) {
    Value = Value << 8 | Data[Field.Offset + Index - 1];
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
  using Point64 = SMBIOS_30_ENTRY_POINT;
  using Point32 = SMBIOS_21_ENTRY_POINT;
  if (Dump.size() >= sizeof(Point64) &&
      std::memcmp(Dump.data(), "_SM3_", sizeof(Point64::AnchorString)) == 0) {
    Length = Dump[offsetof(Point64, EntryPointLength)];
    if (Length < sizeof(Point64) || Length > 0x20 || Dump.size() < Length ||
        !SumsToZero(Dump, 0, Length)) {
      return std::nullopt;
    }
    Is64 = true;
    TableLength = Le(Dump, SMBIOS_FIELD(Point64, StructureTableMaximumSize));
    Address = Le(Dump, SMBIOS_FIELD(Point64, StructureTableAddress));
  } else if (Dump.size() >= sizeof(Point32) &&
             std::memcmp(Dump.data(), "_SM_", sizeof(Point32::AnchorString)) == 0) {
    constexpr size_t Intermediate = offsetof(Point32, IntermediateAnchorString);
    Length = Dump[offsetof(Point32, EntryPointLength)];
    if (Length < SMBIOS_21_ENTRY_POINT_LENGTH_OF_21 || Length > 0x20 || Dump.size() < Length ||
        !SumsToZero(Dump, 0, Length) ||
        std::memcmp(Dump.data() + Intermediate, "_DMI_",
                    sizeof(Point32::IntermediateAnchorString)) != 0 ||
        !SumsToZero(Dump, Intermediate, SMBIOS_21_INTERMEDIATE_LENGTH)) {
      return std::nullopt;
    }
    TableLength = Le(Dump, SMBIOS_FIELD(Point32, StructureTableLength));
    Address = Le(Dump, SMBIOS_FIELD(Point32, StructureTableAddress));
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
  constexpr size_t Length64 = offsetof(SMBIOS_30_ENTRY_POINT, EntryPointLength);
  constexpr size_t Length32 = offsetof(SMBIOS_21_ENTRY_POINT, EntryPointLength);
  size_t Stated = Size > Length64 && std::memcmp(Data, "_SM3", 4) == 0 ? Data[Length64]
                  : Size > Length32                                       ? Data[Length32]
                                                                          : Size;
  Stated = std::min(Stated, Size);
  Copied.EntryPoint.assign(Data, Data + Stated);
  Copied.Table.assign(Data + Stated, Data + Size);
  (void)Judge(WriteFolder(Folder / "copied", Copied));
  return 0;
}
