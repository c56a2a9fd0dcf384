// For tests: arbitrary values of any described type, made from the same descriptions the reader
// and the writers walk, so that a property ("the value form equals the text read back") can be
// tried over every record kind without a generator written per record. Values lean to the
// cases writers get wrong: empty and escaped texts, integers at their limits, doubles that are
// whole, tiny, huge or not finite, free values holding finished text (Raw), absent optionals,
// unknown keys that repeat a declared key. Texts are always UTF-8.
//
// A type the descriptions do not cover (a value type of a library of its own) gets a
// specialisation of Arbitrary<T> in the test that needs it.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/codec.h"
#include "core/json/value.h"
#include "core/json/write.h"

namespace tw::json::test_support {

// The random source and how deep the value may still nest.
struct Gen {
  std::mt19937_64 rng;
  int depth = 4;

  explicit Gen(uint64_t seed) : rng(seed) {}
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng() % n); }
  bool coin() { return (rng() & 1) != 0; }
};

template <class T>
struct Arbitrary;

template <class T>
T arbitrary(Gen& g) {
  return Arbitrary<T>::make(g);
}

inline std::string arbitrary_text(Gen& g) {
  static constexpr std::array<std::string_view, 12> kTexts = {
      "",        "a",          "id-1",       "with \"quotes\" and \\",
      "tab\there", "line\nbreak", "\x01\x1f", "caf\xc3\xa9",
      "e\xcc\x81", "\xf0\x9f\x99\x82", "1e16",   "op"};
  return std::string(kTexts[g.below(kTexts.size())]);
}

inline double arbitrary_double(Gen& g) {
  static constexpr std::array<double, 14> kDoubles = {0.0,    -0.0,    5.0,     -2.5,   1e16,
                                                      2.5e20, 1e-5,    1e-7,    0.1,    123456.789,
                                                      1e300,  -1e-300, 4.9e-324, 9007199254740993.0};
  switch (g.below(8)) {
    case 0: return std::numeric_limits<double>::quiet_NaN();
    case 1: return g.coin() ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    default: return kDoubles[g.below(kDoubles.size())];
  }
}

template <class I>
I arbitrary_integer(Gen& g) {
  switch (g.below(5)) {
    case 0: return std::numeric_limits<I>::min();
    case 1: return std::numeric_limits<I>::max();
    case 2: return static_cast<I>(0);
    case 3: return static_cast<I>(g.rng());
    default: return static_cast<I>(g.below(100));
  }
}

// A free JSON value of any kind, at most g.depth deep.
inline Value arbitrary_value(Gen& g) {
  const size_t kinds = g.depth > 0 ? 10 : 7;
  switch (g.below(kinds)) {
    case 0: return Value();
    case 1: return Value(g.coin());
    case 2: return Value(arbitrary_integer<uint64_t>(g));
    case 3: return Value(arbitrary_integer<int64_t>(g));
    case 4: return Value(arbitrary_double(g));
    case 5: return Value(arbitrary_text(g));
    case 6: {
      // Finished text, as large answers hold it: written by the writer from some document.
      Gen inner(g.rng());
      inner.depth = std::min(g.depth, 2);
      return Value(RawText{to_text(arbitrary_value(inner))});
    }
    case 7:
    case 8: {
      --g.depth;
      Array a;
      const size_t n = g.below(4);
      for (size_t i = 0; i < n; ++i) a.push_back(arbitrary_value(g));
      ++g.depth;
      return Value(std::move(a));
    }
    default: {
      --g.depth;
      Object o;
      const size_t n = g.below(4);
      for (size_t i = 0; i < n; ++i) o.emplace_back(arbitrary_text(g), arbitrary_value(g));
      ++g.depth;
      return Value(std::move(o));
    }
  }
}

template <>
struct Arbitrary<std::string> {
  static std::string make(Gen& g) { return arbitrary_text(g); }
};
template <>
struct Arbitrary<bool> {
  static bool make(Gen& g) { return g.coin(); }
};
template <>
struct Arbitrary<double> {
  static double make(Gen& g) { return arbitrary_double(g); }
};
template <>
struct Arbitrary<Value> {
  static Value make(Gen& g) { return arbitrary_value(g); }
};
template <class I>
  requires std::is_integral_v<I> && (!std::is_same_v<I, bool>)
struct Arbitrary<I> {
  static I make(Gen& g) { return arbitrary_integer<I>(g); }
};
template <class T, size_t N>
struct Arbitrary<std::array<T, N>> {
  static std::array<T, N> make(Gen& g) {
    std::array<T, N> out{};
    for (T& e : out) e = arbitrary<T>(g);
    return out;
  }
};
template <class T>
struct Arbitrary<std::optional<T>> {
  static std::optional<T> make(Gen& g) {
    if (g.below(3) == 0) return std::nullopt;
    return arbitrary<T>(g);
  }
};
template <class T>
struct Arbitrary<std::vector<T>> {
  static std::vector<T> make(Gen& g) {
    std::vector<T> out;
    if (g.depth <= 0) return out;
    --g.depth;
    const size_t n = g.below(4);
    for (size_t i = 0; i < n; ++i) out.push_back(arbitrary<T>(g));
    ++g.depth;
    return out;
  }
};
template <class T>
struct Arbitrary<std::map<std::string, T, std::less<>>> {
  static std::map<std::string, T, std::less<>> make(Gen& g) {
    std::map<std::string, T, std::less<>> out;
    if (g.depth <= 0) return out;
    --g.depth;
    const size_t n = g.below(4);
    for (size_t i = 0; i < n; ++i) out.insert_or_assign(arbitrary_text(g), arbitrary<T>(g));
    ++g.depth;
    return out;
  }
};
template <class E>
  requires IsEnum<E>
struct Arbitrary<E> {
  static E make(Gen& g) { return static_cast<E>(g.below(Enum<E>::names.size())); }
};

namespace detail {

template <class T, size_t... I>
std::array<std::string_view, sizeof...(I)> declared_keys(std::index_sequence<I...>) {
  return {std::get<I>(Record<T>::fields).key...};
}

template <class T, class F>
void fill_field(Gen& g, T& out, const F& f) {
  if constexpr (json::detail::IsExtra<F>::value) {
    // Unknown keys: now and then one that a declared field has too, which a reader of the
    // text would see twice.
    constexpr size_t n = json::detail::field_count<T>();
    const auto keys = declared_keys<T>(std::make_index_sequence<n>());
    Object members;
    const size_t count = g.below(4);
    for (size_t i = 0; i < count; ++i) {
      std::string key = (n > 0 && g.below(3) == 0) ? std::string(keys[g.below(n)]) : "x" + arbitrary_text(g);
      members.emplace_back(std::move(key), arbitrary_value(g));
    }
    normalize_object(members);
    (out.*(f.member)).members = std::move(members);
  } else {
    using Type = typename F::Type;
    out.*(f.member) = arbitrary<Type>(g);
  }
}

template <class U, size_t... I>
U arbitrary_alternative(Gen& g, size_t index, std::index_sequence<I...>) {
  U out;
  ((index == I ? (void)(out = U(std::in_place_index<I>, arbitrary<std::variant_alternative_t<I, typename U::Base>>(g)))
               : void()),
   ...);
  return out;
}

}  // namespace detail

template <class T>
  requires IsRecord<T>
struct Arbitrary<T> {
  static T make(Gen& g) {
    T out{};
    --g.depth;
    std::apply([&](const auto&... f) { (detail::fill_field(g, out, f), ...); }, Record<T>::fields);
    ++g.depth;
    return out;
  }
};
template <class U>
  requires IsUnion<U>
struct Arbitrary<U> {
  static U make(Gen& g) {
    constexpr size_t n = std::variant_size_v<typename U::Base>;
    return detail::arbitrary_alternative<U>(g, g.below(n), std::make_index_sequence<n>());
  }
  // Every alternative in turn, for a property that must hold for each.
  static U make_alternative(Gen& g, size_t index) {
    constexpr size_t n = std::variant_size_v<typename U::Base>;
    return detail::arbitrary_alternative<U>(g, index, std::make_index_sequence<n>());
  }
};

// What the old way gives: the compact text, parsed again.
template <class T>
Value value_read_back(const T& v) {
  return json::detail::value_of_written(to_json(v));
}

}  // namespace tw::json::test_support
