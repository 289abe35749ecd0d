// tools/fvpack, checked the way a platform's DXE core reads what it writes: every field is read
// here at its offset in the FFS file or volume header, every checksum is summed here, the
// sections are walked and the dependency expression is parsed and evaluated here, with nothing
// taken from the tool's own code. The tool runs as the build runs it, on files in a fresh folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "firmware/DriverDepex.h"
#include "firmware/Hii.h"
#include "firmware/Pcd.h"
#include "firmware/PlatformProtocols.h"
#include "firmware/Smbios.h"
#include "host/description/Description.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// ---------------------------------------------------------------------------------------------
// Where the fields are.

// FFS file header.
constexpr size_t kFileHeader = 24;
constexpr size_t kFileDataChecksum = 17;
constexpr size_t kFileType = 18;
constexpr size_t kFileAttributes = 19;
constexpr size_t kFileSize = 20;  // 24 bits
constexpr size_t kFileState = 23;
constexpr uint8_t kAttributeChecksum = 0x40;
constexpr uint8_t kNoChecksum = 0xAA;
constexpr uint8_t kStateValid = 0xF8;  // construction, header valid, data valid: erase polarity 1

constexpr uint8_t kTypeDriver = 0x07;
constexpr uint8_t kTypePad = 0xF0;
constexpr uint8_t kSectionPe32 = 0x10;
constexpr uint8_t kSectionDepex = 0x13;
constexpr uint8_t kSectionUi = 0x15;

constexpr uint8_t kDepexPush = 0x02;
constexpr uint8_t kDepexAnd = 0x03;
constexpr uint8_t kDepexEnd = 0x08;

// Volume header.
constexpr size_t kFvFileSystem = 0x10;
constexpr size_t kFvLength = 0x20;
constexpr size_t kFvSignature = 0x28;
constexpr size_t kFvAttributes = 0x2C;
constexpr size_t kFvHeaderLength = 0x30;
constexpr size_t kFvExtHeaderOffset = 0x34;
constexpr size_t kFvRevision = 0x37;
constexpr size_t kFvBlockMap = 0x38;
constexpr size_t kFvHeaderSize = 0x48;  // one block-map entry and its terminator
constexpr uint32_t kFvBlockSize = 0x1000;
constexpr uint32_t kEraseChecks = 0x00000800;  // erase polarity 1

constexpr EFI_GUID kFfs2FileSystem = {
    0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};
// GUIDs as the command line gives them and as they must be stored.
struct NamedGuid {
  const char *Text;
  EFI_GUID Guid;
};
constexpr NamedGuid kFileName = {
    "01234567-89AB-CDEF-0123-456789ABCDEF",
    {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}}};
constexpr NamedGuid kOtherName = {
    "f0e1d2c3-b4a5-9687-7869-5a4b3c2d1e0f",
    {0xF0E1D2C3, 0xB4A5, 0x9687, {0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F}}};
constexpr NamedGuid kProtocolA = {
    "11111111-2222-3333-4444-555555555555",
    {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}}};
constexpr NamedGuid kProtocolB = {
    "A1B2C3D4-E5F6-0718-293A-4B5C6D7E8F90",
    {0xA1B2C3D4, 0xE5F6, 0x0718, {0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F, 0x90}}};
constexpr NamedGuid kProtocolC = {
    "0000000a-000b-000c-0d0e-0f1011121314",
    {0x0000000A, 0x000B, 0x000C, {0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14}}};

Bytes GuidBytes(const EFI_GUID &Guid) {
  Bytes Out(sizeof(Guid));
  std::memcpy(Out.data(), &Guid, sizeof(Guid));
  return Out;
}

uint64_t Le(const Bytes &Data, size_t Offset, size_t Width) {
  uint64_t Value = 0;
  for (size_t Index = Width; Index-- > 0;) {
    Value = Value << 8 | Data.at(Offset + Index);
  }
  return Value;
}

uint8_t Sum8(const Bytes &Data, size_t Begin, size_t End) {
  uint8_t Sum = 0;
  for (size_t Index = Begin; Index < End; Index++) {
    Sum = static_cast<uint8_t>(Sum + Data[Index]);
  }
  return Sum;
}

Bytes Slice(const Bytes &Data, size_t Offset, size_t Size) {
  return Bytes(Data.begin() + Offset, Data.begin() + Offset + Size);
}

Bytes Ucs2WithNul(const std::u16string &Text) {
  Bytes Out;
  for (char16_t Unit : Text) {
    Out.push_back(static_cast<uint8_t>(Unit));
    Out.push_back(static_cast<uint8_t>(Unit >> 8));
  }
  Out.insert(Out.end(), {0, 0});
  return Out;
}

// ---------------------------------------------------------------------------------------------
// Reading an FFS file back.

struct Section {
  uint8_t Type;
  size_t Offset;  // from the start of the file data
  Bytes Payload;
};

// The header's fields, its checksums, and the sections: each 4-aligned from the start of the
// data, the last one ending the file.
std::vector<Section> CheckFile(const Bytes &File) {
  std::vector<Section> Sections;
  if (File.size() < kFileHeader) {
    ADD_FAILURE() << "a file of " << File.size() << " bytes has no room for its header";
    return Sections;
  }
  EXPECT_EQ(Le(File, kFileSize, 3), File.size()) << "the size field must be the file's length";
  EXPECT_EQ(File[kFileState], kStateValid);
  Bytes Header = Slice(File, 0, kFileHeader);
  Header[kFileDataChecksum] = 0;
  Header[kFileState] = 0;
  EXPECT_EQ(Sum8(Header, 0, kFileHeader), 0) << "header checksum";
  if ((File[kFileAttributes] & kAttributeChecksum) != 0) {
    EXPECT_EQ(static_cast<uint8_t>(Sum8(File, kFileHeader, File.size()) + File[kFileDataChecksum]),
              0)
        << "data checksum";
  } else {
    EXPECT_EQ(File[kFileDataChecksum], kNoChecksum);
  }

  if (File[kFileType] == kTypePad) {
    return Sections;
  }
  Bytes Data = Slice(File, kFileHeader, File.size() - kFileHeader);
  size_t Offset = 0;
  while (Offset < Data.size()) {
    EXPECT_EQ(Offset % 4, 0u) << "section at data offset " << Offset;
    if (Offset + 4 > Data.size()) {
      ADD_FAILURE() << "a section header runs past the file at data offset " << Offset;
      break;
    }
    size_t Size = Le(Data, Offset, 3);
    if (Size < 4 || Offset + Size > Data.size()) {
      ADD_FAILURE() << "section at data offset " << Offset << " claims " << Size << " bytes";
      break;
    }
    Sections.push_back({Data[Offset + 3], Offset, Slice(Data, Offset + 4, Size - 4)});
    size_t End = Offset + Size;
    if (End == Data.size()) {
      break;
    }
    Offset = (End + 3) / 4 * 4;
    EXPECT_LT(Offset, Data.size()) << "padding after the last section";
  }
  return Sections;
}

const Section *Find(const std::vector<Section> &Sections, uint8_t Type) {
  for (const Section &Candidate : Sections) {
    if (Candidate.Type == Type) {
      return &Candidate;
    }
  }
  return nullptr;
}

// Evaluates a dependency expression over the protocols installed, as the core's stack machine
// does; nullopt for an expression it would refuse. Pushed gets each GUID in expression order.
std::optional<bool> Evaluate(const Bytes &Depex, const std::set<Bytes> &Installed,
                             std::vector<Bytes> *Pushed) {
  std::vector<bool> Stack;
  size_t At = 0;
  while (At < Depex.size()) {
    uint8_t Opcode = Depex[At++];
    if (Opcode == kDepexPush) {
      if (At + 16 > Depex.size()) {
        return std::nullopt;
      }
      Bytes Guid = Slice(Depex, At, 16);
      At += 16;
      Pushed->push_back(Guid);
      Stack.push_back(Installed.count(Guid) != 0);
    } else if (Opcode == kDepexAnd) {
      if (Stack.size() < 2) {
        return std::nullopt;
      }
      bool Right = Stack.back();
      Stack.pop_back();
      Stack.back() = Stack.back() && Right;
    } else if (Opcode == kDepexEnd) {
      // END closes the expression: nothing may follow, and one value must be left.
      if (At != Depex.size() || Stack.size() != 1) {
        return std::nullopt;
      }
      return Stack.back();
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;  // no END
}

// ---------------------------------------------------------------------------------------------
// Reading a volume back.

struct PlacedFile {
  size_t Offset;
  Bytes File;
};

// The header's fields and checksum, then the files as the core walks them from the header's
// end: 8-aligned, 0xFF in every gap and after the last file to the volume's end.
std::vector<PlacedFile> CheckVolume(const Bytes &Volume) {
  std::vector<PlacedFile> Files;
  if (Volume.size() < kFvHeaderSize) {
    ADD_FAILURE() << "a volume of " << Volume.size() << " bytes";
    return Files;
  }
  EXPECT_EQ(Slice(Volume, 0, 16), Bytes(16, 0)) << "zero vector";
  EXPECT_EQ(Slice(Volume, kFvFileSystem, 16), GuidBytes(kFfs2FileSystem));
  EXPECT_EQ(Le(Volume, kFvLength, 8), Volume.size());
  EXPECT_EQ(Volume.size() % kFvBlockSize, 0u);
  EXPECT_EQ(Slice(Volume, kFvSignature, 4), Bytes({'_', 'F', 'V', 'H'}));
  EXPECT_EQ(Le(Volume, kFvAttributes, 4), 0x00040E07u);
  EXPECT_NE(Le(Volume, kFvAttributes, 4) & kEraseChecks, 0u);
  EXPECT_EQ(Le(Volume, kFvHeaderLength, 2), kFvHeaderSize);
  EXPECT_EQ(Volume[kFvRevision], 2);
  EXPECT_EQ(Le(Volume, kFvBlockMap, 4), Volume.size() / kFvBlockSize) << "blocks";
  EXPECT_EQ(Le(Volume, kFvBlockMap + 4, 4), kFvBlockSize);
  EXPECT_EQ(Le(Volume, kFvBlockMap + 8, 8), 0u) << "block map terminator";
  uint16_t Sum = 0;
  for (size_t Offset = 0; Offset < kFvHeaderSize; Offset += 2) {
    Sum = static_cast<uint16_t>(Sum + Le(Volume, Offset, 2));
  }
  EXPECT_EQ(Sum, 0) << "header checksum";

  size_t Offset = kFvHeaderSize;
  for (;;) {
    if (Offset + kFileHeader > Volume.size() ||
        Slice(Volume, Offset, kFileHeader) == Bytes(kFileHeader, 0xFF)) {
      break;
    }
    size_t Size = Le(Volume, Offset + kFileSize, 3);
    if (Size < kFileHeader || Offset + Size > Volume.size()) {
      ADD_FAILURE() << "file at " << Offset << " claims " << Size << " bytes";
      return Files;
    }
    Files.push_back({Offset, Slice(Volume, Offset, Size)});
    size_t Next = (Offset + Size + 7) / 8 * 8;
    EXPECT_EQ(Slice(Volume, Offset + Size, std::min(Next, Volume.size()) - Offset - Size),
              Bytes(std::min(Next, Volume.size()) - Offset - Size, 0xFF))
        << "gap after the file at " << Offset;
    Offset = Next;
  }
  if (Offset < Volume.size()) {
    EXPECT_EQ(Slice(Volume, Offset, Volume.size() - Offset), Bytes(Volume.size() - Offset, 0xFF))
        << "free space from " << Offset;
  }
  return Files;
}

// Sections and files as a platform's build writes them, made by the test (below).
Bytes MakeSection(uint8_t Type, const Bytes &Payload);
Bytes MakeFfsFile(const EFI_GUID &Name, uint8_t Type, const Bytes &Data);
constexpr uint8_t kTypeFreeform = 0x02;
constexpr uint8_t kSectionGuidDefined = 0x02;
constexpr uint8_t kSectionRaw = 0x19;

// ---------------------------------------------------------------------------------------------
// Running the tool.

class FvPackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string Pattern = (std::filesystem::temp_directory_path() / "fvpack-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(Pattern.data()), nullptr);
    Dir = Pattern + "/";
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }

  struct Run {
    int Status;
    std::string Errors;
  };

  Run Fvpack(const std::vector<std::string> &Arguments) {
    std::string Command = std::string("'") + FVPACK + "'";
    for (const std::string &Argument : Arguments) {
      Command += " '" + Argument + "'";
    }
    Command += " 2>'" + Dir + "stderr'";
    int Raw = std::system(Command.c_str());
    std::ifstream Errors(Dir + "stderr");
    return {WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1,
            std::string(std::istreambuf_iterator<char>(Errors), std::istreambuf_iterator<char>())};
  }

  // fvpack info PATH: its status and what it printed, standard output then standard error.
  Run Info(const std::string &Path) {
    int Raw = std::system(
        (std::string("'") + FVPACK + "' info '" + Path + "' >'" + Dir + "out.txt' 2>&1").c_str());
    std::ifstream Printed(Dir + "out.txt");
    return {WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1,
            std::string(std::istreambuf_iterator<char>(Printed), std::istreambuf_iterator<char>())};
  }

  std::string Write(const std::string &Name, const Bytes &Data) {
    std::ofstream(Dir + Name, std::ios::binary)
        .write(reinterpret_cast<const char *>(Data.data()),
               static_cast<std::streamsize>(Data.size()));
    return Dir + Name;
  }

  Bytes Read(const std::string &Path) {
    std::ifstream File(Path, std::ios::binary);
    EXPECT_TRUE(File) << Path;
    return Bytes(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
  }

  // What the core takes for a PE image: MZ, and at e_lfanew the PE signature. The rest is a
  // pattern, so a byte moved or lost shows.
  static Bytes FakeImage(size_t Size) {
    Bytes Image(Size);
    for (size_t Index = 0; Index < Size; Index++) {
      Image[Index] = static_cast<uint8_t>(Index * 7 + 3);
    }
    Image[0] = 'M';
    Image[1] = 'Z';
    Image[0x3C] = 0x40;
    Image[0x3D] = Image[0x3E] = Image[0x3F] = 0;
    std::memcpy(Image.data() + 0x40, "PE\0\0", 4);
    return Image;
  }

  // An FFS file of a fake image of Size bytes, made by the tool.
  Bytes DriverFile(const std::string &Name, size_t Size, const std::vector<std::string> &Extra,
                   const char *FileName = kFileName.Text) {
    std::vector<std::string> Arguments = {"ffs",    Dir + Name + ".ffs",
                                          "--name", FileName,
                                          "--pe32", Write(Name + ".efi", FakeImage(Size))};
    Arguments.insert(Arguments.end(), Extra.begin(), Extra.end());
    Run Result = Fvpack(Arguments);
    EXPECT_EQ(Result.Status, 0) << Result.Errors;
    return Read(Dir + Name + ".ffs");
  }

  std::string Dir;
};

// ---------------------------------------------------------------------------------------------

// Image sizes that leave each of the four possible paddings before the next section, and one
// past a block.
TEST_F(FvPackTest, DriverFileHoldsTheImageItsExpressionAndItsNameInCheckedSections) {
  for (size_t Size : {0x44, 0x45, 0x46, 0x47, 0x1001}) {
    SCOPED_TRACE("image of " + std::to_string(Size) + " bytes");
    Bytes File = DriverFile("driver", Size,
                            {"--ui", "SmbiosIdentityDxe", "--requires", kProtocolA.Text,
                             "--requires", kProtocolB.Text});
    std::vector<Section> Sections = CheckFile(File);
    EXPECT_EQ(Slice(File, 0, 16), GuidBytes(kFileName.Guid));
    EXPECT_EQ(File[kFileType], kTypeDriver);
    EXPECT_EQ(File[kFileAttributes], kAttributeChecksum);
    ASSERT_EQ(Sections.size(), 3u);
    EXPECT_EQ(Sections[0].Type, kSectionPe32);
    EXPECT_EQ(Sections[0].Payload, FakeImage(Size));
    EXPECT_EQ(Sections[1].Type, kSectionDepex);
    EXPECT_EQ(Sections[2].Type, kSectionUi);
    EXPECT_EQ(Sections[2].Payload, Ucs2WithNul(u"SmbiosIdentityDxe"));
  }
}

TEST_F(FvPackTest, DependencyExpressionHoldsOnlyWhenEveryProtocolNamedIsInstalled) {
  const std::vector<std::vector<NamedGuid>> Cases = {
      {kProtocolA}, {kProtocolA, kProtocolB}, {kProtocolC, kProtocolB, kProtocolA}};
  for (const std::vector<NamedGuid> &Required : Cases) {
    SCOPED_TRACE(std::to_string(Required.size()) + " protocol(s)");
    std::vector<std::string> Arguments;
    std::vector<Bytes> Expected;
    std::set<Bytes> All = {GuidBytes(kFfs2FileSystem)};  // and something unrelated
    for (const NamedGuid &Protocol : Required) {
      Arguments.insert(Arguments.end(), {"--requires", Protocol.Text});
      Expected.push_back(GuidBytes(Protocol.Guid));
      All.insert(GuidBytes(Protocol.Guid));
    }
    std::vector<Section> Sections = CheckFile(DriverFile("depex", 0x80, Arguments));
    const Section *Depex = Find(Sections, kSectionDepex);
    ASSERT_NE(Depex, nullptr);
    // The expression on its own, as a platform's build takes it: the section's bytes.
    std::vector<std::string> Alone = {"depex", Dir + "alone.depex"};
    Alone.insert(Alone.end(), Arguments.begin(), Arguments.end());
    Run Result = Fvpack(Alone);
    ASSERT_EQ(Result.Status, 0) << Result.Errors;
    EXPECT_EQ(Read(Dir + "alone.depex"), Depex->Payload);

    std::vector<Bytes> Pushed;
    EXPECT_EQ(Evaluate(Depex->Payload, All, &Pushed), std::optional<bool>(true));
    EXPECT_EQ(Pushed, Expected);
    for (const Bytes &Missing : Expected) {
      std::set<Bytes> Installed = All;
      Installed.erase(Missing);
      Pushed.clear();
      EXPECT_EQ(Evaluate(Depex->Payload, Installed, &Pushed), std::optional<bool>(false));
    }
  }
}

TEST_F(FvPackTest, WithoutRequiresOrUiTheFileHoldsTheImageAlone) {
  std::vector<Section> Sections = CheckFile(DriverFile("bare", 0x45, {}));
  ASSERT_EQ(Sections.size(), 1u);
  EXPECT_EQ(Sections[0].Type, kSectionPe32);
  EXPECT_EQ(Sections[0].Payload, FakeImage(0x45));
}

TEST_F(FvPackTest, GuidTextInEitherCaseIsStoredWithItsFirstThreeFieldsLittleEndian) {
  for (const NamedGuid &Name : {kFileName, kOtherName}) {
    for (bool Upper : {false, true}) {
      std::string Text = Name.Text;
      for (char &Character : Text) {
        Character = static_cast<char>(Upper ? std::toupper(Character) : std::tolower(Character));
      }
      SCOPED_TRACE(Text);
      ASSERT_EQ(Fvpack({"ffs", Dir + "named.ffs", "--name", Text, "--pe32",
                        Write("named.efi", FakeImage(0x50))})
                    .Status,
                0);
      EXPECT_EQ(Slice(Read(Dir + "named.ffs"), 0, 16), GuidBytes(Name.Guid));
    }
  }
}

// The second file starts after 0xFF padding (the first is not a multiple of 8 long), and the
// two need a second block.
TEST_F(FvPackTest, VolumeHoldsEachFileUnchanged8AlignedWithErasedGapsAndTail) {
  Bytes First = DriverFile("first", 0xF45, {"--ui", "First"});
  ASSERT_NE(First.size() % 8, 0u);
  Bytes Second = DriverFile("second", 0x61, {"--requires", kProtocolA.Text}, kOtherName.Text);
  ASSERT_EQ(Fvpack({"fv", Dir + "two.fv", Dir + "first.ffs", Dir + "second.ffs"}).Status, 0);
  Bytes Volume = Read(Dir + "two.fv");
  std::vector<PlacedFile> Files = CheckVolume(Volume);
  EXPECT_EQ(Volume.size(), 2 * kFvBlockSize);
  EXPECT_EQ(Le(Volume, kFvExtHeaderOffset, 2), 0u) << "no extended header without --name";
  ASSERT_EQ(Files.size(), 2u);
  EXPECT_EQ(Files[0].Offset, kFvHeaderSize);
  EXPECT_EQ(Files[0].File, First);
  EXPECT_EQ(Files[1].Offset % 8, 0u);
  EXPECT_EQ(Files[1].File, Second);
}

TEST_F(FvPackTest, VolumeNameIsAnExtendedHeaderInAPadFileAheadOfTheFiles) {
  Bytes Driver = DriverFile("driver", 0x200, {"--requires", kProtocolA.Text});
  ASSERT_EQ(Fvpack({"fv", Dir + "named.fv", "--name", kOtherName.Text, Dir + "driver.ffs"}).Status,
            0);
  Bytes Volume = Read(Dir + "named.fv");
  std::vector<PlacedFile> Files = CheckVolume(Volume);
  ASSERT_EQ(Files.size(), 2u);

  const Bytes &Pad = Files[0].File;
  EXPECT_EQ(Pad[kFileType], kTypePad);
  CheckFile(Pad);
  size_t Extended = Le(Volume, kFvExtHeaderOffset, 2);
  // The extended header: the name, then its own size, all inside the pad file's data.
  EXPECT_GE(Extended, Files[0].Offset + kFileHeader);
  ASSERT_LE(Extended + 20, Files[0].Offset + Pad.size());
  EXPECT_EQ(Slice(Volume, Extended, 16), GuidBytes(kOtherName.Guid));
  EXPECT_EQ(Le(Volume, Extended + 16, 4), 20u);

  EXPECT_EQ(Files[1].Offset % 8, 0u);
  EXPECT_EQ(Files[1].File, Driver);
}

// Inputs the core would skip without a word, or that would send its walk astray, and command
// lines that cannot mean anything: refused as input that cannot be used (exit status 2), with
// the reason, and no output left behind.
TEST_F(FvPackTest, RefusesWhatTheCoreCouldNotUseAndWritesNothing) {
  Bytes NoPeSignature = FakeImage(0x80);
  NoPeSignature[0x40] = 'X';
  Bytes BeyondTheFile = FakeImage(0x80);
  BeyondTheFile[0x3C] = 0x7E;
  std::string Good = Write("good.efi", FakeImage(0x80));
  ASSERT_EQ(Fvpack({"ffs", Dir + "good.ffs", "--name", kFileName.Text, "--pe32", Good}).Status, 0);
  Bytes Truncated = Read(Dir + "good.ffs");
  Truncated.resize(Truncated.size() - 4);
  Bytes BadHeader = Read(Dir + "good.ffs");
  BadHeader[kFileType] ^= 1;
  Bytes BadData = Read(Dir + "good.ffs");
  BadData.back() ^= 0x10;

  struct Case {
    const char *What;
    std::vector<std::string> Arguments;
    int Status;
    std::string Named;  // in the message
  };
  const std::string Out = Dir + "out";
  const std::vector<Case> Cases = {
      {"a text file as the image",
       {"ffs", Out, "--name", kFileName.Text, "--pe32", Write("text.efi", Bytes(0x80, 'a'))},
       2,
       "text.efi: not a PE image"},
      {"MZ without the PE signature",
       {"ffs", Out, "--name", kFileName.Text, "--pe32", Write("nope.efi", NoPeSignature)},
       2,
       "nope.efi: not a PE image"},
      {"e_lfanew past the end",
       {"ffs", Out, "--name", kFileName.Text, "--pe32", Write("beyond.efi", BeyondTheFile)},
       2,
       "beyond.efi: not a PE image"},
      {"an image that is not there",
       {"ffs", Out, "--name", kFileName.Text, "--pe32", Dir + "missing.efi"},
       2,
       "missing.efi: cannot be read"},
      {"a GUID one digit short",
       {"ffs", Out, "--name", "01234567-89AB-CDEF-0123-456789ABCDE", "--pe32", Good},
       2,
       "not a GUID: \"01234567-89AB-CDEF-0123-456789ABCDE\""},
      {"a GUID with a digit that is not hex",
       {"ffs", Out, "--name", kFileName.Text, "--pe32", Good, "--requires",
        "01234567-89AB-CDEF-0123-456789ABCDEG"},
       2,
       "not a GUID"},
      {"a GUID with its dashes moved",
       {"ffs", Out, "--name", "0123456-789AB-CDEF-0123-456789ABCDEF", "--pe32", Good},
       2,
       "not a GUID"},
      {"a protocol required twice",
       {"ffs", Out, "--name", kFileName.Text, "--pe32", Good, "--requires", kProtocolA.Text,
        "--requires", kProtocolA.Text},
       2,
       "given twice"},
      {"no file name", {"ffs", Out, "--pe32", Good}, 2, "needs --name"},
      {"an option the command does not take",
       {"ffs", Out, "--name", kFileName.Text, "--pe32", Good, "--align", "8"},
       2,
       "unknown argument \"--align\""},
      {"a file cut short", {"fv", Out, Write("cut.ffs", Truncated)}, 2, "cut.ffs: not an FFS file"},
      {"a file whose header checksum is wrong",
       {"fv", Out, Write("bad.ffs", BadHeader)},
       2,
       "bad.ffs: not an FFS file"},
      {"a file whose data changed after it was packed",
       {"fv", Out, Write("changed.ffs", BadData)},
       2,
       "changed.ffs: not an FFS file (data checksum wrong)"},
      {"one file twice", {"fv", Out, Dir + "good.ffs", Dir + "good.ffs"}, 2, "a second file named"},
      {"a volume of nothing", {"fv", Out}, 2, "at least one file"},
      {"an image with no PE32+ header behind its signature",
       {"image", Out, Good},
       2,
       "good.efi: PE header cut off"},
      {"an image of something other than x64",
       {"image", Out, Write("other.efi", FakeImage(0x400))},
       2,
       "other.efi: not an x64 or AArch64 PE32+ image"},
      {"image without its input", {"image", Out}, 2, "image needs the output and the linked image"},
      {"an expression of nothing", {"depex", Out}, 2, "depex needs at least one --requires"},
      {"an expression naming a protocol twice",
       {"depex", Out, "--requires", kProtocolA.Text, "--requires", kProtocolA.Text},
       2,
       "given twice"},
      {"an expression with a file's option",
       {"depex", Out, "--pe32", Good},
       2,
       "unknown argument \"--pe32\""},
      {"an expression without its last GUID",
       {"depex", Out, "--requires", kProtocolA.Text, "--requires"},
       2,
       "--requires needs a value"},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.What);
    Run Result = Fvpack(Each.Arguments);
    EXPECT_EQ(Result.Status, Each.Status) << Result.Errors;
    EXPECT_THAT(Result.Errors, HasSubstr(Each.Named));
    EXPECT_FALSE(std::filesystem::exists(Out));
    EXPECT_FALSE(std::filesystem::exists(Out + ".tmp"));
  }
}

// info reads back what ffs and fv wrote: the names, the sections, the expression decoded and
// every checksum, each verified.
TEST_F(FvPackTest, InfoShowsWhatAFileAndAVolumeHoldWithTheirChecksumsVerified) {
  DriverFile("driver", 0x45,
             {"--ui", "SmbiosIdentityDxe", "--requires", kProtocolA.Text, "--requires",
              "03583FF6-CB36-4940-947E-B9B39F4AFAF7"});
  Run File = Info(Dir + "driver.ffs");
  EXPECT_EQ(File.Status, 0) << File.Errors;
  for (const char *Line :
       {"FFS file, 180 bytes\n",
        "  file 01234567-89AB-CDEF-0123-456789ABCDEF at 0x0: driver (type 0x07), 180 bytes, "
        "attributes 0x40\n",
        ": ok\n    data checksum 0x", ": ok\n    state 0xF8: ok\n",
        "    section at 0x18: PE32 (0x10), 73 bytes: a PE image of 69 bytes\n",
        "    section at 0x64: DXE_DEPEX (0x13), 40 bytes\n"
        "      PUSH 11111111-2222-3333-4444-555555555555\n"
        "      PUSH 03583FF6-CB36-4940-947E-B9B39F4AFAF7 (SMBIOS protocol)\n"
        "      AND\n"
        "      END\n"
        "      dependency expression: ok\n",
        "    section at 0x8C: USER_INTERFACE (0x15), 40 bytes: \"SmbiosIdentityDxe\"\n",
        "driver.ffs: 4 checks, 0 failed\n"}) {
    EXPECT_THAT(File.Errors, HasSubstr(Line));
  }

  ASSERT_EQ(Fvpack({"fv", Dir + "named.fv", "--name", kOtherName.Text, Dir + "driver.ffs"}).Status,
            0);
  Run Volume = Info(Dir + "named.fv");
  EXPECT_EQ(Volume.Status, 0) << Volume.Errors;
  for (const char *Line :
       {"firmware volume, 4096 bytes, file system 8C8CE578-8A3D-4F1C-9935-896185C32DD3 (FFS2), "
        "revision 2, attributes 0x00040E07, header 72 bytes\n",
        "  name F0E1D2C3-B4A5-9687-7869-5A4B3C2D1E0F (extended header at 0x60)\n",
        "  file 00000000-0000-0000-0000-000000000000 at 0x48: pad (type 0xF0), 44 bytes",
        "    data checksum 0xAA (not checksummed): ok\n",
        "  file 01234567-89AB-CDEF-0123-456789ABCDEF at 0x78: driver (type 0x07), 180 bytes",
        "  2 files, 3792 bytes free from 0x130, flash 0xFFFFF130\n", "  free space erased: ok\n",
        "named.fv: 10 checks, 0 failed\n"}) {
    EXPECT_THAT(Volume.Errors, HasSubstr(Line));
  }
  EXPECT_THAT(Volume.Errors, ::testing::ContainsRegex("\n  header checksum 0x[0-9A-F]{4}: ok\n"));

  // The expression alone, as make image writes it beside the FFS file.
  ASSERT_EQ(Fvpack({"depex", Dir + "driver.depex", "--requires", kProtocolB.Text}).Status, 0);
  Run Depex = Info(Dir + "driver.depex");
  EXPECT_EQ(Depex.Status, 0) << Depex.Errors;
  EXPECT_THAT(Depex.Errors, HasSubstr("dependency expression, 18 bytes\n"
                                      "  PUSH A1B2C3D4-E5F6-0718-293A-4B5C6D7E8F90\n"
                                      "  END\n"
                                      "  dependency expression: ok\n"));
  EXPECT_THAT(Depex.Errors, HasSubstr("driver.depex: 1 check, 0 failed\n"));
}

TEST_F(FvPackTest, InfoFailsAWrongChecksumAndCannotReadWhatIsNoFileOrVolume) {
  Bytes Good = DriverFile("driver", 0x45, {"--requires", kProtocolA.Text});
  ASSERT_EQ(Fvpack({"fv", Dir + "good.fv", Dir + "driver.ffs"}).Status, 0);
  Bytes BadHeader = Good;
  BadHeader[kFileType] = 0x09;
  Bytes BadData = Good;
  BadData[kFileHeader + 8] ^= 0x10;
  Bytes BadState = Good;
  BadState[kFileState] = 0xFC;
  // The expression's END made an opcode the core does not know, the data checksum made good.
  Bytes BadDepex = Good;
  std::vector<Section> Sections = CheckFile(Good);
  const Section *Depex = Find(Sections, kSectionDepex);
  ASSERT_NE(Depex, nullptr);
  size_t End = kFileHeader + Depex->Offset + 4 + Depex->Payload.size() - 1;
  ASSERT_EQ(BadDepex[End], kDepexEnd);
  BadDepex[End] = 0x0A;
  BadDepex[kFileDataChecksum] = static_cast<uint8_t>(BadDepex[kFileDataChecksum] - 2);
  Bytes BadVolume = Read(Dir + "good.fv");
  BadVolume[kFvAttributes] ^= 0x01;
  Bytes CutFile(Good.begin(), Good.end() - 4);
  Bytes CutVolume = Read(Dir + "good.fv");
  CutVolume.resize(0x1000 - 0x10);
  std::filesystem::create_directories(Dir + "folder.ffs");

  struct Case {
    const char *What;
    std::string Path;
    int Status;
    std::string Printed;
  };
  const std::vector<Case> Cases = {
      {"a header checksum wrong", Write("header.ffs", BadHeader), 1,
       ": WRONG (the header sums to 0x"},
      {"data changed after packing", Write("data.ffs", BadData), 1, ": WRONG (it should be 0x"},
      {"a state other than valid", Write("state.ffs", BadState), 1,
       "state 0xFC: WRONG (a valid file's state is 0xF8)"},
      {"an unknown opcode where END was", Write("depex.ffs", BadDepex), 1,
       "dependency expression: WRONG (unknown opcode 0x0A at byte 17)"},
      {"an expression whose GUID is cut short",
       Write("cut.depex", Bytes(Depex->Payload.begin(), Depex->Payload.begin() + 9)), 1,
       "dependency expression: WRONG (PUSH at byte 0 has its GUID cut short)"},
      {"a volume header checksum wrong", Write("header.fv", BadVolume), 1,
       ": WRONG (the header's 16-bit words sum to 0xFFFF, not 0)"},
      {"a file cut short", Write("cut.ffs", CutFile), 2,
       "cut.ffs: neither an FFS file nor a firmware volume that can be walked: the file at 0x0 "
       "gives"},
      {"a volume cut short", Write("cut.fv", CutVolume), 2,
       "cut.fv: neither an FFS file nor a firmware volume that can be walked: the volume header "
       "gives a length of 4096 bytes"},
      {"nothing at all", "/dev/null", 2, "a file header at 0x0 is cut short"},
      {"a folder", Dir + "folder.ffs", 2, "folder.ffs: is a folder, where a file is expected"},
      {"a file that is not there", Dir + "missing.ffs", 2, "missing.ffs: cannot be read"},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.What);
    Run Result = Info(Each.Path);
    EXPECT_EQ(Result.Status, Each.Status) << Result.Errors;
    EXPECT_THAT(Result.Errors, HasSubstr(Each.Printed));
    if (Each.Status == 1) {
      EXPECT_THAT(Result.Errors, ::testing::ContainsRegex(" checks?, 1 failed\n"));
    }
  }

  // Sections nested without end (GUID-defined ones that need no processing, each holding the
  // next): the walk stops at a depth no image needs, rather than at the end of the stack.
  Bytes Nested = Bytes{0x04, 0x00, 0x00, kSectionRaw};
  for (int Level = 0; Level < 70; Level++) {
    Bytes Fields = GuidBytes(kOtherName.Guid);
    Fields.insert(Fields.end(), {24, 0, 0, 0});
    Fields.insert(Fields.end(), Nested.begin(), Nested.end());
    Nested = MakeSection(kSectionGuidDefined, Fields);
  }
  Run Deep = Info(Write("deep.ffs", MakeFfsFile(kFileName.Guid, kTypeFreeform, Nested)));
  EXPECT_EQ(Deep.Status, 2);
  EXPECT_THAT(Deep.Errors, HasSubstr("walk stopped: sections nested more than 64 deep"));

  // A text file is no FFS file: info says why it cannot walk it, and nothing it is not.
  Run Text = Info(SOURCE_DIR "/README.md");
  EXPECT_EQ(Text.Status, 2);
  EXPECT_THAT(Text.Errors, HasSubstr("README.md: neither an FFS file nor a firmware volume that "
                                     "can be walked: the file at 0x0 gives "));
  EXPECT_THAT(Text.Errors, ::testing::Not(HasSubstr("FFS file,")));
}

// The image make image writes, from the linker's: read here as a loader reads PE32+ headers.
struct PeView {
  size_t Pe, Optional, OptionalSize, Table, Sections, Headers, Directories;
  explicit PeView(const Bytes &Image)
      : Pe(Le(Image, 0x3C, 4)),
        Optional(Pe + 24),
        OptionalSize(Le(Image, Pe + 20, 2)),
        Table(Optional + OptionalSize),
        Sections(Le(Image, Pe + 6, 2)),
        Headers(Le(Image, Optional + 60, 4)),
        Directories(Le(Image, Optional + 108, 4)) {}
  // Section N's header fields: virtual size and address, raw size and offset, characteristics.
  uint64_t Field(const Bytes &Image, size_t N, size_t Offset, size_t Width = 4) const {
    return Le(Image, Table + N * 40 + Offset, Width);
  }
};

TEST_F(FvPackTest, ImageLosesOnlyWhatTheLoaderDoesNotReadAndKeepsEverySection) {
  std::filesystem::path Linked =
      std::filesystem::path(DRIVER_IMAGE).parent_path() / "image" / "SmbiosIdentityDxe.linked.efi";
  ASSERT_TRUE(std::filesystem::exists(Linked)) << Linked << " (make image)";
  Bytes In = Read(Linked.string());
  ASSERT_EQ(Fvpack({"image", Dir + "out.efi", Linked.string()}).Status, 0);
  Bytes Out = Read(Dir + "out.efi");
  PeView A(In), B(Out);

  // The PE header follows the DOS header; the directories end with the base relocations; the
  // headers shrink by whole file-alignment units, and so does the file.
  EXPECT_GT(A.Pe, 0x40u) << "the linker's image has a DOS stub";
  EXPECT_EQ(Slice(Out, 0, 0x3C), Slice(In, 0, 0x3C));
  EXPECT_EQ(B.Pe, 0x40u);
  EXPECT_EQ(Slice(Out, 0x40, 4), Bytes({'P', 'E', 0, 0}));
  EXPECT_EQ(B.Directories, 6u);
  EXPECT_EQ(B.OptionalSize, 112u + 8 * 6);
  const size_t FileAlignment = Le(In, A.Optional + 36, 4);
  EXPECT_EQ(B.Headers, (B.Table + 40 * B.Sections + FileAlignment - 1) / FileAlignment *
                           FileAlignment);
  EXPECT_EQ(In.size() - Out.size(), A.Headers - B.Headers);
  EXPECT_EQ(Le(Out, B.Pe + 8, 4), 0u) << "time stamp";

  // Every other header field as linked: machine, section count and flags; the optional header
  // up to its checksum and from the checksum to the directory count; the directories kept.
  EXPECT_EQ(Slice(Out, B.Pe + 4, 4), Slice(In, A.Pe + 4, 4));
  EXPECT_EQ(Slice(Out, B.Pe + 12, 8), Slice(In, A.Pe + 12, 8));
  EXPECT_EQ(Slice(Out, B.Pe + 22, 2), Slice(In, A.Pe + 22, 2));
  EXPECT_EQ(Slice(Out, B.Optional, 60), Slice(In, A.Optional, 60));
  EXPECT_EQ(Slice(Out, B.Optional + 68, 40), Slice(In, A.Optional + 68, 40));
  EXPECT_EQ(Slice(Out, B.Optional + 112, 8 * 6), Slice(In, A.Optional + 112, 8 * 6));
  for (size_t Index = 6; Index < A.Directories; Index++) {
    EXPECT_EQ(Le(In, A.Optional + 112 + 8 * Index, 8), 0u) << "directory " << Index << " dropped";
  }

  // Each section: the same header but for its file offset, the same bytes at the new offset.
  ASSERT_EQ(B.Sections, A.Sections);
  for (size_t N = 0; N < A.Sections; N++) {
    SCOPED_TRACE("section " + std::to_string(N));
    EXPECT_EQ(Slice(Out, B.Table + N * 40, 20), Slice(In, A.Table + N * 40, 20));
    EXPECT_EQ(Slice(Out, B.Table + N * 40 + 24, 16), Slice(In, A.Table + N * 40 + 24, 16));
    size_t RawSize = A.Field(In, N, 16);
    EXPECT_EQ(B.Field(Out, N, 20), A.Field(In, N, 20) - (A.Headers - B.Headers));
    EXPECT_EQ(Slice(Out, B.Field(Out, N, 20), RawSize), Slice(In, A.Field(In, N, 20), RawSize));
  }

  // A directory that holds file offsets would point at the wrong bytes once moved: refused.
  Bytes WithDebug = In;
  WithDebug[A.Optional + 112 + 8 * 6 + 4] = 0x1C;
  Run Refused = Fvpack({"image", Dir + "refused.efi", Write("debug.efi", WithDebug)});
  EXPECT_EQ(Refused.Status, 2);
  EXPECT_THAT(Refused.Errors, HasSubstr("debug.efi: has a directory that holds file offsets"));
  EXPECT_FALSE(std::filesystem::exists(Dir + "refused.efi"));
}

// The file make image writes beside the image, as an integrator adds it to a volume: the image
// itself, under the file name platforms refer to, dispatched once every protocol the driver
// locates at entry and the variable services it reads and writes through are there.
TEST(FvPackBuild, DriverFileOfTheBuildHoldsTheImageAndNamesEveryProtocolTheDriverNeeds) {
  std::filesystem::path ImagePath = DRIVER_IMAGE;
  std::filesystem::path FfsPath = ImagePath.parent_path() / "SmbiosIdentityDxe.ffs";
  std::ifstream FfsFile(FfsPath, std::ios::binary), ImageFile(ImagePath, std::ios::binary);
  ASSERT_TRUE(FfsFile && ImageFile) << FfsPath << " and " << ImagePath << " (make image)";
  Bytes File((std::istreambuf_iterator<char>(FfsFile)), std::istreambuf_iterator<char>());
  Bytes Image((std::istreambuf_iterator<char>(ImageFile)), std::istreambuf_iterator<char>());

  std::vector<Section> Sections = CheckFile(File);
  constexpr EFI_GUID kDriverFile = {
      0x9CE93013, 0x35AC, 0x43FA, {0xA5, 0x17, 0xA9, 0xD2, 0x80, 0x16, 0x41, 0x78}};
  EXPECT_EQ(Slice(File, 0, 16), GuidBytes(kDriverFile));
  EXPECT_EQ(File[kFileType], kTypeDriver);
  const Section *Pe32 = Find(Sections, kSectionPe32);
  const Section *Depex = Find(Sections, kSectionDepex);
  const Section *Ui = Find(Sections, kSectionUi);
  ASSERT_TRUE(Pe32 && Depex && Ui);
  EXPECT_EQ(Pe32->Payload, Image);
  EXPECT_EQ(Ui->Payload, Ucs2WithNul(u"SmbiosIdentityDxe"));
  // The expression make image writes on its own, as EDK II builds do, is the section's.
  std::filesystem::path DepexPath = ImagePath.parent_path() / "SmbiosIdentityDxe.depex";
  std::ifstream DepexFile(DepexPath, std::ios::binary);
  ASSERT_TRUE(DepexFile) << DepexPath << " (make image)";
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(DepexFile), std::istreambuf_iterator<char>()),
            Depex->Payload);

  // make image's list (FFS_DEPEX) is the driver's table, in its order.
  std::vector<Bytes> Needed;
  for (const DRIVER_DEPEX_PROTOCOL &Protocol : DRIVER_DEPEX) {
    Needed.push_back(GuidBytes(*Protocol.Guid));
  }
  std::vector<Bytes> Pushed;
  std::set<Bytes> All(Needed.begin(), Needed.end());
  EXPECT_EQ(Evaluate(Depex->Payload, All, &Pushed), std::optional<bool>(true));
  EXPECT_THAT(Pushed, ElementsAreArray(Needed));
  for (const Bytes &Missing : Needed) {
    std::set<Bytes> Installed = All;
    Installed.erase(Missing);
    Pushed.clear();
    EXPECT_EQ(Evaluate(Depex->Payload, Installed, &Pushed), std::optional<bool>(false));
  }
}

// ---------------------------------------------------------------------------------------------
// Whole images: fixtures built here, laid out as platforms lay them out, and fvpack insert on them.

constexpr uint8_t kTypeRaw = 0x01;
constexpr uint8_t kTypeDxeCore = 0x05;
constexpr uint8_t kTypeVolumeImage = 0x0B;
constexpr uint8_t kSectionVolumeImage = 0x17;
// The LZMA section's GUID, EE4E5898-3914-4259-9D6E-DC7BD79403CF.
constexpr EFI_GUID kLzmaSection = {
    0xEE4E5898, 0x3914, 0x4259, {0x9D, 0x6E, 0xDC, 0x7B, 0xD7, 0x94, 0x03, 0xCF}};

constexpr NamedGuid kMainVolume = {
    "0B3C2F9E-7A51-4D60-9E2A-55C4B1F0A001",
    {0x0B3C2F9E, 0x7A51, 0x4D60, {0x9E, 0x2A, 0x55, 0xC4, 0xB1, 0xF0, 0xA0, 0x01}}};
constexpr NamedGuid kDxeVolume = {
    "0B3C2F9E-7A51-4D60-9E2A-55C4B1F0A002",
    {0x0B3C2F9E, 0x7A51, 0x4D60, {0x9E, 0x2A, 0x55, 0xC4, 0xB1, 0xF0, 0xA0, 0x02}}};
constexpr NamedGuid kTopVolume = {
    "0B3C2F9E-7A51-4D60-9E2A-55C4B1F0A003",
    {0x0B3C2F9E, 0x7A51, 0x4D60, {0x9E, 0x2A, 0x55, 0xC4, 0xB1, 0xF0, 0xA0, 0x03}}};
constexpr NamedGuid kDxeCore = {
    "D6A2CB7F-0000-4E2F-B43B-000000000005",
    {0xD6A2CB7F, 0x0000, 0x4E2F, {0xB4, 0x3B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05}}};
constexpr NamedGuid kOldDriver = {
    "4110465D-5FF3-4F4B-B580-24ED0D06747A",
    {0x4110465D, 0x5FF3, 0x4F4B, {0xB5, 0x80, 0x24, 0xED, 0x0D, 0x06, 0x74, 0x7A}}};
constexpr NamedGuid kCompressedFile = {
    "9E21FD93-9C72-4C15-8C4B-E77F1DB2D792",
    {0x9E21FD93, 0x9C72, 0x4C15, {0x8C, 0x4B, 0xE7, 0x7F, 0x1D, 0xB2, 0xD7, 0x92}}};
constexpr NamedGuid kTopFile = {
    "1BA0062E-C779-4582-8566-336AE8F78F09",
    {0x1BA0062E, 0xC779, 0x4582, {0x85, 0x66, 0x33, 0x6A, 0xE8, 0xF7, 0x8F, 0x09}}};

// A section and a file as a platform's build writes them, made here rather than by the tool.
Bytes MakeSection(uint8_t Type, const Bytes &Payload) {
  size_t Size = 4 + Payload.size();
  Bytes Out = {static_cast<uint8_t>(Size), static_cast<uint8_t>(Size >> 8),
         static_cast<uint8_t>(Size >> 16), Type};
  Out.insert(Out.end(), Payload.begin(), Payload.end());
  return Out;
}

Bytes MakeFfsFile(const EFI_GUID &Name, uint8_t Type, const Bytes &Data) {
  Bytes File = GuidBytes(Name);
  size_t Size = kFileHeader + Data.size();
  File.insert(File.end(), {0, 0, Type, kAttributeChecksum, static_cast<uint8_t>(Size),
                           static_cast<uint8_t>(Size >> 8), static_cast<uint8_t>(Size >> 16), 0});
  File[16] = static_cast<uint8_t>(-Sum8(File, 0, kFileHeader));
  File.insert(File.end(), Data.begin(), Data.end());
  File[kFileDataChecksum] = static_cast<uint8_t>(-Sum8(File, kFileHeader, File.size()));
  File[kFileState] = kStateValid;
  return File;
}

// The FFS files of a volume, keyed by name, and where each lies.
std::map<Bytes, PlacedFile> FilesByName(const Bytes &Volume) {
  std::map<Bytes, PlacedFile> Out;
  for (const PlacedFile &File : CheckVolume(Volume)) {
    if (File.File[kFileType] != kTypePad) {
      Out[Slice(File.File, 0, 16)] = File;
    }
  }
  return Out;
}

class FvPackImageTest : public FvPackTest {
 protected:
  // A volume of the files, by the tool's fv (which checks each file).
  Bytes MakeVolume(const NamedGuid &Name, std::vector<Bytes> Files) {
    std::vector<std::string> Arguments = {"fv", Dir + "volume.fv", "--name", Name.Text};
    for (size_t Index = 0; Index < Files.size(); Index++) {
      Arguments.push_back(Write("part" + std::to_string(Index) + ".ffs", Files[Index]));
    }
    EXPECT_EQ(Fvpack(Arguments).Status, 0);
    return Read(Dir + "volume.fv");
  }

  // An LZMA stream in the firmware's form: xz's "alone" stream, whose size field says unknown,
  // with the real size written in (unless Unknown).
  Bytes Lzma(const Bytes &Data, bool Unknown = false) {
    Write("plain.bin", Data);
    EXPECT_EQ(std::system(("xz --format=lzma -c '" + Dir + "plain.bin' >'" + Dir + "packed.lzma'").c_str()), 0);
    Bytes Stream = Read(Dir + "packed.lzma");
    if (!Unknown) {
      for (size_t Index = 0; Index < 8; Index++) {
        Stream[5 + Index] = static_cast<uint8_t>(static_cast<uint64_t>(Data.size()) >> (8 * Index));
      }
    }
    return Stream;
  }

  Bytes Unlzma(const Bytes &Stream) {
    Write("stream.lzma", Stream);
    EXPECT_EQ(std::system(("xz --format=lzma -dc '" + Dir + "stream.lzma' >'" + Dir + "unpacked.bin'").c_str()), 0);
    return Read(Dir + "unpacked.bin");
  }

  // The GUID-defined LZMA section of a DXE volume, as a platform's main volume holds it.
  // Dictionary, when not 0, replaces the dictionary size the stream's properties name.
  Bytes CompressedDxeFile(const Bytes &DxeVolume, bool Unknown = false, uint32_t Dictionary = 0) {
    Bytes Inner = MakeSection(kSectionVolumeImage, DxeVolume);
    Bytes Guided = GuidBytes(kLzmaSection);
    Guided.insert(Guided.end(), {24, 0, 0x01, 0});  // data offset, processing required
    Bytes Stream = Lzma(Inner, Unknown);
    for (size_t Index = 0; Dictionary != 0 && Index < 4; Index++) {
      Stream[1 + Index] = static_cast<uint8_t>(Dictionary >> (8 * Index));
    }
    Guided.insert(Guided.end(), Stream.begin(), Stream.end());
    return MakeFfsFile(kCompressedFile.Guid, kTypeVolumeImage, MakeSection(kSectionGuidDefined, Guided));
  }

  Bytes DxeCoreFile() {
    return MakeFfsFile(kDxeCore.Guid, kTypeDxeCore, MakeSection(kSectionPe32, FakeImage(0x200)));
  }
  Bytes OldDriverFile() {
    return MakeFfsFile(kOldDriver.Guid, kTypeDriver, MakeSection(kSectionPe32, FakeImage(0x180)));
  }
  // The volume at the top, as the reset vector needs it: it must come out byte for byte.
  Bytes TopVolume() {
    return MakeVolume(kTopVolume, {MakeFfsFile(kTopFile.Guid, kTypeRaw, Bytes(0x300, 0x5A))});
  }
  // A filler file, to give a volume the size a case needs.
  static Bytes Filler(const EFI_GUID &Name, size_t Size) {
    return MakeFfsFile(Name, kTypeFreeform, MakeSection(kSectionRaw, Bytes(Size, 0x11)));
  }
  // A driver whose image LZMA cannot make smaller: a compressed volume that takes it grows.
  static Bytes IncompressibleDriver(const EFI_GUID &Name, size_t Size) {
    Bytes Image = FakeImage(Size);
    uint32_t State = 12345;
    for (size_t Index = 0x44; Index < Size; Index++) {
      State = State * 1103515245 + 12345;
      Image[Index] = static_cast<uint8_t>(State >> 16);
    }
    return MakeFfsFile(Name, kTypeDriver, MakeSection(kSectionPe32, Image));
  }
  // Where a volume's free space begins, by this test's own walk.
  static size_t FreeStart(const Bytes &Volume) {
    std::vector<PlacedFile> Files = CheckVolume(Volume);
    return Files.empty() ? 0x48 : (Files.back().Offset + Files.back().File.size() + 7) / 8 * 8;
  }
  static std::string HexText(uint64_t Value) {
    char Text[24];
    std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Value));
    return Text;
  }

  // The DXE volume that the main volume's compressed file holds, read back here.
  Bytes UnpackDxeVolume(const Bytes &MainVolume) {
    std::map<Bytes, PlacedFile> Files = FilesByName(MainVolume);
    const auto Found = Files.find(GuidBytes(kCompressedFile.Guid));
    if (Found == Files.end()) {
      ADD_FAILURE() << "no compressed file";
      return {};
    }
    std::vector<Section> Sections = CheckFile(Found->second.File);
    const Section *Guided = Find(Sections, kSectionGuidDefined);
    if (Guided == nullptr || Slice(Guided->Payload, 0, 16) != GuidBytes(kLzmaSection)) {
      ADD_FAILURE() << "no LZMA section";
      return {};
    }
    size_t DataOffset = Le(Guided->Payload, 16, 2) - 4;
    Bytes Stream(Guided->Payload.begin() + static_cast<long>(DataOffset), Guided->Payload.end());
    Bytes Inner = Unlzma(Stream);
    EXPECT_EQ(Le(Stream, 5, 8), Inner.size()) << "the stream's header gives its real size";
    if (Inner.size() < 4 || Inner[3] != kSectionVolumeImage || Le(Inner, 0, 3) != Inner.size()) {
      ADD_FAILURE() << "the unpacked data is not one volume-image section";
      return {};
    }
    return Slice(Inner, 4, Inner.size() - 4);
  }

  Run Insert(const std::vector<std::string> &Arguments) {
    std::vector<std::string> All = {"insert"};
    All.insert(All.end(), Arguments.begin(), Arguments.end());
    return Fvpack(All);
  }
};

// The driver goes into the DXE volume inside the compressed section, an old driver comes out,
// and a raw block lands at its flash address in the main volume's free space; the DXE volume,
// the main volume and the top volume keep their sizes and places, the top one its bytes.
TEST_F(FvPackImageTest, InsertIntoACompressedDxeVolumeRemovesAndPlacesRawData) {
  Bytes Dxe = MakeVolume(kDxeVolume, {DxeCoreFile(), OldDriverFile(), Filler(kProtocolB.Guid, 0x40)});
  Bytes Main = MakeVolume(kMainVolume, {Filler(kProtocolC.Guid, 0x1000), CompressedDxeFile(Dxe)});
  Bytes Top = TopVolume();
  Bytes Image = Main;
  Image.insert(Image.end(), Top.begin(), Top.end());
  std::string In = Write("image.fd", Image);
  Bytes Driver = DriverFile("driver", 0x300, {"--ui", "Ours", "--requires", kProtocolA.Text});
  Bytes Block(0x260);
  for (size_t Index = 0; Index < Block.size(); Index++) {
    Block[Index] = static_cast<uint8_t>(Index * 13 + 1);
  }
  // The image ends at 4 GiB; the block lands 1 KiB below the main volume's end, in its free
  // space.
  const uint64_t Base = 0x100000000ull - Image.size();
  const size_t BlockOffset = Main.size() - 0x400;
  ASSERT_GT(BlockOffset, FreeStart(Main) + 0x200) << "fixture: room for the compressed file to grow";

  Run Result = Insert({In, "--out", Dir + "new.fd", Dir + "driver.ffs", "--remove", kOldDriver.Text,
                       "--raw-at", HexText(Base + BlockOffset), Write("block.bin", Block)});
  ASSERT_EQ(Result.Status, 0) << Result.Errors;
  Bytes New = Read(Dir + "new.fd");
  ASSERT_EQ(New.size(), Image.size());
  EXPECT_EQ(Slice(New, Main.size(), Top.size()), Top) << "the top volume moved or changed";
  Bytes NewMain = Slice(New, 0, Main.size());

  // The main volume: the same header, the compressed file and the filler where they were, the
  // raw file's data at the address.
  EXPECT_EQ(Slice(NewMain, 0, 0x48), Slice(Main, 0, 0x48));
  std::map<Bytes, PlacedFile> Before = FilesByName(Main), After = FilesByName(NewMain);
  EXPECT_EQ(After[GuidBytes(kCompressedFile.Guid)].Offset, Before[GuidBytes(kCompressedFile.Guid)].Offset);
  EXPECT_EQ(After[GuidBytes(kProtocolC.Guid)].File, Before[GuidBytes(kProtocolC.Guid)].File);
  EXPECT_EQ(After[GuidBytes(kProtocolC.Guid)].Offset, Before[GuidBytes(kProtocolC.Guid)].Offset);
  EXPECT_EQ(Slice(NewMain, BlockOffset, Block.size()), Block);
  std::vector<PlacedFile> Placed = CheckVolume(NewMain);
  auto Raw = std::find_if(Placed.begin(), Placed.end(),
                          [](const PlacedFile &File) { return File.File[kFileType] == kTypeRaw; });
  ASSERT_NE(Raw, Placed.end());
  EXPECT_EQ(Raw->Offset + kFileHeader, BlockOffset);
  EXPECT_EQ(Slice(Raw->File, kFileHeader, Raw->File.size() - kFileHeader), Block);

  // The DXE volume, unpacked by xz: as long as before, the core where it was, the old driver's
  // room a pad file, ours after the last file.
  Bytes NewDxe = UnpackDxeVolume(NewMain);
  ASSERT_EQ(NewDxe.size(), Dxe.size());
  EXPECT_EQ(Slice(NewDxe, 0, 0x48), Slice(Dxe, 0, 0x48));
  std::vector<PlacedFile> DxeBefore = CheckVolume(Dxe), DxeAfter = CheckVolume(NewDxe);
  ASSERT_EQ(DxeAfter.size(), DxeBefore.size() + 1);
  for (size_t Index = 0; Index < DxeBefore.size(); Index++) {
    EXPECT_EQ(DxeAfter[Index].Offset, DxeBefore[Index].Offset);
  }
  EXPECT_EQ(DxeAfter[1].File, DxeBefore[1].File) << "the DXE core";
  EXPECT_EQ(DxeAfter[2].File[kFileType], kTypePad) << "the old driver's room";
  EXPECT_EQ(DxeAfter[3].File, DxeBefore[3].File) << "the file after it";
  EXPECT_EQ(DxeAfter.back().File, Driver);
  EXPECT_EQ(DxeAfter.back().Offset, (DxeBefore.back().Offset + DxeBefore.back().File.size() + 7) / 8 * 8);

  // info reads it back with every check holding, and finds what was placed where it was put.
  Run Info = this->Info(Dir + "new.fd");
  EXPECT_EQ(Info.Status, 0) << Info.Errors;
  EXPECT_THAT(Info.Errors, HasSubstr("USER_INTERFACE (0x15), 14 bytes: \"Ours\""));
  EXPECT_THAT(Info.Errors, HasSubstr(": raw (type 0x01), 632 bytes, attributes 0x00, flash " +
                                      HexText(Base + BlockOffset - kFileHeader) + "\n"));
}

// An image laid out otherwise: two volumes side by side, the DXE core's not compressed and not
// nested; the files go where the core is, the block into the other volume.
TEST_F(FvPackImageTest, InsertIntoAPlainDxeVolumeBesideAnother) {
  Bytes Dxe = MakeVolume(kDxeVolume, {DxeCoreFile(), OldDriverFile(), Filler(kProtocolC.Guid, 0x1400)});
  Bytes Top = TopVolume();
  Bytes Image = Dxe;
  Image.insert(Image.end(), Top.begin(), Top.end());
  std::string In = Write("image.fd", Image);
  Bytes Driver = DriverFile("driver", 0x200, {});
  // --base puts the image where another platform maps it.
  Run Result = Insert({In, "--out", Dir + "new.fd", "--base", "0xFF000000", Dir + "driver.ffs",
                       "--raw-at", HexText(0xFF000000 + Dxe.size() + 0xF00),
                       Write("block.bin", Bytes(0x20, 0x77))});
  ASSERT_EQ(Result.Status, 0) << Result.Errors;
  Bytes New = Read(Dir + "new.fd");
  std::map<Bytes, PlacedFile> Before = FilesByName(Dxe), After = FilesByName(Slice(New, 0, Dxe.size()));
  for (const auto &[Name, File] : Before) {
    EXPECT_EQ(After[Name].Offset, File.Offset);
    EXPECT_EQ(After[Name].File, File.File);
  }
  EXPECT_EQ(After[GuidBytes(kFileName.Guid)].File, Driver);
  // The block's data at 0xF00 in the top volume.
  Bytes NewTop = Slice(New, Dxe.size(), Top.size());
  EXPECT_EQ(Slice(NewTop, 0xF00, 0x20), Bytes(0x20, 0x77));
  EXPECT_EQ(FilesByName(NewTop)[GuidBytes(kTopFile.Guid)].File, FilesByName(Top)[GuidBytes(kTopFile.Guid)].File);
  EXPECT_EQ(Info(Dir + "new.fd").Status, 0);
}

// What does not fit, or cannot mean anything, is refused with exit status 2, naming what and by
// how much, and leaves no output.
TEST_F(FvPackImageTest, InsertRefusesWhatDoesNotFitAndWritesNothing) {
  Bytes Dxe = MakeVolume(kDxeVolume, {DxeCoreFile(), OldDriverFile()});
  Bytes Main = MakeVolume(kMainVolume, {Filler(kProtocolC.Guid, 0x1000), CompressedDxeFile(Dxe)});
  Bytes Top = TopVolume();
  Bytes Image = Main;
  Image.insert(Image.end(), Top.begin(), Top.end());
  std::string In = Write("image.fd", Image);
  // The compressed file with a file right after it: no room to grow.
  Bytes Tight = MakeVolume(kMainVolume, {CompressedDxeFile(Dxe), Filler(kProtocolC.Guid, 0x1000)});
  std::string TightImage = Write("tight.fd", Tight);
  std::string Incompressible = Write("random.ffs", IncompressibleDriver(kProtocolB.Guid, 0x400));
  Bytes NoCore = MakeVolume(kDxeVolume, {OldDriverFile()});
  std::string NoCoreImage = Write("nocore.fd", NoCore);
  DriverFile("small", 0x100, {});
  DriverFile("large", 0x1000, {}, kOtherName.Text);
  Bytes Corrupt = Read(Dir + "small.ffs");
  Corrupt.back() ^= 1;
  std::string Block = Write("block.bin", Bytes(0x40, 0x77));
  const uint64_t Base = 0x100000000ull - Image.size();
  auto At = [&](uint64_t Offset) { return HexText(Base + Offset); };
  const size_t End = Main.size(), Free = FreeStart(Main);
  const std::string Out = Dir + "out.fd";
  struct Case {
    const char *What;
    std::vector<std::string> Arguments;
    std::string Named;
  };
  const std::vector<Case> Cases = {
      {"a file larger than the DXE volume's free space",
       {In, "--out", Out, Dir + "large.ffs"},
       "file F0E1D2C3-B4A5-9687-7869-5A4B3C2D1E0F needs "},
      {"a block past the main volume's end",
       {In, "--out", Out, "--raw-at", At(End - 0x10), Block},
       " bytes more than the "},
      {"a block where the filler lies", {In, "--out", Out, "--raw-at", At(0x400), Block}, "overlaps"},
      {"a block outside every volume",
       {In, "--out", Out, "--raw-at", "0x1000", Block},
       "--raw-at 0x1000: lies in no volume mapped uncompressed"},
      {"a block at an address not 8-aligned",
       {In, "--out", Out, "--raw-at", At(End - 0x3FC), Block},
       "not 8-aligned, as a file's data must be (it is 4 bytes past)"},
      {"a block too close after the last file for a pad file",
       {In, "--out", Out, "--raw-at", At(Free + 24 + 8), Block},
       "too few for a pad file"},
      {"a file the image already holds",
       {In, "--out", Out, Write("old.ffs", OldDriverFile())},
       "already holds a file named 4110465D-5FF3-4F4B-B580-24ED0D06747A"},
      {"one file twice",
       {In, "--out", Out, Dir + "small.ffs", Dir + "small.ffs"},
       "small.ffs: given twice"},
      {"two files of one name",
       {In, "--out", Out, Dir + "small.ffs", Write("copy.ffs", Read(Dir + "small.ffs"))},
       "copy.ffs: holds file 01234567-89AB-CDEF-0123-456789ABCDEF, as " + Dir + "small.ffs does"},
      {"one file to remove given twice",
       {In, "--out", Out, "--remove", kOldDriver.Text, "--remove", kOldDriver.Text},
       "--remove 4110465D-5FF3-4F4B-B580-24ED0D06747A: given twice"},
      {"a text file that is no image",
       {"/etc/passwd", "--out", Out, Dir + "small.ffs"},
       "/etc/passwd: holds no firmware volume (no volume header at any 8-aligned offset)"},
      {"an FFS file where the image goes",
       {Dir + "small.ffs", "--out", Out, Dir + "large.ffs"},
       "small.ffs: is an FFS file, not a firmware image"},
      {"a file to remove that is not there",
       {In, "--out", Out, "--remove", kProtocolA.Text},
       "--remove 11111111-2222-3333-4444-555555555555: the image holds no file of that name"},
      {"a volume that is not there",
       {In, "--out", Out, "--into", kProtocolA.Text, Dir + "small.ffs"},
       "--into 11111111-2222-3333-4444-555555555555: the image holds no volume of that name"},
      {"an image without a DXE core, and no --into",
       {NoCoreImage, "--out", Out, Dir + "small.ffs"},
       "no volume of the image holds the DXE core"},
      {"a compressed file that grows into the file after it",
       {TightImage, "--out", Out, Incompressible},
       "more than the room up to file 0000000A-000B-000C-0D0E-0F1011121314"},
      {"an FFS file whose data changed", {In, "--out", Out, Write("corrupt.ffs", Corrupt)},
       "corrupt.ffs: not an FFS file (data checksum wrong)"},
      {"a text file as the image", {SOURCE_DIR "/README.md", "--out", Out, Dir + "small.ffs"},
       "README.md: holds no firmware volume"},
      {"nothing to change", {In, "--out", Out}, "nothing to change"},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.What);
    Run Result = Insert(Each.Arguments);
    EXPECT_EQ(Result.Status, 2) << Result.Errors;
    EXPECT_THAT(Result.Errors, HasSubstr(Each.Named));
    EXPECT_FALSE(std::filesystem::exists(Out));
    EXPECT_FALSE(std::filesystem::exists(Out + ".tmp"));
  }
}

// A block placed far above the last file: the room before it takes pad files, none past the
// 24-bit size, and the walk goes on through them to the block.
TEST_F(FvPackImageTest, RoomOfMoreThanAPadFileHoldsIsFilledWithSeveral) {
  // A volume of 40 MiB: one of the tool's, its length and block map made larger by hand.
  Bytes Volume = MakeVolume(kDxeVolume, {DxeCoreFile()});
  const size_t Length = size_t{40} << 20;
  Volume.resize(Length, 0xFF);
  for (size_t Index = 0; Index < 8; Index++) {
    Volume[kFvLength + Index] = static_cast<uint8_t>(uint64_t{Length} >> (8 * Index));
  }
  for (size_t Index = 0; Index < 4; Index++) {
    Volume[kFvBlockMap + Index] = static_cast<uint8_t>((Length / kFvBlockSize) >> (8 * Index));
  }
  Volume[0x32] = Volume[0x33] = 0;
  uint16_t Sum = 0;
  for (size_t Offset = 0; Offset < kFvHeaderSize; Offset += 2) {
    Sum = static_cast<uint16_t>(Sum + Le(Volume, Offset, 2));
  }
  Volume[0x32] = static_cast<uint8_t>(-Sum);
  Volume[0x33] = static_cast<uint8_t>(static_cast<uint16_t>(-Sum) >> 8);
  std::string In = Write("big.fd", Volume);
  const size_t BlockOffset = Length - 0x1000;
  Run Result = Insert({In, "--out", Dir + "new.fd", "--raw-at",
                       HexText(0x100000000ull - Length + BlockOffset), Write("block.bin", Bytes(0x40, 0x77))});
  ASSERT_EQ(Result.Status, 0) << Result.Errors;
  Bytes New = Read(Dir + "new.fd");
  std::vector<PlacedFile> Files = CheckVolume(New);
  ASSERT_GE(Files.size(), 4u);
  EXPECT_EQ(Files.back().File[kFileType], kTypeRaw);
  EXPECT_EQ(Files.back().Offset + kFileHeader, BlockOffset);
  size_t Pads = 0;
  for (const PlacedFile &File : Files) {
    Pads += File.File[kFileType] == kTypePad && File.Offset > 0x100 ? 1 : 0;
  }
  EXPECT_EQ(Pads, 3u) << "about 40 MiB of room in pad files of less than 16 MiB";
  EXPECT_EQ(Slice(New, BlockOffset, 0x40), Bytes(0x40, 0x77));
}

// A stream whose size field says unknown (what xz and Python's lzma write) is refused by the
// firmware's decompressor: info fails the check, and insert writes the real size.
TEST_F(FvPackImageTest, AnLzmaStreamOfUnknownSizeFailsItsCheckAndInsertWritesTheRealSize) {
  Bytes Dxe = MakeVolume(kDxeVolume, {DxeCoreFile()});
  Bytes Main = MakeVolume(kMainVolume, {CompressedDxeFile(Dxe, /*Unknown=*/true)});
  std::string In = Write("image.fd", Main);
  Run Before = Info(In);
  EXPECT_EQ(Before.Status, 1) << Before.Errors;
  EXPECT_THAT(Before.Errors, HasSubstr("LZMA stream's stated size 0xFFFFFFFFFFFFFFFF: WRONG (it "
                                       "says unknown, which the firmware's decompressor refuses)"));
  ASSERT_EQ(Insert({In, "--out", Dir + "new.fd", Write("driver.ffs", OldDriverFile())}).Status, 0);
  EXPECT_EQ(CheckVolume(UnpackDxeVolume(Read(Dir + "new.fd"))).size(), 3u);
  EXPECT_EQ(Info(Dir + "new.fd").Status, 0);
}

// A stream's properties name the decoder's dictionary, which the decoder allocates before it
// decodes a byte: one of 4 GiB in a hostile image is refused, not allocated, while the 16 MiB
// platforms use is read.
TEST_F(FvPackImageTest, AnLzmaStreamAskingForAHugeDictionaryIsRefusedNotAllocated) {
  Bytes Dxe = MakeVolume(kDxeVolume, {DxeCoreFile()});
  for (const auto &[Dictionary, Readable] :
       {std::pair{uint32_t{16} << 20, true}, std::pair{0xFFFFFFFFu, false}}) {
    SCOPED_TRACE(Dictionary);
    Bytes Main = MakeVolume(kMainVolume, {CompressedDxeFile(Dxe, false, Dictionary)});
    std::string In = Write("image.fd", Main);
    Run Listed = Info(In);
    Run Inserted = Insert({In, "--out", Dir + "new.fd", Write("driver.ffs", OldDriverFile())});
    if (Readable) {
      EXPECT_EQ(Listed.Status, 0) << Listed.Errors;
      EXPECT_EQ(Inserted.Status, 0) << Inserted.Errors;
    } else {
      EXPECT_NE(Listed.Status, 0);
      EXPECT_THAT(Listed.Errors, HasSubstr("a dictionary larger than the 268435456 bytes"));
      EXPECT_EQ(Inserted.Status, 2) << Inserted.Errors;
      EXPECT_FALSE(std::filesystem::exists(Dir + "new.fd"));
    }
    std::filesystem::remove(Dir + "new.fd");
  }
}

// ---------------------------------------------------------------------------------------------
// Hostile and unusual images: what a reader of outside bytes owes its user.

// A volume of the tool's with its length (and block map) made Length, the room after its files
// erased, and its header checksum made right again.
Bytes Resized(Bytes Volume, size_t Length, uint8_t Erased = 0xFF) {
  Volume.resize(Length, Erased);
  for (size_t Index = 0; Index < 8; Index++) {
    Volume[kFvLength + Index] = static_cast<uint8_t>(uint64_t{Length} >> (8 * Index));
  }
  for (size_t Index = 0; Index < 4; Index++) {
    Volume[kFvBlockMap + Index] = static_cast<uint8_t>((Length / kFvBlockSize) >> (8 * Index));
  }
  return Volume;
}

// The header's 16-bit words made to sum to zero again, through the checksum field at 0x32.
void Reseal(Bytes &Volume) {
  Volume[0x32] = Volume[0x33] = 0;
  uint16_t Sum = 0;
  for (size_t Offset = 0; Offset < Le(Volume, kFvHeaderLength, 2); Offset += 2) {
    Sum = static_cast<uint16_t>(Sum + Le(Volume, Offset, 2));
  }
  Volume[0x32] = static_cast<uint8_t>(-Sum);
  Volume[0x33] = static_cast<uint8_t>(static_cast<uint16_t>(-Sum) >> 8);
}

// CRC-32 as the CRC32 GUID-defined section holds it: reflected, polynomial 0xEDB88320, the
// one zlib and every firmware build use.
uint32_t Crc32(const uint8_t *Data, size_t Size) {
  uint32_t Crc = 0xFFFFFFFFu;
  for (size_t Index = 0; Index < Size; Index++) {
    Crc ^= Data[Index];
    for (int Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1)));
    }
  }
  return ~Crc;
}

// The CRC32 section's GUID, FC1BCDB0-7D31-49AA-936A-A4600D9DD083.
constexpr EFI_GUID kCrc32Section = {
    0xFC1BCDB0, 0x7D31, 0x49AA, {0x93, 0x6A, 0xA4, 0x60, 0x0D, 0x9D, 0xD0, 0x83}};

// A volume of the tool's turned into one of erase polarity 0: the attribute cleared, every
// erased byte (gaps, free space) 0x00, every file's state the complement of polarity 1's.
Bytes PolarityZero(const Bytes &Volume) {
  Bytes Out(Volume.size(), 0x00);
  std::copy(Volume.begin(), Volume.begin() + kFvHeaderSize, Out.begin());
  for (const PlacedFile &File : CheckVolume(Volume)) {
    std::copy(File.File.begin(), File.File.end(), Out.begin() + static_cast<long>(File.Offset));
    Out[File.Offset + kFileState] = static_cast<uint8_t>(~kStateValid);
  }
  Out[kFvAttributes + 1] &= static_cast<uint8_t>(~(kEraseChecks >> 8));
  Reseal(Out);
  return Out;
}

// A valid FFS file after a run of erased bytes in a volume's free space, and a second volume
// that begins inside the first, are data the core's walk never reaches but a parser that looks
// (UEFIExtract: "non-UEFI data found in volume's free space", "overlaps") finds: info fails the
// volume's free-space check, and insert, which would write erased bytes over them, refuses the
// volume, naming where the data lies, and writes nothing.
TEST_F(FvPackImageTest, DataInAVolumesFreeSpaceFailsInfoAndInsertRefusesToEraseIt) {
  Bytes Dxe = Resized(MakeVolume(kDxeVolume, {DxeCoreFile()}), 0x4000);
  Reseal(Dxe);
  const size_t Free = FreeStart(Dxe);
  Bytes Hidden = Dxe;
  Bytes Stray = Filler(kTopFile.Guid, 0x40);
  std::copy(Stray.begin(), Stray.end(), Hidden.begin() + static_cast<long>(Free + 0x100));
  Bytes Overlapping = Dxe;
  Bytes Top = TopVolume();
  std::copy(Top.begin(), Top.end(), Overlapping.begin() + 0x2000);
  DriverFile("driver", 0x100, {});
  struct Case {
    const char *What;
    Bytes Image;
    std::string Named;
  };
  const std::vector<Case> Cases = {
      {"a file after erased bytes", Hidden, "bytes at " + HexText(Free + 0x100) + " in its free space are not erased"},
      {"a volume inside the volume", Overlapping, "a volume header at 0x2000 lies in its free space"},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.What);
    std::string In = Write("image.fd", Each.Image);
    Run Listed = Info(In);
    EXPECT_EQ(Listed.Status, 1) << Listed.Errors;
    EXPECT_THAT(Listed.Errors, HasSubstr("free space erased: WRONG"));
    EXPECT_THAT(Listed.Errors, HasSubstr(Each.Named));
    Run Inserted = Insert({In, "--out", Dir + "new.fd", Dir + "driver.ffs"});
    EXPECT_EQ(Inserted.Status, 2) << Inserted.Errors;
    EXPECT_THAT(Inserted.Errors, HasSubstr("image.fd: volume 0B3C2F9E-7A51-4D60-9E2A-55C4B1F0A002: "));
    EXPECT_THAT(Inserted.Errors, HasSubstr(Each.Named));
    EXPECT_FALSE(std::filesystem::exists(Dir + "new.fd"));
  }
  // The same volume with its free space erased takes the driver.
  std::string Clean = Write("clean.fd", Dxe);
  EXPECT_EQ(Info(Clean).Status, 0);
  Run Inserted = Insert({Clean, "--out", Dir + "new.fd", Dir + "driver.ffs"});
  EXPECT_EQ(Inserted.Status, 0) << Inserted.Errors;
}

// A volume nested in a CRC32 GUID-defined section (no processing required, the authentication
// status valid): insert writes the section again with the CRC of its new data, which the test
// computes; info checks the CRC. A GUID-defined section of another GUID whose authentication
// status is valid carries a signature or digest this tool cannot make again: insert refuses to
// change what lies inside it.
TEST_F(FvPackImageTest, ACrc32SectionIsWrittenAgainWithItsNewCrcAndAnUnknownDigestIsRefused) {
  Bytes Dxe = MakeVolume(kDxeVolume, {DxeCoreFile(), Filler(kProtocolB.Guid, 0x800)});
  auto Guarded = [&](const EFI_GUID &Guid, bool RightCrc) {
    Bytes Inner = MakeSection(kSectionVolumeImage, Dxe);
    Bytes Fields = GuidBytes(Guid);
    Fields.insert(Fields.end(), {0x1C, 0, 0x02, 0});  // data offset, authentication status valid
    uint32_t Crc = Crc32(Inner.data(), Inner.size()) ^ (RightCrc ? 0 : 1);
    Fields.insert(Fields.end(), {static_cast<uint8_t>(Crc), static_cast<uint8_t>(Crc >> 8),
                                 static_cast<uint8_t>(Crc >> 16), static_cast<uint8_t>(Crc >> 24)});
    Fields.insert(Fields.end(), Inner.begin(), Inner.end());
    return MakeVolume(kMainVolume, {MakeFfsFile(kCompressedFile.Guid, kTypeVolumeImage,
                                                MakeSection(kSectionGuidDefined, Fields))});
  };
  Bytes Main = Resized(Guarded(kCrc32Section, true), 0x6000);
  Reseal(Main);
  std::string In = Write("image.fd", Main);
  Run Before = Info(In);
  EXPECT_EQ(Before.Status, 0) << Before.Errors;
  EXPECT_THAT(Before.Errors, HasSubstr("CRC32 0x"));

  Bytes Driver = DriverFile("driver", 0x300, {});
  Run Result = Insert({In, "--out", Dir + "new.fd", Dir + "driver.ffs"});
  ASSERT_EQ(Result.Status, 0) << Result.Errors;
  Bytes New = Read(Dir + "new.fd");
  std::vector<Section> Sections = CheckFile(FilesByName(New)[GuidBytes(kCompressedFile.Guid)].File);
  const Section *Guided = Find(Sections, kSectionGuidDefined);
  ASSERT_NE(Guided, nullptr);
  // The payload after the section header: GUID, data offset, attributes, CRC, then the data.
  Bytes Data(Guided->Payload.begin() + 0x18, Guided->Payload.end());
  EXPECT_EQ(Le(Guided->Payload, 0x14, 4), Crc32(Data.data(), Data.size()));
  ASSERT_GT(Data.size(), 4u);
  Bytes NewDxe = Slice(Data, 4, Data.size() - 4);
  EXPECT_EQ(FilesByName(NewDxe)[GuidBytes(kFileName.Guid)].File, Driver);
  EXPECT_EQ(Info(Dir + "new.fd").Status, 0);
  std::filesystem::remove(Dir + "new.fd");

  Run Wrong = Info(Write("wrong.fd", Guarded(kCrc32Section, false)));
  EXPECT_EQ(Wrong.Status, 1) << Wrong.Errors;
  EXPECT_THAT(Wrong.Errors, HasSubstr(": WRONG (the data's CRC32 is 0x"));

  Run Digest = Insert({Write("digest.fd", Guarded(kOtherName.Guid, true)), "--out", Dir + "new.fd",
                       Dir + "driver.ffs"});
  EXPECT_EQ(Digest.Status, 2) << Digest.Errors;
  EXPECT_THAT(Digest.Errors, HasSubstr("F0E1D2C3-B4A5-9687-7869-5A4B3C2D1E0F"));
  EXPECT_THAT(Digest.Errors, HasSubstr("cannot be made again"));
  EXPECT_FALSE(std::filesystem::exists(Dir + "new.fd"));
}

// A compression section that is not compressed states the size of what it holds; info checks
// the statement against the sections there (UEFIExtract reports a difference too).
TEST_F(FvPackImageTest, ACompressionSectionsStatedSizeIsChecked) {
  Bytes Inner = MakeSection(kSectionRaw, Bytes(0x30, 0x42));
  for (const auto &[Stated, Status] : {std::pair{Inner.size(), 0}, std::pair{Inner.size() + 8, 1}}) {
    SCOPED_TRACE(Stated);
    Bytes Fields = {static_cast<uint8_t>(Stated), static_cast<uint8_t>(Stated >> 8), 0, 0, 0x00};
    Fields.insert(Fields.end(), Inner.begin(), Inner.end());
    Run Result = Info(Write("file.ffs", MakeFfsFile(kFileName.Guid, kTypeFreeform,
                                                    MakeSection(0x01, Fields))));
    EXPECT_EQ(Result.Status, Status) << Result.Errors;
    EXPECT_THAT(Result.Errors, HasSubstr("stated uncompressed size " + std::to_string(Stated)));
    if (Status != 0) {
      EXPECT_THAT(Result.Errors, HasSubstr("WRONG (the section holds 52 bytes)"));
    }
  }
}

// A temporary file planted where fvpack writes its own (a link to a file elsewhere) is neither
// written through nor taken: the link's target keeps its bytes, the output is fvpack's, and
// nothing is left beside it. An output in a folder that does not exist says so.
TEST_F(FvPackTest, OutputIsNeverWrittenThroughAPlantedLinkAndAMissingFolderIsNamed) {
  std::string Victim = Write("victim.txt", Bytes{'k', 'e', 'e', 'p'});
  for (const char *Planted : {"out.depex", "out.depex.tmp"}) {
    SCOPED_TRACE(Planted);
    std::filesystem::remove(Dir + "out.depex.tmp");
    std::filesystem::remove(Dir + "out.depex");
    std::filesystem::create_symlink(Victim, Dir + Planted);
    Run Result = Fvpack({"depex", Dir + "out.depex", "--requires", kProtocolA.Text});
    EXPECT_EQ(Result.Status, 0) << Result.Errors;
    EXPECT_EQ(Read(Victim), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(std::filesystem::is_symlink(Dir + "out.depex"));
    EXPECT_EQ(Read(Dir + "out.depex").size(), 18u);
  }
  std::set<std::string> Left;
  for (const auto &Entry : std::filesystem::directory_iterator(Dir)) {
    Left.insert(Entry.path().filename().string());
  }
  EXPECT_EQ(Left, (std::set<std::string>{"out.depex", "out.depex.tmp", "victim.txt", "stderr"}))
      << "out.depex.tmp: the planted link, left alone";
  EXPECT_TRUE(std::filesystem::is_symlink(Dir + "out.depex.tmp"));

  Run Missing = Fvpack({"depex", Dir + "no-such-folder/out.depex", "--requires", kProtocolA.Text});
  EXPECT_EQ(Missing.Status, 1);
  EXPECT_THAT(Missing.Errors, HasSubstr("no-such-folder/out.depex: cannot be written: the folder " +
                                        Dir + "no-such-folder does not exist"));
}

// An LZMA stream's header states its uncompressed size; a hostile one states far more than the
// stream holds. The data, not the statement, sizes what is allocated: under a memory limit
// smaller than the statement, info and insert read the stream, find it ends early, and refuse
// the image (exit status 2), rather than failing to allocate what was stated.
TEST_F(FvPackImageTest, AnLzmaStreamsStatedSizeIsNotAllocatedBeforeTheDataBacksIt) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit this test sets";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit this test sets";
#endif
#endif
  Bytes Dxe = MakeVolume(kDxeVolume, {DxeCoreFile()});
  Bytes Compressed = CompressedDxeFile(Dxe);
  // The stream's size field, after the file header, the section header, the GUID-defined
  // fields and the 5 bytes of properties: 255 MiB.
  const size_t SizeField = kFileHeader + 4 + 20 + 5;
  const uint64_t Stated = uint64_t{255} << 20;
  for (size_t Index = 0; Index < 8; Index++) {
    Compressed[SizeField + Index] = static_cast<uint8_t>(Stated >> (8 * Index));
  }
  Compressed[kFileDataChecksum] = 0;
  Compressed[kFileDataChecksum] = static_cast<uint8_t>(-Sum8(Compressed, kFileHeader, Compressed.size()));
  std::string In = Write("image.fd", MakeVolume(kMainVolume, {Compressed}));
  Write("driver.ffs", OldDriverFile());
  for (const std::string &Command :
       {"info '" + In + "'", "insert '" + In + "' --out '" + Dir + "new.fd' '" + Dir + "driver.ffs'"}) {
    SCOPED_TRACE(Command);
    // 160 MiB of address space: the tool and liblzma's dictionary fit, the statement does not.
    int Raw = std::system(("ulimit -v 163840; '" + std::string(FVPACK) + "' " + Command + " >'" +
                           Dir + "out.txt' 2>&1").c_str());
    std::string Printed = [&] {
      std::ifstream File(Dir + "out.txt");
      return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
    }();
    EXPECT_TRUE(WIFEXITED(Raw));
    EXPECT_EQ(WEXITSTATUS(Raw), 2) << Printed;
    EXPECT_THAT(Printed, HasSubstr("image.fd: cannot be walked whole"));
    EXPECT_THAT(Printed, HasSubstr(": the LZMA stream cannot be decoded"));
    EXPECT_FALSE(std::filesystem::exists(Dir + "new.fd"));
  }
}

// The volume header's checksum covers every 16-bit word of the header, the last one too (the
// block map's terminating entry, zero in a well-formed header): a header whose last word is
// not zero is checked with it.
TEST_F(FvPackTest, InfoSumsEveryWordOfAVolumeHeaderTheLastOneToo) {
  Bytes File = DriverFile("driver", 0x100, {});
  ASSERT_EQ(Fvpack({"fv", Dir + "volume.fv", Dir + "driver.ffs"}).Status, 0);
  Bytes Volume = Read(Dir + "volume.fv");
  ASSERT_EQ(Le(Volume, kFvHeaderLength, 2), kFvHeaderSize);
  Volume[kFvHeaderSize - 2] = 0x01;
  Bytes Sealed = Volume;
  Reseal(Sealed);
  Run Right = Info(Write("sealed.fv", Sealed));
  EXPECT_EQ(Right.Status, 0) << Right.Errors;
  Run Wrong = Info(Write("unsealed.fv", Volume));
  EXPECT_EQ(Wrong.Status, 1) << Wrong.Errors;
  EXPECT_THAT(Wrong.Errors, HasSubstr("the header's 16-bit words sum to 0x0001, not 0"));
}

// A volume of erase polarity 0 (erased bytes 0x00, a valid file's state 0x07): the pad file a
// removed file's room becomes, the pad file before a placed block, and the files insert adds
// all carry the state such a volume's files carry, their erased bytes 0x00.
TEST_F(FvPackImageTest, InsertIntoAVolumeOfErasePolarityZeroWritesItsStatesAndErasedBytes) {
  Bytes One = Resized(MakeVolume(kDxeVolume, {DxeCoreFile(), OldDriverFile(), Filler(kProtocolC.Guid, 0x40)}), 0x4000);
  Reseal(One);
  std::vector<PlacedFile> Before = CheckVolume(One);
  Bytes Zero = PolarityZero(One);
  std::string In = Write("zero.fd", Zero);
  ASSERT_EQ(Info(In).Status, 0) << Info(In).Errors;
  DriverFile("driver", 0x100, {});
  const uint64_t Base = 0x100000000ull - Zero.size();
  Run Result = Insert({In, "--out", Dir + "new.fd", Dir + "driver.ffs", "--remove", kOldDriver.Text,
                       "--raw-at", HexText(Base + 0x3000), Write("block.bin", Bytes(0x20, 0x77))});
  ASSERT_EQ(Result.Status, 0) << Result.Errors;
  Bytes New = Read(Dir + "new.fd");
  // The files by this test's own walk: 8-aligned, each by its size, up to a header of zeros.
  std::vector<PlacedFile> Files;
  for (size_t Offset = kFvHeaderSize; Offset + kFileHeader <= New.size();) {
    if (Slice(New, Offset, kFileHeader) == Bytes(kFileHeader, 0x00)) {
      break;
    }
    size_t Size = Le(New, Offset + kFileSize, 3);
    ASSERT_GE(Size, kFileHeader);
    ASSERT_LE(Offset + Size, New.size());
    Files.push_back({Offset, Slice(New, Offset, Size)});
    Offset = (Offset + Size + 7) / 8 * 8;
  }
  ASSERT_EQ(Files.size(), Before.size() + 3) << "the driver, a pad file and the block's file";
  for (const PlacedFile &File : Files) {
    SCOPED_TRACE(File.Offset);
    EXPECT_EQ(File.File[kFileState], 0x07);
    if (File.File[kFileType] == kTypePad && File.Offset > kFvHeaderSize) {
      EXPECT_EQ(Slice(File.File, 0, 16), Bytes(16, 0xFF));
      EXPECT_EQ(Slice(File.File, kFileHeader, File.File.size() - kFileHeader),
                Bytes(File.File.size() - kFileHeader, 0x00));
    }
  }
  EXPECT_EQ(Files[2].Offset, Before[2].Offset);
  EXPECT_EQ(Files[2].File[kFileType], kTypePad) << "the old driver's room";
  EXPECT_EQ(Files.back().Offset + kFileHeader, 0x3000u);
  size_t End = Files.back().Offset + Files.back().File.size();
  EXPECT_EQ(Slice(New, End, New.size() - End), Bytes(New.size() - End, 0x00));
  Run Listed = Info(Dir + "new.fd");
  EXPECT_EQ(Listed.Status, 0) << Listed.Errors;
}

// A driver re-spun into an image fvpack changed before: the old driver removed and a new one,
// larger compressed, inserted. The compressed file grows into the pad file fvpack wrote before
// the block, which is free room (a pad file of fvpack's: erased data, no name), while the
// block's file stays where it is, byte for byte.
TEST_F(FvPackImageTest, ADriverReSpunIntoAnImageFvpackChangedGrowsIntoFvpacksOwnPadFile) {
  Bytes Dxe = MakeVolume(kDxeVolume, {DxeCoreFile(), OldDriverFile()});
  Bytes Main = Resized(MakeVolume(kMainVolume, {CompressedDxeFile(Dxe)}), 0x8000);
  Reseal(Main);
  Bytes Image = Main;
  Bytes Top = TopVolume();
  Image.insert(Image.end(), Top.begin(), Top.end());
  const uint64_t Base = 0x100000000ull - Image.size();
  DriverFile("driver", 0x300, {});
  Bytes Block(0x260, 0x5C);
  ASSERT_EQ(Insert({Write("image.fd", Image), "--out", Dir + "first.fd", Dir + "driver.ffs", "--remove",
                    kOldDriver.Text, "--raw-at", HexText(Base + 0x4000), Write("block.bin", Block)})
                .Status,
            0);
  Bytes First = Read(Dir + "first.fd");
  std::vector<PlacedFile> Before = CheckVolume(Slice(First, 0, Main.size()));
  ASSERT_EQ(Before.size(), 4u) << "the extended header's pad, the compressed file, a pad, the block";
  ASSERT_EQ(Before[2].File[kFileType], kTypePad);

  Bytes Respun = IncompressibleDriver(kFileName.Guid, 0x600);
  Run Result = Insert({Dir + "first.fd", "--out", Dir + "second.fd", "--remove", kFileName.Text,
                       Write("respun.ffs", Respun)});
  ASSERT_EQ(Result.Status, 0) << Result.Errors;
  Bytes Second = Read(Dir + "second.fd");
  Bytes NewMain = Slice(Second, 0, Main.size());
  std::vector<PlacedFile> After = CheckVolume(NewMain);
  ASSERT_EQ(After.size(), 4u);
  EXPECT_GT(After[1].File.size(), Before[2].Offset - Before[1].Offset)
      << "the compressed file grew past where fvpack's pad file began";
  EXPECT_EQ(After[2].File[kFileType], kTypePad);
  EXPECT_EQ(After[3].Offset, Before[3].Offset);
  EXPECT_EQ(After[3].File, Before[3].File) << "the block's file";
  EXPECT_EQ(Slice(Second, Main.size(), Top.size()), Top);
  EXPECT_EQ(FilesByName(UnpackDxeVolume(NewMain))[GuidBytes(kFileName.Guid)].File, Respun);
  EXPECT_EQ(Info(Dir + "second.fd").Status, 0);
}

// The driver reads its identity block at the base it was built for (an 8-byte address in its
// image, the one the build's FIRMWARE_ID_BLOCK_BASE gives). An identity block (0x260 bytes)
// placed by --raw-at where the driver (file 9CE93013-...) in the new image was not built to
// read it is refused, naming both; the driver's image holding that address is taken.
TEST_F(FvPackImageTest, AnIdentityBlockPlacedWhereTheDriverWasNotBuiltToReadItIsRefused) {
  Bytes Dxe = Resized(MakeVolume(kDxeVolume, {DxeCoreFile()}), 0x6000);
  Reseal(Dxe);
  std::string In = Write("image.fd", Dxe);
  const uint64_t Base = 0x100000000ull - Dxe.size();
  const uint64_t Built = Base + 0x5000, Elsewhere = Base + 0x4000;
  Bytes Image = FakeImage(0x400);
  for (size_t Index = 0; Index < 8; Index++) {
    Image[0x208 + Index] = static_cast<uint8_t>(Built >> (8 * Index));
  }
  const char *Driver = "9CE93013-35AC-43FA-A517-A9D280164178";
  ASSERT_EQ(Fvpack({"ffs", Dir + "driver.ffs", "--name", Driver, "--pe32", Write("driver.efi", Image)}).Status, 0);
  std::string Block = Write("block.bin", Bytes(0x260, 0x42));
  std::string Other = Write("other.bin", Bytes(0x40, 0x42));
  struct Case {
    const char *What;
    std::vector<std::string> Arguments;
    int Status;
  };
  const std::vector<Case> Cases = {
      {"the block where the driver reads it", {In, Dir + "driver.ffs", "--raw-at", HexText(Built), Block}, 0},
      {"the block elsewhere", {In, Dir + "driver.ffs", "--raw-at", HexText(Elsewhere), Block}, 2},
      {"data of another size elsewhere", {In, Dir + "driver.ffs", "--raw-at", HexText(Elsewhere), Other}, 0},
      {"the block alone, no driver", {In, "--raw-at", HexText(Elsewhere), Block}, 0},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.What);
    std::vector<std::string> Arguments = Each.Arguments;
    Arguments.insert(Arguments.begin() + 1, {"--out", Dir + "new.fd"});
    Run Result = Insert(Arguments);
    EXPECT_EQ(Result.Status, Each.Status) << Result.Errors;
    EXPECT_EQ(std::filesystem::exists(Dir + "new.fd"), Each.Status == 0);
    if (Each.Status != 0) {
      EXPECT_THAT(Result.Errors,
                  HasSubstr("--raw-at " + HexText(Elsewhere) + ": the driver 9CE93013-35AC-43FA-A517-"
                            "A9D280164178 was not built for an identity block there (its image holds "
                            "no 8-byte " + HexText(Elsewhere) + "); build it with make image "
                            "IMAGE_DEFINES=-DFIRMWARE_ID_BLOCK_BASE=" + HexText(Elsewhere)));
    }
    std::filesystem::remove(Dir + "new.fd");
  }
  // The driver already in the image, the block moved by a later insert: the same check.
  ASSERT_EQ(Insert({In, "--out", Dir + "with.fd", Dir + "driver.ffs"}).Status, 0);
  Run Moved = Insert({Dir + "with.fd", "--out", Dir + "new.fd", "--raw-at", HexText(Elsewhere), Block});
  EXPECT_EQ(Moved.Status, 2) << Moved.Errors;
  EXPECT_THAT(Moved.Errors, HasSubstr("was not built for an identity block there"));
  EXPECT_EQ(Insert({Dir + "with.fd", "--out", Dir + "new.fd", "--raw-at", HexText(Built), Block}).Status, 0);
}

// An image laid out as Arm's virtual machine firmware: 4 KiB of code no volume holds (the reset
// branch), a volume whose SEC core is a TE image for AArch64, zeros after it. Its flash address
// is where the SEC core was linked to run, which runs in place: Debian's AAVMF was linked for the
// virt machine's flash at 0. An image whose SEC core gives no 4 KiB-aligned address ends at
// 4 GiB, as before; --base always wins. The padding outside the volume is reported as erased or
// as data, in the text and in --format=lines.
TEST_F(FvPackImageTest, InfoPutsAnImageWhereItsSecCoreWasLinkedToRunAndNamesItsPadding) {
  constexpr uint16_t kAArch64 = 0xAA64;
  constexpr uint16_t kStripped = 0x1F0;
  // A TE image whose header says it was linked at ImageBase.
  auto Te = [&](uint64_t ImageBase) {
    Bytes Image(0x100, 0xC3);
    Image[0] = 'V';
    Image[1] = 'Z';
    for (size_t Index = 0; Index < 2; Index++) {
      Image[2 + Index] = static_cast<uint8_t>(kAArch64 >> (8 * Index));
      Image[6 + Index] = static_cast<uint8_t>(kStripped >> (8 * Index));
    }
    for (size_t Index = 0; Index < 8; Index++) {
      Image[0x10 + Index] = static_cast<uint8_t>(ImageBase >> (8 * Index));
    }
    return Image;
  };
  constexpr EFI_GUID kSecCore = {0x469FC080, 0xAEC1, 0x11DF,
                                 {0x92, 0x7C, 0x00, 0x02, 0xA5, 0xD5, 0xC5, 0x1B}};
  auto Flash = [&](uint64_t ImageBase) {
    Bytes Image(0x1000, 0x14);  // the reset branch's code
    Bytes Volume = MakeVolume(kMainVolume, {MakeFfsFile(kSecCore, 0x03, MakeSection(0x12, Te(ImageBase)))});
    Image.insert(Image.end(), Volume.begin(), Volume.end());
    Image.resize(Image.size() + 0x1000, 0x00);
    return Image;
  };
  // Where the TE header lies in the image, and the image base that puts it at flash address
  // First + that offset: the header sits StrippedSize - 0x28 bytes past the image base.
  Bytes Probe = Flash(0);
  const uint8_t Signature[] = {'V', 'Z'};
  const size_t Header = static_cast<size_t>(
      std::search(Probe.begin(), Probe.end(), std::begin(Signature), std::end(Signature)) -
      Probe.begin());
  auto LinkedFor = [&](uint64_t First) { return First + Header + 0x28 - kStripped; };
  const uint64_t FourGiB = uint64_t{1} << 32;
  struct Case {
    const char *What;
    uint64_t ImageBase;
    std::vector<std::string> Base;
    uint64_t First;
  };
  const std::vector<Case> Cases = {
      {"linked for flash at 0, as AAVMF", LinkedFor(0), {}, 0},
      {"linked for flash at 128 MiB", LinkedFor(0x8000000), {}, 0x8000000},
      {"linked 8 bytes off a 4 KiB boundary: the image ends at 4 GiB", LinkedFor(0) + 8, {},
       FourGiB - Probe.size()},
      {"--base given", LinkedFor(0), {"--base", "0x10000"}, 0x10000},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.What);
    std::string Path = Write("arm.fd", Flash(Each.ImageBase));
    std::string Base;
    for (const std::string &Argument : Each.Base) {
      Base += " '" + Argument + "'";
    }
    int Raw = std::system((std::string("'") + FVPACK + "' info '" + Path + "'" + Base + " >'" + Dir +
                           "text.txt' 2>&1 && '" + FVPACK + "' info '" + Path + "' --format=lines" +
                           Base + " >'" + Dir + "lines.txt' 2>&1")
                              .c_str());
    EXPECT_TRUE(WIFEXITED(Raw) && WEXITSTATUS(Raw) == 0);
    Bytes Printed = Read(Dir + "text.txt"), Listed = Read(Dir + "lines.txt");
    std::string Text(Printed.begin(), Printed.end()), Lines(Listed.begin(), Listed.end());
    EXPECT_THAT(Text, HasSubstr("firmware image, 12288 bytes, flash " + HexText(Each.First) +
                                " to " + HexText(Each.First + 0x2FFF) + ", 1 volume\n"));
    EXPECT_THAT(Text, HasSubstr("4096 bytes at 0x0 hold no volume\n"));
    EXPECT_THAT(Text, HasSubstr("4096 bytes at 0x2000 hold no volume, erased (0x00)\n"));
    EXPECT_THAT(Text, HasSubstr(": a TE image for AArch64 (0xAA64), flash " +
                                HexText(Each.First + Header - 4)));
    EXPECT_THAT(Lines, HasSubstr("padding 0 0x0 " + HexText(Each.First) + " 0x1000 data\n"));
    EXPECT_THAT(Lines, HasSubstr("volume 0 0x1000 " + HexText(Each.First + 0x1000) + " 0x1000 "));
    EXPECT_THAT(Lines, HasSubstr("padding 0 0x2000 " + HexText(Each.First + 0x2000) + " 0x1000 0x00\n"));
  }
}

// A flash image erased throughout is an image of no volume (Debian's AAVMF_VARS.fd is 64 MiB of
// zeros, formatted at the firmware's first boot); bytes that are not whole 4 KiB blocks of one
// erased byte are still no image. A volume whose block map does not cover its length fails the
// block map's check.
TEST_F(FvPackImageTest, InfoReadsAnErasedImageAndChecksEachVolumesBlockMap) {
  Bytes Volume = MakeVolume(kMainVolume, {Filler(kProtocolC.Guid, 0x40)});
  Bytes Uncovered = Volume;
  Uncovered[kFvBlockMap] = 2;
  Reseal(Uncovered);
  Bytes NotErased(0x1000, 0x00);
  NotErased[0x800] = 0x01;
  struct Case {
    const char *What;
    Bytes Image;
    int Status;
    std::string Named;
  };
  const std::vector<Case> Cases = {
      {"8 KiB of zeros", Bytes(0x2000, 0x00), 0,
       "firmware image, 8192 bytes, flash 0xFFFFE000 to 0xFFFFFFFF, erased: every byte 0x00, no volume\n"},
      {"4 KiB of 0xFF", Bytes(0x1000, 0xFF), 0, "erased: every byte 0xFF, no volume\n"},
      {"zeros that are not whole blocks", Bytes(0x1008, 0x00), 2, "neither an FFS file nor a firmware volume"},
      {"a block of zeros but one byte", NotErased, 2, "neither an FFS file nor a firmware volume"},
      {"a block map that covers the volume", Volume, 0, "  block map, 1 blocks of 0x1000: ok\n"},
      {"a block map of twice the volume", Uncovered, 1,
       "  block map, 2 blocks of 0x1000: WRONG (its blocks cover 8192 bytes, the volume has 4096)\n"},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.What);
    Run Result = Info(Write("image.fd", Each.Image));
    EXPECT_EQ(Result.Status, Each.Status) << Result.Errors;
    EXPECT_THAT(Result.Errors, HasSubstr(Each.Named));
  }
}

// A boot volume laid out as Arm's virtual machine firmware has it (ArmVirtQemu): the PEI core
// beside a firmware-volume-image file whose LZMA section holds the DXE volume alone, a volume
// the build makes just as big as its files, in blocks of 0x40 bytes. The PEI core opens that
// file, places the volume in memory by its header's length and hands it to the DXE core, so an
// insert that needs more room grows the volume: its length in whole blocks, its one run of
// blocks covering it, its header's checksum, the sections and the file around it; everything
// before the new file stays. Where the length is fixed, or the fixture differs from that layout
// in one way each, the insert is refused naming the volume, the bytes missing and why.
constexpr NamedGuid kPeiCore = {
    "52C05B14-0B98-496C-BC3B-04B50211D680",
    {0x52C05B14, 0x0B98, 0x496C, {0xBC, 0x3B, 0x04, 0xB5, 0x02, 0x11, 0xD6, 0x80}}};
constexpr uint8_t kTypePeiCore = 0x04;

class FvPackGrowTest : public FvPackImageTest {
 protected:
  // The DXE volume cut to what its files need, in blocks of BlockLength, as a build that sizes
  // a compressed volume to its contents writes it. Blocks, when not 0, is the count the block
  // map gives instead of the right one.
  static Bytes JustBigEnough(const Bytes &Volume, size_t BlockLength, uint32_t Blocks = 0) {
    size_t Length = (FreeStart(Volume) + BlockLength - 1) / BlockLength * BlockLength;
    Bytes Out = Slice(Volume, 0, Length);
    for (size_t Index = 0; Index < 8; Index++) {
      Out[kFvLength + Index] = static_cast<uint8_t>(uint64_t{Length} >> (8 * Index));
    }
    uint32_t Count = Blocks != 0 ? Blocks : static_cast<uint32_t>(Length / BlockLength);
    for (size_t Index = 0; Index < 4; Index++) {
      Out[kFvBlockMap + Index] = static_cast<uint8_t>(Count >> (8 * Index));
      Out[kFvBlockMap + 4 + Index] = static_cast<uint8_t>(BlockLength >> (8 * Index));
    }
    Reseal(Out);
    return Out;
  }
  // The firmware-volume-image file of Type around the LZMA section of the sections given.
  Bytes CompressedFile(uint8_t Type, const Bytes &Sections) {
    Bytes Guided = GuidBytes(kLzmaSection);
    Guided.insert(Guided.end(), {24, 0, 0x01, 0});
    Bytes Stream = Lzma(Sections);
    Guided.insert(Guided.end(), Stream.begin(), Stream.end());
    return MakeFfsFile(kCompressedFile.Guid, Type, MakeSection(kSectionGuidDefined, Guided));
  }
  Bytes PeiCoreFile() {
    return MakeFfsFile(kPeiCore.Guid, kTypePeiCore, MakeSection(kSectionPe32, FakeImage(0x180)));
  }
  // The image: the boot volume (the PEI core unless left out, the compressed file, what
  // follows it) and the top volume after it.
  std::string Image(const std::string &Name, const Bytes &Compressed, bool PeiCore = true,
                    std::vector<Bytes> After = {}) {
    std::vector<Bytes> Files;
    if (PeiCore) {
      Files.push_back(PeiCoreFile());
    }
    Files.push_back(Compressed);
    Files.insert(Files.end(), After.begin(), After.end());
    Bytes Main = MakeVolume(kMainVolume, Files);
    MainSize = Main.size();
    Bytes Top = TopVolume();
    Main.insert(Main.end(), Top.begin(), Top.end());
    return Write(Name, Main);
  }
  size_t MainSize = 0;
};

TEST_F(FvPackGrowTest, ADxeVolumeThePeiCorePlacesGrowsInWholeBlocksToHoldTheFiles) {
  Bytes Full = MakeVolume(kDxeVolume, {DxeCoreFile(), OldDriverFile()});
  const size_t Free = FreeStart(Full);
  struct Case {
    const char *What;
    size_t BlockLength;
    size_t DriverSize;
  };
  const std::vector<Case> Cases = {
      {"blocks of 0x40, as AAVMF's DXE volume", 0x40, 0x1400},
      {"blocks of 0x40, a driver of a few bytes: a block or two more", 0x40, 0x45},
      {"blocks of 4 KiB, as this tool writes a volume", 0x1000, 0x1400},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.What);
    Bytes Dxe = JustBigEnough(Full, Each.BlockLength);
    std::string In = Image("image.fd", CompressedFile(kTypeVolumeImage,
                                                      MakeSection(kSectionVolumeImage, Dxe)));
    Bytes Before = Read(In);
    Bytes Driver = DriverFile("driver", Each.DriverSize, {});
    ASSERT_GT(Free + Driver.size(), Dxe.size()) << "the driver does not fit as the volume is";
    std::filesystem::remove(Dir + "out.fd");
    Run Result = Insert({In, "--out", Dir + "out.fd", Dir + "driver.ffs"});
    ASSERT_EQ(Result.Status, 0) << Result.Errors;
    Bytes After = Read(Dir + "out.fd");
    ASSERT_EQ(After.size(), Before.size());
    EXPECT_EQ(Slice(After, MainSize, After.size() - MainSize),
              Slice(Before, MainSize, Before.size() - MainSize))
        << "the top volume";
    Bytes Main = Slice(After, 0, MainSize);
    EXPECT_EQ(FilesByName(Main)[GuidBytes(kPeiCore.Guid)].File, PeiCoreFile());
    Bytes Grown = UnpackDxeVolume(Main);
    ASSERT_GE(Grown.size(), kFvHeaderSize);
    // As the build would have made it with the driver in: the blocks it needs, no more.
    size_t Length = (Free + Driver.size() + Each.BlockLength - 1) / Each.BlockLength * Each.BlockLength;
    EXPECT_EQ(Grown.size(), Length);
    EXPECT_EQ(Le(Grown, kFvLength, 8), Length);
    EXPECT_EQ(Le(Grown, kFvBlockMap, 4), Length / Each.BlockLength) << "blocks";
    EXPECT_EQ(Le(Grown, kFvBlockMap + 4, 4), Each.BlockLength);
    EXPECT_EQ(Le(Grown, kFvBlockMap + 8, 8), 0u) << "block map terminator";
    uint16_t Sum = 0;
    for (size_t Offset = 0; Offset < kFvHeaderSize; Offset += 2) {
      Sum = static_cast<uint16_t>(Sum + Le(Grown, Offset, 2));
    }
    EXPECT_EQ(Sum, 0) << "header checksum";
    EXPECT_EQ(Slice(Grown, kFvHeaderSize, Free - kFvHeaderSize),
              Slice(Dxe, kFvHeaderSize, Free - kFvHeaderSize))
        << "the files that were there";
    EXPECT_EQ(Slice(Grown, Free, Driver.size()), Driver);
    EXPECT_EQ(Slice(Grown, Free + Driver.size(), Length - Free - Driver.size()),
              Bytes(Length - Free - Driver.size(), 0xFF))
        << "the free space after it, erased";
    Run Checked = Info(Dir + "out.fd");
    EXPECT_EQ(Checked.Status, 0) << Checked.Errors;
  }
}

TEST_F(FvPackGrowTest, AVolumeWhoseLengthIsFixedIsRefusedNamingTheBytesMissingAndWhy) {
  Bytes Full = MakeVolume(kDxeVolume, {DxeCoreFile(), OldDriverFile()});
  const size_t Free = FreeStart(Full);
  Bytes Dxe = JustBigEnough(Full, 0x40);
  Bytes Driver = DriverFile("driver", 0x300, {});
  const std::string Missing = "file " + std::string(kFileName.Text) + " needs " +
                              std::to_string(Free + Driver.size() - Dxe.size()) +
                              " bytes more than the " + std::to_string(Dxe.size() - Free) +
                              " free in volume " + kDxeVolume.Text + "; its length stays, as ";
  const std::string NoPeiCore =
      "the firmware-volume-image file that holds it lies in no volume mapped in flash beside "
      "the PEI core";
  Bytes Section = MakeSection(kSectionVolumeImage, Dxe);
  Bytes Second = Section;  // a second volume after the first, as OVMF's PEI and DXE volumes
  Second.resize((Second.size() + 3) / 4 * 4, 0);
  Second.insert(Second.end(), Section.begin(), Section.end());
  struct Case {
    const char *What;
    std::string Image;
    std::string Named;
  };
  const std::vector<Case> Cases = {
      {"no PEI core beside the compressed file (a SEC core unpacks it, as OVMF's)",
       Image("nopei.fd", CompressedFile(kTypeVolumeImage, Section), false), Missing + NoPeiCore},
      {"a compressed file that is no firmware-volume-image file",
       Image("freeform.fd", CompressedFile(kTypeFreeform, Section)), Missing + NoPeiCore},
      {"a block map whose one run does not cover the volume",
       Image("blockmap.fd", CompressedFile(kTypeVolumeImage,
                                           MakeSection(kSectionVolumeImage,
                                                       JustBigEnough(Full, 0x40, 3)))),
       Missing + "its block map is not one run of blocks that covers it"},
      {"a second section after the volume's in the compressed data",
       Image("second.fd", CompressedFile(kTypeVolumeImage, Second)),
       Missing + "its section holds more than it, or is not the last"},
      {"a volume that grows, in a compressed file with a file right after it",
       Image("tight.fd", CompressedFile(kTypeVolumeImage, Section), true,
             {Filler(kProtocolC.Guid, 0x100)}),
       "more than the room up to file 0000000A-000B-000C-0D0E-0F1011121314"},
  };
  const std::string Out = Dir + "out.fd";
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.What);
    Run Result = Insert({Each.Image, "--out", Out, Dir + "driver.ffs"});
    EXPECT_EQ(Result.Status, 2) << Result.Errors;
    EXPECT_THAT(Result.Errors, HasSubstr(Each.Named));
    EXPECT_FALSE(std::filesystem::exists(Out));
    EXPECT_FALSE(std::filesystem::exists(Out + ".tmp"));
  }
}

// Files of data for a platform driver to find by name: a RAW section in a freeform file, or a
// raw file whose data is the bytes.
TEST_F(FvPackTest, DataFileHoldsTheBytesAsARawSectionOrAsARawFile) {
  Bytes Data(0x123);
  for (size_t Index = 0; Index < Data.size(); Index++) {
    Data[Index] = static_cast<uint8_t>(Index ^ 0x5C);
  }
  std::string Input = Write("data.bin", Data);
  ASSERT_EQ(Fvpack({"ffs", Dir + "freeform.ffs", "--name", kFileName.Text, "--type", "freeform",
                    "--raw", Input, "--ui", "Data"})
                .Status,
            0);
  Bytes Freeform = Read(Dir + "freeform.ffs");
  std::vector<Section> Sections = CheckFile(Freeform);
  EXPECT_EQ(Freeform[kFileType], 0x02);
  ASSERT_EQ(Sections.size(), 2u);
  EXPECT_EQ(Sections[0].Type, 0x19);
  EXPECT_EQ(Sections[0].Payload, Data);
  EXPECT_EQ(Sections[1].Payload, Ucs2WithNul(u"Data"));

  ASSERT_EQ(Fvpack({"ffs", Dir + "raw.ffs", "--name", kFileName.Text, "--type", "raw", "--raw",
                    Input})
                .Status,
            0);
  Bytes Raw = Read(Dir + "raw.ffs");
  // A raw file's data is no sections: its header and checksums only.
  ASSERT_GE(Raw.size(), kFileHeader);
  EXPECT_EQ(Le(Raw, kFileSize, 3), Raw.size());
  EXPECT_EQ(static_cast<uint8_t>(Sum8(Raw, 0, kFileHeader) - Raw[kFileDataChecksum] - Raw[kFileState]), 0);
  EXPECT_EQ(static_cast<uint8_t>(Sum8(Raw, kFileHeader, Raw.size()) + Raw[kFileDataChecksum]), 0);
  EXPECT_EQ(Raw[kFileType], 0x01);
  EXPECT_EQ(Slice(Raw, kFileHeader, Raw.size() - kFileHeader), Data);

  for (const std::vector<std::string> &Wrong :
       std::vector<std::vector<std::string>>{
           {"--type", "driver", "--raw", Input},
           {"--type", "raw", "--raw", Input, "--ui", "Data"},
           {"--type", "freeform", "--raw", Input, "--pe32", Input},
           {"--type", "freeform"}}) {
    std::vector<std::string> Arguments = {"ffs", Dir + "out.ffs", "--name", kFileName.Text};
    Arguments.insert(Arguments.end(), Wrong.begin(), Wrong.end());
    SCOPED_TRACE(Wrong[1] + " " + Wrong.back());
    EXPECT_EQ(Fvpack(Arguments).Status, 2);
    EXPECT_FALSE(std::filesystem::exists(Dir + "out.ffs"));
  }
}

// ---------------------------------------------------------------------------------------------
// The identity block as a build output.

class FvPackIdBlockTest : public FvPackTest {
 protected:
  std::string Description(const std::string &Name, const std::string &IdentityBlock) {
    std::string Text = "{\"name\": \"" + Name + "\", \"identityBlock\": " + IdentityBlock + "}";
    return Write(Name + ".json", Bytes(Text.begin(), Text.end()));
  }
};

// The block the driver reads in flash is the block the host runs the same platform with; its
// fields lie where the driver reads them.
TEST_F(FvPackIdBlockTest, WritesTheWholeBlockTheHostRunsThePlatformWith) {
  std::string Path = Description(
      "leap", R"({"FamilyName": "QV74-LONG-NAME.", "ReleaseYear": 2024, "ReleaseMonth": 2,
                  "ReleaseDay": 29, "MajorRelease": 255, "MinorRelease": 2, "BuildNumber": 9999,
                  "VersionLead": 65535})");
  Run Result = Fvpack({"id-block", Path, "--out", Dir + "block.bin"});
  ASSERT_EQ(Result.Status, 0) << Result.Errors;
  Bytes Block = Read(Dir + "block.bin");
  ASSERT_EQ(Block.size(), 0x260u);
  EXPECT_EQ(Block, host::LoadDescription(Path).Options.IdentityBlock);
  EXPECT_EQ(Slice(Block, 0, 0x240), Bytes(0x240, 0));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&Block[0x240])), "QV74-LONG-NAME.");
  EXPECT_EQ(Le(Block, 0x250, 4), 2024u);
  EXPECT_EQ(Le(Block, 0x254, 2), 2u);
  EXPECT_EQ(Le(Block, 0x256, 2), 29u);
  EXPECT_EQ(Le(Block, 0x258, 2), 255u);
  EXPECT_EQ(Le(Block, 0x25A, 2), 2u);
  EXPECT_EQ(Le(Block, 0x25C, 2), 9999u);
  EXPECT_EQ(Le(Block, 0x25E, 2), 65535u);

  // Fields not given keep the default block's, as the host's do.
  std::string Partial = Description("partial", R"({"BuildNumber": 7})");
  ASSERT_EQ(Fvpack({"id-block", Partial, "--out", Dir + "partial.bin"}).Status, 0);
  EXPECT_EQ(Read(Dir + "partial.bin"), host::LoadDescription(Partial).Options.IdentityBlock);
}

// What a firmware build must not ship is refused, naming the key, with no output.
TEST_F(FvPackIdBlockTest, RefusesADateThatIsNoDateANumberOutsideItsFieldAndAFamilyThatDoesNotFit) {
  struct Case {
    const char *What;
    std::string Block;
    std::string Named;
  };
  const std::vector<Case> Cases = {
      {"the newcomer's trial: year 3000000000, month 26103",
       R"({"ReleaseYear": 3000000000, "ReleaseMonth": 26103, "ReleaseDay": 5})",
       "key \"identityBlock.ReleaseYear\": is 3000000000, not a year of four digits"},
      {"a year of five digits", R"({"ReleaseYear": 20241})", "identityBlock.ReleaseYear"},
      {"year 0", R"({"ReleaseYear": 0})", "identityBlock.ReleaseYear"},
      {"month 13", R"({"ReleaseMonth": 13})",
       "key \"identityBlock.ReleaseMonth\": is 13, not a month (1 to 12)"},
      {"month 0", R"({"ReleaseMonth": 0})", "identityBlock.ReleaseMonth"},
      {"day 0", R"({"ReleaseDay": 0})", "identityBlock.ReleaseDay"},
      {"April 31st", R"({"ReleaseMonth": 4, "ReleaseDay": 31})",
       "key \"identityBlock.ReleaseDay\": is 31, not a day of 4/2021 (1 to 30)"},
      {"February 29th of a common year", R"({"ReleaseYear": 2100, "ReleaseMonth": 2, "ReleaseDay": 29})",
       "identityBlock.ReleaseDay\": is 29, not a day of 2/2100 (1 to 28)"},
      {"a major release past a byte", R"({"MajorRelease": 256})",
       "key \"identityBlock.MajorRelease\": is 256, more than 255"},
      {"a minor release past a byte", R"({"MinorRelease": 1000})", "identityBlock.MinorRelease"},
      {"a build number of five digits", R"({"BuildNumber": 10000})",
       "key \"identityBlock.BuildNumber\": is 10000, more than 9999"},
      {"a version lead past 16 bits", R"({"VersionLead": 65536})", "identityBlock.VersionLead"},
      {"a family name of 16 characters", R"({"FamilyName": "ABCDEFGHIJKLMNOP"})",
       "key \"identityBlock.FamilyName\": is 16 characters, which leave no NUL"},
      {"a family name of 17 characters", R"({"FamilyName": "ABCDEFGHIJKLMNOPQ"})",
       "identityBlock.FamilyName"},
      {"the block as bytes, with month 13",
       R"({"hex": "58 59 39 00 00 00 00 00 00 00 00 00 00 00 00 00 E5 07 00 00 0D 00 05 00"})",
       "key \"identityBlock.hex\": is 13, not a month"},
      {"not an object", R"("XY9")", "identityBlock"},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.What);
    Run Result = Fvpack({"id-block", Description("refused", Each.Block), "--out", Dir + "block.bin"});
    EXPECT_EQ(Result.Status, 2) << Result.Errors;
    EXPECT_THAT(Result.Errors, HasSubstr(Each.Named));
    EXPECT_THAT(Result.Errors, HasSubstr("refused.json"));
    EXPECT_FALSE(std::filesystem::exists(Dir + "block.bin"));
    EXPECT_FALSE(std::filesystem::exists(Dir + "block.bin.tmp"));
  }
  Run Missing = Fvpack({"id-block", Dir + "missing.json", "--out", Dir + "block.bin"});
  EXPECT_EQ(Missing.Status, 2);
  EXPECT_THAT(Missing.Errors, HasSubstr("missing.json: cannot be read"));
  EXPECT_FALSE(std::filesystem::exists(Dir + "block.bin"));
}

}  // namespace
