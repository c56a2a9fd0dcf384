#include "crdt/container/richtext/richtext_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "crdt/common/utf8.h"
#include "crdt/container/richtext/richtext_codec.h"
#include "crdt/delta/delta_rope.h"

namespace vorn {
namespace {

SharedStyleOp style(const char* key, std::uint8_t info, VornValue v = VornValue::from_bool(true), Lamport lamport = 100) {
  return std::make_shared<const StyleOp>(StyleOp{lamport, 9, static_cast<Counter>(lamport), key, std::move(v), TextStyleInfo{info}});
}

// A state with `text` typed in one insert by peer 1 from counter 0.
struct Doc {
  StrArena arena;
  RichtextState state;
  Counter next = 0;

  void type(std::uint64_t pos, std::string_view text, PeerID peer = 1, PosType unit = PosType::Unicode) {
    ASSERT_TRUE(state.insert_text(pos, unit, text, arena, IdFull{peer, static_cast<Lamport>(next), next}).has_value());
    next += static_cast<Counter>(count_unicode_len(text));
  }
  // Whether the character at Unicode index i is under a style with key `key`.
  bool styled(std::size_t i, const char* key) {
    std::size_t at = 0;
    for (auto& [slice, meta] : state.styled_text_pieces()) {
      std::size_t n = count_unicode_len(slice.text());
      if (i < at + n) return meta.count(key) == 1;
      at += n;
    }
    return false;
  }
  std::size_t chunks() {
    std::size_t n = 0;
    state.for_each_chunk([&](const RichtextStateChunk&) { ++n; });
    return n;
  }
};

TEST(RichtextState, LengthsInEveryUnit) {
  Doc d;
  d.type(0, "a\u00e9\U0001F600bcd");
  EXPECT_EQ(d.state.len(PosType::Bytes), 10u);
  EXPECT_EQ(d.state.len(PosType::Unicode), 6u);
  EXPECT_EQ(d.state.len(PosType::Event), 6u);
  EXPECT_EQ(d.state.len(PosType::Utf16), 7u);
  EXPECT_EQ(d.state.len(PosType::Entity), 6u);
  d.state.apply_style_range(0, 6, style("bold", TextStyleInfo::kExpandAfter));
  EXPECT_EQ(d.state.len(PosType::Entity), 8u);
  EXPECT_EQ(d.state.len(PosType::Unicode), 6u);
  EXPECT_EQ(d.state.to_string(), "a\u00e9\U0001F600bcd");
}

TEST(RichtextState, TypingAtTheEndExtendsOneChunkFromTheCursorCache) {
  Doc d;
  d.type(0, "a");
  d.type(1, "b");
  d.type(2, "c");
  EXPECT_EQ(d.chunks(), 1u);
  EXPECT_EQ(d.state.to_string(), "abc");
  EXPECT_EQ(d.state.cursor_cache_hits(), 2u);
  EXPECT_EQ(d.state.rope().tree_cache().unicode_len, 3);
}

TEST(RichtextState, InsertInsideAChunkSplitsItAndKeepsIds) {
  Doc d;
  d.type(0, "abcd");
  d.type(2, "X", 2);
  EXPECT_EQ(d.state.to_string(), "abXcd");
  std::vector<TextChunk> parts;
  d.state.for_each_chunk([&](const RichtextStateChunk& c) { parts.push_back(c.text()); });
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[2].counter, 2);
  EXPECT_EQ(parts[2].lamport, 2u);
  EXPECT_EQ(parts[1].peer, 2u);
}

TEST(RichtextState, ExpandRulesDecideTheSideOfAnAnchor) {
  struct Case {
    const char* name;
    std::uint8_t info;
    VornValue value;
    bool after_styled, before_styled;
  } cases[] = {
      {"bold expands after", TextStyleInfo::kExpandAfter, VornValue::from_bool(true), true, false},
      {"expands neither way", 0, VornValue::from_bool(true), false, false},
      {"expands both ways", TextStyleInfo::kExpandAfter | TextStyleInfo::kExpandBefore, VornValue::from_bool(true),
       true, true},
  };
  for (const Case& c : cases) {
    Doc after;
    after.type(0, "abc");
    after.state.apply_style_range(0, 3, style("bold", c.info, c.value));
    after.type(3, "x");
    EXPECT_EQ(after.state.to_string(), "abcx") << c.name;
    EXPECT_EQ(after.styled(3, "bold"), c.after_styled) << c.name;
    EXPECT_TRUE(after.styled(1, "bold")) << c.name;
    after.type(4, "y");  // next to the last insert: resolved from the cursor cache
    EXPECT_EQ(after.state.to_string(), "abcxy") << c.name;
    EXPECT_EQ(after.styled(4, "bold"), c.after_styled) << c.name;

    Doc before;
    before.type(0, "abc");
    before.state.apply_style_range(0, 3, style("bold", c.info, c.value));
    before.type(0, "y");
    EXPECT_EQ(before.state.to_string(), "yabc") << c.name;
    EXPECT_EQ(before.styled(0, "bold"), c.before_styled) << c.name;
  }
}

TEST(RichtextState, TextNeverEntersARemovalStylesStart) {
  Doc d;
  d.type(0, "abc");
  const std::uint8_t both = TextStyleInfo::kExpandAfter | TextStyleInfo::kExpandBefore;
  d.state.apply_style_range(1, 2, style("bold", both, VornValue()));
  auto [entity, cursor] = d.state.resolve_insert_position(1, PosType::Unicode);
  EXPECT_EQ(entity, 1u);  // before the start anchor at entity 1
}

// A rope laid out part by part: text runs (each of its own peer, so runs never join) and style
// anchors, each appended at the end.
struct RopePart {
  std::string text;  // empty for an anchor
  bool start = false;
  std::uint8_t info = 0;
  VornValue value = VornValue::from_bool(true);
};
RopePart txt(std::string t) { return RopePart{std::move(t)}; }
RopePart anchor(bool start, std::uint8_t info, VornValue v = VornValue::from_bool(true)) {
  return RopePart{"", start, info, std::move(v)};
}

struct InsertCursorCase {
  const char* name;
  std::vector<RopePart> parts;
  std::uint64_t at;
  std::uint64_t entity;
  int element;  // the element the cursor points into, in rope order; -1 for no cursor
  std::uint64_t offset;
};

TEST(RichtextInsertCursor, TextAtAnchorsPassesOnlyThoseThatLetItThrough) {
  const std::uint8_t before = TextStyleInfo::kExpandBefore;
  const std::uint8_t after = TextStyleInfo::kExpandAfter;
  const std::vector<InsertCursorCase> cases = {
      {"end anchor expanding after: stays inside", {txt("ab"), anchor(false, after)}, 2, 2, 1, 0},
      {"end anchor not expanding: passes it to the rope's end", {txt("ab"), anchor(false, 0)}, 2, 3, 1, 1},
      {"passes an end anchor to the text after it", {txt("ab"), anchor(false, 0), txt("cd")}, 2, 3, 2, 0},
      {"start anchor expanding before: goes inside", {anchor(true, before), txt("ab")}, 0, 1, 1, 0},
      {"start anchor not expanding: stays before", {anchor(true, 0), txt("ab")}, 0, 0, 0, 0},
      {"start anchor of a null style is never passed", {anchor(true, before | after, VornValue()), txt("ab")}, 0, 0, 0, 0},
      {"start anchor of a false style is never passed",
       {anchor(true, before, VornValue::from_bool(false)), txt("ab")}, 0, 0, 0, 0},
      {"a run of anchors is passed one by one",
       {txt("ab"), anchor(false, 0), anchor(true, before), anchor(false, after), txt("c")}, 2, 4, 3, 0},
      {"passable anchors at the end: the rope's end", {txt("ab"), anchor(false, 0), anchor(false, 0)}, 2, 4, 2, 1},
      {"inside a text chunk no anchor is looked at", {txt("abc"), anchor(false, 0)}, 1, 1, 0, 1},
      {"after a text chunk followed by text", {txt("ab"), txt("cd")}, 2, 2, 1, 0},
      {"at the end of a text", {txt("ab")}, 2, 2, 0, 2},
      {"after an anchor that ends the rope's text", {anchor(true, 0), txt("ab"), anchor(false, after)}, 4, 4, 2, 1},
      {"an empty rope", {}, 0, 0, -1, 0},
  };
  for (const InsertCursorCase& c : cases) {
    StrArena arena;
    RichtextState state;
    PeerID peer = 1;
    for (const RopePart& p : c.parts) {
      const std::uint64_t end = state.entity_len();
      if (!p.text.empty()) {
        state.insert_text_at_entity(end, arena.alloc(p.text).slice, IdFull{peer++, 0, 0});
      } else {
        auto op = std::make_shared<const StyleOp>(StyleOp{7, 9, 7, "bold", p.value, TextStyleInfo{p.info}});
        state.insert_element_at_entity(end, RichtextStateChunk{StyleAnchor{op, p.start}});
      }
    }
    InsertPosition got = state.find_insert_cursor(c.at);
    EXPECT_EQ(got.entity, c.entity) << c.name;
    if (c.element < 0) {
      EXPECT_FALSE(got.cursor.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(got.cursor.has_value()) << c.name;
    int element = -1, i = 0;
    state.rope().for_each([&](LeafIndex leaf, const RichtextStateChunk&) {
      if (leaf == got.cursor->leaf) element = i;
      ++i;
    });
    EXPECT_EQ(element, c.element) << c.name;
    EXPECT_EQ(got.cursor->offset, c.offset) << c.name;
  }
}

TEST(RichtextState, DeletionPiecesFollowRunsOfContinuingIds) {
  Doc d;
  d.type(0, "abcdef");
  d.state.apply_style_range(2, 4, style("bold", TextStyleInfo::kExpandAfter));
  // Entities: a b S c d E e f; Unicode 1..5 covers b c d e.
  auto pieces = d.state.text_ranges_for_deletion(1, 4, PosType::Unicode);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], (DeletionPiece{ID{1, 1}, 1, 2, 1}));
  EXPECT_EQ(pieces[1], (DeletionPiece{ID{1, 2}, 3, 5, 2}));
  EXPECT_EQ(pieces[2], (DeletionPiece{ID{1, 4}, 6, 7, 1}));
  ASSERT_TRUE(d.state.delete_text(1, 4, PosType::Unicode).has_value());
  EXPECT_EQ(d.state.to_string(), "af");
  EXPECT_EQ(d.state.len(PosType::Entity), 4u);  // both anchors stay
  EXPECT_TRUE(d.state.text_ranges_for_deletion(1, 5, PosType::Unicode).empty());
}

TEST(RichtextState, RemovingAnEndAnchorReportsTheAffectedRange) {
  Doc d;
  d.type(0, "abcdef");
  d.state.apply_style_range(1, 3, style("bold", TextStyleInfo::kExpandAfter));
  // Entities: a S b c E d e f; remove [4, 6): the end anchor and d.
  RemovalResult r = d.state.remove_entity_range(4, 2);
  EXPECT_EQ(r.event_start, 3u);
  EXPECT_EQ(r.event_end, 4u);
  ASSERT_TRUE(r.affected.has_value());
  // The start is a lower bound: the walk back counts the unstyled run before the style too.
  EXPECT_EQ(*r.affected, (std::pair<std::uint64_t, std::uint64_t>{0, 3}));
  EXPECT_EQ(d.state.to_string(), "abcef");
  EXPECT_FALSE(d.styled(1, "bold"));
}

TEST(RichtextState, BytePositionsInsideACharacterRoundDown) {
  Doc d;
  d.type(0, "\u20ac\u20ac\u20ac");  // three 3-byte characters
  ASSERT_TRUE(d.state.delete_text(1, 3, PosType::Bytes).has_value());
  EXPECT_EQ(d.state.to_string(), "\u20ac\u20ac");
  d.type(4, "x", 1, PosType::Bytes);  // inside the second character: after it
  EXPECT_EQ(d.state.to_string(), "\u20ac\u20acx");
  EXPECT_EQ(d.state.to_event_index(4, PosType::Bytes), 1u);
  EXPECT_EQ(d.state.unicode_index_in_unit(2, PosType::Utf16), 2u);
}

TEST(RichtextState, PositionsPastTheEndAreRefused) {
  Doc d;
  d.type(0, "ab");
  auto ins = d.state.insert_text(3, PosType::Unicode, "x", d.arena, IdFull{1, 5, 5});
  ASSERT_FALSE(ins.has_value());
  EXPECT_TRUE(ins.error().is<err::OutOfBound>());
  EXPECT_FALSE(d.state.delete_text(1, 2, PosType::Unicode).has_value());
  EXPECT_EQ(d.state.to_string(), "ab");
}

// Each chunk in order as (peer, counter of its first character, characters).
std::vector<std::tuple<PeerID, Counter, std::uint32_t>> chunk_ids(const RichtextState& s) {
  std::vector<std::tuple<PeerID, Counter, std::uint32_t>> out;
  s.for_each_chunk([&](const RichtextStateChunk& c) { out.emplace_back(c.text().peer, c.text().counter, c.text().unicode_len); });
  return out;
}

// Removals inside one chunk, of a whole chunk and across chunks, by the event road and by a diff:
// the text, its length in every unit, the chunks left with the ids of their first characters,
// the event range, and caches equal to a recompute.
TEST(RichtextState, RemovalsWithinAndAcrossChunksKeepIdsAndCaches) {
  using Chunks = std::vector<std::tuple<PeerID, Counter, std::uint32_t>>;
  struct Case {
    std::uint64_t pos, len;
    std::string text;
    Chunks chunks;
  };
  // Chunks "a\u00e9\u20acb" (peer 1, counters 0-3), "cd" (peer 2, 4-5), "\U0001F600x" (peer 3, 6-7).
  const std::vector<Case> cases = {
      {1, 2, "abcd\U0001F600x", {{1, 0, 1}, {1, 3, 1}, {2, 4, 2}, {3, 6, 2}}},
      {0, 1, "\u00e9\u20acbcd\U0001F600x", {{1, 1, 3}, {2, 4, 2}, {3, 6, 2}}},
      {2, 2, "a\u00e9cd\U0001F600x", {{1, 0, 2}, {2, 4, 2}, {3, 6, 2}}},
      {4, 2, "a\u00e9\u20acb\U0001F600x", {{1, 0, 4}, {3, 6, 2}}},
      {3, 2, "a\u00e9\u20acd\U0001F600x", {{1, 0, 3}, {2, 5, 1}, {3, 6, 2}}},
      {6, 1, "a\u00e9\u20acbcdx", {{1, 0, 4}, {2, 4, 2}, {3, 7, 1}}},
      {7, 1, "a\u00e9\u20acbcd\U0001F600", {{1, 0, 4}, {2, 4, 2}, {3, 6, 1}}},
      {1, 6, "ax", {{1, 0, 1}, {3, 7, 1}}},
      {0, 8, "", {}},
  };
  for (const Case& c : cases) {
    for (bool by_diff : {false, true}) {
      SCOPED_TRACE(std::to_string(c.pos) + "+" + std::to_string(c.len) + (by_diff ? " by a diff" : " by the event road"));
      Doc d;
      d.type(0, "a\u00e9\u20acb", 1);
      d.type(4, "cd", 2);
      d.type(6, "\U0001F600x", 3);
      ASSERT_EQ(d.chunks(), 3u);
      if (by_diff) {
        DeltaBuilder<RichtextPayload> b;
        b.retain(c.pos);
        b.del(c.len);
        d.state.apply_diff(std::move(b).build());
      } else {
        RemovalResult r = d.state.remove_entity_range(c.pos, c.len);
        EXPECT_EQ(r.event_start, c.pos);
        EXPECT_EQ(r.event_end, c.pos + c.len);
        EXPECT_FALSE(r.affected.has_value());
      }
      EXPECT_EQ(d.state.to_string(), c.text);
      EXPECT_EQ(chunk_ids(d.state), c.chunks);
      EXPECT_EQ(d.state.len(PosType::Unicode), count_unicode_len(c.text));
      EXPECT_EQ(d.state.len(PosType::Entity), count_unicode_len(c.text));
      EXPECT_EQ(d.state.len(PosType::Bytes), c.text.size());
      EXPECT_EQ(d.state.len(PosType::Utf16), count_utf16_len(c.text));
      EXPECT_EQ(d.state.rope().check_invariants(1), "");
    }
  }
}

// A cut inside a chunk leaves the text after the removed part in a leaf of its own beside the
// chunk's: under a parent that has no room for it, the parent splits. Every chunk of a long
// text loses its middle character, so each parent fills up on the way.
TEST(RichtextState, RemovalsInsideChunksUnderFullParentsSplitThem) {
  Doc d;
  std::string model;
  for (int i = 0; i < 40; ++i) {
    d.type(model.size(), "abc", 1 + i % 2);
    model += "abc";
  }
  ASSERT_EQ(d.chunks(), 40u);
  for (int i = 39; i >= 0; --i) {
    d.state.remove_entity_range(static_cast<std::uint64_t>(3 * i + 1), 1);
    model.erase(static_cast<std::size_t>(3 * i + 1), 1);
    ASSERT_EQ(d.state.rope().check_invariants(1), "") << "after the chunk " << i;
  }
  EXPECT_EQ(d.state.to_string(), model);
  EXPECT_EQ(d.chunks(), 80u);
  EXPECT_EQ(d.state.len(PosType::Bytes), model.size());
}

std::size_t char_len(char lead) { return utf8_char_len(static_cast<std::uint8_t>(lead)); }
std::size_t byte_of(const std::string& s, std::uint64_t chars) {
  std::size_t at = 0;
  for (std::uint64_t c = 0; c < chars; ++c) at += char_len(s[at]);
  return at;
}

TEST(RichtextState, DenseDeletionsMatchAPlainStringAndARebuild) {
  Doc d;
  std::string model;
  std::mt19937 rng(7);
  for (int i = 0; i < 64; ++i) {
    std::string word = "word " + std::to_string(i) + "\u00e9 ";
    std::uint64_t at = rng() % (count_unicode_len(model) + 1);
    d.type(at, word, 1 + i % 3);
    model.insert(byte_of(model, at), word);
  }
  d.state.apply_style_range(3, 40, style("bold", TextStyleInfo::kExpandAfter));
  EXPECT_EQ(d.state.rope().check_invariants(), "");
  for (int i = 0; i < 256; ++i) {
    std::uint64_t at = rng() % count_unicode_len(model);
    ASSERT_TRUE(d.state.delete_text(at, 1, PosType::Unicode).has_value());
    std::size_t byte = byte_of(model, at);
    model.erase(byte, char_len(model[byte]));
  }
  EXPECT_EQ(d.state.to_string(), model);
  // Caches and links must hold; a cut in a node of eleven children leaves one of five, so the
  // least child count is not checked here.
  EXPECT_EQ(d.state.rope().check_invariants(1), "");
  std::vector<std::uint8_t> bytes;
  encode_richtext_snapshot(d.state, bytes);
  auto rebuilt = decode_richtext_state(bytes);
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().to_string();
  EXPECT_EQ(rebuilt->to_string(), model);
  EXPECT_EQ(rebuilt->len(PosType::Entity), d.state.len(PosType::Entity));
  EXPECT_EQ(rebuilt->styled_text_pieces().size(), d.state.styled_text_pieces().size());
  std::vector<std::uint8_t> again;
  encode_richtext_snapshot(*rebuilt, again);
  EXPECT_EQ(again, bytes);
}

}  // namespace
}  // namespace vorn
