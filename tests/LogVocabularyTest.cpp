// The serial log's vocabulary (boot/LogItems.h) against the logs boots printed (tests/data/) and
// against the writers and readers that cannot include it: the OS boot's init, a shell script,
// and the boot scripts that read logs. boot-check's reader reads each log, the items are written
// back in the table's formats and read again; every item is a kind of the table with the fields
// its format names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "boot/LogItems.h"
#include "tools/boot-check/BootLog.h"

namespace host::testing {
namespace {

namespace fs = std::filesystem;
using bootcheck::BootLog;
using bootcheck::Item;

const fs::path kSource = SOURCE_DIR;

std::string ReadText(const fs::path &Path) {
  std::ifstream File(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

std::vector<fs::path> DataLogs() {
  std::vector<fs::path> Logs;
  for (const fs::directory_entry &Entry : fs::directory_iterator(kSource / "tests" / "data")) {
    if (Entry.path().extension() == ".log") {
      Logs.push_back(Entry.path());
    }
  }
  std::sort(Logs.begin(), Logs.end());
  return Logs;
}

const BOOT_LOG_KIND *KindOf(const std::string &Kind) {
  for (const BOOT_LOG_KIND &Row : BOOT_LOG_KINDS) {
    if (Kind == Row.Kind) {
      return &Row;
    }
  }
  return nullptr;
}

bool IsMarker(const std::string &Text) {
  for (const char *Marker : {BOOT_LOG_LOADER, BOOT_LOG_LOADER_END, BOOT_LOG_BEGIN, BOOT_LOG_END}) {
    if (Text == Marker) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> Words(const std::string &Text) {
  std::istringstream Stream(Text);
  std::vector<std::string> Out;
  for (std::string Word; Stream >> Word;) {
    Out.push_back(Word);
  }
  return Out;
}

// Whether a word of a format takes Value: a word in capitals any value, one in small letters
// itself, A|B either.
bool Takes(const std::string &FormatWord, const std::string &Value) {
  std::istringstream Choices(FormatWord);
  for (std::string Choice; std::getline(Choices, Choice, '|');) {
    bool Named = std::none_of(Choice.begin(), Choice.end(), [](char C) { return std::islower(C); });
    if (Named || Choice == Value) {
      return true;
    }
  }
  return false;
}

// What is wrong with an item's fields against its kind's format; empty when nothing is.
std::string FormatFault(const std::vector<std::string> &Fields) {
  const BOOT_LOG_KIND *Row = KindOf(Fields.at(0));
  if (Row == nullptr) {
    return "\"" + Fields[0] + "\" is no kind of boot/LogItems.h";
  }
  std::vector<std::string> Format = Words(Row->Format);
  if (Fields.size() != Format.size() + 1) {
    return Fields[0] + ": " + std::to_string(Fields.size() - 1) + " fields, where \"" +
           Row->Format + "\" names " + std::to_string(Format.size());
  }
  for (size_t Index = 0; Index < Format.size(); Index++) {
    if (!Takes(Format[Index], Fields[Index + 1])) {
      return Fields[0] + ": field " + std::to_string(Index + 1) + " is \"" + Fields[Index + 1] +
             "\", where \"" + Row->Format + "\" has " + Format[Index];
    }
  }
  return "";
}

// The items written back as the boot programs and init print them: the line, the bytes as hex
// lines of BOOT_LOG_HEX_BYTES_PER_LINE bytes, init's base64 lines as they came.
std::vector<std::string> WrittenBack(const BootLog &Log) {
  std::vector<std::string> Lines;
  for (const Item &Each : Log.Items) {
    std::string Line = BOOT_LOG_ITEM_START;
    for (size_t Index = 0; Index < Each.Fields.size(); Index++) {
      Line += (Index == 0 ? "" : " ") + Each.Fields[Index];
    }
    Lines.push_back(Line);
    for (size_t Row = 0; Row < Each.Blob.size(); Row += BOOT_LOG_HEX_BYTES_PER_LINE) {
      Line = BOOT_LOG_HEX_START;
      for (size_t At = Row; At < Row + BOOT_LOG_HEX_BYTES_PER_LINE && At < Each.Blob.size();
           At++) {
        char Digits[3];
        std::snprintf(Digits, sizeof(Digits), "%02X", Each.Blob[At]);
        Line += Digits;
      }
      Lines.push_back(Line);
    }
    for (const auto &[Number, Text] : Each.Base64) {
      Lines.push_back(BOOT_LOG_BASE64_START + Text);
    }
  }
  return Lines;
}

// A log's lines as the console printed them from their "@@", markers left out: what the items
// were printed as.
std::vector<std::string> PrintedItemLines(const std::string &Text) {
  std::vector<std::string> Lines;
  std::istringstream Stream(Text);
  for (std::string Line; std::getline(Stream, Line);) {
    Line.erase(std::remove(Line.begin(), Line.end(), '\r'), Line.end());
    size_t At = Line.find("@@");
    if (At == std::string::npos) {
      continue;
    }
    Line = Line.substr(At);
    if (!IsMarker(Line)) {
      Lines.push_back(Line);
    }
  }
  return Lines;
}

std::string Joined(const std::vector<std::string> &Lines) {
  std::string Out;
  for (const std::string &Line : Lines) {
    Out += Line + "\n";
  }
  return Out;
}

BootLog ReadText(const std::string &Text, const std::string &Name) {
  std::istringstream Stream(Text);
  return bootcheck::ReadLog(Stream, Name);
}

// Each log of tests/data read, written back in the table's formats and read again: the same
// items, fields, bytes and markers, and the lines written back are the lines the boot printed.
// Every item is a kind of the table, with the fields its format names and bytes only where the
// table says bytes follow; and the logs hold every kind of the table between them, so a row no
// boot prints shows here.
TEST(LogVocabulary, TheLogsOfTestsDataRoundTripThroughTheTable) {
  std::vector<fs::path> Logs = DataLogs();
  ASSERT_FALSE(Logs.empty());
  std::set<std::string> Seen;
  for (const fs::path &Path : Logs) {
    SCOPED_TRACE(Path.filename().string());
    std::string Text = ReadText(Path);
    BootLog First = bootcheck::ReadLog(Path.string());
    ASSERT_FALSE(First.Items.empty());
    for (const Item &Each : First.Items) {
      ASSERT_FALSE(Each.Fields.empty()) << "line " << Each.LineNumber;
      Seen.insert(Each.Fields[0]);
      EXPECT_EQ(FormatFault(Each.Fields), "") << "line " << Each.LineNumber;
      if (const BOOT_LOG_KIND *Row = KindOf(Each.Fields[0])) {
        EXPECT_TRUE(Each.Blob.empty() || Row->After == BootLogHex) << "line " << Each.LineNumber;
        EXPECT_TRUE(Each.Base64.empty() || Row->After == BootLogBase64)
            << "line " << Each.LineNumber;
      }
    }

    std::vector<std::string> Lines = WrittenBack(First);
    EXPECT_EQ(Joined(Lines), Joined(PrintedItemLines(Text)));
    std::string Again;
    for (const char *Marker : {BOOT_LOG_LOADER, BOOT_LOG_BEGIN, BOOT_LOG_END, BOOT_LOG_LOADER_END}) {
      bool Has = (Marker == BOOT_LOG_LOADER && First.Loader) ||
                 (Marker == BOOT_LOG_BEGIN && First.Begin) ||
                 (Marker == BOOT_LOG_END && First.End) ||
                 (Marker == BOOT_LOG_LOADER_END && First.LoaderEnd);
      if (Has) {
        Again += std::string(Marker) + "\r\n";
      }
    }
    Again += Joined(Lines);
    BootLog Second = ReadText(Again, "written back");
    EXPECT_EQ(Second.Loader, First.Loader);
    EXPECT_EQ(Second.LoaderEnd, First.LoaderEnd);
    EXPECT_EQ(Second.Begin, First.Begin);
    EXPECT_EQ(Second.End, First.End);
    ASSERT_EQ(Second.Items.size(), First.Items.size());
    for (size_t Index = 0; Index < First.Items.size(); Index++) {
      const Item &A = First.Items[Index], &B = Second.Items[Index];
      EXPECT_EQ(B.Fields, A.Fields) << "item " << Index;
      EXPECT_EQ(B.Blob, A.Blob) << "item " << Index;
      ASSERT_EQ(B.Base64.size(), A.Base64.size()) << "item " << Index;
      for (size_t Line = 0; Line < A.Base64.size(); Line++) {
        EXPECT_EQ(B.Base64[Line].second, A.Base64[Line].second) << "item " << Index;
      }
    }
  }
  std::vector<std::string> Unseen;
  for (const BOOT_LOG_KIND &Row : BOOT_LOG_KINDS) {
    if (Seen.count(Row.Kind) == 0) {
      Unseen.push_back(Row.Kind);
    }
  }
  EXPECT_THAT(Unseen, ::testing::IsEmpty()) << "kinds no log of tests/data holds";
}

// The format check itself, on lines that break it: it must refuse each.
TEST(LogVocabulary, AFormatRefusesWhatItDoesNotName) {
  struct Case {
    const char *Line;
    const char *Fault;
  };
  const Case kCases[] = {
      {"smbios 0000000000000000 3 0", "\"smbios\" is no kind"},
      {"record 0005 1", "record: 2 fields, where \"HANDLE TYPE OURS\" names 3"},
      {"image driver load 0 1 begin 0 2", "field 5 is \"begin\""},
      {"os-file dmi-id bios_vendor missing", ""},
      {"os-end now", "os-end: 1 fields"},
  };
  for (const Case &Each : kCases) {
    std::string Fault = FormatFault(Words(Each.Line));
    if (*Each.Fault == 0) {
      EXPECT_EQ(Fault, "") << Each.Line;
    } else {
      EXPECT_THAT(Fault, ::testing::HasSubstr(Each.Fault)) << Each.Line;
    }
  }
}

// init's echo lines: each item it prints is one of the table's init rows, with the fields the
// row's format names (a "$..." word, or "$(...)", is a value), and it prints every such row;
// its base64 lines start as the table's do.
TEST(LogVocabulary, InitPrintsTheTablesItems) {
  std::string Script = ReadText(kSource / "boot" / "os" / "init");
  ASSERT_FALSE(Script.empty());
  std::set<std::string> Printed;
  std::regex Echo(R"re(echo "@@ ([^"]*)")re");
  for (std::sregex_iterator It(Script.begin(), Script.end(), Echo), End; It != End; ++It) {
    std::string Line = std::regex_replace((*It)[1].str(), std::regex(R"(\$\([^)]*\))"), "$X");
    std::vector<std::string> Fields = Words(Line);
    // A shell value stands for a value: give each the first choice of its place.
    const BOOT_LOG_KIND *Row = KindOf(Fields.at(0));
    ASSERT_NE(Row, nullptr) << "init prints \"" << Fields[0] << "\"";
    EXPECT_STREQ(Row->Writer, "init") << Fields[0];
    std::vector<std::string> Format = Words(Row->Format);
    for (size_t Index = 1; Index < Fields.size() && Index <= Format.size(); Index++) {
      if (Fields[Index][0] == '$') {
        Fields[Index] = Format[Index - 1].substr(0, Format[Index - 1].find('|'));
      }
    }
    EXPECT_EQ(FormatFault(Fields), "") << (*It)[0];
    Printed.insert(Fields[0]);
  }
  for (const BOOT_LOG_KIND &Row : BOOT_LOG_KINDS) {
    if (std::string(Row.Writer) == "init") {
      EXPECT_EQ(Printed.count(Row.Kind), 1u) << "init never prints " << Row.Kind;
    }
  }
  EXPECT_THAT(Script, ::testing::HasSubstr(std::string("s/^/") + BOOT_LOG_BASE64_START + "/"));
}

// What the scripts that boot and check read of a log, and what the tests write as logs, are
// the table's: every "@@" marker and kind they name, and the kinds boot-dispatch.sh picks with
// its lines and driver_path.
TEST(LogVocabulary, TheScriptsAndTestsNameOnlyTheTablesItems) {
  std::vector<fs::path> Files = {kSource / "boot" / "run-qemu.sh",
                                 kSource / "boot" / "load-by-hand.sh"};
  for (const char *Folder : {"tests", "tests/lib"}) {
    for (const fs::directory_entry &Entry : fs::directory_iterator(kSource / Folder)) {
      std::string Extension = Entry.path().extension().string();
      if (Extension == ".sh" || Extension == ".cpp") {
        Files.push_back(Entry.path());
      }
    }
  }
  const std::regex Named(R"re(@@([A-Z][A-Z-]*)|@@ ([a-z][a-z-]*)|lines "[^"]*" ([a-z][a-z-]*)|\$1 == "@@" && \$2 == "([a-z][a-z-]*)")re");
  size_t Names = 0;
  for (const fs::path &Path : Files) {
    if (Path.filename() == "LogVocabularyTest.cpp") {
      continue;
    }
    std::string Text = ReadText(Path);
    for (std::sregex_iterator It(Text.begin(), Text.end(), Named), End; It != End; ++It) {
      const std::smatch &Match = *It;
      std::string Whole = Match[0].str();
      bool Known;
      if (Match[1].matched) {
        Known = IsMarker(Whole);
      } else {
        std::string Kind = Match[2].matched   ? Match[2].str()
                           : Match[3].matched ? Match[3].str()
                                              : Match[4].str();
        Known = KindOf(Kind) != nullptr;
      }
      Names++;
      EXPECT_TRUE(Known) << Path.filename().string() << ": " << Whole;
    }
  }
  EXPECT_GT(Names, 0u);
}

// The programs that print the log and boot-check, which reads it, state no item or marker of
// their own: their words come from the table (comments aside).
TEST(LogVocabulary, TheBootProgramsAndBootCheckTakeTheirWordsFromTheTable) {
  std::vector<std::string> Found;
  for (const char *Folder : {"boot", "tools/boot-check"}) {
    for (const fs::directory_entry &Entry : fs::directory_iterator(kSource / Folder)) {
      std::string Extension = Entry.path().extension().string();
      if ((Extension != ".cpp" && Extension != ".h") || Entry.path().filename() == "LogItems.h") {
        continue;
      }
      std::istringstream Lines(ReadText(Entry.path()));
      size_t Number = 0;
      for (std::string Line; std::getline(Lines, Line);) {
        Number++;
        std::string Code = Line.substr(0, Line.find("//"));
        if (Code.find("\"@@") != std::string::npos) {
          Found.push_back(std::string(Folder) + "/" + Entry.path().filename().string() + ":" +
                          std::to_string(Number) + ": " + Line);
        }
      }
    }
  }
  EXPECT_THAT(Found, ::testing::IsEmpty());
}

}  // namespace
}  // namespace host::testing
