// An AI writes automation documents with the names the person sees (property names, tag option
// names); the stored document holds ids. These conversions turn the names in `when`, `if` and
// `then` into ids, among the properties of the automation's collection, and change nothing else:
// whether the document makes sense is the engine's check when it is written.
//
// Each conversion works on the part in place and stops at the first name it cannot find; the
// error's message then begins with the place in the document ("then[2].values: ..."), so the AI
// knows which name to mend. On an error the part is left half converted: callers drop it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/schema/setting_enums.h"
#include "core/tools/resolve/tool_catalogue.h"

namespace tw::tools {

// The names a document may use: the call's catalogue and the collection the automation works in.
struct AutomationNames {
  const ToolCatalogue& catalogue;
  std::string collection_id;
};

// A property reference turned into what the document stores.
struct PropertyKeyId {
  std::string id;                           // the property id, or "title"/"@title" as written
  std::optional<core::PropertyKind> kind;  // none for the title
};

// "title" and "@title" (any case, trimmed) stay as written; else a property of the collection
// by id, else by name without case. `path` prefixes the error's message.
Result<PropertyKeyId> property_key_to_id(const AutomationNames& names, std::string_view reference,
                                         std::string_view path);
// A tag option by id, else by name without case; `path` prefixes the error's message.
Result<std::string> tag_ref_to_id(const ToolCatalogue& catalogue, std::string_view reference, std::string_view path);

// "changed" into a property id and, on a tags property, "to", "from", "toTag" and "fromTag"
// into tag ids. Only an object whose "changed" is a text is touched.
Result<void> convert_when(const AutomationNames& names, json::Value& when);
// The items of "all" and "any" of a condition object, at `path`.all[i] and `path`.any[i].
Result<void> convert_conditions(const AutomationNames& names, json::Value& condition, std::string_view path);
// An item's "key" into a property id, its "tag" into a tag id, and on a tags property a text
// "value" into "tag".
Result<void> convert_rule_item(const AutomationNames& names, json::Value& item, std::string_view path);
// Each step of the list, at `path`[i]: its "if", its cases, its "else", its "values" keys and
// the step itself as a rule item.
Result<void> convert_steps(const AutomationNames& names, json::Array& steps, std::string_view path);

// "schedule", "changed" or "created" as the `when` object names it (in that order of
// precedence), else none.
std::optional<std::string> trigger_of_when(const json::Value& when);

// Removes "model" from every runAgent step, in cases and else too: an agent step always runs on
// the agent's own model, which an AI cannot choose through a document. Whether any was removed.
bool strip_agent_step_models(json::Array& steps);

}  // namespace tw::tools
