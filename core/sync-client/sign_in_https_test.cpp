// The sign-in and the leave over real HTTPS to the loopback fake cloud: the person plays their
// part through the scripted browser on the fake's link page, and the fake's request log shows
// what went out.
#include <gtest/gtest.h>

#include "core/json/tree.h"
#include "core/platform/secret_store.h"
#include "core/sync-client/cloud_client.h"
#include "core/sync-client/endpoints.h"
#include "core/sync-client/leave.h"
#include "core/sync-client/sign_in.h"
#include "core/tarnwick-core/sync/apply/box_account_test_support.h"
#include "core/testing/test_clock.h"
#include "core/testing/fake_cloud/fake_cloud.h"
#include "core/testing/fake_cloud/scripted_browser.h"
#include "core/testing/temp_dir.h"

namespace tw::sync_client {
namespace {

// Both the device id the client sends and the key for the account fixture's engine and signer, so
// the registration checks look for the same device.
constexpr std::string_view kHttpsDevice = "dev-a";

// Runs the real client against a fake cloud served from a temporary directory. Cloud and client
// share one test clock, so the waits between polls can be measured exactly. The sink that receives
// the sign-in's lines also drives the scripted person.
class SignInOverHttpsTest : public core::sync_test::BoxAccountTest {
 protected:
  // The base address is known only once the fake is serving, so clients have to be made after
  // this.
  void SetUp() override {
    auto served = cloud_.serve(dir_.path());
    ASSERT_TRUE(served) << served.error();
    base_ = *served;
  }
  CloudClient make_client(std::string base, std::optional<std::string> session = std::nullopt,
                          const core::sync::DeviceSigner* signer = nullptr) {
    CloudClientOptions o;
    o.base = std::move(base);
    o.device_id = std::string(kHttpsDevice);
    o.device_name = "twk on testbox";
    o.session = std::move(session);
    o.signer = signer;
    o.clock = &clock_;
    // The client needs the fake's own authority file to verify the certificate it is served.
    o.ca_file = cloud_.ca_file().string();
    return make_cloud_client(std::move(o));
  }
  // Signs in with a join that only counts its calls and gives the user back, so these tests end
  // where the real join would begin.
  Result<json::Value> sign_in(CloudClient& client, testing::BrowserChoice choice) {
    browser_.emplace(cloud_.ca_file(), choice);
    ClientSessionLink link(client);
    SignInOptions options;
    // No open callback is set, so open_browser is used; this flag keeps it from starting a real
    // browser on the test machine.
    options.no_browser = true;
    // The scripted browser learns the link from the shown text, as a person would. The prompt
    // comes before the polling, so an approval is already in place at the first poll.
    options.err = [this](std::string_view text) {
      shown_ += text;
      browser_->read(text);
    };
    options.join = [this](const json::Value& user) -> Result<json::Value> {
      ++joins_;
      return user;
    };
    return browser_sign_in(link, store_, options);
  }
  // A failed read and an absent item both come out as none here.
  std::optional<std::string> stored() {
    auto r = store_.read(kCredentialService, kCloudSessionItem);
    return r ? *r : std::nullopt;
  }
  size_t sent(std::string_view path) const { return cloud_.count(path); }

  // The order of these members matters: cloud_ is built from clock_ and store_ from dir_, so each
  // must come after what it uses.
  testing::TempDir dir_;
  testing::TestClock clock_;
  testing::FakeCloud cloud_{clock_};
  std::string base_;
  platform::SecretStore store_{dir_.path() / "credentials"};
  std::optional<testing::ScriptedBrowser> browser_;
  std::string shown_;
  int joins_ = 0;
};

TEST_F(SignInOverHttpsTest, ThePersonApprovesOnTheLinkPage) {
  // Two cookies make the sign-in join them into one text, which the check for "; " below relies
  // on.
  cloud_.set_session_cookies_per_sign_in(2);
  CloudClient client = make_client(base_);
  Result<json::Value> r = sign_in(client, testing::BrowserChoice::Approve);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(shown_, "twk: sign in to Tarnwick in your browser (open this link on any device):\n  " + base_ +
                        "/link-cli?code=ABCD-EFGH\n     Type this code there:  ABCD-EFGH\n"
                        "     Then click Approve. Waiting\u2026\n");
  // The browser must have acted at all before its result can be looked at, so this check stops the
  // test first.
  ASSERT_TRUE(browser_->outcome());
  EXPECT_TRUE(browser_->outcome()->has_value());
  // Both cookies are kept as one text; the client holds it and the cloud knows it.
  std::optional<std::string> session = stored();
  ASSERT_TRUE(session);
  EXPECT_NE(session->find("; "), std::string::npos);
  EXPECT_EQ(client.current_session(), session);
  EXPECT_EQ(sent(kCliTokenPath), 1u);
  EXPECT_EQ(joins_, 1);
  EXPECT_EQ(cloud_.sign_in_state("ABCD-EFGH"), testing::SignInState::Taken);
}

TEST_F(SignInOverHttpsTest, SlowDownAndTooManyCallsStillEndSignedIn) {
  // Three scripted answers come ahead of the approval, so the fourth poll is the one that signs
  // in.
  cloud_.queue_poll_answers({"slow_down", "429", "authorization_pending"});
  CloudClient client = make_client(base_);
  // The start is taken from the shared test clock, so the four waits add up to exactly 45 seconds
  // without the test really waiting.
  const int64_t t0 = clock_.now_ms();
  Result<json::Value> r = sign_in(client, testing::BrowserChoice::Approve);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(sent(kCliTokenPath), 4u);
  // Waits of 5, then 10 after "slow_down", 15 after the 429, and 15 kept by a smaller "interval".
  EXPECT_EQ(clock_.now_ms() - t0, (5 + 10 + 15 + 15) * 1000);
}

TEST_F(SignInOverHttpsTest, DeniedInTheBrowser) {
  // The cloud does not know this session, so the sign-in goes on to the browser. The denial there
  // must leave the old item as it was.
  ASSERT_TRUE(store_.write(kCredentialService, kCloudSessionItem, "old.session_token=gone"));
  CloudClient client = make_client(base_);
  Result<json::Value> r = sign_in(client, testing::BrowserChoice::Deny);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "The sign-in was denied in the browser.");
  EXPECT_EQ(r.error().fix, "Nothing was changed. Run `twk login` again.");
  EXPECT_EQ(stored(), "old.session_token=gone");
  EXPECT_EQ(joins_, 0);
}

TEST_F(SignInOverHttpsTest, APlainHttpCloudSeesNoRequest) {
  std::string plain = base_;
  // Swaps only the five letters of "https" for "http"; host and port stay, so a request sent by
  // mistake would still be aimed at the fake's port.
  plain.replace(0, 5, "http");
  CloudClient client = make_client(plain);
  Result<json::Value> r = sign_in(client, testing::BrowserChoice::Approve);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "The cloud's address is not https.");
  EXPECT_EQ(r.error().fix, "Unset TW_SYNC_URL.");
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(SignInOverHttpsTest, ALinkOnAnotherAddressIsNeverShown) {
  // The start answer sends the person to a page that is not the cloud's.
  testing::PathFault elsewhere;
  elsewhere.status = 200;
  // Both codes have the right form, 43 characters and "ABCD-EFGH", so the address in the url is
  // the only reason left to refuse.
  elsewhere.body = R"({"deviceCode":")" + std::string(43, 'd') +
                   R"(","userCode":"ABCD-EFGH","url":"https://127.0.0.2:9/link-cli?code=ABCD-EFGH"})";
  cloud_.inject_fault(std::string(kCliStartPath), elsewhere);
  CloudClient client = make_client(base_);
  Result<json::Value> r = sign_in(client, testing::BrowserChoice::Approve);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "The cloud sent a sign-in page on another address.");
  EXPECT_TRUE(shown_.empty());
  // The browser sees only what the sink gets, so having no link confirms that the refusal came
  // before the prompt.
  EXPECT_FALSE(browser_->link());
  EXPECT_EQ(sent(kCliStartPath), 1u);
  EXPECT_EQ(sent(kCliTokenPath), 0u);
}

TEST_F(SignInOverHttpsTest, AStoredSessionTheCloudKnowsIsUsed) {
  ASSERT_TRUE(store_.write(kCredentialService, kCloudSessionItem, cloud_.add_session()));
  CloudClient client = make_client(base_);
  ASSERT_TRUE(sign_in(client, testing::BrowserChoice::Approve));
  EXPECT_EQ(shown_, "twk: you are signed in already. Going on with this computer's join.\n");
  EXPECT_EQ(sent(kCliStartPath), 0u);
  // One check is enough on this path: the user record it brings goes straight to the join.
  EXPECT_EQ(sent(kGetSessionPath), 1u);
}

TEST_F(SignInOverHttpsTest, TheLoginsSignInRegistersThisComputer) {
  // A fatal failure inside a helper only leaves the helper; the macro makes it end this test too.
  ASSERT_NO_FATAL_FAILURE(add_device(kHttpsDevice));
  // This test runs the real join, so unlike the other sign-ins here its client gets the device's
  // signer.
  CloudClient client = make_client(base_, std::nullopt, &signer(kHttpsDevice));
  browser_.emplace(cloud_.ca_file(), testing::BrowserChoice::Approve);
  // The two flags are fresh_join, off, so the join only makes sure the device is registered, and
  // no_browser, on.
  AccountSignIn input{engine(kHttpsDevice), client, store_, signer(kHttpsDevice), false, true,
                      [this](std::string_view text) {
                        shown_ += text;
                        browser_->read(text);
                      }};
  Result<json::Value> r = browser_sign_in(input);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->is_object());
  EXPECT_TRUE(cloud_.device_registered(kHttpsDevice));
  // Nothing secret reached the screen: not the session, nor the device code it polled with.
  std::optional<std::string> session = stored();
  ASSERT_TRUE(session);
  EXPECT_EQ(shown_.find(*session), std::string::npos);
  EXPECT_EQ(shown_.find("session_token"), std::string::npos);
  for (const auto& request : cloud_.requests()) {
    // The device code is looked up in the bodies of the token polls, since the test does not know
    // it beforehand.
    if (request.path != kCliTokenPath) continue;
    auto sent_body = json::Tree::parse(request.body);
    ASSERT_TRUE(sent_body);
    const json::Value body = sent_body->to_value(sent_body->root());
    ASSERT_TRUE(body.find("deviceCode"));
    EXPECT_EQ(shown_.find(body.find("deviceCode")->as_string()), std::string::npos);
  }
}

class LeaveOverHttpsTest : public SignInOverHttpsTest {
 protected:
  // Prepares a device that is able to leave: the engine becomes the first device on the cloud's
  // box, then the cloud is given its key and a live session. The base set-up goes first because
  // the later steps need the running cloud.
  void SetUp() override {
    SignInOverHttpsTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(add_device(kHttpsDevice));
    tw::testing::FirstDeviceOptions options;
    options.e2e = false;
    auto made = tw::testing::make_first_device(engine(kHttpsDevice), signer(kHttpsDevice), cloud_.box(), options);
    ASSERT_TRUE(made) << made.error().text();
    cloud_.add_device(kHttpsDevice, key_of(kHttpsDevice));
    session_ = cloud_.add_session();
  }
  // Answers the next `times` calls on the devices path with a 409 and the given code; after that
  // the fake answers by itself again.
  void answer_devices(std::string_view code, int times) {
    testing::PathFault fault;
    fault.status = 409;
    fault.body = R"({"error":")" + std::string(code) + "\"}";
    fault.times = times;
    cloud_.inject_fault(testing::sync_path(kDevicesPath), fault);
  }
  std::string session_;
};

TEST_F(LeaveOverHttpsTest, StaleRemovalThreeTimesThenTakenAfterFourRounds) {
  // Three refusals use up three rounds of pull and devices call, and the fourth round passes. That
  // gives four of each below, while the delete and the sign-out happen once.
  answer_devices(kCodeStaleRemoval, 3);
  CloudClient client = make_client(base_, session_, &signer(kHttpsDevice));
  Result<void> r = leave_account(engine(kHttpsDevice), client, signer(kHttpsDevice));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(sent(testing::sync_path(kPullPath)), 4u);
  EXPECT_EQ(sent(testing::sync_path(kDevicesPath)), 4u);
  EXPECT_EQ(sent(std::string(kDeviceDeletePrefix) + std::string(kHttpsDevice)), 1u);
  EXPECT_EQ(sent(kSignOutPath), 1u);
  // The session has to end on both sides: the client forgets it and the cloud no longer accepts
  // it.
  EXPECT_FALSE(client.current_session());
  EXPECT_FALSE(cloud_.session_live(session_));
}

TEST_F(LeaveOverHttpsTest, FourRetryCodesRefuseAsStaleRemoval) {
  // A fourth refusal ends the retries. The message names staleRemoval although the cloud answered
  // with another code.
  answer_devices(kCodeDeviceListFork, 4);
  CloudClient client = make_client(base_, session_, &signer(kHttpsDevice));
  Result<void> r = leave_account(engine(kHttpsDevice), client, signer(kHttpsDevice));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "The cloud refused a step (staleRemoval).");
  EXPECT_EQ(sent(testing::sync_path(kDevicesPath)), 4u);
  // The leave stops before the sign-out, so the client still holds its session and the command can
  // be run again.
  EXPECT_EQ(sent(kSignOutPath), 0u);
  EXPECT_EQ(client.current_session(), session_);
}

}  // namespace
}  // namespace tw::sync_client
