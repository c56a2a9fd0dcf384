// Turning stored state into the ops a device sends to its other devices: one row of a synced
// table becomes a put (its JSON form, its field clocks and the creation clocks of the units it
// belongs to), the CRDT changes of one document a doc op, and this device's new CRDT peer ids a
// peer op. Also the lookups the apply side shares: a row's JSON form and creation clock by sync
// key, and a document's sync record.
//
// Every function runs on the writer connection inside the caller's transaction and savepoint;
// they read the data tables and write only main.sync_doc and main.sync_own_peer. A malformed
// key, a table outside the synced list (synced_tables.h) or a missing row is no error: the
// builder gives none and the caller sends nothing for it. Storage failures are storage errors, a
// row that cannot be written as JSON the internal stored-JSON error, and the CRDT engine's
// failures its internal errors; writes made before an error stay for the caller to roll back.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/model/sync_op.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core::sync {

// Field name of a row's JSON form (or "_created") to the clock at which it last changed.
using FieldClocks = std::map<std::string, std::string, std::less<>>;

// The row's JSON form (its row type's value form, with "hlc"; never field_hlc_json, and for a
// document the Markdown without its CRDT state), or none for an unknown table, a malformed key
// or a missing row. A value_member key needs four pieces with a known kind; a two-part key
// splits at its first ':' (a key without one looks up an empty second id).
Result<std::optional<json::Value>> load_row_json(Connection& conn, std::string_view table, std::string_view key);

// The row's creation clock: "_created" of its field clocks for the tables that keep them (the
// empty text when those do not parse or lack it), the empty text for the other tables; none when
// the row is missing.
Result<std::optional<std::string>> row_created_hlc(Connection& conn, std::string_view table, std::string_view key);

// The row's field clocks; an empty map for a missing row, unreadable clocks or a table that
// keeps none.
Result<FieldClocks> row_field_clocks(Connection& conn, std::string_view table, std::string_view key);

// The creation clocks of the units the row belongs to, in the units' order (a missing unit gives
// the empty text), or none when its table has no units. `row` is the row's JSON form.
Result<std::optional<std::vector<std::string>>> units_created_clocks(Connection& conn, std::string_view table,
                                                                      std::string_view key, const json::Value& row);

// The put of the row: fh for the tables with field clocks (possibly empty), pc when `with_pc`
// and the table has units. None when the row is missing.
Result<std::optional<SyncPut>> build_put_op(Connection& conn, std::string_view table, std::string_view key,
                                            bool with_pc);

// How a caller wants a document op built.
struct DocOpRequest {
  bool full = false;         // every change, whatever was sent before
  std::string new_inc;       // the incarnation to name when the document has no sync record
  bool with_pc = false;      // carry the creation clocks of the entry and the property
  bool remember = false;     // record the sent version in main.sync_doc
};

// The doc op of the document keyed "entryId:propertyId": the changes after the version last
// sent (all of them when `full`, without a record, or when the stored version is NULL or does not
// decode), or none when the key has no ':', the document is missing, or (unless `full`) nothing
// changed since the version last sent. A document without CRDT state is sent as a fresh state holding its
// Markdown, made by the peer `document_key_peer` (nothing is stored for it).
Result<std::optional<SyncDoc>> build_doc_op(Connection& conn, std::string_view key, const DocOpRequest& request);

// The incarnation a document without a sync record is sent under: the clock of the latest
// removal of the document known here, or the empty text when none is. Devices that saw the same
// past name the same incarnation, so bodies begun apart on several of them merge, while a body
// made anew after a removal still replaces the one the removal ended.
Result<std::string> document_fresh_incarnation(Connection& conn, std::string_view key);

// The CRDT peer id with which every device builds the same state for a document that has none:
// the first 15 hexadecimal digits of the SHA-256 of the key text, with the lowest bit set.
uint64_t document_key_peer(std::string_view key);

// A document's sync record: the incarnation last sent and the version vector bytes (NULL kept
// as none).
struct SyncDocRecord {
  std::string inc;
  std::optional<Blob> vv;
  bool operator==(const SyncDocRecord&) const = default;
};
Result<std::optional<SyncDocRecord>> sync_doc_get(Connection& conn, std::string_view entry_id,
                                                  std::string_view property_id);
Result<std::optional<std::string>> sync_doc_inc(Connection& conn, std::string_view entry_id,
                                                std::string_view property_id);

// Notes `new_peer` (when given) as a peer id of `device` not yet announced, then gives the peer
// op of every such id in text order and marks them announced; none when there is none.
Result<std::optional<SyncPeer>> build_peer_op(Connection& conn, std::string_view device,
                                              std::optional<uint64_t> new_peer);

// Column 0 of every row of the one statement `sql` (one of the caller's fixed texts), with
// `param` bound as ?1 when given. A column that is not text is a storage error.
Result<std::vector<std::string>> query_texts(Connection& conn, std::string_view sql,
                                             std::optional<std::string_view> param = std::nullopt);

}  // namespace tw::core::sync
