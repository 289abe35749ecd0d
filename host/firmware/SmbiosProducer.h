// The host firmware's SMBIOS producer: Smbios.Add copies each record as a real producer does,
// measured up to the first double NUL after its formatted area, and assigns the lowest free
// handle; the table it holds can be written out as dmidecode reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/Smbios.h"
#include "firmware/SmbiosLayout.h"
#include "firmware/Uefi.h"
#include "host/firmware/PoolLedger.h"
#include "host/firmware/ServiceCalls.h"

namespace host {

struct SmbiosRecord {
  EFI_SMBIOS_HANDLE Handle;
  EFI_HANDLE Producer;
  std::vector<uint8_t> Bytes;  // formatted area, string set and the closing NULs, as stored

  uint8_t Type() const { return Bytes[offsetof(SMBIOS_STRUCTURE_HEADER, Type)]; }
  uint8_t Length() const { return Bytes[offsetof(SMBIOS_STRUCTURE_HEADER, Length)]; }
  // The strings of the set, in order (string number k is element k - 1).
  std::vector<std::string> Strings() const;
};

class SmbiosProducer {
 public:
  // Calls is where Smbios.Add is entered and its errors reported; Pool bounds a record in pool
  // memory to its buffer. Protocol is the protocol instance the producer serves, at the SMBIOS
  // version Major.Minor; FirstHandle is the lowest handle it hands out.
  SmbiosProducer(ServiceCalls &Calls, const PoolLedger &Pool, const EFI_SMBIOS_PROTOCOL *Protocol,
                 uint8_t Major, uint8_t Minor, uint16_t FirstHandle = 0)
      : Calls_(Calls), Pool_(Pool), Protocol_(Protocol), Major_(Major), Minor_(Minor),
        FirstHandle_(FirstHandle) {}

  // Smbios.Add, entered as "Smbios.Add". A record in pool memory must end inside its buffer;
  // anywhere else it may run up to 64 KiB. A record that is shorter than its header, or whose
  // string set does not end where it may, is reported and refused with EFI_INVALID_PARAMETER.
  // A handle of SMBIOS_HANDLE_PI_RESERVED asks for the lowest free one from FirstHandle on
  // (EFI_OUT_OF_RESOURCES when none is left); a handle in use is EFI_ALREADY_STARTED.
  EFI_STATUS Add(const EFI_SMBIOS_PROTOCOL *This, EFI_HANDLE Producer, EFI_SMBIOS_HANDLE *Handle,
                 EFI_SMBIOS_TABLE_HEADER *Record);

  // The records in the order they were added, each with its handle written in.
  const std::vector<SmbiosRecord> &Records() const { return Records_; }
  uint8_t Major() const { return Major_; }
  uint8_t Minor() const { return Minor_; }
  // The table as dmidecode --from-dump reads it, ended by a type 127 structure whose handle
  // follows the highest record's.
  std::vector<uint8_t> DmidecodeDump() const;

 private:
  ServiceCalls &Calls_;
  const PoolLedger &Pool_;
  const EFI_SMBIOS_PROTOCOL *Protocol_;
  uint8_t Major_;
  uint8_t Minor_;
  uint16_t FirstHandle_;
  std::vector<SmbiosRecord> Records_;
};

}  // namespace host
