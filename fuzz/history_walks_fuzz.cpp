// Reads arbitrary bytes as an exported change store and walks the history they describe: where
// the stored start and the heads meet, and each head with the others, the walk between those
// versions stepped to its end in both directions, the containers touched between them, and the
// diff calculation that replays the changes between them.
// Damaged or inconsistent history must come back as errors: no fault, no endless walk.
#include <cstddef>
#include <cstdint>

#include "crdt/common/fault.h"
#include "crdt/diff/diff_driver.h"
#include "crdt/oplog/op_log.h"

namespace {

using namespace vorn;

void walk_between(OpLog& log, const VersionVector& from_vv, const Frontiers& from, const VersionVector& to_vv,
                  const Frontiers& to) {
  (void)guard_entry([&]() -> Status {
    auto walk = log.walk_from_common_ancestors(from_vv, from, to_vv, to);
    if (!walk) return fail(walk.error());
    for (auto step = walk->walk.current; step; step = walk->walk.nodes.next()) {
    }
    return {};
  });
  (void)guard_entry([&] { return log.containers_touched_between(from_vv, to_vv); });
  for (const auto retain : {DiffCalculator::RetainMode::Once, DiffCalculator::RetainMode::Keep}) {
    DiffCalculator calc(retain);
    (void)guard_entry([&] { return calc.calc_diff(log, from_vv, from, to_vv, to); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  OpLog log;
  const auto opened = guard_entry([&] { return log.import_history(Bytes::copy(std::span<const std::uint8_t>(data, size))); });
  if (!opened) return 0;
  VornDag& dag = log.dag();
  const VersionVector all = dag.vv();
  const Frontiers heads = dag.frontiers();
  const Frontiers start = dag.shallow_root_frontiers();
  const VersionVector start_vv = dag.shallow_root_vv().to_vv();
  (void)guard_entry([&] { return dag.find_common_ancestors(start, heads); });
  walk_between(log, start_vv, start, all, heads);
  walk_between(log, all, heads, start_vv, start);
  for (const ID& head : heads.ids()) {
    const Frontiers one(head);
    auto one_vv = guard_entry([&] { return dag.frontiers_to_vv(one); });
    if (!one_vv || !*one_vv) continue;
    (void)guard_entry([&] { return dag.find_common_dominator(one, heads); });
    walk_between(log, **one_vv, one, all, heads);
  }
  return 0;
}
