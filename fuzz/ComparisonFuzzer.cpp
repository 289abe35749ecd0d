// The machine check's table reader, as smbios-sim --compare runs it: a machine's table (the
// input, a dmidecode dump) read and walked as far as its entry point describes it, then compared
// field by field with the driver's records on the reference platform (two runs, their handles
// from 0 and from 0x100, as --compare makes them), and its hardware IDs and modalias beside the
// driver's.

#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "host/table/Conformance.h"
#include "host/description/Description.h"
#include "host/table/HardwareIds.h"
#include "host/table/TableComparison.h"

namespace {

std::vector<host::SmbiosRecord> Published(uint16_t FirstHandle) {
  host::PlatformDescription Description = host::LoadDescription(REFERENCE_PLATFORM);
  Description.Options.SmbiosFirstHandle = FirstHandle;
  host::HostFirmware Firmware(Description.Options);
  host::ApplyDescription(Description, Firmware);
  Firmware.RunDriver();
  if (!Firmware.Errors().empty() || Firmware.SmbiosRecords().empty()) {
    fuzz::Trap("comparison", "the reference platform's run published nothing to compare with");
  }
  return Firmware.SmbiosRecords();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static const std::vector<host::SmbiosRecord> kRuns[2] = {Published(0), Published(0x0100)};
  const std::filesystem::path Path = fuzz::Scratch::Get().Fresh() / "table";
  fuzz::WriteBytes(Path, fuzz::Bytes(Data, Data + Size));
  host::SmbiosTableBytes Read;
  host::TableReport Report;
  try {
    Read = host::ReadTable(Path.string());
    Report = host::CheckTable(Path.string(), Read);
  } catch (const std::invalid_argument &) {
    return 0;  // smbios-sim says why and exits 2
  }
  host::TableComparison Compared =
      host::CompareTable(kRuns[0], kRuns[1], Read.Table.data(), Report.Described);
  (void)host::ComparisonSummary(Path.string(), Compared);
  static const host::DerivedKeys kPublished = host::DeriveKeys(kRuns[0]);
  (void)host::CompareHardwareIds(kPublished,
                                 host::DeriveKeys(Read.Table.data(), Report.Described));
  return 0;
}
