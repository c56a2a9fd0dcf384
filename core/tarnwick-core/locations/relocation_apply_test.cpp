#include "core/tarnwick-core/locations/relocation_apply.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/platform/environment.h"
#include "core/platform/secret_store.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/locations/data_paths.h"
#include "core/tarnwick-core/locations/pointer_file.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/testing/child_process.h"
#include "core/testing/file_bytes.h"
#include "core/testing/temp_dir.h"
#include "core/testing/test_clock.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;
using tw::testing::read_file;
using tw::testing::write_file;

// The moment every test's before-move folder is stamped with.
std::chrono::system_clock::time_point apply_fixed_now() {
  return std::chrono::system_clock::from_time_t(1'767'225'600);  // 2026-01-01 00:00:00 UTC
}

// Every file and folder under `root` with its bytes, leaving out paths for which `skip` holds.
std::map<std::string, std::string> apply_tree(const fs::path& root, bool (*skip)(const std::string&) = nullptr) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(root).generic_string();
    if (skip && skip(rel)) continue;
    const fs::file_status st = it->symlink_status(ec);
    out[rel] = fs::is_regular_file(st) ? "file:" + read_file(it->path()) : (fs::is_directory(st) ? "dir" : "other");
  }
  return out;
}

// The database files and the session locks change under SQLite's hands while their rows stay;
// they are compared by their rows instead.
bool apply_is_database_state(const std::string& rel) {
  for (std::string_view name : {"main.sqlite", "locked.sqlite", "vectors.sqlite", "sessions"}) {
    if (rel.starts_with(name)) return true;
  }
  return false;
}

// Every path under `root` whose last name ends in ".moving".
std::vector<std::string> apply_moving_leftovers(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().ends_with(".moving")) out.push_back(it->path().string());
  }
  return out;
}

// The rows of one database file, read on a plain connection; the key for locked.sqlite.
TableCounts apply_counts(const fs::path& file, const LockedKey* key = nullptr) {
  auto conn = open_database_for_move(file, key);
  EXPECT_TRUE(conn) << file << ": " << (conn ? "" : conn.error().message);
  if (!conn) return {};
  auto counts = count_table_rows(*conn);
  EXPECT_TRUE(counts) << file;
  return counts ? *counts : TableCounts{};
}

// A home, a credential store and a pointer file below `root`, so no test reaches the person's
// own. A child process of a kill test builds the same from the root its parent hands it.
class ApplyHome {
 public:
  explicit ApplyHome(fs::path root) : root_(std::move(root)) {
    fs::create_directories(root_ / "home");
    for (auto [name, value] : std::initializer_list<std::pair<const char*, std::optional<std::string>>>{
             {"HOME", (root_ / "home").string()},
             {"XDG_DATA_HOME", (root_ / "xdg").string()},
             {"USERPROFILE", std::nullopt},
             {"APPDATA", std::nullopt},
             {"LOCALAPPDATA", std::nullopt},
             {"TW_DATA_DIR", std::nullopt},
             {"TW_FOLDER", std::nullopt},
             {"TW_LOCATION_FILE", pointer_file().string()},
             {"TW_LOCKED_OFF", std::nullopt},
             {"TW_LOCKED_KEY", std::nullopt},
             {"TW_LOCKED_KEYCHAIN", std::nullopt}}) {
      env_.emplace_back(name, value);
    }
  }
  ~ApplyHome() {
    while (!env_.empty()) env_.pop_back();
  }

  const fs::path& root() const { return root_; }
  fs::path pointer_file() const { return root_ / "home" / ".tarnwick" / "location.json"; }
  fs::path data() const { return root_ / "appdata"; }
  fs::path visible() const { return root_ / "Tarnwick"; }
  fs::path target() const { return root_ / "New"; }
  fs::path new_app() const { return root_ / "home" / ".tarnwick" / "app-data"; }
  platform::SecretStore& store() { return store_; }

  // The folder, the database and the app data all move.
  MoveInput everything_moves() const {
    MoveInput in;
    in.data_folder = data();
    in.app_data_folder = data();
    in.new_app_data_folder = new_app();
    in.visible_folder = visible();
    in.target_folder = target();
    in.pointer_file = pointer_file();
    in.apply = true;
    return in;
  }
  // Only the database moves, into the visible folder's dot-folder.
  MoveInput database_only() const {
    MoveInput in = everything_moves();
    in.new_app_data_folder = data();
    in.target_folder = visible();
    return in;
  }

  // An account as the engine makes it, with its locked file under a key the credential store
  // keeps, a table of known rows, photos, backups and the small files of an app data folder.
  void make_account() {
    ASSERT_TRUE(write_pointer_file(pointer_file(), Pointer::make(visible(), data(), data())));
    {
      auto engine = Engine::open({data(), std::nullopt}, data(), LockedFind{});
      ASSERT_TRUE(engine) << engine.error().text();
      ASSERT_TRUE(engine->locked().ready());
      key_ = engine->locked().ready_state()->key;
    }
    {
      auto conn = Connection::open_read_write((data() / "main.sqlite").string());
      ASSERT_TRUE(conn);
      ASSERT_TRUE(conn->execute_batch("CREATE TABLE probe (n INTEGER); WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL "
                                      "SELECT n + 1 FROM k WHERE n < 10) INSERT INTO probe SELECT n FROM k;"));
    }
    write_file(data() / "Attachments" / "2026" / "03" / "a.jpg", std::string(3000, 'j'));
    write_file(data() / "backups" / "b1.zip", std::string(500, 'b'));
    write_file(data() / "desktop.json", "{}");
    write_file(data() / "move-request.json", R"({"to":"x"})");
    write_file(data() / "move-result.json", R"({"ok":true})");
    write_file(data() / "before-move-20250101-000000" / "main.sqlite", "an older move");
    write_file(visible() / "AGENTS.md", "notes");
    write_file(visible() / "Collections" / "Books" / "Dune.md", "# Dune");
    write_file(visible() / "Attachments" / "2026" / "03" / "a.jpg", std::string(3000, 'j'));
    recount();
    ASSERT_EQ(source_main_.tables.at("probe"), 10u);
  }

  // The three databases of `folder` hold the source's rows, the locked one under its key.
  void expect_source_rows_in(const fs::path& folder) const {
    EXPECT_EQ(apply_counts(folder / "main.sqlite"), source_main_) << folder;
    EXPECT_EQ(apply_counts(folder / "locked.sqlite", &key_), source_locked_) << folder;
    EXPECT_EQ(apply_counts(folder / "vectors.sqlite"), source_vectors_) << folder;
  }

  // An engine opens the databases of `folder` with the app data `app`, its locked items open.
  void expect_engine_opens(const fs::path& folder, const fs::path& app) const {
    auto engine = Engine::open({folder, std::nullopt}, app, LockedFind{});
    ASSERT_TRUE(engine) << engine.error().text();
    EXPECT_TRUE(engine->locked().ready()) << folder;
  }

  void recount() {
    source_main_ = apply_counts(data() / "main.sqlite");
    source_locked_ = apply_counts(data() / "locked.sqlite", &key_);
    source_vectors_ = apply_counts(data() / "vectors.sqlite");
  }

  std::expected<MoveReport, MoveError> move(const MoveInput& in, MoveApplyHooks hooks = {}) {
    if (!hooks.clock) hooks.clock = &move_clock_;
    return plan_relocation(in, store_, relocation_applier(std::move(hooks)));
  }

 private:
  fs::path root_;
  std::deque<platform::ScopedEnvVar> env_;
  tw::testing::TestClock move_clock_{std::chrono::system_clock::to_time_t(apply_fixed_now()) * int64_t{1000}};
  platform::SecretStore store_{root_ / "xdg" / "tarnwick" / "credentials"};
  LockedKey key_{};
  TableCounts source_main_, source_locked_, source_vectors_;
};

class RelocationApply : public ::testing::Test {
 protected:
  tw::testing::TempDir dir_;
  ApplyHome home_{dir_.path()};
};

TEST(RelocationApplyStamp, LocalDateAndTime) {
  platform::ScopedEnvVar tz("TZ", "UTC");
  ::tzset();
  EXPECT_EQ(move_stamp(std::chrono::system_clock::from_time_t(1'772'325'005)), "20260301-003005");
  platform::ScopedEnvVar later("TZ", "Pacific/Kiritimati");  // UTC+14: already the next day
  ::tzset();
  EXPECT_EQ(move_stamp(std::chrono::system_clock::from_time_t(1'772'325'005)), "20260301-143005");
}

// The pointer switches to the new places, which hold the same rows; the old files wait aside,
// the account's own state stays behind, and no key file reaches the folder.
TEST_F(RelocationApply, EverythingMovesAndTheNewPlacesOpen) {
  home_.make_account();
  const MoveInput in = home_.everything_moves();
  auto got = home_.move(in);
  ASSERT_TRUE(got) << got.error().message;

  const fs::path db = home_.target() / ".tarnwick";
  auto pointer = read_pointer_file(home_.pointer_file());
  ASSERT_TRUE(pointer && *pointer);
  EXPECT_EQ((*pointer)->folder, home_.target());
  EXPECT_EQ((*pointer)->database, db);
  EXPECT_EQ((*pointer)->app, home_.new_app());
  home_.expect_source_rows_in(db);
  home_.expect_engine_opens(db, home_.new_app());
  EXPECT_FALSE(fs::exists(db / "locked.key"));
  EXPECT_FALSE(fs::exists(home_.target() / "locked.key"));

  const fs::path aside = home_.new_app() / ("before-move-" + move_stamp(apply_fixed_now()));
  EXPECT_EQ(got->kept_as, aside.string());
  EXPECT_EQ(got->pointer, home_.pointer_file().string());
  for (std::string_view name : {"main.sqlite", "locked.sqlite", "vectors.sqlite", "desktop.json", "move-result.json",
                                "Attachments", "backups"}) {
    EXPECT_TRUE(fs::exists(aside / name)) << name;
  }
  EXPECT_EQ(read_file(home_.new_app() / "before-move-20250101-000000" / "main.sqlite"), "an older move");
  EXPECT_FALSE(fs::exists(aside / "before-move-20250101-000000"));
  EXPECT_EQ(read_file(home_.data() / "move-request.json"), R"({"to":"x"})");
  EXPECT_FALSE(fs::exists(home_.data() / "move-result.json"));
  EXPECT_FALSE(fs::exists(home_.data() / "sessions"));
  EXPECT_FALSE(fs::exists(home_.new_app() / "move-request.json"));
  EXPECT_EQ(read_file(home_.new_app() / "Attachments" / "2026" / "03" / "a.jpg"), std::string(3000, 'j'));
  EXPECT_EQ(read_file(home_.target() / "Collections" / "Books" / "Dune.md"), "# Dune");
  EXPECT_EQ(read_file(home_.visible() / "AGENTS.md"), "notes") << "the old folder stays as it was";
  EXPECT_TRUE(apply_moving_leftovers(home_.root()).empty());

  EXPECT_FALSE(got->dry_run);
  EXPECT_EQ(got->folder_files, 3u);
  EXPECT_EQ(got->photos_linked, 1u);
  std::vector<std::string> files;
  for (const DbFileCheck& f : got->files) files.push_back(f.file);
  EXPECT_EQ(files, (std::vector<std::string>{"main.sqlite", "locked.sqlite", "vectors.sqlite"}));
  ASSERT_EQ(got->app_parts.size(), 3u);
  EXPECT_EQ(got->app_parts[0], (AppPart{"photos", 1, 3000, 1}));
  EXPECT_EQ(got->app_parts[1], (AppPart{"backups", 1, 500, 0}));
  ASSERT_FALSE(got->lines.empty());
  EXPECT_EQ(got->lines.front(), fmt::format("Moved your folder from {} to {}.", home_.visible().string(),
                                            home_.target().string()));
  bool key_line = false;
  for (const std::string& line : got->lines) {
    key_line = key_line || (line.starts_with("Checked the copy: no damage, ") &&
                            line.ends_with(", and locked items open with your key."));
  }
  EXPECT_TRUE(key_line);
  EXPECT_EQ(got->lines.back(), fmt::format("The old files are kept in {} for 30 days.", aside.string()));
}

// Only the database moves: it lands in the folder's dot-folder, the folder's files are not
// copied, and the old database files with their logs go aside in the app data folder.
TEST_F(RelocationApply, DatabaseOnlyGoesIntoTheFolder) {
  home_.make_account();
  auto got = home_.move(home_.database_only());
  ASSERT_TRUE(got) << got.error().message;
  const fs::path db = home_.visible() / ".tarnwick";
  home_.expect_source_rows_in(db);
  home_.expect_engine_opens(db, home_.data());
  EXPECT_EQ(got->folder_files, 0u);
  EXPECT_TRUE(got->app_parts.empty());
  const fs::path aside = home_.data() / ("before-move-" + move_stamp(apply_fixed_now()));
  for (std::string_view name : {"main.sqlite", "locked.sqlite", "vectors.sqlite"}) {
    for (std::string_view suffix : {"", "-wal", "-shm"}) {
      const std::string file = fmt::format("{}{}", name, suffix);
      EXPECT_FALSE(fs::exists(home_.data() / file)) << file << " stayed in the old data folder";
    }
    EXPECT_TRUE(fs::exists(aside / name)) << name;
  }
  EXPECT_FALSE(fs::exists(home_.data() / "sessions"));
  EXPECT_FALSE(fs::exists(db / "locked.key"));
  // The app data stays: its files are not set aside.
  EXPECT_TRUE(fs::exists(home_.data() / "desktop.json"));
  EXPECT_TRUE(fs::exists(home_.data() / "move-result.json"));
  EXPECT_EQ(read_file(home_.visible() / "Attachments" / "2026" / "03" / "a.jpg"), std::string(3000, 'j'));
  EXPECT_EQ(got->photos_linked, 1u) << "the folder's photo now shares the stored copy";
}

// A target on a cloud drive: the databases travel inside the staging folder into the new app
// data folder and never into the target, and photos are copied, not linked.
TEST_F(RelocationApply, ADatabaseOutsideTheFolderStaysOnThisComputer) {
  home_.make_account();
  MoveInput in = home_.everything_moves();
  in.outside_because = "Dropbox";
  auto got = home_.move(in);
  ASSERT_TRUE(got) << got.error().message;
  home_.expect_source_rows_in(home_.new_app());
  EXPECT_FALSE(fs::exists(home_.target() / ".tarnwick" / "main.sqlite"));
  EXPECT_EQ(got->photos_linked, 0u);
  auto pointer = read_pointer_file(home_.pointer_file());
  ASSERT_TRUE(pointer && *pointer);
  EXPECT_EQ((*pointer)->database, home_.new_app());
  EXPECT_EQ((*pointer)->database_outside_because, "Dropbox");
  EXPECT_TRUE(apply_moving_leftovers(home_.root()).empty());
}

// With key files chosen over the credential store, the key file travels with the databases
// (only outside the visible folder: inside it the move is refused before it starts), readable by
// its owner alone, and the old one is set aside rather than left in use.
TEST_F(RelocationApply, AKeyFileTravelsWithTheDatabases) {
  platform::ScopedEnvVar files_first("TW_LOCKED_KEYCHAIN", "0");
  home_.make_account();
  ASSERT_TRUE(fs::exists(home_.data() / "locked.key"));
  const std::string key_text = read_file(home_.data() / "locked.key");
  MoveInput in = home_.everything_moves();
  in.outside_because = "a network drive";
  auto got = home_.move(in);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(read_file(home_.new_app() / "locked.key"), key_text);
  EXPECT_EQ(fs::status(home_.new_app() / "locked.key").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(home_.target() / ".tarnwick" / "locked.key"));
  EXPECT_FALSE(fs::exists(home_.data() / "locked.key"));
  EXPECT_EQ(read_file(fs::path(*got->kept_as) / "locked.key"), key_text);
  home_.expect_engine_opens(home_.new_app(), home_.new_app());
}

// Every failure before the switch takes back what the move made; the pointer and the old
// places stay as they were.
TEST_F(RelocationApply, AFailureBeforeTheSwitchLeavesEverythingAsItWas) {
  struct Case {
    const char* name;
    bool target_exists;
    std::string message_start;
    // Gives a connection the test holds open during the move, when it needs one.
    std::function<std::optional<Connection>(ApplyHome&, MoveInput&)> arrange;
  };
  const std::vector<Case> cases = {
      {"a damaged vectors.sqlite", false, "The copy of vectors.sqlite did not pass its check: ",
       [](ApplyHome& h, MoveInput&) {
         // The header's count of free pages claims pages the file lacks; only a check sees it.
         std::fstream f(h.data() / "vectors.sqlite", std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(36);
         const char three[4] = {0, 0, 0, 3};
         f.write(three, 4);
         return std::nullopt;
       }},
      {"a reader on the log of main.sqlite", false, "Another program is reading ",
       [](ApplyHome& h, MoveInput&) -> std::optional<Connection> {
         auto writer = Connection::open_read_write((h.data() / "main.sqlite").string());
         EXPECT_TRUE(writer && writer->execute_batch("PRAGMA journal_mode = WAL; INSERT INTO probe VALUES (11);"));
         auto reader = Connection::open_read_write((h.data() / "main.sqlite").string());
         EXPECT_TRUE(reader && reader->execute_batch("BEGIN; SELECT count(*) FROM probe;"));
         // A later write the reader's snapshot does not see keeps frames in the log.
         EXPECT_TRUE(writer->execute_batch("INSERT INTO probe VALUES (12);"));
         return std::move(*reader);
       }},
      {"a folder copy into a new target that fails", false, "Could not copy your folder to ",
       [](ApplyHome& h, MoveInput& in) {
         // A path the visible folder can hold but the longer target cannot.
         in.target_folder = h.root() / std::string(200, 'n');
         fs::path deep = h.visible();
         while (deep.string().size() < 3950) deep /= std::string(50, 'd');
         write_file(deep / "x.md", "deep");
         return std::nullopt;
       }},
      {"a folder copy into an empty target that fails", true, "Could not copy your folder to ",
       [](ApplyHome& h, MoveInput& in) {
         in.target_folder = h.root() / std::string(200, 'n');
         fs::create_directories(in.target_folder);
         fs::path deep = h.visible();
         while (deep.string().size() < 3950) deep /= std::string(50, 'd');
         write_file(deep / "x.md", "deep");
         return std::nullopt;
       }},
      {"a pointer file that cannot be written", false, "Could not write ",
       [](ApplyHome& h, MoveInput& in) {
         write_file(h.root() / "blocked", "a file where a folder must be");
         in.pointer_file = h.root() / "blocked" / "location.json";
         return std::nullopt;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tw::testing::TempDir dir;
    ApplyHome home(dir.path());
    home.make_account();
    MoveInput in = home.everything_moves();
    std::optional<Connection> held = c.arrange(home, in);
    const std::string pointer_before = read_file(home.pointer_file());
    const auto visible_before = apply_tree(home.visible());
    const auto data_before = apply_tree(home.data(), apply_is_database_state);

    auto got = home.move(in);
    held.reset();
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message.starts_with(c.message_start)) << got.error().message;
    EXPECT_TRUE(got.error().fix.find("Nothing was changed") != std::string::npos) << got.error().fix;
    EXPECT_EQ(read_file(home.pointer_file()), pointer_before);
    EXPECT_EQ(apply_tree(home.visible()), visible_before);
    EXPECT_EQ(apply_tree(home.data(), apply_is_database_state), data_before);
    EXPECT_TRUE(apply_moving_leftovers(home.root()).empty());
    EXPECT_FALSE(fs::exists(home.new_app()));
    EXPECT_EQ(fs::exists(in.target_folder), c.target_exists);
    if (c.target_exists) {
      EXPECT_TRUE(fs::is_empty(in.target_folder));
    }
    home.expect_engine_opens(home.data(), home.data());
  }
}

// Old files that cannot be moved aside stay where they are and are named; the move succeeds.
TEST_F(RelocationApply, OldFilesThatCannotGoAsideAreNamed) {
  home_.make_account();
  const fs::path aside = home_.data() / ("before-move-" + move_stamp(apply_fixed_now()));
  write_file(aside, "a file where the aside folder would go");
  auto got = home_.move(home_.database_only());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_TRUE(fs::exists(home_.data() / "main.sqlite"));
  home_.expect_source_rows_in(home_.visible() / ".tarnwick");
  ASSERT_GE(got->lines.size(), 2u);
  const std::string& note = got->lines.back();
  EXPECT_TRUE(note.starts_with("These old files could not be moved aside (another program opened them): ")) << note;
  EXPECT_NE(note.find((home_.data() / "main.sqlite").string()), std::string::npos) << note;
  EXPECT_TRUE(note.ends_with(". They are not used any more; you may delete them.")) << note;
}

// ---- a move cut off by kill -9 after each step ----

// Which move the kill test runs, by the name the child is handed.
MoveInput apply_kill_input(const ApplyHome& home, std::string_view shape) {
  return shape == "database" ? home.database_only() : home.everything_moves();
}

// Runs inside a child process: moves the account under the root it is given and kills itself
// right after the step it is given.
TEST(RelocationApplyChild, MovesUntilKilled) {
  const char* spec = std::getenv("TWK_TEST_APPLY_KILL");
  if (spec == nullptr) GTEST_SKIP() << "only runs as the child of the kill test";
  // "<step>:<shape>:<root>"
  const std::string text = spec;
  const size_t a = text.find(':');
  const size_t b = text.find(':', a + 1);
  const int step = std::stoi(text.substr(0, a));
  const std::string shape = text.substr(a + 1, b - a - 1);
  ApplyHome home(text.substr(b + 1));
  MoveApplyHooks hooks;
  hooks.after_step = [step](MoveStep done) {
    if (static_cast<int>(done) == step) ::kill(::getpid(), SIGKILL);
  };
  auto got = home.move(apply_kill_input(home, shape), hooks);
  FAIL() << "the hook should have ended the process: " << (got ? "moved" : got.error().message);
}

// The new move of a person after a kill: a place the cut-off move left filled is refused
// until the person empties it; each refusal is recorded by its message.
std::vector<std::string> apply_move_until_done(ApplyHome& home, const MoveInput& in) {
  std::vector<std::string> refusals;
  for (int tries = 0; tries < 4; ++tries) {
    auto got = home.move(in);
    if (got) return refusals;
    refusals.push_back(got.error().message);
    if (got.error().message == fmt::format("{} is not empty.", in.target_folder.string())) {
      for (const auto& e : fs::directory_iterator(in.target_folder)) fs::remove_all(e.path());
    } else if (got.error().message == fmt::format("{} is not empty.", in.new_app_data_folder.string())) {
      fs::remove_all(in.new_app_data_folder);
    } else if (got.error().message ==
               fmt::format("{} already holds an account's database.", dot_folder_path(in.target_folder).string())) {
      remove_placed_databases(dot_folder_path(in.target_folder));
    } else {
      ADD_FAILURE() << "unexpected refusal: " << got.error().message;
      return refusals;
    }
  }
  ADD_FAILURE() << "the move never went through";
  return refusals;
}

TEST(RelocationApplyKill, AKillAfterAnyStepLeavesOnePlaceInUseWhole) {
  for (std::string_view shape : {"everything", "database"}) {
    for (int step = 1; step <= kMoveStepCount; ++step) {
      SCOPED_TRACE(fmt::format("{} moves, killed after step {}", shape, step));
      tw::testing::TempDir dir;
      ApplyHome home(dir.path());
      home.make_account();
      const MoveInput in = apply_kill_input(home, shape);
      const fs::path db_after = dot_folder_path(in.target_folder);
      const std::string pointer_before = read_file(home.pointer_file());
      const auto visible_before = apply_tree(home.visible(), [](const std::string& rel) {
        return rel.starts_with(".tarnwick");
      });
      const auto data_before = apply_tree(home.data(), apply_is_database_state);

      const pid_t pid = tw::testing::spawn_test_child(
          "twk_core_tests", "RelocationApplyChild.MovesUntilKilled",
          fmt::format("TWK_TEST_APPLY_KILL={}:{}:{}", step, shape, dir.path().string()));
      ASSERT_GT(pid, 0);
      const int status = tw::testing::wait_for_child(pid);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

      if (step < static_cast<int>(MoveStep::WritePointer)) {
        // The old pointer still names the old places, which are whole and open.
        EXPECT_EQ(read_file(home.pointer_file()), pointer_before);
        EXPECT_EQ(apply_tree(home.visible(), [](const std::string& rel) { return rel.starts_with(".tarnwick"); }),
                  visible_before);
        EXPECT_EQ(apply_tree(home.data(), apply_is_database_state), data_before);
        home.expect_source_rows_in(home.data());
        home.expect_engine_opens(home.data(), home.data());
        home.recount();  // an engine's open may note itself in the data

        // A new move clears what the cut-off one left, once the person empties a place it filled.
        const std::vector<std::string> refusals = apply_move_until_done(home, in);
        const bool target_filled = shape == "everything" ? step >= static_cast<int>(MoveStep::CopyFolder)
                                                         : step >= static_cast<int>(MoveStep::PlaceDatabases);
        EXPECT_EQ(!refusals.empty(), target_filled) << (refusals.empty() ? "" : refusals.front());
        EXPECT_TRUE(apply_moving_leftovers(home.root()).empty());
      } else {
        // The switch happened: the new pointer names databases that hold the source's rows.
        auto pointer = read_pointer_file(home.pointer_file());
        ASSERT_TRUE(pointer && *pointer);
        EXPECT_EQ((*pointer)->database, db_after);
        EXPECT_EQ((*pointer)->folder, in.target_folder);
      }
      home.expect_source_rows_in(db_after);
      home.expect_engine_opens(db_after, in.new_app_data_folder);
    }
  }
}

}  // namespace
}  // namespace tw::core
