// The description reader's checks of JSON values: a value of the expected type, a key known,
// a key stated once, and the message that names the file, the key and what is wrong.

#include "host/description/DescriptionReader.h"

namespace host::description {

std::string TypeName(const json &Value) { return Value.type_name(); }

// What a value is, for "expected ..., not X": a fraction is shown as itself, since "number"
// would not tell the reader why 7.5 is not an integer.
std::string Kind(const json &Value) {
  return Value.is_number_float() ? Value.dump() : TypeName(Value);
}

std::string Quoted(const std::string &Text) { return "\"" + Text + "\""; }

std::string Indexed(const std::string &Key, size_t Index) {
  return Key + "[" + std::to_string(Index) + "]";
}

[[noreturn]] void Fail(const std::string &Path, const std::string &Key, const std::string &What) {
  throw DescriptionError(Path + ": " + (Key.empty() ? "" : "key \"" + Key + "\": ") + What);
}

void CheckKeys(const json &Object, const std::string &Path, const std::string &Where,
               const std::set<std::string> &Known) {
  for (const auto &[Key, Value] : Object.items()) {
    if (Known.count(Key) == 0) {
      std::string Expected;
      for (const std::string &Name : Known) {
        Expected += (Expected.empty() ? "" : ", ") + Name;
      }
      Fail(Path, Where.empty() ? Key : Where + "." + Key, "unknown key (expected one of: " + Expected + ")");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Values of one type

const json &Required(const json &Object, const std::string &Member, const std::string &Path,
                     const std::string &Where, const std::string &Why) {
  if (!Object.contains(Member)) {
    Fail(Path, Where + "." + Member, "missing: " + Why);
  }
  return Object[Member];
}

const json &ExpectObject(const json &Value, const std::string &Path, const std::string &Key,
                         const std::string &Expected) {
  if (!Value.is_object()) {
    Fail(Path, Key, "expected " + Expected + ", not " + Kind(Value));
  }
  return Value;
}

const json &ExpectArray(const json &Value, const std::string &Path, const std::string &Key,
                        const std::string &Expected) {
  if (!Value.is_array()) {
    Fail(Path, Key, "expected " + Expected + ", not " + Kind(Value));
  }
  return Value;
}

std::string ExpectString(const json &Value, const std::string &Path, const std::string &Key,
                         const std::string &Expected) {
  if (!Value.is_string()) {
    Fail(Path, Key, "expected " + Expected + ", not " + Kind(Value));
  }
  return Value.get<std::string>();
}

uint64_t ExpectInteger(const json &Value, const std::string &Path, const std::string &Key,
                       uint64_t Min, uint64_t Max) {
  std::string Range = std::to_string(Min) + " to " + std::to_string(Max);
  if (!Value.is_number_integer()) {
    Fail(Path, Key, "expected an integer from " + Range + ", not " + Kind(Value));
  }
  if (Value.is_number_unsigned()) {
    uint64_t Number = Value.get<uint64_t>();
    if (Number >= Min && Number <= Max) {
      return Number;
    }
  }
  Fail(Path, Key, Value.dump() + " is out of range (" + Range + ")");
}


}  // namespace host::description

namespace host {

using namespace description;

namespace {

// One pass over the text's events (no tree is built): each open object's or array's step from
// its parent (".key" or "[index]") and the keys it has had so far, so memory grows with the
// text, not with the square of its depth as whole key paths a level would. The first key given
// twice is noted with its path; the walk stops at an object or array opened deeper than
// kDescriptionDepth.
class KeyScan : public json::json_sax_t {
 public:
  std::string Twice;  // the path of the first key given twice, if any
  std::string Deep;   // the path of the first value opened too deep, if any
  bool TooDeep = false;

  bool null() override { return Value(); }
  bool boolean(bool) override { return Value(); }
  bool number_integer(number_integer_t) override { return Value(); }
  bool number_unsigned(number_unsigned_t) override { return Value(); }
  bool number_float(number_float_t, const string_t &) override { return Value(); }
  bool string(string_t &) override { return Value(); }
  bool binary(binary_t &) override { return Value(); }
  bool start_object(std::size_t) override { return Open(false); }
  bool start_array(std::size_t) override { return Open(true); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool key(string_t &Key) override {
    Level &Top = Stack.back();
    Top.Key = Key;
    if (!Top.Keys.insert(Key).second && Twice.empty()) {
      Twice = PathOf(Step());
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override {
    return false;
  }

 private:
  struct Level {
    bool Array;
    std::string Step;  // from the parent: ".key", "[index]", or "" for the root
    std::set<std::string> Keys;
    std::string Key;  // the member being read, in an object
    size_t Next = 0;  // the next element's index, in an array
  };
  std::vector<Level> Stack;

  // The step from the open object or array to the value being read.
  std::string Step() {
    if (Stack.empty()) {
      return "";
    }
    Level &Top = Stack.back();
    return Top.Array ? "[" + std::to_string(Top.Next++) + "]" : "." + Top.Key;
  }
  // The key path of the steps so far and Last: "a.b[2].c" (the leading "." of a key dropped).
  std::string PathOf(const std::string &Last) const {
    std::string Out;
    auto Add = [&Out](const std::string &Step) {
      Out += Out.empty() && !Step.empty() && Step[0] == '.' ? Step.substr(1) : Step;
    };
    for (const Level &Each : Stack) {
      Add(Each.Step);
    }
    Add(Last);
    return Out;
  }
  bool Value() {
    (void)Step();
    return true;
  }
  bool Open(bool Array) {
    std::string From = Step();
    if (Stack.size() >= kDescriptionDepth) {
      TooDeep = true;
      Deep = PathOf(From);
      return false;
    }
    Stack.push_back({Array, From, {}, "", 0});
    return true;
  }
  bool Close() {
    Stack.pop_back();
    return true;
  }
};

}  // namespace

void CheckUniqueKeys(const std::string &Text, const std::string &Path) {
  KeyScan Scan;
  bool Parsed = json::sax_parse(Text, &Scan);
  if (Scan.TooDeep) {
    Fail(Path, Scan.Deep,
         "opens an object or array deeper than " + std::to_string(kDescriptionDepth) +
             " levels (a description nests a few)");
  }
  // Text that is not JSON is the parser's to name, in its words.
  if (Parsed && !Scan.Twice.empty()) {
    Fail(Path, Scan.Twice, "given twice in one object (each key is stated once)");
  }
}

}  // namespace host
