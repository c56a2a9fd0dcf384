// The browser sign-in over a scripted link: what the start answer must hold, how the polls move
// their wait, what the person reads, and what is kept in the credential store.
#include "core/sync-client/sign_in.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <set>

#include "core/json/tree.h"
#include "core/platform/clock.h"
#include "core/platform/secret_store.h"
#include "core/sync-client/cloud_error.h"
#include "core/sync-client/endpoints.h"
#include "core/testing/test_clock.h"
#include "core/testing/temp_dir.h"

namespace tw::sync_client {
namespace {

// Has a port on purpose, so the link comparison covers the port as well as the host.
constexpr std::string_view kSignInBase = "https://cloud.test:8443";
// Exactly the 43 characters the check asks for, and a run of letters that no shown text contains
// by chance.
const std::string kGoodDeviceCode(43, 'd');

// A literal that does not parse marks the test as failed and gives JSON null, so the caller goes
// on without reading an empty result.
json::Value parsed_answer(std::string_view text) {
  auto tree = json::Tree::parse(text);
  EXPECT_TRUE(tree) << text;
  return tree ? tree->to_value(tree->root()) : json::Value();
}

// Builds a start answer that passes the checks unless the caller changes it. `extra` is pasted
// right after the url's closing quote, so it must begin with a comma or be empty.
json::Value start_answer(std::string url = std::string(kSignInBase) + "/link-cli?code=ABCD-EFGH",
                         std::string extra = R"(,"expiresIn":600,"interval":5)") {
  return parsed_answer(R"({"deviceCode":")" + kGoodDeviceCode + R"(","userCode":"ABCD-EFGH","url":")" + url + "\"" +
                       extra + "}");
}

// An empty body becomes JSON null, which lets a case give a status without any readable content.
HeaderedAnswer headered(uint16_t status, std::string_view body,
                        std::vector<std::pair<std::string, std::string>> headers = {}) {
  return HeaderedAnswer{Answer{status, body.empty() ? json::Value() : parsed_answer(body)}, std::move(headers)};
}

// Plays the cloud for the sign-in: session checks answered by the session held, the start and
// each poll from scripts; every request is logged with the clock's time.
class ScriptedSignInLink final : public SessionLink {
 public:
  // One logged request. `session` is what the link held when a session call was made; origin posts
  // are logged with none.
  struct Sent {
    std::string path;
    int64_t at_ms = 0;
    std::optional<std::string> session;
  };

  // Logs first, so refused and failed calls count too. The order of the checks matters: without a
  // session the answer is 401 even when session_check_fails is set, and a set flag hides whether
  // the session is known.
  CallResult<Answer> session_call(const SessionRequest& request) override {
    sent.push_back({request.path, clock_.now_ms(), session_});
    if (!session_) return call_fail(CallError::unauthorized());
    if (session_check_fails) return call_fail(CallError::failed("no connection"));
    // A session brought by an approval is unknown until a test adds it here. Without that, the
    // check after the approval gets a 401 and the join gets no user.
    if (known_sessions.contains(*session_))
      return Answer{200, parsed_answer(R"({"user":{"id":"u1","email":"a@b.c"}})")};
    return call_fail(CallError::unauthorized());
  }
  // The start path gets the scripted start, which stays in place for repeated sign-ins. Any other
  // path is taken as a poll and uses up one scripted answer.
  CallResult<HeaderedAnswer> origin_post(std::string_view path, const json::Value&, uint64_t) override {
    sent.push_back({std::string(path), clock_.now_ms(), std::nullopt});
    if (path == kCliStartPath) return start;
    // An empty script means the person never decides, so a sign-in without a queued ending runs
    // until its code's time is over.
    if (polls.empty()) return headered(400, R"({"code":"authorization_pending"})");
    // The answer is moved out before the pop, which destroys the front element.
    CallResult<HeaderedAnswer> next = std::move(polls.front());
    polls.pop_front();
    return next;
  }
  void set_session(std::optional<std::string> session) override { session_ = std::move(session); }
  std::string base() const override { return base_url; }
  std::string device_id() const override { return "dev-signin"; }
  std::string device_name() const override { return "twk on testbox"; }
  platform::Clock& clock() override { return clock_; }

  size_t count(std::string_view path) const {
    return static_cast<size_t>(std::ranges::count_if(sent, [&](const Sent& s) { return s.path == path; }));
  }

  std::string base_url = std::string(kSignInBase);
  // A 200 without a body is no usable start; the fixture replaces it with a good one before each
  // test.
  CallResult<HeaderedAnswer> start = headered(200, "");
  std::deque<CallResult<HeaderedAnswer>> polls;
  std::set<std::string> known_sessions;
  bool session_check_fails = false;
  std::vector<Sent> sent;
  std::optional<std::string> session_;
  testing::TestClock clock_;
};

// Puts the scripted link, a real store in a temporary directory and recording callbacks around one
// sign-in. Tests change the link's scripts, call sign_in() and then read what was shown, opened,
// joined and stored.
class BrowserSignInTest : public ::testing::Test {
 protected:
  // Gives options_ its first value, so the prompts in these tests end with the any-device wording.
  static SignInOptions no_browser_options() {
    SignInOptions o;
    o.no_browser = true;
    return o;
  }
  void SetUp() override {
    link_.start = HeaderedAnswer{Answer{200, start_answer()}, {}};
    options_.err = [this](std::string_view text) { shown_ += text; };
    // Called even though no_browser is set: the flag is passed on and the callback decides. That
    // is why a test can find the link in opened_.
    options_.open = [this](std::string_view url, bool) { opened_.emplace_back(url); };
    // Keeps the user each join received and returns it unchanged, so joined_ shows both how often
    // the join ran and with what.
    options_.join = [this](const json::Value& user) -> Result<json::Value> {
      joined_.push_back(user);
      return user;
    };
  }
  Result<json::Value> sign_in() { return browser_sign_in(link_, store_, options_); }
  // Queues a 200 that carries these headers, behind the polls already scripted. It does not make
  // the session known to the cloud; a test that wants a user record must add the session to
  // known_sessions.
  void approve_with(std::vector<std::pair<std::string, std::string>> cookies) {
    link_.polls.push_back(headered(200, "{}", std::move(cookies)));
  }
  // A read that fails is a test failure here, so none means that the item is absent.
  std::optional<std::string> stored() {
    auto r = store_.read(kCredentialService, kCloudSessionItem);
    EXPECT_TRUE(r);
    return r ? *r : std::nullopt;
  }
  // The assertion leaves only this helper, so the checks after the call still run when the sign-in
  // did not fail as expected.
  static void expect_refused(const Result<json::Value>& r, std::string_view message, std::string_view fix) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::Refused);
    EXPECT_EQ(r.error().message, message);
    EXPECT_EQ(r.error().fix, fix);
  }

  // store_ is built from dir_, so the directory has to be declared first.
  testing::TempDir dir_;
  platform::SecretStore store_{dir_.path() / "credentials"};
  ScriptedSignInLink link_;
  SignInOptions options_ = no_browser_options();
  std::string shown_;
  std::vector<std::string> opened_;
  std::vector<json::Value> joined_;
};

TEST(DeviceCodeAnswerRead, ChecksCodesAndClampsTimes) {
  struct Case {
    const char* what;
    // The whole JSON text of the answer. When `taken` is false the two times after it are not
    // compared and stand at 0.
    std::string answer;
    bool taken;
    int64_t expires_in;
    int64_t interval;
  };
  // Left without braces so that a case can add its times before closing the object.
  const std::string codes = R"("deviceCode":")" + kGoodDeviceCode + R"(","userCode":"ABCD-EFGH","url":"u")";
  // Whole numbers out of range are clamped: 30 becomes 60, 5000 becomes 1800, an interval of 0
  // becomes 1 and 90 becomes 60. A negative, fractional or text value falls back instead, so -5
  // gives 600 and not 60. The code of 42 letters and a dot has the right length of 43, so only its
  // character can refuse it.
  const Case cases[] = {
      {"defaults", "{" + codes + "}", true, 600, 5},
      {"in range", "{" + codes + R"(,"expiresIn":900,"interval":7})", true, 900, 7},
      {"short expiry raised, interval 0", "{" + codes + R"(,"expiresIn":30,"interval":0})", true, 60, 1},
      {"long expiry and interval lowered", "{" + codes + R"(,"expiresIn":5000,"interval":90})", true, 1800, 60},
      {"negative, fractional, text", "{" + codes + R"(,"expiresIn":-5,"interval":2.5})", true, 600, 5},
      {"text numbers", "{" + codes + R"(,"expiresIn":"900","interval":"7"})", true, 600, 5},
      {"device code of 42", R"({"deviceCode":")" + std::string(42, 'd') + R"(","userCode":"ABCD-EFGH","url":"u"})",
       false, 0, 0},
      {"device code with a dot", R"({"deviceCode":")" + std::string(42, 'd') + R"(.","userCode":"ABCD-EFGH","url":"u"})",
       false, 0, 0},
      {"user code in lower case", R"({"deviceCode":")" + kGoodDeviceCode + R"(","userCode":"abcd-efgh","url":"u"})",
       false, 0, 0},
      {"user code without dash", R"({"deviceCode":")" + kGoodDeviceCode + R"(","userCode":"ABCDXEFGH","url":"u"})",
       false, 0, 0},
      {"no url", R"({"deviceCode":")" + kGoodDeviceCode + R"(","userCode":"ABCD-EFGH"})", false, 0, 0},
      {"url not a text", R"({"deviceCode":")" + kGoodDeviceCode + R"(","userCode":"ABCD-EFGH","url":7})", false, 0, 0},
      {"not an object", "[1,2]", false, 0, 0},
  };
  for (const Case& c : cases) {
    std::optional<DeviceCodeAnswer> got = device_code_answer(parsed_answer(c.answer));
    // Stops at the first wrong verdict, because the reads below need a value.
    ASSERT_EQ(got.has_value(), c.taken) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->expires_in, c.expires_in) << c.what;
    EXPECT_EQ(got->interval, c.interval) << c.what;
    EXPECT_EQ(got->user_code, "ABCD-EFGH");
  }
}

TEST(SignInLink, MatchesOnlyTheCloudsOwnLinkPage) {
  DeviceCodeAnswer a{kGoodDeviceCode, "ABCD-EFGH", "https://cloud.test/link-cli?code=ABCD-EFGH"};
  EXPECT_TRUE(link_matches(a, "https://cloud.test"));
  // Trailing slashes on the base are dropped before the comparison, however many there are.
  EXPECT_TRUE(link_matches(a, "https://cloud.test///"));
  // The comparison is by exact text, so capitals in the host are enough to refuse, although a
  // browser would open the same page.
  EXPECT_FALSE(link_matches(a, "https://CLOUD.test"));
  // The port is part of the base, so a link without it does not match.
  EXPECT_FALSE(link_matches(a, "https://cloud.test:8443"));
  // Only the last letter differs: the link must carry the same user code that the prompt tells the
  // person to type.
  a.url = "https://cloud.test/link-cli?code=ABCD-EFGX";
  EXPECT_FALSE(link_matches(a, "https://cloud.test"));
  a.url = "https://cloud.test/link?code=ABCD-EFGH";
  EXPECT_FALSE(link_matches(a, "https://cloud.test"));
  a.url = "https://evil.test/link-cli?code=ABCD-EFGH";
  EXPECT_FALSE(link_matches(a, "https://cloud.test"));
}

TEST(SignInPrompt, ReadsExactlySoWithEitherSuffix) {
  DeviceCodeAnswer a{kGoodDeviceCode, "ABCD-EFGH", "https://cloud.test/link-cli?code=ABCD-EFGH"};
  EXPECT_EQ(sign_in_prompt(a, true),
            "twk: sign in to Tarnwick in your browser (open this link on any device):\n"
            "  https://cloud.test/link-cli?code=ABCD-EFGH\n"
            "     Type this code there:  ABCD-EFGH\n"
            "     Then click Approve. Waiting\u2026\n");
  // The first 81 characters are the line that differs, 77 long, then the line break, two spaces
  // and the first letter of the link.
  EXPECT_EQ(sign_in_prompt(a, false).substr(0, 81),
            "twk: sign in to Tarnwick in your browser. If it did not open, open this link:\n  h");
}

TEST(SignInPollStep, MovesTheWaitByTheAnswer) {
  using K = PollStep::Kind;
  struct Case {
    const char* what;
    int64_t interval;
    CallResult<HeaderedAnswer> answer;
    // The expected outcome, then the expected next wait in seconds, which counts only for Wait.
    K kind;
    int64_t next;
  };
  // A pending answer can raise the wait but not lower it: at 5, an interval of 2 leaves 5 and 9
  // gives 9. A slow-down always asks for more below the limit: at 5 it gives 10 without an
  // interval, 7 with 7, and 6 with 3, since one second is the least it adds. The limit of 60 holds
  // on each path, so a 429 at 58 gives 60 and not 63.
  const Case cases[] = {
      {"no connection keeps it", 5, call_fail(CallError::failed("no connection")), K::Wait, 5},
      {"timeout keeps it", 5, call_fail(CallError::failed("timeout")), K::Wait, 5},
      {"answer too big keeps it", 5, call_fail(CallError::failed("the answer was too big")), K::Wait, 5},
      {"429 adds five", 5, call_fail(CallError::rate_limited()), K::Wait, 10},
      {"429 never above 60", 58, call_fail(CallError::rate_limited()), K::Wait, 60},
      {"429 as an answer", 5, headered(429, ""), K::Wait, 10},
      {"503 keeps it", 5, headered(503, ""), K::Wait, 5},
      {"pending keeps it", 5, headered(400, R"({"code":"authorization_pending"})"), K::Wait, 5},
      {"pending with a smaller interval keeps it", 5,
       headered(400, R"({"code":"authorization_pending","interval":2})"), K::Wait, 5},
      {"pending with a larger interval takes it", 5,
       headered(400, R"({"code":"authorization_pending","interval":9})"), K::Wait, 9},
      {"pending never above 60", 5, headered(400, R"({"code":"authorization_pending","interval":600})"), K::Wait, 60},
      {"slow down without interval adds five", 5, headered(400, R"({"code":"slow_down"})"), K::Wait, 10},
      {"slow down with interval 7", 5, headered(400, R"({"code":"slow_down","interval":7})"), K::Wait, 7},
      {"slow down with a smaller interval adds one", 5, headered(400, R"({"code":"slow_down","interval":3})"), K::Wait,
       6},
      {"slow down at 60 stays", 60, headered(400, R"({"code":"slow_down"})"), K::Wait, 60},
      {"denied", 5, headered(400, R"({"code":"access_denied"})"), K::Denied, 5},
      {"expired code", 5, headered(400, R"({"code":"expired_token"})"), K::GaveUp, 5},
      {"no code", 5, headered(400, R"({"error":"x"})"), K::GaveUp, 5},
      {"code no text", 5, headered(400, R"({"code":7})"), K::GaveUp, 5},
      {"200 without a session cookie", 5, headered(200, "{}", {{"set-cookie", "theme=dark; Path=/"}}), K::GaveUp, 5},
  };
  for (const Case& c : cases) {
    PollStep step = poll_step(c.interval, c.answer);
    EXPECT_EQ(step.kind, c.kind) << c.what;
    // The other kinds end the polling, so their interval has no meaning and is not checked.
    if (c.kind == K::Wait) {
      EXPECT_EQ(step.interval, c.next) << c.what;
    }
  }
}

TEST(SignInPollStep, TwoSessionCookiesBecomeOneText) {
  // Each cookie is cut at its first ";" and trimmed, so Path, HttpOnly and Secure are lost. The
  // theme cookie is skipped, and the two whose names contain "session_token" are joined by "; " in
  // the order they came.
  PollStep step = poll_step(5, headered(200, "{}",
                                        {{"set-cookie", "a.session_token=one; Path=/; HttpOnly"},
                                         {"set-cookie", "theme=dark"},
                                         {"set-cookie", "  __Secure-session_token_2=two ; Secure"}}));
  ASSERT_EQ(step.kind, PollStep::Kind::SignedIn);
  EXPECT_EQ(step.session, "a.session_token=one; __Secure-session_token_2=two");
}

TEST_F(BrowserSignInTest, ApprovedInTheBrowserKeepsTheSessionAndJoins) {
  link_.polls.push_back(headered(400, R"({"code":"authorization_pending"})"));
  approve_with({{"set-cookie", "s.session_token=abc; Path=/"}, {"set-cookie", "x.session_token=def"}});
  // The cloud must know the joined text, not the single cookies, because that text is what the
  // next session check sends.
  link_.known_sessions.insert("s.session_token=abc; x.session_token=def");
  const int64_t t0 = link_.clock_.now_ms();

  Result<json::Value> r = sign_in();
  ASSERT_TRUE(r) << r.error().text();
  // No stored session: nothing asks the cloud for one before the start.
  ASSERT_GE(link_.sent.size(), 2u);
  // The log begins with the start itself, which shows that no session check went before it.
  EXPECT_EQ(link_.sent[0].path, kCliStartPath);
  EXPECT_EQ(link_.sent[1].path, kCliTokenPath);
  EXPECT_EQ(link_.sent[1].at_ms, t0 + 5'000);  // the first poll one interval after the prompt
  EXPECT_EQ(shown_,
            "twk: sign in to Tarnwick in your browser (open this link on any device):\n"
            "  https://cloud.test:8443/link-cli?code=ABCD-EFGH\n"
            "     Type this code there:  ABCD-EFGH\n"
            "     Then click Approve. Waiting\u2026\n");
  EXPECT_EQ(opened_, std::vector<std::string>{"https://cloud.test:8443/link-cli?code=ABCD-EFGH"});
  EXPECT_EQ(stored(), "s.session_token=abc; x.session_token=def");
  // The link must hold the new session too, since the check after the approval and the join's
  // calls go through it.
  EXPECT_EQ(link_.session_, "s.session_token=abc; x.session_token=def");
  ASSERT_EQ(joined_.size(), 1u);
  // This id comes from the session check after the approval; the approving poll itself had an
  // empty body.
  EXPECT_EQ(joined_[0].find("id")->as_string(), "u1");
  // Nothing secret reaches the screen.
  EXPECT_EQ(shown_.find(kGoodDeviceCode), std::string::npos);
  EXPECT_EQ(shown_.find("session_token"), std::string::npos);
}

TEST_F(BrowserSignInTest, OnlyPendingAnswersGiveUpAfterTheHundredTwentiethPoll) {
  const int64_t t0 = link_.clock_.now_ms();
  // No poll is scripted, so each one is answered as pending and the wait stays at 5 seconds.
  expect_refused(sign_in(), "The sign-in in the browser did not finish in 10 minutes.", "Run `twk login` again.");
  // 600 seconds at 5 seconds a wait make 120 polls. The last one falls exactly on the end of the
  // code's time and is still sent.
  EXPECT_EQ(link_.count(kCliTokenPath), 120u);
  EXPECT_EQ(link_.clock_.now_ms() - t0, 600'000);
  EXPECT_FALSE(stored());
  EXPECT_TRUE(joined_.empty());
}

TEST_F(BrowserSignInTest, TheLimitTextNamesTenMinutesForLongerCodes) {
  // Both times sit at their upper limits, so they are used as given and not clamped.
  link_.start = HeaderedAnswer{Answer{200, start_answer(std::string(kSignInBase) + "/link-cli?code=ABCD-EFGH",
                                                        R"(,"expiresIn":1800,"interval":60)")},
                               {}};
  expect_refused(sign_in(), "The sign-in in the browser did not finish in 10 minutes.", "Run `twk login` again.");
  // 1800 seconds at 60 seconds a wait make 30 polls, so the code's own time sets the end; the ten
  // minutes in the message are fixed text.
  EXPECT_EQ(link_.count(kCliTokenPath), 30u);
}

TEST_F(BrowserSignInTest, ServerTroubleDuringPollingKeepsWaiting) {
  // The first two failures leave the wait at 5 seconds; only the 429 after them lengthens it.
  link_.polls.push_back(call_fail(CallError::failed("no connection")));
  link_.polls.push_back(call_fail(CallError::failed("the cloud answered 503")));
  link_.polls.push_back(call_fail(CallError::rate_limited()));
  approve_with({{"set-cookie", "s.session_token=abc"}});
  const int64_t t0 = link_.clock_.now_ms();
  ASSERT_TRUE(sign_in());
  // 5 + 5 + 5, then 10 after the 429.
  EXPECT_EQ(link_.sent.back().path, kGetSessionPath);
  // sent[0] is the start and sent[1] to sent[4] are the polls, so index 4 is the approving one.
  EXPECT_EQ(link_.sent[4].at_ms - t0, 25'000);
}

// An ending without a new session must not cost the person the old one. Each case begins with a
// stored session the cloud does not know, so the sign-in has to reach the polling.
TEST_F(BrowserSignInTest, EndingsBeforeTheSessionLeaveTheStoreAlone) {
  struct Case {
    const char* what;
    CallResult<HeaderedAnswer> poll;
    const char* message;
    const char* fix;
  };
  const Case cases[] = {
      {"denied", headered(400, R"({"code":"access_denied"})"), "The sign-in was denied in the browser.",
       "Nothing was changed. Run `twk login` again."},
      {"unknown code", headered(400, R"({"code":"nope"})"), "The sign-in in the browser did not finish in 10 minutes.",
       "Run `twk login` again."},
      {"200 without a session", headered(200, "{}", {{"set-cookie", "other=1"}}),
       "The sign-in in the browser did not finish in 10 minutes.", "Run `twk login` again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(store_.write(kCredentialService, kCloudSessionItem, "old.session_token=1"));
    // The link lives through the whole loop, so its script and log are emptied before the next
    // case.
    link_.polls.clear();
    link_.polls.push_back(c.poll);
    link_.sent.clear();
    expect_refused(sign_in(), c.message, c.fix);
    // These answers end the polling at once. If one were taken as a wait, the empty script would
    // answer pending and the count would rise above 1.
    EXPECT_EQ(link_.count(kCliTokenPath), 1u);
    EXPECT_EQ(stored(), "old.session_token=1");
    // The old session was tried, refused and taken off the link, while the stored item stays.
    EXPECT_FALSE(link_.session_);
  }
}

TEST_F(BrowserSignInTest, APlainHttpCloudIsRefusedBeforeAnyRequest) {
  // The scheme alone refuses this base, even though it names the local computer.
  link_.base_url = "http://127.0.0.1:8080";
  expect_refused(sign_in(), "The cloud's address is not https.", "Unset TW_SYNC_URL.");
  EXPECT_TRUE(link_.sent.empty());
  EXPECT_TRUE(shown_.empty());
}

TEST_F(BrowserSignInTest, ALinkOnAnotherAddressIsRefusedBeforeThePrompt) {
  // Wrong in one place each: another host, capitals in the host, and a user code that differs in
  // its last letter.
  for (std::string url : {"https://evil.test/link-cli?code=ABCD-EFGH", "https://CLOUD.test:8443/link-cli?code=ABCD-EFGH",
                          "https://cloud.test:8443/link-cli?code=ABCD-EFGX"}) {
    link_.start = HeaderedAnswer{Answer{200, start_answer(url)}, {}};
    expect_refused(sign_in(), "The cloud sent a sign-in page on another address.", "Nothing was opened. Try again.");
  }
  EXPECT_TRUE(shown_.empty());
  EXPECT_TRUE(opened_.empty());
  // The refusal comes right after the start, so the device code is not used for a single poll.
  EXPECT_EQ(link_.count(kCliTokenPath), 0u);
}

TEST_F(BrowserSignInTest, ATrailingSlashOnTheBaseStillMatches) {
  // The link in the start answer has one slash after the port. If the base kept its own, the
  // expected link would have two and the sign-in would be refused.
  link_.base_url = std::string(kSignInBase) + "/";
  approve_with({{"set-cookie", "s.session_token=abc"}});
  ASSERT_TRUE(sign_in());
}

TEST_F(BrowserSignInTest, AStartTheCloudRefusesShowsWhy) {
  struct Case {
    const char* what;
    CallResult<HeaderedAnswer> start;
    std::string message;
    std::string fix;
  };
  // Too long to be shown as the reason, so the general text takes its place.
  const std::string long_message(200, 'm');
  // A short message from the cloud is shown as it is, even when it comes with a 200 whose codes
  // fail the check. A 404 has its own text whatever message it brings, and the offline and 429
  // errors from the transport keep their own texts and advice.
  const Case cases[] = {
      {"404", headered(404, R"({"message":"no"})"), "This cloud cannot sign in twk through a browser link yet.",
       "Try again in a minute."},
      {"short message", headered(400, R"({"message":"Sign-ins are paused."})"), "Sign-ins are paused.",
       "Try again in a minute."},
      {"long message", headered(400, R"({"message":")" + long_message + "\"}"), "The cloud did not start the sign-in.",
       "Try again in a minute."},
      {"200 with bad codes", headered(200, R"({"deviceCode":"short","userCode":"ABCD-EFGH","url":"u","message":"m"})"),
       "m", "Try again in a minute."},
      {"offline", call_fail(CallError::failed("no connection")), "No connection to Tarnwick Cloud.",
       "twk works on the copy on this computer and syncs when the internet is back."},
      {"429", call_fail(CallError::rate_limited()), "Too many calls to the cloud in a minute.",
       "Wait a minute, then try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the start changes from case to case. Nothing is stored by a refused start, so the next
    // case begins with an empty store again.
    link_.start = c.start;
    expect_refused(sign_in(), c.message, c.fix);
  }
  EXPECT_TRUE(shown_.empty());
  EXPECT_EQ(link_.count(kCliTokenPath), 0u);
}

TEST_F(BrowserSignInTest, AStoredSessionTheCloudKnowsSkipsTheBrowser) {
  ASSERT_TRUE(store_.write(kCredentialService, kCloudSessionItem, "s.session_token=kept"));
  // Store and cloud must hold the same text, or the first check would get a 401 and the browser
  // path would begin.
  link_.known_sessions.insert("s.session_token=kept");
  ASSERT_TRUE(sign_in());
  EXPECT_EQ(shown_, "twk: you are signed in already. Going on with this computer's join.\n");
  EXPECT_EQ(link_.count(kCliStartPath), 0u);
  // The join gets the user of that first check, so this path needs neither a start nor a poll.
  ASSERT_EQ(joined_.size(), 1u);
  EXPECT_TRUE(joined_[0].is_object());
}

TEST_F(BrowserSignInTest, AStoredSessionTheCloudDropsLeadsToTheBrowser) {
  // A refused check and one that cannot reach the cloud lead to the same place: both go on to the
  // start and leave the stored item alone.
  for (bool offline : {false, true}) {
    SCOPED_TRACE(offline ? "check offline" : "check 401");
    ASSERT_TRUE(store_.write(kCredentialService, kCloudSessionItem, "s.session_token=stale"));
    link_.session_check_fails = offline;
    link_.sent.clear();
    link_.polls.clear();
    // A failing start ends the sign-in right after the check, so the effect of the check can be
    // seen by itself.
    link_.start = call_fail(CallError::failed("no connection"));
    // Without the network the sign-in ends at the start, and the stored item stays.
    expect_refused(sign_in(), "No connection to Tarnwick Cloud.",
                   "twk works on the copy on this computer and syncs when the internet is back.");
    // Two requests in all: the check of the stored session, then the start.
    ASSERT_EQ(link_.sent.size(), 2u);
    EXPECT_EQ(link_.sent[0].path, kGetSessionPath);
    EXPECT_EQ(link_.sent[1].path, kCliStartPath);
    // The stale session is taken off the link in both cases, so later calls do not carry it.
    EXPECT_FALSE(link_.session_);
    EXPECT_EQ(stored(), "s.session_token=stale");
  }
  // Online, the new session replaces the stale one.
  link_.session_check_fails = false;
  link_.start = HeaderedAnswer{Answer{200, start_answer()}, {}};
  approve_with({{"set-cookie", "s.session_token=fresh"}});
  ASSERT_TRUE(sign_in());
  // The stored item changes only now, once an approval has brought a new session.
  EXPECT_EQ(stored(), "s.session_token=fresh");
}

TEST_F(BrowserSignInTest, AKeychainThatDoesNotKeepTheSessionEndsTheSignIn) {
  // Three ways for the store not to keep the session as given. Each must end the sign-in the same
  // way, since a join without a kept session would leave the next command signed out.
  for (platform::SecretFault::Kind kind :
       {platform::SecretFault::Kind::WriteFails, platform::SecretFault::Kind::WriteLost,
        platform::SecretFault::Kind::WriteAltered}) {
    // Faults stay in the store until cleared, so without this a pass would run with the faults of
    // earlier ones too.
    store_.clear_faults();
    store_.inject({kind, "", "the keychain is locked"});
    // Each pass uses up one approval, so it has to be queued again.
    approve_with({{"set-cookie", "s.session_token=abc"}});
    expect_refused(sign_in(), "This computer's keychain did not keep the sign-in.",
                   "Unlock the keychain, then run `twk login` again.");
    // The client holds it for this command; nothing joins.
    EXPECT_EQ(link_.session_, "s.session_token=abc");
    EXPECT_TRUE(joined_.empty());
  }
}

TEST_F(BrowserSignInTest, TheSecondSessionCheckDecidesWhatTheJoinGets) {
  // The cloud forgets the new session at once: the join goes on with no user record.
  approve_with({{"set-cookie", "s.session_token=abc"}});
  ASSERT_TRUE(sign_in());
  ASSERT_EQ(joined_.size(), 1u);
  // The 401 after the approval does not end the sign-in; the join is still called, with JSON null
  // in place of a user.
  EXPECT_TRUE(joined_[0].is_null());
  // Offline at the second check ends the sign-in with the offline texts.
  link_.session_check_fails = true;
  // The first run left its session in the store, so this run begins with a check that fails as
  // well, which only leads on to the browser. The start and the poll do not depend on the flag.
  // The same failure after the approval is the one that ends the sign-in.
  approve_with({{"set-cookie", "s.session_token=abc"}});
  expect_refused(sign_in(), "No connection to Tarnwick Cloud.",
                 "twk works on the copy on this computer and syncs when the internet is back.");
  // Still the one join of the first run; the second did not get that far.
  EXPECT_EQ(joined_.size(), 1u);
}

TEST_F(BrowserSignInTest, TheJoinsErrorIsTheResult) {
  approve_with({{"set-cookie", "s.session_token=abc"}});
  // Replaces the recording join, so the error has to come from here; code, message and fix must
  // all arrive unchanged.
  options_.join = [](const json::Value&) -> Result<json::Value> {
    return fail(refused_error("Your account removed this computer.",
                              "Run `twk logout`, then `twk login` to add it as a new device."));
  };
  expect_refused(sign_in(), "Your account removed this computer.",
                 "Run `twk logout`, then `twk login` to add it as a new device.");
}

TEST(StoredCloudSession, BlankOrUnreadableIsNone) {
  testing::TempDir dir;
  platform::SecretStore store(dir.path() / "credentials");
  // Nothing has been written yet, so this is the absent item.
  EXPECT_FALSE(stored_cloud_session(store));
  ASSERT_TRUE(store.write(kCredentialService, kCloudSessionItem, " \t\n"));
  EXPECT_FALSE(stored_cloud_session(store));
  ASSERT_TRUE(store.write(kCredentialService, kCloudSessionItem, " s.session_token=a "));
  // Trimming only decides whether the text is blank. The spaces around a real session are given
  // back as stored.
  EXPECT_EQ(stored_cloud_session(store), " s.session_token=a ");
  // The item is still there, but a store that cannot be read counts as having no session and does
  // not raise an error.
  store.inject({platform::SecretFault::Kind::ReadFails, "", "locked"});
  EXPECT_FALSE(stored_cloud_session(store));
  // The product's own service gets the bare name and another service gets its name added, so their
  // sessions do not overwrite each other.
  EXPECT_EQ(cloud_session_item(kCredentialService), "cloud-session");
  EXPECT_EQ(cloud_session_item("Other"), "cloud-session:Other");
}

}  // namespace
}  // namespace tw::sync_client
