// The recorder: a protocol of the test platform driver that keeps, in call order, everything the
// driver handed to the platform (PCD reads and writes, the build string, FillUuid, the language
// index, variable writes, HII string requests) and how the platform's own set-up went. The
// loader tells it which phase the boot is in and which image is the driver; the dump app prints
// the log and the meter's account as they are in memory, and tools/boot-check reads those bytes
// through the layouts below. So this header is the one statement of the format: it serves the
// freestanding boot programs and the host tool alike, with the driver's base types only, and
// the sizes asserted here hold in both builds. Boot test only: no product firmware carries it.
#pragma once

#include "firmware/Uefi.h"

// {5E1C2A70-8B43-4F0D-9C2E-6A7B8C9D0E1F}
inline constexpr EFI_GUID BOOT_RECORDER_PROTOCOL_GUID = {
    0x5E1C2A70, 0x8B43, 0x4F0D, {0x9C, 0x2E, 0x6A, 0x7B, 0x8C, 0x9D, 0x0E, 0x1F}};

// The boot programs' clock, which counts guest instructions under -icount shift=0: the TSC on
// x86-64; on AArch64 the PMU's cycle counter, PMCCNTR_EL0, which QEMU advances at 1 GHz of its
// virtual clock, one a nanosecond, and -icount shift=0 makes each instruction a nanosecond.
// (The generic timer's count, cntvct_el0, runs at 62.5 MHz on QEMU's virt machine: one tick for
// 16 instructions, too coarse for a service call of a few dozen.) Without -icount both are
// clocks. EnableTicks starts the cycle counter, which no firmware need have started; every boot
// program calls it (BootLibInit) before it reads a tick.
inline VOID EnableTicks() {
#if defined(__aarch64__)
  UINT64 Control;
  __asm__ volatile("mrs %0, pmcr_el0" : "=r"(Control));
  // PMCR_EL0.E (bit 0) on, PMCR_EL0.D (bit 3, a tick every 64 cycles) off.
  Control = (Control | 1) & ~static_cast<UINT64>(8);
  __asm__ volatile("msr pmcr_el0, %0\n\tmsr pmcntenset_el0, %1\n\tisb"
                   :
                   : "r"(Control), "r"(static_cast<UINT64>(1) << 31)
                   : "memory");
#endif
}

inline UINT64 ReadTicks() {
#if defined(__x86_64__)
  return __builtin_ia32_rdtsc();
#else
  UINT64 Ticks;
  __asm__ volatile("isb\n\tmrs %0, pmccntr_el0" : "=r"(Ticks) : : "memory");
  return Ticks;
#endif
}

// Phases, set by the loader: what runs while an event is recorded.
inline constexpr UINT32 BOOT_PHASE_PLATFORM = 0;  // the platform's set-up, the empty image
inline constexpr UINT32 BOOT_PHASE_DRIVER = 1;    // the driver's LoadImage and StartImage
inline constexpr UINT32 BOOT_PHASE_AFTER = 2;     // the dump app
inline constexpr const CHAR8 *BOOT_PHASE_NAMES[] = {"platform", "driver", "after"};

// What the driver's StartImage spends in the firmware services it calls, in TSC ticks (guest
// instructions under -icount shift=0). The test platform's wrappers time only the service each
// forwards to, and count their own instructions (recording, forwarding, timing) apart, so the
// StartImage figure less both is what is left to the driver itself. A call counts as the
// driver's when it returns into the driver's image and no other wrapper is active; a service's
// own calls to another wrapped service (OVMF's HII allocating pool through the boot services
// table) stay in the outer service's figure.
enum BOOT_COST_SERVICE : UINT32 {
  BootCostNewPackageList,
  BootCostListPackageLists,
  BootCostExportPackageLists,
  BootCostGetLanguages,
  BootCostGetString,
  BootCostOtherHiiString,  // the HII string members the driver is not known to call
  BootCostSmbiosAdd,
  BootCostGetVariable,
  BootCostSetVariable,
  BootCostPcd,  // served by the test platform's PCD wrapper, not by OVMF's PCD database
  BootCostAllocatePool,
  BootCostFreePool,
  BootCostLocateProtocol,
  BootCostInstallProtocols,   // InstallMultipleProtocolInterfaces
  BootCostPlatformProtocols,  // the test platform's language index, build string, FillUuid
  BootCostOtherCaller,        // wrapped calls during StartImage that the driver did not make
  BOOT_COST_SERVICES
};

// As the dump app prints them, in BOOT_COST_SERVICE order.
inline constexpr const CHAR8 *BOOT_COST_NAMES[BOOT_COST_SERVICES] = {
    "NewPackageList",     "ListPackageLists",
    "ExportPackageLists", "GetLanguages",
    "GetString",          "OtherHiiString",
    "SmbiosAdd",          "GetVariable",
    "SetVariable",        "Pcd",
    "AllocatePool",       "FreePool",
    "LocateProtocol",     "InstallMultipleProtocolInterfaces",
    "PlatformProtocols",  "OtherCaller",
};

// One vendor-name lookup: from the start of its first ListPackageLists (the size query with no
// buffer) to the end of its last HII call, and the FreePool calls right after it.
struct BOOT_COST_LOOKUP {
  UINT64 Start;     // TSC
  UINT64 End;       // TSC
  UINT64 Services;  // in the driver's service calls within the lookup, every kind
  UINT64 Hii;       // of which in HII calls
  UINT64 Overhead;  // the wrappers' own, within the lookup
  UINT32 Calls;
  UINT32 Reserved;
};
inline constexpr UINT32 BOOT_COST_LOOKUPS = 8;

struct BOOT_COSTS {
  // Set by the loader: Metering is 1 exactly while the driver's StartImage runs.
  UINT32 Metering;
  UINT32 Reserved;
  UINT64 DriverBase;  // the driver's image in memory
  UINT64 DriverSize;
  UINT64 StartTsc;  // just before StartImage
  UINT64 StopTsc;   // just after it
  // Kept by the test platform.
  UINT64 FirstCall;  // TSC at the start of the driver's first service call
  UINT64 LastCall;   // and at the end of its last
  UINT64 Instructions[BOOT_COST_SERVICES];
  UINT32 Calls[BOOT_COST_SERVICES];
  UINT64 Overhead;  // the wrappers' own instructions, top-level calls and nested ones
  UINT32 WrappedCalls;
  UINT32 LookupCount;  // lookups started; at most BOOT_COST_LOOKUPS are kept
  UINT64 PairTicks;    // calibration: what the two TSC reads around a service cost themselves
  UINT64 EdgeTicks;    // calibration: a wrapper's instructions outside its own TSC reads
  BOOT_COST_LOOKUP Lookups[BOOT_COST_LOOKUPS];
};
static_assert(sizeof(BOOT_COST_LOOKUP) == 48);
static_assert(sizeof(BOOT_COSTS) == 664);

struct BOOT_RECORDER_PROTOCOL {
  UINT32 Revision;
  UINT32 Phase;
  EFI_HANDLE DriverImage;  // set by the loader once LoadImage gave it
  UINT8 *Log;              // the events, back to back
  UINT32 LogCapacity;
  UINT32 LogUsed;
  UINT32 Dropped;  // events that did not fit
  UINT32 Reserved;
  BOOT_COSTS Costs;
};

// Each event: this header, then its payload; Size covers both and is a multiple of 8.
struct BOOT_EVENT {
  UINT16 Kind;
  UINT16 Phase;
  UINT32 Size;
};
static_assert(sizeof(BOOT_EVENT) == 8);

enum BOOT_EVENT_KIND : UINT16 {
  BootEventSetup = 1,        // BOOT_SETUP_EVENT: one step of the platform's set-up
  BootEventPcdGet,           // BOOT_PCD_EVENT
  BootEventPcdSet,           // BOOT_PCD_EVENT, then the buffer of a pointer write
  BootEventBuildString,      // BOOT_BUILD_STRING_EVENT, then the text (UCS-2, no NUL)
  BootEventFillUuid,         // BOOT_FILL_UUID_EVENT
  BootEventLanguageIndex,    // BOOT_LANGUAGE_INDEX_EVENT
  BootEventSetVariable,      // BOOT_VARIABLE_EVENT, then the name and the data kept
  BootEventVariableFound,    // BOOT_VARIABLE_EVENT: a driver variable as the platform left it
  BootEventHiiGetString,     // BOOT_HII_EVENT, then the language (ASCII, no NUL)
  BootEventHiiGetLanguages,  // BOOT_HII_EVENT, then the codes returned
  BootEventError,            // ASCII text, no NUL: something the platform did not expect
  BootEventFault,            // BOOT_FAULT_EVENT: the scenario's fault, injected
  BOOT_EVENT_KINDS
};

// As boot-check names them, by kind.
inline constexpr const CHAR8 *BOOT_EVENT_NAMES[BOOT_EVENT_KINDS] = {
    "none",       "setup",   "pcd-get",   "pcd-set",        "build-string",      "fill-uuid",
    "lang-index", "set-var", "found-var", "hii-get-string", "hii-get-languages", "error",
    "fault",
};

struct BOOT_SETUP_EVENT {
  UINT64 Status;
  CHAR8 Step[48];  // NUL-terminated
};
static_assert(sizeof(BOOT_SETUP_EVENT) == 56);

struct BOOT_PCD_EVENT {
  UINT64 Token;
  UINT64 Value;       // the value read or written (integer members)
  UINT64 Status;      // writes
  UINT32 Width;       // of the member called: 1, 2, 4, 8, 0 for pointers, 0xB for booleans
  UINT32 BufferSize;  // pointer writes: the size handed in, that many bytes following
  UINT32 Served;      // 1: the wrapper answered; 0: the call went on to OVMF's PCD driver
  UINT32 Reserved;
};
static_assert(sizeof(BOOT_PCD_EVENT) == 40);
inline constexpr UINT32 BOOT_PCD_BOOLEAN = 0xB;

// How This compared with the protocol the platform installed.
inline constexpr UINT32 BOOT_THIS_PROTOCOL = 0;
inline constexpr UINT32 BOOT_THIS_NULL = 1;
inline constexpr UINT32 BOOT_THIS_OTHER = 2;

struct BOOT_BUILD_STRING_EVENT {
  UINT64 Selector;
  UINT64 Status;
  UINT32 This;
  UINT32 TextBytes;  // bytes before the NUL
  UINT32 Ended;      // 1 when a NUL was found within the platform's reading limit
  UINT32 Reserved;
};
static_assert(sizeof(BOOT_BUILD_STRING_EVENT) == 32);

inline constexpr UINT32 BOOT_FILL_UUID_NULL = 1u << 0;    // Uuid was NULL
inline constexpr UINT32 BOOT_FILL_RECORD_NULL = 1u << 1;  // Record was NULL
inline constexpr UINT32 BOOT_FILL_WROTE = 1u << 2;        // the UUID was written
inline constexpr UINT32 BOOT_FILL_READ = 1u << 3;  // Before holds what was there (a failed call)

struct BOOT_FILL_UUID_EVENT {
  INTN UuidOffset;  // Uuid - Record
  UINT64 Length;
  UINT64 Status;
  UINT32 Flags;
  UINT32 Reserved;
  UINT8 Before[16];
  UINT8 Written[16];
};
static_assert(sizeof(BOOT_FILL_UUID_EVENT) == 64);

struct BOOT_LANGUAGE_INDEX_EVENT {
  UINT64 Status;
  UINT32 Index;  // what was written
  UINT32 Reserved;
};
static_assert(sizeof(BOOT_LANGUAGE_INDEX_EVENT) == 16);

struct BOOT_VARIABLE_EVENT {
  EFI_GUID Guid;
  UINT64 Status;
  UINT32 Attributes;
  UINT32 DataSize;
  UINT32 NameBytes;  // the name's UCS-2 bytes, without the NUL
  UINT32 DataKept;   // data bytes following the name (at most BOOT_VARIABLE_DATA_KEPT)
};
static_assert(sizeof(BOOT_VARIABLE_EVENT) == 40);
inline constexpr UINT32 BOOT_VARIABLE_DATA_KEPT = 4096;

struct BOOT_HII_EVENT {
  UINT64 Status;
  UINT64 SizeIn;
  UINT64 SizeOut;
  UINT64 PackageList;
  UINT32 StringId;
  UINT32 TextBytes;
};
static_assert(sizeof(BOOT_HII_EVENT) == 40);

// The call the scenario fails, as the platform failed it: returned Status without the service
// doing its work.
struct BOOT_FAULT_EVENT {
  UINT64 Status;
  UINT32 Service;  // BOOT_FAULT_SERVICE (boot/BootScenario.h)
  UINT32 Call;     // the driver's call number of that service
};
static_assert(sizeof(BOOT_FAULT_EVENT) == 16);
