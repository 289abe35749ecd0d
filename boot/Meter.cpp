#include "boot/Meter.h"

#include "boot/Recorder.h"

namespace {

// The empty wrapped call of the set-up: timed, but charged to nobody.
constexpr UINT32 COST_CALIBRATION = BOOT_COST_SERVICES;

constinit UINT32 mMeterDepth = 0;
// The own instructions of the wrappers reached inside the service call now running: OVMF's
// services allocate pool and look up protocols through the same tables the driver uses.
constinit UINT64 mMeterNested = 0;
constinit UINT64 mMeterScratch = 0;
constinit UINT64 mCalibrationSpan = 0;
constinit UINT64 mCalibrationInner = 0;
// The vendor-name lookup now running, and what its calls since its last HII call cost: a
// lookup ends with its last HII call and the FreePool calls right after it (its buffers going
// back), so what follows is not charged to it unless another HII call of the lookup comes.
constinit BOOT_COST_LOOKUP *mLookup = nullptr;
constinit BOOT_COST_LOOKUP mLookupPending = {};
constinit BOOLEAN mLookupFreeing = false;

// The driver's calls so far of each service the scenario can fail, and the one it fails.
constinit UINT32 mFaultCalls[BOOT_FAULT_SERVICES] = {};
constinit UINT32 mFaultService = BootFaultNone;
constinit UINT32 mFaultCall = 0;
constinit EFI_STATUS mFaultStatus = EFI_SUCCESS;

BOOLEAN IsHiiService(UINT32 Service) { return Service <= BootCostOtherHiiString; }

// An empty wrapped call.
EFI_STATUS EFIAPI EmptyWrapper() {
  METER Meter(COST_CALIBRATION, __builtin_return_address(0));
  return Meter.Inner([] { return EFI_SUCCESS; });
}

}  // namespace

METER::METER(UINT32 Service, const VOID *Caller)
    : mService(Service), mOn(gRecorder.Costs.Metering != 0 || Service == COST_CALIBRATION) {
  if (!mOn) {
    return;
  }
  mTop = mMeterDepth == 0;
  UINTN Address = reinterpret_cast<UINTN>(Caller);
  mDriver = mTop && Address - gRecorder.Costs.DriverBase < gRecorder.Costs.DriverSize;
  mSaved = mMeterNested;
  mMeterNested = 0;
  mMeterDepth++;
  mStart = Tsc();
}

METER::~METER() {
  if (!mOn) {
    return;
  }
  UINT64 End = Tsc();
  UINT64 *Own = Account(End);
  UINT64 Last = Tsc();
  *Own += Last - End;
  if (mTop && mDriver && mService != COST_CALIBRATION) {
    gRecorder.Costs.LastCall = Last;
  }
  if (mService == COST_CALIBRATION) {
    mCalibrationSpan = Last - mStart;
    mCalibrationInner = mInner;
  }
}

// Charges the call; where the accounting's own instructions go.
UINT64 *METER::Account(UINT64 End) {
  mMeterDepth--;
  BOOT_COSTS &Costs = gRecorder.Costs;
  UINT64 Nested = mMeterNested;
  UINT64 Reads = mInnerCalls * Costs.PairTicks;
  UINT64 Service = mInner > Reads + Nested ? mInner - Reads - Nested : 0;
  // Every instruction of this call that is not the service's, nested wrappers included.
  UINT64 Own = End - mStart + Costs.EdgeTicks - Service;
  if (mService == COST_CALIBRATION) {
    mMeterNested = mSaved;
    return &mMeterScratch;
  }
  if (!mTop) {
    // The outer service's figure must not hold it.
    mMeterNested = mSaved + Own;
    return &mMeterNested;
  }
  mMeterNested = mSaved;
  UINT32 Charged = mDriver ? mService : static_cast<UINT32>(BootCostOtherCaller);
  Costs.Instructions[Charged] += Service;
  Costs.Calls[Charged]++;
  Costs.Overhead += Own;
  Costs.WrappedCalls++;
  if (mDriver) {
    if (Costs.FirstCall == 0) {
      Costs.FirstCall = mStart;
    }
    ChargeLookup(Service, Own, End);
  }
  return &Costs.Overhead;
}

VOID METER::ChargeLookup(UINT64 Service, UINT64 Own, UINT64 End) {
  BOOT_COSTS &Costs = gRecorder.Costs;
  if (mStartsLookup) {
    mLookup = Costs.LookupCount < BOOT_COST_LOOKUPS ? &Costs.Lookups[Costs.LookupCount] : nullptr;
    Costs.LookupCount++;
    mLookupPending = {};
    if (mLookup != nullptr) {
      mLookup->Start = mStart;
    }
  }
  if (mLookup == nullptr) {
    return;
  }
  mLookupPending.Services += Service;
  mLookupPending.Overhead += Own;
  mLookupPending.Calls++;
  if (IsHiiService(mService)) {
    mLookupPending.Hii += Service;
    mLookupFreeing = true;
  } else if (mService != BootCostFreePool) {
    mLookupFreeing = false;
  }
  if (mLookupFreeing) {
    mLookup->Services += mLookupPending.Services;
    mLookup->Hii += mLookupPending.Hii;
    mLookup->Overhead += mLookupPending.Overhead;
    mLookup->Calls += mLookupPending.Calls;
    mLookup->End = End;
    mLookupPending = {};
  }
}

BOOLEAN METER::Fails(UINT32 Fault, EFI_STATUS *Status) {
  if (!mDriver || Fault >= BOOT_FAULT_SERVICES) {
    return false;
  }
  UINT32 Call = ++mFaultCalls[Fault];
  if (Fault != mFaultService || Call != mFaultCall) {
    return false;
  }
  BOOT_FAULT_EVENT Event = {};
  Event.Status = mFaultStatus;
  Event.Service = Fault;
  Event.Call = Call;
  Record(BootEventFault, &Event, sizeof(Event));
  *Status = mFaultStatus;
  return true;
}

VOID ArmFault(const BOOT_SCENARIO_HEADER &Scenario) {
  if (Scenario.FaultCall != 0 && Scenario.FaultService != BootFaultNone &&
      Scenario.FaultService < BOOT_FAULT_SERVICES) {
    mFaultService = Scenario.FaultService;
    mFaultCall = Scenario.FaultCall;
    mFaultStatus = Scenario.FaultStatus;
  }
}

VOID CalibrateMeter() {
  EFI_STATUS(EFIAPI *volatile Call)() = EmptyWrapper;
  UINT64 Before = Tsc();
  (VOID) Call();
  UINT64 After = Tsc();
  BOOT_COSTS &Costs = gRecorder.Costs;
  Costs.PairTicks = mCalibrationInner;
  UINT64 Seen = Costs.PairTicks + mCalibrationSpan;
  Costs.EdgeTicks = After - Before > Seen ? After - Before - Seen : 0;
}
