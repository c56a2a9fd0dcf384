// `twk doctor` and `twk status`: one look at the installation. Both start from the data summary
// (the account read as the command line's caller may see it, and counted); doctor never fails
// and reports a summary it could not make inside its answer, status fails with it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/engine.h"

namespace tw::cli {

// {"app_folder", "chats", "collections", "data_folder", "device", "entries", "last_change", "locked",
// "pointer"}, "locked" being locked_status.
Result<json::Value> data_summary();
// The same of an engine already open (with the sync round and the report that every command runs).
Result<json::Value> data_summary_of(core::Engine& engine);
// "locked" of `twk status`: {"available": true, "key": "key file" (with "key_file"), "keychain"
// or "TW_LOCKED_KEY"}, or {"available": false, "reason": why locked items are off}, with "key"
// (and "key_file") and "fix" when a key was read that is of no use.
json::Value locked_status(const core::Engine& engine);
// "claude mcp add --scope user tarnwick-v2 -- \"{program}\" mcp", with "twk" when the program's
// own path is unknown. A server started from that line finds the data the way this run did, so
// a data folder named by TW_DATA_DIR (`data_dir`) goes into it as "--env TW_DATA_DIR=…", made
// absolute: the client starts the server in a folder of its own.
std::string claude_code_command(const std::optional<std::filesystem::path>& program,
                                const std::optional<std::filesystem::path>& data_dir = std::nullopt);
// One word for a POSIX shell: in double quotes when nothing in it is special there, else in
// single quotes (a single quote inside written '\'').
std::string shell_word(std::string_view text);

json::Value doctor_json();
// The data summary with "cloud", "folder", "locked", "updates", and "read_only" (why) when the
// data folder opened read-only.
Result<json::Value> status_json();

void cmd_doctor(bool json);
Result<void> cmd_status(bool json);

}  // namespace tw::cli
