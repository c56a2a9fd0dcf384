// The row records of the thirteen data tables, and `ValueData`, the value payload without keys.
// A row record has one field per column, in column order, except the engine's own columns (the
// per-field clocks and a document's CRDT state). Nullable columns are std::optional.
//
// JSON form: keys are the camelCase column names (a `_json` column drops the ending and travels
// nested); the writer writes every key in declaration order, null for no value; the reader takes
// the object form or an array of every field value in order, skips unknown keys and refuses a
// key given twice, a missing required key and any conversion between JSON kinds. A row is only
// ever read as the row of a row change, that is from buffered content. `ValueData` differs:
// every field may be left out, in both forms, and its writer leaves out what has no value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.h"
#include "core/json/value.h"
#include "core/schema/actor_kind.h"
#include "core/tarnwick-core/model/enums.h"
#include "core/tarnwick-core/model/message_meta.h"
#include "core/tarnwick-core/model/message_part.h"
#include "core/tarnwick-core/settings/banner.h"
#include "core/tarnwick-core/settings/collection_settings.h"
#include "core/tarnwick-core/settings/global_collection_settings.h"
#include "core/tarnwick-core/settings/property_config.h"

namespace tw::core {

struct CollectionRow {
  std::string id;
  std::string name;
  std::optional<std::string> icon;
  std::optional<std::string> description;
  std::optional<Banner> banner;
  CollectionSettings settings;
  std::vector<std::string> tags;  // tag ids, in order
  AiAccess ai = AiAccess::Any;
  bool hidden = false;
  CollectionFolder folder = CollectionFolder::In;
  std::string order_key;
  std::string hlc;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
  bool operator==(const CollectionRow&) const = default;
};

struct PropertyRow {
  std::string id;
  std::string collection_id;
  std::string name;
  PropertyKind kind = PropertyKind::Text;
  PropertyConfig config;
  std::string order_key;
  std::string hlc;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
  bool operator==(const PropertyRow&) const = default;
};

struct EntryRow {
  std::string id;
  std::string collection_id;
  std::optional<std::string> parent_id;
  std::string title;
  std::optional<std::string> icon;
  int64_t date_start = 0;
  std::optional<int64_t> date_end;
  std::optional<std::string> date_tz;
  bool all_day = false;
  std::optional<Banner> banner;
  std::optional<AiAccess> ai;  // none: the entry follows its collection
  bool hidden = false;
  std::optional<std::string> order_key;
  std::string hlc;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
  bool operator==(const EntryRow&) const = default;
};

struct ValueRow {
  std::string entry_id;
  std::string property_id;
  std::optional<std::string> text;
  std::optional<double> num;  // a value that is not finite is written as null
  std::optional<int64_t> date_start;
  std::optional<int64_t> date_end;
  std::optional<std::string> date_tz;
  std::optional<bool> all_day;
  std::optional<bool> boolean;      // key "bool"
  std::optional<json::Value> json;  // never the JSON null itself: null reads as no value
  std::string hlc;
  bool operator==(const ValueRow&) const = default;
};

struct ValueMemberRow {
  std::string entry_id;
  std::string property_id;
  MemberKind kind = MemberKind::Tag;
  std::string member_id;
  std::string order_key;  // may be empty, but the key must be present
  std::string hlc;
  bool operator==(const ValueMemberRow&) const = default;
};

struct TagRow {
  std::string id;
  std::string name;
  std::optional<std::string> color;
  std::string hlc;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
  bool operator==(const TagRow&) const = default;
};

struct PropertyTagRow {
  std::string property_id;
  std::string tag_id;
  std::string order_key;
  std::string hlc;
  bool operator==(const PropertyTagRow&) const = default;
};

struct DocumentRow {
  std::string entry_id;
  std::string property_id;
  std::string markdown;
  std::string hlc;
  int64_t updated_at = 0;
  bool operator==(const DocumentRow&) const = default;
};

struct GlobalCollectionRow {
  std::string id;
  std::string name;
  std::optional<std::string> icon;
  std::optional<std::string> description;
  std::optional<Banner> banner;
  GlobalCollectionSettings settings;
  std::vector<std::string> tags;
  std::string order_key;
  std::string hlc;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
  bool operator==(const GlobalCollectionRow&) const = default;
};

struct SettingRow {
  std::string key;
  json::Value json;  // required; a JSON null is a value
  std::string hlc;
  int64_t updated_at = 0;
  bool operator==(const SettingRow&) const = default;
};

struct AttachmentRow {
  std::string id;
  std::string path;  // relative to the Attachments folder: "YYYY-MM/name"
  std::string name;
  std::string mime;
  int64_t size = 0;
  std::string sha256;
  std::optional<int64_t> width;
  std::optional<int64_t> height;
  std::optional<std::string> description;
  std::optional<std::string> text;
  std::string hlc;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
  bool operator==(const AttachmentRow&) const = default;
};

struct ChatRow {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> agent_entry_id;
  bool incognito = false;
  std::optional<std::string> summary;
  std::optional<std::string> continued_from;
  std::string hlc;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> closed_at;
  std::optional<int64_t> deleted_at;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<schema::AiMode> mode;
  bool operator==(const ChatRow&) const = default;
};

struct ChatMessageRow {
  std::string id;
  std::string chat_id;
  MessageRole role = MessageRole::User;
  std::vector<MessagePart> parts;
  std::optional<MessageMeta> meta;
  std::string hlc;
  int64_t created_at = 0;
  std::optional<int64_t> deleted_at;
  bool operator==(const ChatMessageRow&) const = default;
};

// The value of one entry and property, as the set-value command carries it.
struct ValueData {
  std::optional<std::string> text;
  std::optional<double> num;
  std::optional<int64_t> date_start;
  std::optional<int64_t> date_end;
  std::optional<std::string> date_tz;
  std::optional<bool> all_day;
  std::optional<bool> boolean;  // key "bool"
  std::optional<json::Value> json;
  bool operator==(const ValueData&) const = default;
};

// Reads one of the thirteen row records from JSON text held as buffered content, as the row of a
// row change is read: errors carry no position, and an array form that is too long gives
// "invalid length {n}, expected {N} elements in sequence".
template <class Row>
json::JsonResult<Row> row_from_json(std::string_view text);
// Appends the compact form: every key in declaration order, null for no value.
template <class Row>
void write_row_json(std::string& out, const Row& row);
template <class Row>
std::string row_to_json(const Row& row);
// The value form: the same keys and values as the text, keys sorted by their bytes.
template <class Row>
json::Value row_to_value(const Row& row);

// ValueData: read as the set-value command holds it (buffered content); written with only the
// fields that have a value, `{}` when none has.
json::JsonResult<ValueData> value_data_from_json(std::string_view text);
void write_value_data_json(std::string& out, const ValueData& data);
std::string value_data_to_json(const ValueData& data);
json::Value value_data_to_value(const ValueData& data);

// The value fields of a value row, without its keys and clock.
ValueData value_row_to_data(const ValueRow& row);
// The value row of `data` for one entry and property, stamped with `hlc`.
ValueRow value_row_from(std::string entry_id, std::string property_id, ValueData data, std::string hlc);
// A value member's identity: entry id, property id, kind name and member id joined by colons.
std::string value_member_key(const ValueMemberRow& row);

}  // namespace tw::core
