// How the tools see the person's automations: the list the engine gives with each automation's
// run state (already filtered by the caller's rights), how one automation is found from an AI's
// text, how one is shown in an answer, the read tool list_automations, and the common tail of
// the answers of the automation write tools.
//
// The tools never read the "Automations/..." setting rows themselves: every list comes from the
// host (host_automations), so what an AI may see is decided in one place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/lib/tool_error.h"
#include "core/tools/resolve/tool_catalogue.h"

namespace tw::tools {

// One automation as the host lists it: a JSON object with key, id, name, collectionId, enabled,
// madeByYou (the person made it), madeByCaller (the asking AI made it), trigger, timezone,
// lastRun, nextRunAt, problem, switchedOff, clashes, agentModels and document. Its values are read as found; nothing here validates them.
using StoredAutomation = json::Value;

struct AutomationList {
  std::vector<StoredAutomation> records;  // in the host's order
  uint64_t held_back = 0;                 // automations of collections closed to the caller
};

// The host's list; its error unchanged. A missing or malformed "automations" gives no records,
// a "heldBack" that is not a non-negative whole number gives 0.
Result<AutomationList> load_automations(ToolContext& ctx);

// The record named by the AI's text: by key or id exactly (trimmed), else by key without case
// (with or without the "automations/" prefix), else by trimmed name without case; the first in
// list order wins. Else notFound “No automation named "{t}".” with up to five near names.
Result<StoredAutomation> find_automation(const std::vector<StoredAutomation>& records, std::string_view text);

// "Automations/" and the trimmed name with "/", ":", "\" and control characters made "-" and
// the dots at both ends removed.
std::string automation_key(std::string_view name);

// The automation object of the answers (keys in byte order): key, id, name, collection and
// collection_id, enabled, made_by_you (the record's madeByCaller: the asking AI made it),
// trigger, timezone, last_run, next_run, problem,
// switched_off, clashes, agent_models and document.
json::Value automation_item_json(const StoredAutomation& record, const ToolCatalogue& catalogue);

// Extra members of a write answer, added in order after the write header.
using AnswerExtras = std::vector<std::pair<std::string, json::Value>>;
// Reads the list the answer shows after a write; load_automations in the tools.
using AutomationLoader = std::function<Result<AutomationList>(ToolContext&)>;

// The answer of set_automation and set_automation_enabled after a successful write: the write
// header, the extras, "automation" as the list read after the write shows the key written (left
// out when that list no longer holds it) and, when it clashes, a "warning" to pass on. The write
// stands whatever the read-back gives: when the list or the catalogue cannot be read, the answer
// keeps its group with "automation": null and a "note" that says why.
json::Value automation_write_answer(ToolContext& ctx, const core::ApplyOutcome& outcome, std::string_view key,
                                    AnswerExtras extras);
// The same with another list reader (tests make the read-back fail).
json::Value automation_write_answer(ToolContext& ctx, const core::ApplyOutcome& outcome, std::string_view key,
                                    AnswerExtras extras, const AutomationLoader& load);

json::Value list_automations_schema();
// {"automations": [...], "count", "held_back"}, optionally of one collection only.
ToolAnswer list_automations_tool(ToolContext& ctx, const ToolArgs& args);

}  // namespace tw::tools
