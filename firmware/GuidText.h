// GUIDs as text: "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", 36 characters, the 32 hex digits in
// groups of 8, 4, 4, 4 and 12 with a dash between groups, no braces. The 16 bytes these read and
// write are the GUID as memory and firmware files hold it: the first three fields (Data1 to
// Data3) little-endian, the last eight bytes as written, so the text above is stored
// 61 DF E4 8B CA 93 D2 11 AA 0D 00 E0 98 03 2B 8C.
//
// Header-only and built on fixed-width types alone, so that a program with nothing but the
// standard library (tools/fvpack) reads and writes GUIDs as the host build does.
#pragma once

#include <stddef.h>
#include <stdint.h>

inline constexpr size_t GUID_SIZE = 16;
inline constexpr size_t GUID_TEXT_LENGTH = 36;

// For each byte of the text, in reading order, where it is stored.
inline constexpr uint8_t GUID_STORED_AT[GUID_SIZE] = {3, 2, 1, 0, 5, 4, 7, 6,
                                                      8, 9, 10, 11, 12, 13, 14, 15};
// Where the dashes stand in the text.
inline constexpr size_t GUID_DASHES[] = {8, 13, 18, 23};

// The value of a hex digit in either case, or -1 for any other character.
inline constexpr int HexDigitValue(char Character) {
  return Character >= '0' && Character <= '9'   ? Character - '0'
         : Character >= 'a' && Character <= 'f' ? Character - 'a' + 10
         : Character >= 'A' && Character <= 'F' ? Character - 'A' + 10
                                                : -1;
}

inline constexpr bool IsGuidDash(size_t Index) {
  for (size_t Dash : GUID_DASHES) {
    if (Index == Dash) {
      return true;
    }
  }
  return false;
}

// Reads the Length characters at Text as a GUID into Stored (GUID_SIZE bytes). True only for
// exactly GUID_TEXT_LENGTH characters of the form above, hex digits in either case; for anything
// else false, and Stored is left as it was.
inline constexpr bool GuidFromText(const char *Text, size_t Length, uint8_t *Stored) {
  if (Length != GUID_TEXT_LENGTH) {
    return false;
  }
  uint8_t Read[GUID_SIZE] = {};
  size_t Digit = 0;
  for (size_t Index = 0; Index < Length; Index++) {
    if (IsGuidDash(Index)) {
      if (Text[Index] != '-') {
        return false;
      }
      continue;
    }
    int Value = HexDigitValue(Text[Index]);
    if (Value < 0) {
      return false;
    }
    Read[Digit / 2] = static_cast<uint8_t>(Read[Digit / 2] << 4 | Value);
    Digit++;
  }
  for (size_t Byte = 0; Byte < GUID_SIZE; Byte++) {
    Stored[GUID_STORED_AT[Byte]] = Read[Byte];
  }
  return true;
}

// Writes the GUID stored in the GUID_SIZE bytes at Stored as its text, upper-case hex digits,
// and a NUL: GUID_TEXT_LENGTH + 1 characters at Text.
inline void GuidToText(const uint8_t *Stored, char *Text) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  size_t Out = 0;
  for (size_t Byte = 0; Byte < GUID_SIZE; Byte++) {
    if (IsGuidDash(Out)) {
      Text[Out++] = '-';
    }
    uint8_t Value = Stored[GUID_STORED_AT[Byte]];
    Text[Out++] = kDigits[Value >> 4];
    Text[Out++] = kDigits[Value & 0xF];
  }
  Text[Out] = '\0';
}
