// What boot-check's command files call from its Main.cpp, for the fuzz targets that link those
// files for their readers (OsView.cpp, Scenario.cpp, Variant.cpp) without boot-check's main. No
// fuzz target runs a command: reaching one is a fault of the harness, and traps.

#include <map>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "tools/boot-check/Commands.h"

namespace bootcheck {

int Usage(const std::string &Message) { fuzz::Trap("boot-check", "a command ran: " + Message); }

std::string ReadValueOptions(const Arguments &, size_t,
                             const std::map<std::string, std::string *> &,
                             const std::string &Command) {
  fuzz::Trap("boot-check", "a command ran: " + Command);
}

}  // namespace bootcheck
