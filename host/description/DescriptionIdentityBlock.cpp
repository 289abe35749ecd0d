// The description reader's "identityBlock": the driver's part of the firmware identity block.

#include "host/description/DescriptionReader.h"

#include <algorithm>
#include <cstdio>

#include "firmware/IdentityBlock.h"

namespace host::description {

namespace {

constexpr size_t kIdentityStart = FIRMWARE_ID_FIELDS_START;
constexpr size_t kIdentityEnd = FIRMWARE_ID_FIELDS_END;
constexpr size_t kFamilyNameSize = sizeof(FIRMWARE_ID_BLOCK::FamilyName);

// "bytes 0x240 to 0x25F": the driver's part of the block, as the messages name it.
std::string IdentityBytes() {
  char Text[40];
  std::snprintf(Text, sizeof(Text), "bytes 0x%zX to 0x%zX", kIdentityStart, kIdentityEnd - 1);
  return Text;
}

}  // namespace

void ParseIdentityBlock(const json &Value, const std::string &Path, std::vector<uint8_t> &Block) {
  const std::string Key = "identityBlock";
  ExpectObject(Value, Path, Key, "an object of fields or {\"hex\": ...}");
  std::set<std::string> Known = {"FamilyName", "hex"};
  for (const FIRMWARE_ID_NUMBER &Number : FIRMWARE_ID_NUMBERS) {
    Known.insert(Number.Name);
  }
  CheckKeys(Value, Path, Key, Known);

  if (Value.contains("hex")) {
    for (const auto &[Other, Unused] : Value.items()) {
      if (Other != "hex") {
        Fail(Path, Key + "." + Other,
             "cannot be given with \"hex\", which gives " + IdentityBytes());
      }
    }
    const std::string HexKey = Key + ".hex";
    std::vector<uint8_t> Bytes =
        HexBytes(ExpectString(Value["hex"], Path, HexKey, "a hex text"), Path, HexKey);
    if (Bytes.empty() || Bytes.size() > kIdentityEnd - kIdentityStart) {
      Fail(Path, HexKey,
           "is " + std::to_string(Bytes.size()) +
               " bytes; give 1 to " + std::to_string(kIdentityEnd - kIdentityStart) + ", for " +
               IdentityBytes() + " of the block");
    }
    std::fill(Block.begin() + kIdentityStart, Block.begin() + kIdentityEnd, 0);
    std::copy(Bytes.begin(), Bytes.end(), Block.begin() + kIdentityStart);
    return;
  }

  if (Value.contains("FamilyName")) {
    const std::string FieldKey = Key + ".FamilyName";
    std::string Family = Ascii(ExpectString(Value["FamilyName"], Path, FieldKey), Path, FieldKey);
    if (Family.size() > kFamilyNameSize) {
      Fail(Path, FieldKey,
           "is " + std::to_string(Family.size()) + " characters; the field holds at most " +
               std::to_string(kFamilyNameSize));
    }
    std::fill(Block.begin() + kIdentityStart, Block.begin() + kIdentityStart + kFamilyNameSize,
              0);
    std::copy(Family.begin(), Family.end(), Block.begin() + kIdentityStart);
  }
  for (const FIRMWARE_ID_NUMBER &Number : FIRMWARE_ID_NUMBERS) {
    if (!Value.contains(Number.Name)) {
      continue;
    }
    uint64_t Field = ExpectInteger(Value[Number.Name], Path, Key + "." + Number.Name, 0,
                                   (uint64_t{1} << (8 * Number.Width)) - 1);
    for (size_t Byte = 0; Byte < Number.Width; Byte++) {
      Block[Number.Offset + Byte] = static_cast<uint8_t>(Field >> (8 * Byte));
    }
  }
}

}  // namespace host::description
