#include "firmware/BaseLib.h"

namespace {

template <typename CharT>
UINTN BoundedLength(const CharT *String, UINTN MaxSize) {
  if (String == nullptr) {
    return 0;
  }
  UINTN Length = 0;
  while (Length < MaxSize && String[Length] != 0) {
    Length++;
  }
  return Length;
}

// Whether [A, A + ALength) and [B, B + BLength) share a byte; compared as addresses so that
// unrelated buffers can be tested.
BOOLEAN Overlaps(const VOID *A, UINTN ALength, const VOID *B, UINTN BLength) {
  UINTN AStart = reinterpret_cast<UINTN>(A);
  UINTN BStart = reinterpret_cast<UINTN>(B);
  return AStart < BStart + BLength && BStart < AStart + ALength;
}

BOOLEAN ValidArguments(const VOID *Destination, UINTN DestMax, const VOID *Source) {
  return Destination != nullptr && Source != nullptr && DestMax != 0 &&
         DestMax <= MAX_STRING_LENGTH;
}

}  // namespace

UINTN StrnLenS(const CHAR16 *String, UINTN MaxSize) { return BoundedLength(String, MaxSize); }

UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxSize) { return BoundedLength(String, MaxSize); }

namespace {

// Appends Source at Destination[DestLength], within DestMax characters, the NUL included.
EFI_STATUS AppendAt(CHAR16 *Destination, UINTN DestMax, UINTN DestLength, const CHAR16 *Source) {
  UINTN Room = DestMax - DestLength;
  UINTN SourceLength = StrnLenS(Source, Room);
  if (SourceLength >= Room) {
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Overlaps(Destination, DestMax * sizeof(CHAR16), Source,
               (SourceLength + 1) * sizeof(CHAR16))) {
    return EFI_ACCESS_DENIED;
  }
  for (UINTN Index = 0; Index < SourceLength; Index++) {
    Destination[DestLength + Index] = Source[Index];
  }
  Destination[DestLength + SourceLength] = 0;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS StrCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source) {
  if (!ValidArguments(Destination, DestMax, Source)) {
    return EFI_INVALID_PARAMETER;
  }
  return AppendAt(Destination, DestMax, 0, Source);
}

EFI_STATUS StrCatS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source) {
  if (!ValidArguments(Destination, DestMax, Source)) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN DestLength = StrnLenS(Destination, DestMax);
  if (DestLength == DestMax) {
    // The destination holds no NUL within its capacity: there is nothing valid to append to.
    return EFI_BAD_BUFFER_SIZE;
  }
  return AppendAt(Destination, DestMax, DestLength, Source);
}

EFI_STATUS UnicodeStrToAsciiStrS(const CHAR16 *Source, CHAR8 *Destination, UINTN DestMax) {
  if (!ValidArguments(Destination, DestMax, Source)) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN SourceLength = StrnLenS(Source, DestMax);
  if (SourceLength >= DestMax) {
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Overlaps(Destination, DestMax, Source, (SourceLength + 1) * sizeof(CHAR16))) {
    return EFI_ACCESS_DENIED;
  }
  for (UINTN Index = 0; Index < SourceLength; Index++) {
    Destination[Index] = NarrowCharacter(Source[Index]);
  }
  Destination[SourceLength] = 0;
  return EFI_SUCCESS;
}
