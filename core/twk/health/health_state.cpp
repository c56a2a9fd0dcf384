#include "core/twk/health/health_state.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>

#include <fcntl.h>

#include <fmt/format.h>

#include "core/core-pure/formula/civil_time.h"
#include "core/json/write.h"
#include "core/platform/clock.h"
#include "core/platform/atomic_file.h"
#include "core/platform/environment.h"
#include "core/platform/file_lock.h"
#include "core/platform/user_folders.h"
#include "core/platform/whole_file.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/twk/version/version.h"
#include "core/twk/health/allow_list.h"
#include "core/twk/health/health_records_json.h"
#include "core/twk/update/update_notice.h"

namespace tw::health {
namespace {

HealthSettings& settings_cell() {
  static HealthSettings cell;
  return cell;
}

std::string utc_month(int64_t now_ms) {
  const pure::CivilDate date = pure::civil_from_days(pure::floor_div(now_ms, 86'400'000));
  return fmt::format("{:04}-{:02}", date.year, date.month);
}

bool is_install_id(std::string_view s) {
  if (s.size() != 32) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string new_install_id() {
  std::string id;
  for (char c : core::new_uuid_v4_text()) {
    if (c == '-') continue;
    id += (c >= 'A' && c <= 'F') ? char(c - 'A' + 'a') : c;
  }
  return id;
}

const json::Value* member(const json::Value& v, std::string_view key) {
  return v.is_object() ? v.find(key) : nullptr;
}

bool same_member(const json::Value& a, const json::Value& b, std::string_view key) {
  const json::Value* x = member(a, key);
  const json::Value* y = member(b, key);
  return x != nullptr && y != nullptr && *x == *y;
}

bool is_kind(const json::Value& report, std::string_view kind) {
  const json::Value* k = member(report, "kind");
  return k != nullptr && k->is_string() && k->as_string() == kind;
}

}  // namespace

const HealthSettings& health_settings() { return settings_cell(); }
void set_health_settings(HealthSettings settings) { settings_cell() = std::move(settings); }

int64_t health_now_ms() {
  return std::max<int64_t>(platform::clock_or_system(settings_cell().clock).now_ms(), 0);
}

std::filesystem::path health_state_path() {
  if (auto dir = platform::env_var_nonempty("TWK_HEALTH_DIR")) return std::filesystem::path(*dir) / kHealthStateFileName;
  return platform::home_folder() / ".tarnwick" / kHealthStateFileName;
}

bool environment_opts_out() {
  return update::env_switch_on("TWK_NO_TELEMETRY") || update::env_switch_on("DO_NOT_TRACK") ||
         update::env_switch_on("CI");
}

std::optional<std::filesystem::path> health_path_if_allowed() {
  if (environment_opts_out()) return std::nullopt;
  return health_state_path();
}

std::optional<State> parse_health_state(std::string_view text) {
  // Only the object form is the state; the record reader would also take an array of members.
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '{') return std::nullopt;
  auto state = json::from_text<State>(text);
  if (!state) return std::nullopt;
  return std::move(*state);
}

std::string health_state_text(const State& state) { return json::indent_json(json::to_json(state)); }

State load_health_state(const std::filesystem::path& path) {
  auto text = platform::read_whole_file(path);
  if (!text) return {};
  return parse_health_state(*text).value_or(State{});
}

void save_health_state(const State& state, const std::filesystem::path& path) {
  // The sender thread and the main thread may save at the same moment: each save has its own
  // temporary file, and the rename makes the last one win whole.
  static std::atomic<uint64_t> saves{0};
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::filesystem::path temp = path;
  temp.replace_extension(fmt::format("json.{}-{}.tmp", platform::current_process_id(), saves.fetch_add(1)));
  (void)platform::replace_file_atomically(path, temp, health_state_text(state), platform::FileAccess::OwnerOnly);
}

void edit_health_state(const std::filesystem::path& path, const std::function<bool(State&)>& edit) {
  static std::mutex in_process;
  const std::lock_guard<std::mutex> guard(in_process);
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::filesystem::path lock_path = path;
  lock_path += ".lock";
  const platform::FileHandle lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  // The lock is held for one load and one save; without it (a folder that cannot be written)
  // the save would fail anyway.
  if (lock.is_open()) (void)platform::lock_exclusive(lock);
  State state = load_health_state(path);
  if (edit(state)) save_health_state(state, path);
}

void save_reports_choice(bool on) {
  edit_health_state(health_state_path(), [&](State& state) {
    if (!on) {
      state.queue.clear();
      state.install.reset();
      state.month.reset();
      state.sends.clear();
      state.waits.clear();
    }
    state.off = !on;
    return true;
  });
}

bool reports_choice_on() { return !load_health_state(health_state_path()).off; }

std::string current_install_id(State& state, int64_t now_ms) {
  const std::string month = utc_month(now_ms);
  if (state.install && is_install_id(*state.install) && state.month == month) return *state.install;
  state.install = new_install_id();
  state.month = month;
  return *state.install;
}

json::Value report_base(std::string_view install, std::string_view kind, int64_t now_ms) {
  json::Object members{
      {"v", json::Value(int64_t(1))},
      {"kind", json::Value(std::string(kind))},
      {"install", json::Value(std::string(install))},
      {"at", json::Value(now_ms - now_ms % 60'000)},
      {"surface", json::Value(std::string(kReportSurface))},
      {"platform", json::Value(std::string(kReportPlatform))},
      {"app", json::Value(std::string(cli::kVersion))},
  };
  json::normalize_object(members);
  return json::Value(std::move(members));
}

void add_report(State& state, json::Value report, int64_t now_ms) {
  if (!validate_report(report, now_ms) || state.off) return;
  if (is_kind(report, "error")) {
    for (json::Value& twin : state.queue) {
      if (!is_kind(twin, "error") || !same_member(twin, report, "id") || !same_member(twin, report, "how")) continue;
      const json::Value* count = twin.find("count");
      int64_t old = 1;
      if (count != nullptr && count->kind() == json::Value::Kind::UInt) old = int64_t(std::min<uint64_t>(count->as_uint(), 1000));
      if (count != nullptr && count->kind() == json::Value::Kind::Int) old = count->as_int();
      twin.set("count", json::Value(std::clamp<int64_t>(old + 1, 1, 1000)));
      if (const json::Value* at = report.find("at")) twin.set("at", *at);
      return;
    }
  }
  if (is_kind(report, "health")) std::erase_if(state.queue, [](const json::Value& r) { return is_kind(r, "health"); });
  state.queue.push_back(std::move(report));
  if (state.queue.size() > kMaxQueued) state.queue.erase(state.queue.begin(), state.queue.end() - kMaxQueued);
}

std::string error_id(std::string_view key_text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : key_text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return fmt::format("{:016x}", hash).substr(0, 12);
}

}  // namespace tw::health
