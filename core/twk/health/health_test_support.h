// The ground of the problem-report tests: a state folder of its own (TWK_HEALTH_DIR), every
// opt-out variable cleared, an injected clock for "now" and for the exit wait, and the endpoint
// pointed at nowhere until a test starts its own double.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/json/tree.h"
#include "core/platform/environment.h"
#include "core/testing/fake_cloud/fake_clock.h"
#include "core/testing/temp_dir.h"
#include "core/twk/health/health_state.h"

namespace tw::health {

// 2027-01-15T08:00:00Z, on a whole minute.
inline constexpr int64_t kHealthTestNow = 1'800'000'000'000 - 1'800'000'000'000 % 60'000;

inline json::Value json_of(std::string_view text) {
  auto tree = json::Tree::parse(text);
  return tree ? tree->to_value(tree->root()) : json::Value();
}

class HealthGround : public ::testing::Test {
 protected:
  void SetUp() override { apply(); }
  void TearDown() override { set_health_settings({}); }

  void apply() {
    HealthSettings s;
    s.origin = origin_;
    s.now_ms = [this] { return now_; };
    s.wait_clock = &wait_clock_;
    s.send_timeout_seconds = send_timeout_;
    set_health_settings(std::move(s));
  }

  std::filesystem::path state_path() const { return dir_ / "reports" / std::string(kHealthStateFileName); }
  State state() const { return load_health_state(state_path()); }

  testing::TempDir dir_;
  platform::ScopedEnvVar health_dir_{"TWK_HEALTH_DIR", (dir_ / "reports").string()};
  platform::ScopedEnvVar no_telemetry_{"TWK_NO_TELEMETRY", std::nullopt};
  platform::ScopedEnvVar dnt_{"DO_NOT_TRACK", std::nullopt};
  platform::ScopedEnvVar ci_env_{"CI", std::nullopt};
  int64_t now_ = kHealthTestNow;
  testing::FakeClock wait_clock_{kHealthTestNow};
  std::string origin_ = "https://127.0.0.1:9";
  int send_timeout_ = 5;
};

}  // namespace tw::health
