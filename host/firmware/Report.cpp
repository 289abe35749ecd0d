#include "host/firmware/Report.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace host {

std::string SmbiosTypeName(uint8_t Type) {
  static const std::map<uint8_t, const char *> kNames = {
      {0, "BIOS Information"},      {1, "System Information"},
      {2, "Base Board Information"}, {3, "Chassis Information"},
      {11, "OEM Strings"},          {13, "BIOS Language Information"},
      {127, "End Of Table"},
  };
  auto Found = kNames.find(Type);
  return Found != kNames.end() ? Found->second : "type " + std::to_string(Type);
}

std::string FormatRecords(const HostFirmware &Firmware) {
  std::string Out;
  char Line[128];
  for (const SmbiosRecord &Record : Firmware.SmbiosRecords()) {
    std::snprintf(Line, sizeof(Line), "Handle 0x%04X, type %u (%s), %u-byte formatted area\n",
                  Record.Handle, Record.Type(), SmbiosTypeName(Record.Type()).c_str(),
                  Record.Length());
    Out += Line;
    for (size_t Row = 0; Row < Record.Length(); Row += 16) {
      auto From = Record.Bytes.begin() + static_cast<std::ptrdiff_t>(Row);
      auto To = Record.Bytes.begin() + static_cast<std::ptrdiff_t>(
                                           std::min<size_t>(Row + 16, Record.Length()));
      Out += "    " + HexText(std::vector<uint8_t>(From, To)) + "\n";
    }
    std::vector<std::string> Strings = Record.Strings();
    if (Strings.empty()) {
      Out += "    no strings\n";
    }
    for (size_t Index = 0; Index < Strings.size(); Index++) {
      std::snprintf(Line, sizeof(Line), "    string %zu: \"", Index + 1);
      Out += Line + Strings[Index] + "\"\n";
    }
    Out += "\n";
  }
  return Out;
}

std::string ShowUcs2(const std::u16string &Text) {
  std::string Out;
  for (char16_t Unit : Text) {
    if (Unit >= 0x20 && Unit < 0x7F && Unit != '\\' && Unit != '"') {
      Out.push_back(static_cast<char>(Unit));
    } else {
      char Escape[8];
      std::snprintf(Escape, sizeof(Escape), "\\u%04X", static_cast<unsigned>(Unit));
      Out += Escape;
    }
  }
  return Out;
}

namespace {

std::string Section(const std::string &Title, const std::vector<std::string> &Lines) {
  std::string Out = Title + ":" + (Lines.empty() ? " none\n" : "\n");
  for (const std::string &Line : Lines) {
    Out += "  " + Line + "\n";
  }
  return Out;
}

}  // namespace

std::string PcdWriteLine(const PcdWrite &Write) {
  std::string Line = "token " + std::to_string(Write.Token) + ", " + PcdWidthName(Write.Width);
  if (Write.Width == PcdWidth::Pointer) {
    Line += ", " + std::to_string(Write.Buffer.size()) + " bytes";
    if (!Write.Buffer.empty()) {
      Line += " " + HexText(Write.Buffer);
    }
  } else {
    Line += ", " + Hex(Write.Value, static_cast<int>(Write.Width) * 2);
  }
  return Line + ": " + StatusToString(Write.Status);
}

std::string BuildStringLine(const BuildStringCall &Call, const std::string &This,
                            LineFacts Facts) {
  return "selector " + std::to_string(Call.Selector) + ", \"" + ShowUcs2(Call.Text) + "\"" +
         (Facts.PoolBuffers ? " (buffer " + HexText(Call.Buffer) + ")" : "") +
         ", This = " + This + ": " + StatusToString(Call.Status);
}

std::string FillUuidLine(const FillUuidCall &Call, const std::string &Place, LineFacts Facts) {
  std::string Line = "Uuid = " + Place + ", length " + std::to_string(Call.Length);
  if (Facts.PoolBuffers && Call.RecordBufferSize) {
    Line += ", Record = a " + std::to_string(*Call.RecordBufferSize) + "-byte pool buffer";
  }
  if (Facts.Contents) {
    Line += ", before " + (Call.Before.empty() ? "unread" : HexText(Call.Before));
  }
  Line += Call.Written.empty() ? ", wrote nothing" : ", wrote " + HexText(Call.Written);
  return Line + ": " + StatusToString(Call.Status);
}

std::string VariableWriteLine(const VariableWrite &Write, LineFacts Facts) {
  return "\"" + ShowUcs2(Write.Name) + "\" {" + GuidToString(Write.Guid) + "}, attributes " +
         Hex(Write.Attributes) + ", " + std::to_string(Write.Data.size()) + " bytes" +
         (Facts.Contents && !Write.Data.empty() ? " " + DataText(Write.Data) : "") + ": " +
         StatusToString(Write.Status);
}

std::string ThisName(const BuildStringCall &Call, const HostFirmware &Firmware) {
  return ThisName(Call.This == Firmware.Platform().BuildString(), Call.This == nullptr);
}

std::string ThisName(bool IsProtocol, bool IsNull) {
  return IsProtocol ? "the protocol" : IsNull ? "NULL" : "another pointer";
}

std::string UuidPlace(const FillUuidCall &Call) {
  bool Both = Call.Uuid != nullptr && Call.Record != nullptr;
  return UuidPlace(Call.Uuid == nullptr, Call.Record == nullptr,
                   Both ? reinterpret_cast<const uint8_t *>(Call.Uuid) -
                              static_cast<const uint8_t *>(Call.Record)
                        : 0);
}

std::string UuidPlace(bool UuidNull, bool RecordNull, long long Offset) {
  return UuidNull     ? "NULL"
         : RecordNull ? "a pointer, Record = NULL"
                      : "Record + " + std::to_string(Offset);
}

std::string DataText(const std::vector<uint8_t> &Data) {
  if (Data.size() <= 32) {
    return HexText(Data);
  }
  uint64_t Hash = 0xCBF29CE484222325ULL;
  for (uint8_t Byte : Data) {
    Hash = (Hash ^ Byte) * 0x100000001B3ULL;
  }
  return HexText(std::vector<uint8_t>(Data.begin(), Data.begin() + 8)) + " ... " +
         HexText(std::vector<uint8_t>(Data.end() - 16, Data.end())) + " (FNV-1a " +
         Hex(Hash, 16) + ")";
}

std::string FormatSideEffects(const HostFirmware &Firmware) {
  std::vector<std::string> Pcds, Strings, Uuids, Variables;
  for (const PcdWrite &Write : Firmware.PcdWrites()) {
    Pcds.push_back(PcdWriteLine(Write));
  }
  for (const BuildStringCall &Call : Firmware.BuildStrings()) {
    Strings.push_back(BuildStringLine(Call, ThisName(Call, Firmware)));
  }
  for (const FillUuidCall &Call : Firmware.FillUuidCalls()) {
    Uuids.push_back(FillUuidLine(Call, UuidPlace(Call)));
  }
  for (const VariableWrite &Write : Firmware.VariableWrites()) {
    Variables.push_back(VariableWriteLine(Write));
  }
  return Section("PCD writes", Pcds) + Section("Build strings handed over", Strings) +
         Section("FillUuid calls", Uuids) + Section("Variables written", Variables);
}

}  // namespace host
