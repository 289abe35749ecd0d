// The keys the world derives from an SMBIOS table: the Computer Hardware IDs (CHIDs) that
// firmware and driver updates are matched on (fwupd, Windows Update), and what Linux shows in
// /sys/class/dmi/id, its modalias included, which udev's hardware database and the kernel's
// quirk tables match on. Each is a pure function of a table's bytes, ours or a machine's, read
// as those readers read it (fwupd 2.0 and Debian's 6.1 kernel, by trying them):
//   - each field comes from the first structure of its type, and only when that structure's
//     Length holds the field; a string is hashed as fwupd strips it (trailing blanks, leading
//     spaces, then leading zeros), a byte in lower-case hex;
//   - a CHID is a name-based UUID (SHA-1, version 5) in the namespace
//     70ffd812-4c7f-4c7d-0000-000000000000 over the UTF-16LE text of its fields joined by "&";
//     fwupd leaves a CHID out when one of its fields is missing (no structure, a field past the
//     Length, string number 0 or past the set), when a field is not UTF-8, or when the joined
//     text is empty.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/firmware/SmbiosProducer.h"

namespace host {

// The fields the CHIDs hash, under fwupd's names, in the order it lists them.
enum class KeyField : uint8_t {
  Manufacturer,
  Family,
  ProductName,
  ProductSku,
  BiosVendor,
  BiosVersion,
  BiosMajorRelease,
  BiosMinorRelease,
  EnclosureKind,
  BaseboardManufacturer,
  BaseboardProduct,
};
constexpr size_t kKeyFieldCount = 11;

struct KeyFieldInfo {
  const char *Name;        // fwupd's name: "ProductSku"
  uint8_t Type;            // the structure type it is read from
  uint8_t Offset;          // its offset in the formatted area
  bool IsString;           // a string number; else a byte, hashed in hex
  const char *Record;      // "System Information"
  const char *SmbiosName;  // the field's name as dmidecode shows it: "SKU Number"
};
const KeyFieldInfo &InfoOf(KeyField Field);

// One field as fwupd reads the table.
struct KeyFieldValue {
  bool Present = false;
  std::string Published;  // the string's bytes as the table holds them, or the byte in hex
  std::string Hashed;     // what is hashed: a string stripped as fwupd strips it
  std::string Absence;    // why it is missing: "no System Information", "string number 0", ...
  bool Utf8 = true;       // Hashed is UTF-8 text (fwupd converts nothing else)
};

// HardwareID-0 to HardwareID-14.
constexpr size_t kHardwareIdCount = 15;
// fwupd 2.0 adds three of its own after them, each one of HardwareID-4, 5 and 14 with
// BiosVendor joined at its end: "fwupd-04", "fwupd-05", "fwupd-14". It computes them as it
// computes the others, and matches quirks and updates on them too.
constexpr size_t kFwupdIdCount = 3;
struct HardwareId {
  size_t Number = 0;  // its place in fwupd's list: 0 to 14, then 15 to 17 for fwupd's own
  std::string Name;   // "HardwareID-4", "fwupd-04
  std::vector<KeyField> Fields;
  std::string Chid;     // "851c6c1a-126a-5d02-b50e-c31e1185624c"; empty when fwupd leaves it out
  std::string LeftOut;  // then why, naming the field
};

struct DerivedKeys {
  std::array<KeyFieldValue, kKeyFieldCount> Fields;
  std::array<HardwareId, kHardwareIdCount> Ids;
  std::array<HardwareId, kFwupdIdCount> FwupdIds;
  // /sys/class/dmi/id as the kernel shows it, by file name (bios_vendor ... chassis_asset_tag,
  // its modalias apart), without the line end; nothing for a file it does not make.
  std::map<std::string, std::optional<std::string>> DmiId;
  // /sys/class/dmi/id/modalias without its line end, and its fields in order: each prefix
  // ("bvn", "svn", ...) with the value as the modalias holds it.
  std::string Modalias;
  std::vector<std::pair<std::string, std::string>> ModaliasFields;

  const KeyFieldValue &Field(KeyField Which) const { return Fields[static_cast<size_t>(Which)]; }
};

// The keys of the Size bytes at Table, walked from their start to the end-of-table structure or
// to the first structure that is not whole.
DerivedKeys DeriveKeys(const uint8_t *Table, size_t Size);
// The keys of records in the order a table holds them (a run's SmbiosRecords()).
DerivedKeys DeriveKeys(const std::vector<SmbiosRecord> &Records);

// The CHID of a text as fwupd computes it: the UUID of its UTF-16LE bytes in the CHID
// namespace. Text is UTF-8.
std::string ChidOfText(const std::u16string &Text);

// The CHIDs of one table beside another's, for the machine check: Published is what the driver
// publishes, Table what the machine's table holds. One line per HardwareID that differs, e.g.
// "HardwareID-14 (Manufacturer): the table's is {...}, the driver publishes {...}"; a side
// without one shows "none (why)", and two sides without one do not differ.
struct HardwareIdComparison {
  std::vector<std::string> Lines;
  size_t Differing = 0;
};
HardwareIdComparison CompareHardwareIds(const DerivedKeys &Published, const DerivedKeys &Table);

// "Manufacturer + Family + ProductName"
std::string FieldList(const HardwareId &Id);

}  // namespace host
