// The transport over real HTTPS to the loopback front: addresses, the answer cap, statuses,
// the token cache, registration and the limits each call chooses.
#include "core/sync-client/cloud_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/json/tree.h"
#include "core/platform/bytes.h"
#include "core/platform/environment.h"
#include "core/sync-client/cloud_error.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/storage/ed25519.h"
#include "core/tarnwick-core/sync/signer.h"
#include "core/testing/test_clock.h"
#include "core/testing/fake_cloud/https_front.h"
#include "core/testing/temp_dir.h"

namespace tw::sync_client {
namespace {

using testing::HttpRequest;
using testing::HttpResponse;
using platform::ScopedEnvVar;

// The rows cover both ends of the rule. A path after the https host stays, while a loopback name
// must end right there: one more digit or a further label makes it another host, and a plain
// prefix check would let that through. The value of "https:" with three slashes loses them to the
// trimming, so no scheme is left to match and the built-in address is used.
TEST(SyncBaseUrl, KeepsHttpsAndLoopbackHttpElseFallsBack) {
  const std::string builtin(kBuiltInCloudAddress);
  struct Case {
    std::optional<std::string_view> value;
    std::string expected;
  };
  const Case cases[] = {
      {"  https://cloud.example.com///  ", "https://cloud.example.com"},
      {"https://cloud.example.com/base/", "https://cloud.example.com/base"},
      {"http://localhost:8080/", "http://localhost:8080"},
      {"http://localhost/", "http://localhost"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://127.0.0.1:9/x", "http://127.0.0.1:9/x"},
      {"http://127.0.0.10", builtin},
      {"http://localhost.example", builtin},
      {"http://example.com", builtin},
      {"https://", builtin},
      {"https:///", builtin},
      {"ftp://cloud.example.com", builtin},
      {"", builtin},
      {std::nullopt, builtin},
  };
  for (const Case& c : cases) EXPECT_EQ(sync_base_url_from(c.value), c.expected) << c.value.value_or("(unset)");
}

// The inner scopes matter: each setting ends before the next begins, and the last one unsets the
// variable so that a value on the computer running the test cannot decide the result.
TEST(SyncBaseUrl, ReadsTheEnvironmentAndIgnoresTextThatIsNotUtf8) {
  {
    ScopedEnvVar url("TW_SYNC_URL", std::string(" https://c.example/ "));
    EXPECT_EQ(sync_base_url(), "https://c.example");
  }
  {
    // The byte 0xff never occurs in UTF-8, so the whole value counts as not given. The part before
    // it would have been kept on its own, which shows that no valid prefix is salvaged.
    ScopedEnvVar url("TW_SYNC_URL", std::string("https://c.example/\xff"));
    EXPECT_EQ(sync_base_url(), kBuiltInCloudAddress);
  }
  ScopedEnvVar url("TW_SYNC_URL", std::nullopt);
  EXPECT_EQ(sync_base_url(), kBuiltInCloudAddress);
}

// This rule is stricter than the one for the base address: a path is refused instead of kept, and
// plain http is refused even for a loopback host. Trailing slashes go before the path check, so an
// origin followed by two slashes still passes.
TEST(HttpsOrigin, AcceptsOnlyABareHttpsOrigin) {
  struct Case {
    std::string_view text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"https://cloud.example.com:8443/", "https://cloud.example.com:8443"},
      {" https://cloud.example.com// ", "https://cloud.example.com"},
      {"https://cloud.example.com/path", std::nullopt},
      {"https://user@cloud.example.com", std::nullopt},
      {"https://cloud.example.com?x=1", std::nullopt},
      {"https://cloud.example.com#top", std::nullopt},
      {"https://cloud\\example.com", std::nullopt},
      {"https://cloud example.com", std::nullopt},
      {"http://cloud.example.com", std::nullopt},
      {"http://localhost:8080", std::nullopt},
      {"https://", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(https_origin(c.text), c.expected) << c.text;
}

// Both variables are set or unset in each row, so the real name of the computer running the test
// never shows through.
TEST(DeviceName, NamesTheComputerOrSaysThisComputer) {
  struct Case {
    std::optional<std::string> computer;
    std::optional<std::string> host;
    const char* expected;
  };
  // The last row fixes the order of the steps: COMPUTERNAME is chosen because it is set and is
  // trimmed afterwards. When it is blank the result is the general wording, not the value of
  // HOSTNAME.
  const Case cases[] = {
      {"  desk  ", "other", "twk on desk"},
      {std::nullopt, "laptop\n", "twk on laptop"},
      {"   ", "other", "twk on this computer"},
  };
  for (const Case& c : cases) {
    ScopedEnvVar computer("COMPUTERNAME", c.computer);
    ScopedEnvVar host("HOSTNAME", c.host);
    EXPECT_EQ(device_name(), c.expected);
  }
}

// The match is on the cookie's name, not its value, so "theme=session_token" is left out. Both
// kept cookies come out in the order received and without their attributes, ready to be sent back
// as one cookie header.
TEST(SessionCookie, JoinsEverySessionTokenCookie) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(session_cookie(Headers{{"set-cookie", " a.session_token=one; Path=/; HttpOnly"},
                                   {"content-type", "application/json"},
                                   {"set-cookie", "theme=dark; Path=/"},
                                   {"set-cookie", "theme=session_token"},
                                   {"set-cookie", "__Secure-a.session_token=two"}}),
            "a.session_token=one; __Secure-a.session_token=two");
  EXPECT_EQ(session_cookie(Headers{{"set-cookie", "theme=dark"}}), std::nullopt);
  EXPECT_EQ(session_cookie(Headers{}), std::nullopt);
}

// The long limit goes by the bare text prefix, not by a path segment, which is why "/snapshotted"
// gets it too. A new path that begins this way takes 300,000 ms without any further change.
TEST(CloudCallLimits, SnapshotPathsGetTheLongLimit) {
  EXPECT_EQ(sync_call_timeout_ms("/snapshot/info"), 300'000);
  EXPECT_EQ(sync_call_timeout_ms("/snapshotted"), 300'000);
  EXPECT_EQ(sync_call_timeout_ms("/pull"), 45'000);
  EXPECT_EQ(sync_call_timeout_ms("/push"), 45'000);
  EXPECT_EQ(live_address_of("https://c.example"), "wss://c.example/api/sync/v1/live");
  EXPECT_EQ(live_address_of("http://localhost:8080"), "ws://localhost:8080/api/sync/v1/live");
}

// The prefix ends in its own bar, so claim_text adds just one more, between challenge and id.
// Changing the prefix changes the bytes that are signed, and a verifier expecting the old text
// would then reject the claim.
TEST(ClaimText, IsThePrefixTheChallengeABarAndTheId) {
  EXPECT_EQ(kClaimPrefix.size(), 10u);
  EXPECT_EQ(kClaimPrefix.back(), '|');
  EXPECT_EQ(claim_text("ch-1", "dev-1"), std::string(kClaimPrefix) + "ch-1|dev-1");
}

// Leaves content type, chunking, extra headers and the cut flag at their defaults; a test that
// needs something else sets it on the returned response.
HttpResponse loopback_answer(uint16_t status, std::string body) {
  HttpResponse out;
  out.status = status;
  out.body = std::move(body);
  return out;
}

// Text that does not parse gives a null value instead of a failure. The client also reports null
// for a body that is not JSON, so a typing slip in an expected literal can look like a matching
// answer.
json::Value loopback_json(std::string_view text) {
  auto tree = json::Tree::parse(text);
  return tree ? tree->to_value(tree->root()) : json::Value();
}

// Sent as the complete cookie header and compared with it letter for letter. Its name holds
// "session_token", the same mark session_cookie looks for.
constexpr std::string_view kLoopbackSession = "a.session_token=s1";
// Several tests spell this id out inside JSON bodies and paths, so changing it here means changing
// those literals as well.
constexpr std::string_view kLoopbackDevice = "dev-1";

// A loopback cloud whose routes the test writes: each path maps to a handler, and every
// request reaches the log in order. The token route answers by default.
class LoopbackCloudTest : public ::testing::Test {
 protected:
  // The order is fixed by what depends on what: the front needs the CA to serve HTTPS, and
  // options() later takes the front's address, the CA file and a pointer to the signer. A failed
  // step ends the set-up there, before a later step could use a missing value.
  void SetUp() override {
    auto made = testing::make_test_ca(dir_.path());
    ASSERT_TRUE(made.has_value()) << made.error();
    ca_ = *made;
    auto started = testing::HttpsFront::start(ca_, [this](const HttpRequest& r) { return route(r); });
    ASSERT_TRUE(started.has_value()) << started.error();
    front_ = std::move(*started);
    auto signer = core::Ed25519Signer::generate();
    ASSERT_TRUE(signer.has_value());
    signer_.emplace(std::move(*signer));
    // The expiry is worked out when the request arrives, not here, so a token handed out after a
    // test moves the clock still has a full hour, 3,600,000 ms, ahead of it.
    routes_["/api/token"] = [this](const HttpRequest&) { return token_answer("tok-1", clock_.now_ms() + 3'600'000); };
  }

  // The token is pasted between quotes without escaping, so it must not hold a quote or a
  // backslash. The expiry is written as a whole number of milliseconds on the same scale as the
  // test clock.
  static HttpResponse token_answer(std::string_view token, int64_t expires_at) {
    return loopback_answer(200, R"({"token":")" + std::string(token) + R"(","expiresAt":)" + std::to_string(expires_at) + "}");
  }

  // The request is recorded before the lookup, so one without a route is recorded too. The match
  // is on the exact path, the query left aside. A forgotten route answers 404, which the client
  // hands on as an ordinary answer: a check that merely asks whether the call succeeded will not
  // notice it.
  HttpResponse route(const HttpRequest& r) {
    requests_.push_back(r);
    auto it = routes_.find(r.path);
    if (it == routes_.end()) return loopback_answer(404, R"({"error":"noRoute"})");
    return it->second(r);
  }

  // The signer and clock are lent by pointer and belong to the fixture, so a client must not
  // outlive the test. Passing none as the session makes a signed-out client. The CA file is named
  // here so that trust does not hang on SSL_CERT_FILE; the trust test clears it again.
  CloudClientOptions options(std::optional<std::string> session = std::string(kLoopbackSession)) {
    CloudClientOptions o;
    o.base = front_->base();
    o.device_id = std::string(kLoopbackDevice);
    o.device_name = "twk on test";
    o.session = std::move(session);
    o.signer = &*signer_;
    o.clock = &clock_;
    o.ca_file = ca_.ca_file.string();
    return o;
  }
  // A new client starts with an empty token cache, so its first sync call is preceded by a token
  // request. The path lists expected in the tests count on that.
  CloudClient client(std::optional<std::string> session = std::string(kLoopbackSession)) {
    return make_cloud_client(options(std::move(session)));
  }

  // Taken from the front's own log, which clear_log empties, and not from requests_, which it
  // leaves alone.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : front_->log()) out.push_back(r.path);
    return out;
  }
  // Answers a sync path with a fixed response.
  void answer(const std::string& path, HttpResponse response) {
    // The response is copied into the handler and given again for each request to that path. Since
    // routes are looked up per request, calling this in the middle of a test changes what an
    // existing client gets next.
    routes_[path] = [response](const HttpRequest&) { return response; };
  }

  testing::TempDir dir_;
  testing::TestCa ca_;
  std::unique_ptr<testing::HttpsFront> front_;
  std::optional<core::Ed25519Signer> signer_;
  // Tests compare exact times, such as a time-out of 300 ms, so they depend on this clock standing
  // still until they move it.
  testing::TestClock clock_{1'700'000'000'000};
  std::map<std::string, std::function<HttpResponse(const HttpRequest&)>> routes_;
  // Grows for the whole test unless it is cleared by hand. A test that clears the front's log and
  // then indexes this from 0 must clear both, or it reads an earlier request.
  std::vector<HttpRequest> requests_;  // as the handler saw them, bodies included
};

// An announced length can be judged before reading, while a chunked body has to be counted as it
// comes in, so the limit is tried both ways at the cap and one byte over. One client serves the
// four rows with the refusals in the middle, so the last row also shows that a refused body does
// not spoil the next call.
TEST_F(LoopbackCloudTest, AnswerBodiesAreReadUpToTheCapAndNoFurther) {
  // Written out as a number instead of taken from kAnswerCap, so a change of that constant fails
  // here.
  constexpr size_t kCap = 64'000'000;
  struct Case {
    size_t size;
    bool chunked;
    bool read;
  };
  const Case cases[] = {{kCap, false, true}, {kCap + 1, false, false}, {kCap + 1, true, false}, {kCap, true, true}};
  auto c = client();
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.size) + (k.chunked ? " chunked" : " announced"));
    HttpResponse big;
    big.body.assign(k.size, 'x');
    big.chunked = k.chunked;
    big.content_type = "application/octet-stream";
    answer("/api/sync/v1/snapshot/part/get", std::move(big));
    auto fetched = c.fetch("/snapshot/part/get", json::Value(json::Object{}));
    if (k.read) {
      ASSERT_TRUE(fetched.has_value()) << fetched.error().text;
      ASSERT_TRUE(fetched->bytes.has_value());
      EXPECT_EQ(fetched->bytes->size(), k.size);
    } else {
      ASSERT_FALSE(fetched.has_value());
      EXPECT_EQ(fetched.error(), CallError::failed("the answer was too big"));
      // The reason "too big" stays in the transport error. What the person reads is the general
      // offline wording, because this failed call is reported as a missing connection.
      auto [message, fix] = cloud_error_text(cloud_error_from_call(fetched.error()));
      EXPECT_EQ(message, "No connection to Tarnwick Cloud.");
      EXPECT_EQ(fix, "twk works on the copy on this computer and syncs when the internet is back.");
    }
  }
}

// A body that cannot be parsed is no failure: the text "ok" and an empty body both give status 200
// with a null body. The 503 row has a JSON body to show that its content does not reach the
// caller.
TEST_F(LoopbackCloudTest, StatusesBecomeAnswersOrErrors) {
  HttpResponse ok_text = loopback_answer(200, "ok");
  ok_text.content_type = "text/plain";
  struct Case {
    const char* name;
    HttpResponse response;
    CallResult<Answer> expected;
  };
  const Case cases[] = {
      {"429 with JSON", loopback_answer(429, R"({"error":"rateLimited"})"), call_fail(CallError::rate_limited())},
      {"503", loopback_answer(503, R"({"error":"down"})"), call_fail(CallError::failed("the cloud answered 503"))},
      {"500 empty", loopback_answer(500, ""), call_fail(CallError::failed("the cloud answered 500"))},
      {"404 with JSON", loopback_answer(404, R"({"error":"gone"})"), Answer{404, loopback_json(R"({"error":"gone"})")}},
      {"200 ok", ok_text, Answer{200, json::Value()}},
      {"200 empty", loopback_answer(200, ""), Answer{200, json::Value()}},
      {"200 JSON", loopback_answer(200, R"({"more":false})"), Answer{200, loopback_json(R"({"more":false})")}},
  };
  auto c = client();
  for (const Case& k : cases) {
    answer("/api/sync/v1/pull", k.response);
    auto got = c.call("/pull", json::Value(json::Object{}));
    // Both sides must agree on success before either is opened. The branch below is picked by the
    // actual result alone, so a mismatch that got past this line would read a value or an error
    // that the expected side does not hold.
    ASSERT_EQ(got.has_value(), k.expected.has_value()) << k.name;
    if (got) {
      EXPECT_EQ(got->status, k.expected->status) << k.name;
      EXPECT_EQ(got->body, k.expected->body) << k.name;
    } else {
      EXPECT_EQ(got.error(), k.expected.error()) << k.name;
    }
  }
  auto [message, fix] = cloud_error_text(cloud_error_from_call(CallError::rate_limited()));
  EXPECT_EQ(message, "Too many calls to the cloud in a minute.");
}

// The two calls differ in what they carry: "/pull" goes out with the bearer token alone, while
// "/reset" adds the session cookie and the origin to it. The second call reuses the cached token,
// so there are three requests and not four.
TEST_F(LoopbackCloudTest, ASyncCallCarriesTheBearerTokenAndJsonBody) {
  answer("/api/sync/v1/pull", loopback_answer(200, "{}"));
  answer("/api/sync/v1/reset", loopback_answer(200, "{}"));
  auto c = client();
  ASSERT_TRUE(c.call("/pull", loopback_json(R"({"after":{"d":3}})")));
  ASSERT_TRUE(c.call("/reset", json::Value(json::Object{})));
  // Has to stop the test on a mismatch, since the lines below index the three requests by
  // position.
  ASSERT_EQ(paths(), (std::vector<std::string>{"/api/token", "/api/sync/v1/pull", "/api/sync/v1/reset"}));
  const HttpRequest& token = requests_[0];
  EXPECT_EQ(token.header("cookie"), kLoopbackSession);
  EXPECT_EQ(token.header("origin"), front_->base());
  EXPECT_EQ(token.body, R"({"device":"dev-1"})");
  const HttpRequest& pull = requests_[1];
  EXPECT_EQ(pull.method, "POST");
  EXPECT_EQ(pull.header("authorization"), "Bearer tok-1");
  EXPECT_EQ(pull.header("content-type"), "application/json");
  EXPECT_EQ(pull.header("user-agent"), kUserAgent);
  EXPECT_EQ(pull.header("cookie"), std::nullopt);
  EXPECT_EQ(pull.body, R"({"after":{"d":3}})");
  const HttpRequest& reset = requests_[2];
  EXPECT_EQ(reset.header("cookie"), kLoopbackSession);
  EXPECT_EQ(reset.header("origin"), front_->base());
  EXPECT_EQ(reset.header("authorization"), "Bearer tok-1");
}

// The client makes two calls and the token requests are counted: 1 means the token was reused, 2
// that it was too near its expiry. With 60,001 ms left it is reused, with exactly 60,000 it is
// not.
TEST_F(LoopbackCloudTest, ATokenIsReusedUntilAMinuteBeforeItsExpiry) {
  answer("/api/sync/v1/pull", loopback_answer(200, "{}"));
  struct Case {
    const char* name;
    std::string token_body;  // "{}" members after "token"
    int64_t later_ms;        // the clock moves this far between the two calls
    size_t token_requests;
  };
  const int64_t now = clock_.now_ms();
  // Without an expiry the token counts as good for 600,000 ms: after 539,999 there are 60,001 left
  // and it is reused, after 540,000 there are 60,000 and a new one is fetched. A fractional expiry
  // is treated as missing; were it read as the hour it names, the 540,000 row would give 1. A
  // negative one is taken as it stands, long past, so the next call asks again.
  const Case cases[] = {
      {"60,001 ahead", R"(,"expiresAt":)" + std::to_string(now + 60'001), 0, 1},
      {"60,000 ahead", R"(,"expiresAt":)" + std::to_string(now + 60'000), 0, 2},
      {"no expiry: ten minutes", "", 539'999, 1},
      {"no expiry, at nine minutes", "", 540'000, 2},
      {"fractional expiry", R"(,"expiresAt":)" + std::to_string(now + 3'600'000) + ".5", 539'999, 1},
      {"fractional expiry, at nine minutes", R"(,"expiresAt":)" + std::to_string(now + 3'600'000) + ".5", 540'000, 2},
      {"negative expiry", R"(,"expiresAt":-5)", 0, 2},
      {"expiry beyond 64 bits", R"(,"expiresAt":18446744073709551615)", 539'999, 1},
  };
  for (const Case& k : cases) {
    // The expiries in the table were computed from this moment, and the row before may have moved
    // the clock, so it is put back before the next client starts.
    clock_.set(now);
    routes_["/api/token"] = [&](const HttpRequest&) { return loopback_answer(200, R"({"token":"t")" + k.token_body + "}"); };
    front_->clear_log();
    auto c = client();
    ASSERT_TRUE(c.call("/pull", json::Value(json::Object{}))) << k.name;
    clock_.advance(k.later_ms);
    ASSERT_TRUE(c.call("/pull", json::Value(json::Object{}))) << k.name;
    auto p = paths();
    EXPECT_EQ(std::count(p.begin(), p.end(), "/api/token"), long(k.token_requests)) << k.name;
  }
}

// One token request and nine pulls make ten. A new TCP connection would come from another client
// port, so equal ports show that the connection was kept, from the token request onward.
TEST_F(LoopbackCloudTest, OneClientKeepsOneConnectionForItsCalls) {
  answer("/api/sync/v1/pull", loopback_answer(200, "{}"));
  auto c = client();
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(c.call("/pull", json::Value(json::Object{})));
  auto log = front_->log();
  ASSERT_EQ(log.size(), 10u);
  for (const auto& r : log) EXPECT_EQ(r.remote_port, log[0].remote_port) << r.path;
}

// A token belongs to the session it was fetched with. If it outlived the change, calls would go on
// under the old sign-in until it expired; here the second pull is preceded by a token request
// carrying the new cookie.
TEST_F(LoopbackCloudTest, ANewSessionEmptiesTheTokenCache) {
  answer("/api/sync/v1/pull", loopback_answer(200, "{}"));
  auto c = client();
  ASSERT_TRUE(c.call("/pull", json::Value(json::Object{})));
  c.set_session(std::string("a.session_token=s2"));
  EXPECT_EQ(c.current_session(), "a.session_token=s2");
  ASSERT_TRUE(c.call("/pull", json::Value(json::Object{})));
  ASSERT_EQ(paths(), (std::vector<std::string>{"/api/token", "/api/sync/v1/pull", "/api/token", "/api/sync/v1/pull"}));
  EXPECT_EQ(requests_[2].header("cookie"), "a.session_token=s2");
}

// A 401 may just mean that the token went stale, so the cached one is dropped and the call
// repeated with a fresh one: tok-1, then tok-2. The second 401 is returned as an answer with its
// body, not as an error, and there is no third try.
TEST_F(LoopbackCloudTest, A401IsTriedOnceMoreWithAFreshTokenThenHandedOn) {
  int tokens = 0;
  routes_["/api/token"] = [&](const HttpRequest&) {
    return token_answer("tok-" + std::to_string(++tokens), clock_.now_ms() + 3'600'000);
  };
  answer("/api/sync/v1/pull", loopback_answer(401, R"({"error":"badToken"})"));
  auto c = client();
  auto got = c.call("/pull", json::Value(json::Object{}));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->status, 401);
  EXPECT_EQ(got->body, loopback_json(R"({"error":"badToken"})"));
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/token", "/api/sync/v1/pull", "/api/token", "/api/sync/v1/pull"}));
  EXPECT_EQ(requests_[1].header("authorization"), "Bearer tok-1");
  EXPECT_EQ(requests_[3].header("authorization"), "Bearer tok-2");
}

// A 403 to the token request is taken as a device the account does not know yet. The client
// registers it, asks for the token again and then sends the call it was asked for, so the caller
// sees one successful call made of four requests.
TEST_F(LoopbackCloudTest, ARefusedTokenRegistersOnceAndAsksAgain) {
  int tokens = 0;
  routes_["/api/token"] = [&](const HttpRequest&) {
    return ++tokens == 1 ? loopback_answer(403, R"({"error":"notRegistered"})")
                         : token_answer("tok-after", clock_.now_ms() + 3'600'000);
  };
  answer("/api/devices", loopback_answer(201, R"({"id":"dev-1"})"));
  answer("/api/sync/v1/pull", loopback_answer(200, "{}"));
  auto c = client();
  ASSERT_TRUE(c.call("/pull", json::Value(json::Object{})));
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/token", "/api/devices", "/api/token", "/api/sync/v1/pull"}));
  EXPECT_EQ(requests_[3].header("authorization"), "Bearer tok-after");

  // Refused a second time after registering: signed out, and no second registration.
  tokens = 0;
  routes_["/api/token"] = [](const HttpRequest&) { return loopback_answer(403, "{}"); };
  front_->clear_log();
  // A second client is needed because the first still holds "tok-after" and would send its pull
  // without asking for a token.
  auto again = client();
  auto got = again.call("/pull", json::Value(json::Object{}));
  EXPECT_EQ(got.error(), CallError::unauthorized());
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/token", "/api/devices", "/api/token"}));
}

// The pull itself goes out in none of these rows; the count covers the token request alone. None
// of the statuses here leads to a registration or a second attempt. In the last row the body holds
// a usable token, but the 404 status keeps it from being read as one.
TEST_F(LoopbackCloudTest, NoTokenToBeHadIsSignedOut) {
  struct Case {
    const char* name;
    std::optional<std::string> session;
    HttpResponse token;
    size_t sent;
  };
  const Case cases[] = {
      {"no session", std::nullopt, loopback_answer(200, R"({"token":"t"})"), 0},
      {"401", std::string(kLoopbackSession), loopback_answer(401, "{}"), 1},
      {"no token", std::string(kLoopbackSession), loopback_answer(200, R"({"expiresAt":5})"), 1},
      {"token not text", std::string(kLoopbackSession), loopback_answer(200, R"({"token":7})"), 1},
      {"another status", std::string(kLoopbackSession), loopback_answer(404, R"({"token":"t"})"), 1},
  };
  for (const Case& k : cases) {
    answer("/api/token", k.token);
    front_->clear_log();
    auto c = client(k.session);
    auto got = c.call("/pull", json::Value(json::Object{}));
    ASSERT_FALSE(got.has_value()) << k.name;
    EXPECT_EQ(got.error(), CallError::unauthorized()) << k.name;
    EXPECT_EQ(front_->log().size(), k.sent) << k.name;
  }
}

// last_timeout_ms tells about the latest request, not the latest call. The first row sends a token
// request and then the pull, and it is the pull's limit that is compared.
TEST_F(LoopbackCloudTest, EachCallChoosesItsOwnLimitCutByTheRoundBudget) {
  answer("/api/sync/v1/pull", loopback_answer(200, "{}"));
  answer("/api/sync/v1/snapshot/info", loopback_answer(200, "{}"));
  answer("/api/sync/v1/snapshot/part/get", loopback_answer(200, "{}"));
  answer("/api/sync/v1/snapshot/upload", loopback_answer(200, "{}"));
  auto c = client();
  EXPECT_EQ(c.last_timeout_ms(), std::nullopt);
  struct Case {
    const char* name;
    std::function<bool()> run;
    int64_t timeout_ms;
  };
  const json::Value empty(json::Object{});
  // The last row forgets the token first. With one still cached nothing would be sent, and the
  // figure read would be the 120,000 ms left over from the upload.
  const Case cases[] = {
      {"call /pull", [&] { return c.call("/pull", empty).has_value(); }, 45'000},
      {"call /snapshot/info", [&] { return c.call("/snapshot/info", empty).has_value(); }, 300'000},
      {"fetch /snapshot/part/get", [&] { return c.fetch("/snapshot/part/get", empty).has_value(); }, 120'000},
      {"upload", [&] { return c.upload("/snapshot/upload", "seq=1", "bytes").has_value(); }, 120'000},
      {"token (a session call)", [&] { c.forget_token(); return fetch_cloud_token(c).has_value(); }, 45'000},
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(k.run()) << k.name;
    EXPECT_EQ(c.last_timeout_ms(), k.timeout_ms) << k.name;
  }
  // The snapshot call would choose 300,000 ms, but 300 are left in the round, so 300 is what it is
  // sent with.
  c.set_deadline(clock_.now_ms() + 300);
  ASSERT_TRUE(c.call("/snapshot/info", empty));
  EXPECT_EQ(c.last_timeout_ms(), 300);

  // A request begun when the budget is spent is not sent.
  front_->clear_log();
  // Uses up the budget exactly: the time left is 0, and a request begun at the deadline counts as
  // late, just like one begun after it. Clearing the deadline below makes the same client usable
  // again.
  clock_.advance(300);
  EXPECT_EQ(c.call("/pull", empty).error(), CallError::failed(TransferFailure::timed_out()));
  EXPECT_TRUE(front_->log().empty());
  c.set_deadline(std::nullopt);
  EXPECT_TRUE(c.call("/pull", empty));
}

// These calls move raw bytes, so a successful body is returned untouched even when it happens to
// be JSON. They also leave a 401 to the caller, unlike call(), which fetches a new token and
// repeats the request.
TEST_F(LoopbackCloudTest, UploadAndFetchSendOnceAndKeepTheirBytes) {
  HttpResponse json_bytes = loopback_answer(200, R"({"looks":"like json"})");
  answer("/api/sync/v1/snapshot/part/get", json_bytes);
  answer("/api/sync/v1/snapshot/upload", loopback_answer(401, R"({"error":"badToken"})"));
  auto c = client();
  auto fetched = c.fetch("/snapshot/part/get", loopback_json(R"({"index":0,"count":2})"));
  ASSERT_TRUE(fetched.has_value());
  EXPECT_EQ(fetched->bytes, R"({"looks":"like json"})");

  // With another status than 200 there are no bytes: the body is parsed as JSON and put in the
  // answer, so that the caller can read the error's name.
  answer("/api/sync/v1/snapshot/part/get", loopback_answer(404, R"({"error":"noSnapshot"})"));
  fetched = c.fetch("/snapshot/part/get", json::Value(json::Object{}));
  ASSERT_TRUE(fetched.has_value());
  EXPECT_FALSE(fetched->bytes.has_value());
  EXPECT_EQ(fetched->answer.status, 404);
  EXPECT_EQ(fetched->answer.body, loopback_json(R"({"error":"noSnapshot"})"));

  answer("/api/sync/v1/snapshot/part/get", loopback_answer(401, "{}"));
  fetched = c.fetch("/snapshot/part/get", json::Value(json::Object{}));
  ASSERT_TRUE(fetched.has_value());
  EXPECT_EQ(fetched->answer.status, 401);

  // Both records are emptied because the lines below index requests_ from 0. The token stays
  // cached through the 401 just before, so the upload is the one request expected here.
  front_->clear_log();
  requests_.clear();
  // The length is given because the bytes begin with a zero, at which a plain literal would end
  // and leave an empty body. The query arrives already percent-encoded and must not be encoded
  // again: "%2F" has to reach the cloud as it is.
  auto uploaded = c.upload("/snapshot/upload", "seq=4&hash=a%2Fb", std::string("\0\x01\xff", 3));
  ASSERT_TRUE(uploaded.has_value());
  EXPECT_EQ(uploaded->status, 401);
  ASSERT_EQ(paths(), std::vector<std::string>{"/api/sync/v1/snapshot/upload"});
  EXPECT_EQ(requests_[0].query, "seq=4&hash=a%2Fb");
  EXPECT_EQ(requests_[0].header("content-type"), "application/octet-stream");
  EXPECT_EQ(requests_[0].body, std::string("\0\x01\xff", 3));
}

// When an answer is lost, the cloud may already have taken the push, and the client cannot tell.
// Sending it again by itself could apply it twice, so the failure goes to the caller, who decides.
TEST_F(LoopbackCloudTest, ALostAnswerIsOfflineAndIsNotSentTwice) {
  HttpResponse cut = loopback_answer(200, R"({"accepted":3})");
  cut.cut = true;
  answer("/api/sync/v1/push", cut);
  auto c = client();
  // Fetching the token first means the push travels on a reused connection. That is the case where
  // an HTTP client is tempted to reconnect and resend, so the count of one below is tested where
  // it matters.
  ASSERT_TRUE(fetch_cloud_token(c));  // the kept connection is the one the cut ends
  auto got = c.call("/push", json::Value(json::Object{}));
  EXPECT_EQ(got.error(), CallError::failed("the answer was cut off"));
  auto p = paths();
  EXPECT_EQ(std::count(p.begin(), p.end(), "/api/sync/v1/push"), 1);

  // The next call finds a fresh connection.
  answer("/api/sync/v1/push", loopback_answer(200, R"({"accepted":3})"));
  EXPECT_TRUE(c.call("/push", json::Value(json::Object{})));

  // With the front gone no connection can be made at all, which has its own text, apart from an
  // answer that broke off halfway.
  front_->stop();
  EXPECT_EQ(c.call("/push", json::Value(json::Object{})).error(), CallError::failed("no connection"));
}

// The CA file is cleared in both clients, so the variable is the one thing that differs between
// them. It stays set while the second client is made and used, whichever of the two moments it is
// read at.
TEST_F(LoopbackCloudTest, TrustComesFromTheCaFileOrSslCertFile) {
  answer("/api/sync/v1/pull", loopback_answer(200, "{}"));
  {
    ScopedEnvVar cert_file("SSL_CERT_FILE", std::nullopt);
    CloudClientOptions o = options();
    o.ca_file.clear();
    auto untrusting = make_cloud_client(o);
    // Told apart from a connection that could not be made: no waiting mends it.
    EXPECT_EQ(untrusting.call("/pull", json::Value(json::Object{})).error(),
              CallError::failed(TransferFailure::untrusted()));
  }
  ScopedEnvVar cert_file("SSL_CERT_FILE", ca_.ca_file.string());
  CloudClientOptions o = options();
  o.ca_file.clear();
  auto trusting = make_cloud_client(o);
  EXPECT_TRUE(trusting.call("/pull", json::Value(json::Object{})));
}

// The token is handed back beside the address, not inside it, and no request goes to the live
// path: opening the channel is left to the caller.
TEST_F(LoopbackCloudTest, LiveAddressGetsATokenAndSendsNothingElse) {
  auto c = client();
  auto live = c.live_address();
  ASSERT_TRUE(live.has_value());
  EXPECT_EQ(live->address, "wss://127.0.0.1:" + std::to_string(front_->port()) + "/api/sync/v1/live");
  EXPECT_EQ(live->token, "tok-1");
  EXPECT_EQ(paths(), std::vector<std::string>{"/api/token"});
}

// A session call stands on the cookie alone, so no token is fetched and the three requests are the
// three calls. A 401 here means that the session itself is no longer accepted; there is nothing to
// renew it with, and it becomes an error instead of an answer.
TEST_F(LoopbackCloudTest, SessionCallsCarryTheCookieAndOrigin) {
  answer("/api/auth/get-session", loopback_answer(200, R"({"user":{"id":"u1"}})"));
  answer("/api/devices/dev-1", loopback_answer(200, "{}"));
  answer("/api/auth/sign-out", loopback_answer(401, "{}"));
  auto c = client();
  auto got = session_call(c, {HttpMethod::Get, "/api/auth/get-session", std::nullopt});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->body, loopback_json(R"({"user":{"id":"u1"}})"));
  ASSERT_TRUE(session_call(c, {HttpMethod::Delete, "/api/devices/dev-1", std::nullopt}));
  EXPECT_EQ(session_call(c, {HttpMethod::Post, "/api/auth/sign-out", json::Value(json::Object{})}).error(),
            CallError::unauthorized());
  ASSERT_EQ(requests_.size(), 3u);
  EXPECT_EQ(requests_[0].method, "GET");
  EXPECT_EQ(requests_[1].method, "DELETE");
  EXPECT_EQ(requests_[2].method, "POST");
  for (const HttpRequest& r : requests_) {
    EXPECT_EQ(r.header("cookie"), kLoopbackSession);
    EXPECT_EQ(r.header("origin"), front_->base());
    EXPECT_EQ(r.header("authorization"), std::nullopt);
  }
  EXPECT_EQ(requests_[2].body, "{}");

  front_->clear_log();
  auto signed_out = client(std::nullopt);
  EXPECT_EQ(session_call(signed_out, {HttpMethod::Get, "/api/auth/get-session", std::nullopt}).error(),
            CallError::unauthorized());
  EXPECT_TRUE(front_->log().empty());
}

// Two headers share the name "set-cookie", so the answer's headers must stay a list; a map by name
// would lose one of the cookies. The client does hold a session here, which shows that the cookie
// is left out on purpose and not for want of one.
TEST_F(LoopbackCloudTest, AnOriginPostKeepsTheAnswersHeadersAndSendsNoCookie) {
  routes_["/api/auth/device/token"] = [](const HttpRequest&) {
    HttpResponse out = loopback_answer(200, R"({"ok":true})");
    out.headers = {{"set-cookie", "a.session_token=one; Path=/"}, {"set-cookie", "b.session_token=two; Secure"}};
    return out;
  };
  auto c = client();
  auto got = c.origin_post("/api/auth/device/token", loopback_json(R"({"device_code":"x"})"));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->answer.status, 200);
  EXPECT_EQ(session_cookie(got->headers), "a.session_token=one; b.session_token=two");
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].header("cookie"), std::nullopt);
  EXPECT_EQ(requests_[0].header("origin"), front_->base());
}

TEST_F(LoopbackCloudTest, AnOriginPostReadsUpToItsOwnCap) {
  // The sign-in's token poll reads at most 65,536 bytes: a JSON text of exactly that size is
  // read, one byte more is too big.
  for (size_t size : {size_t{65'536}, size_t{65'537}}) {
    // The two quotes count toward the size: 65,534 letters and 2 quotes make 65,536. Parsing takes
    // the quotes off, hence the size - 2 compared below.
    std::string body = "\"" + std::string(size - 2, 'a') + "\"";
    routes_["/api/auth/cli/token"] = [body](const HttpRequest&) { return loopback_answer(400, body); };
    auto c = client();
    auto got = c.origin_post("/api/auth/cli/token", loopback_json(R"({"deviceCode":"x"})"), 65'536);
    if (size == 65'536) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->answer.status, 400);
      EXPECT_EQ(got->answer.body.as_string().size(), size - 2);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), CallError::failed("the answer was too big"));
    }
  }
}

// ---- registration ----

struct RegistrationScript {
  // The answer to the first post to the devices path.
  HttpResponse first;
  // Given when the client asks for a challenge. Left empty, the route answers 599, which the
  // client reports as a failed call, so a request the test did not plan for shows up in the
  // outcome.
  std::optional<HttpResponse> challenge;
  // The answer to later posts to the devices path, where the client sends its signed claim; 599
  // when left empty, as above.
  std::optional<HttpResponse> proof;
};

class RegistrationTest : public LoopbackCloudTest {
 protected:
  // Sets up one registration from start to end. The same path is posted to twice, first plainly
  // and then with the proof, so the handler tells the two apart by counting.
  void script(RegistrationScript s) {
    int devices = 0;
    // The counter is copied into the handler and lives on there between requests, which is why the
    // lambda is mutable. Calling script again starts from 0; a second registration under the same
    // script would get the proof answer at once.
    routes_["/api/devices"] = [s, devices](const HttpRequest&) mutable {
      return ++devices == 1 ? s.first : s.proof.value_or(loopback_answer(599, ""));
    };
    routes_["/api/devices/challenge"] = [s](const HttpRequest&) { return s.challenge.value_or(loopback_answer(599, "")); };
  }
};

// None of these first answers leads to a challenge, so one request settles each row. 500 and 401
// are failures of the call and give no outcome at all.
TEST_F(RegistrationTest, OutcomesOfTheFirstAnswer) {
  struct Case {
    const char* name;
    HttpResponse first;
    CallResult<RegistrationOutcome> expected;
  };
  // The search for "removed" minds upper and lower case: "unremovedish" holds it,
  // "deviceRemovedLater" does not. That is why "deviceRemoved" has to be matched as a whole text
  // of its own. The 400 row names the right id and is still refused, since the id counts only with
  // 200 or 201.
  const Case cases[] = {
      {"201 with this id", loopback_answer(201, R"({"id":"dev-1"})"), RegistrationOutcome::Registered},
      {"200 with this id", loopback_answer(200, R"({"id":"dev-1","name":"x"})"), RegistrationOutcome::Registered},
      {"200 with another id", loopback_answer(200, R"({"id":"dev-2"})"), RegistrationOutcome::Refused},
      {"200 without id", loopback_answer(200, "{}"), RegistrationOutcome::Refused},
      {"409 deviceRemoved", loopback_answer(409, R"({"error":"deviceRemoved"})"), RegistrationOutcome::Removed},
      {"409 removed inside a word", loopback_answer(409, R"({"error":"unremovedish"})"), RegistrationOutcome::Removed},
      {"409 capital Removed", loopback_answer(409, R"({"error":"Removed"})"), RegistrationOutcome::Refused},
      {"409 capital Removed in a longer text", loopback_answer(409, R"({"error":"deviceRemovedLater"})"),
       RegistrationOutcome::Refused},
      {"409 without error", loopback_answer(409, "{}"), RegistrationOutcome::Refused},
      {"409 error not text", loopback_answer(409, R"({"error":1})"), RegistrationOutcome::Refused},
      {"400", loopback_answer(400, R"({"id":"dev-1"})"), RegistrationOutcome::Refused},
      {"500", loopback_answer(500, ""), call_fail(CallError::failed("the cloud answered 500"))},
      {"401", loopback_answer(401, ""), call_fail(CallError::unauthorized())},
  };
  for (const Case& k : cases) {
    script({k.first, std::nullopt, std::nullopt});
    front_->clear_log();
    auto c = client();
    EXPECT_EQ(register_device(c), k.expected) << k.name;
    EXPECT_EQ(paths(), std::vector<std::string>{"/api/devices"}) << k.name;
  }
  ASSERT_FALSE(requests_.empty());
  EXPECT_EQ(requests_[0].body, R"({"id":"dev-1","kind":"desktop","name":"twk on test"})");
  EXPECT_EQ(requests_[0].header("cookie"), kLoopbackSession);
}

// Follows the proof through its three requests: the plain post is refused with 403, an empty post
// fetches the challenge, and the second post carries the id together with the challenge and its
// signature.
TEST_F(RegistrationTest, A403IsAnsweredWithASignedClaim) {
  // A challenge answer's status is not looked at, only its text.
  script({loopback_answer(403, R"({"error":"proofNeeded"})"), loopback_answer(404, R"({"challenge":"ch-42"})"),
          loopback_answer(200, R"({"id":"dev-1"})")});
  auto c = client();
  EXPECT_EQ(register_device(c), RegistrationOutcome::Registered);
  ASSERT_EQ(paths(), (std::vector<std::string>{"/api/devices", "/api/devices/challenge", "/api/devices"}));
  EXPECT_EQ(requests_[1].body, "{}");
  json::Value proof_body = loopback_json(requests_[2].body);
  EXPECT_EQ(*proof_body.find("id"), json::Value("dev-1"));
  const json::Value* proof = proof_body.find("proof");
  ASSERT_NE(proof, nullptr);
  EXPECT_EQ(*proof->find("challenge"), json::Value("ch-42"));
  auto sig = core::base64_decode_lenient(proof->find("sig")->as_string());
  ASSERT_TRUE(sig.has_value());
  // Spelled out in full instead of built with claim_text, so that a change to the prefix or to the
  // order of the parts fails here. The signature is checked against the fixture's own public key.
  const std::string claim = "tw-claim1|ch-42|dev-1";
  auto key = signer_->public_key();
  EXPECT_TRUE(core::verify_ed25519(key, platform::as_bytes(claim), *sig));
}

// Without a usable challenge there is nothing to sign, so the call fails after two requests. A 403
// to the proof is final: it is judged as refused and does not start another round, which would
// otherwise go on for as long as the cloud says no.
TEST_F(RegistrationTest, WhatEndsTheProof) {
  struct Case {
    const char* name;
    std::optional<HttpResponse> challenge;
    std::optional<HttpResponse> proof;
    CallResult<RegistrationOutcome> expected;
    size_t sent;
  };
  const Case cases[] = {
      {"no challenge", loopback_answer(200, "{}"), std::nullopt, call_fail(CallError::failed("no challenge")), 2},
      {"challenge a number", loopback_answer(200, R"({"challenge":5})"), std::nullopt,
       call_fail(CallError::failed("no challenge")), 2},
      {"challenge not JSON", loopback_answer(200, "challenge"), std::nullopt, call_fail(CallError::failed("no challenge")), 2},
      {"challenge 500", loopback_answer(500, R"({"challenge":"c"})"), std::nullopt,
       call_fail(CallError::failed("the cloud answered 500")), 2},
      {"proof 403 again", loopback_answer(200, R"({"challenge":"c"})"), loopback_answer(403, "{}"), RegistrationOutcome::Refused, 3},
      {"proof 409 removed", loopback_answer(200, R"({"challenge":"c"})"), loopback_answer(409, R"({"error":"removed"})"),
       RegistrationOutcome::Removed, 3},
  };
  for (const Case& k : cases) {
    script({loopback_answer(403, "{}"), k.challenge, k.proof});
    front_->clear_log();
    auto c = client();
    EXPECT_EQ(register_device(c), k.expected) << k.name;
    EXPECT_EQ(front_->log().size(), k.sent) << k.name;
  }
}

// The challenge is fetched before the missing signer is noticed, hence two requests. The scripted
// third answer would have registered the device, so the refused outcome shows that no unsigned
// proof was sent.
TEST_F(RegistrationTest, ASignerThatCannotSignIsRefusedWithoutAProof) {
  script({loopback_answer(403, "{}"), loopback_answer(200, R"({"challenge":"c"})"), loopback_answer(200, R"({"id":"dev-1"})")});
  CloudClientOptions o = options();
  o.signer = nullptr;
  auto c = make_cloud_client(o);
  EXPECT_EQ(register_device(c), RegistrationOutcome::Refused);
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/devices", "/api/devices/challenge"}));
}

// The route would accept the device, so the error can come only from the missing session, found
// before anything is sent.
TEST_F(RegistrationTest, NoSessionSendsNothing) {
  script({loopback_answer(201, R"({"id":"dev-1"})"), std::nullopt, std::nullopt});
  auto c = client(std::nullopt);
  EXPECT_EQ(register_device(c), call_fail(CallError::unauthorized()));
  EXPECT_TRUE(front_->log().empty());
}

// The member wraps the free function and turns its outcomes into what CloudApi reports: registered
// is true, removed is false, and refused becomes the unauthorized error. The token is dropped in
// all three cases, because one fetched before says nothing about how the device stands now.
TEST_F(RegistrationTest, TheApiOperationForgetsTheTokenAndReportsRemovedAsFalse) {
  answer("/api/sync/v1/pull", loopback_answer(200, "{}"));
  struct Case {
    HttpResponse first;
    CallResult<bool> expected;
  };
  const Case cases[] = {
      {loopback_answer(201, R"({"id":"dev-1"})"), true},
      {loopback_answer(409, R"({"error":"deviceRemoved"})"), false},
      {loopback_answer(200, R"({"id":"dev-9"})"), call_fail(CallError::unauthorized())},
  };
  for (const Case& k : cases) {
    script({k.first, std::nullopt, std::nullopt});
    auto c = client();
    // Fills the token cache first; without a token to lose, the token request expected after the
    // registration would prove nothing.
    ASSERT_TRUE(c.call("/pull", json::Value(json::Object{})));
    front_->clear_log();
    EXPECT_EQ(c.register_device(), k.expected);
    ASSERT_TRUE(c.call("/pull", json::Value(json::Object{})));
    EXPECT_EQ(paths(), (std::vector<std::string>{"/api/devices", "/api/token", "/api/sync/v1/pull"}));
  }
}

// Carries each outcome through both conversions, from registration_refusal to the engine's error,
// since the advice differs: a removed device must sign out and come back as a new one, a refused
// one needs a place freed first.
TEST_F(RegistrationTest, TheJoinWordsARemovedOrRefusedDevice) {
  struct Case {
    HttpResponse first;
    std::optional<std::pair<std::string, std::string>> words;
  };
  const Case cases[] = {
      {loopback_answer(201, R"({"id":"dev-1"})"), std::nullopt},
      {loopback_answer(409, R"({"error":"deviceRemoved"})"),
       std::pair<std::string, std::string>{"Your account removed this computer.",
                                           "Run `twk logout`, then `twk login` to add it as a new device."}},
      {loopback_answer(200, R"({"id":"dev-2"})"),
       std::pair<std::string, std::string>{"The cloud did not take this computer as a device.",
                                           "Sign one device out in Settings → Devices, then run `twk login` again."}},
  };
  for (const Case& k : cases) {
    script({k.first, std::nullopt, std::nullopt});
    auto c = client();
    auto outcome = register_device(c);
    ASSERT_TRUE(outcome.has_value());
    auto refusal = registration_refusal(*outcome);
    ASSERT_EQ(refusal.has_value(), k.words.has_value());
    // A registered device has no refusal to open, so its row ends here.
    if (!refusal) continue;
    EngineError error = engine_error_from_cloud(*refusal);
    EXPECT_EQ(error.code, ErrorCode::Refused);
    EXPECT_EQ(error.message, k.words->first);
    EXPECT_EQ(error.fix, k.words->second);
  }
}

}  // namespace
}  // namespace tw::sync_client
