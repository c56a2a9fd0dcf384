/*
 * Supplies the default answers to the hooks that the write path calls around a batch or an undo.
 * Some hooks decide here, from the caller alone: the batch and undo hooks share one test of the
 * actor, and the pairing check looks at what the caller carries. The others pass their arguments
 * on to the sync, approval, agents and command functions. No state is kept between calls.
 */
#include "core/tarnwick-core/write/write_services.h"

#include <fmt/format.h>

#include "core/tarnwick-core/automations/agents.h"
#include "core/tarnwick-core/privacy/agent_model_guards.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/storage/main_database.h"
#include "core/tarnwick-core/sync/person_signed.h"
#include "core/tarnwick-core/sync/take_up.h"
#include "core/tarnwick-core/write/command_frame.h"

namespace tw::core {

// Not virtual itself, but it asks the virtual automation_running(): a subclass that reports true
// there turns every actor, the person included, into an AI-side one.
bool WriteServices::is_ai_side(const Actor& actor) const { return acts_for_ai(actor) || automation_running(); }

namespace {

// The permissions, the chat modes and the per-line guards of an AI-side write belong to the
// privacy rules; without them such a write is refused rather than let through unchecked.
Result<void> refuse_ai_side(const WriteServices& services, const Actor& actor) {
  if (!services.is_ai_side(actor)) return {};
  return fail(EngineError::make(ErrorCode::Internal, "The privacy checks of AI writes are not part of this build.",
                                std::string(kBugFix)));
}

}  // namespace

// The commands are not looked at, so even an empty batch is refused for an AI-side actor.
Result<void> WriteServices::before_batch(OpenWrite& write, const std::vector<Command>&) {
  return refuse_ai_side(*this, write.actor());
}

// Tests the actor again, so a subclass that overrides only before_batch still has its AI-side
// batches refused here.
Result<void> WriteServices::after_batch(OpenWrite& write, const std::vector<Command>&) { return refuse_ai_side(*this, write.actor()); }

Result<void> WriteServices::after_undo(OpenWrite& write) { return refuse_ai_side(*this, write.actor()); }

Result<void> WriteServices::take_up_log_for_sync(Connection& conn, std::string_view device_id, uint64_t crdt_peer,
                                                 E2eState& e2e) {
  return sync::take_up_log_for_sync(conn, device_id, crdt_peer, e2e);
}

Result<Actor> WriteServices::read_ai_pairing(Engine&, const Actor& caller) {
  // Either one is enough for a refusal: a caller with a token but no pairing does not pass.
  if (!caller.token && !caller.paired) return caller;
  return fail(EngineError::make(ErrorCode::Internal, "The paired AIs cannot be checked in this build.",
                                std::string(kBugFix)));
}

Result<BatchSignatureState> WriteServices::load_device_key_state(Connection& conn, const Actor& caller,
                                                                 const std::vector<Command>& batch) {
  return sync::load_device_key_state(conn, caller, batch);
}

Result<void> WriteServices::with_approvals(Connection& conn, const Actor& caller,
                                          const std::function<Result<void>()>& body) {
  return with_approval_grants(conn, caller, body);
}

Result<std::optional<CollectionRow>> WriteServices::find_agents_collection(Connection& conn) {
  return automations::agents_collection(conn);
}

// The automation state is read at the moment of the call, through the virtual method, so an
// override of automation_running() also changes this check and the one for a single agent's entry.
Result<void> WriteServices::check_agents_collection_change(const Actor& actor, const CollectionRow& collection,
                                                           std::string_view what) {
  return check_agents_collection_model_change(actor, automation_running(), collection, what);
}

Result<void> WriteServices::check_agent_entry_change(const Actor& actor, const EntryRow& entry,
                                                     std::string_view property_name) {
  return check_agent_entry_model_change(actor, automation_running(), entry, property_name);
}

// Handed out by reference, so an override must return cases that outlive the call.
const CommandCases& WriteServices::command_cases() { return builtin_command_cases(); }

// One instance, built on the first call and shared by all callers, who must not delete it; the
// class has no fields, so sharing it mixes no state.
WriteServices& default_write_services() {
  static WriteServices services;
  return services;
}

}  // namespace tw::core
