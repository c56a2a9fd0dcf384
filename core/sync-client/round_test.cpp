// The sync round on real engines of one account around the in-memory box, reached through a
// small CloudApi double that logs every path: which requests a round makes and in what order,
// how the pull and the push end on the box's answers, the snapshot upload's conditions and the
// purge notice.
#include "core/sync-client/round.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/json/tree.h"
#include "core/json/write.h"
#include "core/tarnwick-core/sync/apply/pull_apply_test_support.h"
#include "core/tarnwick-core/sync/purge_records.h"

namespace tw::sync_client {
namespace {

namespace csync = core::sync;
using tw::testing::FakeBox;

// Text that does not parse gives a default value and no failure, so a test can hand the round a
// body such as "oops" or "<html>" and the code under test simply finds no members in it.
json::Value json_of_text(std::string_view text) {
  auto tree = json::Tree::parse(text);
  if (!tree) return json::Value();
  return tree->to_value(tree->root());
}

// A missing member and one of another kind both read as the empty string, so a badly formed upload
// still reaches the box, which decides whether to refuse it.
std::string box_text_of(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_string() ? m->as_string() : std::string();
}

// Only a number held as the unsigned kind counts; a missing member, a string or any other kind
// reads as 0.
uint64_t box_uint_of(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->kind() == json::Value::Kind::UInt ? m->as_uint() : 0;
}

// Status and body are independent: a refusal can come with status 200 or 404, and the tests use
// both to see that the body's error decides.
Answer answer_of(uint16_t status, std::string_view text) { return Answer{status, json_of_text(text)}; }

// The cloud's sync API over the in-memory box, for one device: "/push", "/pull", "/purge",
// "/snapshot" and a one-part "/snapshot/info" + "/snapshot/part/get". Every path asked is
// logged; a test may answer a path itself (`answer_with`: none falls through to the box).
class BoxApi final : public CloudApi {
 public:
  using Override = std::function<std::optional<CallResult<Answer>>(const json::Value& body)>;

  // Holds only a reference, so the box must outlive this object. Several of these can stand over
  // one box; the tests make a new one for each round they check, which starts with an empty log
  // while the box keeps its lines.
  explicit BoxApi(FakeBox& box) : box_(box) {}

  // A path is entered before its answer is chosen, so refused, overridden and unknown calls count
  // too. Only call and fetch write here.
  std::vector<std::string> paths;
  std::vector<json::Value> bodies;  // the bodies asked, in the order of `paths`
  // The transparent comparison lets call look up a string_view path without building a string
  // first.
  std::map<std::string, Override, std::less<>> answer_with;

  // Answers the next `n` calls of `path` with `answer`, then falls through again.
  void answer_times(std::string path, int n, CallResult<Answer> answer) {
    // The count is shared because std::function copies its target: each copy must draw on the same
    // number. With n = 1 the first call lowers it to 0 and gets the answer; the second finds 0,
    // returns nothing and goes to the box.
    auto left = std::make_shared<int>(n);
    // Replaces an override set earlier for the same path. The entry stays in the map after its
    // count is used up and from then on only falls through.
    answer_with[std::move(path)] = [left, answer](const json::Value&) -> std::optional<CallResult<Answer>> {
      if (*left <= 0) return std::nullopt;
      --*left;
      return answer;
    };
  }

  // The order is log, override, box. An override that gives an answer keeps the request from the
  // box, so nothing is stored unless the override itself calls the box.
  CallResult<Answer> call(std::string_view path, const json::Value& body) override {
    // Writing the body out and parsing it again gives the log and the overrides what a reader of
    // the sent JSON would see, however the caller built the value.
    const json::Value plain = json_of_text(json::to_text(body));
    paths.emplace_back(path);
    bodies.push_back(plain);
    if (auto it = answer_with.find(path); it != answer_with.end()) {
      if (auto given = it->second(plain)) return std::move(*given);
    }
    const std::string text = json::to_text(body);
    if (path == "/push") {
      // The request text goes through the sync code's own parser, so a badly formed batch from the
      // round shows up as a 400 answer in the test.
      auto batch = csync::parse_push_batch_json(text);
      if (!batch) return answer_of(400, R"({"error":"badRequest"})");
      return answer_of(200, csync::write_push_response_json(box_.push(*batch)));
    }
    if (path == "/pull") {
      auto request = csync::parse_pull_request_json(text);
      if (!request) return answer_of(400, R"({"error":"badRequest"})");
      return answer_of(200, csync::write_pull_response_json(box_.pull(*request)));
    }
    if (path == "/purge") {
      auto request = csync::read_purge_request(text);
      if (!request) return answer_of(400, R"({"error":"badRequest"})");
      // The box returns a value when it refuses and nothing when it accepts, so the true branch
      // here is the failure.
      if (auto refused = box_.purge(*request)) return Answer{400, json::Value(json::Object{{"error", *refused}})};
      return answer_of(200, R"({"ok":true})");
    }
    if (path == "/snapshot") {
      csync::SnapshotUpload upload{box_text_of(plain, "base"), box_text_of(plain, "device"),
                                   box_text_of(plain, "snapshot"), box_text_of(plain, "hash"),
                                   box_text_of(plain, "sig"), box_uint_of(plain, "seq")};
      // As with the purge, a returned value is the reason for a refusal. The upload is moved into
      // the box and must not be read after this call.
      if (auto refused = box_.put_snapshot(std::move(upload))) {
        return Answer{400, json::Value(json::Object{{"error", *refused}})};
      }
      return answer_of(200, R"({"ok":true})");
    }
    if (path == "/snapshot/info") {
      auto newest = box_.newest_snapshot();
      if (!newest) return answer_of(404, R"({"error":"noSnapshot"})");
      const uint64_t size = newest->snapshot.size();
      // The whole snapshot is described as a single part: `part` equals `bytes` and `parts` is 1,
      // so one fetch brings all of it. These numbers must agree with what fetch hands out.
      return Answer{200, json::Value(json::Object{{"bytes", size},
                                                  {"part", size},
                                                  {"parts", uint64_t{1}},
                                                  {"callParts", uint64_t{1}},
                                                  {"gen", uint64_t{1}},
                                                  {"device", newest->device},
                                                  {"hash", newest->hash},
                                                  {"sig", newest->sig},
                                                  {"seq", newest->seq}})};
    }
    // A path this double does not know is answered and stays in the log, so an unexpected request
    // shows up when a test compares the paths.
    return answer_of(404, R"({"error":"notFound"})");
  }

  // Fails every time and, unlike call and fetch, leaves no entry in `paths`.
  CallResult<LiveAddress> live_address() override { return call_fail(CallError::failed("no connection")); }

  CallResult<Answer> upload(std::string_view, std::string_view, std::string_view) override {
    return call_fail(CallError::failed("no connection"));
  }

  // Hands out the newest snapshot whole without looking at which part the body asks for, which
  // fits the single part that "/snapshot/info" announces. A wrong path or an empty box gives an
  // answer in place of the bytes.
  CallResult<Fetched> fetch(std::string_view path, const json::Value& body) override {
    paths.emplace_back(path);
    bodies.push_back(json_of_text(json::to_text(body)));
    auto newest = box_.newest_snapshot();
    if (path != "/snapshot/part/get" || !newest) return Fetched{std::nullopt, answer_of(404, R"({"error":"noSnapshot"})")};
    return Fetched{newest->snapshot, {}};
  }

  CallResult<bool> register_device() override { return true; }

  // Compares whole paths, so counting "/snapshot" leaves out "/snapshot/info" and
  // "/snapshot/part/get".
  size_t count(std::string_view path) const { return static_cast<size_t>(std::count(paths.begin(), paths.end(), path)); }

 private:
  FakeBox& box_;
};

class SyncRoundTest : public core::sync_test::SyncAccountTest {
 protected:
  // Both devices belong to one account and work with the fixture's one box_, which is how the
  // lines of one reach the other.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(make_devices({"dev-a", "dev-b"})); }

  CloudResult<RoundSummary> round_of(std::string_view id, BoxApi& api) { return sync_round(api, signer(id), engine(id)); }

  // Leaves exactly two lines on the device's chain, the collection and then the entry that refers
  // to it. Many tests count on this number, for example in `pushed == 2` and a chain of size 2, so
  // a further change here would break them.
  void write_books(std::string_view id) {
    ASSERT_NO_FATAL_FAILURE(apply_on(id, {R"({"op":"createCollection","id":"c1","name":"Books"})"}));
    ASSERT_NO_FATAL_FAILURE(apply_on(id, {R"({"op":"createEntry","id":"e1","collectionId":"c1","title":"Dune"})"}));
  }
};

using Paths = std::vector<std::string>;

TEST_F(SyncRoundTest, NothingToDoMakesOnePullAndNoPush) {
  BoxApi api(box_);
  auto summary = round_of("dev-b", api);
  ASSERT_TRUE(summary) << cloud_error_text(summary.error()).first;
  // Equality with a default summary also requires `skipped` to be false: a round that finds
  // nothing to do is not the same as one that was held back.
  EXPECT_EQ(*summary, RoundSummary{});
  EXPECT_EQ(api.paths, Paths{"/pull"});
}

TEST_F(SyncRoundTest, ARoundOfOffOrHaltedSyncSendsNothing) {
  struct Case {
    const char* name;
    csync::SyncStateKey key;
    const char* value;  // null: the key is taken away
    Paths paths;
  };
  const std::vector<Case> cases{
      {"sync off", csync::SyncStateKey::kEnabled, "0", {}},
      {"no base", csync::SyncStateKey::kBase, nullptr, {}},
      {"halted", csync::SyncStateKey::kHalted, "fork", {}},
      // The halt asks for a snapshot: the catch-up looks for one first (the box has none).
      {"halted for a snapshot", csync::SyncStateKey::kHalted, "snapshotRequired", {"/snapshot/info"}},
  };
  // Gives dev-b two lines to send, so that an empty log below is the effect of the state under
  // test and not of an empty chain.
  ASSERT_NO_FATAL_FAILURE(write_books("dev-b"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases run on the same engine, so the old value is kept and put back at the end of each
    // pass; otherwise "no base" would still hold in the halted cases. An absent old value is
    // restored by deleting the key.
    const auto before = state("dev-b", c.key);
    auto change = engine("dev-b").write([&](core::Connection& conn) -> Result<void> {
      if (c.value) return csync::sync_state_set(conn, c.key, c.value);
      return csync::sync_state_delete(conn, c.key);
    });
    ASSERT_TRUE(change) << change.error().text();
    BoxApi api(box_);
    auto summary = round_of("dev-b", api);
    ASSERT_TRUE(summary) << cloud_error_text(summary.error()).first;
    EXPECT_EQ(*summary, (RoundSummary{0, 0, true}));
    EXPECT_EQ(api.paths, c.paths);
    // Checks on the box's side as well that the two waiting lines were not sent, beside the
    // double's own log.
    EXPECT_EQ(box_.pushes(), 0u);
    auto restore = engine("dev-b").write([&](core::Connection& conn) -> Result<void> {
      if (before) return csync::sync_state_set(conn, c.key, *before);
      return csync::sync_state_delete(conn, c.key);
    });
    ASSERT_TRUE(restore) << restore.error().text();
  }
}

TEST_F(SyncRoundTest, LinesGoOutAndComeInAndBothSidesAgree) {
  ASSERT_NO_FATAL_FAILURE(write_books("dev-a"));
  BoxApi api_a(box_);
  auto a = round_of("dev-a", api_a);
  ASSERT_TRUE(a) << cloud_error_text(a.error()).first;
  EXPECT_EQ(a->pushed, 2u);
  // The pull brought nothing that needs sending, so the push after it makes no call and the log
  // holds one "/push".
  EXPECT_EQ(api_a.paths, (Paths{"/push", "/pull"}));

  BoxApi api_b(box_);
  auto b = round_of("dev-b", api_b);
  ASSERT_TRUE(b) << cloud_error_text(b.error()).first;
  EXPECT_EQ(b->pulled, 2u);
  // Taking in another device's lines makes no lines of B's own, so they are not sent back to the
  // box.
  EXPECT_EQ(b->pushed, 0u);
  EXPECT_EQ(data_of("dev-b"), data_of("dev-a"));
  // Equal data alone would also hold for two empty devices; this shows that the entry really
  // arrived.
  EXPECT_NE(data_of("dev-b").find("e e1 c1 Dune"), std::string::npos);
}

TEST_F(SyncRoundTest, GapIsSentAgainThriceAndTheFourthRefusesAfterThePull) {
  ASSERT_NO_FATAL_FAILURE(write_books("dev-a"));
  // Four refusals are one more than kGapResendBatches. The first three are each answered by
  // sending again, and the fourth, outside that range, becomes the error.
  for (int k = 0; k < 4; ++k) box_.inject(FakeBox::gap_answer(0));
  BoxApi api(box_);
  auto summary = round_of("dev-a", api);
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error(), CloudError::refused("gap"));
  EXPECT_EQ(cloud_error_text(summary.error()),
            (std::pair<std::string, std::string>{"The cloud refused a step (gap).",
                                                 "Try again; if it repeats, run `twk status`."}));
  // The failed push does not stop the pull: the other devices' lines are still taken in, and the
  // push error is returned afterwards, with no snapshot or purge call.
  EXPECT_EQ(api.paths, (Paths{"/push", "/push", "/push", "/push", "/pull"}));
  // Each injected answer took the place of the box's normal handling, so no line was stored.
  EXPECT_TRUE(box_.chain("dev-a").empty());
}

TEST_F(SyncRoundTest, GapThriceThenTakenPushesEverything) {
  ASSERT_NO_FATAL_FAILURE(write_books("dev-a"));
  // Three refusals use up the resends exactly. The fourth batch reaches the box itself, which
  // takes both lines.
  for (int k = 0; k < 3; ++k) box_.inject(FakeBox::gap_answer(0));
  BoxApi api(box_);
  auto summary = round_of("dev-a", api);
  ASSERT_TRUE(summary) << cloud_error_text(summary.error()).first;
  EXPECT_EQ(summary->pushed, 2u);
  EXPECT_EQ(box_.chain("dev-a").size(), 2u);
}

TEST_F(SyncRoundTest, ARefusalThatHaltsSyncIsNoErrorOfTheRound) {
  ASSERT_NO_FATAL_FAILURE(write_books("dev-a"));
  box_.inject(FakeBox::fork_answer(1));
  BoxApi api(box_);
  auto summary = round_of("dev-a", api);
  ASSERT_TRUE(summary) << cloud_error_text(summary.error()).first;
  // The refused batch acknowledged nothing, so the lines do not count as pushed even though the
  // round succeeds.
  EXPECT_EQ(summary->pushed, 0u);
  EXPECT_EQ(state("dev-a", csync::SyncStateKey::kHalted), "fork");
  // The engine takes in nothing more while halted, so the round ends at the halt.
  EXPECT_EQ(api.paths, Paths{"/push"});
}

TEST_F(SyncRoundTest, APullThatHaltsSyncEndsTheRoundWithTheHaltInTheStatus) {
  ASSERT_NO_FATAL_FAILURE(write_books("dev-b"));
  box_.want_snapshot(true);
  BoxApi api(box_);
  api.answer_times("/pull", 1, answer_of(200, R"({"ok":false,"error":"deviceListFork"})"));
  auto summary = round_of("dev-b", api);
  ASSERT_TRUE(summary) << cloud_error_text(summary.error()).first;
  EXPECT_EQ(summary->pushed, 2u);
  // The two lines went out before the halt came, so the round counts as run; `skipped` is for a
  // round that finds sync off or halted before it sends.
  EXPECT_FALSE(summary->skipped);
  EXPECT_EQ(state("dev-b", csync::SyncStateKey::kHalted), "deviceListFork");
  // Nothing goes out after the halt: no second push, snapshot or purge.
  EXPECT_EQ(api.paths, (Paths{"/push", "/pull"}));
}

TEST_F(SyncRoundTest, PushRefusalsBecomeTheirErrors) {
  struct Case {
    const char* name;
    CallResult<Answer> answer;
    CloudError want;
  };
  // Refusals come in two forms: an answer whose body names the error, and a call that failed
  // without an answer. "rateLimited" in a body and a 429 end in the same error. A 500 with an
  // unreadable body is still an answer and gives refused("unknown"), while the failed 503 call
  // counts as offline.
  const std::vector<Case> cases{
      {"ok false without an error", answer_of(200, R"({"ok":false})"), CloudError::refused("unknown")},
      {"not listed", answer_of(200, R"({"ok":false,"error":"notListed"})"), CloudError::not_on_device_list()},
      {"rate limited", answer_of(200, R"({"ok":false,"error":"rateLimited"})"), CloudError::too_many_calls()},
      {"not a push answer", answer_of(500, "oops"), CloudError::refused("unknown")},
      {"429", call_fail(CallError::rate_limited()), CloudError::too_many_calls()},
      {"503", call_fail(CallError::failed("the cloud answered 503")), CloudError::offline("the cloud answered 503")},
  };
  ASSERT_NO_FATAL_FAILURE(write_books("dev-a"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxApi api(box_);
    // Only the first call gets the chosen answer. A retry would go through to the box, store the
    // lines and show as a second "/push", so both checks below would catch it.
    api.answer_times("/push", 1, c.answer);
    uint64_t pushed = 0;
    // Calls the push step directly, so the log holds no pull and the error is the step's own.
    auto done = push_lines(api, engine("dev-a"), signer("dev-a"), pushed);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.want);
    EXPECT_EQ(pushed, 0u);
    EXPECT_EQ(api.paths, Paths{"/push"});
  }
  // None of the cases stored anything, so the same two lines stayed unsent and served every case.
  EXPECT_TRUE(box_.chain("dev-a").empty());
}

TEST_F(SyncRoundTest, PullEndsOnTheBoxsAnswers) {
  struct Case {
    const char* name;
    CallResult<Answer> answer;
    std::optional<CloudError> want;  // none: ends without error, no snapshot wanted
  };
  // A body with `ok` false and no error gives an empty refusal text, where the push gives
  // "unknown"; here "unknown" stands for a body that is no pull answer at all. A 404 that carries
  // only an error is read the same way as a 200 with it.
  const std::vector<Case> cases{
      {"not listed", answer_of(200, R"({"ok":false,"error":"notListed"})"), CloudError::not_on_device_list()},
      {"rate limited", answer_of(200, R"({"ok":false,"error":"rateLimited"})"), CloudError::too_many_calls()},
      {"gap", answer_of(200, R"({"ok":false,"error":"gap"})"), CloudError::refused("gap")},
      {"no error", answer_of(200, R"({"ok":false})"), CloudError::refused("")},
      {"404 with only an error", answer_of(404, R"({"error":"notListed"})"), CloudError::not_on_device_list()},
      {"not JSON", answer_of(200, "<html>"), CloudError::refused("unknown")},
      {"429", call_fail(CallError::rate_limited()), CloudError::too_many_calls()},
      {"snapshot required", answer_of(200, R"({"ok":false,"error":"snapshotRequired"})"), std::nullopt},
  };
  // The cases share one engine. The snapshotRequired case comes last because it leaves a heal need
  // behind, which the check after the loop reads.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxApi api(box_);
    api.answer_times("/pull", 1, c.answer);
    uint64_t pulled = 0;
    auto wants = pull_lines(api, engine("dev-b"), pulled);
    if (c.want) {
      ASSERT_FALSE(wants);
      EXPECT_EQ(wants.error(), *c.want);
    } else {
      ASSERT_TRUE(wants) << cloud_error_text(wants.error()).first;
      EXPECT_FALSE(*wants);
    }
    EXPECT_EQ(api.paths, Paths{"/pull"});
  }
  // The engine heard the box require a snapshot.
  EXPECT_TRUE(engine("dev-b").read_sync_status()->heal);
}

TEST_F(SyncRoundTest, ASnapshotWishHoldsOverLaterPagesUnlessTheBoxRequiresOne) {
  struct Case {
    const char* name;
    // Each string is one page in the order served; `more` in the first page is what makes the pull
    // ask for the second.
    std::vector<const char*> pages;
    bool wants;
  };
  const std::vector<Case> cases{
      {"asked on the first page only", {R"({"ok":true,"more":true,"wantSnapshot":true})", R"({"ok":true})"}, true},
      {"then a snapshot required",
       {R"({"ok":true,"more":true,"wantSnapshot":true})", R"({"ok":false,"error":"snapshotRequired"})"},
       false},
      {"never asked", {R"({"ok":true,"more":true})", R"({"ok":true})"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxApi api(box_);
    // The position is shared for the same reason as in answer_times: the function object may be
    // copied, and each copy must go on from the same page.
    auto next = std::make_shared<size_t>(0);
    api.answer_with["/pull"] = [&c, next](const json::Value&) -> std::optional<CallResult<Answer>> {
      // A call past the listed pages goes to the box, so a pull that failed to stop would show as
      // a third "/pull".
      if (*next >= c.pages.size()) return std::nullopt;
      return answer_of(200, c.pages[(*next)++]);
    };
    uint64_t pulled = 0;
    auto wants = pull_lines(api, engine("dev-b"), pulled);
    ASSERT_TRUE(wants) << cloud_error_text(wants.error()).first;
    // In the second case the earlier wish is dropped: a device that must first get a snapshot
    // itself is not asked to supply one.
    EXPECT_EQ(*wants, c.wants);
    EXPECT_EQ(api.count("/pull"), 2u);
  }
}

TEST_F(SyncRoundTest, AGapInAChainAsksOncePastTheLastPage) {
  ASSERT_NO_FATAL_FAILURE(write_books("dev-a"));
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"updateEntry","id":"e1","title":"Dune Messiah"})"}));
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"updateEntry","id":"e1","title":"Children of Dune"})"}));
  ASSERT_NO_FATAL_FAILURE(push("dev-a"));
  // Lines 1 and 2 apply, 4 waits behind the missing 3: the box is asked for it by name once
  // more; still held back, that page brings nothing and the pull ends.
  box_.hold_back("dev-a", 3);
  BoxApi api(box_);
  uint64_t pulled = 0;
  auto wants = pull_lines(api, engine("dev-b"), pulled);
  ASSERT_TRUE(wants) << cloud_error_text(wants.error()).first;
  EXPECT_EQ(pulled, 2u);
  EXPECT_EQ(api.count("/pull"), 2u);

  // Once the box serves it, the next pull takes the line and the one waiting behind it.
  box_.release("dev-a", 3);
  BoxApi again(box_);
  auto rest = pull_lines(again, engine("dev-b"), pulled);
  ASSERT_TRUE(rest) << cloud_error_text(rest.error()).first;
  EXPECT_EQ(pulled, 4u);
  EXPECT_NE(data_of("dev-b").find("e e1 c1 Children of Dune"), std::string::npos);
}

TEST_F(SyncRoundTest, MoreForeverStopsAfterExactlyTwoHundredPages) {
  BoxApi api(box_);
  // Never falls through, never brings a line and always promises more, so nothing but the page
  // limit can end this pull.
  api.answer_with["/pull"] = [](const json::Value&) -> std::optional<CallResult<Answer>> {
    return answer_of(200, R"({"ok":true,"more":true})");
  };
  uint64_t pulled = 0;
  auto wants = pull_lines(api, engine("dev-b"), pulled);
  ASSERT_TRUE(wants) << cloud_error_text(wants.error()).first;
  // Reaching the page limit is neither an error nor a wish for a snapshot; the pull just ends, and
  // the next one goes on from what the engine holds.
  EXPECT_FALSE(*wants);
  // The number is written out and not taken from kPullPageLimit, so a change of that constant has
  // to be made here on purpose too.
  EXPECT_EQ(api.count("/pull"), 200u);
  EXPECT_EQ(pulled, 0u);
}

TEST_F(SyncRoundTest, PagesAreAskedUntilTheBoxHasNoMore) {
  ASSERT_NO_FATAL_FAILURE(write_books("dev-a"));
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"updateEntry","id":"e1","title":"Dune Messiah"})"}));
  ASSERT_NO_FATAL_FAILURE(push("dev-a"));
  // Pages of one line: the box says `more` after each of the first two.
  BoxApi api(box_);
  api.answer_with["/pull"] = [this](const json::Value& body) -> std::optional<CallResult<Answer>> {
    auto request = csync::parse_pull_request_json(json::to_text(body));
    if (!request) return std::nullopt;
    // The pull asks for kPullPageLines at a time, which would bring all three lines in one page.
    // Cutting the limit to 1 forces three pages, and the third says there is no more, so no empty
    // fourth page is asked.
    request->limit = 1;
    return answer_of(200, csync::write_pull_response_json(box_.pull(*request)));
  };
  uint64_t pulled = 0;
  auto wants = pull_lines(api, engine("dev-b"), pulled);
  ASSERT_TRUE(wants) << cloud_error_text(wants.error()).first;
  EXPECT_EQ(pulled, 3u);
  EXPECT_EQ(api.count("/pull"), 3u);
  EXPECT_NE(data_of("dev-b").find("Dune Messiah"), std::string::npos);
}

TEST_F(SyncRoundTest, WantSnapshotWithNothingWaitingUploadsOneAfterTheSecondPush) {
  ASSERT_NO_FATAL_FAILURE(write_books("dev-a"));
  box_.want_snapshot(true);
  BoxApi api(box_);
  auto summary = round_of("dev-a", api);
  ASSERT_TRUE(summary) << cloud_error_text(summary.error()).first;
  // The second push has nothing to send, so it makes no call.
  EXPECT_EQ(api.paths, (Paths{"/push", "/pull", "/snapshot"}));
  ASSERT_EQ(box_.snapshots().size(), 1u);
  EXPECT_EQ(box_.snapshots().front().device, "dev-a");
  // Accepting the snapshot cleared the box's wish, so the following pulls do not ask for another.
  EXPECT_FALSE(box_.wants_snapshot());
}

TEST_F(SyncRoundTest, WantSnapshotWithALineWaitingInTheInboxMakesNone) {
  ASSERT_NO_FATAL_FAILURE(write_books("dev-a"));
  ASSERT_NO_FATAL_FAILURE(push("dev-a"));
  // B gets A's second line without its first: it waits in B's inbox.
  box_.hold_back("dev-a", 1);
  box_.want_snapshot(true);
  BoxApi api(box_);
  auto summary = round_of("dev-b", api);
  ASSERT_TRUE(summary) << cloud_error_text(summary.error()).first;
  EXPECT_GT(engine("dev-b").read_sync_status()->inbox, 0);
  EXPECT_EQ(api.count("/snapshot"), 0u);
  EXPECT_TRUE(box_.snapshots().empty());
}

TEST_F(SyncRoundTest, ASnapshotTooBigIsNotUploadedAndThePurgeStillRuns) {
  // One value of 8,000,001 bytes makes the snapshot text longer still.
  const std::string big(8'000'001, 'x');
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createCollection","id":"c1","name":"Books"})"}));
  // The value consists of plain letters, so it can be joined into the JSON text without escaping.
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {std::string(R"({"op":"createEntry","id":"e1","collectionId":"c1","title":")") +
                                                 big + "\"}"}));
  // Makes a purge notice due, so the test can tell a skipped upload from a round that ended at the
  // upload.
  ASSERT_NO_FATAL_FAILURE(set_state("dev-a", csync::SyncStateKey::kPurgeUpto, "1"));
  box_.want_snapshot(true);
  BoxApi api(box_);
  auto summary = round_of("dev-a", api);
  ASSERT_TRUE(summary) << cloud_error_text(summary.error()).first;
  EXPECT_EQ(api.count("/snapshot"), 0u);
  EXPECT_EQ(api.paths.back(), "/purge");
  EXPECT_TRUE(box_.snapshots().empty());
}

TEST_F(SyncRoundTest, PurgeNoticeIsToldOnlyOnA200) {
  struct Case {
    const char* name;
    std::optional<CallResult<Answer>> answer;  // none: the box's own answer
    std::optional<CloudError> want;
    const char* told;
  };
  // A failed call makes the whole round fail as offline, while a 404 is an answer and leaves the
  // round successful. In both cases the notice stays untold, so a later round has to send it
  // again.
  const std::vector<Case> cases{
      {"500", call_fail(CallError::failed("the cloud answered 500")), CloudError::offline("the cloud answered 500"), "0"},
      {"404", answer_of(404, R"({"error":"notFound"})"), std::nullopt, "0"},
      {"taken", std::nullopt, std::nullopt, "1"},
  };
  ASSERT_NO_FATAL_FAILURE(write_books("dev-a"));
  // Sends the two lines beforehand, so the rounds below have nothing to push.
  ASSERT_NO_FATAL_FAILURE(push("dev-a"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(set_state("dev-a", csync::SyncStateKey::kPurgeUpto, "1"));
    // Set back for each case, because a notice that was taken leaves this at 1 and no further
    // notice would be due.
    ASSERT_NO_FATAL_FAILURE(set_state("dev-a", csync::SyncStateKey::kPurgeTold, "0"));
    BoxApi api(box_);
    if (c.answer) api.answer_times("/purge", 1, *c.answer);
    auto summary = round_of("dev-a", api);
    if (c.want) {
      ASSERT_FALSE(summary);
      EXPECT_EQ(summary.error(), *c.want);
    } else {
      ASSERT_TRUE(summary) << cloud_error_text(summary.error()).first;
    }
    EXPECT_EQ(api.count("/purge"), 1u);
    EXPECT_EQ(api.paths.back(), "/purge");
    // A missing key reads as "0", meaning that nothing was told yet.
    EXPECT_EQ(state("dev-a", csync::SyncStateKey::kPurgeTold).value_or("0"), c.told);
  }
}

TEST_F(SyncRoundTest, AHealNeedCatchesUpTheSnapshotThenPullsAgain) {
  ASSERT_NO_FATAL_FAILURE(write_books("dev-a"));
  BoxApi api_a(box_);
  ASSERT_TRUE(round_of("dev-a", api_a));
  auto snapshot = engine("dev-a").sync_make_snapshot(signer("dev-a"));
  ASSERT_TRUE(snapshot) << snapshot.error().text();
  // put_snapshot returns the reason for a refusal, so false here means that the box took it.
  ASSERT_FALSE(box_.put_snapshot(*snapshot));
  // The box holds no lines below its newest snapshot any more.
  box_.require_snapshot_below(box_.seq());

  BoxApi api_b(box_);
  auto summary = round_of("dev-b", api_b);
  ASSERT_TRUE(summary) << cloud_error_text(summary.error()).first;
  // The first catch-up makes no call because the engine has no heal need yet. The first pull is
  // told that a snapshot is required, the catch-up then downloads and installs it, and the second
  // pull asks for what came after it.
  EXPECT_EQ(api_b.paths, (Paths{"/pull", "/snapshot/info", "/snapshot/part/get", "/pull"}));
  EXPECT_NE(data_of("dev-b").find("e e1 c1 Dune"), std::string::npos);
  EXPECT_FALSE(engine("dev-b").read_sync_status()->heal);

  // The next round finds nothing to heal.
  BoxApi again(box_);
  ASSERT_TRUE(round_of("dev-b", again));
  EXPECT_EQ(again.paths, Paths{"/pull"});
}

TEST_F(SyncRoundTest, EveryStepInOrderCatchUpPushPullSnapshotPurge) {
  ASSERT_NO_FATAL_FAILURE(write_books("dev-a"));
  BoxApi api_a(box_);
  ASSERT_TRUE(round_of("dev-a", api_a));
  auto snapshot = engine("dev-a").sync_make_snapshot(signer("dev-a"));
  ASSERT_TRUE(snapshot) << snapshot.error().text();
  ASSERT_FALSE(box_.put_snapshot(*snapshot));
  box_.require_snapshot_below(box_.seq());
  // B learns of the need in a pull of its own, then writes before the next round.
  uint64_t pulled = 0;
  // A separate double keeps this first pull out of the log that is checked at the end.
  BoxApi first(box_);
  ASSERT_TRUE(pull_lines(first, engine("dev-b"), pulled));
  ASSERT_TRUE(engine("dev-b").read_sync_status()->heal);
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-b", {R"({"op":"createCollection","id":"c2","name":"Films"})"}));
  // The box wants a snapshot, and B has a purge to tell.
  box_.want_snapshot(true);
  ASSERT_NO_FATAL_FAILURE(set_state("dev-b", csync::SyncStateKey::kPurgeUpto, "1"));

  BoxApi api_b(box_);
  // Here the heal need exists before the round starts, so the opening catch-up settles it. That is
  // why the log below has one "/pull" where the test before this one has two.
  auto summary = round_of("dev-b", api_b);
  ASSERT_TRUE(summary) << cloud_error_text(summary.error()).first;
  // The second push finds nothing left to send, so it makes no call.
  EXPECT_EQ(api_b.paths,
            (Paths{"/snapshot/info", "/snapshot/part/get", "/push", "/pull", "/snapshot", "/purge"}));
  EXPECT_EQ(summary->pushed, 1u);
  // One is A's, put there by the test, and the other is B's upload from this round.
  ASSERT_EQ(box_.snapshots().size(), 2u);
  EXPECT_EQ(box_.snapshots().back().device, "dev-b");
  EXPECT_EQ(box_.purged_upto("dev-b"), 1u);
  EXPECT_EQ(state("dev-b", csync::SyncStateKey::kPurgeTold), "1");
  EXPECT_NE(data_of("dev-b").find("e e1 c1 Dune"), std::string::npos);
  EXPECT_NE(data_of("dev-b").find("c c2 Films"), std::string::npos);
}

TEST_F(SyncRoundTest, AHealNeedWithNoSnapshotAtTheBoxDoesNotPullAgain) {
  // The box requires a snapshot although it holds none, so the download has to end at
  // "/snapshot/info".
  box_.require_snapshot_below(5);
  ASSERT_NO_FATAL_FAILURE(write_books("dev-a"));
  ASSERT_NO_FATAL_FAILURE(push("dev-a"));
  BoxApi api(box_);
  auto summary = round_of("dev-b", api);
  ASSERT_TRUE(summary) << cloud_error_text(summary.error()).first;
  EXPECT_EQ(api.paths, (Paths{"/pull", "/snapshot/info"}));
  // Finding no snapshot is no error, and the need stays set, so the next round looks again.
  // Pulling again now would only meet the same refusal.
  EXPECT_TRUE(engine("dev-b").read_sync_status()->heal);
}

TEST_F(SyncRoundTest, APushStoredButItsAnswerLostIsSentAgainAndNothingDoubles) {
  ASSERT_NO_FATAL_FAILURE(write_books("dev-a"));
  BoxApi api(box_);
  api.answer_with["/push"] = [this](const json::Value& body) -> std::optional<CallResult<Answer>> {
    auto batch = csync::parse_push_batch_json(json::to_text(body));
    // The box really stores the batch while its answer is dropped on purpose; what the device sees
    // is a failed call.
    if (batch) (void)box_.push(*batch);
    return call_fail(CallError::failed("the answer was cut off"));
  };
  auto cut = round_of("dev-a", api);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), CloudError::offline("the answer was cut off"));
  EXPECT_EQ(box_.chain("dev-a").size(), 2u);
  // This is the disagreement under test: the box holds both lines, but the engine has heard of
  // none being acknowledged and must offer them again.
  EXPECT_EQ(engine("dev-a").read_sync_status()->acked, 0u);

  BoxApi again(box_);
  auto summary = round_of("dev-a", again);
  ASSERT_TRUE(summary) << cloud_error_text(summary.error()).first;
  // Lines the box already had are acknowledged again and count as pushed, while the chain below
  // stays at two.
  EXPECT_EQ(summary->pushed, 2u);
  EXPECT_EQ(box_.chain("dev-a").size(), 2u);
  EXPECT_EQ(engine("dev-a").read_sync_status()->waiting, 0u);

  BoxApi api_b(box_);
  auto b = round_of("dev-b", api_b);
  ASSERT_TRUE(b) << cloud_error_text(b.error()).first;
  EXPECT_EQ(b->pulled, 2u);
  EXPECT_EQ(data_of("dev-b"), data_of("dev-a"));
}

TEST_F(SyncRoundTest, PagesServedTwiceAndOutOfOrderApplyOnceInChainOrder) {
  ASSERT_NO_FATAL_FAILURE(write_books("dev-a"));
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"updateEntry","id":"e1","title":"Dune Messiah"})"}));
  ASSERT_NO_FATAL_FAILURE(push("dev-a"));
  box_.set_reversed_pages(true);
  // The chain has three lines and the second is served twice, so a count of 4 below would mean
  // that the repeat was taken in as a line of its own.
  box_.serve_twice("dev-a", 2);
  BoxApi api(box_);
  auto summary = round_of("dev-b", api);
  ASSERT_TRUE(summary) << cloud_error_text(summary.error()).first;
  EXPECT_EQ(summary->pulled, 3u);
  EXPECT_EQ(data_of("dev-b"), data_of("dev-a"));
  EXPECT_NE(data_of("dev-b").find("e e1 c1 Dune Messiah"), std::string::npos);
  // Lines that came too early were held in the inbox until the ones before them arrived; zero
  // shows that none was left there.
  EXPECT_EQ(engine("dev-b").read_sync_status()->inbox, 0);
}

TEST(PushBatchCutTest, BatchesStayWithinTheByteBound) {
  struct Case {
    const char* name;
    std::vector<size_t> bodies;
    size_t kept;
  };
  // Each line costs its body plus 400. Two bodies of 449,600 make 2 × 450,000 = 900,000, exactly
  // the bound, so both fit; one byte more leaves only the first. In the second case 500,400 +
  // 450,400 is too much, and the cut ends there: the 10-byte line behind it would fit but is not
  // taken, because a batch never skips a line.
  const std::vector<Case> cases{
      {"none", {}, 0},
      {"500,000 then 450,000 and 10", {500'000, 450'000, 10}, 1},
      {"450,000 and 10", {450'000, 10}, 2},
      {"one of 2,000,000 goes alone", {2'000'000, 10}, 1},
      {"exactly the bound", {449'600, 449'600, 1}, 2},
      {"one byte under the bound fits", {449'600, 449'599}, 2},
      {"one byte over the bound", {449'600, 449'601}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<csync::Line> lines;
    // Only the body length varies, since the cut counts body bytes and a fixed overhead; the other
    // text fields can stay empty.
    for (size_t size : c.bodies) lines.push_back(csync::Line{"d", lines.size() + 1, "", "", "", std::string(size, 'b')});
    EXPECT_EQ(push_batch_cut(lines), c.kept);
  }
}

}  // namespace
}  // namespace tw::sync_client
