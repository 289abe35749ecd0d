// The host firmware behaves as real firmware does where the driver relies on it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firmware/BaseLib.h"
#include "firmware/DriverGuids.h"
#include "tests/HostFixture.h"

namespace host::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

class HostFirmwareTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Firmware->BindDriverGlobals();
  }
  // A record in pool memory, as the driver hands records over.
  EFI_SMBIOS_TABLE_HEADER *PoolRecord(const std::vector<uint8_t> &Bytes) {
    return static_cast<EFI_SMBIOS_TABLE_HEADER *>(AllocateCopyPool(Bytes.size(), Bytes.data()));
  }
  EFI_STATUS Add(const std::vector<uint8_t> &Bytes, EFI_SMBIOS_HANDLE *Handle) {
    EFI_SMBIOS_PROTOCOL *Smbios = nullptr;
    EXPECT_EQ(LocateProtocolInterface(gEfiSmbiosProtocolGuid, &Smbios), EFI_SUCCESS);
    EFI_SMBIOS_TABLE_HEADER *Record = PoolRecord(Bytes);
    EFI_STATUS Status = Smbios->Add(Smbios, Firmware->ImageHandle(), Handle, Record);
    FreePool(Record);
    return Status;
  }
};

TEST_F(HostFirmwareTest, GetVariableReportsTheSizeItNeeds) {
  Firmware->SetVariable(u"Data", gMudVariableGuid, 7, Bytes("abcde"));
  UINTN Size = 2;
  UINT8 Buffer[8] = {};
  UINT32 Attributes = 0;
  EXPECT_EQ(gRT->GetVariable(u"Data", &gMudVariableGuid, &Attributes, &Size, Buffer),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 5u);
  EXPECT_EQ(Buffer[0], 0);

  Size = sizeof(Buffer);
  EXPECT_EQ(gRT->GetVariable(u"Data", &gMudVariableGuid, &Attributes, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Size, 5u);
  EXPECT_EQ(Attributes, 7u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(Buffer), 5), "abcde");

  // Same name, other namespace.
  Size = sizeof(Buffer);
  EXPECT_EQ(gRT->GetVariable(u"Data", &gTagsVariableGuid, nullptr, &Size, Buffer), EFI_NOT_FOUND);
}

TEST_F(HostFirmwareTest, SetVariableKeepsAttributesAndRefusesWhatFirmwareRefuses) {
  const uint8_t Data[] = {1, 2, 3};
  struct Case {
    const char *Name;
    UINT32 Attributes;
    EFI_STATUS Expected;
  } Cases[] = {
      {"non-volatile, boot and runtime access", 7, EFI_SUCCESS},
      {"other attributes for an existing variable", 3, EFI_INVALID_PARAMETER},
      {"non-volatile without boot-services access", 1, EFI_INVALID_PARAMETER},
      {"an attribute bit the store does not know", 0x107, EFI_INVALID_PARAMETER},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE(Row.Name);
    EXPECT_EQ(gRT->SetVariable(u"V", &gMudVariableGuid, Row.Attributes, sizeof(Data), Data),
              Row.Expected);
  }
  ASSERT_TRUE(Firmware->GetVariable(u"V", gMudVariableGuid).has_value());
  EXPECT_EQ(Firmware->GetVariable(u"V", gMudVariableGuid)->Attributes, 7u);
  ASSERT_EQ(Firmware->VariableWrites().size(), std::size(Cases));
  EXPECT_THAT(Firmware->VariableWrites()[0].Data, ElementsAre(1, 2, 3));

  // Size 0 deletes.
  EXPECT_EQ(gRT->SetVariable(u"V", &gMudVariableGuid, 7, 0, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(Firmware->GetVariable(u"V", gMudVariableGuid).has_value());
  EXPECT_EQ(gRT->SetVariable(u"V", &gMudVariableGuid, 7, 0, nullptr), EFI_NOT_FOUND);
}

// Append-write, as OVMF does it: the bit is the write's, never kept among the attributes; it
// adds the data to an existing variable of the same attributes, or makes a new one.
TEST_F(HostFirmwareTest, AppendWriteAddsTheDataAndIsNoAttributeOfTheVariable) {
  Firmware->SetVariable(u"Stored", gMudVariableGuid, 0x47, {9});
  ASSERT_TRUE(Firmware->GetVariable(u"Stored", gMudVariableGuid).has_value());
  EXPECT_EQ(Firmware->GetVariable(u"Stored", gMudVariableGuid)->Attributes, 7u);

  const uint8_t First[] = {1, 2}, Second[] = {3};
  EXPECT_EQ(gRT->SetVariable(u"V", &gMudVariableGuid, 0x47, sizeof(First), First), EFI_SUCCESS);
  EXPECT_EQ(gRT->SetVariable(u"V", &gMudVariableGuid, 0x47, sizeof(Second), Second), EFI_SUCCESS);
  EXPECT_EQ(gRT->SetVariable(u"V", &gMudVariableGuid, 0x47, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gRT->SetVariable(u"V", &gMudVariableGuid, 0x43, sizeof(Second), Second),
            EFI_INVALID_PARAMETER);
  std::optional<Variable> Stored = Firmware->GetVariable(u"V", gMudVariableGuid);
  ASSERT_TRUE(Stored.has_value());
  EXPECT_EQ(Stored->Attributes, 7u);
  EXPECT_THAT(Stored->Data, ElementsAre(1, 2, 3));
  EXPECT_EQ(gRT->SetVariable(u"None", &gMudVariableGuid, 0x47, 0, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(Firmware->GetVariable(u"None", gMudVariableGuid).has_value());
}

TEST_F(HostFirmwareTest, SmbiosAddAssignsTheLowestFreeHandle) {
  const auto Record = Hex("80 04 00 00 00 00");
  EFI_SMBIOS_HANDLE Handle = 1;
  EXPECT_EQ(Add(Record, &Handle), EFI_SUCCESS);
  EXPECT_EQ(Handle, 1);
  Handle = SMBIOS_HANDLE_PI_RESERVED;
  EXPECT_EQ(Add(Record, &Handle), EFI_SUCCESS);
  EXPECT_EQ(Handle, 0);
  Handle = SMBIOS_HANDLE_PI_RESERVED;
  EXPECT_EQ(Add(Record, &Handle), EFI_SUCCESS);
  EXPECT_EQ(Handle, 2);
  Handle = 2;
  EXPECT_EQ(Add(Record, &Handle), EFI_ALREADY_STARTED);

  std::vector<uint16_t> Stored;
  for (const SmbiosRecord &Each : Firmware->SmbiosRecords()) {
    Stored.push_back(Each.Handle);
    EXPECT_EQ(Each.Bytes[2] | (Each.Bytes[3] << 8), Each.Handle);
  }
  EXPECT_THAT(Stored, ElementsAre(1, 0, 2));
}

TEST_F(HostFirmwareTest, SmbiosAddHandsOutHandlesFromTheFirstHandleOn) {
  HostOptions Moved;
  Moved.SmbiosFirstHandle = 0x0100;
  Restart(Moved).BindDriverGlobals();
  const auto Record = Hex("80 04 00 00 00 00");
  // A handle asked for below the first is still given.
  EFI_SMBIOS_HANDLE Handle = 1;
  EXPECT_EQ(Add(Record, &Handle), EFI_SUCCESS);
  EXPECT_EQ(Handle, 1);
  Handle = 0x0101;
  EXPECT_EQ(Add(Record, &Handle), EFI_SUCCESS);
  for (uint16_t Expected : {0x0100, 0x0102}) {
    Handle = SMBIOS_HANDLE_PI_RESERVED;
    EXPECT_EQ(Add(Record, &Handle), EFI_SUCCESS);
    EXPECT_EQ(Handle, Expected);
  }
}

TEST_F(HostFirmwareTest, SmbiosAddStoresACopyUpToTheFirstEmptyString) {
  EFI_SMBIOS_PROTOCOL *Smbios = nullptr;
  ASSERT_EQ(LocateProtocolInterface(gEfiSmbiosProtocolGuid, &Smbios), EFI_SUCCESS);
  // "A", then an empty string, then "B": the set ends at the empty string.
  EFI_SMBIOS_TABLE_HEADER *Record = PoolRecord(Hex("80 04 00 00 41 00 00 42 00 00"));
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  ASSERT_EQ(Smbios->Add(Smbios, nullptr, &Handle, Record), EFI_SUCCESS);
  reinterpret_cast<UINT8 *>(Record)[4] = 'Z';
  FreePool(Record);

  ASSERT_EQ(Firmware->SmbiosRecords().size(), 1u);
  EXPECT_THAT(Firmware->SmbiosRecords()[0].Bytes, ElementsAreArray(Hex("80 04 00 00 41 00 00")));
  EXPECT_THAT(Firmware->SmbiosRecords()[0].Strings(), ElementsAre("A"));
  ExpectCleanFirmware(*Firmware);
}

TEST_F(HostFirmwareTest, SmbiosAddRefusesMalformedRequests) {
  EFI_SMBIOS_PROTOCOL *Smbios = nullptr;
  ASSERT_EQ(LocateProtocolInterface(gEfiSmbiosProtocolGuid, &Smbios), EFI_SUCCESS);
  EFI_SMBIOS_TABLE_HEADER *Good = PoolRecord(Hex("80 04 00 00 00 00"));
  EFI_SMBIOS_TABLE_HEADER *Unterminated = PoolRecord(Hex("80 04 00 00 41 42"));
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;

  EXPECT_EQ(Smbios->Add(Smbios, nullptr, nullptr, Good), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Smbios->Add(Smbios, nullptr, &Handle, Unterminated), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Firmware->SmbiosRecords().empty());
  FreePool(Good);
  FreePool(Unterminated);
  ASSERT_EQ(Firmware->Errors().size(), 2u);
  EXPECT_THAT(Firmware->Errors()[1], HasSubstr("does not end inside its buffer"));
  Restart(HostOptions());  // the errors were the point of this test
}

TEST_F(HostFirmwareTest, PoolIsPoisonedAndItsLedgerNamesLeaksAndDoubleFrees) {
  auto *First = static_cast<UINT8 *>(AllocatePool(3));
  auto *Second = static_cast<UINT8 *>(AllocatePool(5));
  ASSERT_NE(First, nullptr);
  EXPECT_THAT(std::vector<uint8_t>(First, First + 3), ::testing::Each(kPoolPoison));
  FreePool(First);
  FreePool(First);

  ASSERT_EQ(Firmware->LiveBlocks().size(), 1u);
  EXPECT_EQ(HostFirmware::Describe(Firmware->LiveBlocks()[0]), "pool allocation #2 (5 bytes)");
  EXPECT_THAT(Firmware->Errors(), ElementsAre("double free of pool allocation #1 (3 bytes)"));
  EXPECT_EQ(Firmware->Pool().PeakBytes, 8u);
  FreePool(Second);
  Restart(HostOptions());
}

// A one-byte overrun, as a driver's off-by-one makes it. Not instrumented, so that the sanitizer
// build too lets it through to the ledger's own check.
#if defined(__clang__)
__attribute__((no_sanitize("address")))
#endif
void WriteOnePast(UINT8 *Buffer, size_t Size) {
  volatile UINT8 *Bytes = Buffer;
  Bytes[Size] = 0;
}

TEST_F(HostFirmwareTest, APoolOverrunIsNamedAfterTheRunAndAtItsFree) {
  auto *Untouched = static_cast<UINT8 *>(AllocatePool(4));
  auto *Overrun = static_cast<UINT8 *>(AllocatePool(6));
  ASSERT_NE(Overrun, nullptr);
  WriteOnePast(Overrun, 6);
  // The run's own buffers are all freed; the check after it finds the one written past.
  EXPECT_EQ(Firmware->RunDriver(), EFI_SUCCESS);
  EXPECT_THAT(Firmware->Errors(),
              ElementsAre("overrun of pool allocation #2 (6 bytes), written past its end (from "
                          "byte 6)"));
  FreePool(Untouched);
  FreePool(Overrun);
  EXPECT_THAT(Firmware->Errors(),
              ElementsAre(HasSubstr("overrun of pool allocation #2"),
                          "FreePool of pool allocation #2 (6 bytes), written past its end (from "
                          "byte 6)"));
  EXPECT_TRUE(Firmware->LiveBlocks().empty());
  Restart(HostOptions());  // the errors were the point of this test
}

TEST_F(HostFirmwareTest, FaultInjectionFailsExactlyTheNamedCall) {
  Firmware->FailCall("AllocatePool", 2, EFI_OUT_OF_RESOURCES);
  VOID *Buffers[3] = {};
  for (VOID *&Buffer : Buffers) {
    Buffer = AllocatePool(4);
  }
  EXPECT_NE(Buffers[0], nullptr);
  EXPECT_EQ(Buffers[1], nullptr);
  EXPECT_NE(Buffers[2], nullptr);
  EXPECT_EQ(Firmware->CallCount("AllocatePool"), 3u);
  FreePool(Buffers[0]);
  FreePool(Buffers[2]);
  ExpectCleanFirmware(*Firmware);
}

TEST_F(HostFirmwareTest, ASlotTheDriverMustNotCallIsReportedByName) {
  // Only a cast can reach an untyped slot; the trap behind it names the slot.
  auto Slot = reinterpret_cast<EFIAPI UINTN (*)()>(gBS->CreateEvent);
  EXPECT_EQ(Slot(), EFI_UNSUPPORTED);
  EXPECT_THAT(Firmware->Errors(), ElementsAre("unexpected call to BootServices.CreateEvent"));
  Restart(HostOptions());
}

TEST_F(HostFirmwareTest, PcdWritesAreRecordedAndUnknownTokensRefused) {
  EXPECT_EQ(PcdSet16S(311, 0x0102), EFI_SUCCESS);
  EXPECT_EQ(PcdSet16S(9999, 1), EFI_INVALID_PARAMETER);
  UINT8 Long[40] = {};
  UINTN Size = sizeof(Long);
  EXPECT_EQ(PcdSetPtrS(284, &Size, Long), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Size, 16u);

  const auto &Writes = Firmware->PcdWrites();
  ASSERT_EQ(Writes.size(), 3u);
  EXPECT_EQ(Writes[0].Token, 311u);
  EXPECT_EQ(Writes[0].Value, 0x0102u);
  EXPECT_EQ(Writes[0].Status, EFI_SUCCESS);
  EXPECT_EQ(Writes[1].Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Writes[2].Buffer.size(), 40u);
  EXPECT_EQ(Firmware->PcdTokens().at(311).Value, 0x0102u);
}

}  // namespace
}  // namespace host::testing
