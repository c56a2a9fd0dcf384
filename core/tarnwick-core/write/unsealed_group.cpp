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
namespace {

// Refuses a write without the locked key while a cut-off group may be waiting to be taken back.
EngineError cut_off_group_needs_key(std::string_view locked_off) {
  const std::string why = locked_off.empty() ? std::string("Locked items are not available.")
                                             : fmt::format("Locked items are not available: {}", locked_off);
  return EngineError::make(
      ErrorCode::NotAllowed,
      fmt::format("An earlier change stopped between main.sqlite and locked.sqlite, and only the locked key can "
                  "settle it, so nothing can be written now. {}",
                  why),
      "Open the data once with its locked key (the keychain, locked.key or TW_LOCKED_KEY) to take that change "
      "back; reading works meanwhile.");
}

}  // namespace

Result<std::optional<std::string>> take_back_unsealed_group(Connection& conn, const std::string& device_id,
                                                            uint64_t crdt_peer, std::string_view locked_off) {
  auto attached = locked_attached(conn);
  if (!attached) return std::unexpected(std::move(attached.error()));
  if (!*attached) {
    auto kept = seal_record_kept(conn);
    if (!kept) return std::unexpected(std::move(kept.error()));
    if (*kept) return std::unexpected(cut_off_group_needs_key(locked_off));
    return std::optional<std::string>();
  }
  auto group = unsealed_group(conn);
  if (!group) return group;
  if (!*group) {
    // Every group is whole: what an earlier seal kept in main.sqlite is needed no more, and may
    // describe rows that have since moved to locked.sqlite.
    if (auto r = forget_sealed_main_parts(conn); !r) return std::unexpected(std::move(r.error()));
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
  if (writer->locked_lines > 0 || writer->wrote_locked) {
    // Its main rows are taken back now: the record keeps none, only the mark that the group is
    // not known whole until this commit reached both files.
    if (auto r = seal_group(conn, **group, {}); !r) return std::unexpected(std::move(r.error()));
  } else if (auto r = settle_group_seal(conn); !r) {
    return std::unexpected(std::move(r.error()));
  }
  fmt::print(stderr, "tarnwick: change group {} stopped before locked.sqlite took its part; its part in main.sqlite was taken back.\n",
             **group);
  return group;
}

Result<bool> settle_before_write(Connection& conn, const std::string& device_id, uint64_t crdt_peer,
                                 std::string_view locked_off) {
  auto group = take_back_unsealed_group(conn, device_id, crdt_peer, locked_off);
  if (!group) {
    (void)conn.execute_batch("ROLLBACK");
    return std::unexpected(std::move(group.error()));
  }
  if (!*group) return false;
  // The take-back commits on its own: the write's own group, should it be cut off in turn, is
  // then taken back alone, and a take-back cut off is found again by its own mark.
  if (auto r = conn.execute_batch("COMMIT"); !r) {
    if (conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
    return std::unexpected(map_sqlite_error(std::move(r.error())));
  }
  // Both files took it: its record goes. Should that fail, the next write with the key drops it.
  (void)forget_sealed_main_parts(conn);
  if (auto r = conn.execute_batch("BEGIN IMMEDIATE"); !r) {
    return std::unexpected(EngineError::make(ErrorCode::Storage, fmt::format("Could not start a write: {}.", r.error().text),
                                             "Another Tarnwick process holds the file for too long; try again."));
  }
  return true;
}

void take_back_unsealed_group_now(Connection& conn, const std::string& device_id, uint64_t crdt_peer) {
  bool took = false;
  auto done = in_immediate_transaction(conn, [&]() -> Result<void> {
    auto r = take_back_unsealed_group(conn, device_id, crdt_peer);
    if (!r) return std::unexpected(std::move(r.error()));
    took = r->has_value();
    return {};
  });
  if (!done) {
    fmt::print(stderr, "tarnwick: could not take back a change group cut off before locked.sqlite: {}\n",
               done.error().text());
    return;
  }
  if (took) (void)forget_sealed_main_parts(conn);
}

}  // namespace tw::core
