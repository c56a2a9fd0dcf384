#include "crdt/container/richtext/position_caches.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "crdt/common/fault.h"
#include "crdt/container/richtext/richtext_state.h"

namespace vorn {
namespace {

SharedStyleOp link_style() {
  return std::make_shared<const StyleOp>(
      StyleOp{50, 4, 50, "link", VornValue::from_bool(true), TextStyleInfo{TextStyleInfo::kExpandAfter}});
}

// "ab" "cd" "ef" with a style over "cd": entities a0 b1 [2 c3 d4 ]5 e6 f7.
struct Styled {
  StrArena arena;
  RichtextState state;
  Styled() {
    EXPECT_TRUE(state.insert_text(0, PosType::Unicode, "abcdef", arena, IdFull{1, 0, 0}).has_value());
    state.apply_style_range(2, 4, link_style());
  }
};

TEST(PositionCaches, EntityIndexesRisingThroughTheRopeGiveUnicodePositions) {
  Styled d;
  ASSERT_EQ(d.state.len(PosType::Entity), 8u);
  const std::uint64_t unicode[] = {0, 1, 2, 2, 3, 4, 4, 5, 6};
  EntityCursorCache cache(d.state.rope());
  for (std::uint64_t e = 0; e <= 8; ++e) EXPECT_EQ(cache.unicode_index_of(e), unicode[e]) << e;
  EXPECT_EQ(cache.unicode_index_of(8), 6u);

  // The order is checked against the last full lookup, not the last request.
  EntityCursorCache inside(d.state.rope());
  EXPECT_EQ(inside.unicode_index_of(3), 2u);  // full lookup in "cd"
  EXPECT_EQ(inside.unicode_index_of(4), 3u);  // from the cache
  EXPECT_EQ(inside.unicode_index_of(3), 2u);  // equal to the full lookup: answered
  EXPECT_THROW(inside.unicode_index_of(1), Fault);
}

TEST(PositionCaches, StyleRunsOfAnAnnotationCoverTheRange) {
  Styled d;
  std::vector<StyleRunRecord> runs;
  std::uint64_t offset = 1;
  d.state.style_map_or_create().annotate(1, 7, link_style(), [&](const Styles& s, std::uint64_t len) {
    collect_style_run(&offset, runs, s, len);
  });
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.front().start, 1u);
  EXPECT_EQ(runs.back().end, 7u);
  for (std::size_t i = 1; i < runs.size(); ++i) EXPECT_EQ(runs[i].start, runs[i - 1].end);
  for (const StyleRunRecord& r : runs) EXPECT_EQ(r.styles.count(InternalString("link")), 1u);
}

TEST(PositionCaches, TheCursorCacheServesTypingAndDropsOnAJump) {
  StrArena arena;
  RichtextState s;
  ASSERT_TRUE(s.insert_text(0, PosType::Unicode, "hello world", arena, IdFull{1, 0, 0}).has_value());
  ASSERT_TRUE(s.insert_text(11, PosType::Unicode, "!", arena, IdFull{1, 11, 11}).has_value());
  const std::uint64_t hits = s.cursor_cache_hits();
  ASSERT_TRUE(s.insert_text(12, PosType::Unicode, "?", arena, IdFull{1, 12, 12}).has_value());
  EXPECT_EQ(s.cursor_cache_hits(), hits + 1);
  // A UTF-16 position inside the cached chunk is converted there too.
  ASSERT_TRUE(s.insert_text(5, PosType::Utf16, ",", arena, IdFull{2, 13, 0}).has_value());
  EXPECT_EQ(s.to_string(), "hello, world!?");
  EXPECT_EQ(s.len(PosType::Unicode), 14u);
}

}  // namespace
}  // namespace vorn
