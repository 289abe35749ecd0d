// The driver's string packages, their registration and the localized vendor-name lookup.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "firmware/BaseLib.h"
#include "firmware/DriverGuids.h"
#include "firmware/HiiLib.h"
#include "host/firmware/HiiDatabase.h"
#include "resources/StringPackages.h"
#include "sources/VendorName.h"
#include "tests/HostFixture.h"

namespace host::testing {
namespace {

using ::testing::ElementsAreArray;

struct PackageRow {
  const char *Code;
  const char16_t *Name;
  size_t Length;
};
// Written out from the platform's language table, names as code points.
const PackageRow kPackages[] = {
    {"en-US", u"English", 77},
    {"da-DA", u"Dansk", 73},
    {"de-DE", u"Deutsch", 77},
    {"es-ES", u"Espa\u00F1ol", 77},
    {"fi-FI", u"Suomi", 73},
    {"fr-FR", u"Fran\u00E7ais", 79},
    {"it-IT", u"Italiano", 79},
    {"ja-JA", u"\u306B\u307B\u3093\u3054", 71},
    {"nl-BE", u"Nederlands", 83},
    {"no-NO", u"Norsk", 73},
    {"pt-PT", u"Portugu\u00EAs", 81},
    {"sv-SV", u"Svenska", 77},
    {"zh-CN", u"\u7B80\u4F53\u4E2D\u6587", 71},
    {"zh-TW", u"\u7E41\u4F53\u4E2D\u6587", 71},
    {"ru-RU", u"\u0420\u0443\u0441\u0441\u043A\u0438\u0439", 77},
};

uint32_t Le32(const uint8_t *Bytes) {
  return Bytes[0] | (Bytes[1] << 8) | (Bytes[2] << 16) | (static_cast<uint32_t>(Bytes[3]) << 24);
}

TEST(StringPackagesTest, TheArrayHoldsTheFifteenPackagesByteForByte) {
  const uint8_t *Array = DriverStringPackages();
  ASSERT_EQ(Le32(Array), 1143u);
  size_t Offset = 4;
  for (const PackageRow &Row : kPackages) {
    SCOPED_TRACE(Row.Code);
    const uint8_t *Package = Array + Offset;
    EXPECT_EQ(Le32(Package) & 0xFFFFFF, Row.Length);
    EXPECT_EQ(Package[3], 0x04);
    EXPECT_EQ(Le32(Package + 4), 52u);  // HdrSize
    EXPECT_EQ(Le32(Package + 8), 52u);  // StringInfoOffset
    EXPECT_THAT(std::vector<uint8_t>(Package + 12, Package + 44), ::testing::Each(0));
    EXPECT_EQ(Package[44] | (Package[45] << 8), 1);  // LanguageName
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(Package + 46), 6),
              std::string(Row.Code, 6));
    std::vector<uint8_t> Expected = BuildStringPackage({Row.Code, {Row.Name, u"QV"}});
    EXPECT_THAT(std::vector<uint8_t>(Package, Package + Row.Length), ElementsAreArray(Expected));
    Offset += Row.Length;
  }
  EXPECT_EQ(Offset, 1143u);
}

class VendorNameTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Firmware->BindDriverGlobals();
  }
  // The driver's start-up as far as the lookup needs it.
  void Start() {
    ASSERT_EQ(LocateProtocolInterface(gEfiHiiDatabaseProtocolGuid, &gHiiDatabase), EFI_SUCCESS);
    ASSERT_EQ(LocateProtocolInterface(gEfiHiiStringProtocolGuid, &gHiiString), EFI_SUCCESS);
    RegisterStringPackages();
  }
  // The vendor name and the language it was asked for in.
  std::pair<std::string, std::string> Lookup() {
    CHAR16 *Vendor = GetVendorName();
    std::string Text = "<null>";
    if (Vendor != nullptr) {
      Text.clear();
      for (const CHAR16 *Cursor = Vendor; *Cursor != 0; Cursor++) {
        Text.push_back(static_cast<char>(*Cursor));
      }
      FreePool(Vendor);
    }
    const auto &Requests = Firmware->Hii().StringRequests();
    return {Text, Requests.empty() ? "" : Requests.back().Language};
  }
  void SetPlatformLang(const std::vector<uint8_t> &Bytes) {
    Firmware->SetVariable(u"PlatformLang", gEfiGlobalVariableGuid, 7, Bytes);
  }
};

TEST_F(VendorNameTest, RegistersOnePackageListOf1163Bytes) {
  Start();
  std::vector<EFI_HII_HANDLE> Handles = Firmware->Hii().Handles();
  ASSERT_EQ(Handles.size(), 1u);
  UINTN Size = 0;
  ASSERT_EQ(Firmware->Hii().ExportPackageLists(Handles[0], &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ(Size, 1163u);
  std::vector<uint8_t> List(Size);
  ASSERT_EQ(Firmware->Hii().ExportPackageLists(Handles[0], &Size, List.data()), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(List.data(), &gDriverPackageListGuid, 16), 0);
  EXPECT_EQ(Le32(List.data() + 16), 1163u);
  EXPECT_EQ(std::memcmp(List.data() + 20, DriverStringPackages() + 4, 1139), 0);
  EXPECT_THAT(std::vector<uint8_t>(List.end() - 4, List.end()), ElementsAreArray(Hex("04 00 00 DF")));
  ExpectCleanFirmware(*Firmware);
}

TEST_F(VendorNameTest, PicksTheBestLanguageForPlatformLang) {
  struct Case {
    const char *Name;
    std::optional<std::vector<uint8_t>> PlatformLang;
    std::string Requested;
  } Cases[] = {
      {"missing: the first supported language", std::nullopt, "en-US"},
      {"exact", Bytes(std::string("de-DE", 6)), "de-DE"},
      {"prefix after cutting at -", Bytes(std::string("ja-JP", 6)), "ja-JA"},
      {"the stored code, not the usual one", Bytes(std::string("sv-SE", 6)), "sv-SV"},
      {"a bare language is a prefix", Bytes(std::string("fr", 3)), "fr-FR"},
      {"case matters", Bytes(std::string("DE-DE", 6)), "en-US"},
      {"unknown language", Bytes(std::string("xx-XX", 6)), "en-US"},
      {"a list counts for its first code", Bytes(std::string("pt-BR;de-DE", 12)), "pt-PT"},
      // No NUL: the text ends with the variable's data.
      {"no NUL", Bytes("zh-TW"), "zh-TW"},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Name);
    Restart(HostOptions());
    Firmware->BindDriverGlobals();
    if (Row.PlatformLang) {
      SetPlatformLang(*Row.PlatformLang);
    }
    Start();
    EXPECT_EQ(Lookup(), std::make_pair(std::string("QV"), Row.Requested));
    ExpectCleanFirmware(*Firmware);
  }
}

TEST_F(VendorNameTest, TheFirstListWithTheDriversGuidInDatabaseOrderIsUsed) {
  EFI_HII_HANDLE Handle = nullptr;
  auto Register = [&](const EFI_GUID &Guid, const std::u16string &Vendor) {
    std::vector<uint8_t> List = BuildPackageList({Guid, {{"en-US", {u"English", Vendor}}}});
    // From another driver's handle: the driver's own list, from none, is taken too.
    ASSERT_EQ(Firmware->Hii().NewPackageList(List.data(), List.size(), &Handle, nullptr,
                                             Firmware->CreateHandle()),
              EFI_SUCCESS);
  };
  Register(gMudVariableGuid, u"Not ours");
  Register(gDriverPackageListGuid, u"Earlier");
  Start();
  EXPECT_EQ(Lookup().first, "Earlier");
  ExpectCleanFirmware(*Firmware);
}

TEST_F(VendorNameTest, EveryCallLooksTheNameUpAfresh) {
  Start();
  EXPECT_EQ(Lookup().first, "QV");
  EXPECT_EQ(Lookup().first, "QV");
  EXPECT_EQ(Firmware->CallCount("HiiDatabase.ListPackageLists"), 4u);
  EXPECT_EQ(Firmware->CallCount("HiiString.GetString"), 4u);
  EXPECT_EQ(Firmware->CallCount("GetVariable"), 2u);  // PlatformLang, once per lookup
}

TEST_F(VendorNameTest, AnyFailureOnTheWayYieldsNoNameAndLeavesNothing) {
  Start();
  ASSERT_EQ(Lookup().first, "QV");
  // Every call one lookup makes, failed in turn.
  std::map<std::string, uint64_t> Before = Firmware->CallCounts();
  ASSERT_EQ(Lookup().first, "QV");
  std::map<std::string, uint64_t> PerLookup;
  for (const auto &[Service, Count] : Firmware->CallCounts()) {
    PerLookup[Service] = Count - Before[Service];
  }
  for (const auto &[Service, Calls] : PerLookup) {
    for (uint64_t Call = 1; Call <= Calls; Call++) {
      if (Service == "FreePool") {
        continue;  // a free that fails leaks by definition
      }
      SCOPED_TRACE(Service + " call " + std::to_string(Call));
      Restart(HostOptions());
      Firmware->BindDriverGlobals();
      Start();
      Firmware->FailCall(Service, Firmware->CallCount(Service) + Call, EFI_DEVICE_ERROR);
      std::string Name = Lookup().first;
      // A failed PlatformLang read only changes the language.
      if (Service != "GetVariable") {
        EXPECT_EQ(Name, "<null>");
      }
      ExpectCleanFirmware(*Firmware);
    }
  }
}

TEST_F(VendorNameTest, WithoutTheHiiServicesThereIsNoName) {
  Start();
  gHiiString = nullptr;
  EXPECT_EQ(GetVendorName(), nullptr);
  gHiiDatabase = nullptr;
  EXPECT_EQ(GetVendorName(), nullptr);
  RegisterStringPackages();
  ExpectCleanFirmware(*Firmware);
}

}  // namespace
}  // namespace host::testing
