// The test platform's recorder: the instance of the recorder protocol (boot/BootRecorder.h) the
// test platform driver installs, and the events its wrappers append to the log. The loader and
// the dump app find the instance through the protocol; the platform's own units reach it here.
#pragma once

#include "boot/BootRecorder.h"

extern BOOT_RECORDER_PROTOCOL gRecorder;

// Gives the recorder its log. Without one (no pool), every event counts as dropped.
VOID StartRecorder();

// An event: a fixed payload followed by up to two byte ranges. Dropped, and counted as such,
// when the log is full.
VOID Record(UINT16 Kind, const VOID *Fixed, UINTN FixedSize, const VOID *Tail1 = nullptr,
            UINTN Tail1Size = 0, const VOID *Tail2 = nullptr, UINTN Tail2Size = 0);

// Something the platform did not expect: the text, then the number in decimal (a token or a
// service slot) unless there is none.
inline constexpr UINTN NO_NUMBER = ~static_cast<UINTN>(0);
VOID RecordError(const CHAR8 *Text, UINTN Number = NO_NUMBER);

// One step of the platform's set-up. A variable's name joins the step as "variable:QV_MUD".
VOID RecordSetup(const CHAR8 *Step, const CHAR16 *Name, EFI_STATUS Status);
