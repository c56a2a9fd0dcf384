#include "crdt/diff/richtext_calculator.h"

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/common/utf8.h"
#include "crdt/container/richtext/richtext_state.h"
#include "crdt/delta/delta_rope.h"
#include "crdt/diff/diff_test_history.h"
#include "crdt/diff/damaged_block_for_test.h"
#include "crdt/history_cache/history_cache.h"
#include "crdt/history_cache/shallow_root.h"

namespace vorn {
namespace {

using diff_test::DiffHistory;
using diff_test::RandomHistory;
using diff_test::visible_ids;

constexpr PeerID kRichCalcP = 5, kQ = 6;

OpContent style_start(std::uint32_t start, std::uint32_t end) {
  return ListOpContent{StyleStart{start, end, "bold", VornValue::from_bool(true), TextStyleInfo{TextStyleInfo::kExpandAfter}}};
}
OpContent style_end() { return ListOpContent{StyleEnd{}}; }

RichOp rich_calc_rich(const Change& c, std::size_t i) {
  const ChangeOp& op = c.ops[i];
  return RichOp::borrowed(op, c.id.peer, 0, c.lamport + static_cast<Lamport>(op.counter - c.id.counter));
}

// "+ab" for text, "<bold" and "bold>" for anchors, "r3" and "-2" for retains and deletes.
std::string delta_text(const RichtextDeltaRope& d) {
  std::string out;
  d.for_each([&](LeafIndex, const RichtextDeltaItem& item) {
    if (!out.empty()) out += " ";
    if (item.is_retain()) {
      out += "r" + std::to_string(item.as_retain().len);
      return;
    }
    const auto& r = item.as_replace();
    if (r.value.is_text()) {
      if (r.value.text().unicode_len) out += "+" + std::string(r.value.text().text.text());
    } else {
      const StyleAnchor& a = std::get<StyleAnchor>(r.value.value);
      out += a.is_start ? "<" + std::string(a.style->key.str()) : std::string(a.style->key.str()) + ">";
    }
    if (r.del) out += "-" + std::to_string(r.del);
  });
  return out;
}

// The text with its anchors, as "h<bold el bold>lo".
std::string state_text(const RichtextState& s) {
  std::string out;
  s.for_each_chunk([&](const RichtextStateChunk& c) {
    if (c.is_text()) {
      out += std::string(c.text().text.text());
    } else {
      const StyleAnchor& a = std::get<StyleAnchor>(c.value);
      out += a.is_start ? "<" + std::string(a.style->key.str()) + " " : " " + std::string(a.style->key.str()) + ">";
    }
  });
  return out;
}

// A calculation as the driver makes it when it cannot reuse the tracker.
const Frontiers kNoHeads;

// The text diff of a calculation, in its mode.
Result<std::pair<RichtextDeltaRope, DiffMode>> text_diff(RichtextDiffCalculator& calc, OpLog& log, ContainerIdx text,
                                                         const VersionVector& from, const VersionVector& to,
                                                         const VersionVector& base) {
  auto got = calc.calculate_diff(text, log, DiffCalcVersionInfo{from, to, kNoHeads, kNoHeads, base, false}, nullptr);
  if (!got) return fail(got.error());
  return std::pair{std::move(std::get<TextInternalDiff>(got->diff).delta), got->mode};
}

Result<std::pair<RichtextDeltaRope, DiffMode>> rebuilt_diff(RichtextDiffCalculator& calc, OpLog& log, ContainerIdx text,
                                                            const VersionVector& from, const VersionVector& to) {
  if (auto r = calc.start_tracking(log, from, DiffMode::Checkout); !r) return fail(r.error());
  calc.mark_for_rebuild();
  return text_diff(calc, log, text, from, to, from);
}

TEST(RichtextDiffCalc, LinearModeAppliesEachOperationWhereItStands) {
  DiffHistory h;
  const Change c = h.add(kRichCalcP, {},
                         {{h.text(), h.text_insert("ab", 0)}, {h.text(), style_start(0, 2)}, {h.text(), style_end()}});
  RichtextDiffCalculator calc;
  ASSERT_TRUE(calc.start_tracking(h.log(), {}, DiffMode::Linear).has_value());
  for (std::size_t i = 0; i < c.ops.size(); ++i)
    ASSERT_TRUE(calc.apply_change(h.log(), rich_calc_rich(c, i), nullptr).has_value());
  auto got = text_diff(calc, h.log(), h.text(), {}, {}, {});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->second, DiffMode::Linear);
  EXPECT_EQ(delta_text(got->first), "<bold +ab bold>");
  // A linear calculator is never restarted in another mode.
  EXPECT_FALSE(calc.start_tracking(h.log(), {}, DiffMode::Checkout).has_value());
}

TEST(RichtextDiffCalc, AStyleEndFindsItsStartInHistoryOrIsRefused) {
  DiffHistory h;
  const Change styled = h.add(
      kRichCalcP, {}, {{h.text(), h.text_insert("ab", 0)}, {h.text(), style_start(0, 2)}, {h.text(), style_end()}});
  // A style end with nothing before it: a crafted change, decodable but without its start.
  const Change orphan = h.add(kQ, {styled.last_id()}, {{h.text(), style_end()}});
  struct Case {
    const char* name;
    const Change* change;
    std::size_t op;
    const char* delta;  // empty when refused
  };
  for (const Case& c : {Case{"start in history", &styled, 2, "r3 bold>"}, Case{"start nowhere", &orphan, 0, ""}}) {
    RichtextDiffCalculator calc;
    ASSERT_TRUE(calc.start_tracking(h.log(), {}, DiffMode::Linear).has_value());
    ASSERT_TRUE(calc.apply_change(h.log(), rich_calc_rich(styled, 0), nullptr).has_value());
    calc.finish_calculation();  // drops the delta and any pending start
    Status fed = calc.apply_change(h.log(), rich_calc_rich(*c.change, c.op), nullptr);
    if (*c.delta == '\0') {
      ASSERT_FALSE(fed.has_value()) << c.name;
      EXPECT_EQ(fed.error().to_string(), VornError::unknown("Unhandled checkout case").to_string());
    } else {
      ASSERT_TRUE(fed.has_value()) << c.name << ": " << fed.error().debug_text();
    }
    auto got = text_diff(calc, h.log(), h.text(), {}, {}, {});
    EXPECT_EQ(delta_text(got->first), c.delta) << c.name;  // a refused operation applies nothing
  }
  // The tracking form refuses the same history, whole.
  RichtextDiffCalculator calc;
  const VersionVector all = h.log().dag().vv();
  auto refused = rebuilt_diff(calc, h.log(), h.text(), {}, all);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), VornError::unknown("Unhandled checkout case").to_string());
  auto without = rebuilt_diff(calc, h.log(), h.text(), {}, VersionVector{{kRichCalcP, 4}});
  ASSERT_TRUE(without.has_value()) << without.error().debug_text();
  EXPECT_EQ(delta_text(without->first), "<bold +ab bold>");
}

// A delete that starts before the text (a backward one reaching past the first unit, or a
// negative position) is damaged history: the tracking form refuses it, fed alone or in a run of
// its change, with the very error the linear form gives; one that starts at the text's first
// unit or later is taken by both.
TEST(RichtextDiffCalc, ADeleteStartingBeforeTheTextIsRefusedAlikeInEveryForm) {
  struct Case {
    std::int64_t pos;
    std::int64_t signed_len;
    bool refused;
  };
  const Case cases[] = {{0, -2, true}, {-1, 1, true}, {0, -1, false}, {1, -2, false}, {0, 2, false}, {1, 1, false}};
  for (const Case& c : cases) {
    DiffHistory h;
    const Change change = h.add(kRichCalcP, {}, {{h.text(), h.text_insert("ab", 0)},
                                                 {h.text(), DiffHistory::remove(ID{kRichCalcP, 0}, c.pos, c.signed_len)}});
    const std::string name = std::to_string(c.pos) + " " + std::to_string(c.signed_len);
    const VersionVector empty;
    RichtextDiffCalculator linear;
    ASSERT_TRUE(linear.start_tracking(h.log(), {}, DiffMode::Linear).has_value());
    ASSERT_TRUE(linear.apply_change(h.log(), rich_calc_rich(change, 0), nullptr).has_value());
    const Status by_linear = linear.apply_change(h.log(), rich_calc_rich(change, 1), nullptr);
    RichtextDiffCalculator one;
    ASSERT_TRUE(one.start_tracking(h.log(), {}, DiffMode::Checkout).has_value());
    ASSERT_TRUE(one.apply_change(h.log(), rich_calc_rich(change, 0), &empty).has_value());
    const Status by_one = one.apply_change(h.log(), rich_calc_rich(change, 1), nullptr);
    RichtextDiffCalculator run;
    ASSERT_TRUE(run.start_tracking(h.log(), {}, DiffMode::Checkout).has_value());
    const Status by_run = run.apply_ops(h.log(), change, std::span<const ChangeOp>(change.ops.begin(), change.ops.size()), &empty);
    for (const Status* got : {&by_linear, &by_one, &by_run}) {
      ASSERT_EQ(got->has_value(), !c.refused) << name;
      if (c.refused) {
        ASSERT_TRUE(got->error().is<err::DecodeError>()) << name;
        EXPECT_EQ(got->error().to_string(), by_linear.error().to_string()) << name;
        EXPECT_EQ(got->error().get<err::DecodeError>()->text.rfind("a text delete starts before the text: ", 0), 0u) << name;
      }
    }
  }
}

TEST(RichtextDiffCalc, TrackedStylesLandWhereTheirOperationsPutThem) {
  DiffHistory h;
  const Change typed = h.add(kRichCalcP, {}, {{h.text(), h.text_insert("hello", 0)}});
  const Change styled = h.add(kRichCalcP, {typed.last_id()}, {{h.text(), style_start(1, 3)}, {h.text(), style_end()}});
  // Q types at the front without seeing the style; P deletes the "l" after the styled range.
  h.add(kQ, {typed.last_id()}, {{h.text(), h.text_insert("X", 0)}});
  h.add(kRichCalcP, {styled.last_id()}, {{h.text(), DiffHistory::remove(ID{kRichCalcP, 3}, 5, 1)}});
  RichtextDiffCalculator calc;
  const VersionVector all = h.log().dag().vv();
  struct Case {
    VersionVector to;
    const char* text;
  };
  const std::vector<Case> cases = {
      {VersionVector{{kRichCalcP, 5}}, "hello"},
      {VersionVector{{kRichCalcP, 7}}, "h<bold el bold>lo"},
      {VersionVector{{kRichCalcP, 7}, {kQ, 1}}, "Xh<bold el bold>lo"},
      {all, "Xh<bold el bold>o"},
  };
  for (const Case& c : cases) {
    auto got = rebuilt_diff(calc, h.log(), h.text(), {}, c.to);
    ASSERT_TRUE(got.has_value()) << got.error().debug_text();
    RichtextState state;
    state.apply_diff(got->first);
    EXPECT_EQ(state_text(state), c.text);
  }
}

TEST(RichtextDiffCalc, DiffsLeadFromOneVersionToTheOtherAndSwappedOnesUndoThem) {
  for (unsigned seed = 21; seed <= 26; ++seed) {
    RandomHistory r(seed);
    r.run(60);
    if (::testing::Test::HasFatalFailure()) return;
    OpLog& log = r.h.log();
    const ContainerIdx text = r.h.text();
    RichtextDiffCalculator calc;
    auto state_at = [&](const VersionVector& v) {
      auto d = rebuilt_diff(calc, log, text, {}, v);
      EXPECT_TRUE(d.has_value());
      RichtextState s;
      if (d) s.apply_diff(d->first);
      return s;
    };
    std::mt19937 rng(seed);
    auto any = [&] { return r.versions[std::uniform_int_distribution<std::size_t>(0, r.versions.size() - 1)(rng)]; };
    for (int i = 0; i < 10; ++i) {
      const VersionVector a = any(), b = any();
      RichtextState s = state_at(a);
      ASSERT_EQ(s.to_string(), r.text_at(a)) << "seed " << seed;
      auto there = rebuilt_diff(calc, log, text, a, b);
      ASSERT_TRUE(there.has_value()) << there.error().debug_text();
      ASSERT_TRUE(s.check_diff(there->first).has_value());
      s.apply_diff(there->first);
      EXPECT_EQ(s.to_string(), r.text_at(b)) << "seed " << seed;
      auto back = rebuilt_diff(calc, log, text, b, a);
      ASSERT_TRUE(back.has_value());
      s.apply_diff(back->first);
      EXPECT_EQ(s.to_string(), r.text_at(a)) << "seed " << seed;
    }
    // An import: the tracker starts at the version both share and takes the operations above it.
    const VersionVector to = r.all();
    for (std::size_t i = 0; i < r.versions.size(); i += 7) {
      const VersionVector& from = r.versions[i];
      RichtextDiffCalculator importing;
      auto base = diff_test::feed_from_common_version(importing, log, text, from, to);
      ASSERT_TRUE(base.has_value()) << base.error().debug_text();
      auto diff = text_diff(importing, log, text, from, to, *base);
      ASSERT_TRUE(diff.has_value()) << diff.error().debug_text();
      RichtextState s = state_at(from);
      s.apply_diff(diff->first);
      EXPECT_EQ(s.to_string(), r.text_at(to)) << "seed " << seed << " from " << i;
    }
  }
}

// Inserted text of every width, some runs long enough to be kept cut: each run of a difference
// carries the lengths its bytes count to and reads as the text a simple model holds.
TEST(RichtextDiffCalc, TextRunsOfEveryWidthCarryTheirLengths) {
  const std::string_view chars[] = {"a", "Z", "\xC3\xA9", "\xD0\x96", "\xE2\x82\xAC", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"};
  std::mt19937 rng(77);
  for (int round = 0; round < 8; ++round) {
    DiffHistory h;
    std::vector<std::string> model;  // one character per entry
    std::vector<std::pair<ContainerIdx, OpContent>> ops;
    for (int i = 0; i < 40; ++i) {
      const std::size_t n = std::uniform_int_distribution<std::size_t>(1, i % 9 == 0 ? 300 : 6)(rng);
      const bool ascii = std::uniform_int_distribution<int>(0, 2)(rng) == 0;
      std::string text;
      std::vector<std::string> added;
      for (std::size_t k = 0; k < n; ++k) {
        const std::string_view c = chars[std::uniform_int_distribution<std::size_t>(0, ascii ? 1 : 7)(rng)];
        text += c;
        added.emplace_back(c);
      }
      const auto pos = static_cast<std::uint32_t>(std::uniform_int_distribution<std::size_t>(0, model.size())(rng));
      model.insert(model.begin() + pos, added.begin(), added.end());
      ops.emplace_back(h.text(), ListOpContent{ListInsertText{h.log().arena().append_text(text)->slice, static_cast<std::uint32_t>(n), pos}});
    }
    h.add(kRichCalcP, {}, std::move(ops));
    RichtextDiffCalculator calc;
    auto got = rebuilt_diff(calc, h.log(), h.text(), {}, h.log().dag().vv());
    ASSERT_TRUE(got.has_value()) << got.error().debug_text();
    std::string read, want;
    for (const std::string& c : model) want += c;
    got->first.for_each([&](LeafIndex, const RichtextDeltaItem& item) {
      ASSERT_FALSE(item.is_retain());
      const TextChunk& t = item.as_replace().value.text();
      const auto bytes = t.text.bytes();
      EXPECT_EQ(t.unicode_len, count_unicode_len(bytes));
      EXPECT_EQ(t.utf16_len, count_utf16_len(bytes));
      read += std::string(t.text.text());
    });
    EXPECT_EQ(read, want) << "round " << round;
  }
}

// Bytes that are not UTF-8 in a text insert fail the calculation with an error.
TEST(RichtextDiffCalc, TextThatIsNotUtf8IsAnError) {
  for (const std::string_view bad : {std::string_view("\xFF"), std::string_view("a\xC3("), std::string_view("\xED\xA0\x80z")}) {
    DiffHistory h;
    const auto units = static_cast<std::uint32_t>(bad.size());
    h.add(kRichCalcP, {}, {{h.text(), h.text_insert("ok", 0)},
                           {h.text(), ListOpContent{ListInsertText{h.log().arena().append_text(bad)->slice, units, 1}}}});
    RichtextDiffCalculator calc;
    auto got = rebuilt_diff(calc, h.log(), h.text(), {}, h.log().dag().vv());
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().debug_text().find("not valid UTF-8"), std::string::npos) << got.error().debug_text();
  }
}

TEST(RichtextDiffCalc, BrokenHistoryGivesAnErrorNotAStop) {
  DiffHistory h;
  const Change a = h.add(kRichCalcP, {}, {{h.text(), h.text_insert("abc", 0)}});
  h.add(kQ, {a.last_id()}, {{h.text(), h.text_insert("X", 0)}});
  const std::optional<Bytes> damaged_store = with_damaged_operations(h.stored(), {kRichCalcP, 0});
  ASSERT_TRUE(damaged_store.has_value());
  OpLog opened;
  ASSERT_TRUE(opened.import_history(*damaged_store).has_value());
  RichtextDiffCalculator calc;
  auto damaged = rebuilt_diff(calc, opened, h.text(), {}, VersionVector{{kRichCalcP, 3}, {kQ, 1}});
  ASSERT_FALSE(damaged.has_value());
  ASSERT_TRUE(damaged.error().is<err::DecodeError>()) << damaged.error().debug_text();
  EXPECT_EQ(damaged.error().get<err::DecodeError>()->text.rfind("cannot parse change block", 0), 0u);

  auto unknown = rebuilt_diff(calc, h.log(), h.text(), {}, VersionVector{{kRichCalcP, 9}});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_FALSE(unknown.error().is<err::Unknown>()) << unknown.error().debug_text();
}

// A delete whose range runs past the text its version holds reaches the tracker's unknown content
// and hands it the ids of other operations: going back over it is refused as damaged history,
// never as an internal fault, in whichever direction the calculation runs.
TEST(RichtextDiffCalc, ADeletePastTheTextIsDamagedHistory) {
  struct Case {
    const char* name;
    std::int64_t pos, signed_len;
    bool refused;  // false: the ids it names are those of the text's own insert, which reads back
  };
  const Case cases[] = {{"forward past the end", 1, 5, true},
                        {"backward from past the end", 5, -4, true},
                        {"wholly past the end, naming the inserted ids", 4, 2, false}};
  for (const auto& c : cases) {
    DiffHistory h;
    const Change a = h.add(kRichCalcP, {}, {{h.text(), h.text_insert("ab", 0)}});
    h.add(kRichCalcP, {a.last_id()}, {{h.text(), DiffHistory::remove({kRichCalcP, 0}, c.pos, c.signed_len)}});
    const VersionVector all = h.log().dag().vv();
    bool refused = false;
    for (const auto& [from, to] : {std::pair{VersionVector{}, all}, std::pair{all, VersionVector{}}}) {
      RichtextDiffCalculator calc;
      auto diff = rebuilt_diff(calc, h.log(), h.text(), from, to);
      if (diff) continue;
      EXPECT_TRUE(diff.error().is<err::DecodeError>()) << c.name << ": " << diff.error().debug_text();
      refused = true;
    }
    EXPECT_EQ(refused, c.refused) << c.name;
  }
}

// The text "abcdef" of peer 1 at counters 0..5 with a style over "bc" (anchors 6 and 7), as the
// state at a shallow root holds it.
std::vector<RichtextStateChunk> shallow_chunks(StrArena& arena, SharedStyleOp style) {
  auto text = [&](std::string_view s, Counter counter) {
    return RichtextStateChunk{TextChunk{arena.alloc(s).slice, static_cast<std::uint32_t>(s.size()), static_cast<std::uint32_t>(s.size()), 1,
                                        counter, static_cast<Lamport>(counter)}};
  };
  return {text("a", 0), RichtextStateChunk{StyleAnchor{style, true}}, text("bc", 1), RichtextStateChunk{StyleAnchor{style, false}},
          text("def", 3)};
}

TEST(RichtextSeed, SeedingKeepsOnlyWhatTheVersionCoversInTextOrder) {
  StrArena arena;
  auto bold = std::make_shared<const StyleOp>(StyleOp{6, 1, 6, "bold", VornValue::from_bool(true), TextStyleInfo{0}});
  const auto chunks = shallow_chunks(arena, bold);
  struct Case {
    VersionVector version;
    std::vector<Counter> ids;  // counters of peer 1 in tracker order
    std::size_t styles;
  };
  const std::vector<Case> cases = {
      {VersionVector{{1, 8}}, {0, 6, 1, 2, 7, 3, 4, 5}, 1},
      {VersionVector{{1, 7}}, {0, 6, 1, 2, 3, 4, 5}, 1},  // the start anchor without its end
      {VersionVector{{1, 2}}, {0, 1}, 0},                 // an earlier target: only what it covers
      {VersionVector{{2, 9}}, {}, 0},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Tracker> tracker = std::make_unique<Tracker>();
    StyleList styles{TrackedStyle{bold, 0}, TrackedStyle{bold, 0}};  // emptied by the seeding
    ASSERT_TRUE(seed_tracker_from_chunks(tracker, styles, chunks, c.version).has_value());
    std::vector<Counter> got;
    for (const ID& id : visible_ids(*tracker)) {
      EXPECT_EQ(id.peer, 1u);
      got.push_back(id.counter);
    }
    EXPECT_EQ(got, c.ids) << to_string(ID{1, c.version.counter_of(1)});
    EXPECT_EQ(styles.size(), c.styles);
    // What was taken counts as held, so replaying its operations inserts nothing twice.
    EXPECT_EQ(tracker->applied_vv().counter_of(1), c.ids.empty() ? 0 : *std::max_element(c.ids.begin(), c.ids.end()) + 1);
  }
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

TEST(RichtextSeed, AShallowDeleteWhoseTargetsMovedFindsThemWhereTheyStand) {
  StrArena arena;
  auto bold = std::make_shared<const StyleOp>(StyleOp{6, 1, 6, "bold", VornValue::from_bool(true), TextStyleInfo{0}});
  DiffHistory h;
  struct Case {
    const char* name;
    std::int64_t pos, signed_len;
    ID target;
    std::vector<Counter> left;
  };
  // Tracker order of the seeded text: a(0) <6> b(1) c(2) <7> d(3) e(4) f(5).
  const std::vector<Case> cases = {
      {"in place", 5, 2, {1, 3}, {0, 6, 1, 2, 7, 5}},
      {"moved, forward", 0, 2, {1, 3}, {0, 6, 1, 2, 7, 5}},
      {"moved, backward", 1, -2, {1, 3}, {0, 6, 1, 2, 7, 5}},
      {"split by an anchor", 0, 3, {1, 1}, {0, 6, 7, 4, 5}},
  };
  for (const Case& c : cases) {
    RichtextTracker t;
    ASSERT_TRUE(seed_tracker_from_chunks(t.tracker, t.styles, shallow_chunks(arena, bold), VersionVector{{1, 8}}).has_value());
    const ChangeOp del{0, h.text(), DiffHistory::remove(c.target, c.pos, c.signed_len)};
    const RichOp op = RichOp::borrowed(del, kQ, 0, 10);
    ASSERT_TRUE(feed_richtext_op(t, op, h.log(), h.text(), true).has_value()) << c.name;
    std::vector<Counter> left;
    for (const ID& id : visible_ids(*t.tracker)) left.push_back(id.counter);
    EXPECT_EQ(left, c.left) << c.name;
    EXPECT_EQ(t.tracker->applied_vv().counter_of(kQ), static_cast<Counter>(del.atom_len())) << c.name;
  }
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// The text states at a shallow root, as the document's store would hand them to the history
// cache.
class TextAtRoot : public ShallowRootStates {
 public:
  TextAtRoot(ContainerIdx idx, std::shared_ptr<RichtextState> text) : idx_(idx), state_(std::move(text)) {}
  Result<std::vector<ContainerIdx>> tree_and_movable_list_ids() override { return std::vector<ContainerIdx>{}; }
  Status read_state(ContainerIdx idx, const std::function<void(const AnyContainerState*)>& read) override {
    read(idx == idx_ ? &state_ : nullptr);
    return {};
  }

 private:
  ContainerIdx idx_;
  AnyContainerState state_;
};

TEST(RichtextDiffCalc, AShallowHistoryStartsFromTheTextAtItsRoot) {
  // P typed "abcdef" and styled "bc" (counters 0..7); R's change on top is the shallow root.
  // Above it Q types "X" at the front and P deletes the "e", both on the root.
  constexpr PeerID kR = 7;
  DiffHistory h;
  const Change typed = h.add(
      kRichCalcP, {}, {{h.text(), h.text_insert("abcdef", 0)}, {h.text(), style_start(1, 3)}, {h.text(), style_end()}});
  const Change root = h.add(kR, {typed.last_id()}, {{h.map(), MapSet{"k", VornValue::from_i64(1)}}});
  h.add(kQ, {root.id}, {{h.text(), h.text_insert("X", 0)}});
  h.add(kRichCalcP, {root.id}, {{h.text(), DiffHistory::remove(ID{kRichCalcP, 4}, 6, 1)}});
  auto bytes = h.log().change_store().export_from(VersionVector{{kRichCalcP, 8}}, Frontiers(root.id),
                                                  h.log().dag().vv(), h.log().dag().frontiers(), h.log().arena());
  ASSERT_TRUE(bytes.has_value()) << bytes.error().debug_text();
  OpLog shallow;
  ASSERT_TRUE(shallow.import_history(*bytes).has_value());
  ASSERT_TRUE(shallow.dag().shallow_root_frontiers() == Frontiers(root.id));
  const ContainerIdx text = *shallow.arena().register_container(ContainerID::root("t", {ContainerKind::Text}));

  StrArena arena;
  auto at_root = [&] {
    auto s = std::make_shared<RichtextState>();
    EXPECT_TRUE(s->insert_text(0, PosType::Unicode, "abcdef", arena, IdFull{kRichCalcP, 0, 0}).has_value());
    s->apply_style_range(1, 3,
                         std::make_shared<const StyleOp>(StyleOp{6, kRichCalcP, 6, "bold", VornValue::from_bool(true),
                                                                 TextStyleInfo{TextStyleInfo::kExpandAfter}}));
    return s;
  };
  shallow.history_cache().set_shallow_root_store(std::make_shared<TextAtRoot>(text, at_root()));

  // Seeding for a target before the root keeps only what the target covers; for one at or past
  // the root, the whole text at the root.
  struct Seed {
    VersionVector target;
    std::vector<Counter> ids;
  };
  for (const Seed& s :
       {Seed{VersionVector{{kRichCalcP, 3}}, {0, 1, 2}}, Seed{shallow.dag().vv(), {0, 6, 1, 2, 7, 3, 4, 5}}}) {
    std::unique_ptr<Tracker> tracker;
    StyleList styles;
    ASSERT_TRUE(seed_richtext_tracker_from_shallow_root(text, shallow, tracker, styles, s.target).has_value());
    std::vector<Counter> ids;
    for (const ID& id : visible_ids(*tracker)) ids.push_back(id.counter);
    EXPECT_EQ(ids, s.ids);
  }

  // The diff from the root to the heads, read partly from the state at the root.
  const VersionVector root_vv = shallow.dag().shallow_root_vv().to_vv();
  RichtextDiffCalculator calc;
  auto got = rebuilt_diff(calc, shallow, text, root_vv, shallow.dag().vv());
  ASSERT_TRUE(got.has_value()) << got.error().debug_text();
  std::shared_ptr<RichtextState> state = at_root();
  state->apply_diff(got->first);
  EXPECT_EQ(state_text(*state), "Xa<bold bc bold>df");
  // And back: the letters the way back brings in come from the state at the root.
  auto back = rebuilt_diff(calc, shallow, text, shallow.dag().vv(), root_vv);
  ASSERT_TRUE(back.has_value()) << back.error().debug_text();
  state->apply_diff(back->first);
  EXPECT_EQ(state_text(*state), "a<bold bc bold>def");
}

}  // namespace
}  // namespace vorn
