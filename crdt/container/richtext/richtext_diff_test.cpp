/*
 * Checks how text diffs and committed operations change a rich text state, by its text, chunks,
 * character ids, styles and the events it reports. A test takes chunks and states from `Texts`,
 * whose arena and running counter give its chunks their storage and ids, describes an edit with
 * `DiffOf`, and applies it to one state or to two. Some tests compare with results worked out by
 * hand. The larger ones send the same edits down two routes, a bulk one and the item-by-item one,
 * and require both states to agree. Positions in diffs count entities, where a style anchor takes
 * one place, while events count characters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "crdt/common/utf8.h"
#include "crdt/container/richtext/richtext_codec.h"
#include "crdt/container/richtext/richtext_state.h"
#include "crdt/delta/delta_rope.h"

namespace vorn {
namespace {

// The lamport also serves as the counter, so `bold(200)` is another style than `bold()` with the
// same key. Two calls with one lamport give two records that agree in every field, which the state
// takes for one style when it pairs a start with its end.
SharedStyleOp bold(Lamport lamport = 100) {
  return std::make_shared<const StyleOp>(
      StyleOp{lamport, 9, static_cast<Counter>(lamport), "bold", VornValue::from_bool(true), TextStyleInfo{TextStyleInfo::kExpandAfter}});
}

struct Texts {
  StrArena arena;
  // One counter runs across the chunks of all peers. Chunks "ab" of peer 1, "c" of peer 2 and "d"
  // of peer 1 get counters 0, 2 and 3, so a chunk continues another's ids only if it has the same
  // peer and was made directly after it.
  Counter next = 0;

  RichtextStateChunk chunk(std::string_view text, PeerID peer = 1) {
    TextChunk c = text_chunk_from_arena(arena.alloc(text).slice, IdFull{peer, static_cast<Lamport>(next), next});
    next += static_cast<Counter>(c.unicode_len);
    return RichtextStateChunk{c};
  }
  // A state in its loaded form (as a snapshot leaves it) holding `text` as one chunk.
  RichtextState loaded(std::string_view text) {
    // Unlike the form `fill_empty_with` leaves, this one is not marked `filled`, which is what
    // lets `append_to_loaded` accept it.
    LoadedRichtextState l;
    l.push(chunk(text));
    return RichtextState::from_loaded(std::move(l));
  }
  // A built state with `text` typed by peer 1.
  RichtextState built(std::string_view text) {
    RichtextState s;
    // Typing this way leaves the change count at 0, which the tests that check `change_count()` on
    // a built state rely on.
    EXPECT_TRUE(s.insert_text(0, PosType::Unicode, text, arena, IdFull{1, static_cast<Lamport>(next), next}).has_value());
    // Keeps the counter in step with the typed text, so a chunk of peer 1 made next carries on
    // from its last character.
    next += static_cast<Counter>(count_unicode_len(text));
    return s;
  }
};

struct DiffOf {
  DeltaBuilder<RichtextPayload> b;
  DiffOf& retain(std::uint64_t n) {
    b.retain(n);
    return *this;
  }
  DiffOf& del(std::uint64_t n) {
    b.del(n);
    return *this;
  }
  DiffOf& insert(RichtextStateChunk c) {
    b.insert(std::move(c));
    return *this;
  }
  // Moves the builder's contents out, so one `DiffOf` yields one diff. Keep the returned rope to
  // apply the same diff to several states.
  RichtextDeltaRope build() { return std::move(b).build(); }
};

// The id of every character in text order.
std::vector<std::pair<PeerID, Counter>> char_ids(const RichtextState& s) {
  // Does not depend on where chunks are cut: a chunk with counter 5 and three characters gives 5,
  // 6, 7, just as two adjoining chunks over the same ids would. `chunk_list` is the stricter
  // comparison that sees the cuts.
  std::vector<std::pair<PeerID, Counter>> out;
  s.for_each_chunk([&](const RichtextStateChunk& c) {
    if (!c.is_text()) return;
    for (std::uint32_t i = 0; i < c.text().unicode_len; ++i) out.emplace_back(c.text().peer, c.text().counter + static_cast<Counter>(i));
  });
  return out;
}

// Each chunk in order as (peer, counter, characters); an anchor as (0, 0, 0).
std::vector<std::tuple<PeerID, Counter, std::uint32_t>> chunk_list(const RichtextState& s) {
  std::vector<std::tuple<PeerID, Counter, std::uint32_t>> out;
  s.for_each_chunk([&](const RichtextStateChunk& c) {
    if (c.is_text()) out.emplace_back(c.text().peer, c.text().counter, c.text().unicode_len);
    else out.emplace_back(0, 0, 0);
  });
  return out;
}

// Fills `whole` from empty with one diff of `items`, and `one_by_one` with one diff per item.
void fill_whole_and_one_by_one(const std::vector<RichtextStateChunk>& items, RichtextState& whole,
                               RichtextState& one_by_one) {
  // No retain comes first, so on an empty state a diff of text alone is taken by
  // `fill_empty_with`; a style anchor among the items sends it the general way.
  DiffOf diff;
  for (const RichtextStateChunk& item : items) diff.insert(item);
  whole.apply_diff(diff.build());
  std::uint64_t at = 0;
  for (const RichtextStateChunk& item : items) {
    // From the second item on the text is no longer empty, so these small diffs go item by item
    // and serve as the reference. `at` counts entities: after "ab" and an anchor the next item
    // goes in at 3.
    one_by_one.apply_diff(DiffOf().retain(at).insert(item).build());
    at += item.rle_len();
  }
}

RichtextStateChunk rich_diff_anchor(const SharedStyleOp& s, bool start) {
  return RichtextStateChunk{StyleAnchor{s, start}};
}

// The event as text: "r3" retains, "+xy{bold}" insertions with their style keys (a removed
// style as "bold=null"), "-2" deletions.
std::string event_text(const TextDeltaRope& d) {
  std::string out;
  auto attrs = [](const StyleMeta& m) {
    if (m.empty()) return std::string();
    std::string s = "{";
    // A value other than null shows as the key alone, so this text tells a style set from a style
    // removed but not one value from another.
    for (const auto& [k, v] : m) s += k + (v.value.is(VornValue::Kind::Null) ? "=null" : "") + ",";
    // Overwrites the comma after the last key. The early return for an empty map guarantees there
    // is one.
    s.back() = '}';
    return s;
  };
  d.for_each([&](LeafIndex, const TextDeltaItem& item) {
    if (!out.empty()) out += " ";
    if (item.is_retain()) {
      out += "r" + std::to_string(item.as_retain().len) + attrs(item.as_retain().attr);
      return;
    }
    const auto& r = item.as_replace();
    std::string text(r.value.text());
    if (!text.empty()) out += "+" + text + attrs(r.attr);
    // An item that both inserts and deletes prints the insertion first, as "+xy -2".
    if (r.del > 0) out += (text.empty() ? "-" : " -") + std::to_string(r.del);
  });
  return out;
}

TEST(RichtextDiff, ChecksRefuseDiffsPastTheTextAndChangeNothing) {
  struct Case {
    const char* name;
    std::vector<std::pair<char, std::uint64_t>> items;  // 'r' retain, 'd' delete
    const char* message;
  };
  // The limits are inclusive. Deleting 3 at 3 is refused because 3 > 5 - 3, while deleting 5 at 0
  // passes because 0 > 5 - 5 is false, and so does a retain of exactly 5.
  const std::vector<Case> cases = {
      {"retain past the end", {{'r', 6}}, "text diff retains 6 items but state only has 5"},
      {"delete past the end", {{'r', 3}, {'d', 3}}, "text diff deletes 3 at 3 but state only has 5"},
      {"delete of everything", {{'d', 5}}, nullptr},
      {"retain to the end", {{'r', 5}}, nullptr},
  };
  for (const Case& c : cases) {
    // The loaded form and the rope keep their length in different places, so both must give the
    // same answer.
    for (bool loaded : {true, false}) {
      Texts t;
      RichtextState s = loaded ? t.loaded("hello") : t.built("hello");
      DiffOf d;
      for (auto [kind, n] : c.items) kind == 'r' ? d.retain(n) : d.del(n);
      auto checked = s.check_diff(d.build());
      if (c.message) {
        ASSERT_FALSE(checked.has_value()) << c.name;
        ASSERT_TRUE(checked.error().is<err::DecodeError>()) << c.name;
        EXPECT_EQ(checked.error().get<err::DecodeError>()->text, c.message);
      } else {
        EXPECT_TRUE(checked.has_value()) << c.name;
      }
      // A check reads the length without building the rope, so a loaded state has to stay loaded,
      // whether the diff fits or not.
      EXPECT_EQ(s.is_loaded(), loaded) << c.name;
      EXPECT_EQ(s.change_count(), 0u);
      EXPECT_EQ(s.to_string(), "hello");
    }
  }
}

TEST(RichtextDiff, AppendsToTheLoadedFormOnlyAtTheVeryEnd) {
  {
    Texts t;
    RichtextState s = t.loaded("0123456789");
    // The retain reaches the total of 10, "ab" moves the expected place to 12, and "c" is accepted
    // there. Both chunks are pushed onto the loaded form and the whole diff counts as one change.
    s.apply_diff(DiffOf().retain(10).insert(t.chunk("ab", 2)).insert(t.chunk("c", 3)).build());
    EXPECT_TRUE(s.is_loaded());
    EXPECT_EQ(s.entity_len(), 13u);
    EXPECT_EQ(s.to_string(), "0123456789abc");
    EXPECT_EQ(s.change_count(), 1u);
  }
  {
    Texts t;
    RichtextState s = t.loaded("0123456789");
    // The insertion comes at 9 while the end is at 10, so the append is refused before anything is
    // pushed and the rope is built for it.
    s.apply_diff(DiffOf().retain(9).insert(t.chunk("x", 2)).build());
    EXPECT_FALSE(s.is_loaded());
    EXPECT_EQ(s.to_string(), "012345678x9");
  }
  {
    Texts t;
    RichtextState s = t.loaded("0123456789");
    // A diff that only retains has nothing to append, so it too falls through to `build()`
    // although the text stays the same.
    s.apply_diff(DiffOf().retain(4).build());
    EXPECT_FALSE(s.is_loaded());
    EXPECT_EQ(s.to_string(), "0123456789");
  }
  {
    // An open style start in the loaded form sends even a pure append to the rope.
    Texts t;
    LoadedRichtextState l;
    l.push(t.chunk("ab"));
    l.push(rich_diff_anchor(bold(), true));
    l.push(t.chunk("cd"));
    RichtextState s = RichtextState::from_loaded(std::move(l));
    // The retain is 5 for four characters because the start anchor takes an entity of its own.
    s.apply_diff(DiffOf().retain(5).insert(t.chunk("e", 2)).build());
    EXPECT_FALSE(s.is_loaded());
    EXPECT_EQ(s.to_string(), "abcde");
  }
}

TEST(RichtextDiff, AnEmptyTextValueChangesNothingBeyondItsDeletion) {
  Texts t;
  TextChunk empty = text_chunk_from_arena(t.arena.alloc("").slice, IdFull{5, 0, 0});
  // Way 0 starts from the loaded form, which the deletion forces into a rope; way 1 starts from a
  // rope; way 2 takes the path that builds an event. Each skips the empty value on its own, so
  // each is tried.
  for (int way = 0; way < 3; ++way) {
    RichtextState s = way == 0 ? t.loaded("hello") : t.built("hello");
    DiffOf d;
    d.retain(1).del(2);
    d.b.insert(RichtextStateChunk{empty});
    auto diff = d.build();
    if (way == 2) {
      (void)s.apply_diff_for_event(diff);
    } else {
      s.apply_diff(diff);
    }
    EXPECT_EQ(s.to_string(), "hlo") << way;
  }
}

// Dense single deletions over a text of many chunks: the 256th edit turns the diff into one
// rebuild, whose result equals applying the same diff item by item.
TEST(RichtextDiff, ManyDenseEditsRebuildTheRopeAndEqualTheItemByItemResult) {
  struct Run {
    std::uint64_t edits;
    bool with_inserts;
    bool rebuilds;
  };
  // A deletion and an insertion count as separate edits, also at one place. The last run has 220
  // deletions and an insertion at each fourth step, 55 of them, which makes 275 and passes the
  // limit of 256. The size rule holds as well: with 256 edits and a rope of 200 nodes, 256 * 8 =
  // 2048 is not below 4 * (256 + 200) = 1824.
  for (const Run run : {Run{255, false, false}, Run{256, false, true}, Run{220, true, true}}) {
    const std::uint64_t edits = run.edits;
    Texts t;
    RichtextState fast, slow;
    std::string model;
    // 160 chunks of 8 characters from alternating peers, so that none join.
    for (int i = 0; i < 160; ++i) {
      // Eight characters but nine bytes, so a mix-up of bytes and characters shows in the result.
      std::string run = std::string(7, static_cast<char>('a' + i % 26)) + "\u00e9";
      RichtextStateChunk c = t.chunk(run, 1 + static_cast<PeerID>(i % 2));
      for (RichtextState* s : {&fast, &slow}) {
        // The event path goes item by item even on an empty text, so both states start from a rope
        // of the same insertions and `rebuilds()` is still 0 before the diff under test.
        s->apply_diff_for_event(DiffOf().retain(model.empty() ? 0 : count_unicode_len(model)).insert(c).build());
      }
      model += run;
    }
    std::mt19937 rng(3);
    DiffOf d;
    std::string expected;
    // The place in `model` in bytes, while the diff counts characters. An edit uses up at most 3
    // characters, so 256 edits reach at most 768 of the 1280 and this never runs past the end.
    std::size_t byte = 0;
    for (std::uint64_t i = 0; i < edits; ++i) {
      // Keep 1 or 2 characters, delete one, sometimes insert one in its place: each deletion is
      // an edit of its own.
      const std::uint64_t keep = 1 + rng() % 2;
      d.retain(keep);
      for (std::uint64_t k = 0; k < keep; ++k) {
        const std::size_t n = utf8_char_len(static_cast<std::uint8_t>(model[byte]));
        expected += model.substr(byte, n);
        byte += n;
      }
      d.del(1);
      byte += utf8_char_len(static_cast<std::uint8_t>(model[byte]));
      if (run.with_inserts && i % 4 == 0) {
        d.insert(t.chunk("Z", 7));
        expected += "Z";
      }
    }
    // The diff has no retain for the text after its last edit. The rebuild has to copy that rest
    // itself, including the remainder of a chunk it stopped inside.
    expected += model.substr(byte);
    auto diff = d.build();
    ASSERT_TRUE(fast.check_diff(diff).has_value());
    fast.apply_diff(diff);
    (void)slow.apply_diff_for_event(diff);
    EXPECT_EQ(fast.rebuilds(), run.rebuilds ? 1u : 0u) << edits;
    EXPECT_EQ(fast.to_string(), expected);
    EXPECT_EQ(slow.to_string(), expected);
    for (PosType unit : {PosType::Bytes, PosType::Unicode, PosType::Utf16, PosType::Entity})
      EXPECT_EQ(fast.len(unit), slow.len(unit));
    EXPECT_EQ(fast.rope().check_invariants(1), "");
    // Compares by character, so that only a wrong id or order fails here and not a different
    // cutting into chunks.
    EXPECT_EQ(char_ids(fast), char_ids(slow)) << edits;
  }
}

// A first load fills an empty text from a diff of insertions alone. Each insertion applied as a
// diff of its own (after the text so far) gives the same chunks: text of one peer that continues
// the chunk before joins it, other text starts a chunk of its own.
TEST(RichtextDiff, InsertionsIntoAnEmptyTextGiveTheChunksOfInsertingThemOneByOne) {
  struct Case {
    const char* name;
    int chunks;
    PeerID peers;  // chunks come from peers 1..peers at random
    bool anchor;   // a style's anchors among them: the general way
  };
  // With one peer each chunk continues the one before; with three, only where the same peer is
  // drawn twice in a row. The 300 insertions would be enough items for a rebuild, but
  // `fill_empty_with` is tried first and takes them.
  for (const Case c : {Case{"one peer", 40, 1, false}, Case{"three peers", 300, 3, false},
                       Case{"with a style", 30, 2, true}}) {
    SCOPED_TRACE(c.name);
    Texts t;
    std::mt19937 rng(11);
    std::vector<RichtextStateChunk> items;
    const SharedStyleOp style = bold();
    for (int i = 0; i < c.chunks; ++i) {
      // With 30 chunks the start goes in before chunk 10 and the end before chunk 20, so chunks 10
      // to 19 carry the style.
      if (c.anchor && i == c.chunks / 3) items.push_back(rich_diff_anchor(style, true));
      if (c.anchor && i == 2 * c.chunks / 3) items.push_back(rich_diff_anchor(style, false));
      const std::string text(1 + rng() % 5, static_cast<char>('a' + i % 26));
      items.push_back(t.chunk(text, 1 + static_cast<PeerID>(rng() % c.peers)));
    }
    RichtextState fast, slow;
    fill_whole_and_one_by_one(items, fast, slow);
    const auto chunks_of = [](const RichtextState& s) {
      std::vector<std::tuple<PeerID, Counter, std::uint32_t, std::string>> out;
      s.for_each_chunk([&](const RichtextStateChunk& ch) {
        if (!ch.is_text()) {
          out.emplace_back(0, 0, 0, "anchor");
          return;
        }
        const TextChunk& text = ch.text();
        out.emplace_back(text.peer, text.counter, text.unicode_len, std::string(text.text.text()));
      });
      return out;
    };
    // The text under each style: a style's range is kept beside the chunks, not in them.
    const auto styled_of = [](RichtextState& s) {
      std::vector<std::pair<std::string, std::vector<std::string>>> out;
      for (auto& [slice, meta] : s.styled_text_pieces()) {
        std::vector<std::string> keys;
        for (const auto& [key, item] : meta) keys.push_back(key);
        out.emplace_back(std::string(slice.text()), std::move(keys));
      }
      return out;
    };
    EXPECT_EQ(fast.to_string(), slow.to_string());
    EXPECT_EQ(chunks_of(fast), chunks_of(slow));
    EXPECT_EQ(styled_of(fast), styled_of(slow));
    for (PosType unit : {PosType::Bytes, PosType::Unicode, PosType::Utf16, PosType::Entity})
      EXPECT_EQ(fast.len(unit), slow.len(unit));
    EXPECT_EQ(fast.rope().check_invariants(1), "");
    EXPECT_EQ(char_ids(fast), char_ids(slow));
  }
}

// A first load keeps the chunks it filled the empty text with as the loaded form. Whatever comes
// next (reads, an append at the end, edits inside, diffs with events, typing) must see what a
// text that took the same insertions one by one sees.
TEST(RichtextDiff, AFirstLoadThenLaterEditsMatchInsertingOneByOne) {
  // Characters of one to four bytes, one of which takes two UTF-16 units, so that the lengths by
  // unit differ from each other.
  const std::vector<std::string> pieces = {"a", "bc", "\u00e9", "\U0001F600x", "def", "\u4e2d"};
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    Texts t;
    std::mt19937 rng(seed);
    // May be 0: the diff then has no items and `fill_empty_with` accepts it without leaving a
    // loaded form, yet it still counts as the one change expected below.
    const int n = static_cast<int>(rng() % 30);
    std::vector<RichtextStateChunk> items;
    for (int i = 0; i < n; ++i) items.push_back(t.chunk(pieces[rng() % pieces.size()], 1 + rng() % 3));
    RichtextState fast, slow;
    fill_whole_and_one_by_one(items, fast, slow);
    EXPECT_EQ(fast.change_count(), 1u);
    // Read before anything builds the rope.
    EXPECT_EQ(fast.entity_len(), slow.entity_len());
    EXPECT_EQ(fast.to_string(), slow.to_string());
    EXPECT_EQ(chunk_list(fast), chunk_list(slow));
    for (int step = 0; step < 12; ++step) {
      const std::uint64_t len = slow.entity_len();
      const std::uint64_t pos = len == 0 ? 0 : rng() % (len + 1);
      const RichtextStateChunk c = t.chunk(pieces[rng() % pieces.size()], 1 + rng() % 3);
      switch (rng() % 5) {
        case 0:
          // An append at the very end, which a form made by `fill_empty_with` still does not take
          // in place: it is marked `filled`, so the rope is built first.
          for (RichtextState* s : {&fast, &slow}) s->apply_diff(DiffOf().retain(len).insert(c).build());
          break;
        case 1: {
          // Up to everything after `pos`, and possibly 0, so that plain insertions and
          // replacements both occur.
          const std::uint64_t del = len == pos ? 0 : rng() % (len - pos + 1);
          for (RichtextState* s : {&fast, &slow}) {
            auto diff = DiffOf().retain(pos).del(del).insert(c).build();
            ASSERT_TRUE(s->check_diff(diff).has_value());
            s->apply_diff(diff);
          }
          break;
        }
        case 2: {
          auto diff = DiffOf().retain(pos).insert(c).build();
          EXPECT_EQ(event_text(fast.apply_diff_for_event(diff)), event_text(slow.apply_diff_for_event(diff)));
          break;
        }
        case 3:
          for (RichtextState* s : {&fast, &slow}) {
            // `pos` was drawn from the entity length but is passed as characters. The two agree
            // only because this test has no style anchors.
            ASSERT_TRUE(s->insert_text(pos, PosType::Unicode, "q", t.arena, IdFull{8, 1000, static_cast<Counter>(step)})
                            .has_value());
          }
          break;
        default:
          // Nothing is left to delete when `pos` is at the end, which includes an empty text.
          if (len > pos) {
            for (RichtextState* s : {&fast, &slow}) ASSERT_TRUE(s->delete_text(pos, 1, PosType::Unicode).has_value());
          }
          break;
      }
      EXPECT_EQ(fast.entity_len(), slow.entity_len());
      EXPECT_EQ(fast.to_string(), slow.to_string());
      EXPECT_EQ(chunk_list(fast), chunk_list(slow));
    }
    for (PosType unit : {PosType::Bytes, PosType::Unicode, PosType::Utf16, PosType::Entity})
      EXPECT_EQ(fast.len(unit), slow.len(unit));
    EXPECT_EQ(fast.rope().check_invariants(1), "");
  }
}

TEST(RichtextDiff, StyleAnchorsInADiffAnnotateTheRangeBetweenThem) {
  Texts t;
  RichtextState s = t.built("abcdef");
  auto style = bold();
  // Retains count the old text, not what the diff has just inserted. The result is a0 [1 b2 c3 d4
  // ]5 e6 f7: the start is remembered at 1, the end goes in at 5, and entities 1 up to but not
  // including 6 are annotated.
  s.apply_diff(DiffOf()
                   .retain(1)
                   .insert(rich_diff_anchor(style, true))
                   .retain(3)
                   .insert(rich_diff_anchor(style, false))
                   .build());
  EXPECT_EQ(s.entity_len(), 8u);
  auto pieces = s.styled_text_pieces();
  std::string styled;
  for (auto& [slice, meta] : pieces)
    if (meta.count("bold")) styled += slice.text();
  EXPECT_EQ(styled, "bcd");

  // An end anchor alone finds its start already in the text.
  RichtextState two_diffs = t.built("abcdef");
  two_diffs.apply_diff(DiffOf().retain(2).insert(rich_diff_anchor(style, true)).build());
  // The start anchor at entity 2 is now part of the text, so 5 is the place after "d". This diff
  // holds no start of its own, and `find_style_start` walks the chunks to find it.
  two_diffs.apply_diff(DiffOf().retain(5).insert(rich_diff_anchor(style, false)).build());
  styled.clear();
  for (auto& [slice, meta] : two_diffs.styled_text_pieces())
    if (meta.count("bold")) styled += slice.text();
  EXPECT_EQ(styled, "cd");
}

TEST(RichtextDiff, EventsSayWhatChangedInCharacters) {
  struct Case {
    const char* name;
    std::function<RichtextDeltaRope(Texts&)> diff;
    const char* event;
    const char* text;
  };
  auto style = bold();
  const std::vector<Case> cases = {
      {"insert at the start", [](Texts& t) { return DiffOf().insert(t.chunk("xy", 2)).build(); }, "+xy", "xyabc"},
      {"insert inside", [](Texts& t) { return DiffOf().retain(3).insert(t.chunk("xy", 2)).build(); }, "r3 +xy",
       "abcxy"},
      {"delete", [](Texts&) { return DiffOf().retain(1).del(2).build(); }, "r1 -2", "a"},
      {"a styled insertion into the text",
       [style](Texts& t) {
         // The start goes in at entity 1 and "xy" at 2, without a style as yet. The end at 4 then
         // annotates entities 1 to 4, which gives a restyling of "r1 r2{bold}", and composing that
         // onto "r1 +xy" puts the key on the insertion. The anchors themselves never appear in the
         // event.
         return DiffOf()
             .retain(1)
             .insert(rich_diff_anchor(style, true))
             .insert(t.chunk("xy", 2))
             .insert(rich_diff_anchor(style, false))
             .build();
       },
       "r1 +xy{bold}", "axybc"},
  };
  for (const Case& c : cases) {
    Texts t;
    RichtextState s = t.built("abc");
    TextDeltaRope event = s.apply_diff_for_event(c.diff(t));
    EXPECT_EQ(event_text(event), c.event) << c.name;
    EXPECT_EQ(s.to_string(), c.text) << c.name;
  }
  {
    Texts t;
    RichtextState s;
    TextDeltaRope event = s.apply_diff_for_event(DiffOf()
                                                     .insert(rich_diff_anchor(style, true))
                                                     .insert(t.chunk("ab"))
                                                     .insert(rich_diff_anchor(style, false))
                                                     .build());
    EXPECT_EQ(event_text(event), "+ab{bold}");
    // One for the diff and one for the style end it handled.
    EXPECT_EQ(s.change_count(), 2u);
  }
}

TEST(RichtextDiff, InsertionsBesideAStyleTakeItsExpandRule) {
  Texts t;
  RichtextState s = t.built("abc");
  auto style = bold();
  // "a[bc]" with the anchors at entities 1 and 4.
  (void)s.apply_diff_for_event(DiffOf()
                                   .retain(1)
                                   .insert(rich_diff_anchor(style, true))
                                   .retain(2)
                                   .insert(rich_diff_anchor(style, false))
                                   .build());
  // Entity 2 lies just after the start anchor, in front of "b", so the insertion is inside the
  // style. The event says 1 since only "a" comes before it in characters.
  EXPECT_EQ(event_text(s.apply_diff_for_event(DiffOf().retain(2).insert(t.chunk("x", 2)).build())), "r1 +x{bold}");
  // The text is now a0 [1 x2 b3 c4 ]5, so 6 lies behind the end anchor and the insertion gets no
  // style. Which side of the anchor the entity position is on decides this, as both sides are the
  // same place in characters.
  EXPECT_EQ(event_text(s.apply_diff_for_event(DiffOf().retain(6).insert(t.chunk("y", 3)).build())), "r4 +y");
  EXPECT_EQ(s.to_string(), "axbcy");
}

TEST(RichtextDiff, DeletingAStyleEndRestylesTheTextItLeaves) {
  Texts t;
  RichtextState s = t.built("abcdef");
  auto style = bold();
  s.apply_diff(DiffOf()
                   .retain(1)
                   .insert(rich_diff_anchor(style, true))
                   .retain(3)
                   .insert(rich_diff_anchor(style, false))
                   .build());
  // "a[bcd]ef": entities a0 [1 b2 c3 d4 ]5 e6 f7. Deleting "d]e" ends the style early. The
  // restyled range starts where the walk back over the style's runs stopped, the unstyled "a"
  // included, which changes nothing there.
  TextDeltaRope event = s.apply_diff_for_event(DiffOf().retain(4).del(3).build());
  // Three entities go but only two characters, hence "-2". The key of the deleted anchor is added
  // as null to each run that no longer has it; a run where another style still gave the key would
  // keep that value.
  EXPECT_EQ(event_text(event), "r3{bold=null} -2");
  EXPECT_EQ(s.to_string(), "abcf");
  for (auto& [slice, meta] : s.styled_text_pieces()) EXPECT_EQ(meta.count("bold"), 0u) << slice.text();

  // Deleting only the anchors of another style removes no characters from the event.
  RichtextState other = t.built("abc");
  // The two `bold(200)` calls make separate records, so the end finds its start by comparing
  // fields and not by being the same object.
  other.apply_diff(DiffOf()
                       .retain(1)
                       .insert(rich_diff_anchor(bold(200), true))
                       .retain(1)
                       .insert(rich_diff_anchor(bold(200), false))
                       .build());
  // The entities are a0 [1 b2 ]3 c4, so this removes the end anchor alone, a span of zero
  // characters. The event may still restyle text, which is why only the absence of a deletion is
  // checked.
  TextDeltaRope only_anchors = other.apply_diff_for_event(DiffOf().retain(3).del(1).build());
  EXPECT_EQ(event_text(only_anchors).find('-'), std::string::npos) << event_text(only_anchors);
  EXPECT_EQ(other.to_string(), "abc");
}

TEST(RichtextDiff, OperationsOfCommittedChanges) {
  Texts t;
  RichtextState s = t.built("abcdef");
  // A negative length counts backwards from the position and includes it: 4 - 2 + 1 = 3, so
  // entities 3 and 4, "de", are deleted.
  s.apply_op(DeleteSpanWithId{ID{1, 0}, DeleteSpan{4, -2}}, IdFull{2, 10, 0});
  EXPECT_EQ(s.to_string(), "abcf");
  s.apply_op(DeleteSpanWithId{ID{1, 0}, DeleteSpan{0, 1}}, IdFull{2, 11, 1});
  EXPECT_EQ(s.to_string(), "bcf");
  StrAlloc a = t.arena.alloc("XY");
  // The slice is followed by its length in characters, 2, and the position, 1.
  s.apply_op(ListInsertText{a.slice, 2, 1}, IdFull{2, 12, 2});
  EXPECT_EQ(s.to_string(), "bXYcf");
  // The range covers entities 1 and 2, "XY", with its end exclusive. Marking it adds both anchors
  // at once, so the five characters become seven entities.
  s.apply_op(StyleStart{1, 3, "bold", VornValue::from_bool(true), TextStyleInfo{TextStyleInfo::kExpandAfter}}, IdFull{2, 14, 4});
  s.apply_op(StyleEnd{}, IdFull{2, 15, 5});
  EXPECT_EQ(s.len(PosType::Entity), 7u);
  std::string styled;
  for (auto& [slice, meta] : s.styled_text_pieces())
    if (meta.count("bold")) styled += slice.text();
  EXPECT_EQ(styled, "XY");
  // One for each operation, the style end included although it changes nothing in the text.
  EXPECT_EQ(s.change_count(), 5u);
}

}  // namespace
}  // namespace vorn
