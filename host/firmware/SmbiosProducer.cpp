#include "host/firmware/SmbiosProducer.h"

#include <algorithm>
#include <utility>

#include "firmware/DriverServices.h"
#include "host/table/DumpWriter.h"
#include "host/table/SmbiosWalk.h"

namespace host {

std::vector<std::string> SmbiosRecord::Strings() const {
  return StructureStrings(Bytes.data(), Length(), Bytes.size());
}

EFI_STATUS SmbiosProducer::Add(const EFI_SMBIOS_PROTOCOL *This, EFI_HANDLE Producer,
                               EFI_SMBIOS_HANDLE *Handle, EFI_SMBIOS_TABLE_HEADER *Record) {
  if (auto Fault = Calls_.Enter(DRIVER_SERVICE_NAMES[DriverServiceSmbiosAdd])) {
    return *Fault;
  }
  if (This != Protocol_ || Handle == nullptr || Record == nullptr) {
    Calls_.ReportError("Smbios.Add without the protocol, a handle pointer or a record");
    return EFI_INVALID_PARAMETER;
  }
  if (Record->Length < sizeof(EFI_SMBIOS_TABLE_HEADER)) {
    Calls_.ReportError("Smbios.Add of a record whose formatted area is shorter than its header");
    return EFI_INVALID_PARAMETER;
  }

  // Like a real producer, measure up to the first double NUL after the formatted area. Within
  // pool memory the record's buffer bounds the scan, and a record that does not end inside it
  // is the driver's fault.
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Record);
  size_t Limit = 0x10000;
  if (auto Block = Pool_.FindBlock(Record)) {
    Limit = static_cast<size_t>(Block->first + Block->second.Size - Bytes);
  }
  StructureExtent Extent = MeasureStructure(Bytes, Limit);
  if (!Extent.Whole()) {
    Calls_.ReportError("Smbios.Add of a type " + std::to_string(Record->Type) +
                       " record whose string set does not end inside its buffer");
    return EFI_INVALID_PARAMETER;
  }

  EFI_SMBIOS_HANDLE Assigned = *Handle;
  auto InUse = [this](EFI_SMBIOS_HANDLE Candidate) {
    for (const SmbiosRecord &Existing : Records_) {
      if (Existing.Handle == Candidate) {
        return true;
      }
    }
    return false;
  };
  if (Assigned == SMBIOS_HANDLE_PI_RESERVED) {
    Assigned = FirstHandle_;
    while (InUse(Assigned)) {
      Assigned++;
      if (Assigned >= SMBIOS_HANDLE_PI_RESERVED) {
        return EFI_OUT_OF_RESOURCES;
      }
    }
  } else if (InUse(Assigned)) {
    return EFI_ALREADY_STARTED;
  }

  SmbiosRecord Stored{Assigned, Producer, std::vector<uint8_t>(Bytes, Bytes + Extent.Size)};
  constexpr size_t HandleAt = offsetof(SMBIOS_STRUCTURE_HEADER, Handle);
  Stored.Bytes[HandleAt] = static_cast<uint8_t>(Assigned & 0xFF);
  Stored.Bytes[HandleAt + 1] = static_cast<uint8_t>(Assigned >> 8);
  Records_.push_back(std::move(Stored));
  *Handle = Assigned;
  return EFI_SUCCESS;
}

std::vector<uint8_t> SmbiosProducer::DmidecodeDump() const {
  std::vector<SmbiosStructure> Structures;
  uint16_t EndHandle = 0;
  for (const SmbiosRecord &Record : Records_) {
    Structures.push_back(Record.Bytes);
    EndHandle = std::max<uint16_t>(EndHandle, static_cast<uint16_t>(Record.Handle + 1));
  }
  return BuildDmidecodeDump(BuildStructureTable(Structures, EndHandle), Major_, Minor_);
}

}  // namespace host
