// What the write path asks of the parts that own the privacy rules, sync and the automations:
// the caller check, the bookkeeping of outside programs, the sync take-up of the log, the
// per-thread state of a batch (approvals, the skill-use mark, the signature state), the checks
// of a whole batch, the guard hooks of the Writer and of undo, the agents collection, and the
// command cases.
//
// Each method has a default that is right for a program without that part, and never a guess
// that lets a change through that the part would refuse: a caller that carries a pairing is
// refused (nothing here can check it); a batch or an undo of an AI-side caller (one
// that acts for an AI, or anyone while an automation runs) is refused with an internal error,
// since nothing here holds the permissions, the chat modes or the per-line guards. The owners
// of those rules install their own services on the Engine (Engine::set_write_services) before
// it is shared between threads.
//
// Not covered by these defaults: the guard of a folder caller and of a caller with the checking
// mark (locked items not unlocked) runs only with the checks write_checks() gives; by default
// there are none.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/commands/batch_signature.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

class E2eState;
class Engine;
class UndoChecks;
class WriteChecks;
struct Command;
struct CommandCases;
struct OpenWrite;

// The fixed id of the built-in collection that holds the agents.
inline constexpr std::string_view kAgentsCollectionId = "46226283-55d0-8a42-9840-dfdaf30b04de";

class WriteServices {
 public:
  virtual ~WriteServices() = default;

  // The caller check: the caller unchanged, the Actor that stands for it, or a refusal. The
  // default gives a caller without token and pairing back unchanged and refuses the others.
  virtual Result<Actor> read_ai_pairing(Engine& engine, const Actor& caller);
  // Records the use of an outside program; never fails its caller.
  virtual void note_connected_program(Engine&, const Actor&) {}
  // Inside the open write, before its own commands: lets sync take up the log lines it has not
  // taken up yet. The default is the sync engine's own step (nothing on a folder that never
  // synced); `crdt_peer` is the engine's document peer id and `e2e` its end-to-end state.
  virtual Result<void> take_up_log_for_sync(Connection& conn, std::string_view device_id, uint64_t crdt_peer,
                                            E2eState& e2e);
  // Whether an automation's actions run on the calling thread.
  virtual bool automation_running() const { return false; }
  // Whether the privacy rules check `actor`'s writes as an AI's: kinds ai, twk and mcp, and
  // every caller while an automation runs.
  bool is_ai_side(const Actor& actor) const;

  // The per-thread state of one batch: the per-write cache and the skill-use mark cleared.
  virtual void reset_write_thread_state() {}
  virtual Result<void> note_skill_use_batch(Connection&, const Actor&, const std::vector<Command>&) { return {}; }
  // The batch's device-signature state: the person's signature checked against the device key
  // registered under the caller's name, at the system clock's now.
  virtual Result<BatchSignatureState> load_device_key_state(Connection& conn, const Actor& caller,
                                                            const std::vector<Command>& batch);
  // Runs `body` under the caller's approval grants (loaded once for an AI caller's outermost write).
  virtual Result<void> with_approvals(Connection& conn, const Actor& caller, const std::function<Result<void>()>& body);

  // The checks of a whole batch: before its first command (the AI permission check), and after
  // its last (triggered automations, the closing permission and chat-mode checks). The
  // defaults pass the person's batch and refuse an AI-side one.
  virtual Result<void> before_batch(OpenWrite& write, const std::vector<Command>& commands);
  virtual Result<void> after_batch(OpenWrite& write, const std::vector<Command>& commands);
  // After the lines of an undo (the closing permission and chat-mode checks); the default
  // refuses an AI-side caller, as for a batch.
  virtual Result<void> after_undo(OpenWrite& write);

  // The guard hooks of the Writer; none lets the Writer apply what it is given (an AI-side
  // batch never gets that far with the default batch checks).
  virtual WriteChecks* write_checks() { return nullptr; }
  // The privacy checks of undo; none refuses undo to every caller but the person.
  virtual UndoChecks* undo_checks() { return nullptr; }

  // The collection that holds the agents: by default the built-in one when it exists and is not
  // in the Trash, else the first live one named "agents" (automations/agents.h).
  virtual Result<std::optional<CollectionRow>> find_agents_collection(Connection& conn);
  // Whether a guarded caller may change the Model and Effort of the agents (`what` names the
  // change), or that one agent's setting. The defaults pass the person and the importer outside
  // automations and refuse everyone else.
  virtual Result<void> check_agents_collection_change(const Actor& actor, const CollectionRow& collection,
                                                      std::string_view what);
  virtual Result<void> check_agent_entry_change(const Actor& actor, const EntryRow& entry,
                                                std::string_view property_name);

  // The meaning search's worker: the data changed.
  virtual void wake_vector_worker() {}
  // The command cases.
  virtual const CommandCases& command_cases();
};

// The services of an engine that has none installed.
WriteServices& default_write_services();

}  // namespace tw::core
