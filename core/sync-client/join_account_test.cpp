// The whole join on real engines and injected time: device A is the account's first device, made
// by the app stand-in, which also plays the person's app on A (offering a hello, computing the six
// digits from what it received, approving, uploading a snapshot, handing over the key). B is a
// fresh folder that joins through a box of the pairing, device-list and snapshot paths; its sync
// rounds run against the same in-memory box. No test waits: every poll moves the fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/sync-client/api_records.h"
#include "core/sync-client/join.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/e2e/e2e_status.h"
#include "core/tarnwick-core/e2e/signer.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/locked/locked_test_support.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/sync/pairing.h"
#include "core/tarnwick-core/storage/sha256.h"
#include "core/tarnwick-core/sync/line_hash.h"
#include "core/tarnwick-core/sync/push.h"
#include "core/tarnwick-core/sync/snapshot_records.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/testing/fake_cloud/app_standin.h"
#include "core/testing/fake_cloud/fake_box.h"
#include "core/testing/fake_cloud/fake_clock.h"
#include "core/testing/fake_cloud/https_front.h"
#include "core/testing/fake_cloud/test_ca.h"
#include "core/json/tree.h"
#include "core/json/write.h"
#include "core/sync-client/cloud_client.h"

namespace tw::sync_client {
namespace {

using core::sync::PairHello;
using core::sync::PairReveal;

json::Value join_account_hello_value(const PairHello& h) {
  return json::Value(json::Object{{"anchor", h.anchor},
                                  {"base", h.base},
                                  {"device", h.device},
                                  {"head", h.head},
                                  {"headHash", h.head_hash},
                                  {"key", h.key},
                                  {"nonce", h.nonce}});
}

json::Value join_account_error_value(std::string_view code) { return json::Value(json::Object{{"error", code}}); }

std::string join_account_text(const json::Value& body, std::string_view key) {
  return text_member(body, key).value_or("");
}

// The pairing, device-list and snapshot paths of the box over FakeBox, with hooks after each
// call (where the stand-in acts) and answers injected per path ahead of the box.
class JoinStandinBox final : public CloudApi {
 public:
  explicit JoinStandinBox(testing::FakeBox& box) : box_(box) {}

  std::function<void(std::string_view path, const json::Value& body)> after;
  // Injected results per path, used one per call before the box is asked.
  std::map<std::string, std::deque<CallResult<Answer>>, std::less<>> injected;
  // Paths answered by the injected result forever.
  std::map<std::string, CallResult<Answer>, std::less<>> always;
  std::vector<std::string> paths;

  CallResult<Answer> call(std::string_view path, const json::Value& body) override {
    paths.emplace_back(path);
    if (auto it = always.find(path); it != always.end()) return it->second;
    if (auto it = injected.find(path); it != injected.end() && !it->second.empty()) {
      auto next = it->second.front();
      it->second.pop_front();
      return next;
    }
    Answer answer = serve(path, body);
    if (after) after(path, body);
    return answer;
  }
  CallResult<LiveAddress> live_address() override { return call_fail(CallError::failed("no live")); }
  CallResult<Answer> upload(std::string_view, std::string_view, std::string_view) override {
    return call_fail(CallError::failed("no upload"));
  }
  CallResult<Fetched> fetch(std::string_view path, const json::Value&) override {
    paths.emplace_back(path);
    auto snapshot = box_.newest_snapshot();
    if (!snapshot) return Fetched{std::nullopt, Answer{404, join_account_error_value("noSnapshot")}};
    return Fetched{snapshot->snapshot, {}};
  }
  CallResult<bool> register_device() override { return true; }

 private:
  Answer serve(std::string_view path, const json::Value& body) {
    const std::string device = join_account_text(body, "device");
    if (path == "/pair/request") {
      if (auto refused = box_.pair_request(device, join_account_text(body, "commit"))) {
        return {409, join_account_error_value(*refused)};
      }
      return {200, json::Value(json::Object{})};
    }
    if (path == "/pair/pending") {
      auto pending = box_.pair_pending(device);
      json::Array hellos;
      for (const auto& h : pending.hellos) hellos.push_back(join_account_hello_value(h));
      return {200, json::Value(json::Object{{"asking", pending.asking}, {"hellos", std::move(hellos)}})};
    }
    if (path == "/pair/reveal") {
      const json::Value* reveal = body.find("reveal");
      PairReveal r;
      if (reveal != nullptr) {
        r = PairReveal{join_account_text(*reveal, "device"), join_account_text(*reveal, "key"),
                       join_account_text(*reveal, "nonce")};
      }
      if (auto refused = box_.pair_reveal(join_account_text(body, "to"), r)) {
        return {404, join_account_error_value(*refused)};
      }
      return {200, json::Value(json::Object{})};
    }
    if (path == "/devices/get") {
      json::Array entries;
      for (const auto& e : box_.devices_get()) entries.push_back(core::sync::device_entry_to_value(e));
      return {200, json::Value(json::Object{{"entries", std::move(entries)}})};
    }
    if (path == "/snapshot/info") {
      auto snapshot = box_.newest_snapshot();
      if (!snapshot) return {404, join_account_error_value("noSnapshot")};
      const uint64_t bytes = snapshot->snapshot.size();
      return {200, json::Value(json::Object{{"bytes", bytes},
                                            {"callParts", uint64_t{1}},
                                            {"device", snapshot->device},
                                            {"hash", snapshot->hash},
                                            {"part", bytes},
                                            {"parts", uint64_t{1}},
                                            {"seq", snapshot->seq},
                                            {"sig", snapshot->sig}})};
    }
    return {404, join_account_error_value("noRoute")};
  }

  testing::FakeBox& box_;
};

struct JoinAccountDevice {
  std::optional<core::Ed25519Signer> signer;
  std::optional<core::Engine> engine;
};

class JoinAccountTest : public ::testing::Test {
 protected:
  void TearDown() override {
    a_.engine.reset();
    b_.engine.reset();
  }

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
    auto account = testing::make_first_device(*a_.engine, *a_.signer, box_, {"B1", e2e, 1'000});
    ASSERT_TRUE(account) << account.error().text();
    account_ = std::move(*account);
    std::vector<core::Command> commands;
    for (const char* text : {R"({"op":"createCollection","id":"c1","name":"Books"})",
                             R"({"op":"createEntry","id":"e1","collectionId":"c1","title":"Dune"})"}) {
      auto command = core::command_from_text(text);
      ASSERT_TRUE(command) << text;
      commands.push_back(std::move(*command));
    }
    auto applied = core::apply_commands(*a_.engine, core::Actor::user("dev-a"), std::nullopt, std::move(commands));
    ASSERT_TRUE(applied) << applied.error().text();
    ASSERT_NO_FATAL_FAILURE(push(a_));
  }

  void push(JoinAccountDevice& d) {
    auto batch = d.engine->sync_push_prepare(*d.signer, 500);
    ASSERT_TRUE(batch) << batch.error().text();
    if (batch->lines.empty()) return;
    auto answer = box_.push(*batch);
    ASSERT_TRUE(answer.ok) << answer.error.value_or("?");
    auto status = d.engine->sync_push_answer(answer);
    ASSERT_TRUE(status) << status.error().text();
  }
  void pull(JoinAccountDevice& d) {
    for (int page = 0; page < 50; ++page) {
      auto request = d.engine->sync_pull_request(500);
      ASSERT_TRUE(request) << request.error().text();
      auto answer = box_.pull(*request);
      auto stored = d.engine->sync_pull_store(answer);
      ASSERT_TRUE(stored) << stored.error().text();
      if (!answer.ok || !answer.more) return;
    }
  }

  // The stand-in plays the app on A: a hello for each new pairing request of B, the digits it
  // computes from its hello and B's reveal, and (when told to) the approval and the snapshot.
  void play_app(bool approve, bool upload) {
    approve_ = approve;
    upload_ = upload;
    api_.after = [this](std::string_view path, const json::Value& body) {
      if (path == "/pair/request" && box_.pair_commit("dev-b")) {
        if (hellos_offered_ >= hellos_allowed_) return;
        auto hello = testing::offer_hello(*a_.engine, *a_.signer, box_, "dev-b");
        ASSERT_TRUE(hello) << hello.error().text();
        hello_ = *hello;
        ++hellos_offered_;
      }
      if (path == "/pair/reveal" && hello_) {
        const json::Value* r = body.find("reveal");
        ASSERT_NE(r, nullptr);
        PairReveal reveal{join_account_text(*r, "device"), join_account_text(*r, "key"),
                          join_account_text(*r, "nonce")};
        // What the app shows: from the commit the box handed it, its own hello and the reveal.
        core::sync::PairStart received{"dev-b", box_.pair_commit("dev-b").value_or(""), reveal};
        auto digits = core::sync::pairing_code(received, *hello_, reveal);
        ASSERT_TRUE(digits);
        app_digits_.push_back(*digits);
        if (approve_) {
          auto added = testing::approve_device(*a_.engine, *a_.signer, box_, "dev-b", reveal.key, clock_.now_ms());
          ASSERT_TRUE(added) << added.error().text();
        }
        if (upload_) {
          auto snapshot = a_.engine->sync_make_snapshot(*a_.signer);
          ASSERT_TRUE(snapshot) << snapshot.error().text();
          if (newer_snapshot_) {
            ASSERT_NO_FATAL_FAILURE(make_newer(*snapshot));
          }
          ASSERT_EQ(box_.put_snapshot(*snapshot), std::nullopt);
        }
      }
    };
  }

  void expect_nobody_approves(bool offline);

  // The snapshot as a newer app would write it, signed again by A.
  void make_newer(core::sync::SnapshotUpload& snapshot) {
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

  JoinInput input(RegistrationOutcome registration = RegistrationOutcome::Registered) {
    return JoinInput{
        api_,
        [registration] { return CallResult<RegistrationOutcome>(registration); },
        *b_.engine,
        *b_.signer,
        clock_,
        [this](std::string_view text) {
          err_ += text;
          said_.emplace_back(clock_.now_ms(), std::string(text));
        },
        "twk on box-b",
        true,
        json::Value(json::Object{{"name", "Ada"}}),
        [this] {
          ++rounds_;
          if (key_round_ == rounds_) {
            auto receive = testing::device_receive_key(*b_.engine);
            ASSERT_TRUE(receive) << receive.error().text();
            auto way = testing::add_device_way(*a_.engine, account_, "dev-b", *receive);
            ASSERT_TRUE(way) << way.error().text();
            ASSERT_NO_FATAL_FAILURE(push(a_));
          }
          ASSERT_NO_FATAL_FAILURE(push(b_));
          ASSERT_NO_FATAL_FAILURE(pull(b_));
        },
    };
  }

  // When the line was said (the first time); -1 when never.
  int64_t said_at(std::string_view text) const {
    for (const auto& [at, said] : said_) {
      if (said == text) return at;
    }
    return -1;
  }

  std::string b_entries() {
    auto r = b_.engine->read([](core::Connection& c) -> Result<std::string> {
      return core::locked_test::value_of<std::string>(c, "SELECT COALESCE(group_concat(id || ' ' || title, ','), '') FROM main.entry");
    });
    return r.value_or("?");
  }

  static std::string approval_lines() {
    return "twk: now approve this computer in your Tarnwick app (the desktop app, or app.tarnwick.com where your "
           "data already is).\n"
           "     It shows \"twk on box-b wants to join\". Click Approve there. Waiting…\n";
  }
  static std::string digits_lines(const std::string& digits, bool renewed = false) {
    return std::string("twk: your app shows six ") + (renewed ? "new " : "") + "digits. They must be:  " +
           digits.substr(0, 3) + " " + digits.substr(3) +
           "\n     If they match, click \"Yes, add it\" there. If not, close it: someone else is asking.\n";
  }
  static constexpr const char* kApproved = "twk: approved. Getting your notes and entries (no big files)…\n";
  static constexpr const char* kKeyWaiting =
      "twk: your account uses end-to-end encryption. Waiting for your app to give this computer the key…\n";

  core::locked_test::LockedSandbox sandbox_;
  testing::FakeBox box_{"B1"};
  testing::FakeClock clock_;
  JoinStandinBox api_{box_};
  JoinAccountDevice a_, b_;
  testing::StandinAccount account_;
  std::optional<PairHello> hello_;
  std::vector<std::string> app_digits_;
  bool approve_ = false, upload_ = false, newer_snapshot_ = false;
  int hellos_offered_ = 0, hellos_allowed_ = 1'000;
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
  EXPECT_EQ(rounds_, 1);
  // Request, then the turn that reveals, then one turn later the approval.
  EXPECT_EQ(clock_.now_ms() - start, kPairingTurnMs);
}

TEST_F(JoinAccountTest, AnEndToEndAccountWaitsForTheKeyUntilItComes) {
  ASSERT_NO_FATAL_FAILURE(make_account(true));
  play_app(true, true);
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

// No hello ever comes (or every turn is offline): the turn at exactly 30 minutes still runs, the
// next one's check ends the join.
void JoinAccountTest::expect_nobody_approves(bool offline) {
  ASSERT_NO_FATAL_FAILURE(make_account(false));
  hellos_allowed_ = 0;
  play_app(false, false);
  if (offline) api_.always.emplace("/pair/pending", call_fail(CallError::failed("no connection")));
  const int64_t start = clock_.now_ms();
  auto joined = join_account(input());
  ASSERT_FALSE(joined);
  EngineError e = engine_error_from_cloud(joined.error());
  EXPECT_EQ(e.message, "Nobody approved this computer in 30 minutes.");
  EXPECT_EQ(e.fix, "Run `twk login` again.");
  EXPECT_EQ(err_, approval_lines());
  EXPECT_EQ(clock_.now_ms() - start, kPairingLimitMs + kPairingTurnMs);
  EXPECT_EQ(std::count(api_.paths.begin(), api_.paths.end(), "/pair/pending"), kPairingLimitMs / kPairingTurnMs + 1);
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
  EXPECT_EQ(clock_.now_ms() - said_at(kApproved), kDataLimitMs);
  EXPECT_EQ(rounds_, 0);
  EXPECT_EQ(b_entries(), "");
}

TEST_F(JoinAccountTest, AConnectionLostDuringTheDataWaitIsReportedAtItsDeadline) {
  ASSERT_NO_FATAL_FAILURE(make_account(false));
  play_app(true, false);
  auto in = input();
  auto progress = in.progress;
  in.progress = [&](std::string_view text) {
    if (text == kApproved) api_.always.emplace("/devices/get", call_fail(CallError::failed("no connection")));
    progress(text);
  };
  const int64_t start = clock_.now_ms();
  auto joined = join_account(std::move(in));
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error(), CloudError::offline("no connection"));
  EXPECT_EQ(clock_.now_ms() - start, kPairingTurnMs + kDataLimitMs);
}

TEST_F(JoinAccountTest, ASnapshotOfANewerAppEndsTheJoinWithItsOwnWords) {
  ASSERT_NO_FATAL_FAILURE(make_account(false));
  newer_snapshot_ = true;
  play_app(true, true);
  auto joined = join_account(input());
  ASSERT_FALSE(joined);
  EngineError e = engine_error_from_cloud(joined.error());
  EXPECT_EQ(e.code, ErrorCode::VersionMismatch);
  EXPECT_EQ(e.message, "Your other device runs a newer Tarnwick.");
  EXPECT_EQ(e.fix, "Update twk (`twk update`), then run `twk login` again.");
  EXPECT_EQ(b_entries(), "");
  EXPECT_EQ(rounds_, 0);
}

TEST_F(JoinAccountTest, AComputerAlreadyOnTheListIsRefusedBeforePairing) {
  ASSERT_NO_FATAL_FAILURE(make_account(false));
  auto added = testing::approve_device(*a_.engine, *a_.signer, box_, "dev-b",
                                       core::base64_encode(b_.signer->public_key()), 2'000);
  ASSERT_TRUE(added) << added.error().text();
  auto joined = join_account(input());
  ASSERT_FALSE(joined);
  EngineError e = engine_error_from_cloud(joined.error());
  EXPECT_EQ(e.message, "This computer is already in the account.");
  EXPECT_EQ(e.fix, "Nothing was changed.");
  EXPECT_EQ(err_, "");
  EXPECT_EQ(api_.paths, std::vector<std::string>{"/pair/request"});
}

TEST_F(JoinAccountTest, RegistrationAloneOrRefusedSendsNothingToTheBox) {
  ASSERT_NO_FATAL_FAILURE(make_account(false));
  auto only = input();
  only.join = false;
  auto registered = join_account(std::move(only));
  ASSERT_TRUE(registered);
  EXPECT_EQ(*registered, json::Value(json::Object{{"name", "Ada"}}));
  auto removed = join_account(input(RegistrationOutcome::Removed));
  ASSERT_FALSE(removed);
  EXPECT_EQ(engine_error_from_cloud(removed.error()).message, "Your account removed this computer.");
  EXPECT_TRUE(api_.paths.empty());
  EXPECT_EQ(err_, "");
}

TEST_F(JoinAccountTest, DigitsLeftUnansweredAskAgainAfterThreeMinutesWithNewDigits) {
  ASSERT_NO_FATAL_FAILURE(make_account(false));
  play_app(false, false);
  // The second reveal is the one the person confirms.
  api_.after = [inner = api_.after, this](std::string_view path, const json::Value& body) {
    inner(path, body);
    if (path == "/pair/reveal" && app_digits_.size() == 2) {
      approve_ = true;
      upload_ = true;
      inner(path, body);
    }
  };
  auto joined = join_account(input());
  ASSERT_TRUE(joined) << engine_error_from_cloud(joined.error()).text();
  ASSERT_GE(app_digits_.size(), 2u);
  // The same digits turn after turn say nothing at exactly 3 minutes, only on the turn after.
  ASSERT_GE(said_.size(), 3u);
  EXPECT_EQ(said_[2].first - said_[1].first, kDigitsAgainMs + kPairingTurnMs);
  EXPECT_EQ(err_, approval_lines() + digits_lines(app_digits_[0]) +
                      "twk: the app did not add this computer in 3 minutes. Asking again: click Approve in the app "
                      "once more. Waiting…\n" +
                      digits_lines(app_digits_[1], true) + kApproved);
  EXPECT_EQ(std::count(api_.paths.begin(), api_.paths.end(), "/pair/request"), 2);
}

TEST_F(JoinAccountTest, APairingTheAppClosedAsksAgain) {
  ASSERT_NO_FATAL_FAILURE(make_account(false));
  play_app(false, false);
  api_.after = [inner = api_.after, this](std::string_view path, const json::Value& body) {
    inner(path, body);
    if (path == "/pair/reveal" && app_digits_.size() == 1) {
      box_.end_pairing("dev-b");  // the person closed it in the app
    } else if (path == "/pair/reveal" && app_digits_.size() == 2) {
      approve_ = true;
      upload_ = true;
      inner(path, body);
    }
  };
  auto joined = join_account(input());
  ASSERT_TRUE(joined) << engine_error_from_cloud(joined.error()).text();
  ASSERT_GE(app_digits_.size(), 2u);
  EXPECT_EQ(err_, approval_lines() + digits_lines(app_digits_[0]) +
                      "twk: the pairing ended before this computer was added. Asking again: click Approve in the "
                      "app once more. Waiting…\n" +
                      digits_lines(app_digits_[1], true) + kApproved);
}

TEST_F(JoinAccountTest, OfflineWhileAskingAgainEndsTheJoin) {
  ASSERT_NO_FATAL_FAILURE(make_account(false));
  play_app(false, false);
  api_.after = [inner = api_.after, this](std::string_view path, const json::Value& body) {
    inner(path, body);
    if (path == "/pair/reveal") {
      box_.end_pairing("dev-b");
      api_.always.emplace("/pair/request", call_fail(CallError::failed("no connection")));
    }
  };
  auto joined = join_account(input());
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error(), CloudError::offline("no connection"));
}

// The same join through the program's transport over loopback HTTPS: the session registers the
// device, the bearer token carries every box call, and nothing secret reaches the lines.
TEST_F(JoinAccountTest, OverHttpsTheProgramsTransportJoinsAndPrintsNoSecret) {
  ASSERT_NO_FATAL_FAILURE(make_account(false));
  play_app(true, true);
  auto ca = testing::make_test_ca(sandbox_.dir());
  ASSERT_TRUE(ca) << ca.error();
  constexpr std::string_view kPrefix = "/api/sync/v1";
  auto front = testing::HttpsFront::start(*ca, [this, kPrefix](const testing::HttpRequest& r) {
    testing::HttpResponse out;
    json::Value body;
    if (auto tree = json::Tree::parse(r.body)) body = tree->to_value(tree->root());
    if (r.path == "/api/devices") {
      out.status = 201;
      out.body = json::to_text(json::Value(json::Object{{"id", join_account_text(body, "id")}}));
    } else if (r.path == "/api/token") {
      out.body = R"({"token":"tok-secret-1","expiresAt":)" + std::to_string(clock_.now_ms() + 3'600'000) + "}";
    } else if (r.path.starts_with(kPrefix)) {
      if (r.header("authorization") != std::optional<std::string_view>("Bearer tok-secret-1")) {
        out.status = 401;
        return out;
      }
      const std::string path = r.path.substr(kPrefix.size());
      if (path == "/snapshot/part/get") {
        auto fetched = api_.fetch(path, body);
        out.content_type = "application/octet-stream";
        out.body = fetched && fetched->bytes ? *fetched->bytes : std::string();
        return out;
      }
      auto answer = api_.call(path, body);
      out.status = answer ? answer->status : 500;
      out.body = answer ? json::to_text(answer->body) : std::string("{}");
    } else {
      out.status = 404;
      out.body = R"({"error":"noRoute"})";
    }
    return out;
  });
  ASSERT_TRUE(front) << front.error();
  CloudClientOptions options;
  options.base = (*front)->base();
  options.device_id = "dev-b";
  options.device_name = "twk on box-b";
  options.session = "__Secure-session_token=cookie-secret";
  options.signer = &*b_.signer;
  options.clock = &clock_;
  options.ca_file = ca->ca_file.string();
  CloudClient client = make_cloud_client(options);
  JoinInput in = join_input_for(client, *b_.engine, *b_.signer, [this](std::string_view t) { err_ += t; }, true,
                                std::nullopt);
  in.run_round = [this] {
    ++rounds_;
    pull(b_);
  };
  auto joined = join_account(std::move(in));
  ASSERT_TRUE(joined) << engine_error_from_cloud(joined.error()).text();
  ASSERT_EQ(app_digits_.size(), 1u);
  EXPECT_EQ(err_, approval_lines() + digits_lines(app_digits_[0]) + kApproved);
  EXPECT_EQ(b_entries(), "e1 Dune");
  const auto log = (*front)->log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0].path, "/api/devices");
  EXPECT_EQ(log[0].header("cookie"), std::optional<std::string_view>("__Secure-session_token=cookie-secret"));
  EXPECT_EQ(log[1].path, "/api/token");
  EXPECT_EQ(log[2].path, "/api/sync/v1/pair/request");
  for (const char* secret : {"tok-secret", "cookie-secret"}) EXPECT_EQ(err_.find(secret), std::string::npos);
  (*front)->stop();
}

}  // namespace
}  // namespace tw::sync_client
