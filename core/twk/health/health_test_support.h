// The ground of the problem-report tests: a state folder of its own (TWK_HEALTH_DIR), every
// opt-out variable cleared, an injected clock for "now" and for the exit wait, and the endpoint
// pointed at nowhere until a test starts its own double.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/tree.h"
#include "core/platform/environment.h"
#include "core/testing/test_clock.h"
#include "core/testing/fake_cloud/https_front.h"
#include "core/testing/temp_dir.h"
#include "core/twk/health/health_state.h"
#include "core/twk/update/update_settings.h"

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
    s.clock = &clock_;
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
  testing::TestClock clock_{kHealthTestNow};
  testing::TestClock wait_clock_{kHealthTestNow};
  std::string origin_ = "https://127.0.0.1:9";
  int send_timeout_ = 5;
};

// The same ground with the report endpoint played by a TLS server on 127.0.0.1 that the update
// client trusts through the test CA; it answers every request with `status_` and keeps the bodies.
class HealthEndpointGround : public HealthGround {
 protected:
  void SetUp() override {
    HealthGround::SetUp();
    auto ca = testing::make_test_ca(dir_.path());
    ASSERT_TRUE(ca.has_value()) << ca.error();
    auto front = testing::HttpsFront::start(*ca, [this](const testing::HttpRequest& r) {
      std::lock_guard lock(mutex_);
      bodies_.push_back(r.body);
      testing::HttpResponse res;
      res.status = status_;
      return res;
    });
    ASSERT_TRUE(front.has_value()) << front.error();
    front_ = std::move(*front);
    update::UpdateSettings u;
    u.ca_file = ca->ca_file.string();
    u.clock = &clock_;
    update::set_update_settings(std::move(u));
    origin_ = front_->base();
    apply();
  }
  void TearDown() override {
    HealthGround::TearDown();
    update::set_update_settings({});
  }

  std::vector<std::string> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  // The sender runs on after a run's (injected) wait: waits on the real clock for `want` posts.
  std::vector<std::string> posted(size_t want) {
    for (int i = 0; i < 500 && bodies().size() < want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return bodies();
  }

  std::unique_ptr<testing::HttpsFront> front_;
  std::mutex mutex_;
  std::vector<std::string> bodies_;
  uint16_t status_ = 200;
};

}  // namespace tw::health
