#include "host/firmware/Invariants.h"

#include <map>
#include <set>

#include "core/RecordTable.h"
#include "firmware/BaseLib.h"
#include "firmware/IdentityBlock.h"
#include "firmware/SmbiosLayout.h"
#include "host/table/Conformance.h"

namespace host {

namespace {

// The slot count of each released row of the record table, by its record's type.
const std::map<uint8_t, size_t> kSlotsByType = {
    {0, BIOS_INFORMATION_SLOTS},      {1, SYSTEM_INFORMATION_SLOTS},
    {2, BASEBOARD_INFORMATION_SLOTS}, {3, CHASSIS_INFORMATION_SLOTS},
    {11, OEM_STRINGS_SLOTS},
};

// The release date is the identity block's, printed as it stands: a block whose date is no
// calendar date (flash the firmware build filled wrongly) gives a date string that is none.
bool IdentityDateIsValid() {
  const FIRMWARE_ID_BLOCK *Block = FirmwareIdBlock();
  return Block->ReleaseMonth >= 1 && Block->ReleaseMonth <= 12 && Block->ReleaseDay >= 1 &&
         Block->ReleaseDay <= 31 && Block->ReleaseYear <= 9999;
}

}  // namespace

std::vector<std::string> CheckRunInvariants(const HostFirmware &Firmware, EFI_STATUS EntryStatus) {
  std::vector<std::string> Problems = Firmware.Errors();

  // Rows whose string set an empty slot cut short, and the strings stranded behind it.
  std::set<uint8_t> CutTypes;
  std::set<const void *> Stranded;
  for (const SMBIOS_RECORD_ENTRY *Entry = mRecordTable; Entry->Template != nullptr; Entry++) {
    auto Slots = kSlotsByType.find(Entry->Template[offsetof(SMBIOS_STRUCTURE_HEADER, Type)]);
    if (Slots == kSlotsByType.end()) {
      continue;
    }
    size_t First = 0;
    while (First < Slots->second && Entry->Strings[First] != nullptr) {
      First++;
    }
    if (First < Slots->second) {
      CutTypes.insert(Entry->Template[offsetof(SMBIOS_STRUCTURE_HEADER, Type)]);
    }
    for (size_t Slot = First + 1; Slot < Slots->second; Slot++) {
      if (Entry->Strings[Slot] != nullptr) {
        Stranded.insert(Entry->Strings[Slot]);
      }
    }
  }

  for (const auto &[Address, Block] : Firmware.LiveBlockAddresses()) {
    if (Stranded.count(Address) == 0) {
      Problems.push_back("leaked " + HostFirmware::Describe(Block));
    }
  }

  for (const Finding &Found : Violations(
           CheckRecords(Firmware.SmbiosRecords(), Firmware.SmbiosMajor(), Firmware.SmbiosMinor()))) {
    if (Found.MissingString && CutTypes.count(Found.Type) != 0) {
      continue;
    }
    if (Found.Type == 0 && Found.Field == "BIOS Release Date" && !IdentityDateIsValid()) {
      continue;
    }
    Problems.push_back(Found.Text());
  }

  const std::vector<EFI_STATUS> &Installs = Firmware.InstallStatuses();
  if (gSmbios == nullptr) {
    if (EntryStatus != EFI_NOT_FOUND || !Installs.empty()) {
      Problems.push_back("without SMBIOS the entry returned " + StatusToString(EntryStatus) +
                         " after " + std::to_string(Installs.size()) + " installs");
    }
  } else if (Installs.size() != 1 || Installs[0] != EntryStatus) {
    Problems.push_back("the entry returned " + StatusToString(EntryStatus) + " after " +
                       std::to_string(Installs.size()) + " completion installs" +
                       (Installs.empty() ? "" : ", the last " + StatusToString(Installs.back())));
  }
  return Problems;
}

}  // namespace host
