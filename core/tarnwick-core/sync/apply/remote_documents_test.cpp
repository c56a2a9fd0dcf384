/*
 * Checks how one incoming document op changes what a device holds, on a real engine. A test builds
 * CRDT states, stores a local document, and sends an op through `apply_remote_doc` inside one
 * write transaction with a pull's writer. It then reads back the document row, its sync record and
 * the conflict copies. Incarnations and clocks are short strings such as "I1" or "R5", since the
 * tested code compares them as text. The report keeps counting over several ops of one test, while
 * the context is made new for each op. The last test needs no engine and checks the newest clock
 * of a context alone.
 */
#include "core/tarnwick-core/sync/apply/remote_documents.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/tarnwick-core/documents/documents.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/apply/pull_context.h"
#include "core/tarnwick-core/sync/ops.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"
#include "core/tarnwick-core/sync/sync_small.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {
namespace {

// One collection with a document property and an entry, with creation clocks a pc can name.
constexpr std::string_view kRemoteDocRows = R"sql(
INSERT INTO main.collection (id, name, order_key, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('c1', 'Books', 'a', 'H', '{"_created":"C1"}', 1, 1);
INSERT INTO main.property (id, collection_id, name, kind, order_key, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('p1', 'c1', 'Notes', 'document', 'a', 'H', '{"_created":"P1"}', 1, 1);
INSERT INTO main.entry (id, collection_id, date_start, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('e1', 'c1', 0, 'H', '{"_created":"E1"}', 1, 1);
)sql";

// The peers differ so that the CRDT engine sees two authors. Shared base states are written by
// peer 1, which keeps the common history apart from both.
constexpr uint64_t kLocalPeer = 11;
constexpr uint64_t kRemotePeer = 22;
// The writer's time during an op. Conflict copies carry it, while a document row keeps the op's or
// the stored row's time, so the small times used below (10 to 90) can't be mistaken for it.
constexpr int64_t kGroupTime = 5'000;

// A CRDT state holding `markdown`, edited from `from` by `peer`.
Blob doc_state(const std::optional<Blob>& from, uint64_t peer, std::string_view markdown) {
  // With `from` empty the state starts a history of its own. Two states made from the same `from`
  // share that history, which is what makes their edits concurrent changes of one document.
  auto r = set_document_markdown(from, peer, markdown);
  EXPECT_TRUE(r) << r.error().text();
  return r ? std::move(r->snapshot) : Blob{};
}

struct StoredDoc {
  std::string markdown;
  std::string hlc;
  int64_t updated_at = 0;
  // Empty when the row holds no CRDT state, only markdown.
  std::optional<Blob> vorn;
};

// One row of sync_conflict: the incarnation the set-aside text belonged to, the text, and the
// writer's time when it was kept. Equality over all fields lets a test compare whole lists.
struct ConflictCopy {
  std::string inc;
  std::string markdown;
  int64_t at = 0;
  bool operator==(const ConflictCopy&) const = default;
};

// The doc op the other device sends: the key, incarnation, clock, time, update and pc.
struct DocOpArgs {
  std::string key = "e1:p1";
  std::string inc = "I1";
  // Sorts after the local clocks beginning with "L" that the tests store, so unless a test passes
  // another clock the op's clock wins a merge.
  std::string hlc = "R5";
  int64_t updated_at = 50;
  std::string update;
  // The creation clocks of the parents, the entry's first and then the property's. Left empty, the
  // op makes no claim about which creation of them it belongs to.
  std::optional<std::vector<std::string>> pc;
};

// The op carrying `update` under `inc`, with the clock `hlc` and the time `updated_at`.
DocOpArgs doc_op(std::string update, std::string inc = "I1", std::string hlc = "R5", int64_t updated_at = 50) {
  DocOpArgs op;
  op.update = std::move(update);
  op.inc = std::move(inc);
  op.hlc = std::move(hlc);
  op.updated_at = updated_at;
  return op;
}
DocOpArgs with_key(DocOpArgs op, std::string key) {
  op.key = std::move(key);
  return op;
}
DocOpArgs with_pc(DocOpArgs op, std::vector<std::string> pc) {
  op.pc = std::move(pc);
  return op;
}

class RemoteDocumentsTest : public sync_test::SyncEngineTest {
 protected:
  void SetUp() override { start(true); }

  // Separate from SetUp so that a test can open again with or without the locked side. Such a test
  // calls `fresh_folder` first, because the tables and the fixture rows are inserted anew here.
  void start(bool with_locked_key) {
    open(with_locked_key);
    auto r = engine().write([](Connection& c) { return create_sync_tables(c); });
    ASSERT_TRUE(r) << r.error().text();
    exec(kRemoteDocRows);
  }

  // Stores the local document of e1/p1, with its sync record when `inc` is given.
  void store_local(std::string_view markdown, std::optional<Blob> vorn, std::string_view hlc, int64_t updated_at,
                   std::optional<std::string> inc) {
    auto r = engine().write([&](Connection& c) -> Result<void> {
      if (auto x = execute_cached(c,
                                  "INSERT INTO main.document (entry_id, property_id, vorn, markdown, hlc, updated_at) "
                                  "VALUES ('e1', 'p1', ?1, ?2, ?3, ?4)",
                                  {vorn ? Param(*vorn) : Param(nullptr), markdown, hlc, updated_at});
          !x) {
        return x;
      }
      if (!inc) return {};
      // `apply_remote_doc` itself reads just the incarnation from this record and computes the
      // base version from the document's stored state, so the version put here does not steer the
      // merge.
      return sync_doc_put(c, "e1", "p1", *inc, vorn ? *vorn : Blob{});
    });
    ASSERT_TRUE(r) << r.error().text();
  }

  // Runs apply_remote_doc on a pull writer in one transaction; the report stays for the checks.
  Result<bool> apply(const DocOpArgs& op) {
    return engine().write([&](Connection& c) -> Result<bool> {
      const Actor actor = Actor::user("dev-b");
      auto writer = Writer::open(c, actor, std::string("sync"), "dev-a", kLocalPeer);
      if (!writer) return fail(std::move(writer.error()));
      // Opens the command under which the row changes are collected; `recorded_` is read from it
      // below.
      writer->next_command();
      writer->at = kGroupTime;
      // A new context per op, so `newest_remote_clock` afterwards speaks of this op alone.
      // `report_` is not reset here: a test that loops over cases clears it itself.
      context_ = PullApplyContext{};
      context_.writer = &*writer;
      context_.report = &report_;
      context_.device_id = "dev-a";
      context_.crdt_peer = kLocalPeer;
      auto changed = apply_remote_doc(context_, op.key, op.inc, op.hlc, op.updated_at, op.update, op.pc);
      // The writer lives inside this lambda, so the pointer is dropped before the context outlives
      // it. The row changes are copied out for the same reason.
      context_.writer = nullptr;
      recorded_ = writer->rows;
      return changed;
    });
  }
  // For ops expected to end without an error: an error fails the test and reads as false. A test
  // that expects an error calls `apply` instead.
  bool applied(const DocOpArgs& op) {
    auto r = apply(op);
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(false);
  }

  // Finds the document by entry alone, which is enough because the fixture has one entry with one
  // document property.
  std::optional<StoredDoc> stored() {
    auto r = engine().read([](Connection& c) -> Result<std::optional<StoredDoc>> {
      auto st = prepare_cached(c, "SELECT markdown, hlc, updated_at, vorn FROM document WHERE entry_id = 'e1'");
      if (!st) return fail(std::move(st.error()));
      return mapped(query_row_optional(*st, {}, [](const Row& row) -> SqlResult<StoredDoc> {
        auto m = row.get<std::string>(0);
        auto h = row.get<std::string>(1);
        auto u = row.get<int64_t>(2);
        auto v = row.get<std::optional<Blob>>(3);
        if (!m) return std::unexpected(std::move(m.error()));
        if (!h) return std::unexpected(std::move(h.error()));
        if (!u) return std::unexpected(std::move(u.error()));
        if (!v) return std::unexpected(std::move(v.error()));
        return StoredDoc{std::move(*m), std::move(*h), *u, std::move(*v)};
      }));
    });
    EXPECT_TRUE(r) << r.error().text();
    return r ? std::move(*r) : std::nullopt;
  }
  std::optional<SyncDocRecord> record() {
    auto r = engine().read([](Connection& c) { return sync_doc_get(c, "e1", "p1"); });
    EXPECT_TRUE(r) << r.error().text();
    return r ? std::move(*r) : std::nullopt;
  }
  std::vector<ConflictCopy> copies(std::string_view schema) {
    auto r = engine().read([&](Connection& c) -> Result<std::vector<ConflictCopy>> {
      // The schema is formatted into the text because SQL parameters can bind values but not
      // schema names.
      auto st = prepare_sql(c, fmt::format("SELECT inc, markdown, at FROM {}.sync_conflict "
                                           "WHERE entry_id = 'e1' AND property_id = 'p1' ORDER BY id",
                                           schema));
      if (!st) return fail(EngineError::make(ErrorCode::Storage, st.error().text, ""));
      return mapped(query_rows(*st, {}, [](const Row& row) -> SqlResult<ConflictCopy> {
        auto i = row.get<std::string>(0);
        auto m = row.get<std::string>(1);
        auto a = row.get<int64_t>(2);
        if (!i) return std::unexpected(std::move(i.error()));
        if (!m) return std::unexpected(std::move(m.error()));
        if (!a) return std::unexpected(std::move(a.error()));
        return ConflictCopy{*i, *m, *a};
      }));
    });
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(std::vector<ConflictCopy>{});
  }
  static std::string update_of(const Blob& state) { return base64_encode(state); }
  static Blob version_of(const Blob& state) {
    auto v = document_version(state);
    EXPECT_TRUE(v) << v.error().text();
    return v.value_or(Blob{});
  }

  PullReport report_;
  PullApplyContext context_;
  std::vector<RowChange> recorded_;  // the row changes the last apply recorded in the line's command
};

// Both sides start from "Hello"; one appends " there", the other puts "Oh " in front. Clock and
// time are each raised on their own: of "L3" and "R5" the row keeps "R5", and of 30 and 20 it
// keeps 30, so the two may come from different devices.
TEST_F(RemoteDocumentsTest, ConcurrentEditsOfOneIncarnationBothSurviveAndTheMergedVersionIsRecorded) {
  const Blob base = doc_state(std::nullopt, 1, "Hello");
  const Blob local = doc_state(base, kLocalPeer, "Hello there");
  store_local("Hello there", local, "L3", 30, "I1");
  const Blob remote = doc_state(base, kRemotePeer, "Oh Hello");

  ASSERT_TRUE(applied(doc_op(update_of(remote), "I1", "R5", 20)));

  const auto doc = stored();
  ASSERT_TRUE(doc);
  EXPECT_NE(doc->markdown.find("Oh"), std::string::npos) << doc->markdown;
  EXPECT_NE(doc->markdown.find("there"), std::string::npos) << doc->markdown;
  EXPECT_EQ(doc->hlc, "R5") << "the later clock of the two";
  EXPECT_EQ(doc->updated_at, 30) << "the later time of the two";
  ASSERT_TRUE(doc->vorn);
  // Merges in the opposite direction, the local state into the remote one. Equal text shows that
  // the order of merging does not matter.
  auto there = import_document_update(remote, kRemotePeer, local);
  ASSERT_TRUE(there) << there.error().text();
  EXPECT_EQ(there->markdown, doc->markdown) << "the other device, taking this one's edit, ends with the same text";
  const auto rec = record();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->inc, "I1");
  EXPECT_EQ(rec->vv, version_of(*doc->vorn));
  EXPECT_EQ(report_.conflict_copies, 0U);
  EXPECT_EQ(context_.newest_remote_clock, "R5");
  ASSERT_EQ(recorded_.size(), 1U) << "the write is one change of the line's command";
  EXPECT_EQ(row_change_table(recorded_[0]), RowTable::Document);
  EXPECT_EQ(row_change_op(recorded_[0]), RowOp::Put);
}

// The op's "L1" and 10 lose to the stored "L3" and 30, yet its new text is written. Sent again,
// clock, time and CRDT version all equal the stored ones, so nothing is written. With "L9" and 90
// the kept clock differs from the row's, and that alone causes a write.
TEST_F(RemoteDocumentsTest, AnUpdateTakenTwiceChangesNothingTheSecondTimeButALaterClockStillMovesTheRow) {
  const Blob base = doc_state(std::nullopt, 1, "Hello");
  store_local("Hello", base, "L3", 30, "I1");
  const Blob remote = doc_state(base, kRemotePeer, "Hello world");
  const DocOpArgs op = doc_op(update_of(remote), "I1", "L1", 10);

  ASSERT_TRUE(applied(op));
  EXPECT_EQ(stored()->markdown, "Hello world");
  EXPECT_EQ(stored()->hlc, "L3") << "the local clock is later and stays";

  EXPECT_FALSE(applied(op)) << "the same update again brings nothing new";

  DocOpArgs later = op;
  later.hlc = "L9";
  later.updated_at = 90;
  EXPECT_TRUE(applied(later)) << "no new content, but the clock and time move on";
  const auto doc = stored();
  EXPECT_EQ(doc->markdown, "Hello world");
  EXPECT_EQ(doc->hlc, "L9");
  EXPECT_EQ(doc->updated_at, 90);
}

// The op carries "I1", and just a removal clock greater than that stops it. Equality has to pass
// because a document made again after a removal can carry the removal's own clock as its
// incarnation.
TEST_F(RemoteDocumentsTest, ATombstoneLaterThanTheIncarnationKeepsTheDocumentAwayAndAnEqualOneDoesNot) {
  struct Case {
    std::string tomb;
    bool applies;
  };
  const Case cases[] = {{"I2", false}, {"I1", true}, {"I0", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tomb);
    // Each case starts without a document. One left by the case before would hide a refusal, or
    // make the same op count as bringing nothing new.
    exec("DELETE FROM main.document; DELETE FROM main.sync_doc; DELETE FROM main.sync_tomb");
    auto put = engine().write([&](Connection& conn) { return sync_tomb_put(conn, "document", "e1:p1", c.tomb); });
    ASSERT_TRUE(put) << put.error().text();
    EXPECT_EQ(applied(doc_op(update_of(doc_state(std::nullopt, kRemotePeer, "Back")))), c.applies);
    EXPECT_EQ(stored().has_value(), c.applies);
  }
}

// The ops fail at different checks: the key and the base64 text before any read of the database,
// the parents after the tombstone. All of them return false rather than an error, so one such op
// does not end the pull.
TEST_F(RemoteDocumentsTest, OpsThatCannotApplyHereChangeNothing) {
  const std::string good = update_of(doc_state(std::nullopt, kRemotePeer, "Text"));
  struct Case {
    std::string what;
    DocOpArgs op;
  };
  // The fixture's clocks are "E1" and "P1". {"E0", "P1"} names another creation of the entry, and
  // {"E1"} leaves the property unconfirmed, which counts as a mismatch.
  const Case cases[] = {
      {"key without a colon", with_key(doc_op(good), "e1p1")},
      {"update not base64", doc_op("*not base64*")},
      {"entry missing", with_key(doc_op(good), "e9:p1")},
      {"property missing", with_key(doc_op(good), "e1:p9")},
      {"entry of another creation clock", with_pc(doc_op(good), {"E0", "P1"})},
      {"property clock missing from pc", with_pc(doc_op(good), {"E1"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(applied(c.op));
    EXPECT_FALSE(stored());
    EXPECT_FALSE(record());
  }
  // The same update applies once key and clocks fit, so the refusals above came from the changed
  // part of each op and not from the update.
  EXPECT_TRUE(applied(with_pc(doc_op(good), {"E1", "P1", "extra"})))
      << "matching creation clocks, extra ones not looked at";
  EXPECT_EQ(stored()->markdown, "Text");
}

// Local "I5" is above incoming "I4", so the op returns false even when a copy is written. Its
// clock "R9" is later than "L3" but has no say, because incarnations are compared first.
TEST_F(RemoteDocumentsTest, ANewerLocalIncarnationKeepsOnlyADifferingIncomingTextAside) {
  struct Case {
    std::string what;
    std::string remote_text;
    bool copied;
  };
  const Case cases[] = {
      {"different text", "Their words", true},
      {"same text", "Mine", false},
      {"blank text", " \n\t", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM main.document; DELETE FROM main.sync_doc; DELETE FROM locked.sync_conflict");
    report_ = {};
    const Blob local = doc_state(std::nullopt, kLocalPeer, "Mine");
    store_local("Mine", local, "L3", 30, "I5");
    EXPECT_FALSE(applied(doc_op(update_of(doc_state(std::nullopt, kRemotePeer, c.remote_text)), "I4", "R9")));
    const auto doc = stored();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->markdown, "Mine");
    EXPECT_EQ(doc->hlc, "L3");
    // The stored state must be the very same bytes: the incoming update is read into a state of
    // its own and not merged into this one.
    EXPECT_EQ(doc->vorn, local);
    EXPECT_EQ(record()->inc, "I5");
    const std::vector<ConflictCopy> expected =
        c.copied ? std::vector<ConflictCopy>{{"I4", c.remote_text, kGroupTime}} : std::vector<ConflictCopy>{};
    EXPECT_EQ(copies("locked"), expected);
    EXPECT_EQ(report_.conflict_copies, c.copied ? 1U : 0U);
  }
}

// "I2" is above "I1", so the local document is removed before the new one is written from an empty
// base. The row takes the op's "R1" and 10 although the old row's time was 30, since clock and
// time are raised to the local ones just within one incarnation. The copy is filed under "I1", the
// incarnation its text came from.
TEST_F(RemoteDocumentsTest, ANewerRemoteIncarnationReplacesTheLocalDocumentAndKeepsItsTextAside) {
  const Blob local = doc_state(std::nullopt, kLocalPeer, "Old local text");
  store_local("Old local text", local, "L3", 30, "I1");
  const Blob remote = doc_state(std::nullopt, kRemotePeer, "Made anew");

  ASSERT_TRUE(applied(doc_op(update_of(remote), "I2", "R1", 10)));

  const auto doc = stored();
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->markdown, "Made anew") << "nothing of the old incarnation is merged in";
  EXPECT_EQ(doc->hlc, "R1");
  EXPECT_EQ(doc->updated_at, 10);
  const auto rec = record();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->inc, "I2");
  EXPECT_EQ(rec->vv, version_of(*doc->vorn));
  EXPECT_EQ(copies("locked"), (std::vector<ConflictCopy>{{"I1", "Old local text", kGroupTime}}));
  EXPECT_EQ(report_.conflict_copies, 1U);
  ASSERT_EQ(recorded_.size(), 2U) << "the old incarnation goes, then the new one is written";
  EXPECT_EQ(row_change_op(recorded_[0]), RowOp::Delete);
  EXPECT_EQ(row_change_op(recorded_[1]), RowOp::Put);
}

// Both sides are of incarnation "I1", so they merge. The stored text is first turned into a CRDT
// state by the local peer; without that step the merge would start empty and the row would end
// with the remote words alone.
TEST_F(RemoteDocumentsTest, ALocalDocumentWithoutCrdtStateKeepsItsTextInTheMerge) {
  store_local("Local words", std::nullopt, "L3", 30, "I1");
  ASSERT_TRUE(applied(doc_op(update_of(doc_state(std::nullopt, kRemotePeer, "Remote words")))));
  const auto doc = stored();
  ASSERT_TRUE(doc);
  EXPECT_NE(doc->markdown.find("Local words"), std::string::npos) << doc->markdown;
  EXPECT_NE(doc->markdown.find("Remote words"), std::string::npos) << doc->markdown;
}

// The bytes are valid base64, so the op gets past decoding and fails in the CRDT import. With no
// local document that is an error. Against the newer local "I5" the update would serve merely to
// read its text, so the failure turns into false and no copy is made.
TEST_F(RemoteDocumentsTest, UpdatesTheCrdtEngineRefusesFailTheMergeButAreSwallowedForAnOlderIncarnation) {
  const std::string garbage = base64_encode(Blob{0xde, 0xad, 0xbe, 0xef, 0x00, 0x01});
  auto merge = apply(doc_op(garbage));
  EXPECT_FALSE(merge) << "a merge the CRDT engine refuses ends the pull";

  store_local("Mine", doc_state(std::nullopt, kLocalPeer, "Mine"), "L3", 30, "I5");
  EXPECT_FALSE(applied(doc_op(garbage, "I4")));
  EXPECT_TRUE(copies("locked").empty());
  EXPECT_EQ(stored()->markdown, "Mine");
}

// Replacing "I1" by "I2" is used here as a sure way to produce one copy. The folder is made fresh
// in each pass because SetUp has already opened one with the locked side.
TEST_F(RemoteDocumentsTest, ConflictCopiesGoToTheFileOfTheOpenSide) {
  for (const bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "locked attached" : "main only");
    fresh_folder();
    start(locked);
    report_ = {};
    store_local("Old local text", doc_state(std::nullopt, kLocalPeer, "Old local text"), "L3", 30, "I1");
    ASSERT_TRUE(applied(doc_op(update_of(doc_state(std::nullopt, kRemotePeer, "New")), "I2")));
    EXPECT_EQ(copies(locked ? "locked" : "main").size(), 1U);
    EXPECT_EQ(report_.conflict_copies, 1U);
  }
}

// Calls the function directly. The writer needs no command or time here, because blank text
// returns before either is used.
TEST_F(RemoteDocumentsTest, BlankTextIsNeverKeptAsAConflictCopy) {
  for (std::string_view text : {"", "   ", "\n\t \r\n"}) {
    auto r = engine().write([&](Connection& c) -> Result<void> {
      const Actor actor = Actor::user("dev-b");
      auto writer = Writer::open(c, actor, std::string("sync"), "dev-a", kLocalPeer);
      if (!writer) return fail(std::move(writer.error()));
      return record_conflict_copy(*writer, report_, "e1", "p1", "I1", text);
    });
    ASSERT_TRUE(r) << r.error().text();
  }
  EXPECT_TRUE(copies("locked").empty());
  EXPECT_EQ(report_.conflict_copies, 0U);
}

// Clocks are compared as plain text from the left, so the counter decides before the device name:
// ":00000002:aa" beats ":00000001:zz". An empty clock sorts below any other and leaves the held
// one in place.
TEST(NoteRemoteClockTest, TheNewestClockOnlyRisesInByteOrder) {
  const std::string lower = "000000000000100:00000001:zz";
  const std::string higher = "000000000000100:00000002:aa";
  struct Case {
    std::optional<std::string> before;
    std::string given;
    std::string after;
  };
  const Case cases[] = {
      {std::nullopt, lower, lower},
      {lower, higher, higher},  // a higher counter wins although its device sorts lower
      {higher, lower, higher},
      {higher, higher, higher},
      {"00000000000010", lower, lower},  // a prefix is lower
      {lower, "", lower},
  };
  for (const Case& c : cases) {
    PullApplyContext context;
    context.newest_remote_clock = c.before;
    note_remote_clock(context, c.given);
    EXPECT_EQ(context.newest_remote_clock, c.after) << c.before.value_or("none") << " + " << c.given;
  }
}

}  // namespace
}  // namespace tw::core::sync
