/*
 * Checks how a move of an account's database, folder and app data is planned: which moves are
 * refused and in what words, what a dry run reports, and what reaches the step that carries the
 * move out. The fixture tests build an account on disk, start from one of two preset inputs and go
 * through one helper that calls plan_relocation. Some pass a callback that only records that it
 * was reached, so no test here really moves an account. The other tests feed hand-made values to
 * the text and path functions.
 */
#include "core/tarnwick-core/locations/relocation.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "core/platform/environment.h"
#include "core/platform/file_lock.h"
#include "core/platform/secret_store.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/locations/data_paths.h"
#include "core/tarnwick-core/locations/pointer_file.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/testing/file_bytes.h"
#include "core/testing/temp_dir.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;
using tw::testing::write_file;

// The last line of a dry run when no other program has the database open. The tests compare whole
// lines, so a change of wording in the report must be made here too.
constexpr std::string_view kRelocNothingChangedLine =
    "Nothing was changed. Close the app, twk and every Claude Code session, then run it again with --apply.";

// ASSERT_TRUE returns only from this helper, so after a failed batch the calling test runs on with
// a half-built database. The failure message carries the SQL to show which batch it was.
void reloc_exec(Connection& c, std::string_view sql) {
  auto r = c.execute_batch(sql);
  ASSERT_TRUE(r) << sql << ": " << r.error().text;
}

// A main.sqlite with known counts: 3 entries, a table whose name holds a double quote (2 rows)
// and a log whose newest change is 41.
void reloc_make_plain_account(const fs::path& folder) {
  // SQLite creates a missing database file but not the folders above it.
  fs::create_directories(folder);
  auto c = Connection::open_read_write((folder / "main.sqlite").string());
  ASSERT_TRUE(c) << c.error().text;
  // In SQL a doubled quote inside a quoted name stands for one quote, so the table is called
  // odd"name. Counting its rows works only if the counting code quotes names the same way. The
  // expected totals follow from this batch: 3 + 2 + 2 = 7 rows in 3 tables, newest change 41.
  reloc_exec(*c,
             "PRAGMA journal_mode = WAL;"
             "CREATE TABLE entry (id TEXT PRIMARY KEY);"
             "INSERT INTO entry VALUES ('a'), ('b'), ('c');"
             "CREATE TABLE \"odd\"\"name\" (x);"
             "INSERT INTO \"odd\"\"name\" VALUES (1), (2);"
             "CREATE TABLE log (seq INTEGER PRIMARY KEY, note TEXT);"
             "INSERT INTO log VALUES (40, 'x'), (41, 'y');");
}

// Every file and folder under `root` with its bytes: two snapshots are equal only when nothing
// under the root was added, removed or changed.
std::map<std::string, std::string> reloc_tree_snapshot(const fs::path& root) {
  // A map sorts by relative path, so two snapshots compare equal whatever order the directory
  // iterator returns the entries in.
  std::map<std::string, std::string> out;
  std::error_code ec;
  // The error_code forms do not throw. A root that does not exist sets ec at once and gives an
  // empty map.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(root).generic_string();
    // symlink_status looks at the link itself. A symbolic link is therefore recorded as "other"
    // and its target is not read through it, which also shows up a file that was swapped for a
    // link.
    const fs::file_status st = it->symlink_status(ec);
    if (fs::is_regular_file(st)) {
      // The prefix keeps a file whose content happens to be "dir" apart from a real folder.
      out[rel] = "file:" + tw::testing::read_file(it->path());
    } else {
      out[rel] = fs::is_directory(st) ? "dir" : "other";
    }
  }
  return out;
}

// A home, a credential store and a pointer file inside the test's folder, so no test reaches
// the person's own; and the places of a typical account: the database and app data in one
// per-app folder, a visible folder beside it, and a target for the folder.
class Relocation : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the store already exists when the variables
  // change; that is why it gets its path directly and not through the environment.
  Relocation() {
    fs::create_directories(root() / "home");
    // A value of nullopt stands for a variable that must be absent during the test, so a setting
    // from the shell that runs the tests cannot leak in. TW_LOCATION_FILE names the same path as
    // pointer_file in the presets below.
    for (auto [name, value] : std::initializer_list<std::pair<const char*, std::optional<std::string>>>{
             {"HOME", (root() / "home").string()},
             {"XDG_DATA_HOME", (root() / "xdg").string()},
             {"USERPROFILE", std::nullopt},
             {"APPDATA", std::nullopt},
             {"LOCALAPPDATA", std::nullopt},
             {"TW_DATA_DIR", std::nullopt},
             {"TW_FOLDER", std::nullopt},
             {"TW_LOCATION_FILE", (root() / "home" / ".tarnwick" / "location.json").string()},
             {"TW_LOCKED_OFF", std::nullopt},
             {"TW_LOCKED_KEY", std::nullopt},
             {"TW_LOCKED_KEYCHAIN", std::nullopt}}) {
      env_.emplace_back(name, value);
    }
  }

  // The variables go back in the reverse order they were set.
  ~Relocation() override {
    while (!env_.empty()) env_.pop_back();
  }

  const fs::path& root() const { return dir_.path(); }

  // The database moves into the visible folder's dot-folder; the app data stays.
  MoveInput database_into_folder() const {
    // What moves is decided by comparing old and new places. Here app_data_folder equals
    // new_app_data_folder and visible_folder equals target_folder, so only data_folder differs
    // from its destination, the .tarnwick folder inside the target.
    MoveInput in;
    in.data_folder = root() / "appdata";
    in.app_data_folder = root() / "appdata";
    in.new_app_data_folder = root() / "appdata";
    in.visible_folder = root() / "Tarnwick";
    in.target_folder = root() / "Tarnwick";
    in.pointer_file = root() / "home" / ".tarnwick" / "location.json";
    return in;
  }
  // The folder and the app data move as well.
  MoveInput everything_moves() const {
    // Changing the target also changes where the database goes: it ends in New/.tarnwick instead
    // of Tarnwick/.tarnwick, while the app data goes under the test's home.
    MoveInput in = database_into_folder();
    in.target_folder = root() / "New";
    in.new_app_data_folder = root() / "home" / ".tarnwick" / "app-data";
    return in;
  }

  // Leaving out `apply` passes an empty step. That is enough for a dry run or for a move that is
  // refused anyway; an applied move that passes its checks is refused for lack of it.
  std::expected<MoveReport, MoveError> plan(const MoveInput& in, const ApplyMove& apply = {}) {
    return plan_relocation(in, store_, apply);
  }

  // The order of these members matters: store_ builds its path from dir_, so dir_ must come first,
  // and members are destroyed in reverse, so the folder outlives the store that points into it.
  tw::testing::TempDir dir_;
  // A deque grows at the end without moving the elements it holds, so the scoped variables stay
  // where they were built. The same name may be added twice, and the destructor's reverse order
  // then undoes the later value before the earlier one.
  std::deque<platform::ScopedEnvVar> env_;
  platform::SecretStore store_{dir_ / "xdg" / "tarnwick" / "credentials"};
};

// The checks in their order, each with its message and fix, and only the first failure shown.
TEST_F(Relocation, ChecksRefuseInOrderWithTheirTexts) {
  // `arrange` gets the input after the preset is filled in and the account is built, so a case can
  // spoil either the paths or the files on disk.
  struct Case {
    std::string name;
    std::function<void(MoveInput&)> arrange;
    std::string message;
    std::string fix;
  };
  const fs::path r = root();
  const std::string nothing = "Nothing was changed.";
  // Several cases break more than one rule, and the expected text shows which check comes first. A
  // database in New/.tarnwick also makes New non-empty, yet the database message wins. The test
  // root used as a target both holds the visible folder and is not empty, yet the message about
  // holding wins.
  const std::vector<Case> cases = {
      {"empty target, even without an account",
       [&](MoveInput& in) {
         in.target_folder = "";
         fs::remove(in.data_folder / "main.sqlite");
       },
       " is not a full path.", "Give the whole path, such as C:\\Users\\you\\Tarnwick."},
      {"relative target", [&](MoveInput& in) { in.target_folder = "Tarnwick"; }, "Tarnwick is not a full path.",
       "Give the whole path, such as C:\\Users\\you\\Tarnwick."},
      {"no account", [&](MoveInput& in) { fs::remove(in.data_folder / "main.sqlite"); },
       fmt::format("There is no account in {}.", (r / "appdata").string()), nothing},
      {"a database already at the destination",
       [&](MoveInput&) { reloc_make_plain_account(r / "New" / ".tarnwick"); },
       fmt::format("{} already holds an account's database.", (r / "New" / ".tarnwick").string()),
       "Pick another folder, or open that one instead. Nothing was changed."},
      {"relative new app data folder", [&](MoveInput& in) { in.new_app_data_folder = "app-data"; },
       "app-data is not a full path.", nothing},
      {"new app data inside the old", [&](MoveInput& in) { in.new_app_data_folder = r / "appdata" / "sub"; },
       "The new app data folder cannot be inside the old one, or hold it.", nothing},
      {"new app data holding the old", [&](MoveInput& in) { in.new_app_data_folder = r; },
       "The new app data folder cannot be inside the old one, or hold it.", nothing},
      {"new app data not empty",
       [&](MoveInput& in) { write_file(in.new_app_data_folder / "desktop.json", "{}"); },
       fmt::format("{} is not empty.", (r / "home" / ".tarnwick" / "app-data").string()),
       "It may hold another account's app data. Move it away, then try again. Nothing was changed."},
      {"target inside the visible folder", [&](MoveInput& in) { in.target_folder = r / "Tarnwick" / "inner"; },
       "The new folder cannot be inside the old one, or hold it.", "Pick a folder outside it. Nothing was changed."},
      {"target holding the visible folder", [&](MoveInput& in) { in.target_folder = r; },
       "The new folder cannot be inside the old one, or hold it.", "Pick a folder outside it. Nothing was changed."},
      {"target holding one file", [&](MoveInput& in) { write_file(in.target_folder / "note.txt", "x"); },
       fmt::format("{} is not empty.", (r / "New").string()),
       "Pick a new or empty folder; to use a Tarnwick folder you already have, open it instead. Nothing was "
       "changed."},
      {"a file in place of the target", [&](MoveInput& in) { write_file(in.target_folder, "x"); },
       fmt::format("{} is not empty.", (r / "New").string()),
       "Pick a new or empty folder; to use a Tarnwick folder you already have, open it instead. Nothing was "
       "changed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same disk. Leftovers would change the answer: a note.txt left in
    // New, for instance, would make a later case fail on "is not empty". remove_all also copes
    // with New being a plain file, as the last case leaves it.
    fs::remove_all(r / "appdata");
    fs::remove_all(r / "New");
    fs::remove_all(r / "home" / ".tarnwick");
    reloc_make_plain_account(r / "appdata");
    // Everything has to move here, because the checks on the target folder are skipped when the
    // folder stays in place.
    MoveInput in = everything_moves();
    c.arrange(in);
    // A dry run must refuse with the same texts as the real move, so nobody is told a move would
    // work and then finds it does not.
    for (bool apply : {false, true}) {
      in.apply = apply;
      bool applied = false;
      auto got = plan(in, [&](const MoveInput&, const MovePlan&, MoveReport rep) -> std::expected<MoveReport, MoveError> {
        applied = true;
        return rep;
      });
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.message);
      EXPECT_EQ(got.error().fix, c.fix);
      EXPECT_FALSE(got.error().in_use);
      EXPECT_FALSE(applied);
    }
  }
}

// The folder that stays where it is may hold files: only the database moves into it.
TEST_F(Relocation, DatabaseIntoItsOwnFolderSkipsTheFolderChecks) {
  // The visible folder gets a file on purpose. As a new target it would be refused as not empty,
  // but here target and visible folder are the same.
  reloc_make_plain_account(root() / "appdata");
  write_file(root() / "Tarnwick" / "Collections" / "Books" / "Dune.md", "# Dune\n");
  auto got = plan(database_into_folder());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_TRUE(got->dry_run);
  EXPECT_FALSE(got->nothing_to_move);
  EXPECT_TRUE(got->app_parts.empty());
  EXPECT_EQ(got->to, (root() / "Tarnwick" / ".tarnwick").string());
  ASSERT_EQ(got->files.size(), 1u);
  EXPECT_EQ(got->files[0].file, "main.sqlite");
  EXPECT_EQ(got->files[0].rows, 7u);
  EXPECT_EQ(got->files[0].tables, 3u);
  EXPECT_EQ(got->files[0].newest_change, 41);
  // The size is worked out from the reported bytes, because the size of a database file depends on
  // SQLite's page layout. The count is always followed by "files" in this line, even for one.
  EXPECT_EQ(got->lines,
            (std::vector<std::string>{
                fmt::format("Would move your database from {} to {}.", (root() / "appdata").string(),
                            (root() / "Tarnwick" / ".tarnwick").string()),
                fmt::format("1 files, {:.1f} MB: 7 rows in 3 tables, newest change #41.",
                            static_cast<double>(got->files[0].bytes) / 1048576.0),
                std::string(kRelocNothingChangedLine)}));
}

// A dry run reads everything and writes nothing: every place is the same byte for byte, the
// pointer file included, and the databases are counted with the locked one opened by its key.
TEST_F(Relocation, DryRunOfARealAccountChangesNoByte) {
  // The pointer names the data folder first, so the engine keeps the key in the credential store.
  ASSERT_TRUE(write_pointer_file(root() / "home" / ".tarnwick" / "location.json",
                                 Pointer::make(root() / "Tarnwick", root() / "appdata", root() / "appdata")));
  {
    // The inner scope closes the engine before the snapshot is taken, so a later change in the
    // tree can only come from the planning.
    auto engine = Engine::open({root() / "appdata", std::nullopt}, root() / "appdata", LockedFind{});
    ASSERT_TRUE(engine) << engine.error().text();
  }
  ASSERT_TRUE(fs::exists(root() / "appdata" / "locked.sqlite"));
  write_file(root() / "appdata" / "Attachments" / "2026" / "03" / "a.jpg", std::string(2048, 'j'));
  write_file(root() / "appdata" / "backups" / "b1.zip", std::string(100, 'b'));
  write_file(root() / "appdata" / "desktop.json", "{}");
  write_file(root() / "Tarnwick" / "AGENTS.md", "notes");
  // The snapshot starts at the test root, so it also covers the credential store, the pointer file
  // and the places the move would go to. A destination folder created too early would show up as a
  // new entry.
  const auto before = reloc_tree_snapshot(root());

  auto got = plan(everything_moves());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(reloc_tree_snapshot(root()), before);

  std::vector<std::string> names;
  for (const DbFileCheck& f : got->files) {
    names.push_back(f.file);
    EXPECT_GT(f.tables, 0u) << f.file;
    EXPECT_GT(f.bytes, 0u) << f.file;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"main.sqlite", "locked.sqlite", "vectors.sqlite"}));
  EXPECT_TRUE(got->files[0].newest_change.has_value());
  // 2048 bytes of photos and 100 bytes of backups are exact because the test wrote them. For the
  // third part only the name is checked, so the test does not depend on what else the engine
  // leaves in the folder.
  ASSERT_EQ(got->app_parts.size(), 3u);
  EXPECT_EQ(got->app_parts[0], (AppPart{"photos", 1, 2048, 0}));
  EXPECT_EQ(got->app_parts[1], (AppPart{"backups", 1, 100, 0}));
  EXPECT_EQ(got->app_parts[2].part, "other");
  // This must stop the test on failure, since the lines are read by index below.
  ASSERT_GE(got->lines.size(), 5u);
  EXPECT_EQ(got->lines[0], fmt::format("Would move your folder from {} to {}.", (root() / "Tarnwick").string(),
                                       (root() / "New").string()));
  // Only the start is compared, because the count and size of the other files are not fixed. 2048
  // bytes are about 0.002 MB, which prints as 0.0 MB.
  EXPECT_TRUE(got->lines[2].starts_with(fmt::format("Would move your app data from {} to {}: the photo store (1 file, "
                                                    "0.0 MB), the backups (1 file, 0.0 MB) and ",
                                                    (root() / "appdata").string(), everything_moves().new_app_data_folder.string())))
      << got->lines[2];
  EXPECT_EQ(got->lines.back(), kRelocNothingChangedLine);
}

// Only a lock that another program holds counts; the caller's own are taken off.
TEST_F(Relocation, ProgramsWithTheDatabaseOpenAreCountedAndRefuseTheMove) {
  reloc_make_plain_account(root() / "appdata");
  const fs::path sessions = root() / "appdata" / "sessions";
  std::vector<platform::FileHandle> held;
  // Each handle is moved into `held` so that its lock lasts until the test ends. A handle local to
  // the lambda would close on return and the file would look like stale.lock.
  auto hold = [&](const std::string& name) {
    write_file(sessions / name, "");
    auto f = platform::open_existing_read_write(sessions / name);
    ASSERT_TRUE(f);
    ASSERT_EQ(platform::try_lock_exclusive(*f), platform::TryLockResult::Acquired);
    held.push_back(std::move(*f));
  };
  hold("one.lock");
  hold("two.lock");
  hold("three.lock.new");  // not a session lock: its extension is not exactly "lock"
  write_file(sessions / "stale.lock", "");  // nobody holds it
  EXPECT_EQ(count_open_sessions(root() / "appdata"), 2u);
  // A folder without any sessions counts as no programs and is not an error.
  EXPECT_EQ(count_open_sessions(root() / "nowhere"), 0u);

  MoveInput in = database_into_folder();
  auto dry = plan(in);
  ASSERT_TRUE(dry) << dry.error().message;
  // Open programs do not stop a dry run. They only replace its usual last line with a request to
  // close them.
  EXPECT_EQ(dry->open_elsewhere, 2u);
  EXPECT_EQ(dry->lines.back(),
            "2 programs have your database open now (twk or a Claude Code session). Close them before the move.");

  in.apply = true;
  bool applied = false;
  auto refused = plan(in, [&](const MoveInput&, const MovePlan&, MoveReport rep) -> std::expected<MoveReport, MoveError> {
    applied = true;
    return rep;
  });
  ASSERT_FALSE(refused);
  EXPECT_FALSE(applied);
  EXPECT_TRUE(refused.error().in_use);
  EXPECT_EQ(refused.error().message, "2 programs have your database open (the app, twk or a Claude Code session).");
  EXPECT_EQ(refused.error().fix,
            "Close every Tarnwick window, twk and every Claude Code session, then try again. Nothing was changed.");

  // Two locks are held and one is declared as the caller's own, which leaves 1 and the singular
  // text. No step is passed, so this also shows that the check for open programs comes before the
  // one for a missing step.
  in.own_sessions = 1;
  refused = plan(in);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "1 program has your database open (the app, twk or a Claude Code session).");
  // More own sessions than locks found, 5 against 2, must give 0. A plain unsigned subtraction
  // would wrap to a huge number.
  in.own_sessions = 5;
  in.apply = false;
  auto own_only = plan(in);
  ASSERT_TRUE(own_only);
  EXPECT_EQ(own_only->open_elsewhere, 0u);
}

// Already in place: only the note, and with --apply only the pointer is written again.
TEST_F(Relocation, NothingToMoveOnlyRewritesThePointerOnApply) {
  reloc_make_plain_account(root() / "Tarnwick" / ".tarnwick");
  MoveInput in = database_into_folder();
  // The app data folder named here is never created on disk, yet it still ends up in the pointer.
  in.data_folder = root() / "Tarnwick" / ".tarnwick";
  in.target_folder = root() / "Tarnwick/";  // a trailing separator still names the same place
  const auto before = reloc_tree_snapshot(root());
  auto dry = plan(in);
  ASSERT_TRUE(dry) << dry.error().message;
  EXPECT_TRUE(dry->nothing_to_move);
  // The expected text goes through the same path helpers as the input, so the trailing separator
  // does not decide the comparison.
  const std::string note = fmt::format("Your database is already in {}. Nothing to move.",
                                       display_path(dot_folder_path(in.target_folder)));
  EXPECT_EQ(dry->lines, std::vector<std::string>{note});
  EXPECT_FALSE(dry->pointer);
  EXPECT_EQ(reloc_tree_snapshot(root()), before);

  in.apply = true;
  bool applied = false;
  // The callback must not be reached although apply is set: with nothing to move, the pointer is
  // written without it.
  auto done = plan(in, [&](const MoveInput&, const MovePlan&, MoveReport rep) -> std::expected<MoveReport, MoveError> {
    applied = true;
    return rep;
  });
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_FALSE(applied);
  EXPECT_EQ(done->lines, std::vector<std::string>{note});
  EXPECT_EQ(done->pointer, display_path(in.pointer_file));
  auto pointer = read_pointer_file(in.pointer_file);
  // Two things are checked: that the read worked, and that it found a pointer.
  ASSERT_TRUE(pointer && *pointer);
  EXPECT_EQ((*pointer)->database, dot_folder_path(in.target_folder));
  EXPECT_EQ((*pointer)->app, root() / "appdata");
}

// With apply, the carrying out gets the checked plan: where the databases go, the three facts,
// and the locked key that was found.
TEST_F(Relocation, ApplyHandsTheCheckedPlanOn) {
  {
    auto engine = Engine::open({root() / "appdata", std::nullopt}, root() / "appdata", LockedFind{});
    ASSERT_TRUE(engine) << engine.error().text();
  }
  MoveInput in = everything_moves();
  in.apply = true;
  // The optional is filled only by the callback, so a value in it also proves that the step was
  // called.
  std::optional<MovePlan> seen;
  auto got = plan(in, [&](const MoveInput&, const MovePlan& p, MoveReport rep) -> std::expected<MoveReport, MoveError> {
    seen = p;
    return rep;
  });
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->database_folder_after, root() / "New" / ".tarnwick");
  EXPECT_FALSE(seen->database_stays);
  EXPECT_TRUE(seen->folder_moves);
  EXPECT_FALSE(seen->app_data_stays);
  // The plan carries the address of the store it was given, not a store of its own, so a kept plan
  // is usable only while that store lives.
  EXPECT_EQ(seen->store, &store_);
  ASSERT_TRUE(seen->locked.found);
  EXPECT_FALSE(got->dry_run);
  // Without the steps the move is refused after its checks.
  auto refused = plan(in);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().fix, "Nothing was changed.");
}

// Without the keychain the key is a file beside the databases: inside the visible folder agents
// could read it, so that one combination is refused; a database kept outside the folder is not.
TEST_F(Relocation, NoKeychainRefusesTheDatabaseInsideTheFolder) {
  reloc_make_plain_account(root() / "appdata");
  // This comes on top of the unset value from the constructor and is taken off first at the end.
  env_.emplace_back("TW_LOCKED_KEYCHAIN", "0");
  for (bool apply : {false, true}) {
    MoveInput in = database_into_folder();
    in.apply = apply;
    auto got = plan(in);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message,
              fmt::format("TW_LOCKED_KEYCHAIN is 0, so the locked key would be kept as a file in {}, inside your "
                          "folder, where AI agents working in the folder could read it.",
                          (root() / "Tarnwick" / ".tarnwick").string()));
    EXPECT_EQ(got.error().fix,
              "Unset TW_LOCKED_KEYCHAIN (or set it to 1) so the key stays in this computer's keychain, then try "
              "again. Nothing was changed.");
  }
  MoveInput outside = everything_moves();
  // A reason in outside_because sends the database to the new app data folder instead of the
  // target's .tarnwick folder. The key file would then lie outside the visible folder, so the same
  // setting is accepted.
  outside.outside_because = "OneDrive";
  auto got = plan(outside);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->to, outside.new_app_data_folder.string());
  EXPECT_EQ(got->lines[2], fmt::format("Your folder is on OneDrive, so the database stays on this computer, in {}.",
                                       outside.new_app_data_folder.string()));
}

TEST(RelocationText, SizesAndParts) {
  struct SizeCase {
    uint64_t bytes;
    std::string text;
  };
  // The pairs sit on both sides of each switch. Below 10485760 bytes one decimal is shown, so
  // 10485759 rounds up to 10.0 MB, while one byte more gives 10 MB. Likewise 1073741823 is still
  // 1024 MB, and the next byte makes it 1.0 GB. The ull suffix keeps the last product in 64 bits.
  for (const SizeCase& c : std::vector<SizeCase>{{0, "0.0 MB"},
                                                 {10485759, "10.0 MB"},
                                                 {10485760, "10 MB"},
                                                 {1073741823, "1024 MB"},
                                                 {1073741824, "1.0 GB"},
                                                 {5 * 1073741824ull + 536870912, "5.5 GB"}}) {
    EXPECT_EQ(move_size_text(c.bytes), c.text) << c.bytes;
  }
  const AppPart photos{"photos", 1, 10485760, 0};
  const AppPart backups{"backups", 3, 1073741824, 0};
  const AppPart other{"other", 2, 10485759, 0};
  EXPECT_EQ(app_parts_text({photos}), "the photo store (1 file, 10 MB)");
  // Two parts are joined by "and"; with three, a comma separates the first two. The "other" part
  // has its count in front and only its size in brackets.
  EXPECT_EQ(app_parts_text({photos, other}), "the photo store (1 file, 10 MB) and 2 other files (10.0 MB)");
  EXPECT_EQ(app_parts_text({photos, backups, other}),
            "the photo store (1 file, 10 MB), the backups (3 files, 1.0 GB) and 2 other files (10.0 MB)");
  EXPECT_EQ(app_parts_text({AppPart{"other", 1, 0, 0}}), "1 other file (0.0 MB)");
  EXPECT_EQ(programs_text(1), "1 program has");
  EXPECT_EQ(programs_text(3), "3 programs have");
}

// A finished move's lines, each only when its condition holds, the notes last.
TEST(RelocationText, FinishedMoveLines) {
  MoveInput in;
  in.data_folder = "/old/data";
  in.app_data_folder = "/old/app";
  in.new_app_data_folder = "/new/app";
  in.visible_folder = "/old/Tarnwick";
  in.target_folder = "/new/Tarnwick";
  in.apply = true;
  MoveReport r;
  r.dry_run = false;
  r.from = "/old/data";
  r.to = "/new/Tarnwick/.tarnwick";
  r.from_folder = "/old/Tarnwick";
  r.folder = "/new/Tarnwick";
  r.app_from = "/old/app";
  r.app_to = "/new/app";
  r.app_parts = {AppPart{"photos", 2, 2097152, 2}, AppPart{"other", 1, 10, 1}};
  // The sums in the expected lines come from here: 30 + 4 = 34 rows, 5 + 2 = 7 tables, and 17 as
  // the only newest change. The last numbers of the two app parts add up to the 3 checksums.
  r.files = {DbFileCheck{"main.sqlite", 100, 30, 5, 17}, DbFileCheck{"vectors.sqlite", 50, 4, 2, std::nullopt}};
  r.folder_files = 12;
  r.photos_linked = 2;
  r.kept_as = "/new/app/before-move-20261219-180000";
  r.notes = {"A note."};
  // The old line must be gone afterwards: the function replaces the lines and does not append to
  // them.
  r.lines = {"old line"};
  move_report_lines(r, in, true);
  EXPECT_EQ(r.lines,
            (std::vector<std::string>{
                "Moved your folder from /old/Tarnwick to /new/Tarnwick.",
                "Moved your database from /old/data to /new/Tarnwick/.tarnwick.",
                "Moved your app data from /old/app to /new/app: the photo store (2 files, 2.0 MB) and 1 other file "
                "(0.0 MB).",
                "Checked the copy: the same files and sizes in every part, and 3 checksums match.",
                "Checked the copy: no damage, 34 rows in 7 tables, newest change #17, and locked items open with "
                "your key.",
                "Copied 12 files of your folder. The old folder stays as it was.",
                "2 photos are now stored once.",
                "The old files are kept in /new/app/before-move-20261219-180000 for 30 days.",
                "A note."}));

  // Without a locked key and without any log the line ends at the number; an empty app data
  // folder says it holds nothing; nothing else is shown when nothing else happened.
  r.files = {DbFileCheck{"main.sqlite", 100, 3, 1, std::nullopt}};
  r.app_parts.clear();
  r.folder_files = 0;
  r.photos_linked = 0;
  r.kept_as.reset();
  r.notes.clear();
  // The report still names two different folders, so the line about the folder disappears because
  // of the input alone.
  in.target_folder = in.visible_folder;
  move_report_lines(r, in, false);
  EXPECT_EQ(r.lines, (std::vector<std::string>{
                         "Moved your database from /old/data to /new/Tarnwick/.tarnwick.",
                         "Moved your app data from /old/app to /new/app (it holds nothing yet).",
                         "Checked the copy: no damage, 3 rows in 1 tables, newest change #0."}));

  // A dry run says how much is copied and ends with its own line.
  in.apply = false;
  r.app_parts = {AppPart{"backups", 1, 1073741824, 0}};
  move_report_lines(r, in, false);
  EXPECT_EQ(r.lines[1], "Would move your app data from /old/app to /new/app: the backups (1 file, 1.0 GB).");
  // The 1073741824 bytes of backups make the 1.0 GB; the 100 bytes of the database are too few to
  // show. The "Would move" wording follows in.apply, since r.dry_run is still false here.
  EXPECT_EQ(r.lines[2],
            "About 1.0 GB is copied, then checked. The disk needs that much free space: the old copy is kept for 30 "
            "days.");
  EXPECT_EQ(r.lines[3], "1 files, 0.0 MB: 3 rows in 1 tables, newest change #0.");
  EXPECT_EQ(r.lines.back(), kRelocNothingChangedLine);
}

TEST(RelocationPaths, EmptyOrMissingAndInside) {
  tw::testing::TempDir dir;
  fs::create_directories(dir / "empty");
  write_file(dir / "full" / "x", "x");
  write_file(dir / "file", "x");
  EXPECT_TRUE(is_empty_or_missing(dir / "empty"));
  EXPECT_TRUE(is_empty_or_missing(dir / "missing"));
  EXPECT_FALSE(is_empty_or_missing(dir / "full"));
  // A plain file counts as not empty, which is how a file in place of the target folder comes to
  // be refused.
  EXPECT_FALSE(is_empty_or_missing(dir / "file"));

  struct Case {
    fs::path a, b;
    bool inside;
  };
  // The relation holds in either direction and compares whole path components, so /a/bc is not
  // inside /a/b although the text starts the same. Dots are resolved first: /a/b/../c becomes
  // /a/c, which holds /a/c/d.
  for (const Case& c : std::vector<Case>{{"/a/b", "/a/b/c", true},
                                         {"/a/b/c/", "/a/b", true},
                                         {"/a/b", "/a/bc", false},
                                         {"/a/b/../c", "/a/c/d", true},
                                         {"/x", "/y", false}}) {
    EXPECT_EQ(path_holds_or_inside(c.a, c.b), c.inside) << c.a << " | " << c.b;
  }
}

}  // namespace
}  // namespace tw::core
