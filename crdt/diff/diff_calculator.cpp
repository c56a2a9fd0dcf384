/*
 * Holds what the container calculators share: feeding a run of operations, testing a diff for
 * emptiness, choosing a calculator kind, and text forms for debugging. By default a run is split
 * here, each operation being wrapped without a copy and passed to the calculator's own
 * apply_change. Nothing here keeps state between calls.
 */
#include "crdt/diff/diff_calculator.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "crdt/change/change.h"
#include "crdt/common/debug_form.h"

namespace vorn {

std::string debug_text(DiffMode mode) {
  switch (mode) {
    case DiffMode::Checkout:
      return "Checkout";
    case DiffMode::Import:
      return "Import";
    case DiffMode::ImportGreaterUpdates:
      return "ImportGreaterUpdates";
    case DiffMode::Linear:
      return "Linear";
  }
  return "Checkout";
}

RichOp RichOp::sliced(ChangeOp op, PeerID peer, std::int64_t timestamp, Lamport lamport) {
  RichOp r;
  // Counted before the move below, which may leave `op` without its content.
  r.end = op.atom_len();
  r.owned_ = std::move(op);
  r.peer = peer;
  r.timestamp = timestamp;
  r.lamport = lamport;
  return r;
}

Status ContainerDiffCalculator::apply_ops(OpLog& oplog, const Change& change, std::span<const ChangeOp> ops,
                                          const VersionVector* version) {
  for (const ChangeOp& op : ops) {
    // Lamports advance with counters inside a change: if it starts at counter 10 with lamport 50,
    // its operation at counter 13 gets 53.
    const auto lamport = static_cast<Lamport>(change.lamport + static_cast<Lamport>(op.counter - change.id.counter));
    if (auto r = apply_change(oplog, RichOp::borrowed(op, change.id.peer, change.timestamp, lamport), version); !r) return r;
    // The version describes the document before the first operation only, so the later ones must
    // not be given it.
    version = nullptr;
  }
  return {};
}

namespace {

// {peer: counter, ..} in ascending peer order, so that equal versions print alike.
std::string version_text(const VersionVector& vv) {
  std::vector<std::pair<PeerID, Counter>> entries(vv.entries().begin(), vv.entries().end());
  std::sort(entries.begin(), entries.end());
  std::string out = "{";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(entries[i].first) + ": " + std::to_string(entries[i].second);
  }
  return out + "}";
}

std::string frontiers_text(const Frontiers& f) {
  std::vector<ID> ids = f.ids();
  std::sort(ids.begin(), ids.end());
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ", ";
    out += to_string(ids[i]);
  }
  return out + "]";
}

}  // namespace

std::string debug_text(const DiffCalcVersionInfo& info) {
  return DebugStruct("DiffCalcVersionInfo")
      .field("from_vv", version_text(info.from_vv))
      .field("to_vv", version_text(info.to_vv))
      .field("from_frontiers", frontiers_text(info.from_frontiers))
      .field("to_frontiers", frontiers_text(info.to_frontiers))
      .field("replay_base_vv", version_text(info.replay_base_vv))
      .field("replay_base_is_critical", info.replay_base_is_critical ? "true" : "false")
      .finish();
}

bool diff_is_empty(const ContainerDiff& diff) {
  if (const auto* text = std::get_if<TextInternalDiff>(&diff)) return text->delta.is_empty();
  return std::visit(
      [](const auto& d) {
        using T = std::decay_t<decltype(d)>;
        // A kind without a branch here counts as empty, so a new diff type with content needs its
        // own. Counter increments of +2 and -2 sum to 0 and make an empty diff.
        if constexpr (std::is_same_v<T, ListDiff>) return d.items.empty();
        else if constexpr (std::is_same_v<T, MovableListInnerDelta>) return d.list.empty() && d.elements.empty();
        else if constexpr (std::is_same_v<T, MapDelta>) return d.updated.empty();
        else if constexpr (std::is_same_v<T, TreeDelta>) return d.diff.empty();
        else if constexpr (std::is_same_v<T, CounterDiff>) return d.increment == 0.0;
        else return true;
      },
      std::get<InternalDiff>(diff));
}

CalculatorKind calculator_kind_of(ContainerIdx idx) {
  const std::uint8_t code = idx.kind_code();
  // The cast relies on CalculatorKind listing its first six kinds in the order of the container
  // kind codes: 4 gives MovableList, while 6 and above give Unknown. Reordering the enum would
  // pick wrong calculators.
  return code <= 5 ? static_cast<CalculatorKind>(code) : CalculatorKind::Unknown;
}

}  // namespace vorn
