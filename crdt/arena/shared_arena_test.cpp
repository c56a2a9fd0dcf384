/*
 * Checks the shared arena through its public calls, with small hand-built container trees whose
 * indexes, parents and depths can be worked out on paper. The arena tests each start from a fresh
 * arena, so positions count up from 0 in registration order, and swapping two registrations
 * changes the expected values. A typical test registers ids, links the returned indexes, takes or
 * restores a checkpoint, and then asks for parents and depths again. The last test needs no arena:
 * it gives list operations to the position check alone.
 */
#include "crdt/arena/shared_arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crdt/common/id_codec.h"
#include "crdt/common/mergeable.h"

namespace vorn {
namespace {

// The second field matters for the Unknown kind, where it tells unknown kinds apart; the known
// kinds leave it at 0.
const ContainerType kSharedArenaMap{ContainerKind::Map, 0}, kSharedArenaText{ContainerKind::Text, 0},
    kList{ContainerKind::List, 0};

// An index packs the kind code above the low 27 bits and the registration position into them. Text
// has code 2, so the second container gets 2 · 2^27 + 1 = 0x10000001; List has code 1, so the
// third gets 0x08000000 + 2.
TEST(SharedArena, IndexesCarryPositionAndKind) {
  SharedArena arena;
  EXPECT_EQ(arena.register_container(ContainerID::root("m", kSharedArenaMap))->raw, 0x00000000u);
  EXPECT_EQ(arena.register_container(ContainerID::root("t", kSharedArenaText))->raw, 0x10000001u);
  EXPECT_EQ(arena.register_container(ContainerID::normal(7, 3, kList))->raw, 0x08000002u);
  EXPECT_EQ(arena.register_container(ContainerID::root("t", kSharedArenaText))->raw, 0x10000001u);  // known: same index
  const auto unknown = arena.register_container(ContainerID::normal(7, 4, ContainerType{ContainerKind::Unknown, 3}));
  // An unknown kind is stored as 16 plus its own number, here 16 + 3 = 19, so the number can be
  // read back from the index.
  EXPECT_EQ(unknown->kind_code(), 19);
  EXPECT_EQ(unknown->container_type(), (ContainerType{ContainerKind::Unknown, 3}));
  // The name "m" is registered as a map only; the kind is part of the identity, so the same name
  // asked for as a list finds nothing.
  EXPECT_EQ(arena.id_to_idx(ContainerID::root("m", kList)), std::nullopt);
  // Registering "t" again took no position, so four containers hold positions 0 to 3 and 4 is the
  // first one past the table.
  EXPECT_EQ(arena.idx_to_id(ContainerIdx{4}), std::nullopt);
  // An index past the table names no container: nothing to climb from.
  EXPECT_EQ(arena.get_parent(ContainerIdx{4}).kind, ParentLookup::Kind::Unknown);
  EXPECT_EQ(arena.get_parent(ContainerIdx::make(1000, kList)).kind, ParentLookup::Kind::Unknown);
  EXPECT_EQ(arena.idx_to_id(ContainerIdx{0x08000002u}), ContainerID::normal(7, 3, kList));
  // Raw value 7 has no kind bits set, which reads as kind code 0 (Map) at position 7.
  EXPECT_EQ(ContainerIdx{7}.debug_text(), "ContainerIdx(Map 7)");
}

// Roots are told apart by kind and whole name, other containers by kind, peer and counter; a
// root and a normal container never meet. Each id registers once and is found again by its id.
TEST(SharedArena, IdsAreToldApartByKindAndNameOrPeerAndCounter) {
  // The two long names differ only in their last byte, so a key that kept just a prefix of the
  // name would merge them.
  const std::string long_name(40, 'n');
  const std::vector<ContainerID> ids{
      ContainerID::root("a", kSharedArenaMap),      ContainerID::root("a", kSharedArenaText),
      ContainerID::root("ab", kSharedArenaMap),     ContainerID::root("", kSharedArenaMap),
      ContainerID::root(long_name, kSharedArenaMap), ContainerID::root(long_name + "x", kSharedArenaMap),
      ContainerID::normal(1, 2, kSharedArenaMap),   ContainerID::normal(2, 1, kSharedArenaMap),
      ContainerID::normal(1, 2, kSharedArenaText),  ContainerID::normal(1, 3, kSharedArenaMap),
      ContainerID::normal(0, 0, kSharedArenaMap),
  };
  SharedArena arena;
  std::vector<ContainerIdx> got;
  for (const ContainerID& id : ids) {
    // Asked before registering, while the similar ids ahead of it are already in the table: a key
    // that ignored one of the parts would find a neighbour here.
    EXPECT_EQ(arena.id_to_idx(id), std::nullopt) << debug_text(id);
    got.push_back(*arena.register_container(id));
  }
  // A second pass, after the tables have grown, shows that later registrations neither moved nor
  // replaced earlier ones.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(got[i].position(), i) << debug_text(ids[i]);
    EXPECT_EQ(*arena.register_container(ids[i]), got[i]) << debug_text(ids[i]);
    EXPECT_EQ(arena.id_to_idx(ids[i]), got[i]) << debug_text(ids[i]);
    EXPECT_EQ(arena.idx_to_id(got[i]), ids[i]) << debug_text(ids[i]);
  }
  EXPECT_EQ(arena.sizes().first, ids.size());
  // Six of the eleven ids are roots; the one with an empty name counts like the others.
  EXPECT_EQ(arena.roots().size(), 6u);
}

// The state's walks ask `knows` where they only need to know that `idx_to_id` would answer: the
// two must agree for every index: registered, past the table, of another kind at a known position,
// and registered after a checkpoint that was rolled back (registrations stay).
TEST(SharedArena, KnowsAgreesWithIdToIdAlsoAfterARollback) {
  SharedArena arena;
  const ContainerIdx map = *arena.register_container(ContainerID::root("m", kSharedArenaMap));
  const auto cp = arena.checkpoint();
  const ContainerIdx list = *arena.register_container(ContainerID::normal(7, 3, kList));
  const ContainerIdx text = *arena.register_container(ContainerID::root("t", kSharedArenaText));
  // Three containers are registered, so position 3 is just past the table and 1000 far past it.
  // The last index says List at position 0, where a map lives: only the position decides, so it
  // counts as known.
  const std::vector<ContainerIdx> asked{map, list, text, ContainerIdx{3}, ContainerIdx::make(1000, kList),
                                        ContainerIdx::make(0, kList)};
  const auto agree = [&](const std::vector<bool>& expected) {
    for (std::size_t i = 0; i < asked.size(); ++i) {
      EXPECT_EQ(arena.knows(asked[i]), expected[i]) << asked[i].debug_text();
      EXPECT_EQ(arena.knows(asked[i]), arena.idx_to_id(asked[i]).has_value()) << asked[i].debug_text();
    }
  };
  agree({true, true, true, false, false, true});
  // The checkpoint was taken with one container registered. The list and the text came later and
  // must still be known.
  arena.rollback_to(cp);
  agree({true, true, true, false, false, true});
}

// Offsets are kept in two units. "é" is two bytes in UTF-8 but one Unicode character, so after
// "abc" it takes bytes 3 to 5 and characters 3 to 4; both ends are exclusive.
TEST(SharedArena, TextAppendsGiveByteAndUnicodeRanges) {
  SharedArena arena;
  const auto abc = arena.append_text("abc");
  const auto e = arena.append_text("é");
  ASSERT_TRUE(abc.has_value() && e.has_value());
  EXPECT_EQ(std::pair(abc->slice.start(), abc->slice.end()), std::pair(0u, 3u));
  EXPECT_EQ(abc->unicode_start, 0u);
  EXPECT_EQ(abc->unicode_end, 3u);
  EXPECT_EQ(std::pair(e->slice.start(), e->slice.end()), std::pair(3u, 5u));
  EXPECT_EQ(e->unicode_start, 3u);
  EXPECT_EQ(e->unicode_end, 4u);
  EXPECT_EQ(e->slice.text(), "é");
  // Empty text is accepted and yields an empty slice, not an error.
  const auto empty = arena.append_text("");
  EXPECT_EQ(empty->slice.start(), empty->slice.end());
}

TEST(SharedArena, DepthsFollowParentLinksAndRollbackForgetsLateOnes) {
  SharedArena arena;
  const ContainerIdx root = *arena.register_container(ContainerID::root("r", kSharedArenaMap));
  const auto cp = arena.checkpoint();
  const ContainerIdx child = *arena.register_container(ContainerID::normal(1, 0, kSharedArenaMap));
  const ContainerIdx grandchild = *arena.register_container(ContainerID::normal(1, 1, kList));
  arena.link_parent(child, root);
  arena.link_parent(grandchild, child);
  EXPECT_EQ(arena.depth_of(root).value(), 1);
  EXPECT_EQ(arena.depth_of(child).value(), 2);
  EXPECT_EQ(arena.depth_of(grandchild).value(), 3);
  std::vector<ContainerIdx> seen;
  // No history loader is installed, so the walk relies on every link up to the root being
  // recorded.
  ASSERT_TRUE(arena.visit_ancestors(grandchild, [&](ContainerIdx i) { seen.push_back(i); }).has_value());
  EXPECT_EQ(seen, (std::vector<ContainerIdx>{grandchild, child, root}));

  // The checkpoint counted one container, so the links of both later ones are dropped. The root
  // still answers as a root.
  arena.rollback_to(cp);
  EXPECT_EQ(arena.get_parent(root), (ParentLookup{ParentLookup::Kind::Root, {}}));
  EXPECT_EQ(arena.depth_of(root).value(), 1);
  // With its link forgotten and no hook to find it again, the depth is the unknown value 0, not
  // the 3 cached before.
  EXPECT_EQ(arena.depth_of(grandchild).value(), 0);
  EXPECT_EQ(arena.idx_to_id(grandchild), ContainerID::normal(1, 1, kList));  // registrations stay
}

TEST(SharedArena, LinkResetDropsLinksTouchingLateContainersButNotRoots) {
  SharedArena arena;
  const ContainerIdx root = *arena.register_container(ContainerID::root("r", kSharedArenaMap));
  const ContainerIdx early = *arena.register_container(ContainerID::normal(1, 0, kSharedArenaMap));
  arena.link_parent(early, root);
  // Two containers so far, so n is 2 and the next three registrations, at positions 2 to 4, count
  // as late.
  const std::uint64_t n = arena.sizes().first;
  const ContainerIdx late_parent = *arena.register_container(ContainerID::normal(1, 1, kSharedArenaMap));
  const ContainerIdx late_root = *arena.register_container(ContainerID::root("late", kList));
  const ContainerIdx moved = *arena.register_container(ContainerID::normal(1, 2, kList));
  arena.link_parent(late_parent, root);
  arena.link_parent(late_root, std::nullopt);
  arena.link_parent(moved, late_parent);
  ASSERT_EQ(arena.depth_of(moved).value(), 3);

  // At the current count nothing is forgotten.
  arena.reset_links_from(arena.sizes().first);
  EXPECT_EQ(arena.depth_of(moved).value(), 3);

  // Both late normal containers lose their links, whether the parent is early (root) or late
  // (late_parent). The early link has both ends below n and stays.
  arena.reset_links_from(n);
  EXPECT_EQ(arena.parent_link(early), std::optional<std::optional<ContainerIdx>>(root));
  EXPECT_FALSE(arena.parent_link(late_parent).has_value());
  EXPECT_FALSE(arena.parent_link(moved).has_value());
  // The outer optional says whether a link is recorded, the inner one names the parent. Building
  // in place gives a recorded link without a parent; a bare nullopt would mean no link at all.
  EXPECT_EQ(arena.parent_link(late_root), std::optional<std::optional<ContainerIdx>>(std::in_place, std::nullopt));
  EXPECT_EQ(arena.depth_of(early).value(), 2);  // computed again from the links kept
  EXPECT_EQ(arena.depth_of(moved).value(), 0);
  EXPECT_EQ(arena.sizes().first, n + 3);
}

TEST(SharedArena, AliveContainerKeysComeInByteOrder) {
  SharedArena arena;
  EXPECT_TRUE(alive_container_keys({}, arena).empty());
  const ContainerID a = ContainerID::normal(7, 3, kList);
  const ContainerID b = ContainerID::root("b", kSharedArenaMap);
  const ContainerIdx ia = *arena.register_container(a);
  const ContainerIdx ib = *arena.register_container(b);
  auto keys = alive_container_keys({ia, ib}, arena);
  std::vector<std::vector<std::uint8_t>> expected{container_id_to_bytes(a), container_id_to_bytes(b)};
  // Vectors of unsigned bytes compare byte by byte, so sorting gives the order the returned set
  // must already have, whichever id comes first.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(std::vector(keys.begin(), keys.end()), expected);
}

TEST(SharedArena, ALaterLinkReplacesTheParentAndItsDepth) {
  SharedArena arena;
  const ContainerIdx root = *arena.register_container(ContainerID::root("r", kSharedArenaMap));
  const ContainerIdx floating = *arena.register_container(ContainerID::normal(2, 0, kSharedArenaMap));
  const ContainerIdx child = *arena.register_container(ContainerID::normal(2, 1, kList));
  arena.link_parent(child, floating);  // under a container whose own place is unknown
  EXPECT_EQ(arena.parent_link(child), std::optional<std::optional<ContainerIdx>>(floating));
  // The floating container has no recorded parent, so its depth is 0, and a child of an unknown
  // depth is unknown too.
  EXPECT_EQ(arena.depth_of(child).value(), 0);
  arena.link_parent(child, root);
  EXPECT_EQ(arena.parent_link(child), std::optional<std::optional<ContainerIdx>>(root));
  // The depth must follow the new link: the root is at 1, so the child is at 2. A depth kept from
  // the earlier link would be wrong here.
  EXPECT_EQ(arena.depth_of(child).value(), 2);
  arena.link_parent(child, std::nullopt);  // now a root of its own
  EXPECT_EQ(arena.get_parent(child), (ParentLookup{ParentLookup::Kind::Root, {}}));
  EXPECT_EQ(arena.depth_of(child).value(), 1);
}

TEST(SharedArena, AMergeableRootBringsItsParentAndKeepsItsLinkThroughRollback) {
  SharedArena arena;
  const auto cp = arena.checkpoint();
  const ContainerID parent = ContainerID::root("doc", kSharedArenaMap);
  const ContainerID child = mergeable_child_id(parent, "title", kSharedArenaText);
  const ContainerIdx c = *arena.register_container(child);
  // The parent was never registered by the test; this dereference relies on the child's
  // registration having added it.
  const ContainerIdx p = *arena.id_to_idx(parent);
  EXPECT_EQ(c.position(), 0u);
  EXPECT_EQ(p.position(), 1u);  // the child's position is taken first
  EXPECT_EQ(arena.parent_link(c), std::optional<std::optional<ContainerIdx>>(p));
  EXPECT_EQ(arena.depth_of(c).value(), 2);
  // Both containers came after the checkpoint, which counted none, yet the link stays because the
  // child is itself a root.
  arena.rollback_to(cp);
  EXPECT_EQ(arena.parent_link(c), std::optional<std::optional<ContainerIdx>>(p));
  EXPECT_EQ(arena.roots(), (std::vector<ContainerIdx>{c, p}));
}

TEST(SharedArena, ParentLinksInACycleAreAnErrorNotAHang) {
  SharedArena arena;
  const ContainerIdx a = *arena.register_container(ContainerID::normal(1, 0, kSharedArenaMap));
  const ContainerIdx b = *arena.register_container(ContainerID::normal(1, 1, kSharedArenaMap));
  // Each container is the other's parent, so no walk upwards can end at a root.
  arena.link_parent(a, b);
  arena.link_parent(b, a);
  auto depth = arena.depth_of(a);
  ASSERT_FALSE(depth.has_value());
  // The message names the container that was asked about: counter 0 of peer 1, which is a.
  EXPECT_EQ(depth.error().get<err::Unknown>()->text, "InternalError: the parent links of Some(cid:0@1:Map) form a cycle");
  EXPECT_FALSE(arena.visit_ancestors(a, [](ContainerIdx) {}).has_value());
}

TEST(SharedArena, UnknownLinksAreDiscoveredThroughTheHooks) {
  SharedArena arena;
  const ContainerIdx root = *arena.register_container(ContainerID::root("r", kSharedArenaMap));
  const ContainerIdx child = *arena.register_container(ContainerID::normal(1, 0, kSharedArenaMap));
  int loads = 0;
  // The loader records the link through the arena it is handed. That needs the table lock for
  // writing, so it works only because hooks are called with no arena lock held.
  arena.set_history_loader([&](const SharedArena& a, PeerID, Counter) -> std::uint8_t {
    ++loads;
    a.link_parent(child, root);
    return 0;
  });
  EXPECT_EQ(arena.get_parent(child), (ParentLookup{ParentLookup::Kind::Parent, root}));
  // The link is now recorded, so this answer comes from the tables and the load count stays at 1.
  EXPECT_EQ(arena.get_parent(child), (ParentLookup{ParentLookup::Kind::Parent, root}));
  EXPECT_EQ(loads, 1);
  const ContainerIdx orphan = *arena.register_container(ContainerID::normal(2, 0, kSharedArenaMap));
  // Code 2 reports damaged history. The lookup then answers Unknown and the depth is 0, rather
  // than an error.
  arena.set_history_loader([](const SharedArena&, PeerID, Counter) -> std::uint8_t { return 2; });
  EXPECT_EQ(arena.get_parent(orphan).kind, ParentLookup::Kind::Unknown);
  EXPECT_EQ(arena.depth_of(orphan).value(), 0);
}

TEST(OpPositions, AreCheckedAgainstTheLimit) {
  // The largest allowed position is 2^30 − 2 = 1,073,741,822; the next call is one past it.
  EXPECT_TRUE(check_op_positions(ListInsert{ListValueRun::one(VornValue()), 1'073'741'822}).has_value());
  auto r = check_op_positions(ListInsert{ListValueRun::one(VornValue()), 1'073'741'823});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().get<err::DecodeError>()->text.rfind("Sequence op position is out of range: ", 0), 0u);
  // A negative length deletes backwards from the position: from 5 with −3 it covers 5, 4 and 3,
  // all in range.
  EXPECT_TRUE(check_op_positions(DeleteSpanWithId{{1, 0}, {5, -3}}).has_value());
  EXPECT_FALSE(check_op_positions(DeleteSpanWithId{{1, 0}, {1, -3}}).has_value());  // reaches −1
}

}  // namespace
}  // namespace vorn
