// One state per container, of the kind the container was made with: the kind is read from the
// top bits of its `ContainerIdx`, an empty state is made when the container is first touched,
// and every diff reaches its state through one dispatch by kind. Counter and unknown states are
// small enough to live here; the text state is made by the text code through `TextStateMaker`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <unordered_set>
#include <variant>

#include "crdt/arena/container_idx.h"
#include "crdt/common/error.h"
#include "crdt/state/internal_diff.h"
#include "crdt/state/list_state.h"
#include "crdt/state/map_state.h"
#include "crdt/state/movable_list_state.h"
#include "crdt/state/tree_state.h"

namespace vorn {

class RichtextState;

struct CounterState {
  ContainerIdx idx;
  double value = 0;
};
// A container of a kind this version does not know; its content is not interpreted.
struct UnknownState {
  ContainerIdx idx;
};

// In the order of the kinds' tags: List 0, MovableList 1, Map 2, Richtext 3, Tree 4, Counter 5,
// Unknown 6.
using AnyContainerState = std::variant<std::unique_ptr<ListState>, std::unique_ptr<MovableListState>,
                                       std::unique_ptr<MapState>, std::shared_ptr<RichtextState>,
                                       std::unique_ptr<TreeState>, CounterState, UnknownState>;

// Makes an empty text state that appends to the document's shared text arena.
using TextStateMaker = std::function<std::shared_ptr<RichtextState>()>;

// An index above 0x2FFFFFFF names a kind this version does not know.
AnyContainerState create_container_state(ContainerIdx idx, PeerID peer, const TextStateMaker& make_text);

// Whether any of the containers is of a kind this version does not know (an index above
// 0x2FFFFFFF); exports that must carry every state refuse such documents.
bool has_unknown_kind_container(const std::unordered_set<ContainerIdx>& containers);

// Exactly 8 bytes (a little-endian double) or none (0.0).
Result<CounterState> decode_counter_value(ContainerIdx idx, std::span<const std::uint8_t> bytes);

// Hands the diff to the state's own code. A diff of another kind than the state's is a fault;
// text diffs are the text state's and do not come through here.
Status apply_diff_by_kind(AnyContainerState& state, InternalDiff diff, DiffApplyMode mode, const ContainerID& self);

}  // namespace vorn
