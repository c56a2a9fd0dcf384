// The sender: once per run, before the command, a short-lived thread posts one batch of queued
// reports (at most 10, one install id) to the report endpoint, at most four attempts an hour. Any
// HTTP answer counts as delivered and takes the batch out of the queue; a failed request leaves
// it for a later run. The program waits at most a second for the thread before it exits.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/json/value.h"
#include "core/twk/health/health_state.h"

namespace tw::health {

// The sender thread's handle. The wait at exit joins the thread when it has ended; one still
// inside its request is let go, and health_send_unfinished() then tells the program to leave
// without running the destructors of static objects the thread may be using.
struct HealthThread {
  struct Done;
  std::shared_ptr<Done> done;
  std::thread thread;

  HealthThread() = default;
  HealthThread(HealthThread&&) noexcept = default;
  HealthThread& operator=(HealthThread&&) = delete;
  // A handle dropped without the wait lets its thread go rather than end the program.
  ~HealthThread() {
    if (thread.joinable()) thread.detach();
  }
};

// Whether this copy posts reports at all: a build from source never posts to the built-in
// address (it only queues them); every other copy, or another address, does.
bool posts_allowed();
// Starts the sender when reports are allowed, on, queued and within the hourly limit.
std::optional<HealthThread> health_thread();
// The thread's body: posts {"reports": batch} and, on any answer, records the batch as sent.
void send_health_reports(std::vector<json::Value> batch, std::filesystem::path path, int64_t started_ms);
// Checks every 20 ms until the thread ended or `longest` passed on the settings' wait clock;
// joins an ended thread.
void wait_health_thread(std::optional<HealthThread>& handle, std::chrono::milliseconds longest);
// A sender thread was let go while still inside its request.
bool health_send_unfinished();

// The compact request body.
std::string reports_body(const std::vector<json::Value>& batch);
// Keeps the newest records while they hold at most 20 reports in all.
void trim_sent(std::vector<SentRecord>& sent);

}  // namespace tw::health
