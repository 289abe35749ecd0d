// Every firmware service call the driver makes on the reference platform, failed in turn: each
// failure must be absorbed, and what the run leaves must still be sound.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include "boot/BootScenario.h"
#include "firmware/BaseLib.h"
#include "firmware/DriverGuids.h"
#include "host/description/Description.h"
#include "host/firmware/Invariants.h"
#include "host/firmware/Report.h"
#include "tests/HostFixture.h"

namespace host::testing {
namespace {

struct Scenario {
  const char *Name;
  PlatformDescription Description;
};

Scenario Reference() { return {"reference platform", LoadDescription(REFERENCE_PLATFORM)}; }

// The reference platform on its first boot: the stored UUID was never set, so FillUuid and the
// write-back of the record are on the path too.
Scenario FirstBoot() {
  Scenario First{"first boot (blank stored UUID)", LoadDescription(REFERENCE_PLATFORM)};
  for (DescribedVariable &Variable : First.Description.Variables) {
    if (Variable.Name == u"QV_MUD") {
      std::fill(Variable.Data.begin() + 374, Variable.Data.begin() + 390, 0xFF);
    }
  }
  return First;
}

struct Outcome {
  EFI_STATUS Status;
  size_t Records;
  std::vector<std::string> Problems;
  std::map<std::string, uint64_t> Calls;
};

Outcome RunOnce(const Scenario &Run, const std::string &Service, uint64_t Call) {
  HostFirmware Firmware(Run.Description.Options);
  ApplyDescription(Run.Description, Firmware);
  // Calls made while the description was applied are not the driver's.
  if (!Service.empty()) {
    Firmware.FailCall(Service, Firmware.CallCount(Service) + Call, FailureOf(Service));
  }
  std::map<std::string, uint64_t> Before = Firmware.CallCounts();
  EFI_STATUS Status = Firmware.RunDriver();
  Outcome Result{Status, Firmware.SmbiosRecords().size(), CheckRunInvariants(Firmware, Status),
                 {}};
  for (const auto &[Name, Count] : Firmware.CallCounts()) {
    Result.Calls[Name] = Count - Before[Name];
  }
  return Result;
}

TEST(FaultSweepTest, EveryFailedServiceCallIsAbsorbed) {
  for (const Scenario &Run : {Reference(), FirstBoot()}) {
    SCOPED_TRACE(Run.Name);
    Outcome Clean = RunOnce(Run, "", 0);
    ASSERT_EQ(Clean.Status, EFI_SUCCESS);
    ASSERT_EQ(Clean.Records, 6u);
    ASSERT_TRUE(Clean.Problems.empty()) << ::testing::PrintToString(Clean.Problems);

    size_t Tried = 0;
    size_t AllSix = 0;
    for (const auto &[Service, Calls] : Clean.Calls) {
      // A service the boot test's platform could not fail would be a point only the host can.
      EXPECT_NE(std::find(std::begin(BOOT_FAULT_NAMES), std::end(BOOT_FAULT_NAMES), Service),
                std::end(BOOT_FAULT_NAMES))
          << Service;
      // A free that fails keeps its buffer by definition; nothing the driver could absorb.
      if (Service == "FreePool") {
        continue;
      }
      for (uint64_t Call = 1; Call <= Calls; Call++) {
        SCOPED_TRACE(Service + " call " + std::to_string(Call));
        Outcome Failed = RunOnce(Run, Service, Call);
        EXPECT_TRUE(Failed.Problems.empty()) << ::testing::PrintToString(Failed.Problems);
        Tried++;
        AllSix += Failed.Records == 6;
      }
    }
    std::cout << "fault sweep, " << Run.Name << ": " << Tried << " failure points tried, "
              << AllSix << " runs published all six records\n";
    EXPECT_GT(Tried, 0u);
  }
}

// What a run showed the platform: its entry status, records and side effects, as text.
std::string Observed(const Scenario &Run,
                     const std::function<void(HostFirmware &)> &Prepare = [](HostFirmware &) {}) {
  HostFirmware Firmware(Run.Description.Options);
  ApplyDescription(Run.Description, Firmware);
  Prepare(Firmware);
  EFI_STATUS Status = Firmware.RunDriver();
  std::vector<std::string> Problems = CheckRunInvariants(Firmware, Status);
  EXPECT_TRUE(Problems.empty()) << ::testing::PrintToString(Problems);
  return StatusToString(Status) + "\n" + FormatRecords(Firmware) + FormatSideEffects(Firmware);
}

// A protocol located with success but no interface is one that is not there, and so is one
// whose lookup failed but wrote an interface anyway: each of the driver's LocateProtocol calls
// answered either way must end as that call failing does.
TEST(BreachedContractTest, ALocatedProtocolWithoutAnInterfaceCountsAsMissing) {
  const Scenario Run = FirstBoot();
  uint64_t Before = 0, Calls = 0;
  {
    HostFirmware Probe(Run.Description.Options);
    ApplyDescription(Run.Description, Probe);
    Before = Probe.CallCount("LocateProtocol");
    Probe.RunDriver();
    Calls = Probe.CallCount("LocateProtocol") - Before;
  }
  ASSERT_GE(Calls, 9u);  // seven at entry, the PCD protocol, and the platform's own protocols
  for (uint64_t Call = Before + 1; Call <= Before + Calls; Call++) {
    SCOPED_TRACE("LocateProtocol call " + std::to_string(Call - Before));
    std::string Missing = Observed(Run, [Call](HostFirmware &F) {
      F.FailCall("LocateProtocol", Call, EFI_NOT_FOUND);
    });
    for (HostFirmware::Breach Kind :
         {HostFirmware::Breach::NullInterface, HostFirmware::Breach::InterfaceOnFailure}) {
      SCOPED_TRACE(Kind == HostFirmware::Breach::NullInterface ? "success, no interface"
                                                               : "failure, an interface");
      std::string Breached = Observed(Run, [Call, Kind](HostFirmware &F) {
        F.BreakContract("LocateProtocol", Call, Kind);
      });
      EXPECT_EQ(Breached, Missing);
    }
  }
}

// GetVariable2 against a variable store that breaks its contract on one of the two calls: a
// read that reports more bytes than the buffer it was given is refused, the caller getting an
// error and no buffer; a variable that shrank between the size query and the read is taken at
// the size read, never at the size asked for (the rest of the buffer was never written); a size
// query answered with success, which hands over nothing, is an error with no buffer.
TEST(BreachedContractTest, AVariableReadClaimingMoreThanItsBufferIsRefused) {
  HostFirmware Firmware;
  Firmware.BindDriverGlobals();
  Firmware.SetVariable(u"BuildId", gMudVariableGuid, 7, Hex("32 00 31 00")  /* "21" */);
  const struct {
    const char *Name;
    uint64_t Call;  // call 1 asks for the size, call 2 reads
    HostFirmware::Breach Kind;
    std::vector<uint8_t> Read;  // empty: refused
  } Cases[] = {
      {"a read overstating its size", 2, HostFirmware::Breach::OverstatedSize, {}},
      {"a variable that shrank before the read", 2, HostFirmware::Breach::ShrunkData,
       Hex("32 00")},
      {"a size query answered with success", 1, HostFirmware::Breach::SizeQuerySucceeds, {}},
  };
  for (const auto &Row : Cases) {
    SCOPED_TRACE(Row.Name);
    VOID *Value = reinterpret_cast<VOID *>(1);
    UINTN Size = 99;
    const uint64_t Before = Firmware.CallCount("GetVariable");
    Firmware.BreakContract("GetVariable", Before + Row.Call, Row.Kind);
    EFI_STATUS Status = GetVariable2(u"BuildId", &gMudVariableGuid, &Value, &Size);
    if (Row.Read.empty()) {
      EXPECT_TRUE(EFI_ERROR(Status));
      EXPECT_EQ(Value, nullptr);
      EXPECT_EQ(Size, 0u);
    } else {
      ASSERT_EQ(Status, EFI_SUCCESS);
      ASSERT_EQ(Size, Row.Read.size());
      EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(Value),
                                     static_cast<uint8_t *>(Value) + Size),
                Row.Read);
      FreePool(Value);
    }
    ExpectCleanFirmware(Firmware);
  }

  // The same read, honest, is taken.
  VOID *Value = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(GetVariable2(u"BuildId", &gMudVariableGuid, &Value, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 4u);
  FreePool(Value);
  ExpectCleanFirmware(Firmware);
}

// In a whole run: with every read overstating its size, the variables read through an unknown
// size (PlatformLang, FactoryConfig, BuildId, the UUID override) count as missing.
TEST(BreachedContractTest, OverstatedReadsLeaveTheRunAsIfThoseVariablesWereMissing) {
  Scenario Breached = Reference();
  Scenario Without = Reference();
  // The override makes its refusal show in the UUID.
  const std::vector<uint8_t> Override(16, 0x42);
  Breached.Description.Variables.push_back({u"E83D2AA9", gMudVariableGuid, 7, Override});
  std::erase_if(Without.Description.Variables, [](const DescribedVariable &Variable) {
    return Variable.Name == u"PlatformLang" || Variable.Name == u"FactoryConfig" ||
           Variable.Name == u"BuildId";
  });
  std::string Expected = Observed(Without);
  std::string Seen = Observed(Breached, [](HostFirmware &F) {
    for (uint64_t Call = 1; Call <= 64; Call++) {
      F.BreakContract("GetVariable", F.CallCount("GetVariable") + Call,
                      HostFirmware::Breach::OverstatedSize);
    }
  });
  EXPECT_EQ(Seen, Expected);
}

}  // namespace
}  // namespace host::testing
