// The quick way to the root states of a shallow snapshot: when many operations follow the start
// and the start version itself is small, its operations are replayed into a fresh document and
// the root states are read there, instead of checking the exported document out to the start
// and back. Both ways give the same bytes; this one is taken only when the replay is cheap by
// operation counts and by an estimate of the start version's content.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "crdt/common/error.h"
#include "crdt/common/ids.h"
#include "crdt/common/value.h"
#include "crdt/state/shallow_snapshot.h"
#include "crdt/version/version_vector.h"

namespace vorn {

class OpLog;
class VornDoc;
struct ChangeOp;

// At least this many operations must follow the start.
inline constexpr std::uint64_t kFastPathMinOpsAfter = 65'536;
// The start version may hold at most this many operations, and at most this many times as many
// as follow it.
inline constexpr std::uint64_t kFastPathMaxOpsBefore = 1'000'000;
inline constexpr std::uint64_t kFastPathOpsRatio = 16;
// The estimated content of the start version may not exceed this many bytes (32 MiB).
inline constexpr std::uint64_t kFastPathBudget = 33'554'432;
// What every value, operation and nested entry counts at least in the estimates.
inline constexpr std::uint64_t kEstimateUnit = 16;

// The size a value is estimated to take, measured against `budget`: a value that does not fit
// only needs to be seen to exceed it, so the walk over lists and maps stops once it does, and a
// budget below the unit gives budget + 1 at once. Sums saturate.
std::uint64_t estimate_value_size(const VornValue& v, std::uint64_t budget);

// What the choice between the two ways looks at.
struct FastPathCounts {
  bool at_latest = false;     // the document's state stands at the latest version
  bool shallow_log = false;   // the history already starts at a shallow root
  std::uint64_t ops_before = 0;  // operations in the start version
  std::uint64_t ops_after = 0;   // operations after it
};
bool fast_path_counts_allow(const FastPathCounts& counts);

// The ids of every operation of `start_version`: (p, 0, start_version[p]) for each peer with
// operations.
std::vector<IdSpan> start_version_spans(const VersionVector& start_version);

// The budget cost of `op` when `total` has been spent of `budget`: the unit, `root_name_len`
// (the name length of the root container it acts on, 0 for other containers), and its content's
// estimated size measured against what is left.
std::uint64_t fast_path_op_cost(const ChangeOp& op, std::uint64_t root_name_len, std::uint64_t total,
                                std::uint64_t budget);

// Whether the operations inside `spans` (and the commit messages of their changes) stay within
// `budget`; the walk gives up as soon as they cannot. It gives up too at an operation that
// creates a child container (a replay into a blank document does not keep such a child's
// content), and at a change whose operations cannot be read (the slower way reports damage on
// its own). The caller holds the op-log lock.
bool start_version_within_budget(OpLog& log, std::span<const IdSpan> spans, std::uint64_t budget);

// The root states of `source` at the version of `start_ops` (an updates blob of every operation
// of it), rebuilt in a fresh document configured like `source` and holding a slot for every
// container `source` holds, so that the states come out as a checkout of `source` would leave
// them.
std::expected<RootStates, VornEncodeError> root_states_by_replay(VornDoc& source,
                                                                  std::span<const std::uint8_t> start_ops);

}  // namespace vorn
