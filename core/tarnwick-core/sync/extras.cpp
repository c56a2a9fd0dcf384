#include "core/tarnwick-core/sync/extras.h"

#include <utility>

#include "core/json/tree.h"
#include "core/json/value.h"
#include "core/json/write.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/whole_items.h"

namespace tw::core::sync {
namespace {

constexpr std::string_view kExtraOp = "op";
constexpr std::string_view kExtraResend = "resend";
constexpr std::string_view kExtraForget = "forget";

Result<void> insert_extra(Connection& conn, int64_t log_seq, const std::string& record) {
  return execute_cached(conn, "INSERT INTO main.sync_extra (log_seq, op) VALUES (?1, ?2)", {log_seq, record});
}

// A member the record may lack or hold as something else: the empty text then.
std::string extra_text_member(const json::Value& record, std::string_view name) {
  const json::Value* v = record.find(name);
  return v && v->is_string() ? v->as_string() : std::string();
}

// The ops of resending one whole item, each by its own route; device-only ones stay here.
Result<void> append_resend(Connection& conn, PlaceContext& places, std::string_view table, std::string_view key,
                           std::vector<PlacedOp>& placed) {
  auto fresh = e2e_in_use(conn);
  if (!fresh) return fail(std::move(fresh.error()));
  places = std::move(*fresh);

  std::vector<Op> ops;
  if (auto r = item_put_ops(places, table, key, ops); !r) return fail(std::move(r.error()));
  for (Op& op : ops) {
    RowRoute route = RowRoute::plain();
    if (const auto* put = std::get_if<SyncPut>(&op)) {
      auto r = row_route(places, put->table, put->key, &put->row);
      if (!r) return fail(std::move(r.error()));
      route = std::move(*r);
    } else if (const auto* doc = std::get_if<SyncDoc>(&op)) {
      auto r = row_route(places, "document", doc->key);
      if (!r) return fail(std::move(r.error()));
      route = std::move(*r);
    }
    if (route.is_device_only()) continue;
    placed.push_back(PlacedOp{std::move(route), std::move(op)});
  }
  return {};
}

// The ops one queued record stands for; a record that does not read stands for none.
Result<void> drain_one_extra(Connection& conn, PlaceContext& places, std::string_view text, std::string_view hlc,
                             std::vector<PlacedOp>& placed) {
  auto tree = json::Tree::parse(text);
  if (!tree) return {};
  const json::Value record = tree->to_value(tree->root());
  const json::Value* x = record.find("x");
  if (!x || !x->is_string()) return {};
  const std::string& what = x->as_string();
  if (what == kExtraOp) {
    const json::Value* op = record.find("op");
    if (!op) return {};
    auto read = sync_op_from_value(*op);
    if (read) placed.push_back(PlacedOp{RowRoute::plain(), std::move(*read)});
    return {};
  }
  if (what == kExtraResend) {
    return append_resend(conn, places, extra_text_member(record, "table"), extra_text_member(record, "key"), placed);
  }
  if (what == kExtraForget) {
    std::string table = extra_text_member(record, "table");
    std::string key = extra_text_member(record, "key");
    if (auto r = sync_tomb_put(conn, table, key, hlc); !r) return fail(std::move(r.error()));
    placed.push_back(PlacedOp{RowRoute::plain(), SyncDel{std::move(table), std::move(key)}});
  }
  return {};
}

}  // namespace

std::string_view extra_kind_text(ExtraKind kind) { return kind == ExtraKind::Resend ? kExtraResend : kExtraForget; }

Result<void> queue_sync_extra(Connection& conn, int64_t log_seq, ExtraKind kind, std::string_view table,
                              std::string_view key) {
  // Written member by member so that "x" comes first, then the row (the JSON writer would sort
  // the members).
  std::string record = R"({"x":)";
  json::write_string(record, extra_kind_text(kind));
  record += R"(,"table":)";
  json::write_string(record, table);
  record += R"(,"key":)";
  json::write_string(record, key);
  record += '}';
  return insert_extra(conn, log_seq, record);
}

Result<void> queue_sync_extra_op(Connection& conn, int64_t log_seq, const Op& op) {
  // Built as a value, so that the members stand in ascending key order at every level ("op"
  // before "x"; the op's own members sorted too), the one text every device queues for an op.
  json::Object record;
  record.emplace_back("op", sync_op_to_value(op));
  record.emplace_back("x", "op");
  return insert_extra(conn, log_seq, json::to_text(json::Value(std::move(record))));
}

Result<void> drain_sync_extra(Connection& conn, PlaceContext& places, int64_t bound, std::string_view hlc,
                              std::vector<PlacedOp>& placed) {
  auto st = prepare_cached(conn, "SELECT id, op FROM main.sync_extra WHERE log_seq <= ?1 ORDER BY id");
  if (!st) return fail(std::move(st.error()));
  auto rows = mapped(query_rows(*st, {bound}, [](const Row& row) -> SqlResult<std::pair<int64_t, std::string>> {
    auto id = row.get<int64_t>(0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto op = row.get<std::string>(1);
    if (!op) return std::unexpected(std::move(op.error()));
    return std::pair{*id, std::move(*op)};
  }));
  if (!rows) return fail(std::move(rows.error()));
  for (const auto& [id, text] : *rows) {
    if (auto r = drain_one_extra(conn, places, text, hlc, placed); !r) return fail(std::move(r.error()));
    if (auto r = execute_cached(conn, "DELETE FROM main.sync_extra WHERE id = ?1", {id}); !r) {
      return fail(std::move(r.error()));
    }
  }
  return {};
}

}  // namespace tw::core::sync
