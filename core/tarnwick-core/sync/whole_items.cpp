/*
 * Turns whole items into the ops that carry their complete stored state, and adds the attachments
 * those ops refer to. item_put_ops picks the steps by table; a collection brings its properties
 * and entries, and entries share entry_put_ops. Once the caller has given the ops their routes,
 * add_referenced_attachments reads the stored rows behind them, finds the attachment ids and
 * appends puts for those that may travel. Ops go to the end of the caller's vector with an item's
 * own row before its parts, and a failure returns at once, leaving the ops already appended in
 * place.
 */
#include "core/tarnwick-core/sync/whole_items.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/storage/text_links.h"
#include "core/tarnwick-core/sync/ops.h"
#include "core/tarnwick-core/sync/sync_small.h"

namespace tw::core::sync {
namespace {

// Whole items go out as their complete state: every change of a document, remembered as sent,
// with the creation clocks of what it belongs to.
DocOpRequest whole_document_request() {
  return DocOpRequest{.full = true, .new_inc = std::string(), .with_pc = true, .remember = true};
}

// The row parts of an entry, each listed by key in key order; its documents follow them.
struct EntryPartKeys {
  // Ties a table to the query that lists its keys for one entry. The query takes the entry id as
  // ?1 and gives one text column, the key in the colon-joined form that build_put_op expects for
  // that table.
  std::string_view table;
  std::string_view keys_sql;
};
// ORDER BY 1 sorts by the joined key text, so the same rows give the same order of ops. For entry
// e1 a value key reads "e1:p1" and a member key "e1:p1:file:a9", the form attachment_refs_of_row
// takes apart again.
constexpr EntryPartKeys kEntryRowParts[] = {
    {"value", "SELECT entry_id || ':' || property_id FROM value WHERE entry_id = ?1 ORDER BY 1"},
    {"value_member",
     "SELECT entry_id || ':' || property_id || ':' || kind || ':' || member_id FROM value_member WHERE entry_id = ?1 "
     "ORDER BY 1"},
};

// build_put_op has three outcomes: an error is passed on, an op is appended, and an empty answer
// adds nothing and still counts as success.
Result<void> append_put(Connection& conn, std::string_view table, std::string_view key, std::vector<Op>& ops) {
  auto put = build_put_op(conn, table, key, /*with_pc=*/true);
  if (!put) return fail(std::move(put.error()));
  if (*put) ops.emplace_back(std::move(**put));
  return {};
}

// The put of every key the fixed query lists for `id`, in its order.
Result<void> append_puts_of_keys(Connection& conn, std::string_view table, std::string_view keys_sql,
                                 std::string_view id, std::vector<Op>& ops) {
  auto keys = query_texts(conn, keys_sql, id);
  if (!keys) return fail(std::move(keys.error()));
  for (const std::string& key : *keys) {
    if (auto r = append_put(conn, table, key, ops); !r) return r;
  }
  return {};
}

// Appends the collection's row, then each property directly followed by its tags, then the
// entries, so that a row comes after the one it belongs to.
Result<void> append_collection_ops(PlaceContext& ctx, std::string_view collection_id, std::vector<Op>& ops) {
  Connection& conn = *ctx.conn;
  if (auto r = append_put(conn, "collection", collection_id, ops); !r) return r;
  auto properties =
      query_texts(conn, "SELECT id FROM property WHERE collection_id = ?1 ORDER BY order_key, id", collection_id);
  if (!properties) return fail(std::move(properties.error()));
  for (const std::string& property_id : *properties) {
    if (auto r = append_put(conn, "property", property_id, ops); !r) return r;
    if (auto r = append_puts_of_keys(conn, "property_tag",
                                     "SELECT property_id || ':' || tag_id FROM property_tag WHERE property_id = ?1 "
                                     "ORDER BY 1",
                                     property_id, ops);
        !r) {
      return r;
    }
  }
  auto entries = query_texts(conn, "SELECT id FROM entry WHERE collection_id = ?1 ORDER BY id", collection_id);
  if (!entries) return fail(std::move(entries.error()));
  for (const std::string& entry_id : *entries) {
    // entry_put_ops does not ask about this itself, so the check has to come first. A device-only
    // entry is left out whole, with its values and documents, while the rest of the collection
    // still goes.
    auto device_only = row_device_only(ctx, "entry", entry_id);
    if (!device_only) return fail(std::move(device_only.error()));
    if (*device_only) continue;
    if (auto r = entry_put_ops(conn, entry_id, ops); !r) return r;
  }
  return {};
}

std::vector<std::string> each_once_in_order(std::vector<std::string> ids) {
  std::set<std::string, std::less<>> seen;
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (std::string& id : ids) {
    // insert copies the id into the set and tells whether it was new; only then is the string
    // moved out. The first occurrence keeps its place: a, b, a becomes a, b.
    if (seen.insert(id).second) out.push_back(std::move(id));
  }
  return out;
}

// The attachment ids `ids_in` finds in the one text column of the row the fixed query finds, each
// once; none for a missing row or a NULL text.
Result<std::vector<std::string>> attachment_ids_in_stored_text(Connection& conn, std::string_view sql, Params params,
                                                               std::vector<std::string> (*ids_in)(std::string_view)) {
  auto st = prepare_cached(conn, sql);
  if (!st) return fail(std::move(st.error()));
  auto text = mapped(query_row_optional(*st, params, column<std::optional<std::string>>(0)));
  if (!text) return fail(std::move(text.error()));
  // Two levels of absence are folded into one here: no row at all, and a row whose column is NULL.
  const std::optional<std::string> stored = text->value_or(std::nullopt);
  if (!stored) return std::vector<std::string>();
  return each_once_in_order(ids_in(*stored));
}

// The part of `key` before its first ':' and the part after it.
std::pair<std::string_view, std::string_view> split_first_colon(std::string_view key) {
  // Both parts are views into `key` and live no longer than it does. "e1:p1:file" splits into "e1"
  // and "p1:file"; without a colon the whole key is the first part and the second is empty.
  const size_t colon = key.find(':');
  if (colon == std::string_view::npos) return {key, std::string_view()};
  return {key.substr(0, colon), key.substr(colon + 1)};
}

// The table and key whose stored row an op refers to attachments through, when it can.
std::optional<std::pair<std::string_view, std::string_view>> referring_row_of(const Op& op) {
  // The tables named here have to match those attachment_refs_of_row can read. The returned views
  // point to the op's own table and key, so the op must stay where it is while they are used.
  if (const auto* put = std::get_if<SyncPut>(&op)) {
    if (put->table == "collection" || put->table == "value_member" || put->table == "chat_message") {
      return std::pair<std::string_view, std::string_view>{put->table, put->key};
    }
    return std::nullopt;
  }
  if (const auto* doc = std::get_if<SyncDoc>(&op)) {
    return std::pair<std::string_view, std::string_view>{"document", doc->key};
  }
  return std::nullopt;
}

bool is_attachment_put(const Op& op) {
  const auto* put = std::get_if<SyncPut>(&op);
  return put != nullptr && put->table == "attachment";
}

}  // namespace

// Appends the entry's row, its values and members, then its documents. Whether the entry is
// device-only is not checked here; both callers in this file ask before they call.
Result<void> entry_put_ops(Connection& conn, std::string_view entry_id, std::vector<Op>& ops) {
  if (auto r = append_put(conn, "entry", entry_id, ops); !r) return r;
  for (const EntryPartKeys& part : kEntryRowParts) {
    if (auto r = append_puts_of_keys(conn, part.table, part.keys_sql, entry_id, ops); !r) return r;
  }
  auto documents =
      query_texts(conn, "SELECT entry_id || ':' || property_id FROM document WHERE entry_id = ?1 ORDER BY 1", entry_id);
  if (!documents) return fail(std::move(documents.error()));
  for (const std::string& key : *documents) {
    // Documents go out as doc ops built from their full changes instead of as puts, which is why
    // they are not in kEntryRowParts.
    auto doc = build_doc_op(conn, key, whole_document_request());
    if (!doc) return fail(std::move(doc.error()));
    if (*doc) ops.emplace_back(std::move(**doc));
  }
  return {};
}

// Only the named item and its parts are appended, without the attachments they refer to. A
// device-only entry and a table not handled here both add nothing and succeed, so success does not
// mean that `ops` grew.
Result<void> item_put_ops(PlaceContext& ctx, std::string_view table, std::string_view id, std::vector<Op>& ops) {
  Connection& conn = *ctx.conn;
  if (table == "chat") {
    if (auto r = append_put(conn, "chat", id, ops); !r) return r;
    return append_puts_of_keys(conn, "chat_message",
                               "SELECT id FROM chat_message WHERE chat_id = ?1 ORDER BY created_at, id", id, ops);
  }
  if (table == "entry") {
    auto device_only = row_device_only(ctx, "entry", id);
    if (!device_only) return fail(std::move(device_only.error()));
    if (*device_only) return {};
    return entry_put_ops(conn, id, ops);
  }
  if (table == "collection") return append_collection_ops(ctx, id, ops);
  if (table == "attachment") return append_put(conn, "attachment", id, ops);
  return {};
}

// For a member the id is taken from the key alone, without a query; documents, collection
// descriptions and chat messages are looked up in their stored text, so the row must be in the
// database. Other tables answer with an empty list.
Result<std::vector<std::string>> attachment_refs_of_row(Connection& conn, std::string_view table,
                                                        std::string_view key) {
  if (table == "value_member") {
    // entry:property:kind:member, the member id taking the rest of the key.
    const std::string_view kind_and_member = split_first_colon(split_first_colon(key).second).second;
    // For "e1:p1:file:a9" the two splits above leave "file:a9", which gives kind "file" and member
    // "a9". Other kinds name something that is not an attachment.
    const auto [kind, member] = split_first_colon(kind_and_member);
    if (kind != "file" || member.empty()) return std::vector<std::string>();
    return std::vector<std::string>{std::string(member)};
  }
  if (table == "document") {
    const auto [entry, property] = split_first_colon(key);
    const Param params[] = {entry, property};
    return attachment_ids_in_stored_text(conn, "SELECT markdown FROM document WHERE entry_id = ?1 AND property_id = ?2",
                                         params, attachment_links_in_markdown);
  }
  const Param params[] = {key};
  if (table == "collection") {
    return attachment_ids_in_stored_text(conn, "SELECT description FROM collection WHERE id = ?1", params,
                                         attachment_links_in_markdown);
  }
  if (table == "chat_message") {
    return attachment_ids_in_stored_text(conn, "SELECT parts_json FROM chat_message WHERE id = ?1", params,
                                         message_part_attachment_ids);
  }
  return std::vector<std::string>();
}

Result<void> add_referenced_attachments(PlaceContext& ctx, std::vector<PlacedOp>& placed) {
  if (!ctx.in_use) return {};
  Connection& conn = *ctx.conn;

  // Ids that already have a put in the list. It grows with each one appended below, so an
  // attachment referred to from several places is added once.
  std::set<std::string, std::less<>> held;
  for (const PlacedOp& p : placed) {
    if (is_attachment_put(p.op)) held.insert(std::get<SyncPut>(p.op).key);
  }
  // Asked before anything is appended: an appended attachment refers to nothing itself.
  std::vector<std::pair<std::string, RowRoute>> refs;
  // Each reference keeps a copy of its op's route. The second loop appends to `placed`, which can
  // move its elements, so neither the ops nor views into them may be used there.
  for (const PlacedOp& p : placed) {
    auto row = referring_row_of(p.op);
    if (!row) continue;
    auto ids = attachment_refs_of_row(conn, row->first, row->second);
    if (!ids) return fail(std::move(ids.error()));
    for (std::string& id : *ids) refs.emplace_back(std::move(id), p.route);
  }

  for (auto& [id, referrer] : refs) {
    if (held.contains(id)) continue;
    // The attachment's own route comes first: a plain one travels plain even when the referrer is
    // sealed. One that is not plain can only go along with a sealed referrer, on that referrer's
    // route.
    auto route = row_route(ctx, "attachment", id);
    if (!route) return fail(std::move(route.error()));
    RowRoute travels;
    if (route->is_plain()) {
      travels = RowRoute::plain();
    } else if (referrer.is_sealed()) {
      // Sealed together with the item that refers to it, so it never leaves in the clear.
      travels = referrer;
    } else {
      // Not plain itself, and the referrer is not sealed: it is passed over. Its id is not entered
      // in `held`, so a sealed referrer later in the list can still bring it.
      continue;
    }
    auto put = build_put_op(conn, "attachment", id, /*with_pc=*/true);
    if (!put) return fail(std::move(put.error()));
    // No put could be built for this id, so the reference is dropped without an error and the
    // other ops still go out.
    if (!*put) continue;
    held.insert(id);
    placed.push_back(PlacedOp{.route = std::move(travels), .op = Op(std::move(**put))});
  }
  return {};
}

}  // namespace tw::core::sync
