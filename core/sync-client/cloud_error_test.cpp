#include "core/sync-client/cloud_error.h"

#include <gtest/gtest.h>

namespace tw::sync_client {
namespace {

TEST(CloudErrorText, EachKindShowsItsOwnWords) {
  struct Case {
    CloudError error;
    const char* message;
    const char* fix;
  };
  const Case cases[] = {
      {CloudError::offline("the answer was too big"), "No connection to Tarnwick Cloud.",
       "twk works on the copy on this computer and syncs when the internet is back."},
      {CloudError::signed_out(), "This computer is signed out of Tarnwick Cloud.", "Run `twk login` again."},
      {CloudError::too_many_calls(), "Too many calls to the cloud in a minute.", "Wait a minute, then try again."},
      {CloudError::not_on_device_list(), "This computer is not on your account's device list.",
       "Run `twk login` and approve it in your app."},
      {CloudError::removed(), "Another device removed this computer from your account.",
       "Run `twk logout`, then `twk login` to add it again."},
      {CloudError::refused("snapshotTooBig"), "The cloud refused a step (snapshotTooBig).",
       "Try again; if it repeats, run `twk status`."},
      {CloudError::refused(""), "The cloud refused a step ().", "Try again; if it repeats, run `twk status`."},
  };
  for (const Case& c : cases) {
    auto [message, fix] = cloud_error_text(c.error);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(fix, c.fix);
    EngineError e = engine_error_from_cloud(c.error);
    EXPECT_EQ(e.code, ErrorCode::Refused);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.fix, c.fix);
    EXPECT_FALSE(e.command_index.has_value());
  }
}

TEST(CloudErrorText, AnEngineFailureKeepsItsOwnError) {
  EngineError inner = EngineError::not_found("entry", "e1");
  EngineError out = engine_error_from_cloud(CloudError::engine_failed(inner));
  EXPECT_EQ(out, inner);
}

TEST(CloudErrorText, TransportErrorsAndBoxCodesMapOneWay) {
  EXPECT_EQ(cloud_error_from_call(CallError::failed("timeout")), CloudError::offline("timeout"));
  EXPECT_EQ(cloud_error_from_call(CallError::unauthorized()), CloudError::signed_out());
  EXPECT_EQ(cloud_error_from_call(CallError::rate_limited()), CloudError::too_many_calls());
  EXPECT_EQ(cloud_error_from_code("notListed"), CloudError::not_on_device_list());
  EXPECT_EQ(cloud_error_from_code("rateLimited"), CloudError::too_many_calls());
  EXPECT_EQ(cloud_error_from_code("gap"), CloudError::refused("gap"));
}

TEST(AnswerErrorCode, ReadsOnlyATextError) {
  EXPECT_EQ(answer_error_code(json::Value(json::Object{{"error", json::Value("")}})), "");
  EXPECT_EQ(answer_error_code(json::Value(json::Object{{"error", json::Value("gap")}})), "gap");
  EXPECT_EQ(answer_error_code(json::Value(json::Object{{"error", json::Value(7)}})), "unknown");
  EXPECT_EQ(answer_error_code(json::Value()), "unknown");
  EXPECT_EQ(answer_error_code(json::Value(json::Array{})), "unknown");
}

}  // namespace
}  // namespace tw::sync_client
