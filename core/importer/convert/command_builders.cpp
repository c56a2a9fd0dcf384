// Command builders of the conversion. Made ids come from importer_row_id, so collections and
// properties the conversion makes itself have the ids the running system knows them by.
#include "core/importer/convert/command_builders.h"

#include <limits>

#include "core/importer/source/v1_columns.h"
#include "core/importer/source/row_ids.h"

namespace tw::importer {

// Makes text keys that sort like the positions. Adding the base keeps negative positions sortable
// without a minus sign: -1 gives "099999999999", 0 gives "100000000000" and 5 gives
// "100000000005". Text order matches number order while the sum fits in twelve digits, that is,
// for positions from -100000000000 to 899999999999.
std::string property_order_key(int64_t position) {
  constexpr int64_t kBase = 100000000000;
  int64_t v = 0;
  // The builtin returns true when the sum does not fit. The position is then clamped to the end of
  // the range it ran past.
  if (__builtin_add_overflow(position, kBase, &v)) {
    v = position > 0 ? std::numeric_limits<int64_t>::max() : 0;
  }
  // Positions below -100000000000 all share the lowest key, "000000000000".
  if (v < 0) v = 0;
  std::string digits = std::to_string(v);
  // Without the leading zeros a shorter number would sort after a longer one, as "9" does after
  // "10".
  if (digits.size() < 12) digits.insert(0, 12 - digits.size(), '0');
  return digits;
}

// For a collection whose id the caller already has. create_builtin_collection derives the id from
// a key and then comes through here.
void create_collection_with_id(ConversionOutputs& out, std::string id, std::string_view name, std::string_view icon,
                               std::string_view one_entry_called, std::string_view several_called, bool tree) {
  core::CreateCollection c;
  c.id = std::move(id);
  c.name = std::string(name);
  c.icon = std::string(icon);
  core::CollectionSettings settings;
  settings.one_entry_called = std::string(one_entry_called);
  settings.several_called = std::string(several_called);
  settings.tree = tree;
  c.settings = std::move(settings);
  out.slot(Slot::Collections).emplace_back(std::move(c));
}

// The id depends on `key` alone, so the display name or icon can change without giving the
// collection another id.
std::string create_builtin_collection(ConversionOutputs& out, std::string_view key, std::string_view name,
                                      std::string_view icon, std::string_view one_entry_called,
                                      std::string_view several_called, bool tree) {
  std::string id = import_row_id("collection", key);
  create_collection_with_id(out, id, name, icon, one_entry_called, several_called, tree);
  return id;
}

// `key` must be unique among all properties, not just within the collection, because the id is
// derived from it without the collection id.
std::string define_property(ConversionOutputs& out, std::string_view collection_id, std::string_view key,
                            std::string_view name, core::PropertyKind kind, int64_t position,
                            std::optional<core::PropertyConfig> config) {
  core::CreateProperty p;
  p.id = import_row_id("property", key);
  p.collection_id = std::string(collection_id);
  p.name = std::string(name);
  p.kind = kind;
  p.config = std::move(config);
  p.order_key = property_order_key(position);
  // Copied before `p` is moved into the slot, since the id is needed afterwards for the kind table
  // and the result.
  std::string id = p.id;
  out.property_kinds[id] = kind;
  out.slot(Slot::Properties).emplace_back(std::move(p));
  return id;
}

// Puts the collection's key in front to keep equal names in different collections apart: "agents"
// and "Key" give "agents/Key". The name is part of the key, so another name means another id.
std::string define_collection_property(ConversionOutputs& out, std::string_view collection_id,
                                       std::string_view collection_key, std::string_view name, core::PropertyKind kind,
                                       int64_t position, std::optional<core::PropertyConfig> config) {
  std::string key;
  key.reserve(collection_key.size() + 1 + name.size());
  key.append(collection_key).append("/").append(name);
  return define_property(out, collection_id, key, name, kind, position, std::move(config));
}

void create_tag_once(ConversionOutputs& out, std::string_view tag_id, std::string_view name,
                     std::optional<std::string> color, std::optional<int64_t> created_at,
                     std::optional<int64_t> deleted_at, std::optional<int64_t> updated_at) {
  // The first call for an id wins. Later calls do nothing, even with a different name, color or
  // times.
  if (!out.made_tag_ids.emplace(tag_id).second) return;
  auto& tags = out.slot(Slot::Tags);
  tags.emplace_back(core::CreateTag{std::string(tag_id), std::string(name), std::move(color), created_at, deleted_at});
  // CreateTag is given no update time, so one that differs from the creation time needs a second
  // command, placed after the tag exists. Created and updated both at 100 give one command;
  // updated at 200, or no creation time, gives two.
  if (updated_at && (!created_at || *created_at != *updated_at)) {
    tags.emplace_back(core::SetRowTimes{core::RowTimesTable::Tag, std::string(tag_id), updated_at, std::nullopt});
  }
}

core::ValueData text_value(std::string text) {
  core::ValueData v;
  v.text = std::move(text);
  return v;
}

core::ValueData flag_value(bool b) {
  core::ValueData v;
  v.boolean = b;
  return v;
}

core::ValueData number_value(double d) {
  core::ValueData v;
  v.num = d;
  return v;
}

// Sets the start and the zone and leaves the other fields of the value at their defaults.
core::ValueData date_value(int64_t start, const std::optional<std::string>& tz) {
  core::ValueData v;
  v.date_start = start;
  v.date_tz = tz;
  return v;
}

// A row without a readable creation time gets 0, the start of 1970, so the entry still has a date.
core::EntryDate created_entry_date(const ConversionInputs& in, const json::Value& doc) {
  return core::EntryDate{time_column_ms(doc, "created_at").value_or(0), std::nullopt, in.import_time_zone, false};
}

void set_value(ConversionOutputs& out, std::string_view entry_id, std::string_view property_id, core::ValueData value) {
  out.slot(Slot::Values)
      .emplace_back(core::SetValue{std::string(entry_id), std::string(property_id), std::move(value)});
}

// Repeated file members are dropped: the same entry, property and file are added once, and the
// first order key stands. For the other kinds the set is not touched and each call adds a command.
void add_member(ConversionOutputs& out, std::string_view entry_id, std::string_view property_id, core::MemberKind kind,
                std::string_view member_id, std::optional<std::string> order_key) {
  if (kind == core::MemberKind::File &&
      !out.file_members.insert(file_member_key(entry_id, property_id, member_id)).second) {
    return;
  }
  out.slot(Slot::Values)
      .emplace_back(core::AddMember{std::string(entry_id), std::string(property_id), kind, std::string(member_id),
                                    std::move(order_key)});
}

// Besides queuing the edit, keeps a running copy of the entry's text in document_texts. Calls for
// several properties of one entry add to the same copy, each ending in a newline.
void set_document(ConversionOutputs& out, std::string_view entry_id, std::string_view property_id,
                  std::string markdown) {
  auto it = out.document_texts.find(entry_id);
  if (it == out.document_texts.end()) it = out.document_texts.emplace(std::string(entry_id), std::string()).first;
  // Must come before the text is moved into the command below.
  it->second += markdown;
  it->second += '\n';
  out.slot(Slot::Values)
      .emplace_back(core::EditDocument{std::string(entry_id), std::string(property_id),
                                       core::DocEdit{core::ReplaceMarkdown{std::move(markdown)}}});
}

}  // namespace tw::importer
