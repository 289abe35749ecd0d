// Checks SMBIOS tables against DMTF DSP0134: a dmidecode dump from a machine on the bench, or
// what Linux shows in /sys/firmware/dmi/tables. The checks are host/table/Conformance's, the same
// that stand behind `smbios-sim --check` and the host and boot tests.
//
//   smbios-check [--strict] PATH...
//   smbios-check --help | --version

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "host/table/Conformance.h"
#include "tools/Version.h"

namespace {

const char kUsage[] =
    "usage: smbios-check [--strict] PATH...\n"
    "       smbios-check --help | --version\n"
    "Checks each SMBIOS table against DMTF DSP0134 (read against its version 3.7.0).\n"
    "\n"
    "  PATH        a dmidecode --dump-bin file (an _SM3_ entry point, or _SM_ with its _DMI_\n"
    "              part, at offset 0), or a folder laid out as Linux's /sys/firmware/dmi/tables\n"
    "              (smbios_entry_point and DMI): smbios-check /sys/firmware/dmi/tables, as root\n"
    "  --strict    count warnings as violations\n"
    "  -h, --help  show this text\n"
    "  --version   show the tools' version\n"
    "\n"
    "Prints one line per finding (the record, the field, what is wrong, the DSP0134 rule),\n"
    "then \"PATH: ..., N structures: V violations, W warnings\" for each PATH. A violation\n"
    "makes the table malformed; a warning (\"warning: ...\") is what DSP0134's required data\n"
    "(6.2) and Annex A ask of a complete table, or placeholder text firmware left behind.\n"
    "\n"
    "Exit status: 0 every PATH conforms (warnings allowed unless --strict), 1 a PATH has a\n"
    "violation, 2 a PATH cannot be read or parsed, or the arguments are wrong.\n";

}  // namespace

int main(int argc, char **argv) {
  bool Strict = false;
  bool Options = true;
  std::vector<std::string> Paths;
  for (int Index = 1; Index < argc; Index++) {
    std::string Argument = argv[Index];
    if (Options && (Argument == "--help" || Argument == "-h")) {
      std::cout << kUsage;
      return 0;
    }
    if (Options && Argument == "--version") {
      return PrintToolVersion("smbios-check");
    }
    if (Options && Argument == "--strict") {
      Strict = true;
    } else if (Options && Argument == "--") {
      Options = false;
    } else if (Options && Argument.size() > 1 && Argument[0] == '-') {
      std::cerr << "smbios-check: unknown option " << Argument << "\n" << kUsage;
      return 2;
    } else {
      Paths.push_back(Argument);
    }
  }
  if (Paths.empty()) {
    std::cerr << "smbios-check: no PATH given\n" << kUsage;
    return 2;
  }
  return host::ReportConformance(Paths, Strict, std::cout, std::cerr, "smbios-check");
}
