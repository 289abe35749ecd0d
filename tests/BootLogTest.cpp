// boot-check's reading of a serial log whose lines are damaged (a serial line drops and mangles
// characters): a byte that is not two hex digits and a field that is not a number are refused
// with exit status 2, naming the line or the field, never read as some other value.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/HostFixture.h"

namespace host::testing {
namespace {

using ::testing::HasSubstr;

class BootLogRefusal : public TempFolderTest {};

TEST_F(BootLogRefusal, NamesTheDamagedLineOrField) {
  struct Case {
    const char *Command;
    const char *Log;
    const char *Message;
  };
  const Case kCases[] = {
      {"events", "@@ recorder 8 0\r\n@@+ 0G00000000000000\r\n",
       "serial.log:2: \"0G\" is not two hex digits"},
      {"events", "@@ recorder 1 0\r\n@@+ -1\r\n", "serial.log:2: \"-1\" is not two hex digits"},
      {"events", "@@ recorder 8x 0\r\n@@+ 0000000000000000\r\n",
       "\"@@ recorder\" line: field 2, \"8x\", is not a number"},
      {"events", "@@ recorder 8 -1\r\n@@+ 0000000000000000\r\n",
       "\"@@ recorder\" line: field 3, \"-1\", is not a number"},
      {"costs", "@@ image driver load 0 abc start 0 5\r\n",
       "\"@@ image\" line: field 5, \"abc\", is not a number"},
      {"costs", "@@ image driver load 0 1 start 0 99999999999999999999\r\n",
       "field 8, \"99999999999999999999\", is not a number of 64 bits"},
      {"costs", "@@ image driver load 80000000000000XY 1 start 0 5\r\n",
       "field 4, \"80000000000000XY\", is not a hex number"},
  };
  for (const Case &Each : kCases) {
    std::ofstream(PathOf("serial.log"), std::ios::binary) << Each.Log;
    ToolRun Run = RunCommand(std::string(BOOT_CHECK) + " " + Each.Command + " " +
                             PathOf("serial.log") + " 2>&1");
    EXPECT_EQ(Run.ExitCode, 2) << Each.Log << Run.Output;
    EXPECT_THAT(Run.Output, HasSubstr(Each.Message)) << Each.Log;
  }
}

}  // namespace
}  // namespace host::testing
