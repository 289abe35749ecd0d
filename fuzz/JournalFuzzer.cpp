// The set's journal as smbios-id and smbios-id.efi read it back from the variable store
// (factory/FactoryJournal.h): the input is the variable's data but for its last 4 bytes,
// the check value, which the harness appends (a mutation would break it every time, and the
// reader would never look further). A journal that reads must be one the tool writes: encoded
// again it is those bytes exactly, and every text in it fits its field.

#include <cstring>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "factory/FactoryJournal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static FACTORY_JOURNAL Journal;
  static UINT8 Again[FACTORY_JOURNAL_MAX];
  static UINT8 Input[FACTORY_JOURNAL_MAX];
  if (Size > FACTORY_JOURNAL_MAX - 4) {
    return 0;
  }
  std::memcpy(Input, Data, Size);
  const UINT32 Crc = FactoryJournalCrc32(Data, Size);
  for (UINTN Byte = 0; Byte < 4; Byte++) {
    Input[Size + Byte] = static_cast<UINT8>(Crc >> (8 * Byte));
  }
  Data = Input;
  Size += 4;
  if (FactoryDecodeJournal(Data, Size, &Journal) != FactoryJournalOk) {
    return 0;  // every command stops, naming the journal's file
  }
  for (UINTN Index = 0; Index < Journal.ValueCount; Index++) {
    const FACTORY_VALUE &Value = Journal.Values[Index];
    if (Value.Kind == FactoryValueText && Value.Length > Value.Field->Width) {
      fuzz::Trap("journal", std::string(Value.Field->Name) + ": a text longer than its field");
    }
  }
  UINTN AgainSize = 0;
  if (FactoryEncodeJournal(&Journal, Again, &AgainSize) != FactoryJournalOk ||
      AgainSize != Size || std::memcmp(Again, Data, Size) != 0) {
    fuzz::Trap("journal", "a journal that reads (" + std::to_string(Size) +
                              " bytes) is not what the tool writes of it (" +
                              std::to_string(AgainSize) + " bytes)");
  }
  return 0;
}
