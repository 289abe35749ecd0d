// The recorder and the meter of the platform driver in flash, which keeps nothing: a platform
// that ships the driver neither records what the driver asks nor times it, and fails none of its
// calls. The platform protocols and the PCD wrapper, shared with the test platform driver, call
// these as they call the test platform's (boot/Recorder.h, boot/Meter.h).
#include "boot/Meter.h"
#include "boot/Recorder.h"

VOID Record(UINT16, const VOID *, UINTN, const VOID *, UINTN, const VOID *, UINTN) {}

VOID RecordError(const CHAR8 *, UINTN) {}

VOID RecordSetup(const CHAR8 *, const CHAR16 *, EFI_STATUS) {}

// Off: METER::Inner runs the service and counts nothing.
METER::METER(UINT32 Service, const VOID *) : mService(Service), mOn(false) {}

METER::~METER() {}

BOOLEAN METER::Fails(UINT32, EFI_STATUS *) { return false; }
