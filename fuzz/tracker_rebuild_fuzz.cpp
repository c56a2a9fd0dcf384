// Reads arbitrary bytes as an exported change store and rebuilds, for every list and text the
// history touches, the merge tracker from its history, then asks the list and text calculators
// for the diffs between the stored start and the heads in both directions, and feeds each text's
// operations to a linear calculator. Damaged or inconsistent history must come back as errors:
// the calculators' own calls are not guarded here, so a fault stops the run.
#include <cstddef>
#include <cstdint>

#include "crdt/common/fault.h"
#include "crdt/diff/list_calculator.h"
#include "crdt/diff/richtext_calculator.h"
#include "crdt/oplog/op_log.h"

namespace {

using namespace vorn;

void diff_both_ways(ContainerDiffCalculator& calc, OpLog& log, ContainerIdx idx, const VersionVector& a,
                    const Frontiers& af, const VersionVector& b, const Frontiers& bf) {
  for (int way = 0; way < 2; ++way) {
    const VersionVector& from = way ? b : a;
    const VersionVector& to = way ? a : b;
    if (!calc.start_tracking(log, from, DiffMode::Checkout)) continue;
    calc.mark_for_rebuild();
    (void)calc.calculate_diff(idx, log, DiffCalcVersionInfo{from, to, way ? bf : af, way ? af : bf, from, false},
                              [&](const ContainerID& id) { return log.arena().register_container(id); });
    calc.finish_calculation();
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
  const VersionVector start = dag.shallow_root_vv().to_vv();
  const Frontiers start_heads = dag.shallow_root_frontiers();
  auto touched = guard_entry([&] { return log.containers_touched_between(all, start); });
  if (!touched) return 0;
  for (const ContainerIdx idx : *touched) {
    switch (idx.container_type().kind) {
      case ContainerKind::List: {
        (void)rebuild_list_tracker(idx, log, all);
        ListDiffCalculator calc;
        diff_both_ways(calc, log, idx, start, start_heads, all, heads);
        break;
      }
      case ContainerKind::Text: {
        (void)rebuild_richtext_tracker(idx, log, all);
        RichtextDiffCalculator calc;
        diff_both_ways(calc, log, idx, start, start_heads, all, heads);
        RichtextDiffCalculator linear;
        if (!linear.start_tracking(log, start, DiffMode::Linear)) break;
        (void)replay_container_history(idx, log, all, [&](VersionVector&, const RichOp& op) { return linear.apply_change(log, op, nullptr); });
        (void)linear.calculate_diff(idx, log, DiffCalcVersionInfo{start, all, start_heads, heads, start, false}, nullptr);
        break;
      }
      default:
        break;
    }
  }
  return 0;
}
