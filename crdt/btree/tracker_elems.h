// Elements of the text tracker: the spans of its rope, and the fragments of its index from ids
// to the rope's leaves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "crdt/btree/caches.h"
#include "crdt/btree/node.h"
#include "crdt/common/fault.h"
#include "crdt/common/ids.h"

namespace vorn {

// The content of a tracker span: a range of the text buffer, an anchor (one unit), or a run of
// content not known locally (its stored length). For a style anchor `end` holds the anchor's id.
struct RichtextChunk {
  static constexpr std::uint32_t kMoveAnchor = 4294967292u;
  static constexpr std::uint32_t kStyleEnd = 4294967293u;
  static constexpr std::uint32_t kStyleStart = 4294967294u;
  static constexpr std::uint32_t kUnknown = 4294967295u;
  std::uint32_t start = 0;
  std::uint32_t end = 0;  // for an unknown run: its length

  bool is_text() const { return start < kMoveAnchor; }
  bool is_unknown() const { return start == kUnknown; }
  std::uint64_t len() const { return is_unknown() ? end : (is_text() ? end - start : 1); }

  static RichtextChunk unknown(std::uint32_t n) { return {kUnknown, n}; }
  static RichtextChunk move_anchor() { return {kMoveAnchor, 0}; }
  static RichtextChunk style_anchor(bool start_anchor, std::uint32_t id) {
    return {start_anchor ? kStyleStart : kStyleEnd, id};
  }
  // Units [from, to): an anchor only whole, an unknown run or a text range within its length.
  RichtextChunk slice(std::uint64_t from, std::uint64_t to) const;
  bool can_merge(const RichtextChunk& next) const {
    return (is_text() && next.is_text() && end == next.start) || (is_unknown() && next.is_unknown());
  }
  friend bool operator==(const RichtextChunk&, const RichtextChunk&) = default;
};

struct SpanStatus {
  bool future = false;
  std::int16_t delete_times = 0;
  bool is_active() const { return !future && delete_times == 0; }
  friend bool operator==(const SpanStatus&, const SpanStatus&) = default;
};

struct FugueSpan {
  IdFull id;
  std::optional<CompactId> real_id;
  SpanStatus status;
  std::optional<SpanStatus> diff_status;  // the status at a second version while a difference is made
  // The status at the head: the version of every operation the tracker holds (no unit is future
  // there). While a head replay runs, the head stays at its start and `diff_status` holds the
  // head's new status where it changed.
  SpanStatus head;
  std::optional<CompactId> origin_left;
  std::optional<CompactId> origin_right;
  RichtextChunk content;

  std::uint64_t rle_len() const { return content.len(); }
  // Deleted and future spans hold their units but count none.
  CrdtRopeCache elem_cache() const {
    const auto n = static_cast<std::int32_t>(content.len());
    return CrdtRopeCache{status.is_active() ? n : 0, diff_status ? 1 : 0, head.is_active() ? n : 0};
  }
  CrdtRopeCache::Diff new_elem_diff() const {
    CrdtRopeCache c = elem_cache();
    return CrdtRopeCache::Diff{c.a, c.b, c.c};
  }
  // What joining `r` onto the back of this span (after can_join held) adds to its cache: the units
  // `r` counts, while the diff mark, one per span and equal on both sides, stays one.
  CrdtRopeCache::Diff join_diff(const FugueSpan& r) const {
    const CrdtRopeCache c = r.elem_cache();
    return CrdtRopeCache::Diff{c.a, 0, c.c};
  }
  // Defined here: typing asks it once per insert, and most answers come from the first tests.
  bool can_join(const FugueSpan& r) const {
    const std::uint64_t n = content.len();
    if (!content.can_merge(r.content) || status != r.status || diff_status != r.diff_status || head != r.head) {
      return false;
    }
    if (id.peer != r.id.peer || r.id.counter != id.counter + static_cast<Counter>(n) ||
        r.id.lamport != id.lamport + static_cast<Lamport>(n)) {
      return false;
    }
    if (real_id.has_value() != r.real_id.has_value()) return false;
    if (real_id && !(real_id->inc(static_cast<Counter>(n)) == *r.real_id)) return false;
    // The right span must follow the left one's last unit and share its right origin.
    return r.origin_left == CompactId::make(id.peer, id.counter + static_cast<Counter>(n) - 1) &&
           r.origin_right == origin_right;
  }
  // Defined here too: typing grows an element by it once per insert.
  void join_back(FugueSpan&& right) {
    if (content.is_text() && right.content.is_text()) {
      content.end = right.content.end;
    } else if (content.is_unknown() && right.content.is_unknown()) {
      content.end += right.content.end;
    } else {
      fault_join_refused();
    }
  }
  void join_front(FugueSpan&& left);
  FugueSpan cut_at(std::uint64_t offset);
  // Units [from, to) as a span of their own: ids advanced, left origin the unit before the cut.
  FugueSpan slice(std::uint64_t from, std::uint64_t to) const;
  std::optional<FugueSpan> absorb_at(std::uint64_t, FugueSpan&& e) { return std::move(e); }
  std::string debug() const;

 private:
  // The fault of a join the join test would refuse, out of line so that join_back stays small.
  [[noreturn]] static void fault_join_refused();
};

// `len` consecutive ids whose units live in one leaf of the tracker rope.
struct IdToCursorFragment {
  LeafIndex leaf;
  std::uint32_t len = 0;

  std::uint64_t rle_len() const { return len; }
  Len32Cache elem_cache() const { return Len32Cache{static_cast<std::int32_t>(len)}; }
  Len32Cache::Diff new_elem_diff() const { return Len32Cache::Diff{static_cast<std::int32_t>(len)}; }
  bool can_join(const IdToCursorFragment& right) const { return leaf == right.leaf; }
  void join_back(IdToCursorFragment&& right) { len += right.len; }
  void join_front(IdToCursorFragment&& left) { len += left.len; }
  IdToCursorFragment cut_at(std::uint64_t offset) {
    IdToCursorFragment right{leaf, len - static_cast<std::uint32_t>(offset)};
    len = static_cast<std::uint32_t>(offset);
    return right;
  }
  std::optional<IdToCursorFragment> absorb_at(std::uint64_t, IdToCursorFragment&& e) { return std::move(e); }
  std::string debug() const { return "Fragment { leaf: " + debug_text(leaf) + ", len: " + std::to_string(len) + " }"; }
};

}  // namespace vorn
