// Records read from and written to JSON by description. A record type declares its name and
// its fields (key, aliases, presence, when it is written) in a specialisation of
// json::Record<T>; an enumeration its names in json::Enum<E>; a tagged union (a type deriving
// from std::variant whose alternatives are its variants' records) its tag key and tag names in
// json::Union<U>. Everything else (texts, booleans, integers of four widths, doubles, lists,
// maps, free JSON values, optional values) is known already. From these descriptions one
// reader serves the three inputs (JSON text, a parsed document, buffered content) with the
// same rules and error texts, and one writer writes the compact form.
//
// Example:
//   template <> struct json::Record<Point> {
//     static constexpr std::string_view name = "Point";
//     static constexpr auto fields = std::make_tuple(json::field<&Point::x>("x"),
//                                                    json::field<&Point::label>("label").when_set());
//   };
//   auto p = json::from_text<Point>(R"({"x":1})");
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/error.h"
#include "core/json/road.h"
#include "core/json/tree.h"
#include "core/json/value.h"
#include "core/json/write.h"

namespace tw::json {

// ---- inputs ----

enum class Source : uint8_t { Text, Document, Buffered };

// One value of a tree, and how the tree was made; errors in text carry positions.
struct In {
  const Tree* tree;
  uint32_t index;
  Source source;
  // Names a null "unit value" instead of "null" in messages (the settings documents' wording
  // for buffered content on the engine's road).
  bool null_is_unit = false;
  Road road = Road::Engine;

  const Node& node() const { return tree->node(index); }
  In child(uint32_t i) const { return {tree, i, source, null_is_unit, road}; }
  In buffered(uint32_t i) const { return {tree, i, Source::Buffered, null_is_unit, road}; }
  bool text() const { return source == Source::Text; }
  bool tools() const { return road == Road::Tools; }
};

// {unexpected} of the messages: "boolean `true`", "integer `5`", "string \"x\"", "map", ...
std::string describe(const In& in);
// "invalid type: {unexpected}, expected {expected}", placed where the reader stands after
// the value (before it, for arrays and objects).
JsonError invalid_type(const In& in, std::string_view expected);
// "invalid value: {unexpected}, expected {expected}", placed after the value.
JsonError invalid_value(const In& in, std::string_view unexpected, std::string_view expected);
// Any message, placed at a text offset when the input is text.
JsonError error_at(const In& in, std::string message, uint32_t offset);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(const std::string_view* names, size_t count);
JsonError unknown_variant(const In& in, std::string_view value, const std::string_view* names, size_t count);
// "unknown field `{key}`, expected {keys}" ("there are no fields" when `count` is 0), the key
// shown as messages show caller text.
std::string unknown_field_text(std::string_view key, const std::string_view* keys, size_t count);
// Gives an error from buffered content read inside `outer` the position just after it.
JsonError place_after(JsonError e, const In& outer);
// The variant an unsigned integer selects among `count` variants, counted from 0; at or past
// `count`: "invalid value: integer `{n}`, expected variant index 0 <= i < {count}". `in` must
// hold an unsigned integer.
JsonResult<size_t> variant_index(const In& in, size_t count);

// ---- descriptions ----

enum class Presence : uint8_t {
  Required,   // missing is an error, null is refused
  Optional,   // missing or null: no value
  Defaulted,  // missing: the record's default; null refused unless the field is optional
};

enum class WriteWhen : uint8_t {
  Always,     // absent optional values as null
  WhenSet,    // only when the optional has a value (see Codec<T>::is_absent below)
  WhenTrue,   // flags: only when true
  WhenFalse,  // flags whose default is true: only when false
  WhenNotEmpty,  // lists and maps: only when not empty
};

// A value type with a state of its own that means "no key" (such as a field that tells apart
// absent, null and a value) lets when_set() leave it out by declaring in its Codec
// `static bool is_absent(const T&)`.

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using Class = C;
  using Type = T;
};


template <class T>
struct Codec;

// `C`, when given, reads and writes the field in place of Codec<Type>: for a field whose
// encoding is not its type's (a key id and a salt both held as 16 bytes, one as hex digits,
// the other as base64).
template <auto M, class C = void>
struct Field {
  using Class = typename MemberOf<decltype(M)>::Class;
  using Type = typename MemberOf<decltype(M)>::Type;
  using FieldCodec = std::conditional_t<std::is_void_v<C>, Codec<Type>, C>;
  static constexpr auto member = M;

  std::string_view key;
  std::array<std::string_view, 3> aliases{};
  uint8_t alias_count = 0;
  Presence presence = IsOptional<Type>::value ? Presence::Optional : Presence::Required;
  WriteWhen when = WriteWhen::Always;
  // Debug texts (debug_text.h): the member's name there when it is not the key in snake_case,
  // and the name of a wrapper its value is shown in ("Hlc" shows a clock text as Hlc("...")).
  std::string_view debug_name{};
  std::string_view debug_wrapper{};

  constexpr Field debug_as(std::string_view name) const {
    Field f = *this;
    f.debug_name = name;
    return f;
  }
  constexpr Field debug_wrapped(std::string_view wrapper) const {
    Field f = *this;
    f.debug_wrapper = wrapper;
    return f;
  }
  constexpr Field alias(std::string_view a) const {
    Field f = *this;
    f.aliases[f.alias_count++] = a;
    return f;
  }
  constexpr Field defaulted() const {
    Field f = *this;
    f.presence = Presence::Defaulted;
    return f;
  }
  constexpr Field when_set() const {
    Field f = *this;
    f.when = WriteWhen::WhenSet;
    return f;
  }
  constexpr Field when_true() const {
    Field f = *this;
    f.when = WriteWhen::WhenTrue;
    return f;
  }
  constexpr Field when_false() const {
    Field f = *this;
    f.when = WriteWhen::WhenFalse;
    return f;
  }
  constexpr Field when_not_empty() const {
    Field f = *this;
    f.when = WriteWhen::WhenNotEmpty;
    return f;
  }
  constexpr bool matches(std::string_view k) const {
    if (k == key) return true;
    for (uint8_t i = 0; i < alias_count; ++i) {
      if (aliases[i] == k) return true;
    }
    return false;
  }
};

template <auto M, class C = void>
constexpr Field<M, C> field(std::string_view key) {
  Field<M, C> f;
  f.key = key;
  return f;
}

// The catch-all field of a record: must be of type Unknown. A record with one has no array form.
template <auto M>
struct Extra {
  static constexpr auto member = M;
};
template <auto M>
constexpr Extra<M> extra() {
  return {};
}

// Specialise for records: `name`, `fields` (a tuple of field<...>() and at most one extra<...>()
// as the last element); optionally `variant_of` (the union's name, making messages read
// "struct variant {Union}::{name}"), `buffered_null_is_unit = true` (read from buffered
// content on the engine's road, a null is named "unit value" in messages) and
// `deny_unknown_fields = true` (a key the record does not list is refused with
// "unknown field `{key}`, expected {keys}" instead of being skipped).
template <class T>
struct Record;
// Specialise for enumerations whose values are 0..N-1: `names`; optionally
// `index_when_buffered = true` (read from buffered content on the engine's road, an unsigned
// integer also selects the variant of that number; JSON text, parsed documents and the tools'
// road still take names only) and `debug_names` (the names of debug texts, where they are not
// the JSON names in PascalCase).
template <class E>
struct Enum;
// Specialise for tagged unions: `name`, `tag`, `tags` (names in alternative order); optionally
// `debug_tuple = true` (a debug text shows the variant's name, the tag in PascalCase, with its
// record in parentheses, rather than the record alone) and `debug_variant_names`.
template <class U>
struct Union;

template <class T>
concept IsRecord = requires { Record<T>::fields; };
template <class T>
concept IsEnum = requires { Enum<T>::names; };
template <class T>
concept IsUnion = requires { Union<T>::tags; };

template <class T>
struct Codec;

// ---- record helpers ----

namespace detail {

template <class F>
struct IsExtra : std::false_type {};
template <auto M>
struct IsExtra<Extra<M>> : std::true_type {};

template <class T>
std::string record_expected(size_t) {
  if constexpr (requires { Record<T>::variant_of; }) {
    return std::string("struct variant ") + std::string(Record<T>::variant_of) + "::" + std::string(Record<T>::name);
  } else {
    return std::string("struct ") + std::string(Record<T>::name);
  }
}

template <class T>
constexpr size_t field_count() {
  constexpr size_t n = std::tuple_size_v<std::decay_t<decltype(Record<T>::fields)>>;
  if constexpr (n == 0) {
    return 0;
  } else {
    using Last = std::decay_t<std::tuple_element_t<n - 1, std::decay_t<decltype(Record<T>::fields)>>>;
    return IsExtra<Last>::value ? n - 1 : n;
  }
}

template <class T>
constexpr bool has_extra() {
  return field_count<T>() != std::tuple_size_v<std::decay_t<decltype(Record<T>::fields)>>;
}

template <class T, size_t... I>
int find_field(std::string_view key, std::index_sequence<I...>) {
  int found = -1;
  ((found < 0 && std::get<I>(Record<T>::fields).matches(key) ? (found = static_cast<int>(I)) : 0), ...);
  return found;
}

template <class T, size_t I>
JsonResult<void> read_field(T& out, const In& in) {
  constexpr auto f = std::get<I>(Record<T>::fields);
  auto v = decltype(f)::FieldCodec::read(in);
  if (!v) return std::unexpected(std::move(v.error()));
  out.*(f.member) = std::move(*v);
  return {};
}

// One reader per field, picked by index: a record's every key costs one call, not a walk past the
// fields declared before it.
template <class T, size_t... I>
JsonResult<void> read_field_at(size_t index, T& out, const In& in, std::index_sequence<I...>) {
  if constexpr (sizeof...(I) == 0) {
    return {};
  } else {
    using Reader = JsonResult<void> (*)(T&, const In&);
    static constexpr Reader readers[] = {&read_field<T, I>...};
    return readers[index](out, in);
  }
}

template <class T>
constexpr bool denies_unknown_fields() {
  if constexpr (requires { Record<T>::deny_unknown_fields; }) {
    return Record<T>::deny_unknown_fields;
  } else {
    return false;
  }
}

template <class T, size_t... I>
std::string unknown_field_message(std::string_view key, std::index_sequence<I...>) {
  if constexpr (sizeof...(I) == 0) {
    return unknown_field_text(key, nullptr, 0);
  } else {
    const std::array<std::string_view, sizeof...(I)> keys = {std::get<I>(Record<T>::fields).key...};
    return unknown_field_text(key, keys.data(), keys.size());
  }
}

template <class T, size_t... I>
std::string_view field_key(size_t index, std::index_sequence<I...>) {
  std::string_view k;
  ((index == I ? (void)(k = std::get<I>(Record<T>::fields).key) : void()), ...);
  return k;
}

// The fields' presences in declaration order, made once per record type: settling the missing
// fields of every object read looks each one up rather than walking the declarations again.
template <class T, size_t... I>
constexpr std::array<Presence, sizeof...(I)> field_presences(std::index_sequence<I...>) {
  return {std::get<I>(Record<T>::fields).presence...};
}
template <class T>
inline constexpr auto kFieldPresences = field_presences<T>(std::make_index_sequence<field_count<T>()>());

template <class T, size_t... I>
Presence field_presence(size_t index, std::index_sequence<I...>) {
  return kFieldPresences<T>[index];
}

template <class T, class Seen>
JsonResult<void> settle_missing(const Seen& seen, const In& obj) {
  constexpr size_t n = field_count<T>();
  for (size_t i = 0; i < n; ++i) {
    if (seen[i]) continue;
    if (field_presence<T>(i, std::make_index_sequence<n>()) == Presence::Required) {
      return std::unexpected(error_at(obj, "missing field `" + std::string(field_key<T>(i, std::make_index_sequence<n>())) + "`",
                                      obj.node().end));
    }
  }
  return {};
}

// Object form. `skip_key`: the tag key of a union, whose member is not a field.
template <class T>
JsonResult<T> read_record_object(const In& obj, std::string_view skip_key = {}) {
  constexpr size_t n = field_count<T>();
  T out{};
  std::array<bool, n + 1> seen{};  // + 1: a record may have no field at all
  Object kept;
  const Node& node = obj.node();
  for (uint32_t k = 0; k < node.size; ++k) {
    const Member& m = obj.tree->member(node, k);
    const std::string_view key = obj.tree->key(m);
    if (!skip_key.empty() && key == skip_key) continue;
    const int f = find_field<T>(key, std::make_index_sequence<n>());
    if (f < 0) {
      if constexpr (has_extra<T>()) {
        kept.emplace_back(std::string(key), obj.tree->to_value(m.value));
      } else if constexpr (denies_unknown_fields<T>()) {
        return std::unexpected(error_at(obj, unknown_field_message<T>(key, std::make_index_sequence<n>()), m.key_end));
      }
      continue;
    }
    if (seen[static_cast<size_t>(f)]) {
      return std::unexpected(error_at(obj, "duplicate field `" + std::string(field_key<T>(static_cast<size_t>(f), std::make_index_sequence<n>())) + "`",
                                      m.key_end));
    }
    seen[static_cast<size_t>(f)] = true;
    if (auto r = read_field_at(static_cast<size_t>(f), out, obj.child(m.value), std::make_index_sequence<n>()); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  if (auto r = settle_missing<T>(seen, obj); !r) return std::unexpected(std::move(r.error()));
  if constexpr (has_extra<T>()) {
    constexpr auto last = std::get<std::tuple_size_v<std::decay_t<decltype(Record<T>::fields)>> - 1>(Record<T>::fields);
    normalize_object(kept);
    (out.*(last.member)).members = std::move(kept);
  }
  return out;
}

// Array form: the field values in declaration order, from element `first` of the array.
template <class T>
JsonResult<T> read_record_array(const In& arr, uint32_t first = 0) {
  constexpr size_t n = field_count<T>();
  T out{};
  const Node& node = arr.node();
  const uint32_t given = node.size - first;
  for (size_t i = 0; i < n; ++i) {
    if (i >= given) {
      if (field_presence<T>(i, std::make_index_sequence<n>()) == Presence::Defaulted) continue;
      std::string msg = "invalid length " + std::to_string(i) + ", expected " + record_expected<T>(n) + " with " +
                        std::to_string(n) + (n == 1 ? " element" : " elements");
      return std::unexpected(error_at(arr, std::move(msg), node.end));
    }
    if (auto r = read_field_at(i, out, arr.child(arr.tree->item(node, first + static_cast<uint32_t>(i))),
                               std::make_index_sequence<n>());
        !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  if (given > n) {
    switch (arr.source) {
      case Source::Text: {
        const Node& extra = arr.tree->node(arr.tree->item(node, first + static_cast<uint32_t>(n)));
        return std::unexpected(error_at(arr, "trailing characters", extra.start + 1));
      }
      case Source::Buffered:
        return std::unexpected(JsonError{"invalid length " + std::to_string(given) + ", expected " +
                                         std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence")});
      case Source::Document:
        return std::unexpected(
            JsonError{"invalid length " + std::to_string(given) + ", expected fewer elements in array"});
    }
  }
  return out;
}

// Whether a field's value is written, by its WriteWhen: the one rule of the text and the value
// forms.
template <class F, class Type>
bool field_written(const F& f, const Type& v) {
  if (f.when == WriteWhen::WhenSet) {
    if constexpr (IsOptional<Type>::value) {
      if (!v) return false;
    } else if constexpr (requires { Codec<Type>::is_absent(v); }) {
      if (Codec<Type>::is_absent(v)) return false;
    }
  } else if (f.when == WriteWhen::WhenTrue) {
    if constexpr (std::is_same_v<Type, bool>) {
      if (!v) return false;
    }
  } else if (f.when == WriteWhen::WhenFalse) {
    if constexpr (std::is_same_v<Type, bool>) {
      if (v) return false;
    }
  } else if (f.when == WriteWhen::WhenNotEmpty) {
    if constexpr (requires { v.empty(); }) {
      if (v.empty()) return false;
    }
  }
  return true;
}

template <class T, size_t I>
void write_field(std::string& out, const T& rec, bool& first) {
  constexpr auto f = std::get<I>(Record<T>::fields);
  if constexpr (IsExtra<std::decay_t<decltype(f)>>::value) {
    for (const auto& [k, v] : (rec.*(f.member)).members) {
      if (!first) out += ',';
      first = false;
      write_string(out, k);
      out += ':';
      write_value(out, v);
    }
  } else {
    const auto& v = rec.*(f.member);
    if (!field_written(f, v)) return;
    if (!first) out += ',';
    first = false;
    write_string(out, f.key);
    out += ':';
    decltype(f)::FieldCodec::write(out, v);
  }
}

template <class T, size_t... I>
void write_fields(std::string& out, const T& rec, bool& first, std::index_sequence<I...>) {
  (write_field<T, I>(out, rec, first), ...);
}

}  // namespace detail

// Writes the members of a record (no braces), after `first` tells whether a comma is due.
template <class T>
void write_record_members(std::string& out, const T& rec, bool& first) {
  constexpr size_t total = std::tuple_size_v<std::decay_t<decltype(Record<T>::fields)>>;
  detail::write_fields(out, rec, first, std::make_index_sequence<total>());
}

// ---- the value form ----
//
// A codec may give `static Value to_value(const T&)`, the value its text would read back as,
// built straight from the record rather than written and parsed again. A codec without one is
// still right: its text is written and parsed. A codec that changes how a record is written
// (its own `write`) must give its own `to_value` as well, or the two forms part.

namespace detail {

// The document compact text of this writer holds (for codecs that write text only).
Value value_of_written(std::string_view text);
// A free value as writing and reading it back gives it: finished texts (Raw) turned into the
// documents they hold, a double that is not finite as null.
Value written_value(const Value& v);

template <class C, class V>
Value value_of(const V& v) {
  if constexpr (requires { C::to_value(v); }) {
    return C::to_value(v);
  } else {
    std::string text;
    C::write(text, v);
    return value_of_written(text);
  }
}

// The declared fields' indices in the byte order of their keys, worked out once per record, so
// that a record's value is built in the order of a document's members and needs no sort.
template <class T, size_t... I>
constexpr std::array<size_t, sizeof...(I)> sorted_field_order(std::index_sequence<I...>) {
  const std::array<std::string_view, sizeof...(I)> keys = {std::get<I>(Record<T>::fields).key...};
  std::array<size_t, sizeof...(I)> order = {I...};
  for (size_t i = 1; i < order.size(); ++i) {
    for (size_t j = i; j > 0 && keys[order[j]] < keys[order[j - 1]]; --j) std::swap(order[j], order[j - 1]);
  }
  return order;
}
template <class T>
inline constexpr auto kSortedFields = sorted_field_order<T>(std::make_index_sequence<field_count<T>()>());

template <class T, size_t I>
void add_field_value(Object& members, const T& rec) {
  constexpr auto f = std::get<I>(Record<T>::fields);
  const auto& v = rec.*(f.member);
  if (!field_written(f, v)) return;
  members.emplace_back(std::piecewise_construct, std::forward_as_tuple(f.key),
                       std::forward_as_tuple(value_of<typename decltype(f)::FieldCodec>(v)));
}

template <class T, size_t... I>
void add_field_values(Object& members, const T& rec, std::index_sequence<I...>) {
  (add_field_value<T, kSortedFields<T>[I]>(members, rec), ...);
}

// A record as a document: the members its text has, under the same conditions. `tag` and
// `tag_name`, when given, are a union's tag key and the variant's name, which its text writes
// first: a field of the same key, written later, is the one a reader keeps.
template <class T>
Value record_value(const T& rec, std::string_view tag = {}, std::string_view tag_name = {}) {
  constexpr size_t n = field_count<T>();
  Object members;
  size_t extra = 0;
  if constexpr (has_extra<T>()) {
    constexpr auto last = std::get<std::tuple_size_v<std::decay_t<decltype(Record<T>::fields)>> - 1>(Record<T>::fields);
    extra = (rec.*(last.member)).members.size();
  }
  members.reserve(n + extra + (tag.empty() ? 0 : 1));
  add_field_values(members, rec, std::make_index_sequence<n>());
  if (!tag.empty()) {
    auto at = std::lower_bound(members.begin(), members.end(), tag,
                               [](const auto& m, std::string_view k) { return m.first < k; });
    if (at == members.end() || at->first != tag) {
      members.emplace(at, std::piecewise_construct, std::forward_as_tuple(tag), std::forward_as_tuple(tag_name));
    }
  }
  if constexpr (has_extra<T>()) {
    constexpr auto last = std::get<std::tuple_size_v<std::decay_t<decltype(Record<T>::fields)>> - 1>(Record<T>::fields);
    // After the declared fields, as in the text: of a key met twice the kept value wins.
    for (const auto& [k, v] : (rec.*(last.member)).members) members.emplace_back(k, written_value(v));
  }
  return Value(std::move(members));
}

}  // namespace detail

// ---- codecs ----

template <>
struct Codec<std::string> {
  static JsonResult<std::string> read(const In& in);
  static void write(std::string& out, const std::string& v) { write_string(out, v); }
  static Value to_value(const std::string& v) { return Value(v); }
};

template <>
struct Codec<bool> {
  static JsonResult<bool> read(const In& in);
  static void write(std::string& out, bool v) { out += v ? "true" : "false"; }
  static Value to_value(bool v) { return Value(v); }
};

template <>
struct Codec<int64_t> {
  static JsonResult<int64_t> read(const In& in);
  static void write(std::string& out, int64_t v) { write_int(out, v); }
  static Value to_value(int64_t v) { return Value(v); }
};
template <>
struct Codec<int32_t> {
  static JsonResult<int32_t> read(const In& in);
  static void write(std::string& out, int32_t v) { write_int(out, v); }
  static Value to_value(int32_t v) { return Value(static_cast<int64_t>(v)); }
};
template <>
struct Codec<uint64_t> {
  static JsonResult<uint64_t> read(const In& in);
  static void write(std::string& out, uint64_t v) { write_uint(out, v); }
  static Value to_value(uint64_t v) { return Value(v); }
};
template <>
struct Codec<uint32_t> {
  static JsonResult<uint32_t> read(const In& in);
  static void write(std::string& out, uint32_t v) { write_uint(out, v); }
  static Value to_value(uint32_t v) { return Value(static_cast<uint64_t>(v)); }
};
template <>
struct Codec<uint8_t> {
  static JsonResult<uint8_t> read(const In& in);
  static void write(std::string& out, uint8_t v) { write_uint(out, v); }
  static Value to_value(uint8_t v) { return Value(static_cast<uint64_t>(v)); }
};
template <>
struct Codec<double> {
  static JsonResult<double> read(const In& in);
  static void write(std::string& out, double v) { write_float(out, v); }
  // The text of a double that is not finite is null.
  static Value to_value(double v) { return std::isfinite(v) ? Value(v) : Value(); }
};

// A free JSON value, held as a parsed document.
template <>
struct Codec<Value> {
  static JsonResult<Value> read(const In& in) { return in.tree->to_value(in.index); }
  static void write(std::string& out, const Value& v) { write_value(out, v); }
  static Value to_value(const Value& v) { return detail::written_value(v); }
};

template <class T>
struct Codec<std::optional<T>> {
  static JsonResult<std::optional<T>> read(const In& in) {
    if (in.node().kind == NodeKind::Null) return std::optional<T>();
    auto v = Codec<T>::read(in);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<T>(std::move(*v));
  }
  static void write(std::string& out, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(out, *v);
    } else {
      out += "null";
    }
  }
  static Value to_value(const std::optional<T>& v) { return v ? detail::value_of<Codec<T>>(*v) : Value(); }
};

template <class T>
struct Codec<std::vector<T>> {
  static JsonResult<std::vector<T>> read(const In& in) {
    const Node& n = in.node();
    if (n.kind != NodeKind::Array) return std::unexpected(invalid_type(in, "a sequence"));
    std::vector<T> out;
    // Room for at most 1 MiB up front, however long the array claims to be.
    out.reserve(std::min<size_t>(n.size, (1u << 20) / std::max<size_t>(sizeof(T), 1)));
    for (uint32_t k = 0; k < n.size; ++k) {
      auto v = Codec<T>::read(in.child(in.tree->item(n, k)));
      if (!v) return std::unexpected(std::move(v.error()));
      out.push_back(std::move(*v));
    }
    return out;
  }
  static void write(std::string& out, const std::vector<T>& v) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      Codec<T>::write(out, v[i]);
    }
    out += ']';
  }
  static Value to_value(const std::vector<T>& v) {
    Array a;
    a.reserve(v.size());
    for (const T& e : v) a.push_back(detail::value_of<Codec<T>>(e));
    return Value(std::move(a));
  }
};

// A map with text keys: every member kept, in key order, a repeated key keeping its last value.
template <class T>
struct Codec<std::map<std::string, T, std::less<>>> {
  using Map = std::map<std::string, T, std::less<>>;
  static JsonResult<Map> read(const In& in) {
    const Node& n = in.node();
    if (n.kind != NodeKind::Object) return std::unexpected(invalid_type(in, "a map"));
    Map out;
    for (uint32_t k = 0; k < n.size; ++k) {
      const Member& m = in.tree->member(n, k);
      auto v = Codec<T>::read(in.child(m.value));
      if (!v) return std::unexpected(std::move(v.error()));
      out.insert_or_assign(std::string(in.tree->key(m)), std::move(*v));
    }
    return out;
  }
  static void write(std::string& out, const Map& v) {
    out += '{';
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) out += ',';
      first = false;
      write_string(out, k);
      out += ':';
      Codec<T>::write(out, e);
    }
    out += '}';
  }
  static Value to_value(const Map& v) {
    Object o;
    o.reserve(v.size());
    for (const auto& [k, e] : v) o.emplace_back(k, detail::value_of<Codec<T>>(e));
    return Value(std::move(o));
  }
};

template <class E>
  requires IsEnum<E>
struct Codec<E> {
  static constexpr const auto& names = Enum<E>::names;
  // This codec reads a name as the value it names (see reads_fields_only).
  static constexpr bool reads_names_only = true;

  static std::string_view name(E e) { return names[static_cast<size_t>(e)]; }
  static std::optional<E> from_name(std::string_view s) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == s) return static_cast<E>(i);
    }
    return std::nullopt;
  }

  static JsonResult<E> read(const In& in) {
    const Node& n = in.node();
    if (n.kind == NodeKind::String) return by_name(in, in.tree->string(n));
    if constexpr (requires { Enum<E>::index_when_buffered; }) {
      if (Enum<E>::index_when_buffered && n.kind == NodeKind::UInt && in.source == Source::Buffered && !in.tools()) {
        auto i = variant_index(in, names.size());
        if (!i) return std::unexpected(std::move(i.error()));
        return static_cast<E>(*i);
      }
    }
    if (n.kind == NodeKind::Object && in.text()) return read_text_object(in);
    if (n.kind == NodeKind::Object) {
      if (n.size != 1) return std::unexpected(invalid_value(in, "map", "map with a single key"));
      const Member& m = in.tree->member(n, 0);
      auto e = by_name(in, in.tree->key(m));
      if (!e) return e;
      const In value = in.child(m.value);
      const Node& v = value.node();
      // Only buffered content takes an empty object for "no content" as well as null; a parsed
      // document and JSON text take null alone.
      const bool unit =
          v.kind == NodeKind::Null || (v.kind == NodeKind::Object && v.size == 0 && in.source == Source::Buffered);
      if (!unit) return std::unexpected(invalid_type(value, "unit"));
      return e;
    }
    if (in.text()) return std::unexpected(error_at(in, "expected value", n.start + 1));
    return std::unexpected(invalid_type(in, "string or map"));
  }

  // JSON text is read as it stands: the first key names the value, its value must be null,
  // and the object must close right after it. An empty object, or a second member, is
  // "expected value", where the reader stood.
  static JsonResult<E> read_text_object(const In& in) {
    const Node& n = in.node();
    if (n.size == 0) return std::unexpected(error_at(in, "expected value", n.end));
    const Member& m = in.tree->member(n, 0);
    auto e = by_name(in, in.tree->key(m));
    if (!e) return e;
    const In value = in.child(m.value);
    if (value.node().kind != NodeKind::Null) return std::unexpected(invalid_type(value, "unit"));
    if (n.size > 1) return std::unexpected(error_at(in, "expected value", in.tree->skip_space(value.node().end) + 1));
    return e;
  }

  static JsonResult<E> by_name(const In& in, std::string_view s) {
    if (auto e = from_name(s)) return *e;
    return std::unexpected(unknown_variant(in, s, names.data(), names.size()));
  }

  static void write(std::string& out, E e) { write_string(out, name(e)); }
  static Value to_value(E e) { return Value(name(e)); }
};

// The codec of a record. It is a template of its own, which Codec<T> derives from, rather than
// the body of Codec's constrained specialisation: GCC 12 neither compiles an explicit
// instantiation of a class template's constrained partial specialisation when there are several,
// nor gives its members external linkage. As a plain template a record's codec can be compiled
// once (`extern template struct RecordCodec<X>;` in the header of the records, the instantiation
// in one .cpp), and its copies in an optimised build are merged by the linker.
template <class T>
struct RecordCodec {
  static JsonResult<T> read(const In& outer) {
    In in = outer;
    if constexpr (requires { Record<T>::buffered_null_is_unit; }) {
      if (in.source == Source::Buffered && !in.tools()) in.null_is_unit = Record<T>::buffered_null_is_unit;
    }
    const Node& n = in.node();
    if (n.kind == NodeKind::Object) return detail::read_record_object<T>(in);
    if (n.kind == NodeKind::Array && !detail::has_extra<T>()) return detail::read_record_array<T>(in);
    return std::unexpected(invalid_type(in, detail::record_expected<T>(0)));
  }
  static void write(std::string& out, const T& v) {
    out += '{';
    bool first = true;
    write_record_members(out, v, first);
    out += '}';
  }
  static Value to_value(const T& v) { return detail::record_value(v); }
};

template <class T>
  requires IsRecord<T>
struct Codec<T> : RecordCodec<T> {
  // This codec reads a record by its fields alone; a codec of a record's own does not say so,
  // and the one-pass reader (direct_read.h) then reads that record on the tree road.
  static constexpr bool reads_fields_only = true;
};

namespace detail {

template <class U>
using UnionBase = typename U::Base;

template <class U, size_t I>
JsonResult<U> read_variant_object(const In& obj, std::string_view tag) {
  using Alt = std::variant_alternative_t<I, UnionBase<U>>;
  auto r = read_record_object<Alt>(obj, tag);
  if (!r) return std::unexpected(std::move(r.error()));
  return U(std::in_place_index<I>, std::move(*r));
}

template <class U, size_t I>
JsonResult<U> read_variant_array(const In& arr) {
  using Alt = std::variant_alternative_t<I, UnionBase<U>>;
  auto r = read_record_array<Alt>(arr, 1);
  if (!r) return std::unexpected(std::move(r.error()));
  return U(std::in_place_index<I>, std::move(*r));
}

template <class U, size_t... I>
JsonResult<U> read_variant(size_t index, const In& in, bool array, std::string_view tag, std::index_sequence<I...>) {
  using Fn = JsonResult<U> (*)(const In&, std::string_view);
  static constexpr Fn object_fns[] = {+[](const In& i, std::string_view t) { return read_variant_object<U, I>(i, t); }...};
  static constexpr Fn array_fns[] = {+[](const In& i, std::string_view) { return read_variant_array<U, I>(i); }...};
  return array ? array_fns[index](in, tag) : object_fns[index](in, tag);
}

}  // namespace detail

// A tagged union: U derives from std::variant (exposed as U::Base) of its variants' records,
// in the order of Union<U>::tags.
template <class U>
struct UnionCodec {
  using Info = Union<U>;
  static constexpr size_t N = std::variant_size_v<typename U::Base>;
  static_assert(N == Info::tags.size());

  // The variant a tag value names; from buffered content a tag may be an index.
  static JsonResult<size_t> read_tag(const In& tag) {
    const Node& n = tag.node();
    if (n.kind == NodeKind::String) {
      const std::string_view s = tag.tree->string(n);
      for (size_t i = 0; i < N; ++i) {
        if (Info::tags[i] == s) return i;
      }
      return std::unexpected(unknown_variant(tag, s, Info::tags.data(), N));
    }
    if (n.kind == NodeKind::UInt && tag.source == Source::Buffered) return variant_index(tag, N);
    return std::unexpected(invalid_type(tag, "variant identifier"));
  }

  static JsonResult<U> read(const In& in) {
    const Node& n = in.node();
    const std::string tag_key_missing = "missing field `" + std::string(Info::tag) + "`";
    if (n.kind == NodeKind::Object) {
      std::optional<size_t> variant;
      for (uint32_t k = 0; k < n.size; ++k) {
        const Member& m = in.tree->member(n, k);
        if (in.tree->key(m) != Info::tag) continue;
        if (variant) {
          return std::unexpected(error_at(in, "duplicate field `" + std::string(Info::tag) + "`", m.key_end));
        }
        auto t = read_tag(in.child(m.value));
        if (!t) return std::unexpected(std::move(t.error()));
        variant = *t;
      }
      if (!variant) return std::unexpected(error_at(in, tag_key_missing, n.end));
      auto r = detail::read_variant<U>(*variant, in.buffered(in.index), false, Info::tag, std::make_index_sequence<N>());
      if (!r) return std::unexpected(place_after(std::move(r.error()), in));
      return r;
    }
    if (n.kind == NodeKind::Array) {
      if (n.size == 0) return std::unexpected(error_at(in, tag_key_missing, n.end));
      auto t = read_tag(in.child(in.tree->item(n, 0)));
      if (!t) return std::unexpected(std::move(t.error()));
      auto r = detail::read_variant<U>(*t, in.buffered(in.index), true, Info::tag, std::make_index_sequence<N>());
      if (!r) return std::unexpected(place_after(std::move(r.error()), in));
      return r;
    }
    return std::unexpected(invalid_type(in, "internally tagged enum " + std::string(Info::name)));
  }

  static void write(std::string& out, const U& u) {
    out += '{';
    write_string(out, Info::tag);
    out += ':';
    write_string(out, Info::tags[u.index()]);
    bool first = false;
    std::visit([&](const auto& alt) { write_record_members(out, alt, first); },
               static_cast<const typename U::Base&>(u));
    out += '}';
  }
  static Value to_value(const U& u) {
    return std::visit([&](const auto& alt) { return detail::record_value(alt, Info::tag, Info::tags[u.index()]); },
                      static_cast<const typename U::Base&>(u));
  }
};

// A union's codec is a template of its own for the same reason as a record's (RecordCodec).
template <class U>
  requires IsUnion<U>
struct Codec<U> : UnionCodec<U> {};

// ---- entry points ----

// Reads T from JSON text (one value, white space around it allowed).
template <class T>
JsonResult<T> from_text(std::string_view text) {
  auto tree = Tree::parse(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return Codec<T>::read(In{&*tree, tree->root(), Source::Text});
}

// Reads T from a parsed document, by the rules of `road`.
template <class T>
JsonResult<T> from_value(const Value& v, Road road = Road::Engine) {
  Tree tree = Tree::from_value(v);
  return Codec<T>::read(In{&tree, tree.root(), Source::Document, false, road});
}

// Reads T from JSON text held as buffered content: members in document order, repeated keys
// kept, no positions in errors (what a union's variant reads from).
template <class T>
JsonResult<T> from_buffered_text(std::string_view text) {
  auto tree = Tree::parse(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return Codec<T>::read(In{&*tree, tree->root(), Source::Buffered});
}

template <class T>
void write_json(std::string& out, const T& v) {
  Codec<T>::write(out, v);
}

template <class T>
std::string to_json(const T& v) {
  std::string out;
  Codec<T>::write(out, v);
  return out;
}

// The value form: the document the text reads back as (keys sorted, numbers of the kinds the
// text shows), built straight from the descriptions.
template <class T>
Value to_value(const T& v) {
  return detail::value_of<Codec<T>>(v);
}

}  // namespace tw::json
