#include "firmware/BaseLib.h"

namespace {

// One formatter serves both widths: text is read and written one character of CharSize bytes
// (1 for CHAR8, 2 for CHAR16) at a time, so the image carries the conversions once.
UINT16 Fetch(const UINT8 *Text, UINTN CharSize) {
  return CharSize == 1 ? Text[0] : static_cast<UINT16>(Text[0] | Text[1] << 8);
}

struct OUTPUT {
  UINT8 *Buffer;
  UINTN CharSize;
  UINTN Capacity;  // in characters, the NUL included
  UINTN Count;
};

VOID Store(const OUTPUT &Out, UINT16 Character) {
  UINT8 *At = Out.Buffer + Out.Count * Out.CharSize;
  At[0] = static_cast<UINT8>(Character);
  if (Out.CharSize != 1) {
    At[1] = static_cast<UINT8>(Character >> 8);
  }
}

// Keeps one character of the capacity for the NUL.
VOID Put(OUTPUT &Out, UINT16 Character) {
  if (Out.Count + 1 < Out.Capacity) {
    Store(Out, Character);
    Out.Count++;
  }
}

UINTN Format(VOID *Buffer, UINTN CharSize, UINTN Capacity, const VOID *FormatString,
             va_list Marker) {
  if (Buffer == nullptr || Capacity == 0) {
    return 0;
  }
  OUTPUT Out = {static_cast<UINT8 *>(Buffer), CharSize, Capacity, 0};
  const UINT8 *Text = static_cast<const UINT8 *>(FormatString);

  for (UINT16 Character; Text != nullptr && (Character = Fetch(Text, CharSize)) != 0;
       Text += CharSize) {
    if (Character != '%') {
      Put(Out, Character);
      continue;
    }
    const UINT8 *Percent = Text;
    // A leading 0 pads with zeros; the digits after it are the width.
    UINT16 Fill = ' ';
    UINTN Width = 0;
    for (Text += CharSize; (Character = Fetch(Text, CharSize)) >= '0' && Character <= '9';
         Text += CharSize) {
      if (Width == 0 && Character == '0') {
        Fill = '0';
      } else if (Width < MAX_STRING_LENGTH) {
        // A width beyond any buffer is cut by the buffer anyway; keep the arithmetic bounded.
        Width = Width * 10 + (Character - '0');
      }
    }

    // The conversion's text: an argument string, or digits (and a sign) built from the right.
    const CHAR8 *Argument;
    UINTN Length;
    CHAR8 Digits[12];
    if (Character == 'a') {
      Argument = va_arg(Marker, const CHAR8 *);
      if (Argument == nullptr) {
        Argument = "(null)";
      }
      Length = AsciiStrnLenS(Argument, MAX_STRING_LENGTH);
      Fill = ' ';
    } else if (Character == 'd' || Character == 'x' || Character == 'X') {
      UINT32 Magnitude = va_arg(Marker, UINT32);
      UINT32 Base = Character == 'd' ? 10 : 16;
      BOOLEAN Negative = Base == 10 && static_cast<INT32>(Magnitude) < 0;
      if (Negative) {
        Magnitude = 0u - Magnitude;
      }
      UINTN At = sizeof(Digits);
      do {
        Digits[--At] = "0123456789ABCDEF"[Magnitude % Base];
        Magnitude /= Base;
      } while (Magnitude != 0);
      if (Negative) {
        if (Fill == '0') {
          // The sign goes before the zeros and counts toward the width.
          Put(Out, '-');
          Width -= Width != 0;
        } else {
          Digits[--At] = '-';
        }
      }
      Argument = Digits + At;
      Length = sizeof(Digits) - At;
    } else {
      // "%%" is a percent sign. Anything else is no conversion this library knows: the text
      // stands as written, from the character after the percent sign on.
      Put(Out, '%');
      if (Character != '%') {
        Text = Percent;
      }
      continue;
    }
    for (; Length < Width; Width--) {
      Put(Out, Fill);
    }
    for (UINTN Index = 0; Index < Length; Index++) {
      Put(Out, static_cast<UINT8>(Argument[Index]));
    }
  }
  Store(Out, 0);
  return Out.Count;
}

}  // namespace

UINTN AsciiVSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString,
                   va_list Marker) {
  return Format(StartOfBuffer, sizeof(CHAR8), BufferSize, FormatString, Marker);
}

UINTN UnicodeVSPrint(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString,
                     va_list Marker) {
  return Format(StartOfBuffer, sizeof(CHAR16), BufferSize / sizeof(CHAR16), FormatString, Marker);
}

UINTN AsciiSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, ...) {
  va_list Marker;
  va_start(Marker, FormatString);
  UINTN Count = AsciiVSPrint(StartOfBuffer, BufferSize, FormatString, Marker);
  va_end(Marker);
  return Count;
}

UINTN UnicodeSPrint(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString, ...) {
  va_list Marker;
  va_start(Marker, FormatString);
  UINTN Count = UnicodeVSPrint(StartOfBuffer, BufferSize, FormatString, Marker);
  va_end(Marker);
  return Count;
}
