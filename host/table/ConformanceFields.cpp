// The fields of the six types the driver publishes, each at the place firmware/SmbiosLayout.h
// gives it: string numbers that resolve, lengths that end on a field boundary at or after the
// minimum of the table's version, enumerated values inside the ranges DSP0134 defines, and the
// data a complete table fills in.
#include <string>
#include <vector>

#include "firmware/SmbiosLayout.h"
#include "host/table/ConformanceRecord.h"
#include "host/Text.h"

namespace host::conformance {

namespace {

using Bios = SMBIOS_BIOS_INFORMATION;
using System = SMBIOS_SYSTEM_INFORMATION;
using Board = SMBIOS_BASEBOARD_INFORMATION;
using Chassis = SMBIOS_SYSTEM_ENCLOSURE;
using Oem = SMBIOS_OEM_STRINGS;
using Language = SMBIOS_BIOS_LANGUAGE_INFORMATION;

bool Digits(const std::string &Text, size_t Offset, size_t Count) {
  for (size_t Index = Offset; Index < Offset + Count; Index++) {
    if (Text[Index] < '0' || Text[Index] > '9') {
      return false;
    }
  }
  return true;
}

// MM/DD/YYYY; tables before 2.3 may also say MM/DD/YY.
void CheckReleaseDate(Record &R, const std::string &Date) {
  const std::string Field = "BIOS Release Date";
  const std::string Rule = "7.1, Table 6";
  bool ShortYear = !R.At().AtLeast(2, 3);
  bool Shaped = (Date.size() == 10 || (ShortYear && Date.size() == 8)) && Digits(Date, 0, 2) &&
                Date[2] == '/' && Digits(Date, 3, 2) && Date[5] == '/' &&
                Digits(Date, 6, Date.size() - 6);
  if (!Shaped) {
    R.Report(Field,
             "\"" + Date + "\" is not " +
                 (ShortYear ? std::string("MM/DD/YYYY or MM/DD/YY") : "MM/DD/YYYY"),
             Rule);
    return;
  }
  int Month = (Date[0] - '0') * 10 + (Date[1] - '0');
  int Day = (Date[3] - '0') * 10 + (Date[4] - '0');
  if (Month < 1 || Month > 12) {
    R.Report(Field, "\"" + Date + "\" has month " + Date.substr(0, 2) + ", outside 01-12", Rule);
  }
  if (Day < 1 || Day > 31) {
    R.Report(Field, "\"" + Date + "\" has day " + Date.substr(3, 2) + ", outside 01-31", Rule);
  }
}

// Types 0-3 begin with string fields at 04h-08h; these are the fields from 09h on.
const std::vector<Span> kBiosFields = {
    {SMBIOS_FIELD(Bios, Vendor), "Vendor"},
    {SMBIOS_FIELD(Bios, BiosVersion), "BIOS Version"},
    {SMBIOS_FIELD(Bios, BiosStartingAddressSegment), "BIOS Starting Address Segment"},
    {SMBIOS_FIELD(Bios, BiosReleaseDate), "BIOS Release Date"},
    {SMBIOS_FIELD(Bios, BiosRomSize), "BIOS ROM Size"},
    {SMBIOS_FIELD(Bios, BiosCharacteristics), "BIOS Characteristics"},
    {SMBIOS_FIELD(Bios, BiosCharacteristicsExtensionByte1),
     "BIOS Characteristics Extension Byte 1"},
    {SMBIOS_FIELD(Bios, BiosCharacteristicsExtensionByte2),
     "BIOS Characteristics Extension Byte 2"},
    {SMBIOS_FIELD(Bios, SystemBiosMajorRelease), "System BIOS Major Release"},
    {SMBIOS_FIELD(Bios, SystemBiosMinorRelease), "System BIOS Minor Release"},
    {SMBIOS_FIELD(Bios, EmbeddedControllerFirmwareMajorRelease),
     "Embedded Controller Firmware Major Release"},
    {SMBIOS_FIELD(Bios, EmbeddedControllerFirmwareMinorRelease),
     "Embedded Controller Firmware Minor Release"},
    {SMBIOS_FIELD(Bios, ExtendedBiosRomSize), "Extended BIOS ROM Size"},
};

void CheckBiosInformation(Record &R) {
  Version At = R.At();
  // The Length field of Table 6: 12h at 2.0, 13h at 2.1-2.2, at least 14h at 2.3, 18h at
  // 2.4-3.0, 1Ah from 3.1 on.
  size_t Minimum = At.AtLeast(3, 1)   ? sizeof(Bios)
                   : At.AtLeast(2, 4) ? offsetof(Bios, ExtendedBiosRomSize)
                   : At.AtLeast(2, 3) ? offsetof(Bios, SystemBiosMajorRelease)
                   : At.AtLeast(2, 1) ? offsetof(Bios, BiosCharacteristicsExtensionByte2)
                                      : offsetof(Bios, BiosCharacteristicsExtensionByte1);
  R.Layout(kBiosFields, Minimum, false, "7.1, Table 6");
  R.StringField(offsetof(Bios, Vendor), "Vendor");
  R.StringField(offsetof(Bios, BiosVersion), "BIOS Version");
  R.RequiredString(offsetof(Bios, BiosVersion), "BIOS Version", "6.2, Table 4; Annex A 4.1.3");
  if (const std::string *Date =
          R.StringField(offsetof(Bios, BiosReleaseDate), "BIOS Release Date")) {
    CheckReleaseDate(R, *Date);
  }
  R.RequiredString(offsetof(Bios, BiosReleaseDate), "BIOS Release Date",
                   "6.2, Table 4; Annex A 4.1.4");
  constexpr size_t Characteristics = offsetof(Bios, BiosCharacteristics);
  if (FollowsAnnexA(At) && R.Covers(Characteristics + 3)) {
    uint32_t Low = static_cast<uint32_t>(
        R.Byte(Characteristics) | R.Byte(Characteristics + 1) << 8 |
        R.Byte(Characteristics + 2) << 16 | R.Byte(Characteristics + 3) << 24);
    if ((Low & 0x0F) != 0 || (Low & ~0x0Fu) == 0) {
      R.Warn("BIOS Characteristics",
             "bits 31:0 are " + Hex(Low, 8) +
                 ", where bits 3:0 are clear and at least one of bits 31:4 is set",
             "Annex A 4.1.5");
    }
  }
  constexpr size_t Extended = offsetof(Bios, ExtendedBiosRomSize);
  if (At.AtLeast(3, 1) && R.Covers(Extended + 1)) {
    unsigned Unit = R.Byte(Extended + 1) >> 6;
    if (Unit >= 2) {
      R.Report("Extended BIOS ROM Size",
               Hex(R.Byte(offsetof(Bios, ExtendedBiosRomSize)) | R.Byte(0x19) << 8, 4) +
                   " has unit bits 15:14 of " + (Unit == 2 ? "10b" : "11b") + ", a reserved unit",
               "7.1, Table 6");
    }
  }
}

const std::vector<Span> kSystemFields = {
    {SMBIOS_FIELD(System, Manufacturer), "Manufacturer"},
    {SMBIOS_FIELD(System, ProductName), "Product Name"},
    {SMBIOS_FIELD(System, Version), "Version"},
    {SMBIOS_FIELD(System, SerialNumber), "Serial Number"},
    {SMBIOS_FIELD(System, Uuid), "UUID"},
    {SMBIOS_FIELD(System, WakeUpType), "Wake-up Type"},
    {SMBIOS_FIELD(System, SkuNumber), "SKU Number"},
    {SMBIOS_FIELD(System, Family), "Family"},
};

void CheckSystemInformation(Record &R) {
  Version At = R.At();
  // Table 10: 08h at 2.0, 19h at 2.1-2.3.4, 1Bh from 2.4 on; no field has come since.
  size_t Minimum = At.AtLeast(2, 4)   ? sizeof(System)
                   : At.AtLeast(2, 1) ? offsetof(System, SkuNumber)
                                      : offsetof(System, Uuid);
  R.Layout(kSystemFields, Minimum, true, "7.2, Table 10");
  R.StringField(offsetof(System, Manufacturer), "Manufacturer");
  R.RequiredString(offsetof(System, Manufacturer), "Manufacturer", "6.2, Table 4; Annex A 4.2.3");
  R.StringField(offsetof(System, ProductName), "Product Name");
  R.RequiredString(offsetof(System, ProductName), "Product Name", "6.2, Table 4; Annex A 4.2.4");
  R.StringField(offsetof(System, Version), "Version");
  R.StringField(offsetof(System, SerialNumber), "Serial Number");
  constexpr size_t Uuid = offsetof(System, Uuid);
  if (R.Covers(Uuid + sizeof(System::Uuid) - 1) && RequiresData(At)) {
    bool AllZero = true, AllOnes = true;
    for (size_t Offset = Uuid; Offset < Uuid + sizeof(System::Uuid); Offset++) {
      AllZero = AllZero && R.Byte(Offset) == 0x00;
      AllOnes = AllOnes && R.Byte(Offset) == 0xFF;
    }
    if (AllZero) {
      R.Warn("UUID", "all 0x00 (no UUID), where a complete table identifies the system",
             "6.2, Table 4; Annex A 4.2.5");
    } else if (AllOnes) {
      R.Warn("UUID", "all 0xFF (a UUID not set yet), where a complete table identifies the system",
             "Annex A 4.2.5");
    }
  }
  if (R.Covers(offsetof(System, WakeUpType))) {
    uint8_t Wake = R.Byte(offsetof(System, WakeUpType));
    if (Wake == 0x00) {
      R.Report("Wake-up Type", "0x00 is reserved", "7.2.2, Table 12");
    } else {
      R.Enumerated(offsetof(System, WakeUpType), "Wake-up Type", 0x01, 0x08, "a wake-up type",
                   "7.2.2, Table 12");
    }
    if (Wake == 0x02 && RequiresData(At)) {
      R.Warn("Wake-up Type", "0x02 (Unknown), where a complete table names the wake-up source",
             "6.2, Table 4; Annex A 4.2.6");
    }
  }
  R.StringField(offsetof(System, SkuNumber), "SKU Number");
  R.StringField(offsetof(System, Family), "Family");
}

const std::vector<Span> kBaseboardFields = {
    {SMBIOS_FIELD(Board, Manufacturer), "Manufacturer"},
    {SMBIOS_FIELD(Board, Product), "Product"},
    {SMBIOS_FIELD(Board, Version), "Version"},
    {SMBIOS_FIELD(Board, SerialNumber), "Serial Number"},
    {SMBIOS_FIELD(Board, AssetTag), "Asset Tag"},
    {SMBIOS_FIELD(Board, FeatureFlags), "Feature Flags"},
    {SMBIOS_FIELD(Board, LocationInChassis), "Location in Chassis"},
    {SMBIOS_FIELD(Board, ChassisHandle), "Chassis Handle"},
    {SMBIOS_FIELD(Board, BoardType), "Board Type"},
    {SMBIOS_FIELD(Board, NumberOfContainedObjectHandles), "Number of Contained Object Handles"},
};

void CheckBaseboardInformation(Record &R) {
  const std::string Rule = "7.3, Table 13";
  constexpr size_t HandlesAt = SMBIOS_BASEBOARD_CONTAINED_OBJECT_HANDLES;
  R.Layout(kBaseboardFields, offsetof(Board, AssetTag), false, Rule);
  if (R.Length() >= HandlesAt) {
    size_t Handles = R.Byte(offsetof(Board, NumberOfContainedObjectHandles));
    if (HandlesAt + 2 * Handles > R.Length()) {
      R.Report("Number of Contained Object Handles",
               Plural(Handles, "handle", "handles") + " (" + std::to_string(2 * Handles) +
                   " bytes from 0x0F) do not fit in the " + Hex(R.Length(), 2) +
                   "-byte formatted area",
               Rule);
    }
  }
  R.StringField(offsetof(Board, Manufacturer), "Manufacturer");
  R.StringField(offsetof(Board, Product), "Product");
  R.StringField(offsetof(Board, Version), "Version");
  R.StringField(offsetof(Board, SerialNumber), "Serial Number");
  R.StringField(offsetof(Board, AssetTag), "Asset Tag");
  R.StringField(offsetof(Board, LocationInChassis), "Location in Chassis");
  R.Enumerated(offsetof(Board, BoardType), "Board Type", 0x01, 0x0D, "a board type",
               "7.3.2, Table 15");
}

const std::vector<Span> kChassisFields = {
    {SMBIOS_FIELD(Chassis, Manufacturer), "Manufacturer"},
    {SMBIOS_FIELD(Chassis, Type), "Type"},
    {SMBIOS_FIELD(Chassis, Version), "Version"},
    {SMBIOS_FIELD(Chassis, SerialNumber), "Serial Number"},
    {SMBIOS_FIELD(Chassis, AssetTagNumber), "Asset Tag Number"},
    {SMBIOS_FIELD(Chassis, BootUpState), "Boot-up State"},
    {SMBIOS_FIELD(Chassis, PowerSupplyState), "Power Supply State"},
    {SMBIOS_FIELD(Chassis, ThermalState), "Thermal State"},
    {SMBIOS_FIELD(Chassis, SecurityStatus), "Security Status"},
    {SMBIOS_FIELD(Chassis, OemDefined), "OEM-defined"},
    {SMBIOS_FIELD(Chassis, Height), "Height"},
    {SMBIOS_FIELD(Chassis, NumberOfPowerCords), "Number of Power Cords"},
    {SMBIOS_FIELD(Chassis, ContainedElementCount), "Contained Element Count"},
    {SMBIOS_FIELD(Chassis, ContainedElementRecordLength), "Contained Element Record Length"},
};

// The highest structure type DSP0134 3.7.0 defines for a contained element (46, String
// Property); 126 and 127 mark structures, they are no element a chassis holds.
constexpr unsigned kHighestContainedStructureType = 46;

// The contained element records at 15h, n of m bytes each, which the caller made sure fit.
void CheckContainedElements(Record &R, size_t Count, size_t Size) {
  const std::string Rule = "7.4.4, Table 20";
  for (size_t Element = 0; Element < Count; Element++) {
    size_t At = SMBIOS_ENCLOSURE_CONTAINED_ELEMENTS + Element * Size;
    std::string Name = "Contained Element " + std::to_string(Element + 1);
    uint8_t Type = R.Byte(At);
    unsigned Value = Type & 0x7F;
    if ((Type & 0x80) == 0 && (Value < 0x01 || Value > 0x0D)) {
      R.Report(Name + " Type",
               Hex(Type, 2) + " selects board type " + Hex(Value, 2) +
                   ", which is not a board type (0x01-0x0D)",
               Rule + "; 7.3.2, Table 15");
    } else if ((Type & 0x80) != 0 && Value > kHighestContainedStructureType) {
      R.Report(Name + " Type",
               Hex(Type, 2) + " selects structure type " + std::to_string(Value) +
                   ", which is no structure a chassis contains (types 0-" +
                   std::to_string(kHighestContainedStructureType) + ")",
               Rule);
    }
    if (Size < sizeof(SMBIOS_CONTAINED_ELEMENT)) {
      continue;
    }
    uint8_t Minimum = R.Byte(At + offsetof(SMBIOS_CONTAINED_ELEMENT, ContainedElementMinimum));
    uint8_t Maximum = R.Byte(At + offsetof(SMBIOS_CONTAINED_ELEMENT, ContainedElementMaximum));
    if (Minimum == 0xFF) {
      R.Report(Name + " Minimum", "255 is reserved (0-254)", Rule);
    }
    if (Maximum == 0x00) {
      R.Report(Name + " Maximum", "0 is reserved (1-255)", Rule);
    }
    if (Minimum != 0xFF && Maximum != 0x00 && Minimum > Maximum) {
      R.Report(Name + " Minimum",
               std::to_string(Minimum) + " is above the maximum, " + std::to_string(Maximum), Rule);
    }
  }
}

void CheckChassisInformation(Record &R) {
  Version At = R.At();
  const std::string Rule = "7.4, Table 16";
  // Table 16: 09h at 2.0, at least 0Dh from 2.1 on; every later field is optional.
  R.Layout(kChassisFields,
           At.AtLeast(2, 1) ? offsetof(Chassis, OemDefined) : offsetof(Chassis, BootUpState), false,
           Rule);
  R.StringField(offsetof(Chassis, Manufacturer), "Manufacturer");
  R.RequiredString(offsetof(Chassis, Manufacturer), "Manufacturer", "6.2, Table 4; Annex A 4.3.3");
  R.StringField(offsetof(Chassis, Version), "Version");
  R.StringField(offsetof(Chassis, SerialNumber), "Serial Number");
  R.StringField(offsetof(Chassis, AssetTagNumber), "Asset Tag Number");
  if (R.Covers(offsetof(Chassis, Type))) {
    // Bit 7 tells whether the chassis has a lock. A value DSP0134 defines may be used whatever
    // version the table states (6.1.1), so the range is the same at every version.
    uint8_t Kind = R.Byte(offsetof(Chassis, Type)) & 0x7F;
    if (Kind < 0x01 || Kind > 0x24) {
      std::string Shown = Hex(Kind, 2);
      if (R.Byte(offsetof(Chassis, Type)) & 0x80) {
        Shown += " (" + Hex(R.Byte(offsetof(Chassis, Type)), 2) + " without the lock bit)";
      }
      R.Report("Type", Shown + " is not a chassis type (0x01-0x24)", "7.4.1, Table 17");
    } else if (Kind == 0x02 && RequiresData(At)) {
      R.Warn("Type", "0x02 (Unknown), where a complete table names the type of enclosure",
             "6.2, Table 4; Annex A 4.3.4");
    }
  }
  R.Enumerated(offsetof(Chassis, BootUpState), "Boot-up State", 0x01, 0x06, "a chassis state",
               "7.4.2, Table 18");
  R.Enumerated(offsetof(Chassis, PowerSupplyState), "Power Supply State", 0x01, 0x06,
               "a chassis state", "7.4.2, Table 18");
  R.Enumerated(offsetof(Chassis, ThermalState), "Thermal State", 0x01, 0x06, "a chassis state",
               "7.4.2, Table 18");
  R.Enumerated(offsetof(Chassis, SecurityStatus), "Security Status", 0x01, 0x05,
               "a security status", "7.4.3, Table 19");

  // n records of m bytes at 15h, then the SKU Number.
  if (!R.Covers(offsetof(Chassis, ContainedElementCount))) {
    return;
  }
  size_t Count = R.Byte(offsetof(Chassis, ContainedElementCount));
  if (Count != 0 && !R.Covers(offsetof(Chassis, ContainedElementRecordLength))) {
    R.Report("Contained Element Count",
             Plural(Count, "contained element", "contained elements") +
                 ", in a structure that ends before Contained Element Record Length",
             Rule);
    return;
  }
  size_t Size = R.Covers(offsetof(Chassis, ContainedElementRecordLength))
                    ? R.Byte(offsetof(Chassis, ContainedElementRecordLength))
                    : 0;
  constexpr size_t Elements = SMBIOS_ENCLOSURE_CONTAINED_ELEMENTS;
  if (Count != 0 && Elements + Count * Size > R.Length()) {
    R.Report("Contained Element Count",
             Plural(Count, "contained element", "contained elements") + " of " +
                 Plural(Size, "byte", "bytes") + " (" + std::to_string(Count * Size) +
                 " bytes from 0x15) do not fit in the " + Hex(R.Length(), 2) +
                 "-byte formatted area",
             Rule);
    return;
  }
  // At least 03h "for version 2.3.2 and later"; a 2.3 table does not say which 2.3 it is.
  if (Count != 0 && Size < sizeof(SMBIOS_CONTAINED_ELEMENT) && At.AtLeast(2, 4)) {
    R.Report("Contained Element Record Length",
             std::to_string(Size) + ", where a contained element record is at least 3 bytes", Rule);
  } else if (Count != 0) {
    CheckContainedElements(R, Count, Size);
  }
  R.StringField(Elements + Count * Size, "SKU Number");
}

void CheckOemStrings(Record &R) {
  R.Layout({{SMBIOS_FIELD(Oem, Count), "Count"}}, sizeof(Oem), true, "7.12, Table 56");
  R.CountedStrings(offsetof(Oem, Count), "Count", "string", "7.12, Table 56");
}

const std::vector<Span> kBiosLanguageFields = {
    {SMBIOS_FIELD(Language, InstallableLanguages), "Installable Languages"},
    {SMBIOS_FIELD(Language, Flags), "Flags"},
    {SMBIOS_FIELD(Language, Reserved), "Reserved"},
    {SMBIOS_FIELD(Language, CurrentLanguage), "Current Language"},
};

void CheckBiosLanguage(Record &R) {
  const std::string Rule = "7.14, Table 58";
  R.Layout(kBiosLanguageFields, sizeof(Language), true, Rule);
  R.CountedStrings(offsetof(Language, InstallableLanguages), "Installable Languages", "language",
                   Rule);
  if (R.Covers(offsetof(Language, CurrentLanguage))) {
    unsigned Installable = R.Byte(offsetof(Language, InstallableLanguages));
    unsigned Current = R.Byte(offsetof(Language, CurrentLanguage));
    if (Installable == 0) {
      R.Report("Current Language", std::to_string(Current) + ", with no installable languages",
               Rule);
    } else if (Current < 1 || Current > Installable) {
      R.Report("Current Language",
               std::to_string(Current) + " is outside 1-" + std::to_string(Installable) +
                   ", the installable languages",
               Rule);
    }
  }
}

}  // namespace

void CheckFields(Record &R) {
  switch (R.Type()) {
    case SMBIOS_TYPE_BIOS_INFORMATION:
      CheckBiosInformation(R);
      break;
    case SMBIOS_TYPE_SYSTEM_INFORMATION:
      CheckSystemInformation(R);
      break;
    case SMBIOS_TYPE_BASEBOARD_INFORMATION:
      CheckBaseboardInformation(R);
      break;
    case SMBIOS_TYPE_SYSTEM_ENCLOSURE:
      CheckChassisInformation(R);
      break;
    case SMBIOS_TYPE_OEM_STRINGS:
      CheckOemStrings(R);
      break;
    case SMBIOS_TYPE_BIOS_LANGUAGE_INFORMATION:
      CheckBiosLanguage(R);
      break;
    default:
      break;
  }
}

}  // namespace host::conformance
