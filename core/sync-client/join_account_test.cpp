// The whole join on real engines and injected time, through the loopback fake cloud: device A is
// the account's first device, made by the app stand-in, which also plays the person's app on A
// (offering a hello, computing the six digits from what it received, approving, uploading a
// snapshot, handing over the key) between B's calls. B is a fresh folder that registers, pairs,
// joins and syncs through the fake. No test waits: every poll moves the fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/sync-client/cloud_client.h"
#include "core/sync-client/join.h"
#include "core/sync-client/round.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/locked/locked_test_support.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/sha256.h"
#include "core/tarnwick-core/sync/e2e_status.h"
#include "core/tarnwick-core/sync/line_hash.h"
#include "core/tarnwick-core/sync/pairing.h"
#include "core/tarnwick-core/sync/push.h"
#include "core/tarnwick-core/sync/signer.h"
#include "core/tarnwick-core/sync/snapshot_records.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/testing/fake_cloud/app_standin.h"
#include "core/testing/fake_cloud/direct_api.h"
#include "core/testing/fake_cloud/fake_box.h"
#include "core/testing/test_clock.h"
#include "core/testing/fake_cloud/fake_cloud.h"

namespace tw::sync_client {
namespace {

using core::sync::PairHello;
using core::sync::PairReveal;

// Lends B's calls to another CloudApi and lets the test act after each one, as the person's app
// would between two of B's polls.
class JoinHookedApi final : public CloudApi {
 public:
  // Borrowed, not owned. make_account points it at direct_ and the HTTPS test at its own client.
  // The calls below dereference it without a null check, so it must be set before B's first call.
  CloudApi* inner = nullptr;
  // Gets the short path that B called, such as "/pair/request". When empty, B's calls pass through
  // with nothing happening in between.
  std::function<void(std::string_view path)> after;

  // The answer is fixed before the hook runs, so B sees what the app did on a later call and not
  // in this answer. A hello offered after "/pair/request" is therefore first found by the
  // following "/pair/pending".
  CallResult<Answer> call(std::string_view path, const json::Value& body) override {
    auto answer = inner->call(path, body);
    if (after) after(path);
    return answer;
  }
  CallResult<LiveAddress> live_address() override { return inner->live_address(); }
  CallResult<Answer> upload(std::string_view path, std::string_view query, std::string_view bytes) override {
    return inner->upload(path, query, bytes);
  }
  CallResult<Fetched> fetch(std::string_view path, const json::Value& body) override {
    return inner->fetch(path, body);
  }
  CallResult<bool> register_device() override { return inner->register_device(); }
};

// An answer of 503 to every call of the path: the transport's no-connection kind.
testing::PathFault join_account_unreachable() { return testing::PathFault{503, "{}", 0, false, 1'000'000}; }

// Both parts are optional because open_device makes them later, through factories that can fail.
struct JoinAccountDevice {
  std::optional<core::Ed25519Signer> signer;
  std::optional<core::Engine> engine;
};

class JoinAccountTest : public ::testing::Test {
 protected:
  // Closes both engines while the rest of the fixture is still alive. Resetting an optional that
  // was never filled does nothing, so this also holds after a setup that failed halfway.
  void TearDown() override {
    a_.engine.reset();
    b_.engine.reset();
  }

  // A failed ASSERT returns from this function alone, which is why callers wrap it in
  // ASSERT_NO_FATAL_FAILURE. The id serves as the folder name under the sandbox too, so the two
  // devices never share data.
  void open_device(JoinAccountDevice& d, const char* id) {
    auto signer = core::Ed25519Signer::generate();
    ASSERT_TRUE(signer) << signer.error().text();
    d.signer.emplace(std::move(*signer));
    auto e = core::Engine::open_at({sandbox_.dir() / id, id});
    ASSERT_TRUE(e) << e.error().text();
    d.engine.emplace(std::move(*e));
  }

  // A with some data in the box; B fresh.
  void make_account(bool e2e) {
    ASSERT_NO_FATAL_FAILURE(open_device(a_, "dev-a"));
    ASSERT_NO_FATAL_FAILURE(open_device(b_, "dev-b"));
    // The account is made from A alone. B's engine is opened but gets no data, because the join
    // refuses a folder that is not empty.
    auto account = testing::make_first_device(*a_.engine, *a_.signer, box(), {"B1", e2e, 1'000});
    ASSERT_TRUE(account) << account.error().text();
    account_ = std::move(*account);
    std::vector<core::Command> commands;
    // The entry refers to collection c1, so the command that creates c1 comes first.
    for (const char* text : {R"({"op":"createCollection","id":"c1","name":"Books"})",
                             R"({"op":"createEntry","id":"e1","collectionId":"c1","title":"Dune"})"}) {
      auto command = core::command_from_text(text);
      ASSERT_TRUE(command) << text;
      commands.push_back(std::move(*command));
    }
    auto applied = core::apply_commands(*a_.engine, core::Actor::user("dev-a"), std::nullopt, std::move(commands));
    ASSERT_TRUE(applied) << applied.error().text();
    // A's lines reach the box before B makes any call.
    ASSERT_NO_FATAL_FAILURE(push_a());
    session_ = cloud_.add_session();
    // Borrows B's signer and the clock and takes the session, so it can be built only once
    // open_device and add_session have run. The device name is the one that approval_lines()
    // expects in the progress text.
    direct_.emplace(cloud_, testing::DirectApiOptions{"dev-b", "twk on box-b", session_, &*b_.signer, &clock_});
    hooked_.inner = &*direct_;
  }

  testing::FakeBox& box() { return cloud_.box(); }

  // The app sends A's lines straight to the box.
  void push_a() {
    // One exchange in three steps that must keep this order: A's engine prepares a batch, the box
    // takes it, and A's engine is handed the box's answer.
    auto batch = core::sync::sync_push_prepare(*a_.engine, *a_.signer, 500);
    ASSERT_TRUE(batch) << batch.error().text();
    // With nothing to send, the box is not called and no answer is recorded.
    if (batch->lines.empty()) return;
    auto answer = box().push(*batch);
    ASSERT_TRUE(answer.ok) << answer.error.value_or("?");
    auto status = core::sync::sync_push_answer(*a_.engine, answer);
    ASSERT_TRUE(status) << status.error().text();
  }

  // The stand-in plays the app on A after each of B's calls: a hello for each new pairing
  // request, the digits it computes from its hello and B's reveal, and (when told to) the
  // approval and the snapshot.
  void play_app(bool approve, bool upload) {
    // These are starting values: app_acts turns both on by itself at the reveal chosen by
    // confirm_on_reveal_.
    approve_ = approve;
    upload_ = upload;
    hooked_.after = [this](std::string_view path) { app_acts(path); };
  }
  // Runs inside B's own call, on the same thread, so B cannot go on until the app has finished. It
  // has two parts: offering a hello after a pairing request, and reacting to a reveal that it has
  // not handled yet.
  void app_acts(std::string_view path) {
    // With hellos_allowed_ at 0 no hello is ever offered, and B keeps polling until its deadline.
    if (path == "/pair/request" && box().pair_commit("dev-b") && hellos_offered_ < hellos_allowed_) {
      auto hello = testing::offer_hello(*a_.engine, *a_.signer, box(), "dev-b");
      ASSERT_TRUE(hello) << hello.error().text();
      // A renewed request replaces the earlier hello, so the digits below are computed from the
      // hello that belongs to the current pairing.
      hello_ = *hello;
      ++hellos_offered_;
    }
    const auto reveals = box().reveals_for("dev-a");
    // Comparing with the last handled reveal keeps one reveal from being counted twice, which
    // would shift the numbering used by confirm_on_reveal_ and close_on_reveal_.
    if (path != "/pair/reveal" || !hello_ || reveals.empty() || reveals.back() == last_reveal_) return;
    const PairReveal& reveal = reveals.back();
    last_reveal_ = reveal;
    // What the app shows: from the commit the box handed it, its own hello and the reveal.
    core::sync::PairStart received{"dev-b", box().pair_commit("dev-b").value_or(""), reveal};
    // The digits are computed here without looking at B's, so a test that finds them in B's
    // progress text proves that both sides agree.
    auto digits = core::sync::pairing_code(received, *hello_, reveal);
    ASSERT_TRUE(digits);
    app_digits_.push_back(*digits);
    // The new digits are already in the list, so its size is this reveal's number, counted from 1,
    // and the default 0 never matches. With 2, the first reveal leaves both flags alone; the
    // second sets them, and the approval and the upload below follow in the same call.
    if (app_digits_.size() == confirm_on_reveal_) {
      approve_ = true;
      upload_ = true;
    }
    if (app_digits_.size() == close_on_reveal_) box().end_pairing("dev-b");  // the person closed it
    if (approve_) {
      // Enters B under the key from its reveal, at the fake clock's current time.
      auto added = testing::approve_device(*a_.engine, *a_.signer, box(), "dev-b", reveal.key, clock_.now_ms());
      ASSERT_TRUE(added) << added.error().text();
    }
    // Comes after the approval, so B is on the device list before this snapshot exists. With
    // upload_ off, B gets approved but finds no snapshot.
    if (upload_) {
      auto snapshot = a_.engine->sync_make_snapshot(*a_.signer);
      ASSERT_TRUE(snapshot) << snapshot.error().text();
      // The change has to be made before the box receives the snapshot.
      if (newer_snapshot_) {
        ASSERT_NO_FATAL_FAILURE(make_newer(*snapshot));
      }
      // An empty optional means that the box took the snapshot.
      ASSERT_EQ(box().put_snapshot(*snapshot), std::nullopt);
    }
  }

  void expect_nobody_approves(bool offline);
  void expect_asked_again(size_t close_on, std::string_view why);

  // The snapshot as a newer app would write it, signed again by A.
  void make_newer(core::sync::SnapshotUpload& snapshot) {
    // Each step depends on the one before: the changed body gives new bytes, the bytes a new hash,
    // and the signature covers that hash. With a stale hash or signature the snapshot would not be
    // a consistent one from A, and the test would no longer be about the version alone.
    auto body = core::sync::read_snapshot_body(snapshot.snapshot);
    ASSERT_TRUE(body);
    body->v = 99;
    snapshot.snapshot = core::sync::write_snapshot_body(*body);
    snapshot.hash = core::sha256_hex(snapshot.snapshot);
    auto sig = core::sync::sign_snapshot(*a_.signer, snapshot.base, snapshot.device, snapshot.seq, snapshot.hash);
    ASSERT_TRUE(sig) << sig.error().text();
    snapshot.sig = *sig;
  }

  // The app gives B its way to the key on B's `round`-th sync round (never at 0).
  void hand_key_on_round(int round) { key_round_ = round; }

  // Needs make_account first, because it dereferences B's engine and signer. The result holds
  // references to fixture members and lambdas that capture this, so it must not outlive the test.
  JoinInput input(std::optional<RegistrationOutcome> registration = std::nullopt) {
    return JoinInput{
        hooked_,
        [this, registration]() -> CallResult<RegistrationOutcome> {
          // A given outcome is returned without any call to the cloud, which lets a test choose
          // Removed or Refused directly.
          if (registration) return *registration;
          // The transport answers with a bool: true becomes Registered and false becomes Removed.
          // Refused cannot arise on this path, and a failed call keeps its error.
          auto on_account = direct_->register_device();
          if (!on_account) return call_fail(std::move(on_account.error()));
          return *on_account ? RegistrationOutcome::Registered : RegistrationOutcome::Removed;
        },
        *b_.engine,
        *b_.signer,
        clock_,
        [this](std::string_view text) {
          // Keeps the text twice: joined together for comparing the whole output, and line by line
          // with the fake time for measuring waits.
          err_ += text;
          said_.emplace_back(clock_.now_ms(), std::string(text));
        },
        "twk on box-b",
        true,
        json::Value(json::Object{{"name", "Ada"}}),
        [this] { b_round(hooked_); },
    };
  }

  // One of B's sync rounds through `api`; on the chosen round the app first hands B its way to
  // the key.
  void b_round(CloudApi& api) {
    // Counted before the comparison, so the first round is 1 and a key_round_ of 0 never matches.
    ++rounds_;
    if (key_round_ == rounds_) {
      // The key needs both sides: B makes its receive key, A adds a way for it, and push_a sends
      // that to the box. This all happens before B's own round starts, so that same round can
      // already bring it in.
      auto receive = testing::device_receive_key(*b_.engine);
      ASSERT_TRUE(receive) << receive.error().text();
      auto way = testing::add_device_way(*a_.engine, account_, "dev-b", *receive);
      ASSERT_TRUE(way) << way.error().text();
      ASSERT_NO_FATAL_FAILURE(push_a());
    }
    auto round = sync_round(api, *b_.signer, *b_.engine);
    // A failed round is recorded as a test failure, but the join carries on, since run_round
    // returns nothing it could read.
    EXPECT_TRUE(round) << cloud_error_text(round.error()).first;
  }

  // These are short paths such as "/pair/pending", whereas inject_fault takes the full path with
  // "/api/sync/v1" in front.
  std::vector<std::string> sync_paths() const { return cloud_.sync_paths(); }
  size_t sync_count(std::string_view path) const {
    const auto paths = sync_paths();
    return static_cast<size_t>(std::count(paths.begin(), paths.end(), path));
  }

  // When the line was said (the first time); -1 when never.
  int64_t said_at(std::string_view text) const {
    // Compares the whole text of one sink call, so part of a line does not match.
    for (const auto& [at, said] : said_) {
      if (said == text) return at;
    }
    return -1;
  }

  std::string b_entries() {
    auto r = b_.engine->read([](core::Connection& c) -> Result<std::string> {
      // group_concat gives NULL when there are no rows, and COALESCE turns that into an empty
      // string. An empty table therefore reads as "", while a failed read shows as "?" below.
      return core::locked_test::value_of<std::string>(c, "SELECT COALESCE(group_concat(id || ' ' || title, ','), '') FROM main.entry");
    });
    return r.value_or("?");
  }

  static std::string approval_lines() {
    return "twk: now approve this computer in your Tarnwick app (the desktop app, or app.tarnwick.com where your "
           "data already is).\n"
           "     It shows \"twk on box-b wants to join\". Click Approve there. Waiting…\n";
  }
  // Shows the six digits in two groups of three, so "123456" appears as "123 456". A renewed
  // pairing adds the word "new".
  static std::string digits_lines(const std::string& digits, bool renewed = false) {
    return std::string("twk: your app shows six ") + (renewed ? "new " : "") + "digits. They must be:  " +
           digits.substr(0, 3) + " " + digits.substr(3) +
           "\n     If they match, click \"Yes, add it\" there. If not, close it: someone else is asking.\n";
  }
  // Also used with said_at to find the moment a wait began, so it must equal one complete sink
  // call, line break included.
  static constexpr const char* kApproved = "twk: approved. Getting your notes and entries (no big files)…\n";
  static constexpr const char* kKeyWaiting =
      "twk: your account uses end-to-end encryption. Waiting for your app to give this computer the key…\n";

  // Members are destroyed in reverse order, so the sandbox, declared first, outlives the engines
  // and the cloud that use its folders.
  core::locked_test::LockedSandbox sandbox_;
  testing::TestClock clock_;
  // Built from clock_, which must therefore be declared above it.
  testing::FakeCloud cloud_{clock_};
  std::string session_;
  std::optional<testing::DirectApi> direct_;
  JoinHookedApi hooked_;
  JoinAccountDevice a_, b_;
  testing::StandinAccount account_;
  std::optional<PairHello> hello_;
  std::vector<std::string> app_digits_;
  bool approve_ = false, upload_ = false, newer_snapshot_ = false;
  // The default is far above what the tests here use, so it acts as no limit.
  int hellos_offered_ = 0, hellos_allowed_ = 1'000;
  PairReveal last_reveal_;
  size_t confirm_on_reveal_ = 0;  // the person confirms the digits of that reveal (from 1)
  size_t close_on_reveal_ = 0;    // the person closes the pairing after that reveal
  int key_round_ = 0, rounds_ = 0;
  std::string err_;
  std::vector<std::pair<int64_t, std::string>> said_;
};

TEST_F(JoinAccountTest, APlainAccountJoinsWithTheDigitsTheAppShows) {
  ASSERT_NO_FATAL_FAILURE(make_account(false));
  play_app(true, true);
  const int64_t start = clock_.now_ms();
  auto joined = join_account(input());
  ASSERT_TRUE(joined) << engine_error_from_cloud(joined.error()).text();
  ASSERT_TRUE(*joined);
  EXPECT_EQ(**joined, json::Value(json::Object{{"name", "Ada"}}));
  ASSERT_EQ(app_digits_.size(), 1u);
  EXPECT_EQ(err_, approval_lines() + digits_lines(app_digits_[0]) + kApproved);
  EXPECT_EQ(b_entries(), "e1 Dune");
  // A plain account has no key to wait for, so the single round after the data is enough.
  EXPECT_EQ(rounds_, 1);
  EXPECT_TRUE(cloud_.device_registered("dev-b"));
  // The request; the turn that reveals; one turn later the approval; then the data and a round.
  const std::vector<std::string> pairing = {"/pair/request", "/pair/pending", "/pair/reveal", "/devices/get"};
  const auto paths = sync_paths();
  // Stops the test before the iterator arithmetic below could run past the end of a shorter list.
  ASSERT_GE(paths.size(), pairing.size());
  EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + 4), pairing);
  // The request, the first look and the reveal all happen at the start time. One wait of 2,000 ms
  // leads to the approval, and the data is found at the first attempt without another wait.
  EXPECT_EQ(clock_.now_ms() - start, kPairingTurnMs);
}

TEST_F(JoinAccountTest, AnEndToEndAccountWaitsForTheKeyUntilItComes) {
  ASSERT_NO_FATAL_FAILURE(make_account(true));
  play_app(true, true);
  // Round 1 follows the data; rounds 2 and 3 belong to the key wait, which ends once round 3 has
  // brought the key.
  hand_key_on_round(3);
  auto joined = join_account(input());
  ASSERT_TRUE(joined) << engine_error_from_cloud(joined.error()).text();
  ASSERT_EQ(app_digits_.size(), 1u);
  EXPECT_EQ(err_, approval_lines() + digits_lines(app_digits_[0]) + kApproved + kKeyWaiting +
                      "twk: this computer has the key. Your end-to-end items open here.\n");
  EXPECT_EQ(rounds_, 3);
  auto status = b_.engine->read_e2e_status();
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_TRUE(status->unlocked);
}

TEST_F(JoinAccountTest, AKeyThatDoesNotComeEndsTheWaitAfterNinetySeconds) {
  ASSERT_NO_FATAL_FAILURE(make_account(true));
  play_app(true, true);
  auto joined = join_account(input());
  // A key that does not come is no failure: the join succeeds and its last line tells the person
  // how to unlock later.
  ASSERT_TRUE(joined) << engine_error_from_cloud(joined.error()).text();
  ASSERT_EQ(app_digits_.size(), 1u);
  EXPECT_EQ(err_, approval_lines() + digits_lines(app_digits_[0]) + kApproved + kKeyWaiting +
                      "twk: the key did not come yet. Run `twk unlock` (your 12 recovery words or your encryption "
                      "password), or approve this computer on another device: Settings → Security → End-to-end "
                      "encryption.\n");
  EXPECT_EQ(clock_.now_ms() - said_at(kKeyWaiting), kKeyLimitMs);
  // The first round, then one every 3 s until the deadline.
  EXPECT_EQ(rounds_, 1 + static_cast<int>(kKeyLimitMs / kKeyTurnMs));
}

// No hello ever comes (or every turn finds no connection): the turn at exactly 30 minutes still
// runs, the next one's check ends the join.
void JoinAccountTest::expect_nobody_approves(bool offline) {
  ASSERT_NO_FATAL_FAILURE(make_account(false));
  hellos_allowed_ = 0;
  play_app(false, false);
  // Set after make_account and on this path alone, so registration and the pairing request still
  // work and just the polling turns fail.
  if (offline) cloud_.inject_fault("/api/sync/v1/pair/pending", join_account_unreachable());
  const int64_t start = clock_.now_ms();
  auto joined = join_account(input());
  ASSERT_FALSE(joined);
  EngineError e = engine_error_from_cloud(joined.error());
  EXPECT_EQ(e.message, "Nobody approved this computer in 30 minutes.");
  EXPECT_EQ(e.fix, "Run `twk login` again.");
  // Turns without a connection add no line of their own, so both variants print the same text.
  EXPECT_EQ(err_, approval_lines());
  // 1,800,000 + 2,000 ms: the limit is checked at the start of a turn and must be exceeded, not
  // just reached.
  EXPECT_EQ(clock_.now_ms() - start, kPairingLimitMs + kPairingTurnMs);
  // Turns at 0, 2,000 and so on up to 1,800,000 ms make 900 + 1 = 901 looks.
  EXPECT_EQ(sync_count("/pair/pending"), static_cast<size_t>(kPairingLimitMs / kPairingTurnMs + 1));
}

TEST_F(JoinAccountTest, NobodyApprovingEndsAfterThirtyMinutes) { expect_nobody_approves(false); }

TEST_F(JoinAccountTest, TurnsThatFindNoConnectionCountAsWaiting) { expect_nobody_approves(true); }

TEST_F(JoinAccountTest, DataThatDoesNotComeEndsTenMinutesAfterTheApproval) {
  ASSERT_NO_FATAL_FAILURE(make_account(false));
  play_app(true, false);
  auto joined = join_account(input());
  ASSERT_FALSE(joined);
  EngineError e = engine_error_from_cloud(joined.error());
  EXPECT_EQ(e.message, "Your account's data did not come in 10 minutes.");
  EXPECT_EQ(e.fix, "Open the Tarnwick app on your other device, then run `twk login` again.");
  // Unlike the pairing, this wait ends exactly at its limit: the attempt at 600,000 ms is the
  // last, and no further pause follows it.
  EXPECT_EQ(clock_.now_ms() - said_at(kApproved), kDataLimitMs);
  // 600,000 / 2,000 gives 300 attempts after the immediate first one, so 301.
  EXPECT_EQ(sync_count("/snapshot/info"), static_cast<size_t>(kDataLimitMs / kDataAttemptMs + 1));
  EXPECT_EQ(rounds_, 0);
  EXPECT_EQ(b_entries(), "");
}

TEST_F(JoinAccountTest, AConnectionLostDuringTheDataWaitIsReportedAtItsDeadline) {
  ASSERT_NO_FATAL_FAILURE(make_account(false));
  play_app(true, false);
  auto in = input();
  // Copied before in.progress is replaced, so the wrapper can still pass each line on to the
  // recording sink.
  auto progress = in.progress;
  in.progress = [&](std::string_view text) {
    // The pairing reads the device list too, and it has to succeed there to reach this line.
    // Breaking the path at this moment hits the data wait and leaves the approval intact.
    if (text == kApproved) cloud_.inject_fault("/api/sync/v1/devices/get", join_account_unreachable());
    progress(text);
  };
  auto joined = join_account(std::move(in));
  ASSERT_FALSE(joined);
  // Connection failures are retried until the deadline, and then the connection error is reported
  // instead of the message about data that did not come.
  EXPECT_EQ(joined.error(), CloudError::offline("the cloud answered 503"));
  EXPECT_EQ(clock_.now_ms() - said_at(kApproved), kDataLimitMs);
}

TEST_F(JoinAccountTest, ASnapshotOfANewerAppEndsTheJoinWithItsOwnWords) {
  ASSERT_NO_FATAL_FAILURE(make_account(false));
  newer_snapshot_ = true;
  play_app(true, true);
  auto joined = join_account(input());
  ASSERT_FALSE(joined);
  EngineError e = engine_error_from_cloud(joined.error());
  // This refusal carries its own code, not the usual refused one, and it ends the join before
  // anything is imported or a round is run.
  EXPECT_EQ(e.code, ErrorCode::VersionMismatch);
  EXPECT_EQ(e.message, "Your other device runs a newer Tarnwick.");
  EXPECT_EQ(e.fix, "Update twk (`twk update`), then run `twk login` again.");
  EXPECT_EQ(b_entries(), "");
  EXPECT_EQ(rounds_, 0);
}

TEST_F(JoinAccountTest, AComputerAlreadyOnTheListIsRefusedBeforePairing) {
  ASSERT_NO_FATAL_FAILURE(make_account(false));
  // Lists B under its real public key before it has asked to join.
  auto added = testing::approve_device(*a_.engine, *a_.signer, box(), "dev-b",
                                       core::base64_encode(b_.signer->public_key()), 2'000);
  ASSERT_TRUE(added) << added.error().text();
  auto joined = join_account(input());
  ASSERT_FALSE(joined);
  EngineError e = engine_error_from_cloud(joined.error());
  EXPECT_EQ(e.message, "This computer is already in the account.");
  EXPECT_EQ(e.fix, "Nothing was changed.");
  EXPECT_EQ(err_, "");
  // The refusal comes from the answer to the first box call, so neither the approval lines nor a
  // poll follow.
  EXPECT_EQ(sync_paths(), std::vector<std::string>{"/pair/request"});
}

TEST_F(JoinAccountTest, RegistrationAloneOrRefusedSendsNothingToTheBox) {
  ASSERT_NO_FATAL_FAILURE(make_account(false));
  auto only = input();
  only.join = false;
  auto registered = join_account(std::move(only));
  ASSERT_TRUE(registered) << engine_error_from_cloud(registered.error()).text();
  EXPECT_EQ(*registered, json::Value(json::Object{{"name", "Ada"}}));
  EXPECT_TRUE(cloud_.device_registered("dev-b"));
  // The chosen outcome replaces the real registration, so it does not matter that B was registered
  // just above.
  auto removed = join_account(input(RegistrationOutcome::Removed));
  ASSERT_FALSE(removed);
  EXPECT_EQ(engine_error_from_cloud(removed.error()).message, "Your account removed this computer.");
  auto refused = join_account(input(RegistrationOutcome::Refused));
  ASSERT_FALSE(refused);
  EXPECT_EQ(engine_error_from_cloud(refused.error()).message, "The cloud did not take this computer as a device.");
  // make_account works on the box object directly, so its pushes leave no paths here and the list
  // shows B's calls alone.
  EXPECT_TRUE(sync_paths().empty());
  EXPECT_EQ(err_, "");
  for (const auto& path : cloud_.paths()) EXPECT_TRUE(path.starts_with("/api/devices")) << path;
}

// The first digits are never confirmed (left open, or closed in the app after `close_on` reveals):
// the join says why, asks again, and the person confirms the new digits of the second reveal.
void JoinAccountTest::expect_asked_again(size_t close_on, std::string_view why) {
  ASSERT_NO_FATAL_FAILURE(make_account(false));
  // With 0 the app never closes the pairing and B's own three-minute limit ends it; with 1 the app
  // closes it right after the first digits.
  close_on_reveal_ = close_on;
  confirm_on_reveal_ = 2;
  // Both flags start off, and app_acts turns them on at the second reveal.
  play_app(false, false);
  auto joined = join_account(input());
  ASSERT_TRUE(joined) << engine_error_from_cloud(joined.error()).text();
  ASSERT_EQ(app_digits_.size(), 2u);
  // The approval lines appear once; the second attempt is announced by the reason and the digits
  // marked as new.
  EXPECT_EQ(err_, approval_lines() + digits_lines(app_digits_[0]) + std::string(why) +
                      digits_lines(app_digits_[1], true) + kApproved);
  EXPECT_EQ(sync_count("/pair/request"), 2u);
}

TEST_F(JoinAccountTest, DigitsLeftUnansweredAskAgainAfterThreeMinutesWithNewDigits) {
  expect_asked_again(0,
                     "twk: the app did not add this computer in 3 minutes. Asking again: click Approve in the app "
                     "once more. Waiting…\n");
  // The same digits turn after turn say nothing at exactly 3 minutes, only on the turn after.
  ASSERT_GE(said_.size(), 3u);
  EXPECT_EQ(said_[2].first - said_[1].first, kDigitsAgainMs + kPairingTurnMs);
}

TEST_F(JoinAccountTest, APairingTheAppClosedAsksAgain) {
  expect_asked_again(1,
                     "twk: the pairing ended before this computer was added. Asking again: click Approve in the "
                     "app once more. Waiting…\n");
}

TEST_F(JoinAccountTest, OfflineWhileAskingAgainEndsTheJoin) {
  ASSERT_NO_FATAL_FAILURE(make_account(false));
  close_on_reveal_ = 1;
  play_app(false, false);
  // Replaces the hook that play_app set but still calls app_acts. The fault starts after the first
  // reveal, so the first "/pair/request" has succeeded and the repeated one fails.
  hooked_.after = [this](std::string_view path) {
    app_acts(path);
    if (path == "/pair/reveal") cloud_.inject_fault("/api/sync/v1/pair/request", join_account_unreachable());
  };
  auto joined = join_account(input());
  ASSERT_FALSE(joined);
  // A connection failure during a polling turn counts as waiting, but one on the repeated request
  // ends the join at once.
  EXPECT_EQ(joined.error(), CloudError::offline("the cloud answered 503"));
  // The line about asking again is already out when the request fails, so it stays in the output.
  EXPECT_EQ(err_, approval_lines() + digits_lines(app_digits_.at(0)) +
                      "twk: the pairing ended before this computer was added. Asking again: click Approve in the "
                      "app once more. Waiting…\n");
}

// The same join through the program's transport over loopback HTTPS: the session registers the
// device, the bearer token carries every box call, and nothing secret reaches the lines.
TEST_F(JoinAccountTest, OverHttpsTheProgramsTransportJoinsAndPrintsNoSecret) {
  ASSERT_NO_FATAL_FAILURE(make_account(false));
  // Starts the HTTPS server; its address and certificate file are read into the options below.
  auto base = cloud_.serve(sandbox_.dir());
  ASSERT_TRUE(base) << base.error();
  CloudClientOptions options;
  options.base = *base;
  options.device_id = "dev-b";
  options.device_name = "twk on box-b";
  options.session = session_;
  options.signer = &*b_.signer;
  options.clock = &clock_;
  options.ca_file = cloud_.ca_file().string();
  CloudClient client = make_cloud_client(options);
  hooked_.inner = &client;
  play_app(true, true);
  // Builds the input as the program does; input() is called just for its recording sink.
  JoinInput program = join_input_for(client, *b_.engine, *b_.signer, input().progress, true, std::nullopt);
  // JoinInput holds references, which cannot be pointed elsewhere afterwards. A new one is built
  // that takes the hooked transport and copies the rest from the program's input, with the round
  // left empty for the next statement.
  JoinInput in{hooked_,        program.register_this_device, program.engine, program.signer, program.clock,
               program.progress, program.device_name,         program.join,   program.user,   {}};
  in.run_round = [this] { b_round(hooked_); };
  auto joined = join_account(std::move(in));
  ASSERT_TRUE(joined) << engine_error_from_cloud(joined.error()).text();
  ASSERT_EQ(app_digits_.size(), 1u);
  EXPECT_EQ(err_, approval_lines() + digits_lines(app_digits_[0]) + kApproved);
  EXPECT_EQ(b_entries(), "e1 Dune");
  const auto requests = cloud_.requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/api/devices");
  // The registration is the first request and carries the session as its cookie.
  EXPECT_EQ(requests[0].header("cookie"), std::optional<std::string_view>(session_));
  EXPECT_EQ(sync_paths().front(), "/pair/request");
  for (const auto& r : requests) {
    auto bearer = r.header("authorization");
    // "Bearer " is seven characters long, so substr(7) leaves the token itself, which must not
    // appear anywhere in the progress text. Requests without such a header are skipped.
    if (bearer && bearer->starts_with("Bearer ")) {
      EXPECT_EQ(err_.find(bearer->substr(7)), std::string::npos);
    }
  }
  EXPECT_EQ(err_.find(session_), std::string::npos);
  cloud_.stop();
}

}  // namespace
}  // namespace tw::sync_client
