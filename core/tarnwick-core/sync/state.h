// The small typed readers and writers of the sync engine's tables: the key/value store
// main.sync_state, the peers, tombstones, item places, own peer pairs and mass-delete pauses.
// Every operation runs on the connection of the caller's transaction and expects the sync tables
// to exist (see tables.h), unless it says otherwise; SQLite failures are storage errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/sync_state_keys.h"
#include "core/tarnwick-core/sync/tables.h"

namespace tw::core {
struct Command;
}

namespace tw::core::sync {

// One row of main.sync_peer: the newest line of a device taken in (for this device: made).
struct PeerRow {
  int64_t n = 0;
  std::string hash;
  std::optional<std::string> key;
  bool operator==(const PeerRow&) const = default;
};

// One open mass-delete pause of main.sync_pause.
struct PauseRow {
  std::string device;
  int64_t from_n = 0;
  int64_t to_n = 0;
  int64_t entries = 0;
  std::string detail;
  bool operator==(const PauseRow&) const = default;
};

// One (device, n) row of a statement whose first two columns are those.
SqlResult<std::pair<std::string, int64_t>> device_and_n(const Row& row);

// The text of `key` in main.sync_state, or none.
Result<std::optional<std::string>> sync_state_get(Connection& conn, SyncStateKey key);
// The value of `key` read as an unsigned decimal (see parse_state_number); 0 when absent.
Result<uint64_t> sync_state_get_number(Connection& conn, SyncStateKey key);
// An optional "+", then one or more digits, nothing else, within 64 bits; anything else is 0.
uint64_t parse_state_number(std::string_view text);
// Stores `value` under `key`, replacing what was there.
Result<void> sync_state_set(Connection& conn, SyncStateKey key, std::string_view value);
// Removes `key`; an absent key changes nothing.
Result<void> sync_state_delete(Connection& conn, SyncStateKey key);

// The sync base id, only when the sync tables exist and "enabled" is exactly "1" (the base
// itself may be absent). Safe before the tables exist.
Result<std::optional<std::string>> sync_enabled_base(Connection& conn);

Result<std::optional<PeerRow>> sync_peer_get(Connection& conn, std::string_view device);
// Sets the device's newest line; an existing row keeps its `key`.
Result<void> sync_peer_set(Connection& conn, std::string_view device, int64_t n, std::string_view hash);
// Every other device with at least one line, as (device, n).
Result<std::vector<std::pair<std::string, int64_t>>> sync_peers_with_lines(Connection& conn, std::string_view device);

// The clock of the tomb of (tbl, key), or none.
Result<std::optional<std::string>> sync_tomb_hlc(Connection& conn, std::string_view tbl, std::string_view key);
// Records a tomb; an existing tomb keeps the later clock (text order), so it never goes back.
Result<void> sync_tomb_put(Connection& conn, std::string_view tbl, std::string_view key, std::string_view hlc);

// The stored place of an item, or none when it has no row.
Result<std::optional<SyncPlace>> sync_where_get(Connection& conn, SyncItemKind kind, std::string_view id);
// The same by the kind's text, for callers that carry it as text ("attachment", ...).
Result<std::optional<SyncPlace>> sync_where_get(Connection& conn, std::string_view kind, std::string_view id);

// Adds the pair (device, peer); an existing pair keeps its `sent`.
Result<void> sync_own_peer_add(Connection& conn, std::string_view device, std::string_view peer, bool sent);

// The open mass-delete pauses, ordered by device id.
Result<std::vector<PauseRow>> sync_pause_list(Connection& conn);

// Whether moving the entry into `collection_id` would make it less private: (current, new)
// when the new place is lower than the current one, else none; none too before the sync tables
// exist. Safe before the tables exist.
Result<std::optional<std::pair<SyncPlace, SyncPlace>>> entry_place_after_move(Connection& conn,
                                                                              std::string_view entry_id,
                                                                              std::string_view collection_id);

// The command recorded in the log lines the sync engine writes on its own account: setRowTimes of
// the tag "sync" without times; their row changes carry what changed.
Command sync_placeholder_command();

}  // namespace tw::core::sync
