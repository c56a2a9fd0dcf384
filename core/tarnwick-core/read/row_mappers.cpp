/*
 * Turns the current row of a statement into a typed record, column by column. A mapper starts an
 * empty record, wraps the row in a ColumnReader, chains takes into the record's fields and ends
 * with finish, which gives the record or the failure. The takes share two pieces of state in the
 * reader, the next position and the stored failure, so their order in the chain is what ties a
 * field to its column. JSON and enumeration takes build on the plain take: it fetches the text,
 * then a parser or a name lookup converts it. Nothing checks column names, so a change to a list
 * in the header needs the same change in its chain here.
 */
#include "core/tarnwick-core/read/row_mappers.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "core/json/codec.h"
#include "core/tarnwick-core/model/message_meta.h"
#include "core/tarnwick-core/model/message_part.h"
#include "core/tarnwick-core/settings/banner.h"
#include "core/tarnwick-core/settings/collection_settings.h"
#include "core/tarnwick-core/settings/global_collection_settings.h"
#include "core/tarnwick-core/settings/property_config.h"
#include "core/tarnwick-core/settings/reason.h"

namespace tw::core {
namespace {

// A JSON or enumeration column is taken as text first, so its conversion failure names the
// class Text; the position is always 0, whichever column it was.
SqliteError conversion_failure(std::string_view cause) { return SqliteError::conversion("Text", 0, cause); }

// Walks a row's columns in list order, remembering the first failure; every take after a
// failure is skipped, so a mapper reads as one chain of takes and one check at the end.
class ColumnReader {
 public:
  // Keeps a reference only, so the row must outlive the reader; the mappers use both within one
  // call.
  explicit ColumnReader(const Row& row) : row_(row) {}

  // A column of one of the statement layer's declared types (see Row::get).
  template <class T>
  ColumnReader& take(T& out) {
    if (failed()) return *this;
    // The position moves on before the result is checked, one column per take. With the tag list,
    // the third take reads index 2, color.
    auto v = row_.get<T>(pos_++);
    if (!v) return fail(std::move(v.error()));
    out = std::move(*v);
    return *this;
  }

  // An enumeration column: exactly the name of one member.
  template <class E>
  ColumnReader& take_enum(E& out) {
    // Reading into a plain string makes the column required: a NULL already fails in take, before
    // any name is looked up.
    std::string name;
    if (take(name).failed()) return *this;
    return set_enum(out, name);
  }
  // Chosen over the overload above when the field is an optional. NULL then means absent, but an
  // unknown name still fails.
  template <class E>
  ColumnReader& take_enum(std::optional<E>& out) {
    std::optional<std::string> name;
    // Two cases meet here: after a failure the field is left as it was, and only a NULL that was
    // read properly clears it.
    if (take(name).failed() || !name) {
      if (!failed()) out.reset();
      return *this;
    }
    // Converted into a local first, so the field changes only once the name is known.
    E e{};
    if (set_enum(e, *name).failed()) return *this;
    out = e;
    return *this;
  }

  // An enumeration column whose unknown names read as absent instead of failing.
  template <class E>
  ColumnReader& take_enum_lenient(std::optional<E>& out) {
    // Only the name lookup is lenient: a wrong storage class or text that is not UTF-8 still fails
    // the row.
    std::optional<std::string> name;
    if (take(name).failed()) return *this;
    out.reset();
    if (name) {
      if (auto e = enum_from_name<E>(*name)) out = *e;
    }
    return *this;
  }

  // A JSON column, parsed by `parse` (text -> json::JsonResult<T>).
  template <class T, class Parse>
  ColumnReader& take_json(T& out, Parse&& parse) {
    // The parser sees a view of this local string, so its result must own its data; a view kept in
    // it would dangle after return.
    std::string text;
    if (take(text).failed()) return *this;
    return set_json(out, parse(std::string_view(text)));
  }
  // For an optional field, a NULL column gives absent without calling the parser.
  template <class T, class Parse>
  ColumnReader& take_json(std::optional<T>& out, Parse&& parse) {
    std::optional<std::string> text;
    if (take(text).failed()) return *this;
    if (!text) {
      out.reset();
      return *this;
    }
    T value{};
    if (set_json(value, parse(std::string_view(*text))).failed()) return *this;
    out = std::move(value);
    return *this;
  }

  bool failed() const { return error_.has_value(); }

  // The record when every take succeeded, else the first failure.
  template <class R>
  SqlResult<R> finish(R&& record) {
    // Moves the error out, so call this once, at the end. On failure the half-filled record is
    // dropped and the caller never sees it. Pass the record with std::move, so that R is the plain
    // record type and not a reference.
    if (error_) return std::unexpected(std::move(*error_));
    return std::move(record);
  }

 private:
  // Reached only while no error is stored, since each take checks failed() before converting; that
  // is what keeps the first failure from being overwritten.
  ColumnReader& fail(SqliteError e) {
    error_ = std::move(e);
    return *this;
  }

  // An unknown name "foo" gives the cause "unknown value foo", which matters because the reported
  // position does not tell which column it was.
  template <class E>
  ColumnReader& set_enum(E& out, std::string_view name) {
    auto e = enum_from_name<E>(name);
    if (!e) return fail(conversion_failure(fmt::format("unknown value {}", name)));
    out = *e;
    return *this;
  }

  template <class T>
  ColumnReader& set_json(T& out, json::JsonResult<T>&& parsed) {
    if (!parsed) return fail(conversion_failure(parsed.error().text()));
    out = std::move(*parsed);
    return *this;
  }

  const Row& row_;
  // Zero-based index of the next column to read.
  int pos_ = 0;
  std::optional<SqliteError> error_;
};

json::JsonResult<std::vector<std::string>> tag_ids_from_text(std::string_view text) {
  return json::from_text<std::vector<std::string>>(text);
}

// Used for settings, where a stored JSON null stays a null value, unlike in value_json_from_text
// below.
json::JsonResult<json::Value> any_json_from_text(std::string_view text) { return json::from_text<json::Value>(text); }

// A value's JSON: a stored JSON null counts as no value, as the value row holds it.
json::JsonResult<std::optional<json::Value>> value_json_from_text(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  if (!v) return std::unexpected(std::move(v.error()));
  if (v->is_null()) return std::optional<json::Value>();
  return std::optional<json::Value>(std::move(*v));
}

}  // namespace

SqlResult<CollectionRow> map_collection_row(const Row& row) {
  CollectionRow r;
  ColumnReader c(row);
  // Must follow kCollectionColumns exactly. Swapping two takes of the same type would raise no
  // error and would put each value in the other's field.
  c.take(r.id)
      .take(r.name)
      .take(r.icon)
      .take(r.description)
      .take_json(r.banner, banner_from_text)
      .take_json(r.settings, collection_settings_from_text)
      .take_json(r.tags, tag_ids_from_text)
      .take_enum(r.ai)
      .take(r.hidden)
      .take_enum(r.folder)
      .take(r.order_key)
      .take(r.hlc)
      .take(r.created_at)
      .take(r.updated_at)
      .take(r.deleted_at);
  return c.finish(std::move(r));
}

SqlResult<PropertyRow> map_property_row(const Row& row) {
  PropertyRow r;
  ColumnReader c(row);
  c.take(r.id)
      .take(r.collection_id)
      .take(r.name)
      .take_enum(r.kind)
      .take_json(r.config, property_config_from_text)
      .take(r.order_key)
      .take(r.hlc)
      .take(r.created_at)
      .take(r.updated_at)
      .take(r.deleted_at);
  return c.finish(std::move(r));
}

SqlResult<EntryRow> map_entry_row(const Row& row) {
  EntryRow r;
  ColumnReader c(row);
  // Positions differ between tables even for shared fields: banner_json is index 9 here but 4 in
  // the collection list.
  c.take(r.id)
      .take(r.collection_id)
      .take(r.parent_id)
      .take(r.title)
      .take(r.icon)
      .take(r.date_start)
      .take(r.date_end)
      .take(r.date_tz)
      .take(r.all_day)
      .take_json(r.banner, banner_from_text)
      .take_enum(r.ai)
      .take(r.hidden)
      .take(r.order_key)
      .take(r.hlc)
      .take(r.created_at)
      .take(r.updated_at)
      .take(r.deleted_at);
  return c.finish(std::move(r));
}

namespace {

// The value columns up to json; the clock follows when `with_hlc`.
SqlResult<ValueRow> value_row_of(const Row& row, bool with_hlc) {
  ValueRow r;
  ColumnReader c(row);
  // The outer optional is empty for a NULL column, the inner one for a stored JSON null. The
  // nesting lets take_json choose its optional overload with a T that matches what
  // value_json_from_text returns. NULL leaves json empty, the text null makes it hold an empty
  // optional, and 5 makes it hold the value 5.
  std::optional<std::optional<json::Value>> json;
  c.take(r.entry_id)
      .take(r.property_id)
      .take(r.text)
      .take(r.num)
      .take(r.date_start)
      .take(r.date_end)
      .take(r.date_tz)
      .take(r.all_day)
      .take(r.boolean)
      .take_json(json, value_json_from_text);
  // The clock is last, at index 10, so leaving it out shifts no other column. The shorter list
  // ends at index 9 and has no column for this take.
  if (with_hlc) c.take(r.hlc);
  // Both kinds of empty end as no value in the record. After a failure json may be empty too,
  // which does no harm because finish discards the record.
  if (json) r.json = std::move(*json);
  return c.finish(std::move(r));
}

SqlResult<ValueMemberRow> member_row_of(const Row& row, bool with_hlc) {
  ValueMemberRow r;
  ColumnReader c(row);
  c.take(r.entry_id).take(r.property_id).take_enum(r.kind).take(r.member_id).take(r.order_key);
  // The same rule as for values: hlc is index 5, one past the end of the shorter member list.
  if (with_hlc) c.take(r.hlc);
  return c.finish(std::move(r));
}

}  // namespace

SqlResult<ValueRow> map_value_row(const Row& row) { return value_row_of(row, true); }
// Pair this with kValueColumnsWithoutHlc, and map_value_row with the full list; the flag has to
// agree with the columns selected.
SqlResult<ValueRow> map_value_row_without_hlc(const Row& row) { return value_row_of(row, false); }
SqlResult<ValueMemberRow> map_value_member_row(const Row& row) { return member_row_of(row, true); }
SqlResult<ValueMemberRow> map_value_member_row_without_hlc(const Row& row) { return member_row_of(row, false); }

SqlResult<TagRow> map_tag_row(const Row& row) {
  TagRow r;
  ColumnReader c(row);
  c.take(r.id).take(r.name).take(r.color).take(r.hlc).take(r.created_at).take(r.updated_at).take(r.deleted_at);
  return c.finish(std::move(r));
}

SqlResult<PropertyTagRow> map_property_tag_row(const Row& row) {
  PropertyTagRow r;
  ColumnReader c(row);
  c.take(r.property_id).take(r.tag_id).take(r.order_key).take(r.hlc);
  return c.finish(std::move(r));
}

SqlResult<DocumentRow> map_document_row(const Row& row) {
  DocumentRow r;
  ColumnReader c(row);
  c.take(r.entry_id).take(r.property_id).take(r.markdown).take(r.hlc).take(r.updated_at);
  return c.finish(std::move(r));
}

SqlResult<GlobalCollectionRow> map_global_collection_row(const Row& row) {
  GlobalCollectionRow r;
  ColumnReader c(row);
  // This list has no ai, hidden or folder, so order_key follows the tags at index 7, where a
  // collection row has it at 10. The two chains cannot be exchanged.
  c.take(r.id)
      .take(r.name)
      .take(r.icon)
      .take(r.description)
      .take_json(r.banner, banner_from_text)
      .take_json(r.settings, global_collection_settings_from_text)
      .take_json(r.tags, tag_ids_from_text)
      .take(r.order_key)
      .take(r.hlc)
      .take(r.created_at)
      .take(r.updated_at)
      .take(r.deleted_at);
  return c.finish(std::move(r));
}

SqlResult<SettingRow> map_setting_row(const Row& row) {
  SettingRow r;
  ColumnReader c(row);
  c.take(r.key).take_json(r.json, any_json_from_text).take(r.hlc).take(r.updated_at);
  return c.finish(std::move(r));
}

SqlResult<AttachmentRow> map_attachment_row(const Row& row) {
  AttachmentRow r;
  ColumnReader c(row);
  c.take(r.id)
      .take(r.path)
      .take(r.name)
      .take(r.mime)
      .take(r.size)
      .take(r.sha256)
      .take(r.width)
      .take(r.height)
      .take(r.description)
      .take(r.text)
      .take(r.hlc)
      .take(r.created_at)
      .take(r.updated_at)
      .take(r.deleted_at);
  return c.finish(std::move(r));
}

SqlResult<ChatRow> map_chat_row(const Row& row) {
  ChatRow r;
  ColumnReader c(row);
  // The columns model, effort and mode come after deleted_at, at indexes 11 to 13, not beside the
  // other descriptive fields.
  c.take(r.id)
      .take(r.title)
      .take(r.agent_entry_id)
      .take(r.incognito)
      .take(r.summary)
      .take(r.continued_from)
      .take(r.hlc)
      .take(r.created_at)
      .take(r.updated_at)
      .take(r.closed_at)
      .take(r.deleted_at)
      .take(r.model)
      .take(r.effort)
      // A mode written by a newer app must not make the whole chat unreadable.
      .take_enum_lenient(r.mode);
  return c.finish(std::move(r));
}

SqlResult<ChatMessageRow> map_chat_message_row(const Row& row) {
  ChatMessageRow r;
  ColumnReader c(row);
  // The role is read strictly, unlike a chat's mode: an unknown role fails the whole message row.
  c.take(r.id)
      .take(r.chat_id)
      .take_enum(r.role)
      .take_json(r.parts, message_parts_from_text)
      .take_json(r.meta, message_meta_from_text)
      .take(r.hlc)
      .take(r.created_at)
      .take(r.deleted_at);
  return c.finish(std::move(r));
}

SqlResult<LogRow> map_log_row(const Row& row) {
  LogRow r;
  ColumnReader c(row);
  // The reason, op and inverse columns (indexes 10 to 12) report a refused JSON text with the same
  // type and position, so only the cause text can tell them apart.
  c.take(r.seq)
      .take(r.id)
      .take(r.group_id)
      .take(r.hlc)
      .take_enum(r.actor_kind)
      .take(r.actor_name)
      .take(r.device_id)
      .take(r.origin)
      .take(r.entry_id)
      .take(r.collection_id)
      .take_json(r.reason, reason_from_text)
      .take_json(r.op, log_op_from_text)
      .take_json(r.inverse, row_changes_from_text)
      .take(r.at);
  return c.finish(std::move(r));
}

}  // namespace tw::core
