// The rows of the catalogue and entry answers: one JSON object per collection, global
// collection, field, view, value, totals group or write problem, and the rows of the past-chat
// and brief answers: one per chat, message found or brief part. Handlers call a writer once per
// record and gather the objects in the records' order. No writer fails: its input is already
// valid. Objects keep their keys in byte order; a member shown only under a condition is left
// out otherwise, a member that may be null is always there.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/core-pure/group_totals.h"
#include "core/json/sink.h"
#include "core/json/value.h"
#include "core/tarnwick-core/catalogue/kind_names.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/query/answer_records.h"
#include "core/tarnwick-core/write/command_frame.h"

namespace tw::core {
struct ChatSession;
struct ChatMessageHit;
}  // namespace tw::core

namespace tw::tools {

struct AgentRef;
struct ToolCatalogue;

// What a list_collections handler works out once for the whole answer, keyed by collection id.
struct CollectionRowMaps {
  const std::map<std::string, std::string>* places = nullptr;  // "cloud", "e2e" or "device"
  const std::unordered_map<std::string, uint32_t>* counts = nullptr;
  const std::map<std::string, std::string>* colours = nullptr;  // as assign_collection_colours gives
};

// {"color", "color_set", "description"?, "entries", "icon"?, "id", "name", "properties", "tree"?,
// "where"?}. Concise: "properties" is the names only, and neither "description" nor "tree".
json::Value collection_row_json(const core::CollectionRow& collection, const ToolCatalogue& cat,
                                const CollectionRowMaps& maps, bool detailed);
// {"global": true, "icon" (or null), "id", "name"}.
json::Value global_collection_row_json(const core::GlobalCollectionRow& global);
// {"id", "kind", "name"} per property, in the order given.
json::Array property_rows_json(std::span<const core::PropertyRow* const> properties);
// {"id", "kind" (null when the field has none), "name", "properties"}.
json::Value global_field_row_json(const core::GlobalField& field);
// {"id", "kind", "name"}.
json::Value view_row_json(const core::View& view);
// {"kind", "name", "property_id", "text", "value"}: the engine's read-out, nothing added or cut.
json::Value field_value_json(const core::FieldValue& value);
// The same, the texts and the value moved out of `value`.
json::Value field_value_json(core::FieldValue&& value);
// The same given to a sink (core/json/sink.h), the members moved when `value` is an rvalue.
template <class Sink, class Field>
void put_field_value(Sink& out, Field&& value) {
  out.begin_object(5);
  out.plain_member("kind", core::property_kind_name(value.kind));
  out.member("name", std::forward<Field>(value).name);
  out.member("property_id", std::forward<Field>(value).property_id);
  out.member("text", std::forward<Field>(value).text);
  out.member("value", std::forward<Field>(value).value);
  out.end_object();
}
// {"count", "key", "label", "values": {label: {"calc", "text", "value"}}}; two keys of one label
// leave the later one.
json::Value totals_group_json(const pure::GroupTotals& group, std::span<const core::PropertyRow* const> properties);
// {label: {"calc", "text", "value"}} per footer value, labelled as view_key_label does.
json::Value footer_values_json(const pure::FooterValues& values, std::span<const core::PropertyRow* const> properties);
// [{"op": "eq", "property", "value"}] per value, in order.
json::Array equality_conditions_json(std::string_view property, std::span<const json::Value> values);
// {"code", "entry_id" (or null), "fix" (or null), "message"}.
json::Value problem_json(const core::WriteProblem& problem);

// {"agent", "agent_entry_id", "closed_at", "effort", "last_message_at", "messages", "mode", "model",
// "session_id", "started_at", "title"}; times in the zone (the device's without one), missing
// values null. "agent" is the name `agents` gives the agent entry, its id when none does.
json::Value session_row_json(const core::ChatSession& chat, const std::optional<std::string>& tz,
                             std::span<const AgentRef> agents);
// {"at", "message_id", "role", "session_id"} with "snippet" when the hit has one, else "text".
json::Value message_hit_json(const core::ChatMessageHit& hit, const std::optional<std::string>& tz);

// One part of the brief, as its maker wrote it.
struct BriefPart {
  std::string id;
  std::string title;
  std::string text;
  bool operator==(const BriefPart&) const = default;
};
// {"chars" (Unicode scalar values of the text), "id", "text", "title"}.
json::Value brief_part_json(const BriefPart& part);

// The name the map holds for each member's id, "" when it holds none, in the members' order.
template <class NameMap>
std::vector<std::string> member_names(std::span<const core::ValueMemberRow> members, const NameMap& names) {
  std::vector<std::string> out;
  out.reserve(members.size());
  for (const core::ValueMemberRow& m : members) {
    auto it = names.find(m.member_id);
    out.push_back(it == names.end() ? std::string() : std::string(it->second));
  }
  return out;
}

}  // namespace tw::tools
