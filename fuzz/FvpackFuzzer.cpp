// fvpack's reading of firmware images: the input is an FFS file, a volume or a whole flash image,
// as fvpack info takes it, compressed sections and nested volumes opened. Beyond not crashing:
//   - each top-level volume, cut out of the image and read alone, reads as the same items at the
//     same places (a volume's reading does not depend on what lies around it);
//   - what fvpack insert writes into an image it accepts, fvpack reads back: the same volumes at
//     the same offsets, and the added file in it.
// An input that cannot be walked, or an edit that does not fit, is Unusable; any other exception
// escapes and is a finding.

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "tools/fvpack/FirmwareTree.h"

namespace {

using fvpack::Bytes;
using fvpack::Kind;
using fvpack::Node;

// One line an item: what it is, where it lies (offsets into the image's own bytes counted from
// Origin), and what the walk found in it: whether it stopped short, not the words, which name
// offsets in the bytes read. Flash addresses are left out: a volume cut out of an image is read
// with no base.
std::string Listing(const fvpack::Image &Tree, size_t Origin) {
  std::ostringstream Out;
  fvpack::Walk(Tree, [&](const Node &Item, int Depth) {
    bool InImage = Item.Data == Tree.Data.get();
    Out << Depth << ' ' << static_cast<int>(Item.What) << ' '
        << (InImage ? "@" + std::to_string(Item.Offset - Origin) : std::to_string(Item.Offset))
        << ' ' << Item.Size << ' ' << Item.HeaderSize << ' ' << static_cast<int>(Item.Type) << ' '
        << static_cast<int>(Item.Attributes) << ' '
        << (Item.Name ? fvpack::GuidText(Item.Name->data()) : "-") << ' ' << Item.Ffs << ' '
        << Item.FreeOffset << ' ' << Item.Opaque << ' ' << Item.Note << " | "
        << (Item.Problem.empty() ? "walked" : "stopped") << '\n';
  });
  return Out.str();
}

// A small driver file, named as no input is likely to name one.
Bytes AddedFile() {
  constexpr fvpack::Guid Name = {0x5A, 0x0F, 0x3C, 0x61, 0x9E, 0x22, 0x4B, 0x7D,
                                 0xA1, 0x33, 0x0B, 0x6E, 0x58, 0xC4, 0x2F, 0x90};
  Bytes Section = {0x08, 0x00, 0x00, FFS_SECTION_RAW, 'f', 'u', 'z', 'z'};
  return fvpack::MakeFile(Name, FFS_FILE_TYPE_DRIVER, 0, Section);
}

void CheckVolumesAlone(const fvpack::Image &Tree) {
  for (const Node &Volume : Tree.Volumes) {
    fvpack::Image Whole;
    Whole.Data = Tree.Data;
    Whole.Volumes.push_back(Volume);
    Bytes Cut(Volume.At(), Volume.At() + Volume.Size);
    fvpack::Image Alone;
    try {
      Alone = fvpack::ParseImage(std::move(Cut), std::nullopt);
    } catch (const fvpack::Unusable &Error) {
      fuzz::Trap("fvpack", "a volume read in its image is refused alone: " +
                               std::string(Error.what()));
    }
    std::string InImage = Listing(Whole, Volume.Offset);
    std::string ByItself = Listing(Alone, 0);
    if (InImage != ByItself) {
      fuzz::Trap("fvpack", "a volume reads otherwise alone than in its image:\n" + InImage +
                               "---\n" + ByItself);
    }
  }
}

void CheckInsert(const Bytes &Data) {
  // The image ends at 4 GiB, as fvpack's default base puts it; the raw file goes a little way
  // into the first volume's free space, leaving room for the added file when that volume is
  // the one it goes to.
  std::optional<uint64_t> Base = (uint64_t{1} << 32) - Data.size();
  fvpack::Image Tree = fvpack::ParseImage(Data, Base);
  fvpack::InsertRequest Request;
  Request.Files.push_back({"added.ffs", AddedFile()});
  if (!Tree.Volumes.empty() && Tree.Volumes[0].Address) {
    const Node &First = Tree.Volumes[0];
    Request.RawAddress = fvpack::AlignUp(*First.Address + First.FreeOffset + 0x100,
                                         FFS_FILE_ALIGNMENT);
    Request.RawData = {1, 2, 3, 4};
  }
  Bytes Written;
  try {
    Written = fvpack::Insert(Tree, Request);
  } catch (const fvpack::Unusable &) {
    return;
  }
  if (Written.size() != Data.size()) {
    fuzz::Trap("fvpack", "insert changed the image's size from " + std::to_string(Data.size()) +
                             " to " + std::to_string(Written.size()));
  }
  fvpack::Image Again;
  try {
    Again = fvpack::ParseImage(Written, Base);
  } catch (const fvpack::Unusable &Error) {
    fuzz::Trap("fvpack", "what insert wrote cannot be read: " + std::string(Error.what()));
  }
  if (Again.Volumes.size() != Tree.Volumes.size()) {
    fuzz::Trap("fvpack", "insert changed the number of volumes");
  }
  for (size_t Index = 0; Index < Tree.Volumes.size(); Index++) {
    if (Again.Volumes[Index].Offset != Tree.Volumes[Index].Offset ||
        Again.Volumes[Index].Size != Tree.Volumes[Index].Size) {
      fuzz::Trap("fvpack", "insert moved or resized volume " + std::to_string(Index));
    }
  }
  bool Found = false;
  Bytes Added = AddedFile();
  fvpack::Walk(Again, [&](const Node &Item, int) {
    Found = Found || (Item.What == Kind::File && Item.Name == fvpack::GuidOf(Added.data()) &&
                      Item.Size == Added.size());
  });
  if (!Found) {
    fuzz::Trap("fvpack", "the file insert added is not in what it wrote");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Bytes Input(Data, Data + Size);
  fvpack::Image Tree;
  try {
    Tree = fvpack::ParseImage(Input, std::nullopt);
  } catch (const fvpack::Unusable &) {
    return 0;
  }
  CheckVolumesAlone(Tree);
  CheckInsert(Input);
  return 0;
}
