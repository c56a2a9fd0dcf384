/*
 * Builds the put, document and peer ops from what the database holds at the time of the call, with
 * the row and clock reads they rest on. A table name is first looked up among the synced tables,
 * and an unknown one gives an empty result, not an error. The key text is then split into the ids
 * that the table's read takes, and the typed row becomes JSON. A put op only reads, while a
 * document op may record the version it reached and a peer op marks peers as sent, so those two
 * change what the next call gives.
 */
#include "core/tarnwick-core/sync/ops.h"

#include <charconv>
#include <utility>

#include "core/json/codec.h"
#include "core/tarnwick-core/documents/documents.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/e2e/row_units.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/sha256.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_small.h"
#include "core/tarnwick-core/sync/synced_tables.h"

namespace tw::core::sync {
namespace {

using OptionalRowJson = std::optional<json::Value>;

// Keeps three outcomes apart: a failed read stays an error, a missing row becomes none, and a
// found row becomes JSON. The double dereference takes the value out of the result and then out of
// the optional.
template <class Row>
Result<OptionalRowJson> row_json_of(Result<std::optional<Row>>&& read) {
  if (!read) return fail(std::move(read.error()));
  if (!*read) return OptionalRowJson();
  return OptionalRowJson(row_to_value(**read));
}

// The two ids of a key joined at its first ':'; a key without one is the whole key and an empty
// second id.
std::pair<std::string_view, std::string_view> two_part_key_ids(std::string_view key) {
  // Only the first colon splits, so "a:b:c" gives "a" and "b:c".
  const size_t colon = key.find(':');
  if (colon == std::string_view::npos) return {key, {}};
  return {key.substr(0, colon), key.substr(colon + 1)};
}

// The ids are views into the key that was parsed, so the parts must not outlive that text.
struct MemberKeyParts {
  std::string_view entry_id;
  std::string_view property_id;
  MemberKind kind;
  std::string_view member_id;
};

// entry id : property id : kind : member id, the member id taking the rest of the text.
std::optional<MemberKeyParts> value_member_key_parts(std::string_view key) {
  std::string_view pieces[3];
  std::string_view rest = key;
  // Each pass cuts one piece off the front. For "e1:p1:K:x:y" the pieces are "e1", "p1" and "K",
  // and the rest, "x:y", is the member id with its own colon kept. A key with fewer than three
  // colons has no parts.
  for (std::string_view& piece : pieces) {
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    piece = rest.substr(0, colon);
    rest.remove_prefix(colon + 1);
  }
  const auto kind = member_kind_from_str(pieces[2]);
  if (!kind) return std::nullopt;
  return MemberKeyParts{pieces[0], pieces[1], *kind, rest};
}

// The tables that keep a clock for each field. None sends row_created_hlc to a plain check that
// the row exists, and makes row_field_clocks give no clocks.
std::optional<FieldClockTable> field_clock_table_of(RowTable table) {
  switch (table) {
    case RowTable::Collection: return FieldClockTable::Collection;
    case RowTable::Property: return FieldClockTable::Property;
    case RowTable::Entry: return FieldClockTable::Entry;
    case RowTable::Tag: return FieldClockTable::Tag;
    case RowTable::GlobalCollection: return FieldClockTable::GlobalCollection;
    default: return std::nullopt;
  }
}

// Stored clocks that do not read as an object of texts count as none.
FieldClocks parse_stored_field_clocks(std::string_view text) {
  auto clocks = json::from_text<FieldClocks>(text);
  return clocks ? std::move(*clocks) : FieldClocks{};
}

Result<OptionalRowJson> load_row_json_of(Connection& conn, const SyncedTable& t, std::string_view key) {
  switch (t.table) {
    case RowTable::Collection: return row_json_of(read_collection_row(conn, key));
    case RowTable::Property: return row_json_of(read_property_row(conn, key));
    case RowTable::Entry: return row_json_of(read_entry_row(conn, key));
    case RowTable::Tag: return row_json_of(read_tag_row(conn, key));
    case RowTable::GlobalCollection: return row_json_of(read_global_collection_row(conn, key));
    case RowTable::Setting: return row_json_of(read_setting_row(conn, key));
    case RowTable::Attachment: return row_json_of(read_attachment_row(conn, key));
    case RowTable::Chat: return row_json_of(read_chat_row(conn, key));
    case RowTable::ChatMessage: return row_json_of(read_chat_message_row(conn, key));
    case RowTable::Value: {
      const auto [entry, property] = two_part_key_ids(key);
      return row_json_of(read_value_row(conn, entry, property));
    }
    case RowTable::Document: {
      const auto [entry, property] = two_part_key_ids(key);
      return row_json_of(read_document_row(conn, entry, property));
    }
    case RowTable::PropertyTag: {
      const auto [property, tag] = two_part_key_ids(key);
      return row_json_of(read_property_tag_row(conn, property, tag));
    }
    case RowTable::ValueMember: {
      const auto parts = value_member_key_parts(key);
      // A key that cannot be split, or that names an unknown kind, counts as a missing row and not
      // as an error.
      if (!parts) return OptionalRowJson();
      return row_json_of(read_value_member_row(conn, parts->entry_id, parts->property_id, parts->kind, parts->member_id));
    }
  }
  return OptionalRowJson();
}

// Gives one creation clock for each unit the row belongs to, in the order unit_of_row_key lists
// them. A row with no units gives none, which differs from a list of empty texts.
Result<std::optional<std::vector<std::string>>> units_created_clocks_of(Connection& conn, std::string_view table,
                                                                         std::string_view key, const json::Value& row) {
  const auto units = unit_of_row_key(table, key, row);
  if (units.empty()) return std::optional<std::vector<std::string>>();
  std::vector<std::string> clocks;
  clocks.reserve(units.size());
  for (const auto& [unit_table, unit_key] : units) {
    auto created = row_created_hlc(conn, unit_table, unit_key);
    if (!created) return fail(std::move(created.error()));
    // A unit whose row is missing and one whose row has no creation clock both add an empty text.
    // Skipping either would shift the later clocks away from their units.
    clocks.push_back(created->value_or(std::string()));
  }
  return std::optional<std::vector<std::string>>(std::move(clocks));
}

}  // namespace

Result<std::optional<json::Value>> load_row_json(Connection& conn, std::string_view table, std::string_view key) {
  const SyncedTable* t = find_synced_table(table);
  if (t == nullptr) return OptionalRowJson();
  return load_row_json_of(conn, *t, key);
}

// None means there is no such row or table, an empty text means the row exists without a known
// creation clock, and other text is the clock itself. Callers that need to know whether the row
// exists must keep the first two apart.
Result<std::optional<std::string>> row_created_hlc(Connection& conn, std::string_view table, std::string_view key) {
  const SyncedTable* t = find_synced_table(table);
  if (t == nullptr) return std::optional<std::string>();
  if (const auto clock_table = field_clock_table_of(t->table)) {
    auto stored = read_field_hlcs(conn, *clock_table, key);
    if (!stored) return fail(std::move(stored.error()));
    if (!*stored) return std::optional<std::string>();
    FieldClocks clocks = parse_stored_field_clocks(**stored);
    auto created = clocks.find("_created");
    return std::optional<std::string>(created == clocks.end() ? std::string() : std::move(created->second));
  }
  // Tables without field clocks have no creation clock to read, so the row is loaded only to learn
  // whether it exists.
  auto row = load_row_json_of(conn, *t, key);
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(std::string());
}

// An unknown table, a table without field clocks, a missing row and unreadable clocks all give the
// same empty set, so an empty result does not tell whether the row exists.
Result<FieldClocks> row_field_clocks(Connection& conn, std::string_view table, std::string_view key) {
  const SyncedTable* t = find_synced_table(table);
  if (t == nullptr) return FieldClocks{};
  const auto clock_table = field_clock_table_of(t->table);
  if (!clock_table) return FieldClocks{};
  auto stored = read_field_hlcs(conn, *clock_table, key);
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) return FieldClocks{};
  return parse_stored_field_clocks(**stored);
}

Result<std::optional<std::vector<std::string>>> units_created_clocks(Connection& conn, std::string_view table,
                                                                      std::string_view key, const json::Value& row) {
  if (find_synced_table(table) == nullptr) return std::optional<std::vector<std::string>>();
  return units_created_clocks_of(conn, table, key, row);
}

Result<std::optional<SyncPut>> build_put_op(Connection& conn, std::string_view table, std::string_view key,
                                            bool with_pc) {
  const SyncedTable* t = find_synced_table(table);
  if (t == nullptr) return std::optional<SyncPut>();
  auto row = load_row_json_of(conn, *t, key);
  if (!row) return fail(std::move(row.error()));
  // A row that is gone gives no op; nothing here turns its absence into a deletion.
  if (!*row) return std::optional<SyncPut>();
  SyncPut put{.table = std::string(t->name), .key = std::string(key), .row = std::move(**row), .fh = {}, .pc = {}};
  if (t->field_clocks) {
    auto clocks = row_field_clocks(conn, t->name, key);
    if (!clocks) return fail(std::move(clocks.error()));
    put.fh = std::move(*clocks);
  }
  if (with_pc) {
    // Works from the row already moved into the op, so it must come after the op is built. When
    // clocks are not asked for, or the row has no units, pc stays none.
    auto pc = units_created_clocks_of(conn, t->name, key, put.row);
    if (!pc) return fail(std::move(pc.error()));
    put.pc = std::move(*pc);
  }
  return std::optional<SyncPut>(std::move(put));
}

// Derives the peer from the key alone, so every device gets the same number for the same document.
// Fifteen hex digits are 60 bits and fit the integer without overflow. Setting the lowest bit
// makes the result odd and so never zero: digits that read as 0x10 give 0x11, and so do digits
// that read as 0x11.
uint64_t document_key_peer(std::string_view key) {
  const std::string hex = sha256_hex(key);
  uint64_t peer = 0;
  std::from_chars(hex.data(), hex.data() + 15, peer, 16);
  return peer | 1U;
}

// The clock of the document's tombstone serves as the incarnation, so devices that hold the same
// tombstone clock arrive at the same text. A document without a tombstone gets the empty text.
Result<std::string> document_fresh_incarnation(Connection& conn, std::string_view key) {
  auto tomb = sync_tomb_hlc(conn, "document", key);
  if (!tomb) return fail(std::move(tomb.error()));
  return tomb->value_or(std::string());
}

Result<std::optional<SyncDoc>> build_doc_op(Connection& conn, std::string_view key, const DocOpRequest& request) {
  // Stricter than two_part_key_ids: a key without a colon gives no op here instead of an empty
  // property id.
  const size_t colon = key.find(':');
  if (colon == std::string_view::npos) return std::optional<SyncDoc>();
  const std::string_view entry_id = key.substr(0, colon);
  const std::string_view property_id = key.substr(colon + 1);

  auto row = read_document_row(conn, entry_id, property_id);
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::optional<SyncDoc>();
  const DocumentRow& doc = **row;

  auto stored = read_document_crdt(conn, entry_id, property_id);
  if (!stored) return fail(std::move(stored.error()));
  std::optional<Blob> state = std::move(*stored);
  if (!state || state->empty()) {
    // Every device builds the same history for a document that has none yet, so that two of
    // them sending it do not make two copies of its text.
    auto fresh = set_document_markdown(std::nullopt, document_key_peer(key), doc.markdown);
    if (!fresh) return fail(std::move(fresh.error()));
    // The built history serves this op only; it is not written back to the document here.
    state = std::move(fresh->snapshot);
  }

  auto record = sync_doc_get(conn, entry_id, property_id);
  if (!record) return fail(std::move(record.error()));
  // A recorded incarnation wins over the caller's, which is used only for a document without a
  // sync record.
  std::string inc = *record ? (*record)->inc : request.new_inc;
  const bool had_stored_version = *record && (*record)->vv.has_value();
  std::optional<Blob> base;
  // Without a base the op carries the whole history. That happens for a full request, for a
  // document with no record, and for a record that holds no version yet.
  if (had_stored_version && !request.full) base = (*record)->vv;

  auto updates = document_updates_since(state, base);
  if (!updates) return fail(std::move(updates.error()));
  // An unchanged version means there is nothing to send since the recorded one. A full request
  // skips this test and gives an op even then.
  if (!request.full && had_stored_version && updates->version == *(*record)->vv) return std::optional<SyncDoc>();

  // Moves the recorded version forward, so the next request that is not full starts from here.
  // Without it the record stays as it was and the same changes come up again. It must run before
  // the op is built, because that moves the incarnation out of inc.
  if (request.remember) {
    if (auto put = sync_doc_put(conn, entry_id, property_id, inc, updates->version); !put) {
      return fail(std::move(put.error()));
    }
  }
  SyncDoc op{.key = std::string(key),
             .inc = std::move(inc),
             .hlc = doc.hlc,
             .updated_at = doc.updated_at,
             .update = base64_encode(updates->updates),
             .pc = {}};
  if (request.with_pc) {
    auto pc = units_created_clocks_of(conn, "document", key, row_to_value(doc));
    if (!pc) return fail(std::move(pc.error()));
    op.pc = std::move(*pc);
  }
  return std::optional<SyncDoc>(std::move(op));
}

// None means the document has no record. A record may also hold an incarnation with a null
// version, which build_doc_op treats as nothing sent yet.
Result<std::optional<SyncDocRecord>> sync_doc_get(Connection& conn, std::string_view entry_id,
                                                  std::string_view property_id) {
  auto st = prepare_cached(conn, "SELECT inc, vv FROM main.sync_doc WHERE entry_id = ?1 AND property_id = ?2");
  if (!st) return fail(std::move(st.error()));
  return mapped(query_row_optional(*st, {entry_id, property_id}, [](const Row& r) -> SqlResult<SyncDocRecord> {
    auto inc = r.get<std::string>(0);
    if (!inc) return std::unexpected(std::move(inc.error()));
    auto vv = r.get<std::optional<Blob>>(1);
    if (!vv) return std::unexpected(std::move(vv.error()));
    return SyncDocRecord{std::move(*inc), std::move(*vv)};
  }));
}

Result<std::optional<std::string>> sync_doc_inc(Connection& conn, std::string_view entry_id,
                                                std::string_view property_id) {
  auto record = sync_doc_get(conn, entry_id, property_id);
  if (!record) return fail(std::move(record.error()));
  if (!*record) return std::optional<std::string>();
  return std::optional<std::string>(std::move((*record)->inc));
}

Result<std::optional<SyncPeer>> build_peer_op(Connection& conn, std::string_view device,
                                              std::optional<uint64_t> new_peer) {
  // Added before the unsent peers are read, so that the new one can go out in this same op.
  if (new_peer) {
    if (auto added = sync_own_peer_add(conn, device, std::to_string(*new_peer), false); !added) {
      return fail(std::move(added.error()));
    }
  }
  auto ids = query_texts(conn, "SELECT peer FROM main.sync_own_peer WHERE device = ?1 AND sent = 0 ORDER BY peer",
                         device);
  if (!ids) return fail(std::move(ids.error()));
  if (ids->empty()) return std::optional<SyncPeer>();
  // Must follow the read, which would find nothing once the rows are marked. The mark is set when
  // the op is built, not when it is delivered, so a caller that drops the op has to roll this
  // write back as well.
  if (auto sent = execute_cached(conn, "UPDATE main.sync_own_peer SET sent = 1 WHERE device = ?1", {device}); !sent) {
    return fail(std::move(sent.error()));
  }
  return std::optional<SyncPeer>(SyncPeer{std::move(*ids)});
}

// Gives the first column of each row as text. The parameter, when there is one, is bound as ?1, so
// the statement can take at most one.
Result<std::vector<std::string>> query_texts(Connection& conn, std::string_view sql,
                                             std::optional<std::string_view> param) {
  auto st = prepare_cached(conn, sql);
  if (!st) return fail(std::move(st.error()));
  if (param) return mapped(query_rows(*st, {Param(*param)}, column<std::string>(0)));
  return mapped(query_rows(*st, {}, column<std::string>(0)));
}

}  // namespace tw::core::sync
