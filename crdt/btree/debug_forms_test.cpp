/*
 * Pins the exact text that caches, tree indexes and elements print, and the fault messages built
 * from it. The first two tests compare printed forms directly. The last fills a child list and a
 * path to capacity, then checks that the fault prints the entry that did not fit. The comparisons
 * are on whole strings, so a changed field name, order or space fails here.
 */
#include <gtest/gtest.h>

#include <vector>

#include "crdt/btree/instances.h"

namespace vorn {
namespace {

// An empty result means that no Fault was thrown, so matching a message also proves the refusal.
// Exceptions of other types pass through to the test runner.
std::string debug_forms_fault_text(auto&& f) {
  try {
    f();
  } catch (const Fault& e) {
    return e.text();
  }
  return "";
}

SharedPosition node_position(std::vector<std::uint8_t> bytes, IdLp idlp) {
  return std::make_shared<const NodePosition>(
      NodePosition{std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)), idlp});
}

TEST(TreeDebugForms, CachesAndSteps) {
  TreeChildCache spanned;
  // IdLp takes the peer first and the Lamport time second, but prints them the other way round:
  // {1, 2} becomes L2@1.
  spanned.range.emplace(node_position({128}, IdLp{1, 2}), node_position({128, 10}, IdLp{3, 4}));
  spanned.len = 2;
  const std::pair<std::string, std::string> cases[] = {
      {debug_text(Len64Cache{-3}), "-3"},
      {debug_text(Len32Cache{7}), "7"},
      {debug_text(DeltaLen{4, 6}), "Len { data_len: 4, delta_len: 6 }"},
      {debug_text(MovableListCache{3, 2}), "Cache { include_dead_len: 3, user_len: 2 }"},
      {debug_text(CrdtRopeCache{5, 1}), "Cache { len: 5, changed_num: 1 }"},
      {debug_text(PosCache{2, 3, 2, 3}), "PosCache { unicode_len: 2, bytes: 3, utf16_len: 2, entity_len: 3 }"},
      {debug_text(TreeChildCache{}), "Cache { range: None, len: 0 }"},
      {debug_text(spanned),
       "Cache { range: Some(NodePosition { position: FractionalIndex([128]), idlp: L2@1 }..NodePosition { position: "
       "FractionalIndex([128, 10]), idlp: L4@3 }), len: 2 }"},
      {debug_text(Child<Len64Cache>{NodeIndex::leaf(Index{0, 1}), Len64Cache{4}}),
       "Child { index: Leaf(Index { slot: 0, generation: 1 }), cache: 4 }"},
      {debug_text(Idx{NodeIndex::internal(Index{2, 3}), 5}),
       "Idx { arena: Internal(Index { slot: 2, generation: 3 }), arr: 5 }"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(TreeDebugForms, UnitLengthElements) {
  EXPECT_EQ((ListItem{{}, VornValue::from_i64(5), IdFull{1, 2, 3}}.debug()),
            "Elem { v: " + debug_text(VornValue::from_i64(5)) + ", id: IdFull { peer: 1, lamport: 2, counter: 3 } }");
  EXPECT_EQ((MovableListItem{{}, IdLp{1, 2}, IdLp{1, 0}}.debug()), "ListItem { pointed_by: Some(L2@1), id: L0@1 }");
  EXPECT_EQ((MovableListItem{{}, std::nullopt, IdLp{4, 9}}.debug()), "ListItem { pointed_by: None, id: L9@4 }");
  EXPECT_EQ((TreeChildElem{{}, node_position({16}, IdLp{5, 7}), TreeID{5, 2}}.debug()),
            "(NodePosition { position: FractionalIndex([16]), idlp: L7@5 }, TreeID { peer: 5, counter: 2 })");
}

TEST(TreeDebugForms, FullListsNameTheRefusedEntry) {
  ChildArray<MovableListCache> children;
  // Slots 0 to 11 fit, so the thirteenth entry is the refused one. Its user_len of 0 differs from
  // the stored entries' 1, which shows that the message prints the newcomer and not a stored
  // child.
  for (std::uint32_t i = 0; i < 12; ++i) children.push_back({NodeIndex::leaf(Index{i, 1}), MovableListCache{1, 1}});
  EXPECT_EQ(debug_forms_fault_text([&] {
              children.push_back({NodeIndex::leaf(Index{12, 1}), MovableListCache{1, 0}});
            }),
            "CapacityError: a full child list refused Child { index: Leaf(Index { slot: 12, generation: 1 }), cache: "
            "Cache { include_dead_len: 1, user_len: 0 } }");
  // Ten steps fill the path. The eleventh is a leaf with arr 7, unlike the internal steps before
  // it, so the message can only describe that one.
  NodePath path;
  for (std::uint32_t i = 0; i < 10; ++i) path.push(Idx{NodeIndex::internal(Index{i, 1}), 0});
  EXPECT_EQ(debug_forms_fault_text([&] {
              path.push(Idx{NodeIndex::leaf(Index{10, 2}), 7});
            }),
            "CapacityError: a path of ten levels refused Idx { arena: Leaf(Index { slot: 10, generation: 2 }), "
            "arr: 7 }");
}

}  // namespace
}  // namespace vorn
