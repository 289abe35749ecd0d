// Helpers of tests/HostFixture.h.
#include "tests/HostFixture.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <cctype>
#include <stdexcept>

#include "host/table/Conformance.h"

namespace host::testing {

std::vector<uint8_t> Hex(const std::string &Text) {
  std::vector<uint8_t> Result;
  std::string Digits;
  for (char Character : Text) {
    if (std::isxdigit(static_cast<unsigned char>(Character))) {
      Digits.push_back(Character);
    } else if (Character != ' ' && Character != '\n') {
      throw std::invalid_argument("not a hex text: " + Text);
    }
  }
  if (Digits.size() % 2 != 0) {
    throw std::invalid_argument("odd number of hex digits: " + Text);
  }
  for (size_t Index = 0; Index < Digits.size(); Index += 2) {
    Result.push_back(static_cast<uint8_t>(std::stoul(Digits.substr(Index, 2), nullptr, 16)));
  }
  return Result;
}

std::vector<uint8_t> Bytes(const std::string &Text) { return {Text.begin(), Text.end()}; }

std::vector<uint8_t> FileBytes(const std::string &Path) {
  std::ifstream File(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
}

void ExpectCleanFirmware(const HostFirmware &Firmware) {
  EXPECT_TRUE(Firmware.Errors().empty()) << ::testing::PrintToString(Firmware.Errors());
  for (const PoolBlock &Block : Firmware.LiveBlocks()) {
    ADD_FAILURE() << "leaked " << HostFirmware::Describe(Block);
  }
}

void ExpectConformingRecords(const HostFirmware &Firmware) {
  for (const Finding &Found : Violations(
           CheckRecords(Firmware.SmbiosRecords(), Firmware.SmbiosMajor(), Firmware.SmbiosMinor()))) {
    ADD_FAILURE() << "SMBIOS table at " << int{Firmware.SmbiosMajor()} << "."
                  << int{Firmware.SmbiosMinor()} << ": " << Found.Text();
  }
}

ToolRun RunTool(const std::string &Arguments) {
  return RunCommand(std::string(SMBIOS_SIM) + " " + Arguments + " 2>&1");
}

ToolRun RunCommand(const std::string &Command) {
  FILE *Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) {
    return {-1, "cannot run " + Command};
  }
  ToolRun Out{0, ""};
  std::array<char, 4096> Chunk;
  size_t Read;
  while ((Read = fread(Chunk.data(), 1, Chunk.size(), Pipe)) > 0) {
    Out.Output.append(Chunk.data(), Read);
  }
  int Status = pclose(Pipe);
  Out.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return Out;
}

void TempFolderTest::SetUp() {
  std::string Pattern = (std::filesystem::temp_directory_path() / "driver-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(Pattern.data()), nullptr);
  Folder = Pattern;
}

void TempFolderTest::TearDown() {
  std::error_code Ignored;
  std::filesystem::remove_all(Folder, Ignored);
}

}  // namespace host::testing
