/*
 * Builds row changes, answers questions about a change whatever its table, and passes changes to
 * and from JSON through the codec. Each put or delete function hands its row to one template,
 * which derives the id from the row by overload and wraps both in the variant's alternative for
 * that row type. The accessors visit the variant or use its index, so they depend on the
 * alternatives keeping a common shape and the order of RowTable.
 */
#include "core/tarnwick-core/model/row_change.h"

#include "core/tarnwick-core/model/model_json.h"

namespace tw::core {

RowChange::RowChange(const RowChange&) = default;
// Being noexcept lets a std::vector<RowChange> move its elements when it grows instead of copying
// whole rows.
RowChange::RowChange(RowChange&&) noexcept = default;
RowChange& RowChange::operator=(const RowChange&) = default;
RowChange& RowChange::operator=(RowChange&&) noexcept = default;
RowChange::~RowChange() = default;
// The casts to Base select the variant's own comparison; comparing the RowChange objects directly
// would call this operator again without end.
bool RowChange::operator==(const RowChange& o) const { return static_cast<const Base&>(*this) == static_cast<const Base&>(o); }
namespace {

// Entry "e1" and property "p1" give "e1:p1"; the extra 1 in the reserve is the colon.
std::string joined(std::string_view a, std::string_view b) {
  std::string key;
  key.reserve(a.size() + b.size() + 1);
  key.append(a).append(1, ':').append(b);
  return key;
}

// The id of a row change is the row's key in its table.
std::string key_of(const CollectionRow& r) { return r.id; }
std::string key_of(const PropertyRow& r) { return r.id; }
std::string key_of(const EntryRow& r) { return r.id; }
std::string key_of(const ValueRow& r) { return value_row_key(r); }
std::string key_of(const ValueMemberRow& r) { return value_member_key(r); }
std::string key_of(const TagRow& r) { return r.id; }
std::string key_of(const PropertyTagRow& r) { return pair_key(r); }
std::string key_of(const DocumentRow& r) { return pair_key(r); }
std::string key_of(const GlobalCollectionRow& r) { return r.id; }
std::string key_of(const SettingRow& r) { return r.key; }
std::string key_of(const AttachmentRow& r) { return r.id; }
std::string key_of(const ChatRow& r) { return r.id; }
std::string key_of(const ChatMessageRow& r) { return r.id; }

// The key is taken before the row is moved away. A delete carries its row just as a put does.
template <class Row>
RowChange change_of(RowOp op, Row row) {
  std::string id = key_of(row);
  return RowChange(TableChange<Row>{op, std::move(id), std::move(row)});
}

}  // namespace

std::string value_row_key(const ValueRow& row) { return joined(row.entry_id, row.property_id); }
std::string pair_key(const DocumentRow& row) { return joined(row.entry_id, row.property_id); }
std::string pair_key(const PropertyTagRow& row) { return joined(row.property_id, row.tag_id); }

// The cast checks nothing: a table added to RowTable must take the same place among the variant's
// alternatives.
RowTable row_change_table(const RowChange& change) { return static_cast<RowTable>(change.index()); }

RowOp row_change_op(const RowChange& change) {
  return std::visit([](const auto& c) { return c.op; }, static_cast<const RowChange::Base&>(change));
}

// The lambda's return type must be spelled out; plain auto would copy the id and leave the
// reference dangling. The result lives only as long as the change and its current alternative.
const std::string& row_change_id(const RowChange& change) {
  return std::visit([](const auto& c) -> const std::string& { return c.id; },
                    static_cast<const RowChange::Base&>(change));
}

bool row_change_has_row(const RowChange& change) {
  return std::visit([](const auto& c) { return c.row.has_value(); }, static_cast<const RowChange::Base&>(change));
}

// The first argument only forms the function names; the row type selects the alternative. For tag
// this yields put_tag_change and delete_tag_change.
#define TW_ROW_CHANGE(table, Row)                                                           \
  RowChange put_##table##_change(Row row) { return change_of(RowOp::Put, std::move(row)); } \
  RowChange delete_##table##_change(Row row) { return change_of(RowOp::Delete, std::move(row)); }

TW_ROW_CHANGE(collection, CollectionRow)
TW_ROW_CHANGE(property, PropertyRow)
TW_ROW_CHANGE(entry, EntryRow)
TW_ROW_CHANGE(value, ValueRow)
TW_ROW_CHANGE(value_member, ValueMemberRow)
TW_ROW_CHANGE(tag, TagRow)
TW_ROW_CHANGE(property_tag, PropertyTagRow)
TW_ROW_CHANGE(document, DocumentRow)
TW_ROW_CHANGE(global_collection, GlobalCollectionRow)
TW_ROW_CHANGE(setting, SettingRow)
TW_ROW_CHANGE(attachment, AttachmentRow)
TW_ROW_CHANGE(chat, ChatRow)
TW_ROW_CHANGE(chat_message, ChatMessageRow)

#undef TW_ROW_CHANGE

json::JsonResult<RowChange> row_change_from_text(std::string_view text) { return json::from_text<RowChange>(text); }

// A key given twice in the original text goes unnoticed here, since the document has kept only the
// last one.
json::JsonResult<RowChange> row_change_from_value(const json::Value& value) {
  return json::from_value<RowChange>(value);
}

json::JsonResult<std::vector<RowChange>> row_changes_from_text(std::string_view text) {
  return json::from_text<std::vector<RowChange>>(text);
}

void write_row_change_json(std::string& out, const RowChange& change) { json::write_json(out, change); }
std::string row_change_to_json(const RowChange& change) { return json::to_json(change); }
void write_row_changes_json(std::string& out, const std::vector<RowChange>& changes) { json::write_json(out, changes); }
std::string row_changes_to_json(const std::vector<RowChange>& changes) { return json::to_json(changes); }
json::Value row_change_to_value(const RowChange& change) { return json::to_value(change); }

}  // namespace tw::core
