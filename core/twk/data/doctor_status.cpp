#include "core/twk/data/doctor_status.h"

#include <fmt/format.h>

#include <system_error>

#include "core/platform/environment.h"
#include "core/tarnwick-core/locations/data_paths.h"
#include "core/tarnwick-core/query/account_counts.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/twk/cli/command_tree.h"
#include "core/twk/cli/neighbours.h"
#include "core/twk/cli/tool_runner.h"
#include "core/twk/mcp/mcp_server.h"
#include "core/twk/output/error_output.h"
#include "core/twk/output/result_output.h"

namespace tw::cli {
namespace {

std::optional<std::filesystem::path> own_program_path() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

}  // namespace

Result<json::Value> data_summary_of(core::Engine& engine) {
  sync_before_command_and_report(engine);
  queue_health_report(engine);
  const core::Actor caller = cli_actor(engine);
  // The summary shows only how many collections, entries and chats the caller's account read
  // holds; they are counted as that read would keep them, without reading every table.
  auto counts = core::host_account_counts(engine, caller);
  if (!counts) return fail(std::move(counts.error()));
  auto last = engine.read_max_log_seq();
  if (!last) return fail(std::move(last.error()));
  json::Value out;
  out.set("app_folder", core::display_path(engine.app_data()));
  out.set("chats", static_cast<uint64_t>(counts->chats));
  out.set("collections", static_cast<uint64_t>(counts->collections));
  out.set("data_folder", core::display_path(engine.folder()));
  out.set("device", engine.device_id());
  out.set("entries", static_cast<uint64_t>(counts->entries));
  out.set("last_change", *last);
  out.set("pointer", core::display_path(core::location_file_path()));
  return out;
}

Result<json::Value> data_summary() {
  auto engine = open_account_engine();
  if (!engine) return fail(std::move(engine.error()));
  auto out = data_summary_of(*engine);
  // Doctor says whether the locked items opened, and if not why: the engine opens without them.
  if (out) out->set("locked", locked_status(*engine));
  engine->close();
  return out;
}

namespace {

// "key" (and "key_file") of the locked section: where the key came from.
void set_key_source(json::Value& out, core::LockedKeySource source, const std::filesystem::path& file) {
  switch (source) {
    case core::LockedKeySource::File:
      out.set("key", "key file");
      out.set("key_file", core::display_path(file));
      break;
    case core::LockedKeySource::Keychain:
      out.set("key", "keychain");
      break;
    case core::LockedKeySource::Env:
      out.set("key", "TW_LOCKED_KEY");
      break;
  }
}

}  // namespace

json::Value locked_status(const core::Engine& engine) {
  json::Value out;
  if (const core::LockedOff* off = engine.locked().off_state()) {
    out.set("available", false);
    // A key that was read and was of no use: where it came from, and what to do about it.
    if (off->source) set_key_source(out, *off->source, off->file);
    if (!off->fix.empty()) out.set("fix", off->fix);
    out.set("reason", off->reason);
    return out;
  }
  const core::LockedReady& ready = *engine.locked().ready_state();
  out.set("available", true);
  set_key_source(out, ready.source, ready.file);
  return out;
}

std::string shell_word(std::string_view text) {
  // Inside double quotes a shell still expands $, ` and \ (and an interactive bash the !).
  if (text.find_first_of("\"$`\\!") == std::string_view::npos) return fmt::format("\"{}\"", text);
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string claude_code_command(const std::optional<std::filesystem::path>& program,
                                const std::optional<std::filesystem::path>& data_dir) {
  std::string env;
  if (data_dir) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(*data_dir, ec);
    if (ec) absolute = *data_dir;
    env = fmt::format(" --env {}", shell_word("TW_DATA_DIR=" + core::display_path(absolute)));
  }
  return fmt::format("claude mcp add --scope user {}{} -- {} mcp", kMcpServerName, env,
                     shell_word(program ? core::display_path(*program) : std::string(kProgramName)));
}

json::Value doctor_json() {
  json::Value out;
  out.set("twk", kVersion);
  if (auto summary = data_summary()) {
    out.set("data", std::move(*summary));
  } else {
    json::Value err;
    err.set("error", alternate_text(summary.error()));
    out.set("data", std::move(err));
  }
  out.set("folder", folder_status_section());
  json::Value mcp;
  std::optional<std::filesystem::path> data_dir;
  if (auto dir = platform::env_var("TW_DATA_DIR")) data_dir = std::filesystem::path(*dir);
  mcp.set("claude_code", claude_code_command(own_program_path(), data_dir));
  mcp.set("server_name", kMcpServerName);
  mcp.set("writes", "follow Settings → Security → AI permissions; add --read-only after mcp to allow reads only");
  out.set("mcp", std::move(mcp));
  return out;
}

Result<json::Value> status_json() {
  // One engine serves the summary and the parts that follow it: opening it twice doubled the
  // work of the command (and its chances to fail) for nothing.
  auto engine = open_account_engine();
  if (!engine) return fail(std::move(engine.error()));
  auto out = data_summary_of(*engine);
  if (!out) {
    engine->close();
    return fail(std::move(out.error()));
  }
  out->set("cloud", cloud_status(*engine));
  out->set("locked", locked_status(*engine));
  if (const auto& why = engine->read_only()) out->set("read_only", *why);
  engine->close();
  out->set("folder", folder_status_section());
  out->set("updates", updates_resource_value());
  return out;
}

void cmd_doctor(bool json) { print_result(doctor_json(), json); }

Result<void> cmd_status(bool json) {
  auto out = status_json();
  if (!out) return fail(std::move(out.error()));
  print_result(*out, json);
  return {};
}

}  // namespace tw::cli
