// The executor frame of one command: the open write a command runs in (OpenWrite), the table
// that picks the one case of each of the 38 operations (CommandCases), and the refusals that
// several cases share.
//
// A case checks its command against the data and the caller, builds row changes and applies
// them one at a time through apply_row_changes; it never writes the Writer's lists itself and
// never writes the log line (the batch loop does, after the checks of command_checks.h). A case
// that fails leaves what it applied in the open transaction; the write path rolls it all back.
//
// The cases plug in through CommandCases: a table indexed like kCommandOps. An operation whose
// case is not part of the table fails with an internal error instead of doing anything.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/row_change.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core {

struct Command;
class WriteServices;
struct CommandCases;
class HeldCollections;

// A problem a command noted without failing the write.
struct WriteProblem {
  std::string code;  // camelCase, e.g. "orphanToTopLevel"
  std::string message;
  std::string fix;
  std::optional<std::string> entry_id;
  std::optional<uint32_t> command_index;  // none for problems found after the batch
  bool operator==(const WriteProblem&) const = default;
};

// The open write of one change group as the commands see it: the Writer (connection, clock,
// row lists, what the group touched) and what the batch gathers beside it. Lives for one write
// on the writing thread; the Writer, the services and the cases must outlive it.
struct OpenWrite {
  OpenWrite(Writer& w, WriteServices& s, const CommandCases& c) : writer(w), services(s), cases(c) {}

  Writer& writer;
  WriteServices& services;
  const CommandCases& cases;

  // The index of the command that runs now (set by the batch loop), none outside a batch.
  std::optional<uint32_t> command_index;
  std::vector<WriteProblem> problems;
  std::filesystem::path app_data;             // the engine's app data folder, which holds "Attachments"
  std::vector<std::string> released_files;   // relative to `app_data`, removed after the commit
  std::vector<std::string> created_entries;  // entries created or duplicated in this write
  std::set<std::string> added_attachments;   // file records added in this write
  bool accepts_no_lines = false;             // only the sync and automation writers set it
  // The collections and live properties the batch's commands read (held_collections.h).
  std::shared_ptr<HeldCollections> held;

  Connection& conn() const { return writer.connection(); }
  const Actor& actor() const { return writer.actor(); }
  // Notes a problem of the command that runs now.
  void note_problem(std::string code, std::string message, std::string fix, std::optional<std::string> entry_id);
};

// One case: the command's index in its batch (from 0) and the command.
using CommandCase = std::function<Result<void>(OpenWrite&, uint32_t index, const Command&)>;

// The cases by operation index (kCommandOps order). An empty slot is an operation whose case is
// not part of this build.
struct CommandCases {
  std::array<CommandCase, 38> cases;
};

// The table of the cases this program has.
const CommandCases& builtin_command_cases();

// Runs the case of the command's operation from the write's table.
Result<void> execute_command(OpenWrite& write, uint32_t index, const Command& command);

// Applies one put that must be written even when only its updatedAt differs from the stored row
// (an update that changes nothing still moves the row's time).
Result<void> apply_row_change_with_new_time(Writer& writer, RowChange change);

// The refusals several cases share.
// A create that carries times, by another caller than the importer (notAllowed).
EngineError times_on_create_refusal();
// The id of a create is in use (alreadyExists), e.g. ("collection", id).
EngineError already_exists_refusal(std::string_view word, std::string_view id);
// A purge of an item that is not in the Trash (invalid).
EngineError not_in_trash_refusal(std::string_view word, std::string_view id);
// setRowTimes by another caller than the importer (notAllowed).
EngineError row_times_refusal(schema::ActorKind kind);

}  // namespace tw::core
