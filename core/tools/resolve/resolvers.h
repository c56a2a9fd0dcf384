// The resolvers that turn a tool's text arguments into records: a collection (or global
// collection) by link, id or name; an entry by link, id or exact title; a field by property id,
// name or built-in word. They never write and reach the engine only through host queries and
// the call's catalogue. A successful collection or entry resolve is noted in the context's
// per-call lists; a failed one notes nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/query/answer_records.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/resolve/tool_catalogue.h"

namespace tw::tools {

// A collection or a global collection, copied out of the catalogue.
using ResolvedCollection = std::variant<core::CollectionRow, core::GlobalCollectionRow>;

// A built-in field ("@title", "@date" ...) or a property.
struct FieldRef {
  std::optional<std::string> builtin;
  std::optional<core::PropertyRow> property;
  // The property id, or the built-in field's "@" name.
  const std::string& field() const { return property ? property->id : *builtin; }
};

Result<ResolvedCollection> resolve_collection(ToolContext& ctx, std::string_view text);
// The same, refusing a global collection.
Result<core::CollectionRow> resolve_plain_collection(ToolContext& ctx, std::string_view text);
// The collection ids a resolved collection stands for (a global collection's members, in
// catalogue order).
Result<std::vector<std::string>> member_collection_ids(ToolContext& ctx, const ResolvedCollection& resolved);

// The entry, read in detail, by link, id, or exact title within `collection` when given.
Result<core::EntryView> resolve_entry(ToolContext& ctx, std::string_view text,
                                      std::optional<std::string_view> collection = std::nullopt);
// The id of the entry whose title, trimmed and lower-cased, equals the text's.
Result<std::string> find_entry_by_title(ToolContext& ctx, std::string_view title,
                                        std::optional<std::string_view> collection);

Result<FieldRef> resolve_field_ref(ToolContext& ctx, const std::vector<std::string>& collection_ids,
                                   std::string_view text);
// The collection's built-in property by its fixed id, else by its name in ASCII case.
std::optional<std::string> find_builtin_property(const ToolCatalogue& cat, std::string_view collection_id,
                                                 std::string_view name);

}  // namespace tw::tools
