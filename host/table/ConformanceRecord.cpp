#include "host/table/ConformanceRecord.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace host::conformance {

namespace {

// Text firmware leaves in a field when nobody filled it in: template and board-vendor defaults
// seen in shipped tables. Compared without case and without surrounding blanks.
constexpr const char *kPlaceholders[] = {
    "To Be Filled By O.E.M.", "To Be Filled By OEM", "Default string", "System manufacturer",
    "System Product Name",    "System Version",      "System Serial Number",
    "Base Board Serial Number", "Chassis Serial Number", "Type1ProductConfigId", "O.E.M.",
    "OEM",                    "0123456789",          "1234567890",
    "123456789",
};

}  // namespace

std::string Trimmed(const std::string &Text) {
  size_t First = Text.find_first_not_of(" \t");
  if (First == std::string::npos) {
    return "";
  }
  return Text.substr(First, Text.find_last_not_of(" \t") - First + 1);
}

bool IsPlaceholder(const std::string &Text) {
  std::string Bare = Trimmed(Text);
  for (const char *Placeholder : kPlaceholders) {
    if (Bare.size() == std::strlen(Placeholder) &&
        std::equal(Bare.begin(), Bare.end(), Placeholder, [](char A, char B) {
          return std::tolower(static_cast<unsigned char>(A)) ==
                 std::tolower(static_cast<unsigned char>(B));
        })) {
      return true;
    }
  }
  return false;
}

void TableChecker::Structure(size_t Index, uint16_t Handle, const uint8_t *Bytes, size_t End,
                             size_t Lost) {
  Record R(Index, Handle, Bytes, End, At_, Out_);
  if (Lost != 0) {
    R.ReportEmptyString(Lost);
  }
  auto Earlier = Handles_.find(Handle);
  if (Earlier != Handles_.end()) {
    R.Report("Handle", Hex(Handle, 4) + " is also record " + std::to_string(Earlier->second) +
                           "'s: each structure has a handle of its own",
             "6.1.2, Table 3");
  } else {
    Handles_[Handle] = Index;
  }
  if (At_.AtLeast(2, 1) && Handle >= 0xFF00) {
    R.Report("Handle", Hex(Handle, 4) + " is in 0xFF00-0xFFFF, which DSP0134 reserves",
             "6.1.2, Table 3");
  }
  Types_[Bytes[offsetof(SMBIOS_STRUCTURE_HEADER, Type)]]++;
  CheckFields(R);
}

void TableChecker::Finish() {
  if (!RequiresData(At_)) {
    return;
  }
  struct Required {
    uint8_t Type;
    const char *Name;
    bool Many;
    const char *Rule;
  };
  static const Required kRequired[] = {
      {SMBIOS_TYPE_BIOS_INFORMATION, "BIOS Information (type 0)", false,
       "6.2, Table 4; Annex A 4.1.1"},
      {SMBIOS_TYPE_SYSTEM_INFORMATION, "System Information (type 1)", false,
       "6.2, Table 4; Annex A 4.2.1"},
      {SMBIOS_TYPE_SYSTEM_ENCLOSURE, "System Enclosure (type 3)", true,
       "6.2, Table 4; Annex A 4.3.1"},
  };
  for (const Required &Wanted : kRequired) {
    size_t Count = Types_[Wanted.Type];
    if (Count == 0 || (Count > 1 && !Wanted.Many)) {
      Out_.push_back({Finding::Severity::Warning, Finding::kTable, 0, 0, Wanted.Name,
                      Plural(Count, "structure", "structures") + ", where a complete table has " +
                          (Wanted.Many ? "at least one" : "exactly one"),
                      Wanted.Rule});
    }
  }
}

}  // namespace host::conformance
