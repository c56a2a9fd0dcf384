// The transaction frames of the sync engine and the automation runs, as typed helpers over the
// Engine's three frames: read_txn (a deferred read on the reader), write_txn (an immediate write
// on the writer, committed when the body succeeds) and write_group (a whole change group through
// the one write path, see write/batch_write.h). A change-group body whose group may end without
// a log line sets OpenWrite::accepts_no_lines; otherwise such a group is refused with "Nothing to
// write.".
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/schema/error.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace tw::core::sync {

// What a change-group body gave back, with the group it wrote (its id, row changes and seqs).
template <class T>
struct GroupResult {
  T value;
  ApplyOutcome group;
};

// Runs `body(OpenWrite&) -> Result<T>` as one change group for `actor` with the log origin
// `origin` ("sync", "automation" or none).
template <class T, class F>
Result<GroupResult<T>> write_group_with(Engine& engine, const Actor& actor, std::optional<std::string> origin,
                                        F&& body) {
  std::optional<T> value;
  auto group = engine.write_group(actor, std::move(origin), [&](OpenWrite& write) -> Result<void> {
    auto out = body(write);
    if (!out) return std::unexpected(std::move(out.error()));
    value = std::move(*out);
    return {};
  });
  if (!group) return std::unexpected(std::move(group.error()));
  return GroupResult<T>{std::move(*value), std::move(*group)};
}

}  // namespace tw::core::sync
