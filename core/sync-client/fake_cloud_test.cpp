// The loopback fake cloud is a test double: these tests check what other tests stand on, that
// it speaks the API as the client reads it (the client's own readers read its answers), that its
// account side admits and refuses as the cloud does, and that injected faults do what they say.
#include "core/testing/fake_cloud/fake_cloud.h"

#include <gtest/gtest.h>

#include "core/json/tree.h"
#include "core/json/write.h"
#include "core/sync-client/api_records.h"
#include "core/sync-client/snapshot_download.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/sync/line_hash.h"
#include "core/tarnwick-core/sync/signer.h"
#include "core/testing/fake_cloud/direct_api.h"
#include "core/testing/test_clock.h"
#include "core/testing/fake_cloud/scripted_browser.h"
#include "core/testing/temp_dir.h"

namespace tw::testing {
namespace {

namespace sc = tw::sync_client;

// Text that does not parse, such as an empty body, gives a default value. The member readers then
// find nothing in it, and the tests turn that into an empty string that fails their comparison.
json::Value fake_test_parsed(std::string_view text) {
  auto tree = json::Tree::parse(text);
  return tree ? tree->to_value(tree->root()) : json::Value();
}

core::Ed25519Signer fake_test_signer() {
  auto s = core::Ed25519Signer::generate();
  EXPECT_TRUE(s.has_value());
  return std::move(*s);
}

// Base64 is the form in which a device list entry holds its key, so the result can go straight
// into listed_entry.
std::string signer_key_text(const core::sync::DeviceSigner& signer) {
  auto key = signer.public_key();
  return core::base64_encode(key);
}

// The hash is the digit of i repeated 64 times, so entry 1 gets 64 ones. This works for i from 0
// to 9. The previous hash is all zeros whatever i is, so the entries do not form a real chain.
core::sync::DeviceEntry listed_entry(uint64_t i, std::string device, std::string key) {
  core::sync::DeviceEntry e;
  e.i = i;
  e.prev = std::string(64, '0');
  e.hash = std::string(64, static_cast<char>('0' + i));
  e.device = std::move(device);
  e.key = std::move(key);
  e.by = "d1";
  e.at = 1'000;
  e.sig = "c2ln";
  return e;
}

core::sync::PullRequest pull_of(std::string device) {
  core::sync::PullRequest r;
  r.base = "B1";
  r.device = std::move(device);
  r.limit = 500;
  return r;
}

json::Value pull_body(std::string device) {
  return fake_test_parsed(core::sync::write_pull_request_json(pull_of(std::move(device))));
}

// Number 1 must follow the genesis hash of the same base and device, so both are fixed here to
// match the batch that push_body builds around the line.
core::sync::Line first_line_of(std::string device) {
  core::sync::Line l;
  l.device = device;
  l.n = 1;
  l.prev = core::sync::genesis_hash("B1", device);
  l.hash = std::string(64, 'a');
  l.sig = "c2ln";
  l.body = "{}";
  return l;
}

// The device goes into the batch and into its line, so the two agree. Calling this again for the
// same device gives the same body.
json::Value push_body(std::string device) {
  core::sync::PushBatch b{"B1", device, {first_line_of(device)}};
  return fake_test_parsed(core::sync::write_push_batch_json(b));
}

// Members are built in the order written, and the api needs the cloud, session, signer and clock
// before it. It holds pointers into the fixture, so the fixture has to stay where it is. No device
// list is set; a test that needs a listed key adds it.
struct DirectFixture {
  TestClock clock;
  FakeCloud cloud{clock};
  core::Ed25519Signer signer = fake_test_signer();
  std::string session = cloud.add_session();
  DirectApi api{cloud, DirectApiOptions{"d1", "twk on test", session, &signer, &clock}};
};

TEST(FakeCloudDirect, ProvesTheKeyThenServesThePullAsTheClientReadsIt) {
  DirectFixture f;
  auto answer = f.api.call("/pull", pull_body("d1"));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200);
  auto pulled = sc::read_pull_response(answer->body);
  ASSERT_TRUE(pulled.has_value());
  EXPECT_TRUE(pulled->ok);
  // A token is asked for first and refused, as d1 is unknown. Registering without a proof leads to
  // a challenge, registering with one succeeds, and the second token request serves the pull.
  EXPECT_EQ(f.cloud.paths(), (std::vector<std::string>{"/api/token", "/api/devices", "/api/devices/challenge",
                                                       "/api/devices", "/api/token", "/api/sync/v1/pull"}));
  EXPECT_TRUE(f.cloud.device_registered("d1"));
  // The token serves the next call too.
  ASSERT_TRUE(f.api.call("/pull", pull_body("d1")).has_value());
  // Two requests were made but one token was issued, since the first request came before
  // registration. The second pull adds to neither count.
  EXPECT_EQ(f.cloud.count("/api/token"), 2u);
  EXPECT_EQ(f.cloud.tokens_issued(), 1u);
}

TEST(FakeCloudDirect, AProofChecksAgainstTheKeyTheAccountHolds) {
  // Both cases list d1 and differ in whose key stands beside it, so the key alone decides the
  // outcome.
  struct Case {
    const char* name;
    bool list_own_key;  // else another device's key stands in the list for d1
    bool registered;
  };
  for (const Case& c : {Case{"own key", true, true}, Case{"another key", false, false}}) {
    DirectFixture f;
    core::Ed25519Signer other = fake_test_signer();
    // The list has to be in place before the device registers, as that is the moment the proof is
    // checked.
    f.cloud.box().set_device_list({listed_entry(1, "d1", signer_key_text(c.list_own_key ? f.signer : other))});
    auto got = f.api.register_device();
    if (c.registered) {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_TRUE(*got) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      // A proof that does not match is an error, unlike the plain false a removed device gets from
      // the same method.
      EXPECT_EQ(got.error(), sc::CallError::unauthorized()) << c.name;
    }
    EXPECT_EQ(f.cloud.device_registered("d1"), c.registered) << c.name;
  }
}

TEST(FakeCloudDirect, AChallengeProvesOnce) {
  TestClock clock;
  FakeCloud cloud{clock};
  std::string session = cloud.add_session();
  // Speaks to handle() directly, without the api, so the test can keep one challenge and use it
  // twice. An answer without a challenge gives an empty string, which is caught below.
  auto challenge_of = [&] {
    HttpRequest r{"POST", "/api/devices/challenge", "", {{"cookie", session}}, "{}"};
    return sc::text_member(fake_test_parsed(cloud.handle(r).body), "challenge").value_or("");
  };
  std::string challenge = challenge_of();
  ASSERT_FALSE(challenge.empty());
  // These 64 bytes are not made by signing the challenge. The account lists no key for d1, and the
  // first registration still gets 201, so what decides the second one is the spent challenge.
  std::string sig = core::base64_encode(std::vector<uint8_t>(64, 1));
  auto registering = [&](std::string id) {
    sc::DeviceRegistration reg{id, "n", sc::DeviceProof{challenge, sig}};
    HttpRequest r{"POST", "/api/devices", "", {{"cookie", session}},
                  json::to_text(sc::device_registration_to_value(reg))};
    return cloud.handle(r).status;
  };
  // The same challenge goes with both ids. The first registration uses it up, so the second is
  // refused with 403 although its device is new.
  EXPECT_EQ(registering("d1"), 201);
  EXPECT_EQ(registering("d2"), 403);
}

TEST(FakeCloudDirect, InjectedFaultsReachTheCallerAsTheTransportReportsThem) {
  struct Case {
    const char* name;
    PathFault fault;
    std::optional<sc::CallError> error;
    // Tells a fault that answers in place of the box (0) from one that spoils the answer after the
    // box has done its work (1).
    uint64_t pulls_taken;  // the box handled the pull
    int64_t slept_ms;
  };
  // A delay of 50'000 ms outlasts the request's time-out, so the clock moves by 45'000 and the
  // call fails although the pull was taken. A delay of 1'000 ms stays within it and is slept in
  // full. A replacing status never reaches the box.
  const Case cases[] = {
      {"status", PathFault{503, "{}", 0, false, 1}, sc::CallError::failed("the cloud answered 503"), 0, 0},
      {"rate", PathFault{429, "", 0, false, 1}, sc::CallError::rate_limited(), 0, 0},
      {"cut after storing", PathFault{std::nullopt, "", 0, true, 1}, sc::CallError::failed("the answer was cut off"), 1, 0},
      {"late past the time-out", PathFault{std::nullopt, "", 50'000, false, 1},
       sc::CallError::failed(sc::TransferFailure::timed_out()), 1, 45'000},
      {"late within it", PathFault{std::nullopt, "", 1'000, false, 1}, std::nullopt, 1, 1'000},
  };
  for (const Case& c : cases) {
    DirectFixture f;
    // Registering first means the faulted call starts from a device the account already knows.
    ASSERT_TRUE(f.api.register_device().has_value());
    f.cloud.inject_fault(sync_path("/pull"), c.fault);
    // The difference from this reading leaves out anything slept while registering.
    int64_t before = f.clock.slept_ms();
    auto got = f.api.call("/pull", pull_body("d1"));
    if (c.error) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(got->status, 200) << c.name;
    }
    EXPECT_EQ(f.cloud.box().pulls(), c.pulls_taken) << c.name;
    EXPECT_EQ(f.clock.slept_ms() - before, c.slept_ms) << c.name;
    // A fault meets as many requests as it was given.
    ASSERT_TRUE(f.api.call("/pull", pull_body("d1")).has_value()) << c.name;
  }
}

TEST(FakeCloudDirect, ARoundsBudgetCutsEachRequestsTimeOut) {
  struct Case {
    const char* name;
    // Zero stands for a deadline that has already come when the call starts.
    int64_t budget_ms;  // from now
    int64_t delay_ms;
    bool answered;
    int64_t slept_ms;
    size_t pulls_sent;
  };
  // The time slept is the smaller of budget and delay: 100 of 300 when the answer is in time, 300
  // of 500 when it is not. With nothing left, the call fails as a time-out before a request is
  // sent.
  const Case cases[] = {
      {"within the budget", 300, 100, true, 100, 1},
      {"slower than the budget", 300, 500, false, 300, 1},
      {"budget spent before sending", 0, 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    DirectFixture f;
    // The first pull registers the device and fetches its token before the budget is set, so the
    // measured call has a single request to make. Clearing the log lets the count below start from
    // zero.
    ASSERT_TRUE(f.api.call("/pull", pull_body("d1")).has_value()) << c.name;
    f.cloud.clear_log();
    if (c.delay_ms > 0) f.cloud.inject_fault(sync_path("/pull"), PathFault{std::nullopt, "", c.delay_ms, false, 1});
    // The deadline is a point on the test clock, not a length of time, so the budget is added to
    // now.
    f.api.set_deadline(f.clock.now_ms() + c.budget_ms);
    int64_t before = f.clock.slept_ms();
    auto got = f.api.call("/pull", pull_body("d1"));
    EXPECT_EQ(got.has_value(), c.answered) << c.name;
    if (!got) {
      EXPECT_EQ(got.error(), sc::CallError::failed(sc::TransferFailure::timed_out())) << c.name;
    }
    EXPECT_EQ(f.clock.slept_ms() - before, c.slept_ms) << c.name;
    EXPECT_EQ(f.cloud.count(sync_path("/pull")), c.pulls_sent) << c.name;
  }
}

TEST(FakeCloudDirect, AFaultForSeveralRequestsMeetsThatMany) {
  DirectFixture f;
  // The last field is the number of requests the fault meets. Two pushes get the 500, and the
  // third goes through to the box and stores the line.
  f.cloud.inject_fault(sync_path("/push"), PathFault{500, "", 0, false, 2});
  EXPECT_FALSE(f.api.call("/push", push_body("d1")).has_value());
  EXPECT_FALSE(f.api.call("/push", push_body("d1")).has_value());
  auto third = f.api.call("/push", push_body("d1"));
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->status, 200);
  EXPECT_EQ(f.cloud.box().chain("d1").size(), 1u);
}

TEST(FakeCloudDirect, ATokenPastItsTimeIsRefusedAndFetchedAgain) {
  DirectFixture f;
  ASSERT_TRUE(f.api.call("/pull", pull_body("d1")).has_value());
  // The api still holds its token and does not know that it has lapsed. It finds out from the
  // refused pull, fetches another token and repeats the pull, which is the order the path list
  // shows.
  f.cloud.expire_tokens();
  f.cloud.clear_log();
  auto again = f.api.call("/pull", pull_body("d1"));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(f.cloud.paths(), (std::vector<std::string>{"/api/sync/v1/pull", "/api/token", "/api/sync/v1/pull"}));

  // The cloud reads the token's expiry on its clock.
  TestClock clock;
  // A life of one second lets the test stand on both sides of the expiry, and calling handle()
  // directly keeps a client from fetching a new token by itself.
  FakeCloud cloud{clock, FakeCloudOptions{.token_life_ms = 1'000}};
  std::string session = cloud.add_session();
  // Puts the device on the account without a proof, so the token request that follows succeeds at
  // once.
  cloud.add_device("d1", "a2V5");
  auto token_answer = cloud.handle(HttpRequest{"POST", "/api/token", "", {{"cookie", session}}, "{\"device\":\"d1\"}"});
  ASSERT_EQ(token_answer.status, 200);
  std::string token = sc::text_member(fake_test_parsed(token_answer.body), "token").value_or("");
  HttpRequest pull{"POST", sync_path("/pull"), "", {{"authorization", "Bearer " + token}},
                   core::sync::write_pull_request_json(pull_of("d1"))};
  // The token is good while less than its life has passed: at 999 ms the pull gets 200, and at
  // exactly 1'000 ms the same request gets 401.
  clock.advance(999);
  EXPECT_EQ(cloud.handle(pull).status, 200);
  clock.advance(1);
  EXPECT_EQ(cloud.handle(pull).status, 401);
}

TEST(FakeCloudDirect, ARemovedDeviceIsToldSoAndCannotRegisterAgain) {
  DirectFixture f;
  ASSERT_TRUE(f.api.call("/pull", pull_body("d1")).has_value());
  f.cloud.remove_device("d1");
  auto refused = f.api.call("/pull", pull_body("d1"));
  // The refusal comes back as an answer with its status and body, not as a call error, so the
  // caller can read the reason from it.
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(sc::text_member(refused->body, "error"), "deviceRemoved");
  auto again = f.api.register_device();
  // The call itself succeeds and its value is false. A caller has to look at both, since an error
  // here would mean something else went wrong.
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(*again);
}

TEST(FakeCloudDirect, ASnapshotDownloadsInThePartsTheInfoDescribes) {
  TestClock clock;
  // Ten bytes in parts of four make three parts, of 4, 4 and 2 bytes. With two parts a call, the
  // download asks for parts 0 and 1, then for part 2 alone.
  FakeCloud cloud{clock, FakeCloudOptions{.snapshot_part_bytes = 4, .snapshot_call_parts = 2}};
  core::Ed25519Signer signer = fake_test_signer();
  cloud.box().set_device_list({listed_entry(1, "d1", signer_key_text(signer))});
  DirectApi api{cloud, DirectApiOptions{"d1", "n", cloud.add_session(), &signer, &clock}};
  core::sync::SnapshotUpload up{"B1", "d1", "0123456789", std::string(64, 'b'), "c2ln", 0};
  // The upload goes through the API in the client's own form, which also registers the device. The
  // log is cleared afterwards so that it holds the download's requests alone.
  auto put = api.call("/snapshot", fake_test_parsed(json::to_text(sc::snapshot_upload_to_value(up))));
  ASSERT_TRUE(put.has_value());
  ASSERT_EQ(put->status, 200);
  cloud.clear_log();
  auto copy = sc::download_snapshot(api, "B1", "d1");
  ASSERT_TRUE(copy.has_value());
  ASSERT_TRUE(copy->has_value());
  EXPECT_EQ(**copy, up);
  std::vector<std::string> parts;
  for (const auto& r : cloud.requests())
    if (r.path == sync_path("/snapshot/part/get")) {
      json::Value b = fake_test_parsed(r.body);
      // Each entry reads as first part, plus sign, number of parts, so "2+1" is one part starting
      // at number 2.
      parts.push_back(std::to_string(*sc::uint_member(b, "part")) + "+" + std::to_string(*sc::uint_member(b, "count")));
    }
  EXPECT_EQ(parts, (std::vector<std::string>{"0+2", "2+1"}));
}

TEST(FakeCloudDirect, PairingPassesTheHelloAndTheRevealInTheClientsForms) {
  TestClock clock;
  FakeCloud cloud{clock};
  core::Ed25519Signer signer = fake_test_signer();
  cloud.box().set_device_list({listed_entry(1, "d1", signer_key_text(signer))});
  // The joiner is d2, which is not on the device list. The list holds d1, the device that answers
  // it.
  DirectApi joiner{cloud, DirectApiOptions{"d2", "n", cloud.add_session(), &signer, &clock}};
  auto asked = joiner.call("/pair/request", sc::pair_request_body("d2", "c0ffee"));
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->status, 200);
  // The commit is kept under the asking device's id and must come out exactly as it was sent.
  EXPECT_EQ(cloud.box().pair_commit("d2"), "c0ffee");
  core::sync::PairHello hello{"B1", "anchor", 1, "headhash", "d1", "a2V5", "bm9uY2U="};
  // Stands in for the listed device's side, so that the joiner's next poll has a hello to find.
  EXPECT_EQ(cloud.post_pair_hello("d2", hello), std::nullopt);
  auto pending = joiner.call("/pair/pending", sc::pair_pending_body("d2"));
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(sc::pair_pending_answer(pending->body), (sc::PairPending{true, hello}));
  core::sync::PairReveal reveal{"d2", "a2V5Mg==", "bm9uY2Uy"};
  // The reveal is addressed to d1 while its content names d2. The fake files it under the
  // addressee, which is where d1 would look for it.
  auto revealed = joiner.call("/pair/reveal", sc::pair_reveal_body("d1", reveal));
  ASSERT_TRUE(revealed.has_value());
  EXPECT_EQ(revealed->status, 200);
  EXPECT_EQ(cloud.box().reveals_for("d1"), (std::vector<core::sync::PairReveal>{reveal}));
  // A device already on the list is told so.
  DirectApi member{cloud, DirectApiOptions{"d1", "n", cloud.add_session(), &signer, &clock}};
  auto listed = member.call("/pair/request", sc::pair_request_body("d1", "c0ffee"));
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->status, 409);
  EXPECT_EQ(sc::text_member(listed->body, "error"), "alreadyListed");
}

// ---- The browser sign-in ----

HttpRequest origin_post(const FakeCloud& cloud, std::string path, std::string body) {
  // The sign-in start is refused with 403 when it has no origin header, so the helper adds the
  // cloud's own address.
  return HttpRequest{"POST", std::move(path), "", {{"origin", cloud.base_address()}}, std::move(body)};
}

// The two codes have separate uses: the client polls with the device code, while the user code is
// what a person approves or denies in the browser.
struct StartedSignIn {
  std::string device_code;
  std::string user_code;
  std::string url;
};

// Takes the next user code from the fake. Members missing from the answer become empty strings, so
// a wrong answer shows in the test that uses them.
StartedSignIn start_sign_in(FakeCloud& cloud) {
  HttpResponse r = cloud.handle(origin_post(cloud, "/api/auth/cli/start", "{\"name\":\"twk on test\"}"));
  EXPECT_EQ(r.status, 200);
  json::Value b = fake_test_parsed(r.body);
  return {sc::text_member(b, "deviceCode").value_or(""), sc::text_member(b, "userCode").value_or(""),
          sc::text_member(b, "url").value_or("")};
}

// An answer without a code, a successful one included, gives an empty string.
std::string poll_code_of(const HttpResponse& r) {
  return sc::text_member(fake_test_parsed(r.body), "code").value_or("");
}

TEST(FakeCloudSignIn, ADeviceCodeWaitsUntilApprovedAndThenHandsOutAWorkingSessionOnce) {
  TestClock clock;
  FakeCloud cloud{clock};
  StartedSignIn s = start_sign_in(cloud);
  EXPECT_EQ(s.user_code, "ABCD-EFGH");
  EXPECT_EQ(s.url, cloud.base_address() + "/link-cli?code=ABCD-EFGH");
  EXPECT_EQ(s.device_code.size(), 43u);
  // The same request is sent at every stage below, and the state of the sign-in on the fake's side
  // is what changes its answer.
  HttpRequest poll = origin_post(cloud, "/api/auth/cli/token", "{\"deviceCode\":\"" + s.device_code + "\"}");
  EXPECT_EQ(poll_code_of(cloud.handle(poll)), "authorization_pending");
  // Queued answers are used up one poll at a time and in order. The text "429" comes out as an
  // HTTP status, while "slow_down" comes out as a code in the body.
  cloud.queue_poll_answers({"slow_down", "429"});
  EXPECT_EQ(poll_code_of(cloud.handle(poll)), "slow_down");
  EXPECT_EQ(cloud.handle(poll).status, 429);
  cloud.set_session_cookies_per_sign_in(2);
  ASSERT_TRUE(cloud.approve_user_code("ABCD-EFGH"));
  HttpResponse signed_in = cloud.handle(poll);
  ASSERT_EQ(signed_in.status, 200);
  std::vector<std::string> cookies;
  for (const auto& [k, v] : signed_in.headers)
    if (k == "set-cookie") cookies.push_back(v.substr(0, v.find(';')));
  // Two session cookies were asked for and three cookies are set. The first two, joined below, are
  // enough to be recognised as the session.
  ASSERT_EQ(cookies.size(), 3u);
  std::string session = cookies[0] + "; " + cookies[1];
  HttpResponse user = cloud.handle(HttpRequest{"GET", "/api/auth/get-session", "", {{"cookie", session}}, ""});
  EXPECT_EQ(user.status, 200);
  EXPECT_TRUE(fake_test_parsed(user.body).find("user") != nullptr);
  // The session was handed out by the poll before, so the device code is spent and now reads as
  // expired.
  EXPECT_EQ(poll_code_of(cloud.handle(poll)), "expired_token");
  EXPECT_EQ(cloud.handle(HttpRequest{"POST", "/api/auth/sign-out", "", {{"cookie", session}}, "{}"}).status, 200);
  // The same cookies worked a moment ago, so the 401 comes from the sign-out.
  EXPECT_EQ(cloud.handle(HttpRequest{"GET", "/api/auth/get-session", "", {{"cookie", session}}, ""}).status, 401);
}

TEST(FakeCloudSignIn, DeniedExpiredAndForeignRequestsEndAsTheCloudSays) {
  TestClock clock;
  // Each start takes the next user code, so the denied sign-in and the late one can be told apart.
  FakeCloud cloud{clock, FakeCloudOptions{.sign_in_expires_s = 600, .user_codes = {"ABCD-EFGH", "QRST-UVWX"}}};
  StartedSignIn denied = start_sign_in(cloud);
  ASSERT_TRUE(cloud.deny_user_code(denied.user_code));
  // A denial is final: the same code can no longer be approved.
  EXPECT_FALSE(cloud.approve_user_code(denied.user_code));
  EXPECT_EQ(poll_code_of(cloud.handle(origin_post(cloud, "/api/auth/cli/token",
                                                  "{\"deviceCode\":\"" + denied.device_code + "\"}"))),
            "access_denied");
  StartedSignIn late = start_sign_in(cloud);
  EXPECT_EQ(late.user_code, "QRST-UVWX");
  // 600 seconds are 600'000 ms, and a sign-in is over at that very moment, not one millisecond
  // later. Approval fails and the poll says so.
  clock.advance(600'000);
  EXPECT_FALSE(cloud.approve_user_code(late.user_code));
  EXPECT_EQ(poll_code_of(cloud.handle(origin_post(cloud, "/api/auth/cli/token",
                                                  "{\"deviceCode\":\"" + late.device_code + "\"}"))),
            "expired_token");
  HttpRequest no_origin{"POST", "/api/auth/cli/start", "", {}, "{\"name\":\"x\"}"};
  EXPECT_EQ(cloud.handle(no_origin).status, 403);
  // The start refused for its missing origin has not added a third code.
  EXPECT_EQ(cloud.user_codes().size(), 2u);
}

TEST(FakeCloudSignIn, AnIntervalOrLifeSetToNoneIsLeftOutOfTheAnswers) {
  TestClock clock;
  // Both options are left without a value, which must remove the members from the answers instead
  // of writing a zero or a null.
  FakeCloud cloud{clock, FakeCloudOptions{.sign_in_interval_s = std::nullopt, .sign_in_expires_s = std::nullopt}};
  HttpResponse start = cloud.handle(origin_post(cloud, "/api/auth/cli/start", "{\"name\":\"n\"}"));
  json::Value b = fake_test_parsed(start.body);
  EXPECT_EQ(b.find("interval"), nullptr);
  EXPECT_EQ(b.find("expiresIn"), nullptr);
  std::string poll = "{\"deviceCode\":\"" + sc::text_member(b, "deviceCode").value_or("") + "\"}";
  json::Value waiting = fake_test_parsed(cloud.handle(origin_post(cloud, "/api/auth/cli/token", poll)).body);
  EXPECT_EQ(sc::text_member(waiting, "code"), "authorization_pending");
  // The waiting answer can carry an interval as well, so it is checked apart from the start
  // answer.
  EXPECT_EQ(waiting.find("interval"), nullptr);
  // Such a code lives the 600 seconds a client assumes.
  clock.advance(599'999);
  // One millisecond short of the 600 seconds the code is still waiting, and the next millisecond
  // ends it.
  EXPECT_EQ(poll_code_of(cloud.handle(origin_post(cloud, "/api/auth/cli/token", poll))), "authorization_pending");
  clock.advance(1);
  EXPECT_EQ(poll_code_of(cloud.handle(origin_post(cloud, "/api/auth/cli/token", poll))), "expired_token");
}

TEST(FakeCloudHttps, TheBrowserReadsTheLinkFromThePromptAndChoosesOnThePage) {
  // A new cloud is served for each choice, so the two decisions never meet the same user code on
  // one account.
  for (BrowserChoice choice : {BrowserChoice::Approve, BrowserChoice::Deny}) {
    TempDir dir;
    TestClock clock;
    FakeCloud cloud{clock};
    auto base = cloud.serve(dir.path());
    ASSERT_TRUE(base.has_value()) << base.error();
    EXPECT_TRUE(base->starts_with("https://127.0.0.1:"));
    StartedSignIn s = start_sign_in(cloud);
    // The browser is given the CA file of this very cloud, since it opens the link over HTTPS.
    ScriptedBrowser browser(cloud.ca_file(), choice);
    std::string prompt = "twk: sign in to Tarnwick in your browser (open this link on any device):\n  " + s.url +
                         "\n     Type this code there:  " + s.user_code + "\n";
    // The prompt arrives in pieces; the browser acts once the link's line is whole.
    browser.read(prompt.substr(0, 70));
    EXPECT_FALSE(browser.outcome().has_value());
    browser.read(prompt.substr(70));
    // Three layers are checked in turn: that the browser has acted, that its action succeeded, and
    // what the cloud now holds.
    ASSERT_TRUE(browser.outcome().has_value());
    ASSERT_TRUE(browser.outcome()->has_value()) << browser.outcome()->error();
    EXPECT_EQ(browser.link(), s.url);
    EXPECT_NE(browser.page().find("ABCD-EFGH"), std::string::npos);
    EXPECT_EQ(cloud.sign_in_state(s.user_code),
              choice == BrowserChoice::Approve ? SignInState::Approved : SignInState::Denied);
    cloud.stop();
  }
}

TEST(FakeCloudHttps, LinkInTextTakesOnlyALinkPage) {
  // The first address is https but not a link page, so it is passed over. The result ends at the
  // line break and does not include it.
  EXPECT_EQ(link_in_text("open https://a.example/x then\n  https://127.0.0.1:9/link-cli?code=ABCD-EFGH\n"),
            "https://127.0.0.1:9/link-cli?code=ABCD-EFGH");
  // The same link page over plain http is not taken.
  EXPECT_EQ(link_in_text("http://127.0.0.1:9/link-cli?code=ABCD-EFGH"), std::nullopt);
}

}  // namespace
}  // namespace tw::testing
