// Automations that a change starts, run inside the very write that made the change: after the
// batch's last command and before the commit, each under an actor of its own and inside the
// step savepoint, so a failing automation is taken back alone and told as a note of the write.
// Their commands are lines of the batch's own undo group.
//
// The batch body drives this through three hooks: prepare_triggered_automations before the
// first command, record_entry_before before each command, run_triggered_automation after the
// last. Batches of import and automation actors start nothing. Every storage error here fails
// the whole write.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/json/value.h"
#include "core/schema/error.h"

namespace tw::core {
struct Command;
struct OpenWrite;
}  // namespace tw::core

namespace tw::core::automations {

struct Automation;

// What one batch keeps while it runs: the entries it touched with their facts before, the
// candidate automations by collection and the properties read so far. Exists only when at
// least one automation could run on a change.
struct TriggerContext;
struct TriggerContextDeleter {
  void operator()(TriggerContext* context) const;
};
using TriggerContextPtr = std::unique_ptr<TriggerContext, TriggerContextDeleter>;

// Refreshes the authorship records and loads the candidates; none when nothing could run.
Result<TriggerContextPtr> prepare_triggered_automations(OpenWrite& write);
// Notes the entry a command is about to create or change, with its facts as they are now.
Result<void> record_entry_before(TriggerContext& context, OpenWrite& write, const Command& command);
// Runs the candidates on every touched entry, in at most three passes per entry, each
// automation at most once per entry. `batch_size` starts the command counter of the
// automations' own commands.
Result<void> run_triggered_automation(TriggerContext& context, OpenWrite& write, uint32_t batch_size);

// Whether a changed fact matches a trigger's `to` or `from`: an absent or null fact matches
// only null, a list never, anything else by its text form.
bool trigger_value_matches(const std::optional<json::Value>& fact, const json::Value& expected);

}  // namespace tw::core::automations
