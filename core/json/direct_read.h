// Reading a described record straight from JSON text in one pass, with no tree in between: the
// reader walks the text and fills the record as it goes, matching keys against the record's
// fields where they stand in the text. It is the fast road of from_text (codec.h) for the
// records read most, and it is never the only one:
//
// - It takes the common forms: objects of described records (the generic record codec), texts,
//   booleans, integers, doubles, null for optional values, lists, text-keyed maps and
//   enumerations by name. A value of any other kind (a tagged union, a free value, a field read
//   by a codec of its own, a record whose codec reads more than its fields) is read on the tree
//   road over that value's own range of text, with the depth that is left.
// - It declines, and reads nothing, at the first thing that would be an error on the tree road
//   or that it does not take: bad syntax, a wrong kind, a record's array form, a duplicate or a
//   missing key, an unknown key a record refuses, nesting past the limit. from_text_direct then
//   reads the text on the tree road, which gives every error its exact text and place.
//
// So what the direct road accepts it reads exactly as the tree road would, and a text it
// declines costs one partial scan more than before.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/codec.h"
#include "core/json/lex.h"
#include "core/json/tree.h"

namespace tw::json {

namespace direct {

// Where one direct reading stands in its text. Every step answers false when the text there is
// not what the step takes; the reading then stops and declines. Nesting is counted as the tree
// parser counts it, and bounded by kMaxDepth.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : s_(text) {}

  // The next byte after white space (the cursor moves past the space), or 0 at the end. It and
  // eat() stand here so that the readers' many calls of them compile to a few loads.
  char peek() {
    while (i_ < s_.size() && is_json_space(s_[i_])) ++i_;
    return i_ < s_.size() ? s_[i_] : '\0';
  }
  // Moves past one byte already seen with peek().
  void advance() { ++i_; }
  // After white space, whether the next byte is `c`; if so the cursor moves past it.
  bool eat(char c) {
    if (peek() != c || i_ >= s_.size()) return false;
    ++i_;
    return true;
  }
  // Opens an array or object whose bracket peek() saw: false when that nests too deep.
  bool open();
  void close() { --depth_; }
  // Only white space is left.
  bool at_end();

  // After white space, whether the next thing is the string `key` as it stands, with no escape;
  // if so the cursor moves past it. `key` holds no quote, backslash, control or non-ASCII byte
  // (plain_key), so its bytes in the text between two quotes are the whole string: a record's
  // keys are compared where they stand in the text instead of being lexed first.
  bool eat_plain_key(std::string_view key) { return peek() == '"' && eat_plain_key_at_quote(key); }
  // The same with the cursor already at a quote (peek() saw it), for trying one key after another.
  bool eat_plain_key_at_quote(std::string_view key) {
    const size_t close = i_ + 1 + key.size();
    if (close >= s_.size() || s_[close] != '"') return false;
    // Byte by byte rather than through the C library: a key is a few bytes, and most misses
    // differ at the first.
    const char* at = s_.data() + i_ + 1;
    for (size_t k = 0; k < key.size(); ++k) {
      if (at[k] != key[k]) return false;
    }
    i_ = close + 1;
    return true;
  }
  // A string after white space. The view points into the text or, for a string with escapes,
  // into a scratch buffer that the next string read may overwrite.
  bool string(std::string_view& out) {
    bool raw = true;
    return string(out, raw);
  }
  // The same, and `raw` tells whether the view points into the text (the string held no escape).
  bool string(std::string_view& out, bool& raw);
  // A string without escapes after white space, as a view into the text that lives as long as
  // the text does; false for a string with escapes as for any other thing that is not a string.
  bool raw_string(std::string_view& out);
  // After white space, an unsigned integer of at most 18 digits that is the whole number
  // (lex_short_unsigned), read where it stands; false, with the cursor unmoved but for the
  // space, for any other value, which number() reads as the tree parser does.
  bool short_unsigned(uint64_t& out) {
    const char c = peek();
    return c >= '0' && c <= '9' && lex_short_unsigned(s_, i_, out);
  }
  // A number after white space, as the tree parser makes its node.
  bool number(Node& out);
  // `null`, `true` or `false` after white space; `kind` Null or Bool, `flag` its value.
  bool literal(NodeKind& kind, bool& flag);
  // Any one value after white space, checked as strictly as the tree parser checks it.
  bool skip_value();
  // The range of the value after white space, checked (skip_value), for the tree road.
  bool value_range(size_t& start, size_t& end);

  std::string_view text() const { return s_; }
  // The arrays and objects open around the cursor.
  int depth() const { return depth_; }

 private:
  bool literal_word(std::string_view word);
  // The rest of a string after its opening quote when it is plain (no escape, only ASCII up to
  // its closing quote); false, with the cursor unmoved, for any other.
  bool plain_string(std::string_view& out);

  std::string_view s_;
  size_t i_ = 0;
  int depth_ = 0;
  std::string scratch_;
  std::string open_;  // the brackets skip_value has open
};

template <class T>
struct Rule;

// The items of the array or object whose bracket is next (after white space), each read by
// `item` (for an object: the key, the colon and the value), under the parser's rules for commas;
// false at the first thing that fails.
template <class F>
bool read_items(Cursor& c, char opening, F&& item) {
  if (c.peek() != opening || !c.open()) return false;
  const char closing = opening == '[' ? ']' : '}';
  for (bool first = true;; first = false) {
    const char ch = c.peek();
    if (ch == closing) {
      c.advance();
      break;
    }
    if (!first) {
      if (ch != ',') return false;
      c.advance();
      if (c.peek() == closing) return false;
    }
    if (!item()) return false;
  }
  c.close();
  return true;
}

// The tree road for one value: its range parsed on its own, with the depth left, and read by `C`.
template <class C, class V>
bool read_by_tree(Cursor& c, V& out) {
  size_t start = 0, end = 0;
  if (!c.value_range(start, end)) return false;
  auto tree = Tree::parse(c.text().substr(start, end - start), kMaxDepth - c.depth());
  if (!tree) return false;
  auto v = C::read(In{&*tree, tree->root(), Source::Text});
  if (!v) return false;
  out = std::move(*v);
  return true;
}

// Whether T's codec is the generic record codec (not one that reads more than its fields).
template <class T>
constexpr bool generic_record() {
  if constexpr (requires { Codec<T>::reads_fields_only; }) {
    return Codec<T>::reads_fields_only;
  } else {
    return false;
  }
}

// Whether T's codec is the generic enumeration codec.
template <class T>
constexpr bool generic_enum() {
  if constexpr (requires { Codec<T>::reads_names_only; }) {
    return Codec<T>::reads_names_only;
  } else {
    return false;
  }
}

template <class T, size_t I>
bool read_field(T& out, Cursor& c) {
  constexpr auto f = std::get<I>(Record<T>::fields);
  using F = std::decay_t<decltype(f)>;
  using Type = typename F::Type;
  if constexpr (std::is_same_v<typename F::FieldCodec, Codec<Type>>) {
    return Rule<Type>::read(c, out.*(f.member));
  } else {
    return read_by_tree<typename F::FieldCodec>(c, out.*(f.member));
  }
}

template <class T, size_t... I>
bool read_field_at(size_t index, T& out, Cursor& c, std::index_sequence<I...>) {
  if constexpr (sizeof...(I) == 0) {
    return false;
  } else {
    using Reader = bool (*)(T&, Cursor&);
    static constexpr Reader readers[] = {&read_field<T, I>...};
    return readers[index](out, c);
  }
}

template <class T, size_t I>
bool field_matches(std::string_view key) {
  return std::get<I>(Record<T>::fields).matches(key);
}

// Whether no key or alias of the record's fields is another field's too, so that the one field
// a key matches is the field detail::find_field finds.
template <class T, size_t... I>
constexpr bool field_names_distinct(std::index_sequence<I...>) {
  std::array<std::string_view, 4 * sizeof...(I) + 1> names{};
  std::array<size_t, 4 * sizeof...(I) + 1> owner{};
  size_t count = 0;
  auto add = [&](size_t index, const auto& f) {
    names[count] = f.key;
    owner[count++] = index;
    for (uint8_t a = 0; a < f.alias_count; ++a) {
      names[count] = f.aliases[a];
      owner[count++] = index;
    }
  };
  (add(I, std::get<I>(Record<T>::fields)), ...);
  for (size_t a = 0; a < count; ++a) {
    for (size_t b = a + 1; b < count; ++b) {
      if (names[a] == names[b] && owner[a] != owner[b]) return false;
    }
  }
  return true;
}

// Whether a key's text is its own JSON string content: no quote, backslash, control or non-ASCII
// byte, so it can be compared in place (Cursor::eat_plain_key).
constexpr bool plain_key(std::string_view key) {
  for (char ch : key) {
    const auto u = static_cast<unsigned char>(ch);
    if (u < 0x20 || u >= 0x80 || ch == '"' || ch == '\\') return false;
  }
  return true;
}

// The record's field keys in declaration order, and whether the next key can be compared in
// place against the one expected: every key plain, and no key or alias shared by two fields (so
// that a key equal to the expected field's is that field's, as find_field_from finds it).
template <class T, size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> field_keys(std::index_sequence<I...>) {
  return {std::get<I>(Record<T>::fields).key...};
}
template <class T, size_t... I>
constexpr bool keys_compared_in_place(std::index_sequence<I...> all) {
  return field_names_distinct<T>(all) && (plain_key(std::get<I>(Record<T>::fields).key) && ...);
}

// The field of `key`, tried first at `expected`: a writer puts the keys in declaration order, so
// the next key is nearly always the field after the last one matched, and one comparison finds
// it instead of a walk past every field declared before it.
template <class T, size_t... I>
int find_field_from(size_t expected, std::string_view key, std::index_sequence<I...> all) {
  if constexpr (sizeof...(I) == 0) {
    return -1;
  } else {
    if constexpr (field_names_distinct<T>(all)) {
      // The one field the key can match is looked for from `expected` on, then from the first:
      // a key after the expected one is most often a later field, the fields between left out.
      using Matcher = bool (*)(std::string_view);
      static constexpr Matcher matchers[] = {&field_matches<T, I>...};
      for (size_t f = expected; f < sizeof...(I); ++f) {
        if (matchers[f](key)) return static_cast<int>(f);
      }
      for (size_t f = 0; f < expected && f < sizeof...(I); ++f) {
        if (matchers[f](key)) return static_cast<int>(f);
      }
      return -1;
    }
    return detail::find_field<T>(key, all);
  }
}

// A record as T{} makes it, made once per record type: what a member the text leaves out is set
// back to when a record is read over an earlier reading.
template <class T>
const T& fresh_record() {
  static const T fresh{};
  return fresh;
}

// Field I set back to what T{} holds there: copied from the fresh record, so that a text or a
// list keeps its room (and a member that already holds its default costs a test or two); a
// member that cannot be copied takes a fresh record's own.
template <class T, size_t I>
void reset_field(T& out, const T& fresh) {
  constexpr auto f = std::get<I>(Record<T>::fields);
  using Type = typename std::decay_t<decltype(f)>::Type;
  if constexpr (IsOptional<Type>::value) {
    // Most optional members are empty by default: emptied where they stand, with no copy made.
    if (!(fresh.*(f.member)).has_value()) {
      (out.*(f.member)).reset();
      return;
    }
  }
  if constexpr (std::is_copy_assignable_v<Type>) {
    out.*(f.member) = fresh.*(f.member);
  } else {
    T own{};
    out.*(f.member) = std::move(own.*(f.member));
  }
}

// Every field the text left out set back to T{}'s.
template <class T, size_t N, size_t... I>
void reset_unseen_fields(T& out, const std::array<bool, N>& seen, std::index_sequence<I...>) {
  if constexpr (sizeof...(I) != 0) {
    const T& fresh = fresh_record<T>();
    ((seen[I] ? void() : reset_field<T, I>(out, fresh)), ...);
  }
}

// A member a record does not know, after its key and colon: passed over, checked.
struct SkipMember {
  bool operator()(std::string_view, bool, Cursor& c) const { return c.skip_value(); }
};

// A record's object form, under the rules of detail::read_record_object. A member the record
// neither knows nor keeps nor refuses is handed, after its colon, to `other(key, raw, cursor)`,
// which reads its value (`raw`: the key held no escape); it passes over it by default. A reader
// that wants some of those members for itself takes them in the same pass this way.
template <class T, class Other = SkipMember>
bool read_record(Cursor& c, T& out, Other&& other = Other{}) {
  constexpr size_t n = detail::field_count<T>();
  std::array<bool, n + 1> seen{};
  size_t expected = 0;
  // The members a record keeps beside its fields; nothing for a record that keeps none.
  struct NoneKept {};
  [[maybe_unused]] std::conditional_t<detail::has_extra<T>(), Object, NoneKept> kept;
  constexpr bool in_place = keys_compared_in_place<T>(std::make_index_sequence<n>());
  [[maybe_unused]] static constexpr auto keys = field_keys<T>(std::make_index_sequence<n>());
  const bool read = read_items(c, '{', [&] {
    int f = -1;
    if constexpr (in_place) {
      // A writer puts the keys in declaration order: the next key is nearly always the field
      // after the last one read, or a later one when optional fields between were left out, and
      // is then known without lexing it. The fields are tried in the order find_field_from
      // tries them; a key none of them takes as it stands (an earlier field, an alias, escapes,
      // a member the record does not know) is lexed and looked for as before.
      if (c.peek() == '"') {
        for (size_t k = expected; k < n; ++k) {
          if (c.eat_plain_key_at_quote(keys[k])) {
            f = static_cast<int>(k);
            break;
          }
        }
      }
    }
    std::string_view key;
    bool raw = true;
    if (f < 0) {
      if (!c.string(key, raw)) return false;
      f = find_field_from<T>(expected, key, std::make_index_sequence<n>());
    }
    if (f < 0) {
      if constexpr (detail::has_extra<T>()) {
        std::string name(key);
        Value v;
        if (!c.eat(':') || !read_by_tree<Codec<Value>>(c, v)) return false;
        kept.emplace_back(std::move(name), std::move(v));
        return true;
      } else if constexpr (detail::denies_unknown_fields<T>()) {
        return false;
      } else {
        return c.eat(':') && other(key, raw, c);
      }
    }
    if (seen[static_cast<size_t>(f)]) return false;
    seen[static_cast<size_t>(f)] = true;
    expected = static_cast<size_t>(f) + 1;
    return c.eat(':') && read_field_at(static_cast<size_t>(f), out, c, std::make_index_sequence<n>());
  });
  if (!read) return false;
  for (size_t i = 0; i < n; ++i) {
    if (!seen[i] && detail::kFieldPresences<T>[i] == Presence::Required) return false;
  }
  // A member the text leaves out holds what T{} holds, whatever `out` held before: a record read
  // over an earlier one is the record a fresh one would be.
  reset_unseen_fields(out, seen, std::make_index_sequence<n>());
  if constexpr (detail::has_extra<T>()) {
    constexpr auto last = std::get<std::tuple_size_v<std::decay_t<decltype(Record<T>::fields)>> - 1>(Record<T>::fields);
    // Most records keep nothing beside their fields: the kept members are then left empty
    // without sorting and moving an empty list.
    if (kept.empty()) {
      (out.*(last.member)).members.clear();
    } else {
      normalize_object(kept);
      (out.*(last.member)).members = std::move(kept);
    }
  }
  return true;
}

template <class I>
bool read_integer(Cursor& c, I& out) {
  // Most integers in records are short and unsigned (versions, counts, times): read in place,
  // with no node made for them.
  if (uint64_t u = 0; c.short_unsigned(u)) {
    if (u > static_cast<uint64_t>(std::numeric_limits<I>::max())) return false;
    out = static_cast<I>(u);
    return true;
  }
  Node n;
  if (!c.number(n)) return false;
  if (n.kind == NodeKind::UInt) {
    if (n.u > static_cast<uint64_t>(std::numeric_limits<I>::max())) return false;
    out = static_cast<I>(n.u);
    return true;
  }
  if constexpr (std::is_signed_v<I>) {
    if (n.kind == NodeKind::Int && n.i >= static_cast<int64_t>(std::numeric_limits<I>::min())) {
      out = static_cast<I>(n.i);
      return true;
    }
  }
  return false;
}

// Every type without a rule of its own: the tree road.
template <class T>
struct Rule {
  static bool read(Cursor& c, T& out) {
    if constexpr (generic_record<T>()) {
      return read_record(c, out);
    } else if constexpr (generic_enum<T>()) {
      std::string_view name;
      if (!c.string(name)) return false;
      auto e = Codec<T>::from_name(name);
      if (!e) return false;
      out = *e;
      return true;
    } else {
      return read_by_tree<Codec<T>>(c, out);
    }
  }
};

template <>
struct Rule<std::string> {
  static bool read(Cursor& c, std::string& out) {
    std::string_view s;
    if (!c.string(s)) return false;
    // Built at its length at once rather than grown in place when it does not fit; a text read
    // over an earlier one keeps its room.
    if (out.capacity() < s.size()) {
      out = std::string(s);
    } else {
      out.assign(s);
    }
    return true;
  }
};

template <>
struct Rule<bool> {
  static bool read(Cursor& c, bool& out) {
    NodeKind kind = NodeKind::Null;
    return c.literal(kind, out) && kind == NodeKind::Bool;
  }
};

// The integer kinds the codecs read (int64_t, int32_t, uint64_t, uint32_t, uint8_t).
template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Rule<I> {
  static bool read(Cursor& c, I& out) { return read_integer(c, out); }
};

template <>
struct Rule<double> {
  static bool read(Cursor& c, double& out) {
    Node n;
    if (!c.number(n)) return false;
    out = n.kind == NodeKind::UInt ? static_cast<double>(n.u) : n.kind == NodeKind::Int ? static_cast<double>(n.i) : n.d;
    return true;
  }
};

template <class T>
struct Rule<std::optional<T>> {
  static bool read(Cursor& c, std::optional<T>& out) {
    if (c.peek() == 'n') {
      NodeKind kind = NodeKind::Bool;
      bool flag = false;
      if (!c.literal(kind, flag)) return false;
      out.reset();
      return true;
    }
    // Read where the value is kept rather than beside it and then moved there; a value already
    // there is read over, keeping its room, since every reading sets all of it.
    if (!out) out.emplace();
    return Rule<T>::read(c, *out);
  }
};

template <class T>
struct Rule<std::vector<T>> {
  static bool read(Cursor& c, std::vector<T>& out) {
    out.clear();
    return read_items(c, '[', [&] { return Rule<T>::read(c, out.emplace_back()); });
  }
};

template <class T>
struct Rule<std::map<std::string, T, std::less<>>> {
  static bool read(Cursor& c, std::map<std::string, T, std::less<>>& out) {
    out.clear();
    return read_items(c, '{', [&] {
      std::string_view k;
      if (!c.string(k)) return false;
      std::string key(k);
      T v{};
      if (!c.eat(':') || !Rule<T>::read(c, v)) return false;
      out.insert_or_assign(std::move(key), std::move(v));
      return true;
    });
  }
};

}  // namespace direct

// T read from JSON text on the direct road into `out`, the caller's own slot, so that a record
// that lives in the caller's result is filled where it stands instead of being built and then
// moved there. `out` may hold an earlier reading: what it reads is what a fresh T would read,
// every member the text leaves out set to T{}'s, while its texts and lists keep their room, so a
// caller that reads one text after another into one record allocates only where a text grows.
// False when that road declines the text; `out` then holds whatever was read before it declined,
// and the caller resets it or reads the text again on the tree road.
template <class T>
bool read_direct_into(std::string_view text, T& out) {
  direct::Cursor c(text);
  return direct::Rule<T>::read(c, out) && c.at_end();
}

// T read from JSON text on the direct road; nothing when that road declines the text (which
// says nothing about whether the text reads on the tree road).
template <class T>
std::optional<T> read_direct(std::string_view text) {
  std::optional<T> out(std::in_place);
  if (!read_direct_into(text, *out)) out.reset();
  return out;
}

// from_text<T>, the direct road first: the same value, or the same error, as from_text gives.
template <class T>
JsonResult<T> from_text_direct(std::string_view text) {
  if (auto v = read_direct<T>(text)) return std::move(*v);
  return from_text<T>(text);
}

}  // namespace tw::json
