// The description reader's text and hex values: UCS-2 and ASCII text, bytes as hex, GUIDs.

#include "host/description/DescriptionReader.h"

#include <cstdio>

#include "firmware/GuidText.h"
#include "host/Text.h"

namespace host::description {

// The firmware's strings are UCS-2: one 16-bit unit a character, so a character beyond U+FFFF
// has no encoding, and a NUL would end the string early wherever the driver reads it.
std::u16string Ucs2(const std::string &Text, const std::string &Path, const std::string &Key) {
  std::optional<std::u32string> Points = CodePoints(Text);
  if (!Points) {
    Fail(Path, Key, "is not valid UTF-8 text");
  }
  std::u16string Result;
  for (char32_t CodePoint : *Points) {
    if (CodePoint > 0xFFFF) {
      char Name[16];
      std::snprintf(Name, sizeof(Name), "U+%04X", static_cast<unsigned>(CodePoint));
      Fail(Path, Key,
           std::string("holds ") + Name +
               ", which UCS-2 cannot store (only characters up to U+FFFF)");
    }
    if (CodePoint == 0) {
      Fail(Path, Key, "holds a NUL character");
    }
    Result.push_back(static_cast<char16_t>(CodePoint));
  }
  return Result;
}

std::string Ascii(const std::string &Text, const std::string &Path, const std::string &Key) {
  for (char Character : Text) {
    if (static_cast<uint8_t>(Character) > 0x7F) {
      Fail(Path, Key, "holds a character that is not ASCII");
    }
    if (Character == '\0') {
      Fail(Path, Key, "holds a NUL character");
    }
  }
  return Text;
}

void AppendUcs2(std::vector<uint8_t> &Bytes, const std::u16string &Text) {
  for (char16_t Unit : Text) {
    Bytes.push_back(static_cast<uint8_t>(Unit & 0xFF));
    Bytes.push_back(static_cast<uint8_t>(Unit >> 8));
  }
}

// Bytes as two hex digits each; white space may separate bytes but not split one.
std::vector<uint8_t> HexBytes(const std::string &Text, const std::string &Path,
                              const std::string &Key) {
  std::vector<uint8_t> Bytes;
  size_t Index = 0;
  while (Index < Text.size()) {
    if (Text[Index] == ' ' || Text[Index] == '\t' || Text[Index] == '\n') {
      Index++;
      continue;
    }
    int High = HexDigitValue(Text[Index]);
    int Low = Index + 1 < Text.size() ? HexDigitValue(Text[Index + 1]) : -1;
    if (High < 0 || Low < 0) {
      Fail(Path, Key,
           "is not hex bytes such as \"01 A2 FF\" (two hex digits a byte; at character " +
               std::to_string(Index + 1) + ")");
    }
    Bytes.push_back(static_cast<uint8_t>(High << 4 | Low));
    Index += 2;
  }
  return Bytes;
}

// "8BE4DF61-93CA-11D2-AA0D-00E098032B8C": the usual registry form, no braces.
EFI_GUID ParseGuid(const std::string &Text, const std::string &Path, const std::string &Key,
                   const std::string &Expected) {
  std::optional<EFI_GUID> Guid = host::ParseGuid(Text);
  if (!Guid) {
    Fail(Path, Key, "expected " + Expected + ", not " + Quoted(Text));
  }
  return *Guid;
}

EFI_GUID ExpectGuid(const json &Value, const std::string &Path, const std::string &Key) {
  static const std::string kExpected = "a GUID such as \"8BE4DF61-93CA-11D2-AA0D-00E098032B8C\"";
  return ParseGuid(ExpectString(Value, Path, Key, kExpected), Path, Key, kExpected);
}

// The GUID as it lies in memory, which is also how SMBIOS stores a UUID: the first three
// fields little-endian, the last eight bytes as written.
std::array<uint8_t, 16> GuidBytes(const EFI_GUID &Guid) {
  return {static_cast<uint8_t>(Guid.Data1),       static_cast<uint8_t>(Guid.Data1 >> 8),
          static_cast<uint8_t>(Guid.Data1 >> 16), static_cast<uint8_t>(Guid.Data1 >> 24),
          static_cast<uint8_t>(Guid.Data2),       static_cast<uint8_t>(Guid.Data2 >> 8),
          static_cast<uint8_t>(Guid.Data3),       static_cast<uint8_t>(Guid.Data3 >> 8),
          Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3],
          Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]};
}

}  // namespace host::description
