#include "core/twk/cli/neighbours.h"

#include <fmt/format.h>

#include "core/folder/worker/guard.h"
#include "core/tools/brief/brief.h"
#include "core/twk/cloudsync/cloud_status.h"
#include "core/twk/cloudsync/sync_around.h"
#include "core/twk/folder/folder_report.h"
#include "core/twk/health/sync_report.h"
#include "core/twk/update/update_notice.h"

namespace tw::cli {

EngineError not_in_this_build(std::string_view what) {
  return EngineError::make(ErrorCode::Invalid, fmt::format("{} is not part of this twk build yet.", what),
                           "Use the Tarnwick app for this until a twk that has it is installed.");
}

void sync_before_command_and_report(core::Engine& engine) { sync_before_command_and_report(engine, {}, stderr); }

void sync_after_write(core::Engine& engine) {
  // The folder is refreshed at once only when the write went out to the cloud: otherwise the
  // person's `twk sync` (or the folder's owner, through its change feed) brings it up to date.
  sync_after_write(engine, {});
}
void queue_health_report(core::Engine& engine) { health::queue_health_report(engine); }

Result<std::string> brief_markdown_text(core::Engine& engine, const core::Actor& caller, bool incognito) {
  auto parts = tools::brief_text(engine, caller, tools::BriefOptions{.ai = std::nullopt, .folder = false, .incognito = incognito});
  if (!parts) return fail(std::move(parts.error()));
  return tools::join_brief_parts(*parts);
}

Result<json::Value> brief_json_value(core::Engine& engine, const core::Actor& caller, bool incognito) {
  auto parts = tools::brief_text(engine, caller, tools::BriefOptions{.ai = std::nullopt, .folder = false, .incognito = incognito});
  if (!parts) return fail(std::move(parts.error()));
  return tools::brief_json(*parts);
}

json::Value updates_resource_value() { return update::updates_resource_text(); }
json::Value cloud_status(core::Engine& engine) { return cloud_status(engine, {}); }
json::Value folder_status_section() { return folder_report(); }

Result<void> guard_new_account(const std::filesystem::path& data_folder, const std::filesystem::path& folder) {
  std::optional<std::string> refusal = folder::check_data_not_lost(data_folder, folder);
  if (!refusal) return {};
  // The caller goes on with ". Run `twk data where` ...", so the refusal's own full stop is left
  // off here rather than doubled.
  if (refusal->ends_with('.')) refusal->pop_back();
  return fail(EngineError::make(ErrorCode::Invalid, std::move(*refusal), ""));
}

}  // namespace tw::cli
