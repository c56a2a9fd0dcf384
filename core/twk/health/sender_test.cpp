/*
 * Runs the report sender against a local TLS server and checks both what the server received and
 * what the state file holds afterwards. Tests queue reports through the file, start a send with
 * `health_thread`, wait for its thread, then load the state again. The wait matters because the
 * thread edits the file after the answer arrives. Limits on attempts follow the injected clock, so
 * a test crosses an hour by advancing it.
 */
#include "core/twk/health/sender.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/twk/health/allow_list.h"
#include "core/twk/health/error_reports.h"
#include "core/twk/health/health_test_support.h"

namespace tw::health {
namespace {

class ReportSender : public HealthEndpointGround {
 protected:
  // Queues `n` distinct error reports under the month's install id.
  void queue_errors(int n) {
    // Starts from the saved state, so attempts and reports already in the file stay and count
    // towards the limits.
    State s = state();
    const std::string id = current_install_id(s, clock_.now_ms());
    // The number in the place keeps the reports distinct; equal places would fold into one entry
    // with a higher count.
    for (int i = 0; i < n; ++i)
      add_report(s, panic_report(id, fmt::format("core/twk/p{}.cpp:1:1", i), clock_.now_ms()), clock_.now_ms());
    save_health_state(s, state_path());
  }

  // One run's sender, waited for on the real clock until it is done.
  bool send_once() {
    auto handle = health_thread();
    // No handle means that no thread was started and no request made.
    if (!handle) return false;
    HealthSettings s = health_settings();
    // A null wait clock selects the system clock. On the injected one the 20 ms sleeps take no
    // real time, so the wait would run out before the server could answer.
    s.wait_clock = nullptr;
    set_health_settings(s);
    wait_health_thread(handle, std::chrono::seconds(20));
    // Puts the injected wait clock back for the rest of the test.
    apply();
    return true;
  }

};

TEST_F(ReportSender, ABatchIsPostedAsTextAndLeavesTheQueue) {
  queue_errors(3);
  ASSERT_TRUE(send_once());
  const auto log = front_->log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/api/health-report");
  EXPECT_EQ(log[0].header("content-type"), "text/plain;charset=UTF-8");
  const json::Value body = json_of(bodies().at(0));
  ASSERT_EQ(body.as_object().size(), 1u);
  ASSERT_EQ(body.find("reports")->as_array().size(), 3u);
  for (const json::Value& r : body.find("reports")->as_array()) {
    EXPECT_TRUE(validate_report(r, clock_.now_ms()));
    for (const auto& [key, value] : r.as_object()) {
      const json::Value& doc = report_allow_list();
      // Each key sent must be on the allow list, either among the common ones or among those of
      // the error kind.
      EXPECT_TRUE(doc.find("common")->find(key) || doc.find("kinds")->find("error")->find(key)) << key;
    }
  }
  const State s = state();
  EXPECT_TRUE(s.queue.empty());
  ASSERT_EQ(s.sent.size(), 1u);
  // The sent record keeps its time rounded down to the minute, while `sends` keeps the exact time
  // for the hourly limit.
  EXPECT_EQ(s.sent[0].at, clock_.now_ms() - clock_.now_ms() % 60'000);
  EXPECT_EQ(s.sent[0].reports.size(), 3u);
  EXPECT_EQ(s.sends, std::vector<int64_t>{clock_.now_ms()});
}

TEST_F(ReportSender, AnyAnswerCountsAsDeliveredAndTheFifthStartInAnHourSendsNothing) {
  status_ = 500;
  // The attempts fall at minutes 0, 1, 2 and 3, and the clock stands at minute 4 when the loop
  // ends.
  for (int run = 0; run < 4; ++run) {
    queue_errors(1);
    ASSERT_TRUE(send_once()) << run;
    EXPECT_TRUE(state().queue.empty()) << run;
    clock_.advance(60'000);
    apply();
  }
  queue_errors(1);
  EXPECT_FALSE(send_once());
  EXPECT_EQ(front_->log().size(), 4u);
  EXPECT_EQ(state().queue.size(), 1u);
  EXPECT_EQ(state().sends.size(), 4u);
  // An hour after the first attempt one more may go.
  clock_.advance(3'600'000 - 4 * 60'000);
  // It is now exactly 60 minutes after the first attempt. An attempt that old is dropped, which
  // leaves three and room for one more.
  apply();
  EXPECT_TRUE(send_once());
}

TEST_F(ReportSender, ABatchHoldsOneInstallIdAndAtMostTen) {
  queue_errors(12);
  State s = state();
  // A report of last month's install id is first in the queue.
  json::Value old = panic_report(std::string(32, '1'), "core/twk/old.cpp:1:1", clock_.now_ms());
  // Put in by hand because `add_report` appends at the back, and the first report decides which
  // install id the batch takes.
  s.queue.insert(s.queue.begin(), old);
  save_health_state(s, state_path());
  ASSERT_TRUE(send_once());
  EXPECT_EQ(json_of(bodies().at(0)).find("reports")->as_array().size(), 1u);
  ASSERT_TRUE(send_once());
  // The old id is gone from the queue, so the batch fills up to its limit of ten and 2 of the 12
  // stay.
  EXPECT_EQ(json_of(bodies().at(1)).find("reports")->as_array().size(), 10u);
  EXPECT_EQ(state().queue.size(), 2u);
}

TEST_F(ReportSender, NothingStartsWhenOffEmptyOrOptedOut) {
  EXPECT_FALSE(health_thread());
  queue_errors(1);
  {
    platform::ScopedEnvVar dnt("DO_NOT_TRACK", "1");
    EXPECT_FALSE(health_thread());
  }
  // An opted-out run returns before it touches the state, so it uses up none of the hour's
  // attempts.
  EXPECT_TRUE(state().sends.empty());
  State s = state();
  s.off = true;
  save_health_state(s, state_path());
  EXPECT_FALSE(health_thread());
  EXPECT_TRUE(front_->log().empty());
}

TEST_F(ReportSender, SentKeepsTheNewestRecordsUpToTwentyReports) {
  std::vector<SentRecord> sent;
  // Each record goes in at the front, newest first, giving sizes 10, 10, 5. The running total is
  // 10, 20, then 25, so the cut falls before the third.
  for (size_t n : {5u, 10u, 10u}) sent.insert(sent.begin(), SentRecord{0, std::vector<json::Value>(n)});
  trim_sent(sent);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].reports.size() + sent[1].reports.size(), 20u);
}

TEST_F(ReportSender, AServerThatNeverAnswersDoesNotHoldTheExit) {
  // A listener that takes connections and never speaks: the request waits for its time-out.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at zero, so the system picks a free one; it is read back below for the
  // address.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  origin_ = fmt::format("https://127.0.0.1:{}", ntohs(addr.sin_port));
  // Must come before the sender starts, because the address is fixed when its thread is created.
  apply();
  queue_errors(2);
  auto handle = health_thread();
  ASSERT_TRUE(handle.has_value());
  const int64_t before = wait_clock_.now_ms();
  // On the injected clock 50 sleeps of 20 ms make up the second, while hardly any real time passes
  // and the request is still open.
  wait_health_thread(handle, std::chrono::seconds(1));
  EXPECT_FALSE(handle.has_value());
  EXPECT_GE(wait_clock_.now_ms() - before, 1000);
  EXPECT_LE(wait_clock_.now_ms() - before, 1020);
  // Without an HTTP answer the batch stays queued, yet the attempt counts, as it was saved before
  // the thread began.
  EXPECT_EQ(state().queue.size(), 2u);
  EXPECT_EQ(state().sends.size(), 1u);
  ::close(listener);
}

}  // namespace
}  // namespace tw::health
