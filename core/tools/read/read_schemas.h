// The input schemas of the read tools and the argument schemas they share. A schema is built
// afresh on every use; the argument descriptions are what the calling AI reads, word for word.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/json/value.h"

namespace tw::tools {

// The shared arguments.
json::Value collection_arg_schema();         // a collection, required
json::Value narrowing_collection_schema();  // a collection that narrows an entry title
json::Value entry_arg_schema();
json::Value from_arg_schema();
json::Value to_arg_schema();
json::Value tz_arg_schema();
json::Value detail_arg_schema();
// The same words, for a tool whose default is detailed.
json::Value detailed_default_arg_schema();
json::Value cursor_arg_schema();
// {"type": "array", "items": {"type": "string"}, "description"}: a list only, never one text.
json::Value text_list_schema(std::string_view description);
// {"type": "integer", "minimum", "maximum", "description"}.
json::Value bounded_whole_schema(uint32_t minimum, uint32_t maximum, std::string_view description);

json::Value list_collections_input_schema();
json::Value describe_collection_input_schema();
json::Value list_properties_input_schema();
json::Value get_collection_views_input_schema();
json::Value query_entries_input_schema();
json::Value read_input_schema();
json::Value get_entry_body_input_schema();
json::Value tree_input_schema();
json::Value get_backlinks_input_schema();
json::Value search_entries_input_schema();

}  // namespace tw::tools
