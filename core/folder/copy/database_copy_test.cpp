/*
 * Tests the builder of the AI copy from the outside. A fixture fills an account through JSON
 * operations, writes the visible folder, runs the copy with that worker's model and names, and
 * then examines the result by SQL queries, by its raw bytes and by the temporary files left on
 * disk. The failing runs block a path, ask for a stop or name a missing source, and check the
 * failure text and what stands at the destination afterwards. Tests without the account cover the
 * choice of view names, SQL quoting, the column expression of each property kind, and the stop
 * slot, ending with a real SQLite statement that is interrupted.
 */
#include "core/folder/copy/database_copy.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/folder/outbound/write_pass.h"
#include "core/folder/outbound/write_pass_test_support.h"
#include "core/platform/whole_file.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::folder {
namespace {

using test_support::kPassBooks;
using test_support::kPassDiary;
using test_support::kPassDune;
using test_support::kPassHidden;
using test_support::kPassHiddenTitle;
using test_support::kPassNotes;
using test_support::kPassReader;
using test_support::kPassWhisperValue;

constexpr std::string_view kCopyTasks = "01890000-0000-7000-8000-00000000c0a1";
// Its name differs from that of kCopyTasks only in case. SQLite ignores ASCII case in names, so
// two views called Tasks and tasks could not stand side by side.
constexpr std::string_view kCopyTasksLower = "01890000-0000-7000-8000-00000000c0a2";
// Its collection is called Entry, which clashes with the `entry` table of the copy rather than
// with another collection.
constexpr std::string_view kCopyEntryNamed = "01890000-0000-7000-8000-00000000c0a3";
// This collection and the next two are each left out for a different reason: `ai` is none,
// `hidden` is true, or `folder` is out. Keep one reason per collection, so that a filter that
// stops working shows up as one extra name.
constexpr std::string_view kCopyShut = "01890000-0000-7000-8000-00000000c0a4";
constexpr std::string_view kCopyVeiled = "01890000-0000-7000-8000-00000000c0a5";
constexpr std::string_view kCopyOutside = "01890000-0000-7000-8000-00000000c0a6";
constexpr std::string_view kCopyTitleProp = "01890000-0000-7000-8000-00000000c0b1";
// Its label, "title (property)", is the very name the Title property gets once it has given way to
// the fixed Title column, so it forces a second round of renaming.
constexpr std::string_view kCopyTitleProp2 = "01890000-0000-7000-8000-00000000c0b2";
constexpr std::string_view kCopyLabels = "01890000-0000-7000-8000-00000000c0b3";
constexpr std::string_view kCopyDue = "01890000-0000-7000-8000-00000000c0b4";
constexpr std::string_view kCopyTagRed = "01890000-0000-7000-8000-00000000c0c1";
constexpr std::string_view kCopyTagUnused = "01890000-0000-7000-8000-00000000c0c2";
constexpr std::string_view kCopyChild = "01890000-0000-7000-8000-00000000c0d1";
// Its parent is the Hidden entry, so the entry itself is kept while its parent is not.
constexpr std::string_view kCopyOrphan = "01890000-0000-7000-8000-00000000c0d2";
constexpr std::string_view kCopyShutEntry = "01890000-0000-7000-8000-00000000c0d3";
// An unusual pair of words, so that finding it in the raw bytes of the copy can only mean that the
// closed entry leaked.
constexpr std::string_view kCopyShutTitle = "Zanzibar Quillwort";
// In milliseconds: 1791676800 seconds are exactly 20737 days of 86400 seconds, so the value falls
// on midnight UTC and the all-day text is that same day.
constexpr int64_t kCopyDay = 1791676800000;  // 2026-10-11T00:00:00Z

// The account of the write-pass tests and, besides it, collections whose views clash by name,
// collections the copy must leave out, properties whose labels clash with the fixed columns,
// tags, a parent chain through a Hidden entry and a document that links one entry three ways.
class DatabaseCopyTest : public test_support::WritePassAccount {
 protected:
  void SetUp() override {
    WritePassAccount::SetUp();
    // A fatal assertion in a helper or base method returns only from that function, so SetUp has
    // to look for it and stop here itself.
    if (HasFatalFailure()) return;
    // The order matters: collections come before their entries and properties, the tag before the
    // member that uses it, and Child before the edit of its document. Doubled braces are literal
    // braces to fmt. The strings with the `j` delimiter contain a closing parenthesis followed by
    // a double quote, which would end a plain R"( literal too early.
    apply_as_person({
        fmt::format(R"({{"op":"createCollection","id":"{}","name":"Tasks","orderKey":"a1"}})", kCopyTasks),
        fmt::format(R"({{"op":"createCollection","id":"{}","name":"tasks","orderKey":"a2"}})", kCopyTasksLower),
        fmt::format(R"({{"op":"createCollection","id":"{}","name":"Entry","orderKey":"a3"}})", kCopyEntryNamed),
        fmt::format(R"({{"op":"createCollection","id":"{}","name":"Shut","ai":"none"}})", kCopyShut),
        fmt::format(R"({{"op":"createCollection","id":"{}","name":"Veiled","hidden":true}})", kCopyVeiled),
        fmt::format(R"({{"op":"createCollection","id":"{}","name":"Outside","folder":"out"}})", kCopyOutside),
        fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"{}"}})", kCopyShutEntry, kCopyShut,
                    kCopyShutTitle),
        fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Title","kind":"text"}})",
                    kCopyTitleProp, kPassBooks),
        fmt::format(
            R"j({{"op":"createProperty","id":"{}","collectionId":"{}","name":"title (property)","kind":"number"}})j",
            kCopyTitleProp2, kPassBooks),
        fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Labels","kind":"tags"}})",
                    kCopyLabels, kPassBooks),
        fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Due","kind":"date"}})", kCopyDue,
                    kPassBooks),
        fmt::format(R"({{"op":"createTag","id":"{}","name":"red"}})", kCopyTagRed),
        fmt::format(R"({{"op":"createTag","id":"{}","name":"unused"}})", kCopyTagUnused),
        fmt::format(R"({{"op":"addMember","entryId":"{}","propertyId":"{}","kind":"tag","memberId":"{}"}})", kPassDune,
                    kCopyLabels, kCopyTagRed),
        fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"text":"Herbert"}}}})", kPassDune,
                    kCopyTitleProp),
        fmt::format(
            R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"dateStart":{},"allDay":true}}}})",
            kPassDune, kCopyDue, kCopyDay),
        fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Child","parentId":"{}"}})",
                    kCopyChild, kPassBooks, kPassDune),
        fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Orphan","parentId":"{}"}})",
                    kCopyOrphan, kPassBooks, kPassHidden),
        // Dune three times (a mention, a wiki link, a wiki link in other letters), the private
        // Diary once: one mention row for Dune, none for Diary.
        fmt::format(
            R"j({{"op":"editDocument","entryId":"{}","propertyId":"{}","edit":{{"type":"replaceMarkdown","markdown":"[Dune](twk://entry/{}) and [[Books/Dune]] and [[books/dune]], [Diary](twk://entry/{})"}}}})j",
            kCopyChild, kPassNotes, kPassDune, kPassDiary),
    });
    if (HasFatalFailure()) return;
    write_folder(worker_, 0);  // the names the wiki links resolve through
  }

  // The source lies in the data folder and the copy in the visible folder. The snapshot test
  // depends on the two being different places.
  std::filesystem::path source() const { return dir_ / "data" / "main.sqlite"; }
  std::filesystem::path copy_path() const { return visible_ / "tarnwick.sqlite"; }

  // Runs the copy with the fixture's own stop slot; nothing means success. The empty sleep makes
  // the retries of the final rename follow each other without a wait, so a test that blocks the
  // rename ends quickly.
  std::optional<std::string> run_copy() {
    return run_database_copy(source(), copy_path(), worker_.model, worker_.names, stop_,
                             [](std::chrono::milliseconds) {});
  }

  // The rows of a one-column query on the copy, each as text ("NULL" for NULL), in row order.
  std::vector<std::string> copy_rows(std::string_view sql) {
    // Opened read-only without the create flag, so a missing copy is an error here and not a new
    // empty database.
    auto conn = core::Connection::open(copy_path().string(), SQLITE_OPEN_READONLY);
    EXPECT_TRUE(conn) << conn.error().text;
    if (!conn) return {};
    auto st = core::prepare_sql(*conn, sql);
    EXPECT_TRUE(st) << st.error().text;
    if (!st) return {};
    auto rows = core::query_rows(*st, {}, [](const core::Row& row) -> core::SqlResult<std::string> {
      // Reading into an optional lets NULL through as a value. It then becomes the text "NULL",
      // which a stored text of the same letters would equal.
      auto v = row.get<std::optional<std::string>>(0);
      if (!v) return std::unexpected(v.error());
      return v->value_or("NULL");
    });
    EXPECT_TRUE(rows) << rows.error().text;
    // A failed query also gives an empty list, but the expectation above has already marked the
    // test as failed, so a test that expects no rows cannot pass by mistake.
    return rows ? *rows : std::vector<std::string>{};
  }

  // Every file the visible folder and the data folder hold, so that no run leaves a stray one.
  std::vector<std::string> temporary_files() const {
    std::vector<std::string> out;
    // Both folders are searched with their subfolders, because the snapshot is made beside the
    // source and other temporary files may stand beside the copy.
    for (const auto& place : {visible_, dir_ / "data"}) {
      for (const auto& f : std::filesystem::recursive_directory_iterator(place)) {
        if (f.path().filename().string().ends_with(".twk-tmp")) out.push_back(f.path().string());
      }
    }
    return out;
  }

  // Once requested, a stop stays requested, so every later run on this slot is refused. GoogleTest
  // builds a new fixture object for each test, which gives each one a fresh slot.
  CopyStop stop_;
};

TEST_F(DatabaseCopyTest, TheCopyHoldsTheTablesAndOneViewPerKeptCollection) {
  ASSERT_EQ(run_copy(), std::nullopt);
  // The lists are compared whole, so an added table fails the test too. The order is by byte
  // value: `_` comes before the lower-case letters, and among the views below upper case comes
  // first, which puts "links" after "Tasks".
  EXPECT_EQ(copy_rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"_mentions", "attachment", "collection", "document", "entry", "property",
                                      "property_tag", "tag", "value", "value_member"}));
  // SQLite lists the index it makes for a UNIQUE constraint or a text primary key of an ordinary
  // table here as well, under a name starting with sqlite_autoindex. A schema change that brings
  // one in therefore changes this list.
  EXPECT_EQ(copy_rows("SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name"),
            (std::vector<std::string>{"document_by_entry", "entry_by_collection", "entry_by_parent", "value_by_entry",
                                      "value_member_by_entry"}));
  // Closed to AI, Hidden and placed out of the folder: no row and no view.
  EXPECT_EQ(copy_rows("SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY name"),
            (std::vector<std::string>{"Books", "Entry (collection)", "Novels", "Tasks", "links",
                                      "tasks (collection)"}));
  // The table keeps the real names: Entry stays "Entry" here, though its view had to be called
  // "Entry (collection)".
  EXPECT_EQ(copy_rows("SELECT name FROM collection ORDER BY name"),
            (std::vector<std::string>{"Books", "Entry", "Novels", "Tasks", "tasks"}));
  // The count is cast because copy_rows reads its column as text. Books is the only kept
  // collection with entries in this account, so a row from another one would be a leak.
  EXPECT_EQ(copy_rows("SELECT CAST(count(*) AS TEXT) FROM entry WHERE collection_id <> " + quote_sql_text(kPassBooks)),
            std::vector<std::string>{"0"});
  // In this mode the file is complete by itself. A copy in WAL mode would need side files next to
  // it, which a reader in the visible folder might not be able to create.
  EXPECT_EQ(copy_rows("PRAGMA journal_mode"), std::vector<std::string>{"delete"});
  EXPECT_EQ(temporary_files(), std::vector<std::string>{});
}

TEST_F(DatabaseCopyTest, NothingClosedToAiOrHiddenIsInTheFileInAnyForm) {
  ASSERT_EQ(run_copy(), std::nullopt);
  // The bytes are searched, not the tables, because SQLite can leave the content of deleted rows
  // in free pages, where no query shows it but any program reading the file finds it.
  auto bytes = platform::read_whole_file(copy_path());
  ASSERT_TRUE(bytes);
  // The private Diary's id stays in the text of the open document that mentions it, as in the
  // entry's file; its own rows are what must not be there.
  for (std::string_view secret : {kPassHidden, kPassHiddenTitle, kPassWhisperValue, kCopyShutTitle,
                                  kCopyShutEntry, test_support::kPassSecret, test_support::kPassWhisper}) {
    EXPECT_EQ(bytes->find(secret), std::string::npos) << secret;
  }
  // Shows that the search can find entry text in the file at all; without it the checks above
  // would also pass on a file whose text is not readable as plain bytes.
  EXPECT_NE(bytes->find("Dune"), std::string::npos);
  EXPECT_EQ(copy_rows("SELECT id FROM entry WHERE id = " + quote_sql_text(kPassDiary)), std::vector<std::string>{});
}

TEST_F(DatabaseCopyTest, TheViewsShowTheEntriesWithReadableColumns) {
  ASSERT_EQ(run_copy(), std::nullopt);
  auto conn = core::Connection::open(copy_path().string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(conn);
  // All columns are taken and stored by name, so the checks below do not depend on column order
  // and can also tell that a column is absent.
  auto st = core::prepare_sql(*conn, "SELECT * FROM Books WHERE id = " + quote_sql_text(kPassDune));
  ASSERT_TRUE(st) << st.error().text;
  auto row = core::query_row(*st, {}, [](const core::Row& r) -> core::SqlResult<std::map<std::string, std::string>> {
    std::map<std::string, std::string> out;
    for (int i = 0; i < r.column_count(); ++i) {
      auto v = r.get<std::optional<std::string>>(i);
      if (!v) return std::unexpected(v.error());
      out[std::string(r.column_name(i))] = v->value_or("NULL");
    }
    return out;
  });
  ASSERT_TRUE(row) << row.error().text;
  EXPECT_EQ(row->at("Title"), "Dune");
  // The fixed Title column keeps its name and the property gives way with a suffix. The second
  // property, "title (property)", then clashes with that new name when case is ignored and gets
  // the suffix again. It has no value on this entry, hence NULL.
  EXPECT_EQ(row->at("Title (property)"), "Herbert");
  EXPECT_EQ(row->at("title (property) (property)"), "NULL");
  EXPECT_EQ(row->at("Labels"), "red");
  // The date was set as all-day, so only the day is shown; a creation time is a moment and ends in
  // Z.
  EXPECT_EQ(row->at("Due"), "2026-10-11");
  EXPECT_EQ(row->at("Notes"), "Spice.");
  // Leaving out only the values is not enough: the name of a closed property must not appear as a
  // column either.
  EXPECT_EQ(row->count("Secret"), 0U);
  EXPECT_EQ(row->count("Whisper"), 0U);
  EXPECT_TRUE(row->at("Created at").ends_with("Z")) << row->at("Created at");
  // The Parent column shows the title of the parent, not its id.
  EXPECT_EQ(copy_rows("SELECT Parent FROM Books WHERE id = " + quote_sql_text(kCopyChild)),
            std::vector<std::string>{"Dune"});
}

TEST_F(DatabaseCopyTest, ParentsTagsAndMentionsFollowWhatIsKept) {
  ASSERT_EQ(run_copy(), std::nullopt);
  // The parent is Hidden: the row stays, without its parent and without a 'parent' link.
  EXPECT_EQ(copy_rows("SELECT parent_id FROM entry WHERE id = " + quote_sql_text(kCopyOrphan)),
            std::vector<std::string>{"NULL"});
  // `from` and `to` are SQL keywords, so they need double quotes as column names. Child links Dune
  // three times yet gives one mention row, and its link to the private Diary gives none.
  EXPECT_EQ(copy_rows("SELECT \"from\" || ' ' || kind || ' ' || \"to\" FROM links ORDER BY kind, \"from\", \"to\""),
            (std::vector<std::string>{fmt::format("{} mention {}", kPassReader, kPassDune),
                                      fmt::format("{} mention {}", kCopyChild, kPassDune),
                                      fmt::format("{} parent {}", kCopyChild, kPassDune)}));
  // The tag "unused" is on no entry, so it gets no row.
  EXPECT_EQ(copy_rows("SELECT name FROM tag"), std::vector<std::string>{"red"});
}

TEST(DatabaseCopyNames, ViewNamesGoOnWithLongerIdTailsAfterEveryClash) {
  constexpr std::string_view kId = "01890000-0000-7000-8000-00000000abcd";
  struct Case {
    std::string name;
    std::set<std::string> in_use;
    std::optional<std::string> chosen;
  };
  // Each case blocks one more form than the one before. For Tasks the tail grows from "abcd" to
  // "00abcd"; with those and the 8 and 12 digit forms taken, all 32 digits of the id are used,
  // without its hyphens. The names in use are in lower case, as the function requires.
  const std::vector<Case> cases = {
      {"Books", {}, "Books"},
      {"  ", {}, "Untitled"},
      {"Entry", {"entry"}, "Entry (collection)"},
      {"Tasks", {"tasks", "tasks (collection)"}, "Tasks (collection) abcd"},
      {"Tasks", {"tasks", "tasks (collection)", "tasks (collection) abcd"}, "Tasks (collection) 00abcd"},
      {"Tasks",
       {"tasks", "tasks (collection)", "tasks (collection) abcd", "tasks (collection) 00abcd",
        "tasks (collection) 0000abcd", "tasks (collection) 00000000abcd"},
       "Tasks (collection) 0189000000007000800000000000abcd"},
  };
  for (const Case& c : cases) {
    // A copy, because the function adds the chosen name to the set and the case itself is const.
    std::set<std::string> in_use = c.in_use;
    EXPECT_EQ(choose_view_name(c.name, kId, in_use), c.chosen) << c.name << " with " << c.in_use.size();
    if (c.chosen) {
      std::string lower = *c.chosen;
      // The cast to unsigned char is needed because std::tolower is undefined for negative values
      // other than EOF, which a plain char can hold.
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_TRUE(in_use.contains(lower));
    }
  }
}

TEST(DatabaseCopyNames, QuotingDoublesTheQuoteCharacter) {
  EXPECT_EQ(quote_sql_name(R"(My "best" books)"), R"("My ""best"" books")");
  // The apostrophe is doubled inside the outer quotes, so SQL reads the literal back as it's.
  EXPECT_EQ(quote_sql_text("it's"), "'it''s'");
  EXPECT_EQ(quote_sql_name(""), "\"\"");
}

TEST(DatabaseCopyColumns, EachKindReadsItsOwnColumnAndAFormulaHasNone) {
  core::PropertyRow p;
  // The quote in the id shows whether the id goes into the SQL as a quoted literal: p'1 has to
  // appear as 'p''1'.
  p.id = "p'1";
  struct Case {
    core::PropertyKind kind;
    std::string_view part;
  };
  // Only a telling fragment of each expression is compared, so the rest of the SQL may change
  // without touching this list.
  for (const Case& c : std::vector<Case>{{core::PropertyKind::Text, "SELECT v.text FROM value v"},
                                         {core::PropertyKind::Scaler, "SELECT v.num FROM value v"},
                                         {core::PropertyKind::Checkbox, "SELECT v.bool FROM value v"},
                                         {core::PropertyKind::Json, "SELECT v.json FROM value v"},
                                         {core::PropertyKind::Date, "WHEN v.all_day = 1 THEN date(v.date_start"},
                                         {core::PropertyKind::Grid, "SELECT d.markdown FROM document d"},
                                         {core::PropertyKind::Media, "m.kind = 'file'"},
                                         {core::PropertyKind::Children, "c.parent_id = e.id"}}) {
    p.kind = c.kind;
    auto sql = property_column_sql(p);
    ASSERT_TRUE(sql);
    EXPECT_NE(sql->find(c.part), std::string::npos) << *sql;
    // Children are found through the parent id of the entries, so this expression is not checked
    // for the property's id.
    if (c.kind != core::PropertyKind::Children) {
      EXPECT_NE(sql->find("'p''1'"), std::string::npos) << *sql;
    }
  }
  p.kind = core::PropertyKind::Formula;
  EXPECT_EQ(property_column_sql(p), std::nullopt);
}

TEST_F(DatabaseCopyTest, ACopyThatCannotBeReplacedKeepsTheOldOneAndLeavesNoTemporaryFile) {
  // Something that is not a file stands where the copy goes, as when another program holds it.
  std::filesystem::create_directories(copy_path() / "held");
  auto failed = run_copy();
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->starts_with("Could not replace tarnwick.sqlite ("));
  EXPECT_TRUE(failed->ends_with("); a program may have it open. Close it and the copy refreshes by itself."));
  EXPECT_TRUE(std::filesystem::is_directory(copy_path() / "held"));
  EXPECT_EQ(temporary_files(), std::vector<std::string>{});
}

// The snapshot holds Hidden and private rows, so it is made beside main.sqlite: with its place
// there taken by a folder, the snapshot fails, while the same folder in the visible folder is
// no obstacle at all.
TEST_F(DatabaseCopyTest, TheSnapshotOfTheWholeAccountIsTakenBesideTheDataNotInTheVisibleFolder) {
  const std::string name = ".tarnwick.sqlite.snapshot.twk-tmp";
  // The inner folder keeps the obstacle from being empty, so it cannot be cleared away like a
  // single leftover file.
  std::filesystem::create_directories(visible_ / name / "x");
  EXPECT_EQ(run_copy(), std::nullopt);
  // This comes after the successful run on purpose: that run makes the copy which must still be
  // there once the snapshot has failed.
  std::filesystem::create_directories(dir_ / "data" / name / "x");
  auto failed = run_copy();
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->starts_with("VACUUM INTO failed: ")) << *failed;
  EXPECT_TRUE(std::filesystem::exists(copy_path()));  // the previous copy stays
}

TEST_F(DatabaseCopyTest, AStopBeforeTheRunEndsItAndKeepsThePreviousCopy) {
  ASSERT_EQ(run_copy(), std::nullopt);
  auto before = platform::read_whole_file(copy_path());
  ASSERT_TRUE(before);
  // Changes the source after the first copy. Without the new entry a rebuilt copy could have the
  // same content, and comparing the bytes would prove less.
  apply_as_person({fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Later"}})",
                               "01890000-0000-7000-8000-00000000c0e1", kPassBooks)});
  // Must follow the first run, since no run on this slot succeeds after it.
  stop_.request();
  EXPECT_EQ(run_copy(), std::string(kCopyStoppedText));
  EXPECT_EQ(platform::read_whole_file(copy_path()), before);
  EXPECT_EQ(temporary_files(), std::vector<std::string>{});
}

TEST_F(DatabaseCopyTest, AMissingSourceIsReportedWithSqlitesReason) {
  // The folder "nowhere" does not exist, so the source cannot be opened and the run ends before
  // anything is put at the destination.
  auto failed = run_database_copy(dir_ / "nowhere" / "main.sqlite", copy_path(), worker_.model, worker_.names, stop_);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->starts_with("Could not open the database to copy it: ")) << *failed;
  EXPECT_FALSE(std::filesystem::exists(copy_path()));
}

TEST(CopyStopSlot, AStopInterruptsTheRegisteredWorkOnceAndRefusesLaterWork) {
  CopyStop stop;
  int interrupts = 0;
  ASSERT_TRUE(stop.set_interrupt([&] { ++interrupts; }));
  stop.clear_interrupt();
  stop.request();
  EXPECT_EQ(interrupts, 0);  // cleared before the stop: the closed work is not reached
  // A second slot is needed because the first one is already stopped and would refuse new work.
  CopyStop running;
  ASSERT_TRUE(running.set_interrupt([&] { ++interrupts; }));
  running.request();
  EXPECT_EQ(interrupts, 1);
  EXPECT_TRUE(running.requested());
  // A refused registration returns false and does not call the interrupt, so the caller has to
  // check the result and not start its work.
  EXPECT_FALSE(running.set_interrupt([&] { ++interrupts; }));
  EXPECT_EQ(interrupts, 1);
}

// A stop that arrives while a statement runs on the copy's connection ends that statement:
// the interrupt reaches SQLite, not only the flag.
TEST(CopyStopSlot, AStopReachesASqliteStatementThatIsRunning) {
  auto conn = core::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn);
  CopyStop stop;
  sqlite3* db = conn->handle();
  // The interrupt holds the raw handle, so it may stay registered only while the connection is
  // open; sqlite3_interrupt must not be called on a closed one.
  ASSERT_TRUE(stop.set_interrupt([db] { sqlite3_interrupt(db); }));
  // The stop is asked for from inside the running statement, as another thread would.
  sqlite3_create_function(
      db, "ask_stop", 0, SQLITE_UTF8, &stop,
      [](sqlite3_context* ctx, int, sqlite3_value**) {
        // The slot arrives as the user data of the SQL function, since a lambda passed to a C
        // interface cannot capture it.
        static_cast<CopyStop*>(sqlite3_user_data(ctx))->request();
        sqlite3_result_int(ctx, 1);
      },
      nullptr, nullptr);
  // The stop is asked for near the start, at i = 10, with up to 100 million rows still to come, so
  // the statement is sure to be running when the interrupt arrives. The part after OR is never
  // true, as i starts at 1. If the interrupt did not reach SQLite, the count would finish and the
  // batch would succeed.
  auto r = conn->execute_batch(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000000) "
      "SELECT count(*) FROM n WHERE i = 10 AND ask_stop() = 1 OR i < 0;");
  ASSERT_FALSE(r);
  // The code tells an interrupted statement from one that failed for another reason, such as an
  // error in the SQL.
  EXPECT_EQ(r.error().code, SQLITE_INTERRUPT) << r.error().text;
  stop.clear_interrupt();
}

}  // namespace
}  // namespace tw::folder
