/*
 * Checks the replay's cost estimates against worked sums, then builds documents and compares the
 * snapshots of the two ways. history_of writes a fixed history and returns the frontiers of its
 * start; trimmed exports from there through build_held and turns a failure into a test failure.
 * ShallowWays can forbid the replay or shrink its budget, so one document can be exported both
 * ways and compared by bytes, or by values through values_in where the bytes may differ. The
 * number of characters typed after the start decides whether the replay is open at all.
 */
#include "crdt/doc/shallow_fast_path.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "crdt/doc/doc_for_test.h"
#include "crdt/doc/export.h"
#include "crdt/doc/shallow_export.h"
#include "crdt/doc/vorn_doc.h"
#include "crdt/encoding/export_header.h"
#include "crdt/op/raw_op.h"
#include "crdt/state/snapshot_codec.h"

namespace vorn {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

VornValue str(std::string s) { return VornValue::from_string(std::move(s)); }

TEST(ShallowReplayEstimate, ValuesAreMeasuredAgainstTheBudget) {
  const VornValue thirty = str(std::string(30, 'x'));  // 46 each
  const VornValue three = VornValue::list_from_vec({thirty, thirty, thirty});
  VornValue::Map inner;
  inner.emplace("ab", str("xyz"));
  VornValue::Map outer;
  outer.emplace("k", VornValue::map_from_entries(std::move(inner)));
  const VornValue nested = VornValue::map_from_entries(std::move(outer));
  VornValue::Map wide;
  wide.emplace(std::string(200, 'k'), str("v"));
  const VornValue long_key = VornValue::map_from_entries(std::move(wide));
  struct Case {
    const char* what;
    VornValue value;
    std::uint64_t budget;
    std::uint64_t size;
  };
  // Sizes are written as sums so that the stopping point shows. Two strings against 70: the list
  // takes 16 and the first string 46, the 8 left are below the unit, so the second answers 9 and
  // the total is 71. Three against 100 stop at 108, after the second. The accented letter takes
  // two bytes, which makes its string 16 + 6.
  const Case cases[] = {
      {"a budget below the unit is exceeded by one", str("abc"), 15, 16},
      {"a budget of nothing", VornValue::from_i64(1), 0, 1},
      {"a string is the unit and its bytes", str("h\xC3\xA9llo"), 100, 22},
      {"a binary is the unit and its bytes", VornValue::from_binary({1, 2, 3, 4}), 16, 20},
      {"a number is the unit", VornValue::from_double(1.5), 16, 16},
      {"null is the unit", VornValue(), 1000, 16},
      {"a container value is the unit", VornValue::container(ContainerID::root("t", {ContainerKind::Text})), 16, 16},
      {"a list within the budget counts every element", three, 1000, 16 + 3 * 46},
      {"a list stops at the element that passes the budget", three, 100, 16 + 2 * 46},
      {"a list element is measured against what is left", VornValue::list_from_vec({thirty, thirty}), 70, 16 + 46 + 9},
      {"a nested map counts keys and values at every level", nested, 1000, 16 + 1 + 16 + 2 + 19},
      {"a map stops at a key that passes the budget", long_key, 100, 16 + 200},
      {"an empty list is the unit", VornValue::empty_list(), 16, 16},
  };
  for (const Case& c : cases) EXPECT_EQ(estimate_value_size(c.value, c.budget), c.size) << c.what;
}

TEST(ShallowReplayCounts, TheReplayNeedsManyOperationsAfterASmallStart) {
  struct Case {
    const char* what;
    FastPathCounts counts;
    bool allowed;
  };
  // Each refused row breaks one condition and meets the others, so a failure points at that
  // condition. The last row would overflow if the ratio were multiplied by ops_after instead of
  // dividing ops_before.
  const Case cases[] = {
      {"at the least after", {true, false, 1'000, 65'536}, true},
      {"one short of the least after", {true, false, 1'000, 65'535}, false},
      // With both bounds met, ops_before <= 16 * ops_after always holds: 1,000,000 < 16 * 65,536.
      {"the most before and the least after", {true, false, 1'000'000, 65'536}, true},
      {"the most before", {true, false, 1'000'000, 100'000}, true},
      {"one more than the most before", {true, false, 1'000'001, 100'000}, false},
      {"an empty start", {true, false, 0, 65'536}, true},
      {"a state away from the latest version", {false, false, 1'000, 100'000}, false},
      {"a history that is already trimmed", {true, true, 1'000, 100'000}, false},
      {"counts beyond any product", {true, false, 1'000, kMax}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(fast_path_counts_allow(c.counts), c.allowed) << c.what;
}

// The counter and container are placeholders: fast_path_op_cost reads only the content and gets
// the root name's length as an argument.
ChangeOp op_of(OpContent content) { return ChangeOp{0, ContainerIdx{}, std::move(content)}; }

TEST(ShallowReplayCost, EveryOperationKindCostsTheUnitNameAndContent) {
  SharedArena arena;
  const StrAlloc text = *arena.append_text("h\xC3\xA9llo");  // 6 bytes
  const VornValue thirty = str(std::string(30, 'x'));
  auto values = std::make_shared<std::vector<VornValue>>(std::vector<VornValue>{thirty, thirty, thirty});
  // Only the position's bytes enter the cost of a tree operation; the target and the missing
  // parent do not.
  auto tree = [](std::vector<std::uint8_t> position, TreeOp::Kind kind) {
    return std::make_shared<const TreeOp>(TreeOp{kind, TreeID{1, 0}, std::nullopt, std::move(position)});
  };
  // Rows with a total of 1,000 - 16 - n leave exactly n for the content, because the unit of the
  // operation is taken off first.
  const std::uint64_t budget = 1'000;
  struct Case {
    const char* what;
    ChangeOp op;
    std::uint64_t root_name;
    std::uint64_t total;
    std::uint64_t cost;
  };
  // Expected costs read as unit, root name, content. With 60 left, the list insertion counts 46
  // for its first string and 15 for the second, which finds only 14. With 10 left, the mark's key
  // takes 4 and its value answers 7. The unknown property's four bytes count as three, without the
  // kind byte. In the last row the unit plus the name already saturates, and it stays there.
  const Case cases[] = {
      {"text insertion on a root", op_of(ListOpContent{ListInsertText{text.slice, 5, 0}}), 8, 0, 16 + 8 + 6},
      {"list insertion", op_of(ListOpContent{ListInsert{ListValueRun::range(values, 0, 3), 0}}), 0, 0, 16 + 3 * 46},
      {"list insertion stops past what is left", op_of(ListOpContent{ListInsert{ListValueRun::range(values, 0, 3), 0}}),
       0, 1'000 - 16 - 60, 16 + 46 + 15},
      {"one inline value", op_of(ListOpContent{ListInsert{ListValueRun::one(str("ab")), 0}}), 0, 0, 16 + 18},
      {"list set", op_of(ListOpContent{ListSetOp{IdLp{}, str("abcd")}}), 0, 0, 16 + 20},
      {"mark start", op_of(ListOpContent{StyleStart{0, 1, InternalString("bold"), VornValue::from_bool(true), {}}}), 0, 0,
       16 + 4 + 16},
      {"mark start measures its value after its key",
       op_of(ListOpContent{StyleStart{0, 1, InternalString("bold"), str("abc"), {}}}), 0, 1'000 - 16 - 10, 16 + 4 + 7},
      {"mark end", op_of(ListOpContent{StyleEnd{}}), 0, 0, 16},
      {"deletion", op_of(ListOpContent{DeleteSpanWithId{ID{1, 0}, DeleteSpan{0, 5}}}), 3, 0, 16 + 3},
      {"move", op_of(ListOpContent{ListMoveOp{0, IdLp{}, 1}}), 0, 0, 16},
      {"map set", op_of(MapSet{InternalString("title"), str("abc")}), 4, 0, 16 + 4 + 5 + 19},
      {"map deletion", op_of(MapSet{InternalString("title"), std::nullopt}), 0, 0, 16 + 5},
      {"tree move with a position", op_of(tree({0x80, 0x01, 0x02}, TreeOp::Kind::Move)), 0, 0, 16 + 3},
      {"tree deletion", op_of(tree({}, TreeOp::Kind::Delete)), 0, 0, 16},
      {"counter increment", op_of(FutureOp{2.5, 0, {}}), 0, 0, 16 + 16},
      {"unknown property with a value", op_of(FutureOp{std::nullopt, 3, {5, 0x02, 'h', 'i'}}), 0, 0, 16 + 16 + 3},
      {"unknown property without one", op_of(FutureOp{std::nullopt, 3, {0}}), 0, 0, 16},
      {"future content with little left", op_of(FutureOp{std::nullopt, 3, {5, 0x02, 'h', 'i'}}), 0, 1'000 - 16 - 10, 16 + 11},
      {"a name that cannot be summed saturates", op_of(ListOpContent{StyleEnd{}}), kMax - 5, 0, kMax},
  };
  for (const Case& c : cases) EXPECT_EQ(fast_path_op_cost(c.op, c.root_name, c.total, budget), c.cost) << c.what;
}

// One change of raw operations on root containers.
void apply_ops(VornDoc& doc, std::vector<std::pair<ContainerID, RawOpContent>> ops) {
  {
    // The inner block gives the slot back before the commit. A failed ASSERT leaves only this
    // helper, so the calling test goes on with whatever was applied.
    auto slot = DocInternal::core(doc).txn.lock_txn();
    ASSERT_TRUE(slot->has_value());
    for (auto& [id, content] : ops) {
      auto idx = DocInternal::core(doc).arena.register_container(id);
      ASSERT_TRUE(idx.has_value());
      auto applied = (*slot)->apply_local_op(*idx, std::move(content), InsertTextHint{}, DocInternal::core(doc));
      ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
    }
  }
  ASSERT_TRUE(doc.commit().has_value());
}

// Roots shared by history_of, which writes them, and values_in, which reads all of them but the
// tree.
const ContainerID kMeta = ContainerID::root("meta", {ContainerKind::Map});
const ContainerID kItems = ContainerID::root("items", {ContainerKind::List});
const ContainerID kFastPathTree = ContainerID::root("outline", {ContainerKind::Tree});
const ContainerID kCount = ContainerID::root("count", {ContainerKind::Counter});

// The counter the peer's next operation will get. Ids of child containers and tree nodes are built
// from it, so it has to be read after the previous commit and directly before the operation that
// creates them.
Counter next_counter(VornDoc& doc) { return doc.oplog_vv().counter_of(doc.peer_id()); }

struct FastPathShape {
  // Each character counts as one operation, so this number alone can lift the history over
  // kFastPathMinOpsAfter.
  std::size_t typed_after = 0;
  // Child containers inside the start: a live child text and a map child overwritten since,
  // and a tree node.
  bool children = false;
  // Later edits inside the start's text (else they only append to it).
  bool split_text = false;
};

// Before the start: text, a map, a list of nested values and a counter, with children as
// `shape` says. After it: `shape.typed_after` characters and edits of what came before.
// Returns the start.
Frontiers history_of(VornDoc& doc, const FastPathShape& shape) {
  // Remembered so that the history can return to this peer after the second one has written. The
  // checks below are EXPECT because ASSERT cannot be used in a function that returns a value.
  const PeerID own = doc.peer_id();
  EXPECT_TRUE(markdown_of(doc).insert(0, "hello world"));
  EXPECT_TRUE(doc.commit());
  // A second peer writes the map, so that the start version spans two peers.
  EXPECT_TRUE(doc.set_peer_id(own + 100));
  apply_ops(doc, {{kMeta, RawOpContent{MapSet{InternalString("title"), str("notes")}}},
                  {kMeta, RawOpContent{MapSet{InternalString("gone"), VornValue::from_i64(7)}}}});
  // Deleted in a change of its own, so the start holds a key that was set and then removed.
  apply_ops(doc, {{kMeta, RawOpContent{MapSet{InternalString("gone"), std::nullopt}}}});
  EXPECT_TRUE(doc.set_peer_id(own));
  // A map holding a list with a string and a binary, so that the content is nested several levels
  // deep.
  VornValue::Map m;
  m.emplace("k", VornValue::list_from_vec({str("a"), VornValue::from_binary({1, 2})}));
  apply_ops(doc, {{kItems, RawOpContent{RawListOp{RawInsertValues{
                                std::vector<VornValue>{str("first"), VornValue::map_from_entries(std::move(m))}, 0}}}}});
  apply_ops(doc, {{kCount, RawOpContent{2.5}}});
  const ContainerID markdown = ContainerID::root("markdown", {ContainerKind::Text});
  // Marks the first five characters, "hello", as bold; the start and the end of the mark are two
  // operations of one change.
  apply_ops(doc, {{markdown, RawOpContent{RawListOp{StyleStart{0, 5, InternalString("bold"), VornValue::from_bool(true),
                                                               TextStyleInfo::from_expand(ExpandCode::After)}}}},
                  {markdown, RawOpContent{RawListOp{StyleEnd{}}}}});
  if (shape.children) {
    // The child's id is the peer and counter of the map set that follows, so nothing may be
    // committed between these two statements.
    const ContainerID child = ContainerID::normal(doc.peer_id(), next_counter(doc), {ContainerKind::Text});
    apply_ops(doc, {{kMeta, RawOpContent{MapSet{InternalString("note"), VornValue::container(child)}}}});
    // Six characters at position 0, written while the child is alive.
    apply_ops(doc, {{child, RawOpContent{RawListOp{RawInsertText{std::string("inside"), 6, 0}}}}});
    const ContainerID gone = ContainerID::normal(doc.peer_id(), next_counter(doc), {ContainerKind::Map});
    apply_ops(doc, {{kMeta, RawOpContent{MapSet{InternalString("old"), VornValue::container(gone)}}}});
    apply_ops(doc, {{gone, RawOpContent{MapSet{InternalString("x"), VornValue::from_i64(1)}}}});
    // Replaces the child after it received content: the map no longer refers to it, though its
    // operations stay in the history.
    apply_ops(doc, {{kMeta, RawOpContent{MapSet{InternalString("old"), str("replaced")}}}});
    // As with the children, the node takes the id of the very operation that creates it.
    const TreeID node{doc.peer_id(), next_counter(doc)};
    apply_ops(doc, {{kFastPathTree, RawOpContent{std::make_shared<const TreeOp>(
                                        TreeOp{TreeOp::Kind::Create, node, std::nullopt, {0x80}})}}});
  }
  // Taken after the last commit of the start, so everything written below lies after it.
  const Frontiers start = doc.oplog_frontiers();

  if (shape.split_text) {
    // Position 5 falls between "hello" and " world", and the removal then takes the first two
    // characters, so both edits cut into text the start wrote.
    EXPECT_TRUE(markdown_of(doc).insert(5, std::string(shape.typed_after, 'z')));
    EXPECT_TRUE(doc.commit());
    EXPECT_TRUE(markdown_of(doc).remove(0, 2));
  } else {
    // Position 11 is the end of "hello world", so the start's text stays in one piece.
    EXPECT_TRUE(markdown_of(doc).insert(11, std::string(shape.typed_after, 'z')));
  }
  EXPECT_TRUE(doc.commit());
  // The map, the list and the counter change after the start as well, so that the latest state
  // differs from the start in each. The counter, for one, goes from 2.5 to 3.5.
  apply_ops(doc, {{kMeta, RawOpContent{MapSet{InternalString("after"), str("later")}}}});
  apply_ops(doc, {{kItems, RawOpContent{RawListOp{RawInsertValues{std::vector<VornValue>{str("last")}, 2}}}}});
  apply_ops(doc, {{kCount, RawOpContent{1.0}}});
  return start;
}

// The shallow snapshot as the export builds it, with the transaction slot held and no edit open.
std::expected<TrimmedSnapshot, VornEncodeError> build_held(VornDoc& doc, const Frontiers& start,
                                                           const ShallowWays& ways = {}) {
  // The returned guard keeps the slot held while the snapshot is built. It is released before
  // renew_auto_commit gets the options back, and a failed build goes through the same steps, since
  // its result is only returned at the end.
  CommitOutcome out = DocInternal::commit_internal(doc, CommitOptions{}, true);
  auto built = build_shallow_snapshot(doc, start, ways);
  out.guard.reset();
  DocInternal::renew_auto_commit(doc, std::move(out.options));
  return built;
}

TrimmedSnapshot trimmed(VornDoc& doc, const Frontiers& start, const ShallowWays& ways) {
  auto built = build_held(doc, start, ways);
  // The error is read only when the check fails. A failed build then returns an empty snapshot, so
  // the caller's own checks still run instead of reading a value that is not there.
  EXPECT_TRUE(built.has_value()) << built.error().to_string();
  return built ? std::move(*built) : TrimmedSnapshot{};
}

// Compared one by one, so that a failure tells which section differs.
void expect_same_sections(const SnapshotSections& a, const SnapshotSections& b) {
  EXPECT_EQ(a.history, b.history);
  EXPECT_EQ(a.shallow_root_state, b.shallow_root_state);
  EXPECT_EQ(a.state, b.state);
}

// Ten above the least, so the typed characters meet the bound without the few edits that follow
// them.
constexpr std::size_t kManyAfter = kFastPathMinOpsAfter + 10;

TEST(ShallowReplayExport, TheReplayAndTheCheckoutGiveTheSameBytes) {
  VornDoc doc = doc_with_peer(1);
  const Frontiers start = history_of(doc, {.typed_after = kManyAfter});
  const Frontiers latest = doc.oplog_frontiers();

  // The default ways permit the replay; root_from tells which way was really taken, without which
  // equal bytes could come from two runs of the same way.
  const TrimmedSnapshot replayed = trimmed(doc, start, {});
  EXPECT_EQ(replayed.root_from, RootStatesFrom::Replay);
  EXPECT_TRUE(replayed.sections.state.has_value());
  const TrimmedSnapshot checked_out = trimmed(doc, start, {.allow_replay = false});
  EXPECT_EQ(checked_out.root_from, RootStatesFrom::Checkout);
  expect_same_sections(replayed.sections, checked_out.sections);

  // The export itself takes the replay, and the document is where it was.
  const std::vector<std::uint8_t> blob = export_or_empty(doc, {ExportMode::ShallowSnapshot{start}});
  // Holds only if writing the blob succeeded and gave the same bytes.
  EXPECT_EQ(blob, write_snapshot_blob(replayed.sections));
  // Exporting must not move the document: it still stands at the latest version and is attached.
  EXPECT_EQ(doc.state_frontiers(), latest);
  EXPECT_FALSE(doc.is_detached());

  auto opened = VornDoc::open_snapshot(blob);
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  EXPECT_EQ(*markdown_of(*opened).to_string(), *markdown_of(doc).to_string());
  EXPECT_EQ(opened->oplog_vv(), doc.oplog_vv());
  // The start can still be reached in the opened document, and shows the text without any of the
  // typed characters.
  ASSERT_TRUE(opened->checkout(start).has_value());
  EXPECT_EQ(*markdown_of(*opened).to_string(), "hello world");
}

// The value of every container of the fixture, as a document opened from `blob` shows it at
// `at` (its latest version when none).
std::string values_in(const std::vector<std::uint8_t>& blob, const std::optional<Frontiers>& at) {
  auto opened = VornDoc::open_snapshot(blob);
  EXPECT_TRUE(opened.has_value()) << opened.error().to_string();
  // Two failed openings would compare equal, but the check above has already failed the test.
  if (!opened) return "<not opened>";
  if (at) {
    EXPECT_TRUE(opened->checkout(*at).has_value());
  }
  std::string out;
  // Taken after the checkout and held for all the reads, so the values belong to one version.
  auto cell = DocInternal::core(*opened).state.lock_state();
  // A fixed order, one line for each container, makes the strings of two documents comparable. An
  // error is written out in place of its value and so shows up as a difference.
  for (const ContainerID& id : {ContainerID::root("markdown", {ContainerKind::Text}), kMeta, kItems, kCount}) {
    auto v = cell->state.container_value(*DocInternal::core(*opened).arena.register_container(id));
    out += v ? debug_text(*v) : v.error().to_string();
    out += '\n';
  }
  return out;
}

TEST(ShallowReplayExport, LaterEditsInsideTheStartsTextLoadTheSameEitherWay) {
  VornDoc doc = doc_with_peer(6);
  const Frontiers start = history_of(doc, {.typed_after = kManyAfter, .split_text = true});
  const TrimmedSnapshot replayed = trimmed(doc, start, {});
  // Without the replay, the comparisons below would set the checkout against itself.
  ASSERT_EQ(replayed.root_from, RootStatesFrom::Replay);
  const TrimmedSnapshot checked_out = trimmed(doc, start, {.allow_replay = false});
  // A checkout leaves the start's text cut where the later edits fell, a replay does not, so
  // the bytes may differ; what they hold may not.
  EXPECT_EQ(replayed.sections.history, checked_out.sections.history);
  const std::vector<std::uint8_t> a = *write_snapshot_blob(replayed.sections);
  const std::vector<std::uint8_t> b = *write_snapshot_blob(checked_out.sections);
  // Compared at the latest version and again at the start, because the text cut by later edits
  // belongs to the start's state.
  EXPECT_EQ(values_in(a, std::nullopt), values_in(b, std::nullopt));
  EXPECT_EQ(values_in(a, start), values_in(b, start));
  // Shows that values_in tells the two versions apart; otherwise the equalities above would prove
  // little.
  EXPECT_NE(values_in(a, start), values_in(a, std::nullopt));
}

TEST(ShallowReplayExport, ChildrenInsideTheStartComeOutOfTheReplayWithTheirContent) {
  // Children created inside the start (a live text, a map overwritten since, a tree node)
  // come out of the replay with their content, as the checkout leaves them.
  VornDoc parent = doc_with_peer(7);
  const Frontiers start = history_of(parent, {.typed_after = kManyAfter, .children = true});
  const TrimmedSnapshot built = trimmed(parent, start, {});
  EXPECT_EQ(built.root_from, RootStatesFrom::Replay);
  // Bytes can be compared here because the later typing only appends and leaves the start's text
  // uncut.
  expect_same_sections(built.sections, trimmed(parent, start, {.allow_replay = false}).sections);
}

TEST(ShallowReplayExport, DocumentsOutsideTheReplayConditionsAreCheckedOut) {
  {
    VornDoc few = doc_with_peer(2);
    // 300 characters and a few edits are far below the 65,536 operations that must follow the
    // start.
    const Frontiers start = history_of(few, {.typed_after = 300});
    EXPECT_EQ(trimmed(few, start, {}).root_from, RootStatesFrom::Checkout);
  }
  VornDoc doc = doc_with_peer(3);
  const Frontiers start = history_of(doc, {.typed_after = kManyAfter});
  // Made while the document stands at the latest version; it is the reference for both cases
  // below.
  const TrimmedSnapshot replayed = trimmed(doc, start, {});
  ASSERT_EQ(replayed.root_from, RootStatesFrom::Replay);

  // A content estimate beyond the budget gives the replay up; the bytes stay the same.
  const TrimmedSnapshot over_budget = trimmed(doc, start, {.replay_budget = 100});
  EXPECT_EQ(over_budget.root_from, RootStatesFrom::Checkout);
  expect_same_sections(over_budget.sections, replayed.sections);

  // A detached document stands away from the latest version.
  ASSERT_TRUE(doc.checkout(start).has_value());
  // The counts are the same as before; only the position of the state now rules the replay out.
  const TrimmedSnapshot detached = trimmed(doc, start, {});
  EXPECT_EQ(detached.root_from, RootStatesFrom::Checkout);
  EXPECT_TRUE(doc.is_detached());
  // The build must bring the document back to where it stood, here the start and not the latest
  // version.
  EXPECT_EQ(doc.state_frontiers(), start);
  // The root states and the history depend on the start alone, so they match the replay made from
  // the latest version. The state section is not compared.
  EXPECT_EQ(detached.sections.shallow_root_state, replayed.sections.shallow_root_state);
  EXPECT_EQ(detached.sections.history, replayed.sections.history);
}

TEST(ShallowReplayExport, TheBudgetWalkCountsOnlyTheOperationsInsideTheSpan) {
  VornDoc doc = doc_with_peer(4);
  ASSERT_TRUE(markdown_of(doc).insert(0, std::string(100, 'a')));
  CommitOptions with_msg;
  with_msg.commit_msg = std::make_shared<const std::string>("why");
  ASSERT_TRUE(doc.commit_with(with_msg).has_value());
  // The walk expects its caller to hold this lock, so it stays held through all four checks.
  auto log = DocInternal::core(doc).oplog.lock_oplog();
  const IdSpan first_ten[] = {IdSpan{4, {0, 10}}};
  // The message, then ten of the hundred characters on the root "markdown".
  const std::uint64_t cost = 3 + 16 + 8 + 10;
  EXPECT_TRUE(start_version_within_budget(*log, first_ten, cost));
  // One less shows that the limit is exact: 37 is over 36.
  EXPECT_FALSE(start_version_within_budget(*log, first_ten, cost - 1));
  const IdSpan whole[] = {IdSpan{4, {0, 100}}};
  // The other ninety characters add only their bytes, since the message, the unit and the name are
  // charged once: 127 passes and 126 does not.
  EXPECT_TRUE(start_version_within_budget(*log, whole, cost + 90));
  EXPECT_FALSE(start_version_within_budget(*log, whole, cost + 89));
}

TEST(ShallowReplayExport, AnAliveContainerOfAnUnknownKindIsRefusedEitherWay) {
  // The number of typed characters selects the way: 10 rule the replay out, while kManyAfter meets
  // its count.
  for (bool replay : {false, true}) {
    VornDoc doc = doc_with_peer(5);
    // A map entry holding a child of a kind a later version introduced.
    const ContainerID odd = ContainerID::normal(doc.peer_id(), next_counter(doc), {ContainerKind::Unknown, 9});
    // Written before history_of runs, so the child lies inside the start, and nothing later
    // overwrites the entry that holds it.
    apply_ops(doc, {{kMeta, RawOpContent{MapSet{InternalString("odd"), VornValue::container(odd)}}}});
    const Frontiers start = history_of(doc, {.typed_after = replay ? kManyAfter : 10});
    const Frontiers latest = doc.oplog_frontiers();
    // build_held is used directly because trimmed would report the expected error as a failure.
    auto built = build_held(doc, start);
    ASSERT_FALSE(built.has_value()) << replay;
    EXPECT_EQ(built.error().kind, VornEncodeError::Kind::UnknownContainer);
    EXPECT_EQ(built.error().to_string(),
              "Cannot export shallow snapshot with unknown container type. Please upgrade the Vorn version.");
    // A refused export has to leave the document as it was, attached and at the latest version,
    // whichever way it went.
    EXPECT_EQ(doc.state_frontiers(), latest);
    EXPECT_FALSE(doc.is_detached());
  }
}

}  // namespace
}  // namespace vorn
