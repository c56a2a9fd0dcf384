// Debug texts: a one-line rendering of a value as it lies in memory, with its type and variant
// names, member names and member values, for the internal-error messages that must show what
// the engine handed over. One writer serves every type through the descriptions its JSON codec
// has already (codec.h), so a member added to a record's description is rendered too:
//   - a record (Record<T>) in the record form: its name, then "{ member: value, ... }" in
//     declaration order, the member names the keys in snake_case ("orderKey" is order_key),
//     unless a field says otherwise with .debug_as("name"); a field marked
//     .debug_wrapped("Hlc") shows its value as Hlc("..."); the catch-all member is `unknown`;
//   - an enumeration (Enum<E>) by its name in PascalCase ("ask_first" is AskFirst, "heartRate"
//     HeartRate), or by Enum<E>::debug_names;
//   - a tagged union (Union<U>) as its variant's record; one with `debug_tuple` (a command) as
//     the variant's name, the tag in PascalCase, with the record in parentheses;
//   - optional values as None and Some(...), lists as [a, b], maps as {"k": v} in key order,
//     texts quoted as messages quote them (debug_quoted), whole numbers in decimal, doubles as
//     debug_fraction writes them, flags as true and false, JSON values as Null, Bool(true),
//     Number(5), Number(1e+16), String("x"), Array [...] and Object {...}.
// A record with no JSON form of its own is described for debug texts alone in DebugRecord<T>;
// a type that none of these fits gives its rendering by hand in DebugOf<T>.
//
// Every rendering is one line: nothing is indented or broken.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/codec.h"
#include "core/json/value.h"

namespace tw::json {

// Where a debug text goes, piece by piece. Each write succeeds or fails; once one has failed,
// every later write fails too and nothing more is written. A sink with a limit fails the first
// write that would take its text past `limit` bytes; one without never fails.
class DebugSink {
 public:
  static constexpr size_t kNoLimit = SIZE_MAX;
  explicit DebugSink(size_t limit = kNoLimit) : limit_(limit) {}

  bool write(std::string_view piece) {
    if (failed_ || piece.size() > limit_ - text_.size()) {
      failed_ = true;
      return false;
    }
    text_.append(piece);
    return true;
  }
  bool failed() const { return failed_; }
  const std::string& text() const { return text_; }
  std::string take() && { return std::move(text_); }

 private:
  std::string text_;
  size_t limit_;
  bool failed_ = false;
};

// The rendering of a type that no description fits, given by hand: specialise with
// `static bool write(DebugSink&, const T&)`, which gives false once the sink has failed.
template <class T>
struct DebugOf;

// The debug description of a record that has no JSON form of its own (the records of query
// answers): `name` and `fields`, a tuple of field<&T::member>("name"), each key the member's
// debug name.
template <class T>
struct DebugRecord;

// Writes the debug text of `value`; gives false when the sink failed, which ends the rendering
// at once.
template <class T>
bool debug_text(DebugSink& sink, const T& value);

// The whole debug text of `value`, in a sink without a limit.
template <class T>
std::string debug_string(const T& value) {
  DebugSink sink;
  debug_text(sink, value);
  return std::move(sink).take();
}

// ---- leaf renderings ----

bool debug_quoted_text(DebugSink& sink, std::string_view text);
bool debug_whole(DebugSink& sink, int64_t n);
bool debug_whole(DebugSink& sink, uint64_t n);
bool debug_fraction_text(DebugSink& sink, double d);
bool debug_json_value(DebugSink& sink, const Value& value);
// A JSON name in PascalCase: the first letter in upper case, and each "_" dropped with the
// letter after it in upper case ("ask_first" is AskFirst, "createTag" CreateTag).
std::string pascal_case(std::string_view name);
// The absent form, "None".
bool debug_none(DebugSink& sink);

namespace debug_detail {

template <class T>
concept HasDebugOf = requires(DebugSink& s, const T& v) { DebugOf<T>::write(s, v); };
template <class T>
concept HasDebugRecord = requires { DebugRecord<T>::fields; };

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsTextMap : std::false_type {};
template <class T, class C, class A>
struct IsTextMap<std::map<std::string, T, C, A>> : std::true_type {};
template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};
template <class T>
struct IsStdVariant : std::false_type {};
template <class... A>
struct IsStdVariant<std::variant<A...>> : std::true_type {};
template <class T>
inline constexpr bool kNoDebugText = false;

// The length of a key in snake_case: one more for every upper-case letter after the first.
constexpr size_t snake_size(std::string_view key) {
  size_t n = key.size();
  for (size_t i = 1; i < key.size(); ++i) n += (key[i] >= 'A' && key[i] <= 'Z') ? 1 : 0;
  return n;
}

// The debug name of member I of description D, worked out once at compile time.
template <class D, size_t I>
struct MemberName {
  static constexpr auto f = std::get<I>(D::fields);
  static constexpr bool given = !f.debug_name.empty();
  static constexpr std::string_view source = given ? f.debug_name : f.key;
  static constexpr size_t size = given ? source.size() : snake_size(source);
  static constexpr std::array<char, size + 1> chars = [] {
    std::array<char, size + 1> out{};
    size_t n = 0;
    for (size_t i = 0; i < source.size(); ++i) {
      const char c = source[i];
      if (!given && c >= 'A' && c <= 'Z') {
        if (i > 0) out[n++] = '_';
        out[n++] = static_cast<char>(c - 'A' + 'a');
      } else {
        out[n++] = c;
      }
    }
    return out;
  }();
  static constexpr std::string_view value{chars.data(), size};
};

template <class D, class T, size_t I>
bool write_member(DebugSink& s, const T& v) {
  constexpr auto f = std::get<I>(D::fields);
  if constexpr (I > 0) {
    if (!s.write(", ")) return false;
  }
  if constexpr (detail::IsExtra<std::decay_t<decltype(f)>>::value) {
    return s.write("unknown: ") && debug_text(s, v.*(f.member));
  } else {
    if (!s.write(MemberName<D, I>::value) || !s.write(": ")) return false;
    if constexpr (!f.debug_wrapper.empty()) {
      return s.write(f.debug_wrapper) && s.write("(") && debug_text(s, v.*(f.member)) && s.write(")");
    } else {
      return debug_text(s, v.*(f.member));
    }
  }
}

template <class D, class T, size_t... I>
bool write_record(DebugSink& s, std::string_view name, const T& v, std::index_sequence<I...>) {
  if (!s.write(name)) return false;
  if constexpr (sizeof...(I) == 0) {
    return true;
  } else {
    return s.write(" { ") && (write_member<D, T, I>(s, v) && ...) && s.write(" }");
  }
}

template <class D, class T>
bool write_described(DebugSink& s, std::string_view name, const T& v) {
  constexpr size_t n = std::tuple_size_v<std::decay_t<decltype(D::fields)>>;
  return write_record<D>(s, name, v, std::make_index_sequence<n>());
}

// The debug names of a list of JSON names, made once.
template <size_t N>
std::array<std::string, N> pascal_names(const std::array<std::string_view, N>& names) {
  std::array<std::string, N> out;
  for (size_t i = 0; i < N; ++i) out[i] = pascal_case(names[i]);
  return out;
}

template <class E>
std::string_view enum_debug_name(E e) {
  const auto i = static_cast<size_t>(e);
  if constexpr (requires { Enum<E>::debug_names; }) {
    return Enum<E>::debug_names[i];
  } else {
    static const auto names = pascal_names(Enum<E>::names);
    return i < names.size() ? std::string_view(names[i]) : std::string_view("?");
  }
}

template <class U>
std::string_view variant_debug_name(size_t i) {
  if constexpr (requires { Union<U>::debug_variant_names; }) {
    return Union<U>::debug_variant_names[i];
  } else {
    static const auto names = pascal_names(Union<U>::tags);
    return names[i];
  }
}

template <class L>
bool write_list(DebugSink& s, const L& list) {
  if (!s.write("[")) return false;
  bool first = true;
  for (const auto& e : list) {
    if (!first && !s.write(", ")) return false;
    first = false;
    if (!debug_text(s, e)) return false;
  }
  return s.write("]");
}

// Members of a map or an object, {"key": value, ...}, in their (ascending) order.
template <class M>
bool write_map(DebugSink& s, const M& map) {
  if (!s.write("{")) return false;
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first && !s.write(", ")) return false;
    first = false;
    if (!debug_quoted_text(s, k) || !s.write(": ") || !debug_text(s, v)) return false;
  }
  return s.write("}");
}

}  // namespace debug_detail

template <class T>
bool debug_text(DebugSink& s, const T& v) {
  using namespace debug_detail;
  if constexpr (HasDebugOf<T>) {
    return DebugOf<T>::write(s, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return s.write(v ? "true" : "false");
  } else if constexpr (std::is_enum_v<T> && IsEnum<T>) {
    return s.write(enum_debug_name(v));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return debug_whole(s, static_cast<int64_t>(v));
  } else if constexpr (std::is_integral_v<T>) {
    return debug_whole(s, static_cast<uint64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    return debug_fraction_text(s, static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return debug_quoted_text(s, v);
  } else if constexpr (std::is_same_v<T, Value>) {
    return debug_json_value(s, v);
  } else if constexpr (std::is_same_v<T, Unknown>) {
    return write_map(s, v.members);
  } else if constexpr (IsOptional<T>::value) {
    if (!v) return debug_none(s);
    return s.write("Some(") && debug_text(s, *v) && s.write(")");
  } else if constexpr (IsVector<T>::value) {
    return write_list(s, v);
  } else if constexpr (IsTextMap<T>::value) {
    return write_map(s, v);
  } else if constexpr (IsPair<T>::value) {
    return s.write("(") && debug_text(s, v.first) && s.write(", ") && debug_text(s, v.second) && s.write(")");
  } else if constexpr (IsUnion<T>) {
    return std::visit(
        [&](const auto& alt) {
          if constexpr (requires { Union<T>::debug_tuple; }) {
            if (Union<T>::debug_tuple) {
              return s.write(variant_debug_name<T>(v.index())) && s.write("(") && debug_text(s, alt) && s.write(")");
            }
          }
          return debug_text(s, alt);
        },
        static_cast<const typename T::Base&>(v));
  } else if constexpr (IsRecord<T>) {
    return write_described<Record<T>>(s, Record<T>::name, v);
  } else if constexpr (HasDebugRecord<T>) {
    return write_described<DebugRecord<T>>(s, DebugRecord<T>::name, v);
  } else if constexpr (IsStdVariant<T>::value) {
    return std::visit([&](const auto& alt) { return debug_text(s, alt); }, v);
  } else {
    static_assert(kNoDebugText<T>, "no debug text for this type: describe it or give DebugOf<T>");
    return false;
  }
}

}  // namespace tw::json
