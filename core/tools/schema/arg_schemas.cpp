/*
 * Builds the JSON Schema pieces from which a tool's input schema is put together, each made anew
 * on every call with no shared state. Most builders start from typed, which writes the description
 * and type, and add the few keys their shape needs. The finished pieces then go into object_schema
 * as name and schema pairs, and it closes the object against unknown arguments.
 */
#include "core/tools/schema/arg_schemas.h"

#include <fmt/format.h>

namespace tw::tools {
namespace {

constexpr std::string_view kSortText =
    "Sort keys, first first: [{\"property\": \"Distance\", \"dir\": \"desc\"}]. property may be title, date, created, "
    "updated. Default: Entry date, newest first.";
// The item schema of where says only "object", so within the schema this text alone tells the form
// of a condition and its operators.
constexpr std::string_view kWhereText =
    "Conditions, all of which must match: [{\"property\": \"Distance\", \"op\": \"gt\", \"value\": 5}]. property: a "
    "property name or id, or title, date, created, updated, parent. op: eq, neq, contains, notContains, startsWith, "
    "endsWith, empty, notEmpty, gt, gte, lt, lte, before, after, between ({\"from\":…, \"to\":…}), anyOf, noneOf, "
    "allOf. Tags take tag names, relations entry ids, dates YYYY-MM-DD. {\"op\": \"or\", \"rules\": [...]} groups "
    "alternatives.";
constexpr std::string_view kValuesText =
    "Values by property name (or id): {\"Distance\": 5.2, \"Type\": [\"Easy\"], \"Done\": true, \"When\": "
    "\"2026-10-11\", \"Notes\": \"markdown\"}. Numbers as numbers (stopwatch in milliseconds), tags as names (a new "
    "name becomes a new tag), relations as entry titles or ids, dates as YYYY-MM-DD or ISO, documents as markdown, "
    "json as any JSON. null clears a value. Formula and children properties are computed and cannot be set. v1's "
    "[{binding_key, value}] list is accepted too.";

// Schemas are built on every call of a tool, so members are put one by one into their sorted
// place rather than sorted afterwards.
json::Value typed(json::Value type, std::string_view description) {
  // The type is one name or an array of names, for an argument that takes several forms. Keys that
  // callers add later, such as enum, items or minimum, sort between these two.
  json::Value s = json::Object{};
  s.set("description", json::Value(description));
  s.set("type", std::move(type));
  return s;
}

json::Value object_item() {
  json::Value s = json::Object{};
  s.set("type", "object");
  return s;
}

}  // namespace

json::Value object_schema(std::vector<SchemaProperty> properties, std::vector<std::string> required) {
  json::Value props = json::Object{};
  // Setting a name that is already there replaces its schema, so of two pairs named "a" the later
  // one stays.
  for (auto& [name, schema] : properties) props.set(std::move(name), std::move(schema));
  json::Array names;
  // The names are not checked against the properties. A required name without a property would
  // leave a schema no object can meet, since additionalProperties is false.
  for (std::string& n : required) names.emplace_back(std::move(n));
  json::Value s = json::Object{};
  s.set("additionalProperties", false);
  s.set("properties", std::move(props));
  s.set("required", std::move(names));
  s.set("type", "object");
  return s;
}

json::Value string_schema(std::string_view description) { return typed("string", description); }

json::Value nullable_string_schema(std::string_view description) {
  return typed(json::Array{"string", "null"}, description);
}

// The words keep the order given; only object keys are sorted.
json::Value enum_schema(std::initializer_list<std::string_view> words, std::string_view description) {
  json::Array items;
  for (std::string_view w : words) items.emplace_back(w);
  json::Value s = typed("string", description);
  s.set("enum", std::move(items));
  return s;
}

json::Value enum_schema(const std::vector<std::string>& words, std::string_view description) {
  json::Array items(words.begin(), words.end());
  json::Value s = typed("string", description);
  s.set("enum", std::move(items));
  return s;
}

// The fallback appears in the description only, with no default key, so the code that reads the
// argument must apply it itself.
json::Value limit_schema(uint32_t fallback, uint32_t maximum) {
  return json::Object{{"type", "integer"},
                      {"minimum", 1},
                      {"maximum", static_cast<uint64_t>(maximum)},
                      {"description", fmt::format("Page size (default {}, at most {}).", fallback, maximum)}};
}

json::Value bool_schema(std::string_view description) { return typed("boolean", description); }

json::Value integer_schema(std::string_view description) {
  json::Value s = typed("integer", description);
  s.set("minimum", 0);
  return s;
}

// In JSON Schema items binds arrays only, so a single text passes without being wrapped in a list.
json::Value string_list_schema(std::string_view description) {
  json::Value s = typed(json::Array{"array", "string"}, description);
  s.set("items", json::Object{{"type", "string"}});
  return s;
}

// Unlike integer_schema this sets no minimum, so a negative number passes.
json::Value date_arg_schema(std::string_view description) {
  return typed(json::Array{"string", "integer", "null"}, description);
}

json::Value sort_arg_schema() {
  json::Value s = typed("array", kSortText);
  s.set("items", object_item());
  return s;
}

json::Value where_arg_schema() {
  json::Value s = typed("array", kWhereText);
  s.set("items", object_item());
  return s;
}

// Neither properties nor items is given: the keys are property names or ids, which differ between
// collections.
json::Value values_arg_schema() { return typed(json::Array{"object", "array"}, kValuesText); }

}  // namespace tw::tools
