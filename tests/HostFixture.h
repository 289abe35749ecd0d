// Shared test scaffolding: a fresh host firmware per test, checked for problems at the end.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/firmware/HostFirmware.h"

namespace host::testing {

// The bytes of a hex text such as "0D 16 00 00"; spaces are ignored.
std::vector<uint8_t> Hex(const std::string &Text);
std::vector<uint8_t> Bytes(const std::string &Text);  // the text's bytes, no NUL added
// A file's bytes; none for a file that cannot be read.
std::vector<uint8_t> FileBytes(const std::string &Path);

// What a run must never leave: errors the firmware saw, or pool buffers nobody freed.
void ExpectCleanFirmware(const HostFirmware &Firmware);

// Fails the test with every way the SMBIOS records the firmware holds break the table's rules
// (violations; a warning, what a complete table would add, is no failure).
void ExpectConformingRecords(const HostFirmware &Firmware);

// smbios-sim run with these arguments: its exit code and what it printed (stdout and stderr).
struct ToolRun {
  int ExitCode;
  std::string Output;
};
ToolRun RunTool(const std::string &Arguments);
// A shell command line: its exit code and what it printed on stdout (redirect stderr to see it).
ToolRun RunCommand(const std::string &Command);

// A fresh temporary folder per test, removed afterwards.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string PathOf(const char *Name) const { return (Folder / Name).string(); }
  std::filesystem::path Folder;
};

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { Firmware = std::make_unique<HostFirmware>(Options); }
  void TearDown() override {
    if (Firmware != nullptr) {
      EXPECT_TRUE(Firmware->Errors().empty()) << ::testing::PrintToString(Firmware->Errors());
      if (ExpectConformingTable) {
        ExpectConformingRecords(*Firmware);
      }
    }
    Firmware.reset();
  }
  // Replaces the firmware, e.g. with other options, ending the previous one.
  HostFirmware &Restart(const HostOptions &NewOptions) {
    if (Firmware != nullptr && ExpectConformingTable) {
      ExpectConformingRecords(*Firmware);
    }
    Firmware.reset();
    Options = NewOptions;
    Firmware = std::make_unique<HostFirmware>(Options);
    return *Firmware;
  }

  HostOptions Options;
  std::unique_ptr<HostFirmware> Firmware;
  // Whether the records a test leaves must conform; a test that builds a broken table on
  // purpose clears it. Off until the record fillers give records 0-3 and 11 their strings.
  bool ExpectConformingTable = true;
};

}  // namespace host::testing
