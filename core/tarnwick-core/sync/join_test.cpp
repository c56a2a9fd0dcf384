// Joining an account on real engines: device A is the account's root, makes a snapshot of what
// it holds, and approves the joining device on its list; B joins with A's hello, the list as the
// box serves it and that snapshot.
#include "core/tarnwick-core/sync/join.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/tarnwick-core/catalogue/importer_ids.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/apply/pull_apply_test_support.h"
#include "core/tarnwick-core/sync/first_start.h"
#include "core/tarnwick-core/sync/line_hash.h"
#include "core/tarnwick-core/sync/push.h"
#include "core/tarnwick-core/sync/snapshot_records.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/testing/fake_cloud/app_standin.h"

namespace tw::core::sync {
namespace {

// Gives each test dev-a with a pushed collection and entry, and dev-b with an empty folder that is
// not on the list yet. Tests approve dev-b themselves, because some list it under another key or
// add a third device. The hello, list and snapshot should be taken after the approval, since a
// hello made earlier would carry the shorter list's head.
class JoinTest : public sync_test::SyncAccountTest {
 protected:
  void SetUp() override {
    // An ASSERT inside a helper leaves only that helper. The wrapper makes the caller stop as
    // well, so later steps do not run on a half-made setup.
    ASSERT_NO_FATAL_FAILURE(make_devices({"dev-a"}));
    ASSERT_NO_FATAL_FAILURE(add_unsynced_device("dev-b"));
    ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createCollection","id":"c1","name":"Books"})",
                                               R"({"op":"createEntry","id":"e1","collectionId":"c1","title":"Dune"})"}));
    ASSERT_NO_FATAL_FAILURE(push("dev-a"));
  }

  // A device with its own folder and key that has never synced.
  void add_unsynced_device(const char* id) {
    auto signer = Ed25519Signer::generate();
    ASSERT_TRUE(signer) << signer.error().text();
    // reopen gets nothing but the id, so the device has to be in devices_ before it is called.
    devices_.emplace(id, std::make_unique<sync_test::AccountDevice>(
                             sync_test::AccountDevice{id, std::move(*signer), std::nullopt}));
    order_.push_back(id);
    ASSERT_NO_FATAL_FAILURE(reopen(id));
  }

  // A adds `device` under `key` to its list (B's own key when none is given).
  void approve_on_a(std::string_view device, std::optional<std::string> key = std::nullopt) {
    // A key passed in lets a test list the device under a key it does not hold.
    if (!key) key = base64_encode(signer(device).public_key());
    // The entry is built against A's stored list and put into it within one write, signed by A.
    auto r = engine("dev-a").write([&](Connection& c) -> Result<void> {
      auto entry = build_device_list_entry(c, sync_test::kAccountBase, "dev-a", signer("dev-a"), DeviceOp::Add, device,
                                           key, false, 2'000);
      if (!entry) return fail(std::move(entry.error()));
      return store_device_entry(c, *entry);
    });
    ASSERT_TRUE(r) << r.error().text();
    // The box gets its copy after A has stored the entry, so both hold the same list.
    box_.set_device_list(list_of_a());
  }

  // What a first start writes on B: a built-in collection, under the first start's origin.
  void first_start_on_b() {
    // The doubled braces are the format library's way to write single ones; only the id is filled
    // in.
    auto command = command_from_text(fmt::format(R"({{"op":"createCollection","id":"{}","name":"Notes"}})",
                                                 importer_builtin_ids().notes_collection));
    ASSERT_TRUE(command) << command.error().text();
    std::vector<Command> commands;
    commands.push_back(std::move(*command));
    auto r = apply_commands(engine("dev-b"), Actor::user("dev-b"), std::string("first-start"), std::move(commands));
    ASSERT_TRUE(r) << r.error().text();
  }

  // Uses EXPECT because a function that returns a value cannot use ASSERT. After a failure the
  // test is already marked as failed and goes on with an empty list; the two helpers below fall
  // back to a default value in the same way.
  std::vector<DeviceEntry> list_of_a() {
    auto list = engine("dev-a").read([](Connection& c) { return load_device_list(c); });
    EXPECT_TRUE(list) << list.error().text();
    return list ? list->entries : std::vector<DeviceEntry>{};
  }
  PairHello hello_of_a() {
    auto hello = engine("dev-a").pair_hello(signer("dev-a"));
    EXPECT_TRUE(hello) << hello.error().text();
    return hello.value_or(PairHello{});
  }
  SnapshotUpload snapshot_of_a() {
    auto made = engine("dev-a").sync_make_snapshot(signer("dev-a"));
    EXPECT_TRUE(made) << made.error().text();
    return made.value_or(SnapshotUpload{});
  }
  // The snapshot with its body changed by `edit`, hashed and signed again by A.
  SnapshotUpload resigned(SnapshotUpload snapshot, const std::function<void(SnapshotBody&)>& edit) {
    // Works on the parsed body and writes it out again, so a test can break one rule of the
    // content while the bytes stay a well-formed snapshot.
    auto body = read_snapshot_body(snapshot.snapshot);
    EXPECT_TRUE(body);
    if (!body) return snapshot;
    edit(*body);
    snapshot.snapshot = write_snapshot_body(*body);
    // The order matters: the hash is taken over the new bytes and the signature over the new hash.
    // With the old values the join would stop at the changed bytes and never reach the rule under
    // test.
    snapshot.hash = sha256_hex(snapshot.snapshot);
    auto sig = sign_snapshot(signer("dev-a"), snapshot.base, snapshot.device, snapshot.seq, snapshot.hash);
    EXPECT_TRUE(sig) << sig.error().text();
    snapshot.sig = sig.value_or("");
    return snapshot;
  }

  Result<PullSummary> join_b(const PairHello& hello, const std::vector<DeviceEntry>& entries,
                             const SnapshotUpload& snapshot) {
    // Signs as dev-b with the key made in add_unsynced_device, which is the key approve_on_a lists
    // by default.
    return engine("dev-b").sync_join(signer("dev-b"), hello, entries, snapshot);
  }
  int64_t max_seq(std::string_view id) {
    auto top = engine(id).read_max_log_seq();
    EXPECT_TRUE(top) << top.error().text();
    // The fallback of -1 stands for a failed read.
    return top.value_or(-1);
  }
};

// The plain good path: what B holds after the join, the sync state it stores, and that it can take
// part in ordinary rounds afterwards.
TEST_F(JoinTest, EntriesInAnyOrderJoinAndBHoldsWhatAHolds) {
  ASSERT_NO_FATAL_FAILURE(approve_on_a("dev-b"));
  // A third device makes the list long enough to be served with the root entry in the middle.
  ASSERT_NO_FATAL_FAILURE(add_unsynced_device("dev-c"));
  ASSERT_NO_FATAL_FAILURE(approve_on_a("dev-c"));
  const std::vector<DeviceEntry> list = list_of_a();
  ASSERT_EQ(list.size(), 3u);
  const SnapshotUpload snapshot = snapshot_of_a();

  // Served as entries 3, 1, 2, so the join succeeds only if it sorts them before verifying.
  auto joined = join_b(hello_of_a(), {list[2], list[0], list[1]}, snapshot);
  ASSERT_TRUE(joined) << joined.error().text();

  EXPECT_EQ(data_of("dev-b"), data_of("dev-a"));
  EXPECT_EQ(state("dev-b", SyncStateKey::kBase), std::string(sync_test::kAccountBase));
  // The anchor is the hash of the root entry, the first in the list.
  EXPECT_EQ(state("dev-b", SyncStateKey::kAnchor), list[0].hash);
  EXPECT_EQ(state("dev-b", SyncStateKey::kEnabled), "1");
  EXPECT_EQ(state("dev-b", SyncStateKey::kPulled), std::to_string(snapshot.seq));
  auto cursor = state("dev-b", SyncStateKey::kLogCursor);
  ASSERT_TRUE(cursor);
  // The cursor must reach the top of B's log, or older lines would count as still to be sent.
  EXPECT_GE(std::stoll(*cursor), max_seq("dev-b"));
  // B's own chain stands at 0 lines with the genesis hash, written here as the count, a space and
  // the hash.
  EXPECT_EQ(rows("dev-b", "SELECT CAST(n AS TEXT) || ' ' || hash FROM main.sync_peer WHERE device = 'dev-b'"),
            "0 " + genesis_hash(sync_test::kAccountBase, "dev-b") + "\n");
  // One row for each of the devices a, b and c.
  EXPECT_EQ(rows("dev-b", "SELECT CAST(count(*) AS TEXT) FROM main.sync_devlist"), "3\n");
  // Nothing B held or took in leaves again as a line of its own.
  auto batch = sync::sync_push_prepare(engine("dev-b"), signer("dev-b"), 500);
  ASSERT_TRUE(batch) << batch.error().text();
  EXPECT_TRUE(batch->lines.empty());

  // A later edit of B reaches A through the box.
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-b", {R"({"op":"updateEntry","id":"e1","title":"Dune Messiah"})"}));
  ASSERT_NO_FATAL_FAILURE(round("dev-b"));
  ASSERT_NO_FATAL_FAILURE(round("dev-a"));
  EXPECT_EQ(data_of("dev-a"), data_of("dev-b"));
  EXPECT_NE(data_of("dev-a").find("Dune Messiah"), std::string::npos);
}

// Runs a table of bad inputs against the same B. Each case spoils a fresh copy of inputs that are
// otherwise good, so the expected message shows which check refused.
TEST_F(JoinTest, AListOrSnapshotThatDoesNotHoldChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(approve_on_a("dev-b"));
  const std::vector<DeviceEntry> list = list_of_a();
  const PairHello hello = hello_of_a();
  const SnapshotUpload snapshot = snapshot_of_a();
  // The cases count on two entries, A and B: dropping one leaves a list of 1 against a head of 2.
  ASSERT_EQ(hello.head, 2u);
  DeviceEntry tampered = list[1];
  // Changes a field but keeps the stored hash, so the entry no longer matches its own hash and is
  // refused as badHash.
  tampered.at += 1;

  // The change gets the hello, the list and the snapshot by reference and may touch any of them;
  // the name in what is printed when an expectation fails.
  struct Case {
    const char* what;
    std::function<void(PairHello&, std::vector<DeviceEntry>&, SnapshotUpload&)> change;
    ErrorCode code;
    std::string message;
  };
  const Case cases[] = {
      {"list shorter than the hello's head", [](auto&, auto& e, auto&) { e.pop_back(); }, ErrorCode::Refused,
       std::string(kJoinListOlderMessage)},
      {"empty list", [](auto&, auto& e, auto&) { e.clear(); }, ErrorCode::Refused, std::string(kJoinListOlderMessage)},
      {"another hash at the head", [](auto& h, auto&, auto&) { h.head_hash = std::string(64, 'a'); },
       ErrorCode::Refused, std::string(kJoinListForkMessage)},
      {"no anchor", [](auto& h, auto&, auto&) { h.anchor.clear(); }, ErrorCode::Refused,
       std::string(kJoinNoAnchorMessage)},
      {"an entry changed on the way", [&](auto&, auto& e, auto&) { e[1] = tampered; }, ErrorCode::Refused,
       "The device list from the box does not hold (badHash at entry 2)."},
      {"B missing", [](auto& h, auto& e, auto&) {
         // The hello is cut back along with the list, to a head of 1 with the first entry's hash.
         // Otherwise the refusal would come from the length check and not from B's missing place.
         e.pop_back();
         h.head = 1;
         h.head_hash = e[0].hash;
       },
       ErrorCode::Refused, std::string(kJoinNotListedMessage)},
      {"snapshot of another account", [](auto&, auto&, auto& s) { s.base = "B2"; }, ErrorCode::Refused,
       "The snapshot was changed on the way, or is of another account."},
      {"snapshot byte changed", [](auto&, auto&, auto& s) { s.snapshot.back() = ' '; }, ErrorCode::Refused,
       "The snapshot was changed on the way, or is of another account."},
      {"snapshot whose cursors hold B",
       [&](auto&, auto&, auto& s) {
         // Signed again, so the hash and signature hold and the refusal comes from the cursor
         // check that follows check_snapshot.
         s = resigned(s, [](SnapshotBody& b) { b.cursors["dev-b"] = Cursor{.n = 1, .hash = std::string(64, 'b')}; });
       },
       ErrorCode::Refused, std::string(kJoinCopiedDeviceMessage)},
      {"version 2 without its section",
       [&](auto&, auto&, auto& s) { s = resigned(s, [](SnapshotBody& b) { b.v = 2; }); }, ErrorCode::VersionMismatch,
       "The snapshot comes from a newer app."},
  };
  // Taken once for all cases: since every refusal must leave B as it was, the next case starts
  // from the same state.
  const std::string before = data_of("dev-b");
  for (const auto& c : cases) {
    // Copies, so that one case's change does not leak into the next.
    PairHello h = hello;
    std::vector<DeviceEntry> e = list;
    SnapshotUpload s = snapshot;
    c.change(h, e, s);
    auto joined = join_b(h, e, s);
    // ASSERT and not EXPECT, because a join that went through has no error to read below and would
    // leave B synced for the remaining cases.
    ASSERT_FALSE(joined) << c.what;
    EXPECT_EQ(joined.error().code, c.code) << c.what;
    EXPECT_EQ(joined.error().message, c.message) << c.what;
    EXPECT_EQ(data_of("dev-b"), before) << c.what;
    // Looks at the stored base as well as the rows, so a refusal that left sync state behind would
    // show.
    auto counts = engine("dev-b").local_data_counts();
    ASSERT_TRUE(counts) << counts.error().text();
    EXPECT_FALSE(counts->synced) << c.what;
  }
  // The unchanged inputs still join afterwards.
  auto joined = join_b(hello, list, snapshot);
  // Shows that the refusals came from the changes made, and that none of them left anything that
  // blocks a later join.
  ASSERT_TRUE(joined) << joined.error().text();
}

TEST_F(JoinTest, AKeyOtherThanTheListedOneIsNotOnTheList) {
  auto other = Ed25519Signer::generate();
  ASSERT_TRUE(other);
  // B is on the list here, but under the key of another signer. It gets the same message as a
  // device that is missing, because the join tests membership and key together.
  ASSERT_NO_FATAL_FAILURE(approve_on_a("dev-b", base64_encode(other->public_key())));
  auto joined = join_b(hello_of_a(), list_of_a(), snapshot_of_a());
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().message, kJoinNotListedMessage);
  EXPECT_EQ(joined.error().fix, kJoinNotListedFix);
}

TEST_F(JoinTest, AFolderWithDataOfItsOwnIsRefusedAndKeepsIt) {
  ASSERT_NO_FATAL_FAILURE(approve_on_a("dev-b"));
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-b", {R"({"op":"createCollection","id":"mine","name":"Mine"})"}));
  const std::string before = data_of("dev-b");
  // The top of the log is compared too, since a line left behind by the refused join would not
  // have to show in the rows.
  const int64_t lines_before = max_seq("dev-b");
  auto counts = engine("dev-b").local_data_counts();
  ASSERT_TRUE(counts) << counts.error().text();
  // Rows that are neither empty nor first-start data: the case in which the folder's content
  // belongs to the person.
  EXPECT_FALSE(counts->empty);
  EXPECT_FALSE(counts->first_start_only);

  auto joined = join_b(hello_of_a(), list_of_a(), snapshot_of_a());
  // This refusal comes from inside the write group, after the sync tables were asked for, so the
  // checks below also show that the group was undone.
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().code, ErrorCode::Refused);
  EXPECT_EQ(joined.error().message, kOwnDataMessage);
  EXPECT_EQ(joined.error().fix, kOwnDataFix);
  EXPECT_EQ(data_of("dev-b"), before);
  EXPECT_EQ(max_seq("dev-b"), lines_before);
  counts = engine("dev-b").local_data_counts();
  ASSERT_TRUE(counts) << counts.error().text();
  EXPECT_FALSE(counts->synced);
}

TEST_F(JoinTest, FirstStartDataGivesWayInTheJoinAndAJoinedFolderNeverJoinsAgain) {
  ASSERT_NO_FATAL_FAILURE(approve_on_a("dev-b"));
  ASSERT_NO_FATAL_FAILURE(first_start_on_b());
  auto counts = engine("dev-b").local_data_counts();
  ASSERT_TRUE(counts) << counts.error().text();
  EXPECT_EQ(counts->collections, 1);
  // The one collection has a built-in id and was written under the first start's origin, so it
  // counts as data that may give way.
  EXPECT_TRUE(counts->first_start_only);
  EXPECT_FALSE(counts->empty);
  EXPECT_FALSE(counts->synced);
  const SnapshotUpload snapshot = snapshot_of_a();

  auto joined = join_b(hello_of_a(), list_of_a(), snapshot);
  ASSERT_TRUE(joined) << joined.error().text();
  EXPECT_EQ(data_of("dev-b"), data_of("dev-a"));
  // One write: the first start's lines and the join's rows leave no line but the join's marker.
  EXPECT_EQ(rows("dev-b", "SELECT CAST(count(*) AS TEXT) FROM main.log WHERE origin = 'first-start'"), "0\n");
  counts = engine("dev-b").local_data_counts();
  ASSERT_TRUE(counts) << counts.error().text();
  // With a base stored, the rows no longer raise the question of first-start data, so that flag is
  // false although the folder is not empty.
  EXPECT_TRUE(counts->synced);
  EXPECT_FALSE(counts->empty);
  EXPECT_FALSE(counts->first_start_only);

  // The inputs are the ones that were just accepted, so the refusal can come only from what B has
  // stored.
  auto again = join_b(hello_of_a(), list_of_a(), snapshot);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, kJoinSameBaseMessage);
  // Another base stored: the list and snapshot of this account pass their checks, the stored base refuses.
  set_state("dev-b", SyncStateKey::kBase, "B0");
  again = join_b(hello_of_a(), list_of_a(), snapshot);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, kJoinOtherBaseMessage);
}

// A snapshot that holds a body beside a removal of it later than the incarnation it names (the
// device that made it named none, as for a body it never sent): the body lives at the snapshot's
// position, so the join takes it instead of dropping it as the body the removal ended, and under
// the removal's clock, the incarnation that device's own sends name, so that later edits merge.
TEST_F(JoinTest, ABodyTheSnapshotHoldsComesWithTheJoinWhateverRemovalItNames) {
  constexpr const char* kBody = "SELECT markdown FROM main.document WHERE entry_id = 'e1' AND property_id = 'p2'";
  constexpr const char* kIncarnation = "SELECT inc FROM main.sync_doc WHERE entry_id = 'e1' AND property_id = 'p2'";
  // Builds the removal in three pushed steps: a body is written, the property turns into text,
  // which ends the body, and then it becomes a document again with a new body.
  ASSERT_NO_FATAL_FAILURE(apply_on(
      "dev-a",
      {R"({"op":"createProperty","id":"p2","collectionId":"c1","name":"Body","kind":"document"})",
       R"({"op":"editDocument","entryId":"e1","propertyId":"p2","edit":{"type":"replaceMarkdown","markdown":"first body"}})"}));
  ASSERT_NO_FATAL_FAILURE(push("dev-a"));
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"updateProperty","id":"p2","kind":"text"})"}));
  ASSERT_NO_FATAL_FAILURE(push("dev-a"));
  ASSERT_NO_FATAL_FAILURE(apply_on(
      "dev-a",
      {R"({"op":"updateProperty","id":"p2","kind":"document"})",
       R"({"op":"editDocument","entryId":"e1","propertyId":"p2","edit":{"type":"replaceMarkdown","markdown":"written again"}})"}));
  ASSERT_NO_FATAL_FAILURE(push("dev-a"));
  // Makes sure the steps above really left a removal of the body on A; without it the join would
  // have nothing to tell apart.
  ASSERT_EQ(rows("dev-a", "SELECT CAST(count(*) AS TEXT) FROM main.sync_tomb WHERE tbl = 'document'"), "1\n");
  ASSERT_NO_FATAL_FAILURE(approve_on_a("dev-b"));
  size_t unnamed = 0;
  const SnapshotUpload snapshot = resigned(snapshot_of_a(), [&](SnapshotBody& body) {
    for (Op& op : body.ops) {
      // An op is one of several kinds, and get_if gives null for the others. The key joins the
      // entry id and the property id with a colon.
      if (auto* doc = std::get_if<SyncDoc>(&op); doc != nullptr && doc->key == "e1:p2") {
        doc->inc.clear();
        ++unnamed;
      }
    }
  });
  // Exactly one op must have been changed. With 0 the snapshot would be an ordinary one and the
  // test would pass without testing anything.
  ASSERT_EQ(unnamed, 1u);

  auto joined = join_b(hello_of_a(), list_of_a(), snapshot);
  ASSERT_TRUE(joined) << joined.error().text();
  // A's text is pinned first, so the next comparison cannot succeed with both sides empty.
  ASSERT_EQ(rows("dev-a", kBody), "written again\n");
  EXPECT_EQ(rows("dev-b", kBody), rows("dev-a", kBody));
  EXPECT_EQ(data_of("dev-b"), data_of("dev-a"));
  // The snapshot named no incarnation, so B's value was worked out during the join and must still
  // equal A's.
  EXPECT_EQ(rows("dev-b", kIncarnation), rows("dev-a", kIncarnation));

  // A later edit on A merges into what B took in, with no conflict copy.
  ASSERT_NO_FATAL_FAILURE(apply_on(
      "dev-a",
      {R"({"op":"editDocument","entryId":"e1","propertyId":"p2","edit":{"type":"replaceMarkdown","markdown":"and edited"}})"}));
  // A goes first so that its edit is at the box when B fetches.
  ASSERT_NO_FATAL_FAILURE(round("dev-a"));
  ASSERT_NO_FATAL_FAILURE(round("dev-b"));
  EXPECT_EQ(rows("dev-b", kBody), "and edited\n");
  // The conflict table is read from the schema named in B's state, or from main when no name is
  // stored.
  const std::string side = state("dev-b", SyncStateKey::kSide).value_or("main");
  EXPECT_EQ(rows("dev-b", fmt::format("SELECT CAST(count(*) AS TEXT) FROM {}.sync_conflict", side)), "0\n");
}

TEST_F(JoinTest, AFolderThatNeverSyncedAndHoldsNoRowsCountsAsEmpty) {
  auto counts = engine("dev-b").local_data_counts();
  ASSERT_TRUE(counts) << counts.error().text();
  // Compares the whole struct at once, so all the flags are pinned together with the counts.
  EXPECT_EQ(*counts, (LocalDataCounts{.collections = 0, .entries = 0, .empty = true, .synced = false,
                                      .first_start_only = false}));
}

// An account made by the app with end-to-end keys, whose collection lives end to end: the join
// takes the key record in with B's device way and lays the opened part's rows like the plain ones.
class JoinEndToEndTest : public JoinTest {
 protected:
  // Replaces the parent's setup without calling it: dev-a starts unsynced too, because
  // make_first_device sets up the account on it.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(add_unsynced_device("dev-a"));
    ASSERT_NO_FATAL_FAILURE(add_unsynced_device("dev-b"));
    auto account = tw::testing::make_first_device(engine("dev-a"), signer("dev-a"), box_);
    ASSERT_TRUE(account) << account.error().text();
    ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createCollection","id":"c1","name":"Books"})",
                                               R"({"op":"createEntry","id":"e1","collectionId":"c1","title":"Dune"})"}));
    // The collection is moved to its end-to-end place before the push at the end of this setup.
    auto placed = engine("dev-a").set_item_place(Actor::user("dev-a"), SyncItemKind::Collection, "c1",
                                                 SyncPlace::EndToEnd);
    ASSERT_TRUE(placed) << placed.error().text();
    auto approved = tw::testing::approve_device(engine("dev-a"), signer("dev-a"), box_, "dev-b",
                                                base64_encode(signer("dev-b").public_key()), 2'000);
    ASSERT_TRUE(approved) << approved.error().text();
    // The receive key comes from B's own engine and is handed to A, which adds a way for B to the
    // account's keys. Without that way B could join but would have no means to open the sealed
    // part.
    auto receive = tw::testing::device_receive_key(engine("dev-b"));
    ASSERT_TRUE(receive) << receive.error().text();
    auto way = tw::testing::add_device_way(engine("dev-a"), *account, "dev-b", *receive);
    ASSERT_TRUE(way) << way.error().text();
    ASSERT_NO_FATAL_FAILURE(push("dev-a"));
  }
};

TEST_F(JoinEndToEndTest, TheOpenedPartsRowsArriveInTheJoin) {
  const SnapshotUpload snapshot = snapshot_of_a();
  // Both checks guard the test itself: the section must be there and the title must not be
  // readable, so the rows can reach B only through an opened part.
  ASSERT_NE(snapshot.snapshot.find("\"e2e\""), std::string::npos);
  ASSERT_EQ(snapshot.snapshot.find("Dune"), std::string::npos) << "the end-to-end rows travel sealed";

  auto joined = join_b(hello_of_a(), box_.device_list(), snapshot);
  ASSERT_TRUE(joined) << joined.error().text();
  // An empty list means that neither taking in the keys nor opening the parts left a note.
  EXPECT_TRUE(joined->problems.empty());
  EXPECT_EQ(data_of("dev-b"), data_of("dev-a"));
  EXPECT_NE(data_of("dev-b").find("Dune"), std::string::npos);
  // Nothing may still wait as a held part, as the only one was opened and applied during the join.
  EXPECT_EQ(rows("dev-b", "SELECT CAST(count(*) AS TEXT) FROM main.sync_e2e_held"), "0\n");
}

// The same in an end-to-end part: a page of the end-to-end collection that A made again after a
// removal, with no record of having sent it, comes to B with the join from the opened part.
TEST_F(JoinEndToEndTest, APageMadeAgainInAnOpenedPartArrivesInTheJoin) {
  constexpr const char* kBody = "SELECT markdown FROM document WHERE entry_id = 'e1' AND property_id = 'p2'";
  // The same three steps as in the plain test: write the body, end it by turning the property into
  // text, then write it again.
  ASSERT_NO_FATAL_FAILURE(apply_on(
      "dev-a",
      {R"({"op":"createProperty","id":"p2","collectionId":"c1","name":"Body","kind":"document"})",
       R"({"op":"editDocument","entryId":"e1","propertyId":"p2","edit":{"type":"replaceMarkdown","markdown":"first body"}})"}));
  ASSERT_NO_FATAL_FAILURE(push("dev-a"));
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"updateProperty","id":"p2","kind":"text"})"}));
  ASSERT_NO_FATAL_FAILURE(push("dev-a"));
  ASSERT_NO_FATAL_FAILURE(apply_on(
      "dev-a",
      {R"({"op":"updateProperty","id":"p2","kind":"document"})",
       R"({"op":"editDocument","entryId":"e1","propertyId":"p2","edit":{"type":"replaceMarkdown","markdown":"written again"}})"}));
  ASSERT_NO_FATAL_FAILURE(push("dev-a"));
  // A keeps no record of what it sent of the page, as a device that never sent it.
  auto forgot = engine("dev-a").write([](Connection& c) -> Result<void> {
    // Empties the whole table on A before the snapshot is made, so the snapshot cannot draw on a
    // record of the page. The database error is mapped to the engine's own kind because the write
    // expects that type.
    if (auto r = c.execute_batch("DELETE FROM main.sync_doc"); !r) return fail(map_sqlite_error(std::move(r.error())));
    return {};
  });
  ASSERT_TRUE(forgot) << forgot.error().text();
  const SnapshotUpload snapshot = snapshot_of_a();
  // Rules out that the page reached B in plain form, which would leave the opened part untested.
  ASSERT_EQ(snapshot.snapshot.find("written again"), std::string::npos) << "the page travels sealed";

  auto joined = join_b(hello_of_a(), box_.device_list(), snapshot);
  ASSERT_TRUE(joined) << joined.error().text();
  // Pins A's text first, so that two missing pages cannot count as equal.
  ASSERT_EQ(rows("dev-a", kBody), "written again\n");
  EXPECT_EQ(rows("dev-b", kBody), rows("dev-a", kBody));
  EXPECT_EQ(data_of("dev-b"), data_of("dev-a"));
}

}  // namespace
}  // namespace tw::core::sync
