// The description reader's checks of JSON values: a value of the expected type, a key known,
// a key stated once, and the message that names the file, the key and what is wrong.

#include "host/DescriptionReader.h"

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

void CheckUniqueKeys(const std::string &Text, const std::string &Path) {
  // The objects and arrays open at the parser's position: each one's key path, the keys it has
  // had so far, or the next element's index.
  struct Open {
    bool Array;
    std::string Where;
    std::set<std::string> Keys;
    std::string Key;
    size_t Next = 0;
  };
  std::vector<Open> Stack;
  std::string Twice;
  auto Member = [&Stack]() -> std::string {
    if (Stack.empty()) {
      return "";
    }
    Open &Top = Stack.back();
    if (Top.Array) {
      return Top.Where + "[" + std::to_string(Top.Next++) + "]";
    }
    return Top.Where.empty() ? Top.Key : Top.Where + "." + Top.Key;
  };
  json::parser_callback_t Callback = [&](int, json::parse_event_t Event, json &Parsed) {
    switch (Event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start: {
        std::string Where = Member();
        Stack.push_back({Event == json::parse_event_t::array_start, Where, {}, "", 0});
        break;
      }
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        Stack.pop_back();
        break;
      case json::parse_event_t::key:
        Stack.back().Key = Parsed.get<std::string>();
        if (!Stack.back().Keys.insert(Stack.back().Key).second && Twice.empty()) {
          Twice = Member();
        }
        break;
      case json::parse_event_t::value:
        Member();
        break;
    }
    return true;
  };
  (void)json::parse(Text, Callback, false);
  if (!Twice.empty()) {
    Fail(Path, Twice, "given twice in one object (each key is stated once)");
  }
}

}  // namespace host
