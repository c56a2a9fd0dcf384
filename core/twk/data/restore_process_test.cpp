// twk restore through the built program: an account A whose data folder is its visible folder's
// .tarnwick, kept in step by `twk sync --wait`, its folder copied and edited, then restored into
// another, empty account B; and the folders a restore refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "core/json/write.h"
#include "core/platform/bytes.h"
#include "core/tarnwick-core/attachments/add_attachment.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/e2e/recovery_file.h"
#include "core/tarnwick-core/e2e/restored_locked_test_support.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/storage/main_database.h"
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

std::string restore_test_text(const json::Value* v) {
  if (!v) return "<absent>";
  std::string out;
  json::write_value(out, *v);
  return out;
}

std::string restore_test_text(const json::Value& v) { return restore_test_text(&v); }

// The names in `folder` that start with the restore's staging prefix.
std::vector<std::string> staging_folders_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("restore-tmp-")) names.push_back(name);
  }
  return names;
}

// One account: its data folder and its visible folder, as twk finds them through the environment.
struct RestoreTestAccount {
  fs::path home;
  fs::path data;
  fs::path folder;

  std::map<std::string, std::string> env() const { return isolated_twk_env(home, data, folder); }
  ProgramRun twk(const std::vector<std::string>& args, const std::string& input = {}) const {
    return run_twk_program(args, env(), input);
  }
  json::Value twk_json(const std::vector<std::string>& args) const {
    const ProgramRun run = twk(args);
    EXPECT_EQ(run.status, 0) << ::testing::PrintToString(args) << "\n" << run.out << run.err;
    auto value = parse_json_text(run.out);
    EXPECT_TRUE(value.has_value()) << ::testing::PrintToString(args) << "\n" << run.out << run.err;
    return value ? std::move(*value) : json::Value();
  }
  // The error object of a failed --json run.
  json::Value twk_error(const std::vector<std::string>& args) const {
    const ProgramRun run = twk(args);
    EXPECT_NE(run.status, 0) << run.out;
    auto value = parse_json_text(run.out);
    EXPECT_TRUE(value.has_value()) << run.out << run.err;
    const json::Value* error = value ? value->find("error") : nullptr;
    return error ? *error : json::Value();
  }

  Result<core::Engine> open() const { return core::Engine::open_at({data, std::nullopt}); }

  void apply_as_person(std::initializer_list<std::string_view> texts) const { apply_as_person_at(data, texts); }

  core::AccountSnapshot person_snapshot() const {
    auto engine = open();
    EXPECT_TRUE(engine) << engine.error().text();
    if (!engine) return {};
    auto snapshot = core::host_snapshot(*engine, core::Actor::user(engine->device_id()));
    engine->close();
    EXPECT_TRUE(snapshot) << snapshot.error().text();
    return snapshot ? std::move(*snapshot) : core::AccountSnapshot{};
  }
};

constexpr std::string_view kCoverBytes = "not really a picture, but bytes of a cover";

class RestoreProcess : public ::testing::Test {
 protected:
  // A keeps its data inside its visible folder, as a folder that travels with its database does.
  RestoreTestAccount a() const { return {dir_ / "a", dir_ / "a" / "Tarnwick" / ".tarnwick", dir_ / "a" / "Tarnwick"}; }
  RestoreTestAccount b() const { return {dir_ / "b", dir_ / "b" / "data", dir_ / "b" / "Tarnwick"}; }
  fs::path copy() const { return dir_ / "copy of Tarnwick"; }

  // Books (Pages, a Page document, a Genre tag list and a Cover), Dune with all of them, Emma,
  // a hidden entry, Films, a setting and a protected one; its folder written by `twk sync --wait`.
  void make_account_a() {
    a().apply_as_person({
        R"({"op":"createCollection","id":"books","name":"Books"})",
        R"({"op":"createProperty","collectionId":"books","id":"pages","name":"Pages","kind":"number"})",
        R"({"op":"createProperty","collectionId":"books","id":"page","name":"Page","kind":"document"})",
        R"({"op":"createProperty","collectionId":"books","id":"genre","name":"Genre","kind":"tags"})",
        R"({"op":"createProperty","collectionId":"books","id":"cover","name":"Cover","kind":"media"})",
        R"({"op":"createCollection","id":"films","name":"Films"})",
        R"({"op":"createTag","id":"fiction","name":"Fiction"})",
        R"({"op":"createEntry","id":"0195f0a0-0000-7000-8000-00000000d001","collectionId":"books","title":"Dune"})",
        R"({"op":"createEntry","id":"0195f0a0-0000-7000-8000-00000000e001","collectionId":"books","title":"Emma"})",
        R"({"op":"createEntry","id":"0195f0a0-0000-7000-8000-00000000a001","collectionId":"films","title":"Alien"})",
        R"({"op":"setValue","entryId":"0195f0a0-0000-7000-8000-00000000d001","propertyId":"pages","value":{"num":412}})",
        R"({"op":"addMember","entryId":"0195f0a0-0000-7000-8000-00000000d001","propertyId":"genre","kind":"tag","memberId":"fiction"})",
        R"({"op":"editDocument","entryId":"0195f0a0-0000-7000-8000-00000000d001","propertyId":"page","edit":{"type":"replaceMarkdown","markdown":"A desert planet."}})",
        R"({"op":"editDocument","entryId":"0195f0a0-0000-7000-8000-00000000e001","propertyId":"page","edit":{"type":"replaceMarkdown","markdown":"Highbury."}})",
        R"({"op":"setSetting","key":"theme","json":{"version":1,"mode":"light"}})",
        R"({"op":"setSetting","key":"Security/lock","json":{"version":1,"after":5}})",
        R"({"op":"createEntry","id":"0195f0a0-0000-7000-8000-00000000b001","collectionId":"books","title":"Secret Almanac"})",
    });
    a().apply_as_person({R"({"op":"updateEntry","id":"0195f0a0-0000-7000-8000-00000000b001","hidden":true})"});
    auto engine = a().open();
    ASSERT_TRUE(engine) << engine.error().text();
    const std::span<const uint8_t> bytes = platform::as_bytes(kCoverBytes);
    auto added = core::host_add_attachment(*engine, core::Actor::user(engine->device_id()), "cover.png", bytes,
                                           [](const std::string& id) {
                                             std::vector<core::Command> then;
                                             auto member = core::command_from_text(
                                                 R"({"op":"addMember","entryId":"0195f0a0-0000-7000-8000-00000000d001","propertyId":"cover","kind":"file","memberId":")" +
                                                 id + R"("})");
                                             if (member) then.push_back(std::move(*member));
                                             return then;
                                           });
    ASSERT_TRUE(added) << added.error().text();
    cover_path_ = added->row.path;
    engine->close();
    a().twk_json({"sync", "--wait", "--json"});
    ASSERT_TRUE(fs::is_regular_file(a().folder / "Attachments" / cover_path_)) << cover_path_;
  }

  // The folder of A copied as a person would copy it to another computer.
  void copy_folder_of_a() {
    std::error_code ec;
    fs::copy(a().folder, copy(), fs::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
  }

  // An empty account B: its data folder opened once.
  void make_account_b() {
    auto engine = b().open();
    ASSERT_TRUE(engine) << engine.error().text();
    engine->close();
  }

  json::Value restore_json(const std::vector<std::string>& extra) const {
    std::vector<std::string> args{"--json", "restore", copy().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return b().twk_json(args);
  }

  std::string cover_path_;
  tw::testing::TempDir dir_;
};

// What "unchanged" means here: every table holds as many rows.
std::vector<size_t> restore_row_counts(const core::AccountSnapshot& s) {
  return {s.collections.size(), s.properties.size(),    s.entries.size(),   s.values.size(),
          s.value_members.size(), s.tags.size(),        s.documents.size(), s.settings.size(),
          s.attachments.size()};
}

// What the command line shows of an account: its collections, each one's shape and entries,
// and each entry read whole.
std::map<std::string, std::string> shown_by_the_command_line(const RestoreTestAccount& account) {
  std::map<std::string, std::string> shown;
  shown["collections"] = restore_test_text(account.twk_json({"--json", "collections"}));
  for (const char* collection : {"Books", "Films"}) {
    shown[std::string("describe ") + collection] =
        restore_test_text(account.twk_json({"--json", "describe", collection}));
    shown[std::string("entries ") + collection] =
        restore_test_text(account.twk_json({"--json", "entries", collection}));
  }
  for (const char* entry : {"Dune", "Emma", "Alien"}) {
    json::Value read = account.twk_json({"--json", "read", entry});
    read.erase("created");
    read.erase("updated");
    shown[std::string("read ") + entry] = restore_test_text(read);
  }
  return shown;
}

TEST_F(RestoreProcess, FoldersThatCannotBeRestoredAreRefusedWithTheFix) {
  make_account_b();
  const fs::path empty = dir_ / "empty";
  fs::create_directories(empty);
  const fs::path newer = dir_ / "newer";
  testing::write_file(newer / ".tarnwick" / "manifest.json", R"({"version":2,"files":{}})");
  struct Case {
    fs::path folder;
    std::string message;
  };
  for (const Case& c : {
           Case{empty, empty.string() +
                           " is not a Tarnwick folder: it has no .tarnwick/ database or manifest, no Collections/ with "
                           "_collection.json files and no tarnwick.sqlite. Pick the folder that holds Collections/ and "
                           "AGENTS.md."},
           Case{newer, "This folder was written by a newer Tarnwick (folder version 2; this app reads up to 1). Update "
                       "the app, then restore again."},
       }) {
    const json::Value error = b().twk_error({"--json", "restore", c.folder.string()});
    EXPECT_EQ(restore_test_text(error.find("code")), R"("invalid")") << c.folder;
    EXPECT_EQ(restore_test_text(error.find("message")), restore_test_text(json::Value(c.message)));
    EXPECT_EQ(restore_test_text(error.find("fix")), R"("Check the folder path; run with --dry-run first.")");
  }

  // The same refusal as text on standard error, and nothing on standard output.
  const ProgramRun text = b().twk({"restore", empty.string()});
  EXPECT_NE(text.status, 0);
  EXPECT_EQ(text.out, "");
  EXPECT_NE(text.err.find("is not a Tarnwick folder"), std::string::npos) << text.err;
  EXPECT_NE(text.err.find("Fix: Check the folder path; run with --dry-run first."), std::string::npos) << text.err;
  EXPECT_TRUE(staging_folders_in(b().data).empty());
}

TEST_F(RestoreProcess, TheFolderOfTheOpenAccountIsNotRestoredIntoItself) {
  make_account_a();
  const json::Value error = a().twk_error({"--json", "restore", a().folder.string()});
  EXPECT_EQ(restore_test_text(error.find("message")),
            R"("This folder holds the account that is open now, so there is nothing to restore from it.")");
  EXPECT_EQ(restore_test_text(error.find("fix")), R"("Check the folder path; run with --dry-run first.")");
}

TEST_F(RestoreProcess, ASecretThatCannotBeReadIsRefusedBeforeAnythingChanges) {
  make_account_a();
  copy_folder_of_a();
  make_account_b();
  const std::vector<size_t> before = restore_row_counts(b().person_snapshot());
  const std::string missing = (dir_ / "no words.txt").string();
  struct Case {
    std::vector<std::string> flags;
    std::string message;
  };
  for (const Case& c : {
           Case{{"--words-file", missing}, "\"twk could not read " + missing + ": No such file or directory.\""},
           Case{{"--words-file", "-", "--password-stdin"}, R"("Give the words or the password, not both.")"},
           // Standard input is a pipe here, so there is no terminal to ask on.
           Case{{"--unlock"}, R"("twk needs a terminal to ask for the words or the password.")"},
           Case{{"--dry-run", "--unlock"}, R"("twk needs a terminal to ask for the words or the password.")"},
       }) {
    std::vector<std::string> args{"--json", "restore", copy().string()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const json::Value error = b().twk_error(args);
    EXPECT_EQ(restore_test_text(error.find("code")), R"("refused")") << ::testing::PrintToString(c.flags);
    EXPECT_EQ(restore_test_text(error.find("message")), c.message) << ::testing::PrintToString(c.flags);
  }
  EXPECT_EQ(restore_row_counts(b().person_snapshot()), before);
  EXPECT_TRUE(staging_folders_in(b().data).empty());
}

TEST_F(RestoreProcess, TheRecoveryWordsOpenTheLockedCollectionsOfAFolderFromAnotherComputer) {
  make_account_a();
  a().apply_as_person({R"({"op":"createCollection","id":"diary","name":"Diary","ai":"none"})",
                       R"({"op":"createEntry","id":"0195f0a0-0000-7000-8000-00000000c001","collectionId":"diary","title":"A day"})"});
  // A's account uses end-to-end keys: its locked key is kept sealed under the root key in the
  // recovery file beside its database.
  auto engine = a().open();
  ASSERT_TRUE(engine) << engine.error().text();
  ASSERT_TRUE(engine->locked().ready());
  const core::LockedKey locked_key = engine->locked().ready_state()->key;
  auto key_id = engine->read([](core::Connection& conn) { return core::meta_get(conn, "locked_key_id"); });
  ASSERT_TRUE(key_id && *key_id);
  engine->close();
  const core::RootKey root = core::restored_test::restored_test_root(21);
  const core::LockedCopy sealed_copy = core::restored_test::restored_test_copy(
      root, core::restored_test::restored_root_hex(root), **key_id, locked_key);
  const std::string recovery =
      core::recovery_file_text(core::restored_test::restored_test_record(root, false), std::vector{sealed_copy});

  copy_folder_of_a();
  // On the other computer only the copy of the folder is there, not A's locked key.
  fs::remove(copy() / ".tarnwick" / "locked.key");
  testing::write_file(copy() / ".tarnwick" / std::string(core::kRecoveryFileName), recovery);
  make_account_b();
  const std::string cannot_read = "Locked collections cannot be read here: ";
  auto notes_of = [](const json::Value& report) { return restore_test_text(report.find("notes")); };

  const json::Value without = restore_json({"--dry-run"});
  EXPECT_EQ(restore_test_text(without.find("lockedKey")), "false");
  EXPECT_NE(notes_of(without).find(cannot_read), std::string::npos) << notes_of(without);

  const fs::path words = dir_ / "words.txt";
  testing::write_file(words, std::string(core::restored_test::kOtherRestoredWords) + "\n");
  const ProgramRun wrong = b().twk({"restore", copy().string(), "--words-file", words.string(), "--dry-run"});
  EXPECT_EQ(wrong.status, 0) << wrong.out << wrong.err;
  EXPECT_EQ(wrong.err, "\"Those words or that password do not open this folder's End-to-end keys.\"\n");

  // The words from standard input open it; twk restores as an AI, so the locked collection is
  // still listed, not written.
  const ProgramRun right = b().twk({"--json", "restore", copy().string(), "--words-file", "-"},
                                   std::string(core::restored_test::kRestoredWords) + "\n");
  ASSERT_EQ(right.status, 0) << right.out << right.err;
  auto report = parse_json_text(right.out);
  ASSERT_TRUE(report) << right.out;
  EXPECT_EQ(restore_test_text(report->find("lockedKey")), "true") << right.out;
  EXPECT_EQ(report->find("unlockError"), nullptr) << right.out;
  EXPECT_EQ(notes_of(*report).find(cannot_read), std::string::npos) << right.out;
  // The folder is only read: its recovery file stays as it was.
  EXPECT_EQ(testing::read_file(copy() / ".tarnwick" / std::string(core::kRecoveryFileName)), recovery);
}

TEST_F(RestoreProcess, BringsTheFolderBackAsOneUndoableStepWithTheEditsMadeSince) {
  make_account_a();
  copy_folder_of_a();
  // Edited after the copy of the database was written: the file's text wins.
  const fs::path dune = copy() / "Collections" / "Books" / "Dune.md";
  std::string text = testing::read_file(dune);
  const size_t page = text.find("A desert planet.");
  ASSERT_NE(page, std::string::npos) << text;
  text.replace(page, 16, "Arrakis, edited in the folder.");
  testing::write_file(dune, text);
  make_account_b();
  const std::map<std::string, std::string> shown_by_a = shown_by_the_command_line(a());

  // A dry run says what would come back from the database and changes nothing.
  const std::vector<size_t> empty_b = restore_row_counts(b().person_snapshot());
  const json::Value dry = restore_json({"--dry-run"});
  EXPECT_EQ(restore_test_text(dry.find("source")), R"("database")") << restore_test_text(&dry);
  EXPECT_EQ(restore_test_text(dry.find("dryRun")), "true");
  EXPECT_EQ(dry.find("group"), nullptr) << restore_test_text(&dry);
  EXPECT_EQ(restore_row_counts(b().person_snapshot()), empty_b);
  EXPECT_FALSE(fs::exists(b().data / "Attachments" / cover_path_));

  const json::Value done = restore_json({});
  EXPECT_EQ(restore_test_text(done.find("source")), R"("database")") << restore_test_text(&done);
  EXPECT_EQ(restore_test_text(done.find("dryRun")), "false");
  EXPECT_EQ(restore_test_text(done.find("attachmentsFound")), "1") << restore_test_text(&done);
  EXPECT_EQ(restore_test_text(done.find("attachmentsMissing")), "[]");
  ASSERT_TRUE(done.find("group") && done.find("group")->is_string()) << restore_test_text(&done);
  EXPECT_EQ(testing::read_file(b().data / "Attachments" / cover_path_), kCoverBytes);

  // B now shows what A shows, but for the page edited in the folder. The restored rows are made
  // at the time of the restore, as every write of the command line's caller is.
  const std::map<std::string, std::string> shown_by_b = shown_by_the_command_line(b());
  EXPECT_NE(shown_by_b.at("read Dune").find("Arrakis, edited in the folder."), std::string::npos);
  for (const auto& [what, a_shows] : shown_by_a) {
    std::string wanted = a_shows;
    for (size_t at; (at = wanted.find("A desert planet.")) != std::string::npos;) {
      wanted.replace(at, 16, "Arrakis, edited in the folder.");
    }
    EXPECT_EQ(shown_by_b.at(what), wanted) << what;
  }
  const core::AccountSnapshot restored = b().person_snapshot();
  bool theme = false;
  for (const core::SettingRow& s : restored.settings) {
    if (s.key == "theme") theme = restore_test_text(&s.json) == R"({"mode":"light","version":1})";
  }
  EXPECT_TRUE(theme);
  // twk restores as an AI: what an AI may not see or write stays out, and the rest still comes.
  for (const core::SettingRow& s : restored.settings) EXPECT_NE(s.key, "Security/lock");
  for (const core::EntryRow& e : restored.entries) EXPECT_NE(e.id, "0195f0a0-0000-7000-8000-00000000b001");

  // One change group takes it all back. Undoing made collections trashes them, which an AI does
  // only with the person's OK: given here as the person would, once and for all.
  b().apply_as_person({R"({"op":"setSetting","key":"Privacy/approvals","json":{"version":1,"grants":[)"
                       R"({"target":"group:trash_collections","kind":"twk","answer":"always"}]}})"});
  const std::string group = done.find("group")->as_string();
  b().twk_json({"--json", "undo", group});
  const core::AccountSnapshot undone = b().person_snapshot();
  for (const core::CollectionRow& c : undone.collections) EXPECT_TRUE(c.deleted_at.has_value()) << c.id;
  for (const core::EntryRow& e : undone.entries) EXPECT_TRUE(e.deleted_at.has_value()) << e.id;
  EXPECT_TRUE(staging_folders_in(b().data).empty());
}

// A's folder, copied without its database after A changed a name, a value and a page: the copy's
// file times are all later than those changes, but the manifest knows when the folder wrote each
// file, so restoring the copy into A keeps what A changed since. A page edited in the copy after
// A's change still comes back.
TEST_F(RestoreProcess, FromTheFilesAloneWhatWasChangedHereSinceTheFolderWroteItStays) {
  make_account_a();
  a().apply_as_person({
      R"({"op":"updateCollection","id":"books","name":"Library"})",
      R"({"op":"setValue","entryId":"0195f0a0-0000-7000-8000-00000000d001","propertyId":"pages","value":{"num":500}})",
      R"({"op":"editDocument","entryId":"0195f0a0-0000-7000-8000-00000000e001","propertyId":"page","edit":{"type":"replaceMarkdown","markdown":"Hartfield."}})",
  });
  copy_folder_of_a();
  for (const char* database :
       {"main.sqlite", "main.sqlite-wal", "main.sqlite-shm", "locked.sqlite", "locked.sqlite-wal"}) {
    fs::remove(copy() / ".tarnwick" / database);
  }
  const fs::path emma = copy() / "Collections" / "Books" / "Emma.md";
  std::string text = testing::read_file(emma);
  const size_t page = text.find("Highbury.");
  ASSERT_NE(page, std::string::npos) << text;
  text.replace(page, 9, "Donwell, edited in the folder.");
  testing::write_file(emma, text);
  fs::last_write_time(emma, fs::file_time_type::clock::now() + std::chrono::hours(1));

  const auto kept_by_a = [&](std::string_view emma_page) {
    const core::AccountSnapshot s = a().person_snapshot();
    std::string books;
    for (const core::CollectionRow& c : s.collections) {
      if (c.id == "books") books = c.name;
    }
    EXPECT_EQ(books, "Library");
    std::optional<double> pages;
    for (const core::ValueRow& v : s.values) {
      if (v.entry_id == "0195f0a0-0000-7000-8000-00000000d001" && v.property_id == "pages") pages = v.num;
    }
    EXPECT_EQ(pages, 500);
    std::string page_text;
    for (const core::DocumentRow& d : s.documents) {
      if (d.entry_id == "0195f0a0-0000-7000-8000-00000000e001" && d.property_id == "page") page_text = d.markdown;
    }
    EXPECT_EQ(page_text, emma_page);
  };
  for (bool dry_run : {true, false}) {
    SCOPED_TRACE(dry_run ? "dry run" : "applied");
    std::vector<std::string> args{"--json", "restore", copy().string()};
    if (dry_run) args.push_back("--dry-run");
    const json::Value report = a().twk_json(args);
    EXPECT_EQ(restore_test_text(report.find("source")), R"("files")") << restore_test_text(report);
    const json::Value* other = report.find("other");
    ASSERT_NE(other, nullptr) << restore_test_text(report);
    EXPECT_EQ(restore_test_text(other->find("collections")), "0") << restore_test_text(other);
    EXPECT_EQ(restore_test_text(other->find("keptNewer")), "2")
        << "the name and Dune's pages: " << restore_test_text(other);
    kept_by_a(dry_run ? "Hartfield." : "Donwell, edited in the folder.");
  }
}

TEST_F(RestoreProcess, LockedCollectionsLeftOutAreNotedOnStandardErrorOnlyForText) {
  make_account_a();
  copy_folder_of_a();
  make_account_b();
  // Sealed files this computer has no key for, and the recovery file that could open them.
  testing::write_file(copy() / "Collections" / "Vault" / "Plans.md.enc", "sealed bytes");
  testing::write_file(copy() / ".tarnwick" / "e2e-recovery.json", R"({"v":1})");
  const std::string note = "Locked collections were left out. Run again with --unlock to open them with your "
                           "recovery words or encryption password.\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  for (const Case& c : {Case{{"restore", copy().string(), "--dry-run", "--json"}, ""},
                        Case{{"restore", copy().string(), "--dry-run"}, note},
                        Case{{"--json", "restore", copy().string()}, ""}}) {
    const ProgramRun run = b().twk(c.args);
    EXPECT_EQ(run.status, 0) << ::testing::PrintToString(c.args) << run.out << run.err;
    EXPECT_EQ(run.err, c.err) << ::testing::PrintToString(c.args);
    EXPECT_NE(run.out.find("Vault"), std::string::npos) << run.out;
  }
  const ProgramRun json = b().twk({"--json", "restore", copy().string(), "--dry-run"});
  auto report = parse_json_text(json.out);
  ASSERT_TRUE(report) << json.out;
  EXPECT_EQ(restore_test_text(report->find("canUnlock")), "true");
  EXPECT_EQ(restore_test_text(report->find("sealed")), R"([{"name":"Vault","sealedFiles":1,"whole":true}])");
}

// The write path's own refusal is passed on as it is, and nothing is written before it: not even
// the attachment files, which the restore copies before its batch.
TEST_F(RestoreProcess, ARunInReadOnlyModeIsRefusedBeforeAnythingIsWritten) {
  make_account_a();
  copy_folder_of_a();
  make_account_b();
  b().twk_json({"--json", "collections"});  // the caller's own record of use is made once
  const std::vector<size_t> before = restore_row_counts(b().person_snapshot());
  const json::Value error = b().twk_error({"--mode", "read-only", "--json", "restore", copy().string()});
  EXPECT_EQ(restore_test_text(error.find("message")), R"("twk runs in Read only mode, so it cannot change anything.")");
  EXPECT_NE(restore_test_text(error.find("fix")), R"("Check the folder path; run with --dry-run first.")");
  EXPECT_EQ(restore_row_counts(b().person_snapshot()), before);
  EXPECT_FALSE(fs::exists(b().data / "Attachments")) << cover_path_;
  EXPECT_TRUE(staging_folders_in(b().data).empty());

  // Its dry run is no write, and goes through.
  const json::Value dry = b().twk_json({"--mode", "read-only", "--json", "restore", copy().string(), "--dry-run"});
  EXPECT_EQ(restore_test_text(dry.find("attachmentsFound")), "1") << restore_test_text(dry);
}

TEST_F(RestoreProcess, AnAttachmentWhoseBytesChangedIsListedAsMissing) {
  make_account_a();
  copy_folder_of_a();
  make_account_b();
  testing::write_file(copy() / "Attachments" / cover_path_, "other bytes under the same name");
  const json::Value done = restore_json({});
  EXPECT_EQ(restore_test_text(done.find("attachmentsFound")), "0") << restore_test_text(done);
  EXPECT_EQ(restore_test_text(done.find("attachmentsMissing")), "[\"Attachments/" + cover_path_ + "\"]");
  EXPECT_FALSE(fs::exists(b().data / "Attachments" / cover_path_));
  EXPECT_NE(done.find("group"), nullptr) << restore_test_text(done);
}

TEST_F(RestoreProcess, ADamagedDatabaseCopyIsReadFromTheFilesWithANote) {
  make_account_a();
  copy_folder_of_a();
  make_account_b();
  // Every page of the copy's database overwritten, its write-ahead log gone.
  const fs::path main = copy() / ".tarnwick" / "main.sqlite";
  const uintmax_t size = fs::file_size(main);
  testing::write_file(main, std::string(static_cast<size_t>(size), '\x5a'));
  fs::remove(copy() / ".tarnwick" / "main.sqlite-wal");
  // Left behind by restores that were stopped before they could clean up.
  for (const char* stale : {"restore-tmp-0123456789abcdef0123456789abcdef", "restore-tmp-fedcba9876543210fedcba9876543210"}) {
    testing::write_file(b().data / stale / "database" / "main.sqlite", "left over");
  }

  const json::Value done = restore_json({});
  EXPECT_EQ(restore_test_text(done.find("source")), R"("files")") << restore_test_text(&done);
  const std::string notes = restore_test_text(done.find("notes"));
  EXPECT_NE(notes.find("The folder's database could not be read ("), std::string::npos) << notes;
  EXPECT_NE(notes.find("), so this restore reads its files."), std::string::npos) << notes;
  ASSERT_TRUE(done.find("group")) << restore_test_text(&done);
  const core::AccountSnapshot restored = b().person_snapshot();
  std::vector<std::string> titles;
  for (const core::EntryRow& e : restored.entries) titles.push_back(e.title);
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"Alien", "Dune", "Emma"}));
  EXPECT_TRUE(staging_folders_in(b().data).empty()) << ::testing::PrintToString(staging_folders_in(b().data));
}

TEST_F(RestoreProcess, StagingFoldersAreGoneAfterARestoreThatFails) {
  make_account_b();
  // A database that cannot be read and no collection files to fall back on.
  const fs::path broken = dir_ / "broken";
  testing::write_file(broken / ".tarnwick" / "main.sqlite", std::string(8192, '\x5a'));
  testing::write_file(b().data / "restore-tmp-0123456789abcdef0123456789abcdef" / "x", "left over");
  const json::Value error = b().twk_error({"--json", "restore", broken.string()});
  EXPECT_TRUE(restore_test_text(error.find("message")).starts_with("\"The folder's data could not be read: "))
      << restore_test_text(&error);
  EXPECT_EQ(restore_test_text(error.find("fix")), R"("Check the folder path; run with --dry-run first.")");
  EXPECT_TRUE(staging_folders_in(b().data).empty()) << ::testing::PrintToString(staging_folders_in(b().data));
}

}  // namespace
}  // namespace tw::cli
