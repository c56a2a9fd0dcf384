// Leaving the account on a real engine made the account's first device by the app stand-in: the
// attempts and their rounds, the box's answers to the removal, and the best-effort tidy-up.
#include "core/sync-client/leave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "core/platform/clock.h"
#include "core/sync-client/cloud_error.h"
#include "core/tarnwick-core/sync/apply/box_account_test_support.h"
#include "core/tarnwick-core/sync/leave.h"
#include "core/testing/test_clock.h"

namespace tw::sync_client {
namespace {

constexpr std::string_view kLeavingDevice = "dev-a";

// The box's side of "/devices", answered from a script (200 once it runs out); every call kept.
class ScriptedLeaveApi final : public CloudApi {
 public:
  // Keeps path and body before answering, at matching positions, so a call answered with a failure
  // is counted as well.
  CallResult<Answer> call(std::string_view path, const json::Value& body) override {
    paths.emplace_back(path);
    bodies.push_back(body);
    if (answers.empty()) return Answer{200, json::Value(json::Object{{"ok", json::Value(true)}})};
    // Each answer is used up by one call. After the last one the box accepts everything, so a test
    // that scripts nothing sees the removal taken at the first attempt.
    CallResult<Answer> next = std::move(answers.front());
    answers.pop_front();
    return next;
  }
  CallResult<LiveAddress> live_address() override { return call_fail(CallError::failed("unused")); }
  CallResult<Answer> upload(std::string_view, std::string_view, std::string_view) override {
    return call_fail(CallError::failed("unused"));
  }
  CallResult<Fetched> fetch(std::string_view, const json::Value&) override {
    return call_fail(CallError::failed("unused"));
  }
  // Says whether the account still lists this device. The "removed" case sets it to false together
  // with a 403 "deviceRemoved" answer.
  CallResult<bool> register_device() override {
    ++registrations;
    return still_listed;
  }

  std::deque<CallResult<Answer>> answers;
  std::vector<std::string> paths;
  std::vector<json::Value> bodies;
  bool still_listed = true;
  int registrations = 0;
};

// Stands for the account service. Its calls either fail or answer 404, so no tidy-up step here
// ever succeeds, and a leave that ends well shows that those results do not matter.
class RecordingLeaveSession final : public SessionLink {
 public:
  CallResult<Answer> session_call(const SessionRequest& request) override {
    sent.push_back(request);
    if (session_calls_fail) return call_fail(CallError::failed("the cloud answered 500"));
    return Answer{404, json::Value()};
  }
  CallResult<HeaderedAnswer> origin_post(std::string_view, const json::Value&, uint64_t) override {
    return call_fail(CallError::failed("unused"));
  }
  void set_session(std::optional<std::string> s) override { session = std::move(s); }
  std::string base() const override { return "https://cloud.test"; }
  std::string device_id() const override { return id; }
  std::string device_name() const override { return "twk on testbox"; }
  platform::Clock& clock() override { return clock_; }

  std::string id = std::string(kLeavingDevice);
  // Starts as a set session, so a test can tell a client that forgot it (empty) from one that was
  // left alone (the same text).
  std::optional<std::string> session = "s.session_token=1";
  bool session_calls_fail = false;
  std::vector<SessionRequest> sent;
  testing::TestClock clock_;
};

// The status is 409 for each code, because post_removal tells a retry from a refusal by the code
// and looks at the status only for 200.
Answer refusal_answer(std::string_view code) {
  return Answer{409, json::Value(json::Object{{"error", json::Value(std::string(code))}})};
}

class LeaveAccountTest : public core::sync_test::BoxAccountTest {
 protected:
  void SetUp() override {
    tw::testing::FirstDeviceOptions options;
    options.e2e = false;
    // make_account reports problems through fatal checks of its own, which end only that function;
    // the wrapper ends SetUp too.
    ASSERT_NO_FATAL_FAILURE(make_account(kLeavingDevice, options));
  }
  // Runs the overload that takes its calls from outside, so rounds can be counted and replaced.
  // Without round_ a round succeeds and sends nothing, which leaves unsent changes in place.
  Result<void> leave() {
    LeaveCalls calls{api_, session_, [this]() -> CloudResult<void> {
                       ++rounds_;
                       if (round_) return round_();
                       return {};
                     }};
    return leave_account(engine(kLeavingDevice), calls, signer(kLeavingDevice));
  }
  // Returns void because ASSERT_FALSE has to be able to return early, before the error of a
  // successful result would be read.
  static void expect_refused(const Result<void>& r, std::string_view message, std::string_view fix) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::Refused);
    EXPECT_EQ(r.error().message, message);
    EXPECT_EQ(r.error().fix, fix);
  }
  size_t devices_posts() const { return static_cast<size_t>(std::ranges::count(api_.paths, "/devices")); }

  ScriptedLeaveApi api_;
  RecordingLeaveSession session_;
  std::function<CloudResult<void>()> round_;
  int rounds_ = 0;
};

// Each retry code costs one attempt with its own round and post: three refusals and one 200 make
// four of both, exactly the limit of kLeaveAttempts.
TEST_F(LeaveAccountTest, RetryCodesThreeTimesThenTakenLeavesAfterFourRounds) {
  api_.answers = {refusal_answer("staleRemoval"), refusal_answer("deviceListGap"), refusal_answer("deviceListFork"),
                  Answer{200, json::Value(json::Object{})}};
  Result<void> r = leave();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(rounds_, 4);
  EXPECT_EQ(devices_posts(), 4u);
  // The removal body: the base and exactly the signed entry that removes this device.
  const json::Value& body = api_.bodies.back();
  EXPECT_EQ(body.find("base")->as_string(), "B1");
  ASSERT_EQ(body.find("entries")->as_array().size(), 1u);
  auto entry = core::sync::device_entry_from_value(body.find("entries")->as_array()[0]);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->op, core::sync::DeviceOp::Remove);
  // The device removes itself, so it is both the subject of the entry and its signer.
  EXPECT_EQ(entry->device, kLeavingDevice);
  EXPECT_EQ(entry->by, kLeavingDevice);
  // Then the account record and the session, and the client forgets it.
  ASSERT_EQ(session_.sent.size(), 2u);
  // The device record is deleted before the sign-out, while the session is still there to make the
  // call.
  EXPECT_EQ(session_.sent[0].method, HttpMethod::Delete);
  EXPECT_EQ(session_.sent[0].path, "/api/devices/dev-a");
  EXPECT_FALSE(session_.sent[0].body);
  EXPECT_EQ(session_.sent[1].method, HttpMethod::Post);
  EXPECT_EQ(session_.sent[1].path, "/api/auth/sign-out");
  // The sign-out carries an empty JSON object, whereas the delete above has no body at all.
  ASSERT_TRUE(session_.sent[1].body);
  EXPECT_TRUE(session_.sent[1].body->is_object());
  EXPECT_FALSE(session_.session);
}

// The last code is "deviceListFork", but the message names staleRemoval, because leave_account
// reports one fixed code when the attempts run out. The tidy-up is not reached, so the session
// stays and the person can try again.
TEST_F(LeaveAccountTest, FourRetryCodesEndAsStaleRemovalWhicheverCameLast) {
  api_.answers = {refusal_answer("staleRemoval"), refusal_answer("deviceListGap"), refusal_answer("staleRemoval"),
                  refusal_answer("deviceListFork")};
  expect_refused(leave(), "The cloud refused a step (staleRemoval).", "Try again; if it repeats, run `twk status`.");
  EXPECT_EQ(rounds_, 4);
  EXPECT_EQ(devices_posts(), 4u);
  EXPECT_TRUE(session_.sent.empty());
  EXPECT_EQ(session_.session, "s.session_token=1");
}

// None of these answers is a retry code, so one round and one post end the leave. An answer
// without a code reads as "unknown", and an offline failure gets the texts of the leave itself
// instead of the general ones.
TEST_F(LeaveAccountTest, OtherAnswersEndAtOnce) {
  struct Case {
    const char* what;
    CallResult<Answer> answer;
    bool still_listed;
    std::string message;
    std::string fix;
  };
  const Case cases[] = {
      {"another code", refusal_answer("notListed"), true, "The cloud refused a step (notListed).",
       "Try again; if it repeats, run `twk status`."},
      {"no code", Answer{400, json::Value()}, true, "The cloud refused a step (unknown).",
       "Try again; if it repeats, run `twk status`."},
      {"offline", call_fail(CallError::failed("timeout")), true, std::string(kLeaveOfflineMessage),
       std::string(kLeaveOfflineFix)},
      {"signed out", call_fail(CallError::unauthorized()), true, "This computer is signed out of Tarnwick Cloud.",
       "Run `twk login` again."},
      {"removed", Answer{403, json::Value(json::Object{{"error", json::Value("deviceRemoved")}})}, false,
       "Another device removed this computer from your account.",
       "Run `twk logout`, then `twk login` to add it again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one fixture, so the script, the recorded paths and the round count start
    // afresh for each; otherwise the counts of one post and one round would add up.
    api_.answers = {c.answer};
    api_.paths.clear();
    api_.still_listed = c.still_listed;
    rounds_ = 0;
    expect_refused(leave(), c.message, c.fix);
    EXPECT_EQ(rounds_, 1);
    EXPECT_EQ(devices_posts(), 1u);
    EXPECT_TRUE(session_.sent.empty());
  }
}

// The round comes first in an attempt, so its failure ends the leave before an entry is signed or
// posted.
TEST_F(LeaveAccountTest, AnOfflineRoundPostsNothing) {
  round_ = [] { return CloudResult<void>(cloud_fail(CloudError::offline("no connection"))); };
  expect_refused(leave(), kLeaveOfflineMessage, kLeaveOfflineFix);
  EXPECT_TRUE(api_.paths.empty());
  EXPECT_TRUE(session_.sent.empty());
}

// The default round sends nothing, so the new collection is still unsent when the engine is asked
// for the removal entry. The engine refuses, its own texts reach the person unchanged, and the box
// gets no call.
TEST_F(LeaveAccountTest, ChangesTheRoundCouldNotSendKeepTheDeviceOnTheAccount) {
  ASSERT_NO_FATAL_FAILURE(apply_on(kLeavingDevice, {R"({"op":"createCollection","id":"c1","name":"Books"})"}));
  Result<void> r = leave();
  expect_refused(r, core::sync::kLeaveUnsentMessage, core::sync::kLeaveUnsentFix);
  EXPECT_TRUE(api_.paths.empty());
}

TEST_F(LeaveAccountTest, TheRoundBeforeEachAttemptSendsWhatIsLeft) {
  ASSERT_NO_FATAL_FAILURE(apply_on(kLeavingDevice, {R"({"op":"createCollection","id":"c1","name":"Books"})"}));
  // The same change as in the test above, but now each attempt runs the fixture's real round, so
  // the engine has nothing unsent left and signs the entry.
  round_ = [this]() -> CloudResult<void> {
    round(kLeavingDevice);
    return {};
  };
  Result<void> r = leave();
  ASSERT_TRUE(r) << r.error().text();
  // The box's count for this device has moved past zero, which shows the change arrived before the
  // device left.
  EXPECT_GT(box_.head_n(kLeavingDevice), 0u);
}

TEST_F(LeaveAccountTest, OnlyAPlainIdGoesIntoTheDeletePath) {
  // A non-ASCII letter as two UTF-8 bytes, a slash, a space, a percent sign and the empty id. Each
  // would change or break the path, so the delete is left out; the leave still succeeds and the
  // sign-out is the single session call.
  for (std::string id : {"d\xc3\xa9v", "dev/a", "dev a", "dev%2f", ""}) {
    SCOPED_TRACE(id);
    session_.id = id;
    session_.sent.clear();
    // The previous pass cleared the session, so it is set again to make the check at the end of
    // this pass mean something.
    session_.session = "s.session_token=1";
    Result<void> r = leave();
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(session_.sent.size(), 1u);
    EXPECT_EQ(session_.sent[0].path, "/api/auth/sign-out");
    EXPECT_FALSE(session_.session);
  }
  EXPECT_TRUE(device_id_fits_path("Dev_1-x"));
}

// The first failure does not stop the second call, and neither is reported: the box has already
// taken the removal, so the session is forgotten in any case.
TEST_F(LeaveAccountTest, FailedTidyUpStillLeaves) {
  session_.session_calls_fail = true;
  Result<void> r = leave();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(session_.sent.size(), 2u);
  EXPECT_FALSE(session_.session);
}

}  // namespace
}  // namespace tw::sync_client
