// Applying the parts of a snapshot's end-to-end section that waited for their keys and have now
// been opened (sync/held_parts.h): their ops go through the one op apply of a pulled line, their
// tombstones through the remote delete, so a held part ends as if it had come in the clear.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/sync/apply/pull_context.h"
#include "core/tarnwick-core/sync/snapshot_part.h"

namespace tw::core::sync {

// A part that could not be applied: its position among the parts given and why.
struct UnappliedPart {
  uint64_t position = 0;
  std::string text;
  bool operator==(const UnappliedPart&) const = default;
};

// Applies each part in order under a savepoint of its own on the context's writer: every op,
// then every tombstone. A part whose apply fails is rolled back alone and comes back with the
// failure's text; the rest go on. Changed and unchanged ops count in the context's report.
// Only a failure to set or release a savepoint is returned as an error.
Result<std::vector<UnappliedPart>> apply_opened_parts(PullApplyContext& context, std::span<const Part> parts);

}  // namespace tw::core::sync
