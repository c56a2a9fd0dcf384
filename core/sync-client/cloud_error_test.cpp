/*
 * Pins how failures become CloudErrors and which words the person then reads. The table tests run
 * each row through the same calls, some starting from a ready CloudError and one from a CallError,
 * so a new case is mostly a new row. Most checks compare whole values, so a changed text, flag or
 * kind fails them. The last test covers reading the error code out of a JSON answer.
 */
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
  // The offline row carries a detail that its expected message leaves out, while the refused rows
  // show theirs. An empty code still prints its parentheses, as "()".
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
    // The same pair must come through the wrapping unchanged, now with code Refused and no command
    // index.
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
  // Compares the whole error: passing it through cloud_error_text and refused wrapping would
  // replace its code.
  EXPECT_EQ(out, inner);
}

TEST(CloudErrorText, TransportErrorsAndBoxCodesMapOneWay) {
  // Only the text says "timeout" here, so the expected error has timed_out false.
  EXPECT_EQ(cloud_error_from_call(CallError::failed("timeout")), CloudError::offline("timeout"));
  EXPECT_EQ(cloud_error_from_call(CallError::unauthorized()), CloudError::signed_out());
  EXPECT_EQ(cloud_error_from_call(CallError::rate_limited()), CloudError::too_many_calls());
  EXPECT_EQ(cloud_error_from_code("notListed"), CloudError::not_on_device_list());
  EXPECT_EQ(cloud_error_from_code("rateLimited"), CloudError::too_many_calls());
  EXPECT_EQ(cloud_error_from_code("gap"), CloudError::refused("gap"));
}

// The transport's cause alone makes a failure Untrusted or Damaged: a network failure whose text
// reads like one of them (a proxy's or server's own words, say) is still the network's, and a
// reworded text cannot turn a damaged install into a missing network.
TEST(CloudErrorText, TheTransportsCauseNotItsWordsDecidesTheKind) {
  // Holds two strings: the fault given here and the transport's own text. The second table row
  // below reuses that text as a plain network failure.
  const TransferFailure module_missing = TransferFailure::module_missing("invalid ELF header");
  struct Case {
    const char* name;
    CallError call;
    CloudError want;
  };
  // Rows work in contrast: the same words under another cause must change the kind, and other
  // words under the same cause must not. For timeouts the kind is Offline both ways, and only the
  // flag differs: true for the timed_out cause, false for a network failure that merely says
  // "timeout".
  const Case cases[] = {
      {"untrusted words from the network", CallError::failed(std::string(kUntrustedCertificateText)),
       CloudError::offline(std::string(kUntrustedCertificateText))},
      {"damaged words from the network", CallError::failed(module_missing.text),
       CloudError::offline(module_missing.text)},
      {"untrusted", CallError::failed(TransferFailure::untrusted()), CloudError::untrusted()},
      {"untrusted in other words",
       CallError::failed(TransferFailure{TransferFailure::Cause::Untrusted, "bad chain", {}}), CloudError::untrusted()},
      {"module missing", CallError::failed(module_missing), CloudError::damaged("invalid ELF header")},
      {"module missing in other words",
       CallError::failed(TransferFailure{TransferFailure::Cause::ModuleMissing, "no module", "it has no entry point"}),
       CloudError::damaged("it has no entry point")},
      {"timed out", CallError::failed(TransferFailure::timed_out()), CloudError::timed_out_offline()},
      {"timeout words from the network", CallError::failed("timeout"), CloudError::offline("timeout")},
      {"no connection", CallError::failed(TransferFailure::network("no connection")),
       CloudError::offline("no connection")},
  };
  for (const Case& c : cases) {
    const CloudError seen = cloud_error_from_call(c.call);
    // Equality covers kind, text, engine and timed_out; the row's name is printed on failure to
    // tell which row broke.
    EXPECT_EQ(seen, c.want) << c.name;
  }
  // The person reads the same words as before for each kind.
  const auto [message, fix] = cloud_error_text(cloud_error_from_call(CallError::failed(module_missing)));
  // The parentheses hold the module fault, not the transport's text.
  EXPECT_EQ(message, "twk could not load its HTTPS module (invalid ELF header).");
  EXPECT_EQ(fix, "twk is damaged: reinstall it.");
  // The two errors differ in text and in timed_out, yet the person must read the same words, since
  // cloud_error_text uses neither for Offline.
  EXPECT_EQ(cloud_error_text(cloud_error_from_call(CallError::failed(TransferFailure::timed_out()))),
            cloud_error_text(CloudError::offline("no connection")));
}

TEST(AnswerErrorCode, ReadsOnlyATextError) {
  // An empty string is still a string, so it comes back as it is and is not replaced by "unknown".
  EXPECT_EQ(answer_error_code(json::Value(json::Object{{"error", json::Value("")}})), "");
  EXPECT_EQ(answer_error_code(json::Value(json::Object{{"error", json::Value("gap")}})), "gap");
  // A number is not converted to text: 7 gives "unknown", not "7".
  EXPECT_EQ(answer_error_code(json::Value(json::Object{{"error", json::Value(7)}})), "unknown");
  // A body that is no object at all, here a default value and then an array, must also give
  // "unknown".
  EXPECT_EQ(answer_error_code(json::Value()), "unknown");
  EXPECT_EQ(answer_error_code(json::Value(json::Array{})), "unknown");
}

}  // namespace
}  // namespace tw::sync_client
