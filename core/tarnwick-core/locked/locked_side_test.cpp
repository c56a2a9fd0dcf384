// Where rows live and how they move between main.sqlite and locked.sqlite, through a real engine
// (all three files attached) in a sandboxed folder.
#include "core/tarnwick-core/locked/locked_side.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <optional>
#include <thread>

#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/locked/entry_side.h"
#include "core/tarnwick-core/locked/locked_test_support.h"
#include "core/tarnwick-core/locked/side_moves.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/main_database.h"
#include "core/tarnwick-core/write/search_rows.h"
#include "core/testing/child_process.h"

namespace tw::core {
namespace {

using locked_test::LockedSandbox;
namespace fs = std::filesystem;

// An engine over a sandboxed folder and direct use of its writer, as the write path has it.
class LockedSideTest : public ::testing::Test {
 protected:
  // The fixture opens before each test body and closes after it, so a test may call close() and
  // open() itself to see what a reopened engine finds; close() only resets optionals and can run
  // twice.
  void SetUp() override { open(); }
  void TearDown() override { close(); }

  // The test owns the writer as the write path does: under its mutex, which keeps the engine's
  // poll thread off the connection.
  void open() {
    // Without a folder or a lock the rest of a test means nothing, so a failed open ends this step
    // before engine_ is filled. The lock is taken last because it refers to the writer inside the
    // engine just stored.
    auto e = Engine::open_at({box_.chosen_folder(), std::nullopt});
    ASSERT_TRUE(e) << e.error().text();
    engine_.emplace(std::move(*e));
    writer_lock_.emplace(engine_->shared()->writer);
  }
  void close() {
    // The lock goes before the engine: it holds the mutex of a writer that the engine's shared
    // state owns, so the other order would release a mutex that may already be gone.
    writer_lock_.reset();
    engine_.reset();
  }
  Connection& w() { return engine_->shared()->writer.conn; }

  // ASSERT leaves only this helper, not the test that called it. After a failed statement the test
  // is marked failed but goes on, so later mismatches can be mere consequences of the first one.
  void exec(std::string_view sql) {
    auto r = w().execute_batch(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().text;
  }
  // Reads the first column of the first row. A function that returns a value cannot use ASSERT, so
  // an error is recorded with EXPECT and T{} comes back. A 0 from count() can therefore also
  // follow a failed query, which is then reported on its own.
  template <class T>
  T one(std::string_view sql) {
    auto st = prepare_sql(w(), sql);
    EXPECT_TRUE(st) << sql << ": " << st.error().text;
    if (!st) return T{};
    auto v = query_row(*st, {}, column<T>(0));
    EXPECT_TRUE(v) << sql << ": " << v.error().text;
    return v.value_or(T{});
  }
  int64_t count(std::string_view sql) { return one<int64_t>(sql); }

  // Creates the collection with three properties whose ids derive from its own: "closed" gets
  // closed-text, closed-doc and closed-files. entry() and the file member rows rely on this
  // naming. The rows go to main whichever side the entries are on.
  void collection(std::string_view id, std::string_view ai = "any", int hidden = 0) {
    exec(fmt::format(
        "INSERT INTO main.collection (id, name, ai, hidden, order_key, hlc, created_at, updated_at) "
        "VALUES ('{0}', 'Col {0}', '{1}', {2}, 'a0', 'h', 1, 1)",
        id, ai, hidden));
    exec(fmt::format(
        "INSERT INTO main.property (id, collection_id, name, kind, order_key, hlc, created_at, updated_at) "
        "VALUES ('{0}-text', '{0}', 'Text', 'text', 'a0', 'h', 1, 1), "
        "('{0}-doc', '{0}', 'Doc', 'document', 'a1', 'h', 1, 1), "
        "('{0}-files', '{0}', 'Files', 'media', 'a2', 'h', 1, 1)",
        id));
  }
  // An entry written straight into `side` (whatever the placement rule says), with a value, a
  // document, search rows and `lines` log lines.
  void entry(std::string_view id, std::string_view col, std::string_view side = "main",
             std::string_view ai = "NULL", int hidden = 0, int lines = 1) {
    // `side` is pasted in as the schema name and `ai` as raw SQL, so callers pass NULL or a quoted
    // literal such as 'none' with its quotes. The id and collection are quoted here and must
    // contain no apostrophe.
    exec(fmt::format(
        "INSERT INTO {0}.entry (id, collection_id, title, date_start, ai, hidden, hlc, created_at, updated_at) "
        "VALUES ('{1}', '{2}', 'Title {1}', 0, {3}, {4}, 'h', 1, 1)",
        side, id, col, ai, hidden));
    exec(fmt::format("INSERT INTO {0}.value (entry_id, property_id, text, hlc) VALUES ('{1}', '{2}-text', 'v', 'h')",
                     side, id, col));
    exec(fmt::format(
        "INSERT INTO {0}.document (entry_id, property_id, markdown, hlc, updated_at) "
        "VALUES ('{1}', '{2}-doc', 'body of {1}', 'h', 1)",
        side, id, col));
    // Each log line opens a transaction of its own, so this helper cannot be called inside one:
    // SQLite refuses a nested BEGIN.
    for (int i = 0; i < lines; ++i) log_line(side, id, R"({"command":{"op":"updateEntry"}})");
    // Search rows are built after the entry, value and document are stored, and on the same side.
    // The footprints below count two of them for such an entry.
    ASSERT_TRUE(entry_search_rows(w(), id, side == "main" ? Side::Main : Side::Locked));
  }
  void log_line(std::string_view side, std::string_view entry_id, std::string_view op_json) {
    // Taking the next number and storing the line happen in one immediate transaction, so the
    // number is used before another writer could take it. The line's id is made from the number,
    // which keeps ids distinct across both files.
    exec("BEGIN IMMEDIATE");
    auto seq = next_log_seq(w());
    ASSERT_TRUE(seq) << seq.error().text();
    exec(fmt::format(
        "INSERT INTO {0}.log (seq, id, group_id, hlc, actor_kind, device_id, entry_id, op_json, at) "
        "VALUES ({1}, 'line-{1}', 'g', 'h', 'user', 'd', {2}, '{3}', 1)",
        side, *seq, entry_id.empty() ? "NULL" : fmt::format("'{}'", entry_id), op_json));
    exec("COMMIT");
  }
  // Lists the moves without carrying them out. An error is recorded and gives an empty list, which
  // would otherwise look like nothing being misplaced.
  std::vector<EntryMove> misplaced(const std::optional<MoveScope>& scope = std::nullopt) {
    auto m = entries_to_move_sides(w(), scope);
    EXPECT_TRUE(m) << m.error().text();
    return m.value_or(std::vector<EntryMove>{});
  }
  // Rows of the entry per file: entry, value, document, log, search rows.
  std::string footprint(std::string_view side, std::string_view id) {
    // Gives the five counts as one string so that a single comparison covers a whole entry.
    // "1/1/1/3/2" means one entry row, one value, one document, three log lines and two search
    // rows; "0/0/0/0/0" means no trace is left in that file.
    return fmt::format("{}/{}/{}/{}/{}", count(fmt::format("SELECT count(*) FROM {}.entry WHERE id = '{}'", side, id)),
                       count(fmt::format("SELECT count(*) FROM {}.value WHERE entry_id = '{}'", side, id)),
                       count(fmt::format("SELECT count(*) FROM {}.document WHERE entry_id = '{}'", side, id)),
                       count(fmt::format("SELECT count(*) FROM {}.log WHERE entry_id = '{}'", side, id)),
                       count(fmt::format("SELECT count(*) FROM {}.search_fts WHERE entry_id = '{}'", side, id)));
  }
  // A failed read and a missing row both come back as nothing, so a test that expects no mark
  // cannot tell these two apart.
  std::optional<std::string> meta(std::string_view key) { return meta_get(w(), key).value_or(std::nullopt); }

  // Declaration order matters: members are destroyed in reverse, so the lock goes first, then the
  // engine, and the sandbox folder outlives both.
  LockedSandbox box_;
  std::optional<Engine> engine_;
  std::optional<WriterLock> writer_lock_;
};

TEST_F(LockedSideTest, PlacementRuleListsExactlyTheMisplacedEntries) {
  struct Case {
    std::string_view col_ai;
    int col_hidden;
    std::string_view entry_ai;  // SQL literal
    int entry_hidden;
    bool locked;
  };
  // The entry's own AI setting wins over the collection's, and NULL falls back to it: collection
  // none with entry 'any' stays in main, while collection any with entry 'none' is locked. Hidden
  // on either one locks the entry whatever the AI settings say, as in the last case.
  const Case cases[] = {
      {"any", 0, "NULL", 0, false},   {"ask", 0, "NULL", 0, true},   {"local", 0, "NULL", 0, true},
      {"none", 0, "NULL", 0, true},   {"none", 0, "'any'", 0, false}, {"any", 1, "'any'", 0, true},
      {"any", 0, "'none'", 0, true},  {"any", 0, "'any'", 1, true},   {"none", 0, "'any'", 1, true},
  };
  std::vector<EntryMove> want;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string col = fmt::format("c{}", i), id = fmt::format("e{}", i);
    collection(col, c.col_ai, c.col_hidden);
    // Every entry starts on the wrong side.
    entry(id, col, c.locked ? "main" : "locked", c.entry_ai, c.entry_hidden);
    // The expected direction equals the rule's answer, because each entry was put on the opposite
    // side: a case that belongs locked starts in main and must be listed with to_locked true.
    want.push_back({id, c.locked});
  }
  // An entry whose collection row is missing is never listed.
  exec("PRAGMA foreign_keys = OFF");
  exec("INSERT INTO main.entry (id, collection_id, title, date_start, hidden, hlc, created_at, updated_at) "
       "VALUES ('orphan', 'gone', 't', 0, 1, 'h', 1, 1)");
  exec("PRAGMA foreign_keys = ON");
  auto got = misplaced();
  // Listing order is not under test here, so the result is sorted by id. That matches the order of
  // `want` only while the case numbers have one digit: as text, "e10" would sort before "e2".
  std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.entry_id < b.entry_id; });
  EXPECT_EQ(got, want);

  // Each case also decides where new rows of the entry would be written.
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto side = entry_write_schema(w(), fmt::format("e{}", i));
    ASSERT_TRUE(side);
    // All cases give Locked for two different reasons. Case 0 belongs in main but its row is
    // already in locked.sqlite, so writes follow the row; case 1 is still in main, but the rule
    // would put it in locked.sqlite.
    EXPECT_EQ(*side, Side::Locked) << "locked rows stay put, main rows follow the rule: case " << i;
  }
  // An id with no row anywhere must still give a usable answer, not an error.
  EXPECT_EQ(entry_write_schema(w(), "nobody"), Result<Side>(Side::Main));
  // With no collection row there is no setting to fall back to, so an entry without its own
  // setting counts as open. On the next line its own Ask is enough to lock it.
  EXPECT_EQ(entry_belongs_locked(w(), std::nullopt, false, "gone"), Result<bool>(false));
  EXPECT_EQ(entry_belongs_locked(w(), AiAccess::Ask, false, "gone"), Result<bool>(true));
}

TEST_F(LockedSideTest, ScopeListsAnEntryOnceAndSkipsThoseInPlace) {
  collection("open");
  collection("closed", "none");
  entry("a", "closed");            // misplaced, listed through both its collection and its id
  entry("b", "open");              // in place
  entry("c", "open", "locked");    // misplaced
  // The entries and the collections of a scope are joined, not intersected: b is looked at through
  // its id although its collection is not in the scope, and a is reached both ways but must appear
  // once.
  MoveScope scope{{"a", "b", "c"}, {"closed"}};
  // No sorting here, so the order of the returned moves is checked as well.
  EXPECT_EQ(misplaced(scope), (std::vector<EntryMove>{{"a", true}, {"c", false}}));
  EXPECT_EQ(misplaced(MoveScope{{"b"}, {}}), std::vector<EntryMove>{});
}

TEST_F(LockedSideTest, NextLockedRowidStaysAboveThePlainOnes) {
  collection("closed", "none");
  EXPECT_EQ(next_locked_entry_rowid(w()), Result<int64_t>(kFirstLockedEntryRowid));
  // A low rowid in locked.sqlite must not pull the next one down: the highest plus one would be 8,
  // but the answer has to stay at the floor of 1099511627777, which is 2^40 + 1.
  exec("INSERT INTO locked.entry (rowid, id, collection_id, date_start, hlc, created_at, updated_at) "
       "VALUES (7, 'x', 'closed', 0, 'h', 1, 1)");
  EXPECT_EQ(next_locked_entry_rowid(w()), Result<int64_t>(1099511627777));
  // Once the highest rowid is above the floor, the next one is simply one more: 1099511627800
  // gives 1099511627801.
  exec("UPDATE locked.entry SET rowid = 1099511627800 WHERE id = 'x'");
  EXPECT_EQ(next_locked_entry_rowid(w()), Result<int64_t>(1099511627801));
  EXPECT_EQ(count_locked_entries(w()), Result<int64_t>(1));
}

TEST_F(LockedSideTest, EntryMovesWithItsWholeFootprintAndBack) {
  collection("closed", "none");
  entry("e", "closed", "main", "NULL", 0, 3);
  // The sum of the sequence numbers is compared after the move. The line count alone would not
  // show lines that were given new numbers on the way.
  const auto seqs_before = count("SELECT sum(seq) FROM main.log WHERE entry_id = 'e'");
  // Emptied so that the single queue row found after the move can only have come from the move
  // itself.
  exec("DELETE FROM main.vec_queue");

  auto moved = move_entries(w(), misplaced());
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(*moved, 1);
  EXPECT_EQ(footprint("main", "e"), "0/0/0/0/0");
  EXPECT_EQ(footprint("locked", "e"), "1/1/1/3/2");
  // The entry gets a new rowid in the locked range instead of keeping its plain one, which keeps
  // the rowids of the two files apart.
  EXPECT_GE(count("SELECT rowid FROM locked.entry WHERE id = 'e'"), kFirstLockedEntryRowid);
  EXPECT_EQ(count("SELECT sum(seq) FROM locked.log WHERE entry_id = 'e'"), seqs_before) << "lines keep their seq";
  // A search row's rowid carries the rowid of its entry: divided by 1024, in whole numbers, it
  // gives the entry's. Entry rowid 5 would own 5120 to 6143. As the entry's rowid changes in the
  // move, search rows copied unchanged would point at the wrong entry.
  EXPECT_EQ(count("SELECT min(rowid) / 1024 FROM locked.search_fts WHERE entry_id = 'e'"),
            count("SELECT rowid FROM locked.entry WHERE id = 'e'"));
  // The queue stays in main.sqlite even for an entry that now lives in locked.sqlite.
  EXPECT_EQ(count("SELECT count(*) FROM main.vec_queue WHERE entry_id = 'e'"), 1);
  // The mark is back at "0" once both the copy and the removal are done; it is not deleted, so "0"
  // and no row are different states.
  EXPECT_EQ(meta("locked_moving"), "0");

  // Opening the collection carries it back, with a new plain rowid and its lines.
  exec("UPDATE main.collection SET ai = 'any' WHERE id = 'closed'");
  EXPECT_EQ(misplaced(), (std::vector<EntryMove>{{"e", false}}));
  ASSERT_TRUE(move_entries(w(), misplaced()));
  EXPECT_EQ(footprint("locked", "e"), "0/0/0/0/0");
  EXPECT_EQ(footprint("main", "e"), "1/1/1/3/2");
  // On the way back the high rowid is dropped too; keeping it would leave a main row inside the
  // range meant for locked entries.
  EXPECT_LT(count("SELECT rowid FROM main.entry WHERE id = 'e'"), kFirstLockedEntryRowid);
}

TEST_F(LockedSideTest, EmptyMoveWritesNothing) {
  EXPECT_EQ(move_entries(w(), {}), Result<int64_t>(0));
  // An empty list returns before the mark is touched. After a real move the mark would read "0",
  // so its absence shows that nothing was written.
  EXPECT_EQ(meta("locked_moving"), std::nullopt);
}

TEST_F(LockedSideTest, LargeMovesGoInChunksOfFiveHundred) {
  collection("closed", "none");
  // The recursion stops after i = 1201, giving e1 to e1201. That is two full chunks of 500 and one
  // of 201, so both the full and the partial chunk are exercised.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1201) "
       "INSERT INTO main.entry (id, collection_id, title, date_start, hlc, created_at, updated_at) "
       "SELECT 'e' || i, 'closed', 't', 0, 'h', 1, 1 FROM n");
  // Chunks leave no sign in the tables, so they are counted through the trace lines on stderr; the
  // switch has to be on before the move starts.
  box_.set("TW_TRACE_OPEN", "1");
  ::testing::internal::CaptureStderr();
  auto moved = move_entries(w(), misplaced());
  // The captured text is fetched before any assertion, which also ends the capture. If the move
  // fails, its message then reaches the real stderr.
  const std::string trace = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(*moved, 1201);
  auto occurrences = [&](std::string_view what) {
    size_t n = 0;
    for (size_t p = trace.find(what); p != std::string::npos; p = trace.find(what, p + 1)) ++n;
    return n;
  };
  // Copy and removal are counted separately: 1201 entries need three of each, so a chunk that was
  // copied but not removed would show up here.
  EXPECT_EQ(occurrences("  a chunk copied"), 3u);
  EXPECT_EQ(occurrences("  a chunk removed"), 3u);
  EXPECT_EQ(count("SELECT count(*) FROM main.entry"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM locked.entry"), 1201);
}

TEST_F(LockedSideTest, CutOffMoveLeftoversAreReplacedNotDoubled) {
  collection("closed", "none");
  entry("e", "closed", "main", "NULL", 0, 2);
  // A copy that was cut off before its removal: the target has the rows and the lines already.
  exec("INSERT INTO locked.entry SELECT * FROM main.entry WHERE id = 'e'");
  exec("INSERT INTO locked.value SELECT * FROM main.value WHERE entry_id = 'e'");
  // The lines keep their ids and sequence numbers in this copy, so the move meets rows that are
  // already there. The document and the search rows are left out on purpose: the target is only
  // partly filled.
  exec("INSERT INTO locked.log SELECT * FROM main.log WHERE entry_id = 'e'");
  ASSERT_TRUE(move_entries(w(), {{"e", true}}));
  // Two log lines, not four, and the document and search rows that the partial copy lacked are now
  // there.
  EXPECT_EQ(footprint("locked", "e"), "1/1/1/2/2");
  EXPECT_EQ(footprint("main", "e"), "0/0/0/0/0");
}

TEST_F(LockedSideTest, DuplicateRepairKeepsTheSideTheLockedFlagsChoose) {
  collection("open");
  // h: its locked copy is hidden, so the locked copy stays and gains main's extra line.
  entry("h", "open", "locked", "NULL", 1, 1);
  // Main's copy is not hidden, so going by it would put the entry back in main and lose the hidden
  // flag. The locked copy's flags decide.
  entry("h", "open", "main", "NULL", 0, 2);
  // a: its locked copy is open to any AI in an open collection, so main's copy stays.
  entry("a", "open", "locked", "'any'", 0, 1);
  entry("a", "open", "main", "'any'", 0, 1);
  ASSERT_TRUE(repair_duplicate_entries(w(), {"h", "a"}));
  EXPECT_EQ(footprint("main", "h"), "0/0/0/0/0");
  // Log lines of both copies are joined, one from locked and two from main, while the value and
  // the document come out as one row each.
  EXPECT_EQ(footprint("locked", "h"), "1/1/1/3/2");
  EXPECT_EQ(footprint("locked", "a"), "0/0/0/0/0");
  // The same joining works in the other direction: main keeps its copy and gains the locked line,
  // 1 + 1 = 2.
  EXPECT_EQ(footprint("main", "a"), "1/1/1/2/2");
}

TEST_F(LockedSideTest, DeletesOfPropertyAndCollectionReachTheLockedFile) {
  collection("closed", "none");
  entry("e", "closed", "locked");
  // SQLite foreign keys do not reach across attached files, so deleting a property in main.sqlite
  // would leave these rows behind without this call.
  ASSERT_TRUE(delete_locked_property_rows(w(), "closed-text"));
  // Only the value of closed-text is gone; the document belongs to closed-doc and stays, as do the
  // log line and the search rows.
  EXPECT_EQ(footprint("locked", "e"), "1/0/1/1/2");
  ASSERT_TRUE(delete_locked_entries_of_collection(w(), "closed"));
  EXPECT_EQ(footprint("locked", "e"), "0/0/0/0/0");
}

// ---- chats and file records ----

class LockedChatsTest : public LockedSideTest {
 protected:
  // `agent` and `from` are raw SQL like `ai` in entry(): callers pass NULL or an id with its
  // quotes.
  void chat(std::string_view side, std::string_view id, std::string_view agent = "NULL",
            std::string_view from = "NULL") {
    exec(fmt::format(
        "INSERT INTO {}.chat (id, agent_entry_id, continued_from, hlc, created_at, updated_at) "
        "VALUES ('{}', {}, {}, 'h', 1, 1)",
        side, id, agent, from));
  }
  // `names` ends up inside the text part as "see ...", so an id passed here is a mention in the
  // message's text, not a column that refers to a record.
  void message(std::string_view side, std::string_view chat_id, std::string_view id, std::string_view names) {
    exec(fmt::format(
        "INSERT INTO {}.chat_message (id, chat_id, role, parts_json, hlc, created_at) "
        "VALUES ('{}', '{}', 'user', '[{{\"type\":\"text\",\"text\":\"see {}\"}}]', 'h', 1)",
        side, id, chat_id, names));
  }
  void file(std::string_view side, std::string_view id) {
    exec(fmt::format(
        "INSERT INTO {}.attachment (id, path, name, mime, size, sha256, hlc, created_at, updated_at) "
        "VALUES ('{}', 'p', 'n', 'm', 1, 's', 'h', 1, 1)",
        side, id));
  }
  // Gives a printable side, or "none" when neither file has the row, so a lost row fails a
  // comparison instead of crashing the test.
  std::string side_of(RowTable table, std::string_view id) {
    auto s = row_schema(w(), table, id);
    EXPECT_TRUE(s);
    if (!s || !*s) return "none";
    return std::string(side_name(**s));
  }
};

constexpr std::string_view kLockedEntry = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kPlainEntry = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kFile = "33333333-3333-4333-8333-333333333333";
constexpr std::string_view kFile2 = "44444444-4444-4444-8444-444444444444";

TEST_F(LockedChatsTest, ScrubFollowsAgentsContinuationsNamesAndFiles) {
  collection("closed", "none");
  collection("open");
  entry(kLockedEntry, "closed", "locked");
  entry(kPlainEntry, "open");
  file("main", kFile);
  file("main", kFile2);
  // These three chats form a chain. Only the first has a locked agent entry; the third is reached
  // through the second, so following continuations just one step would leave it in main.
  chat("main", "agent-chat", fmt::format("'{}'", kLockedEntry));
  chat("main", "continues", "NULL", "'agent-chat'");
  chat("main", "continues-again", "NULL", "'continues'");
  chat("main", "names-locked");
  // The chat locks because it names the locked entry, and the file named beside it must then
  // follow the chat.
  message("main", "names-locked", "m1", fmt::format("{} and {}", kLockedEntry, kFile));
  chat("main", "names-file");
  // Here it runs the other way: this chat names nothing but a file, and that file is locked
  // because an entry holds it. A file can lock a chat and a chat can lock a file, so neither kind
  // can be settled alone.
  message("main", "names-file", "m2", std::string(kFile2));
  chat("main", "plain");
  message("main", "plain", "m3", std::string(kPlainEntry));
  // The locked entry holds the second file as a member, so that file and the chat naming it lock.
  exec(fmt::format("INSERT INTO locked.value_member (entry_id, property_id, kind, member_id, hlc) "
                   "VALUES ('{}', 'closed-files', 'file', '{}', 'h')",
                   kLockedEntry, kFile2));

  auto moved = locked_side_scrub(w(), std::nullopt, false);
  ASSERT_TRUE(moved) << moved.error().text();
  // Five chats and two files. Messages move along with their chats but are not counted.
  EXPECT_EQ(*moved, 7);
  for (auto id : {"agent-chat", "continues", "continues-again", "names-locked", "names-file"}) {
    EXPECT_EQ(side_of(RowTable::Chat, id), "locked") << id;
  }
  EXPECT_EQ(side_of(RowTable::Chat, "plain"), "main");
  EXPECT_EQ(side_of(RowTable::Attachment, kFile), "locked") << "named by a locked chat";
  EXPECT_EQ(side_of(RowTable::Attachment, kFile2), "locked") << "held by a locked entry";
  EXPECT_EQ(count("SELECT count(*) FROM locked.chat_message WHERE chat_id = 'names-locked'"), 1);
  EXPECT_EQ(meta(kLockedSideKey), "1");

  // The member goes: the file held only by it moves back, but kFile stays with its locked chat.
  exec("DELETE FROM locked.value_member");
  // This message has to go as well: while a locked message still names the file, the quick check
  // sees a reference and does not start the pass.
  exec("DELETE FROM locked.chat_message WHERE chat_id = 'names-file'");
  SideTouches touches;
  touches.file_refs.push_back({std::string(kLockedEntry), std::string(kFile2), false});
  ASSERT_TRUE(settle_locked_side_after_write(w(), touches, false));
  EXPECT_EQ(side_of(RowTable::Attachment, kFile2), "main");
  // The chat names-locked still names both the locked entry and this file, so the same pass that
  // frees kFile2 must leave kFile alone.
  EXPECT_EQ(side_of(RowTable::Attachment, kFile), "locked");
}

// A file member of a locked entry goes: the full pass runs only when no locked file member,
// document link or chat message still refers to the file, and only a real reference counts.
TEST_F(LockedChatsTest, RemovedFileMemberRunsThePassOnlyWhenNothingLockedStillNamesTheFile) {
  collection("closed", "none");
  entry(kLockedEntry, "closed", "locked");
  const std::string id(kFile);
  struct Case {
    std::string_view what;
    std::string document;  // markdown of a locked document, when not empty
    std::string names;     // what a locked chat message names, when not empty
    bool member = false;   // another locked file member still holds it
    bool pass;
  };
  // A reference counts only when it is whole: a link whose id runs on with "-x", or a message
  // where it runs on with "0", means something else. In a document the bare id is not enough and a
  // link form is needed, while in a chat message the bare id does count.
  const Case cases[] = {
      {"nothing refers to it", "", "", false, true},
      {"another file member holds it", "", "", true, false},
      {"a document links it", "![p](twk://attachment/" + id + ")", "", false, false},
      {"a document links it the old way, at its end", "see tarnwick-attachment:" + id, "", false, false},
      {"a document holds the bare id", "the file " + id, "", false, true},
      {"a document links a longer id", "![p](twk://attachment/" + id + "-x)", "", false, true},
      {"a chat message names it", "", id, false, false},
      {"a chat message names a longer text", "", id + "0", false, true},
      {"a chat message names it in capitals", "", "33333333-3333-4333-8333-33333333333A", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared in both files, since the file may have ended on either side in the case before, and
    // a leftover message or member would hold it in the next one.
    for (std::string_view table : {"document", "chat_message", "chat", "value_member", "attachment"}) {
      exec(fmt::format("DELETE FROM locked.{}", table));
      exec(fmt::format("DELETE FROM main.{}", table));
    }
    file("locked", kFile);
    if (c.member) {
      exec(fmt::format("INSERT INTO locked.value_member (entry_id, property_id, kind, member_id, hlc) "
                       "VALUES ('{}', 'closed-files', 'file', '{}', 'h')",
                       kLockedEntry, kFile));
    }
    if (!c.document.empty()) {
      exec(fmt::format("INSERT INTO locked.document (entry_id, property_id, markdown, hlc, updated_at) "
                       "VALUES ('{}', 'closed-text', '{}', 'h', 1)",
                       kLockedEntry, c.document));
    }
    if (!c.names.empty()) {
      // The chat has the locked entry as its agent, so it belongs in locked.sqlite whatever its
      // message says and stays there when the pass runs.
      chat("locked", "c", fmt::format("'{}'", kLockedEntry));
      message("locked", "c", "m", c.names);
    }
    // The pass writes this mark when it finishes, so removing it first turns its presence
    // afterwards into proof that the pass ran.
    exec("DELETE FROM main.meta WHERE key = 'locked_side'");
    SideTouches touches;
    touches.file_refs.push_back({std::string(kLockedEntry), id, false});
    auto settled = settle_locked_side_after_write(w(), touches, false);
    ASSERT_TRUE(settled) << settled.error().text();
    EXPECT_EQ(meta(kLockedSideKey).has_value(), c.pass);
    // Without the pass the file stays where it was put; with it, nothing locked refers to the file
    // any more and it returns to main.
    EXPECT_EQ(side_of(RowTable::Attachment, kFile), c.pass ? "main" : "locked");
  }
}

TEST_F(LockedChatsTest, IncognitoChatGoesToTheLockedFileWithItsMessagesAndFiles) {
  file("main", kFile);
  chat("main", "quiet");
  exec("UPDATE main.chat SET incognito = 1 WHERE id = 'quiet'");
  message("main", "quiet", "m", std::string(kFile));
  chat("main", "after-quiet", "NULL", "'quiet'");
  chat("main", "open");
  // The quick check after a write to the incognito chat runs the pass.
  exec("DELETE FROM main.meta WHERE key = 'locked_side'");
  SideTouches touched;
  // The touched text names nothing, so the only reason left to run the pass is the chat's own
  // incognito flag.
  touched.chats["quiet"] = {R"([{"type":"text","text":"hello"}])"};
  auto settled = settle_locked_side_after_write(w(), touched, false);
  ASSERT_TRUE(settled) << settled.error().text();
  EXPECT_EQ(meta(kLockedSideKey), "1");
  EXPECT_EQ(side_of(RowTable::Chat, "quiet"), "locked");
  EXPECT_EQ(side_of(RowTable::Chat, "after-quiet"), "locked") << "continues a locked chat";
  EXPECT_EQ(side_of(RowTable::Chat, "open"), "main");
  EXPECT_EQ(side_of(RowTable::Attachment, kFile), "locked") << "named by the incognito chat";
  // The count has no filter, which is possible because the chat "quiet" is the only one given a
  // message.
  EXPECT_EQ(count("SELECT count(*) FROM main.chat_message"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM locked.chat_message WHERE chat_id = 'quiet'"), 1);
  // A later full pass keeps it there.
  ASSERT_TRUE(locked_side_scrub(w(), std::nullopt, false));
  EXPECT_EQ(side_of(RowTable::Chat, "quiet"), "locked");
}

TEST_F(LockedChatsTest, QuickCheckRunsThePassOnlyWhenSomethingMayHaveChangedSides) {
  collection("closed", "none");
  entry(kLockedEntry, "closed", "locked");
  chat("main", "c");
  file("main", kFile);
  // Starts from a settled state with both rows in main, so the checks below see only the effect of
  // the touches passed in.
  ASSERT_TRUE(locked_side_scrub(w(), std::nullopt, false));
  // A new plain message naming nothing locked: no pass.
  exec("DELETE FROM main.meta WHERE key = 'locked_side'");
  SideTouches plain;
  plain.chats["c"] = {R"([{"type":"text","text":"hello"}])"};
  // Zero alone proves little, as a pass that finds nothing to move gives zero too; the missing
  // mark on the next line tells the two apart.
  EXPECT_EQ(settle_locked_side_after_write(w(), plain, false), Result<int64_t>(0));
  EXPECT_EQ(meta(kLockedSideKey), std::nullopt) << "no pass ran";
  // A message naming the locked entry and the file: the pass moves the chat with the file.
  message("main", "c", "m", fmt::format("{} {}", kLockedEntry, kFile));
  SideTouches named;
  named.chats["c"] = {fmt::format("see {} {}", kLockedEntry, kFile)};
  // The chat moves for naming the entry, and the file follows its chat, which makes two.
  EXPECT_EQ(settle_locked_side_after_write(w(), named, false), Result<int64_t>(2));
  EXPECT_EQ(side_of(RowTable::Chat, "c"), "locked");
  EXPECT_EQ(side_of(RowTable::Attachment, kFile), "locked");
  EXPECT_EQ(count("SELECT count(*) FROM main.chat_message"), 0);
}

TEST_F(LockedChatsTest, RowsInBothFilesKeepTheMainCopy) {
  chat("main", "stays");
  message("main", "stays", "s-main", "main text");
  chat("locked", "stays");
  message("locked", "stays", "s-locked", "old text");
  // The two moves in this test differ only in the id and the third field, the direction: false
  // leaves the chat in main, true leaves it in locked.
  ASSERT_TRUE(move_chats_and_files(w(), {SideMove{"stays", true, false, true}}));
  EXPECT_EQ(count("SELECT count(*) FROM locked.chat"), 0);
  // The locked copy's message has another id, yet main still has one message: the stale copy is
  // dropped, not merged in.
  EXPECT_EQ(count("SELECT count(*) FROM main.chat_message"), 1);

  chat("locked", "goes");
  message("locked", "goes", "g-locked", "old");
  chat("main", "goes");
  // The same message id is used in both files on purpose, so the copy must replace the locked row;
  // skipping existing ids would keep "old".
  message("main", "goes", "g-locked", "newer");
  ASSERT_TRUE(move_chats_and_files(w(), {SideMove{"goes", true, true, true}}));
  EXPECT_EQ(count("SELECT count(*) FROM main.chat WHERE id = 'goes'"), 0);
  EXPECT_EQ(one<std::string>("SELECT parts_json FROM locked.chat_message WHERE id = 'g-locked'"),
            R"([{"type":"text","text":"see newer"}])");
  EXPECT_EQ(meta(kLockedSideKey), "moving") << "the caller's pass sets it back";
}

TEST_F(LockedChatsTest, LogLinesOfChatsAndFilesMoveToTheLockedFile) {
  exec("DELETE FROM main.meta WHERE key = 'locked_side'");
  EXPECT_EQ(move_side_log_lines(w()), Result<int64_t>(0));
  EXPECT_EQ(meta(kLockedSideKey), std::nullopt) << "nothing to move touches no mark";

  log_line("main", "", R"({"command":{"op":"appendMessage","chatId":"c"}})");
  log_line("main", "", R"({"command":{"op":"purge","kind":"attachment","id":"f"}})");
  log_line("main", "", R"({"command":{"op":"setRowTimes","table":"chatMessage"}})");
  log_line("main", "", R"({"command":{"op":"other"},"rows":[{"table":"chat_message","op":"put"}]})");
  // The two lines from here on must stay: the words chat and attachment appear only inside an id
  // or a title. A plain text search through the JSON would wrongly take them.
  log_line("main", "", R"({"command":{"op":"purge","kind":"entry","id":"chatty"}})");
  log_line("main", "", R"({"command":{"op":"updateEntry","title":"attachment chat"}})");
  auto n = move_side_log_lines(w());
  ASSERT_TRUE(n) << n.error().text();
  // The first four lines have no entry id, so their JSON alone decides. Each shows its kind in
  // another place: the operation, the purge kind, the table of the command, and the table in the
  // list of rows.
  EXPECT_EQ(*n, 4);
  EXPECT_EQ(count("SELECT count(*) FROM main.log"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM locked.log"), 4);
}

TEST_F(LockedSideTest, EngineCountsLockedEntriesOrSaysWhyNot) {
  collection("closed", "none");
  entry("e", "closed", "locked");
  auto n = engine_->locked_entry_count();
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, (LockedEntryCount{std::nullopt, 1, true, LockedKeySource::File}));

  // The engine is closed first so that the switch is already set when open() runs again.
  close();
  box_.set("TW_LOCKED_OFF", "1");
  open();
  EXPECT_EQ(engine_->locked_entry_count(),
            Result<LockedEntryCount>(LockedEntryCount{"Turned off by TW_LOCKED_OFF=1.", 0, false, std::nullopt}));
  EXPECT_EQ(misplaced(), std::vector<EntryMove>{});
  // The entry's row is still in locked.sqlite, but with that file not attached the id is unknown,
  // and an unknown id is written to main. The count of 0 below has the same cause.
  EXPECT_EQ(entry_write_schema(w(), "e"), Result<Side>(Side::Main));
  EXPECT_EQ(count_locked_entries(w()), Result<int64_t>(0));
}

// ---- a move cut off by kill -9 ----

// Runs inside a child process: starts moving every misplaced entry and kills itself between the
// copy and the removal of the first chunk.
TEST(LockedSideChild, MovesUntilKilledBetweenCopyAndRemoval) {
  // The parent test passes the folder through the environment. In an ordinary run the variable is
  // absent and the test is skipped, so the kill cannot hit the main test process.
  const char* folder = std::getenv("TWK_TEST_MOVE_FOLDER");
  if (folder == nullptr) GTEST_SKIP() << "only runs as the child of the kill test";
  auto e = Engine::open_at({folder, std::nullopt});
  ASSERT_TRUE(e) << e.error().text();
  WriterLock lock(e->shared()->writer);
  Connection& w = e->shared()->writer.conn;
  auto moves = entries_to_move_sides(w, std::nullopt);
  ASSERT_TRUE(moves);
  (void)move_entries(w, *moves, [] { ::kill(::getpid(), SIGKILL); });
  // Reached when the hook was not called, for example because the list of moves was empty. The
  // child then exits normally and the parent's check for SIGKILL fails.
  FAIL() << "the hook should have ended the process";
}

TEST_F(LockedSideTest, MoveKilledBetweenCopyAndRemovalIsFinishedAtTheNextOpen) {
  collection("closed", "none");
  for (int i = 0; i < 3; ++i) entry(fmt::format("e{}", i), "closed", "main", "NULL", 0, 2);
  // The parent's engine has to let go of the folder before the child opens its own on it.
  close();

  // The child is picked by suite and test name as plain text, so renaming that test without
  // changing this string would run nothing, and the status check below would fail.
  const pid_t pid =
      tw::testing::spawn_test_child("twk_core_tests", "LockedSideChild.MovesUntilKilledBetweenCopyAndRemoval",
                                    "TWK_TEST_MOVE_FOLDER=" + box_.chosen_folder().string());
  ASSERT_GT(pid, 0);
  const int status = tw::testing::wait_for_child(pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

  // The child's engine already moved them at its open? Then the kill hit nothing: make sure the
  // kill really left the entries in both files.
  {
    // A bare connection is used because opening an engine here would finish the move before it
    // could be looked at. It ends with this block, before open() runs.
    auto raw = Connection::open_read_write((box_.chosen_folder() / "main.sqlite").string());
    ASSERT_TRUE(raw);
    auto st = prepare_sql(*raw, "SELECT count(*) FROM entry");
    ASSERT_TRUE(st);
    EXPECT_EQ(query_row(*st, {}, column<int64_t>(0)).value_or(-1), 3) << "the removal never ran";
  }

  open();
  for (int i = 0; i < 3; ++i) {
    const std::string id = fmt::format("e{}", i);
    EXPECT_EQ(footprint("main", id), "0/0/0/0/0") << id;
    // Each entry has its two log lines once, although they were already copied before the kill:
    // finishing the move does not double them.
    EXPECT_EQ(footprint("locked", id), "1/1/1/2/2") << id;
  }
  EXPECT_EQ(meta("locked_moving"), "0");
}

}  // namespace
}  // namespace tw::core
