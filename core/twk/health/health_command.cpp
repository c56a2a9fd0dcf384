#include "core/twk/health/health_command.h"

#include <filesystem>
#include <optional>

#include "core/json/codec.h"
#include "core/twk/version/version.h"
#include "core/twk/health/health_records_json.h"
#include "core/twk/health/health_state.h"
#include "core/twk/health/sender.h"
#include "core/twk/health/sync_report.h"

namespace tw::health {
namespace {

constexpr size_t kSupportErrors = 10;
constexpr std::string_view kPreviewInstall = "00000000000000000000000000000000";
constexpr std::string_view kSourceBuildSendsNothing =
    "This twk is a build from source: it never sends problem reports; any it makes stay under \"waiting\".";

json::Value without_install_and_v(json::Value report) {
  report.erase("install");
  report.erase("v");
  return report;
}

bool is_error_report(const json::Value& report) {
  const json::Value* kind = report.is_object() ? report.find("kind") : nullptr;
  return kind != nullptr && kind->is_string() && kind->as_string() == "error";
}

json::Value support_answer(const State& state, const std::optional<json::Value>& preview) {
  json::Array errors;
  const auto take = [&](const json::Value& report) {
    if (errors.size() < kSupportErrors && is_error_report(report)) errors.push_back(without_install_and_v(report));
  };
  for (const json::Value& report : state.queue) take(report);
  for (const SentRecord& record : state.sent) {
    for (const json::Value& report : record.reports) take(report);
  }
  json::Value out;
  out.set("app", json::Value(std::string(cli::kVersion)));
  out.set("surface", json::Value(std::string(kReportSurface)));
  out.set("platform", json::Value(std::string(kReportPlatform)));
  out.set("health", preview ? without_install_and_v(*preview) : json::Value());
  out.set("errors", json::Value(std::move(errors)));
  return out;
}

json::Value status_answer(const State& state, const std::filesystem::path& path, bool env_off) {
  const bool on = !state.off && !env_off;
  json::Value out;
  out.set("on", json::Value(on));
  if (on) {
    out.set("offBy", json::Value());
  } else {
    out.set("offBy", json::Value(state.off ? "twk health off" : "TWK_NO_TELEMETRY, DO_NOT_TRACK or CI"));
  }
  // What this very copy does: a build from source keeps its reports here and never sends them,
  // and saying "sends" for it would tell the person otherwise.
  const bool sends = posts_allowed();
  out.set("sends", json::Value(sends));
  if (!sends) out.set("note", json::Value(std::string(kSourceBuildSendsNothing)));
  out.set("file", json::Value(path.string()));
  out.set("waiting", json::Value(json::Array(state.queue)));
  out.set("sent", json::to_value(state.sent));
  out.set("docs", json::Value(std::string(kCollectedDocsAddress)));
  return out;
}

}  // namespace

json::Value cmd_health(const std::optional<std::string>& action, const std::optional<json::Value>& preview) {
  // The state file is shown whatever the environment says; only the switch reads it.
  const std::filesystem::path path = health_state_path();
  const bool env_off = environment_opts_out();
  if (action == "off" || action == "on") save_reports_choice(action == "on");
  const State state = load_health_state(path);
  if (action == "copy") return support_answer(state, preview);
  return status_answer(state, path, env_off);
}

std::optional<json::Value> health_preview(core::Engine& engine) {
  const int64_t now = health_now_ms();
  State state = load_health_state(health_state_path());
  const std::optional<HealthFacts> facts = sync_health_facts(engine, state, now);
  if (!facts) return std::nullopt;
  return health_kind_report(kPreviewInstall, *facts, now);
}


}  // namespace tw::health
