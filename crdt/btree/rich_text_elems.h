// Elements of rich text: the chunks of the text rope (a run of text in the shared text buffer,
// or a style anchor) and the style ranges laid over it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "crdt/arena/str_arena.h"
#include "crdt/btree/caches.h"
#include "crdt/common/fault.h"
#include "crdt/common/ids.h"
#include "crdt/common/value.h"
#include "crdt/text/style_op.h"

namespace vorn {

// A run of text with the id of its first character; counters and Lamport numbers of the rest
// follow one per character.
struct TextChunk {
  BytesSlice text;
  std::uint32_t unicode_len = 0;
  std::uint32_t utf16_len = 0;
  PeerID peer = 0;
  Counter counter = 0;
  Lamport lamport = 0;
};

// A style anchor: one entity of the rope, no characters. A style over a range is a start
// anchor before it and an end anchor after it, both sharing one op.
struct StyleAnchor {
  SharedStyleOp style;
  bool is_start = true;
};

struct RichtextStateChunk {
  std::variant<TextChunk, StyleAnchor> value;

  bool is_text() const { return value.index() == 0; }
  const TextChunk& text() const { return std::get<0>(value); }
  TextChunk& text() { return std::get<0>(value); }

  // Units of a cursor offset: characters of text, one for an anchor.
  std::uint64_t rle_len() const { return is_text() ? text().unicode_len : 1; }
  PosCache elem_cache() const {
    if (!is_text()) return PosCache{0, 0, 0, 1};
    const TextChunk& t = text();
    auto u = static_cast<std::int32_t>(t.unicode_len);
    return PosCache{u, static_cast<std::int32_t>(t.text.size()), static_cast<std::int32_t>(t.utf16_len), u};
  }
  PosCache::Diff new_elem_diff() const {
    PosCache c = elem_cache();
    return PosCache::Diff{c.unicode_len, c.bytes, c.utf16_len, c.entity_len};
  }
  // Consecutive text of one peer, consecutive in the buffer and in ids.
  bool can_join(const RichtextStateChunk& right) const {
    if (!is_text() || !right.is_text()) return false;
    const TextChunk& l = text();
    const TextChunk& r = right.text();
    return l.text.can_merge(r.text) && l.peer == r.peer &&
           r.counter == l.counter + static_cast<Counter>(l.unicode_len) &&
           r.lamport == l.lamport + l.unicode_len;
  }
  void join_back(RichtextStateChunk&& right) {
    if (!can_join(right)) fault("a join refused by the join test");
    TextChunk& l = text();
    l.text.merge(right.text().text);
    l.unicode_len += right.text().unicode_len;
    l.utf16_len += right.text().utf16_len;
  }
  void join_front(RichtextStateChunk&& left) {
    if (!left.can_join(*this)) fault("a join refused by the join test");
    TextChunk merged = std::move(left.text());
    merged.text.merge(text().text);
    merged.unicode_len += text().unicode_len;
    merged.utf16_len += text().utf16_len;
    value = std::move(merged);
  }
  // Divides text at the byte position of the character offset; an anchor is never cut.
  RichtextStateChunk cut_at(std::uint64_t offset);
  std::optional<RichtextStateChunk> absorb_at(std::uint64_t, RichtextStateChunk&& e) { return std::move(e); }
  std::string debug() const;
};

// The anchor a chunk holds, or none for text.
inline const StyleAnchor* anchor_of(const RichtextStateChunk& c) { return c.is_text() ? nullptr : &std::get<1>(c.value); }

// A style range: `len` characters under one set of styles.
struct StyleRangeElem {
  std::map<std::string, VornValue> styles;
  std::uint64_t len = 0;

  std::uint64_t rle_len() const { return len; }
  Len64Cache elem_cache() const { return Len64Cache{static_cast<std::int64_t>(len)}; }
  Len64Cache::Diff new_elem_diff() const { return Len64Cache::Diff{static_cast<std::int64_t>(len)}; }
  // A range of length 0 disappears into its neighbour, whatever its styles.
  bool can_join(const StyleRangeElem& right) const { return right.len == 0 || styles == right.styles; }
  void join_back(StyleRangeElem&& right) { len += right.len; }
  void join_front(StyleRangeElem&& left) { len += left.len; }
  StyleRangeElem cut_at(std::uint64_t offset) {
    StyleRangeElem right{styles, len - offset};
    len = offset;
    return right;
  }
  std::optional<StyleRangeElem> absorb_at(std::uint64_t, StyleRangeElem&& e) {
    if (!(e.styles == styles)) return std::move(e);
    len += e.len;
    return std::nullopt;
  }
  std::string debug() const { return "Elem { len: " + std::to_string(len) + " }"; }
};

}  // namespace vorn
