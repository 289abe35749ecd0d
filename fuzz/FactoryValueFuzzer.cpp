// The factory tool's value rules, as both its forms read FIELD=VALUE: the first byte picks the
// field, the rest is the value's text (fuzz/FactoryValueChecks.h says what must hold).
#include "fuzz/FactoryValueChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return 0;
  }
  const FACTORY_FIELD *Field = &FACTORY_FIELDS[Data[0] % FACTORY_FIELD_COUNT];
  FACTORY_VALUE Value;
  (void)fuzz::CheckFactoryValue("factory-value", Field, reinterpret_cast<const char *>(Data + 1),
                                Size - 1, &Value);
  return 0;
}
