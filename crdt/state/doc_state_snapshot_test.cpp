#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crdt/state/container_store/container_store_fixture.h"
#include "crdt/state/doc_state.h"

namespace vorn {
namespace {

using store_testing::Reader;
using store_testing::StoreWorld;

TEST(DocStateSnapshot, OnlyAnEmptyStateTakesASnapshotDirectly) {
  struct Case {
    const char* name;
    void (*fill)(StoreWorld&);
    bool can;
  };
  const std::vector<Case> cases = {
      {"fresh", [](StoreWorld&) {}, true},
      {"an empty map in memory", [](StoreWorld& w) { w.root("m", ContainerKind::Map); }, true},
      {"a map with an entry", [](StoreWorld& w) { w.map_set(w.root("m", ContainerKind::Map), "k", VornValue()); }, false},
      {"a counter, even at zero", [](StoreWorld& w) { w.root("c", ContainerKind::Counter); }, false},
      {"text in the arena", [](StoreWorld& w) { ASSERT_TRUE(w.arena.append_text("x").has_value()); }, false},
  };
  for (const Case& c : cases) {
    StoreWorld w;
    c.fill(w);
    DocState state(w.store);
    EXPECT_EQ(state.can_import_snapshot(), c.can) << c.name;
    auto checked = state.check_snapshot_import();
    EXPECT_EQ(checked.has_value(), c.can) << c.name;
    if (!c.can) {
      EXPECT_EQ(checked.error().to_string(), "Decode error: (State is not empty, cannot import snapshot directly)");
    }
  }
  StoreWorld w;
  DocState state(w.store);
  state.start_transaction(false);
  EXPECT_EQ(state.check_snapshot_import().error().to_string(), "Decode error: (State is in txn)");
}

TEST(DocStateSnapshot, LengthsAndValuesComeFromStoredEntriesWithoutDecoding) {
  StoreWorld w;
  ContainerIdx text = w.root("t", ContainerKind::Text);
  w.type(text, "a\u00e9\U0001F600bcd");
  ContainerIdx map = w.root("m", ContainerKind::Map);
  w.map_set(map, "k", VornValue::from_i64(4));
  Reader r;
  ASSERT_TRUE(r.store.import_lazy(w.export_state()).has_value());
  DocState state(r.store);
  ContainerIdx t = r.idx(ContainerID::root("t", ContainerType{ContainerKind::Text}));
  ContainerIdx m = r.idx(ContainerID::root("m", ContainerType{ContainerKind::Map}));

  EXPECT_EQ(*state.text_len(t, PosType::Bytes), std::optional<std::uint64_t>(10));
  ASSERT_NE(r.store.inner().slot(t), nullptr);  // kept, lazily
  EXPECT_FALSE(r.store.inner().slot(t)->has_decoded_state());
  EXPECT_EQ(*state.text_len(t, PosType::Utf16), std::optional<std::uint64_t>(7));
  EXPECT_EQ(*state.text_len_unicode(t), std::optional<std::uint64_t>(6));
  EXPECT_FALSE(r.store.inner().slot(t)->has_decoded_state());

  auto v = state.container_value(m);
  ASSERT_TRUE(v.has_value()) << v.error().to_string();
  EXPECT_EQ(v->as_map().at("k"), VornValue::from_i64(4));

  ContainerIdx nowhere = r.idx(ContainerID::root("none", ContainerType{ContainerKind::Text}));
  EXPECT_EQ(*state.text_len(nowhere, PosType::Bytes), std::nullopt);
  EXPECT_EQ(*state.container_value(nowhere), VornValue::from_string(""));
}

TEST(DocStateSnapshot, InitRecordsEveryContainersWholeContentWhenRecording) {
  StoreWorld w;
  w.map_set(w.root("m", ContainerKind::Map), "k", VornValue::from_i64(1));
  w.list_push(w.root("l", ContainerKind::List), VornValue::from_i64(2));
  const Bytes table = w.export_state();
  for (bool recording : {false, true}) {
    Reader r;
    ASSERT_TRUE(r.store.import_lazy(table).has_value());
    DocState state(r.store);
    state.set_recording(recording);
    ASSERT_TRUE(state.init_from_snapshot(Frontiers(ID{7, 1}), {}, "restore").has_value());
    EXPECT_EQ(state.frontiers(), Frontiers(ID{7, 1}));
    if (!recording) {
      EXPECT_EQ(r.store.inner().loaded_count(), 0u);  // nothing decoded
      EXPECT_TRUE(state.recorded().empty());
      continue;
    }
    ASSERT_EQ(state.recorded().size(), 1u);
    const StateDiffBatch& b = state.recorded()[0];
    EXPECT_EQ(b.origin, InternalString("restore"));
    EXPECT_EQ(b.trigger, EventTrigger::Import);
    ASSERT_EQ(b.diffs.size(), 2u);
    for (const StateDiffEntry& e : b.diffs) {
      EXPECT_EQ(e.mode, DiffApplyMode::Checkout);
      EXPECT_FALSE(e.revival);
      EXPECT_FALSE(std::get<EventDiff>(e.payload).is_empty());
    }
  }
}

// Occupied slots only, in slot order, each with the diff of its whole content.
TEST(DocStateWholeDiffs, EveryOccupiedSlotGivesItsWholeContent) {
  StoreWorld w;
  EXPECT_TRUE(whole_state_diffs(w.store)->empty());
  const ContainerIdx text = w.root("t", ContainerKind::Text);
  ASSERT_TRUE(w.arena.register_container(ContainerID::root("gap", ContainerType{ContainerKind::List})).has_value());
  const ContainerIdx counter = w.root("c", ContainerKind::Counter);
  w.type(text, "hi");
  w.state<CounterState>(counter).value = 2.5;

  auto diffs = whole_state_diffs(w.store);
  ASSERT_TRUE(diffs.has_value()) << diffs.error().to_string();
  ASSERT_EQ(diffs->size(), 2u);
  const StateDiffEntry& t = (*diffs)[0];
  const StateDiffEntry& c = (*diffs)[1];
  EXPECT_EQ(t.idx, ContainerIdx::make(0, ContainerType{ContainerKind::Text}));
  EXPECT_EQ(c.idx, ContainerIdx::make(2, ContainerType{ContainerKind::Counter}));
  EXPECT_EQ(t.idx.kind_code(), 2u);
  EXPECT_EQ(c.idx.kind_code(), 5u);
  EXPECT_EQ(debug_text(std::get<EventDiff>(t.payload)), "Text(+\"hi\")");
  EXPECT_EQ(debug_text(std::get<EventDiff>(c.payload)), "Counter(2.5)");
  for (const StateDiffEntry& e : *diffs) EXPECT_EQ(e.mode, DiffApplyMode::Checkout);
}

}  // namespace
}  // namespace vorn
