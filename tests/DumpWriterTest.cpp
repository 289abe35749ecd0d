// The dmidecode dump: its entry point read back field by field at the offsets of the 64-bit
// entry point layout (not through the writer's code), and real dmidecode decoding the tables.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/table/DumpWriter.h"
#include "tests/HostFixture.h"
#include "tests/RecordLayout.h"

namespace host::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;

// Walks from the highest offset down, so the most significant byte is shifted in first: 34 12
// gives 0x12, then 0x1200 | 0x34 = 0x1234. Width may be at most 8, and at() throws if the field
// runs past the end of Bytes.
uint64_t ReadLe(const std::vector<uint8_t> &Bytes, size_t Offset, size_t Width) {
  uint64_t Value = 0;
  for (size_t Index = Width; Index > 0; Index--) {
    Value = (Value << 8) | Bytes.at(Offset + Index - 1);
  }
  return Value;
}

// A structure from its formatted area and strings, laid out here rather than by the writer.
SmbiosStructure Structure(std::vector<uint8_t> Formatted, const std::vector<std::string> &Strings) {
  return Layout{std::move(Formatted), Strings}.Bytes();
}

// The order counts: the first entry is the one the decode test expects as current.
// LanguageStructure states the number of entries as a literal 0x0F, so adding or removing one
// means changing that byte too.
const std::vector<std::string> kLanguages = {"enUS", "deDE", "esES", "itIT", "frFR",
                                             "jaJP", "ptPT", "daDK", "svSE", "nlBE",
                                             "noNO", "fiFI", "zhCN", "zhTW", "ruRU"};

// Type 13, handle 0: fifteen installable languages, abbreviated format, the first current.
SmbiosStructure LanguageStructure() {
  // The length byte 0x16 is 22: these 6 bytes, the 15 zero bytes and the current-language byte. It
  // excludes the strings.
  std::vector<uint8_t> Formatted = {0x0D, 0x16, 0x00, 0x00, 0x0F, 0x01};
  Formatted.insert(Formatted.end(), 15, 0x00);
  // String numbers start at 1, so this selects enUS.
  Formatted.push_back(0x01);
  return Structure(Formatted, kLanguages);
}

// Type 11, handle 1, claiming Count strings and carrying "A" and "BC".
SmbiosStructure OemStrings(uint8_t Count) {
  // The count byte is written as given, not derived from the two strings, so a caller can make it
  // disagree with them. Length 5 is the 4-byte header plus that count.
  return Structure({0x0B, 0x05, 0x01, 0x00, Count}, {"A", "BC"});
}

// ---------------------------------------------------------------------------------------------
// Bytes

TEST(DumpWriterTest, EntryPointDescribesTheTableThatFollows) {
  // 70000 is 0x11170, so a size cut to 16 bits would read back as 0x1170 and fail.
  std::vector<uint8_t> Large(70000);
  for (size_t Index = 0; Index < Large.size(); Index++) {
    // 7 is odd, so the values run through all 256 bytes before repeating; a table copied a few
    // bytes out of place would not compare equal.
    Large[Index] = static_cast<uint8_t>(Index * 7 + 3);
  }
  struct Case {
    const char *Name;
    uint8_t Major, Minor;
    std::vector<uint8_t> Table;
  };
  const Case Cases[] = {
      {"driver table", 3, 1, BuildStructureTable({LanguageStructure(), OemStrings(2)}, 2)},
      {"end of table only", 3, 0, {0x7F, 0x04, 0x00, 0x00, 0x00, 0x00}},
      // Every byte of the size field in use, and a sum that wraps many times.
      {"over 64 KiB", 3, 8, Large},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<uint8_t> Dump = BuildDmidecodeDump(C.Table, C.Major, C.Minor);
    // Fatal, because the checks below index Dump without bounds checks. The smallest case, a
    // 6-byte table, must give 0x26 bytes.
    ASSERT_EQ(Dump.size(), 0x20 + C.Table.size());

    EXPECT_EQ(std::string(Dump.begin(), Dump.begin() + 5), "_SM3_");
    EXPECT_EQ(Dump[0x06], 0x18);  // entry point length, also the checksum's span
    // The span includes the checksum byte itself at 0x05, which is chosen to bring the total to a
    // multiple of 256.
    unsigned Sum = 0;
    for (size_t Index = 0; Index < 0x18; Index++) {
      Sum += Dump[Index];
    }
    EXPECT_EQ(Sum % 256, 0u);
    EXPECT_EQ(Dump[0x07], C.Major);
    EXPECT_EQ(Dump[0x08], C.Minor);
    EXPECT_EQ(Dump[0x09], 0);  // docrev
    EXPECT_EQ(Dump[0x0A], 1);  // entry point revision
    EXPECT_EQ(Dump[0x0B], 0);  // reserved
    EXPECT_EQ(ReadLe(Dump, 0x0C, 4), C.Table.size());
    // The table address is an offset within the dump, just past the 0x18-byte entry point and its
    // 8 bytes of zero padding.
    EXPECT_EQ(ReadLe(Dump, 0x10, 8), 0x20u);
    EXPECT_THAT(std::vector<uint8_t>(Dump.begin() + 0x18, Dump.begin() + 0x20), Each(0));
    EXPECT_THAT(std::vector<uint8_t>(Dump.begin() + 0x20, Dump.end()),
                ElementsAreArray(C.Table));
  }
}

TEST(DumpWriterTest, TableIsTheStructuresInOrderThenEndOfTable) {
  // 0x0B formatted bytes, then the two NULs that a structure without strings still needs. Its
  // handle 5 does not follow on from handle 1, so the expected bytes also show that handles are
  // kept as given.
  SmbiosStructure NoStrings = {0x20, 0x0B, 0x05, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00};
  SmbiosStructure Oem = OemStrings(2);
  struct Case {
    const char *Name;
    std::vector<SmbiosStructure> Structures;
    uint16_t EndHandle;
    std::vector<uint8_t> Expected;
  };
  std::vector<uint8_t> Both = Oem;
  Both.insert(Both.end(), NoStrings.begin(), NoStrings.end());
  // The end-of-table structure: type 127, length 4, handle 0x1234 stored as 34 12, then the double
  // NUL.
  Both.insert(Both.end(), {0x7F, 0x04, 0x34, 0x12, 0x00, 0x00});
  const Case Cases[] = {
      {"no structures", {}, 0x0000, {0x7F, 0x04, 0x00, 0x00, 0x00, 0x00}},
      {"two structures, handle low byte first", {Oem, NoStrings}, 0x1234, Both},
      {"highest handle", {}, 0xFEFF, {0x7F, 0x04, 0xFF, 0xFE, 0x00, 0x00}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_THAT(BuildStructureTable(C.Structures, C.EndHandle), ElementsAreArray(C.Expected));
  }
}

TEST(DumpWriterTest, RefusesStructuresAReaderWouldSplitDifferently) {
  struct Case {
    const char *Name;
    SmbiosStructure Bad;
  };
  // A reader skips the formatted area by its length byte, then takes the first double NUL as the
  // end. With the empty string inside the set, that end comes right after "A", and 'B' would be
  // taken for the type of the next structure; with an unclosed set, the reader would run on into
  // whatever follows.
  const Case Cases[] = {
      {"empty", {}},
      {"shorter than a header", {0x0B, 0x05, 0x00}},
      {"formatted area shorter than a header", {0x0B, 0x03, 0x00, 0x00, 0x00, 0x00}},
      {"no room for the double NUL", {0x0B, 0x05, 0x00, 0x00, 0x01, 0x00}},
      {"string set not closed", {0x0B, 0x05, 0x00, 0x00, 0x01, 'A', 0x00}},
      {"empty string inside the set",
       {0x0B, 0x05, 0x00, 0x00, 0x02, 'A', 0x00, 0x00, 'B', 0x00, 0x00}},
      {"bytes after the double NUL", {0x0B, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    try {
      // The good structure comes first so that the message has to give the bad one's position,
      // counted from 0, rather than a fixed number.
      BuildStructureTable({OemStrings(2), C.Bad}, 2);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument &Error) {
      EXPECT_THAT(Error.what(), HasSubstr("structure 1"));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Files and dmidecode

class DumpFileTest : public TempFolderTest {
 protected:
  // A file that cannot be opened also yields an empty vector, so an empty result does not prove
  // that the file exists.
  std::vector<uint8_t> ReadBack(const std::string &Path) const {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  }
  // Each call overwrites the same table.bin, so a test that decodes twice keeps only the last dump
  // on disk.
  DmidecodeRun Decode(const std::vector<uint8_t> &Dump,
                      const std::vector<std::string> &ExtraArgs = {}) {
    std::string Path = PathOf("table.bin");
    WriteFile(Path, Dump);
    return RunDmidecodeCaptured(Path, ExtraArgs);
  }
};

// Handles 0 and 1 belong to the two structures and 2 to the end of table. Version 3.1 has to match
// the text DecodedCleanly looks for.
std::vector<uint8_t> DriverDump(uint8_t OemCount) {
  return BuildDmidecodeDump(BuildStructureTable({LanguageStructure(), OemStrings(OemCount)}, 2),
                            3, 1);
}

// What any table we hand dmidecode must pass: found, read to the end, nothing it had to guess.
::testing::AssertionResult DecodedCleanly(const DmidecodeRun &Run) {
  auto Failure = [&Run](const std::string &Why) {
    return ::testing::AssertionFailure() << Why << "\n--- stdout:\n"
                                         << Run.Stdout << "--- stderr:\n"
                                         << Run.Stderr;
  };
  if (Run.ExitCode != 0) {
    return Failure("exit code " + std::to_string(Run.ExitCode));
  }
  // Checked apart from the exit code, so that a warning on stderr alone is enough to fail the run.
  if (!Run.Stderr.empty()) {
    return Failure("dmidecode complained");
  }
  if (Run.Stdout.find("SMBIOS 3.1.0 present.\n") == std::string::npos) {
    return Failure("no SMBIOS 3.1.0 entry point found");
  }
  // These complaints are searched for in stdout, where dmidecode prints some of them: a string
  // number beyond the set shows there as "<BAD INDEX>", and a missing entry point as "sorry".
  for (const char *Bad : {"<BAD INDEX>", "<TRUNCATED>", "sorry", "checksum",
                          "Wrong DMI", "Invalid entry"}) {
    if (Run.Stdout.find(Bad) != std::string::npos) {
      return Failure(std::string("output says ") + Bad);
    }
  }
  return ::testing::AssertionSuccess();
}

TEST_F(DumpFileTest, WriteFileWritesExactlyTheBytes) {
  std::string Path = PathOf("bytes.bin");
  // The second write's bytes include NUL, LF, CR and 0x1A, which text-mode or C-string handling
  // could alter or stop at.
  WriteFile(Path, std::vector<uint8_t>(100, 0xEE));
  // A shorter second write must not leave the first one's tail behind.
  const std::vector<uint8_t> Bytes = {0x00, 0xFF, 0x0A, 0x0D, 0x1A, 0x00};
  WriteFile(Path, Bytes);
  EXPECT_THAT(ReadBack(Path), ElementsAreArray(Bytes));
  WriteFile(Path, {});
  // file_size throws if the file is missing, so this tells an emptied file from an absent one,
  // which ReadBack could not.
  EXPECT_EQ(std::filesystem::file_size(Path), 0u);
}

TEST_F(DumpFileTest, WriteFileNamesThePathItCannotWrite) {
  // The parent folder does not exist, and WriteFile is expected to throw rather than create it.
  std::string Path = PathOf("missing-folder/table.bin");
  try {
    WriteFile(Path, {1, 2, 3});
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error &Error) {
    EXPECT_THAT(Error.what(), HasSubstr(Path));
  }
}

// The tools hand dmidecode their table through a temporary file in a folder anyone may write
// (/tmp): a link planted at a name the tool would guess (its stem and process number, as they
// once were) must not be written through, and two files of one stem at once are two files.
TEST_F(DumpFileTest, TemporaryFileIsMadeAnewAndNeverThroughALink) {
  const char *Saved = std::getenv("TMPDIR");
  std::string SavedValue = Saved != nullptr ? Saved : "";
  setenv("TMPDIR", PathOf("").c_str(), 1);
  std::string Victim = PathOf("victim");
  WriteFile(Victim, {'k', 'e', 'e', 'p'});
  std::vector<std::string> Planted;
  for (const char *Stem : {"smbios-sim", "boot-check"}) {
    Planted.push_back(PathOf((std::string(Stem) + "-" + std::to_string(getpid()) + ".bin").c_str()));
    std::filesystem::create_symlink(Victim, Planted.back());
  }
  const std::vector<uint8_t> Bytes = {0x5F, 0x53, 0x4D, 0x33, 0x5F, 0x00};
  std::string First, Second;
  {
    TemporaryFile One("smbios-sim", Bytes);
    TemporaryFile Two("smbios-sim", Bytes);
    First = One.Path();
    Second = Two.Path();
    EXPECT_NE(First, Second);
    for (const std::string &Path : {First, Second}) {
      EXPECT_EQ(std::filesystem::path(Path).parent_path(),
                std::filesystem::path(PathOf("")).parent_path());
      EXPECT_EQ(std::filesystem::symlink_status(Path).type(),
                std::filesystem::file_type::regular);
      EXPECT_EQ(std::filesystem::status(Path).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
      EXPECT_THAT(ReadBack(Path), ElementsAreArray(Bytes));
    }
  }
  EXPECT_FALSE(std::filesystem::exists(First));
  EXPECT_FALSE(std::filesystem::exists(Second));
  EXPECT_THAT(ReadBack(Victim), ElementsAreArray(std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  for (const std::string &Link : Planted) {
    EXPECT_TRUE(std::filesystem::is_symlink(Link));
  }
  if (Saved != nullptr) {
    setenv("TMPDIR", SavedValue.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

TEST_F(DumpFileTest, DmidecodeDecodesLanguagesAndOemStrings) {
  DmidecodeRun Run = Decode(DriverDump(2));
  EXPECT_TRUE(DecodedCleanly(Run));
  const std::string &Text = Run.Stdout;
  EXPECT_THAT(Text, HasSubstr("Handle 0x0000, DMI type 13, 22 bytes\nBIOS Language Information\n"));
  EXPECT_THAT(Text, HasSubstr("\tLanguage Description Format: Abbreviated\n"));
  EXPECT_THAT(Text, HasSubstr("\tInstallable Languages: 15\n"));
  std::string Listed;
  for (const std::string &Code : kLanguages) {
    Listed += "\t\t" + Code + "\n";
  }
  // Matching the count, the list and the current language as one run of text rules out extra,
  // missing or reordered languages.
  EXPECT_THAT(Text, HasSubstr("\tInstallable Languages: 15\n" + Listed +
                              "\tCurrently Installed Language: enUS\n"));
  // The blank line closing this text shows that no third string is listed.
  EXPECT_THAT(Text, HasSubstr("Handle 0x0001, DMI type 11, 5 bytes\nOEM Strings\n"
                              "\tString 1: A\n\tString 2: BC\n\n"));
  EXPECT_THAT(Text, HasSubstr("Handle 0x0002, DMI type 127, 4 bytes\nEnd Of Table\n"));
}

TEST_F(DumpFileTest, DmidecodeShowsAStringNumberBeyondTheSet) {
  // Claims three strings where the set holds two, so dmidecode looks up number 3 and finds
  // nothing.
  DmidecodeRun Run = Decode(DriverDump(3));
  EXPECT_FALSE(DecodedCleanly(Run));
  EXPECT_THAT(Run.Stdout, HasSubstr("\tString 2: BC\n\tString 3: <BAD INDEX>\n"));
}

// The clean-decode check above would pass a dump dmidecode never read properly unless it
// notices each of these; what dmidecode says about them, and on which stream, is part of why.
TEST_F(DumpFileTest, DecodeCheckNoticesABrokenEntryPoint) {
  struct Case {
    const char *Name;
    size_t Offset;
    int Delta;
    // A pointer to member, so each row picks which captured stream must hold its message.
    std::string DmidecodeRun::*Stream;
    const char *Says;
  };
  // The table is 98 + 11 + 6 = 115 bytes, so the size's low byte goes from 0x73 to 0x72; the
  // address goes from 0x20 to 0x40. Neither carries into the next byte, so changing one byte is
  // enough.
  const Case Cases[] = {
      {"checksum off by one", 0x05, 1, &DmidecodeRun::Stdout,
       "# No SMBIOS nor DMI entry point found, sorry.\n"},
      {"maximum size one byte short", 0x0C, -1, &DmidecodeRun::Stderr,
       "Wrong DMI structures length"},
      {"table address past the table's start", 0x10, 0x20, &DmidecodeRun::Stderr,
       "Wrong DMI structures length"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<uint8_t> Dump = DriverDump(2);
    Dump[C.Offset] = static_cast<uint8_t>(Dump[C.Offset] + C.Delta);
    // Taking Delta off the checksum keeps the sum at 0 modulo 256, so dmidecode accepts the entry
    // point and gets as far as the bad field. The checksum row skips this, since it would undo its
    // own change.
    if (C.Offset != 0x05) {
      Dump[0x05] = static_cast<uint8_t>(Dump[0x05] - C.Delta);  // only the field is wrong
    }
    DmidecodeRun Run = Decode(Dump);
    EXPECT_FALSE(DecodedCleanly(Run));
    EXPECT_THAT(Run.*C.Stream, HasSubstr(C.Says));
  }
}

TEST_F(DumpFileTest, RunDmidecodePassesOptionsAndFailsOnAnUnreadableDump) {
  std::string Path = PathOf("table.bin");
  WriteFile(Path, DriverDump(2));
  // Type 13 alone is asked for, so the absence of the OEM strings shows that the options reached
  // dmidecode.
  std::string Text = RunDmidecode(Path, {"-t", "13"});
  EXPECT_THAT(Text, HasSubstr("BIOS Language Information"));
  EXPECT_THAT(Text, Not(HasSubstr("OEM Strings")));
  // With -u the structure is printed as raw bytes, which must be those OemStrings(2) laid out.
  EXPECT_THAT(RunDmidecode(Path, {"-u"}), HasSubstr("\t\t0B 05 01 00 02\n\tStrings:\n"));

  std::string Missing = PathOf("no-such-dump.bin");
  try {
    // Here a failed run surfaces as an exception naming the dump, whereas RunDmidecodeCaptured
    // hands back the exit code and both streams for the caller to judge.
    RunDmidecode(Missing);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error &Error) {
    EXPECT_THAT(Error.what(), HasSubstr(Missing));
  }
}

}  // namespace
}  // namespace host::testing
