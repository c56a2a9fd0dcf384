#include "core/tarnwick-core/write/unsealed_group.h"

#include <fmt/format.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "core/tarnwick-core/locked/group_seal.h"
#include "core/tarnwick-core/locked/side_moves.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/main_database.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/write/document_rows.h"
#include "core/tarnwick-core/write/undo.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core {

Result<std::optional<std::string>> take_back_unsealed_group(Connection& conn, const std::string& device_id,
                                                            uint64_t crdt_peer) {
  auto group = unsealed_group(conn);
  if (!group) return group;
  if (!*group) {
    // Every group is whole: what an earlier seal kept in main.sqlite is needed no more, and may
    // describe rows that have since moved to locked.sqlite. Only a connection that sees
    // locked.sqlite can know the group whole.
    auto attached = locked_attached(conn);
    if (!attached) return std::unexpected(std::move(attached.error()));
    if (*attached) {
      if (auto r = forget_sealed_main_parts(conn); !r) return std::unexpected(std::move(r.error()));
    }
    return group;
  }

  auto main_parts = sealed_main_parts(conn, **group);
  if (!main_parts) {
    // An unreadable copy must not stop every later write: main's own lines are still taken back.
    fmt::print(stderr, "tarnwick: the main rows kept for change group {} could not be read: {}\n", **group,
               main_parts.error().text());
    main_parts = std::vector<LockedLineMainPart>{};
  }
  const Actor person = Actor::user(device_id);
  auto writer = Writer::open(conn, person, std::nullopt, device_id, crdt_peer);
  if (!writer) return std::unexpected(std::move(writer.error()));
  PersonUndoChecks checks;
  // A group whose lines all went to locked.sqlite and changed nothing in main: nothing to undo.
  if (auto r = undo_group(*writer, **group, checks, *main_parts); !r && r.error().code != ErrorCode::NotFound) {
    return std::unexpected(std::move(r.error()));
  }
  if (auto r = reindex_touched_entries(*writer); !r) return std::unexpected(std::move(r.error()));
  // An entry whose access the undo changed back is moved by the next pass over the marks.
  if (!writer->access_changed_entries.empty() || !writer->access_changed_collections.empty()) {
    if (auto r = meta_set(conn, kLockedMovingKey, "1"); !r) return std::unexpected(std::move(r.error()));
  }
  if (auto r = settle_group_seal(conn); !r) return std::unexpected(std::move(r.error()));
  fmt::print(stderr, "tarnwick: change group {} stopped before locked.sqlite took its part; its part in main.sqlite was taken back.\n",
             **group);
  return group;
}

void take_back_unsealed_group_now(Connection& conn, const std::string& device_id, uint64_t crdt_peer) {
  auto done = in_immediate_transaction(conn, [&]() -> Result<void> {
    auto r = take_back_unsealed_group(conn, device_id, crdt_peer);
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
  });
  if (!done) {
    fmt::print(stderr, "tarnwick: could not take back a change group cut off before locked.sqlite: {}\n",
               done.error().text());
  }
}

}  // namespace tw::core
