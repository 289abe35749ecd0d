// The one SMBIOS structure walker the host parts share: where a structure ends, and what it
// says of one that is cut short or malformed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "host/table/SmbiosWalk.h"

namespace host::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Type 11, handle 0x0102, a 5-byte formatted area (one string), "AB", "C", double NUL.
const std::vector<uint8_t> kOemStrings = {0x0B, 0x05, 0x02, 0x01, 0x02, 'A', 'B',
                                          0x00, 'C',  0x00, 0x00};
// Type 127, handle 0x0200, no strings.
const std::vector<uint8_t> kEndOfTable = {0x7F, 0x04, 0x00, 0x02, 0x00, 0x00};

std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> Out;
  for (const std::vector<uint8_t> &Part : Parts) {
    Out.insert(Out.end(), Part.begin(), Part.end());
  }
  return Out;
}

TEST(SmbiosWalkTest, MeasuresAWholeStructureToItsDoubleNul) {
  StructureExtent Extent = MeasureStructure(kOemStrings.data(), kOemStrings.size());
  EXPECT_TRUE(Extent.Whole());
  EXPECT_EQ(Extent.Type, 11);
  EXPECT_EQ(Extent.Length, 5);
  EXPECT_EQ(Extent.Handle, 0x0102);
  EXPECT_EQ(Extent.StringsEnd, 9u);
  EXPECT_EQ(Extent.Size, 11u);
  // Bytes after the double NUL are the next structure's, not this one's.
  std::vector<uint8_t> More = Joined({kOemStrings, {0xAA, 0xBB}});
  EXPECT_EQ(MeasureStructure(More.data(), More.size()).Size, 11u);
}

TEST(SmbiosWalkTest, AStructureWithoutStringsEndsRightAfterItsFormattedArea) {
  StructureExtent Extent = MeasureStructure(kEndOfTable.data(), kEndOfTable.size());
  EXPECT_TRUE(Extent.Whole());
  EXPECT_EQ(Extent.StringsEnd, 4u);
  EXPECT_EQ(Extent.Size, 6u);
}

TEST(SmbiosWalkTest, NamesEachWayAStructureIsCutShortOrMalformed) {
  struct Row {
    const char *What;
    std::vector<uint8_t> Bytes;
    StructureFault Fault;
  };
  const Row kRows[] = {
      {"nothing", {}, StructureFault::NoHeader},
      {"three bytes", {0x0B, 0x05, 0x00}, StructureFault::NoHeader},
      {"length 3", {0x0B, 0x03, 0x00, 0x00, 0x00, 0x00}, StructureFault::ShortLength},
      {"length 0", {0x0B, 0x00, 0x00, 0x00}, StructureFault::ShortLength},
      {"formatted area past the end", {0x0B, 0x08, 0x00, 0x00, 0x01}, StructureFault::PastEnd},
      {"formatted area to the end", {0x0B, 0x05, 0x00, 0x00, 0x01},
       StructureFault::NoRoomForStrings},
      {"one byte after it", {0x0B, 0x05, 0x00, 0x00, 0x01, 0x00},
       StructureFault::NoRoomForStrings},
      {"a string without the second NUL", {0x0B, 0x05, 0x00, 0x00, 0x01, 'A', 0x00},
       StructureFault::NoDoubleNul},
      {"a string without any NUL", {0x0B, 0x05, 0x00, 0x00, 0x01, 'A', 'B'},
       StructureFault::NoDoubleNul},
  };
  for (const Row &Case : kRows) {
    SCOPED_TRACE(Case.What);
    StructureExtent Extent = MeasureStructure(Case.Bytes.data(), Case.Bytes.size());
    EXPECT_EQ(Extent.Fault, Case.Fault);
    EXPECT_FALSE(Extent.Whole());
    EXPECT_EQ(Extent.StringsEnd, 0u);
    EXPECT_EQ(Extent.Size, 0u);
    if (Case.Fault != StructureFault::NoHeader) {
      EXPECT_EQ(Extent.Type, 0x0B);
      EXPECT_EQ(Extent.Length, Case.Bytes[1]);
    }
  }
}

TEST(SmbiosWalkTest, ReadsNothingPastTheBytesItIsGiven) {
  // The double NUL lies just past the bytes given: the structure is not whole.
  EXPECT_EQ(MeasureStructure(kOemStrings.data(), kOemStrings.size() - 1).Fault,
            StructureFault::NoDoubleNul);
}

TEST(SmbiosWalkTest, ReadsTheStringsUpToTheFirstNulThatEndsNoString) {
  size_t Stop = 0;
  EXPECT_THAT(StructureStrings(kOemStrings.data(), 5, 9, &Stop), ElementsAre("AB", "C"));
  EXPECT_EQ(Stop, 9u);
  // An empty string 1: readers see no strings, and stop before the rest of the set.
  std::vector<uint8_t> Empty = {0x0B, 0x05, 0x00, 0x00, 0x01, 0x00, 'X', 0x00, 0x00};
  EXPECT_THAT(StructureStrings(Empty.data(), 5, 7, &Stop), IsEmpty());
  EXPECT_EQ(Stop, 5u);
  // An empty string after the first.
  std::vector<uint8_t> Second = {'A', 0x00, 0x00, 'B', 0x00, 0x00};
  EXPECT_THAT(StructureStrings(Second.data(), 0, 4, &Stop), ElementsAre("A"));
  EXPECT_EQ(Stop, 2u);
  // A limit inside a string keeps the string as far as it goes.
  EXPECT_THAT(StructureStrings(kOemStrings.data(), 5, 6, &Stop), ElementsAre("A"));
  EXPECT_EQ(Stop, 6u);
}

TEST(SmbiosWalkTest, WalksATableToItsEndOfTableStructure) {
  std::vector<uint8_t> Table = Joined({kOemStrings, kOemStrings, kEndOfTable, kOemStrings});
  std::vector<size_t> Offsets;
  TableWalk Walk = WalkStructures(Table.data(), Table.size(),
                                  [&](size_t Offset, const StructureExtent &Extent) {
                                    EXPECT_TRUE(Extent.Whole());
                                    Offsets.push_back(Offset);
                                  });
  EXPECT_THAT(Offsets, ElementsAre(0u, 11u, 22u));
  EXPECT_EQ(Walk.Structures, 3u);
  EXPECT_EQ(Walk.Largest, 11u);
  EXPECT_EQ(Walk.End, 28u);
  EXPECT_TRUE(Walk.EndOfTable);
  EXPECT_FALSE(Walk.Broken);
}

TEST(SmbiosWalkTest, WalksOnPastAnEndOfTableStructureWhenAskedTo) {
  std::vector<uint8_t> Table = Joined({kEndOfTable, kOemStrings});
  TableWalk Walk = WalkStructures(
      Table.data(), Table.size(), [](size_t, const StructureExtent &) {}, false);
  EXPECT_EQ(Walk.Structures, 2u);
  EXPECT_EQ(Walk.End, Table.size());
  EXPECT_FALSE(Walk.EndOfTable);
  EXPECT_FALSE(Walk.Broken);
}

TEST(SmbiosWalkTest, StopsAtTheFirstStructureThatIsNotWhole) {
  std::vector<uint8_t> Table = Joined({kOemStrings, {0x01, 0x02, 0x03, 0x00, 0x00}});
  size_t Visited = 0;
  TableWalk Walk = WalkStructures(Table.data(), Table.size(),
                                  [&](size_t, const StructureExtent &) { Visited++; });
  EXPECT_EQ(Visited, 1u);
  EXPECT_EQ(Walk.Structures, 1u);
  EXPECT_EQ(Walk.End, 11u);
  EXPECT_TRUE(Walk.Broken);
  EXPECT_EQ(Walk.Stopped.Fault, StructureFault::ShortLength);
  EXPECT_EQ(Walk.Stopped.Type, 1);
  EXPECT_EQ(Walk.Stopped.Handle, 0x0003);
  EXPECT_FALSE(Walk.EndOfTable);

  // Bytes too few for a header after the last structure.
  std::vector<uint8_t> Tail = Joined({kOemStrings, {0x00, 0x00}});
  Walk = WalkStructures(Tail.data(), Tail.size(), [](size_t, const StructureExtent &) {});
  EXPECT_TRUE(Walk.Broken);
  EXPECT_EQ(Walk.Stopped.Fault, StructureFault::NoHeader);
  EXPECT_EQ(Walk.End, 11u);
}

TEST(SmbiosWalkTest, AnEmptyTableHasNothingToWalk) {
  TableWalk Walk = WalkStructures(nullptr, 0, [](size_t, const StructureExtent &) {
    ADD_FAILURE() << "no structure to visit";
  });
  EXPECT_EQ(Walk.Structures, 0u);
  EXPECT_FALSE(Walk.Broken);
  EXPECT_FALSE(Walk.EndOfTable);
}

}  // namespace
}  // namespace host::testing
