// Snapshots that carry less than the whole history: a shallow snapshot (history from a start
// version up to the latest, the states at the start, the latest states when many operations
// follow), a state-only snapshot (the state at a version with as little history as possible) and
// a snapshot at an earlier version (the whole history up to it and its state). Each may move the
// document to other versions on the way and always moves it back: the document ends at the
// version it stood at, attached or detached as before, and subscribers see no event of it.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "crdt/common/error.h"
#include "crdt/doc/shallow_fast_path.h"
#include "crdt/encoding/export_header.h"
#include "crdt/version/frontiers.h"

namespace vorn {

class VornDoc;

// How the states at the start were found: the document's own stored root states, a checkout
// of the document to the start and back, or a replay of the start version into a fresh
// document (only when many operations follow a small start).
enum class RootStatesFrom : std::uint8_t { StoredRoot, Checkout, Replay };

// The sections of a shallow snapshot whose history starts where `requested` and the latest
// version meet, with the start it chose.
struct TrimmedSnapshot {
  SnapshotSections sections;
  Frontiers start;
  RootStatesFrom root_from = RootStatesFrom::Checkout;
};
// Which ways `build_shallow_snapshot` may take; tests narrow them to compare the ways.
struct ShallowWays {
  bool allow_replay = true;
  std::uint64_t replay_budget = kFastPathBudget;
};
std::expected<TrimmedSnapshot, VornEncodeError> build_shallow_snapshot(VornDoc& doc, const Frontiers& requested,
                                                                       const ShallowWays& ways = {});

// The sections of a state-only snapshot at `requested`, with the start it chose.
std::expected<TrimmedSnapshot, VornEncodeError> build_state_only_snapshot(VornDoc& doc, const Frontiers& requested);

// The sections of a whole-history snapshot at `requested`, with an empty shallow-root section.
std::expected<SnapshotSections, VornEncodeError> build_snapshot_at(VornDoc& doc, const Frontiers& requested);

}  // namespace vorn
