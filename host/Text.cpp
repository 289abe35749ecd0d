#include "host/Text.h"

#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "firmware/GuidText.h"

namespace host {

// EFI_GUID's fields are little-endian in memory, which is the byte order GuidText.h reads and
// writes: on this host the structure's bytes are the stored GUID.
static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(EFI_GUID) == GUID_SIZE);

bool operator<(const EFI_GUID &A, const EFI_GUID &B) {
  return std::memcmp(&A, &B, sizeof(EFI_GUID)) < 0;
}

bool operator==(const EFI_GUID &A, const EFI_GUID &B) {
  return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0;
}

std::string GuidToString(const EFI_GUID &Guid) {
  uint8_t Stored[GUID_SIZE];
  std::memcpy(Stored, &Guid, sizeof(Stored));
  char Text[GUID_TEXT_LENGTH + 1];
  GuidToText(Stored, Text);
  return Text;
}

std::string SmbiosUuidText(const uint8_t *Uuid) {
  char Text[GUID_TEXT_LENGTH + 1];
  GuidToText(Uuid, Text);
  for (char &Character : Text) {
    Character = static_cast<char>(std::tolower(static_cast<unsigned char>(Character)));
  }
  return Text;
}

std::optional<EFI_GUID> ParseGuid(const std::string &Text) {
  uint8_t Stored[GUID_SIZE];
  if (!GuidFromText(Text.data(), Text.size(), Stored)) {
    return std::nullopt;
  }
  EFI_GUID Guid;
  std::memcpy(&Guid, Stored, sizeof(Guid));
  return Guid;
}

const std::map<EFI_STATUS, std::string> &StatusNames() {
  static const std::map<EFI_STATUS, std::string> kNames = {
      {EFI_SUCCESS, "EFI_SUCCESS"},
      {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
      {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
      {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
      {EFI_BAD_BUFFER_SIZE, "EFI_BAD_BUFFER_SIZE"},
      {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
      {EFI_NOT_READY, "EFI_NOT_READY"},
      {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
      {EFI_WRITE_PROTECTED, "EFI_WRITE_PROTECTED"},
      {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
      {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
      {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
      {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
      {EFI_SECURITY_VIOLATION, "EFI_SECURITY_VIOLATION"},
      {EFI_INVALID_LANGUAGE, "EFI_INVALID_LANGUAGE"},
  };
  return kNames;
}

std::optional<EFI_STATUS> StatusFromString(const std::string &Name) {
  for (const auto &[Status, Known] : StatusNames()) {
    if (Known == Name) {
      return Status;
    }
  }
  return std::nullopt;
}

std::string StatusToString(EFI_STATUS Status) {
  auto Found = StatusNames().find(Status);
  if (Found != StatusNames().end()) {
    return Found->second;
  }
  return "status " + Hex(Status);
}

std::string Hex(uint64_t Value, int Digits) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Text;
}

std::string Plural(size_t Count, const std::string &One, const std::string &Many) {
  return std::to_string(Count) + " " + (Count == 1 ? One : Many);
}

std::string HexText(const std::vector<uint8_t> &Bytes) {
  std::string Out;
  char Byte[4];
  for (uint8_t Value : Bytes) {
    std::snprintf(Byte, sizeof(Byte), "%02X", Value);
    Out += (Out.empty() ? "" : " ") + std::string(Byte);
  }
  return Out;
}

std::string Utf8(const std::u16string &Text) {
  std::string Result;
  for (char16_t Unit : Text) {
    if (Unit < 0x80) {
      Result.push_back(static_cast<char>(Unit));
    } else if (Unit < 0x800) {
      Result.push_back(static_cast<char>(0xC0 | Unit >> 6));
      Result.push_back(static_cast<char>(0x80 | (Unit & 0x3F)));
    } else {
      Result.push_back(static_cast<char>(0xE0 | Unit >> 12));
      Result.push_back(static_cast<char>(0x80 | (Unit >> 6 & 0x3F)));
      Result.push_back(static_cast<char>(0x80 | (Unit & 0x3F)));
    }
  }
  return Result;
}

std::string Quoted(const std::string &Bytes) {
  std::string Text;
  for (char Character : Bytes) {
    auto Byte = static_cast<unsigned char>(Character);
    if (Byte >= 0x20 && Byte < 0x7F && Byte != '\\' && Byte != '"') {
      Text.push_back(Character);
    } else {
      char Escape[8];
      std::snprintf(Escape, sizeof(Escape), "\\x%02X", Byte);
      Text += Escape;
    }
  }
  return "\"" + Text + "\"";
}

std::optional<std::u32string> CodePoints(const std::string &Text) {
  std::u32string Out;
  size_t Index = 0;
  while (Index < Text.size()) {
    const auto Lead = static_cast<uint8_t>(Text[Index]);
    const size_t Length = Lead < 0x80             ? 1
                          : (Lead & 0xE0) == 0xC0 ? 2
                          : (Lead & 0xF0) == 0xE0 ? 3
                          : (Lead & 0xF8) == 0xF0 ? 4
                                                  : 0;
    if (Length == 0 || Index + Length > Text.size()) {
      return std::nullopt;
    }
    char32_t Point = Length == 1 ? Lead : Lead & (0x7F >> Length);
    for (size_t Next = 1; Next < Length; Next++) {
      const auto Byte = static_cast<uint8_t>(Text[Index + Next]);
      if ((Byte & 0xC0) != 0x80) {
        return std::nullopt;
      }
      Point = Point << 6 | (Byte & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (Point < kSmallest[Length] || Point > 0x10FFFF || (Point >= 0xD800 && Point <= 0xDFFF)) {
      return std::nullopt;
    }
    Out.push_back(Point);
    Index += Length;
  }
  return Out;
}

}  // namespace host
