#include "core/tarnwick-core/sync/apply/synced_op.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/tarnwick-core/e2e/row_units.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/sync/apply/clock_limits.h"
#include "core/tarnwick-core/sync/apply/field_merge.h"
#include "core/tarnwick-core/sync/apply/pull_context.h"
#include "core/tarnwick-core/sync/apply/remote_documents.h"
#include "core/tarnwick-core/sync/apply/remote_put.h"
#include "core/tarnwick-core/sync/apply/remove_item.h"
#include "core/tarnwick-core/sync/apply/row_writes.h"
#include "core/tarnwick-core/sync/routes.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/synced_tables.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {
namespace {

// The kinds of item whose removal is final only once the history no longer holds them: a
// removal note lets the strip of old removals find them later.
bool removal_leaves_note(std::string_view table) {
  static constexpr std::array<std::string_view, 7> kNoted = {
      "tag", "chat", "entry", "property", "collection", "attachment", "global_collection"};
  return std::ranges::find(kNoted, table) != kNoted.end();
}

// The clock the local row of a remote delete is weighed by: the creation clock where the table
// keeps field clocks, a document's incarnation, else the row's own "hlc"; none when no row is
// here.
Result<std::optional<std::string>> own_clock_of_row(Connection& conn, std::string_view table, std::string_view key) {
  if (table_has_field_clocks(table)) return row_created_hlc(conn, table, key);
  if (table == "document") {
    const size_t colon = key.find(':');
    const std::string_view entry_id = key.substr(0, colon);
    const std::string_view property_id = colon == std::string_view::npos ? std::string_view() : key.substr(colon + 1);
    auto doc = read_document_row(conn, entry_id, property_id);
    if (!doc) return fail(std::move(doc.error()));
    if (!*doc) return std::optional<std::string>();
    auto inc = sync_doc_inc(conn, entry_id, property_id);
    if (!inc) return fail(std::move(inc.error()));
    return std::optional<std::string>(inc->value_or(std::string()));
  }
  auto row = load_row_json(conn, table, key);
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(row_json_hlc(**row));
}

Result<bool> apply_synced_put(PullApplyContext& context, const SyncPut& put) {
  const auto name = sql_name(SqlNameKind::SyncedTable, put.table);
  if (!name) return false;
  const std::string_view table = *name;
  // A document changes only through its doc ops, which carry its CRDT history.
  if (table == "document") return false;
  if (table == "attachment" && put.row.find("e2e") != nullptr) {
    // The seal record travels inside the row for the file's sake; the row itself is stored
    // without it.
    SyncPut plain = put;
    plain.row.erase("e2e");
    return apply_synced_put(context, plain);
  }
  if (table_has_field_clocks(table))
    return apply_remote_put_with_clocks(context, table, put.key, put.row, put.fh, put.pc);
  return apply_remote_put_whole_row(*context.writer, remote_row_write(context), table, put.key, put.row, put.pc);
}

}  // namespace

Result<bool> apply_synced_op(PullApplyContext& context, const SyncOp& op, std::string_view line_clock) {
  if (const auto* put = std::get_if<SyncPut>(&op)) return apply_synced_put(context, *put);
  if (const auto* del = std::get_if<SyncDel>(&op))
    return apply_remote_delete(context, del->table, del->key, line_clock);
  if (const auto* doc = std::get_if<SyncDoc>(&op)) {
    return apply_remote_doc(context, doc->key, doc->inc, doc->hlc, doc->updated_at, doc->update, doc->pc);
  }
  // Answers go to the pauses when the line is taken in; peer ids are noted there too.
  return false;
}

Result<bool> apply_remote_delete(PullApplyContext& context, std::string_view table, std::string_view key,
                                 std::string_view clock) {
  const auto name = sql_name(SqlNameKind::SyncedTable, table);
  if (!name) return false;
  Writer& writer = *context.writer;
  Connection& conn = writer.connection();
  // The tombstone stands whatever the local row says, so a put made before the delete that
  // arrives later still loses.
  if (auto tomb = sync_tomb_put(conn, *name, key, clock); !tomb) return fail(std::move(tomb.error()));
  // A snapshot's deletes carry no clock; there is nothing to raise the newest clock to.
  if (!clock.empty()) note_remote_clock(context, clock);
  auto own = own_clock_of_row(conn, *name, key);
  if (!own) return fail(std::move(own.error()));
  if (!*own || !clock_later(clock, **own)) return false;
  if (auto removed = remove_synced_row(writer, *name, key); !removed) return fail(std::move(removed.error()));
  if (removal_leaves_note(*name)) {
    if (auto noted =
            execute_cached(conn, "INSERT INTO main.sync_purged (tbl, key, group_id, at) VALUES (?1, ?2, ?3, ?4)",
                           {*name, key, std::string_view(writer.group_id), writer.at});
        !noted) {
      return fail(std::move(noted.error()));
    }
  }
  return true;
}

Result<bool> apply_remote_put_with_clocks(PullApplyContext& context, std::string_view table, std::string_view key,
                                          const json::Value& row, const std::optional<FieldClocks>& fh,
                                          const std::optional<std::vector<std::string>>& pc) {
  const auto name = sql_name(SqlNameKind::SyncedTable, table);
  if (!name) return false;
  Writer& writer = *context.writer;
  Connection& conn = writer.connection();
  const FieldClocks incoming_clocks = fh.value_or(FieldClocks{});
  const auto created_it = incoming_clocks.find("_created");
  const std::string incoming_created = created_it != incoming_clocks.end() ? created_it->second : std::string();

  auto tomb = sync_tomb_hlc(conn, *name, key);
  if (!tomb) return fail(std::move(tomb.error()));
  // This incarnation was deleted after it was made; a delete at the very clock it was made at
  // does not block it.
  if (*tomb && clock_later(**tomb, incoming_created)) return false;

  std::optional<std::span<const std::string>> sent_pc;
  if (pc) sent_pc = std::span<const std::string>(*pc);
  auto write_if_parents_here = [&]() -> Result<bool> {
    auto present = units_present(writer, *name, key, row, sent_pc);
    if (!present) return fail(std::move(present.error()));
    if (!*present) return false;
    if (auto written = write_remote_row(context, *name, key, row, incoming_clocks); !written)
      return fail(std::move(written.error()));
    return true;
  };

  auto local = load_row_json(conn, *name, key);
  if (!local) return fail(std::move(local.error()));
  if (!*local) return write_if_parents_here();

  auto local_clocks = row_field_clocks(conn, *name, key);
  if (!local_clocks) return fail(std::move(local_clocks.error()));
  const auto local_created_it = local_clocks->find("_created");
  const std::string local_created = local_created_it != local_clocks->end() ? local_created_it->second : std::string();
  if (clock_later(incoming_created, local_created)) {
    // A newer incarnation replaces the local one whole; the old one goes even when the new one's
    // parents are not here yet, since it was deleted on the sending device.
    if (auto removed = remove_synced_row(writer, *name, key); !removed) return fail(std::move(removed.error()));
    auto written = write_if_parents_here();
    if (!written) return fail(std::move(written.error()));
    return true;
  }
  if (clock_later(local_created, incoming_created)) return false;
  return merge_equal_creation(writer, remote_row_write(context), *name, key, **local, *local_clocks, row,
                              incoming_clocks, pc);
}

Result<std::vector<SealedUnit>> sealed_units_of_ops(Connection& conn, std::span<const SyncOp> ops) {
  std::vector<SealedUnit> units;
  if (ops.empty()) return units;
  auto places = e2e_in_use(conn);
  if (!places) return fail(std::move(places.error()));
  if (!places->has_record) return units;
  for (const SyncOp& op : ops) {
    Result<RowRoute> route = RowRoute::plain();
    if (const auto* put = std::get_if<SyncPut>(&op)) {
      route = row_route(*places, put->table, put->key, &put->row);
    } else if (const auto* doc = std::get_if<SyncDoc>(&op)) {
      route = row_route(*places, "document", doc->key);
    } else {
      continue;
    }
    if (!route) return fail(std::move(route.error()));
    if (!route->is_sealed()) continue;
    SealedUnit unit{route->unit_kind, route->unit};
    if (std::ranges::find(units, unit) == units.end()) units.push_back(std::move(unit));
  }
  return units;
}

}  // namespace tw::core::sync
