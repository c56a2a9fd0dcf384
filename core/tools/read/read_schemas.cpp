/*
 * Builds the JSON Schemas that describe the read tools' arguments. Small builders return the
 * schema of one argument, and the *_input_schema functions join them through object_schema, whose
 * second list names the arguments a call must give. Nothing is stored here, so the functions can
 * be called in any order. The test compares the finished text whole, so a new word or bound in a
 * shared argument changes the golden text of each tool that uses it.
 */
#include "core/tools/read/read_schemas.h"

#include "core/tools/schema/arg_schemas.h"

namespace tw::tools {

json::Value collection_arg_schema() {
  return string_schema("Collection name or id (list_collections shows them). Names match without case.");
}
// Worded as optional because the tools that take it require only the entry; the collection just
// helps when a title alone is not enough.
json::Value narrowing_collection_schema() {
  return string_schema("Optional: the collection's name or id, to narrow an entry title.");
}
json::Value entry_arg_schema() {
  return string_schema("Entry id, or its exact title (add collection to narrow a title).");
}
json::Value from_arg_schema() { return string_schema("First day, inclusive: YYYY-MM-DD (or an ISO date-time)."); }
// Both days are described as inclusive, so a caller who wants a single day gives the same date for
// from and to.
json::Value to_arg_schema() { return string_schema("Last day, inclusive: YYYY-MM-DD (or an ISO date-time)."); }
json::Value tz_arg_schema() {
  return string_schema(
      "IANA time zone for day boundaries and local times, e.g. Europe/Vilnius. Default: the device's zone.");
}
// The default is told in words alone, as the schema has no "default" key. The text must therefore
// agree with what the tool's handler does when detail is left out.
json::Value detail_arg_schema() {
  return enum_schema({"concise", "detailed"},
                     "concise (default): short values as text. detailed: every value with its property id, kind and "
                     "raw value.");
}
// For the tools whose handlers read detailed when detail is left out: the description must name
// the default the caller gets.
json::Value detailed_default_arg_schema() {
  return enum_schema({"concise", "detailed"},
                     "concise: short values as text. detailed (default): every value with its property id, kind and "
                     "raw value.");
}
json::Value cursor_arg_schema() {
  return string_schema("next_cursor from the previous page, unchanged. Leave out for the first page.");
}

json::Value text_list_schema(std::string_view description) {
  return json::Object{
      {"type", "array"}, {"items", json::Object{{"type", "string"}}}, {"description", description}};
}

json::Value bounded_whole_schema(uint32_t minimum, uint32_t maximum, std::string_view description) {
  // Both bounds are allowed values. Widening from uint32_t keeps them exact: tree's depth, built
  // with 1 and 10, is written as "minimum":1 and "maximum":10.
  return json::Object{{"type", "integer"},
                      {"minimum", static_cast<uint64_t>(minimum)},
                      {"maximum", static_cast<uint64_t>(maximum)},
                      {"description", description}};
}

json::Value list_collections_input_schema() {
  // The empty second list means that no argument is required, so a call with {} is complete.
  return object_schema(
      {{"detail", detail_arg_schema()}, {"limit", limit_schema(200, 500)}, {"cursor", cursor_arg_schema()}}, {});
}

json::Value describe_collection_input_schema() {
  return object_schema({{"collection", collection_arg_schema()}, {"detail", detail_arg_schema()}}, {"collection"});
}

json::Value list_properties_input_schema() {
  return object_schema({{"collection", string_schema("Optional: only this collection's properties (name or id).")},
                        {"limit", limit_schema(200, 1000)},
                        {"cursor", cursor_arg_schema()}},
                       {});
}

json::Value get_collection_views_input_schema() {
  return object_schema(
      {{"collection", collection_arg_schema()},
       {"detail", detailed_default_arg_schema()},
       {"totals", string_schema("Optional: a view's id or name. Adds its footer values (totals) by property name.")}},
      {"collection"});
}

json::Value query_entries_input_schema() {
  // The argument check moves collection_id to collection and q to query, so renaming either key
  // here has to be matched there.
  return object_schema(
      {{"collection", collection_arg_schema()},
       {"from", from_arg_schema()},
       {"to", to_arg_schema()},
       {"where", where_arg_schema()},
       {"sort", sort_arg_schema()},
       {"query", string_schema("Optional keywords: search this collection's titles, values and documents instead of "
                               "listing.")},
       {"include_trashed", bool_schema("Also list entries in the Trash. Default false.")},
       {"tz", tz_arg_schema()},
       {"detail", detail_arg_schema()},
       {"limit", limit_schema(50, 500)},
       {"cursor", cursor_arg_schema()}},
      {"collection"});
}

json::Value read_input_schema() {
  return object_schema({{"entry", entry_arg_schema()},
                        {"collection", narrowing_collection_schema()},
                        {"detail", detailed_default_arg_schema()}},
                       {"entry"});
}

json::Value get_entry_body_input_schema() {
  return object_schema({{"entry", entry_arg_schema()},
                        {"collection", narrowing_collection_schema()},
                        {"property", string_schema("Optional: the Block document property's name or id. Default: "
                                                   "every Block document property.")}},
                       {"entry"});
}

json::Value tree_input_schema() {
  // collection has its own wording because it does two jobs: it picks the top-level entries to
  // start from, and it narrows the title given in entry.
  return object_schema(
      {{"entry", string_schema("Optional: start at this entry (id or title).")},
       {"collection", string_schema("Optional: the collection whose top-level entries to start from (name or id); "
                                    "also narrows an entry title.")},
       {"depth", bounded_whole_schema(1, 10, "Levels (default 2).")}},
      {});
}

json::Value get_backlinks_input_schema() {
  return object_schema({{"entry", entry_arg_schema()}, {"collection", narrowing_collection_schema()}}, {"entry"});
}

json::Value search_entries_input_schema() {
  // Takes a list of collections where query_entries takes exactly one, and requires nothing. sort,
  // query and include_trashed are not offered, and object_schema closes the object with
  // "additionalProperties":false.
  return object_schema(
      {{"collections", text_list_schema("Optional: the collections to search (names or ids). Default: every "
                                        "collection open to AI.")},
       {"where", where_arg_schema()},
       {"from", from_arg_schema()},
       {"to", to_arg_schema()},
       {"tz", tz_arg_schema()},
       {"detail", detail_arg_schema()},
       {"limit", limit_schema(50, 500)},
       {"cursor", cursor_arg_schema()}},
      {});
}

}  // namespace tw::tools
