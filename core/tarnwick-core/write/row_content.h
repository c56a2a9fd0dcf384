// The content form of a row: what the engine compares to decide whether a put changes a row and
// which of its fields it changes. It is the row's JSON object without "hlc" and "updatedAt", the
// two members every write stamps anew. A document row has no content form (its text is compared
// on its own).
#pragma once

#include <string_view>

#include "core/json/value.h"
#include "core/tarnwick-core/model/rows.h"

namespace tw::core {

json::Value row_content(const CollectionRow& row);
json::Value row_content(const PropertyRow& row);
json::Value row_content(const EntryRow& row);
json::Value row_content(const ValueRow& row);
json::Value row_content(const ValueMemberRow& row);
json::Value row_content(const TagRow& row);
json::Value row_content(const PropertyTagRow& row);
json::Value row_content(const GlobalCollectionRow& row);
json::Value row_content(const SettingRow& row);
json::Value row_content(const AttachmentRow& row);
json::Value row_content(const ChatRow& row);
json::Value row_content(const ChatMessageRow& row);

// The row's JSON object without "hlc" only: the comparison form while a write must count a new
// `updatedAt` as a change.
template <class Row>
json::Value row_without_hlc(const Row& row);

// Equality of two JSON values with numbers compared by value (1 and 1.0 are equal), members by
// key, arrays element by element.
bool same_json(const json::Value& a, const json::Value& b);

}  // namespace tw::core
