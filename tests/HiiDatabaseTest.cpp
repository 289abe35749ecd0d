// The host firmware's HII database: what it refuses to register, and how its protocol slots
// answer, as the firmware's HII driver does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "firmware/BaseLib.h"
#include "host/firmware/HiiDatabase.h"
#include "tests/HostFixture.h"

namespace host::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// In memory the integer fields are stored low byte first, so this GUID begins F4 F3 F2 F1. It is
// the higher of the two, which the registration order test relies on.
constexpr EFI_GUID kFirstGuid = {
    0xF1F2F3F4, 0xF5F6, 0xF7F8, {0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF, 0x01}};
// All sixteen bytes differ, so a field written in the wrong place or byte order shows up in the
// expected bytes of the builder test.
constexpr EFI_GUID kSecondGuid = {
    0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};

// English has two strings and French one, so string 2 exists in the list but not in every
// language. The GetString cases need that difference to tell a missing ID from a missing
// translation.
const HiiPackageList kValid = {
    kFirstGuid, {{"en-US", {u"Alpha", u"Beta"}}, {"fr-FR", {u"Alpha-fr"}}}};

// Copying with memcpy allows any offset, aligned or not; a cast pointer would not. The caller must
// leave four bytes at Offset.
uint32_t U32At(const std::vector<uint8_t> &Bytes, size_t Offset) {
  uint32_t Value;
  std::memcpy(&Value, Bytes.data() + Offset, sizeof(Value));
  return Value;
}

void PutU32(std::vector<uint8_t> &Bytes, size_t Offset, uint32_t Value) {
  std::memcpy(Bytes.data() + Offset, &Value, sizeof(Value));
}

// A negative Delta wraps when cast and the unsigned sum wraps back, so -1 subtracts one. On a
// package header this changes the length in the low 24 bits and leaves the type in the top byte,
// as long as nothing carries over: 0x04000039 becomes 0x04000038.
void AddToU32(std::vector<uint8_t> &Bytes, size_t Offset, int32_t Delta) {
  PutU32(Bytes, Offset, U32At(Bytes, Offset) + static_cast<uint32_t>(Delta));
}

// A list around packages written by hand: header, the packages, the end package.
std::vector<uint8_t> WrapInList(const EFI_GUID &Guid, const std::vector<uint8_t> &Packages) {
  // The list header is 20 bytes: the GUID in the first 16 and the total length in the last four,
  // which stay zero until the list is complete.
  std::vector<uint8_t> List(20);
  std::memcpy(List.data(), &Guid, sizeof(Guid));
  List.insert(List.end(), Packages.begin(), Packages.end());
  for (uint8_t Byte : Hex("04 00 00 DF")) {
    List.push_back(Byte);
  }
  // The length covers the header and the end package too, so it can be written only now. Eight
  // bytes of packages give 20 + 8 + 4 = 32.
  PutU32(List, 16, static_cast<uint32_t>(List.size()));
  return List;
}

TEST(HiiBuilderTest, WritesTheStringPackageAndListLayout) {
  // The strings begin after 4 + 4 + 4 bytes of header fields, a 32-byte window, a 2-byte name and
  // the 3 bytes of "en" with its NUL: 49, or 0x31. The text block takes 7 bytes and the end block
  // 1, which makes 57, or 0x39.
  const std::string Package =
      "39 00 00 04  31 00 00 00  31 00 00 00"  // 57 bytes, strings; HdrSize = StringInfoOffset
      "00000000000000000000000000000000 00000000000000000000000000000000"  // LanguageWindow
      "01 00  65 6E 00"                         // LanguageName, "en"
      "14 48 00 69 00 00 00  00";               // u"Hi", end block
  EXPECT_EQ(BuildStringPackage({"en", {u"Hi"}}), Hex(Package));
  // The same package inside a list: 20 bytes of header, 57 of package and 4 of end package are 81,
  // or 0x51.
  EXPECT_EQ(BuildPackageList({kSecondGuid, {{"en", {u"Hi"}}}}),
            Hex("04030201 0605 0807 090A0B0C0D0E0F10  51 00 00 00" + Package + "04 00 00 DF"));
}

// Offsets of kValid's parts as BuildPackageList lays them out.
struct Layout {
  // Members are initialized in the order they are declared and each uses the ones before it, so
  // they must not be reordered. For kValid the packages are 77 and 72 bytes long, which puts
  // Second at 97, End at 169 and the end of the whole list at 173.
  size_t First = 20;
  size_t FirstLength = BuildStringPackage(kValid.Packages[0]).size();
  size_t Second = First + FirstLength;
  size_t SecondLength = BuildStringPackage(kValid.Packages[1]).size();
  size_t End = Second + SecondLength;
};

TEST(HiiParserTest, RefusesEachMalformedListAndRegistersNothing) {
  const Layout At;
  // The language follows 46 fixed bytes of the package: three 4-byte fields, the 32-byte window
  // and the 2-byte language name.
  const size_t Language = At.First + 46;  // "en-US"
  // "en-US" and its NUL take six bytes, and the first string block comes straight after them.
  const size_t FirstBlock = Language + 6;
  // Corrupt edits a copy of the valid list, and Reason is a part of the message expected for it.
  // Where a change would also upset a length, the case corrects that length, so the refusal comes
  // from the fault the row names.
  struct Case {
    const char *Name;
    std::function<void(std::vector<uint8_t> &)> Corrupt;
    const char *Reason;
  } Cases[] = {
      {"cut one byte short of its length", [](auto &List) { List.pop_back(); }, "truncated"},
      {"cut inside its header", [](auto &List) { List.resize(12); }, "header takes 20"},
      {"list length short of the packages", [](auto &List) { AddToU32(List, 16, -2); },
       "do not add up"},
      {"list length beyond the end package",
       [](auto &List) {
         // The length and the buffer grow by the same four bytes, so the list is not truncated;
         // what is left to refuse is the data after the end package.
         AddToU32(List, 16, 4);
         List.resize(List.size() + 4);
       },
       "follow the end package"},
      {"package running past the list", [&](auto &List) { AddToU32(List, At.Second, 8); },
       "runs past the end of the list"},
      {"package shorter than its own header",
       [&](auto &List) { PutU32(List, At.First, 0x04000002); }, "less than its own header"},
      {"no end package",
       [&](auto &List) {
         // Cutting at End removes just the 4-byte end package, and the list length drops by 4 to
         // match.
         List.resize(At.End);
         AddToU32(List, 16, -4);
       },
       "no end package"},
      {"no end block",
       [&](auto &List) {
         // The byte before End is the end block of the second package. Both length fields lie
         // ahead of it, so their offsets still hold after the erase, and each is lowered by one to
         // keep the sums right.
         List.erase(List.begin() + static_cast<ptrdiff_t>(At.End - 1));
         AddToU32(List, At.Second, -1);
         AddToU32(List, 16, -1);
       },
       "without an end block"},
      {"unterminated language", [&](auto &List) { List[Language + 5] = 'X'; }, "not terminated"},
      {"language holding the separator", [&](auto &List) { List[Language + 2] = ';'; },
       "no language code has"},
      {"HdrSize beyond the package",
       [&](auto &List) { PutU32(List, At.First + 4, static_cast<uint32_t>(At.FirstLength + 1)); },
       "HdrSize"},
      {"StringInfoOffset inside the header", [&](auto &List) { PutU32(List, At.First + 8, 40); },
       "StringInfoOffset 40"},
      {"string running past its package",
       [&](auto &List) {
         // The last string's NUL and the end block become text.
         std::fill(List.begin() + static_cast<ptrdiff_t>(At.End - 3),
                   List.begin() + static_cast<ptrdiff_t>(At.End), 0x41);
       },
       "runs past the end of the package"},
      {"unsupported block type", [&](auto &List) { List[FirstBlock] = 0x15; },
       "this firmware knows only"},
  };

  // All rows share one database, so the check for no handles after the loop shows that none of the
  // refused lists was kept.
  HiiDatabase Database;
  const std::vector<uint8_t> Valid = BuildPackageList(kValid);
  // These two checks tie the computed offsets to the bytes the builder really made. If the layout
  // moved, the rows below would corrupt the wrong places and could be refused for other reasons.
  ASSERT_EQ(Valid.size(), At.End + 4);
  ASSERT_EQ(Valid[FirstBlock], EFI_HII_SIBT_STRING_UCS2);
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Name);
    std::vector<uint8_t> List = Valid;
    Row.Corrupt(List);
    EFI_HII_HANDLE Handle = nullptr;
    std::string Why;
    EXPECT_EQ(Database.NewPackageList(List.data(), List.size(), &Handle, &Why),
              EFI_INVALID_PARAMETER);
    // The status is the same for every row, so the message is what shows that the intended check
    // refused the list.
    EXPECT_THAT(Why, HasSubstr(Row.Reason));
    EXPECT_EQ(Handle, nullptr);
  }
  EFI_HII_HANDLE Handle = nullptr;
  EXPECT_EQ(Database.NewPackageList(nullptr, 100, &Handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Database.NewPackageList(Valid.data(), Valid.size(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Database.Handles().empty());

  // The message starts out filled to prove that a successful registration clears it, instead of
  // leaving the text of an earlier refusal.
  std::string Why = "stale";
  ASSERT_EQ(Database.NewPackageList(Valid.data(), Valid.size(), &Handle, &Why), EFI_SUCCESS);
  EXPECT_EQ(Why, "");
  EXPECT_THAT(Database.Handles(), ElementsAre(Handle));
  // The same list that was corrupted above registers when untouched, and its parsed form is
  // compared with kValid, from which the bytes were built.
  const HiiPackageList *Found = Database.Find(Handle);
  ASSERT_NE(Found, nullptr);
  EXPECT_TRUE(CompareGuid(Found->Guid, kFirstGuid));
  ASSERT_EQ(Found->Packages.size(), 2u);
  EXPECT_EQ(Found->Packages[0].Language, "en-US");
  EXPECT_EQ(Found->Packages[0].Strings, kValid.Packages[0].Strings);
  EXPECT_EQ(Found->Packages[1].Language, "fr-FR");
  EXPECT_EQ(Found->Packages[1].Strings, kValid.Packages[1].Strings);
}

// OVMF refuses a list holding two string packages of one language, whatever their case, with
// EFI_UNSUPPORTED.
TEST(HiiParserTest, ALanguageTwiceInOneListIsRefused) {
  const struct Case {
    const char *Second;
    EFI_STATUS Expected;
  } Cases[] = {
      {"en-US", EFI_UNSUPPORTED},
      {"EN-us", EFI_UNSUPPORTED},
      {"en-GB", EFI_SUCCESS},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Second);
    // A new database for each row makes the expected handle count exactly 1 or 0.
    HiiDatabase Database;
    // The French package between the two shows that the check is not limited to neighbours. The
    // message counts packages from 1, so the clash is between packages 1 and 3.
    const std::vector<uint8_t> List =
        BuildPackageList({kFirstGuid, {{"en-US", {u"A"}}, {"fr-FR", {}}, {Row.Second, {u"B"}}}});
    EFI_HII_HANDLE Handle = nullptr;
    std::string Why;
    EXPECT_EQ(Database.NewPackageList(List.data(), List.size(), &Handle, &Why), Row.Expected);
    EXPECT_EQ(Database.Handles().size(), Row.Expected == EFI_SUCCESS ? 1u : 0u);
    if (Row.Expected != EFI_SUCCESS) {
      EXPECT_THAT(Why, HasSubstr("string packages 1 and 3"));
    }
  }
}

TEST(HiiParserTest, SkipBlocksAdvanceTheStringIdsAndOtherPackagesAreKept) {
  // A package built without strings holds its header and an end block. The end block has to come
  // off, since blocks after it would not be read as strings.
  std::vector<uint8_t> Strings = BuildStringPackage({"en", {}});
  Strings.pop_back();  // its end block, after the blocks below
  for (uint8_t Byte : Hex("14 41 00 00 00  21 02  14 42 00 00 00  22 00 01  14 43 00 00 00  00")) {
    Strings.push_back(Byte);
  }
  // The header is written again because the builder's length no longer fits: 49 bytes of header
  // and 21 of blocks are 70, so it becomes 0x04000046, length below and package type in the top
  // byte.
  PutU32(Strings, 0, static_cast<uint32_t>(Strings.size()) | 0x04000000);
  // A forms package: nothing the string services read, kept as it is.
  std::vector<uint8_t> Packages = Hex("08 00 00 02  AA BB CC DD");
  // The forms package goes first, so the parser has to step over it by its length to find the
  // strings.
  Packages.insert(Packages.end(), Strings.begin(), Strings.end());
  std::vector<uint8_t> List = WrapInList(kSecondGuid, Packages);

  HiiDatabase Database;
  EFI_HII_HANDLE Handle = nullptr;
  std::string Why;
  ASSERT_EQ(Database.NewPackageList(List.data(), List.size(), &Handle, &Why), EFI_SUCCESS) << Why;
  // "A" is string 1, a skip of 2 uses up IDs 2 and 3, and "B" is 4. A skip of 256 then covers 5 to
  // 260, so "C" is 261. Both ends of each gap are asked, and the ID after the last string too.
  struct Case {
    EFI_STRING_ID Id;
    EFI_STATUS Expected;
    std::u16string Text;
  } Cases[] = {
      {1, EFI_SUCCESS, u"A"},   {2, EFI_NOT_FOUND, u""},   {3, EFI_NOT_FOUND, u""},
      {4, EFI_SUCCESS, u"B"},   {5, EFI_NOT_FOUND, u""},   {260, EFI_NOT_FOUND, u""},
      {261, EFI_SUCCESS, u"C"}, {262, EFI_NOT_FOUND, u""},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Id);
    CHAR16 Buffer[4] = {0xAFAF, 0xAFAF, 0xAFAF, 0xAFAF};
    UINTN Size = sizeof(Buffer);
    EXPECT_EQ(Database.GetString("en", Handle, Row.Id, Buffer, &Size), Row.Expected);
    if (Row.Expected == EFI_SUCCESS) {
      EXPECT_EQ(Size, 4u);
      // One character and its NUL are four bytes, or two units, and the terminator is part of what
      // is compared.
      EXPECT_EQ(std::u16string(Buffer, Size / 2), Row.Text + u'\0');
    }
  }
  // An empty buffer asks for the size first. The export must then equal the registered bytes
  // exactly, with the forms package and the skip blocks as they were and not rebuilt from the
  // parsed strings.
  UINTN Size = 0;
  EXPECT_EQ(Database.ExportPackageLists(Handle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> Exported(Size);
  ASSERT_EQ(Database.ExportPackageLists(Handle, &Size, Exported.data()), EFI_SUCCESS);
  EXPECT_EQ(Exported, List);
}

// ---------------------------------------------------------------------------------------------
// Through the installed protocols, as the driver calls them.

class HiiProtocolTest : public HostTest {
 protected:
  // The base fixture is set up first because the steps after it use Firmware. A protocol that is
  // not found ends the setup, so the tests do not run with a null interface.
  void SetUp() override {
    HostTest::SetUp();
    Firmware->BindDriverGlobals();
    ASSERT_EQ(LocateProtocolInterface(gEfiHiiDatabaseProtocolGuid, &Database), EFI_SUCCESS);
    ASSERT_EQ(LocateProtocolInterface(gEfiHiiStringProtocolGuid, &Strings), EFI_SUCCESS);
  }
  // Registers a copy of List from pool memory, as the driver hands lists over, from a driver
  // handle of its own (as each list came from another driver).
  EFI_HII_HANDLE Register(const std::vector<uint8_t> &List) {
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ(RegisterFrom(Firmware->CreateHandle(), List, &Handle), EFI_SUCCESS);
    return Handle;
  }
  EFI_STATUS RegisterFrom(EFI_HANDLE DriverHandle, const std::vector<uint8_t> &List,
                          EFI_HII_HANDLE *Handle) {
    // The copy is freed right after the call, whether it was accepted or refused, so a database
    // that kept the caller's pointer would show damaged lists in later exports.
    auto *Pool = static_cast<EFI_HII_PACKAGE_LIST_HEADER *>(
        AllocateCopyPool(List.size(), List.data()));
    EFI_STATUS Status = Database->NewPackageList(Database, Pool, DriverHandle, Handle);
    FreePool(Pool);
    return Status;
  }
  // Asks for the size, then for the handles. The first call must find something, so this helper
  // does not suit a type without lists, which is answered with EFI_NOT_FOUND instead.
  std::vector<EFI_HII_HANDLE> List(UINT8 Type) {
    UINTN Size = 0;
    EXPECT_EQ(Database->ListPackageLists(Database, Type, nullptr, &Size, nullptr),
              EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(Size % sizeof(EFI_HII_HANDLE), 0u);
    // Room to spare: the size comes back as what was written.
    std::vector<EFI_HII_HANDLE> Handles(Size / sizeof(EFI_HII_HANDLE) + 2);
    // Needed keeps the first answer while Size is raised to the larger buffer. With three lists
    // and 8-byte handles, 24 goes up to 40 and must come back as 24; the resize below then drops
    // the two unused entries.
    UINTN Needed = Size;
    Size = Handles.size() * sizeof(EFI_HII_HANDLE);
    EXPECT_EQ(Database->ListPackageLists(Database, Type, nullptr, &Size, Handles.data()),
              EFI_SUCCESS);
    EXPECT_EQ(Size, Needed);
    Handles.resize(Size / sizeof(EFI_HII_HANDLE));
    return Handles;
  }
  // A null Handle exports every registered list one after the other. The buffer is exactly as
  // large as the first call asked for, so the second must succeed without spare room.
  std::vector<uint8_t> Export(EFI_HII_HANDLE Handle) {
    UINTN Size = 0;
    EXPECT_EQ(Database->ExportPackageLists(Database, Handle, &Size, nullptr),
              EFI_BUFFER_TOO_SMALL);
    std::vector<uint8_t> Bytes(Size);
    EXPECT_EQ(Database->ExportPackageLists(
                  Database, Handle, &Size,
                  reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Bytes.data())),
              EFI_SUCCESS);
    EXPECT_EQ(Size, Bytes.size());
    return Bytes;
  }

  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  EFI_HII_STRING_PROTOCOL *Strings = nullptr;
};

// As OVMF: one list of a GUID from one driver handle, the NULL handle counting as one; another
// driver may register a list of the same GUID. The refusal is the firmware's answer, not a fault
// of the caller's.
TEST_F(HiiProtocolTest, ADriverHandleRegistersOneListOfAGuid) {
  const std::vector<uint8_t> Valid = BuildPackageList(kValid);
  const EFI_HANDLE Driver = Firmware->CreateHandle();
  // Each owner registers once and is refused the second time. The NULL handle's first list is
  // accepted although the driver handle already has one of the same GUID.
  for (EFI_HANDLE Owner : {Driver, EFI_HANDLE{nullptr}}) {
    SCOPED_TRACE(Owner == nullptr ? "the NULL handle" : "a driver handle");
    EFI_HII_HANDLE First = nullptr, Again = nullptr;
    ASSERT_EQ(RegisterFrom(Owner, Valid, &First), EFI_SUCCESS);
    EXPECT_EQ(RegisterFrom(Owner, Valid, &Again), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Again, nullptr);
  }
  EFI_HII_HANDLE Other = nullptr;
  EXPECT_EQ(RegisterFrom(Firmware->CreateHandle(), Valid, &Other), EFI_SUCCESS);
  // One list each from the driver handle, the NULL handle and the other driver; the two refused
  // attempts add none.
  EXPECT_THAT(List(EFI_HII_PACKAGE_TYPE_ALL), ::testing::SizeIs(3));
  EXPECT_THAT(Firmware->Errors(), ::testing::IsEmpty());
}

TEST_F(HiiProtocolTest, ListsAndExportsInRegistrationOrder) {
  // The later list has the lower GUID, so neither GUID order nor chance gives the right answer.
  const std::vector<uint8_t> First = BuildPackageList(kValid);
  const std::vector<uint8_t> Second =
      BuildPackageList({kSecondGuid, {{"en-US", {u"Second's alpha"}}}});
  // This list shares its GUID with Second but has no string package, so the lists by type must
  // tell them apart by content.
  const std::vector<uint8_t> Forms = WrapInList(kSecondGuid, Hex("08 00 00 02  AA BB CC DD"));
  EFI_HII_HANDLE FirstHandle = Register(First);
  EFI_HII_HANDLE SecondHandle = Register(Second);
  EFI_HII_HANDLE FormsHandle = Register(Forms);

  EXPECT_THAT(List(EFI_HII_PACKAGE_TYPE_ALL), ElementsAre(FirstHandle, SecondHandle, FormsHandle));
  EXPECT_THAT(List(EFI_HII_PACKAGE_STRINGS), ElementsAre(FirstHandle, SecondHandle));
  EXPECT_THAT(List(0x02), ElementsAre(FormsHandle));
  UINTN Size = 0;
  // A type that no list contains is reported as not found, not as a size of zero.
  EXPECT_EQ(Database->ListPackageLists(Database, 0x05, nullptr, &Size, nullptr), EFI_NOT_FOUND);

  // The registered copies outlive the pool buffers they came from.
  EXPECT_EQ(Export(SecondHandle), Second);
  // The export of everything is the complete lists back to back, each with its own header and end
  // package.
  std::vector<uint8_t> All = First;
  All.insert(All.end(), Second.begin(), Second.end());
  All.insert(All.end(), Forms.begin(), Forms.end());
  EXPECT_EQ(Export(nullptr), All);
  // The address of a local variable is a valid pointer that was never given out as a handle, so
  // the database must refuse it by lookup.
  int NotAHandle = 0;
  Size = 0;
  EXPECT_EQ(Database->ExportPackageLists(Database, &NotAHandle, &Size, nullptr), EFI_NOT_FOUND);

  // The same ID in each list answers from the list asked.
  CHAR16 Text[32];
  Size = sizeof(Text);
  ASSERT_EQ(Strings->GetString(Strings, "en-US", SecondHandle, 1, Text, &Size, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Text, Size / 2), std::u16string(u"Second's alpha") + u'\0');
  ExpectCleanFirmware(*Firmware);
}

TEST_F(HiiProtocolTest, GetLanguagesLeavesTheSizeAsOvmfDoes) {
  EFI_HII_HANDLE Handle = Register(BuildPackageList(kValid));
  UINTN Size = 0;
  EXPECT_EQ(Strings->GetLanguages(Strings, Handle, nullptr, &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, sizeof("en-US;fr-FR"));
  CHAR8 Text[64];
  // sizeof counts the NUL, so the text needs 12 bytes. Offering 11 tests the boundary, where the
  // letters fit but the terminator does not.
  Size = sizeof("en-US;fr-FR") - 1;
  EXPECT_EQ(Strings->GetLanguages(Strings, Handle, Text, &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, sizeof("en-US;fr-FR"));

  // OVMF answers a generous buffer without a word about the length: it must be measured.
  std::memset(Text, 0xAF, sizeof(Text));
  Size = sizeof(Text);
  EXPECT_EQ(Strings->GetLanguages(Strings, Handle, Text, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, sizeof(Text));
  // Taking 12 bytes from the buffer includes the terminator. The fill of 0xAF would show if it had
  // not been written.
  EXPECT_EQ(std::string(Text, sizeof("en-US;fr-FR")), std::string("en-US;fr-FR") + '\0');

  int NotAHandle = 0;
  EXPECT_EQ(Strings->GetLanguages(Strings, &NotAHandle, Text, &Size), EFI_NOT_FOUND);
  ExpectCleanFirmware(*Firmware);
}

TEST_F(HiiProtocolTest, GetStringMatchesTheWholeLanguageIgnoringCase) {
  EFI_HII_HANDLE Handle = Register(BuildPackageList(kValid));
  // "en" and "en-US-x" show that neither a shorter nor a longer code matches. An ID that another
  // language has gives EFI_INVALID_LANGUAGE, while an ID that no package has gives EFI_NOT_FOUND.
  struct Case {
    const char *Language;
    EFI_STRING_ID Id;
    EFI_STATUS Expected;
    std::u16string Text;
  } Cases[] = {
      {"en-US", 2, EFI_SUCCESS, u"Beta"},
      {"EN-us", 2, EFI_SUCCESS, u"Beta"},
      {"fr-fr", 1, EFI_SUCCESS, u"Alpha-fr"},
      {"en", 1, EFI_INVALID_LANGUAGE, u""},
      {"en-US-x", 1, EFI_INVALID_LANGUAGE, u""},
      // String 2 is en-US's only; string 3 is no package's.
      {"fr-FR", 2, EFI_INVALID_LANGUAGE, u""},
      {"fr-FR", 3, EFI_NOT_FOUND, u""},
      {"en-US", 3, EFI_NOT_FOUND, u""},
      {"en-US", 0, EFI_NOT_FOUND, u""},
  };
  // Holds the language of every call in order, to be compared with what the firmware recorded. A
  // successful row adds two entries, for the size and for the text, and a failing row adds one.
  std::vector<std::string> Asked;
  for (const Case &Row : Cases) {
    SCOPED_TRACE(std::string(Row.Language) + " #" + std::to_string(Row.Id));
    UINTN Size = 0;
    EFI_STATUS First = Strings->GetString(Strings, Row.Language, Handle, Row.Id, nullptr, &Size,
                                          nullptr);
    Asked.push_back(Row.Language);
    if (Row.Expected != EFI_SUCCESS) {
      // A missing string or language is reported even though the buffer size is zero, so it takes
      // precedence over EFI_BUFFER_TOO_SMALL.
      EXPECT_EQ(First, Row.Expected);
      continue;
    }
    EXPECT_EQ(First, EFI_BUFFER_TOO_SMALL);
    // The size is in bytes and includes the NUL: "Beta" needs (4 + 1) * 2 = 10.
    ASSERT_EQ(Size, (Row.Text.size() + 1) * sizeof(CHAR16));
    std::vector<CHAR16> Text(Size / sizeof(CHAR16), 0xAFAF);
    // The pointer starts out as something other than null, so the check below shows that GetString
    // cleared it. It is not meant to be read through.
    EFI_FONT_INFO *FontInfo = reinterpret_cast<EFI_FONT_INFO *>(&Text);
    EXPECT_EQ(Strings->GetString(Strings, Row.Language, Handle, Row.Id, Text.data(), &Size,
                                 &FontInfo),
              EFI_SUCCESS);
    Asked.push_back(Row.Language);
    EXPECT_EQ(Size, Text.size() * sizeof(CHAR16));
    EXPECT_EQ(std::u16string(Text.begin(), Text.end()), Row.Text + u'\0');
    EXPECT_EQ(FontInfo, nullptr);
  }
  std::vector<std::string> Recorded;
  for (const HiiDatabase::StringRequest &Request : Firmware->Hii().StringRequests()) {
    EXPECT_EQ(Request.Handle, Handle);
    Recorded.push_back(Request.Language);
  }
  // The requests are recorded with the caller's own spelling, so "EN-us" stays as asked and failed
  // requests are in the list too.
  EXPECT_EQ(Recorded, Asked);
  ExpectCleanFirmware(*Firmware);
}

TEST_F(HiiProtocolTest, FaultsAreInjectedByServiceName) {
  const std::vector<uint8_t> List = BuildPackageList(kValid);
  EFI_HII_HANDLE Handle = Register(List);
  // This copy stays allocated for the whole table, because the NewPackageList row passes it in
  // twice.
  auto *Pool =
      static_cast<EFI_HII_PACKAGE_LIST_HEADER *>(AllocateCopyPool(List.size(), List.data()));
  struct Case {
    const char *Service;
    std::function<EFI_STATUS()> Call;
  } Cases[] = {
      {"HiiDatabase.NewPackageList",
       [&] {
         // The list is offered under the NULL handle. The one registered above belongs to a handle
         // of its own, so the second call is not refused as a duplicate.
         EFI_HII_HANDLE New = nullptr;
         return Database->NewPackageList(Database, Pool, nullptr, &New);
       }},
      {"HiiDatabase.ListPackageLists",
       [&] {
         UINTN Size = 0;
         return Database->ListPackageLists(Database, 0, nullptr, &Size, nullptr);
       }},
      {"HiiDatabase.ExportPackageLists",
       [&] {
         UINTN Size = 0;
         return Database->ExportPackageLists(Database, Handle, &Size, nullptr);
       }},
      {"HiiString.GetString",
       [&] {
         UINTN Size = 0;
         return Strings->GetString(Strings, "en-US", Handle, 1, nullptr, &Size, nullptr);
       }},
      {"HiiString.GetLanguages",
       [&] {
         UINTN Size = 0;
         return Strings->GetLanguages(Strings, Handle, nullptr, &Size);
       }},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Service);
    // Counted afresh for each row, because the second call of the NewPackageList row really adds a
    // list.
    const size_t Lists = Firmware->Hii().Handles().size();
    // Faults are set by call number, so one past the calls made so far is the very next one,
    // whatever Register and the earlier rows used up.
    Firmware->FailCall(Row.Service, Firmware->CallCount(Row.Service) + 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(Row.Call(), EFI_DEVICE_ERROR);
    EXPECT_EQ(Firmware->Hii().Handles().size(), Lists);
    // The fault applies to one call only. The repeat need not succeed, as the size queries answer
    // EFI_BUFFER_TOO_SMALL, but it must no longer give the injected error.
    EXPECT_NE(Row.Call(), EFI_DEVICE_ERROR);
  }
  FreePool(Pool);
  ExpectCleanFirmware(*Firmware);
}

TEST_F(HiiProtocolTest, SlotsBoundListsByTheirPoolBufferAndReportMisuse) {
  const std::vector<uint8_t> List = BuildPackageList(kValid);
  // Its length says one byte more than its pool buffer holds.
  VOID *Short = AllocateCopyPool(List.size() - 1, List.data());
  EFI_HII_HANDLE Handle = nullptr;
  // The list's own length field is intact, so only the size of the pool buffer can reveal that the
  // last byte is not there.
  EXPECT_EQ(Database->NewPackageList(
                Database, static_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Short), nullptr, &Handle),
            EFI_INVALID_PARAMETER);
  FreePool(Short);
  EXPECT_TRUE(Firmware->Hii().Handles().empty());
  // Outside pool memory only the list's own length bounds it.
  EXPECT_EQ(Database->NewPackageList(
                Database, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data()),
                nullptr, &Handle),
            EFI_SUCCESS);
  EXPECT_THAT(Firmware->Hii().Handles(), ElementsAre(Handle));

  // The copy has the same function pointers at another address, so the calls reach the real slots
  // and are refused for the instance passed as the first argument.
  EFI_HII_DATABASE_PROTOCOL OtherDatabase = *Database;
  UINTN Size = 0;
  EXPECT_EQ(Database->ListPackageLists(&OtherDatabase, 0, nullptr, &Size, nullptr),
            EFI_INVALID_PARAMETER);
  EFI_HII_STRING_PROTOCOL OtherStrings = *Strings;
  EXPECT_EQ(Strings->GetString(&OtherStrings, "en-US", Handle, 1, nullptr, &Size, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Strings->GetLanguages(Strings, Handle, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // The errors come in the order of the calls above, and the accepted list adds none. Unlike the
  // refusal of a second list of one GUID, a truncated list is recorded as an error.
  EXPECT_THAT(Firmware->Errors(),
              ElementsAre(HasSubstr("refused the package list: the list is truncated"),
                          "HiiDatabase.ListPackageLists through another protocol instance",
                          "HiiString.GetString through another protocol instance",
                          HasSubstr("HiiString.GetLanguages without a size")));
  Restart(HostOptions());  // the errors were the point of this test
}

}  // namespace
}  // namespace host::testing
