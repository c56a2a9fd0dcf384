// Problem reports through the same run_twk as the program, with the report endpoint, the clock
// and the test CA injected: failing commands queue, a later run posts, an opt-out sends nothing.
#include <thread>

#include <gtest/gtest.h>

#include "core/platform/user_folders.h"
#include "core/twk/cli/program_entry.h"
#include "core/twk/health/allow_list.h"
#include "core/twk/health/error_reports.h"
#include "core/twk/health/health_test_support.h"

namespace tw::health {
namespace {

constexpr std::string_view kMissingEntry = "0190aaaa-canary-title-bbbbbbbbbbbb";

class HealthProgram : public HealthEndpointGround {
 protected:
  int twk(const std::vector<std::string>& args) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = cli::run_twk(args);
    out_ = ::testing::internal::GetCapturedStdout();
    err_ = ::testing::internal::GetCapturedStderr();
    return status;
  }

  size_t posts() { return bodies().size(); }

  platform::ScopedEnvVar home_{"HOME", (dir_ / "home").string()};
  platform::ScopedEnvVar data_{"TW_DATA_DIR", (dir_ / "canary-data-folder").string()};
  platform::ScopedEnvVar folder_{"TW_FOLDER", (dir_ / "canary-visible").string()};
  platform::ScopedEnvVar location_{"TW_LOCATION_FILE", std::nullopt};
  platform::ScopedEnvVar xdg_{"XDG_DATA_HOME", (dir_ / "xdg").string()};
  platform::ScopedEnvVar token_{"TWK_TOKEN", std::nullopt};
  platform::ScopedEnvVar no_check_{"TWK_NO_UPDATE_CHECK", "1"};
  std::string out_, err_;
};

TEST_F(HealthProgram, FailuresAreQueuedOnceCountedAndPostedByALaterRun) {
  // While the endpoint cannot be reached every attempt leaves the queue as it was.
  const std::string reachable = origin_;
  origin_ = "https://127.0.0.1:9";
  apply();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(twk({"read", std::string(kMissingEntry)}), 1) << err_;
  State s = state();
  ASSERT_EQ(s.queue.size(), 2u);  // the health report after the sync, and the one error report
  const auto error_of = [](const State& st) -> json::Value {
    for (const json::Value& r : st.queue) {
      if (r.find("kind")->as_string() == "error") return r;
    }
    return {};
  };
  json::Value error = error_of(s);
  ASSERT_TRUE(error.is_object());
  EXPECT_EQ(error.find("count")->as_uint(), 3u);
  EXPECT_EQ(error.find("error")->as_string(), "engine.notFound");
  EXPECT_EQ(error.find("how")->as_string(), "command");
  EXPECT_EQ(error.find("id")->as_string(), "c4308b387aae");
  EXPECT_EQ(twk({"read", std::string(kMissingEntry), "--json"}), 1);
  s = state();
  ASSERT_EQ(s.queue.size(), 2u);
  EXPECT_EQ(error_of(s).find("count")->as_uint(), 4u);

  // A later run posts the queue.
  origin_ = reachable;
  apply();
  EXPECT_EQ(twk({"health"}), 0);
  const std::vector<std::string> sent = posted(1);
  ASSERT_EQ(sent.size(), 1u);
  for (int i = 0; i < 500 && !state().queue.empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(state().queue.empty());
  std::vector<std::string> canaries{std::string(kMissingEntry), "canary", (dir_ / "home").string()};
  if (auto name = platform::computer_name(); name && name->size() > 3) canaries.push_back(*name);
  for (const std::string& canary : canaries) EXPECT_EQ(sent[0].find(canary), std::string::npos) << canary;
  const json::Value doc = json_of(sent[0]);
  ASSERT_TRUE(doc.find("reports") && doc.find("reports")->is_array()) << sent[0];
  EXPECT_EQ(doc.find("reports")->as_array().size(), 2u);
  for (const json::Value& r : doc.find("reports")->as_array()) {
    EXPECT_TRUE(validate_report(r, clock_.now_ms())) << sent[0];
    const json::Value& list = report_allow_list();
    const json::Value* kind_rules = list.find("kinds")->find(r.find("kind")->as_string());
    for (const auto& [key, value] : r.as_object()) {
      EXPECT_TRUE(list.find("common")->find(key) || kind_rules->find(key)) << key;
    }
  }
}

TEST_F(HealthProgram, AfterHealthOffOrAnEnvironmentOptOutNothingLeaves) {
  EXPECT_EQ(twk({"health", "off", "--json"}), 0);
  const json::Value answer = json_of(out_);
  EXPECT_FALSE(answer.find("on")->as_bool()) << out_;
  EXPECT_EQ(answer.find("offBy")->as_string(), "twk health off");
  EXPECT_TRUE(answer.find("waiting")->as_array().empty());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(twk({"read", std::string(kMissingEntry)}), 1);
  EXPECT_TRUE(state().queue.empty());
  EXPECT_EQ(posts(), 0u);

  EXPECT_EQ(twk({"health", "on"}), 0);
  std::filesystem::remove(state_path());
  platform::ScopedEnvVar dnt("DO_NOT_TRACK", "1");
  for (int i = 0; i < 10; ++i) EXPECT_EQ(twk({"read", std::string(kMissingEntry)}), 1);
  EXPECT_FALSE(std::filesystem::exists(state_path()));
  EXPECT_EQ(twk({"health", "--json"}), 0);
  EXPECT_EQ(json_of(out_).find("offBy")->as_string(), "TWK_NO_TELEMETRY, DO_NOT_TRACK or CI");
  EXPECT_EQ(posts(), 0u);
}

}  // namespace
}  // namespace tw::health
