// Random edits on every instance of the tree keep its invariants: one leaf depth, 5 to 11
// children below the root (a split of 11 for a cut leaves 5), caches equal to a full recompute,
// parent links and positions right, and a leaf handle finding its element after splits.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>

#include "crdt/btree/instances.h"

namespace vorn {
namespace {

// The invariants are checked at steps divisible by 1000, so at most 100 times per run.
constexpr int kSteps = 100000;

// Drives one tree with a fixed seed, so a failing run repeats exactly. `make` builds an element,
// `unit` reads from a cache the length that positions are measured in, and `mutate` changes an
// element in place. Of 20 operation numbers, 9 insert at a position, 5 remove, 2 push, 2 drain and
// 2 mutate, so the tree tends to grow.
template <class Tree, class Make, class Unit, class Mutate>
void run_random_edits(std::uint64_t seed, Make&& make, Unit&& unit, Mutate&& mutate) {
  Tree t;
  std::mt19937_64 rng(seed);
  // The first element is spared by removals and drains, so its handle has to stay valid through
  // the whole run.
  LeafIndex watched = t.push(make(rng)).leaf;
  auto total_len = [&] { return unit(t.tree_cache()); };
  for (int step = 1; step <= kSteps; ++step) {
    std::uint64_t total = total_len();
    int op = static_cast<int>(rng() % 20);
    // A total of 0 is possible while elements exist, as style anchors have no Unicode length.
    // Inserting in that case also keeps the `% total` in the later branches from dividing by zero.
    if (op < 9 || total == 0) {
      // The modulus is `total + 1` so that the end position is drawn too. Removal uses `total`, as
      // it needs a position inside the content.
      auto q = t.query_by_finder(total ? rng() % (total + 1) : 0, unit);
      if (!q) {
        t.push(make(rng));
      } else {
        TreeCursor c = q->cursor;
        t.insert_at_cursor(c, make(rng));
      }
    } else if (op < 14) {
      auto q = t.query_by_finder(rng() % total, unit);
      if (q->cursor.leaf != watched) t.remove_leaf(q->cursor.leaf);
    } else if (op < 16) {
      t.push(make(rng));
    } else if (op < 18) {
      // A drain after the watched element, sometimes dropped after one step.
      std::uint64_t from = t.prefix_len(TreeCursor{watched, t.get_elem(watched)->rle_len()}, unit);
      // With nothing behind the watched element there is nothing to drain, and `total - from`
      // would be a zero modulus.
      if (from >= total) continue;
      std::uint64_t lo = from + rng() % (total - from);
      // `hi` lies between `lo` and the end, at most 300 units away: with a total of 1000 and `lo`
      // at 900 it reaches 1000 at most. An empty range is possible as well.
      std::uint64_t hi = lo + rng() % (std::min<std::uint64_t>(total - lo, 300) + 1);
      auto a = t.query_by_finder(lo, unit);
      auto b = t.query_by_finder(hi, unit);
      // A position right at the border can still resolve to the watched leaf, and such a drain is
      // skipped.
      if (a->cursor.leaf == watched || b->cursor.leaf == watched) continue;
      auto d = t.drain(a->cursor, b->cursor);
      bool early = rng() % 4 == 0;
      // `next()` runs before `early` is tested, so an early stop still takes one step. The drain
      // object then goes out of scope before the check below, by which time the tree must be whole
      // again.
      while (d.next() && !early) {
      }
    } else if constexpr (!Tree::kRecompute) {
      // Up to 8 leaves are edited behind the tree's back, then their cache differences are handed
      // over in one batch.
      std::unordered_map<NodeIndex, typename Tree::Diff, NodeIndexHash> diffs;
      for (int i = 0; i < 8; ++i) {
        auto q = t.query_by_finder(rng() % total, unit);
        NodeIndex key = NodeIndex::leaf(q->cursor.leaf.index);
        // A leaf has one entry in the map, and `emplace` would ignore a second one. Editing the
        // same leaf twice would lose the second difference and leave the ancestors' caches wrong.
        if (diffs.contains(key)) continue;
        auto* e = t.get_elem_mut(q->cursor.leaf);
        // This copy must precede the mutation, since the difference is taken between the caches
        // before and after it.
        auto before = e->elem_cache();
        mutate(*e, rng);
        diffs.emplace(key, Tree::Cache::diff(e->elem_cache(), before));
      }
      t.apply_cache_diffs(std::move(diffs));
    }
    if (step % 1000 == 0 || step == kSteps) {
      ASSERT_EQ(t.check_invariants(5), "") << "step " << step;
      ASSERT_NE(t.get_elem(watched), nullptr);
    }
  }
}

// For runs that do not change elements in place: where the mutation step is compiled in, it
// compares two equal caches.
auto no_change = [](auto&, auto&) {};

// Positions use `b`, which counts deleted units along with inserted or retained ones. Retains with
// two different metas and replaces of 1 to 3 values give neighbours that may join and others that
// must not.
TEST(TreeInstancesProperty, ListDeltaRope) {
  run_random_edits<ListDeltaRope>(
      1,
      [](auto& rng) {
        if (rng() % 3 == 0) return ListDeltaItem::retain(1 + rng() % 3, ListDeltaMeta{rng() % 2 == 0});
        std::vector<VornValue> v;
        // The length is drawn once in the loop's initializer; drawing it in the condition would
        // pick a new bound on each pass.
        for (std::uint64_t i = 0, n = 1 + rng() % 3; i < n; ++i) v.push_back(VornValue::from_i64(1));
        return ListDeltaItem::replace(std::move(v), rng() % 3);
      },
      [](const DeltaLen& c) { return static_cast<std::uint64_t>(c.b); }, no_change);
}

TEST(TreeInstancesProperty, TextDeltaRope) {
  run_random_edits<TextDeltaRope>(
      2,
      [](auto& rng) {
        if (rng() % 3 == 0) return TextDeltaItem::retain(1 + rng() % 3);
        return TextDeltaItem::replace(StringSlice::owned(std::string(1 + rng() % 3, 'a')), rng() % 2);
      },
      [](const DeltaLen& c) { return static_cast<std::uint64_t>(c.b); }, no_change);
}

TEST(TreeInstancesProperty, RichtextDeltaRope) {
  run_random_edits<RichtextDeltaRope>(
      3,
      [](auto& rng) {
        if (rng() % 2 == 0) return RichtextDeltaItem::retain(1 + rng() % 3);
        return RichtextDeltaItem::replace(RichtextStateChunk{StyleAnchor{}}, rng() % 3);
      },
      [](const DeltaLen& c) { return static_cast<std::uint64_t>(c.b); }, no_change);
}

// List items do not join, so each insertion adds a leaf and the run stresses node splits and
// merges.
TEST(TreeInstancesProperty, ListState) {
  run_random_edits<ListStateTree>(
      4, [](auto&) { return ListItem{{}, VornValue::from_i64(7), IdFull{}}; },
      [](const Len64Cache& c) { return static_cast<std::uint64_t>(c.len); }, no_change);
}

// With just two style sets, bold or none, equal neighbours are frequent and joins happen often.
// The mutation adds 0 to 2 units, so some differences are zero.
TEST(TreeInstancesProperty, StyleRanges) {
  run_random_edits<StyleRangeTree>(
      5,
      [](auto& rng) {
        StyleRangeElem e;
        e.len = 1 + rng() % 4;
        if (rng() % 2) e.styles.emplace("bold", VornValue::from_bool(true));
        return e;
      },
      [](const Len64Cache& c) { return static_cast<std::uint64_t>(c.len); },
      [](StyleRangeElem& e, auto& rng) { e.len += rng() % 3; });
}

TEST(TreeInstancesProperty, TreeChildren) {
  auto pos = std::make_shared<const NodePosition>(
      NodePosition{std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0x80}), IdLp{1, 0}});
  run_random_edits<TreeChildrenTree>(
      6, [&](auto& rng) { return TreeChildElem{{}, pos, TreeID{1, static_cast<Counter>(rng() % 1000)}}; },
      [](const TreeChildCache& c) { return c.len; }, no_change);
}

// `a` counts every item, pointed to or not. Toggling `pointed_by` therefore alters the other count
// while positions stay put.
TEST(TreeInstancesProperty, MovableList) {
  run_random_edits<MovableListTree>(
      7,
      [](auto& rng) {
        MovableListItem i;
        if (rng() % 2) i.pointed_by = IdLp{1, 1};
        return i;
      },
      [](const MovableListCache& c) { return static_cast<std::uint64_t>(c.a); },
      [](MovableListItem& i, auto&) { i.pointed_by = i.pointed_by ? std::nullopt : std::optional<IdLp>(IdLp{}); });
}

TEST(TreeInstancesProperty, CrdtRope) {
  Counter next = 0;
  run_random_edits<CrdtRope>(
      8,
      [&](auto& rng) {
        FugueSpan s;
        auto len = static_cast<std::uint32_t>(1 + rng() % 4);
        s.id = IdFull{1, static_cast<Lamport>(next), next};
        // The extra 1 leaves a gap between spans made in a row: after a span of 3 at counter 0 the
        // next begins at 4, not 3, so it does not continue the first.
        next += static_cast<Counter>(len) + 1;
        s.content = RichtextChunk{RichtextChunk::kUnknown, len};
        return s;
      },
      // Deleted spans count nothing, so positions are measured over every unit here.
      [](const CrdtRopeCache& c) { return static_cast<std::uint64_t>(c.a); },
      [](FugueSpan& s, auto&) { s.diff_status = s.diff_status ? std::nullopt : std::optional<SpanStatus>(SpanStatus{}); });
}

TEST(TreeInstancesProperty, RichtextRope) {
  StrArena arena;
  Counter next = 0;
  run_random_edits<RichtextRope>(
      9,
      [&](auto& rng) {
        if (rng() % 5 == 0) return RichtextStateChunk{StyleAnchor{}};
        auto n = static_cast<std::uint32_t>(1 + rng() % 3);
        auto a = arena.alloc(std::string(n, 'z'));
        RichtextStateChunk c{TextChunk{a.slice, n, n, 1, next, static_cast<Lamport>(next)}};
        // About half of the text chunks are followed by one that continues their counter, the
        // others by one after a gap, so both joinable and separate neighbours occur.
        next += static_cast<Counter>(n) + (rng() % 2);
        return c;
      },
      [](const PosCache& c) { return static_cast<std::uint64_t>(c.unicode_len); }, no_change);
}

// Four possible leaf indices of one generation make equal neighbours common, and those join. The
// mutation lengthens a fragment by 1, so each edited leaf passes a length change up to the root.
TEST(TreeInstancesProperty, IdToCursor) {
  run_random_edits<IdToCursorTree>(
      10,
      [](auto& rng) {
        return IdToCursorFragment{LeafIndex{Index{static_cast<std::uint32_t>(rng() % 4), 1}},
                                  static_cast<std::uint32_t>(1 + rng() % 5)};
      },
      [](const Len32Cache& c) { return static_cast<std::uint64_t>(c.len); },
      [](IdToCursorFragment& f, auto&) { f.len += 1; });
}

}  // namespace
}  // namespace vorn
