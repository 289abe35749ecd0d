// The manifest, as set --from reads it in both forms: the input's first byte is the length of
// the unit's key, which follows; the rest is the manifest. The row found must lie within its
// storage, have the key in its first cell and a field for each other column, and every cell of
// it goes through the value rules as the tool hands them on.
#include <cstring>
#include <memory>

#include "fuzz/FactoryValueChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Reader Input(Data, Size);
  const fuzz::Bytes Key = Input.Take(Input.Byte());
  const fuzz::Bytes Text = Input.Take(Size);
  auto Row = std::make_unique<FACTORY_MANIFEST_ROW>();
  FindManifestRow(reinterpret_cast<const char *>(Text.data()), Text.size(),
                  reinterpret_cast<const char *>(Key.data()), Key.size(), Row.get());
  if (Row->Columns > FACTORY_MANIFEST_COLUMNS) {
    fuzz::Trap("factory-manifest", "more columns than the row has room for");
  }
  if (Row->Status == FactoryManifestUnknownColumn || Row->Status == FactoryManifestColumnTwice) {
    if (Row->CellLength[0] > sizeof(Row->Storage)) {
      fuzz::Trap("factory-manifest", "a header cell past the storage");
    }
  }
  if (Row->Status != FactoryManifestOk) {
    return 0;
  }
  if (Row->UnitLine < 2 || Row->Columns == 0) {
    fuzz::Trap("factory-manifest", "a unit's row without a line or a column");
  }
  for (size_t Column = 0; Column < Row->Columns; Column++) {
    if (Row->CellStart[Column] + Row->CellLength[Column] > sizeof(Row->Storage)) {
      fuzz::Trap("factory-manifest", "a cell past the storage");
    }
    if (Column > 0 && Row->Fields[Column] == nullptr) {
      fuzz::Trap("factory-manifest", "a column after the first without a field");
    }
  }
  if (Row->CellLength[0] != Key.size() ||
      (!Key.empty() &&
       std::memcmp(Key.data(), Row->Storage + Row->CellStart[0], Key.size()) != 0)) {
    fuzz::Trap("factory-manifest", "the row found is not the unit's");
  }
  for (size_t Column = 0; Column < Row->Columns; Column++) {
    if (Row->Fields[Column] != nullptr && Row->CellLength[Column] != 0) {
      FACTORY_VALUE Value;
      (void)fuzz::CheckFactoryValue("factory-manifest", Row->Fields[Column],
                                    Row->Storage + Row->CellStart[Column],
                                    Row->CellLength[Column], &Value);
    }
  }
  return 0;
}
