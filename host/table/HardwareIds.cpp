#include "host/table/HardwareIds.h"

#include <algorithm>
#include <cstdio>

#include "firmware/SmbiosLayout.h"
#include "host/table/SmbiosWalk.h"
#include "host/Text.h"

namespace host {
namespace {

using enum KeyField;

using Bios = SMBIOS_BIOS_INFORMATION;
using System = SMBIOS_SYSTEM_INFORMATION;
using Board = SMBIOS_BASEBOARD_INFORMATION;
using Chassis = SMBIOS_SYSTEM_ENCLOSURE;

// Where fwupd reads each field; the order is KeyField's.
constexpr KeyFieldInfo kKeyFields[kKeyFieldCount] = {
    {"Manufacturer", 1, offsetof(System, Manufacturer), true, "System Information", "Manufacturer"},
    {"Family", 1, offsetof(System, Family), true, "System Information", "Family"},
    {"ProductName", 1, offsetof(System, ProductName), true, "System Information", "Product Name"},
    {"ProductSku", 1, offsetof(System, SkuNumber), true, "System Information", "SKU Number"},
    {"BiosVendor", 0, offsetof(Bios, Vendor), true, "BIOS Information", "Vendor"},
    {"BiosVersion", 0, offsetof(Bios, BiosVersion), true, "BIOS Information", "Version"},
    {"BiosMajorRelease", 0, offsetof(Bios, SystemBiosMajorRelease), false, "BIOS Information",
     "System BIOS Major Release"},
    {"BiosMinorRelease", 0, offsetof(Bios, SystemBiosMinorRelease), false, "BIOS Information",
     "System BIOS Minor Release"},
    {"EnclosureKind", 3, offsetof(Chassis, Type), false, "Chassis Information", "Type"},
    {"BaseboardManufacturer", 2, offsetof(Board, Manufacturer), true, "Base Board Information",
     "Manufacturer"},
    {"BaseboardProduct", 2, offsetof(Board, Product), true, "Base Board Information",
     "Product Name"},
};

// The published scheme's fifteen combinations, HardwareID-0 first.
const std::vector<KeyField> kCombinations[kHardwareIdCount] = {
    {Manufacturer, Family, ProductName, ProductSku, BiosVendor, BiosVersion, BiosMajorRelease,
     BiosMinorRelease},
    {Manufacturer, Family, ProductName, BiosVendor, BiosVersion, BiosMajorRelease,
     BiosMinorRelease},
    {Manufacturer, ProductName, BiosVendor, BiosVersion, BiosMajorRelease, BiosMinorRelease},
    {Manufacturer, Family, ProductName, ProductSku, BaseboardManufacturer, BaseboardProduct},
    {Manufacturer, Family, ProductName, ProductSku},
    {Manufacturer, Family, ProductName},
    {Manufacturer, ProductSku, BaseboardManufacturer, BaseboardProduct},
    {Manufacturer, ProductSku},
    {Manufacturer, ProductName, BaseboardManufacturer, BaseboardProduct},
    {Manufacturer, ProductName},
    {Manufacturer, Family, BaseboardManufacturer, BaseboardProduct},
    {Manufacturer, Family},
    {Manufacturer, EnclosureKind},
    {Manufacturer, BaseboardManufacturer, BaseboardProduct},
    {Manufacturer},
};

// fwupd's own three, as it names them, in the order it lists them after HardwareID-14.
const struct {
  const char *Name;
  std::vector<KeyField> Fields;
} kFwupdCombinations[kFwupdIdCount] = {
    {"fwupd-04", {Manufacturer, Family, ProductName, ProductSku, BiosVendor}},
    {"fwupd-05", {Manufacturer, Family, ProductName, BiosVendor}},
    {"fwupd-14", {Manufacturer, BiosVendor}},
};

// ---------------------------------------------------------------------------------------------
// SHA-1 (FIPS 180-4), for the name-based UUIDs.

std::array<uint8_t, 20> Sha1(const std::vector<uint8_t> &Message) {
  uint32_t State[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::vector<uint8_t> Padded = Message;
  const uint64_t Bits = static_cast<uint64_t>(Message.size()) * 8;
  Padded.push_back(0x80);
  while (Padded.size() % 64 != 56) {
    Padded.push_back(0);
  }
  for (int Shift = 56; Shift >= 0; Shift -= 8) {
    Padded.push_back(static_cast<uint8_t>(Bits >> Shift));
  }
  auto Rotate = [](uint32_t Value, int Count) { return Value << Count | Value >> (32 - Count); };
  for (size_t Block = 0; Block < Padded.size(); Block += 64) {
    uint32_t W[80];
    for (int Index = 0; Index < 16; Index++) {
      const uint8_t *Word = &Padded[Block + 4 * static_cast<size_t>(Index)];
      W[Index] = uint32_t{Word[0]} << 24 | uint32_t{Word[1]} << 16 | uint32_t{Word[2]} << 8 | Word[3];
    }
    for (int Index = 16; Index < 80; Index++) {
      W[Index] = Rotate(W[Index - 3] ^ W[Index - 8] ^ W[Index - 14] ^ W[Index - 16], 1);
    }
    uint32_t A = State[0], B = State[1], C = State[2], D = State[3], E = State[4];
    for (int Index = 0; Index < 80; Index++) {
      uint32_t F, K;
      if (Index < 20) {
        F = (B & C) | (~B & D), K = 0x5A827999;
      } else if (Index < 40) {
        F = B ^ C ^ D, K = 0x6ED9EBA1;
      } else if (Index < 60) {
        F = (B & C) | (B & D) | (C & D), K = 0x8F1BBCDC;
      } else {
        F = B ^ C ^ D, K = 0xCA62C1D6;
      }
      const uint32_t Next = Rotate(A, 5) + F + E + K + W[Index];
      E = D, D = C, C = Rotate(B, 30), B = A, A = Next;
    }
    State[0] += A, State[1] += B, State[2] += C, State[3] += D, State[4] += E;
  }
  std::array<uint8_t, 20> Digest;
  for (size_t Index = 0; Index < 20; Index++) {
    Digest[Index] = static_cast<uint8_t>(State[Index / 4] >> (24 - 8 * (Index % 4)));
  }
  return Digest;
}

// The CHID namespace, 70ffd812-4c7f-4c7d-0000-000000000000, in its network byte order.
constexpr uint8_t kChidNamespace[16] = {0x70, 0xFF, 0xD8, 0x12, 0x4C, 0x7F, 0x4C, 0x7D};

// ---------------------------------------------------------------------------------------------
// Text as the readers take it

// UTF-8 text as UTF-16, or nothing for bytes that are not UTF-8: fwupd converts nothing else.
std::optional<std::u16string> Utf16(const std::string &Text) {
  std::optional<std::u32string> Points = CodePoints(Text);
  if (!Points) {
    return std::nullopt;
  }
  std::u16string Out;
  for (char32_t Point : *Points) {
    if (Point > 0xFFFF) {
      Point -= 0x10000;
      Out.push_back(static_cast<char16_t>(0xD800 | Point >> 10));
      Out.push_back(static_cast<char16_t>(0xDC00 | (Point & 0x3FF)));
    } else {
      Out.push_back(static_cast<char16_t>(Point));
    }
  }
  return Out;
}

// A string as fwupd hashes it. Measured: trailing space, tab, line feed, form feed and carriage
// return go (never the first character: a lone tab stays), then leading spaces only (a leading
// tab stays), then leading zeros ("00AB" is hashed as "AB", "0" as nothing); a vertical tab is
// kept anywhere; inner blanks are kept.
std::string FwupdStripped(std::string Text) {
  auto Blank = [](char Each) {
    return Each == ' ' || Each == '\t' || Each == '\n' || Each == '\f' || Each == '\r';
  };
  while (Text.size() > 1 && Blank(Text.back())) {
    Text.pop_back();
  }
  Text.erase(0, std::min(Text.find_first_not_of(' '), Text.size()));
  Text.erase(0, std::min(Text.find_first_not_of('0'), Text.size()));
  return Text;
}

std::string LowerHex(unsigned Value, int Digits) {
  char Text[8];
  std::snprintf(Text, sizeof(Text), "%0*x", Digits, Value);
  return Text;
}

// ---------------------------------------------------------------------------------------------
// The table

struct Structure {
  const uint8_t *Bytes;
  StructureExtent Extent;
};

// The first whole structure of each type, in the order the walk meets them.
std::map<uint8_t, Structure> FirstOfEachType(const uint8_t *Table, size_t Size) {
  std::map<uint8_t, Structure> First;
  (void)WalkStructures(Table, Size, [&](size_t Offset, const StructureExtent &Extent) {
    First.emplace(Extent.Type, Structure{Table + Offset, Extent});
  });
  return First;
}

KeyFieldValue ReadKeyField(const std::map<uint8_t, Structure> &First, const KeyFieldInfo &Info) {
  KeyFieldValue Out;
  auto Found = First.find(Info.Type);
  if (Found == First.end()) {
    Out.Absence = std::string("no ") + Info.Record + " structure";
    return Out;
  }
  const Structure &Record = Found->second;
  if (Info.Offset >= Record.Extent.Length) {
    Out.Absence = std::string(Info.Record) + " is " + Hex(Record.Extent.Length, 2) +
                  " bytes long, too short for " + Info.SmbiosName;
    return Out;
  }
  const uint8_t Value = Record.Bytes[Info.Offset];
  if (!Info.IsString) {
    Out.Present = true;
    // The release bytes as two digits ("02"); the enclosure type as its digits ("1", "8a" with
    // the lock bit), and no digit at all for 0.
    Out.Published = Out.Hashed = Info.Type == 0 ? LowerHex(Value, 2)
                                 : Value == 0   ? std::string()
                                                : LowerHex(Value, 1);
    return Out;
  }
  std::vector<std::string> Strings =
      StructureStrings(Record.Bytes, Record.Extent.Length, Record.Extent.Size);
  // An empty set (its double NUL right after the formatted area) reads as one empty string.
  if (Strings.empty()) {
    Strings.emplace_back();
  }
  if (Value == 0 || Value > Strings.size()) {
    Out.Absence = std::string(Info.Record) + " " + Info.SmbiosName + " is string number " +
                  std::to_string(Value) +
                  (Value == 0 ? " (no string)"
                              : ", past its " + std::to_string(Strings.size()) + " strings");
    return Out;
  }
  Out.Present = true;
  Out.Published = Strings[Value - 1];
  Out.Hashed = FwupdStripped(Out.Published);
  Out.Utf8 = Utf16(Out.Hashed).has_value();
  return Out;
}

// ---------------------------------------------------------------------------------------------
// /sys/class/dmi/id as Debian's 6.1 kernel makes it (tests/os-boot.sh, boot/os/KERNEL-VIEW.md):
//   - each string field comes from the first record of its type, even where that record has no
//     string there (string number 0, or one past the set, shows as an empty value);
//   - a string is shown byte for byte (blanks, tabs, line ends, bytes 0x80-0xFF alike) but for
//     one that is all spaces, which shows as empty;
//   - product_uuid is the first type 1 UUID that is neither all 0x00 nor all 0xFF (an earlier
//     record with such a UUID is passed over), lower-case, its first three fields little-endian;
//     with none, there is no product_uuid file;
//   - bios_release is "MAJOR.MINOR" in decimal from the BIOS record's release bytes, unless
//     both are 0xFF: then there is no bios_release file;
//   - chassis_type is the chassis record's type byte in decimal.

struct DmiStringField {
  const char *Name;
  uint8_t Type;
  uint8_t Offset;
};

constexpr DmiStringField kDmiStrings[] = {
    {"bios_vendor", 0, offsetof(Bios, Vendor)},
    {"bios_version", 0, offsetof(Bios, BiosVersion)},
    {"bios_date", 0, offsetof(Bios, BiosReleaseDate)},
    {"sys_vendor", 1, offsetof(System, Manufacturer)},
    {"product_name", 1, offsetof(System, ProductName)},
    {"product_version", 1, offsetof(System, Version)},
    {"product_serial", 1, offsetof(System, SerialNumber)},
    {"product_sku", 1, offsetof(System, SkuNumber)},
    {"product_family", 1, offsetof(System, Family)},
    {"board_vendor", 2, offsetof(Board, Manufacturer)},
    {"board_name", 2, offsetof(Board, Product)},
    {"board_version", 2, offsetof(Board, Version)},
    {"board_serial", 2, offsetof(Board, SerialNumber)},
    {"board_asset_tag", 2, offsetof(Board, AssetTag)},
    {"chassis_vendor", 3, offsetof(Chassis, Manufacturer)},
    {"chassis_version", 3, offsetof(Chassis, Version)},
    {"chassis_serial", 3, offsetof(Chassis, SerialNumber)},
    {"chassis_asset_tag", 3, offsetof(Chassis, AssetTagNumber)},
};

// The string a field's number selects, as the kernel shows it: nothing when the record is too
// short for the field.
std::optional<std::string> KernelString(const Structure &Record, size_t Offset) {
  if (Offset >= Record.Extent.Length) {
    return std::nullopt;
  }
  const uint8_t Number = Record.Bytes[Offset];
  std::vector<std::string> Strings =
      StructureStrings(Record.Bytes, Record.Extent.Length, Record.Extent.Size);
  if (Number == 0 || Number > Strings.size()) {
    return std::string();
  }
  const std::string &Text = Strings[Number - 1];
  return std::all_of(Text.begin(), Text.end(), [](char Each) { return Each == ' '; })
             ? std::string()
             : Text;
}

bool UuidIsSet(const uint8_t *Uuid) {
  return !std::all_of(Uuid, Uuid + 16, [](uint8_t Byte) { return Byte == 0x00; }) &&
         !std::all_of(Uuid, Uuid + 16, [](uint8_t Byte) { return Byte == 0xFF; });
}

// "MAJOR.MINOR" of two release bytes of the BIOS record, unless the record is too short for
// them or both are 0xFF.
std::optional<std::string> KernelRelease(const Structure &Bios, size_t Offset) {
  if (Bios.Extent.Length <= Offset + 1 ||
      (Bios.Bytes[Offset] == 0xFF && Bios.Bytes[Offset + 1] == 0xFF)) {
    return std::nullopt;
  }
  return std::to_string(Bios.Bytes[Offset]) + "." + std::to_string(Bios.Bytes[Offset + 1]);
}

// The files of /sys/class/dmi/id made from the identity records.
const std::vector<std::string> &KernelDmiIdFiles() {
  static const std::vector<std::string> kFiles = {
      "bios_vendor",     "bios_version",    "bios_date",      "bios_release",
      "sys_vendor",      "product_name",    "product_version", "product_serial",
      "product_uuid",    "product_sku",     "product_family", "board_vendor",
      "board_name",      "board_version",   "board_serial",   "board_asset_tag",
      "chassis_vendor",  "chassis_type",    "chassis_version", "chassis_serial",
      "chassis_asset_tag"};
  return kFiles;
}

std::map<std::string, std::optional<std::string>> KernelDmiId(
    const uint8_t *Table, size_t Size, const std::map<uint8_t, Structure> &First) {
  std::map<std::string, std::optional<std::string>> Out;
  for (const std::string &Name : KernelDmiIdFiles()) {
    Out[Name] = std::nullopt;
  }
  for (const DmiStringField &Field : kDmiStrings) {
    if (auto Found = First.find(Field.Type); Found != First.end()) {
      Out[Field.Name] = KernelString(Found->second, Field.Offset);
    }
  }
  if (auto Found = First.find(SMBIOS_TYPE_BIOS_INFORMATION); Found != First.end()) {
    Out["bios_release"] = KernelRelease(Found->second, offsetof(Bios, SystemBiosMajorRelease));
  }
  (void)WalkStructures(Table, Size, [&](size_t Offset, const StructureExtent &Extent) {
    constexpr size_t Uuid = offsetof(System, Uuid);
    if (Extent.Type == SMBIOS_TYPE_SYSTEM_INFORMATION &&
        Extent.Length >= Uuid + sizeof(System::Uuid) && !Out["product_uuid"] &&
        UuidIsSet(Table + Offset + Uuid)) {
      // On the SMBIOS 3.0 tables seen, the kernel writes it as dmidecode does.
      Out["product_uuid"] = SmbiosUuidText(Table + Offset + Uuid);
    }
  });
  constexpr size_t ChassisType = offsetof(Chassis, Type);
  if (auto Found = First.find(SMBIOS_TYPE_SYSTEM_ENCLOSURE);
      Found != First.end() && Found->second.Extent.Length > ChassisType) {
    Out["chassis_type"] = std::to_string(Found->second.Bytes[ChassisType]);
  }
  return Out;
}

// /sys/class/dmi/id/modalias, as Debian's 6.1 kernel made it in the OS boots: "dmi", then for
// each of these values the kernel has, in this order, ":", its prefix and the value with every
// byte dropped that is not printable ASCII, a space or a ":" (blanks, tabs, bytes 0x7F-0xFF
// alike), and a closing ":". product_family, the serials, the UUID and the asset tags are not
// in it. The EC firmware release ("efr", the BIOS record's bytes 0x16-0x17, the same rule as
// bios_release) is the one value the OS boots have not shown: the driver's are always 0xFF.
std::vector<std::pair<std::string, std::string>> KernelModalias(
    const std::map<std::string, std::optional<std::string>> &DmiId,
    const std::optional<std::string> &EcRelease) {
  static const std::pair<const char *, const char *> kFields[] = {
      {"bvn", "bios_vendor"},    {"bvr", "bios_version"},   {"bd", "bios_date"},
      {"br", "bios_release"},    {"efr", nullptr},          {"svn", "sys_vendor"},
      {"pn", "product_name"},    {"pvr", "product_version"}, {"rvn", "board_vendor"},
      {"rn", "board_name"},      {"rvr", "board_version"},  {"cvn", "chassis_vendor"},
      {"ct", "chassis_type"},    {"cvr", "chassis_version"}, {"sku", "product_sku"},
  };
  std::vector<std::pair<std::string, std::string>> Out;
  for (const auto &[Prefix, Name] : kFields) {
    const std::optional<std::string> &Value = Name == nullptr ? EcRelease : DmiId.at(Name);
    if (!Value) {
      continue;
    }
    std::string Kept;
    for (char Each : *Value) {
      if (Each > ' ' && Each < 0x7F && Each != ':') {
        Kept += Each;
      }
    }
    Out.emplace_back(Prefix, Kept);
  }
  return Out;
}

}  // namespace

const KeyFieldInfo &InfoOf(KeyField Field) { return kKeyFields[static_cast<size_t>(Field)]; }

std::string ChidOfText(const std::u16string &Text) {
  std::vector<uint8_t> Name(kChidNamespace, kChidNamespace + 16);
  for (char16_t Unit : Text) {
    Name.push_back(static_cast<uint8_t>(Unit));
    Name.push_back(static_cast<uint8_t>(Unit >> 8));
  }
  std::array<uint8_t, 20> Digest = Sha1(Name);
  Digest[6] = static_cast<uint8_t>((Digest[6] & 0x0F) | 0x50);
  Digest[8] = static_cast<uint8_t>((Digest[8] & 0x3F) | 0x80);
  std::string Out;
  for (size_t Index = 0; Index < 16; Index++) {
    if (Index == 4 || Index == 6 || Index == 8 || Index == 10) {
      Out += '-';
    }
    Out += LowerHex(Digest[Index], 2);
  }
  return Out;
}

std::string FieldList(const HardwareId &Id) {
  std::string Out;
  for (KeyField Field : Id.Fields) {
    Out += (Out.empty() ? "" : " + ") + std::string(InfoOf(Field).Name);
  }
  return Out;
}

DerivedKeys DeriveKeys(const uint8_t *Table, size_t Size) {
  DerivedKeys Out;
  const std::map<uint8_t, Structure> First = FirstOfEachType(Table, Size);
  for (size_t Index = 0; Index < kKeyFieldCount; Index++) {
    Out.Fields[Index] = ReadKeyField(First, kKeyFields[Index]);
  }
  auto Compute = [&Out](HardwareId &Id) {
    std::string Joined;
    for (size_t Place = 0; Place < Id.Fields.size(); Place++) {
      const KeyField Field = Id.Fields[Place];
      const KeyFieldValue &Value = Out.Field(Field);
      if (!Value.Present && Id.LeftOut.empty()) {
        Id.LeftOut = std::string("no ") + InfoOf(Field).Name + ": " + Value.Absence;
      } else if (!Value.Utf8 && Id.LeftOut.empty()) {
        Id.LeftOut = std::string(InfoOf(Field).Name) + " is not UTF-8 text";
      }
      Joined += (Place == 0 ? "" : "&") + Value.Hashed;
    }
    if (Id.LeftOut.empty() && Joined.empty()) {
      Id.LeftOut = "nothing to hash: " + std::string(InfoOf(Id.Fields.front()).Name) + " is empty";
    }
    if (Id.LeftOut.empty()) {
      Id.Chid = ChidOfText(*Utf16(Joined));
    }
  };
  for (size_t Number = 0; Number < kHardwareIdCount; Number++) {
    HardwareId &Id = Out.Ids[Number];
    Id.Number = Number;
    Id.Name = "HardwareID-" + std::to_string(Number);
    Id.Fields = kCombinations[Number];
    Compute(Id);
  }
  for (size_t Index = 0; Index < kFwupdIdCount; Index++) {
    HardwareId &Id = Out.FwupdIds[Index];
    Id.Number = kHardwareIdCount + Index;
    Id.Name = kFwupdCombinations[Index].Name;
    Id.Fields = kFwupdCombinations[Index].Fields;
    Compute(Id);
  }
  Out.DmiId = KernelDmiId(Table, Size, First);
  std::optional<std::string> EcRelease;
  if (auto Found = First.find(SMBIOS_TYPE_BIOS_INFORMATION); Found != First.end()) {
    EcRelease =
        KernelRelease(Found->second, offsetof(Bios, EmbeddedControllerFirmwareMajorRelease));
  }
  Out.ModaliasFields = KernelModalias(Out.DmiId, EcRelease);
  Out.Modalias = "dmi";
  for (const auto &[Prefix, Value] : Out.ModaliasFields) {
    Out.Modalias += ":" + Prefix + Value;
  }
  Out.Modalias += ":";
  return Out;
}

DerivedKeys DeriveKeys(const std::vector<SmbiosRecord> &Records) {
  std::vector<uint8_t> Table;
  for (const SmbiosRecord &Record : Records) {
    Table.insert(Table.end(), Record.Bytes.begin(), Record.Bytes.end());
  }
  return DeriveKeys(Table.data(), Table.size());
}

HardwareIdComparison CompareHardwareIds(const DerivedKeys &Published, const DerivedKeys &Table) {
  HardwareIdComparison Out;
  auto Shown = [](const HardwareId &Id) {
    return Id.Chid.empty() ? "none (" + Id.LeftOut + ")" : "{" + Id.Chid + "}";
  };
  for (size_t Number = 0; Number < kHardwareIdCount; Number++) {
    const HardwareId &Ours = Published.Ids[Number];
    const HardwareId &Theirs = Table.Ids[Number];
    // Neither side having one is no difference a reader sees, whatever the reasons.
    if (Ours.Chid == Theirs.Chid) {
      continue;
    }
    Out.Differing++;
    Out.Lines.push_back("HardwareID-" + std::to_string(Number) + " (" + FieldList(Ours) +
                        "): the table's is " + Shown(Theirs) + ", the driver publishes " +
                        Shown(Ours));
  }
  return Out;
}

}  // namespace host
