// A small run-length element family for testing the tree on its own: a run of consecutive
// numbers [start, start + len) whose cache is its length. Two runs join when the second starts
// where the first ends; a run marked `sticky` absorbs anything inserted into it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "crdt/btree/node.h"

namespace vorn::btree_testing {

struct LenCache {
  struct Diff {
    std::int64_t len = 0;
  };
  std::int64_t len = 0;

  static LenCache cache_of_children(const Child<LenCache>* b, const Child<LenCache>* e) {
    LenCache c;
    for (; b != e; ++b) c.len += b->cache.len;
    return c;
  }
  static Diff diff(const LenCache& now, const LenCache& before) { return Diff{now.len - before.len}; }
  void apply(const Diff& d) { len += d.len; }
  static Diff add_diffs(const Diff& a, const Diff& b) { return Diff{a.len + b.len}; }
  friend bool operator==(const LenCache&, const LenCache&) = default;
};

inline std::string debug_text(const LenCache& c) { return std::to_string(c.len); }

struct Span {
  std::uint64_t start = 0;
  std::uint64_t len = 0;
  bool sticky = false;

  std::uint64_t rle_len() const { return len; }
  LenCache elem_cache() const { return LenCache{static_cast<std::int64_t>(len)}; }
  LenCache::Diff new_elem_diff() const { return LenCache::Diff{static_cast<std::int64_t>(len)}; }
  bool can_join(const Span& right) const { return !sticky && !right.sticky && start + len == right.start; }
  void join_back(Span&& right) { len += right.len; }
  void join_front(Span&& left) {
    start = left.start;
    len += left.len;
  }
  Span cut_at(std::uint64_t offset) {
    Span right{start + offset, len - offset, sticky};
    len = offset;
    return right;
  }
  std::optional<Span> absorb_at(std::uint64_t, Span&& e) {
    if (!sticky) return std::move(e);
    len += e.len;
    return std::nullopt;
  }
  std::string debug() const { return "Span(" + std::to_string(start) + ".." + std::to_string(start + len) + ")"; }
  friend bool operator==(const Span& a, const Span& b) { return a.start == b.start && a.len == b.len; }
};

}  // namespace vorn::btree_testing
