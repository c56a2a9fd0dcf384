/*
 * Signs this computer in to the cloud through the person's browser and hands the resulting user to
 * the caller's join step. browser_sign_in first tries the session kept in the secret store;
 * failing that, it posts a start request, checks the returned codes and link, shows the link and
 * polls until the cloud answers with a session cookie. The helpers hold the decisions:
 * device_code_answer judges the start answer, link_matches the page address, and poll_step turns
 * one poll answer into the next move, while sleeping, posting and storing stay in browser_sign_in.
 * The session lives in two places, the link for this run's calls and the store for later runs, and
 * it must be on the link before get_session can ask who is signed in.
 */
#include "core/sync-client/sign_in.h"

#include <algorithm>

#include "core/platform/browser_opener.h"
#include "core/platform/secret_store.h"
#include "core/schema/unicode_text.h"
#include "core/sync-client/cloud_error.h"
#include "core/sync-client/endpoints.h"

namespace tw::sync_client {
namespace {

// Upper bound on the pause between polls, applied both to the start answer's interval and to every
// slower pace poll_step works out.
constexpr int64_t kLongestPollSeconds = 60;
constexpr size_t kCloudMessageLimit = 200;

constexpr std::string_view kTimedOutMessage = "The sign-in in the browser did not finish in 10 minutes.";
constexpr std::string_view kTimedOutFix = "Run `twk login` again.";
constexpr std::string_view kStartFix = "Try again in a minute.";

// Accepts exactly 43 characters from A-Z, a-z, 0-9, hyphen and underscore. The ranges are spelled
// out so the result does not depend on the locale.
bool is_device_code(std::string_view code) {
  if (code.size() != 43) return false;
  return std::ranges::all_of(code, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// Accepts four capitals, a hyphen and four capitals: "ABCD-EFGH" passes, "abcd-efgh" does not. The
// length test comes first, which keeps code[4] in range.
bool is_user_code(std::string_view code) {
  if (code.size() != 9 || code[4] != '-') return false;
  for (size_t i = 0; i < code.size(); ++i)
    if (i != 4 && !(code[i] >= 'A' && code[i] <= 'Z')) return false;
  return true;
}

// The pointer reaches into `object`, so it holds only while that value lives unchanged. A
// non-object, a missing key and a non-string all give null.
const std::string* member_text(const json::Value& object, std::string_view key) {
  const json::Value* v = object.is_object() ? object.find(key) : nullptr;
  return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}

// A member that is a non-negative integer (as JSON wrote it: no sign, no fraction).
std::optional<uint64_t> member_unsigned(const json::Value& object, std::string_view key) {
  const json::Value* v = object.is_object() ? object.find(key) : nullptr;
  if (v == nullptr || v->kind() != json::Value::Kind::UInt) return std::nullopt;
  return v->as_uint();
}

// The result is a view into the caller's text, and is empty when the text is nothing but slashes.
std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

EngineError timed_out_error() { return refused_error(std::string(kTimedOutMessage), std::string(kTimedOutFix)); }

// The start's refusal: the cloud's own short message when it gave one, else ours.
EngineError start_refused_error(const Answer& answer) {
  // A 404 is decided before the body is looked at, so a message sent with it is not shown.
  if (answer.status == 404)
    return refused_error("This cloud cannot sign in twk through a browser link yet.", std::string(kStartFix));
  // The limit counts bytes and is exclusive: a message of 199 bytes is shown, one of 200 gives way
  // to the general sentence.
  const std::string* message = member_text(answer.body, "message");
  if (message != nullptr && message->size() < kCloudMessageLimit) return refused_error(*message, std::string(kStartFix));
  return refused_error("The cloud did not start the sign-in.", std::string(kStartFix));
}

// The new session is only counted as kept when it reads back as written: a store that reports
// success but keeps nothing would leave the next command signed out.
bool keep_session(platform::SecretStore& store, const std::string& session) {
  const std::string item = cloud_session_item(kCredentialService);
  if (!store.write(kCredentialService, item, session)) return false;
  platform::SecretRead back = store.read(kCredentialService, item);
  return back && back->has_value() && **back == session;
}

}  // namespace

// The default service uses the bare item name; any other service gets the name, a colon and the
// service, so their sessions do not overwrite each other.
std::string cloud_session_item(std::string_view service) {
  if (service == kCredentialService) return std::string(kCloudSessionItem);
  std::string item(kCloudSessionItem);
  item += ':';
  item += service;
  return item;
}

// A failed read, an absent item and a text of only whitespace all count as no session. Trimming
// serves that test alone; the text is returned as stored.
std::optional<std::string> stored_cloud_session(const platform::SecretStore& store) {
  platform::SecretRead read = store.read(kCredentialService, cloud_session_item(kCredentialService));
  if (!read || !read->has_value()) return std::nullopt;
  if (schema::trim_unicode_space(**read).empty()) return std::nullopt;
  return std::move(**read);
}

// All three texts must be present and both codes well formed, or there is no answer at all. The
// two times are optional: a missing or non-integer one leaves the struct's starting value.
std::optional<DeviceCodeAnswer> device_code_answer(const json::Value& answer) {
  const std::string* device_code = member_text(answer, "deviceCode");
  const std::string* user_code = member_text(answer, "userCode");
  const std::string* url = member_text(answer, "url");
  if (device_code == nullptr || user_code == nullptr || url == nullptr) return std::nullopt;
  if (!is_device_code(*device_code) || !is_user_code(*user_code)) return std::nullopt;
  DeviceCodeAnswer out{*device_code, *user_code, *url};
  // Clamping happens while the number is still unsigned, so a huge value cannot turn negative in
  // the cast: 10 becomes 60 and 86400 becomes 1800.
  if (auto expires = member_unsigned(answer, "expiresIn"))
    out.expires_in = static_cast<int64_t>(std::clamp<uint64_t>(*expires, 60, 1800));
  // At least 1, because an interval of 0 would never advance the waited total that ends the
  // polling loop.
  if (auto interval = member_unsigned(answer, "interval"))
    out.interval = static_cast<int64_t>(std::clamp<uint64_t>(*interval, 1, kLongestPollSeconds));
  return out;
}

// Compares the whole address, not just its start, so an extra parameter or another path fails too.
// The user code goes in unescaped, which is sound for a code that passed is_user_code: capitals
// and a hyphen.
bool link_matches(const DeviceCodeAnswer& answer, std::string_view base) {
  std::string expected(without_trailing_slashes(base));
  expected += "/link-cli?code=";
  expected += answer.user_code;
  return answer.url == expected;
}

std::string sign_in_prompt(const DeviceCodeAnswer& answer, bool no_browser) {
  std::string text = "twk: sign in to Tarnwick in your browser";
  text += no_browser ? " (open this link on any device)" : ". If it did not open, open this link";
  text += ":\n  ";
  text += answer.url;
  text += "\n     Type this code there:  ";
  text += answer.user_code;
  text += "\n     Then click Approve. Waiting\u2026\n";
  return text;
}

// Decides from one poll answer without sleeping or keeping state. While `interval` is at most 60,
// a Wait never carries a shorter one, so the pace only holds or slows.
PollStep poll_step(int64_t interval, const CallResult<HeaderedAnswer>& answer) {
  auto wait = [](int64_t seconds) { return PollStep{PollStep::Kind::Wait, seconds, {}}; };
  // Adds five seconds up to the ceiling: 5 becomes 10, 58 becomes 60.
  auto slower = [&] { return wait(std::min(interval + 5, kLongestPollSeconds)); };
  if (!answer) {
    // Rate limiting reported as a call error is treated like a 429 answer below. A plain failed
    // call is retried at the same pace, so a brief network loss does not end the sign-in; other
    // errors do.
    if (answer.error().kind == CallError::Kind::RateLimited) return slower();
    if (answer.error().kind == CallError::Kind::Failed) return wait(interval);
    return PollStep{PollStep::Kind::GaveUp, interval, {}};
  }
  const Answer& a = answer->answer;
  if (a.status >= 500) return wait(interval);
  if (a.status == 429) return slower();
  // The session comes from the response headers, not the body; a 200 without the cookie ends the
  // polling.
  if (a.status == 200) {
    std::optional<std::string> session = session_cookie(answer->headers);
    if (!session) return PollStep{PollStep::Kind::GaveUp, interval, {}};
    return PollStep{PollStep::Kind::SignedIn, interval, std::move(*session)};
  }
  std::optional<uint64_t> asked = member_unsigned(a.body, "interval");
  // The minimum is taken unsigned, before the cast, so an oversized number becomes 60 and not a
  // negative wait.
  auto capped = [](uint64_t seconds) { return static_cast<int64_t>(std::min<uint64_t>(seconds, kLongestPollSeconds)); };
  const std::string* code = member_text(a.body, "code");
  if (code == nullptr) return PollStep{PollStep::Kind::GaveUp, interval, {}};
  // The cloud may lengthen the pause but not shorten it: at interval 5, a request for 2 stays 5
  // and one for 90 becomes 60.
  if (*code == kCodeAuthorizationPending) return wait(asked ? std::max(interval, capped(*asked)) : interval);
  if (*code == kCodeSlowDown) {
    // Slowing down adds at least one second until the ceiling: at interval 5, a request for 3
    // gives 6, a request for 20 gives 20, and no request gives 10.
    int64_t next = asked ? capped(*asked) : interval + 5;
    return wait(std::min(kLongestPollSeconds, std::max(interval + 1, next)));
  }
  if (*code == kCodeAccessDenied) return PollStep{PollStep::Kind::Denied, interval, {}};
  return PollStep{PollStep::Kind::GaveUp, interval, {}};
}

// Keeps three outcomes apart: an error when the call itself failed, an empty optional when the
// cloud names no user (Unauthorized included), and the user object otherwise.
CallResult<std::optional<json::Value>> get_session(SessionLink& link) {
  CallResult<Answer> answer = link.session_call(SessionRequest{HttpMethod::Get, std::string(kGetSessionPath), std::nullopt});
  if (!answer) {
    if (answer.error().kind == CallError::Kind::Unauthorized) return std::optional<json::Value>();
    return call_fail(std::move(answer.error()));
  }
  if (answer->status != 200 || !answer->body.is_object()) return std::optional<json::Value>();
  const json::Value* user = answer->body.find("user");
  if (user == nullptr || !user->is_object()) return std::optional<json::Value>();
  return std::optional<json::Value>(*user);
}

void open_browser(std::string_view url, bool quiet) {
  if (quiet) return;
  platform::open_in_browser(url);
}

Result<json::Value> browser_sign_in(SessionLink& link, platform::SecretStore& store, const SignInOptions& options) {
  auto say = [&](std::string_view text) {
    if (options.err) options.err(text);
  };
  auto join = [&](const json::Value& user) -> Result<json::Value> {
    if (!options.join) return user;
    return options.join(user);
  };

  // Here a failed call and an empty answer are treated alike: both lead on to a new browser
  // sign-in.
  if (std::optional<std::string> stored = stored_cloud_session(store)) {
    link.set_session(std::move(*stored));
    CallResult<std::optional<json::Value>> user = get_session(link);
    if (user && user->has_value()) {
      say("twk: you are signed in already. Going on with this computer's join.\n");
      return join(**user);
    }
    // A session the cloud no longer takes is dropped from this run only: the stored item is
    // replaced when a new sign-in succeeds, and kept when it does not.
    link.set_session(std::nullopt);
  }

  const std::string base = link.base();
  if (!https_origin(base)) return fail(https_required_error());

  json::Value start_body(json::Object{{"name", json::Value(link.device_name())}});
  CallResult<HeaderedAnswer> started = link.origin_post(kCliStartPath, start_body);
  if (!started) return fail(engine_error_from_cloud(cloud_error_from_call(std::move(started.error()))));
  std::optional<DeviceCodeAnswer> code;
  // A status other than 200 and a 200 with an unusable body both leave `code` empty and end in the
  // same refusal.
  if (started->answer.status == 200) code = device_code_answer(started->answer.body);
  if (!code) return fail(start_refused_error(started->answer));

  // Nothing is shown or opened for a link on another address: the person would type their
  // code into someone else's page.
  if (!link_matches(*code, base))
    return fail(refused_error("The cloud sent a sign-in page on another address.", "Nothing was opened. Try again."));

  // Printed before the browser is opened, so the person has the link and code even if no window
  // appears.
  say(sign_in_prompt(*code, options.no_browser));
  if (options.open)
    options.open(code->url, options.no_browser);
  else
    open_browser(code->url, options.no_browser);

  const json::Value poll_body(json::Object{{"deviceCode", json::Value(code->device_code)}});
  int64_t interval = code->interval;
  // Adds up the pauses only, not the time the posts take. The limit is tested before each sleep,
  // so the last pause may run past it: with 60 to expire and an interval of 25, polls follow at
  // 25, 50 and 75.
  int64_t waited = 0;
  std::string session;
  for (;;) {
    if (waited >= code->expires_in) return fail(timed_out_error());
    link.clock().sleep_ms(interval * 1000);
    waited += interval;
    PollStep step = poll_step(interval, link.origin_post(kCliTokenPath, poll_body));
    if (step.kind == PollStep::Kind::Wait) {
      interval = step.interval;
      continue;
    }
    if (step.kind == PollStep::Kind::Denied)
      return fail(refused_error("The sign-in was denied in the browser.", "Nothing was changed. Run `twk login` again."));
    if (step.kind == PollStep::Kind::GaveUp) return fail(timed_out_error());
    session = std::move(step.session);
    break;
  }

  link.set_session(session);
  if (!keep_session(store, session))
    return fail(refused_error("This computer's keychain did not keep the sign-in.",
                              "Unlock the keychain, then run `twk login` again."));
  // Unlike the check of the stored session, a failed call is an error here, though the new session
  // is already kept. An answer without a user still goes on to join, with a default JSON value.
  CallResult<std::optional<json::Value>> user = get_session(link);
  if (!user) return fail(engine_error_from_cloud(cloud_error_from_call(std::move(user.error()))));
  return join(user->has_value() ? **user : json::Value());
}

}  // namespace tw::sync_client
