// fvpack id-block's reading of a description: the input is the description, as a file in a
// scratch folder; the identity block is read through the description reader and held to what a
// firmware build may ship. A description or block that cannot be used is an empty block with
// the problem named (the file first); a block holds the whole of the driver's fields; any
// exception escapes and is a finding.

#include <string>

#include "firmware/IdentityBlock.h"
#include "fuzz/FuzzSupport.h"
#include "tools/fvpack/IdBlock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::filesystem::path File = fuzz::Scratch::Get().Fresh() / "description.json";
  fuzz::WriteBytes(File, fuzz::Bytes(Data, Data + Size));
  std::string Problem;
  std::vector<uint8_t> Block = fvpack::IdentityBlockOf(File.string(), Problem);
  if (Block.empty() ? Problem.rfind(File.string() + ": ", 0) != 0
                    : !Problem.empty() || Block.size() < sizeof(FIRMWARE_ID_BLOCK)) {
    fuzz::Trap("id-block", "a block of " + std::to_string(Block.size()) +
                               " bytes with the problem \"" + Problem + "\"");
  }
  return 0;
}
