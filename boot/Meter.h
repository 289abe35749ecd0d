// The meter: what each firmware service the driver calls costs while its StartImage runs
// (BOOT_COSTS in boot/BootRecorder.h). Under -icount shift=0 the TSC counts guest instructions,
// so a read just before the forwarded call and one just after give the service's figure, less
// what the two reads cost themselves. Everything else a wrapper runs (forwarding, recording,
// this accounting) is its own and is counted apart. The few instructions of a wrapper outside
// its own reads (the call into it, its entry and return) are taken from an empty wrapped call,
// timed from outside at set-up.
#pragma once

#include "boot/BootRecorder.h"
#include "boot/BootScenario.h"

// The account each service's time goes to, by BOOT_FAULT_SERVICE; a wrapper of a service the
// driver calls takes its account from here, by the service it fails.
inline constexpr BOOT_COST_SERVICE BOOT_FAULT_COSTS[BOOT_FAULT_SERVICES] = {
    BootCostOtherCaller,  // no service
#define BOOT_FAULT_COST(Name, Table, Slot, Counted, Cost) BootCost##Cost,
    DRIVER_SERVICES(BOOT_FAULT_COST)
#undef BOOT_FAULT_COST
};

inline UINT64 Tsc() { return ReadTicks(); }

// One wrapped call: made at the wrapper's entry, gone at its return. Making and ending it are
// out of line in every wrapper, the calibration's empty one too, so that the instructions
// around a wrapper's own reads are the same in all of them.
class METER {
 public:
  // Caller: the wrapper's return address, which tells the driver's calls from others.
  __attribute__((noinline)) METER(UINT32 Service, const VOID *Caller);
  METER(const METER &) = delete;
  METER &operator=(const METER &) = delete;
  __attribute__((noinline)) ~METER();

  // Runs the service: only what runs in here is charged to it.
  template <typename Call>
  auto Inner(Call &&Service) {
    if (!mOn) {
      return Service();
    }
    UINT64 Before = Tsc();
    auto Result = Service();
    UINT64 After = Tsc();
    mInner += After - Before;
    mInnerCalls++;
    return Result;
  }

  // Whether this call is the driver's call of Fault (BOOT_FAULT_SERVICE) that the scenario
  // fails: then it is recorded, and the wrapper returns *Status without doing the service's
  // work or handing the call on. Each wrapper asks once, so the driver's calls of each service
  // are counted from its entry, as the host firmware counts them.
  BOOLEAN Fails(UINT32 Fault, EFI_STATUS *Status);
  // Whether this is the driver's own call: returning into its image, no other wrapper active,
  // while its StartImage runs.
  BOOLEAN Driver() const { return mDriver; }

  // This call is the size query that starts a vendor-name lookup.
  VOID StartsLookup() { mStartsLookup = true; }

 private:
  UINT64 *Account(UINT64 End);
  VOID ChargeLookup(UINT64 Service, UINT64 Own, UINT64 End);

  UINT32 mService;
  BOOLEAN mOn;
  BOOLEAN mTop = false;
  BOOLEAN mDriver = false;
  BOOLEAN mStartsLookup = false;
  UINT64 mSaved = 0;
  UINT64 mStart = 0;
  UINT64 mInner = 0;
  UINT64 mInnerCalls = 0;
};

// The scenario's fault (BOOT_SCENARIO_HEADER FaultService, FaultCall, FaultStatus), for
// METER::Fails. Once, at set-up.
VOID ArmFault(const BOOT_SCENARIO_HEADER &Scenario);

// What the two reads around a service cost, and what a wrapper runs outside its own reads: an
// empty wrapped call timed from outside, less what its meter saw. Once, at set-up.
VOID CalibrateMeter();
