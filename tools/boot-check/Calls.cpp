/*
 * Decodes recorded events into the host firmware's call types and words them as text. An event's
 * payload starts with a fixed structure for its kind, which Head copies out, and text or data of
 * variable length may follow, which Part cuts out by the lengths in that structure. Both throw
 * InputError when the payload is too short. EventLine picks the decoder by the event's kind and
 * hands the result to the formatters in host; the decoders keep no state and can be called in any
 * order.
 */
#include "tools/boot-check/Calls.h"

#include <algorithm>
#include <iterator>

#include "boot/BootScenario.h"
#include "host/Text.h"

namespace bootcheck {

namespace {

// Widths are in bytes, apart from BOOT_PCD_POINTER, which marks a buffer. Any other width is
// thrown, so a damaged event is not shown as a plausible call.
host::PcdWidth WidthOf(uint64_t Width) {
  switch (Width) {
    case 1:
      return host::PcdWidth::U8;
    case 2:
      return host::PcdWidth::U16;
    case 4:
      return host::PcdWidth::U32;
    case 8:
      return host::PcdWidth::U64;
    case BOOT_PCD_POINTER:
      return host::PcdWidth::Pointer;
    default:
      throw InputError("PCD event of width " + std::to_string(Width));
  }
}

std::u16string Ucs2Text(const Bytes &Data) { return Ucs2FromBytes(Data, 0, Data.size()); }

}  // namespace

host::PcdWrite PcdCall(const Event &Pcd) {
  // The buffer's bytes directly follow the fixed part; a BufferSize of 0 gives an empty buffer.
  // Head must be given the structure of the event's own kind, as nothing here checks Header.Kind.
  auto Fixed = Pcd.Head<BOOT_PCD_EVENT>();
  return {Fixed.Token, WidthOf(Fixed.Width), Fixed.Value,
          Pcd.Part(sizeof(Fixed), Fixed.BufferSize), Fixed.Status};
}

host::BuildStringCall BuildStringCall(const Event &Call) {
  auto Fixed = Call.Head<BOOT_BUILD_STRING_EVENT>();
  host::BuildStringCall Out = {};
  Out.Selector = Fixed.Selector;
  // TextBytes counts bytes, not characters: 10 bytes become 5 characters.
  Out.Text = Ucs2Text(Call.Part(sizeof(Fixed), Fixed.TextBytes));
  Out.Status = Fixed.Status;
  return Out;
}

std::string ThisName(const Event &Call) {
  auto Fixed = Call.Head<BOOT_BUILD_STRING_EVENT>();
  // Only two values of This are told apart; for others both arguments are false.
  return host::ThisName(Fixed.This == BOOT_THIS_PROTOCOL, Fixed.This == BOOT_THIS_NULL);
}

// The bytes before are the platform's to read only when it could write (a failed call reads
// them and writes nothing), the bytes after only when it wrote.
host::FillUuidCall FillUuidCall(const Event &Call) {
  auto Fixed = Call.Head<BOOT_FILL_UUID_EVENT>();
  host::FillUuidCall Out = {};
  Out.Length = Fixed.Length;
  // Either flag is enough for Before, while Written needs BOOT_FILL_WROTE. With BOOT_FILL_READ
  // alone, Before is filled and Written stays empty; with neither flag, both stay empty.
  if ((Fixed.Flags & (BOOT_FILL_WROTE | BOOT_FILL_READ)) != 0) {
    Out.Before.assign(std::begin(Fixed.Before), std::end(Fixed.Before));
  }
  if ((Fixed.Flags & BOOT_FILL_WROTE) != 0) {
    Out.Written.assign(std::begin(Fixed.Written), std::end(Fixed.Written));
  }
  Out.Status = Fixed.Status;
  return Out;
}

std::string UuidPlace(const Event &Call) {
  auto Fixed = Call.Head<BOOT_FILL_UUID_EVENT>();
  return host::UuidPlace((Fixed.Flags & BOOT_FILL_UUID_NULL) != 0,
                         (Fixed.Flags & BOOT_FILL_RECORD_NULL) != 0, Fixed.UuidOffset);
}

// A variable written, or found: its data as far as the recorder kept it.
host::VariableWrite VariableCall(const Event &Call) {
  // The name follows the fixed part and the data follows the name, with no gap: a NameBytes of 12
  // is six characters, and the data starts 12 bytes after the fixed part. The length used is
  // DataKept, because only that many bytes are in the event.
  auto Fixed = Call.Head<BOOT_VARIABLE_EVENT>();
  return {Ucs2Text(Call.Part(sizeof(Fixed), Fixed.NameBytes)), Fixed.Guid, Fixed.Attributes,
          Call.Part(sizeof(Fixed) + Fixed.NameBytes, Fixed.DataKept), Fixed.Status};
}

host::HiiDatabase::StringRequest StringRequest(const Event &Call) {
  auto Fixed = Call.Head<BOOT_HII_EVENT>();
  // Takes all TextBytes bytes as the language, without stopping at a NUL.
  Bytes Language = Call.Part(sizeof(Fixed), Fixed.TextBytes);
  return {std::string(Language.begin(), Language.end()), nullptr,
          static_cast<EFI_STRING_ID>(Fixed.StringId), Fixed.Status};
}

std::string StringRequestLine(const host::HiiDatabase::StringRequest &Request) {
  return "\"" + Request.Language + "\", string " + std::to_string(Request.StringId) + ": " +
         host::StatusToString(Request.Status);
}

std::string FaultLine(const Event &Fault) {
  auto Fixed = Fault.Head<BOOT_FAULT_EVENT>();
  // The bound is tested before the name table is indexed; a service outside it is shown by its
  // number.
  std::string Service = Fixed.Service < BOOT_FAULT_SERVICES
                            ? BOOT_FAULT_NAMES[Fixed.Service]
                            : "service " + std::to_string(Fixed.Service);
  return Service + " call " + std::to_string(Fixed.Call) + ": " +
         host::StatusToString(Fixed.Status);
}

// The text of a set-up step or of an error: ASCII up to its NUL or the event's end.
std::string AsciiText(const Bytes &Data) {
  // When there is no NUL, find returns the end and the whole of Data is the text.
  return std::string(Data.begin(), std::find(Data.begin(), Data.end(), 0));
}

// One event as "boot-check events" lists it: the phase, the kind and what it says.
std::string EventLine(const Event &Recorded) {
  UINT16 Phase = Recorded.Header.Phase;
  // A phase beyond the name table is printed as its number, so an event with an unexpected phase
  // is still listed.
  std::string Line = (Phase < std::size(BOOT_PHASE_NAMES) ? BOOT_PHASE_NAMES[Phase]
                                                          : "phase-" + std::to_string(Phase)) +
                     std::string(" ") + Recorded.KindName() + " ";
  switch (Recorded.Header.Kind) {
    case BootEventSetup: {
      auto Fixed = Recorded.Head<BOOT_SETUP_EVENT>();
      // Copying the whole array bounds the search for the NUL, so a step name that fills the array
      // is read no further than its end.
      Bytes Step(std::begin(Fixed.Step), std::end(Fixed.Step));
      return Line + AsciiText(Step) + ": " + host::StatusToString(Fixed.Status);
    }
    case BootEventPcdGet:
    case BootEventPcdSet:
      // Served is read from the event again, because PcdCall does not pass it on.
      return Line + host::PcdWriteLine(PcdCall(Recorded)) +
             (Recorded.Head<BOOT_PCD_EVENT>().Served ? " (served)" : " (OVMF's)");
    case BootEventBuildString:
      return Line + host::BuildStringLine(BuildStringCall(Recorded), ThisName(Recorded),
                                          kBothFirmwares);
    case BootEventFillUuid:
      return Line + host::FillUuidLine(FillUuidCall(Recorded), UuidPlace(Recorded),
                                       kBothFirmwares);
    case BootEventLanguageIndex: {
      auto Fixed = Recorded.Head<BOOT_LANGUAGE_INDEX_EVENT>();
      return Line + "index " + std::to_string(Fixed.Index) + ": " +
             host::StatusToString(Fixed.Status);
    }
    case BootEventSetVariable:
    case BootEventVariableFound:
      return Line + host::VariableWriteLine(VariableCall(Recorded), kBothFirmwares);
    case BootEventHiiGetString:
      return Line + StringRequestLine(StringRequest(Recorded));
    case BootEventHiiGetLanguages: {
      // Shares its structure with the get-string event, but here the text is cut at its first NUL.
      auto Fixed = Recorded.Head<BOOT_HII_EVENT>();
      return Line + "\"" + AsciiText(Recorded.Part(sizeof(Fixed), Fixed.TextBytes)) +
             "\": " + host::StatusToString(Fixed.Status);
    }
    case BootEventError:
      // An error event has no fixed part: the payload is the text from its first byte.
      return Line + AsciiText(Recorded.Payload);
    case BootEventFault:
      return Line + FaultLine(Recorded);
    // Kinds without a case still get a line, with the payload's size and not the header's. A kind
    // number past the known names is shown by KindName as "kind-" and that number.
    default:
      return Line + std::to_string(Recorded.Payload.size()) + " bytes";
  }
}

}  // namespace bootcheck
