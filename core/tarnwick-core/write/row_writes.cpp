/*
 * Writes typed rows by binding their fields to one INSERT per table. A writer first turns nested
 * fields into JSON text, then lists its parameters in placeholder order, picks the SQL text for
 * the target file and hands both to run, which prepares, executes and maps SQLite errors. Value,
 * member and document writers first look up where their entry is stored, so an entry bound for the
 * locked file must be written before the rows that belong to it. The entry writer alone applies
 * the placement rule, and just for an entry that is not stored yet. SQL texts that must be
 * assembled are built on first use and kept in function-local statics.
 */
#include "core/tarnwick-core/write/row_writes.h"

#include "core/tarnwick-core/write/new_entry_put.h"

#include <fmt/format.h>

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/locked/entry_side.h"
#include "core/tarnwick-core/model/message_meta.h"
#include "core/tarnwick-core/model/message_part.h"
#include "core/tarnwick-core/settings/banner.h"
#include "core/tarnwick-core/settings/collection_settings.h"
#include "core/tarnwick-core/settings/global_collection_settings.h"
#include "core/tarnwick-core/settings/property_config.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {
namespace {

// One SQL text from its lines: a line that begins with VALUES or ON CONFLICT is indented by nine
// spaces, every other following line by eleven, so each text is the same on every run and the
// statement cache finds it.
std::string statement(std::initializer_list<std::string_view> lines) {
  std::string out;
  bool first = true;
  for (std::string_view line : lines) {
    if (!first) {
      // The line break also keeps tokens apart: a line ending in "description =
      // excluded.description," is followed by one starting with "banner_json".
      out += '\n';
      const bool clause = line.starts_with("VALUES") || line.starts_with("ON CONFLICT");
      out.append(clause ? 9 : 11, ' ');
    }
    out += line;
    first = false;
  }
  return out;
}

// A statement that names its file: the text for each side, "{}" standing for the schema name.
// The names come from Side only.
struct SideStatements {
  // Indexed by the numeric value of Side, so per_side must fill it in enum order: Main at 0,
  // Locked at 1.
  std::array<std::string, 2> text;
  const std::string& operator[](Side side) const { return text[static_cast<size_t>(side)]; }
};

// Fills the single "{}" of a template once per file. fmt gets one argument, so a second "{}" would
// make it throw, and a literal brace in the SQL would have to be doubled. fmt::runtime is needed
// because the template is not a compile-time constant.
SideStatements per_side(const std::string& tmpl) {
  return {{fmt::format(fmt::runtime(tmpl), side_name(Side::Main)),
           fmt::format(fmt::runtime(tmpl), side_name(Side::Locked))}};
}

template <class T>
Param opt(const std::optional<T>& v) {
  // The test is for presence, not truth: an optional holding 0 or false is bound as that value,
  // and an empty one as NULL.
  if (!v) return Param(nullptr);
  return Param(*v);
}

template <class E>
Param enum_param(E e) {
  // Enums are stored by name, for example "ask" or "database", so changing the order of the
  // enumerators does not change what stored rows mean.
  return Param(wire_name(e));
}
// For an optional enum both templates match, and overload resolution takes this more specialised
// one. An entry without its own `ai`, or a chat without a `mode`, is therefore stored as NULL.
template <class E>
Param enum_param(const std::optional<E>& e) {
  if (!e) return Param(nullptr);
  return Param(wire_name(*e));
}

// Optional JSON fields as the text they are stored as; NULL when absent. The text must be kept
// alive by the caller while its Param is bound, hence the named results.
template <class T, class Write>
std::optional<std::string> json_text(const std::optional<T>& v, Write&& write) {
  if (!v) return std::nullopt;
  return write(*v);
}

std::string tag_ids_json(const std::vector<std::string>& tags) { return json::to_json(tags); }

// Shared last step of the writers. Params are matched to ?1, ?2 and so on by position, and the
// number of changed rows is dropped, so a caller learns only success or failure.
Result<void> run(Connection& conn, std::string_view sql, std::span<const Param> params) {
  auto st = prepare_sql_cached(conn, sql);
  // A table that does not exist fails here already, for example locked.chat while no locked file
  // is attached.
  if (!st) return fail(map_sqlite_error(std::move(st.error())));
  auto changed = run_prepared_statement(*st, params);
  // Broken constraints show up when the statement runs, for example a property whose collection_id
  // names no stored collection.
  if (!changed) return fail(map_sqlite_error(std::move(changed.error())));
  return {};
}

// The file of a row that belongs to an entry: the entry's file, main when it is in neither.
Result<Side> side_of_entry(Connection& conn, std::string_view entry_id) {
  auto place = entry_schema(conn, entry_id);
  if (!place) return fail(std::move(place.error()));
  // Falling back to main means a row of an unknown entry is still tried there, where the foreign
  // keys decide whether it may stay.
  return *place ? (*place)->side : Side::Main;
}

const std::string& collection_sql() {
  // An upsert and not a REPLACE: REPLACE deletes the stored row first, and the cascading foreign
  // keys would take its properties and entries along. `excluded` is the row the INSERT tried to
  // add. created_at is bound as ?14 but left out of the SET list, which is what keeps the stored
  // one. A new column must be added to the column list, the placeholders, the SET list and the
  // writer's Param array together.
  static const std::string sql = statement({
      "INSERT INTO collection (id, name, icon, description, banner_json, settings_json, tags_json, ai, hidden, "
      "folder, order_key, hlc, field_hlc_json, created_at, updated_at, deleted_at)",
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, icon = excluded.icon, description = excluded.description,",
      "banner_json = excluded.banner_json, settings_json = excluded.settings_json, tags_json = excluded.tags_json,",
      "ai = excluded.ai, hidden = excluded.hidden, folder = excluded.folder, order_key = excluded.order_key,",
      "hlc = excluded.hlc, field_hlc_json = excluded.field_hlc_json, updated_at = excluded.updated_at,",
      "deleted_at = excluded.deleted_at",
  });
  return sql;
}

const std::string& property_sql() {
  // collection_id is in the SET list, so putting a stored property with another collection moves
  // it there. created_at (?9) is left out of that list on purpose.
  static const std::string sql = statement({
      "INSERT INTO property (id, collection_id, name, kind, config_json, order_key, hlc, field_hlc_json, "
      "created_at, updated_at, deleted_at)",
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
      "ON CONFLICT(id) DO UPDATE SET collection_id = excluded.collection_id, name = excluded.name, kind = "
      "excluded.kind,",
      "config_json = excluded.config_json, order_key = excluded.order_key, hlc = excluded.hlc,",
      "field_hlc_json = excluded.field_hlc_json, updated_at = excluded.updated_at, deleted_at = excluded.deleted_at",
  });
  return sql;
}

const SideStatements& entry_sql() {
  // rowid comes first in the column list but is bound as ?19, so ?1 to ?18 follow the row's own
  // fields. It is missing from the SET list, so an update keeps the stored number. The upsert
  // covers a conflict on id alone: a new row whose rowid is already taken fails the statement.
  static const SideStatements sql = per_side(statement({
      "INSERT INTO {}.entry (rowid, id, collection_id, parent_id, title, icon, date_start, date_end, date_tz, "
      "all_day, banner_json, ai, hidden, order_key, hlc, field_hlc_json, created_at, updated_at, deleted_at)",
      "VALUES (?19, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)",
      "ON CONFLICT(id) DO UPDATE SET collection_id = excluded.collection_id, parent_id = excluded.parent_id,",
      "title = excluded.title, icon = excluded.icon, date_start = excluded.date_start, date_end = excluded.date_end,",
      "date_tz = excluded.date_tz, all_day = excluded.all_day, banner_json = excluded.banner_json, ai = excluded.ai,",
      "hidden = excluded.hidden, order_key = excluded.order_key, hlc = excluded.hlc,",
      "field_hlc_json = excluded.field_hlc_json, updated_at = excluded.updated_at, deleted_at = excluded.deleted_at",
  }));
  return sql;
}

const std::string& tag_sql() {
  // created_at is ?6 and, as in the other upserts, appears in the INSERT half only.
  static const std::string sql = statement({
      "INSERT INTO tag (id, name, color, hlc, field_hlc_json, created_at, updated_at, deleted_at) VALUES (?1, ?2, "
      "?3, ?4, ?5, ?6, ?7, ?8)",
      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, color = excluded.color, hlc = excluded.hlc,",
      "field_hlc_json = excluded.field_hlc_json, updated_at = excluded.updated_at, deleted_at = excluded.deleted_at",
  });
  return sql;
}

const std::string& global_collection_sql() {
  // Thirteen columns, against sixteen for a collection: this table takes no ai, hidden or folder.
  static const std::string sql = statement({
      "INSERT INTO global_collection (id, name, icon, description, banner_json, settings_json, tags_json, "
      "order_key, hlc, field_hlc_json, created_at, updated_at, deleted_at)",
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, icon = excluded.icon, description = excluded.description,",
      "banner_json = excluded.banner_json, settings_json = excluded.settings_json, tags_json = excluded.tags_json,",
      "order_key = excluded.order_key, hlc = excluded.hlc, field_hlc_json = excluded.field_hlc_json,",
      "updated_at = excluded.updated_at, deleted_at = excluded.deleted_at",
  });
  return sql;
}

const SideStatements& chat_sql() {
  // There is no field clock column here, so the writer takes no field_hlcs. model, effort and mode
  // stand at the end as ?12 to ?14, behind deleted_at, and the Param array in store_chat_row
  // follows that order.
  static const SideStatements sql = per_side(statement({
      "INSERT INTO {}.chat (id, title, agent_entry_id, incognito, summary, continued_from, hlc, created_at, "
      "updated_at, closed_at, deleted_at, model, effort, mode)",
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
      "ON CONFLICT(id) DO UPDATE SET title = excluded.title, agent_entry_id = excluded.agent_entry_id,",
      "incognito = excluded.incognito, summary = excluded.summary, continued_from = excluded.continued_from,",
      "hlc = excluded.hlc, updated_at = excluded.updated_at, closed_at = excluded.closed_at, deleted_at = "
      "excluded.deleted_at,",
      "model = excluded.model, effort = excluded.effort, mode = excluded.mode",
  }));
  return sql;
}

const SideStatements& value_sql() {
  // REPLACE removes the row with the same key and inserts a fresh one, so a column left out of
  // this list would fall back to its default instead of keeping the stored value.
  static const SideStatements sql = per_side(statement({
      "INSERT OR REPLACE INTO {}.value (entry_id, property_id, text, num, date_start, date_end, date_tz, all_day, "
      "bool, json, hlc)",
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
  }));
  return sql;
}

const SideStatements& value_member_sql() {
  // Putting the same member of the same entry and property again replaces it, which is how a new
  // order_key takes effect.
  static const SideStatements sql = per_side(
      "INSERT OR REPLACE INTO {}.value_member (entry_id, property_id, kind, member_id, order_key, hlc) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  return sql;
}

constexpr std::string_view kPropertyTagSql =
    "INSERT OR REPLACE INTO property_tag (property_id, tag_id, order_key, hlc) VALUES (?1, ?2, ?3, ?4)";

const SideStatements& document_sql() {
  // The column `vorn` takes the CRDT bytes as ?3, next to the markdown text as ?4. Both are
  // written by one statement, so a put cannot change one without the other.
  static const SideStatements sql = per_side(
      "INSERT OR REPLACE INTO {}.document (entry_id, property_id, vorn, markdown, hlc, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  return sql;
}

constexpr std::string_view kSettingSql =
    "INSERT OR REPLACE INTO setting (key, json, hlc, updated_at) VALUES (?1, ?2, ?3, ?4)";

const SideStatements& attachment_sql() {
  // created_at (?12) is written as given even over a stored attachment, since a REPLACE has no SET
  // list that could spare it. A caller that wants to keep the old time must pass it in the row.
  static const SideStatements sql = per_side(statement({
      "INSERT OR REPLACE INTO {}.attachment (id, path, name, mime, size, sha256, width, height, description, text, "
      "hlc, created_at, updated_at, deleted_at)",
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
  }));
  return sql;
}

const SideStatements& chat_message_sql() {
  // parts_json and meta_json arrive as finished text. This table takes no updated_at, so its eight
  // placeholders end with created_at and deleted_at.
  static const SideStatements sql = per_side(statement({
      "INSERT OR REPLACE INTO {}.chat_message (id, chat_id, role, parts_json, meta_json, hlc, created_at, "
      "deleted_at)",
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
  }));
  return sql;
}

// entry_belongs_locked with the collection row already in hand.
Result<bool> new_entry_belongs_locked(Connection& conn, const EntryRow& row, const CollectionRow& collection) {
  auto attached = locked_attached(conn);
  if (!attached) return fail(std::move(attached.error()));
  // Without an attached locked file the answer is main, whatever the access settings say.
  if (!*attached) return false;
  // The collection counts through two facts: whether its ai is exactly Any, and whether it is
  // hidden. A visible collection with Ask gives {false, false}, the same as one with None. The
  // entry's own ai is passed on as it is, empty included.
  return entry_placed_locked(row.ai, row.hidden, CollectionPlacement{collection.ai == AiAccess::Any, collection.hidden});
}

}  // namespace

Result<void> store_collection_row(Connection& conn, const CollectionRow& row, std::string_view field_hlcs) {
  // banner, settings and tags are named locals because the Params below refer to their text, which
  // must outlive the call to run.
  const auto banner = json_text(row.banner, banner_to_json);
  const std::string settings = collection_settings_to_json(row.settings);
  const std::string tags = tag_ids_json(row.tags);
  // The position in this array is the placeholder number: row.id is ?1, field_hlcs ?13 and
  // deleted_at ?16. Swapping two text fields would still compile and would store them in each
  // other's columns.
  const Param params[] = {
      row.id,     row.name,           row.icon,       row.description,        banner,        settings,
      tags,       enum_param(row.ai), row.hidden,     enum_param(row.folder), row.order_key, row.hlc,
      field_hlcs, row.created_at,     row.updated_at, opt(row.deleted_at)};
  return run(conn, collection_sql(), params);
}

Result<void> store_property_row(Connection& conn, const PropertyRow& row, std::string_view field_hlcs) {
  const std::string config = property_config_to_json(row.config);
  // Eleven values for ?1 to ?11, with the config text as ?5 and field_hlcs as ?8.
  const Param params[] = {
      row.id,     row.collection_id, row.name,       enum_param(row.kind), config, row.order_key, row.hlc,
      field_hlcs, row.created_at,    row.updated_at, opt(row.deleted_at)};
  return run(conn, property_sql(), params);
}

// The entry writer; `new_in` is the held collection of a row known to be in neither file.
static Result<bool> store_entry_row_in(Connection& conn, const EntryRow& row, std::string_view field_hlcs,
                                const CollectionRow* new_in) {
  // Stays empty for an entry that is not stored. With `new_in` no lookup is made, so the caller
  // must already know that the id is in neither file.
  std::optional<EntryPlace> place;
  if (!new_in) {
    auto found = entry_schema(conn, row.id);
    if (!found) return fail(std::move(found.error()));
    place = *found;
  }
  Side side = Side::Main;
  // NULL keeps a stored row's rowid (the conflict on id updates in place) and lets SQLite number
  // a new row of main.sqlite; only a new locked row is numbered here.
  std::optional<int64_t> rowid;
  if (place) {
    // The stored side wins over the placement rule: an entry in main whose ai has just become None
    // is still updated in main.
    side = place->side;
  } else {
    // Both branches answer the same question; the held collection saves reading its row again.
    auto locked = new_in ? new_entry_belongs_locked(conn, row, *new_in)
                         : entry_belongs_locked(conn, row.ai, row.hidden, row.collection_id);
    if (!locked) return fail(std::move(locked.error()));
    if (*locked) {
      // The number, the side and the note are settled before the INSERT, and a failure in any of
      // these steps returns before the entry is written. With 1099511627800 as the highest locked
      // rowid, the next entry gets 1099511627801.
      auto next = next_locked_entry_rowid(conn);
      if (!next) return fail(std::move(next.error()));
      side = Side::Locked;
      rowid = *next;
      if (auto r = note_entry_placed_locked(conn, row.id); !r) return fail(std::move(r.error()));
    } else if (auto r = check_new_entry_id(conn, row.id); !r) {
      // Runs just for a new entry bound for main; an error here stops the write before the INSERT.
      return fail(std::move(r.error()));
    }
  }
  const auto banner = json_text(row.banner, banner_to_json);
  // Follows ?1 to ?19 of entry_sql. rowid comes last and is NULL unless this call numbered a new
  // locked entry.
  const Param params[] = {row.id,
                          row.collection_id,
                          row.parent_id,
                          row.title,
                          row.icon,
                          row.date_start,
                          opt(row.date_end),
                          row.date_tz,
                          row.all_day,
                          banner,
                          enum_param(row.ai),
                          row.hidden,
                          row.order_key,
                          row.hlc,
                          field_hlcs,
                          row.created_at,
                          row.updated_at,
                          opt(row.deleted_at),
                          opt(rowid)};
  if (auto r = run(conn, entry_sql()[side], params); !r) return fail(std::move(r.error()));
  // Tells where the row is now, not where the rule would place it: an entry already in main gives
  // false even when its new ai is None.
  return side == Side::Locked;
}

Result<bool> store_entry_row(Connection& conn, const EntryRow& row, std::string_view field_hlcs) {
  // The null collection makes the shared writer look the entry up first, so this form serves
  // stored and new entries alike.
  return store_entry_row_in(conn, row, field_hlcs, nullptr);
}

Result<bool> store_new_entry_row(Connection& conn, const EntryRow& row, std::string_view field_hlcs,
                                 const CollectionRow& collection) {
  // `collection` must be the row that row.collection_id names: placement is decided from it and
  // the two are not compared here.
  return store_entry_row_in(conn, row, field_hlcs, &collection);
}

Result<void> store_tag_row(Connection& conn, const TagRow& row, std::string_view field_hlcs) {
  // field_hlcs is the fifth value, matching the column right behind hlc.
  const Param params[] = {row.id,     row.name,       row.color,      row.hlc,
                          field_hlcs, row.created_at, row.updated_at, opt(row.deleted_at)};
  return run(conn, tag_sql(), params);
}

Result<void> store_global_collection_row(Connection& conn, const GlobalCollectionRow& row,
                                         std::string_view field_hlcs) {
  // As with a collection, an absent banner becomes NULL while an empty tag list is stored as the
  // text [].
  const auto banner = json_text(row.banner, banner_to_json);
  const std::string settings = global_collection_settings_to_json(row.settings);
  const std::string tags = tag_ids_json(row.tags);
  const Param params[] = {row.id,         row.name,       row.icon,           row.description, banner,
                          settings,       tags,           row.order_key,      row.hlc,         field_hlcs,
                          row.created_at, row.updated_at, opt(row.deleted_at)};
  return run(conn, global_collection_sql(), params);
}

Result<void> store_chat_row(Connection& conn, Side side, const ChatRow& row) {
  // The named side is used without a look into the other file, and the conflict on id works within
  // one table. Naming the other side for a stored chat would therefore add a second row instead of
  // updating the first.
  const Param params[] = {
      row.id,     row.title,           row.agent_entry_id, row.incognito,      row.summary,         row.continued_from,
      row.hlc,    row.created_at,      row.updated_at,     opt(row.closed_at), opt(row.deleted_at), row.model,
      row.effort, enum_param(row.mode)};
  return run(conn, chat_sql()[side], params);
}

Result<Side> store_value_row(Connection& conn, const ValueRow& row) {
  // Asked on each call, because the value must sit in the same file as its entry.
  auto side = side_of_entry(conn, row.entry_id);
  if (!side) return fail(std::move(side.error()));
  // An absent json becomes NULL, whereas a present JSON null would be stored as the text null.
  const auto json = json_text(row.json, [](const json::Value& v) { return json::to_text(v); });
  const Param params[] = {
      row.entry_id,     row.property_id,  row.text, opt(row.num), opt(row.date_start), opt(row.date_end), row.date_tz,
      opt(row.all_day), opt(row.boolean), json,     row.hlc};
  if (auto r = run(conn, value_sql()[*side], params); !r) return fail(std::move(r.error()));
  // The side is handed back so that a caller need not look the entry up again.
  return *side;
}

Result<Side> store_value_member_row(Connection& conn, const ValueMemberRow& row) {
  // The same lookup as for a value, so that an entry's members and values end up in one file.
  auto side = side_of_entry(conn, row.entry_id);
  if (!side) return fail(std::move(side.error()));
  const Param params[] = {row.entry_id, row.property_id, enum_param(row.kind), row.member_id, row.order_key, row.hlc};
  if (auto r = run(conn, value_member_sql()[*side], params); !r) return fail(std::move(r.error()));
  return *side;
}

Result<void> store_property_tag_row(Connection& conn, const PropertyTagRow& row) {
  // No lookup of a side here: the statement has one fixed text.
  const Param params[] = {row.property_id, row.tag_id, row.order_key, row.hlc};
  return run(conn, kPropertyTagSql, params);
}

Result<Side> store_document_row(Connection& conn, const DocumentRow& row, std::span<const uint8_t> crdt) {
  // The entry decides the file here too; the CRDT bytes and the markdown go there together.
  auto side = side_of_entry(conn, row.entry_id);
  if (!side) return fail(std::move(side.error()));
  const Param params[] = {row.entry_id, row.property_id, crdt, row.markdown, row.hlc, row.updated_at};
  if (auto r = run(conn, document_sql()[*side], params); !r) return fail(std::move(r.error()));
  return *side;
}

Result<void> store_setting_row(Connection& conn, const SettingRow& row) {
  // A setting's JSON is not optional, so JSON null is stored as the text null and the column is
  // not NULL.
  const std::string json = json::to_text(row.json);
  const Param params[] = {row.key, json, row.hlc, row.updated_at};
  return run(conn, kSettingSql, params);
}

Result<void> store_attachment_row(Connection& conn, Side side, const AttachmentRow& row) {
  // width, height and deleted_at go through opt, so an attachment without dimensions stores NULL
  // and not 0.
  const Param params[] = {row.id,     row.path,       row.name,        row.mime,           row.size,
                          row.sha256, opt(row.width), opt(row.height), row.description,    row.text,
                          row.hlc,    row.created_at, row.updated_at,  opt(row.deleted_at)};
  return run(conn, attachment_sql()[side], params);
}

Result<void> store_chat_message_row(Connection& conn, Side side, const ChatMessageRow& row) {
  // No parts give the text [], while an absent meta gives NULL, so the two columns show emptiness
  // differently.
  const std::string parts = message_parts_to_json(row.parts);
  const auto meta = json_text(row.meta, message_meta_to_json);
  const Param params[] = {row.id, row.chat_id, enum_param(row.role), parts,
                          meta,   row.hlc,     row.created_at,       opt(row.deleted_at)};
  return run(conn, chat_message_sql()[side], params);
}

}  // namespace tw::core
