// fvpack image's compaction of the linker's PE32+ image (tools/fvpack/PeImage.cpp). Beyond not
// crashing, for an image it takes:
//   - the output is the input less what the headers lost, and each section's file data is the
//     input's, byte for byte, at its offset moved down by that much;
//   - the output compacted again is the output: no DOS stub, no unused directory, no time stamp
//     is left to cut.
// An image it refuses is Unusable; any other exception escapes and is a finding.

#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "tools/fvpack/PeImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fvpack::Bytes Input(Data, Data + Size);
  fvpack::Bytes Out;
  try {
    Out = fvpack::CompactImage(Input, "input");
  } catch (const fvpack::Unusable &) {
    return 0;
  }
  size_t Pe = ReadLe32(Input.data() + 0x3C);
  size_t OldHeaders = ReadLe32(Input.data() + Pe + 24 + 60);
  size_t NewHeaders = ReadLe32(Out.data() + 0x40 + 24 + 60);
  if (Out.size() + OldHeaders != Input.size() + NewHeaders) {
    fuzz::Trap("fvpack-image", "the output is " + std::to_string(Out.size()) + " bytes for " +
                                   std::to_string(Input.size()) + " in, headers " +
                                   std::to_string(OldHeaders) + " -> " + std::to_string(NewHeaders));
  }
  size_t Sections = ReadLe16(Out.data() + 0x40 + 6);
  size_t Table = 0x40 + 24 + ReadLe16(Out.data() + 0x40 + 20);
  size_t OldTable = Pe + 24 + ReadLe16(Input.data() + Pe + 20);
  for (size_t Index = 0; Index < Sections; Index++) {
    uint32_t RawSize = ReadLe32(Out.data() + Table + Index * 40 + 16);
    uint32_t NewOffset = ReadLe32(Out.data() + Table + Index * 40 + 20);
    uint32_t OldOffset = ReadLe32(Input.data() + OldTable + Index * 40 + 20);
    if (RawSize == 0) {
      continue;
    }
    if (OldOffset - NewOffset != OldHeaders - NewHeaders ||
        !std::equal(Input.begin() + OldOffset, Input.begin() + OldOffset + RawSize,
                    Out.begin() + NewOffset)) {
      fuzz::Trap("fvpack-image", "section " + std::to_string(Index) + "'s data moved otherwise "
                                 "than the headers shrank");
    }
  }
  fvpack::Bytes Again;
  try {
    Again = fvpack::CompactImage(Out, "output");
  } catch (const fvpack::Unusable &Error) {
    fuzz::Trap("fvpack-image", "what compaction wrote is refused: " + std::string(Error.what()));
  }
  if (Again != Out) {
    fuzz::Trap("fvpack-image", "compacting the output again changed it");
  }
  return 0;
}
