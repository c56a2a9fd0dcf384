#include "crdt/diff/map_calculator.h"

#include <gtest/gtest.h>

#include <vector>

#include "crdt/oplog/op_log.h"

namespace vorn {
namespace {

constexpr PeerID kMapCalcA = 1, kMapCalcB = 2;

ChangeOp write(ContainerIdx map, const char* key, std::optional<VornValue> value) {
  return {0, map, MapSet{key, std::move(value)}};
}

// Feeds the writes of one map straight to a calculator started in `mode`.
struct Feeder {
  OpLog log;
  ContainerIdx map = *log.arena().register_container(ContainerID::root("m", {ContainerKind::Map}));
  MapDiffCalculator calc;
  VersionVector empty;
  std::vector<ContainerID> reported;

  void feed(const ChangeOp& op, PeerID peer, Lamport lamport) {
    ASSERT_TRUE(calc.apply_change(log, RichOp::borrowed(op, peer, 0, lamport), nullptr).has_value());
  }
  MapDelta finish(DiffMode want_mode, const VersionVector& from, const VersionVector& to) {
    const DiffCalcVersionInfo info{from, to, Frontiers(), Frontiers(), empty, false};
    auto got = calc.calculate_diff(map, log, info, [&](const ContainerID& id) {
      reported.push_back(id);
      return log.arena().register_container(id);
    });
    EXPECT_TRUE(got.has_value());
    EXPECT_EQ(got->mode, want_mode);
    calc.finish_calculation();
    return std::get<MapDelta>(std::get<InternalDiff>(got->diff));
  }
};

TEST(MapDiffCalculator, FedWritesDecideInLinearAndNewerUpdateImports) {
  const VornValue one = VornValue::from_i64(1), two = VornValue::from_i64(2);
  for (const DiffMode mode : {DiffMode::Linear, DiffMode::ImportGreaterUpdates}) {
    Feeder f;
    ASSERT_TRUE(f.calc.start_tracking(f.log, f.empty, mode).has_value());
    const ContainerID child = ContainerID::normal(kMapCalcA, 9, {ContainerKind::List});
    // "tie": equal Lamport, the greater peer wins whatever the order; "same": an equal pair
    // replaces; "gone": a deletion is kept as a write without value; "older": a smaller Lamport
    // fed later loses.
    f.feed(write(f.map, "tie", two), kMapCalcB, 5);
    f.feed(write(f.map, "tie", one), kMapCalcA, 5);
    f.feed(write(f.map, "same", one), kMapCalcA, 3);
    f.feed(write(f.map, "same", two), kMapCalcA, 3);
    f.feed(write(f.map, "gone", one), kMapCalcA, 1);
    f.feed(write(f.map, "gone", std::nullopt), kMapCalcB, 2);
    f.feed(write(f.map, "older", one), kMapCalcA, 8);
    f.feed(write(f.map, "older", two), kMapCalcB, 7);
    f.feed(write(f.map, "child", VornValue::container(child)), kMapCalcA, 4);
    const MapDelta got = f.finish(mode, f.empty, f.empty);
    const std::unordered_map<std::string, std::optional<MapValue>> want{
        {"tie", MapValue{two, 5, kMapCalcB}},
        {"same", MapValue{two, 3, kMapCalcA}},
        {"gone", MapValue{std::nullopt, 2, kMapCalcB}},
        {"older", MapValue{one, 8, kMapCalcA}},
        {"child", MapValue{VornValue::container(child), 4, kMapCalcA}}};
    EXPECT_EQ(got.updated, want) << debug_text(mode);
    // Containers set by fed writes are not reported on this path.
    EXPECT_TRUE(f.reported.empty());
    // Nothing of the calculation is left for the next one.
    EXPECT_EQ(f.calc.mode(), DiffMode::Checkout);
  }
}

TEST(MapDiffCalculator, CheckoutsAndImportsReadBothVersionsFromHistory) {
  for (const DiffMode mode : {DiffMode::Checkout, DiffMode::Import}) {
    Feeder f;
    const ContainerID child = ContainerID::normal(kMapCalcA, 1, {ContainerKind::Text});
    // One change: A0 sets k, A1 sets c to a container, A2 sets k again, A3 writes "gone" and A4
    // deletes it.
    Change c;
    c.id = {kMapCalcA, 0};
    c.ops.push_back({0, f.map, MapSet{"k", VornValue::from_i64(1)}});
    c.ops.push_back({1, f.map, MapSet{"c", VornValue::container(child)}});
    c.ops.push_back({2, f.map, MapSet{"k", VornValue::from_i64(2)}});
    c.ops.push_back({3, f.map, MapSet{"gone", VornValue::from_i64(3)}});
    c.ops.push_back({4, f.map, MapSet{"gone", std::nullopt}});
    f.log.insert_new_change(c, false);
    ASSERT_TRUE(f.calc.start_tracking(f.log, f.empty, mode).has_value());
    for (const ChangeOp& op : c.ops) f.feed(op, kMapCalcA, static_cast<Lamport>(op.counter));
    f.feed(c.ops[0], kMapCalcA, 0);                                       // a key fed twice is asked once
    f.feed(write(f.map, "never", VornValue::from_i64(5)), kMapCalcB, 9);  // unknown to the history

    // From A0 (k = 1) to everything: k changes to A2's write, c appears, "gone" was written and
    // deleted after `from`, so it comes back as a write without value.
    const MapDelta forward = f.finish(DiffMode::Checkout, VersionVector{{kMapCalcA, 1}}, VersionVector{{kMapCalcA, 5}});
    const std::unordered_map<std::string, std::optional<MapValue>> want{
        {"k", MapValue{VornValue::from_i64(2), 2, kMapCalcA}},
        {"c", MapValue{VornValue::container(child), 1, kMapCalcA}},
        {"gone", MapValue{std::nullopt, 4, kMapCalcA}}};
    EXPECT_EQ(forward.updated, want) << debug_text(mode);
    EXPECT_EQ(f.reported, std::vector<ContainerID>{child});

    // Backwards past the creation of keys: they come back with nothing at all.
    ASSERT_TRUE(f.calc.start_tracking(f.log, f.empty, mode).has_value());
    for (const ChangeOp& op : c.ops) f.feed(op, kMapCalcA, static_cast<Lamport>(op.counter));
    const MapDelta back = f.finish(DiffMode::Checkout, VersionVector{{kMapCalcA, 5}}, VersionVector{{kMapCalcA, 1}});
    const std::unordered_map<std::string, std::optional<MapValue>> want_back{
        {"k", MapValue{VornValue::from_i64(1), 0, kMapCalcA}}, {"c", std::nullopt}, {"gone", std::nullopt}};
    EXPECT_EQ(back.updated, want_back) << debug_text(mode);
  }
}

}  // namespace
}  // namespace vorn
