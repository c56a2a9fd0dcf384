// The cache types of the tree's instances and their differences. All but the tree-children
// cache are field-wise sums whose differences wrap; the tree-children cache spans the positions
// of its first and last child and is always recomputed.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crdt/btree/node.h"
#include "crdt/common/fault.h"
#include "crdt/common/ids.h"

namespace vorn {

// Wrapping arithmetic on signed fields: caches and differences are two's complement by design.
template <class T>
T wrap_add(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(a) + static_cast<U>(b));
}
template <class T>
T wrap_sub(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(a) - static_cast<U>(b));
}

// One length: the list and style-range caches (64-bit) and the id-to-cursor cache (32-bit).
template <class T>
struct LenCacheOf {
  struct Diff {
    T len = 0;
  };
  T len = 0;

  static LenCacheOf cache_of_children(const Child<LenCacheOf>* b, const Child<LenCacheOf>* e) {
    LenCacheOf c;
    for (; b != e; ++b) c.len = wrap_add(c.len, b->cache.len);
    return c;
  }
  static Diff diff(const LenCacheOf& now, const LenCacheOf& before) { return Diff{wrap_sub(now.len, before.len)}; }
  void apply(const Diff& d) { len = wrap_add(len, d.len); }
  static Diff add_diffs(const Diff& a, const Diff& b) { return Diff{wrap_add(a.len, b.len)}; }
  friend bool operator==(const LenCacheOf&, const LenCacheOf&) = default;
};
using Len64Cache = LenCacheOf<std::int64_t>;
using Len32Cache = LenCacheOf<std::int32_t>;

// Two summed fields. `Tag` keeps caches of one shape and different meanings apart.
template <class T, class Tag>
struct PairCache {
  struct Diff {
    T a = 0, b = 0;
  };
  T a = 0, b = 0;

  static PairCache cache_of_children(const Child<PairCache>* first, const Child<PairCache>* last) {
    PairCache c;
    for (; first != last; ++first) {
      c.a = wrap_add(c.a, first->cache.a);
      c.b = wrap_add(c.b, first->cache.b);
    }
    return c;
  }
  static Diff diff(const PairCache& now, const PairCache& before) {
    return Diff{wrap_sub(now.a, before.a), wrap_sub(now.b, before.b)};
  }
  void apply(const Diff& d) {
    a = wrap_add(a, d.a);
    b = wrap_add(b, d.b);
  }
  static Diff add_diffs(const Diff& x, const Diff& y) { return Diff{wrap_add(x.a, y.a), wrap_add(x.b, y.b)}; }
  friend bool operator==(const PairCache&, const PairCache&) = default;
};

// The printed name and field names of each pair cache.
struct DeltaLenTag {
  static constexpr const char* kNames[3] = {"Len", "data_len", "delta_len"};
};
struct MovableListTag {
  static constexpr const char* kNames[3] = {"Cache", "include_dead_len", "user_len"};
};
// The delta ropes: a = data_len (units the delta inserts or keeps), b = delta_len (units it spans).
using DeltaLen = PairCache<std::int64_t, DeltaLenTag>;
// The movable list: a = include_dead_len, b = user_len.
using MovableListCache = PairCache<std::int32_t, MovableListTag>;

// The tracker rope: a = len (units active at the tracker's current version), b = changed_num
// (spans carrying a diff status), c = head_len (units active at the head, the version of every
// operation the tracker holds). The head count lets an operation made on everything the tracker
// holds, and an event counted at the receiver's version, find its place without moving the
// tracker's current version there.
struct CrdtRopeCache {
  struct Diff {
    std::int32_t a = 0, b = 0, c = 0;
  };
  std::int32_t a = 0, b = 0, c = 0;

  static CrdtRopeCache cache_of_children(const Child<CrdtRopeCache>* first, const Child<CrdtRopeCache>* last) {
    CrdtRopeCache out;
    for (; first != last; ++first) out.apply(Diff{first->cache.a, first->cache.b, first->cache.c});
    return out;
  }
  static Diff diff(const CrdtRopeCache& now, const CrdtRopeCache& before) {
    return Diff{wrap_sub(now.a, before.a), wrap_sub(now.b, before.b), wrap_sub(now.c, before.c)};
  }
  void apply(const Diff& d) {
    a = wrap_add(a, d.a);
    b = wrap_add(b, d.b);
    c = wrap_add(c, d.c);
  }
  static Diff add_diffs(const Diff& x, const Diff& y) { return Diff{wrap_add(x.a, y.a), wrap_add(x.b, y.b), wrap_add(x.c, y.c)}; }
  friend bool operator==(const CrdtRopeCache&, const CrdtRopeCache&) = default;
};

struct PosCache {
  struct Diff {
    std::int32_t unicode_len = 0, bytes = 0, utf16_len = 0, entity_len = 0;
  };
  std::int32_t unicode_len = 0, bytes = 0, utf16_len = 0, entity_len = 0;

  static PosCache cache_of_children(const Child<PosCache>* b, const Child<PosCache>* e) {
    PosCache c;
    for (; b != e; ++b) c.apply(Diff{b->cache.unicode_len, b->cache.bytes, b->cache.utf16_len, b->cache.entity_len});
    return c;
  }
  static Diff diff(const PosCache& n, const PosCache& o) {
    return Diff{wrap_sub(n.unicode_len, o.unicode_len), wrap_sub(n.bytes, o.bytes), wrap_sub(n.utf16_len, o.utf16_len),
                wrap_sub(n.entity_len, o.entity_len)};
  }
  void apply(const Diff& d) {
    unicode_len = wrap_add(unicode_len, d.unicode_len);
    bytes = wrap_add(bytes, d.bytes);
    utf16_len = wrap_add(utf16_len, d.utf16_len);
    entity_len = wrap_add(entity_len, d.entity_len);
  }
  static Diff add_diffs(const Diff& x, const Diff& y) {
    PosCache c{x.unicode_len, x.bytes, x.utf16_len, x.entity_len};
    c.apply(y);
    return Diff{c.unicode_len, c.bytes, c.utf16_len, c.entity_len};
  }
  friend bool operator==(const PosCache&, const PosCache&) = default;
};

// Where a tree node stands among its siblings: the fractional position bytes, compared byte-wise,
// then the Lamport time and the peer of the move that placed it. Two children may share their
// position bytes, so the bytes alone cannot bound a subtree; the caches hold whole positions.
struct NodePosition {
  std::shared_ptr<const std::vector<std::uint8_t>> position;
  IdLp idlp;

  friend std::strong_ordering operator<=>(const NodePosition& a, const NodePosition& b) {
    static const std::vector<std::uint8_t> kNone;
    const auto& x = a.position ? *a.position : kNone;
    const auto& y = b.position ? *b.position : kNone;
    if (auto c = std::lexicographical_compare_three_way(x.begin(), x.end(), y.begin(), y.end()); c != 0) return c;
    if (auto c = a.idlp.lamport <=> b.idlp.lamport; c != 0) return c;
    return a.idlp.peer <=> b.idlp.peer;
  }
  friend bool operator==(const NodePosition& a, const NodePosition& b) { return (a <=> b) == 0; }
};

// A tree node's position, shared between the child and the caches that span it.
using SharedPosition = std::shared_ptr<const NodePosition>;

struct TreeChildCache {
  static constexpr bool kAlwaysRecompute = true;
  // Never formed: this cache is always recomputed. Present so the tree's shape is uniform.
  struct Diff {};
  std::optional<std::pair<SharedPosition, SharedPosition>> range;
  std::uint64_t len = 0;

  static TreeChildCache cache_of_children(const Child<TreeChildCache>* b, const Child<TreeChildCache>* e) {
    TreeChildCache c;
    if (b == e) return c;
    if (!b->cache.range || !(e - 1)->cache.range) fault("a tree child's cache has no range");
    c.range.emplace(b->cache.range->first, (e - 1)->cache.range->second);
    for (; b != e; ++b) c.len += b->cache.len;
    return c;
  }
  static Diff diff(const TreeChildCache&, const TreeChildCache&) {
    fault("internal error: entered unreachable code");
  }
  // Differences never reach this cache; its callers always recompute.
  void apply(const Diff&) { fault("internal error: entered unreachable code"); }
  static Diff add_diffs(const Diff&, const Diff&) { return Diff{}; }
  friend bool operator==(const TreeChildCache& x, const TreeChildCache& y) {
    if (x.len != y.len || x.range.has_value() != y.range.has_value()) return false;
    if (!x.range) return true;
    auto same = [](const SharedPosition& p, const SharedPosition& q) { return p == q || (p && q && *p == *q); };
    return same(x.range->first, y.range->first) && same(x.range->second, y.range->second);
  }
};

// Diagnostic forms: a one-length cache prints as its number, the others as their record.
template <class T>
std::string debug_text(const LenCacheOf<T>& c) {
  return std::to_string(c.len);
}
template <class T, class Tag>
std::string debug_text(const PairCache<T, Tag>& c) {
  return std::string(Tag::kNames[0]) + " { " + Tag::kNames[1] + ": " + std::to_string(c.a) + ", " + Tag::kNames[2] +
         ": " + std::to_string(c.b) + " }";
}
std::string debug_text(const CrdtRopeCache& c);
std::string debug_text(const PosCache& c);
std::string debug_text(const NodePosition& p);
std::string debug_text(const TreeChildCache& c);

}  // namespace vorn
