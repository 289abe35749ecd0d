// boot-check costs on the account of two boots of the reference scenario, cut down to the lines
// it reads (tests/data/): one under QEMU's -icount shift=0, whose TSC counts guest instructions,
// and one without, whose TSC is a clock. Only the first gives figures; the second, and an
// account that cannot be instruction counts, are refused rather than printed as shares.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "boot/BootRecorder.h"
#include "tests/HostFixture.h"

namespace host::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kWithIcount = std::string(SOURCE_DIR) + "/tests/data/boot-with-icount.log";
const std::string kWithoutIcount =
    std::string(SOURCE_DIR) + "/tests/data/boot-without-icount.log";

std::string ReadText(const std::string &Path) {
  std::ifstream File(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

// The log with the meter's account changed by Change, written back in the dump's own lines.
std::string WithAccount(const std::string &Log, void (*Change)(BOOT_COSTS &)) {
  std::istringstream In(Log);
  std::vector<std::string> Lines;
  for (std::string Line; std::getline(In, Line);) {
    Lines.push_back(Line);
  }
  size_t First = 0;
  while (First < Lines.size() && Lines[First].rfind("@@ costs", 0) != 0) {
    First++;
  }
  EXPECT_LT(First, Lines.size());
  std::vector<uint8_t> Blob;
  size_t End = First + 1;
  for (; End < Lines.size() && Lines[End].rfind("@@+ ", 0) == 0; End++) {
    for (size_t At = 4; At + 1 < Lines[End].size() && Lines[End][At] != '\r'; At += 2) {
      Blob.push_back(static_cast<uint8_t>(std::stoul(Lines[End].substr(At, 2), nullptr, 16)));
    }
  }
  EXPECT_EQ(Blob.size(), sizeof(BOOT_COSTS));
  BOOT_COSTS Costs;
  std::memcpy(&Costs, Blob.data(), sizeof(Costs));
  Change(Costs);
  std::memcpy(Blob.data(), &Costs, sizeof(Costs));
  std::string Out;
  for (size_t Index = 0; Index < Lines.size(); Index++) {
    if (Index <= First || Index >= End) {
      Out += Lines[Index] + "\n";
    } else if (Index == First + 1) {
      for (size_t At = 0; At < Blob.size(); At += 32) {
        Out += "@@+ ";
        for (size_t Byte = At; Byte < std::min(Blob.size(), At + 32); Byte++) {
          char Hex[3];
          std::snprintf(Hex, sizeof(Hex), "%02X", Blob[Byte]);
          Out += Hex;
        }
        Out += "\r\n";
      }
    }
  }
  return Out;
}

// A log without the meter's account: the image lines alone.
std::string WithoutAccount(const std::string &Log) {
  std::istringstream In(Log);
  std::string Out;
  bool InAccount = false;
  for (std::string Line; std::getline(In, Line);) {
    InAccount = Line.rfind("@@ costs", 0) == 0 || (InAccount && Line.rfind("@@+ ", 0) == 0);
    if (!InAccount) {
      Out += Line + "\n";
    }
  }
  return Out;
}

class BootCheckCosts : public TempFolderTest {
 protected:
  ToolRun Costs(const std::string &Log) const {
    std::string Path = PathOf("serial.log");
    std::ofstream(Path, std::ios::binary) << Log;
    return RunCommand(std::string(BOOT_CHECK) + " costs " + Path + " 2>&1");
  }
};

TEST_F(BootCheckCosts, ABootUnderIcountGivesItsFigures) {
  ToolRun Out = Costs(ReadText(kWithIcount));
  EXPECT_EQ(Out.ExitCode, 0) << Out.Output;
  EXPECT_THAT(Out.Output,
              HasSubstr("  the driver                           501653        5097850"));
  EXPECT_THAT(Out.Output, HasSubstr("driver's share (its own work)          10.5%"));
  EXPECT_THAT(Out.Output, HasSubstr("the driver's own code: 0.7% of StartImage"));
}

TEST_F(BootCheckCosts, RefusesAnAccountThatIsNoInstructionCount) {
  struct Case {
    const char *Name;
    std::string Log;
    std::string Message;
  } Cases[] = {
      // Its empty image seems to cost more to load than the driver: a share of -12.6%.
      {"a boot without -icount", ReadText(kWithoutIcount),
       "not booted under -icount shift=0: the meter's calibration took 74 TSC ticks for two "
       "reads a handful of instructions apart (at most 16)"},
      {"services and wrappers beyond the StartImage holding them",
       WithAccount(ReadText(kWithIcount), [](BOOT_COSTS &Costs) { Costs.Overhead = 5097850; }),
       "not booted under -icount shift=0: the services and wrappers of the driver's StartImage "
       "come to 9605186 TSC ticks, more than the 5097850"},
      // A counter that stood still between the calibration's two reads, as one that never ran
      // (all zero) or a clock of 16 instructions a tick does.
      {"a counter that counted nothing between two reads",
       WithAccount(ReadText(kWithIcount), [](BOOT_COSTS &Costs) { Costs.PairTicks = 0; }),
       "the meter's calibration took 0 ticks for two reads with instructions between them"},
      {"no meter account", WithoutAccount(ReadText(kWithIcount)),
       "the dump holds no meter account, so whether the TSC counted guest instructions"},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Name);
    ToolRun Out = Costs(Row.Log);
    EXPECT_EQ(Out.ExitCode, 2) << Out.Output;
    EXPECT_THAT(Out.Output, HasSubstr(Row.Message));
    EXPECT_THAT(Out.Output, HasSubstr("boot with boot/run-qemu.sh --icount"));
    EXPECT_THAT(Out.Output, Not(HasSubstr("share")));
  }
}

}  // namespace
}  // namespace host::testing
