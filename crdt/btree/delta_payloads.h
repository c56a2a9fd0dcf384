// The three payloads of delta items: up to eight list values, a text slice, a rich-text chunk.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "crdt/arena/str_arena.h"
#include "crdt/btree/delta_item.h"
#include "crdt/btree/rich_text_elems.h"
#include "crdt/common/value.h"

namespace vorn {

inline constexpr std::size_t kValueArrayCapacity = 8;

struct ListDeltaMeta {
  bool from_move = false;
  friend bool operator==(const ListDeltaMeta&, const ListDeltaMeta&) = default;
};

// A list delta's values: at most eight per item.
struct ListPayload {
  using Value = std::vector<VornValue>;
  using Attr = ListDeltaMeta;
  static std::uint64_t units(const Value& v) { return v.size(); }
  static bool can_join(const Value& l, const Value& r) { return l.size() + r.size() <= kValueArrayCapacity; }
  static void join(Value& l, Value&& r) {
    if (l.size() + r.size() > kValueArrayCapacity) fault("CapacityError: a value array of eight refused more values");
    for (VornValue& v : r) l.push_back(std::move(v));
  }
  static Value cut(Value& v, std::uint64_t offset) {
    Value rest(std::make_move_iterator(v.begin() + offset), std::make_move_iterator(v.end()));
    v.resize(offset);
    return rest;
  }
  static Value empty() { return {}; }
  static bool insert_at(Value& into, std::uint64_t offset, Value&& v) {
    if (into.size() + v.size() > kValueArrayCapacity) return false;
    into.insert(into.begin() + offset, std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
    return true;
  }
};

// A text delta's text: owned bytes (joined only within their reserved capacity, so a join never
// reallocates) or a range of the shared text buffer. Positions count Unicode characters.
struct StringSlice {
  std::variant<std::string, BytesSlice> bytes;

  static StringSlice owned(std::string s) { return StringSlice{std::move(s)}; }
  bool is_owned() const { return bytes.index() == 0; }
  std::string_view text() const {
    return bytes.index() == 0 ? std::string_view(std::get<0>(bytes)) : std::get<1>(bytes).text();
  }
  std::uint64_t unicode_len() const;
  // Whether `other` may follow this as one text: two buffer slices that touch, or two owned texts
  // whose room already holds both. Texts of the two kinds never join.
  bool can_append(const StringSlice& other) const;
  // Joins a text that `can_append` (or, for `prepend`, the reverse) accepted; anything else is a
  // fault and leaves this unchanged.
  void append(const StringSlice& other);
  void prepend(const StringSlice& other);
  // Puts `other` before character `char_pos`, only into an owned text whose room holds both;
  // otherwise hands `other` back unchanged.
  std::optional<StringSlice> try_insert(std::uint64_t char_pos, StringSlice other);
  // Keeps the first `n` characters and returns the rest.
  StringSlice split_off(std::uint64_t n);
};

struct TextPayload {
  using Value = StringSlice;
  using Attr = StyleMeta;
  static std::uint64_t units(const Value& v) { return v.unicode_len(); }
  static bool can_join(const Value& l, const Value& r) { return l.can_append(r); }
  static void join(Value& l, Value&& r) { l.append(r); }
  static Value cut(Value& v, std::uint64_t offset) { return v.split_off(offset); }
  // Room for 32 bytes, so that small insertions typed next to each other join in place.
  static Value empty() {
    std::string s;
    s.reserve(32);
    return StringSlice::owned(std::move(s));
  }
  // On refusal `v` is left as it came, for the caller to place on its own.
  static bool insert_at(Value& into, std::uint64_t offset, Value&& v) {
    std::optional<Value> back = into.try_insert(offset, std::move(v));
    if (!back) return true;
    v = std::move(*back);
    return false;
  }
};

struct NoAttr {
  friend bool operator==(const NoAttr&, const NoAttr&) = default;
};

struct RichtextPayload {
  using Value = RichtextStateChunk;
  using Attr = NoAttr;
  static std::uint64_t units(const Value& v) { return v.rle_len(); }
  static bool can_join(const Value& l, const Value& r) { return l.can_join(r); }
  static void join(Value& l, Value&& r) { l.join_back(std::move(r)); }
  static Value cut(Value& v, std::uint64_t offset) { return v.cut_at(offset); }
  static Value empty() { return RichtextStateChunk{TextChunk{}}; }
  // A chunk joins only at the start or the end, by the chunk join rule.
  static bool insert_at(Value& into, std::uint64_t offset, Value&& v) {
    if (offset == 0 && v.can_join(into)) {
      into.join_front(std::move(v));
      return true;
    }
    if (offset == into.rle_len() && into.can_join(v)) {
      into.join_back(std::move(v));
      return true;
    }
    return false;
  }
};

using ListDeltaItem = DeltaItem<ListPayload>;
using TextDeltaItem = DeltaItem<TextPayload>;
using RichtextDeltaItem = DeltaItem<RichtextPayload>;

// Cuts a run of list values into arrays of at most eight: fills `filling` from `source` (read
// from `*pos` on) and hands it back when full or when the run ends with values in it.
std::optional<std::vector<VornValue>> next_value_array(const std::vector<VornValue>& source, std::size_t* pos,
                                                       std::vector<VornValue>& filling);

}  // namespace vorn
