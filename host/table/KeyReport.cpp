#include "host/table/KeyReport.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/RecordTable.h"
#include "firmware/DriverPcds.h"
#include "firmware/DriverVariables.h"
#include "host/Text.h"
#include "resources/VendorStrings.h"
#include "sources/ManufacturingData.h"

namespace host {
namespace {

using enum KeyField;

// The HardwareIDs that hash Field.
std::vector<size_t> IdsHashing(const DerivedKeys &Keys, KeyField Field) {
  std::vector<size_t> Out;
  for (const HardwareId &Id : Keys.Ids) {
    if (std::find(Id.Fields.begin(), Id.Fields.end(), Field) != Id.Fields.end()) {
      Out.push_back(Id.Number);
    }
  }
  return Out;
}

// ---------------------------------------------------------------------------------------------
// Where the driver takes the key fields from, for the text it narrowed

// The vendor name heads records 0 to 3; the driver hands it over in PCD 285 as it read it.
constexpr KeyField kVendorNameFields[] = {Manufacturer, BiosVendor, BaseboardManufacturer};

// The manufacturing data fields that are key fields, with their place in QV_MUD.
struct MudKeyField {
  KeyField Field;
  const char *Name;
  size_t Offset;
  size_t Width;
};
constexpr MudKeyField kMudKeyFields[] = {
    {Family, "Family", offsetof(MUD_RECORD, Family), 49},
    {ProductName, "ProductName", offsetof(MUD_RECORD, ProductName), 41},
    {ProductSku, "SkuNumber", offsetof(MUD_RECORD, SkuNumber), 49},
};

// UCS-2 text of Bytes from Offset on, at most Width characters, up to its NUL.
std::u16string Ucs2Field(const std::vector<uint8_t> &Bytes, size_t Offset, size_t Width) {
  std::u16string Out;
  for (size_t Index = 0; Index < Width && Offset + 2 * Index + 1 < Bytes.size(); Index++) {
    const auto Unit = static_cast<char16_t>(Bytes[Offset + 2 * Index] |
                                            Bytes[Offset + 2 * Index + 1] << 8);
    if (Unit == 0) {
      break;
    }
    Out.push_back(Unit);
  }
  return Out;
}

bool AboveLatin1(const std::u16string &Text) {
  return std::any_of(Text.begin(), Text.end(), [](char16_t Unit) { return Unit > 0xFF; });
}

// The vendor name the driver read, as it handed it to PCD 285; nothing when it wrote none.
std::optional<std::u16string> HandedVendorName(const HostFirmware &Firmware) {
  std::optional<std::u16string> Out;
  for (const PcdWrite &Write : Firmware.PcdWrites()) {
    if (Write.Token == PcdFirmwareVendorString) {
      Out = Ucs2Field(Write.Buffer, 0, Write.Buffer.size() / 2);
    }
  }
  return Out;
}

// ---------------------------------------------------------------------------------------------
// Languages

// Each language of the driver's string packages, with what a platform's setup writes to
// PlatformLang for it (RFC 4646, as the BIOS language record names it: "da-DK" for the
// package "da-DA") and the language index, its place in the BIOS language record.
struct DriverLanguage {
  std::string Package;
  std::string PlatformLang;
  uint8_t Index;
};

std::vector<DriverLanguage> DriverLanguages() {
  std::vector<DriverLanguage> Out;
  for (const DRIVER_LANGUAGE &Language : mDriverLanguages) {
    const std::string Code = Language.Code;
    const std::string Abbreviated = Code.substr(0, 2) + Code.substr(3);
    // The record's code of the same language and territory, else of the same language.
    std::optional<size_t> Place;
    for (size_t Index = 0; Index < BIOS_LANGUAGE_SLOTS; Index++) {
      const std::string Record = mBiosLanguageStrings[Index];
      if (Record == Abbreviated || (!Place && Record.compare(0, 2, Code, 0, 2) == 0)) {
        Place = Index;
      }
    }
    const std::string Record = mBiosLanguageStrings[Place.value_or(0)];
    Out.push_back({Code, Record.substr(0, 2) + "-" + Record.substr(2),
                   static_cast<uint8_t>(Place.value_or(0))});
  }
  return Out;
}

// The description with PlatformLang and the language index set for Language.
PlatformDescription InLanguage(PlatformDescription Description, const DriverLanguage &Language) {
  Description.Options.Platform.LanguageIndex.Index = Language.Index;
  std::vector<uint8_t> Data(Language.PlatformLang.begin(), Language.PlatformLang.end());
  Data.push_back(0);
  auto Found = std::find_if(Description.Variables.begin(), Description.Variables.end(),
                            [&](const DescribedVariable &Variable) {
                              return FindDriverVariable(Variable.Name.c_str(), Variable.Guid) ==
                                     &PLATFORM_LANG_VARIABLE;
                            });
  if (Found != Description.Variables.end()) {
    Found->Data = Data;
  } else {
    Description.Variables.push_back({PLATFORM_LANG_VARIABLE.Name, *PLATFORM_LANG_VARIABLE.Guid,
                                     PLATFORM_LANG_VARIABLE.Attributes, Data});
  }
  return Description;
}

std::string Joined(const std::vector<std::string> &Items) {
  std::string Out;
  for (const std::string &Item : Items) {
    Out += (Out.empty() ? "" : ", ") + Item;
  }
  return Out;
}

}  // namespace

std::string HardwareIdNumbers(const std::vector<size_t> &Numbers) {
  std::string Out = "HardwareID-";
  for (size_t Index = 0; Index < Numbers.size(); Index++) {
    Out += (Index == 0 ? "" : ", ") + std::to_string(Numbers[Index]);
  }
  return Out;
}

std::string FormatKeys(const DerivedKeys &Keys) {
  std::string Out = "Computer Information, as fwupd reads the table (the text it hashes):\n";
  for (size_t Index = 0; Index < kKeyFieldCount; Index++) {
    const KeyFieldValue &Value = Keys.Fields[Index];
    Out += "  " + std::string(InfoOf(static_cast<KeyField>(Index)).Name) + ": " +
           (Value.Present ? Quoted(Value.Hashed) : "none (" + Value.Absence + ")") + "\n";
  }
  auto Line = [&Out](const HardwareId &Id) {
    std::string Name = Id.Name;
    Name.resize(std::max<size_t>(Name.size(), 15), ' ');
    Out += "  " + Name + (Id.Chid.empty() ? "none, " + Id.LeftOut : "{" + Id.Chid + "}") +
           "   <- " + FieldList(Id) + "\n";
  };
  Out += "Hardware IDs:\n";
  for (const HardwareId &Id : Keys.Ids) {
    Line(Id);
  }
  Out += "fwupd's own hardware IDs (fwupd 2.0 lists them after HardwareID-14):\n";
  for (const HardwareId &Id : Keys.FwupdIds) {
    Line(Id);
  }
  Out += "Linux modalias (/sys/class/dmi/id/modalias):\n  " + Keys.Modalias + "\n";
  return Out;
}

std::vector<std::string> KeyWarnings(const DerivedKeys &Keys, const HostFirmware &Firmware) {
  std::vector<std::string> Out;
  // Narrowed text, by its source in the driver.
  std::vector<std::pair<std::vector<KeyField>, std::string>> Narrowed;
  if (std::optional<std::u16string> Vendor = HandedVendorName(Firmware);
      Vendor && AboveLatin1(*Vendor)) {
    Narrowed.push_back({{std::begin(kVendorNameFields), std::end(kVendorNameFields)},
                        "the vendor name \"" + Utf8(*Vendor) + "\""});
  }
  std::optional<Variable> Mud = Firmware.GetVariable(MUD_VARIABLE.Name, *MUD_VARIABLE.Guid);
  if (Mud && Mud->Data.size() <= sizeof(MUD_RECORD)) {
    for (const MudKeyField &Field : kMudKeyFields) {
      std::u16string Text = Ucs2Field(Mud->Data, Field.Offset, Field.Width);
      if (AboveLatin1(Text)) {
        Narrowed.push_back(
            {{Field.Field}, std::string("QV_MUD's ") + Field.Name + " \"" + Utf8(Text) + "\""});
      }
    }
  }
  for (const auto &[Fields, Source] : Narrowed) {
    std::vector<std::string> Names;
    std::vector<size_t> Ids;
    for (KeyField Field : Fields) {
      Names.push_back(std::string(InfoOf(Field).Name) + " " + Quoted(Keys.Field(Field).Published));
      for (size_t Number : IdsHashing(Keys, Field)) {
        if (std::find(Ids.begin(), Ids.end(), Number) == Ids.end()) {
          Ids.push_back(Number);
        }
      }
    }
    std::sort(Ids.begin(), Ids.end());
    Out.push_back("warning: " + Joined(Names) + ": " + Source +
                  " holds characters above U+00FF, which the driver publishes as \"?\"; fwupd "
                  "hashes the \"?\" in " + HardwareIdNumbers(Ids) +
                  ", and Linux shows it (a platform whose text differs only there gets the same "
                  "keys)");
  }
  for (size_t Index = 0; Index < kKeyFieldCount; Index++) {
    const KeyField Field = static_cast<KeyField>(Index);
    const KeyFieldValue &Value = Keys.Fields[Index];
    if (!Value.Present) {
      continue;
    }
    const std::string Name = std::string(InfoOf(Field).Name) + " " + Quoted(Value.Published);
    const std::vector<size_t> Ids = IdsHashing(Keys, Field);
    if (!Value.Published.empty() && Value.Hashed.empty()) {
      const bool Placeholder = std::all_of(Value.Published.begin(), Value.Published.end(),
                                           [](char Each) { return Each == ' '; });
      Out.push_back("warning: " + Name + (Placeholder ? " is a placeholder" : "") +
                    ": fwupd hashes it as empty in " + HardwareIdNumbers(Ids) +
                    (Field == Manufacturer ? " (and computes no HardwareID-14)" : "") +
                    ", and Linux shows it empty: the keys are the same on every machine that "
                    "leaves it unfilled");
    }
    if (!Value.Utf8) {
      Out.push_back("warning: " + Name +
                    " is not UTF-8 (the driver publishes characters U+0080-U+00FF as single "
                    "bytes): fwupd computes no " + HardwareIdNumbers(Ids));
    }
  }
  return Out;
}

LanguageKeys KeysByLanguage(const PlatformDescription &Description) {
  struct Run {
    DriverLanguage Language;
    DerivedKeys Keys;
  };
  std::vector<Run> Runs;
  for (const DriverLanguage &Language : DriverLanguages()) {
    PlatformDescription Each = InLanguage(Description, Language);
    HostFirmware Firmware(Each.Options);
    ApplyDescription(Each, Firmware);
    Firmware.RunDriver();
    Runs.push_back({Language, DeriveKeys(Firmware.SmbiosRecords())});
  }
  LanguageKeys Out;
  const Run &First = Runs.front();
  Out.Text = "The driver in each of its " + std::to_string(Runs.size()) +
             " languages (PlatformLang, language index), its keys beside " +
             First.Language.PlatformLang + "'s:\n";
  std::vector<KeyField> Moved;
  std::vector<std::string> MovedModalias;
  std::vector<size_t> MovedIds;
  for (const Run &Each : Runs) {
    std::vector<size_t> Ids;
    for (size_t Number = 0; Number < kHardwareIdCount; Number++) {
      if (Each.Keys.Ids[Number].Chid != First.Keys.Ids[Number].Chid ||
          Each.Keys.Ids[Number].LeftOut != First.Keys.Ids[Number].LeftOut) {
        Ids.push_back(Number);
        if (std::find(MovedIds.begin(), MovedIds.end(), Number) == MovedIds.end()) {
          MovedIds.push_back(Number);
        }
      }
    }
    for (size_t Index = 0; Index < kKeyFieldCount; Index++) {
      const KeyFieldValue &Mine = Each.Keys.Fields[Index];
      const KeyFieldValue &Theirs = First.Keys.Fields[Index];
      if ((Mine.Present != Theirs.Present || Mine.Published != Theirs.Published) &&
          std::find(Moved.begin(), Moved.end(), static_cast<KeyField>(Index)) == Moved.end()) {
        Moved.push_back(static_cast<KeyField>(Index));
      }
    }
    std::vector<std::string> Fields;
    for (const auto &[Prefix, Value] : Each.Keys.ModaliasFields) {
      auto Same = std::find(First.Keys.ModaliasFields.begin(), First.Keys.ModaliasFields.end(),
                            std::make_pair(Prefix, Value));
      if (Same == First.Keys.ModaliasFields.end()) {
        Fields.push_back(Prefix);
        if (std::find(MovedModalias.begin(), MovedModalias.end(), Prefix) ==
            MovedModalias.end()) {
          MovedModalias.push_back(Prefix);
        }
      }
    }
    const KeyFieldValue &Vendor = Each.Keys.Field(BiosVendor);
    const std::string VendorText = Vendor.Present ? Quoted(Vendor.Published) : "none";
    std::string Line = "  " + Each.Language.PlatformLang + " (the driver's " +
                       Each.Language.Package + "), index " +
                       std::to_string(Each.Language.Index) + ": vendor name " + VendorText;
    if (&Each == &First) {
      Line += "; the keys the others are compared with";
    } else if (Ids.empty() && Fields.empty()) {
      Line += "; the same keys";
    } else {
      Line += "; " + (Ids.empty() ? std::string("no CHID") : HardwareIdNumbers(Ids)) +
              " and modalias " + (Fields.empty() ? std::string("none") : Joined(Fields)) +
              " differ";
    }
    const size_t LeftOut = static_cast<size_t>(std::count_if(
        Each.Keys.Ids.begin(), Each.Keys.Ids.end(),
        [](const HardwareId &Id) { return Id.Chid.empty(); }));
    if (LeftOut != 0) {
      Line += " (fwupd computes " + std::to_string(kHardwareIdCount - LeftOut) + " of the " +
              std::to_string(kHardwareIdCount) + " CHIDs)";
    }
    Out.Text += Line + "\n";
  }
  if (MovedIds.empty() && MovedModalias.empty()) {
    Out.Text += "The keys are the same in every language.\n";
    return Out;
  }
  Out.Moved = true;
  std::sort(MovedIds.begin(), MovedIds.end());
  // The driver's one localized string is the vendor name; anything else that moved with the
  // language is named as it is.
  std::vector<std::string> VendorFields, OtherFields;
  for (KeyField Field : Moved) {
    const bool FromVendor = std::find(std::begin(kVendorNameFields), std::end(kVendorNameFields),
                                      Field) != std::end(kVendorNameFields);
    (FromVendor ? VendorFields : OtherFields).push_back(InfoOf(Field).Name);
  }
  std::vector<std::string> Names;
  std::string Shown;
  for (const Run &Each : Runs) {
    const KeyFieldValue &Vendor = Each.Keys.Field(BiosVendor);
    const std::string Text = (Vendor.Present ? Quoted(Vendor.Published) : "none");
    if (std::find(Names.begin(), Names.end(), Text) == Names.end()) {
      Names.push_back(Text);
      Shown += (Shown.empty() ? "" : ", ") + Text + " in " + Each.Language.PlatformLang;
    }
  }
  Out.Text += "warning: the vendor name, string " + std::to_string(VENDOR_NAME_STRING_ID) +
              " of the first HII package list under the driver's GUID, is localized (" + Shown +
              "): it heads records 0 to 3, so " +
              (VendorFields.empty() ? std::string("no key field") : Joined(VendorFields)) +
              (OtherFields.empty() ? "" : " (and " + Joined(OtherFields) + ")") + " and with them " +
              (MovedIds.empty() ? std::string("no CHID") : HardwareIdNumbers(MovedIds)) +
              " and the modalias fields " +
              (MovedModalias.empty() ? std::string("none") : Joined(MovedModalias)) +
              " change with PlatformLang: an update or a quirk matched on one language's keys "
              "misses the machine in another\n";
  return Out;
}

}  // namespace host
