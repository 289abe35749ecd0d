// boot-check's parts for the OS boot that need no boot: the guest's files read back from what
// init printed on the serial console (boot-check os-files), and a scenario's boot keys (the fault
// a boot injects among them), and boot-check variant's reading of two driver images.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "boot/BootScenario.h"
#include "tests/HostFixture.h"

namespace host::testing {
namespace {

using ::testing::HasSubstr;

class BootCheckOs : public TempFolderTest {
 protected:
  void Write(const char *Name, const std::string &Text) const {
    std::ofstream(PathOf(Name), std::ios::binary) << Text;
  }
  std::string Read(const char *Name) const {
    std::ifstream File(PathOf(Name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
  }
  ToolRun BootCheck(const std::string &Arguments) const {
    return RunCommand(std::string(BOOT_CHECK) + " " + Arguments + " 2>&1");
  }
  ToolRun OsFiles(const std::string &Log) const {
    Write("serial.log", Log);
    return BootCheck("os-files " + PathOf("serial.log") + " " + PathOf("guest"));
  }
};

// What reaches the serial console before init and around its lines: the firmware's and the
// loader's lines, the kernel's messages, carriage returns.
constexpr char kBefore[] =
    "@@ os-start 0000000000000000\r\n@@LOADER-END\r\n[    0.000000] DMI: QV ...\r\n";

TEST_F(BootCheckOs, WritesTheGuestsFilesAsFolders) {
  ToolRun Run = OsFiles(std::string(kBefore) +
                        "@@ os-begin 6.1.0-59-amd64\r\n"
                        "@@ os-file dmi-id bios_vendor 3\r\n@@= UVYK\r\n"
                        "@@ os-file dmi-id product_uuid absent\r\n"
                        "@@ os-file efivars BuildId-x 5\r\n@@= BwAA\r\n@@= AEE=\r\n"
                        "@@ os-file dmi-id board_name 1\r\n@@= QQ==\r\n"
                        "@@ os-end\r\n[    3.3] reboot: Power down\r\n");
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_EQ(Read("guest/dmi-id/bios_vendor"), "QV\n");
  EXPECT_EQ(Read("guest/dmi-id/board_name"), "A");
  EXPECT_FALSE(std::filesystem::exists(PathOf("guest/dmi-id/product_uuid")));
  // Two lines of base64 make one file.
  EXPECT_EQ(Read("guest/efivars/BuildId-x"), std::string("\x07\0\0\0A", 5));
}

TEST_F(BootCheckOs, RefusesAFileShortOfItsSize) {
  ToolRun Run = OsFiles("@@ os-begin 6\n@@ os-file dmi-id bios_vendor 4\n@@= UVYK\n@@ os-end\n");
  EXPECT_EQ(Run.ExitCode, 2);
  EXPECT_THAT(Run.Output, HasSubstr("dmi-id/bios_vendor has 3 of its 4 bytes"));
}

TEST_F(BootCheckOs, RefusesALineThatIsNotBase64) {
  // A character outside the alphabet, a cut group, padding inside a group or before the end.
  for (const char *Line : {"UV*K", "UVY", "Q=Q=", "QQ=Q", "=QQQ", "QQ==UVYK"}) {
    ToolRun Run = OsFiles(std::string("@@ os-begin 6\n@@ os-file dmi-id bios_vendor 3\n@@= ") +
                          Line + "\n@@ os-end\n");
    EXPECT_EQ(Run.ExitCode, 2) << Line;
    EXPECT_THAT(Run.Output, HasSubstr("serial.log:3: ")) << Line;
  }
}

// A serial log is what a guest wrote: its KIND and NAME become a folder and a file under the
// folder given, so a kind init does not print, a name that is not a plain file name and a size
// that is not a number are refused, naming the line, before anything is written or deleted
// (os-files, and verify --os-files and os-verify through the same reading).
TEST_F(BootCheckOs, RefusesAKindNameOrSizeThatWouldLeaveItsFolder) {
  std::filesystem::create_directories(PathOf("victim"));
  Write("victim/kept", "kept");
  const std::string Victim = PathOf("victim");
  struct Case {
    std::string Line;
    std::string Message;
  } Cases[] = {
      {"dmi-id " + Victim + " 1", "whose name \"" + Victim + "\" is not a plain file name"},
      {Victim + " x 1", "of kind \"" + Victim + "\", which init does not print"},
      {"../victim x 1", "of kind \"../victim\", which init does not print"},
      {"dmi-ids x 1", "of kind \"dmi-ids\", which init does not print"},
      {"dmi-id ../outside 1", "whose name \"../outside\" is not a plain file name"},
      {"dmi-id .. 1", "whose name \"..\" is not a plain file name"},
      {"dmi-id . 1", "whose name \".\" is not a plain file name"},
      {"efivars a/b 1", "whose name \"a/b\" is not a plain file name"},
      // Longer than a file name can be: refused before the files ahead of it are written.
      {"staged " + std::string(256, 'n') + " 1",
       "whose name \"" + std::string(256, 'n') + "\" is not a plain file name"},
      {std::string("dmi-id a\0b 1", 12), "whose name \"a\\x00b\" is not a plain file name"},
      {"dmi-id x -1", "whose size \"-1\" is not a number of bytes"},
      {"dmi-id x 1x", "whose size \"1x\" is not a number of bytes"},
      {"dmi-id x 0x1", "whose size \"0x1\" is not a number of bytes"},
      {"dmi-id x +1", "whose size \"+1\" is not a number of bytes"},
      {"dmi-id x 18446744073709551616", "whose size \"18446744073709551616\" is not a number"},
      {"dmi-id x present", "whose size \"present\" is not a number of bytes"},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Line);
    ToolRun Run = OsFiles(std::string(kBefore) + "@@ os-begin 6\n@@ os-file dmi-id first 1\n" +
                          "@@= QQ==\n@@ os-file " + Row.Line + "\n@@= QQ==\n@@ os-end\n");
    EXPECT_EQ(Run.ExitCode, 2) << Run.Output;
    EXPECT_THAT(Run.Output, HasSubstr("serial.log:7: an os-file line " + Row.Message));
    EXPECT_EQ(std::count(Run.Output.begin(), Run.Output.end(), '\n'), 1) << Run.Output;
    EXPECT_FALSE(std::filesystem::exists(PathOf("guest"))) << "written before the refusal";
    EXPECT_FALSE(std::filesystem::exists(PathOf("outside")));
    EXPECT_FALSE(std::filesystem::exists(PathOf("victim/x")));
    EXPECT_EQ(Read("victim/kept"), "kept");
  }
  // os-verify reads the guest's files the same way.
  Write("serial.log", "@@ os-begin 6\n@@ os-file " + Victim + " x 1\n@@= QQ==\n@@ os-end\n");
  ToolRun Verify = BootCheck("os-verify " + std::string(SOURCE_DIR) +
                             "/platforms/reference.json " + PathOf("serial.log") +
                             " --os-files " + PathOf("guest"));
  EXPECT_EQ(Verify.ExitCode, 2) << Verify.Output;
  EXPECT_THAT(Verify.Output, HasSubstr("serial.log:2: an os-file line of kind"));
  EXPECT_EQ(Read("victim/kept"), "kept");
}

TEST_F(BootCheckOs, RefusesAnInitThatDidNotEnd) {
  ToolRun Run = OsFiles(std::string(kBefore) + "@@ os-begin 6\n@@ os-file dmi-id bios_vendor 3\n" +
                        "@@= UVYK\n");
  EXPECT_EQ(Run.ExitCode, 2);
  EXPECT_THAT(Run.Output, HasSubstr("did not run to its end"));
  EXPECT_EQ(OsFiles(kBefore).ExitCode, 2);
}

// boot-check variant reads the PE header offset the DOS header states: an offset near 4 GiB
// (which wrapped in 32 bits and crashed it), past the end or too near it is no PE image (exit
// 2, naming the file); a "PE" header whose time stamp ends the file is read.
TEST_F(BootCheckOs, VariantReadsThePeHeaderOffsetWithinTheFile) {
  // 128 bytes: "MZ", the offset at 0x3C, "PE\0\0" and a time stamp 8 bytes on; Base at 0x70.
  auto Image = [](uint32_t PeOffset, uint32_t Stamp, uint32_t Base, size_t Size = 128) {
    std::string Bytes(Size, '\0');
    Bytes[0] = 'M', Bytes[1] = 'Z';
    if (Size >= 0x40) std::memcpy(&Bytes[0x3C], &PeOffset, 4);
    if (PeOffset <= Size - 12) {
      std::memcpy(&Bytes[PeOffset], "PE\0\0", 4);
      std::memcpy(&Bytes[PeOffset + 8], &Stamp, 4);
    }
    if (Size >= 0x74 && (PeOffset + 12 <= 0x70 || PeOffset >= 0x74)) {
      std::memcpy(&Bytes[0x70], &Base, 4);
    }
    return Bytes;
  };
  auto Variant = [&](const std::string &Platform, const std::string &Boot) {
    Write("platform.efi", Platform);
    Write("boot.efi", Boot);
    return BootCheck("variant " + PathOf("platform.efi") + " " + PathOf("boot.efi") +
                     " 0xFFCD8000 0x00800000");
  };
  const std::string Good = Image(0x40, 1, 0xFFCD8000);
  for (uint32_t Offset : {0xFFFFFFF8u, 0xFFFFFFF4u, 0xFFFFFFFFu, 0x80u, 0x75u}) {
    SCOPED_TRACE(Offset);
    ToolRun Run = Variant(Image(Offset, 1, 0xFFCD8000), Good);
    EXPECT_EQ(Run.ExitCode, 2) << Run.Output;
    EXPECT_THAT(Run.Output, HasSubstr("platform.efi: not a PE image"));
    Run = Variant(Good, Image(Offset, 1, 0x00800000));
    EXPECT_EQ(Run.ExitCode, 2) << Run.Output;
    EXPECT_THAT(Run.Output, HasSubstr("boot.efi: not a PE image"));
  }
  EXPECT_EQ(Variant(Image(0x40, 1, 0, 0x3F), Image(0x40, 1, 0, 0x3F)).ExitCode, 2);
  // A header that ends the file, time stamps that differ: the one base is all that differs.
  ToolRun Run = Variant(Image(0x74, 1, 0xFFCD8000), Image(0x74, 2, 0x00800000));
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_THAT(Run.Output, HasSubstr("(1 place(s)); 0 other byte(s) differ"));
}

// The scenario file's flags (boot/BootScenario.h): a 32-bit field at 12.
uint32_t ScenarioFlags(const std::string &File) {
  return static_cast<uint32_t>(static_cast<uint8_t>(File.at(12))) |
         static_cast<uint32_t>(static_cast<uint8_t>(File.at(13))) << 8;
}

TEST_F(BootCheckOs, KeepsThePlatformsRecordsOnlyWhenTheScenarioSaysSo) {
  constexpr uint32_t kKeep = 1u << 4;
  Write("keep.json", R"({"name": "x", "boot": {"keepPlatformRecords": true}})");
  Write("plain.json", R"({"name": "x"})");
  Write("off.json", R"({"name": "x", "boot": {"keepPlatformRecords": false}})");
  for (const auto &[Name, Keep] : {std::pair{"keep", true}, {"plain", false}, {"off", false}}) {
    std::string Json = PathOf(Name) + std::string(".json");
    ToolRun Run = BootCheck("scenario " + Json + " " + PathOf("scenario.bin"));
    ASSERT_EQ(Run.ExitCode, 0) << Name << ": " << Run.Output;
    EXPECT_EQ((ScenarioFlags(Read("scenario.bin")) & kKeep) != 0, Keep) << Name;
  }
}

TEST_F(BootCheckOs, RefusesBootKeysItDoesNotKnow) {
  const std::vector<std::pair<std::string, std::string>> Cases = {
      {R"({"boot": {"keep": true}})", "key \"boot.keep\": unknown key"},
      {R"({"boot": {"keepPlatformRecords": 1}})", "expected a boolean"},
      {R"({"boot": []})", "key \"boot\": expected an object"},
      // The rest is the description reader's, in its own words.
      {R"({"boot": {}, "bogus": 1})", "key \"bogus\": unknown key"},
      // Taken out of the description before the rest is read: checked for a second time first.
      {R"({"boot": {"keepPlatformRecords": true, "keepPlatformRecords": false}})",
       "key \"boot.keepPlatformRecords\": given twice"},
      {R"({"boot": {}, "boot": {"keepPlatformRecords": true}})", "key \"boot\": given twice"},
  };
  for (const auto &[Json, Message] : Cases) {
    Write("bad.json", Json);
    ToolRun Run = BootCheck("scenario " + PathOf("bad.json") + " " + PathOf("scenario.bin"));
    EXPECT_EQ(Run.ExitCode, 2) << Json;
    EXPECT_THAT(Run.Output, HasSubstr(Message)) << Json;
  }
}

TEST_F(BootCheckOs, WritesTheFaultIntoTheScenarioWithTheServicesOwnFailureByDefault) {
  struct Case {
    const char *Key;
    UINT32 Service;
    UINT32 Call;
    EFI_STATUS Status;
  };
  const Case Cases[] = {
      {R"({"service": "GetVariable", "call": 3})", BootFaultGetVariable, 3, EFI_DEVICE_ERROR},
      {R"({"service": "AllocatePool", "call": 12})", BootFaultAllocatePool, 12,
       EFI_OUT_OF_RESOURCES},
      {R"({"service": "LocateProtocol", "call": 1})", BootFaultLocateProtocol, 1, EFI_NOT_FOUND},
      {R"({"service": "Pcd.SetPtr", "call": 2, "status": "EFI_NOT_READY"})", BootFaultPcdSetPtr, 2,
       EFI_NOT_READY},
  };
  for (const Case &Each : Cases) {
    Write("fault.json", std::string(R"({"name": "x", "boot": {"failCall": )") + Each.Key + "}}");
    ToolRun Run = BootCheck("scenario " + PathOf("fault.json") + " " + PathOf("scenario.bin"));
    ASSERT_EQ(Run.ExitCode, 0) << Each.Key << ": " << Run.Output;
    std::string File = Read("scenario.bin");
    ASSERT_GE(File.size(), sizeof(BOOT_SCENARIO_HEADER));
    BOOT_SCENARIO_HEADER Header;
    std::memcpy(&Header, File.data(), sizeof(Header));
    EXPECT_EQ(Header.FaultService, Each.Service) << Each.Key;
    EXPECT_EQ(Header.FaultCall, Each.Call) << Each.Key;
    EXPECT_EQ(Header.FaultStatus, Each.Status) << Each.Key;
  }
  Write("plain.json", R"({"name": "x"})");
  ASSERT_EQ(BootCheck("scenario " + PathOf("plain.json") + " " + PathOf("scenario.bin")).ExitCode,
            0);
  BOOT_SCENARIO_HEADER Plain;
  std::memcpy(&Plain, Read("scenario.bin").data(), sizeof(Plain));
  EXPECT_EQ(Plain.FaultCall, 0u);
}

// The data file of the platform driver in flash: the platform's answers and PCD values as the
// boot's scenario has them, but neither the identity block, which the image carries in flash,
// nor a variable, which are the machine's own.
TEST_F(BootCheckOs, WritesThePlatformDataWithoutIdentityBlockOrVariables) {
  const std::string Reference = std::string(SOURCE_DIR) + "/platforms/reference.json";
  ASSERT_EQ(BootCheck("scenario " + Reference + " " + PathOf("boot.bin")).ExitCode, 0);
  ToolRun Run = BootCheck("scenario " + Reference + " " + PathOf("data.bin") + " --platform-data");
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  std::string Boot = Read("boot.bin"), Data = Read("data.bin");
  ASSERT_GE(Boot.size(), sizeof(BOOT_SCENARIO_HEADER));
  ASSERT_GE(Data.size(), sizeof(BOOT_SCENARIO_HEADER));
  BOOT_SCENARIO_HEADER BootHeader, DataHeader;
  std::memcpy(&BootHeader, Boot.data(), sizeof(BootHeader));
  std::memcpy(&DataHeader, Data.data(), sizeof(DataHeader));
  // The boot's scenario holds both, so their absence here is the option's doing.
  EXPECT_NE(BootHeader.VariableCount, 0u);
  EXPECT_EQ(DataHeader.VariableCount, 0u);
  auto NonZero = [](const BOOT_SCENARIO_HEADER &Header) {
    return std::count_if(std::begin(Header.IdentityBlock), std::end(Header.IdentityBlock),
                         [](UINT8 Byte) { return Byte != 0; });
  };
  EXPECT_NE(NonZero(BootHeader), 0);
  EXPECT_EQ(NonZero(DataHeader), 0) << "identity block bytes left in the data file";
  // The rest of the header: the same flags, answers and PCD table.
  const size_t After = offsetof(BOOT_SCENARIO_HEADER, LanguageIndexStatus);
  const size_t Answers = offsetof(BOOT_SCENARIO_HEADER, VariableCount) - After;
  EXPECT_EQ(DataHeader.Flags, BootHeader.Flags);
  EXPECT_EQ(Data.substr(After, Answers), Boot.substr(After, Answers));
  ASSERT_EQ(DataHeader.PcdCount, BootHeader.PcdCount);
  EXPECT_NE(DataHeader.PcdCount, 0u);
  EXPECT_EQ(Data.substr(DataHeader.PcdOffset, DataHeader.PcdCount * sizeof(BOOT_SCENARIO_PCD)),
            Boot.substr(BootHeader.PcdOffset, BootHeader.PcdCount * sizeof(BOOT_SCENARIO_PCD)));
}

TEST_F(BootCheckOs, RefusesAFaultItCannotInject) {
  const std::vector<std::pair<std::string, std::string>> Cases = {
      {R"({"service": "GetTime", "call": 1})",
       "key \"boot.failCall.service\": \"GetTime\" is no service the platform can fail"},
      {R"({"service": "GetVariable", "call": 0})",
       "key \"boot.failCall.call\": expected a call number from 1, not 0"},
      {R"({"service": "GetVariable", "call": 2, "status": "EFI_BOGUS"})",
       "key \"boot.failCall.status\": \"EFI_BOGUS\" is no status the host knows"},
      {R"({"service": "GetVariable"})", "key \"boot.failCall\": needs a service and a call"},
      {R"({"service": "GetVariable", "call": 1, "when": 2})",
       "key \"boot.failCall.when\": unknown key"},
      {R"("GetVariable")", "key \"boot.failCall\": expected an object"},
  };
  for (const auto &[Key, Message] : Cases) {
    Write("bad.json", R"({"name": "x", "boot": {"failCall": )" + Key + "}}");
    ToolRun Run = BootCheck("scenario " + PathOf("bad.json") + " " + PathOf("scenario.bin"));
    EXPECT_EQ(Run.ExitCode, 2) << Key;
    EXPECT_THAT(Run.Output, HasSubstr(Message)) << Key;
  }
}

// The points fault-points lists are the driver's calls in the host run: on the reference
// platform every call of each service from 1 on, and FreePool never.
TEST_F(BootCheckOs, ListsTheHostsFaultPoints) {
  ToolRun All = BootCheck("fault-points " + std::string(SOURCE_DIR) + "/platforms/reference.json");
  ASSERT_EQ(All.ExitCode, 0) << All.Output;
  EXPECT_THAT(All.Output, HasSubstr("GetVariable-1 GetVariable 1\n"));
  EXPECT_THAT(All.Output, HasSubstr("Smbios.Add-6 Smbios.Add 6\n"));
  EXPECT_THAT(All.Output, ::testing::Not(HasSubstr("Smbios.Add-7")));
  EXPECT_THAT(All.Output, ::testing::Not(HasSubstr("FreePool")));
  EXPECT_THAT(All.Output, HasSubstr("AllocatePool-62 AllocatePool 62\n"));
  EXPECT_THAT(All.Output, ::testing::Not(HasSubstr("AllocatePool-63")));
  ToolRun Spread =
      BootCheck("fault-points " + std::string(SOURCE_DIR) + "/platforms/reference.json --spread");
  ASSERT_EQ(Spread.ExitCode, 0) << Spread.Output;
  // Of Smbios.Add's six calls: the first, the last and three in between.
  for (const char *Call : {"-1 ", "-2 ", "-3 ", "-5 ", "-6 "}) {
    EXPECT_THAT(Spread.Output, HasSubstr(std::string("Smbios.Add") + Call)) << Call;
  }
  EXPECT_THAT(Spread.Output, ::testing::Not(HasSubstr("Smbios.Add-4 ")));
}

}  // namespace
}  // namespace host::testing
