/*
 * Creates the state variant that fits a container index and routes diffs to it by visiting that
 * variant. Kinds are decided once, at creation; afterwards the variant's alternative determines
 * which diff type is accepted.
 */
#include "crdt/state/container_state.h"

#include <bit>
#include <cstring>

#include "crdt/common/fault.h"

namespace vorn {

AnyContainerState create_container_state(ContainerIdx idx, PeerID peer, const TextStateMaker& make_text) {
  // Tested before the switch because 6 << 27 is 0x30000000, the first index past the limit. What
  // reaches the default case is therefore kind 5, the counter.
  if (idx.raw > 0x2FFFFFFFu) return UnknownState{idx};
  // These codes are not the variant's tags: code 0 makes a map, whose tag is 2.
  switch (idx.kind_code()) {
    case 0: return std::make_unique<MapState>(idx);
    case 1: return std::make_unique<ListState>(idx);
    case 2:
      check(static_cast<bool>(make_text), "a text container without a text state maker");
      return make_text();
    case 3: return std::make_unique<TreeState>(idx, peer);
    case 4: return std::make_unique<MovableListState>(idx);
    default: return CounterState{idx, 0.0};
  }
}

bool has_unknown_kind_container(const std::unordered_set<ContainerIdx>& containers) {
  for (ContainerIdx idx : containers)
    if (idx.raw > 0x2FFFFFFFu) return true;
  return false;
}

Result<CounterState> decode_counter_value(ContainerIdx idx, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return CounterState{idx, 0.0};
  if (bytes.size() != 8) return decode_error("Decode counter value failed");
  std::uint64_t bits = 0;
  // Byte i lands at bit 8 * i, so the result does not depend on the host's byte order.
  for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(bytes[static_cast<std::size_t>(i)]) << (8 * i);
  return CounterState{idx, std::bit_cast<double>(bits)};
}

namespace {

// Holds references to the caller's diff and id, so it must not outlive the visit. `want` checks
// the diff's type before an overload touches the state.
struct ApplyByKind {
  InternalDiff& diff;
  DiffApplyMode mode;
  const ContainerID& self;

  template <class D>
  D& want() {
    auto* d = std::get_if<D>(&diff);
    check(d != nullptr, "a diff of another kind than its container's state");
    return *d;
  }
  Status operator()(std::unique_ptr<ListState>& s) {
    s->apply_diff(std::move(want<ListDiff>()));
    return {};
  }
  Status operator()(std::unique_ptr<MovableListState>& s) {
    s->apply_diff(std::move(want<MovableListInnerDelta>()), mode);
    return {};
  }
  Status operator()(std::unique_ptr<MapState>& s) {
    s->apply_diff(std::move(want<MapDelta>()), mode, self);
    return {};
  }
  // std::visit needs an overload for each alternative, so the text state has one that faults.
  Status operator()(std::shared_ptr<RichtextState>&) { fault("text diffs are applied by the text state"); }
  Status operator()(std::unique_ptr<TreeState>& s) { return s->apply_diff(want<TreeDelta>(), mode); }
  Status operator()(CounterState& s) {
    s.value += want<CounterDiff>().increment;
    return {};
  }
  Status operator()(UnknownState&) {
    (void)want<UnknownDiff>();
    return {};
  }
};

}  // namespace

Status apply_diff_by_kind(AnyContainerState& state, InternalDiff diff, DiffApplyMode mode, const ContainerID& self) {
  return std::visit(ApplyByKind{diff, mode, self}, state);
}

}  // namespace vorn
