// The join's single steps over a scripted box: the pre-check and its refusals, reading the device
// list, and the pairing turn in each state, on a real empty engine.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/tree.h"
#include "core/sync-client/join.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/locked/locked_test_support.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/sync/device_list_records.h"
#include "core/tarnwick-core/sync/pairing.h"
#include "core/tarnwick-core/sync/signer.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace tw::sync_client {
namespace {

using core::sync::PairHello;

// A box that answers each path from a queue of scripted answers (the last one repeats) and
// records every call it was given.
class JoinScriptedBox final : public CloudApi {
 public:
  // One recorded call. The body is a copy, so a test can still read it after the step that built
  // it has returned.
  struct Sent {
    std::string path;
    json::Value body;
  };
  // Queues one more answer for the path. Answers given for the same path are served in the order
  // they were added, and paths do not affect each other.
  void answer(std::string path, CallResult<Answer> answer) { script_[std::move(path)].push_back(std::move(answer)); }
  // Takes the body as JSON text. Text that does not parse fails the test through EXPECT_TRUE, and
  // a default json::Value is queued in its place, so the run goes on without reading a missing
  // tree.
  void answer_json(std::string path, uint16_t status, std::string_view body) {
    auto tree = json::Tree::parse(body);
    EXPECT_TRUE(tree) << body;
    answer(std::move(path), Answer{status, tree ? tree->to_value(tree->root()) : json::Value()});
  }
  const std::vector<Sent>& sent() const { return sent_; }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& s : sent_) out.push_back(s.path);
    return out;
  }

  // Records the call before looking for an answer, so a call to an unscripted path also shows up
  // in paths() and sent().
  CallResult<Answer> call(std::string_view path, const json::Value& body) override {
    sent_.push_back({std::string(path), body});
    auto it = script_.find(std::string(path));
    // A path without a script gets a 404 with its own code rather than a crash, so a step that
    // calls something unexpected still ends and the path check can name the extra call.
    if (it == script_.end() || it->second.empty()) return Answer{404, json::Value(json::Object{{"error", "noRoute"}})};
    // The answer is copied, not moved, because the last one must stay in the queue to be served
    // again. With answers A and B queued, three calls get A, B and B; the size check keeps the
    // queue from running empty.
    CallResult<Answer> next = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    return next;
  }
  // The join steps tested here go through call(), so the remaining transport methods just fail
  // with a text that names them.
  CallResult<LiveAddress> live_address() override { return call_fail(CallError::failed("no live")); }
  CallResult<Answer> upload(std::string_view, std::string_view, std::string_view) override {
    return call_fail(CallError::failed("no upload"));
  }
  CallResult<Fetched> fetch(std::string_view, const json::Value&) override {
    return call_fail(CallError::failed("no fetch"));
  }
  CallResult<bool> register_device() override { return true; }

 private:
  std::map<std::string, std::deque<CallResult<Answer>>> script_;
  std::vector<Sent> sent_;
};

std::string join_step_text(const json::Value* v) { return v != nullptr && v->is_string() ? v->as_string() : "<none>"; }

// Sync tables with a stored base, as a folder that synced an account has them.
Result<void> join_step_sync_tables(core::Connection& c, std::string_view base) {
  // The tables have to exist before the base can be stored in them, and a failure to create them
  // is returned as it is.
  if (auto r = core::sync::create_sync_tables(c); !r) return r;
  return core::sync::sync_state_set(c, core::sync::SyncStateKey::kBase, base);
}

// The engine's error a join refusal carries.
EngineError join_step_engine_error(const CloudError& error) {
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns one. If the engine error is absent, an empty one comes back and the
  // caller's text comparisons fail instead of the read.
  EXPECT_EQ(error.kind, CloudError::Kind::EngineFailed);
  return error.engine.value_or(EngineError{});
}

// Gives each test a real, empty engine for "dev-b" in its own sandbox directory, a newly generated
// key pair and a box with no script. Tests that loop over cases make a local box instead of using
// box_.
class JoinStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto signer = core::Ed25519Signer::generate();
    ASSERT_TRUE(signer) << signer.error().text();
    // The signer and the engine come from calls that can fail, so they are held as optionals and
    // filled here once the result has been checked.
    signer_.emplace(std::move(*signer));
    auto e = core::Engine::open_at({sandbox_.dir() / "b", "dev-b"});
    ASSERT_TRUE(e) << e.error().text();
    engine_.emplace(std::move(*e));
  }
  // Closes the engine while its sandbox directory is still there.
  void TearDown() override { engine_.reset(); }

  core::Engine& engine() { return *engine_; }

  // A pairing state as join_precheck makes it, without a call.
  PairingState fresh_state() {
    // The request is tied to the device id and to the public key in base64, the same two values
    // the tests later look for in the reveal.
    auto start = core::sync::start_pairing("dev-b", core::base64_encode(signer_->public_key()));
    EXPECT_TRUE(start) << start.error().text();
    // Hello, offer and digits start empty. pairing_step decides what to do from which of them are
    // set, so the tests fill them in to start at a later turn.
    return PairingState{start.value_or(core::sync::PairStart{}), std::nullopt, std::nullopt, std::nullopt};
  }

  // A hello of a device "dev-a" with its own key, as "/pair/pending" lists it.
  static std::string hello_json(std::string_view device = "dev-a") {
    // Doubled braces are how fmt::format writes a literal brace. The two hashes are 64 characters
    // long, and the key and nonce are base64 of 32 bytes each with different fill values, so a
    // mix-up between them would show.
    return fmt::format(
        R"({{"base":"B1","anchor":"{}","head":2,"headHash":"{}","device":"{}","key":"{}","nonce":"{}"}})",
        std::string(64, 'a'), std::string(64, 'b'), device, core::base64_encode(std::vector<uint8_t>(32, 7)),
        core::base64_encode(std::vector<uint8_t>(32, 9)));
  }

  // A device-list entry adding `device` as the box serves it (the join checks signatures only
  // when the engine takes the list in).
  json::Value device_entry_json(std::string_view device) {
    // The entry's op is left at its default, which the device-list test counts as an add. Key and
    // signature do not depend on the device name: the key is this fixture's own for any device,
    // and the signature is 64 filler bytes that were not made by signing.
    core::sync::DeviceEntry entry;
    entry.i = 2;
    entry.prev = std::string(64, 'a');
    entry.hash = std::string(64, 'c');
    entry.device = std::string(device);
    entry.key = core::base64_encode(signer_->public_key());
    entry.by = "dev-a";
    entry.at = 2'000;
    entry.sig = core::base64_encode(std::vector<uint8_t>(64, 1));
    return core::sync::device_entry_to_value(entry);
  }

  // Declared first and therefore destroyed last, after the engine that has its files open inside
  // it.
  core::locked_test::LockedSandbox sandbox_;
  std::optional<core::Ed25519Signer> signer_;
  std::optional<core::Engine> engine_;
  JoinScriptedBox box_;
};

// The first message may carry only the commitment. The key and the nonce stay in the returned
// state until a later pairing_step posts them to "/pair/reveal".
TEST_F(JoinStepsTest, PrecheckSendsTheCommitAndKeepsTheRevealHere) {
  box_.answer_json("/pair/request", 200, R"({"ok":true})");
  auto state = join_precheck(engine(), *signer_, box_);
  ASSERT_TRUE(state) << cloud_error_text(state.error()).first;
  ASSERT_EQ(box_.paths(), std::vector<std::string>{"/pair/request"});
  const json::Value& body = box_.sent()[0].body;
  // The base is sent as an explicit null, so the field has to be present; leaving it out would
  // fail the first half of this check.
  EXPECT_TRUE(body.find("base") != nullptr && body.find("base")->is_null());
  EXPECT_EQ(join_step_text(body.find("device")), "dev-b");
  EXPECT_EQ(join_step_text(body.find("commit")), state->request.commit);
  // If the key or the nonce went out with the commit, the commitment would no longer hide
  // anything, so their absence is part of the protocol.
  EXPECT_EQ(body.find("key"), nullptr);
  EXPECT_EQ(body.find("nonce"), nullptr);
  // Recomputes the link from the parts: device id, commit and reveal have to belong together, or
  // the later reveal could not be accepted.
  EXPECT_TRUE(core::sync::reveal_matches_commit("dev-b", state->request.commit, state->request.reveal));
  EXPECT_EQ(state->request.reveal.key, core::base64_encode(signer_->public_key()));
  EXPECT_FALSE(state->hello || state->offer || state->digits);
}

// Two codes get their own text for the person, as an engine refusal; other codes pass through as
// Refused with the code as text. A body without "error" reads as "unknown", while an empty "error"
// string stays empty and is not replaced.
TEST_F(JoinStepsTest, PrecheckTurnsTheBoxsCodesIntoRefusals) {
  struct Case {
    uint16_t status;
    const char* body;
    CloudError::Kind kind;
    const char* message;  // EngineFailed: the refusal; Refused: the code
    const char* fix;
  };
  const Case cases[] = {
      {409, R"({"error":"alreadyListed"})", CloudError::Kind::EngineFailed, "This computer is already in the account.",
       "Nothing was changed."},
      {409, R"({"error":"noDeviceList"})", CloudError::Kind::EngineFailed,
       "This cloud account has no synced Tarnwick yet.",
       "Open the Tarnwick app on a computer that has your data, turn on Cloud Sync there (Settings → Data sync), "
       "then run `twk login` again."},
      {400, R"({"nothing":1})", CloudError::Kind::Refused, "unknown", ""},
      {400, R"({"error":""})", CloudError::Kind::Refused, "", ""},
      {404, R"({"error":"notListed"})", CloudError::Kind::Refused, "notListed", ""},
  };
  for (const Case& c : cases) {
    // A new box for each case, because the last answer of a queue repeats: in a shared box the
    // second case would get the first case's answer, or one shifted by the queue.
    JoinScriptedBox box;
    box.answer_json("/pair/request", c.status, c.body);
    auto state = join_precheck(engine(), *signer_, box);
    ASSERT_FALSE(state) << c.body;
    EXPECT_EQ(state.error().kind, c.kind) << c.body;
    // The two kinds keep their words in different places: an engine refusal in the carried
    // EngineError, with a fix, and a plain refusal in the error's own text, which holds just the
    // code.
    if (c.kind == CloudError::Kind::EngineFailed) {
      EngineError e = join_step_engine_error(state.error());
      EXPECT_EQ(e.code, ErrorCode::Refused);
      EXPECT_EQ(e.message, c.message);
      EXPECT_EQ(e.fix, c.fix);
    } else {
      EXPECT_EQ(state.error().text, c.message);
    }
  }
}

// A call that fails without an answer is no refusal. It becomes the offline error and keeps the
// call's text, so the cause is not lost.
TEST_F(JoinStepsTest, PrecheckHandsOnAFailedCall) {
  box_.answer("/pair/request", call_fail(CallError::failed("the cloud answered 500")));
  auto state = join_precheck(engine(), *signer_, box_);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), CloudError::offline("the cloud answered 500"));
}

// Both refusals are decided from the local engine before any request. The first engine has only
// deleted data, the second has no data but a stored base.
TEST_F(JoinStepsTest, PrecheckRefusesAFolderWithDataOrABaseAndSendsNothing) {
  const char* not_empty = "The Tarnwick data on this computer is not empty, so it cannot join your account.";
  // Only a collection in the Trash.
  auto command = core::command_from_text(R"({"op":"createCollection","id":"c1","name":"Old"})");
  ASSERT_TRUE(command);
  auto trash = core::command_from_text(R"({"op":"deleteCollection","id":"c1"})");
  ASSERT_TRUE(trash) << trash.error().text();
  std::vector<core::Command> commands;
  // The order matters: the collection has to be created before the delete can move it to the
  // Trash. Afterwards there is no live collection, yet the folder still does not count as empty.
  commands.push_back(std::move(*command));
  commands.push_back(std::move(*trash));
  auto applied = core::apply_commands(engine(), core::Actor::user("dev-b"), std::nullopt, std::move(commands));
  ASSERT_TRUE(applied) << applied.error().text();
  auto refused = join_precheck(engine(), *signer_, box_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(join_step_engine_error(refused.error()).message, not_empty);
  EXPECT_EQ(join_step_engine_error(refused.error()).fix,
            "Run `twk status` to see where it is. Joining needs an empty copy; your data stays where it is.");

  // An empty folder that still holds the base of an earlier account.
  auto other = core::Engine::open_at({sandbox_.dir() / "c", "dev-c"});
  ASSERT_TRUE(other) << other.error().text();
  auto based = other->write([](core::Connection& c) -> Result<void> {
    return join_step_sync_tables(c, "OLD");
  });
  ASSERT_TRUE(based) << based.error().text();
  auto refused_base = join_precheck(*other, *signer_, box_);
  ASSERT_FALSE(refused_base);
  EXPECT_EQ(join_step_engine_error(refused_base.error()).message, not_empty);
  // One check for both attempts: the shared box has no script and has recorded no call from either
  // of them.
  EXPECT_TRUE(box_.sent().empty());
}

// fetch_device_list takes a list completely or not at all: one unreadable entry, or "entries" that
// is missing or no array, gives an empty list and still a success. The order numbers are not
// checked at this point, since the entries built here all carry i = 2.
TEST_F(JoinStepsTest, DeviceListReadsWholeOrEmpty) {
  json::Value good_b = device_entry_json("dev-b");
  json::Value unsigned_b = good_b;
  unsigned_b.erase("sig");
  json::Value removed_b = good_b;
  removed_b.set("op", "remove");
  json::Value other = device_entry_json("dev-x");
  struct Case {
    const char* name;
    std::optional<json::Value> answer;  // none: no "entries"
    size_t entries;
    bool listed;
  };
  // The last two columns are independent. An add followed by a remove gives two entries and still
  // counts as listed, while a remove alone gives one entry and does not, so the lookup goes by the
  // presence of an add entry.
  const Case cases[] = {
      {"this device added", json::Value(json::Array{other, good_b}), 2, true},
      {"one entry without its signature", json::Value(json::Array{unsigned_b}), 0, false},
      {"added, then removed", json::Value(json::Array{good_b, removed_b}), 2, true},
      {"only a remove entry", json::Value(json::Array{removed_b}), 1, false},
      {"another device only", json::Value(json::Array{other}), 1, false},
      {"entries not an array", json::Value("x"), 0, false},
      {"no entries", std::nullopt, 0, false},
  };
  for (const Case& c : cases) {
    JoinScriptedBox box;
    json::Object body;
    if (c.answer) body.emplace_back("entries", *c.answer);
    // This single answer serves two calls, first the direct fetch and then the one
    // is_device_listed makes by itself.
    box.answer("/devices/get", Answer{200, json::Value(std::move(body))});
    auto list = fetch_device_list(box, "B1");
    ASSERT_TRUE(list) << c.name;
    EXPECT_EQ(list->size(), c.entries) << c.name;
    EXPECT_EQ(join_step_text(box.sent()[0].body.find("base")), "B1");
    auto listed = is_device_listed(box, "B1", "dev-b");
    ASSERT_TRUE(listed) << c.name;
    EXPECT_EQ(*listed, c.listed) << c.name;
  }
}

// Without a usable hello the turn ends as Waiting, whatever the reason. An incomplete first hello
// is not skipped in favour of the good one behind it. Only "asking" that is really false causes a
// second request; the number 0 does not count as closed.
TEST_F(JoinStepsTest, PairingTurnWithoutAHello) {
  struct Case {
    const char* name;
    std::string pending;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"asking, no hellos", R"({"asking":true,"hellos":[]})", {"/pair/pending"}},
      {"an incomplete hello first, then a good one",
       R"({"asking":true,"hellos":[{"base":"B1","device":"dev-a"},)" + hello_json() + "]}",
       {"/pair/pending"}},
      {"closed before any hello", R"({"asking":false,"hellos":[]})", {"/pair/pending", "/pair/request"}},
      {"asking not a boolean", R"({"asking":0})", {"/pair/pending"}},
  };
  for (const Case& c : cases) {
    JoinScriptedBox box;
    box.answer_json("/pair/pending", 200, c.pending);
    // The repeated request is answered with a 500, and the outcome is still Waiting, so a failed
    // repeat does not end the pairing; the next turn can ask again.
    box.answer_json("/pair/request", 500, R"({"error":"ignored"})");
    PairingState state = fresh_state();
    // Copied before the step, which takes the state by reference. Comparing with the copy shows
    // that the repeated request sends the same commit and not a newly made one.
    const std::string commit = state.request.commit;
    auto outcome = pairing_step(box, "dev-b", state);
    ASSERT_TRUE(outcome) << c.name;
    EXPECT_EQ(outcome->kind, PairStepOutcome::Kind::Waiting) << c.name;
    EXPECT_EQ(box.paths(), c.paths) << c.name;
    EXPECT_FALSE(state.hello) << c.name;
    // Two paths mark the closed case, the only one in which a second call exists to look at.
    if (c.paths.size() == 2) {
      EXPECT_EQ(join_step_text(box.sent()[1].body.find("commit")), commit);
      EXPECT_EQ(join_step_text(box.sent()[1].body.find("device")), "dev-b");
    }
  }
}

// One turn goes all the way from the pending list to the digits: it picks the first of two
// complete hellos, reveals to that device alone, and fills hello, offer and digits together.
TEST_F(JoinStepsTest, PairingTurnRevealsToTheFirstHelloAndShowsItsCode) {
  box_.answer_json("/pair/pending", 200, R"({"asking":true,"hellos":[)" + hello_json() + "," + hello_json("dev-z") + "]}");
  box_.answer_json("/pair/reveal", 200, "{}");
  PairingState state = fresh_state();
  auto outcome = pairing_step(box_, "dev-b", state);
  ASSERT_TRUE(outcome) << cloud_error_text(outcome.error()).first;
  ASSERT_EQ(box_.paths(), (std::vector<std::string>{"/pair/pending", "/pair/reveal"}));
  const json::Value& reveal_body = box_.sent()[1].body;
  // The reveal is addressed to "dev-a", the first in the list, although "dev-z" is just as
  // complete.
  EXPECT_EQ(join_step_text(reveal_body.find("to")), "dev-a");
  const json::Value* reveal = reveal_body.find("reveal");
  ASSERT_NE(reveal, nullptr);
  EXPECT_EQ(join_step_text(reveal->find("device")), "dev-b");
  EXPECT_EQ(join_step_text(reveal->find("key")), state.request.reveal.key);
  EXPECT_EQ(join_step_text(reveal->find("nonce")), state.request.reveal.nonce);

  // Fatal, because the lines below read through these optionals.
  ASSERT_TRUE(state.hello && state.offer && state.digits);
  // The expected code is computed here from the same request, hello and reveal, so the test
  // depends on no fixed digits.
  auto expected = core::sync::pairing_code(state.request, *state.hello, state.request.reveal);
  ASSERT_TRUE(expected);
  EXPECT_EQ(*outcome, (PairStepOutcome{PairStepOutcome::Kind::Shown, *expected}));
  EXPECT_EQ(state.digits, expected);
  // The offer's fields come from the chosen hello: base, head, anchor and head hash, with the
  // values hello_json writes.
  EXPECT_EQ(state.offer->base, "B1");
  EXPECT_EQ(state.offer->head, 2u);
  EXPECT_EQ(state.offer->anchor, std::string(64, 'a'));
  EXPECT_EQ(state.offer->head_hash, std::string(64, 'b'));
}

// The state already has a hello, so the turn skips "/pair/pending" and starts with the reveal. A
// box that no longer knows the request ends the pairing as a normal outcome; other refusals are
// errors with the box's code, or "unknown" if it sent none.
TEST_F(JoinStepsTest, RevealAnswers) {
  struct Case {
    uint16_t status;
    const char* body;
    std::optional<PairStepOutcome::Kind> kind;  // none: fails Refused with `code`
    const char* code;
  };
  const Case cases[] = {
      {404, R"({"error":"noPairRequest"})", PairStepOutcome::Kind::Ended, ""},
      {400, R"({"error":"badReveal"})", std::nullopt, "badReveal"},
      {400, "{}", std::nullopt, "unknown"},
  };
  for (const Case& c : cases) {
    JoinScriptedBox box;
    box.answer_json("/pair/reveal", c.status, c.body);
    PairingState state = fresh_state();
    state.hello = PairHello{"B1", std::string(64, 'a'), 2, std::string(64, 'b'), "dev-a", "k", "n"};
    auto outcome = pairing_step(box, "dev-b", state);
    EXPECT_EQ(box.paths(), std::vector<std::string>{"/pair/reveal"}) << c.body;
    if (c.kind) {
      ASSERT_TRUE(outcome) << c.body;
      EXPECT_EQ(outcome->kind, *c.kind);
    } else {
      ASSERT_FALSE(outcome) << c.body;
      EXPECT_EQ(outcome.error(), CloudError::refused(c.code));
    }
    // A reveal that was not taken leaves no offer and no digits behind, so there is nothing to
    // show to the person.
    EXPECT_FALSE(state.offer || state.digits) << c.body;
  }
}

// The box accepts the reveal with a 200, so the refusal comes from the check on this side.
// Replacing the commit breaks its link to the reveal, and no code may be shown for a pair that
// does not match.
TEST_F(JoinStepsTest, ARevealThatDoesNotMatchItsCommitShowsNoDigits) {
  box_.answer_json("/pair/reveal", 200, "{}");
  PairingState state = fresh_state();
  state.request.commit = std::string(64, '0');
  state.hello = PairHello{"B1", std::string(64, 'a'), 2, std::string(64, 'b'), "dev-a", "k", "n"};
  auto outcome = pairing_step(box_, "dev-b", state);
  ASSERT_FALSE(outcome);
  EngineError e = join_step_engine_error(outcome.error());
  EXPECT_EQ(e.message, "The other device's answer did not match.");
  EXPECT_EQ(e.fix, "Nothing was changed. Run `twk login` again.");
  EXPECT_FALSE(state.digits || state.offer);
}

// Once digits are set, a turn looks at the device list first and asks "/pair/pending" only if this
// device is not on it. If the request is closed, the list is read once more, because the approval
// may have landed between the two calls; only then is it Approved or Ended.
TEST_F(JoinStepsTest, PairingTurnAfterTheDigits) {
  json::Value listed_b(json::Object{{"entries", json::Array{device_entry_json("dev-b")}}});
  json::Value not_listed(json::Object{{"entries", json::Array{}}});
  struct Case {
    const char* name;
    std::vector<json::Value> lists;  // answers of "/devices/get" in turn
    const char* pending;
    PairStepOutcome::Kind kind;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"listed", {listed_b}, R"({"asking":true})", PairStepOutcome::Kind::Approved, {"/devices/get"}},
      {"still asking", {not_listed}, R"({"asking":true})", PairStepOutcome::Kind::Shown,
       {"/devices/get", "/pair/pending"}},
      {"closed, listed meanwhile", {not_listed, listed_b}, R"({"asking":false})", PairStepOutcome::Kind::Approved,
       {"/devices/get", "/pair/pending", "/devices/get"}},
      {"closed, not listed", {not_listed, not_listed}, R"({"asking":false})", PairStepOutcome::Kind::Ended,
       {"/devices/get", "/pair/pending", "/devices/get"}},
  };
  for (const Case& c : cases) {
    JoinScriptedBox box;
    // The lists are queued in the order they will be read. For "closed, listed meanwhile" the
    // first read finds nothing and the second, after the pending call, finds "dev-b".
    for (const auto& list : c.lists) box.answer("/devices/get", Answer{200, list});
    box.answer_json("/pair/pending", 200, c.pending);
    PairingState state = fresh_state();
    state.hello = PairHello{"B1", std::string(64, 'a'), 2, std::string(64, 'b'), "dev-a", "k", "n"};
    // Puts the state where a successful reveal leaves it. The digits are any fixed string, since
    // this turn returns the stored ones and does not compute them again.
    state.offer = pair_offer_from_hello(*state.hello);
    state.digits = "012345";
    auto outcome = pairing_step(box, "dev-b", state);
    ASSERT_TRUE(outcome) << c.name;
    EXPECT_EQ(outcome->kind, c.kind) << c.name;
    if (c.kind == PairStepOutcome::Kind::Shown) {
      EXPECT_EQ(outcome->digits, "012345");
    }
    EXPECT_EQ(box.paths(), c.paths) << c.name;
  }
}

// Needs no engine or box, as registration_failure only maps values. No error means the join may go
// on; Removed and Refused carry engine texts, and a failed call becomes the matching cloud error.
TEST(JoinRegistration, OutcomesBecomeTheJoinsErrors) {
  EXPECT_EQ(registration_failure(RegistrationOutcome::Registered), std::nullopt);
  auto removed = registration_failure(RegistrationOutcome::Removed);
  // Checks the outer optional and the engine error inside it, since both are read through below.
  ASSERT_TRUE(removed && removed->engine);
  EXPECT_EQ(removed->engine->message, "Your account removed this computer.");
  EXPECT_EQ(removed->engine->fix, "Run `twk logout`, then `twk login` to add it as a new device.");
  auto refused = registration_failure(RegistrationOutcome::Refused);
  ASSERT_TRUE(refused && refused->engine);
  EXPECT_EQ(refused->engine->message, "The cloud did not take this computer as a device.");
  EXPECT_EQ(refused->engine->fix, "Sign one device out in Settings → Devices, then run `twk login` again.");
  // A missing challenge is shown as no connection; its text is kept only for diagnosis.
  EXPECT_EQ(registration_failure(call_fail(CallError::failed("no challenge"))), CloudError::offline("no challenge"));
  EXPECT_EQ(registration_failure(call_fail(CallError::unauthorized())), CloudError::signed_out());
}

}  // namespace
}  // namespace tw::sync_client
