#include "core/tarnwick-core/sync/snapshot_build.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/tarnwick-core/e2e/past.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/file_seal.h"
#include "core/tarnwick-core/sync/ops.h"
#include "core/tarnwick-core/sync/routes.h"
#include "core/tarnwick-core/sync/snapshot_e2e.h"
#include "core/tarnwick-core/sync/sync_records_json.h"
#include "core/tarnwick-core/sync/synced_tables.h"

namespace tw::core::sync {
namespace {

// Parents come before what hangs on them, so a device loading the rows in this order finds each
// row's collection, entry or property already there.
constexpr std::array<std::string_view, 13> kSnapshotTableOrder = {
    "collection", "tag",        "property",          "property_tag", "entry",      "value",       "value_member",
    "document",   "global_collection", "setting",    "attachment",   "chat",       "chat_message"};

// The key text of a table's rows, as its sync key joins the key columns.
std::optional<std::string> table_keys_sql(std::string_view table) {
  auto name = sql_name(SqlNameKind::SyncedTable, table);
  if (!name) return std::nullopt;
  const SyncedTable* entry = find_synced_table(*name);
  std::string select;
  switch (entry->key_form) {
    case SyncKeyForm::Id: select = "id"; break;
    case SyncKeyForm::SettingKey: select = "key"; break;
    case SyncKeyForm::PropertyTag: select = "property_id || ':' || tag_id"; break;
    case SyncKeyForm::EntryProperty: select = "entry_id || ':' || property_id"; break;
    case SyncKeyForm::ValueMember:
      select = "entry_id || ':' || property_id || ':' || kind || ':' || member_id";
      break;
  }
  // No schema prefix: the joined views of the plain and the locked file hold every row.
  return "SELECT " + select + " FROM " + std::string(*name) + " ORDER BY 1";
}

// The groups while building: one per end-to-end unit with rows in the snapshot.
using SnapshotGroup = SnapshotPiece;

bool tomb_of_routed_item(std::string_view table) {
  return table == "collection" || table == "entry" || table == "chat";
}

// The group of `route`'s unit, made at the end of the list when there is none yet.
SnapshotGroup& group_for(std::vector<SnapshotGroup>& groups, const RowRoute& route) {
  for (auto& group : groups) {
    if (group.kind == route.unit_kind && group.unit == route.unit) return group;
  }
  groups.push_back(SnapshotGroup{.kind = route.unit_kind, .unit = route.unit, .ops = {}, .tombs = {}});
  return groups.back();
}

// Where the plain ops go as each row is read: kept in a list, written straight into the text, or
// both; so that a snapshot's text need not hold every plain op at once beside it.
struct PlainOpSink {
  bool keep = true;
  std::string* text = nullptr;  // the ops' JSON texts joined by commas, without the brackets
  std::vector<Op>* list = nullptr;  // where kept ops go

  void add(Op&& op) {
    if (text != nullptr) {
      if (!text->empty()) *text += ',';
      json::Codec<Op>::write(*text, op);
    }
    if (keep) list->push_back(std::move(op));
  }
};

// Adds every row of the synced tables: plain ones to `plain`, sealed ones to their unit's group.
Result<void> add_snapshot_rows(Connection& conn, PlaceContext& ctx, PlainOpSink& plain,
                               std::vector<SnapshotGroup>& groups) {
  const DocOpRequest whole_history{.full = true, .new_inc = {}, .with_pc = false, .remember = false};
  for (std::string_view table : kSnapshotTableOrder) {
    auto keys = table_keys(conn, table);
    if (!keys) return fail(std::move(keys.error()));
    const bool document = table == "document";
    for (const std::string& key : *keys) {
      std::optional<Op> op;
      std::optional<RowRoute> route;
      if (document) {
        // The route first: a document kept here is never read into a CRDT update.
        auto r = row_route(ctx, table, key);
        if (!r) return fail(std::move(r.error()));
        if (r->is_device_only()) continue;
        route = std::move(*r);
        auto doc = build_doc_op(conn, key, whole_history);
        if (!doc) return fail(std::move(doc.error()));
        if (!*doc) continue;
        op.emplace(std::move(**doc));
      } else {
        auto put = build_put_op(conn, table, key, false);
        if (!put) return fail(std::move(put.error()));
        if (!*put) continue;  // gone since the listing
        // The row just read routes the same as the stored one and spares a second read.
        auto r = row_route(ctx, table, key, &(*put)->row);
        if (!r) return fail(std::move(r.error()));
        if (r->is_device_only()) continue;
        route = std::move(*r);
        op.emplace(std::move(**put));
      }
      if (route->is_plain()) {
        plain.add(std::move(*op));
      } else {
        group_for(groups, *route).ops.push_back(std::move(*op));
      }
    }
  }
  return {};
}

Result<std::map<std::string, Cursor, std::less<>>> snapshot_cursors(Connection& conn) {
  auto st = prepare_cached(conn, "SELECT device, n, hash FROM main.sync_peer");
  if (!st) return fail(std::move(st.error()));
  auto rows = mapped(query_rows(*st, {}, [](const Row& row) -> SqlResult<std::pair<std::string, Cursor>> {
    auto device = row.get<std::string>(0);
    if (!device) return std::unexpected(std::move(device.error()));
    auto n = row.get<int64_t>(1);
    if (!n) return std::unexpected(std::move(n.error()));
    auto hash = row.get<std::string>(2);
    if (!hash) return std::unexpected(std::move(hash.error()));
    return std::pair{std::move(*device), Cursor{static_cast<uint64_t>(std::max<int64_t>(*n, 0)), std::move(*hash)}};
  }));
  if (!rows) return fail(std::move(rows.error()));
  std::map<std::string, Cursor, std::less<>> cursors;
  for (auto& [device, cursor] : *rows) cursors.insert_or_assign(std::move(device), std::move(cursor));
  return cursors;
}

// Tombstones of items now kept on this device stay here; the end-to-end ones travel sealed in
// the first group when there is one.
Result<void> add_snapshot_tombs(Connection& conn, PlaceContext& ctx, std::vector<Tomb>& plain,
                                std::vector<SnapshotGroup>& groups) {
  auto tombs = sync_tomb_list(conn);
  if (!tombs) return fail(std::move(tombs.error()));
  for (Tomb& tomb : *tombs) {
    if (tomb_of_routed_item(tomb.table)) {
      auto row = load_row_json(conn, tomb.table, tomb.key);
      if (!row) return fail(std::move(row.error()));
      if (*row) {
        auto kept_here = row_device_only(ctx, tomb.table, tomb.key, &**row);
        if (!kept_here) return fail(std::move(kept_here.error()));
        if (*kept_here) continue;
      }
    }
    if (!groups.empty()) {
      auto sealed = has_e2e_tomb(conn, tomb.table, tomb.key);
      if (!sealed) return fail(std::move(sealed.error()));
      if (*sealed) {
        groups.front().tombs.push_back(std::move(tomb));
        continue;
      }
    }
    plain.push_back(std::move(tomb));
  }
  return {};
}

}  // namespace

void append_json_member(std::string& object_text, std::string_view name, std::string_view raw_value) {
  if (!object_text.empty() && object_text.back() == '}') object_text.pop_back();
  if (!object_text.empty() && object_text.back() != '{') object_text += ',';
  object_text += '"';
  object_text += name;
  object_text += "\":";
  object_text += raw_value;
  object_text += '}';
}

Result<std::vector<std::string>> table_keys(Connection& conn, std::string_view table) {
  auto sql = table_keys_sql(table);
  if (!sql) return std::vector<std::string>();
  return query_texts(conn, *sql);
}

Result<std::vector<Tomb>> sync_tomb_list(Connection& conn) {
  auto st = prepare_cached(conn, "SELECT tbl, key, hlc FROM main.sync_tomb ORDER BY tbl, key");
  if (!st) return fail(std::move(st.error()));
  return mapped(query_rows(*st, {}, [](const Row& row) -> SqlResult<Tomb> {
    auto table = row.get<std::string>(0);
    if (!table) return std::unexpected(std::move(table.error()));
    auto key = row.get<std::string>(1);
    if (!key) return std::unexpected(std::move(key.error()));
    auto hlc = row.get<std::string>(2);
    if (!hlc) return std::unexpected(std::move(hlc.error()));
    return Tomb{std::move(*table), std::move(*key), std::move(*hlc)};
  }));
}

Result<std::vector<OwnPeer>> sync_own_peer_list(Connection& conn) {
  auto st = prepare_cached(conn, "SELECT device, peer FROM main.sync_own_peer ORDER BY device, peer");
  if (!st) return fail(std::move(st.error()));
  return mapped(query_rows(*st, {}, [](const Row& row) -> SqlResult<OwnPeer> {
    auto device = row.get<std::string>(0);
    if (!device) return std::unexpected(std::move(device.error()));
    auto peer = row.get<std::string>(1);
    if (!peer) return std::unexpected(std::move(peer.error()));
    return OwnPeer{std::move(*device), std::move(*peer)};
  }));
}

namespace {

Result<SnapshotContent> collect_snapshot_into(Connection& conn, std::string_view device, std::string_view base,
                                              uint64_t seq, int64_t now_ms, PlainOpSink plain) {
  auto ctx = e2e_in_use(conn);
  if (!ctx) return fail(std::move(ctx.error()));
  // A device that joins learns each entry's place from its collection's unit.
  ctx->seal_by_collection = true;

  SnapshotContent out;
  std::vector<SnapshotGroup>& groups = out.pieces;
  if (ctx->has_record) {
    groups.push_back(SnapshotGroup{.kind = UnitKind::Collection, .unit = "*account", .ops = {}, .tombs = {}});
  }
  SnapshotBody& body = out.body;
  plain.list = &body.ops;
  if (auto rows = add_snapshot_rows(conn, *ctx, plain, groups); !rows) return fail(std::move(rows.error()));

  auto cursors = snapshot_cursors(conn);
  if (!cursors) return fail(std::move(cursors.error()));
  body.cursors = std::move(*cursors);

  auto peers = sync_own_peer_list(conn);
  if (!peers) return fail(std::move(peers.error()));
  for (OwnPeer& p : *peers) body.peers[p.device].push_back(std::move(p.peer));

  if (auto tombs = add_snapshot_tombs(conn, *ctx, body.tombs, groups); !tombs) return fail(std::move(tombs.error()));

  // The account unit keeps its place; the others go by unit kind, each kind in order of making.
  if (groups.size() > 1) {
    std::stable_sort(groups.begin() + 1, groups.end(),
                     [](const SnapshotGroup& a, const SnapshotGroup& b) { return a.kind < b.kind; });
  }
  for (SnapshotGroup& group : groups) {
    if (auto seals = attach_file_seals(conn, group.ops); !seals) return fail(std::move(seals.error()));
  }
  body.v = 1;
  body.base = std::string(base);
  body.seq = seq;
  body.at = now_ms;
  body.device = std::string(device);
  return out;
}

// The body's text with `ops_text` (the ops' texts joined by commas) as its "ops" array: the
// body is written with no ops, the array's place found from the same body written without its
// tombstones and peers (everything before "ops" is the same in both), and the ops put there.
Result<std::string> body_text_with_ops(SnapshotBody& body, std::string_view ops_text) {
  constexpr std::string_view kEmptyOps = "\"ops\":[]";
  constexpr std::string_view kBareTail = "\"ops\":[],\"tombs\":[]}";
  std::vector<Tomb> tombs = std::move(body.tombs);
  auto peers = std::move(body.peers);
  body.tombs.clear();
  body.peers.clear();
  const std::string bare = write_snapshot_body(body);
  body.tombs = std::move(tombs);
  body.peers = std::move(peers);
  const std::string whole = write_snapshot_body(body);
  const bool bare_as_known = bare.size() >= kBareTail.size() && bare.ends_with(kBareTail);
  const size_t at = bare.size() - kBareTail.size();
  if (!bare_as_known || whole.compare(0, at, bare, 0, at) != 0 || whole.compare(at, kEmptyOps.size(), kEmptyOps) != 0) {
    return fail(EngineError::make(ErrorCode::Internal, "The snapshot's text did not have its ops where they go.",
                                  "Report this fault."));
  }
  std::string out;
  out.reserve(whole.size() + ops_text.size());
  out.append(whole, 0, at + kEmptyOps.size() - 1);  // up to and with the array's "["
  out += ops_text;
  out.append(whole, at + kEmptyOps.size() - 1, std::string::npos);
  return out;
}

// The building shared by both forms: the plain ops go into the text as they are read, and into
// the body too when `keep_ops`.
Result<SnapshotBuild> build_snapshot(Connection& conn, std::string_view device, std::string_view base, uint64_t seq,
                                     E2eState& e2e, int64_t now_ms, bool keep_ops) {
  std::string ops_text;
  auto content =
      collect_snapshot_into(conn, device, base, seq, now_ms, PlainOpSink{.keep = keep_ops, .text = &ops_text});
  if (!content) return fail(std::move(content.error()));
  std::optional<std::string> sealed;
  if (!content->pieces.empty()) {
    auto section = seal_snapshot_e2e(e2e, conn, base, seq, device, content->pieces);
    if (!section) return fail(std::move(section.error()));
    sealed = std::move(*section);
  }
  SnapshotBuild out{std::move(content->body), {}};
  // Without a sealed text the groups' rows are not in the snapshot at all.
  if (sealed) out.body.v = 2;
  // The ops are already in `ops_text`: the body is written without them.
  std::vector<Op> kept = std::move(out.body.ops);
  out.body.ops.clear();
  auto text = body_text_with_ops(out.body, ops_text);
  if (!text) return fail(std::move(text.error()));
  out.text = std::move(*text);
  if (sealed) append_json_member(out.text, "e2e", *sealed);
  out.body.ops = std::move(kept);
  return out;
}

}  // namespace

Result<SnapshotContent> collect_snapshot_content(Connection& conn, std::string_view device, std::string_view base,
                                                 uint64_t seq, int64_t now_ms) {
  return collect_snapshot_into(conn, device, base, seq, now_ms, PlainOpSink{.keep = true, .text = nullptr});
}

Result<SnapshotBuild> build_sync_record(Connection& conn, std::string_view device, std::string_view base,
                                        uint64_t seq, E2eState& e2e, int64_t now_ms) {
  return build_snapshot(conn, device, base, seq, e2e, now_ms, true);
}

Result<std::string> build_sync_text(Connection& conn, std::string_view device, std::string_view base, uint64_t seq,
                                    E2eState& e2e, int64_t now_ms) {
  auto built = build_snapshot(conn, device, base, seq, e2e, now_ms, false);
  if (!built) return fail(std::move(built.error()));
  return std::move(built->text);
}

}  // namespace tw::core::sync
