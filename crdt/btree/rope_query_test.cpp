/*
 * Exercises the position queries on a small rope that mixes one-, two- and four-byte characters
 * with an anchor, so that the units disagree about where things lie. Fixed expectations cover
 * landing and rounding, then round trips compare each query with the prefix length of its cursor.
 * A larger rope repeats the comparison through several tree levels, and a short movable list
 * covers dead slots.
 */
#include "crdt/btree/rope_query.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// Totals are 8 bytes, 4 characters, 5 UTF-16 units and 5 entities; the anchor is entity 2. Peers 1
// and 2 tell the text chunks apart in the checks.
struct Rope {
  StrArena arena;
  RichtextRope rope;
  Rope() {
    auto ab = arena.alloc("aé");   // 3 bytes, 2 characters
    auto cd = arena.alloc("😀d");  // 5 bytes, 2 characters, 3 UTF-16 units
    rope.push(RichtextStateChunk{TextChunk{ab.slice, 2, 2, 1, 0, 0}});
    rope.push(RichtextStateChunk{StyleAnchor{}});
    rope.push(RichtextStateChunk{TextChunk{cd.slice, 2, 3, 2, 0, 0}});
  }
};

TEST(RopeQuery, AnchorsCountOnlyAsEntities) {
  Rope r;
  // Character 2 is both the end of the first chunk and the start of the last; the query is
  // expected to pass the anchor and land on the latter.
  auto u = query_rope(r.rope, 2, PosType::Unicode);
  EXPECT_EQ(r.rope.get_elem(u->cursor.leaf)->text().peer, 2u);
  EXPECT_EQ(u->cursor.offset, 0u);
  auto e2 = query_rope(r.rope, 2, PosType::Entity);
  EXPECT_FALSE(r.rope.get_elem(e2->cursor.leaf)->is_text());
  EXPECT_TRUE(e2->found);
  auto e3 = query_rope(r.rope, 3, PosType::Entity);
  EXPECT_EQ(r.rope.get_elem(e3->cursor.leaf)->text().peer, 2u);
  EXPECT_EQ(e3->cursor.offset, 0u);
}

TEST(RopeQuery, ByteAndUtf16OffsetsInsideACharacterCountWholeCharacters) {
  Rope r;
  // Byte 2 lies inside "é": one whole character before it.
  auto b = query_rope(r.rope, 2, PosType::Bytes);
  EXPECT_EQ(b->cursor.offset, 1u);
  // UTF-16 unit 4 lies inside the emoji of the second chunk (units 2..4).
  auto w = query_rope(r.rope, 3, PosType::Utf16);
  EXPECT_EQ(r.rope.get_elem(w->cursor.leaf)->text().peer, 2u);
  // The first chunk takes 2 units, leaving 1 of the emoji's 2, so no whole character lies before
  // the position.
  EXPECT_EQ(w->cursor.offset, 0u);
  auto end = query_rope(r.rope, 8, PosType::Bytes);
  // 8 is the whole byte length, and the byte rule excludes a chunk's end.
  EXPECT_FALSE(end->found);
}

TEST(RopeQuery, PrefixLenGivesThePositionBackInEachUnit) {
  Rope r;
  for (PosType unit : {PosType::Bytes, PosType::Unicode, PosType::Utf16, PosType::Entity}) {
    std::uint64_t total = pos_field(r.rope.tree_cache(), unit);
    for (std::uint64_t p = 0; p < total; ++p) {
      auto q = query_rope(r.rope, p, unit);
      if (!q->found) continue;
      std::uint64_t back = rope_prefix_len(r.rope, q->cursor, unit);
      // Inside a character the position rounds down to the character's start.
      EXPECT_LE(back, p) << int(unit);
      // These units never split a character, so nothing is rounded; byte 2, by contrast, comes
      // back as 1.
      if (unit == PosType::Unicode || unit == PosType::Entity) {
        EXPECT_EQ(back, p) << int(unit);
      }
    }
  }
}

TEST(RopeQuery, IndexedQueriesCountASecondUnit) {
  Rope r;
  struct Case {
    std::uint64_t pos;
    PosType unit, index;
    std::uint64_t peer;  // 0 for the anchor
    std::uint64_t offset;
    bool found;
    std::uint64_t count;
  };
  // The count is the second unit before the landing point. For UTF-16 position 4, the first chunk
  // gives 2 entities, the anchor 1 and the emoji 1, making 4.
  const Case cases[] = {
      {2, PosType::Unicode, PosType::Entity, 2, 0, true, 3},  // passes the anchor
      {2, PosType::Entity, PosType::Entity, 0, 0, true, 2},   // lands on it
      {2, PosType::Entity, PosType::Unicode, 0, 0, true, 2},
      {3, PosType::Entity, PosType::Unicode, 2, 0, true, 2},
      {4, PosType::Entity, PosType::Unicode, 2, 1, true, 3},
      {2, PosType::Bytes, PosType::Entity, 1, 1, true, 1},    // inside "é"
      {4, PosType::Bytes, PosType::Entity, 2, 0, true, 3},    // inside the emoji
      {4, PosType::Utf16, PosType::Entity, 2, 1, true, 4},
  };
  for (const Case& c : cases) {
    auto q = query_rope_indexed(r.rope, c.pos, c.unit, c.index);
    ASSERT_TRUE(q.result) << c.pos;
    const auto& e = *r.rope.get_elem(q.result->cursor.leaf);
    EXPECT_EQ(e.is_text() ? e.text().peer : 0u, c.peer) << c.pos << " " << int(c.unit);
    EXPECT_EQ(q.result->cursor.offset, c.offset) << c.pos << " " << int(c.unit);
    EXPECT_EQ(q.result->found, c.found) << c.pos << " " << int(c.unit);
    EXPECT_EQ(q.index, c.count) << c.pos << " " << int(c.unit) << " " << int(c.index);
  }
  EXPECT_FALSE(query_rope_indexed(RichtextRope{}, 0, PosType::Unicode, PosType::Entity).result);
}

TEST(RopeQuery, IndexedCountMatchesThePrefixLengthAcrossLevels) {
  StrArena arena;
  RichtextRope rope;
  // Anchors between chunks of distinct peers keep every piece its own leaf: three levels.
  for (std::uint64_t i = 0; i < 150; ++i) {
    auto t = arena.alloc(i % 3 == 0 ? "x😀" : "é");
    std::uint32_t chars = i % 3 == 0 ? 2 : 1, units = i % 3 == 0 ? 3 : 1;
    // can_join needs equal peers, so i + 1 stops neighbours without an anchor between them, such
    // as chunks 1 and 2, from merging.
    rope.push(RichtextStateChunk{TextChunk{t.slice, chars, units, i + 1, 0, 0}});
    if (i % 2 == 0) rope.push(RichtextStateChunk{StyleAnchor{}});
  }
  const std::pair<PosType, PosType> pairs[] = {{PosType::Bytes, PosType::Entity},
                                               {PosType::Utf16, PosType::Entity},
                                               {PosType::Unicode, PosType::Entity},
                                               {PosType::Entity, PosType::Entity},
                                               {PosType::Entity, PosType::Unicode}};
  for (auto [unit, index] : pairs) {
    std::uint64_t total = pos_field(rope.tree_cache(), unit);
    for (std::uint64_t p = 0; p < total; ++p) {
      auto q = query_rope_indexed(rope, p, unit, index);
      ASSERT_TRUE(q.result && q.result->found) << p;
      EXPECT_EQ(q.result->cursor, query_rope(rope, p, unit)->cursor) << p;
      // Two routes to one number: the count gathered on the way down must equal the length
      // computed back from the cursor.
      EXPECT_EQ(q.index, rope_prefix_len(rope, q.result->cursor, index)) << p << " " << int(unit) << int(index);
    }
  }
}

// Slots are alive, dead, alive. Alive position 1 therefore means the third slot, position 1 over
// all slots is the dead one, and alive position 2 is the end, so not found.
TEST(RopeQuery, MovableListByAliveItemsSkipsDeadOnes) {
  MovableListTree list;
  list.push(MovableListItem{{}, IdLp{1, 1}, IdLp{}});
  list.push(MovableListItem{{}, std::nullopt, IdLp{}});
  list.push(MovableListItem{{}, IdLp{1, 2}, IdLp{}});
  auto q = query_movable_alive(list, 1);
  EXPECT_TRUE(q->found);
  EXPECT_TRUE(list.get_elem(q->cursor.leaf)->pointed_by.has_value());
  EXPECT_EQ(list.get_elem(q->cursor.leaf)->pointed_by->lamport, 2u);
  auto all = query_movable_all(list, 1);
  EXPECT_FALSE(list.get_elem(all->cursor.leaf)->pointed_by.has_value());
  EXPECT_FALSE(query_movable_alive(list, 2)->found);
}

}  // namespace
}  // namespace vorn
