// The element rules that need more than a line, and the ten instances of the tree, compiled
// once here so that their users include the tree without instantiating it again.
#include <fmt/format.h>

#include <algorithm>

#include "crdt/btree/btree.h"
#include "crdt/btree/delta_payloads.h"
#include "crdt/btree/instances.h"
#include "crdt/btree/list_elems.h"
#include "crdt/btree/rich_text_elems.h"
#include "crdt/btree/tracker_elems.h"
#include "crdt/common/utf8.h"

namespace vorn {

namespace {

// Byte position of the character at `chars` in UTF-8 text.
std::size_t char_start_in_chunk(std::string_view text, std::uint64_t chars) {
  // A position equal to the text size is accepted, so an offset at the very end gives an empty
  // tail. A position beyond the size is a fault.
  const std::size_t i = utf8_char_start(text, chars);
  if (i > text.size()) fault("a character offset falls inside a character");
  return i;
}

}  // namespace

// Keeps the first `offset` characters in this chunk and returns the rest as a new chunk. A style
// chunk cannot be cut and faults. The offset must not exceed `unicode_len`, because the right
// part's length is found by unsigned subtraction.
RichtextStateChunk RichtextStateChunk::cut_at(std::uint64_t offset) {
  if (!is_text()) fault("internal error: entered unreachable code");
  TextChunk& t = text();
  const std::string_view whole = t.text.text();
  // Text of one-byte characters alone (as many bytes as characters) is cut at the offset itself
  // and counts one UTF-16 unit per byte: a backspace inside a long typed chunk reads none of it.
  const bool one_byte_chars = whole.size() == t.unicode_len;
  const std::size_t at = one_byte_chars ? static_cast<std::size_t>(std::min<std::uint64_t>(offset, whole.size()))
                                        : char_start_in_chunk(whole, offset);
  // The right part is filled completely before the left one is shortened, since its text, length
  // and UTF-16 count are all derived from the uncut values in `t`.
  TextChunk right;
  right.text = t.text.slice(static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(t.text.size()));
  right.unicode_len = t.unicode_len - static_cast<std::uint32_t>(offset);
  // Only the shorter side is counted: edits that walk through a long pasted chunk cut it again
  // and again, and counting the long side each time would make them quadratic.
  if (one_byte_chars) {
    right.utf16_len = static_cast<std::uint32_t>(whole.size() - at);
  } else {
    // For a text of 8 bytes, 5 characters and 6 UTF-16 units cut at byte 6, the tail is the
    // shorter side and is counted directly. Cut at byte 2, the head is counted instead, and its 2
    // units leave 6 - 2 = 4 for the right part.
    right.utf16_len = at <= whole.size() / 2
                          ? t.utf16_len - static_cast<std::uint32_t>(count_utf16_len(whole.substr(0, at)))
                          : static_cast<std::uint32_t>(count_utf16_len(whole.substr(at)));
  }
  right.peer = t.peer;
  // Each character owns one counter and one lamport, so both advance by characters and not by
  // bytes: a chunk at counter 10 and lamport 20 cut at 2 continues at 12 and 22.
  right.counter = t.counter + static_cast<Counter>(offset);
  right.lamport = t.lamport + static_cast<Lamport>(offset);
  t.text = t.text.slice(0, static_cast<std::uint32_t>(at));
  t.unicode_len = static_cast<std::uint32_t>(offset);
  t.utf16_len -= right.utf16_len;
  return RichtextStateChunk{std::move(right)};
}

std::string RichtextStateChunk::debug() const {
  if (!is_text()) return "Style";
  return fmt::format("Text {{ unicode_len: {}, text: {:?} }}", text().unicode_len, std::string(text().text.text()));
}

// ---- tracker spans ----

namespace {
// A missing id stays missing, so cutting a span without a real id yields parts that have none
// either.
std::optional<CompactId> advanced(const std::optional<CompactId>& id, std::uint64_t n) {
  if (!id) return std::nullopt;
  return id->inc(static_cast<Counter>(n));
}
}  // namespace

void FugueSpan::fault_join_refused() { fault("a join refused by the join test"); }

// Extends this span to the left over `l`. The ids and the left origin describe the first unit, so
// they come from `l`, while the fields not assigned here stay those of this span. Whether `l`
// really ends where this span begins is not checked: the join test must have passed before.
void FugueSpan::join_front(FugueSpan&& l) {
  if (content.is_text() && l.content.is_text()) {
    content.start = l.content.start;
  } else if (content.is_unknown() && l.content.is_unknown()) {
    // An unknown chunk keeps its length in `end`, so the two lengths add up. A text chunk is a
    // range, where moving `start` back is enough: 0..2 in front of 2..6 gives 0..6.
    content.end += l.content.end;
  } else {
    fault_join_refused();
  }
  id = l.id;
  real_id = l.real_id;
  origin_left = l.origin_left;
}

// Shortens this span to `offset` units and returns the rest, which starts as a copy and so keeps
// the fields not set below.
FugueSpan FugueSpan::cut_at(std::uint64_t offset) {
  FugueSpan right = *this;
  auto n = static_cast<Counter>(offset);
  right.id = IdFull{id.peer, id.lamport + static_cast<Lamport>(offset), id.counter + n};
  right.real_id = advanced(real_id, offset);
  // The right part's left neighbour is the last unit kept on the left: a span at counter 0 cut at
  // 2 gives a right part at counter 2 with its origin at counter 1. An offset of 0 would name a
  // unit before the span.
  right.origin_left = CompactId::make(id.peer, id.counter + n - 1);
  if (content.is_unknown()) {
    right.content.end = content.end - static_cast<std::uint32_t>(offset);
    content.end = static_cast<std::uint32_t>(offset);
  } else if (content.is_text()) {
    // The right start is taken before `end` moves: 0..6 cut at 2 becomes 0..2 and 2..6.
    right.content.start = content.start + static_cast<std::uint32_t>(offset);
    content.end = right.content.start;
  } else {
    fault("internal error: entered unreachable code");
  }
  return right;
}

RichtextChunk RichtextChunk::slice(std::uint64_t from, std::uint64_t to) const {
  std::uint64_t n = to > from ? to - from : 0;
  if (is_unknown()) {
    if (n > end) fault("internal error: entered unreachable code");
    return unknown(static_cast<std::uint32_t>(n));
  }
  if (!is_text()) {
    if (n != 1) fault("internal error: entered unreachable code");
    return *this;
  }
  if (n > std::uint64_t{end} - start) {
    fault(fmt::format("range: {}..{}, self: RichtextChunk {{ value: Text({}..{}) }}", from, to, start, end));
  }
  return {start + static_cast<std::uint32_t>(from), start + static_cast<std::uint32_t>(to)};
}

// Copies a part out and leaves this span as it was, unlike `cut_at`.
FugueSpan FugueSpan::slice(std::uint64_t from, std::uint64_t to) const {
  FugueSpan out = *this;
  auto n = static_cast<Counter>(from);
  out.id = IdFull{id.peer, id.lamport + static_cast<Lamport>(from), id.counter + n};
  out.real_id = advanced(real_id, from);
  // A slice from 0 still begins with the span's own first unit and so keeps its left origin. Later
  // units originate from the one before them.
  if (from > 0) out.origin_left = CompactId::make(id.peer, id.counter + n - 1);
  out.content = content.slice(from, to);
  return out;
}

std::string FugueSpan::debug() const {
  return fmt::format("FugueSpan {{ id: {}@{}, len: {} }}", id.counter, id.peer, content.len());
}

// ---- text payload ----

std::uint64_t StringSlice::unicode_len() const { return count_unicode_len(text()); }

// Owned strings and shared slices never mix. Owned text must fit the capacity already reserved, so
// a join needs no reallocation: 3 bytes with capacity 5 take 2 more, but not 3.
bool StringSlice::can_append(const StringSlice& other) const {
  if (bytes.index() != other.bytes.index()) return false;
  if (!is_owned()) return std::get<1>(bytes).can_merge(std::get<1>(other.bytes));
  const std::string& a = std::get<0>(bytes);
  return a.capacity() >= a.size() + std::get<0>(other.bytes).size();
}

// Expects `can_append` to have agreed. Mixed kinds fault, but the capacity is not tested again
// here.
void StringSlice::append(const StringSlice& other) {
  if (!is_owned() && !other.is_owned()) {
    std::get<1>(bytes).merge(std::get<1>(other.bytes));
  } else if (is_owned() && other.is_owned()) {
    std::get<0>(bytes) += std::get<0>(other.bytes);
  } else {
    fault("a join refused by the join test");
  }
}

void StringSlice::prepend(const StringSlice& other) {
  if (!is_owned() && !other.is_owned()) {
    // `merge` extends a slice at its end, so the joined slice is built from a copy of the front
    // part and then replaces this one.
    BytesSlice joined = std::get<1>(other.bytes);
    joined.merge(std::get<1>(bytes));
    bytes = std::move(joined);
  } else if (is_owned() && other.is_owned()) {
    std::get<0>(bytes).insert(0, std::get<0>(other.bytes));
  } else {
    fault("a join refused by the join test");
  }
}

// Returns nothing once the text is inserted, and hands `other` back when this text is a shared
// slice or lacks the spare capacity. The caller must then place the returned piece itself.
std::optional<StringSlice> StringSlice::try_insert(std::uint64_t char_pos, StringSlice other) {
  if (!is_owned()) return other;
  std::string& s = std::get<0>(bytes);
  std::string_view add = other.text();
  if (s.capacity() < s.size() + add.size()) return other;
  s.insert(char_start_in_chunk(s, char_pos), add);
  return std::nullopt;
}

StringSlice StringSlice::split_off(std::uint64_t n) {
  std::size_t at = char_start_in_chunk(text(), n);
  if (!is_owned()) {
    BytesSlice& s = std::get<1>(bytes);
    // The tail is taken first, while `s` still covers the whole text.
    StringSlice rest{s.slice(static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(s.size()))};
    s = s.slice(0, static_cast<std::uint32_t>(at));
    return rest;
  }
  std::string& s = std::get<0>(bytes);
  StringSlice rest = owned(s.substr(at));
  s.resize(at);
  return rest;
}

// Call it repeatedly with the same `pos` and `filling`: both carry the progress over. With a
// capacity of 8, a source of 17 values yields 8, 8 and 1, then nothing.
std::optional<std::vector<VornValue>> next_value_array(const std::vector<VornValue>& source, std::size_t* pos,
                                                       std::vector<VornValue>& filling) {
  // The fullness test below compares for equality after a push, so an array that came in already
  // full would grow past the capacity unnoticed.
  if (filling.size() >= kValueArrayCapacity) fault("internal error: entered unreachable code");
  while (*pos < source.size()) {
    filling.push_back(source[(*pos)++]);
    if (filling.size() == kValueArrayCapacity) return std::exchange(filling, {});
  }
  if (filling.empty()) return std::nullopt;
  return std::exchange(filling, {});
}

// This list must match the `extern template` declarations in the header: an instance declared
// there but not compiled here leaves its users with unresolved symbols at link time.
template class BTree<ListDeltaItem, DeltaLen>;
template class BTree<TextDeltaItem, DeltaLen>;
template class BTree<RichtextDeltaItem, DeltaLen>;
template class BTree<ListItem, Len64Cache>;
template class BTree<StyleRangeElem, Len64Cache>;
template class BTree<TreeChildElem, TreeChildCache>;
template class BTree<MovableListItem, MovableListCache>;
template class BTree<FugueSpan, CrdtRopeCache>;
template class BTree<RichtextStateChunk, PosCache>;
template class BTree<IdToCursorFragment, Len32Cache>;

}  // namespace vorn
