/*
 * Turns engine records into the JSON and message text that the read tools share. The functions
 * keep no state and work from their arguments alone. An optional text or number that is absent
 * becomes JSON null, whereas a tree node without children leaves the member out.
 */
#include "core/tools/read/read_answers.h"

#include <fmt/format.h>

#include <cmath>

#include "core/json/message_text.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/query/answer_debug.h"
#include "core/tools/fmt/entry_json.h"
#include "core/tools/lib/tool_error.h"
#include "core/tools/resolve/near_names.h"

namespace tw::tools {

std::string answer_debug_text(const core::QueryAnswer& answer) { return core::query_answer_debug_text(answer); }

// The debug text puts the answer's content into the message, so a report shows what came back and
// not just that it was wrong.
EngineError unexpected_answer_error(std::string_view query, const core::QueryAnswer& answer) {
  return tool_error(ErrorCode::Internal, fmt::format("The {} query answered {}", query, answer_debug_text(answer)),
                    std::string(kBugFix));
}

std::string_view actor_kind_json(schema::ActorKind kind) { return schema::actor_kind_text(kind); }

EngineError writer_kind_error(std::string_view text) {
  return invalid_error(fmt::format("\"{}\" is not a writer kind.", json::shown_in_message(text)),
                       "Use user, ai, twk, mcp, folder, import or automation.");
}

json::Value reason_json(const core::Reason& reason) { return core::reason_to_value(reason); }

json::Value device_signature_json(const core::DeviceSignature& signature) {
  return json::Object{{"at", signature.at}, {"sig", signature.sig}};
}

// The id must match exactly after trimming, so "P1" does not find "p1", while names go through the
// looser same_name.
bool property_matches(std::string_view id, std::string_view name, const std::optional<std::string>& argument) {
  if (!argument) return true;
  return id == schema::trim_unicode_space(*argument) || same_name(name, *argument);
}

std::string view_key_label(std::string_view key, std::span<const core::PropertyRow* const> properties) {
  if (key == "@date") return "Entry date";
  if (key == "@title") return "Title";
  if (key == "@createdAt") return "Created at";
  if (key == "@updatedAt") return "Updated at";
  if (key == "@collection") return "Collection";
  for (const core::PropertyRow* p : properties) {
    if (p->id == key) return p->name;
  }
  return std::string(key);
}

json::Value text_or_null(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

json::Value number_json(std::optional<double> number) {
  if (!number) return json::Value();
  constexpr double kExact = 9007199254740992.0;  // 2^53: every whole double below it is exact
  const double d = *number;
  // The finite and size tests guard the cast, which is undefined for a double outside int64_t. So
  // 42.0 becomes 42, while 1e300 is whole but stays a double.
  if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= kExact) return json::Value(static_cast<int64_t>(d));
  return json::Value(d);
}

json::Value tree_node_json(const core::TreeNode& node) {
  json::Value out = entry_ref_json(node.entry);
  // The count comes from the node, not from the children carried, so it can be larger than the
  // list below.
  out.set("child_count", static_cast<uint64_t>(node.child_count));
  if (!node.children.empty()) {
    json::Array children;
    children.reserve(node.children.size());
    for (const core::TreeNode& c : node.children) children.push_back(tree_node_json(c));
    out.set("children", std::move(children));
  }
  return out;
}

}  // namespace tw::tools
