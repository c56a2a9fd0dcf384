// The update notices before every command the parser accepted: at most a few lines on standard
// error (just installed, too old to sync, a newer version out, fetching it failed), the daily
// detached background check, and putting a staged download in place when the command ends. It
// works only from the state file and the automatic-update choice, never from the network, and
// never fails: whatever goes wrong, the person's command runs. The same facts go to AI agents as
// lines for the MCP server and as the JSON status of twk://updates and `twk status`.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/twk/update/update_state.h"

namespace tw::update {

enum class CopyKind : uint8_t { DesktopApp, Source, Itself };
std::string_view copy_kind_text(CopyKind kind);  // "desktop-app", "source", "itself"

// How the copy at `program` gets updated, from its location alone. Besides the folder names of
// other build tools, a program in build/<config>/bin counts as a build from source.
CopyKind find_desktop_app(const std::filesystem::path& program);

// True when the variable is set to valid text that is not empty, "0" or "false" (any case).
bool env_switch_on(std::string_view name);

struct UpdateNotice {
  std::vector<std::string> person_lines;
  std::vector<std::string> agent_lines;
  bool check_due = false;
  bool put_in_place = false;
  bool drop_staged = false;
  bool drop_updated = false;
  std::optional<std::filesystem::path> program_path;
  std::optional<Staged> staged;
};

// Once per run, after the parse and before the command; `is_mcp` for `twk mcp` (which also puts
// a staged download in place at once). Lines go to `err`.
UpdateNotice update_notice(bool is_mcp, std::FILE* err = stderr);
// At the end of every command (success or failure); runs at most once per notice.
void put_staged_in_place(UpdateNotice& notice, bool is_mcp, std::FILE* err = stderr);
// The agent lines and this thread's update notes, repeats removed, joined by line feeds.
std::optional<std::string> update_notes_text(const UpdateNotice& notice);

void record_update_note(std::string_view version);
void take_update_notes(std::vector<std::string>& into);
// Empties this thread's notes: a fresh run in the same thread (tests) starts with none.
void clear_update_notes();

// "twk was updated to {}. What's new: {} (hide this: twk update --dismiss)".
std::string updated_message(std::string_view version, const std::optional<std::string>& notes);
// The update status object (automatic, chosen, lastCheck, line, minSupported, newer, ready,
// skipped, updatedBy, version), whatever TWK_NO_UPDATE_CHECK and CI say.
json::Value updates_resource_text();

}  // namespace tw::update
