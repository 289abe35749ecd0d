// The host's text for GUIDs, statuses and hex, and the header-only GUID text the standalone
// tools read and write with.
#include <gtest/gtest.h>

#include <cstring>

#include "firmware/GuidText.h"
#include "host/Text.h"

namespace host::testing {
namespace {

// {8BE4DF61-93CA-11D2-AA0D-00E098032B8C}, the global variable GUID, as memory holds it.
constexpr uint8_t kGlobalVariableStored[16] = {0x61, 0xDF, 0xE4, 0x8B, 0xCA, 0x93, 0xD2, 0x11,
                                               0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C};

TEST(GuidTextTest, ReadsTheTextIntoTheStoredByteOrder) {
  uint8_t Stored[16] = {};
  const char *Text = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C";
  ASSERT_TRUE(GuidFromText(Text, std::strlen(Text), Stored));
  EXPECT_EQ(std::memcmp(Stored, kGlobalVariableStored, 16), 0);
}

TEST(GuidTextTest, TakesEitherCaseAndWritesUpperCase) {
  uint8_t Stored[16] = {};
  const char *Text = "8be4df61-93ca-11d2-aa0d-00e098032b8c";
  ASSERT_TRUE(GuidFromText(Text, std::strlen(Text), Stored));
  char Written[37];
  GuidToText(Stored, Written);
  EXPECT_STREQ(Written, "8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
}

TEST(GuidTextTest, RefusesAnythingButTheExactFormAndLeavesTheBytes) {
  for (const char *Text : {
           "",
           "8BE4DF61-93CA-11D2-AA0D-00E098032B8",     // a digit short
           "8BE4DF61-93CA-11D2-AA0D-00E098032B8C0",   // a digit too many
           "{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}",  // braces
           "8BE4DF6193CA-11D2-AA0D-00E098032B8C0",    // a dash moved
           "8BE4DF61-93CA-11D2-AA0D-00E098032B8G",    // not a hex digit
           "8BE4DF61 93CA-11D2-AA0D-00E098032B8C",    // a blank for a dash
           " 8BE4DF61-93CA-11D2-AA0D-00E098032B8",    // a leading blank
       }) {
    SCOPED_TRACE(Text);
    uint8_t Stored[16];
    std::memset(Stored, 0x5A, sizeof(Stored));
    EXPECT_FALSE(GuidFromText(Text, std::strlen(Text), Stored));
    for (uint8_t Byte : Stored) {
      EXPECT_EQ(Byte, 0x5A);
    }
  }
}

TEST(HostTextTest, GuidsAsTextBothWays) {
  EFI_GUID Guid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
  EXPECT_EQ(GuidToString(Guid), "8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
  std::optional<EFI_GUID> Parsed = ParseGuid("8be4df61-93ca-11d2-aa0d-00e098032b8c");
  ASSERT_TRUE(Parsed.has_value());
  EXPECT_TRUE(*Parsed == Guid);
  EXPECT_FALSE(ParseGuid("8BE4DF61-93CA-11D2-AA0D").has_value());
  EXPECT_FALSE(ParseGuid("8BE4DF61-93CA-11D2-AA0D-00E098032B8C\n").has_value());
}

TEST(HostTextTest, GuidsCompareByteByByte) {
  EFI_GUID Low = {0x00000001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  EFI_GUID High = {0x00000100, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  // Byte order, not numeric order: 01 00 00 00 sorts after 00 01 00 00.
  EXPECT_TRUE(High < Low);
  EXPECT_FALSE(Low < High);
  EXPECT_FALSE(Low == High);
  EXPECT_TRUE(Low == Low);
}

TEST(HostTextTest, StatusesByName) {
  EXPECT_EQ(StatusToString(EFI_SUCCESS), "EFI_SUCCESS");
  EXPECT_EQ(StatusToString(EFI_NOT_FOUND), "EFI_NOT_FOUND");
  EXPECT_EQ(StatusToString(0x8000000000000037ULL), "status 0x8000000000000037");
  EXPECT_EQ(StatusToString(1), "status 0x1");
  EXPECT_EQ(StatusFromString("EFI_DEVICE_ERROR"), EFI_DEVICE_ERROR);
  EXPECT_FALSE(StatusFromString("EFI_device_error").has_value());
  EXPECT_EQ(StatusNames().size(), 15u);
}

TEST(HostTextTest, HexNumbersAndBytes) {
  EXPECT_EQ(Hex(0), "0x0");
  EXPECT_EQ(Hex(0x1F), "0x1F");
  EXPECT_EQ(Hex(0x1F, 4), "0x001F");
  EXPECT_EQ(Hex(0x12345, 2), "0x12345");
  EXPECT_EQ(Hex(0xFFFFFFFFFFFFFFFFULL, 16), "0xFFFFFFFFFFFFFFFF");
  EXPECT_EQ(HexText({}), "");
  EXPECT_EQ(HexText({0x01, 0xA2, 0xFF}), "01 A2 FF");
}

}  // namespace
}  // namespace host::testing
