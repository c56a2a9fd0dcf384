// Builds the container store's shallow root for the history cache's tests.
#include "crdt/history_cache/stored_shallow_root.h"

#include <gtest/gtest.h>

#include "crdt/state/container_store/container_store_fixture.h"

namespace vorn {

// The states of a document as it stood at its shallow root (Frontiers 1@7): map "m" with key
// "a" = 1 (counter 0), movable list "l" with element "x" (counter 1) and an empty tree "t",
// opened from a shallow snapshot whose containers `arena` registers.
std::shared_ptr<ShallowRootStates> stored_shallow_root_for_tests(const SharedArena& arena) {
  store_testing::StoreWorld w;
  w.map_set(w.root("m", ContainerKind::Map), "a", VornValue::from_i64(1));
  w.movable_push(w.root("l", ContainerKind::MovableList), VornValue::from_string("x"));
  w.root("t", ContainerKind::Tree);
  auto table = w.store.export_state();
  EXPECT_TRUE(table.has_value());
  const Configure config = Configure::new_default();
  ContainerStore opened(arena, config, store_testing::peer_cell());
  EXPECT_TRUE(opened.decode_shallow_root_store(*table, Frontiers(ID{7, 1}), config).has_value());
  return std::make_shared<StoredShallowRootStates>(opened.shallow_root_store());
}

}  // namespace vorn
