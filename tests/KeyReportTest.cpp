// smbios-sim's keys: --chids (the CHIDs, the modalias and the warnings about key fields),
// --chids-by-language (the keys in each of the driver's languages, and the warning about the
// localized vendor name) and the hardware IDs the machine check (--compare) compares. That the
// CHIDs are fwupd's is tests/HardwareIdsTest.cpp's; that the modalias is the kernel's, the OS
// boots'.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "host/table/HardwareIds.h"
#include "host/table/SmbiosWalk.h"
#include "tests/DescriptionFixture.h"
#include "tests/HostFixture.h"

namespace host::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kSource = SOURCE_DIR;

TEST(KeyReportTest, ChidsShowTheFieldsTheIdsAndTheModaliasAndNoWarningOnTheReference) {
  ToolRun Out = RunTool("--chids");
  EXPECT_EQ(Out.ExitCode, 0) << Out.Output;
  for (const char *Line : {
           "  ProductSku: \"QV7420-W-EU-32G\"\n", "  BiosMajorRelease: \"11\"\n",
           "  HardwareID-0   {851c6c1a-126a-5d02-b50e-c31e1185624c}   <- Manufacturer + Family + "
           "ProductName + ProductSku + BiosVendor + BiosVersion + BiosMajorRelease + "
           "BiosMinorRelease\n",
           "  HardwareID-14  {e05d8dc4-c94c-5d03-ae81-94b5de443a29}   <- Manufacturer\n",
           "Linux modalias (/sys/class/dmi/id/modalias):\n  dmi:bvnQV:bvrQV74Ver.01.17.02:"
           "bd03/15/2024:br17.2:svnQV:pnQV-7420Workstation:pvr:rvnQV:rn8A2F:rvr:cvnQV:ct1:cvr:"
           "skuQV7420-W-EU-32G:\n"}) {
    EXPECT_THAT(Out.Output, HasSubstr(Line));
  }
  EXPECT_THAT(Out.Output, Not(HasSubstr("warning")));
}

// Each kind of key field that readers take apart from what the platform meant, as the driver
// publishes it: a placeholder, text narrowed to "?", bytes that are not UTF-8; and where no
// manufacturing data leaves every field of it the placeholder.
TEST(KeyReportTest, ChidsWarnOfKeyFieldsThatReadAsEmptyNarrowedOrNotUtf8) {
  ToolRun Text = RunTool(kSource + "/boot/scenarios/kernel-text.json --chids");
  EXPECT_EQ(Text.ExitCode, 0) << Text.Output;
  EXPECT_THAT(Text.Output,
              HasSubstr("warning: ProductName \"QV-7420 ?????????\": QV_MUD's ProductName "
                        "\"QV-7420 \u30ef\u30fc\u30af\u30b9\u30c6\u30fc\u30b7\u30e7\u30f3\" holds "
                        "characters above U+00FF, which the driver publishes as \"?\"; fwupd "
                        "hashes the \"?\" in HardwareID-0, 1, 2, 3, 4, 5, 8, 9"));
  EXPECT_THAT(Text.Output,
              HasSubstr("warning: Family \"QV-7000 Postes de travail \\xE9quip\\xE9s\" is not "
                        "UTF-8 (the driver publishes characters U+0080-U+00FF as single bytes): "
                        "fwupd computes no HardwareID-0, 1, 3, 4, 5, 10, 11\n"));
  EXPECT_THAT(Text.Output,
              HasSubstr("warning: ProductSku \"   \" is a placeholder: fwupd hashes it as empty "
                        "in HardwareID-0, 3, 4, 6, 7"));
  EXPECT_THAT(Text.Output, HasSubstr("  HardwareID-1   none, Family is not UTF-8 text   <- "));

  ToolRun Bare = RunTool(kSource + "/boot/scenarios/no-manufacturing-data.json --chids");
  EXPECT_EQ(Bare.ExitCode, 0) << Bare.Output;
  for (const char *Field : {"Family", "ProductName", "ProductSku"}) {
    EXPECT_THAT(Bare.Output, HasSubstr(std::string("warning: ") + Field +
                                       " \" \" is a placeholder: fwupd hashes it as empty"));
  }

  // The vendor name narrowed: the driver's own lookup in Japanese, from a package list whose
  // vendor name is Japanese.
  ToolRun Vendor = RunTool(WriteTemp("ja-vendor.json", R"({
    "platformLang": "ja-JP",
    "hiiPackageLists": [{"guid": "67FA951E-4FA2-9F4E-A658-4DBD954AC22E",
      "packages": [{"language": "ja-JA", "strings": ["x", "\u30ad\u30e5\u30fc"]}]}]})") +
                           " --chids");
  EXPECT_EQ(Vendor.ExitCode, 0) << Vendor.Output;
  EXPECT_THAT(Vendor.Output,
              HasSubstr("warning: Manufacturer \"???\", BiosVendor \"???\", BaseboardManufacturer "
                        "\"???\": the vendor name \"\u30ad\u30e5\u30fc\" holds characters above "
                        "U+00FF"));
}

TEST(KeyReportTest, ChidsOfAPlatformWithoutSmbiosAreRefused) {
  ToolRun Out = RunTool(WriteTemp("no-smbios.json", R"({"protocols": {"smbios": false}})") +
                        " --chids");
  EXPECT_EQ(Out.ExitCode, 2) << Out.Output;
  EXPECT_THAT(Out.Output, HasSubstr("the driver publishes no records on this platform"));
}

TEST(KeyReportTest, ByLanguageIsQuietWhereTheVendorNameIsOneInEveryLanguage) {
  ToolRun Out = RunTool("--chids-by-language");
  EXPECT_EQ(Out.ExitCode, 0) << Out.Output;
  EXPECT_THAT(Out.Output, HasSubstr("  ja-JP (the driver's ja-JA), index 5: vendor name \"QV\"; "
                                    "the same keys\n"));
  EXPECT_THAT(Out.Output, HasSubstr("  sv-SE (the driver's sv-SV), index 8: "));
  EXPECT_THAT(Out.Output, HasSubstr("The keys are the same in every language.\n"));
  EXPECT_THAT(Out.Output, Not(HasSubstr("warning")));
}

TEST(KeyReportTest, ByLanguageNamesTheLocalizedVendorNameThatMovesTheKeys) {
  ToolRun Out = RunTool(kSource + "/platforms/localized-vendor.json --chids-by-language");
  EXPECT_EQ(Out.ExitCode, 0) << Out.Output;
  EXPECT_THAT(Out.Output, HasSubstr("  da-DK (the driver's da-DA), index 7: vendor name \"QV "
                                    "Systems\"; the same keys\n"));
  EXPECT_THAT(Out.Output,
              HasSubstr("  de-DE (the driver's de-DE), index 1: vendor name \"QV Systeme\"; "
                        "HardwareID-0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14 and modalias "
                        "bvn, svn, rvn, cvn differ\n"));
  EXPECT_THAT(Out.Output, HasSubstr("vendor name \"QV Syst\\xE8mes\"; HardwareID-0, 1, 2, 3, 4, "
                                    "5, 6, 7, 8, 9, 10, 11, 12, 13, 14 and modalias bvn, svn, "
                                    "rvn, cvn differ (fwupd computes 0 of the 15 CHIDs)\n"));
  EXPECT_THAT(Out.Output,
              HasSubstr("warning: the vendor name, string 2 of the first HII package list under "
                        "the driver's GUID, is localized (\"QV Systems\" in en-US, \"QV Systeme\" "
                        "in de-DE, \"QV Syst\\xE8mes\" in fr-FR, \"?????\" in ja-JP): it heads "
                        "records 0 to 3, so Manufacturer, BiosVendor, BaseboardManufacturer and "
                        "with them HardwareID-0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14 "
                        "and the modalias fields bvn, svn, rvn, cvn change with PlatformLang"));
}

// The machine check compares the table's hardware IDs with the driver's: the reference
// platform's table beside the localized platform, whose vendor name moves every CHID.
TEST(KeyReportTest, TheMachineCheckReportsTheHardwareIdsThatDiffer) {
  const std::string Table = ::testing::TempDir() + "keys-reference.bin";
  ASSERT_EQ(RunTool("--dump " + Table).ExitCode, 0);
  ToolRun Out =
      RunTool(kSource + "/platforms/localized-vendor.json --compare " + Table);
  EXPECT_EQ(Out.ExitCode, 1) << Out.Output;
  EXPECT_THAT(Out.Output, HasSubstr("HardwareID-14 (Manufacturer): the table's is "
                                    "{e05d8dc4-c94c-5d03-ae81-94b5de443a29}, the driver publishes "
                                    "none (Manufacturer is not UTF-8 text)\n"));
  EXPECT_THAT(Out.Output, HasSubstr(", 15 of the 15 hardware IDs differ\n"));

  ToolRun Same = RunTool("--compare " + Table);
  EXPECT_EQ(Same.ExitCode, 0) << Same.Output;
  EXPECT_THAT(Same.Output, Not(HasSubstr("HardwareID")));
}

// CompareHardwareIds, the comparison the machine check and the factory's check share: a CHID
// the table lacks names why.
TEST(KeyReportTest, CompareHardwareIdsSaysWhyASideHasNone) {
  ToolRun Ignored = RunTool("--dump " + ::testing::TempDir() + "keys-whole.bin");
  ASSERT_EQ(Ignored.ExitCode, 0);
  std::vector<uint8_t> Whole = FileBytes(::testing::TempDir() + "keys-whole.bin");
  ASSERT_GT(Whole.size(), 0x20u);
  std::vector<uint8_t> Table(Whole.begin() + 0x20, Whole.end());
  // The chassis record is the fourth; its type byte made 0x7F ends the table there.
  DerivedKeys Published = DeriveKeys(Table.data(), Table.size());
  size_t Offset = 0;
  for (int Skip = 0; Skip < 3; Skip++) {
    Offset += MeasureStructure(Table.data() + Offset, Table.size() - Offset).Size;
  }
  Table[Offset] = 0x7F;
  HardwareIdComparison Compared =
      CompareHardwareIds(Published, DeriveKeys(Table.data(), Table.size()));
  EXPECT_EQ(Compared.Differing, 1u);
  ASSERT_EQ(Compared.Lines.size(), 1u);
  EXPECT_EQ(Compared.Lines[0],
            "HardwareID-12 (Manufacturer + EnclosureKind): the table's is none (no "
            "EnclosureKind: no Chassis Information structure), the driver publishes "
            "{0d25530f-02c3-552c-bde6-c7d41ecf7c63}");
}

}  // namespace
}  // namespace host::testing
