#include "core/twk/cli/neighbours.h"

#include <fmt/format.h>

namespace tw::cli {

EngineError not_in_this_build(std::string_view what) {
  return EngineError::make(ErrorCode::Invalid, fmt::format("{} is not part of this twk build yet.", what),
                           "Use the Tarnwick app for this until a twk that has it is installed.");
}

void sync_before_command_and_report(core::Engine&) {}
void sync_after_write(core::Engine&) {}
void queue_health_report() {}

Result<std::string> brief_markdown_text(core::Engine&, const core::Actor&, bool) {
  return fail(not_in_this_build("The brief"));
}

json::Value updates_resource_value() { return json::Value(); }
json::Value cloud_status(core::Engine&) { return json::Value(); }
json::Value folder_status_section() { return json::Value(); }

Result<void> guard_new_account(const std::filesystem::path&, const std::filesystem::path&) { return {}; }

}  // namespace tw::cli
