/*
 * Tests the serving of sync and import requests against a real folder on disk, with rounds
 * recorded instead of run. The simpler tests put request files down by hand, call a handler and
 * look at the files, the status and the worker afterwards. The later ones go through the
 * requester's own functions, with the owner's step hooked into the fake clock so that both sides
 * run within one test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/folder/outbound/write_pass_test_support.h"
#include "core/folder/thread/request_serving.h"
#include "core/folder/worker/requests.h"
#include "core/folder/worker/requests_test_support.h"
#include "core/folder/worker/status_file.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

using RequestOwnerFixture = test_support::WritePassAccount;

// A worker that owns the folder, with its request key and a recorder of the rounds it runs.
class RequestOwner : public RequestOwnerFixture {
 protected:
  void SetUp() override {
    RequestOwnerFixture::SetUp();
    worker_.config.app_data_folder = dir_ / "app";
    worker_.token = std::string(kOwnerToken);
    // The tests put this key into their requests, and the worker looks its own up in the same app
    // folder, so the two match unless a test changes one side.
    key_ = read_or_create_request_key(dir_ / "app", true).value_or("");
    // A failed creation gives an empty key and stops here, before a test body could mistake it for
    // a refusal.
    ASSERT_EQ(key_.size(), 64u);
    // Stands in for folder_round, so nothing is scanned or written by a round. What the tests find
    // in the model or the status comes from the handlers themselves.
    round_ = [this](FolderWorker&, bool full) { rounds_.push_back(full); };
  }

  fs::path dot() const { return visible_ / ".tarnwick"; }

  // The request file a requester writes, naming a copy it made under _inbox/.twk/<id>/.
  void put_import_request(std::string_view id, const ImportRequest& request) {
    put_request_file(dot() / ("import-request-" + std::string(id) + ".json"), write_import_request_json(request));
  }

  // Builds a request that carries the right key and names no collection, so a refusal must come
  // from its source.
  ImportRequest request_for(std::string source, bool dry_run = false) const {
    return ImportRequest{key_, std::move(source), std::nullopt, dry_run};
  }

  // The owner's answer for `id`, read and checked to be well formed.
  ImportResult result_for(std::string_view id) const {
    auto text = platform::read_whole_file(dot() / ("import-result-" + std::string(id) + ".json"));
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void. The
    // error returned below lets the caller carry on to its own checks.
    EXPECT_TRUE(text) << id;
    if (!text) return std::unexpected(std::string("no result"));
    auto parsed = import_result_from_json(*text);
    EXPECT_TRUE(parsed) << *text;
    // Both arms of the conditional need one common type, so the error is wrapped in ImportResult
    // explicitly.
    return parsed ? *parsed : ImportResult(std::unexpected(std::string("bad result")));
  }

  // The owner's step, noting first the source the waiting request names.
  std::function<void()> serve_noting_source(std::string& seen_source) {
    // The returned function keeps a reference to seen_source, so that string must live as long as
    // the clock that calls it. The source has to be read first, because handle_import_requests
    // removes the request file.
    return [this, &seen_source] {
      for (const auto& e : fs::directory_iterator(dot())) {
        if (e.path().filename().string().starts_with("import-request-")) {
          seen_source = import_request_from_json(request_file_text(e.path())).value().source;
        }
      }
      handle_import_requests(worker_, round_);
    };
  }

  std::string key_;
  // One element per round, holding its full flag: {false} means exactly one round ran and it was
  // not full.
  std::vector<bool> rounds_;
  RequestRound round_;
};

// Covers three cases in turn: no request file, a request with blanks around its id, and a request
// of nothing but blanks.
TEST_F(RequestOwner, SyncRequestRunsAFullRoundAndNamesItInTheStatus) {
  handle_sync_request(worker_, round_);
  EXPECT_TRUE(rounds_.empty());  // no request, no round

  put_request_file(dot() / "sync-request", "  0194b1c2-cccc-7000-8000-000000000003\n");
  handle_sync_request(worker_, round_);
  EXPECT_EQ(rounds_, std::vector<bool>{true});
  EXPECT_FALSE(fs::exists(dot() / "sync-request"));
  // Read back from disk, as a requester would see it, not from the worker's memory.
  auto status = read_folder_status_file(visible_);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->handled_request, "0194b1c2-cccc-7000-8000-000000000003");

  // Blanks alone still count as a request: the file is valid UTF-8, so it is served, and trimming
  // leaves an empty text to name.
  put_request_file(dot() / "sync-request", " \n");
  handle_sync_request(worker_, round_);
  EXPECT_EQ(read_folder_status_file(visible_)->handled_request, "");
}

// The bytes ff and fe never occur in UTF-8, so the handler returns before it removes the file or
// runs a round.
TEST_F(RequestOwner, SyncRequestThatIsNotTextIsLeftAlone) {
  put_request_file(dot() / "sync-request", "\xff\xfe");
  handle_sync_request(worker_, round_);
  EXPECT_TRUE(rounds_.empty());
  EXPECT_TRUE(fs::exists(dot() / "sync-request"));
  EXPECT_FALSE(worker_.handled_request);
}

// Six requests, each with one thing wrong, are served in a single call. This also shows that one
// refusal does not stop the requests after it.
TEST_F(RequestOwner, ImportRequestsThatMustBeRefused) {
  put_request_file(visible_ / "_inbox" / ".twk" / "r1" / "Runs.csv", "title\nMorning\n");
  put_request_file(visible_ / "outside.csv", "title\nSneaky\n");
  // The link lies inside the inbox but its target does not, so a check of the path's text alone
  // would let it through.
  fs::create_symlink(visible_ / "outside.csv", visible_ / "_inbox" / ".twk" / "r1" / "link.csv");
  // The key has the right length and the source exists, which leaves the key's content as the only
  // ground for refusal.
  put_import_request("0194-a", ImportRequest{std::string(64, 'f'), ".twk/r1/Runs.csv", std::nullopt, false});
  put_import_request("0194-b", request_for("../outside.csv"));
  put_import_request("0194-c", request_for(".twk/r1/link.csv"));
  // A source that does not exist gets the same text as one outside the inbox.
  put_import_request("0194-d", request_for(".twk/r1/missing.csv"));
  // Cut-off JSON: the id comes from the file name, so even a request that cannot be parsed gets
  // its answer.
  put_request_file(dot() / "import-request-0194-e.json", "{\"source\":");
  put_import_request("0194-f", ImportRequest{"", ".twk/r1/Runs.csv", std::nullopt, false});

  handle_import_requests(worker_, round_);
  struct Case {
    std::string_view id;
    std::string_view error;
  } cases[] = {
      {"0194-a", kWrongRequestKeyText},     {"0194-b", kSourceOutsideInboxText},
      {"0194-c", kSourceOutsideInboxText},  {"0194-d", kSourceOutsideInboxText},
      {"0194-e", kUnreadableImportRequestText}, {"0194-f", kWrongRequestKeyText},
  };
  for (const auto& c : cases) {
    ImportResult r = result_for(c.id);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error(), c.error) << c.id;
    EXPECT_FALSE(fs::exists(dot() / ("import-request-" + std::string(c.id) + ".json"))) << c.id;
  }
  // All six were stopped before serve_import, which would have run a round for each request that
  // is not a dry run.
  EXPECT_TRUE(rounds_.empty());
  EXPECT_FALSE(worker_.last_import);
  EXPECT_TRUE(fs::exists(visible_ / "outside.csv"));
}

// The request carries the key made in SetUp, but with both folders unset the worker has nothing to
// compare it with and must refuse.
TEST_F(RequestOwner, WithoutAKeyEveryImportRequestIsRefused) {
  worker_.config.app_data_folder.reset();
  worker_.config.data_folder.reset();
  put_request_file(visible_ / "_inbox" / ".twk" / "r1" / "Runs.csv", "title\nMorning\n");
  put_import_request("0194-a", request_for(".twk/r1/Runs.csv"));
  handle_import_requests(worker_, round_);
  ImportResult r = result_for("0194-a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kWrongRequestKeyText);
}

// Three ids are tried: the empty one is answered, while "a.b" and "a b" are removed without a
// result file. Dry runs keep the served one from changing the model.
TEST_F(RequestOwner, RequestNamesOutsideThePlainIdAreDroppedUnanswered) {
  put_request_file(visible_ / "_inbox" / ".twk" / "r1" / "Runs.csv", "title\nMorning\n");
  // "import-request-" + ".json" alone is an empty id, which is plain; a dot or a blank is not.
  put_import_request("", request_for(".twk/r1/Runs.csv", true));
  put_import_request("a.b", request_for(".twk/r1/Runs.csv", true));
  put_import_request("a b", request_for(".twk/r1/Runs.csv", true));
  put_request_file(dot() / "import-request.json", "{}");  // too short to be a request
  handle_import_requests(worker_, round_);

  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dot())) {
    std::string name = e.path().filename().string();
    if (name.starts_with("import-")) left.push_back(name);
  }
  std::ranges::sort(left);
  // The first name was never taken as a request and so was not removed; the second is the answer
  // to the empty id.
  EXPECT_EQ(left, (std::vector<std::string>{"import-request.json", "import-result-.json"}));
  EXPECT_TRUE(result_for(""));
}

// The model's entries titled `title`.
size_t entries_titled(const FolderWorker& worker, std::string_view title) {
  return static_cast<size_t>(
      std::ranges::count_if(worker.model.entries, [&](const auto& e) { return e.second.title == title; }));
}

// The whole path of an import: the requester copies the file into the inbox and writes a request,
// the owner imports the copy, and the requester reads the answer and clears up.
TEST_F(RequestOwner, ImportHandedToTheOwnerIsImportedOnceAndCleanedUp) {
  put_owner_lock(visible_, 1'000);
  put_request_file(dir_ / "Runs.csv", "title\nMorning\n");
  FakeRequestClock clock;
  std::string seen_source;
  // The test starts no other thread, so the answer can only come from this function, called while
  // the requester waits.
  clock.owner = serve_noting_source(seen_source);
  auto r = hand_import_to_owner(visible_, dir_ / "app", ImportAsk{dir_ / "Runs.csv", "Books", false},
                                std::chrono::seconds(600), clock.waits());
  ASSERT_TRUE(r) << r.error().text();
  // The owner imported the copy, yet the report names the file the person asked for.
  EXPECT_EQ(r->source, (dir_ / "Runs.csv").string());
  EXPECT_EQ(r->created, 1u);
  // The recorded round scans nothing, so this entry was put into the model by the import itself.
  EXPECT_EQ(entries_titled(worker_, "Morning"), 1u);
  EXPECT_EQ(rounds_, std::vector<bool>{false});
  ASSERT_TRUE(worker_.last_import);
  EXPECT_EQ(worker_.last_import->created, 1u);
  EXPECT_TRUE(seen_source.starts_with(".twk/")) << seen_source;
  EXPECT_TRUE(seen_source.ends_with("/Runs.csv")) << seen_source;
  // The request, its answer and the copy are all gone; the person's file stays.
  EXPECT_FALSE(fs::exists(visible_ / "_inbox" / ".twk"));
  for (const auto& e : fs::directory_iterator(dot())) {
    EXPECT_FALSE(e.path().filename().string().starts_with("import-")) << e.path();
  }
  EXPECT_TRUE(fs::exists(dir_ / "Runs.csv"));
  // This comes from the status write at the end of handle_import_requests, as the recorder writes
  // none.
  EXPECT_EQ(read_folder_status_file(visible_)->last_import->created, 1u);
}

// The row is counted in the report, but no entry is made, no round runs and no last import is
// kept.
TEST_F(RequestOwner, DryRunHandedToTheOwnerChangesNothing) {
  put_owner_lock(visible_, 1'000);
  put_request_file(dir_ / ".hidden.csv", "title\nEvening\n");
  FakeRequestClock clock;
  std::string seen_source;
  clock.owner = serve_noting_source(seen_source);
  auto r = hand_import_to_owner(visible_, dir_ / "app", ImportAsk{dir_ / ".hidden.csv", "Books", true},
                                std::chrono::seconds(600), clock.waits());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->dry_run);
  EXPECT_EQ(r->rows, 1u);
  EXPECT_EQ(entries_titled(worker_, "Evening"), 0u);
  EXPECT_TRUE(rounds_.empty());
  EXPECT_FALSE(worker_.last_import);
  EXPECT_TRUE(seen_source.ends_with("/import")) << seen_source;  // a hidden name is not kept
}

// Two refusals from different depths: the first request passes the key and source checks and fails
// in the import, the second fails at the key.
TEST_F(RequestOwner, OwnersRefusalReachesTheRequester) {
  put_owner_lock(visible_, 1'000);
  put_request_file(dir_ / "Runs.csv", "title\nMorning\n");
  FakeRequestClock clock;
  clock.owner = [&] { handle_import_requests(worker_, round_); };
  auto r = hand_import_to_owner(visible_, dir_ / "app", ImportAsk{dir_ / "Runs.csv", "Nope", false},
                                std::chrono::seconds(600), clock.waits());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FolderErrorKind::Message);
  // The owner's text has travelled through the result file and still names the collection that was
  // asked for.
  EXPECT_NE(r.error().text().find("Nope"), std::string::npos) << r.error().text();
  EXPECT_FALSE(fs::exists(visible_ / "_inbox" / ".twk"));

  // A key other than the owner's is refused by the owner in its own words.
  put_request_file(dir_ / "other-app" / "folder-request.key", std::string(64, '0'));
  // The requester takes its key from other-app while the worker still looks in app, so the keys
  // differ although the source is fine.
  r = hand_import_to_owner(visible_, dir_ / "other-app", ImportAsk{dir_ / "Runs.csv", "Books", false},
                           std::chrono::seconds(600), clock.waits());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), kWrongRequestKeyText);
  EXPECT_EQ(entries_titled(worker_, "Morning"), 0u);
}

// No owner step is set on the clock, so the wait of 60 ms runs out unanswered. The request file
// stays behind, and a later pass of the owner still serves it.
TEST_F(RequestOwner, SyncRequestServedAfterItsRequesterGaveUpIsStillNamed) {
  put_owner_lock(visible_, 1'000);
  FakeRequestClock clock;
  auto r = request_sync(visible_, std::chrono::milliseconds(60), clock.waits());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FolderErrorKind::TimedOut);
  std::string request = request_file_text(dot() / "sync-request");
  handle_sync_request(worker_, round_);
  EXPECT_EQ(rounds_, std::vector<bool>{true});
  EXPECT_EQ(read_folder_status_file(visible_)->handled_request, request);
}

// The file handed over is itself a link. The owner's answer is the one it also gives for a missing
// source, and nothing of the link's target reaches the model.
TEST_F(RequestOwner, LinkedSourceArrivesAsNothingAndIsRefused) {
  put_owner_lock(visible_, 1'000);
  put_request_file(dir_ / "secret.csv", "title\nSecret\n");
  fs::create_symlink(dir_ / "secret.csv", dir_ / "Runs.csv");
  FakeRequestClock clock;
  clock.owner = [&] { handle_import_requests(worker_, round_); };
  auto r = hand_import_to_owner(visible_, dir_ / "app", ImportAsk{dir_ / "Runs.csv", "Books", false},
                                std::chrono::seconds(600), clock.waits());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), kSourceOutsideInboxText);
  EXPECT_EQ(entries_titled(worker_, "Secret"), 0u);
}

}  // namespace
}  // namespace tw::folder
