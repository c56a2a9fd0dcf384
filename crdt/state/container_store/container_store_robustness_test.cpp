// Stored states come from other devices: damaged entries, keys and tables must give a
// `VornError` or a sound read, never a fault or a hang.
#include <gtest/gtest.h>

#include <random>

#include "crdt/common/fault.h"
#include "crdt/common/id_codec.h"
#include "crdt/common/mergeable.h"
#include "crdt/state/container_store/container_paths.h"
#include "crdt/state/container_store/container_store_fixture.h"

namespace vorn {
namespace {

using namespace store_testing;

// `table` is the exported store, `ids` holds the containers known to the writer's arena, and
// `roots` holds the starting points for the reachability walk.
struct Sample {
  Bytes table;
  std::vector<ContainerID> ids;
  std::vector<ContainerID> roots;
};

// One container of every kind, nested, with a little content each.
Sample sample() {
  StoreWorld w;
  const ContainerIdx top = w.root("top", ContainerKind::Map);
  const ContainerID list_id = ContainerID::normal(7, 100, ContainerType{ContainerKind::List});
  const ContainerID mlist_id = ContainerID::normal(7, 101, ContainerType{ContainerKind::MovableList});
  const ContainerID counter_id = ContainerID::normal(7, 102, ContainerType{ContainerKind::Counter});
  const ContainerIdx list = w.child(top, list_id);
  const ContainerIdx mlist = w.child(top, mlist_id);
  const ContainerIdx counter = w.child(top, counter_id);
  w.map_set(top, "list", VornValue::container(list_id));
  w.map_set(top, "mlist", VornValue::container(mlist_id));
  w.map_set(top, "counter", VornValue::container(counter_id));
  // Stores only a marker value under the key. Unlike the three children above, no list is created
  // for it through child().
  w.map_set(top, "merge", mergeable_marker(ContainerID::root("top", ContainerType{ContainerKind::Map}), "merge",
                                           ContainerType{ContainerKind::List}));
  w.map_set(top, "n", VornValue::from_double(1.5));
  w.list_push(list, VornValue::from_string("a"));
  w.list_push(list, VornValue::list_from_vec({VornValue::from_i64(1), VornValue()}));
  w.movable_push(mlist, VornValue::from_bool(false));
  w.movable_push(mlist, VornValue::from_string("z"));
  // A counter is edited by assigning its field. Fetching the state for editing is what gets the
  // new value exported.
  w.state<CounterState>(counter).value = 2;
  const ContainerIdx text = w.root("markdown", ContainerKind::Text);
  // Seven Unicode scalars, but 11 UTF-8 bytes and 8 UTF-16 units, so a mix-up between the length
  // units shows.
  w.type(text, "h\xC3\xA9llo \xF0\x9F\x98\x80");
  const ContainerIdx tree = w.root("tree", ContainerKind::Tree);
  // The two creates below then run under counters 200 and 201, the same as their node ids. The
  // earlier edits stay far below 200, so no id is used twice.
  w.next = 200;
  w.tree_node(tree, TreeID{7, 200});
  w.tree_node(tree, TreeID{7, 201}, TreeID{7, 200});
  w.child(tree, ContainerID::normal(7, 200, ContainerType{ContainerKind::Map}));
  // A kind the library does not know, carrying the raw kind number 9; it is stored without
  // content.
  w.root("odd", ContainerType{ContainerKind::Unknown, 9});
  Sample s;
  s.table = w.export_state();
  // Walks the arena's indices rather than a list kept by hand, so containers registered along the
  // way are included.
  for (std::uint32_t i = 0; i < w.arena.sizes().first; ++i) {
    auto id = w.arena.idx_to_id(ContainerIdx{i});
    if (id) s.ids.push_back(*id);
  }
  s.roots = {ContainerID::root("top", ContainerType{ContainerKind::Map}),
             ContainerID::root("markdown", ContainerType{ContainerKind::Text}),
             ContainerID::root("tree", ContainerType{ContainerKind::Tree}),
             ContainerID::root("odd", ContainerType{ContainerKind::Unknown, 9})};
  return s;
}

// Applies one to three random edits: flip a bit, overwrite a byte, cut the tail, insert a byte, or
// set a byte's high bit. The result depends only on the input and the generator's state, so a seed
// replays its damage. It may also come out empty or unchanged.
std::vector<std::uint8_t> store_robustness_mutate(std::vector<std::uint8_t> b, std::mt19937& rng) {
  // Gives 0 to n - 1, and 0 for n = 0, where n - 1 would wrap round to a huge bound.
  auto pick = [&](std::size_t n) { return n ? std::uniform_int_distribution<std::size_t>(0, n - 1)(rng) : 0; };
  const int rounds = 1 + static_cast<int>(pick(3));
  for (int r = 0; r < rounds; ++r) {
    switch (pick(5)) {
      case 0:
        if (!b.empty()) b[pick(b.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
        break;
      case 1:
        if (!b.empty()) b[pick(b.size())] = static_cast<std::uint8_t>(pick(256));
        break;
      // The new length is between 0 and the current size, so this cuts or keeps but does not grow.
      case 2: b.resize(pick(b.size() + 1)); break;
      case 3: b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)), static_cast<std::uint8_t>(pick(256))); break;
      default:
        if (!b.empty()) b[pick(b.size())] = static_cast<std::uint8_t>(0x80 | pick(128));  // long varints
        break;
    }
  }
  return b;
}

// Every read the store offers; each may fail, none may fault. A state that decodes must write
// bytes that read back to the same value.
void exercise(ContainerStore& store, const SharedArena& arena, const Sample& s) {
  std::vector<ContainerIdx> roots;
  for (const auto& id : s.roots) roots.push_back(*arena.register_container(id));
  (void)collect_reachable_containers(store, roots);
  for (const auto& id : s.ids) {
    auto reg = arena.register_container(id);
    // A failed ASSERT leaves only exercise(); the caller carries on with its next step.
    ASSERT_TRUE(reg);
    const ContainerIdx idx = *reg;
    (void)store.inner().peek_value(idx);
    (void)store.inner().peek_children(idx);
    (void)store.inner().map_get(idx, "list");
    // Three outcomes are possible: an error, success with a null pointer for a container the store
    // does not hold, and a wrapper.
    if (auto w = store.inner().get_wrapper_mut(idx); w && *w) {
      (void)(*w)->text_len_utf16(idx, 1);
      (void)(*w)->get_value(idx, 1);
    }
    auto st = store.get_state(idx);
    if (st && *st) {
      // The slot is filled at this point, because get_state() has just returned a state for the
      // same container.
      ContainerWrapper& w = *store.inner().slot(idx);
      const VornValue value = w.get_value(idx, 1).value();
      // The flag is left cleared, so the export at the end has to write this container again
      // instead of keeping its entry.
      w.flushed = false;
      auto back = ContainerWrapper::new_from_bytes(w.encode());
      ASSERT_TRUE(back);
      auto again = back->get_value(idx, 1);
      ASSERT_TRUE(again) << again.error().to_string();
      EXPECT_EQ(*again, value);
    }
    // A new cache for each container, so no answer rests on one remembered from an earlier id.
    DeadContainersCache cache;
    (void)is_container_deleted(store, cache, idx);
    (void)container_path(store, idx);
  }
  (void)store.inner().register_all_ids();
  (void)store.inner().tree_and_movable_list_ids();
  (void)store.inner().load_all();
  (void)store.export_state();
}

// Turns an escaping exception into a test failure naming the seed, and lets the loop go on to the
// next one. Errors returned as values do not come through here.
template <class F>
void no_fault(F&& f, std::uint32_t seed) {
  try {
    f();
  } catch (const Fault& e) {
    ADD_FAILURE() << "seed " << seed << ": fault " << e.text();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "seed " << seed << ": " << e.what();
  }
}

TEST(ContainerStoreRobustness, DamagedEntriesGiveErrorsOrSoundReads) {
  const Sample s = sample();
  SharedKvStore source = new_mem_kv();
  ASSERT_TRUE(locked_kv_import_all(source, s.table));
  const auto entries = locked_kv_entries(source).value();
  // sample() creates eight containers, counting the root of unknown kind, and each should have its
  // own entry.
  ASSERT_GE(entries.size(), 8u);
  for (std::uint32_t seed = 0; seed < 300; ++seed) {
    std::mt19937 rng(seed);
    // Cycling by seed spreads the damage evenly: with eight entries, each one is hit at least 37
    // times in 300 seeds.
    const auto& [key, value] = entries[seed % entries.size()];
    // Seeds 0, 7, 14 and so on up to 294 damage the key, 43 in all; the other 257 damage the
    // value.
    const bool damage_key = seed % 7 == 0;
    const auto new_key = damage_key ? store_robustness_mutate(key.to_vector(), rng) : key.to_vector();
    const auto new_value = damage_key ? value.to_vector() : store_robustness_mutate(value.to_vector(), rng);
    no_fault(
        [&] {
          Reader r;
          ASSERT_TRUE(r.store.import_lazy(s.table));
          // With a damaged key the entry moves: the old key goes, and the intact value is stored
          // under the new one. With a damaged value the write below simply replaces the entry in
          // place.
          if (damage_key) (void)locked_kv_remove(r.store.inner().kv(), key);
          // A key cut down to nothing is not stored, so that seed tests a store with one container
          // absent.
          if (!new_key.empty()) locked_kv_set(r.store.inner().kv(), new_key, Bytes::copy(new_value));
          exercise(r.store, r.arena, s);
          // The same bytes loaded eagerly.
          SharedKvStore copy = locked_kv_clone_store(r.store.inner().kv());
          auto table = locked_kv_export_all(copy);
          // A store that cannot be exported is an accepted outcome, and there is then no table to
          // load eagerly.
          if (!table) return;
          Reader eager;
          if (eager.store.import_and_load(*table, std::nullopt)) exercise(eager.store, eager.arena, s);
        },
        seed);
  }
}

TEST(ContainerStoreRobustness, DamagedStateTablesGiveErrorsOrSoundReads) {
  const Sample s = sample();
  for (std::uint32_t seed = 0; seed < 300; ++seed) {
    std::mt19937 rng(seed);
    // Here the damage hits the finished table, so it can fall on the table's own structure as well
    // as on keys and values.
    const Bytes table = Bytes::take(store_robustness_mutate(s.table.to_vector(), rng));
    no_fault(
        [&] {
          Reader lazy;
          // A refused import ends the check for that reader; only a table that was accepted has to
          // survive the reads.
          if (lazy.store.import_lazy(table)) exercise(lazy.store, lazy.arena, s);
          Reader eager;
          if (eager.store.import_and_load(table, std::nullopt)) exercise(eager.store, eager.arena, s);
          Reader shallow;
          if (shallow.store.decode_shallow_root_store(table, Frontiers(ID{7, 1}), shallow.config)) {
            // The shallow root store sits behind its own lock, and the guard must live for as long
            // as the store is used.
            auto g = shallow.store.shallow_root_store()->store.lock();
            (void)g->load_all();
          }
        },
        seed);
  }
}

}  // namespace
}  // namespace vorn
