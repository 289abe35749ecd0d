// fvpack info's decoding of a dependency expression (tools/fvpack/Report.cpp DecodeDepex), the
// bytes of a DXE_DEPEX section or a .depex file. Beyond not crashing: an expression the check
// passes is written back, opcode by opcode, from the lines the decoding printed (the names and
// the GUIDs), and must give the input byte for byte; one the check fails says why.

#include <cstdint>
#include <sstream>
#include <string>

#include "firmware/GuidText.h"
#include "fuzz/FuzzSupport.h"
#include "tools/fvpack/Report.h"

namespace {

// The opcode of each name the decoding prints.
int Opcode(const std::string &Name) {
  static const char *const kNames[] = {"BEFORE", "AFTER", "PUSH", "AND", "OR",
                                       "NOT",    "TRUE",  "FALSE", "END", "SOR"};
  static const int kOpcodes[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
  for (size_t Index = 0; Index < std::size(kNames); Index++) {
    if (Name == kNames[Index]) {
      return kOpcodes[Index];
    }
  }
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fvpack::Report Out;
  fvpack::DecodeDepex(Data, Size, 0, Out);
  if (Out.Checked != 1) {
    fuzz::Trap("fvpack-depex", "the decoding made " + std::to_string(Out.Checked) + " checks, not 1");
  }
  if (Out.Failed != 0) {
    if (Out.Text.find(": WRONG (") == std::string::npos) {
      fuzz::Trap("fvpack-depex", "a failed expression without a reason:\n" + Out.Text);
    }
    return 0;
  }
  fuzz::Bytes Written;
  std::istringstream Lines(Out.Text);
  std::string Line;
  while (std::getline(Lines, Line)) {
    if (Line.rfind("dependency expression", 0) == 0) {
      continue;
    }
    std::string Name = Line.substr(0, Line.find(' '));
    int Code = Opcode(Name);
    if (Code < 0) {
      fuzz::Trap("fvpack-depex", "a line that names no opcode: " + Line);
    }
    Written.push_back(static_cast<uint8_t>(Code));
    if (Code <= 0x02) {
      uint8_t Guid[GUID_SIZE];
      if (Line.size() < Name.size() + 1 + GUID_TEXT_LENGTH ||
          !GuidFromText(Line.data() + Name.size() + 1, GUID_TEXT_LENGTH, Guid)) {
        fuzz::Trap("fvpack-depex", "no GUID after " + Name + ": " + Line);
      }
      Written.insert(Written.end(), Guid, Guid + GUID_SIZE);
    }
  }
  if (Written != fuzz::Bytes(Data, Data + Size)) {
    fuzz::Trap("fvpack-depex", "the expression written back from the decoding is not the input:\n" + Out.Text);
  }
  return 0;
}
