/*
 * Registers the child that a map write creates and checks the parent link and depth the arena then
 * reports. The same child is registered twice, first under a root and then under a container with
 * no known parent, so the second call must replace what the first one recorded.
 */
#include "crdt/op/child_registration.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

const ContainerType kChildRegistrationMap{ContainerKind::Map, 0}, kChildRegistrationList{ContainerKind::List, 0};

// The key is arbitrary; only the container held as the value makes the operation create a child.
ChangeOp child_registration_map_set(ContainerIdx target, const ContainerID& child) {
  return ChangeOp{0, target, MapSet{InternalString{"k"}, VornValue::container(child)}};
}

TEST(ChildRegistration, ChildrenAreLinkedOneLevelBelowTheirParent) {
  SharedArena arena;
  const ContainerIdx root = *arena.register_container(ContainerID::root("r", kChildRegistrationMap));
  const ContainerIdx floating = *arena.register_container(ContainerID::normal(5, 0, kChildRegistrationMap));
  const ContainerID child = ContainerID::normal(1, 3, kChildRegistrationList);
  ASSERT_TRUE(register_created_children(arena, child_registration_map_set(root, child)).has_value());
  const ContainerIdx c = *arena.id_to_idx(child);
  EXPECT_EQ(arena.parent_link(c), std::optional<std::optional<ContainerIdx>>(root));
  // A root has depth 1, so its direct child has depth 2.
  EXPECT_EQ(arena.depth_of(c).value(), 2);

  // Registered again under a container of unknown depth: the link moves, the depth is unknown.
  ASSERT_TRUE(register_created_children(arena, child_registration_map_set(floating, child)).has_value());
  EXPECT_EQ(arena.parent_link(c), std::optional<std::optional<ContainerIdx>>(floating));
  EXPECT_EQ(arena.depth_of(c).value(), 0);
}

}  // namespace
}  // namespace vorn
