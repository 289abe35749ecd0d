// The store as set and show read it in both forms: what each of the tool's variables holds
// (present or not, its attributes, its bytes, up to twice a record's size), then values for a
// few fields. Each variable's plan must stay within its buffer and keep its promises: a record
// larger than the driver's is refused, one written is the driver's size under the driver's
// attributes, "unchanged" only where the store holds the same bytes under them; the UUID's
// source is the one the driver takes.
#include <algorithm>
#include <vector>

#include "fuzz/FactoryValueChecks.h"

namespace {

constexpr const char *kTarget = "factory-store";

struct Held {
  bool Present;
  UINT32 Attributes;
  fuzz::Bytes Data;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Reader Input(Data, Size);
  Held Store[FACTORY_VARIABLE_COUNT];
  for (Held &Each : Store) {
    const uint8_t Flags = Input.Byte();
    Each.Present = (Flags & 1) != 0;
    Each.Attributes = (Flags & 2) != 0 ? DRIVER_VARIABLE_ATTRIBUTES : Input.Byte();
    Each.Data = Each.Present ? Input.Take(Input.Word() % (2 * sizeof(MUD_RECORD) + 1))
                             : fuzz::Bytes();
  }
  std::vector<FACTORY_VALUE> Values;
  for (uint8_t Count = Input.Byte() % 5; Count > 0 && !Input.AtEnd(); Count--) {
    const FACTORY_FIELD *Field = &FACTORY_FIELDS[Input.Byte() % FACTORY_FIELD_COUNT];
    const fuzz::Bytes Text = Input.Take(Input.Byte());
    FACTORY_VALUE Value;
    bool Twice = false;
    for (const FACTORY_VALUE &Earlier : Values) {
      Twice = Twice || Earlier.Field == Field;
    }
    if (!Twice && fuzz::CheckFactoryValue(kTarget, Field,
                                          reinterpret_cast<const char *>(Text.data()),
                                          Text.size(), &Value)) {
      Values.push_back(Value);
    }
  }

  for (size_t Id = 0; Id < FACTORY_VARIABLE_COUNT; Id++) {
    const Held &Old = Store[Id];
    const IDENTITY_RECORD *Record = FACTORY_VARIABLES[Id].Record;
    UINT8 New[FACTORY_DATA_MAX];
    UINTN NewSize = 0;
    const FACTORY_PLAN Plan = FactoryPlanVariable(
        static_cast<FACTORY_VARIABLE_ID>(Id), Values.data(), Values.size(), Old.Present,
        Old.Attributes, Old.Data.data(), Old.Data.size(), New, &NewSize);
    bool Touched = false;
    for (const FACTORY_VALUE &Value : Values) {
      Touched = Touched || Value.Field->Variable == Id;
    }
    if (NewSize > FACTORY_DATA_MAX || Touched != (Plan != FactoryPlanUntouched)) {
      fuzz::Trap(kTarget, "a plan past its buffer, or for the wrong values");
    }
    const bool TooLarge = Record != nullptr && Old.Present && Old.Data.size() > Record->Size;
    if (Touched && TooLarge != (Plan == FactoryPlanRecordTooLarge)) {
      fuzz::Trap(kTarget, "a record larger than the driver's not refused, or one refused");
    }
    if (Plan == FactoryPlanWrite && Record != nullptr && NewSize != Record->Size) {
      fuzz::Trap(kTarget, "a record written at " + std::to_string(NewSize) + " bytes");
    }
    if (Plan == FactoryPlanUnchanged && Old.Present &&
        (Old.Attributes != DRIVER_VARIABLE_ATTRIBUTES || Old.Data.size() != NewSize ||
         !std::equal(Old.Data.begin(), Old.Data.end(), New))) {
      fuzz::Trap(kTarget, "unchanged where the store holds other bytes or attributes");
    }
  }

  UINT8 Uuid[UUID_BYTES];
  BOOLEAN StoredBlank = false;
  const Held &Mud = Store[FactoryMud], &Override = Store[FactoryUuidOverride];
  const FACTORY_UUID_SOURCE Source = FactoryUuidSource(
      Mud.Present, Mud.Data.data(), Mud.Data.size(), Override.Present, Override.Data.data(),
      Override.Data.size(), Uuid, &StoredBlank);
  const bool Read = Mud.Present && Mud.Data.size() <= sizeof(MUD_RECORD);
  if (Read != (Source != FactoryUuidFromNothing)) {
    fuzz::Trap(kTarget, "a UUID taken from a record the driver does not read, or none from one");
  }
  if (Source == FactoryUuidFromOverride &&
      (!Override.Present || Override.Data.size() < UUID_BYTES ||
       !std::equal(Uuid, Uuid + UUID_BYTES, Override.Data.begin()))) {
    fuzz::Trap(kTarget, "an override published that is not the override's");
  }
  return 0;
}
