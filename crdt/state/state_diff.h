// The unit in which applied changes travel from the diff calculation into the document state and
// on to events: a batch of per-container entries with the origin and trigger of the change and
// the version it leads to. An entry's payload starts in the internal form the container states
// take and leaves the state in the event form (`EventDiff`) when events are wanted.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "crdt/arena/container_idx.h"
#include "crdt/btree/instances.h"
#include "crdt/common/internal_string.h"
#include "crdt/state/event_diff.h"
#include "crdt/state/internal_diff.h"
#include "crdt/version/frontiers.h"

namespace vorn {

enum class EventTrigger : std::uint8_t { Local = 0, Import = 1, Checkout = 2 };

// An internal diff of a Text container; the other kinds' internal diffs are `InternalDiff`s.
struct TextInternalDiff {
  RichtextDeltaRope delta;
};

// None (nothing computed), an internal diff, or the event form.
using DiffPayload = std::variant<std::monostate, InternalDiff, TextInternalDiff, EventDiff>;

struct StateDiffEntry {
  ContainerIdx idx{};
  DiffPayload payload{};
  // For a container brought back with its whole content: what the same batch changed in it. An
  // empty optional inside means present but empty.
  std::optional<std::optional<EventDiff>> incremental{};
  bool revival = false;
  DiffApplyMode mode = DiffApplyMode::Import;
};

struct StateDiffBatch {
  InternalString origin;
  EventTrigger trigger = EventTrigger::Import;
  std::vector<StateDiffEntry> diffs;
  Frontiers new_version;
};

// The event form of one container's diff, or none when it changes nothing worth reporting. A
// resolved diff already in `cached` is returned as a copy; otherwise the entry must hold its
// event form (the state converts every diff it reports; anything else is a fault). A counter
// diff counts as empty only when its bits are all zero, so −0.0 is reported.
std::optional<EventDiff> resolve_event_diff(const std::optional<EventDiff>& cached, const StateDiffEntry& entry);

}  // namespace vorn
