// Reads arbitrary bytes as an exported change store holding a root tree named "tree" and walks
// the tree's history record between versions: from nothing to the heads and back, and between
// each head and the heads, through one record kept from walk to walk. History whose change graph
// cannot be loaded is passed over; what loads must give diffs or errors, never a fault.
#include <cstddef>
#include <cstdint>

#include "crdt/common/fault.h"
#include "crdt/diff/tree_calculator.h"
#include "crdt/oplog/op_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn;
  OpLog log;
  auto tree = log.arena().register_container(ContainerID::root("tree", {ContainerKind::Tree}));
  if (!tree) return 0;
  const auto opened =
      guard_entry([&] { return log.import_history(Bytes::copy(std::span<const std::uint8_t>(data, size))); });
  if (!opened) return 0;
  VornDag& dag = log.dag();
  const VersionVector all = dag.vv();
  const Frontiers heads = dag.frontiers();
  for (const auto& [peer, end] : all.entries()) {
    if (!guard_entry([&]() -> Status { return dag.ensure_loaded(ID{peer, 0}); })) return 0;
  }
  const VersionVector none;
  const Frontiers no_heads;
  (void)tree_diff_from_history(log, *tree, none, no_heads, all, heads);
  for (const ID& head : heads.ids()) {
    const Frontiers one(head);
    auto one_vv = dag.frontiers_to_vv(one);
    if (!one_vv || !*one_vv) continue;
    (void)tree_diff_from_history(log, *tree, all, heads, **one_vv, one);
    (void)tree_diff_from_history(log, *tree, **one_vv, one, all, heads);
  }
  (void)tree_diff_from_history(log, *tree, all, heads, none, no_heads);
  return 0;
}
