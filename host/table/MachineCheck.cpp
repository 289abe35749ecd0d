/*
 * Loads a platform's description and checks one machine's table against it. The table is read and
 * checked first; then the driver runs twice, each time in a new firmware instance that differs
 * only in its first handle. Both record lists go to the comparison, the second serving to tell
 * references between records from plain numbers. Record differences, hardware ID differences and a
 * summary go to Out, while a caught exception or an empty first run ends in 2 with a message on
 * Err.
 */
#include "host/table/MachineCheck.h"

#include <stdexcept>
#include <vector>

#include "host/table/Conformance.h"
#include "host/table/HardwareIds.h"
#include "host/firmware/HostFirmware.h"
#include "host/table/TableComparison.h"

namespace host {

namespace {

// The lowest handle of the second run, far from the first run's.
constexpr uint16_t kRenumberedFirstHandle = 0x0100;

}  // namespace

PlatformDescription LoadPlatformWithEfivars(const std::string &DescriptionPath,
                                            const std::string &EfivarsPath) {
  PlatformDescription Description = LoadDescription(DescriptionPath);
  if (!EfivarsPath.empty()) {
    ReplaceDriverVariables(Description, LoadEfivarsFolder(EfivarsPath));
  }
  return Description;
}

int CheckMachine(const PlatformDescription &Description, const std::string &TablePath,
                 std::ostream &Out, std::ostream &Err, const std::string &Program) {
  SmbiosTableBytes Read;
  TableReport Report;
  std::vector<SmbiosRecord> Runs[2];
  try {
    Read = ReadTable(TablePath);
    Report = CheckTable(TablePath, Read);
    for (int Run = 0; Run < 2; Run++) {
      HostOptions Options = Description.Options;
      Options.SmbiosFirstHandle = Run == 0 ? 0 : kRenumberedFirstHandle;
      HostFirmware Firmware(Options);
      ApplyDescription(Description, Firmware);
      Firmware.RunDriver();
      // Errors the firmware collected count as a failed run: the first is thrown to the catch
      // below, which returns 2.
      if (!Firmware.Errors().empty()) {
        throw std::runtime_error("the host firmware saw: " + Firmware.Errors().front());
      }
      Runs[Run] = Firmware.SmbiosRecords();
    }
  } catch (const std::exception &Error) {
    Err << Program << ": " << Error.what() << "\n";
    return 2;
  }
  if (Runs[0].empty()) {
    Err << Program << ": " << Description.Path
        << ": the driver publishes no records on this platform, so there is nothing to "
           "compare\n";
    return 2;
  }
  // Both comparisons take Report.Described as the table's size, so they cover the same bytes.
  TableComparison Compared = CompareTable(Runs[0], Runs[1], Read.Table.data(), Report.Described);
  for (const std::string &Line : Compared.Lines) {
    Out << Line << "\n";
  }
  // The keys the table gives the world, as its readers take the first record of each type.
  HardwareIdComparison Keys =
      CompareHardwareIds(DeriveKeys(Runs[0]), DeriveKeys(Read.Table.data(), Report.Described));
  for (const std::string &Line : Keys.Lines) {
    Out << Line << "\n";
  }
  std::string Summary = ComparisonSummary(TablePath, Compared);
  // The summary already has a colon when records differ, so the ID count then joins with a comma.
  if (Keys.Differing != 0) {
    Summary += std::string(Compared.AllMatch() ? ": " : ", ") + std::to_string(Keys.Differing) +
               " of the " + std::to_string(kHardwareIdCount) + " hardware IDs differ";
  }
  Out << Summary << "\n";
  return Compared.AllMatch() && Keys.Differing == 0 ? 0 : 1;
}

}  // namespace host
