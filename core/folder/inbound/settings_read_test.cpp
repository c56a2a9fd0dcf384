/*
 * Runs the settings reader against a folder on disk and a working engine. A test usually lets a
 * write pass lay out the folder, puts its own text in a file and reads that back. It then checks
 * the traces a read can leave: the setting's value, the model's sequence number, the manifest
 * record, the pending keys and the problems. Several tests finish with another write pass, because
 * what the person finds in the file afterwards depends on what the read recorded and queued.
 */
#include "core/folder/inbound/settings_read.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/folder/disk/manifest_index.h"
#include "core/folder/format/settings_files.h"
#include "core/folder/inbound/collection_read.h"
#include "core/folder/inbound/intake.h"
#include "core/folder/outbound/write_pass.h"
#include "core/folder/outbound/write_pass_test_support.h"
#include "core/folder/worker/conflict_copies.h"
#include "core/json/tree.h"
#include "core/json/write.h"

namespace tw::folder {
namespace {

using test_support::put_folder_text;

// Reads and write passes share this one time, and conflict_copy_path takes it too, so a test can
// work out the name of a copy instead of searching for it.
constexpr int64_t kSettingsReadNow = 1760166000000;  // 2025-10-11T07:00:00Z

// An ASSERT cannot be used in a function that returns a value, so a bad literal is reported by
// EXPECT and an empty value is handed back instead of reading a tree that is not there.
json::Value settings_read_json(std::string_view text) {
  auto tree = json::Tree::parse(text);
  EXPECT_TRUE(tree.has_value()) << text;
  return tree ? tree->to_value(tree->root()) : json::Value();
}

// The helpers call the reader directly, without the intake's routing, so a failure points at the
// reader; one test further down takes the way through the intake.
class SettingsReadBack : public test_support::WritePassAccount {
 protected:
  // Reads the file at `path` as the dispatch would hand it over.
  void read_back(const std::string& path) {
    const auto key = settings_file_key(path);
    // A fatal assertion leaves only this helper. The calling test runs on, and its own checks then
    // fail as well.
    ASSERT_TRUE(key.has_value()) << path;
    const auto state = read_file_state(worker_, worker_.files_opened, path);
    ASSERT_TRUE(state.has_value()) << path;
    read_settings_file(worker_, path, *key, *state, kSettingsReadNow);
  }

  // Gives a copy, so the result stays as it was when the model changes later, and an absent
  // setting stays distinct from one that holds a JSON null.
  std::optional<json::Value> setting(const std::string& key) const {
    const auto found = worker_.model.settings.find(key);
    if (found == worker_.model.settings.end()) return std::nullopt;
    return found->second.json;
  }

  // Seeds a setting as the person and lets the first write pass write every file.
  void seed_and_write(const std::string& key, std::string_view json_text) {
    // Doubled braces come out as single ones: key "panel0" with {"a":1} gives
    // {"op":"setSetting","key":"panel0","json":{"a":1}}. Both parts go in verbatim, so the key
    // must need no JSON escaping and the text must be valid JSON.
    apply_as_person({fmt::format(R"({{"op":"setSetting","key":"{}","json":{}}})", key, json_text)});
    write_folder(worker_, kSettingsReadNow);
  }
};

TEST(SettingsFileKey, IsThePathBetweenSettingsAndJson) {
  EXPECT_EQ(settings_file_key("Settings/x.json"), "x");
  EXPECT_EQ(settings_file_key("Settings/a/b.json"), "a/b");
  // Both ends match here and only the length check refuses it; the next two fail on the ending and
  // on the prefix.
  EXPECT_EQ(settings_file_key("Settings/.json"), std::nullopt);
  EXPECT_EQ(settings_file_key("Settings/x.css"), std::nullopt);
  EXPECT_EQ(settings_file_key("Other/x.json"), std::nullopt);
}

// Neither the app nor the manifest knows "x", so the decision falls through to apply.
TEST_F(SettingsReadBack, ANewFileCreatesTheSettingAndIsWrittenBackInItsOwnForm) {
  write_folder(worker_, kSettingsReadNow);
  // Taken after the write pass, so that a rise can only come from the read.
  const int64_t seq_before = worker_.model.seq;
  // The odd spacing and member order differ from the written form, so the check of the base below
  // tells the raw text from a re-serialised one.
  const std::string text = "{ \"version\": 1,\n\"size\": 5 }";
  put_folder_text(visible_ / "Settings/x.json", text);
  read_back("Settings/x.json");

  EXPECT_EQ(setting("x"), settings_read_json(R"({"size":5,"version":1})"));
  EXPECT_GT(worker_.model.seq, seq_before);
  EXPECT_TRUE(worker_.problems.by_key.empty());
  const FileRec* record = folder_index_record(worker_.manifest, "Settings/x.json");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->kind, FileKind::Setting);
  EXPECT_EQ(record->id, "x");
  EXPECT_EQ(record->base, text);
  EXPECT_TRUE(worker_.pending.settings.contains("x"));

  // The recorded base was the person's layout; the next pass replaces it in the file with sorted
  // members, two-space indents and a final newline.
  write_folder(worker_, kSettingsReadNow);
  EXPECT_EQ(file_text("Settings/x.json"), "{\n  \"size\": 5,\n  \"version\": 1\n}\n");
}

// A refusal may leave a problem and nothing else: no setting, no batch, no record, no pending key
// and no change to the file.
TEST_F(SettingsReadBack, RefusedFilesLeaveTheDataAndTheFileAsTheyAre) {
  write_folder(worker_, kSettingsReadNow);
  struct Case {
    std::string path;
    std::string text;
    ProblemKind kind;
    std::string message;
    std::string fix;
  };
  const std::string app_only_fix = "Delete this file and change the setting in the app.";
  const std::string not_json_fix = "Fix the JSON; nothing in it is read until then.";
  const std::vector<Case> cases = {
      {"Settings/Privacy/approvals.json", R"({"always":true})", ProblemKind::AppOnlyChange,
       "Settings \"Privacy/approvals\" holds AI, privacy or security choices; it is changed in the app only.",
       app_only_fix},
      {"Settings/pRIVACY/x.json", "1", ProblemKind::AppOnlyChange,
       "Settings \"pRIVACY/x\" holds AI, privacy or security choices; it is changed in the app only.", app_only_fix},
      {"Settings/AI/model.json", R"("x")", ProblemKind::AppOnlyChange,
       "Settings \"AI/model\" holds AI, privacy or security choices; it is changed in the app only.", app_only_fix},
      {"Settings/broken.json", "{\n  \"a\": 1,\n}\n", ProblemKind::FixThese,
       "This is not valid JSON: trailing comma at line 3 column 1.", not_json_fix},
      {"Settings/deep.json", std::string(100000, '['), ProblemKind::FixThese,
       "This is not valid JSON: recursion limit exceeded at line 1 column 128.", not_json_fix},
      // The engine keeps every settings document versioned, so a bare number is its refusal.
      {"Settings/x.json", "5", ProblemKind::FixThese, "Settings document \"x\" must be an object with \"version\": 1.",
       "Add \"version\": 1 to the document."},
      {"Settings/Automations/a.json", R"({"enabled":true,"version":1})", ProblemKind::FixThese,
       "\"Automations/a\" is an automation; folder can never make, change, switch on or delete one.",
       "The person makes and changes automations in the app, in More → Automations."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    put_folder_text(visible_ / c.path, c.text);
    // Taken anew for each case, since the cases share one engine and a batch must be traced to the
    // file that caused it.
    const int64_t seq_before = worker_.model.seq;
    read_back(c.path);

    const std::string key = *settings_file_key(c.path);
    EXPECT_EQ(setting(key), std::nullopt);
    EXPECT_EQ(worker_.model.seq, seq_before);
    EXPECT_EQ(file_text(c.path), c.text);
    // Without a record the refused text cannot serve as the base of a later read.
    EXPECT_EQ(folder_index_record(worker_.manifest, c.path), nullptr);
    // Were the key pending, the next write pass could replace text the person still has to
    // correct.
    EXPECT_FALSE(worker_.pending.settings.contains(key));
    const FolderProblem* problem = find_problem(worker_.problems, "file:" + c.path);
    ASSERT_NE(problem, nullptr);
    EXPECT_EQ(problem->kind, c.kind);
    EXPECT_EQ(problem->message, c.message);
    EXPECT_EQ(problem->fix, c.fix);
    EXPECT_EQ(problem->path, c.path);
  }
}

TEST_F(SettingsReadBack, AFixedFileIsTakenInAndItsProblemCleared) {
  write_folder(worker_, kSettingsReadNow);
  put_folder_text(visible_ / "Settings/x.json", "{");
  read_back("Settings/x.json");
  // Shows that the problem was there at all; without this the check for its absence below would
  // prove nothing.
  ASSERT_NE(find_problem(worker_.problems, "file:Settings/x.json"), nullptr);
  put_folder_text(visible_ / "Settings/x.json", R"({"a":2,"version":1})");
  // The failed read recorded nothing, so this one again finds neither an app value nor a base and
  // takes the file in as new.
  read_back("Settings/x.json");
  EXPECT_EQ(find_problem(worker_.problems, "file:Settings/x.json"), nullptr);
  EXPECT_FALSE(worker_.refused_paths.contains("Settings/x.json"));
  EXPECT_EQ(setting("x"), settings_read_json(R"({"a":2,"version":1})"));
}

// The three sides of one setting: what the file says now, what the folder last wrote (its
// base, or none when the record is lost) and what the app holds now.
TEST_F(SettingsReadBack, TheFileTheBaseAndTheAppDecideTogether) {
  struct Case {
    std::string name;
    std::string app_change;  // set as the person after the write pass; empty: none
    bool lose_base;
    std::string file;  // the file's new text
    std::string want_value;
    bool want_apply;
    bool want_conflict;
  };
  // Common starting point of the cases: after the first write pass the app, the base and the file
  // all hold this value.
  const std::string written = R"({"open":true,"version":1,"width":200})";
  // The value is taken whole, not merged by member. Where both sides were edited with a base, the
  // app has open false and the file has width 300 with open true; the result is the file's value,
  // so open is true again. The same edits without a base leave the app's value and make a
  // conflict, while the last case has no base either but settles on equality.
  const std::vector<Case> cases = {
      {"re-indented, members reordered, 200 as 200.0", "", false, "{\"width\":200.0,\n\"version\": 1, \"open\":true}", written,
       false, false},
      {"edited in the file only", "", false, R"({"open":true,"version":1,"width":300})", R"({"open":true,"version":1,"width":300})", true,
       false},
      {"edited in both, with a base: the file wins", R"({"open":false,"version":1,"width":200})", false,
       R"({"open":true,"version":1,"width":300})", R"({"open":true,"version":1,"width":300})", true, false},
      {"edited in the app only", R"({"open":false,"version":1,"width":200})", false, "", R"({"open":false,"version":1,"width":200})", false,
       false},
      {"edited in both without a base: conflict", R"({"open":false,"version":1,"width":200})", true,
       R"({"open":true,"version":1,"width":300})", R"({"open":false,"version":1,"width":200})", false, true},
      {"no base, but the file holds the app's value", "", true, R"({"width":200,"open":true,"version":1})", written, false,
       false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A key of its own per case, so that one engine serves the whole table.
    const std::string key = fmt::format("panel{}", round++);
    const std::string path = "Settings/" + key + ".json";
    seed_and_write(key, written);
    ASSERT_NE(folder_index_record(worker_.manifest, path), nullptr);
    // Read before the app's change, so a case with an empty file text puts back exactly what the
    // folder wrote, which equals the base.
    const std::string written_text = file_text(path);
    if (!c.app_change.empty()) {
      apply_as_person({fmt::format(R"({{"op":"setSetting","key":"{}","json":{}}})", key, c.app_change)});
    }
    // Only the record goes; the file stays on disk, so the reader meets text whose history it does
    // not know.
    if (c.lose_base) folder_index_remove(worker_.manifest, path);
    const std::string file = c.file.empty() ? written_text : c.file;
    put_folder_text(visible_ / path, file);
    // Seeding or the person's change may have queued this key already, and the check for it below
    // would then pass without the read having done anything.
    worker_.pending = PendingWork{};
    // Taken after the person's change, so that only a batch from the folder counts as an apply.
    const int64_t seq_before = worker_.model.seq;

    read_back(path);

    EXPECT_TRUE(json_values_equal(*setting(key), settings_read_json(c.want_value))) << json::to_text(*setting(key));
    EXPECT_EQ(worker_.model.seq > seq_before, c.want_apply);
    // Holds for keep, apply and conflict alike, since in each of them the file still has to be
    // brought to the data's own form.
    EXPECT_TRUE(worker_.pending.settings.contains(key));
    const FileRec* record = folder_index_record(worker_.manifest, path);
    ASSERT_NE(record, nullptr);
    // A conflict records an empty base because the file's text was not accepted; the other
    // outcomes record the text exactly as it was read, even when the app's value is the one that
    // stays.
    EXPECT_EQ(record->base, c.want_conflict ? "" : file);
    const FolderProblem* conflict = find_problem(worker_.problems, "conflict:" + path);
    EXPECT_EQ(conflict != nullptr, c.want_conflict);
    if (conflict != nullptr) {
      EXPECT_EQ(conflict->kind, ProblemKind::Conflict);
      const std::string copy = conflict_copy_path(path, "conflict", kSettingsReadNow);
      // The copy must hold the person's text, because the write pass below puts the app's value
      // over the file itself.
      EXPECT_EQ(file_text(copy), file);
      EXPECT_NE(conflict->message.find(copy), std::string::npos) << conflict->message;
    }
    // A conflict is filed under its own "conflict:" key and does not count as a refused file.
    EXPECT_EQ(find_problem(worker_.problems, "file:" + path), nullptr);

    // The next pass gives the file the data's own form.
    write_folder(worker_, kSettingsReadNow);
    // After the conflict case this is the app's value with width 200, while width 300 lives on in
    // the copy alone.
    EXPECT_EQ(file_text(path), setting_value_file_text(*setting(key)));
  }
}

TEST_F(SettingsReadBack, BytesThatAreNotUtf8AreKeptBeforeTheFileIsWrittenAgain) {
  write_folder(worker_, kSettingsReadNow);
  // E9 opens a three-byte UTF-8 sequence, but a quote follows it, so the byte does not decode. The
  // reader sees EF BF BD, the replacement character, in its place, and the rest still parses as
  // JSON.
  const std::string bytes = "{\"version\":1,\"name\":\"caf\xE9\"}";
  put_folder_text(visible_ / "Settings/cafe.json", bytes);
  read_back("Settings/cafe.json");

  EXPECT_EQ(setting("cafe"), settings_read_json("{\"name\":\"caf\xEF\xBF\xBD\",\"version\":1}"));
  // The label "original" instead of "conflict" goes into the name, as the copy holds raw bytes and
  // not the losing side of two edits.
  const std::string copy = conflict_copy_path("Settings/cafe.json", "original", kSettingsReadNow);
  EXPECT_EQ(file_text(copy), bytes);
  // The problem is expected although the setting was taken in: the person has to learn that a
  // character was lost and where the bytes are.
  const FolderProblem* problem = find_problem(worker_.problems, "conflict:Settings/cafe.json");
  ASSERT_NE(problem, nullptr);
  EXPECT_EQ(problem->message,
            "Some bytes of this file were not UTF-8 text, so they were read as \xEF\xBF\xBD and the file is written "
            "again. The file's original bytes are kept in `" + copy + "`.");
  write_folder(worker_, kSettingsReadNow);
  // Rewriting the settings file must not touch the copy, which is now the one place that still
  // holds the E9 byte.
  EXPECT_EQ(file_text(copy), bytes);
}

// When the copy of the original bytes cannot be made (here the conflicts folder is a link out of
// the folder), nothing of the file is read: the setting and the file stay as they were.
TEST_F(SettingsReadBack, BytesThatAreNotUtf8WithNoRoomForACopyAreNotRead) {
  write_folder(worker_, kSettingsReadNow);
  const std::filesystem::path outside = dir_.path() / "elsewhere";
  std::filesystem::create_directories(outside);
  std::filesystem::create_directories(visible_ / ".tarnwick");
  // With the conflicts folder a link to a place outside, keeping the bytes fails, and the reader
  // returns before it applies or records anything.
  std::filesystem::create_directory_symlink(outside, visible_ / ".tarnwick/conflicts");
  const std::string bytes = "{\"version\":1,\"name\":\"caf\xE9\"}";
  put_folder_text(visible_ / "Settings/cafe.json", bytes);
  read_back("Settings/cafe.json");

  EXPECT_EQ(setting("cafe"), std::nullopt);
  const FolderProblem* problem = find_problem(worker_.problems, "file:Settings/cafe.json");
  ASSERT_NE(problem, nullptr);
  EXPECT_EQ(problem->message, kCopyNotKeptMessage);
  // Nothing may be written through the link, not even a part of the copy.
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  write_folder(worker_, kSettingsReadNow);
  // The write pass must leave the unread file alone as well, or the bytes that could not be copied
  // would be lost here.
  EXPECT_EQ(file_text("Settings/cafe.json"), bytes);
}

// The way a round takes them: changed paths handed to the intake, which routes each file to
// its reader by its place under "Settings".
TEST_F(SettingsReadBack, ChangedSettingsAndDesignFilesComeInThroughTheIntake) {
  seed_and_write("panel", R"({"version":1,"width":200})");
  seed_and_write("Design/Dusk", R"({"contract":1,"css":"p{}","html":"<p>x</p>","kind":"skin","part":"feed.card",)"
                                R"("place":{"kind":"theme"},"version":1})");
  const std::string css = file_text("Settings/Design/Dusk.css");
  // The edit below cuts off the last three characters, so the test stops here unless they are the
  // "p{}" it means to replace.
  ASSERT_TRUE(css.ends_with("\np{}")) << css;
  put_folder_text(visible_ / "Settings/panel.json", R"({"version":1,"width":300})");
  // What the folder wrote ahead of the rules stays as it is; only the body changes from "p{}" to
  // "a{}".
  put_folder_text(visible_ / "Settings/Design/Dusk.css", css.substr(0, css.size() - 3) + "a{}");
  // The text is a valid versioned document, so nothing but its key can be the reason for the
  // refusal.
  put_folder_text(visible_ / "Settings/Privacy/approvals.json", R"({"version":1})");
  worker_.pending = PendingWork{};
  const int64_t seq_before = worker_.model.seq;

  take_in_changed_paths(worker_, {"Settings/panel.json", "Settings/Design/Dusk.css", "Settings/Privacy/approvals.json"},
                        kSettingsReadNow);

  // Three paths go in, but the privacy file is refused before it makes a command, which leaves the
  // panel and the design.
  EXPECT_EQ(worker_.model.seq, seq_before + 2);  // one batch for each file taken in
  EXPECT_EQ(setting("panel"), settings_read_json(R"({"version":1,"width":300})"));
  // Only css differs from the seeded design: the members that the stylesheet does not carry must
  // survive its edit.
  EXPECT_EQ(setting("Design/Dusk"),
            settings_read_json(R"({"contract":1,"css":"a{}","html":"<p>x</p>","kind":"skin","part":"feed.card",)"
                               R"("place":{"kind":"theme"},"version":1})"));
  EXPECT_EQ(setting("Privacy/approvals"), std::nullopt);
  const FolderProblem* refused = find_problem(worker_.problems, "file:Settings/Privacy/approvals.json");
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->kind, ProblemKind::AppOnlyChange);

  write_folder(worker_, kSettingsReadNow);
  EXPECT_EQ(file_text("Settings/panel.json"), "{\n  \"version\": 1,\n  \"width\": 300\n}\n");
  EXPECT_TRUE(file_text("Settings/Design/Dusk.css").ends_with("\na{}"));
  // The refused file keeps the person's text through the write pass; the other two now hold what
  // the data says.
  EXPECT_EQ(file_text("Settings/Privacy/approvals.json"), R"({"version":1})");
}

TEST_F(SettingsReadBack, NothingIsReadWhileTheFolderIsReadOnly) {
  seed_and_write("panel", R"({"version":1,"width":200})");
  // Set after seeding, because the seed needs a write pass that can still put the file and its
  // record in place.
  worker_.read_only = true;
  put_folder_text(visible_ / "Settings/panel.json", R"({"version":1,"width":300})");
  // One file edits a known setting and the other would create one, so both ways into an apply are
  // shown to be closed.
  put_folder_text(visible_ / "Settings/fresh.json", R"({"version":1})");
  const int64_t seq_before = worker_.model.seq;
  read_back("Settings/panel.json");
  read_back("Settings/fresh.json");

  EXPECT_EQ(worker_.model.seq, seq_before);
  EXPECT_EQ(setting("panel"), settings_read_json(R"({"version":1,"width":200})"));
  EXPECT_EQ(setting("fresh"), std::nullopt);
  // An "ignored:" problem tells the person that the edit was seen but not taken in, apart from the
  // "file:" problems of text that was refused.
  EXPECT_NE(find_problem(worker_.problems, "ignored:Settings/panel.json"), nullptr);
  EXPECT_NE(find_problem(worker_.problems, "ignored:Settings/fresh.json"), nullptr);
  EXPECT_EQ(file_text("Settings/fresh.json"), R"({"version":1})");
}

}  // namespace
}  // namespace tw::folder
