// The command lines of the tools we ship (smbios-sim, smbios-check, fvpack, boot-check), as
// anyone who runs them expects: --help is the usage on standard output, naming every option, and
// exits 0; --version is one version text for all of them; a bad argument is a message on
// standard error and exit status 2, never an abort or an uncaught exception.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/HostFixture.h"

namespace host::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct Tool {
  const char *Name;
  std::string Path;
  std::vector<std::string> Options;  // what the usage must name
};

const std::vector<Tool> &Tools() {
  static const std::vector<Tool> kTools = {
      {"smbios-sim",
       SMBIOS_SIM,
       {"DESCRIPTION.json", "--dump FILE", "--efivars DIR", "--write-efivars DIR",
        "--compare TABLE", "--check PATH", "--chids", "--chids-by-language", "--help",
        "--version"}},
      {"smbios-check", SMBIOS_CHECK, {"--strict", "PATH...", "--help", "--version"}},
      {"fvpack",
       FVPACK,
       {"ffs OUT.ffs", "--name GUID", "--pe32 IMAGE.efi", "--ui NAME", "--requires GUID",
        "depex OUT.depex --requires GUID...",
        "fv OUT.fv", "image OUT.efi LINKED.efi", "info FILE", "--base ADDRESS", "--format=lines",
        "--type raw|freeform", "--raw FILE", "insert IMAGE.fd", "--out NEW.fd",
        "--remove FILE-GUID", "--into VOLUME-GUID", "--raw-at ADDRESS FILE",
        "id-block DESCRIPTION.json --out BLOCK.bin", "--help", "--version"}},
      {"boot-check",
       BOOT_CHECK,
       {"scenario DESCRIPTION.json OUT.bin", "--continue", "verify", "--continues EARLIER.log",
        "--hii-language CODE", "--expect-uuid UUID", "--expect-variable-writes", "--dump FILE",
        "--os-files DIR", "dump SERIAL.log FILE", "events SERIAL.log", "costs SERIAL.log",
        "variant PLATFORM.efi", "fault-points", "--spread", "--write DIR", "generate SEED",
        "os-variables", "os-files SERIAL.log DIR", "--platform-data",
        "os-verify DESCRIPTION.json SERIAL.log --os-files DIR", "--store DIR", "--help",
        "--version"}},
  };
  return kTools;
}

class ToolCommandLine : public TempFolderTest {
 protected:
  // A run's status, standard output and standard error apart.
  struct Run {
    int ExitCode;
    std::string Out;
    std::string Err;
  };
  Run Of(const std::string &Command) const {
    std::string Err = PathOf("stderr");
    ToolRun Ran = RunCommand(Command + " 2>'" + Err + "'");
    return {Ran.ExitCode, Ran.Output, ReadFile(Err)};
  }
  static std::string ReadFile(const std::string &Path) {
    std::ifstream File(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
  }
};

TEST_F(ToolCommandLine, HelpIsTheUsageOnStandardOutputNamingEveryOption) {
  for (const Tool &Each : Tools()) {
    for (const char *Option : {"--help", "-h"}) {
      SCOPED_TRACE(std::string(Each.Name) + " " + Option);
      Run Help = Of(Each.Path + " " + Option);
      EXPECT_EQ(Help.ExitCode, 0);
      EXPECT_THAT(Help.Err, IsEmpty());
      EXPECT_THAT(Help.Out, HasSubstr("usage: "));
      EXPECT_THAT(Help.Out, ::testing::ContainsRegex("[Ee]xit status"));
      for (const std::string &Named : Each.Options) {
        EXPECT_THAT(Help.Out, HasSubstr(Named));
      }
      EXPECT_THAT(Help.Out, ::testing::Not(HasSubstr(Each.Path)));
    }
  }
}

TEST_F(ToolCommandLine, VersionIsOneTextForEveryTool) {
  std::set<std::string> Versions;
  for (const Tool &Each : Tools()) {
    SCOPED_TRACE(Each.Name);
    Run Version = Of(Each.Path + " --version");
    EXPECT_EQ(Version.ExitCode, 0);
    EXPECT_THAT(Version.Err, IsEmpty());
    std::string Prefix = std::string(Each.Name) + " (SmbiosIdentityDxe tools) 1.0.0";
    ASSERT_EQ(Version.Out.substr(0, Prefix.size()), Prefix) << Version.Out;
    EXPECT_EQ(Version.Out.back(), '\n');
    Versions.insert(Version.Out.substr(std::string(Each.Name).size()));
  }
  EXPECT_EQ(Versions.size(), 1u) << "each tool prints the same version";
}

TEST_F(ToolCommandLine, BadArgumentsAreAMessageAndExitStatus2) {
  const std::string Folder = PathOf("folder");
  std::filesystem::create_directories(Folder);
  const std::string Missing = PathOf("missing");
  const std::string Sim = SMBIOS_SIM, Check = SMBIOS_CHECK, Fvpack = FVPACK,
                    BootCheck = BOOT_CHECK;
  struct Case {
    std::string Command;
    std::string Message;
  } Cases[] = {
      {Sim + " --frobnicate", "unknown option --frobnicate"},
      {Sim + " --dump", "--dump needs a value"},
      {Sim + " --compare", "--compare needs a value"},
      {Sim + " --check", "--check takes one PATH"},
      {Sim + " a.json b.json", "one DESCRIPTION.json only, not also b.json"},
      {Sim + " " + Folder, "folder: is a folder, where a description file is expected"},
      {Sim + " /dev/null", "/dev/null: not valid JSON"},
      {Sim + " " + Missing, "missing: cannot be read"},
      {Sim + " --efivars /dev/null", "/dev/null: is not a folder that can be read"},
      {Sim + " --dump " + Folder, "--dump " + Folder + " is a folder"},
      {Sim + " --compare " + Missing, Missing},
      {Sim + " --check " + Folder, "is a folder without smbios_entry_point"},
      {Sim + " --check /dev/null", "/dev/null is empty"},
      {Sim + " --chids --chids-by-language", "and not each other"},
      {Sim + " --chids --compare " + Missing, "--chids and --chids-by-language take"},
      {Sim + " --chids-by-language --dump " + PathOf("out.bin"),
       "--chids and --chids-by-language take"},
      {Sim + " " + Missing + " --chids", "missing: cannot be read"},
      {Sim + " " + Folder + " --chids-by-language", "is a folder, where a description"},
      {Check, "no PATH given"},
      {Check + " --frobnicate", "unknown option --frobnicate"},
      {Check + " " + Folder, "is a folder without smbios_entry_point"},
      {Check + " " + Missing, Missing},
      {Fvpack, "no command given"},
      {Fvpack + " --frobnicate", "usage:"},
      {Fvpack + " frobnicate", "fvpack: unknown command 'frobnicate'\nusage:"},
      {Fvpack + " info " + PathOf("missing") + " --base 0xZZ", "--base: not an address"},
      {Fvpack + " insert " + Missing + " --out " + PathOf("out.fv") + " --raw-at 0x1000",
       "--raw-at needs 2 values"},
      {Fvpack + " insert " + Missing, "insert needs IMAGE.fd and --out NEW.fd"},
      {Fvpack + " id-block " + Missing, "id-block needs DESCRIPTION.json and --out BLOCK.bin"},
      {Fvpack + " ffs " + PathOf("out.ffs") + " --name", "--name needs a value"},
      {Fvpack + " ffs " + PathOf("out.ffs") + " --name 01234567-89AB-CDEF-0123-456789ABCDEF "
                "--pe32 " + Folder,
       "folder: is a folder, where a file is expected"},
      {Fvpack + " fv " + PathOf("out.fv") + " " + Missing, "missing: cannot be read"},
      {Fvpack + " info", "info takes one FILE"},
      {Fvpack + " info " + Folder, "folder: is a folder, where a file is expected"},
      {Fvpack + " info /dev/zero", "/dev/zero: holds more than 64 MiB"},
      {Check + " /dev/zero", "/dev/zero holds more than 64 MiB"},
      {BootCheck, "no command given"},
      {BootCheck + " --frobnicate", "unknown command --frobnicate"},
      {BootCheck + " costs", "boot-check: costs takes one SERIAL.log\nusage:"},
      {BootCheck + " scenario a.json b.bin --bogus",
       "boot-check: scenario: unknown option --bogus (it takes --continue and --platform-data)"
       "\nusage:"},
      {BootCheck + " scenario a.json", "boot-check: scenario takes DESCRIPTION.json and OUT.bin"},
      {BootCheck + " costs " + Folder, "folder: is a folder, where a file is expected"},
      {BootCheck + " costs " + Missing, "missing: cannot be read"},
      {BootCheck + " verify a.json b.log --dump", "verify: --dump needs a value"},
      {BootCheck + " verify a.json b.log --frobnicate x", "verify: unknown option --frobnicate"},
      {BootCheck + " fault-points a.json --write", "fault-points: --write needs a value"},
      {BootCheck + " variant a.efi b.efi 0xFFCD8000 base", "variant: base is no 32-bit address"},
      {BootCheck + " events /dev/null", "/dev/null: "},
      {BootCheck + " os-verify a.json",
       "boot-check: os-verify takes DESCRIPTION.json and SERIAL.log"},
      {BootCheck + " os-verify a.json b.log", "os-verify: --os-files DIR is needed"},
      {BootCheck + " os-verify a.json b.log --os-files " + Folder + " --store",
       "os-verify: --store needs a value"},
      {BootCheck + " os-verify a.json b.log --frobnicate x", "os-verify: unknown option"},
      {BootCheck + " os-verify " + Missing + " b.log --os-files " + Folder, "missing"},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Command);
    Run Ran = Of(Row.Command);
    EXPECT_EQ(Ran.ExitCode, 2) << Ran.Err;
    EXPECT_THAT(Ran.Err, HasSubstr(Row.Message));
    // The program is named by its name, as in "smbios-sim: ...", never by the path it was
    // started by.
    EXPECT_THAT(Ran.Err, ::testing::Not(HasSubstr(Row.Command.substr(0, Row.Command.find(' ')))));
    EXPECT_THAT(Ran.Out, IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(PathOf("out.ffs")));
    EXPECT_FALSE(std::filesystem::exists(PathOf("out.fv")));
  }
}

}  // namespace
}  // namespace host::testing
