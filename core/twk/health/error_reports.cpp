#include "core/twk/health/error_reports.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <functional>

#include <fmt/format.h>

#include "core/twk/health/allow_list.h"
#include "core/twk/health/health_state.h"

namespace tw::health {
namespace {

// The terminate handler that ran before ours, called after the report is queued.
std::terminate_handler previous_terminate = nullptr;

[[noreturn]] void report_then_terminate() {
  // An exception that nothing caught has no place of its own: the report names this handler,
  // so every such fault shares one id.
  try {
    record_panic_report(place_text(std::source_location::current()));
  } catch (...) {
    // The fault is already on its way out; a report that cannot be made is left unmade.
  }
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

// Queues `report` at the allowed path unless reports are off there.
void queue_one(const std::function<json::Value(std::string_view install, int64_t now)>& make) {
  const std::optional<std::filesystem::path> path = health_path_if_allowed();
  if (!path) return;
  const int64_t now = health_now_ms();
  edit_health_state(*path, [&](State& state) {
    if (state.off) return false;
    const std::string install = current_install_id(state, now);
    add_report(state, make(install, now), now);
    return true;
  });
}

}  // namespace

std::string command_word(const std::vector<std::string>& args, const std::vector<std::string>& subcommands) {
  for (const std::string& a : args) {
    if (a.starts_with("-")) continue;
    for (const std::string& name : subcommands) {
      if (!a.empty() && a == name) return a;
    }
    return "none";
  }
  return "none";
}

json::Value command_error_report(std::string_view install, const EngineError& error, std::string_view word,
                                 int64_t now_ms) {
  const std::string kind = enum_or_other("errorKind", fmt::format("engine.{}", error_code_text(error.code)));
  json::Value report = report_base(install, "error", now_ms);
  report.set("how", json::Value("command"));
  report.set("id", json::Value(error_id(fmt::format("{}|twk {}", kind, word))));
  report.set("error", json::Value(kind));
  report.set("count", json::Value(int64_t(1)));
  return report;
}

void report_error_kind(const EngineError& error, std::string_view word) {
  queue_one([&](std::string_view install, int64_t now) { return command_error_report(install, error, word, now); });
}

std::string place_text(const std::source_location& where) {
  std::string file = where.file_name();
  for (char& c : file) {
    if (c == '\\') c = '/';
  }
  // The compiler is given absolute paths; the report names the place from the top folder on.
  if (!file.starts_with("core/")) {
    const size_t at = file.rfind("/core/");
    if (at != std::string::npos) file.erase(0, at + 1);
  }
  return fmt::format("{}:{}:{}", file, where.line(), where.column());
}

json::Value panic_report(std::string_view install, std::string_view place, int64_t now_ms) {
  json::Value report = report_base(install, "error", now_ms);
  report.set("how", json::Value("panic"));
  report.set("error", json::Value("panic"));
  report.set("id", json::Value(error_id(fmt::format("panic|{}", place))));
  if (is_own_code_place(place)) report.set("where", json::Value(std::string(place)));
  report.set("count", json::Value(int64_t(1)));
  return report;
}

void record_panic_report(std::string_view place) {
  queue_one([&](std::string_view install, int64_t now) { return panic_report(install, place, now); });
}

void install_report_panic_hook() {
  if (!health_path_if_allowed()) return;
  std::terminate_handler before = std::get_terminate();
  if (before == &report_then_terminate) return;
  previous_terminate = before;
  std::set_terminate(&report_then_terminate);
}

}  // namespace tw::health
