#include "boot/Recorder.h"

#include "boot/BootLib.h"

constinit BOOT_RECORDER_PROTOCOL gRecorder = {1, BOOT_PHASE_PLATFORM, nullptr, nullptr, 0, 0, 0, 0,
                                              {}};

namespace {

constexpr UINTN LOG_CAPACITY = 256 * 1024;

// Room for an event of PayloadSize bytes; NULL (and one more dropped) when the log is full.
UINT8 *NewEvent(UINT16 Kind, UINTN PayloadSize) {
  UINTN Size = (sizeof(BOOT_EVENT) + PayloadSize + 7) & ~static_cast<UINTN>(7);
  if (gRecorder.Log == nullptr || gRecorder.LogUsed + Size > gRecorder.LogCapacity) {
    gRecorder.Dropped++;
    return nullptr;
  }
  UINT8 *At = gRecorder.Log + gRecorder.LogUsed;
  memset(At, 0, Size);
  BOOT_EVENT Header = {Kind, static_cast<UINT16>(gRecorder.Phase), static_cast<UINT32>(Size)};
  memcpy(At, &Header, sizeof(Header));
  gRecorder.LogUsed += static_cast<UINT32>(Size);
  return At + sizeof(BOOT_EVENT);
}

}  // namespace

VOID StartRecorder() {
  gRecorder.Log = static_cast<UINT8 *>(BootAllocate(LOG_CAPACITY));
  gRecorder.LogCapacity = gRecorder.Log == nullptr ? 0 : LOG_CAPACITY;
}

VOID Record(UINT16 Kind, const VOID *Fixed, UINTN FixedSize, const VOID *Tail1, UINTN Tail1Size,
            const VOID *Tail2, UINTN Tail2Size) {
  UINT8 *Payload = NewEvent(Kind, FixedSize + Tail1Size + Tail2Size);
  if (Payload == nullptr) {
    return;
  }
  memcpy(Payload, Fixed, FixedSize);
  if (Tail1Size != 0) {
    memcpy(Payload + FixedSize, Tail1, Tail1Size);
  }
  if (Tail2Size != 0) {
    memcpy(Payload + FixedSize + Tail1Size, Tail2, Tail2Size);
  }
}

VOID RecordError(const CHAR8 *Text, UINTN Number) {
  CHAR8 Message[96];
  UINTN Length = 0;
  for (; Text[Length] != 0 && Length < 64; Length++) {
    Message[Length] = Text[Length];
  }
  if (Number != NO_NUMBER) {
    Length += DecimalText(Number, Message + Length);
  }
  Record(BootEventError, Message, Length);
}

VOID RecordSetup(const CHAR8 *Step, const CHAR16 *Name, EFI_STATUS Status) {
  BOOT_SETUP_EVENT Event = {};
  Event.Status = Status;
  UINTN Length = 0;
  for (; Step[Length] != 0 && Length + 1 < sizeof(Event.Step); Length++) {
    Event.Step[Length] = Step[Length];
  }
  if (Name != nullptr && Length + 1 < sizeof(Event.Step)) {
    Event.Step[Length++] = ':';
    for (UINTN Index = 0; Name[Index] != 0 && Length + 1 < sizeof(Event.Step); Index++) {
      Event.Step[Length++] = static_cast<CHAR8>(Name[Index] < 0x80 ? Name[Index] : '?');
    }
  }
  Record(BootEventSetup, &Event, sizeof(Event));
}
