// twk go-back through the built program, on a real data folder whose backups the test makes
// itself (as the desktop app would) with file times set outright: listing, going back with and
// without --dry-run, undoing the step, the work folders, and the repair of a damaged data file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>

#include "core/json/write.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/storage/data_copy.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/testing/file_bytes.h"
#include "core/testing/temp_dir.h"
#include "core/twk/cli/person_commands_test_support.h"
#include "core/twk/cli/program_run_test_support.h"
#include "core/twk/cli/tool_runner.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;

// A null pointer becomes "<absent>", which is not JSON text, so a test that compares a missing key
// with its expected text fails with a readable message and never dereferences null.
std::string go_back_json_text(const json::Value* v) {
  if (!v) return "<absent>";
  std::string out;
  json::write_value(out, *v);
  return out;
}

// Sets a file's modification time to `ms` since 1970, so that "newest" needs no waiting.
void set_file_time_ms(const fs::path& path, int64_t ms) {
  // The time goes through the system clock first because its zero is 1970, while last_write_time
  // takes a file-clock time whose zero depends on the platform.
  const auto system = std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
  fs::last_write_time(path, std::chrono::file_clock::from_sys(system));
}

// Each test gets a fresh fixture and so its own temporary folder. The tests change and read the
// account through the engine in this process, and run twk on the same data folder through the
// built program, so the two meet only in the files on disk.
class GoBackProcess : public ::testing::Test {
 protected:
  fs::path data() const { return dir_ / "data"; }
  fs::path backups() const { return data() / "backups"; }

  std::map<std::string, std::string> env() const { return isolated_twk_env(dir_.path(), data(), dir_ / "Tarnwick"); }
  ProgramRun twk(const std::vector<std::string>& args) const { return run_twk_program(args, env()); }
  // Runs twk, checks the exit status (0 unless the caller gives another) and parses standard
  // output as JSON. The checks are EXPECT ones because gtest allows ASSERT only in functions that
  // return void; after a failed parse the caller goes on with a default value.
  json::Value twk_json(const std::vector<std::string>& args, int status = 0) const {
    const ProgramRun run = twk(args);
    EXPECT_EQ(run.status, status) << ::testing::PrintToString(args) << "\n" << run.out << run.err;
    auto value = parse_json_text(run.out);
    EXPECT_TRUE(value.has_value()) << run.out << run.err;
    return value ? std::move(*value) : json::Value();
  }
  // The error object of a failed --json run.
  json::Value twk_error(const std::vector<std::string>& args) const {
    // Any status other than 0 will do here; the tests tell failures apart by the error's message
    // and fix.
    const ProgramRun run = twk(args);
    EXPECT_NE(run.status, 0) << run.out;
    auto value = parse_json_text(run.out);
    EXPECT_TRUE(value.has_value()) << run.out << run.err;
    const json::Value* error = value ? value->find("error") : nullptr;
    // Returns a copy, because the pointer leads into the parsed value, which ends with this
    // function.
    return error ? *error : json::Value();
  }

  void apply_as_person(std::initializer_list<std::string_view> texts) { apply_as_person_at(data(), texts); }

  // Books with a number Pages, the entries Dune (412 pages, tagged Fiction) and Emma, a setting.
  void make_account() {
    // The order of the operations matters: the collection comes before the property and entries
    // that name it, and Dune and Pages come before the value that joins them.
    apply_as_person({
        R"({"op":"createCollection","id":"books","name":"Books"})",
        R"({"op":"createProperty","collectionId":"books","id":"pages","name":"Pages","kind":"number"})",
        R"({"op":"createTag","id":"fiction","name":"Fiction"})",
        R"({"op":"createEntry","id":"dune00000000001","collectionId":"books","title":"Dune"})",
        R"({"op":"createEntry","id":"emma00000000001","collectionId":"books","title":"Emma"})",
        R"({"op":"setValue","entryId":"dune00000000001","propertyId":"pages","value":{"num":412}})",
        R"({"op":"setSetting","key":"theme","json":{"version":1,"mode":"light"}})",
        R"({"op":"setSetting","key":"Automations/daily","json":{"version":1,"on":true}})",
    });
  }

  // A backup of the data as it is now, as the app makes them, with the given file time.
  void make_backup(const std::string& name, int64_t at_ms) {
    // The folder does not exist until the first backup is made; a later call finds it there and
    // changes nothing.
    fs::create_directories(backups());
    auto copied = core::copy_main_database(data(), backups() / name);
    // A failed ASSERT leaves only this helper, not the test that called it, so the test would run
    // on without the backup and report further failures.
    ASSERT_TRUE(copied) << copied.error().text();
    // The time is set after the copy, since writing the file would give it the current time again.
    set_file_time_ms(backups() / name, at_ms);
  }

  // Reads the whole account as it is on disk now. Call it again after each twk run: a snapshot
  // taken earlier does not follow later changes.
  core::AccountSnapshot person_snapshot() {
    auto engine = core::Engine::open_at({data(), std::nullopt});
    EXPECT_TRUE(engine) << engine.error().text();
    if (!engine) return {};
    auto snapshot = core::host_snapshot(*engine, core::Actor::user(engine->device_id()));
    // Closed before the result is checked, so the engine is shut on failure too and is not still
    // open here when the test runs twk next.
    engine->close();
    EXPECT_TRUE(snapshot) << snapshot.error().text();
    return snapshot ? std::move(*snapshot) : core::AccountSnapshot{};
  }

  tw::testing::TempDir dir_;
};

// The pointer leads into the snapshot's own list, so it may be kept only while that snapshot
// lives. A deleted entry is still found, with deleted_at set, so a result that is not null does
// not mean the entry is live.
const core::EntryRow* entry_of(const core::AccountSnapshot& s, std::string_view id) {
  for (const core::EntryRow& e : s.entries) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

// The property is fixed to the "pages" that make_account creates. An empty result never equals a
// number, so a missing value fails a comparison with 412 instead of passing as zero.
std::optional<double> pages_of(const core::AccountSnapshot& s, std::string_view entry) {
  for (const core::ValueRow& v : s.values) {
    if (v.entry_id == entry && v.property_id == "pages") return v.num;
  }
  return std::nullopt;
}

// An unknown tag gives empty text, which fails against any expected name.
std::string tag_name_of(const core::AccountSnapshot& s, std::string_view id) {
  for (const core::TagRow& t : s.tags) {
    if (t.id == id) return t.name;
  }
  return {};
}

// Gives the setting as JSON text so that two snapshots can be compared as strings. A missing key
// gives empty text, and two missing settings would therefore compare equal; a test that relies on
// such a comparison should first check that the text holds something.
std::string setting_text_of(const core::AccountSnapshot& s, std::string_view key) {
  for (const core::SettingRow& r : s.settings) {
    if (r.key == key) return go_back_json_text(&r.json);
  }
  return {};
}

// What "changes nothing" means here: every table holds as many rows, and the log has no new line.
std::vector<size_t> row_counts(const core::AccountSnapshot& s) {
  // Only the numbers of rows are compared. A changed title leaves them equal, and so does a
  // deletion that only marks its row, so the tests check the sequence number and some contents
  // beside this.
  return {s.collections.size(), s.properties.size(), s.entries.size(),  s.values.size(),
          s.value_members.size(), s.tags.size(),     s.property_tags.size(), s.documents.size(),
          s.settings.size()};
}

TEST_F(GoBackProcess, ListsNothingWithoutBackupsAndSaysHowToGoBack) {
  make_account();
  // No backups folder exists here, which must read as an empty list and not as an error. The
  // second form also shows that --list wins over --to: the named backup does not exist, and the
  // run still succeeds.
  for (const auto& args : {std::vector<std::string>{"go-back", "--json"},
                           std::vector<std::string>{"go-back", "--list", "--to", "hourly-1.sqlite", "--json"}}) {
    const json::Value out = twk_json(args);
    EXPECT_EQ(go_back_json_text(&out),
              R"({"backups":[],"hint":"twk go-back --to <name> [--collection C] [--dry-run]"})");
  }
}

TEST_F(GoBackProcess, ListsBackupsNewestFirstWithTheirTimeAndSize) {
  make_account();
  make_backup("hourly-a.sqlite", 1'700'000'000'000);
  // This has the same time as hourly-a, so the order must be settled by name, the later name
  // first: hourly-b stands before hourly-a.
  make_backup("hourly-b.sqlite", 1'700'000'000'000);
  make_backup("daily-1.sqlite", 1'700'000'600'000);
  // Nothing stands between the dash and the ending, and the name still counts as a backup; its
  // older time puts it last.
  make_backup("hourly-.sqlite", 1'600'000'000'000);
  // Each name breaks the pattern in one way: no dash, another kind, a further ending, capitals in
  // the ending. They get the newest time of all, so one taken by mistake would push daily-1 from
  // first place.
  for (const char* not_a_backup : {"daily.sqlite", "weekly-1.sqlite", "daily-1.sqlite.bak", "daily-1.SQLITE"}) {
    make_backup(not_a_backup, 1'700'000'900'000);
  }
  const json::Value out = twk_json({"go-back", "--json"});
  const json::Value* rows = out.find("backups");
  ASSERT_TRUE(rows && rows->is_array()) << go_back_json_text(&out);
  std::vector<std::string> names;
  for (const json::Value& row : rows->as_array()) names.push_back(row.find("name")->as_string());
  EXPECT_EQ(names,
            (std::vector<std::string>{"daily-1.sqlite", "hourly-b.sqlite", "hourly-a.sqlite", "hourly-.sqlite"}));
  const json::Value& first = rows->as_array()[0];
  EXPECT_EQ(go_back_json_text(first.find("kind")), R"("daily")");
  EXPECT_EQ(go_back_json_text(first.find("at")), "1700000600000");
  EXPECT_EQ(go_back_json_text(first.find("bytes")), std::to_string(fs::file_size(backups() / "daily-1.sqlite")));
}

// A backup entry that cannot be read (here a link whose file is gone) is left out with a word on
// why, and the other backups are listed all the same, in both forms of the listing.
TEST_F(GoBackProcess, ABackupThatCannotBeReadIsSkippedWithItsReasonAndTheRestAreListed) {
  make_account();
  make_backup("hourly-a.sqlite", 1'700'000'000'000);
  // The link's name fits the pattern, but following it fails because gone.sqlite was never made.
  // make_backup must come first, since it creates the folder that holds the link.
  fs::create_symlink(backups() / "gone.sqlite", backups() / "hourly-b.sqlite");
  make_backup("hourly-c.sqlite", 1'600'000'000'000);
  const json::Value out = twk_json({"go-back", "--list", "--json"});
  const json::Value* rows = out.find("backups");
  ASSERT_TRUE(rows && rows->is_array()) << go_back_json_text(&out);
  std::vector<std::string> names;
  for (const json::Value& row : rows->as_array()) names.push_back(row.find("name")->as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"hourly-a.sqlite", "hourly-c.sqlite"}));
  EXPECT_EQ(go_back_json_text(out.find("skipped")), R"(["hourly-b.sqlite: No such file or directory"])");

  // The plain listing also ends with status 0: a skipped backup is reported in the output and does
  // not make the run fail.
  const ProgramRun text = twk({"go-back"});
  EXPECT_EQ(text.status, 0) << text.out << text.err;
  EXPECT_NE(text.out.find("hourly-c.sqlite"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("hourly-b.sqlite: No such file or directory"), std::string::npos) << text.out;
}

TEST_F(GoBackProcess, RefusesNamesThatAreNoListedBackup) {
  make_account();
  make_backup("hourly-1.sqlite", 1'700'000'000'000);
  make_backup("hourly-x.txt", 1'700'000'000'000);
  // The content is a sound database, so only the space in the name can be the cause of the
  // refusal.
  fs::copy_file(backups() / "hourly-1.sqlite", backups() / "hourly-a b.sqlite");
  // The four cases are a path that leads out of the folder, a wrong ending, a space, and a
  // well-formed name with no file behind it. All get the same answer, so --to accepts just what
  // the listing would show.
  for (const std::string name : {"../x", "hourly-x.txt", "hourly-a b.sqlite", "hourly-2.sqlite"}) {
    const json::Value error = twk_error({"go-back", "--to", name, "--json"});
    EXPECT_EQ(go_back_json_text(error.find("message")),
              "\"There is no backup called " + name + ". `twk go-back --list` lists them.\"");
    EXPECT_EQ(go_back_json_text(error.find("fix")), R"("`twk go-back --list` lists the backups.")");
  }
}

TEST_F(GoBackProcess, GoesBackAsOneUndoableStepThatOnlyAddsAndChanges) {
  make_account();
  const std::string light = setting_text_of(person_snapshot(), "theme");
  make_backup("hourly-1.sqlite", 1'700'000'000'000);
  // These edits touch each kind of thing the go-back must handle: a title, a number, a tag and a
  // setting to turn back, a deleted entry to revive, a new entry to keep, and an automation to
  // leave alone.
  apply_as_person({
      R"({"op":"updateEntry","id":"dune00000000001","title":"Dune Messiah"})",
      R"({"op":"deleteEntry","id":"emma00000000001"})",
      R"({"op":"createEntry","id":"newbook00000001","collectionId":"books","title":"New"})",
      R"({"op":"setValue","entryId":"dune00000000001","propertyId":"pages","value":{"num":500}})",
      R"({"op":"updateTag","id":"fiction","name":"SF"})",
      R"({"op":"setSetting","key":"theme","json":{"version":1,"mode":"dark"}})",
      R"({"op":"setSetting","key":"Automations/daily","json":{"version":1,"on":false}})",
  });
  const core::AccountSnapshot edited = person_snapshot();
  const std::string dark = setting_text_of(edited, "theme");
  const std::string automation_off = setting_text_of(edited, "Automations/daily");
  // Makes sure that the setting was found and is off. Otherwise the later comparison could pass on
  // two empty texts.
  ASSERT_NE(automation_off.find("false"), std::string::npos) << automation_off;

  const json::Value dry = twk_json({"go-back", "--to", "hourly-1.sqlite", "--dry-run", "--json"});
  // Emma is the one entry back. Dune counts once although both its title and its pages differ. The
  // one setting is the theme: Automations/daily differs from the backup too but is not counted.
  EXPECT_EQ(go_back_json_text(&dry),
            R"({"at":1700000000000,"backup":"hourly-1.sqlite","counts":{"collections":0,"entriesBack":1,)"
            R"("entriesChanged":1,"properties":0,"settings":1,"tags":1},"dryRun":true})");
  const core::AccountSnapshot after_dry = person_snapshot();
  EXPECT_EQ(row_counts(after_dry), row_counts(edited));
  // Equal row counts would not show an edited title, so the unchanged sequence number is what
  // proves that the dry run wrote no change.
  EXPECT_EQ(after_dry.seq, edited.seq);
  EXPECT_EQ(entry_of(after_dry, "dune00000000001")->title, "Dune Messiah");

  const json::Value real = twk_json({"go-back", "--to", "hourly-1.sqlite", "--json"});
  const json::Value* group = real.find("group");
  ASSERT_TRUE(group && group->is_string()) << go_back_json_text(&real);
  // The printed undo command must carry the same group id, so that a person can run it as it
  // stands.
  EXPECT_EQ(go_back_json_text(real.find("undo")), "\"twk undo " + group->as_string() + "\"");
  EXPECT_EQ(go_back_json_text(real.find("dryRun")), "false");
  const core::AccountSnapshot back = person_snapshot();
  EXPECT_EQ(entry_of(back, "dune00000000001")->title, "Dune");
  ASSERT_NE(entry_of(back, "emma00000000001"), nullptr);
  EXPECT_FALSE(entry_of(back, "emma00000000001")->deleted_at.has_value());
  ASSERT_NE(entry_of(back, "newbook00000001"), nullptr);  // made since the backup: kept
  EXPECT_FALSE(entry_of(back, "newbook00000001")->deleted_at.has_value());
  EXPECT_EQ(pages_of(back, "dune00000000001"), 412);
  EXPECT_EQ(tag_name_of(back, "fiction"), "Fiction");
  EXPECT_EQ(setting_text_of(back, "theme"), light);
  EXPECT_EQ(setting_text_of(back, "Automations/daily"), automation_off);  // never from the command line

  // Nothing is left to bring back: success without a group.
  const json::Value again = twk_json({"go-back", "--to", "hourly-1.sqlite", "--json"});
  // The entry made since the backup and the automation still differ from it, yet they count as
  // nothing to do, because a go-back neither removes entries nor touches automations.
  EXPECT_EQ(again.find("group"), nullptr) << go_back_json_text(&again);
  EXPECT_EQ(again.find("undo"), nullptr) << go_back_json_text(&again);

  const ProgramRun undo = twk({"undo", group->as_string(), "--json"});
  EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
  const core::AccountSnapshot undone = person_snapshot();
  EXPECT_EQ(entry_of(undone, "dune00000000001")->title, "Dune Messiah");
  // The undo marks Emma as deleted again; her row stays, which is why the row counts below equal
  // those from before the undo.
  EXPECT_TRUE(entry_of(undone, "emma00000000001")->deleted_at.has_value());
  EXPECT_EQ(pages_of(undone, "dune00000000001"), 500);
  EXPECT_EQ(tag_name_of(undone, "fiction"), "SF");
  EXPECT_EQ(setting_text_of(undone, "theme"), dark);
  EXPECT_EQ(row_counts(undone), row_counts(back));

}

TEST_F(GoBackProcess, OneCollectionPicksByNameAndRefusesOneMadeAfterTheBackup) {
  make_account();
  make_backup("hourly-1.sqlite", 1'700'000'000'000);
  apply_as_person({
      R"({"op":"updateEntry","id":"dune00000000001","title":"Dune Messiah"})",
      R"({"op":"setSetting","key":"theme","json":{"version":1,"mode":"dark"}})",
      R"({"op":"createCollection","id":"films","name":"Films"})",
  });
  const std::string dark = setting_text_of(person_snapshot(), "theme");
  // The spaces around the argument are ignored, and the answer gives the collection's id, not its
  // name "Books".
  const json::Value one = twk_json({"go-back", "--to", "hourly-1.sqlite", "--collection", "  books ", "--json"});
  EXPECT_EQ(go_back_json_text(one.find("collection")), R"("books")");
  // The theme differs from the backup as well, but with --collection no settings are brought back,
  // so the count is 0 and the dark theme stays.
  EXPECT_EQ(go_back_json_text(one.find("counts")),
            R"({"collections":0,"entriesBack":0,"entriesChanged":1,"properties":0,"settings":0,"tags":0})");
  const core::AccountSnapshot after = person_snapshot();
  EXPECT_EQ(entry_of(after, "dune00000000001")->title, "Dune");
  EXPECT_EQ(setting_text_of(after, "theme"), dark);

  // Films exists now but not in the backup, while Music below exists in neither. The two cases
  // need different messages, since only the first is helped by picking another backup.
  const json::Value later = twk_error({"go-back", "--to", "hourly-1.sqlite", "--collection", "Films", "--json"});
  EXPECT_EQ(go_back_json_text(later.find("message")),
            R"("This collection is not in that backup: it was made later. Pick a later backup.")");
  const json::Value none = twk_error({"go-back", "--to", "hourly-1.sqlite", "--collection", "Music", "--json"});
  EXPECT_EQ(go_back_json_text(none.find("message")), R"("There is no collection \"Music\".")");
  EXPECT_EQ(go_back_json_text(none.find("fix")), R"("`twk collections` lists them; pass its name or id.")");
}

TEST_F(GoBackProcess, WorkFoldersOfEarlierRunsAreGoneAfterTheNextGoBackWhateverItsOutcome) {
  make_account();
  fs::create_directories(backups());
  // The name is a valid one but the content is no database, so the run gets past the name check
  // and then fails. The cleaning up must happen on this path as well.
  std::ofstream(backups() / "hourly-bad.sqlite", std::ios::binary) << std::string(8192, 'x');
  fs::create_directories(data() / "goback-tmp-left" / "inner");
  std::ofstream(data() / "goback-tmp-left" / "inner" / "main.sqlite") << "old";
  // This name lacks the final dash of the "goback-tmp-" prefix, so it is not a work folder and
  // must survive.
  fs::create_directories(data() / "goback-tmp");
  const json::Value error = twk_error({"go-back", "--to", "hourly-bad.sqlite", "--json"});
  EXPECT_EQ(go_back_json_text(error.find("fix")), R"("`twk go-back --list` lists the backups.")");
  EXPECT_FALSE(fs::exists(data() / "goback-tmp-left"));
  EXPECT_TRUE(fs::exists(data() / "goback-tmp"));
  for (const fs::directory_entry& e : fs::directory_iterator(data())) {
    // rfind with position 0 looks only at the start of the name and gives 0 when the prefix is
    // there. The folder "goback-tmp" gives npos and passes.
    EXPECT_NE(e.path().filename().string().rfind("goback-tmp-", 0), 0u) << e.path();
  }
}

// Makes the data file unreadable as a database: its first page overwritten.
void overwrite_first_page(const fs::path& file) {
  // Opening for both reading and writing keeps the rest of the file; output mode alone would empty
  // it. The file must already exist. SQLite keeps its header at the start of the first page, so
  // this is enough to make the file unreadable as a database.
  std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
  const std::string junk(4096, '\xAB');
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

TEST_F(GoBackProcess, RepairPutsTheNewestSoundBackupInPlaceAndKeepsTheDamagedFile) {
  make_account();
  make_backup("hourly-old.sqlite", 1'700'000'000'000);
  fs::create_directories(backups());
  std::ofstream(backups() / "hourly-new.sqlite", std::ios::binary) << std::string(8192, 'x');
  // The unsound backup is made the newest, so the repair has to check it, pass over it and take
  // the older one.
  set_file_time_ms(backups() / "hourly-new.sqlite", 1'700'000'900'000);
  overwrite_first_page(data() / "main.sqlite");
  // A log stands beside the damaged file. It must move away with that file, because SQLite would
  // otherwise find it next to the restored database, to which it does not belong.
  std::ofstream(data() / "main.sqlite-wal", std::ios::binary) << "the damaged file's log";

  // The run names the unsound backup and asks for a dry run, yet the repair picks hourly-old by
  // itself and really replaces the file, as the checks below show.
  const json::Value out = twk_json({"go-back", "--repair", "--to", "hourly-new.sqlite", "--dry-run", "--json"});
  EXPECT_EQ(go_back_json_text(out.find("backup")), R"("hourly-old.sqlite")");
  EXPECT_EQ(go_back_json_text(out.find("at")), "1700000000000");
  const json::Value* kept = out.find("keptAs");
  ASSERT_TRUE(kept && kept->is_string()) << go_back_json_text(&out);
  const fs::path kept_path = kept->as_string();
  EXPECT_EQ(kept_path.parent_path(), data());
  EXPECT_TRUE(std::regex_match(kept_path.filename().string(), std::regex(R"(main\.broken-\d{8}-\d{6}\.sqlite)")))
      << kept_path;
  // The junk at the start shows that the kept file is the damaged one, and its log follows under
  // the new name with "-wal" added, so SQLite would still pair the two.
  EXPECT_EQ(tw::testing::read_file(kept_path).substr(0, 4096), std::string(4096, '\xAB'));
  EXPECT_EQ(tw::testing::read_file(kept_path.string() + "-wal"), "the damaged file's log");
  EXPECT_FALSE(fs::exists(data() / "main.sqlite-wal"));
  EXPECT_NE(entry_of(person_snapshot(), "dune00000000001"), nullptr);  // the backup's data is back

  // The account opens again, so there is nothing left to repair; --to and --dry-run change nothing.
  const std::string repaired = tw::testing::read_file(data() / "main.sqlite");
  for (const auto& args : {std::vector<std::string>{"go-back", "--repair", "--json"},
                           std::vector<std::string>{"go-back", "--repair", "--to", "hourly-old.sqlite", "--json"}}) {
    const json::Value fine = twk_error(args);
    EXPECT_EQ(go_back_json_text(fine.find("message")), R"("The data file is fine, so there is nothing to repair.")");
    EXPECT_EQ(go_back_json_text(fine.find("fix")), R"("To undo changes, use twk go-back --to <backup>.")");
  }
  EXPECT_EQ(tw::testing::read_file(data() / "main.sqlite"), repaired);
}

TEST_F(GoBackProcess, RepairWithoutASoundBackupMovesNothing) {
  make_account();
  fs::create_directories(backups());
  std::ofstream(backups() / "hourly-new.sqlite", std::ios::binary) << std::string(8192, 'x');
  overwrite_first_page(data() / "main.sqlite");
  // The damaged bytes are remembered so that the test can show the file was neither moved nor
  // rewritten when no backup passes its check.
  const std::string damaged = tw::testing::read_file(data() / "main.sqlite");
  const json::Value error = twk_error({"go-back", "--repair", "--json"});
  EXPECT_EQ(go_back_json_text(error.find("message")),
            R"("There is no backup that passes its check. Restore from your folder instead (Settings → Folder).")");
  EXPECT_EQ(go_back_json_text(error.find("fix")), R"("Close every Tarnwick window and twk first.")");
  EXPECT_EQ(tw::testing::read_file(data() / "main.sqlite"), damaged);
  for (const fs::directory_entry& e : fs::directory_iterator(data())) {
    // npos means that the name does not start with the prefix, so no kept copy was made under
    // another name either.
    EXPECT_EQ(e.path().filename().string().rfind("main.broken-", 0), std::string::npos) << e.path();
  }
}

TEST_F(GoBackProcess, RepairOnAComputerWithoutAnAccountSaysSoAndMakesNothing) {
  std::map<std::string, std::string> first_start = env();
  first_start["TW_DATA_DIR"] = "";
  first_start["TW_FOLDER"] = "";
  // Names a file in a folder that the test never makes, so there is no location file to read.
  // make_account is not called either, so no database exists.
  first_start["TW_LOCATION_FILE"] = (dir_ / "nowhere" / "location.json").string();
  const ProgramRun run = run_twk_program({"go-back", "--repair", "--json"}, first_start);
  EXPECT_NE(run.status, 0);
  auto out = parse_json_text(run.out);
  ASSERT_TRUE(out) << run.out << run.err;
  const json::Value* error = out->find("error");
  ASSERT_NE(error, nullptr) << run.out;
  // Only the beginning is compared, because the rest of the message after "(database " is not
  // fixed by this test.
  EXPECT_EQ(error->find("message")->as_string().rfind("There is no account to repair (database ", 0), 0u) << run.out;
  EXPECT_EQ(go_back_json_text(error->find("fix")), R"("Run `twk data where`.")");
  // The count covers the whole temporary folder, so a repair that created an empty database or a
  // location file on its way to failing would be noticed.
  EXPECT_EQ(tw::testing::count_regular_files(dir_.path()), 0u);
}

// A file that opens as a database but that the engine refuses for another reason is not damage:
// a newer file stays in place with its data, and the engine's own error is given.
TEST_F(GoBackProcess, RepairLeavesAFileTheEngineRefusesForAnotherReason) {
  make_account();
  // A sound backup is at hand, so if the file stays in place it is because of the kind of refusal
  // and not for want of a replacement.
  make_backup("hourly-old.sqlite", 1'700'000'000'000);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((data() / "main.sqlite").c_str(), &db), SQLITE_OK);
  // SQLite stores user_version in the file's header for the application and gives it no meaning
  // itself, so the file remains a readable database that only the engine turns down.
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 9999", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  // Read after the close, since with a write-ahead log the change may reach the main file only
  // then.
  const std::string newer = tw::testing::read_file(data() / "main.sqlite");
  // An ordinary command is run first to get the engine's own error. The repair must give the same
  // error object in full, not one with its own message or fix.
  const json::Value opened = twk_error({"status", "--json"});
  const json::Value error = twk_error({"go-back", "--repair", "--json"});
  EXPECT_EQ(go_back_json_text(&error), go_back_json_text(&opened));
  EXPECT_EQ(tw::testing::read_file(data() / "main.sqlite"), newer);
  for (const fs::directory_entry& e : fs::directory_iterator(data())) {
    EXPECT_EQ(e.path().filename().string().rfind("main.broken-", 0), std::string::npos) << e.path();
  }
}

}  // namespace
}  // namespace tw::cli
