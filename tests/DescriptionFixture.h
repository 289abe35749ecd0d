// What the tests of platform descriptions, of smbios-sim runs and of efivarfs folders share:
// temporary files, the variables a description states, a folder of captured variables beside a
// description, and a package list the HII database refuses.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "firmware/DriverGuids.h"
#include "host/description/Description.h"
#include "tests/HostFixture.h"

namespace host::testing {

// Writes a file at Name under the tests' temporary folder, making its folders; its path.
inline std::string WriteTemp(const std::string &Name, const std::string &Text) {
  std::string Path = ::testing::TempDir() + Name;
  std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
  std::ofstream(Path, std::ios::binary) << Text;
  return Path;
}

inline std::string WriteTemp(const std::string &Name, const std::vector<uint8_t> &Bytes) {
  return WriteTemp(Name, std::string(Bytes.begin(), Bytes.end()));
}

inline constexpr EFI_GUID kGlobalGuid = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
inline constexpr EFI_GUID kTagsGuid = {
    0xFB3B9ECE, 0x4ABA, 0x4933, {0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51}};

inline std::string Repeat(const std::string &Text, size_t Count) {
  std::string Result;
  for (size_t Index = 0; Index < Count; Index++) {
    Result += Text;
  }
  return Result;
}

// Size zero bytes with each piece (hex text) laid in at its offset.
inline std::vector<uint8_t> Zeros(size_t Size,
                                  const std::vector<std::pair<size_t, std::string>> &Pieces) {
  std::vector<uint8_t> Bytes(Size, 0);
  for (const auto &[Offset, Text] : Pieces) {
    std::vector<uint8_t> Piece = Hex(Text);
    EXPECT_LE(Offset + Piece.size(), Size) << "a piece of the expected bytes lies beyond them";
    std::copy(Piece.begin(), Piece.begin() + std::min(Piece.size(), Size - Offset),
              Bytes.begin() + Offset);
  }
  return Bytes;
}

inline DescribedVariable Mud(std::vector<uint8_t> Data, uint32_t Attributes = 7) {
  return {u"QV_MUD", gMudVariableGuid, Attributes, std::move(Data)};
}

inline DescribedVariable Tags(std::vector<uint8_t> Data, uint32_t Attributes = 7) {
  return {u"QV_TAGS", kTagsGuid, Attributes, std::move(Data)};
}

inline void ExpectVariables(const std::vector<DescribedVariable> &Actual,
                            const std::vector<DescribedVariable> &Expected) {
  ASSERT_EQ(Actual.size(), Expected.size());
  for (size_t Index = 0; Index < Actual.size(); Index++) {
    SCOPED_TRACE("variable " + std::to_string(Index));
    EXPECT_EQ(Actual[Index].Name, Expected[Index].Name);
    EXPECT_TRUE(Actual[Index].Guid == Expected[Index].Guid)
        << GuidToString(Actual[Index].Guid) << " is not " << GuidToString(Expected[Index].Guid);
    EXPECT_EQ(Actual[Index].Attributes, Expected[Index].Attributes);
    EXPECT_EQ(Actual[Index].Data, Expected[Index].Data);
  }
}

// A folder of captured variables next to the description that names them.
class DescriptionFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    Folder = ::testing::TempDir() + "desc-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    std::filesystem::create_directories(Folder + "vars/folder.var");
    Write("mud.var", Hex("06 00 00 00 AA BB"));
    Write("vars/flag.var", Hex("07 00 00 80 01"));
    Write("short.var", Hex("07 00 00"));
    Write("attributes-only.var", Hex("07 00 00 00"));
  }
  void TearDown() override { std::filesystem::remove_all(Folder); }
  void Write(const std::string &Name, const std::vector<uint8_t> &Bytes) {
    std::ofstream(Folder + Name, std::ios::binary)
        .write(reinterpret_cast<const char *>(Bytes.data()),
               static_cast<std::streamsize>(Bytes.size()));
  }
  std::string Description() const { return Folder + "p.json"; }

  std::string Folder;
};

// The database, not the description's parser, decides which language codes a package may
// carry; its refusal must name the list and stop before the driver runs.
inline constexpr char kRefusedSecondList[] = R"({"hiiPackageLists": [
    {"guid": "FB3B9ECE-4ABA-4933-B49D-B4D67D892351",
     "packages": [{"language": "en-US", "strings": ["a"]}]},
    {"guid": "FB3B9ECE-4ABA-4933-B49D-B4D67D892351",
     "packages": [{"language": "en;fr", "strings": ["b"]}]}]})";

}  // namespace host::testing
