// The shared reads and checks of the command cases. Every statement names its table without a
// schema, so with the locked file attached an entry is found on either side.
#include "core/tarnwick-core/cases/case_reads.h"

#include <fmt/format.h>

#include <map>
#include <unordered_set>
#include <utility>

#include "core/core-pure/formula/time_context.h"
#include "core/core-pure/value_input.h"
#include "core/json/message_text.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {

namespace {

// Lets an import past the Trash refusals in check_live_collection and read_live_entry; missing
// rows and the privacy gate still stop it.
bool is_importer(const Actor& actor) { return actor.kind == schema::ActorKind::Import; }

}  // namespace

// An aggregate such as max(order_key) gives one row even for an empty scope; reading that column
// as an optional turns its NULL into nullopt, so an empty scope stays apart from a storage error.
Result<std::optional<std::string>> query_max_order_key(Connection& conn, std::string_view sql, std::string_view param) {
  auto st = prepare_cached(conn, sql);
  if (!st) return fail(std::move(st.error()));
  return mapped(query_row(*st, {param}, column<std::optional<std::string>>(0)));
}

// The max query runs only when neither key is at hand; a sent or stored key is returned as it
// stands.
Result<std::string> order_key_for_create(Connection& conn, const std::optional<std::string>& sent,
                                         const std::optional<std::string>& stored, std::string_view max_sql,
                                         std::string_view param) {
  if (sent) return *sent;
  if (stored) return *stored;
  auto max = query_max_order_key(conn, max_sql, param);
  if (!max) return fail(std::move(max.error()));
  // A largest key "a7" gives "a8", and an empty scope gives "a0". The view points into `max`,
  // which outlives the call.
  return order_key_after(*max ? std::optional<std::string_view>(**max) : std::nullopt);
}

Result<void> check_live_collection(const CollectionRow* row, const Actor& actor, std::string_view id) {
  if (row == nullptr) return fail(EngineError::not_found("collection", id));
  if (row->deleted_at && !is_importer(actor))
    return fail(EngineError::make(ErrorCode::InTrash, fmt::format("Collection \"{}\" ({}) is in the Trash.", row->name, id),
                                  "Restore the collection first (restoreCollection), or use another collection."));
  return {};
}

Result<CollectionRow> require_live_collection(Connection& conn, const Actor& actor, std::string_view id) {
  auto row = read_collection_row(conn, id);
  if (!row) return fail(std::move(row.error()));
  // A missing row is passed on as null and refused as not found, so the dereference in the return
  // is reached only with a row present. For an importer that row may still have deleted_at set.
  if (auto r = check_live_collection(*row ? &**row : nullptr, actor, id); !r) return fail(std::move(r.error()));
  return std::move(**row);
}

Result<std::vector<PropertyRow>> read_live_properties(Connection& conn, std::string_view collection_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM property WHERE collection_id = ?1 AND deleted_at IS NULL ORDER BY order_key",
      kCasePropertyColumns);
  auto st = prepare_cached(conn, sql);
  if (!st) return fail(std::move(st.error()));
  return mapped(query_rows(*st, {collection_id}, map_property_row));
}

Result<EntryWithCollection> load_entry_with_access(Connection& conn, const Actor& actor, std::string_view id) {
  auto entry = read_entry_row(conn, id);
  if (!entry) return fail(std::move(entry.error()));
  if (!*entry) return fail(EngineError::not_found("entry", id));
  auto collection = read_collection_row(conn, (*entry)->collection_id);
  if (!collection) return fail(std::move(collection.error()));
  if (!*collection) return fail(EngineError::not_found("collection", (*entry)->collection_id));
  // The gate judges the entry together with its collection, so both are read first; a caller it
  // refuses gets the error and neither row.
  if (auto gate = check_entry_access(actor, **entry, **collection); !gate) return fail(std::move(gate.error()));
  return EntryWithCollection{std::move(**entry), std::move(**collection)};
}

Result<EntryWithCollection> read_live_entry(Connection& conn, const Actor& actor, std::string_view id) {
  auto loaded = load_entry_with_access(conn, actor, id);
  // The gate has already passed here, so the importer skips the Trash checks and nothing else.
  if (!loaded || is_importer(actor)) return loaded;
  if (loaded->entry.deleted_at)
    return fail(EngineError::make(
        ErrorCode::InTrash, fmt::format("Entry \"{}\" ({}) is in the Trash.", loaded->entry.title, loaded->entry.id),
        "Restore it first (restoreEntry)."));
  if (loaded->collection.deleted_at)
    return fail(EngineError::make(ErrorCode::InTrash,
                                  fmt::format("Entry {} is in collection \"{}\", which is in the Trash.",
                                              loaded->entry.id, loaded->collection.name),
                                  "Restore the collection first (restoreCollection)."));
  return loaded;
}

Result<void> check_readable_entries(Connection& conn, const Actor& actor, const std::vector<EntryRow>& entries,
                                    std::string_view label) {
  // While an automation the person did not make runs, the gate holds every caller to the AI
  // rules, so the entries such a change reaches are checked for every caller too.
  if (!acts_for_ai(actor) && !actor.not_unlocked && !in_automation()) return {};
  // Holds the collection rows read so far, so a hundred entries of one collection cost one read.
  std::map<std::string, CollectionRow, std::less<>> collections;
  for (const EntryRow& entry : entries) {
    auto it = collections.find(entry.collection_id);
    if (it == collections.end()) {
      auto row = read_collection_row(conn, entry.collection_id);
      if (!row) return fail(std::move(row.error()));
      if (!*row) return fail(EngineError::not_found("collection", entry.collection_id));
      it = collections.emplace(entry.collection_id, std::move(**row)).first;
    }
    // The gate's code is kept, so NeedsApproval stays NeedsApproval, but the error is built anew
    // from that code and the texts; other details of the gate's error are not carried over.
    if (auto gate = check_entry_access(actor, entry, it->second); !gate)
      return fail(EngineError::make(
          gate.error().code, fmt::format("{} also reaches entries you cannot read. {}", label, gate.error().message),
          "Leave this to the person in the app, or change only entries you can read."));
  }
  return {};
}

Result<std::vector<EntryRow>> collect_sub_entries(Connection& conn, std::string_view root_id,
                                                  const std::function<bool(const EntryRow&)>& filter) {
  auto st = prepare_cached(conn, fmt::format("SELECT {} FROM entry WHERE parent_id = ?1", kCaseEntryColumns));
  if (!st) return fail(std::move(st.error()));
  // The newest id is taken first: for a root with children A and B, read in that order, B is
  // expanded before A, yet each row enters `out` before its own children are looked up.
  std::vector<std::string> stack{std::string(root_id)};
  // The root starts as seen: with L1 and L2 each other's parent, a walk from L1 returns L2 and
  // drops L1 when it comes up again.
  std::unordered_set<std::string> seen{std::string(root_id)};
  std::vector<EntryRow> out;
  while (!stack.empty()) {
    const std::string id = std::move(stack.back());
    stack.pop_back();
    auto rows = mapped(query_rows(*st, {id}, map_entry_row));
    if (!rows) return fail(std::move(rows.error()));
    for (EntryRow& row : *rows) {
      if (!filter(row) || seen.contains(row.id)) continue;
      // The id is copied into both containers before the row is moved out, since the id of a
      // moved-from row cannot be relied on.
      seen.insert(row.id);
      stack.push_back(row.id);
      out.push_back(std::move(row));
    }
  }
  return out;
}

std::expected<EntryDate, std::string> check_entry_date(const EntryDate& date) {
  // The zone is checked before the range, so a date wrong in both is reported for its zone; a date
  // without a zone skips this.
  if (date.tz && !pure::TimeZone::from_name(*date.tz))
    return std::unexpected(fmt::format("Unknown time zone \"{}\"; use an IANA name such as \"Europe/Vilnius\".",
                                       json::shown_in_message(*date.tz)));
  auto checked = pure::check_entry_date(pure::EntryDate{date.start, date.end, date.tz, date.all_day});
  if (!checked) return std::unexpected(std::move(checked.error()));
  return EntryDate{checked->start, checked->end, std::move(checked->tz), checked->all_day};
}

Result<void> check_parent_not_inside(Connection& conn, std::string_view entry_id, std::string_view parent_id) {
  auto refuse = [&] {
    return fail(
        EngineError::make(ErrorCode::RuleBroken,
                          fmt::format("Entry {} cannot sit inside {}: that is itself or one of its own children.",
                                      json::shown_in_message(entry_id), json::shown_in_message(parent_id)),
                          "Pick a parent that is not inside this entry, or make it top level (parentId null)."));
  };
  if (parent_id == entry_id) return refuse();
  auto st = prepare_cached(conn, "SELECT parent_id FROM entry WHERE id = ?1");
  if (!st) return fail(std::move(st.error()));
  // Ends the climb in a loop that does not hold the entry: under L1, whose parent L2 points back
  // to L1, the walk goes L1, L2 and stops at the second L1, so the parent is accepted.
  std::unordered_set<std::string> visited;
  std::optional<std::string> current{std::string(parent_id)};
  while (current && !visited.contains(*current)) {
    if (*current == entry_id) return refuse();
    visited.insert(*current);
    // Moving R under A11 climbs A11, A1, A, R and is refused at R. NULL marks the top level and no
    // row marks a parent that does not exist; both end the walk as accepted, so existence is not
    // checked here.
    auto up = query_row_optional(*st, {*current}, column<std::optional<std::string>>(0));
    // A failed read counts as having reached the top.
    current = up && *up ? std::move(**up) : std::nullopt;
  }
  return {};
}

}  // namespace tw::core
