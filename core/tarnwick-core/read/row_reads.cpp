/*
 * Fetches stored rows by key and hands them back as typed values. Each single-row reader pairs a
 * SELECT with its table's mapper and goes through read_one, which prepares the statement in the
 * connection's cache, binds the key texts in order and turns SQLite failures into storage errors.
 * The outcome has three forms: an error, an empty optional when no row matches, or the mapped row.
 * read_tag_options returns a list and so runs its own query, while read_document_crdt goes through
 * read_one and then folds two kinds of absence into one.
 */
#include "core/tarnwick-core/read/row_reads.h"

#include <fmt/format.h>

#include <utility>

#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {
namespace {

// "SELECT {columns} FROM {table} WHERE {condition}", from fixed parts only.
std::string select_sql(std::string_view columns, std::string_view table, std::string_view condition) {
  // The parts become SQL text unescaped, so they have to be constants of the program; values from
  // callers travel as bound parameters instead.
  return fmt::format("SELECT {} FROM {} WHERE {}", columns, table, condition);
}

// One row by its key: the cached statement, the key texts as ?1.., the table's mapper.
template <class Mapper>
Result<std::optional<detail::MappedValue<Mapper>>> read_one(Connection& conn, std::string_view sql,
                                                            std::initializer_list<Param> key, Mapper&& mapper) {
  // Preparing can fail by itself, for instance when the table does not exist, and that error is
  // mapped here because mapped() below sees only the query's result.
  auto st = prepare_sql_cached(conn, sql);
  if (!st) return std::unexpected(map_sqlite_error(std::move(st.error())));
  return mapped(query_row_optional(*st, key, std::forward<Mapper>(mapper)));
}

// The numbered placeholders fix the order of the key list given to read_one: for the pair below,
// the entry id must come first and the property id second.
constexpr std::string_view kById = "id = ?1";
constexpr std::string_view kByEntryAndProperty = "entry_id = ?1 AND property_id = ?2";

}  // namespace

// The pattern shared by the readers below: the SQL is a function-local static, built on the first
// call and kept for the life of the process, so later calls pay only for the cache lookup and the
// view handed to read_one stays valid. The condition tests the id alone, so a row with deleted_at
// set is not filtered out here.
Result<std::optional<CollectionRow>> read_collection_row(Connection& conn, std::string_view id) {
  static const std::string sql = select_sql(kCollectionColumns, "collection", kById);
  return read_one(conn, sql, {id}, map_collection_row);
}

Result<std::optional<PropertyRow>> read_property_row(Connection& conn, std::string_view id) {
  static const std::string sql = select_sql(kPropertyColumns, "property", kById);
  return read_one(conn, sql, {id}, map_property_row);
}

Result<std::optional<EntryRow>> read_entry_row(Connection& conn, std::string_view id) {
  static const std::string sql = select_sql(kEntryColumns, "entry", kById);
  return read_one(conn, sql, {id}, map_entry_row);
}

Result<std::optional<ValueRow>> read_value_row(Connection& conn, std::string_view entry_id,
                                               std::string_view property_id) {
  static const std::string sql = select_sql(kValueColumns, "value", kByEntryAndProperty);
  return read_one(conn, sql, {entry_id, property_id}, map_value_row);
}

// The key has four parts. The kind is bound as its wire_name text, the form the kind column
// stores, so the same member id under another kind is a different row.
Result<std::optional<ValueMemberRow>> read_value_member_row(Connection& conn, std::string_view entry_id,
                                                            std::string_view property_id, MemberKind kind,
                                                            std::string_view member_id) {
  static const std::string sql = select_sql(kValueMemberColumns, "value_member",
                                            "entry_id = ?1 AND property_id = ?2 AND kind = ?3 AND member_id = ?4");
  return read_one(conn, sql, {entry_id, property_id, wire_name(kind), member_id}, map_value_member_row);
}

Result<std::optional<TagRow>> read_tag_row(Connection& conn, std::string_view id) {
  static const std::string sql = select_sql(kTagColumns, "tag", kById);
  return read_one(conn, sql, {id}, map_tag_row);
}

Result<std::optional<PropertyTagRow>> read_property_tag_row(Connection& conn, std::string_view property_id,
                                                            std::string_view tag_id) {
  static const std::string sql = select_sql(kPropertyTagColumns, "property_tag", "property_id = ?1 AND tag_id = ?2");
  return read_one(conn, sql, {property_id, tag_id}, map_property_tag_row);
}

Result<std::optional<DocumentRow>> read_document_row(Connection& conn, std::string_view entry_id,
                                                     std::string_view property_id) {
  static const std::string sql = select_sql(kDocumentColumns, "document", kByEntryAndProperty);
  return read_one(conn, sql, {entry_id, property_id}, map_document_row);
}

Result<std::optional<GlobalCollectionRow>> read_global_collection_row(Connection& conn, std::string_view id) {
  static const std::string sql = select_sql(kGlobalCollectionColumns, "global_collection", kById);
  return read_one(conn, sql, {id}, map_global_collection_row);
}

// Settings are found by their key column, not by an id, so kById does not fit here.
Result<std::optional<SettingRow>> read_setting_row(Connection& conn, std::string_view key) {
  static const std::string sql = select_sql(kSettingColumns, "setting", "key = ?1");
  return read_one(conn, sql, {key}, map_setting_row);
}

Result<std::optional<AttachmentRow>> read_attachment_row(Connection& conn, std::string_view id) {
  static const std::string sql = select_sql(kAttachmentColumns, "attachment", kById);
  return read_one(conn, sql, {id}, map_attachment_row);
}

Result<std::optional<ChatRow>> read_chat_row(Connection& conn, std::string_view id) {
  static const std::string sql = select_sql(kChatColumns, "chat", kById);
  return read_one(conn, sql, {id}, map_chat_row);
}

Result<std::optional<ChatMessageRow>> read_chat_message_row(Connection& conn, std::string_view id) {
  static const std::string sql = select_sql(kChatMessageColumns, "chat_message", kById);
  return read_one(conn, sql, {id}, map_chat_message_row);
}

// Starts from the property's links and joins each to its tag. Equal order keys are settled by tag
// id, which keeps the order stable between calls. A property without options gives an empty
// vector, not an error.
Result<std::vector<TagRow>> read_tag_options(Connection& conn, std::string_view property_id) {
  // The inner select names only the option's tag and its place, so the tag's own columns are
  // unambiguous.
  static const std::string sql = fmt::format(
      "SELECT {} FROM tag JOIN (SELECT tag_id, order_key AS option_order FROM property_tag WHERE property_id = ?1) "
      "ON tag_id = id WHERE deleted_at IS NULL ORDER BY option_order, id",
      kTagColumns);
  auto st = prepare_sql_cached(conn, sql);
  if (!st) return std::unexpected(map_sqlite_error(std::move(st.error())));
  return mapped(query_rows(*st, {property_id}, map_tag_row));
}

Result<std::optional<std::string>> read_field_hlcs(Connection& conn, FieldClockTable table, std::string_view id) {
  // Indexed by FieldClockTable.
  static constexpr std::string_view kSql[] = {
      "SELECT field_hlc_json FROM collection WHERE id = ?1",
      "SELECT field_hlc_json FROM property WHERE id = ?1",
      "SELECT field_hlc_json FROM entry WHERE id = ?1",
      "SELECT field_hlc_json FROM tag WHERE id = ?1",
      "SELECT field_hlc_json FROM global_collection WHERE id = ?1",
  };
  // The enumerator's value is the array index, so the entries must stay in the order of
  // FieldClockTable: Tag is 3 and picks the fourth statement. A new enumerator needs its statement
  // at the same place, or the index runs past the array.
  return read_one(conn, kSql[static_cast<size_t>(table)], {id}, column<std::string>(0));
}

Result<std::optional<Blob>> read_document_crdt(Connection& conn, std::string_view entry_id,
                                               std::string_view property_id) {
  // The mapper's type is itself optional, so the result has two layers: the outer one is empty
  // when no row matches, the inner one when the column is NULL.
  auto state = read_one(conn, "SELECT vorn FROM document WHERE entry_id = ?1 AND property_id = ?2",
                        {entry_id, property_id}, column<std::optional<Blob>>(0));
  // read_one has already mapped this error, so it is passed on as it is.
  if (!state) return std::unexpected(std::move(state.error()));
  if (!*state) return std::optional<Blob>();
  // Of the two dereferences, the first opens the Result and the second the outer optional. What is
  // left is the inner optional, so a NULL state comes out as nothing, just like a missing
  // document.
  return std::move(**state);
}

}  // namespace tw::core
