#include "crdt/btree/rope_query.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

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
  EXPECT_EQ(w->cursor.offset, 0u);
  auto end = query_rope(r.rope, 8, PosType::Bytes);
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
      if (unit == PosType::Unicode || unit == PosType::Entity) EXPECT_EQ(back, p) << int(unit);
    }
  }
}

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
