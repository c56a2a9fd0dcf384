// twk-health.json, the problem-report state of this user: the switch, the install id of the
// month, the queue of reports waiting to be sent, what was sent, the send attempts of the last
// hour and the wait marks of unsent sync lines. Every writer (the command, the sender thread, the
// fault hook, other twk processes) loads, changes and saves the whole file through a temporary
// file and a rename, without a lock: the last save wins. Nothing here ever prints or fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/platform/clock.h"

namespace tw::health {

inline constexpr std::string_view kHealthStateFileName = "twk-health.json";
inline constexpr size_t kMaxQueued = 20;
inline constexpr size_t kMaxSentReports = 20;
inline constexpr size_t kMaxBatch = 10;
inline constexpr size_t kMaxWaitMarks = 50;
// The program writes "linux" as its platform; "twk" is its surface.
inline constexpr std::string_view kReportPlatform = "linux";
inline constexpr std::string_view kReportSurface = "twk";
inline constexpr std::string_view kBuiltInReportOrigin = "https://app.tarnwick.com";
inline constexpr std::string_view kReportPath = "/api/health-report";

// A line number of this device's log and when it was first seen waiting (UTC ms).
struct WaitMark {
  uint64_t line = 0;
  int64_t at = 0;
  bool operator==(const WaitMark&) const = default;
};

// One batch that got an HTTP answer: the attempt's start floored to the minute, and its reports.
struct SentRecord {
  int64_t at = 0;
  std::vector<json::Value> reports;
  bool operator==(const SentRecord&) const = default;
};

struct State {
  bool off = false;
  std::optional<std::string> install;
  std::optional<std::string> month;
  std::vector<json::Value> queue;  // oldest first
  std::vector<SentRecord> sent;    // newest first
  std::vector<int64_t> sends;      // attempt start times of the last hour
  int64_t health_at = 0;
  std::vector<WaitMark> waits;  // oldest first
  bool operator==(const State&) const = default;
};

// What problem reports take from their surroundings, in one process-wide cell set before any
// thread reads it: the tests point the endpoint at their own double and inject the clock.
struct HealthSettings {
  std::string origin = std::string(kBuiltInReportOrigin);  // https origin, no trailing "/"
  platform::Clock* clock = nullptr;                        // "now" of reports; the computer's when null
  platform::Clock* wait_clock = nullptr;                   // the exit wait's; the computer's when null
  int send_timeout_seconds = 5;
};
const HealthSettings& health_settings();
void set_health_settings(HealthSettings settings);
// UTC ms now (0 before 1970), from the settings' clock.
int64_t health_now_ms();

// TWK_HEALTH_DIR / twk-health.json when that is set and not empty, else ~/.tarnwick/twk-health.json.
std::filesystem::path health_state_path();
// The environment variable that opts out (TWK_NO_TELEMETRY, DO_NOT_TRACK, CI), if any.
bool environment_opts_out();
// health_state_path(), or none when the environment opts out.
std::optional<std::filesystem::path> health_path_if_allowed();

// The state in the text, or none when it is not this object (a wrong type, a member twice).
std::optional<State> parse_health_state(std::string_view text);
// Two-space indentation, members in the order of State.
std::string health_state_text(const State& state);
// The state at `path`, or the default state.
State load_health_state(const std::filesystem::path& path);
// Folders made, "twk-health.json.tmp" written and renamed over `path`; every failure ignored.
void save_health_state(const State& state, const std::filesystem::path& path);
// Loads the state at `path`, lets `edit` change it and saves it when `edit` says so, all under
// one lock held against this process's other threads and against other processes (an exclusive
// lock on "twk-health.json.lock" beside it): two reports queued at the same moment both stay.
// When the lock file cannot be made the edit still runs, guarded within this process only.
void edit_health_state(const std::filesystem::path& path, const std::function<bool(State&)>& edit);
// Stores the person's choice: off empties the queue and forgets the install and what was sent.
void save_reports_choice(bool on);
// False only when the saved choice is off.
bool reports_choice_on();

// The month's install id (32 lower-case hex digits), made anew in a new month.
std::string current_install_id(State& state, int64_t now_ms);
// The seven common fields of a report of `kind`, "at" floored to the minute.
json::Value report_base(std::string_view install, std::string_view kind, int64_t now_ms);
// Queues `report` when the allow-list accepts it and reports are not switched off: an error
// twin counts up, a health report replaces the queued one, the queue keeps the newest 20.
void add_report(State& state, json::Value report, int64_t now_ms);

// The first 12 hex digits of the 64-bit FNV-1a hash of the key text.
std::string error_id(std::string_view key_text);

}  // namespace tw::health
