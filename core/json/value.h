// A parsed JSON document, the form in which free JSON values are held: objects are maps kept
// sorted by key bytes, each key once (a key met twice keeps its last value); numbers keep the
// kind they were written as (unsigned integer, negative integer, double).
//
// A value may also be finished compact JSON text (Kind::Raw), which the writer copies as it
// stands: a large answer written straight to text need not be built as a tree of small parts
// first. Readers that walk a document see such a value as neither object nor list; expand_raw
// turns it into the document it holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tw::json {

class Value;

// Compact JSON text exactly as the writer would give it for some document (ascending keys,
// each once, no white space): what to_text copies for a Raw value.
struct RawText {
  std::string text;
  bool operator==(const RawText&) const = default;
};

// Members sorted by key in ascending byte order.
using Object = std::vector<std::pair<std::string, Value>>;
using Array = std::vector<Value>;

class Value {
 public:
  enum class Kind : uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object, Raw };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(uint64_t u) : v_(u) {}
  // A non-negative signed integer is held as unsigned, as the reader would hold it.
  Value(int64_t i);
  Value(int i) : Value(static_cast<int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(json::Array a) : v_(std::move(a)) {}
  // Sorts the members and keeps the last of repeated keys.
  Value(json::Object o);
  Value(RawText r) : v_(std::move(r)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::UInt || kind() == Kind::Int || kind() == Kind::Float; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }
  bool is_raw() const { return kind() == Kind::Raw; }

  bool as_bool() const { return std::get<bool>(v_); }
  uint64_t as_uint() const { return std::get<uint64_t>(v_); }
  int64_t as_int() const { return std::get<int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  // Any number as a double.
  double as_number() const;
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const json::Array& as_array() const { return std::get<json::Array>(v_); }
  json::Array& as_array() { return std::get<json::Array>(v_); }
  const json::Object& as_object() const { return std::get<json::Object>(v_); }
  const std::string& raw_text() const { return std::get<RawText>(v_).text; }

  // The member under `key`, or null when the object has none (or this is no object).
  const Value* find(std::string_view key) const;
  // Sets a member, keeping the order; turns this value into an object when it is not one.
  void set(std::string key, Value value);
  // Removes a member; gives whether there was one.
  bool erase(std::string_view key);

  bool operator==(const Value& o) const = default;

 private:
  friend void expand_raw(Value& v);
  std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string, json::Array, json::Object, RawText> v_;
};

// Every Raw value in `v` (at any depth) replaced by the document its text holds; for readers
// that walk an answer rather than write it.
void expand_raw(Value& v);

// Sorts members by key bytes, the later of two equal keys kept.
void normalize_object(Object& members);

// Keys a record does not list, kept with their values in key order (settings documents).
struct Unknown {
  Object members;
  bool operator==(const Unknown&) const = default;
};

}  // namespace tw::json
