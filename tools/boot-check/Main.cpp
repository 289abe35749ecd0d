// The host side of the boot test (boot/): writes the scenario file the test platform driver
// reads in OVMF, and checks what the dump app printed against the host firmware running the
// driver on the same platform description.
//
//   boot-check scenario DESCRIPTION.json OUT.bin [--continue] [--platform-data]
//       The scenario for one boot. --continue: a boot on the variable store an earlier boot
//       left, so the platform writes no variables. --platform-data: the data file of the
//       platform driver in flash (boot/FlashPlatform.cpp), without variables and with the
//       identity block's bytes zero (the image carries the block in flash).
//   boot-check verify DESCRIPTION.json SERIAL.log [--continues EARLIER.log]
//                     [--hii-language CODE] [--expect-uuid UUID]
//                     [--expect-variable-writes NAME,...|none] [--dump FILE] [--os-files DIR]
//       Checks one boot against the host firmware on the same description. With --continues,
//       the host runs on the variables this boot's driver found (its own must be those the
//       earlier boot left). The expectations: every string the driver asked OVMF's HII for is
//       in exactly this language; dmidecode reads this UUID in the driver's System Information;
//       the driver wrote exactly these variables, in this order. --dump keeps the firmware's
//       table as a dmidecode dump. Every boot: the driver's records are the only ones of their
//       types, unless the scenario keeps the platform's own (OsView.h). --os-files: an OS
//       boot, whose kernel's view is checked too, its files written to DIR. A violation on the
//       driver's records that the host's own run accepts as well (a string set a failed slot
//       cut short, a release date from an identity block holding no calendar date) is shown
//       ("  driver: ...") but not counted: it is the driver's output on that platform.
//   boot-check dump SERIAL.log FILE
//       The table the firmware held, as a dmidecode dump; prints which records are the driver's.
//   boot-check events SERIAL.log
//       What the test platform's recorder kept, an event a line: the phase, the kind and what
//       the call was, worded as verify words it.
//   boot-check costs SERIAL.log
//       What LoadImage and StartImage took, for the driver and the empty image; the driver's
//       StartImage split by the firmware services it called, the test platform's wrappers and
//       the rest, with the driver's own code against its target; each vendor-name lookup.
//   boot-check variant PLATFORM.efi BOOT.efi PLATFORM_BASE BOOT_BASE
//       Whether the boot-test build of the driver differs from the platform image only in the
//       identity block's base (and the reproducible-build stamp, which hashes the content).
//   boot-check fault-points DESCRIPTION.json [--spread] [--write DIR]
//       Every call of the driver's a fault can fail on the description, as the host firmware
//       counts them (FreePool excepted), "NAME SERVICE CALL" a line; --spread, of each service
//       the first, the last and three calls in between; --write, each point as DIR/NAME.json,
//       the description with the boot key "failCall" set to it.
//   boot-check generate SEED COUNT DIR
//       COUNT platform descriptions made from SEED, DIR/platform-0000.json on, for the boot
//       sweep (tests/boot-sweep.sh): the same seed and count give the same files on any
//       machine; most are plausible platforms, a good share odd (Generator.h).
//   boot-check os-variables
//   boot-check os-files SERIAL.log DIR
//       The OS boot's: the names init prints the driver's variables under; the guest's files
//       from an OS boot's log, as folders (Commands.h).
//   boot-check os-verify DESCRIPTION.json SERIAL.log --os-files DIR [--store DIR]
//       An OS boot of a firmware image that carries the driver (make flash-test): no loader, no
//       test platform from a disk, no dump app; what Linux showed is checked as verify
//       --os-files checks it, against the host run on the description with the driver's
//       variables of the efivarfs folder --store (none without it: a fresh store), every record
//       of the driver's types in the kernel's table taken as the driver's.
//   boot-check --help | --version
//
// Exit status: 0 when everything held, 1 when a check failed, 2 for a usage or input error.

#include <cstdio>
#include <exception>
#include <iostream>
#include <map>

#include "host/table/DumpWriter.h"
#include "host/Text.h"
#include "tools/boot-check/BootLog.h"
#include "tools/boot-check/Calls.h"
#include "tools/boot-check/Commands.h"
#include "tools/Version.h"

namespace bootcheck {

namespace {

void PrintUsage(std::FILE *Stream) {
  std::fprintf(Stream,
               "usage: boot-check scenario DESCRIPTION.json OUT.bin [--continue]\n"
               "                           [--platform-data]\n"
               "       boot-check verify DESCRIPTION.json SERIAL.log [--continues EARLIER.log]\n"
               "                         [--hii-language CODE] [--expect-uuid UUID]\n"
               "                         [--expect-variable-writes NAME,...|none] [--dump FILE]\n"
               "                         [--os-files DIR]\n"
               "       boot-check dump SERIAL.log FILE\n"
               "       boot-check events SERIAL.log\n"
               "       boot-check costs SERIAL.log\n"
               "       boot-check variant PLATFORM.efi BOOT.efi PLATFORM_BASE BOOT_BASE\n"
               "       boot-check fault-points DESCRIPTION.json [--spread] [--write DIR]\n"
               "       boot-check generate SEED COUNT DIR\n"
               "       boot-check os-variables\n"
               "       boot-check os-files SERIAL.log DIR\n"
               "       boot-check os-verify DESCRIPTION.json SERIAL.log --os-files DIR\n"
               "                            [--store DIR]\n"
               "       boot-check --help | --version\n"
               "exit status: 0 everything held, 1 a check failed, 2 bad usage or an input that\n"
               "cannot be used (costs: a boot not run under -icount shift=0)\n");
}

}  // namespace

int Usage(const std::string &Message) {
  std::fprintf(stderr, "boot-check: %s\n", Message.c_str());
  PrintUsage(stderr);
  return 2;
}

std::string ReadValueOptions(const Arguments &Args, size_t First,
                             const std::map<std::string, std::string *> &Options,
                             const std::string &Command) {
  for (size_t Index = First; Index < Args.size(); Index += 2) {
    auto Option = Options.find(Args[Index]);
    if (Option == Options.end()) {
      return Command + ": unknown option " + Args[Index];
    }
    if (Index + 1 >= Args.size()) {
      return Command + ": " + Args[Index] + " needs a value";
    }
    *Option->second = Args[Index + 1];
  }
  return "";
}

int DumpCommand(const Arguments &Args) {
  if (Args.size() != 2) {
    return Usage("dump takes SERIAL.log and FILE");
  }
  BootLog Log = ReadLog(Args[0]);
  host::WriteFile(Args[1], DumpOf(ReadTable(Log)));
  std::string Ours;
  for (const ProducerRecord &Record : ProducerRecords(Log)) {
    if (Record.Ours) {
      Ours += " " + host::Hex(Record.Handle, 4) + " (type " + std::to_string(Record.Type) + ")";
    }
  }
  std::cout << "The driver's records:" << (Ours.empty() ? " none" : Ours) << "\n";
  return 0;
}

int EventsCommand(const Arguments &Args) {
  if (Args.size() != 1) {
    return Usage("events takes one SERIAL.log");
  }
  Recording Recorded = ReadRecording(ReadLog(Args[0]));
  if (!Recorded.Present) {
    throw InputError(Args[0] + ": the dump has no recorder");
  }
  for (const Event &Each : Recorded.Events) {
    std::cout << EventLine(Each) << "\n";
  }
  if (Recorded.Dropped != 0) {
    std::cout << Recorded.Dropped << " more did not fit in the log\n";
  }
  return 0;
}

}  // namespace bootcheck

int main(int argc, char **argv) {
  using namespace bootcheck;
  const std::map<std::string, int (*)(const Arguments &)> kCommands = {
      {"scenario", ScenarioCommand}, {"verify", VerifyCommand}, {"dump", DumpCommand},
      {"events", EventsCommand},     {"costs", CostsCommand},   {"variant", VariantCommand},
      {"os-variables", OsVariablesCommand}, {"os-files", OsFilesCommand},
      {"os-verify", OsVerifyCommand},
      {"fault-points", FaultPointsCommand},
      {"generate", GenerateCommand},
  };
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    PrintUsage(stdout);
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    return PrintToolVersion("boot-check");
  }
  if (argc < 2) {
    return Usage("no command given");
  }
  if (kCommands.count(argv[1]) == 0) {
    return Usage(std::string("unknown command ") + argv[1]);
  }
  try {
    return kCommands.at(argv[1])(Arguments(argv + 2, argv + argc));
  } catch (const std::exception &Error) {
    // Bad descriptions and unreadable inputs alike.
    std::fprintf(stderr, "boot-check: %s\n", Error.what());
    return 2;
  }
}
