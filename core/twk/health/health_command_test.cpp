#include "core/twk/health/health_command.h"

#include <gtest/gtest.h>

#include "core/twk/health/error_reports.h"
#include "core/twk/health/health_test_support.h"

namespace tw::health {
namespace {

class HealthCommand : public HealthGround {
 protected:
  json::Value error_report(int i) const {
    return panic_report(std::string(32, 'd'), "core/twk/e" + std::to_string(i) + ".cpp:1:1", clock_.now_ms());
  }
  static std::vector<std::string> wheres(const json::Value& answer) {
    std::vector<std::string> out;
    for (const json::Value& r : answer.find("errors")->as_array()) out.push_back(r.find("where")->as_string());
    return out;
  }
};

TEST_F(HealthCommand, OffForgetsTheQueueAndSaysWhoSwitchedItOff) {
  State s;
  s.install = std::string(32, 'd');
  s.month = "2027-01";
  s.queue = {error_report(1)};
  s.sends = {clock_.now_ms()};
  s.waits = {{3, clock_.now_ms()}};
  s.sent = {{clock_.now_ms(), {error_report(2)}}};
  s.health_at = clock_.now_ms();
  save_health_state(s, state_path());

  json::Value answer = cmd_health("off", std::nullopt);
  EXPECT_FALSE(answer.find("on")->as_bool());
  EXPECT_EQ(answer.find("offBy")->as_string(), "twk health off");
  EXPECT_TRUE(answer.find("waiting")->as_array().empty());
  EXPECT_EQ(answer.find("sent")->as_array().size(), 1u);
  EXPECT_EQ(answer.find("file")->as_string(), state_path().string());
  EXPECT_TRUE(answer.find("sends")->as_bool());
  EXPECT_EQ(answer.find("docs")->as_string(), "https://tarnwick.com/docs/privacy/what-we-collect-to-fix-problems/");
  const State after = state();
  EXPECT_TRUE(after.off);
  EXPECT_EQ(after.install, std::nullopt);
  EXPECT_EQ(after.month, std::nullopt);
  EXPECT_TRUE(after.sends.empty() && after.waits.empty() && after.queue.empty());
  EXPECT_EQ(after.health_at, clock_.now_ms());
  EXPECT_EQ(after.sent.size(), 1u);
  EXPECT_FALSE(reports_choice_on());

  answer = cmd_health(std::nullopt, std::nullopt);
  EXPECT_FALSE(answer.find("on")->as_bool());
  // Both off: the person's own choice is named.
  platform::ScopedEnvVar dnt("DO_NOT_TRACK", "1");
  EXPECT_EQ(cmd_health(std::nullopt, std::nullopt).find("offBy")->as_string(), "twk health off");
}

// The status says what this copy does: the test program is a build from source, which never
// posts to the built-in address, while any other address is posted to.
TEST_F(HealthCommand, SendsSaysWhetherThisCopySendsAtAll) {
  origin_ = std::string(kBuiltInReportOrigin);
  apply();
  json::Value answer = cmd_health(std::nullopt, std::nullopt);
  EXPECT_TRUE(answer.find("on")->as_bool());
  EXPECT_FALSE(answer.find("sends")->as_bool());
  ASSERT_NE(answer.find("note"), nullptr);
  EXPECT_EQ(answer.find("note")->as_string(),
            "This twk is a build from source: it never sends problem reports; any it makes stay under \"waiting\".");

  origin_ = "https://127.0.0.1:9";
  apply();
  answer = cmd_health(std::nullopt, std::nullopt);
  EXPECT_TRUE(answer.find("sends")->as_bool());
  EXPECT_EQ(answer.find("note"), nullptr);
}

TEST_F(HealthCommand, TheEnvironmentKeepsReportsOffThroughOn) {
  EXPECT_TRUE(reports_choice_on());
  json::Value answer = cmd_health(std::nullopt, std::nullopt);
  EXPECT_TRUE(answer.find("on")->as_bool());
  EXPECT_TRUE(answer.find("offBy")->is_null());
  platform::ScopedEnvVar dnt("DO_NOT_TRACK", "1");
  answer = cmd_health("on", std::nullopt);
  EXPECT_FALSE(answer.find("on")->as_bool());
  EXPECT_EQ(answer.find("offBy")->as_string(), "TWK_NO_TELEMETRY, DO_NOT_TRACK or CI");
  EXPECT_FALSE(state().off);
}

TEST_F(HealthCommand, CopyListsTenErrorsQueuedFirstWithoutInstallOrV) {
  State s;
  for (int i = 0; i < 12; ++i) s.queue.push_back(error_report(i));
  save_health_state(s, state_path());
  json::Value answer = cmd_health("copy", std::nullopt);
  EXPECT_TRUE(answer.find("health")->is_null());
  EXPECT_EQ(answer.find("platform")->as_string(), "linux");
  EXPECT_EQ(answer.find("surface")->as_string(), "twk");
  EXPECT_EQ(answer.find("app")->as_string(), "0.1.6");
  ASSERT_EQ(answer.find("errors")->as_array().size(), 10u);
  EXPECT_EQ(wheres(answer).front(), "core/twk/e0.cpp:1:1");
  for (const json::Value& r : answer.find("errors")->as_array()) {
    EXPECT_EQ(r.find("install"), nullptr);
    EXPECT_EQ(r.find("v"), nullptr);
  }

  s.queue = {error_report(0), error_report(1), error_report(2)};
  s.sent = {
      {clock_.now_ms(), {error_report(10), error_report(11), error_report(12), error_report(13), error_report(14)}},
      {clock_.now_ms() - 60'000, {error_report(20), error_report(21), error_report(22), error_report(23)}}};
  save_health_state(s, state_path());
  json::Value preview = report_base(std::string(32, '0'), "health", clock_.now_ms());
  preview.set("sync", json::Value("off"));
  answer = cmd_health("copy", preview);
  EXPECT_EQ(answer.find("health")->find("sync")->as_string(), "off");
  EXPECT_EQ(answer.find("health")->find("install"), nullptr);
  const std::vector<std::string> want{"core/twk/e0.cpp:1:1",  "core/twk/e1.cpp:1:1",  "core/twk/e2.cpp:1:1",
                                      "core/twk/e10.cpp:1:1", "core/twk/e11.cpp:1:1", "core/twk/e12.cpp:1:1",
                                      "core/twk/e13.cpp:1:1", "core/twk/e14.cpp:1:1", "core/twk/e20.cpp:1:1",
                                      "core/twk/e21.cpp:1:1"};
  EXPECT_EQ(wheres(answer), want);
  EXPECT_EQ(state(), s);  // copy saves nothing
}

}  // namespace
}  // namespace tw::health
