// The whole synced state of the account as one snapshot body: every row of the synced tables
// (documents with their whole CRDT history), the tombstones, every device's line cursor and CRDT
// peer ids. Rows kept on this device are left out; rows that live end to end travel sealed,
// grouped per unit, in the body's appended "e2e" member (the account unit first).
//
// Everything here runs on the writer connection inside the caller's transaction and writes
// nothing: the op builders are called so that no sync_doc record changes and no op carries pc.
// Every table name reaches SQL only through synced_tables.h's sql_name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/snapshot_e2e.h"
#include "core/tarnwick-core/sync/snapshot_records.h"
#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::core {
class E2eState;
}

namespace tw::core::sync {

// The built body and its exact JSON text (the compact body, then the "e2e" member when a sealed
// section was made). The text is what gets hashed and signed.
struct SnapshotBuild {
  SnapshotBody body;
  std::string text;
};

// Everything of the snapshot before sealing: the plain body (v 1) and the end-to-end groups, the
// account unit first when a key record is stored, the others by unit kind (collection, entry,
// chat), each kind in the order its first row was met; attachment puts in a group carry their
// file's seal.
struct SnapshotContent {
  SnapshotBody body;
  std::vector<SnapshotPiece> pieces;
};
Result<SnapshotContent> collect_snapshot_content(Connection& conn, std::string_view device, std::string_view base,
                                                 uint64_t seq, int64_t now_ms);

// The snapshot of this device's state at box position `seq` for `base`, built at `now_ms`.
// `e2e` gives the key store and cache the sealing step opens the key ring with. v is 2 when a
// sealed section was appended, else 1. Errors of any step end the building (the end-to-end key
// ring being locked while rows are to be sealed is notAllowed).
Result<SnapshotBuild> build_sync_record(Connection& conn, std::string_view device, std::string_view base,
                                        uint64_t seq, E2eState& e2e, int64_t now_ms);

// The same text as build_sync_record's, with the plain ops written into it as each row is read
// instead of held in a body beside it.
Result<std::string> build_sync_text(Connection& conn, std::string_view device, std::string_view base, uint64_t seq,
                                    E2eState& e2e, int64_t now_ms);

// The sync keys of every row of one synced table, in text order, read through the joined views
// of the plain and the locked file; an unknown table name gives an empty list.
Result<std::vector<std::string>> table_keys(Connection& conn, std::string_view table);

// Every tombstone, ordered by table then key.
Result<std::vector<Tomb>> sync_tomb_list(Connection& conn);

// A CRDT peer id a device announced.
struct OwnPeer {
  std::string device;
  std::string peer;
  bool operator==(const OwnPeer&) const = default;
};
// Every (device, peer) pair, ordered by device then peer.
Result<std::vector<OwnPeer>> sync_own_peer_list(Connection& conn);

// Appends the member `name` (a plain key, written as it stands) with the JSON text `raw_value`
// before the closing brace of `object_text` (no comma inside an empty object); a text not ending
// in "}" gets the member and a "}".
void append_json_member(std::string& object_text, std::string_view name, std::string_view raw_value);

}  // namespace tw::core::sync
