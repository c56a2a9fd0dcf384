/*
 * Tests the delta items, the ropes they form and the composition of ropes, and also string slices
 * and map deltas. The fixed cases render a rope as short strings such as I3D2 and compare those.
 * The random ones compare against something simpler: a builder's rope against items pushed singly,
 * a composed delta against applying both deltas in turn to a plain vector, the tree walk against a
 * walk along the leaves. Three kinds supply values, attributes and a split into comparable units,
 * so one template checks lists, text and rich text.
 */
#include "crdt/delta/delta_rope.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "crdt/container/richtext/richtext_state.h"
#include "crdt/delta/map_delta.h"
#include "crdt/common/utf8.h"

namespace vorn {
namespace {

std::vector<VornValue> ints(int from, int n) {
  std::vector<VornValue> v;
  for (int i = 0; i < n; ++i) v.push_back(VornValue::from_i64(from + i));
  return v;
}

// R5 stands for a retain of 5, I3D2 for 3 units inserted and 2 deleted. Values and attributes do
// not show, so a test that depends on them must check them separately.
template <class P>
std::vector<std::string> shape(const DeltaRopeOf<P>& rope) {
  std::vector<std::string> out;
  rope.for_each([&](LeafIndex, const DeltaItem<P>& item) {
    if (item.is_retain()) {
      out.push_back("R" + std::to_string(item.as_retain().len));
    } else {
      out.push_back("I" + std::to_string(P::units(item.as_replace().value)) + "D" +
                    std::to_string(item.as_replace().del));
    }
  });
  return out;
}

TEST(DeltaItems, SplitMergeAndAbsorbRules) {
  auto r = ListDeltaItem::replace(ints(0, 3), 2);
  // The item spans 5 offsets: 0 to 3 cut among the values, beyond that inside the deletion. A cut
  // at 4 leaves one deleted unit on each side; a cut at 1 sends the whole deletion right.
  struct Case {
    std::uint64_t at;
    std::string left, right;
  } cases[] = {{3, "I3D0", "I0D2"}, {4, "I3D1", "I0D1"}, {1, "I1D0", "I2D2"}};
  for (const Case& c : cases) {
    // cut_at shortens the item it is called on and returns the tail, so each case starts from a
    // fresh copy.
    ListDeltaItem left = r;
    ListDeltaItem right = left.cut_at(c.at);
    ListDeltaRope a, b;
    a.push(left);
    b.push(right);
    EXPECT_EQ(shape<ListPayload>(a).front(), c.left) << c.at;
    EXPECT_EQ(shape<ListPayload>(b).front(), c.right) << c.at;
  }
  // 4 + 4 values just reach the limit of eight; 8 + 1 in the next check would pass it.
  EXPECT_TRUE(ListDeltaItem::replace(ints(0, 4)).can_join(ListDeltaItem::replace(ints(4, 4))));
  EXPECT_FALSE(ListDeltaItem::replace(ints(0, 8)).can_join(ListDeltaItem::replace(ints(8, 1))));
  EXPECT_FALSE(ListDeltaItem::retain(5).can_join(ListDeltaItem::retain(3, ListDeltaMeta{true})));

  // An owned text joins only within the room it already has.
  std::string tight(20, 'a');
  tight.shrink_to_fit();
  StringSlice full = StringSlice::owned(tight);
  EXPECT_FALSE(TextPayload::can_join(full, StringSlice::owned("c")));
  StringSlice roomy = TextPayload::empty();
  // The string is filled in place, so the room reserved next is what the join test sees.
  std::get<0>(roomy.bytes) = "ab";
  std::get<0>(roomy.bytes).reserve(32);
  EXPECT_TRUE(TextPayload::can_join(roomy, StringSlice::owned("c")));
  TextPayload::join(roomy, StringSlice::owned("c"));
  EXPECT_EQ(roomy.text(), "abc");

  // Replacing an item's whole span leaves the replacement alone.
  ListDeltaItem whole = ListDeltaItem::retain(4);
  // The range is the whole span of 4, so replace_range has neither a left nor a right piece: the
  // replacement becomes the item and nothing is returned.
  auto rest = replace_range(whole, 0, 4, ListDeltaItem::replace(ints(0, 1), 2));
  EXPECT_TRUE(rest.empty());
  EXPECT_FALSE(whole.is_retain());
  EXPECT_EQ(whole.as_replace().del, 2u);
}

TEST(DeltaItems, InsertingOneItemIntoAnother) {
  // At most eight list values in one item.
  ListDeltaItem six = ListDeltaItem::replace(ints(0, 6));
  // absorb_at hands the item back when it cannot take it in, and nullopt when it did. Here 6 + 3
  // is over eight, and the refusal must leave the six values as they were.
  EXPECT_TRUE(six.absorb_at(2, ListDeltaItem::replace(ints(10, 3))).has_value());
  EXPECT_EQ(ListPayload::units(six.as_replace().value), 6u);
  // 6 + 2 fits exactly. Offset 6 is behind the last value, so the new ones land at indexes 6 and
  // 7, and the deletion of 1 is taken over too.
  EXPECT_FALSE(six.absorb_at(6, ListDeltaItem::replace(ints(10, 2), 1)).has_value());
  EXPECT_EQ(ListPayload::units(six.as_replace().value), 8u);
  EXPECT_EQ(six.as_replace().value[6], VornValue::from_i64(10));
  EXPECT_EQ(six.as_replace().del, 1u);

  // Pure deletions join whatever their attributes.
  ListDeltaItem del = ListDeltaItem::replace({}, 2, ListDeltaMeta{true});
  EXPECT_FALSE(del.absorb_at(0, ListDeltaItem::replace({}, 3)).has_value());
  EXPECT_EQ(del.as_replace().del, 5u);

  // Text keeps with different styles stay apart.
  StyleMeta bold;
  bold.insert_or_assign("bold", StyleMetaItem{1, 1, VornValue::from_bool(true)});
  TextDeltaItem keep = TextDeltaItem::retain(2);
  EXPECT_FALSE(keep.can_join(TextDeltaItem::retain(2, bold)));
  EXPECT_TRUE(keep.absorb_at(1, TextDeltaItem::retain(2, bold)).has_value());

  // An anchor counts one, then the deletion.
  auto op = std::make_shared<const StyleOp>(StyleOp{1, 1, 0, "bold", VornValue::from_bool(true), TextStyleInfo{0}});
  // The anchor has no text but still takes one position, so the span is 1 + 4.
  RichtextDeltaItem anchor = RichtextDeltaItem::replace(RichtextStateChunk{StyleAnchor{op, true}}, 4);
  EXPECT_EQ(anchor.rle_len(), 5u);
}

TEST(StringSliceOps, InsertJoinAndSplit) {
  StrArena arena;
  // Three code points in four bytes, so a byte offset taken for a code point offset would show in
  // the checks below.
  BytesSlice abc = arena.alloc("a\u00e9c").slice;
  StringSlice slice{abc};
  auto back = slice.try_insert(1, StringSlice::owned("x"));
  ASSERT_TRUE(back.has_value());  // a buffer slice never takes an insertion
  EXPECT_EQ(back->text(), "x");

  std::string tight(16, 'a');
  tight.shrink_to_fit();
  StringSlice full = StringSlice::owned(tight);
  EXPECT_TRUE(full.try_insert(0, StringSlice::owned("x")).has_value());
  StringSlice roomy = TextPayload::empty();
  std::get<0>(roomy.bytes) = "\u00e9b";
  EXPECT_FALSE(roomy.try_insert(1, StringSlice::owned("x")).has_value());
  EXPECT_FALSE(roomy.try_insert(3, StringSlice::owned("!")).has_value());
  EXPECT_EQ(roomy.text(), "\u00e9xb!");

  StringSlice left = slice;
  // The split is at code point 2, which is byte 3. It works on a copy, so slice still has its
  // three code points at the end of the test.
  StringSlice right = left.split_off(2);
  EXPECT_EQ(left.text(), "a\u00e9");
  EXPECT_EQ(right.text(), "c");
  // A split at the very end gives an empty tail and leaves left whole for the prepend that
  // follows.
  EXPECT_EQ(left.split_off(2).text(), "");
  right.prepend(left);
  EXPECT_EQ(right.text(), "a\u00e9c");
  StringSlice owned = StringSlice::owned("cd");
  owned.prepend(StringSlice::owned("ab"));
  EXPECT_EQ(owned.text(), "abcd");
  EXPECT_FALSE(owned.can_append(slice));
  EXPECT_EQ(slice.unicode_len(), 3u);
}

TEST(DeltaRope, QueryPassesOverPureDeletions) {
  ListDeltaRope rope;
  append_retain<ListPayload>(rope, 2);
  append_item(rope, ListDeltaItem::replace({}, 3));
  append_retain<ListPayload>(rope, 5);
  // Position 2 is the end of the first retain and also where the deletion stands. Neither has
  // content there (2 < 2 and 0 < 0 both fail), so the query goes on to offset 0 of the retain of
  // 5.
  auto q = delta_query<ListPayload>(rope, 2);
  ASSERT_TRUE(q.has_value());
  EXPECT_TRUE(rope.get_elem(q->cursor.leaf)->is_retain());
  EXPECT_EQ(rope.get_elem(q->cursor.leaf)->as_retain().len, 5u);
  EXPECT_EQ(q->cursor.offset, 0u);
  // 7 is the rope's length, 2 + 5, as the deletion adds nothing. The query still gives a cursor,
  // behind the last item, but with found false.
  auto end = delta_query<ListPayload>(rope, 7);
  EXPECT_FALSE(end->found);
  EXPECT_EQ(end->cursor.offset, 5u);

  append_retain<ListPayload>(rope, 0);
  EXPECT_EQ(shape<ListPayload>(rope), (std::vector<std::string>{"R2", "I0D3", "R5"}));
  // The last item is a retain with the same empty attribute, so it grows to 8 and no new item
  // appears; the retain of 0 before it changed nothing.
  append_retain<ListPayload>(rope, 3);
  EXPECT_EQ(shape<ListPayload>(rope), (std::vector<std::string>{"R2", "I0D3", "R8"}));
}

TEST(DeltaRope, ValuesComeInGroupsOfEight) {
  EXPECT_EQ(shape<ListPayload>(list_delta_from_values(ints(0, 17))),
            (std::vector<std::string>{"I8D0", "I8D0", "I1D0"}));
  EXPECT_TRUE(list_delta_from_values({}).is_empty());
  DeltaBuilder<ListPayload> b;
  insert_values(b, ints(0, 20));
  EXPECT_EQ(shape<ListPayload>(std::move(b).build()), (std::vector<std::string>{"I8D0", "I8D0", "I4D0"}));

  DeltaBuilder<TextPayload> t;
  t.retain(0);
  // The first deletion opens an item without values and the second adds to its count, 2 + 3. The
  // retain of 0 leaves no item in front of them.
  t.del(2);
  t.del(3);
  EXPECT_EQ(shape<TextPayload>(std::move(t).build()), (std::vector<std::string>{"I0D5"}));
}

TEST(DeltaRope, RichtextInsertValuePadsWithARetain) {
  StrArena arena;
  RichtextDeltaRope rope;
  // The counter is used as the lamport too, so one number gives a chunk its id.
  auto chunk = [&](const char* s, Counter c) {
    return RichtextStateChunk{text_chunk_from_arena(arena.alloc(s).slice, IdFull{1, static_cast<Lamport>(c), c})};
  };
  append_item(rope, RichtextDeltaItem::replace(chunk("abcd", 0)));
  // The rope is 4 long, so a retain of 10 - 4 = 6 comes first and the value is appended behind it.
  insert_value<RichtextPayload>(rope, 10, chunk("x", 10));
  EXPECT_EQ(shape<RichtextPayload>(rope), (std::vector<std::string>{"I4D0", "R6", "I1D0"}));
}

// A builder's rope, however long, holds the items that pushing its calls one by one onto a rope
// leaves (pushing joins what the rope's rules join), with the same lengths and a sound tree.
TEST(DeltaRope, BuilderGivesTheRopeOfPushingItsItemsOneByOne) {
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    std::mt19937 rng(seed);
    DeltaBuilder<ListPayload> b;
    ListDeltaRope pushed;
    // From 0 to 119 calls, so a list can be empty, or reach the 16 items from which build() makes
    // the rope in bulk.
    const int calls = static_cast<int>(rng() % 120);
    int next = 0;
    for (int i = 0; i < calls; ++i) {
      // n may be 0, which the builder ignores. The direct pushes have no such test of their own,
      // hence the n > 0 in front of each.
      const std::uint64_t n = rng() % 4;
      switch (rng() % 4) {
        case 0:
          b.retain(n);
          if (n > 0) pushed.push(ListDeltaItem::retain(n));
          break;
        // Retains with a second attribute: neighbours that differ in it must stay apart on both
        // sides, while equal ones join.
        case 1:
          b.retain(n, ListDeltaMeta{true});
          if (n > 0) pushed.push(ListDeltaItem::retain(n, ListDeltaMeta{true}));
          break;
        case 2:
          b.del(n);
          if (n > 0) pushed.push(ListDeltaItem::replace({}, n));
          break;
        default: {
          auto values = ints(next, static_cast<int>(n));
          // Each insertion goes on from where the last one stopped, so no value occurs twice and a
          // lost or swapped group shows in values_of.
          next += static_cast<int>(n);
          // The rope takes its values first, because the insert below moves them away.
          if (n > 0) pushed.push(ListDeltaItem::replace(values));
          b.insert(std::move(values));
          break;
        }
      }
    }
    const ListDeltaRope built = std::move(b).build();
    EXPECT_EQ(shape<ListPayload>(built), shape<ListPayload>(pushed)) << seed;
    // The cached sums are compared as well as the items, since a rope can hold the right items
    // under wrong sums, and queries go by the sums.
    EXPECT_EQ(built.tree_cache().a, pushed.tree_cache().a) << seed;
    EXPECT_EQ(built.tree_cache().b, pushed.tree_cache().b) << seed;
    EXPECT_EQ(built.check_invariants(1), "") << seed;
    // Joins the values of all insertions in rope order; shape only gives their number.
    const auto values_of = [](const ListDeltaRope& r) {
      std::vector<VornValue> out;
      r.for_each([&](LeafIndex, const ListDeltaItem& item) {
        if (!item.is_retain()) out.insert(out.end(), item.as_replace().value.begin(), item.as_replace().value.end());
      });
      return out;
    };
    EXPECT_EQ(values_of(built), values_of(pushed)) << seed;
  }
}

TEST(DeltaComposition, WorkedCases) {
  // Deleting values that the first delta inserted cancels them.
  ListDeltaRope self;
  append_item(self, ListDeltaItem::replace(ints(0, 4)));
  append_retain<ListPayload>(self, 5);
  ListDeltaRope other;
  append_retain<ListPayload>(other, 1);
  append_item(other, ListDeltaItem::replace({}, 2));
  // The deletion covers offsets 1 to 3 of the first item, all of it inserted values, so nothing of
  // it reaches the base. The pieces left on either side, the values 0 and 3, join into one item of
  // two.
  compose<ListPayload>(self, other);
  EXPECT_EQ(shape<ListPayload>(self), (std::vector<std::string>{"I2D0", "R5"}));
  EXPECT_EQ(self.get_elem(*self.first_leaf())->as_replace().value[1], VornValue::from_i64(3));

  ListDeltaRope ten;
  append_retain<ListPayload>(ten, 10);
  ListDeltaRope edit;
  append_retain<ListPayload>(edit, 3);
  append_item(edit, ListDeltaItem::replace(ints(0, 1), 2));
  // The edit falls inside one retain: offsets 3 to 5 give way to the new item, with 3 kept before
  // and 5 after. A retained unit belongs to the base, so the deletion of 2 stays.
  compose<ListPayload>(ten, edit);
  EXPECT_EQ(shape<ListPayload>(ten), (std::vector<std::string>{"R3", "I1D2", "R5"}));

  ListDeltaRope two;
  append_retain<ListPayload>(two, 2);
  ListDeltaRope five;
  append_retain<ListPayload>(five, 5);
  // The second delta keeps 5 where the first yields only 2, so the first is lengthened by 3, which
  // joins its retain.
  compose<ListPayload>(two, five);
  EXPECT_EQ(shape<ListPayload>(two), (std::vector<std::string>{"R5"}));

  // Past the end everything of other is appended.
  ListDeltaRope four;
  append_item(four, ListDeltaItem::replace(ints(0, 4)));
  ListDeltaRope tail;
  append_retain<ListPayload>(tail, 6);
  append_item(tail, ListDeltaItem::replace(ints(9, 1)));
  // The retain of 6 runs 2 past the end and pads the rope to 6. The insertion then starts at the
  // end, and from there compose just appends.
  compose<ListPayload>(four, tail);
  EXPECT_EQ(shape<ListPayload>(four), (std::vector<std::string>{"I4D0", "R2", "I1D0"}));

  // A moved-flag retain marks every item in its range.
  ListDeltaRope moved;
  append_item(moved, ListDeltaItem::replace(ints(0, 3)));
  ListDeltaRope flag;
  append_retain<ListPayload>(flag, 3, ListDeltaMeta{true});
  // The flag reaches the inserted item itself, since attributes are composed onto insertions as
  // well as retains. The range ends at 3, the rope's length, where the query still has a cursor to
  // give.
  compose<ListPayload>(moved, flag);
  EXPECT_TRUE(moved.get_elem(*moved.first_leaf())->as_replace().attr.from_move);

  ListDeltaRope empty;
  // An empty first delta changes nothing, so compose takes the second as it is.
  compose<ListPayload>(empty, ten);
  EXPECT_EQ(shape<ListPayload>(empty), shape<ListPayload>(ten));
}

// ---- composing random deltas equals applying them in turn ----

template <class P, class Unit>
using Units = std::vector<std::pair<Unit, typename P::Attr>>;

// A kind gives random values and attributes and breaks a value into units, one for each position
// it takes, which is what the reference below works on.
struct ListKind {
  using P = ListPayload;
  using Unit = std::int64_t;
  int next = 1000;
  // Steps of 10 with at most five values a time keep the runs apart: 1010 to 1014, then 1020 to
  // 1024, so each value names its origin.
  P::Value make(std::mt19937& rng) { return ints((next += 10), 1 + rng() % 5); }
  P::Attr attr(std::mt19937& rng) { return ListDeltaMeta{rng() % 4 == 0}; }
  std::vector<Unit> units(const P::Value& v) {
    std::vector<Unit> out;
    for (const VornValue& x : v) out.push_back(x.as_i64());
    return out;
  }
};

struct TextKind {
  using P = TextPayload;
  using Unit = std::string;
  StrArena arena;
  P::Value make(std::mt19937& rng) {
    // Characters of one, two, three and four bytes, and one piece of two characters, so that cuts
    // and offsets meet each length.
    static const char* pieces[] = {"a", "\u00e9", "\u20ac", "\U0001F600", "xy"};
    std::string s;
    for (int i = 0, n = 1 + rng() % 3; i < n; ++i) s += pieces[rng() % 5];
    // About a third of the texts own their bytes and the others are slices of the arena, so joins
    // and splits meet both forms and mixtures of them.
    if (rng() % 3 == 0) return StringSlice::owned(s);
    return StringSlice{arena.alloc(s).slice};
  }
  P::Attr attr(std::mt19937& rng) {
    if (rng() % 3) return {};
    // One key with few different values, so that styles often meet on the same key and the later
    // delta's entry has to replace the earlier one.
    return StyleMeta{{"bold", StyleMetaItem{static_cast<Lamport>(rng() % 4), 1, VornValue::from_i64(rng() % 3)}}};
  }
  std::vector<Unit> units(const P::Value& v) {
    std::vector<Unit> out;
    std::string_view t = v.text();
    for (std::size_t i = 0; i < t.size();) {
      // The first byte of a character tells its length, so i moves from character to character and
      // a unit is never part of one.
      std::size_t n = utf8_char_len(static_cast<std::uint8_t>(t[i]));
      out.emplace_back(t.substr(i, n));
      i += n;
    }
    return out;
  }
};

struct RichKind {
  using P = RichtextPayload;
  using Unit = std::string;
  StrArena arena;
  Counter next = 0;
  P::Value make(std::mt19937& rng) {
    if (rng() % 4 == 0) {
      // The initialisers in braces are evaluated from left to right, so the lamport reads next
      // before the counter increments it and both get the same number.
      auto op = std::make_shared<const StyleOp>(StyleOp{static_cast<Lamport>(next), 2, next++, "b", {}, {}});
      return RichtextStateChunk{StyleAnchor{op, true}};
    }
    // The letters are all alike; what tells characters apart is their counter, which advances by
    // the length of the run.
    std::string s(1 + rng() % 3, 'a');
    Counter c = next;
    next += static_cast<Counter>(s.size());
    return RichtextStateChunk{text_chunk_from_arena(arena.alloc(s).slice, IdFull{1, static_cast<Lamport>(c), c})};
  }
  P::Attr attr(std::mt19937&) { return {}; }
  std::vector<Unit> units(const P::Value& v) {
    // An anchor is one unit. A text of 3 from counter 5 gives t5, t6 and t7, so a piece cut off
    // with a wrong starting counter shows up as a difference.
    if (!v.is_text()) return {"anchor" + std::to_string(std::get<1>(v.value).style->cnt)};
    std::vector<Unit> out;
    for (std::uint32_t i = 0; i < v.text().unicode_len; ++i) out.push_back("t" + std::to_string(v.text().counter + i));
    return out;
  }
};

// The reference: applies a delta to a plain vector, with i as the next base unit not yet used.
// Retains copy units and compose their attribute onto them, insertions add units, deletions skip
// some. On a base of three, R1 then I1D1 gives the first unit, the new one and the third.
template <class K>
Units<typename K::P, typename K::Unit> delta_rope_apply(K& kind, const DeltaRopeOf<typename K::P>& d,
                                                        const Units<typename K::P, typename K::Unit>& base) {
  Units<typename K::P, typename K::Unit> out;
  std::size_t i = 0;
  d.for_each([&](LeafIndex, const DeltaItem<typename K::P>& item) {
    if (item.is_retain()) {
      for (std::uint64_t k = 0; k < item.as_retain().len; ++k) {
        // A failed ASSERT returns from the lambda only, which is void as the macro requires; the
        // walk then goes on with the next item.
        ASSERT_LT(i, base.size());
        auto u = base[i++];
        compose_attr(u.second, item.as_retain().attr);
        out.push_back(std::move(u));
      }
      return;
    }
    for (auto& u : kind.units(item.as_replace().value)) out.emplace_back(u, item.as_replace().attr);
    i += item.as_replace().del;
    ASSERT_LE(i, base.size());
  });
  // A delta need not reach the end of its base: what it does not mention is kept.
  for (; i < base.size(); ++i) out.push_back(base[i]);
  return out;
}

// Makes a delta that fits a base of base_len units. at counts the units kept or deleted so far and
// never passes base_len; insertions use none, so they leave it alone and may also come at the end.
template <class K>
DeltaRopeOf<typename K::P> random_delta(K& kind, std::mt19937& rng, std::uint64_t base_len) {
  using P = typename K::P;
  DeltaRopeOf<P> d;
  std::uint64_t at = 0;
  while (rng() % 6 != 0) {
    switch (rng() % 3) {
      case 0:
        if (at < base_len) {
          // The test above keeps the divisor from being 0. With 10 units and at = 8, n is 1 or 2.
          std::uint64_t n = 1 + rng() % (base_len - at);
          append_retain<P>(d, n, kind.attr(rng));
          at += n;
        }
        break;
      case 1:
        if (at < base_len) {
          std::uint64_t n = 1 + rng() % std::min<std::uint64_t>(4, base_len - at);
          append_item(d, DeltaItem<P>::replace(P::empty(), n));
          at += n;
        }
        break;
      default:
        append_item(d, DeltaItem<P>::replace(kind.make(rng), 0, kind.attr(rng)));
    }
  }
  return d;
}

template <class K>
void check_composition(std::uint32_t seed, const char* name) {
  SCOPED_TRACE(name);
  K kind;
  std::mt19937 rng(seed);
  Units<typename K::P, typename K::Unit> base;
  for (int i = 0, n = rng() % 30; i < n; ++i) {
    for (auto& u : kind.units(kind.make(rng))) base.emplace_back(u, typename K::P::Attr{});
  }
  // The order matters: b is made for the length that a yields, and compose rewrites a in place, so
  // both reference results have to be taken before it.
  auto a = random_delta(kind, rng, base.size());
  auto after_a = delta_rope_apply(kind, a, base);
  auto b = random_delta(kind, rng, after_a.size());
  auto expected = delta_rope_apply(kind, b, after_a);
  compose<typename K::P>(a, b);
  EXPECT_EQ(a.check_invariants(1), "") << seed;
  auto got = delta_rope_apply(kind, a, base);
  // Stops here when the lengths differ, since the loop below indexes both vectors by one count.
  ASSERT_EQ(got.size(), expected.size()) << seed;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, expected[i].first) << seed << " at " << i;
    EXPECT_TRUE(got[i].second == expected[i].second) << seed << " at " << i;
  }
}

TEST(DeltaComposition, RandomDeltasComposeLikeApplyingInTurn) {
  // mt19937 gives the same numbers for a seed on each platform, so the seed in a failure message,
  // with the kind's name from the trace, is enough to repeat the run.
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    check_composition<ListKind>(seed, "list");
    check_composition<TextKind>(seed, "text");
    check_composition<RichKind>(seed, "rich text");
  }
}

// The tree's walk descends the child lists: it must visit the very items that going leaf after
// leaf from the first visits, in that order, in one-level and deeper deltas, whether pushed, built
// in bulk, or cut up by a composition.
TEST(DeltaRope, TheTreeWalkVisitsWhatLeafAfterLeafVisits) {
  // Collects the addresses of the items, not copies, so two equal items in the wrong order are
  // noticed. The addresses are compared before the rope is changed again.
  const auto visits = [](const RichtextDeltaRope& d) {
    std::vector<const RichtextDeltaItem*> by_leaves, by_tree;
    for (auto leaf = d.first_leaf(); leaf;) {
      by_leaves.push_back(d.get_elem(*leaf));
      auto next = d.leaf_after(*leaf);
      leaf = next ? std::optional(next->leaf) : std::nullopt;
    }
    d.for_each([&](LeafIndex, const RichtextDeltaItem& item) { by_tree.push_back(&item); });
    return std::pair{by_leaves, by_tree};
  };
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    RichKind kind;
    std::mt19937 rng(seed);
    // Up to a few nodes' worth of items: one-level trees, and trees two or three levels deep.
    const int items = static_cast<int>(rng() % (seed % 4 == 0 ? 200 : 30));
    RichtextDeltaRope pushed;
    DeltaBuilder<RichtextPayload> builder;
    std::uint64_t len = 0;
    for (int i = 0; i < items; ++i) {
      if (rng() % 3 == 0) {
        const std::uint64_t n = 1 + rng() % 4;
        append_retain<RichtextPayload>(pushed, n);
        builder.retain(n);
      } else {
        RichtextStateChunk value = kind.make(rng);
        // A copy goes to the pushed rope first; the builder then gets the value itself.
        append_item(pushed, RichtextDeltaItem::replace(value));
        builder.insert(std::move(value));
      }
      len = delta_len<RichtextPayload>(pushed);
    }
    RichtextDeltaRope built = std::move(builder).build();
    // Composed on a copy, so that the pushed rope is still there, uncut, for its own check.
    RichtextDeltaRope composed = pushed;
    // len is what the pushed rope yields, so the random delta stays inside it and its edits cut
    // items in the middle of the tree.
    compose<RichtextPayload>(composed, random_delta(kind, rng, len));
    for (const RichtextDeltaRope* d : {&pushed, &built, &composed}) {
      auto [by_leaves, by_tree] = visits(*d);
      EXPECT_EQ(by_tree, by_leaves) << seed;
    }
  }
}

TEST(MapDeltaComposition, LaterWriteWinsPerKey) {
  MapDelta self;
  self.updated["a"] = MapValue{VornValue::from_i64(1), 5, 1};
  self.updated["b"] = MapValue{VornValue::from_i64(1), 5, 2};
  self.updated["c"] = MapValue{VornValue::from_i64(1), 5, 2};
  MapDelta other;
  other.updated["a"] = MapValue{VornValue::from_i64(2), 5, 2};  // equal lamport, larger peer
  other.updated["b"] = MapValue{VornValue::from_i64(2), 5, 2};  // an equal pair keeps self's
  other.updated["c"] = MapValue{std::nullopt, 4, 9};            // older
  other.updated["d"] = MapValue{std::nullopt, 1, 1};
  self.updated["e"] = MapValue{VornValue::from_i64(1), 9, 9};
  other.updated["e"] = std::nullopt;  // removed outright, after whatever self held
  self.compose(other);
  // Lamports are equal at 5, so the larger peer decides: 2 beats 1. For c the lamport decides
  // first, and 4 loses to 5 although its peer is 9.
  EXPECT_EQ(*self.updated["a"]->value, VornValue::from_i64(2));
  EXPECT_EQ(*self.updated["b"]->value, VornValue::from_i64(1));
  EXPECT_EQ(*self.updated["c"]->value, VornValue::from_i64(1));
  // Two levels of optional: d is a write whose value is a deletion, taken over because self had no
  // such key, while e has no write at all. A test of only one level would mix them up.
  ASSERT_TRUE(self.updated["d"].has_value());
  EXPECT_FALSE(self.updated["d"]->value.has_value());
  EXPECT_FALSE(self.updated["e"].has_value());
}

}  // namespace
}  // namespace vorn
