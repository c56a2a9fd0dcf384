// Which end-to-end units a synced row belongs to, and which attachment files it points at: the
// sync engine asks both while it turns rows into lines, so that a row is sealed under the key of
// its item and its files travel with it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// The rows a row belongs to, as (table, id) pairs: entry and property rows to their collection
// ("collectionId"), value, value_member and document rows to their entry and property (the key's
// first and second parts), property_tag rows to their property and tag, chat messages to their
// chat ("chatId"); none for other tables. A missing or non-text id member gives the empty id.
std::vector<std::pair<std::string, std::string>> unit_of_row_key(std::string_view table, std::string_view row_key,
                                                                 const json::Value& row);

// True for the tables that keep per-field clocks: collection, property, entry, tag, global_collection.
bool table_has_field_clocks(std::string_view table);

// The attachment ids a stored row refers to: the links of a document's markdown or a
// collection's description, the member id of a file member, the file parts of a chat message;
// none for other tables or a row that is missing. Storage errors are handed on.
Result<std::vector<std::string>> attachments_of_row(Connection& conn, std::string_view table,
                                                    std::string_view row_key);

}  // namespace tw::core
