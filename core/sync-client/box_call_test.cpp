/*
 * Checks what box_call makes of each kind of outcome, with a ScriptedApi in place of the network.
 * A test queues outcomes beforehand: calls feeds the sends and registrations feeds
 * register_device. It then compares the result and the log that paths() gives. That log carries
 * the weight of the tests, since it shows in order how often the body was sent and whether a
 * registration came between.
 */
#include "core/sync-client/box_call.h"

#include <gtest/gtest.h>

#include "core/sync-client/scripted_api_test_support.h"

namespace tw::sync_client {
namespace {

json::Value device_removed_answer() { return scripted_object({{"error", json::Value("deviceRemoved")}}); }
json::Value sample_pull_body() { return scripted_object({{"base", json::Value("b1")}, {"since", json::Value(uint64_t{4})}}); }

TEST(BoxCall, HandsEveryOtherAnswerOnAsItCame) {
  // 4xx with a code, 403 with another code, a null body: all reach the caller after one send.
  const std::vector<Answer> answers = {
      {404, scripted_object({{"error", json::Value("noSnapshot")}})},
      {403, scripted_object({{"error", json::Value("notListed")}})},
      {403, json::Value()},
      {403, scripted_object({{"error", json::Value("DeviceRemoved")}})},
      {401, device_removed_answer()},
      {200, json::Value()},
  };
  for (const Answer& a : answers) {
    ScriptedApi api;
    api.calls.push_back(a);
    CloudResult<Answer> got = box_call(api, "/pull", sample_pull_body());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->status, a.status);
    EXPECT_EQ(got->body, a.body);
    // A single entry proves that neither a registration nor a second send took place. The
    // "DeviceRemoved" row passes because the code is compared with its case, the 401 row because
    // the status has to be 403 as well.
    EXPECT_EQ(api.paths(), (std::vector<std::string>{"call /pull"}));
  }
}

TEST(BoxCall, TransportErrorsBecomeTheirCloudErrors) {
  const std::vector<std::pair<CallError, CloudError>> cases = {
      {CallError::failed("timeout"), CloudError::offline("timeout")},
      {CallError::failed("the cloud answered 503"), CloudError::offline("the cloud answered 503")},
      {CallError::unauthorized(), CloudError::signed_out()},
      {CallError::rate_limited(), CloudError::too_many_calls()},
  };
  for (const auto& [call, cloud] : cases) {
    ScriptedApi api;
    api.calls.push_back(call_fail(call));
    CloudResult<Answer> got = box_call(api, "/push", json::Value());
    ASSERT_FALSE(got.has_value());
    // The text has to survive the change of type: failed("timeout") comes out as
    // offline("timeout"), while the other two kinds carry none.
    EXPECT_EQ(got.error(), cloud);
  }
}

TEST(BoxCall, DeviceRemovedRegistersAgainAndResendsTheSameBody) {
  ScriptedApi api;
  api.calls.push_back(ScriptedApi::answer(403, device_removed_answer()));
  api.registrations.push_back(true);
  api.calls.push_back(ScriptedApi::answer(200, scripted_object({{"ok", json::Value(true)}})));
  CloudResult<Answer> got = box_call(api, "/pull", sample_pull_body());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->status, 200);
  // A registration has no path, so its entry ends after the blank.
  EXPECT_EQ(api.paths(), (std::vector<std::string>{"call /pull", "register ", "call /pull"}));
  EXPECT_EQ(api.sent[0].body, sample_pull_body());
  // Index 1 is the registration, so the second send is at index 2.
  EXPECT_EQ(api.sent[2].body, sample_pull_body());
}

TEST(BoxCall, RemovedAgainAfterRegisteringReachesTheCallerAfterTwoSends) {
  ScriptedApi api;
  api.calls.push_back(ScriptedApi::answer(403, device_removed_answer()));
  api.registrations.push_back(true);
  api.calls.push_back(ScriptedApi::answer(403, device_removed_answer()));
  api.calls.push_back(ScriptedApi::answer(200, json::Value()));  // must stay unsent
  CloudResult<Answer> got = box_call(api, "/push", sample_pull_body());
  ASSERT_TRUE(got.has_value());
  // The second 403 comes back as a value, not as Removed: that error is kept for a registration
  // that answers false.
  EXPECT_EQ(got->status, 403);
  EXPECT_EQ(got->body, device_removed_answer());
  EXPECT_EQ(api.paths(), (std::vector<std::string>{"call /push", "register ", "call /push"}));
}

TEST(BoxCall, ARegistrationThatIsNotAdmittedOrFailsEndsTheCall) {
  struct Case {
    CallResult<bool> registration;
    CloudError error;
  };
  const std::vector<Case> cases = {
      {false, CloudError::removed()},
      {call_fail(CallError::unauthorized()), CloudError::signed_out()},
      {call_fail(CallError::failed("no challenge")), CloudError::offline("no challenge")},
  };
  for (const Case& c : cases) {
    ScriptedApi api;
    api.calls.push_back(ScriptedApi::answer(403, device_removed_answer()));
    api.registrations.push_back(c.registration);
    CloudResult<Answer> got = box_call(api, "/devices", sample_pull_body());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.error);
    // The log ends at the registration, so the body went out once whether the answer was false or
    // an error.
    EXPECT_EQ(api.paths(), (std::vector<std::string>{"call /devices", "register "}));
  }
}

TEST(BoxCall, ASecondSendThatFailsGivesItsCloudError) {
  ScriptedApi api;
  api.calls.push_back(ScriptedApi::answer(403, device_removed_answer()));
  api.registrations.push_back(true);
  api.calls.push_back(call_fail(CallError::rate_limited()));
  CloudResult<Answer> got = box_call(api, "/pull", sample_pull_body());
  // The 403 of the first send is dropped; what the caller sees comes from the second send alone.
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), CloudError::too_many_calls());
}

}  // namespace
}  // namespace tw::sync_client
