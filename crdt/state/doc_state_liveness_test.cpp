/*
 * Checks which containers count as alive, active or merely existing, and which stored ones a
 * version leaves unreachable. The tests share a small world where one child is held by its parent
 * map and another is linked to it in the arena alone. The liveness tests ask a state over that
 * world's own store, while the key tests export it and import the bytes lazily into a second
 * store, so that the answers come from stored entries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crdt/common/id_codec.h"
#include "crdt/state/container_store/container_store_fixture.h"
#include "crdt/state/doc_state.h"

namespace vorn {
namespace {

using store_testing::Reader;
using store_testing::StoreWorld;

ContainerID liveness_map_id(PeerID peer, Counter c) {
  return ContainerID::normal(peer, c, ContainerType{ContainerKind::Map});
}

// Root map "m" holding one child "d"; "x" hangs under "m" in the arena but "m" does not hold it.
struct World {
  StoreWorld w;
  ContainerIdx m = w.root("m", ContainerKind::Map);
  ContainerIdx d = w.child(m, liveness_map_id(7, 1));
  ContainerIdx x = w.child(m, liveness_map_id(7, 2));
  World() { w.map_set(m, "d", VornValue::container(liveness_map_id(7, 1))); }
};

TEST(DocStateLiveness, AliveSetsAreCachedOutsideTransactions) {
  World world;
  DocState state(world.w.store);
  auto first = state.collect_alive_containers();
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  EXPECT_TRUE((*first)->contains(world.m));
  EXPECT_TRUE((*first)->contains(world.d));
  EXPECT_FALSE((*first)->contains(world.x));
  EXPECT_EQ(state.collect_alive_containers()->get(), first->get());  // the cached set

  state.start_transaction(false);
  auto inside = state.collect_alive_containers();
  ASSERT_TRUE(inside.has_value());
  // `first` still owns the earlier set, so its address cannot have been reused and a different
  // pointer means a new set.
  EXPECT_NE(inside->get(), first->get());
  EXPECT_FALSE(state.alive_cache_held());
  state.end_transaction();

  state.set_frontiers(Frontiers(ID{7, 3}));  // another version: computed afresh and cached
  auto later = state.collect_alive_containers();
  EXPECT_NE(later->get(), first->get());
  EXPECT_TRUE(state.alive_cache_held());
}

TEST(DocStateLiveness, ActiveMeansEveryAncestorHoldsIt) {
  World world;
  DocState state(world.w.store);
  EXPECT_TRUE(*state.is_container_active(ContainerID::root("anything", ContainerType{ContainerKind::Text})));
  EXPECT_TRUE(*state.is_container_active(liveness_map_id(7, 1)));
  EXPECT_FALSE(*state.is_container_active(liveness_map_id(7, 2)));
  // The arena places counter 2 of peer 7 below "m", which is enough to exist even though the map
  // does not list it.
  EXPECT_TRUE(*state.has_container(liveness_map_id(7, 2)));   // it exists, just not held
  EXPECT_FALSE(*state.has_container(liveness_map_id(9, 9)));  // known nowhere
  EXPECT_FALSE(*state.is_container_active(liveness_map_id(9, 9)));
}

std::vector<std::string> key_texts(const std::vector<Bytes>& keys) {
  std::vector<std::string> out;
  for (const Bytes& k : keys) out.push_back(debug_text(*container_id_from_bytes(k)));
  // unreachable_container_keys walks a hash map, so its order is not fixed; sorting makes the
  // comparison stable.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DocStateLiveness, UnreachableStoredContainersWithinAVersion) {
  World world;
  world.w.child(world.m, liveness_map_id(8, 0));   // a peer outside the version below
  world.w.child(world.m, liveness_map_id(7, 20));  // a counter at the version's end
  Reader r;
  ASSERT_TRUE(r.store.import_lazy(world.w.export_state()).has_value());
  DocState state(r.store);
  // Peer 7 ends at 20, so counters 1 and 2 qualify while 20 and the container of peer 8 fall out.
  // Map "m" reaches counter 1, which leaves counter 2.
  auto keys = state.unreachable_container_keys(VersionVector{{7, 20}});
  ASSERT_TRUE(keys.has_value()) << keys.error().to_string();
  EXPECT_EQ(key_texts(*keys), (std::vector<std::string>{"Normal(Map 2@7)"}));
  EXPECT_EQ(r.store.inner().loaded_count(), 0u);  // nothing was loaded
  auto none = state.unreachable_container_keys(VersionVector{});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(DocStateLiveness, AChildListedByAnotherContainerThanItsEncodedParentIsRefused) {
  World world;
  ContainerIdx other = world.w.root("other", ContainerKind::Map);
  world.w.child(other, liveness_map_id(7, 3));
  // The header of counter 3 names "other" as parent while the value of "m" lists it, and the walk
  // refuses that disagreement.
  world.w.map_set(world.m, "c", VornValue::container(liveness_map_id(7, 3)));
  Reader r;
  ASSERT_TRUE(r.store.import_lazy(world.w.export_state()).has_value());
  DocState state(r.store);
  auto keys = state.unreachable_container_keys(VersionVector{{7, 10}});
  ASSERT_FALSE(keys.has_value());
  EXPECT_EQ(keys.error().to_string(),
            "Decode error: (container Normal(Map 3@7) is referenced by Root(\"m\" Map), but its snapshot state encodes "
            "parent Some(Root(\"other\" Map)))");
}

}  // namespace
}  // namespace vorn
