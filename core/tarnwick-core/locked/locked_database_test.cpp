/*
 * Drives the locked database through its public functions and checks what is left on disk and on
 * the connection. The first tests create, upgrade and refuse files with migrate_locked, comparing
 * schema objects, versions and bytes before and after. The next ones attach the file to a
 * main.sqlite connection and look at the eight views, then whole engines are opened with fitting,
 * spoilt, absent and switched-off keys. The readiness tests replace the moving and scrubbing steps
 * with FakeSide, so what they measure is which steps run and in what order. Each test builds its
 * own sandbox folder, and connections are closed in inner blocks where a later step needs the file
 * to itself.
 */
#include "core/tarnwick-core/locked/locked_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <ctime>
#include <regex>
#include <set>
#include <utility>
#include <vector>

#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/locked/locked_test_support.h"
#include "core/tarnwick-core/storage/main_database.h"
#include "core/tarnwick-core/storage/storage_log.h"

namespace tw::core {
namespace {

using namespace locked_test;

// The fix that errors of migrate_locked, attach_locked and save_before_locked_copy carry here. It
// is compared as a whole string, so a change of wording in the program has to be made here too.
constexpr std::string_view kLockedFix =
    "Close every Tarnwick window and twk and start again; if it repeats, restore locked.sqlite from "
    "data_dir/backups/locked.";

// The objects of a database as (type, name) pairs.
std::set<std::pair<std::string, std::string>> schema_objects(Connection& c, std::string_view schema = "main") {
  // The second pattern needs at least one character after "search_fts_", so the search_fts table
  // itself stays in the set while the tables FTS5 keeps behind it, such as search_fts_config, drop
  // out. The first pattern drops SQLite's own objects, among them the automatic indexes of primary
  // keys and UNIQUE columns.
  auto st = prepare_sql(c, fmt::format("SELECT type, name FROM {}.sqlite_schema WHERE name NOT LIKE 'sqlite_%' "
                                       "AND name NOT LIKE 'search_fts_%'",
                                       schema));
  EXPECT_TRUE(st) << st.error().text;
  auto rows = query_rows_into<std::set<std::pair<std::string, std::string>>>(*st, {}, [](const Row& r) {
    return SqlResult<std::pair<std::string, std::string>>(
        std::pair(r.get<std::string>(0).value_or(""), r.get<std::string>(1).value_or("")));
  });
  EXPECT_TRUE(rows) << rows.error().text;
  // A failed query has been recorded as a test failure by now; the empty set just lets the calling
  // test go on.
  return rows.value_or(std::set<std::pair<std::string, std::string>>{});
}

// Opens the file directly with the key, past migrate_locked, so a test can prepare or inspect it
// without the upgrade running. A file that does not exist yet is created, which make_version_one
// builds on. A failed open is reported with EXPECT because ASSERT cannot be used in a function
// that returns a value.
Connection locked_conn(const fs::path& folder, const LockedKey& key) {
  auto c = keyed(folder / "locked.sqlite", key);
  EXPECT_TRUE(c) << c.error().text();
  return std::move(*c);
}

// A locked.sqlite of an earlier program: the version-1 tables only.
void make_version_one(const fs::path& folder, const LockedKey& key, std::string_view extra_sql = "") {
  fs::create_directories(folder);
  Connection c = locked_conn(folder, key);
  // The version is set inside the same transaction as the tables, so the file is never seen with
  // one and not the other. extra_sql runs last and can therefore fill the version-1 tables or add
  // a table that a later step will collide with.
  exec(c, fmt::format("BEGIN; {} PRAGMA user_version = 1; {} COMMIT;", locked_schema_v1_sql(), extra_sql));
}

// True when the file is attached and all eight views are there; one without the other gives false.
// Callers compare with a Result<bool>, so an engine call that fails is not mistaken for "not
// attached".
Result<bool> attached_on(Engine& e, bool writer) {
  auto probe = [](Connection& c) -> Result<bool> {
    return value_of<int64_t>(c, "SELECT count(*) FROM pragma_database_list WHERE name = 'locked'") == 1 &&
           value_of<int64_t>(c, "SELECT count(*) FROM sqlite_temp_schema WHERE type = 'view'") == 8;
  };
  return writer ? e.write(probe) : e.read(probe);
}

// The collection goes into main whatever `schema` says, since the locked file has no such table,
// and OR IGNORE lets a test call this several times on one connection. Calling it with the same id
// for "main" and "locked" makes an entry that is in both files. The names are pasted into the SQL,
// so they must not contain quotes, and "locked" has to be attached first.
void add_collection_and_entry(Connection& c, std::string_view schema, std::string_view id) {
  exec(c,
       "INSERT OR IGNORE INTO main.collection (id, name, order_key, hlc, created_at, updated_at) "
       "VALUES ('c1', 'Notes', 'a0', 'h', 1, 1)");
  exec(c, fmt::format("INSERT INTO {}.entry (id, collection_id, date_start, hlc, created_at, updated_at) "
                      "VALUES ('{}', 'c1', 0, 'h', 1, 1)",
                      schema, id));
}

// ---- creating and upgrading ----

// The index of the entries with a privacy choice of their own is derived, not versioned: a
// locked file of an earlier program is given it when it is opened, and keeps it after.
TEST(LockedDatabase, AnEarlierFileGetsTheOwnGateIndexWhenOpened) {
  LockedSandbox box;
  const fs::path folder = box.chosen_folder();
  make_version_one(folder, key_of(1));
  const std::string has_index =
      "SELECT count(*) FROM locked.sqlite_master WHERE type = 'index' AND name = 'entry_with_own_gate'";
  // The first round upgrades the version-1 file and the second meets it already current, so the
  // index has to survive both ways through open_locked. The connection is made anew in each round,
  // so the second sees what the file holds and not what the first connection had set up.
  for (int open = 0; open < 2; ++open) {
    SCOPED_TRACE(open);
    Connection m = main_db(folder);
    ASSERT_TRUE(ensure_chat_columns(m));
    auto r = open_locked(m, folder, key_of(1), StorageAccess::ReadWrite);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, LockedOpen::Attached);
    EXPECT_EQ(value_of<int64_t>(m, has_index), 1);
  }
}


TEST(LockedDatabase, NewFileIsEncryptedAtVersionTwoWithEveryTable) {
  LockedSandbox box;
  const fs::path folder = box.chosen_folder();
  fs::create_directories(folder);
  ASSERT_TRUE(migrate_locked(folder, key_of(1)));

  Connection c = locked_conn(folder, key_of(1));
  EXPECT_EQ(value_of<int64_t>(c, "PRAGMA user_version"), 2);
  EXPECT_EQ(value_of<std::string>(c, "SELECT value FROM meta WHERE key = 'locked_schema_version'"), "2");
  // The version row is all the locked file's meta table may hold; account marks such as
  // locked_ready are read from main.sqlite.
  EXPECT_EQ(value_of<int64_t>(c, "SELECT count(*) FROM meta"), 1) << "no other meta rows";
  const auto objects = schema_objects(c);
  for (std::string_view table : {"meta", "entry", "value", "value_member", "document", "log", "search_fts", "vec_store",
                                 "vec_item", "attachment", "chat", "chat_message"}) {
    EXPECT_TRUE(objects.contains({"table", std::string(table)})) << table;
  }
  EXPECT_EQ(value_of<int64_t>(
                c, "SELECT count(*) FROM pragma_table_info('chat') WHERE name IN ('model', 'effort', 'mode')"),
            3);

  // Without the key the file is not a database at all.
  EXPECT_NE(read_file(folder / "locked.sqlite").substr(0, 15), "SQLite format 3");
  // Opening without a key succeeds, because SQLite reads nothing of the file at that point. The
  // schema is loaded when the first statement is prepared, and that is where the encrypted header
  // is rejected.
  auto plain = Connection::open_read_write((folder / "locked.sqlite").string());
  ASSERT_TRUE(plain);
  auto st = prepare_sql(*plain, "SELECT count(*) FROM sqlite_schema");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "file is not a database");
}

// Every table both files hold has the same columns in each, in the same order, with the same
// types, defaults, NOT NULL and key, so that rows move between the files as they are; and the
// same indexes. Only the references to main.sqlite's own tables differ.
TEST(LockedDatabase, TablesOfBothFilesAreTheSameInEach) {
  LockedSandbox box;
  const fs::path folder = box.chosen_folder();
  Connection main_file = main_db(folder);
  ASSERT_TRUE(migrate_locked(folder, key_of(1)));
  Connection locked_file = locked_conn(folder, key_of(1));
  // Runs a query with the table name as its one parameter and gives the first column of each row.
  // A query that fails gives an empty list and a recorded failure.
  auto texts = [](Connection& c, const std::string& sql, const std::string& table) {
    auto st = prepare_sql(c, sql);
    EXPECT_TRUE(st) << sql << ": " << st.error().text;
    std::vector<std::string> out;
    if (!st) return out;
    auto rows = query_rows(*st, {table}, column<std::string>(0));
    EXPECT_TRUE(rows) << rows.error().text;
    return rows.value_or(out);
  };
  // Each column becomes one line of text, so a difference in any part shows in the failure
  // message. notnull is quoted because it is also an SQL operator, and ifnull is needed because
  // joining a NULL default would make the whole line NULL. pk is the column's place in the primary
  // key, so the order of a key of several columns is compared as well.
  const std::string columns =
      "SELECT cid || ' ' || name || ' ' || type || ' ' || \"notnull\" || ' ' || ifnull(dflt_value, '-') || ' ' || pk "
      "FROM pragma_table_info(?1) ORDER BY cid";
  // Automatic indexes have no SQL text and are left out; the key itself is compared through the pk
  // part of the columns.
  const std::string indexes =
      "SELECT name || ': ' || sql FROM sqlite_schema WHERE type = 'index' AND tbl_name = ?1 AND sql IS NOT NULL "
      "ORDER BY name";
  const auto in_main = schema_objects(main_file);
  std::set<std::string> in_both;
  for (const auto& [type, name] : schema_objects(locked_file)) {
    if (type == "table" && in_main.contains({type, name})) in_both.insert(name);
  }
  // meta and search_fts exist in both files but are not shared tables: they get no view, and rows
  // do not move between them. The expected set is built from kSharedTables, so a table added to
  // both files and not to that list fails here.
  std::set<std::string> want = {"meta", "search_fts"};
  want.insert(kSharedTables.begin(), kSharedTables.end());
  EXPECT_EQ(in_both, want);
  for (const std::string& table : in_both) {
    const auto main_columns = texts(main_file, columns, table);
    EXPECT_FALSE(main_columns.empty()) << table;
    EXPECT_EQ(texts(locked_file, columns, table), main_columns) << table;
    EXPECT_EQ(texts(locked_file, indexes, table), texts(main_file, indexes, table)) << table;
  }
}

TEST(LockedDatabase, VersionOneFileGetsTheThreeNewTablesAndNothingElse) {
  LockedSandbox box;
  const fs::path folder = box.chosen_folder();
  make_version_one(folder, key_of(1),
                   "INSERT INTO entry (id, collection_id, date_start, hlc, created_at, updated_at) "
                   "VALUES ('e1', 'c1', 0, 'h', 1, 1);");
  std::set<std::pair<std::string, std::string>> before;
  {
    // The block closes this connection before migrate_locked opens its own.
    Connection c = locked_conn(folder, key_of(1));
    before = schema_objects(c);
  }
  ASSERT_TRUE(migrate_locked(folder, key_of(1)));

  Connection c = locked_conn(folder, key_of(1));
  EXPECT_EQ(value_of<int64_t>(c, "PRAGMA user_version"), 2);
  EXPECT_EQ(value_of<std::string>(c, "SELECT value FROM meta WHERE key = 'locked_schema_version'"), "2");
  EXPECT_EQ(value_of<int64_t>(c, "SELECT count(*) FROM entry"), 1);
  std::set<std::pair<std::string, std::string>> added;
  for (const auto& o : schema_objects(c)) {
    if (!before.contains(o)) added.insert(o);
  }
  // Three tables and the five indexes that are created by name. The automatic indexes of their
  // keys do not appear, since schema_objects filters them out.
  const std::set<std::pair<std::string, std::string>> want = {
      {"table", "attachment"},          {"index", "attachment_by_sha256"}, {"index", "attachment_by_path"},
      {"table", "chat"},                {"index", "chat_by_updated"},      {"index", "chat_by_agent"},
      {"table", "chat_message"},        {"index", "chat_message_by_chat"},
  };
  EXPECT_EQ(added, want);
}

// Each step is made to fail by a table that is in its way: "entry" stops the creation of a new
// file, "chat" the step from version 1 to 2. Version and objects must afterwards be what they
// were, which shows that whatever the step had done before the collision was rolled back.
TEST(LockedDatabase, FailedCreationOrUpgradeChangesNothing) {
  struct Case {
    const char* what;
    int version;
    std::string_view existing;  // made before, so the step collides with it
    std::string message;
  };
  const std::vector<Case> cases = {
      {"new file", 0, "CREATE TABLE entry (x);", "Could not create locked.sqlite: table entry already exists."},
      {"version 1", 1, "CREATE TABLE chat (x);",
       "Could not bring locked.sqlite to version 2: table chat already exists. Nothing was changed."},
  };
  for (const Case& c : cases) {
    LockedSandbox box;
    const fs::path folder = box.chosen_folder();
    if (c.version == 1) {
      make_version_one(folder, key_of(1), c.existing);
    } else {
      // The version stays 0 here although the file already has a table, so migrate_locked takes
      // the path of a new file and runs into it.
      fs::create_directories(folder);
      Connection l = locked_conn(folder, key_of(1));
      exec(l, c.existing);
    }
    std::set<std::pair<std::string, std::string>> before;
    {
      Connection l = locked_conn(folder, key_of(1));
      before = schema_objects(l);
    }
    auto r = migrate_locked(folder, key_of(1));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().code, ErrorCode::Storage);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().fix, kLockedFix);
    Connection l = locked_conn(folder, key_of(1));
    EXPECT_EQ(value_of<int64_t>(l, "PRAGMA user_version"), c.version) << c.what;
    EXPECT_EQ(schema_objects(l), before) << c.what;
  }
}

TEST(LockedDatabase, NewerFileIsRefusedUntouched) {
  // 3 is the first version above the known 2. The version is a signed number in the file header,
  // so -1 is possible too: it must be refused like a newer one, shown as -1 in the message, and
  // not be taken for an empty file that may be filled.
  for (int version : {3, -1}) {
    LockedSandbox box;
    const fs::path folder = box.chosen_folder();
    fs::create_directories(folder);
    {
      Connection l = locked_conn(folder, key_of(1));
      exec(l, fmt::format("CREATE TABLE future (x); PRAGMA user_version = {};", version));
    }
    auto r = migrate_locked(folder, key_of(1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::VersionMismatch);
    EXPECT_EQ(r.error().message, fmt::format("locked.sqlite has version {}; this app knows up to 2.", version));
    EXPECT_EQ(r.error().fix, "Update the app (or twk) to the newest version.");
    Connection l = locked_conn(folder, key_of(1));
    EXPECT_EQ(value_of<int64_t>(l, "PRAGMA user_version"), version);
    // The one object is the table "future"; a started creation would have added others.
    EXPECT_EQ(schema_objects(l).size(), 1u);
  }
}

TEST(LockedDatabase, AnotherAccountsKeyFailsAtTheFirstReadAndCreatesNothing) {
  LockedSandbox box;
  const fs::path folder = box.chosen_folder();
  fs::create_directories(folder);
  ASSERT_TRUE(migrate_locked(folder, key_of(1)));
  // The whole file is compared byte by byte, which also catches a write that leaves schema and
  // rows alike.
  const std::string bytes = read_file(folder / "locked.sqlite");

  auto r = migrate_locked(folder, key_of(2));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Storage);
  EXPECT_EQ(r.error().message, "locked.sqlite cannot be opened with this account's key: file is not a database.");
  EXPECT_EQ(r.error().fix, kLockedFix);
  EXPECT_EQ(read_file(folder / "locked.sqlite"), bytes);

  // The same through an engine: it opens without the file, which stays as it was.
  {
    auto first = Engine::open_at({folder, std::nullopt});
    ASSERT_TRUE(first) << first.error().text();
  }
  // A new baseline, taken after an engine has had the folder open, so that the comparison at the
  // end measures the two attempts with wrong keys and not this first opening.
  const std::string made = read_file(folder / "locked.sqlite");
  box.set("TW_LOCKED_KEY", locked_key_hex(key_of(3)));
  {
    auto e = Engine::open_at({folder, std::nullopt});
    ASSERT_TRUE(e) << e.error().text();
    ASSERT_FALSE(e->locked().ready());
    EXPECT_EQ(e->locked().off_state()->reason,
              "The locked key given in TW_LOCKED_KEY does not fit locked.sqlite, so locked items cannot be opened. "
              "Nothing was changed.");
    EXPECT_EQ(attached_on(*e, true), Result<bool>(false));
  }
  // A restore opening a copy with a key handed over (a recovery file's) has other ways to the
  // locked part: to it, a key that opens nothing stays an error, and still changes nothing.
  {
    auto e = Engine::open_with_key(folder, key_of(5));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message, "locked.sqlite cannot be opened with this account's key: file is not a database.");
    EXPECT_TRUE(e.error().fix.starts_with("Check that the key given in TW_LOCKED_KEY (or the recovery file)"))
        << e.error().fix;
  }
  EXPECT_EQ(read_file(folder / "locked.sqlite"), made);
  // The engines above have ended and the refused one never came to be, so none of them may leave
  // anything in the sessions folder. The check needs the folder to exist, as is_empty throws on a
  // missing path.
  EXPECT_TRUE(fs::is_empty(folder / "sessions"));
}

// Every way a locked key can be of no use costs what a missing key does: the engine opens
// without locked.sqlite, plain rows read, the reason names where the key came from and what is
// wrong with it, a locked read is refused with that reason, and neither the key (file or
// keychain item) nor locked.sqlite changes.
TEST(LockedDatabase, AKeyOfNoUseCostsWhatAMissingOneDoes) {
  // Turns the key's text into another key of the right form: one digit changed.
  auto one_digit_changed = [](std::string text, size_t at) {
    // The result differs from the input whatever the digit was: "0" becomes "1", and anything
    // else, say "a", becomes "0". Both are hexadecimal digits, so the key stays well formed.
    text[at] = text[at] == '0' ? '1' : '0';
    return text;
  };
  struct Case {
    const char* what;
    bool keychain;  // the account keeps its key in the keychain, else in locked.key
    // Spoils the key, given the folder's key file (or keychain item name) and its text.
    std::function<void(LockedSandbox&, const fs::path& key_file, const std::string& item, const std::string& text)>
        spoil;
    std::string reason;  // "{file}", "{folder}", "{parent}": the key file and the folders
    std::optional<LockedKeySource> source;
    std::string fix_starts;  // the refusal's fix begins so; empty: the general fix
  };
  const std::string general_fix = "Open the account on the computer that holds its locked key.";
  const std::vector<Case> cases = {
      {"no key at all", false,
       [](LockedSandbox&, const fs::path& file, const std::string&, const std::string&) { fs::remove(file); },
       "There is no locked.key in {folder} or in {parent}, and the locked key is not in this computer's keychain, so "
       "locked items cannot be opened. Nothing was changed.",
       std::nullopt, ""},
      {"a key file with one digit changed", false,
       [&](LockedSandbox&, const fs::path& file, const std::string&, const std::string& text) {
         // The changed digit is the fifth after the colon, inside the key and not in the id before
         // it. The file thus still parses and names the right key; that it is wrong shows when
         // locked.sqlite is read.
         write_file(file, one_digit_changed(text, text.find(':') + 5));
       },
       "The locked key in {file} does not fit locked.sqlite, so locked items cannot be opened. Nothing was changed.",
       LockedKeySource::File, "Check that {file} holds this account's locked key"},
      {"a key file that is not a key", false,
       [](LockedSandbox&, const fs::path& file, const std::string&, const std::string&) {
         // Without a colon the text is rejected before its digits are counted, which gives another
         // reason than the short key below.
         write_file(file, "garbage\n");
       },
       "The key file {file} is not a key: it has no \":\" between a key id and the key, so locked items cannot be "
       "opened. Nothing was changed.",
       LockedKeySource::File, "Mend {file}: it must be a file of yours"},
      {"a key file one digit short", false,
       [](LockedSandbox&, const fs::path& file, const std::string&, const std::string& text) {
         // The text ends in a newline, so cutting two characters takes the newline and one digit,
         // and the newline is put back: 64 digits become the 63 the reason names.
         write_file(file, text.substr(0, text.size() - 2) + "\n");
       },
       "The key file {file} is not a key: after the key id come 63 characters where 64 hexadecimal digits belong, so "
       "locked items cannot be opened. Nothing was changed.",
       LockedKeySource::File, "Mend {file}: it must be a file of yours"},
      {"a keychain item with one digit changed", true,
       [&](LockedSandbox& box, const fs::path&, const std::string& item, const std::string& text) {
         platform::SecretStore store = box.store();
         ASSERT_TRUE(store.write(kLockedKeyService, item, one_digit_changed(text, 7)));
       },
       "The locked key in this computer's keychain does not fit locked.sqlite, so locked items cannot be opened. "
       "Nothing was changed.",
       LockedKeySource::Keychain, "Check that the keychain's item of \"Tarnwick v2\""},
      {"no keychain item", true,
       [](LockedSandbox& box, const fs::path&, const std::string& item, const std::string&) {
         platform::SecretStore store = box.store();
         ASSERT_TRUE(store.remove(kLockedKeyService, item));
       },
       "The locked key is not in this computer's keychain, so locked items cannot be opened. Nothing was changed.",
       std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LockedSandbox box;
    // This has to be set before the first open, because that open makes the key and decides where
    // it is kept.
    if (c.keychain) box.set("TW_LOCKED_KEYCHAIN", "1");
    const fs::path folder = box.chosen_folder();
    const fs::path key_file = folder / "locked.key";
    {
      auto e = Engine::open_at({folder, std::nullopt});
      ASSERT_TRUE(e) << e.error().text();
      ASSERT_TRUE(e->locked().ready());
      // One row goes to each file while the key still works. The later read must find "plain"
      // alone; finding "shut" as well would mean the locked file was read.
      ASSERT_TRUE(e->write([](Connection& w) -> Result<bool> {
        add_collection_and_entry(w, "main", "plain");
        add_collection_and_entry(w, "locked", "shut");
        return true;
      }));
    }
    std::string item;
    std::string text;
    {
      // The keychain item is named after the key id in main.sqlite and the folder, so its name is
      // worked out even for accounts that keep a key file: the check that the keychain did not
      // change needs it.
      Connection m = main_db(folder);
      auto key_id = meta_get(m, "locked_key_id");
      ASSERT_TRUE(key_id && *key_id);
      item = locked_key_item_name(**key_id, folder);
    }
    if (c.keychain) {
      auto stored = box.store().read(kLockedKeyService, item);
      ASSERT_TRUE(stored && *stored);
      text = **stored;
    } else {
      text = read_file(key_file);
    }
    c.spoil(box, key_file, item, text);
    // All baselines are taken after the key was spoilt. What has to stay is the spoilt state,
    // including a file or item that is gone: the engine must not make a new key in its place,
    // since a new key could not open the existing file.
    const bool file_there = fs::exists(key_file);
    const std::string key_file_before = file_there ? read_file(key_file) : "";
    const auto item_before = box.store().read(kLockedKeyService, item);
    const std::string locked_before = read_file(folder / "locked.sqlite");
    // Fills the real paths into an expected text. Each placeholder is searched for again from the
    // start until none is left, which ends because the paths do not contain the placeholders
    // themselves.
    auto place = [&](std::string t) {
      for (const auto& [name, value] : {std::pair<std::string, std::string>{"{file}", key_file.string()},
                                        {"{folder}", folder.string()},
                                        {"{parent}", folder.parent_path().string()}}) {
        for (size_t at = t.find(name); at != std::string::npos; at = t.find(name)) t.replace(at, name.size(), value);
      }
      return t;
    };

    {
      ::testing::internal::CaptureStderr();
      auto e = Engine::open_at({folder, std::nullopt});
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
      ASSERT_TRUE(e) << e.error().text();
      ASSERT_FALSE(e->locked().ready());
      const LockedOff& off = *e->locked().off_state();
      EXPECT_EQ(off.reason, place(c.reason));
      EXPECT_EQ(off.source, c.source);
      // A path is given when the key came from a file; for a keychain key or no key at all it
      // stays empty.
      EXPECT_EQ(off.file, c.source == LockedKeySource::File ? key_file : fs::path());
      // Plain rows read as always; the locked file is not there to read.
      EXPECT_EQ(attached_on(*e, false), Result<bool>(false));
      // With nothing attached there are no views, so the unqualified name is main.sqlite's own
      // table. The same statement would give both ids if the locked side were on.
      EXPECT_EQ(e->read([](Connection& r) -> Result<std::string> {
        return value_of<std::string>(r, "SELECT group_concat(id) FROM entry");
      }),
                Result<std::string>("plain"));
      // The count comes back as "not available" with the reason, not as an error and not as 0, so
      // a caller can tell an unreadable locked file from one without entries.
      auto count = e->locked_entry_count();
      ASSERT_TRUE(count) << count.error().text();
      EXPECT_FALSE(count->available);
      EXPECT_EQ(count->reason, off.reason);
      // A locked read is refused with the reason, and with what to do about it.
      auto refused = e->require_locked(std::vector<uint8_t>(40, 0));
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().code, ErrorCode::NotAllowed);
      EXPECT_EQ(refused.error().message, "Locked items are not available: " + off.reason);
      if (c.fix_starts.empty()) {
        EXPECT_EQ(refused.error().fix, general_fix);
      } else {
        EXPECT_TRUE(refused.error().fix.starts_with(place(c.fix_starts))) << refused.error().fix;
      }
    }

    // Nothing was replaced or rewritten.
    EXPECT_EQ(fs::exists(key_file), file_there);
    if (file_there) {
      EXPECT_EQ(read_file(key_file), key_file_before);
    }
    // For the accounts with a key file this compares two empty results, which shows that no item
    // was added to the keychain.
    EXPECT_EQ(box.store().read(kLockedKeyService, item), item_before);
    EXPECT_EQ(read_file(folder / "locked.sqlite"), locked_before);
  }
}

// A key that opens nothing names where it came from in the fix, and SQLCipher's own lines about
// the failed page go to the storage log, never to standard error.
TEST(LockedDatabase, AKeyThatOpensNothingNamesWhereItCameFrom) {
  LockedSandbox box;
  const fs::path folder = box.chosen_folder();
  {
    auto first = Engine::open_at({folder, std::nullopt});
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_TRUE(first->locked().ready());
  }
  const std::string key_line = read_file(folder / "locked.key");
  ASSERT_NE(key_line.find(':'), std::string::npos) << key_line;
  // The file keeps the account's own key id and gets another key after it. A check of the id alone
  // lets it through, and the mismatch first shows on reading the database.
  ASSERT_TRUE(write_locked_key_file(folder, key_line.substr(0, key_line.find(':')), key_of(4)));
  constexpr std::string_view kThen =
      "When the key is right, close every Tarnwick window and twk and start again; if it repeats, restore locked.sqlite "
      "from data_dir/backups/locked.";
  struct Case {
    // With a value, the environment's key is tried although locked.key is there too, and the error
    // has to name the environment. Without one the variable is cleared and the wrong key file is
    // the source.
    std::optional<std::string> env_key;
    std::string fix;
  } cases[] = {
      {locked_key_hex(key_of(3)),
       "Check that the key given in TW_LOCKED_KEY (or the recovery file) is this account's locked key. " +
           std::string(kThen)},
      {std::nullopt, "Check that " + (folder / "locked.key").string() +
                         " holds this account's locked key (a key file from another folder or computer opens nothing "
                         "here). " + std::string(kThen)},
  };
  for (const Case& c : cases) {
    box.set("TW_LOCKED_KEY", c.env_key);
    ::testing::internal::CaptureStderr();
    auto e = Engine::open_at({folder, std::nullopt});
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(e) << e.error().text();
    ASSERT_FALSE(e->locked().ready());
    EXPECT_EQ(e->locked().off_state()->source, c.env_key ? LockedKeySource::Env : LockedKeySource::File);
    EXPECT_EQ(e->locked().off_state()->fix, c.fix);
    EXPECT_EQ(err, "");
    // The cipher's message must still be found somewhere, or a maintainer could not tell why the
    // file stayed closed; it is looked for in the storage log now that standard error has to be
    // empty.
    const std::vector<std::string> log = recent_storage_log();
    EXPECT_TRUE(std::ranges::any_of(log, [](const std::string& line) {
      return line.find("file is not a database") != std::string::npos;
    })) << ::testing::PrintToString(log);
  }
}

// ---- attaching ----

TEST(LockedDatabase, TableThatDiffersStopsTheAttachBeforeAnyView) {
  struct Case {
    const char* what;
    std::string change;
    std::string table;
  };
  const std::string_view v1 = locked_schema_v1_sql();
  const size_t entry_at = v1.find("CREATE TABLE entry");
  // Cuts the one CREATE TABLE statement out of the version-1 schema: from its first word to the
  // end of ") STRICT;", which is 9 characters long, hence the + 9. Taking the real statement keeps
  // this case right when other columns of entry change.
  std::string other_type(v1.substr(entry_at, v1.find(") STRICT;", entry_at) + 9 - entry_at));
  // "title TEXT" is 10 characters. With the declared type of this one column changed, names, count
  // and order still match, so the comparison has to look at the types.
  other_type.replace(other_type.find("title TEXT"), 10, "title BLOB");
  // Foreign keys are turned off before a DROP TABLE, because SQLite otherwise deletes the rows
  // first and checks the tables that refer to them. chat_message is the last of kSharedTables: the
  // seven tables before it compare equal, and still no view may exist. A missing table has an
  // empty column list and so counts as different.
  const std::vector<Case> cases = {
      {"extra column", "ALTER TABLE entry ADD COLUMN extra TEXT;", "entry"},
      {"another type", "PRAGMA foreign_keys = OFF; DROP TABLE entry; " + other_type, "entry"},
      {"last table differs", "ALTER TABLE chat_message ADD COLUMN extra TEXT;", "chat_message"},
      {"a column renamed", "ALTER TABLE value RENAME COLUMN hlc TO stamp;", "value"},
      {"a table missing", "PRAGMA foreign_keys = OFF; DROP TABLE attachment;", "attachment"},
  };
  for (const Case& c : cases) {
    LockedSandbox box;
    const fs::path folder = box.chosen_folder();
    Connection m = main_db(folder);
    ASSERT_TRUE(migrate_locked(folder, key_of(1)));
    {
      Connection l = locked_conn(folder, key_of(1));
      exec(l, c.change);
    }
    auto r = attach_locked(m, folder, key_of(1));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().code, ErrorCode::Storage);
    EXPECT_EQ(r.error().message, fmt::format("locked.sqlite's {} table does not match main.sqlite's.", c.table));
    EXPECT_EQ(r.error().fix, kLockedFix);
    EXPECT_EQ(value_of<int64_t>(m, "SELECT count(*) FROM sqlite_temp_schema WHERE type = 'view'"), 0) << c.what;
  }
}

// The views are made all together or not at all: a view that cannot be made (here refused by an
// authorizer, first, in the middle and last of the eight) leaves none of the others behind, and
// the next attach makes all eight. Views left over from a failed attach would let unqualified
// statements read a half-joined account.
TEST(LockedDatabase, AViewThatCannotBeMadeLeavesNoView) {
  // Places 0, 4 and 7 of the list, which are entry, log and chat_message. The views are made in
  // that order, so none, four and seven of them exist when the refusal comes.
  for (const size_t refused : {size_t{0}, size_t{4}, kSharedTables.size() - 1}) {
    SCOPED_TRACE(kSharedTables[refused]);
    LockedSandbox box;
    const fs::path folder = box.chosen_folder();
    Connection m = main_db(folder);
    ASSERT_TRUE(migrate_locked(folder, key_of(1)));
    // SQLite is handed a pointer to this string and uses it at each authorizer call, so it must
    // live until the authorizer is taken off again.
    std::string refused_name(kSharedTables[refused]);
    // For this action the first name is that of the view. It can be null for other actions, so it
    // is tested before the comparison. The lambda captures nothing, since SQLite takes a plain
    // function pointer and passes the name through its user argument.
    const auto refuse = [](void* name, int action, const char* a, const char*, const char*, const char*) {
      return action == SQLITE_CREATE_TEMP_VIEW && a != nullptr && *static_cast<std::string*>(name) == a ? SQLITE_DENY
                                                                                                       : SQLITE_OK;
    };
    sqlite3_set_authorizer(m.handle(), refuse, &refused_name);
    auto r = attach_locked(m, folder, key_of(1));
    // Taken off before anything is checked, or the second attach below would be refused in the
    // same way.
    sqlite3_set_authorizer(m.handle(), nullptr, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::Storage);
    EXPECT_EQ(value_of<int64_t>(m, "SELECT count(*) FROM sqlite_temp_schema WHERE type = 'view'"), 0);
    ASSERT_TRUE(attach_locked(m, folder, key_of(1)));
    EXPECT_EQ(value_of<int64_t>(m, "SELECT count(*) FROM sqlite_temp_schema WHERE type = 'view'"), 8);
    // A row in the locked file read through the unqualified name shows that the views made on the
    // second try work, beyond being counted.
    add_collection_and_entry(m, "locked", "e1");
    EXPECT_EQ(value_of<int64_t>(m, "SELECT count(*) FROM entry"), 1);
  }
}

// Opening the locked side on the first connection: a file that needs nothing is only attached,
// every other file ends as migrate_locked and attach_locked would leave it, and a failure is the
// one they give, with nothing left attached.
TEST(LockedDatabase, OpeningTheLockedSideEndsAsMigratingAndAttachingWould) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;  // the file before opening
    std::string failure;                         // the message, or empty when it opens
  };
  const std::vector<Case> cases = {
      {"no file yet", [](const fs::path&) {}, ""},
      {"an empty file", [](const fs::path& f) { write_file(f / "locked.sqlite", ""); }, ""},
      {"version one", [](const fs::path& f) { make_version_one(f, key_of(1)); }, ""},
      {"current", [](const fs::path& f) { ASSERT_TRUE(migrate_locked(f, key_of(1))); }, ""},
      {"current without a newer chat column",
       [](const fs::path& f) {
         // The version remains 2 while a column is gone, so the version alone cannot tell that the
         // file needs nothing. open_locked has to notice the column, and the comparison of both
         // chat tables below shows that it was put back.
         ASSERT_TRUE(migrate_locked(f, key_of(1)));
         Connection l = locked_conn(f, key_of(1));
         exec(l, "ALTER TABLE chat DROP COLUMN mode");
       },
       ""},
      {"another account's key", [](const fs::path& f) { ASSERT_TRUE(migrate_locked(f, key_of(2))); },
       "the key does not fit"},
      {"a table that differs",
       [](const fs::path& f) {
         ASSERT_TRUE(migrate_locked(f, key_of(1)));
         Connection l = locked_conn(f, key_of(1));
         exec(l, "ALTER TABLE entry ADD COLUMN extra TEXT");
       },
       "locked.sqlite's entry table does not match main.sqlite's."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LockedSandbox box;
    const fs::path folder = box.chosen_folder();
    Connection m = main_db(folder);
    ASSERT_TRUE(ensure_chat_columns(m));
    c.make(folder);
    const std::string before = read_file(folder / "locked.sqlite");
    auto r = open_locked(m, folder, key_of(1), StorageAccess::ReadWrite);
    const int64_t views = value_of<int64_t>(m, "SELECT count(*) FROM sqlite_temp_schema WHERE type = 'view'");
    // This text is a marker for the outcome LockedOpen::KeyDoesNotFit and not a message the
    // program gives. The other non-empty texts are compared with the real error.
    if (c.failure == "the key does not fit") {
      // No error: the engine opens without the file, which is left as it was.
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(*r, LockedOpen::KeyDoesNotFit);
      EXPECT_EQ(views, 0);
      EXPECT_EQ(value_of<int64_t>(m, "SELECT count(*) FROM pragma_database_list WHERE name = 'locked'"), 0);
      EXPECT_EQ(read_file(folder / "locked.sqlite"), before);
      continue;
    }
    if (!c.failure.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.failure);
      EXPECT_EQ(r.error().fix, kLockedFix);
      EXPECT_EQ(views, 0);
      continue;
    }
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, LockedOpen::Attached);
    EXPECT_EQ(views, 8);
    EXPECT_EQ(value_of<int64_t>(m, "PRAGMA locked.user_version"), 2);
    EXPECT_EQ(table_columns(m, "chat", "locked").value(), table_columns(m, "chat", "main").value());
    // A later connection of the process attaches it without comparing the columns again.
    Connection reader = main_db(folder);
    // Its columns were compared when `m` attached the file just above, which is what Trusted
    // relies on. The read of locked.entry shows that the key was still applied on this connection.
    ASSERT_TRUE(attach_locked(reader, folder, key_of(1), LockedColumns::Trusted));
    EXPECT_EQ(value_of<int64_t>(reader, "SELECT count(*) FROM locked.entry"), 0);
  }
}

TEST(LockedDatabase, UnqualifiedReadsSeeTheRowsOfBothFiles) {
  LockedSandbox box;
  const fs::path folder = box.chosen_folder();
  Connection m = main_db(folder);
  ASSERT_TRUE(migrate_locked(folder, key_of(1)));
  ASSERT_TRUE(attach_locked(m, folder, key_of(1)));
  ASSERT_TRUE(attach_locked(m, folder, key_of(1))) << "attaching again only repeats the checks";

  add_collection_and_entry(m, "main", "e1");
  add_collection_and_entry(m, "locked", "e2");
  for (std::string_view schema : {"main", "locked"}) {
    // {0} puts the schema into both the table name and the id, giving "line-main" and
    // "line-locked". The doubled braces are how fmt writes literal ones, so op_json becomes an
    // empty JSON object.
    exec(m, fmt::format("INSERT INTO {0}.log (id, group_id, hlc, actor_kind, device_id, op_json, at) "
                        "VALUES ('line-{0}', 'g', 'h', 'user', 'd', '{{}}', 1);"
                        "INSERT INTO {0}.chat (id, hlc, created_at, updated_at) VALUES ('chat-{0}', 'h', 1, 1);",
                        schema));
  }
  // Two rows through the view, one from each file, against one when main is named. The second
  // count also shows that the locked insert did not end up in main.sqlite.
  for (std::string_view table : {"entry", "log", "chat"}) {
    EXPECT_EQ(value_of<int64_t>(m, fmt::format("SELECT count(*) FROM {}", table)), 2) << table;
    EXPECT_EQ(value_of<int64_t>(m, fmt::format("SELECT count(*) FROM main.{}", table)), 1) << table;
  }
  for (std::string_view table : kSharedTables) {
    auto main_cols = table_columns(m, table, "main");
    ASSERT_TRUE(main_cols);
    EXPECT_FALSE(main_cols->empty()) << table;
    EXPECT_EQ(table_columns(m, table, "locked"), main_cols) << table;
  }
  // An unknown table is an empty list and no error; attach_locked can thus report a missing table
  // as one that does not match.
  EXPECT_EQ(table_columns(m, "no_such_table", "main"), Result<std::vector<TableColumn>>(std::vector<TableColumn>{}));
  // secure_delete is a setting of each attached file on its own, so it is asked for in all three.
  for (std::string_view schema : {"main", "locked", "vec"}) {
    EXPECT_EQ(value_of<int64_t>(m, fmt::format("PRAGMA {}.secure_delete", schema)), 1) << schema;
  }
  EXPECT_EQ(value_of<std::string>(m, "PRAGMA locked.journal_mode"), "wal");
}

// ---- engines ----

TEST(LockedDatabase, NewAccountOpensWithTheLockedFileOnBothConnections) {
  LockedSandbox box;
  const fs::path folder = box.chosen_folder();
  // Kept outside the block, so the key the first engine made can be compared with the one the
  // second engine finds after the first has closed. A second opening that made a new key could not
  // read the file.
  LockedKey key{};
  {
    auto e = Engine::open_at({folder, std::nullopt});
    ASSERT_TRUE(e) << e.error().text();
    ASSERT_TRUE(e->locked().ready());
    EXPECT_EQ(e->locked().ready_state()->source, LockedKeySource::File);
    key = e->locked().ready_state()->key;
    EXPECT_EQ(attached_on(*e, true), Result<bool>(true));
    EXPECT_EQ(attached_on(*e, false), Result<bool>(true));
  }
  auto plain = Connection::open_read_write((folder / "locked.sqlite").string());
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->execute_batch("SELECT count(*) FROM sqlite_schema")) << "unreadable without the key";

  auto again = Engine::open_at({folder, std::nullopt});
  ASSERT_TRUE(again) << again.error().text();
  ASSERT_TRUE(again->locked().ready());
  EXPECT_EQ(again->locked().ready_state()->key, key);
}

TEST(LockedDatabase, OffSwitchOpensTheEngineWithoutTheLockedFile) {
  struct Case {
    const char* value;
    bool off;
  };
  // Exactly "1" turns the locked side off. "true" and a 1 with a space after it leave it on.
  for (const Case& c : {Case{"1", true}, Case{"true", false}, Case{"1 ", false}}) {
    LockedSandbox box;
    box.set("TW_LOCKED_OFF", c.value);
    const fs::path folder = box.chosen_folder();
    auto e = Engine::open_at({folder, std::nullopt});
    ASSERT_TRUE(e) << e.error().text();
    EXPECT_EQ(e->locked().ready(), !c.off) << c.value;
    EXPECT_EQ(attached_on(*e, true), Result<bool>(!c.off)) << c.value;
    EXPECT_EQ(attached_on(*e, false), Result<bool>(!c.off)) << c.value;
    if (c.off) {
      EXPECT_EQ(e->locked().off_state()->reason, "Turned off by TW_LOCKED_OFF=1.");
      // Off means that the file is not even created, so a new account opened this way has
      // main.sqlite without a locked file beside it.
      EXPECT_FALSE(fs::exists(folder / "locked.sqlite"));
    }
  }
}

// ---- the readiness pass ----

// Stand-ins for the locked side's steps: they record their calls and move entry rows plainly.
struct FakeSide {
  // One element for each call, holding the ids of that call, so a test can check both how often
  // the step ran and with what.
  std::vector<std::vector<std::string>> repaired;
  // Set by the test before the pass runs: the moves that entries_to_move_sides will report.
  std::vector<EntryMove> misplaced;
  int listed = 0;
  std::vector<std::vector<EntryMove>> moved;
  // One element for each scrub: the app data folder, or nothing when the pass gave no folders, and
  // the mark_missing flag.
  std::vector<std::pair<std::optional<fs::path>, bool>> scrubs;

  // The steps keep a pointer to this object, so it must outlive them and stay where it is. The
  // tests declare it before the steps for that reason.
  LockedSideSteps steps() {
    LockedSideSteps s;
    s.repair_duplicate_entries = [this](Connection& c, const std::vector<std::string>& ids) -> Result<void> {
      repaired.push_back(ids);
      for (const std::string& id : ids) {
        // Of an entry in both files the copy in main is deleted and the locked one stays, which
        // ends the duplicate.
        if (auto r = c.execute_batch(fmt::format("DELETE FROM main.entry WHERE id = '{}'", id)); !r) {
          return std::unexpected(EngineError::make(ErrorCode::Storage, r.error().text, ""));
        }
      }
      return {};
    };
    s.entries_to_move_sides = [this](Connection&) -> Result<std::vector<EntryMove>> {
      ++listed;
      return misplaced;
    };
    s.move_entries = [this](Connection& c, const std::vector<EntryMove>& moves) -> Result<int64_t> {
      moved.push_back(moves);
      // An empty list returns before the moving mark is touched. In the case "a cut-off move with
      // nothing left" the mark still ends at "0", so there it is make_locked_ready itself that
      // clears it.
      if (moves.empty()) return 0;
      for (const EntryMove& m : moves) {
        const auto [from, to] = m.to_locked ? std::pair("main", "locked") : std::pair("locked", "main");
        // {0} is the file the entry leaves and {1} the one it goes to, so with to_locked the row
        // is copied from main to locked and then deleted from main. SELECT * fits because both
        // tables have the same columns in the same order.
        if (auto r = c.execute_batch(fmt::format("INSERT INTO {1}.entry SELECT * FROM {0}.entry WHERE id = '{2}';"
                                                 "DELETE FROM {0}.entry WHERE id = '{2}';",
                                                 from, to, m.entry_id));
            !r) {
          return std::unexpected(EngineError::make(ErrorCode::Storage, r.error().text, ""));
        }
      }
      if (auto r = meta_set(c, "locked_moving", "0"); !r) return std::unexpected(r.error());
      // The pass adds this number to what it settled, so a move of one entry makes
      // make_locked_ready return 1.
      return static_cast<int64_t>(moves.size());
    };
    s.locked_side_scrub = [this](Connection&, const std::optional<SideFolders>& folders,
                                 bool mark_missing) -> Result<int64_t> {
      scrubs.emplace_back(folders ? std::optional<fs::path>(folders->app_data) : std::nullopt, mark_missing);
      return 0;
    };
    return s;
  }
};

// A data folder with main.sqlite, locked.sqlite attached and an app data folder beside it.
struct ReadyCase {
  // The order of these members matters: each later one is built from those before it. The
  // connection comes last and is therefore closed first, before the sandbox goes.
  LockedSandbox box;
  fs::path folder = box.chosen_folder();
  fs::path app_data = box.dir() / "app";
  Connection m = main_db(folder);

  ReadyCase() {
    EXPECT_TRUE(migrate_locked(folder, key_of(1)));
    EXPECT_TRUE(attach_locked(m, folder, key_of(1)));
  }
  // A missing key and a failed read both give nothing here.
  std::optional<std::string> meta(std::string_view key) { return meta_get(m, key).value_or(std::nullopt); }
  std::vector<fs::path> copies() const {
    std::vector<fs::path> out;
    std::error_code ec;
    // The error code keeps a missing backups folder from throwing: the loop then runs over nothing
    // and the list is empty, which is what the tests expect when no copy was made.
    for (const auto& e : fs::directory_iterator(app_data / "backups", ec)) out.push_back(e.path());
    return out;
  }
};

TEST(LockedDatabase, FirstPassMarksTheAccountReadyEvenWhenNothingMoves) {
  ReadyCase c;
  FakeSide side;
  const LockedSideSteps steps = side.steps();
  EXPECT_EQ(make_locked_ready(c.m, c.folder, c.app_data, &steps), Result<int64_t>(0));
  EXPECT_EQ(c.meta("locked_ready"), "1");
  EXPECT_TRUE(c.copies().empty()) << "no safety copy when nothing goes into the locked file";
  EXPECT_EQ(side.listed, 1);
  EXPECT_TRUE(side.repaired.empty());
  for (std::string_view schema : {"main", "locked"}) {
    // FTS5 keeps its lasting options in this table, so the value read here is stored in each file
    // and holds for later connections as well.
    EXPECT_EQ(value_of<int64_t>(c.m, fmt::format("SELECT v FROM {}.search_fts_config WHERE k = 'secure-delete'", schema)),
              1)
        << schema;
  }
}

TEST(LockedDatabase, FirstPassCopiesMainBeforeAnEntryGoesIntoTheLockedFile) {
  struct Case {
    bool to_locked;
    bool copy;
  };
  for (const Case& k : {Case{true, true}, Case{false, false}}) {
    ReadyCase c;
    // The entry starts in the file it has to leave: main when it is to be locked, locked when it
    // is to come out. Only the first direction takes rows out of main.sqlite, and only there is a
    // copy made.
    add_collection_and_entry(c.m, k.to_locked ? "main" : "locked", "e1");
    FakeSide side;
    side.misplaced = {{"e1", k.to_locked}};
    const LockedSideSteps steps = side.steps();
    EXPECT_EQ(make_locked_ready(c.m, c.folder, c.app_data, &steps), Result<int64_t>(1));
    EXPECT_EQ(c.meta("locked_ready"), "1");
    ASSERT_EQ(side.moved.size(), 1u);
    EXPECT_EQ(side.moved[0], side.misplaced);
    const auto copies = c.copies();
    ASSERT_EQ(copies.size(), k.copy ? 1u : 0u);
    if (k.copy) {
      EXPECT_TRUE(std::regex_match(copies[0].filename().string(), std::regex("before-locked-\\d{8}-\\d{6}\\.sqlite")))
          << copies[0];
      // The copy opens without a key, being a copy of main.sqlite. On this connection there are no
      // views, so the count is that of the copy's own entry table.
      auto copy = open_connection(copies[0]);
      ASSERT_TRUE(copy);
      EXPECT_EQ(value_of<int64_t>(*copy, "SELECT count(*) FROM entry WHERE id = 'e1'"), 1)
          << "the copy holds the entry as it was before the move";
    }
  }
}

TEST(LockedDatabase, SafetyCopyIsMadeOncePerSecond) {
  LockedSandbox box;
  const fs::path folder = box.chosen_folder();
  { Connection m = main_db(folder); }
  const fs::path app_data = box.dir() / "app";
  // The name of a copy goes down to the second, so the two calls make one file only when they fall
  // into the same second. When the clock moved on between them the attempt says nothing: the
  // folder is emptied and the test tries again, up to five times.
  for (int attempt = 0; attempt < 5; ++attempt) {
    fs::remove_all(app_data);
    const time_t before = ::time(nullptr);
    ASSERT_TRUE(save_before_locked_copy(folder, app_data));
    ASSERT_TRUE(save_before_locked_copy(folder, app_data));
    if (::time(nullptr) != before) continue;  // a second passed in between: try again
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(app_data / "backups")) n += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(n, 1u);
    return;
  }
  FAIL() << "the clock kept crossing a second";
}

TEST(LockedDatabase, BackupsFolderThatCannotBeMadeIsAStorageError) {
  LockedSandbox box;
  const fs::path folder = box.chosen_folder();
  { Connection m = main_db(folder); }
  // A plain file stands where the folder should be, so the folder cannot be created whatever
  // rights the test runs with.
  write_file(box.dir() / "app" / "backups", "a file in the way");
  auto r = save_before_locked_copy(folder, box.dir() / "app");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Storage);
  EXPECT_TRUE(r.error().message.starts_with("Could not create the backups folder: ")) << r.error().message;
  EXPECT_EQ(r.error().fix, kLockedFix);
}

TEST(LockedDatabase, LaterPassesOnlyRepairDuplicatesAndFinishCutOffMoves) {
  struct Case {
    const char* what;
    bool duplicate;
    std::optional<std::string> moving;
    std::vector<EntryMove> misplaced;
    int64_t want;
    bool listed;
    std::optional<std::string> moving_after;
  };
  // The first case has a misplaced entry that nobody asks for: without a duplicate or a moving
  // mark the entries are not listed, and the result is 0. A duplicate does lead to a listing and
  // to a move with an empty list; its 1 is the repaired entry. In the cut-off move the 1 is e2,
  // which goes from main to locked.
  const std::vector<Case> cases = {
      {"nothing pending", false, "0", {{"e9", true}}, 0, false, "0"},
      {"nothing pending, no moving mark", false, std::nullopt, {}, 0, false, std::nullopt},
      {"an entry in both files", true, "0", {}, 1, true, "0"},
      {"a cut-off move", false, "1", {{"e2", true}}, 1, true, "0"},
      {"a cut-off move with nothing left", false, "1", {}, 0, true, "0"},
  };
  for (const Case& k : cases) {
    ReadyCase c;
    // With this mark set beforehand, the pass under test is a later one and not the first.
    ASSERT_TRUE(meta_set(c.m, "locked_ready", "1"));
    if (k.moving) {
      ASSERT_TRUE(meta_set(c.m, "locked_moving", *k.moving));
    }
    add_collection_and_entry(c.m, "main", "e2");
    if (k.duplicate) {
      add_collection_and_entry(c.m, "main", "e1");
      add_collection_and_entry(c.m, "locked", "e1");
    }
    FakeSide side;
    side.misplaced = k.misplaced;
    const LockedSideSteps steps = side.steps();
    EXPECT_EQ(make_locked_ready(c.m, c.folder, c.app_data, &steps), Result<int64_t>(k.want)) << k.what;
    EXPECT_EQ(side.repaired.size(), k.duplicate ? 1u : 0u) << k.what;
    if (k.duplicate) {
      EXPECT_EQ(side.repaired[0], std::vector<std::string>{"e1"}) << k.what;
    }
    EXPECT_EQ(side.listed, k.listed ? 1 : 0) << k.what;
    EXPECT_EQ(side.moved.size(), k.listed ? 1u : 0u) << k.what;
    EXPECT_EQ(c.meta("locked_moving"), k.moving_after) << k.what;
    EXPECT_TRUE(c.copies().empty()) << k.what << ": only the first pass copies";
  }
}

TEST(LockedDatabase, PassesDoNothingWithoutTheLockedFileOrTheSteps) {
  {
    ReadyCase c;
    EXPECT_EQ(make_locked_ready(c.m, c.folder, c.app_data, nullptr), Result<int64_t>(0));
    // A mark set here would make the next opening, one that does have the steps, skip the first
    // sorting of the entries.
    EXPECT_EQ(c.meta("locked_ready"), std::nullopt) << "no mark without the steps that sort";
    EXPECT_TRUE(run_locked_side_at_open(c.m, c.folder, c.app_data, true, nullptr));
  }
  // The other way round: the steps are there, but nothing was attached to this connection.
  LockedSandbox box;
  Connection m = main_db(box.chosen_folder());
  FakeSide side;
  const LockedSideSteps steps = side.steps();
  EXPECT_EQ(make_locked_ready(m, box.chosen_folder(), box.dir(), &steps), Result<int64_t>(0));
  EXPECT_TRUE(run_locked_side_at_open(m, box.chosen_folder(), box.dir(), true, &steps));
  EXPECT_EQ(side.listed, 0);
  EXPECT_TRUE(side.scrubs.empty());
  EXPECT_EQ(meta_get(m, "locked_ready").value_or(std::nullopt), std::nullopt);
}

TEST(LockedDatabase, LockedSideStepAtOpenFollowsTheMark) {
  struct Case {
    std::optional<std::string> mark;
    bool settled;
    bool runs;
    bool with_folders;
    bool mark_missing;
  };
  // Without a mark the pass runs in full, with folders and with missing marks set. "1" means it
  // has been done, so it runs again just when the readiness pass settled something, and then
  // without both. "moving" runs whatever was settled, without folders but setting missing marks.
  const std::vector<Case> cases = {
      {std::nullopt, false, true, true, true},
      {"1", false, false, false, false},
      {"1", true, true, false, false},
      {"moving", false, true, false, true},
  };
  for (const Case& k : cases) {
    ReadyCase c;
    if (k.mark) {
      ASSERT_TRUE(meta_set(c.m, "locked_side", *k.mark));
    }
    FakeSide side;
    const LockedSideSteps steps = side.steps();
    ASSERT_TRUE(run_locked_side_at_open(c.m, c.folder, c.app_data, k.settled, &steps));
    ASSERT_EQ(side.scrubs.size(), k.runs ? 1u : 0u) << k.mark.value_or("<none>");
    if (!k.runs) continue;
    EXPECT_EQ(side.scrubs[0].first, k.with_folders ? std::optional<fs::path>(c.app_data) : std::nullopt);
    EXPECT_EQ(side.scrubs[0].second, k.mark_missing);
  }
}

// ---- tracing ----

TEST(LockedDatabase, TraceLinesOnlyWhenAsked) {
  struct Case {
    int64_t ns;
    std::string text;
  };
  // One value for each unit. The third shows the rounding: 12,345,678 ns is 12.345678 ms and is
  // printed as 12.35ms.
  const std::vector<Case> durations = {
      {850, "850.00ns"}, {12'340, "12.34\u00b5s"}, {12'345'678, "12.35ms"}, {1'500'000'000, "1.50s"}};
  for (const Case& d : durations) EXPECT_EQ(format_trace_duration(std::chrono::nanoseconds(d.ns)), d.text);

  ReadyCase c;
  FakeSide side;
  const LockedSideSteps steps = side.steps();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(make_locked_ready(c.m, c.folder, c.app_data, &steps));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "TW_TRACE_OPEN is unset";

  // The call above has marked the account ready, and a later pass skips the work of the first.
  // Taking the mark back makes this a first pass again, so that its steps are traced.
  ASSERT_TRUE(meta_set(c.m, "locked_ready", "0"));
  // An empty value still counts as set.
  c.box.set("TW_TRACE_OPEN", "");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(make_locked_ready(c.m, c.folder, c.app_data, &steps));
  const std::string lines = ::testing::internal::GetCapturedStderr();
  const std::string time = "\\d+\\.\\d{2}(ns|\u00b5s|ms|s)\n";
  // regex_match has to cover the whole output, so these are exactly three lines in this order. The
  // line for relocating is written even though nothing was moved.
  EXPECT_TRUE(std::regex_match(lines, std::regex("tarnwick open: secure_fts \\+ rebuild at " + time +
                                                 "tarnwick open: misplaced at " + time +
                                                 "tarnwick open: relocate at " + time)))
      << lines;
}

}  // namespace
}  // namespace tw::core
