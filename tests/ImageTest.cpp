// Checks on the built driver image that firmware with memory protection relies on: it maps
// every section with its own page attributes, so a section must start on a page, must not ask
// for write and execute at once, and the image must be relocatable, because the loader places
// it wherever the allocator hands out pages. The PE32+ headers are read here by a small reader
// of our own, so that a change of linker or flags shows up as a failing check, not as a
// different tool's opinion.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// PE/COFF layout: only the fields these checks read.

constexpr size_t kDosNewHeaderOffset = 0x3C;  // u32: file offset of "PE\0\0"
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"

// COFF file header, right after the signature.
constexpr size_t kCoffHeaderSize = 20;
constexpr size_t kCoffMachine = 0;
constexpr size_t kCoffNumberOfSections = 2;
constexpr size_t kCoffSizeOfOptionalHeader = 16;

// PE32+ optional header.
constexpr size_t kOptMagic = 0;
constexpr size_t kOptAddressOfEntryPoint = 16;
constexpr size_t kOptSectionAlignment = 32;
constexpr size_t kOptSizeOfImage = 56;
constexpr size_t kOptSubsystem = 68;
constexpr size_t kOptDllCharacteristics = 70;
constexpr size_t kOptNumberOfRvaAndSizes = 108;
constexpr size_t kOptDataDirectories = 112;
constexpr size_t kDataDirectorySize = 8;

constexpr size_t kDirImport = 1;
constexpr size_t kDirBaseRelocation = 5;
constexpr size_t kDirDelayImport = 13;

// Section header.
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kSecVirtualSize = 8;
constexpr size_t kSecVirtualAddress = 12;
constexpr size_t kSecSizeOfRawData = 16;
constexpr size_t kSecPointerToRawData = 20;
constexpr size_t kSecCharacteristics = 36;

constexpr uint32_t kScnMemExecute = 0x20000000;
constexpr uint32_t kScnMemWrite = 0x80000000;

// Base relocation block: {page RVA u32, block size u32}, then u16 entries, type in the top
// four bits, offset in the page below.
constexpr uint32_t kRelocBlockHeaderSize = 8;
constexpr uint16_t kRelBasedAbsolute = 0;  // padding to keep the next block 4-aligned
constexpr uint16_t kRelBasedDir64 = 10;

constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr uint16_t kSubsystemEfiBootServiceDriver = 11;
constexpr uint16_t kDllDynamicBase = 0x40;
constexpr uint16_t kDllNxCompat = 0x100;
constexpr uint32_t kPageSize = 4096;

// ---------------------------------------------------------------------------------------------
// The reader. It parses what it can reach inside the file and says why it stopped otherwise;
// nothing here trusts a size or an offset from the file before checking it against the bytes.

struct Section {
  std::string Name;
  uint32_t VirtualAddress;
  uint32_t VirtualSize;
  uint32_t RawOffset;
  uint32_t RawSize;
  uint32_t Characteristics;

  // The loader maps VirtualSize bytes; a linker that leaves it zero means the raw size.
  uint32_t MappedSize() const { return VirtualSize != 0 ? VirtualSize : RawSize; }
  bool Contains(uint64_t Rva, uint64_t Size) const {
    return Rva >= VirtualAddress && Rva + Size <= uint64_t{VirtualAddress} + MappedSize();
  }
};

struct DataDirectory {
  uint32_t Rva;
  uint32_t Size;
};

struct PeImage {
  std::vector<uint8_t> Bytes;
  size_t PeOffset = 0;
  size_t OptionalOffset = 0;
  uint16_t Machine = 0;
  uint16_t Magic = 0;
  uint32_t EntryPoint = 0;
  uint32_t SectionAlignment = 0;
  uint32_t SizeOfImage = 0;
  uint16_t Subsystem = 0;
  uint16_t DllCharacteristics = 0;
  std::vector<DataDirectory> Directories;
  std::vector<Section> Sections;

  DataDirectory Directory(size_t Index) const {
    return Index < Directories.size() ? Directories[Index] : DataDirectory{0, 0};
  }

  // The file offset of [Rva, Rva + Size), when one section holds all of it in the file.
  std::optional<size_t> FileOffset(uint32_t Rva, uint32_t Size) const {
    for (const Section &S : Sections) {
      if (Rva < S.VirtualAddress || uint64_t{Rva} + Size > uint64_t{S.VirtualAddress} + S.RawSize)
        continue;
      uint64_t Offset = uint64_t{S.RawOffset} + (Rva - S.VirtualAddress);
      if (Offset + Size > Bytes.size()) return std::nullopt;
      return Offset;
    }
    return std::nullopt;
  }
};

uint16_t Read16(const uint8_t *P) { return static_cast<uint16_t>(P[0] | P[1] << 8); }
uint32_t Read32(const uint8_t *P) { return uint32_t{Read16(P)} | uint32_t{Read16(P + 2)} << 16; }
void Write32(uint8_t *P, uint32_t V) {
  for (int I = 0; I < 4; ++I) P[I] = static_cast<uint8_t>(V >> (8 * I));
}
void Write16(uint8_t *P, uint16_t V) {
  P[0] = static_cast<uint8_t>(V);
  P[1] = static_cast<uint8_t>(V >> 8);
}

// Parses the headers and section table; returns an empty string, or what is wrong.
std::string ParsePe(std::vector<uint8_t> Bytes, PeImage &Out) {
  Out = PeImage{};
  Out.Bytes = std::move(Bytes);
  const std::vector<uint8_t> &B = Out.Bytes;
  auto Has = [&](uint64_t Offset, uint64_t Size) { return Offset + Size <= B.size(); };

  if (!Has(0, kDosNewHeaderOffset + 4) || B[0] != 'M' || B[1] != 'Z') return "no MZ header";
  Out.PeOffset = Read32(&B[kDosNewHeaderOffset]);
  if (!Has(Out.PeOffset, 4 + kCoffHeaderSize)) return "PE header offset beyond the file";
  if (Read32(&B[Out.PeOffset]) != kPeSignature) return "no PE signature";

  const uint8_t *Coff = &B[Out.PeOffset + 4];
  Out.Machine = Read16(Coff + kCoffMachine);
  uint16_t SectionCount = Read16(Coff + kCoffNumberOfSections);
  uint16_t OptionalSize = Read16(Coff + kCoffSizeOfOptionalHeader);
  Out.OptionalOffset = Out.PeOffset + 4 + kCoffHeaderSize;
  if (OptionalSize < kOptDataDirectories || !Has(Out.OptionalOffset, OptionalSize))
    return "optional header truncated";

  const uint8_t *Opt = &B[Out.OptionalOffset];
  Out.Magic = Read16(Opt + kOptMagic);
  if (Out.Magic != kMagicPe32Plus) return "optional header is not PE32+";
  Out.EntryPoint = Read32(Opt + kOptAddressOfEntryPoint);
  Out.SectionAlignment = Read32(Opt + kOptSectionAlignment);
  Out.SizeOfImage = Read32(Opt + kOptSizeOfImage);
  Out.Subsystem = Read16(Opt + kOptSubsystem);
  Out.DllCharacteristics = Read16(Opt + kOptDllCharacteristics);
  uint32_t DirectoryCount = Read32(Opt + kOptNumberOfRvaAndSizes);
  if (kOptDataDirectories + uint64_t{DirectoryCount} * kDataDirectorySize > OptionalSize)
    return "data directories overrun the optional header";
  for (uint32_t I = 0; I < DirectoryCount; ++I) {
    const uint8_t *D = Opt + kOptDataDirectories + I * kDataDirectorySize;
    Out.Directories.push_back({Read32(D), Read32(D + 4)});
  }

  size_t TableOffset = Out.OptionalOffset + OptionalSize;
  if (!Has(TableOffset, uint64_t{SectionCount} * kSectionHeaderSize))
    return "section table beyond the file";
  for (uint16_t I = 0; I < SectionCount; ++I) {
    const uint8_t *S = &B[TableOffset + I * kSectionHeaderSize];
    Section Sec;
    const char *Name = reinterpret_cast<const char *>(S);
    Sec.Name.assign(Name, strnlen(Name, 8));
    Sec.VirtualSize = Read32(S + kSecVirtualSize);
    Sec.VirtualAddress = Read32(S + kSecVirtualAddress);
    Sec.RawSize = Read32(S + kSecSizeOfRawData);
    Sec.RawOffset = Read32(S + kSecPointerToRawData);
    Sec.Characteristics = Read32(S + kSecCharacteristics);
    if (!Has(Sec.RawOffset, Sec.RawSize)) return "section " + Sec.Name + " beyond the file";
    Out.Sections.push_back(Sec);
  }
  return "";
}

// ---------------------------------------------------------------------------------------------
// The checks that need more than one field. Each returns an empty string, or the first fault.

std::string CheckSectionPermissions(const PeImage &Image) {
  for (const Section &S : Image.Sections) {
    if (S.VirtualAddress % kPageSize != 0)
      return "section " + S.Name + " starts off a page boundary";
    if ((S.Characteristics & kScnMemWrite) && (S.Characteristics & kScnMemExecute))
      return "section " + S.Name + " is writable and executable";
  }
  return "";
}

std::string CheckEntryPoint(const PeImage &Image) {
  for (const Section &S : Image.Sections) {
    if (!S.Contains(Image.EntryPoint, 1)) continue;
    if (!(S.Characteristics & kScnMemExecute))
      return "entry point lies in section " + S.Name + ", which is not executable";
    return "";
  }
  return "entry point lies in no section";
}

// Walks the relocation blocks the way the loader does; counts the DIR64 fixups it finds.
std::string CheckRelocations(const PeImage &Image, size_t *Dir64Count = nullptr) {
  DataDirectory Dir = Image.Directory(kDirBaseRelocation);
  if (Dir.Rva == 0 || Dir.Size == 0) return "no base relocations: the image cannot be moved";
  std::optional<size_t> At = Image.FileOffset(Dir.Rva, Dir.Size);
  if (!At) return "relocation directory is not backed by file data";
  const uint8_t *Data = Image.Bytes.data() + *At;

  size_t Fixups = 0;
  uint32_t Offset = 0;
  while (Offset < Dir.Size) {
    if (Dir.Size - Offset < kRelocBlockHeaderSize)
      return "relocation block header at " + std::to_string(Offset) + " is cut off";
    uint32_t PageRva = Read32(Data + Offset);
    uint32_t BlockSize = Read32(Data + Offset + 4);
    if (BlockSize < kRelocBlockHeaderSize || BlockSize % 2 != 0)
      return "relocation block at " + std::to_string(Offset) + " has size " +
             std::to_string(BlockSize);
    if (BlockSize > Dir.Size - Offset)
      return "relocation block at " + std::to_string(Offset) + " runs past the directory";
    for (uint32_t E = kRelocBlockHeaderSize; E < BlockSize; E += 2) {
      uint16_t Entry = Read16(Data + Offset + E);
      uint16_t Type = Entry >> 12;
      if (Type == kRelBasedAbsolute) continue;
      if (Type != kRelBasedDir64)
        return "relocation of type " + std::to_string(Type) + " in block at " +
               std::to_string(Offset);
      uint64_t Target = uint64_t{PageRva} + (Entry & 0xFFF);
      bool Inside = false;
      for (const Section &S : Image.Sections) Inside = Inside || S.Contains(Target, 8);
      if (!Inside) return "DIR64 fixup at RVA " + std::to_string(Target) + " lies in no section";
      ++Fixups;
    }
    Offset += BlockSize;
  }
  if (Dir64Count != nullptr) *Dir64Count = Fixups;
  return "";
}

// ---------------------------------------------------------------------------------------------

std::optional<std::vector<uint8_t>> ReadFile(const char *Path) {
  std::ifstream File(Path, std::ios::binary);
  if (!File) return std::nullopt;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(File), {});
}

class DriverImage : public testing::Test {
protected:
  void SetUp() override {
    std::optional<std::vector<uint8_t>> Bytes = ReadFile(DRIVER_IMAGE);
    ASSERT_TRUE(Bytes.has_value()) << "cannot read " << DRIVER_IMAGE << ": run make image";
    ASSERT_EQ(ParsePe(std::move(*Bytes), Image), "") << DRIVER_IMAGE;
  }

  PeImage Image;
};

TEST_F(DriverImage, IsAnX64BootServiceDriver) {
  EXPECT_EQ(Image.Machine, kMachineAmd64);
  EXPECT_EQ(Image.Magic, kMagicPe32Plus);
  EXPECT_EQ(Image.Subsystem, kSubsystemEfiBootServiceDriver);
}

TEST_F(DriverImage, SectionsArePageAlignedAndNeverWritableAndExecutable) {
  EXPECT_EQ(Image.SectionAlignment, kPageSize);
  ASSERT_FALSE(Image.Sections.empty());
  EXPECT_EQ(CheckSectionPermissions(Image), "");
}

TEST_F(DriverImage, DeclaresNxCompatibleAndRelocatable) {
  EXPECT_EQ(Image.DllCharacteristics & kDllNxCompat, kDllNxCompat);
  EXPECT_EQ(Image.DllCharacteristics & kDllDynamicBase, kDllDynamicBase);
}

TEST_F(DriverImage, CarriesBaseRelocationsTheLoaderCanApply) {
  size_t Dir64Count = 0;
  EXPECT_EQ(CheckRelocations(Image, &Dir64Count), "");
  // The record table holds pointers to the templates and the fill functions: without fixups
  // the driver would read and call through the preferred base, wherever the image landed.
  EXPECT_GT(Dir64Count, 0u);
}

TEST_F(DriverImage, ImportsNothing) {
  for (size_t Index : {kDirImport, kDirDelayImport}) {
    DataDirectory Dir = Image.Directory(Index);
    EXPECT_EQ(Dir.Rva, 0u) << "data directory " << Index;
    EXPECT_EQ(Dir.Size, 0u) << "data directory " << Index;
  }
}

TEST_F(DriverImage, EntryPointIsInAnExecutableSection) {
  EXPECT_EQ(CheckEntryPoint(Image), "");
}

// A check that passes on the good image shows nothing by itself: a copy of the image with one
// field broken per row shows that each check finds the fault it is there for, and says which.
TEST_F(DriverImage, ChecksCatchEachFaultInACorruptedCopy) {
  auto SectionHeader = [&](const PeImage &I, const std::string &Name) -> size_t {
    uint16_t OptionalSize = Read16(&I.Bytes[I.PeOffset + 4 + kCoffSizeOfOptionalHeader]);
    size_t Table = I.OptionalOffset + OptionalSize;
    for (size_t N = 0; N < I.Sections.size(); ++N)
      if (I.Sections[N].Name == Name) return Table + N * kSectionHeaderSize;
    ADD_FAILURE() << "the image has no section " << Name;
    return 0;
  };
  auto RelocData = [&](PeImage &I) -> uint8_t * {
    DataDirectory Dir = I.Directory(kDirBaseRelocation);
    std::optional<size_t> At = I.FileOffset(Dir.Rva, Dir.Size);
    if (!At) ADD_FAILURE() << "the image's relocations are not in the file";
    return I.Bytes.data() + At.value_or(0);
  };
  auto SectionAt = [&](const PeImage &I, const std::string &Name) -> uint32_t {
    for (const Section &S : I.Sections)
      if (S.Name == Name) return S.VirtualAddress;
    ADD_FAILURE() << "the image has no section " << Name;
    return 0;
  };
  using Check = std::function<std::string(const PeImage &)>;
  const Check Permissions = CheckSectionPermissions;
  const Check Entry = CheckEntryPoint;
  const Check Relocations = [](const PeImage &I) { return CheckRelocations(I); };

  struct Case {
    const char *Fault;
    std::function<void(PeImage &)> Break;
    Check Detects;
    std::string Finding;
  };
  const DataDirectory Relocs = Image.Directory(kDirBaseRelocation);
  const size_t FirstBlock = Image.FileOffset(Relocs.Rva, Relocs.Size).value_or(0);
  const uint32_t FirstFixupOffset =
      Read16(&Image.Bytes[FirstBlock + kRelocBlockHeaderSize]) & 0xFFF;
  auto SetRelocSize = [](PeImage &I, uint32_t Size) {
    Write32(&I.Bytes[I.OptionalOffset + kOptDataDirectories +
                     kDirBaseRelocation * kDataDirectorySize + 4],
            Size);
  };
  auto RelocRawSize = [&](PeImage &I) {
    return Read32(&I.Bytes[SectionHeader(I, ".reloc") + kSecSizeOfRawData]);
  };
  // The image's file alignment may leave no padding after the last block: give the section
  // (the last in the file) 32 zero bytes more, as a file aligned to 512 bytes would have.
  auto PadRelocations = [&](PeImage &I) {
    size_t Header = SectionHeader(I, ".reloc");
    uint32_t RawSize = Read32(&I.Bytes[Header + kSecSizeOfRawData]);
    ASSERT_EQ(Read32(&I.Bytes[Header + kSecPointerToRawData]) + RawSize, I.Bytes.size());
    I.Bytes.resize(I.Bytes.size() + 32, 0);
    Write32(&I.Bytes[Header + kSecSizeOfRawData], RawSize + 32);
  };
  const Case Cases[] = {
      {"code section made writable",
       [&](PeImage &I) {
         uint8_t *C = &I.Bytes[SectionHeader(I, ".text") + kSecCharacteristics];
         Write32(C, Read32(C) | kScnMemWrite);
       },
       Permissions, "section .text is writable and executable"},
      {"data section made executable",
       [&](PeImage &I) {
         uint8_t *C = &I.Bytes[SectionHeader(I, ".data") + kSecCharacteristics];
         Write32(C, Read32(C) | kScnMemExecute);
       },
       Permissions, "section .data is writable and executable"},
      {"section moved off its page",
       [&](PeImage &I) {
         uint8_t *V = &I.Bytes[SectionHeader(I, ".data") + kSecVirtualAddress];
         Write32(V, Read32(V) + 0x200);
       },
       Permissions, "section .data starts off a page boundary"},
      {"entry point moved into data",
       [&](PeImage &I) {
         Write32(&I.Bytes[I.OptionalOffset + kOptAddressOfEntryPoint], SectionAt(I, ".data"));
       },
       Entry, "entry point lies in section .data, which is not executable"},
      {"entry point moved past the image",
       [&](PeImage &I) {
         Write32(&I.Bytes[I.OptionalOffset + kOptAddressOfEntryPoint], I.SizeOfImage + 0x10);
       },
       Entry, "entry point lies in no section"},
      {"relocation directory emptied", [&](PeImage &I) { SetRelocSize(I, 0); }, Relocations,
       "no base relocations: the image cannot be moved"},
      {"first block shorter than its header",
       [&](PeImage &I) { Write32(RelocData(I) + 4, 4); }, Relocations,
       "relocation block at 0 has size 4"},
      {"first block longer than the directory",
       [&](PeImage &I) { Write32(RelocData(I) + 4, Relocs.Size + 8); }, Relocations,
       "relocation block at 0 runs past the directory"},
      {"directory longer than the section's file data",
       [&](PeImage &I) { SetRelocSize(I, RelocRawSize(I) + 4); }, Relocations,
       "relocation directory is not backed by file data"},
      // Where the file pads the section with zeros, the loader would read a block of size 0.
      {"directory larger than its blocks",
       [&](PeImage &I) {
         PadRelocations(I);
         SetRelocSize(I, Relocs.Size + 8);
       },
       Relocations, "relocation block at " + std::to_string(Relocs.Size) + " has size 0"},
      {"directory four bytes longer than its blocks",
       [&](PeImage &I) {
         PadRelocations(I);
         SetRelocSize(I, Relocs.Size + 4);
       },
       Relocations, "relocation block header at " + std::to_string(Relocs.Size) + " is cut off"},
      {"a 32-bit HIGHLOW fixup",
       [&](PeImage &I) {
         uint8_t *E = RelocData(I) + kRelocBlockHeaderSize;
         Write16(E, static_cast<uint16_t>(3 << 12 | (Read16(E) & 0xFFF)));
       },
       Relocations, "relocation of type 3 in block at 0"},
      {"a fixup pointing outside every section",
       [&](PeImage &I) { Write32(RelocData(I), I.SizeOfImage); }, Relocations,
       "DIR64 fixup at RVA " + std::to_string(Image.SizeOfImage + FirstFixupOffset) +
           " lies in no section"},
  };

  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Fault);
    PeImage Broken;
    ASSERT_EQ(ParsePe(Image.Bytes, Broken), "");
    ASSERT_EQ(C.Detects(Broken), "") << "the good image already fails this check";
    C.Break(Broken);
    PeImage Reparsed;
    ASSERT_EQ(ParsePe(Broken.Bytes, Reparsed), "");
    EXPECT_EQ(C.Detects(Reparsed), C.Finding);
  }
}

TEST(PeReader, RefusesFilesThatAreNotPe32Plus) {
  std::optional<std::vector<uint8_t>> Good = ReadFile(DRIVER_IMAGE);
  ASSERT_TRUE(Good.has_value()) << "cannot read " << DRIVER_IMAGE << ": run make image";
  PeImage Parsed;
  ASSERT_EQ(ParsePe(*Good, Parsed), "");

  struct Case {
    const char *Fault;
    std::function<void(std::vector<uint8_t> &)> Break;
  };
  const size_t Pe = Parsed.PeOffset;
  const size_t Opt = Parsed.OptionalOffset;
  const size_t Table = Opt + Read16(&(*Good)[Pe + 4 + kCoffSizeOfOptionalHeader]);
  const Case Cases[] = {
      {"no MZ", [](std::vector<uint8_t> &B) { B[0] = 'Z'; }},
      {"PE header offset past the end",
       [](std::vector<uint8_t> &B) {
         Write32(&B[kDosNewHeaderOffset], static_cast<uint32_t>(B.size()));
       }},
      {"PE signature broken", [Pe](std::vector<uint8_t> &B) { B[Pe + 1] = 'X'; }},
      {"PE32 magic instead of PE32+",
       [Opt](std::vector<uint8_t> &B) { Write16(&B[Opt + kOptMagic], 0x10B); }},
      {"file cut inside the optional header",
       [Opt](std::vector<uint8_t> &B) { B.resize(Opt + kOptDataDirectories + 16); }},
      {"file cut inside the section table",
       [Table](std::vector<uint8_t> &B) { B.resize(Table + kSectionHeaderSize + 8); }},
      {"directory count past the optional header",
       [Opt](std::vector<uint8_t> &B) { Write32(&B[Opt + kOptNumberOfRvaAndSizes], 17); }},
      {"empty file", [](std::vector<uint8_t> &B) { B.clear(); }},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Fault);
    std::vector<uint8_t> Bytes = *Good;
    C.Break(Bytes);
    PeImage Broken;
    EXPECT_NE(ParsePe(std::move(Bytes), Broken), "");
  }
}

}  // namespace
