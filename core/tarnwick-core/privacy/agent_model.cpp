/*
 * Finds the chat model an agent entry runs with and presents it to a caller as JSON.
 * agent_model_of confirms that the entry is a live agent, looks for a model text of its own and
 * otherwise asks default_chat_model. host_agent_model wraps this in a host read and puts the
 * privacy check in front. Throughout, an empty optional means there is no model to tell, while an
 * error means that a read failed.
 */
#include "core/tarnwick-core/privacy/agent_model.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/model_catalogue.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/command_checks.h"
#include "core/tarnwick-core/write/write_services.h"

namespace tw::core {

Result<std::optional<AgentModel>> agent_model_of(Connection& conn, WriteServices& services, std::string_view entry_id) {
  auto agents = services.find_agents_collection(conn);
  if (!agents) return fail(std::move(agents.error()));
  if (!*agents) return std::optional<AgentModel>();
  auto entry = read_entry_row(conn, entry_id);
  if (!entry) return fail(std::move(entry.error()));
  // The missing entry is tested first because the other two conditions dereference it. An entry of
  // another collection or in the Trash gives none, not an error.
  if (!*entry || (*entry)->collection_id != (*agents)->id || (*entry)->deleted_at) return std::optional<AgentModel>();

  auto properties = read_collection_properties(conn, (*agents)->id);
  if (!properties) return fail(std::move(properties.error()));
  // The fixed property first, so a second one named Model never hides it.
  auto live = [](const PropertyRow& p) { return !p.deleted_at; };
  auto found = std::find_if(properties->begin(), properties->end(),
                            [&](const PropertyRow& p) { return live(p) && p.id == kAgentModelPropertyId; });
  // Only when no live property has the fixed id does the wider test run, taking the first live
  // match in the order the properties were read.
  if (found == properties->end()) {
    found = std::find_if(properties->begin(), properties->end(),
                         [&](const PropertyRow& p) { return live(p) && is_agent_model_property(p); });
  }
  // Without such a property, or with a value that is missing, has no text or is blank, control
  // falls through to the default below.
  if (found != properties->end()) {
    auto value = read_value_row(conn, entry_id, found->id);
    if (!value) return fail(std::move(value.error()));
    if (*value && (*value)->text) {
      const std::string_view own = schema::trim_unicode_space(*(*value)->text);
      // Text that is not blank counts as the entry's own model whatever its form; is_model_id is
      // not applied here. It is copied because the view points into the value row.
      if (!own.empty()) return std::optional<AgentModel>(AgentModel{std::string(own), true});
    }
  }
  auto fallback = default_chat_model(conn);
  if (!fallback) return fail(std::move(fallback.error()));
  // The default can be an empty string when neither setting nor catalogue gives a model; the
  // result is then still present, with own false.
  return std::optional<AgentModel>(AgentModel{std::move(*fallback), false});
}

json::Value agent_model_json(const AgentModel& model) {
  // For the model "a/b" named by the entry itself the line reads "Model: a/b (its own)".
  return json::Object{{"line", fmt::format("Model: {} ({})", model.model, model.own ? "its own" : "the default")},
                      {"model", model.model},
                      {"own", model.own}};
}

Result<std::optional<json::Value>> host_agent_model(Engine& engine, const Actor& caller, std::string_view entry_id) {
  // Telling an entry's model is no read of data the caller has not already been let read, so the
  // read permission stays out; the entry's own privacy is checked below.
  HostReadOptions options{.note_program = false, .read_permission = false};
  WriteServices& services = engine.write_services();
  return host_read<std::optional<json::Value>>(
      engine, caller, options, [&](Connection& conn, const Actor& actor) -> Result<std::optional<json::Value>> {
        // The entry is read here as well as in agent_model_of, because the privacy check needs
        // both the entry and its collection before anything about the model is worked out.
        auto entry = read_entry_row(conn, entry_id);
        if (!entry) return fail(std::move(entry.error()));
        if (!*entry) return std::optional<json::Value>();
        auto collection = read_collection_row(conn, (*entry)->collection_id);
        if (!collection) return fail(std::move(collection.error()));
        if (!*collection) return std::optional<json::Value>();
        // A refused entry gives the same empty answer as a missing one, so the caller cannot tell
        // the two apart. The check uses the actor that host_read passes in, not the outer caller.
        if (!may_read_entry(actor, **entry, **collection)) return std::optional<json::Value>();
        auto model = agent_model_of(conn, services, entry_id);
        if (!model) return fail(std::move(model.error()));
        // Entries outside the agents collection end here, and so do those in the Trash, which the
        // checks above let through.
        if (!*model) return std::optional<json::Value>();
        return std::optional<json::Value>(agent_model_json(**model));
      });
}

}  // namespace tw::core
