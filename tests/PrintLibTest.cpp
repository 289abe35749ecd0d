// AsciiSPrint and UnicodeSPrint as the driver uses them: version, date and hex strings built into
// fixed buffers, where a cut must stay inside the buffer and leave a terminated string.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "firmware/BaseLib.h"

namespace {

// One variadic argument as the format expects it: %a takes a CHAR8 string, %d an INT32, %x a
// UINT32. Every call passes four; the ones the format does not consume are ignored.
using Arg = std::variant<const CHAR8 *, INT32, UINT32>;

template <typename CharT>
using PrintFunction = UINTN (*)(CharT *, UINTN, const CharT *, ...);

template <typename CharT>
struct PrintCase {
  const char *Name;
  UINTN Size;  // in bytes, as the driver passes it
  const CharT *Format;
  std::array<Arg, 4> Args;
  // The text before the NUL; unused when the size holds no character at all.
  std::basic_string<CharT> Expected;
};

// Bytes the buffer extends past the size given, filled with a value no output contains, so a
// write past the size shows.
constexpr UINTN kSlackBytes = 16;
constexpr UINT8 kSentinel = 0xA5;

template <typename CharT>
void CheckPrint(PrintFunction<CharT> Print, const PrintCase<CharT> &Case) {
  SCOPED_TRACE(Case.Name);
  const UINTN StorageBytes = Case.Size + kSlackBytes;
  std::vector<CharT> Storage((StorageBytes + sizeof(CharT) - 1) / sizeof(CharT));
  std::memset(Storage.data(), kSentinel, Storage.size() * sizeof(CharT));
  const std::vector<CharT> Before = Storage;

  const UINTN Count = std::visit(
      [&](auto A0, auto A1, auto A2, auto A3) {
        return Print(Storage.data(), Case.Size, Case.Format, A0, A1, A2, A3);
      },
      Case.Args[0], Case.Args[1], Case.Args[2], Case.Args[3]);

  const auto *Bytes = reinterpret_cast<const UINT8 *>(Storage.data());
  const auto *BytesBefore = reinterpret_cast<const UINT8 *>(Before.data());
  for (UINTN Index = Case.Size; Index < Storage.size() * sizeof(CharT); Index++) {
    ASSERT_EQ(Bytes[Index], BytesBefore[Index]) << "byte " << Index << " past the size written";
  }

  const UINTN Capacity = Case.Size / sizeof(CharT);
  if (Capacity == 0) {
    // Not even the NUL fits: the buffer stays as it was.
    EXPECT_EQ(Count, 0u);
    EXPECT_EQ(std::memcmp(Bytes, BytesBefore, Case.Size), 0) << "wrote into a buffer too small "
                                                                "for a NUL";
    return;
  }
  UINTN Length = 0;
  while (Length < Capacity && Storage[Length] != 0) {
    Length++;
  }
  ASSERT_LT(Length, Capacity) << "no NUL within the buffer";
  EXPECT_EQ(std::basic_string<CharT>(Storage.data(), Length), Case.Expected);
  EXPECT_EQ(Count, Length) << "the count differs from the characters before the NUL";
}

TEST(AsciiSPrintTest, FormatsAndCutsToTheBuffer) {
  const PrintCase<CHAR8> Cases[] = {
      {"VersionString", 32, "%a Ver. %02d.%02d.%02d", {"XY9", 1, 17, 0}, "XY9 Ver. 01.17.00"},
      {"Date", 32, "%02d/%02d/%04d", {3, 5, 2021}, "03/05/2021"},
      {"HexFullWidth", 32, "%04x", {0x8A2Fu}, "8A2F"},
      {"HexZeroPadded", 32, "%04x", {0xABu}, "00AB"},
      {"HexDigitsUpperCase", 32, "%x", {0xabcdefu}, "ABCDEF"},
      {"HexAll32Bits", 32, "%x", {0xFFFFFFFFu}, "FFFFFFFF"},
      {"HexZero", 32, "%x", {0u}, "0"},
      {"DecimalZeroPadded", 32, "%04d", {7}, "0007"},
      {"DecimalZeroPaddedZero", 32, "%04d", {0}, "0000"},
      {"WidthDoesNotCutDecimal", 32, "%02d", {123}, "123"},
      {"WidthDoesNotCutHex", 32, "%02x", {0x12345u}, "12345"},
      {"DecimalNegative", 32, "%d", {-42}, "-42"},
      {"DecimalMostNegative", 32, "%d", {INT32(-2147483647 - 1)}, "-2147483648"},
      {"DecimalMostPositive", 32, "%d", {INT32(2147483647)}, "2147483647"},
      {"DecimalNegativeZeroPadded", 32, "%05d", {-42}, "-0042"},
      {"DecimalNegativeSpacePadded", 32, "%5d", {-42}, "  -42"},
      {"StringPaddedWithSpacesEvenAfterZero", 32, "[%05a]", {"ab"}, "[   ab]"},
      {"Percent", 32, "100%%", {}, "100%"},
      // Not a conversion: the text stands as written, a percent sign at the very end included.
      {"UnknownConversionStandsAsWritten", 32, "%05q|%", {}, "%05q|%"},
      {"PercentBetweenConversions", 32, "%a%%%d", {"x", 5}, "x%5"},
      {"EmptyStringArgument", 32, "[%a]", {""}, "[]"},
      {"PlainText", 32, "no conversions", {}, "no conversions"},
      {"EmptyFormat", 32, "", {}, ""},
      // A buffer of N bytes holds N - 1 characters and the NUL.
      {"CutInsideText", 8, "%a Ver. %02d.%02d.%02d", {"XY9", 1, 17, 0}, "XY9 Ver"},
      {"CutInsideStringArgument", 4, "%a", {"ABCDEFGH"}, "ABC"},
      {"CutInsideNumber", 3, "%04x", {0x8A2Fu}, "8A"},
      {"CutInsidePadding", 3, "%04x", {0xABu}, "00"},
      {"ExactFit", 5, "%04x", {0x8A2Fu}, "8A2F"},
      {"OneShort", 4, "%04x", {0x8A2Fu}, "8A2"},
      {"SizeOneHoldsOnlyTheNul", 1, "%04x", {0x8A2Fu}, ""},
      {"SizeZeroWritesNothing", 0, "%04x", {0x8A2Fu}, ""},
  };
  for (const auto &Case : Cases) {
    CheckPrint<CHAR8>(AsciiSPrint, Case);
  }
}

TEST(UnicodeSPrintTest, FormatsAndCutsToTheBufferInBytes) {
  const PrintCase<CHAR16> Cases[] = {
      {"VersionString", 64, u"%a Ver. %02d.%02d.%02d", {"XY9", 1, 17, 0}, u"XY9 Ver. 01.17.00"},
      {"Date", 64, u"%02d/%02d/%04d", {3, 5, 2021}, u"03/05/2021"},
      {"HexFullWidth", 64, u"%04x", {0x8A2Fu}, u"8A2F"},
      {"HexZeroPadded", 64, u"%04x", {0xABu}, u"00AB"},
      {"HexDigitsUpperCase", 64, u"%x", {0xabcdefu}, u"ABCDEF"},
      {"WidthDoesNotCut", 64, u"%02d", {123}, u"123"},
      {"DecimalNegative", 64, u"%d", {-42}, u"-42"},
      {"Percent", 64, u"%d%%", {50}, u"50%"},
      // Ten bytes are five characters: four and the NUL.
      {"PaddedFits", 10, u"%04d", {7}, u"0007"},
      {"CutToFourCharacters", 10, u"%04d", {12345}, u"1234"},
      // An odd byte left over holds no character and must stay untouched.
      {"OddSizeRoundsDown", 11, u"%04d", {12345}, u"1234"},
      {"CutInsideStringArgument", 8, u"%a", {"ABCDEFGH"}, u"ABC"},
      {"SizeTwoHoldsOnlyTheNul", 2, u"%04d", {7}, u""},
      {"SizeThreeHoldsOnlyTheNul", 3, u"%04d", {7}, u""},
      {"SizeOneWritesNothing", 1, u"%04d", {7}, u""},
      {"SizeZeroWritesNothing", 0, u"%04d", {7}, u""},
  };
  for (const auto &Case : Cases) {
    CheckPrint<CHAR16>(UnicodeSPrint, Case);
  }
}

}  // namespace
