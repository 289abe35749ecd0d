// fvpack info's report on an FFS file, a volume or a whole flash image (tools/fvpack/Report.cpp),
// over the tree fvpack reads (compressed sections and nested volumes opened). Beyond not
// crashing:
//   - the report's figures add up: no more checks failed than were made, and a walk that
//     stopped says so in the text;
//   - --format=lines has one line for each item of the tree, a "free" line for each FFS
//     volume and a "padding" line for each stretch of the image outside the volumes, nothing
//     else;
//   - the same bytes read again give the same report (nothing in it depends on the run).
// An input that cannot be walked is Unusable; any other exception escapes and is a finding.

#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "tools/fvpack/FirmwareTree.h"
#include "tools/fvpack/Report.h"

namespace {

std::string Described(const fvpack::Bytes &Input, fvpack::Report &Out, std::string &Lines,
                      size_t &Expected) {
  // The image ends at 4 GiB, as info's default base puts it.
  std::optional<uint64_t> Base = (uint64_t{1} << 32) - Input.size();
  fvpack::Image Tree = fvpack::ParseImage(Input, Base);
  fvpack::DescribeImage(Tree, Base, Out);
  Lines = fvpack::Listing(Tree);
  Expected = 0;
  fvpack::Walk(Tree, [&](const fvpack::Node &Item, int) {
    Expected += 1 + (Item.What == fvpack::Kind::Volume && Item.Ffs ? 1 : 0);
  });
  // The stretches between, before and after the top-level volumes (a whole image when there
  // is none and no lone file either).
  size_t End = 0;
  for (const fvpack::Node &Volume : Tree.Volumes) {
    Expected += Volume.Offset > End ? 1 : 0;
    End = Volume.Offset + Volume.Size;
  }
  Expected += !Tree.LoneFile && End < Input.size() ? 1 : 0;
  return Out.Text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fvpack::Bytes Input(Data, Data + Size);
  fvpack::Report First, Again;
  std::string Lines, LinesAgain;
  size_t Items = 0, ItemsAgain = 0;
  try {
    Described(Input, First, Lines, Items);
  } catch (const fvpack::Unusable &) {
    return 0;
  }
  if (First.Failed > First.Checked) {
    fuzz::Trap("fvpack-info", std::to_string(First.Failed) + " checks failed of " +
                                  std::to_string(First.Checked));
  }
  if (!First.Stopped.empty() && First.Text.find("walk stopped: " + First.Stopped) == std::string::npos) {
    fuzz::Trap("fvpack-info", "the walk stopped (" + First.Stopped + ") but the report does not say so");
  }
  size_t Counted = 0;
  for (char Character : Lines) {
    Counted += Character == '\n' ? 1 : 0;
  }
  if (Counted != Items) {
    fuzz::Trap("fvpack-info", "the listing has " + std::to_string(Counted) + " lines for " +
                                  std::to_string(Items) + " items and free lines:\n" + Lines);
  }
  Described(Input, Again, LinesAgain, ItemsAgain);
  if (Again.Text != First.Text || LinesAgain != Lines || Again.Checked != First.Checked ||
      Again.Failed != First.Failed) {
    fuzz::Trap("fvpack-info", "the same bytes gave another report");
  }
  return 0;
}
