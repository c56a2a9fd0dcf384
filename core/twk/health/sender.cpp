#include "core/twk/health/sender.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "core/json/write.h"
#include "core/platform/program_file.h"
#include "core/platform/clock.h"
#include "core/twk/health/health_state.h"
#include "core/twk/update/feed.h"
#include "core/twk/update/update_notice.h"

namespace tw::health {

struct HealthThread::Done {
  std::atomic<bool> finished{false};
};

namespace {

constexpr int64_t kHourMs = 3'600'000;
std::atomic<bool> unfinished_sends{false};
constexpr size_t kAttemptsPerHour = 4;
constexpr std::string_view kReportContentType = "text/plain;charset=UTF-8";

const json::Value* install_of(const json::Value& report) { return report.is_object() ? report.find("install") : nullptr; }

// Posts the batch; on any HTTP answer the batch leaves the queue and is listed as sent.
void deliver(update::UpdateClient& client, const std::string& url, std::vector<json::Value> batch,
             const std::filesystem::path& path, int64_t started_ms) {
  auto answer = client.post(url, reports_body(batch), kReportContentType);
  if (!answer) return;  // no HTTP answer: the batch stays queued for a later run
  edit_health_state(path, [&](State& state) {
    std::erase_if(state.queue, [&](const json::Value& queued) {
      return std::find(batch.begin(), batch.end(), queued) != batch.end();
    });
    state.sent.insert(state.sent.begin(), SentRecord{started_ms - started_ms % 60'000, std::move(batch)});
    trim_sent(state.sent);
    return true;
  });
}

std::string report_url() { return health_settings().origin + std::string(kReportPath); }

}  // namespace

// A copy built from source never posts to the built-in address: a developer's runs would
// otherwise report as the person's. It still queues, and `twk health` shows the queue.
bool posts_allowed() {
  if (health_settings().origin != kBuiltInReportOrigin) return true;
  // The program that really runs, not the one the update settings name: a test program lives in
  // the build folder too, so no test reaches the built-in address either.
  auto program = platform::running_program_path();
  return program && update::find_desktop_app(*program) != update::CopyKind::Source;
}

std::string reports_body(const std::vector<json::Value>& batch) {
  return json::to_text(json::Value(json::Object{{"reports", json::Value(json::Array(batch))}}));
}

void trim_sent(std::vector<SentRecord>& sent) {
  size_t total = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    total += sent[i].reports.size();
    if (total > kMaxSentReports) {
      sent.resize(i);
      return;
    }
  }
}

std::optional<HealthThread> health_thread() {
  const std::optional<std::filesystem::path> path = health_path_if_allowed();
  if (!path) return std::nullopt;
  // Every command starts here: a state with nothing to send is only read, never locked.
  if (const State seen = load_health_state(*path); seen.off || seen.queue.empty()) return std::nullopt;
  const int64_t now = health_now_ms();
  std::vector<json::Value> batch;
  // Choosing the batch and counting the attempt is one edit, so a second run starting at the
  // same moment sees the attempt and the hourly limit holds.
  edit_health_state(*path, [&](State& state) {
    if (state.off || state.queue.empty() || !posts_allowed()) return false;
    std::erase_if(state.sends, [&](int64_t at) { return now - at >= kHourMs; });
    if (state.sends.size() >= kAttemptsPerHour) return false;
    state.sends.push_back(now);
    const json::Value* first = install_of(state.queue.front());
    const json::Value install = first ? *first : json::Value();
    for (const json::Value& report : state.queue) {
      const json::Value* own = install_of(report);
      if ((own ? *own : json::Value()) != install) continue;
      batch.push_back(report);
      if (batch.size() == kMaxBatch) break;
    }
    // The attempt counts from here, whatever comes of it.
    return true;
  });
  if (batch.empty()) return std::nullopt;

  // The thread owns everything it uses: it may outlive the run's settings and the caller.
  HealthThread handle;
  handle.done = std::make_shared<HealthThread::Done>();
  try {
    handle.thread = std::thread([done = handle.done, client = update::UpdateClient(health_settings().send_timeout_seconds),
                                 url = report_url(), batch = std::move(batch), at = *path, now]() mutable {
      deliver(client, url, std::move(batch), at, now);
      done->finished = true;
    });
  } catch (const std::system_error&) {
    // Without a thread nothing is sent this run; the command goes on.
    return std::nullopt;
  }
  return handle;
}

void send_health_reports(std::vector<json::Value> batch, std::filesystem::path path, int64_t started_ms) {
  update::UpdateClient client(health_settings().send_timeout_seconds);
  deliver(client, report_url(), std::move(batch), path, started_ms);
}

void wait_health_thread(std::optional<HealthThread>& handle, std::chrono::milliseconds longest) {
  if (!handle || !handle->done) return;
  platform::Clock& clock = platform::clock_or_system(health_settings().wait_clock);
  const int64_t start = clock.now_ms();
  while (!handle->done->finished.load() && clock.now_ms() - start < longest.count()) clock.sleep_ms(20);
  if (handle->thread.joinable()) {
    if (handle->done->finished.load()) {
      handle->thread.join();
    } else {
      unfinished_sends.store(true);
      handle->thread.detach();
    }
  }
  handle.reset();
}

bool health_send_unfinished() { return unfinished_sends.load(); }

}  // namespace tw::health
