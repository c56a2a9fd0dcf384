/*
 * Decides who may change the Model and Effort of agents, and words the refusal for everyone else.
 * Both checks first ask person_outside_automation and return success if it holds; otherwise they
 * describe the entry or the collection and let agent_model_refusal build the error. The functions
 * only judge and change nothing, so they have to be called before the write.
 */
#include "core/tarnwick-core/privacy/agent_model_guards.h"

#include <fmt/format.h>

#include <string>

#include "core/schema/unicode_text.h"

namespace tw::core {
namespace {

// A running automation overrides the kind: even a User actor is refused while one runs.
bool person_outside_automation(const Actor& caller, bool automation_running) {
  return (caller.kind == schema::ActorKind::User || caller.kind == schema::ActorKind::Import) && !automation_running;
}

}  // namespace

EngineError agent_model_refusal(const Actor& caller, bool automation_running, std::string_view what,
                                std::string_view label, std::string_view place, std::string_view link_kind,
                                std::string_view id) {
  // The automation is named ahead of the caller's kind, since it is the reason a person's own
  // actor can be refused.
  const std::string who = automation_running ? std::string("an automation") : std::string(actor_kind_name(caller.kind));
  const std::string link = fmt::format("tarnwick://{}/{}", link_kind, id);
  // The permission key depends on the id alone, for example "agent-model:E1", so asks about Model
  // and about Effort of one agent share a key. The same link goes into the advice and into the
  // ask.
  return EngineError::make(
             ErrorCode::Refused,
             fmt::format("An agent's Model and Effort are the person's choice; {} cannot change {}.", who, what),
             fmt::format("Leave it out. The person sets it in the agent's settings (open it: {}, then Model).", link))
      .with_permission(PermissionAsk{fmt::format("agent-model:{}", id), std::string(label), std::string(place), link});
}

// Neither the entry's collection nor the property is examined here; the caller must already know
// that the change touches an agent's Model or Effort.
Result<void> check_agent_entry_model_change(const Actor& caller, bool automation_running, const EntryRow& entry,
                                            std::string_view property_name) {
  if (person_outside_automation(caller, automation_running)) return {};
  const std::string_view title = schema::trim_unicode_space(entry.title);
  // With the property "Model" and the title " Scout ", an automation is told that it cannot change
  // Model of "Scout". A blank title gives "this agent", without quotes.
  const std::string agent = title.empty() ? std::string("this agent") : fmt::format("\"{}\"", title);
  return fail(agent_model_refusal(caller, automation_running, fmt::format("{} of {}", property_name, agent),
                                  fmt::format("Model and Effort of {}", agent), "The agent's settings", "entry",
                                  entry.id));
}

// Covers changes made on the collection itself rather than on one agent. The text in what is
// placed unchanged after "cannot change", so it has to read as a noun phrase.
Result<void> check_agents_collection_model_change(const Actor& caller, bool automation_running,
                                                  const CollectionRow& collection, std::string_view what) {
  if (person_outside_automation(caller, automation_running)) return {};
  const std::string_view name = schema::trim_unicode_space(collection.name);
  return fail(agent_model_refusal(caller, automation_running, what,
                                  fmt::format("Model and Effort of your agents ({})", name.empty() ? "Agents" : name),
                                  "The Agents collection", "collections", collection.id));
}

}  // namespace tw::core
