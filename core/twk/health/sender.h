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
#include <vector>

#include "core/json/value.h"
#include "core/twk/health/health_state.h"

namespace tw::health {

// The sender thread's handle; it is let go, never joined, when the wait ends.
struct HealthThread {
  struct Done;
  std::shared_ptr<Done> done;
};

// Whether this copy posts reports at all: a build from source never posts to the built-in
// address (it only queues them); every other copy, or another address, does.
bool posts_allowed();
// Starts the sender when reports are allowed, on, queued and within the hourly limit.
std::optional<HealthThread> health_thread();
// The thread's body: posts {"reports": batch} and, on any answer, records the batch as sent.
void send_health_reports(std::vector<json::Value> batch, std::filesystem::path path, int64_t started_ms);
// Checks every 20 ms until the thread ended or `longest` passed on the settings' wait clock.
void wait_health_thread(std::optional<HealthThread>& handle, std::chrono::milliseconds longest);

// The compact request body.
std::string reports_body(const std::vector<json::Value>& batch);
// Keeps the newest records while they hold at most 20 reports in all.
void trim_sent(std::vector<SentRecord>& sent);

}  // namespace tw::health
