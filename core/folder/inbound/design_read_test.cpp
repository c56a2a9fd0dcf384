/*
 * Runs the design reader against real files on disk and checks what it leaves behind. The fixture
 * sets one design as the person, writes the folder and empties the pending work, so each test
 * starts with the app, the files and the recorded bases in agreement. A test then changes the
 * files, the app's design or the records, hands one path over through `take_in`, and looks at the
 * model, the pending settings, the problems and the records. An unchanged `model.seq` is the sign
 * that no batch was applied.
 */
#include "core/folder/inbound/design_read.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/folder/disk/manifest_index.h"
#include "core/folder/format/settings_files.h"
#include "core/folder/inbound/settings_read.h"
#include "core/folder/outbound/write_pass.h"
#include "core/folder/outbound/write_pass_test_support.h"
#include "core/folder/worker/conflict_copies.h"
#include "core/json/tree.h"
#include "core/json/write.h"

namespace tw::folder {
namespace {

using test_support::put_folder_text;

constexpr int64_t kDesignReadNow = 1760166000000;  // 2025-10-11T07:00:00Z
constexpr std::string_view kDusk = "Design/Dusk";
constexpr std::string_view kDuskJson = "Settings/Design/Dusk.json";
constexpr std::string_view kDuskHtml = "Settings/Design/Dusk.html";
constexpr std::string_view kDuskCss = "Settings/Design/Dusk.css";
// Holds both `html` and `css`, so writing it gives all three files. The tests compare against this
// text, so a change here must be matched in the edited file texts below.
constexpr std::string_view kDuskValue =
    R"({"contract":1,"css":"p { color: red; }\n","html":"<p>Hi</p>\n","kind":"skin","part":"feed.card",)"
    R"("place":{"kind":"theme"},"version":1})";

// Uses EXPECT because gtest's ASSERT macros cannot stand in a function that returns a value. Text
// that does not parse fails the test and gives a default value back, so the tree is not touched.
json::Value design_read_json(std::string_view text) {
  auto tree = json::Tree::parse(text);
  EXPECT_TRUE(tree.has_value()) << text;
  return tree ? tree->to_value(tree->root()) : json::Value();
}

class DesignReadBack : public test_support::WritePassAccount {
 protected:
  // The design has to be in the model before `write_folder`, which makes its files and their
  // records. The ASSERT pins the exact header line, since tests below write that line by hand and
  // depend on it being recognised. Pending work is emptied last, so a key found there later was
  // put there by the test's own steps.
  void SetUp() override {
    WritePassAccount::SetUp();
    set_design_as_person(kDuskValue);
    write_folder(worker_, kDesignReadNow);
    ASSERT_EQ(file_text(kDuskCss), "/* tarnwick design Dusk \u00B7 contract 1 */\np { color: red; }\n");
    worker_.pending = PendingWork{};
  }

  // Both arguments go into the operation as they are: `json_text` must be valid JSON, and `key`
  // must need no JSON escaping.
  void set_design_as_person(std::string_view json_text, std::string_view key = kDusk) {
    apply_as_person({fmt::format(R"({{"op":"setSetting","key":"{}","json":{}}})", key, json_text)});
  }

  // Hands the file at `path` over as the dispatch would, with the design key and extension.
  void take_in(std::string_view path, std::string_view key = kDusk) {
    // Takes what follows the last dot, so "Settings/Design/Dusk.css" gives "css".
    const std::string extension(path.substr(path.rfind('.') + 1));
    const auto state = read_file_state(worker_, worker_.files_opened, path);
    // A failed ASSERT here ends only this helper; the calling test goes on to its own checks.
    ASSERT_TRUE(state.has_value()) << path;
    take_in_design_file(worker_, path, key, extension, *state, kDesignReadNow);
  }

  // Looks only at Dusk, whichever key a test hands over. A missing design gives a default value,
  // so a comparison fails instead of reading past the end of the map.
  json::Value design() const {
    const auto found = worker_.model.settings.find(std::string(kDusk));
    return found == worker_.model.settings.end() ? json::Value() : found->second.json;
  }
};

TEST_F(DesignReadBack, EditingOnlyTheStyleSheetSetsTheWholeDesignOnce) {
  const int64_t seq_before = worker_.model.seq;
  put_folder_text(visible_ / kDuskCss, "/* tarnwick design Dusk \u00B7 contract 1 */\np { color: blue; }\n");
  take_in(kDuskCss);

  json::Value want = design_read_json(kDuskValue);
  // Only `css` differs from the start value. Comparing the whole text also shows that the markup
  // and the other members came through unharmed, and that the header line did not end up in the
  // style sheet.
  want.set("css", "p { color: blue; }\n");
  EXPECT_EQ(json::to_text(design()), json::to_text(want));
  EXPECT_EQ(worker_.model.seq, seq_before + 1);  // one batch
  EXPECT_TRUE(worker_.pending.settings.contains(std::string(kDusk)));
  EXPECT_TRUE(worker_.problems.by_key.empty());
  for (std::string_view path : {kDuskJson, kDuskHtml, kDuskCss}) {
    const FileRec* record = folder_index_record(worker_.manifest, path);
    ASSERT_NE(record, nullptr) << path;
    // Only the style sheet was handed over, yet all three files are recorded. The base is the full
    // file text with its header line, not the member's text.
    EXPECT_EQ(record->base, file_text(path)) << path;
  }
}

// Files whose design, read whole, is the app's design change nothing, whatever the file's form.
TEST_F(DesignReadBack, AFileThatSaysWhatTheAppHoldsChangesNothing) {
  struct Case {
    std::string name;
    std::string path;
    std::string text;
  };
  // The cases share one folder and run in order, so the style sheet without its header is still
  // there when the JSON is read. That JSON has no `html` or `css` member: both come from the files
  // beside it. Its 1.0 must count as equal to the app's 1, and member order must not matter.
  const std::vector<Case> cases = {
      {"saved without change", std::string(kDuskCss), "/* tarnwick design Dusk \u00B7 contract 1 */\np { color: red; }\n"},
      {"header line removed: the rest is the style sheet", std::string(kDuskCss), "p { color: red; }\n"},
      {"JSON re-indented", std::string(kDuskJson),
       "{\"version\": 1.0,\n \"place\": {\"kind\": \"theme\"}, \"part\": \"feed.card\", \"kind\": \"skin\", "
       "\"contract\": 1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t seq_before = worker_.model.seq;
    put_folder_text(visible_ / c.path, c.text);
    take_in(c.path);
    EXPECT_EQ(worker_.model.seq, seq_before);
    EXPECT_EQ(json::to_text(design()), json::to_text(design_read_json(kDuskValue)));
    // The base is the text as the person left it, not the form the app would write. Otherwise the
    // next comparison would start from a text that was never in the file.
    EXPECT_EQ(folder_index_record(worker_.manifest, c.path)->base, c.text);
    EXPECT_TRUE(worker_.pending.settings.contains(std::string(kDusk)));
    EXPECT_TRUE(worker_.problems.by_key.empty());
  }
}

// The first line is a comment, but not our header, so it belongs to the style sheet. Dropping
// whatever comment comes first would lose the person's own words.
TEST_F(DesignReadBack, AStyleSheetWithoutItsHeaderIsReadWhole) {
  put_folder_text(visible_ / kDuskCss, "/* mine */\np { color: green; }\n");
  take_in(kDuskCss);
  EXPECT_EQ(design().find("css")->as_string(), "/* mine */\np { color: green; }\n");
}

TEST_F(DesignReadBack, BadDesignFilesAreRefusedAndTheDataKept) {
  struct Case {
    std::string name;
    std::string put_path;  // written before the reading
    std::string put_text;
    std::string read_path;
    std::string key;
    std::string message;
    std::string fix;
  };
  const std::string missing_json_fix =
      "Create the design in the app (Settings → Designs), or add its .json file with kind, version, contract and "
      "place.";
  const std::string file_fix = "Fix the file; nothing in it is read until then.";
  // `put_path` and `read_path` differ in the list case: the JSON is broken but the style sheet is
  // handed over, so the message names the JSON while the problem is filed under the style sheet.
  // The backtick in "Ne`w" shows as an apostrophe because backticks frame the names in a message.
  // In `{"kind": }` the closing brace is the tenth character, hence column 10. A broken Dusk.json
  // stays on disk until the next case writes over it.
  const std::vector<Case> cases = {
      {"markup without JSON", "Settings/Design/New.html", "<p>new</p>", "Settings/Design/New.html", "Design/New",
       "`Settings/Design/New.html` has no `Settings/Design/New.json` beside it, so it is not a design yet.",
       missing_json_fix},
      {"style sheet without JSON", "Settings/Design/Ne`w.css", "p{}", "Settings/Design/Ne`w.css", "Design/Ne`w",
       "`Settings/Design/Ne'w.css` has no `Settings/Design/Ne'w.json` beside it, so it is not a design yet.",
       missing_json_fix},
      {"JSON holding a list", std::string(kDuskJson), "[1, 2]", std::string(kDuskCss), std::string(kDusk),
       "`Design/Dusk.json` must hold a JSON object.", file_fix},
      {"JSON that is not JSON", std::string(kDuskJson), "{\"kind\": }", std::string(kDuskJson), std::string(kDusk),
       "`Design/Dusk.json` is not valid JSON: expected value at line 1 column 10.", file_fix},
      // Read whole with the markup and style sheet beside it, the JSON makes a look that holds
      // markup (and a style sheet a look may not have): the engine's design check refuses it, and
      // its own message and fix reach the person.
      {"JSON the design check refuses", std::string(kDuskJson),
       R"({"contract":1,"kind":"look","place":{"kind":"theme"},"version":1})", std::string(kDuskJson),
       std::string(kDusk),
       "Design \"Design/Dusk\" was not saved: A look has no markup; a skin replaces the inside of a part (at html). "
       "1 more problems.",
       "Fix the design and save it again. Settings → Designs shows every problem on its line."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_folder_text(visible_ / c.put_path, c.put_text);
    const int64_t seq_before = worker_.model.seq;
    take_in(c.read_path, c.key);
    EXPECT_EQ(worker_.model.seq, seq_before);
    // For the "New" and "Ne`w" cases this shows that a refusal leaves the other design, Dusk,
    // alone.
    EXPECT_EQ(json::to_text(design()), json::to_text(design_read_json(kDuskValue)));
    EXPECT_EQ(file_text(c.put_path), c.put_text);
    // A refused key must stay off the pending settings: pending work is written again from the
    // app's data, which would replace the text the person still has to fix.
    EXPECT_FALSE(worker_.pending.settings.contains(c.key));
    const FolderProblem* problem = find_problem(worker_.problems, "file:" + c.read_path);
    ASSERT_NE(problem, nullptr);
    EXPECT_EQ(problem->kind, ProblemKind::FixThese);
    EXPECT_EQ(problem->message, c.message);
    EXPECT_EQ(problem->fix, c.fix);
    EXPECT_EQ(problem->id, std::nullopt);
  }
}

TEST_F(DesignReadBack, AddingTheMissingJsonMakesTheDesignAndClearsThePiecesProblems) {
  put_folder_text(visible_ / "Settings/Design/New.html", "<p>new</p>");
  take_in("Settings/Design/New.html", "Design/New");
  ASSERT_NE(find_problem(worker_.problems, "file:Settings/Design/New.html"), nullptr);
  // A style sheet that was refused the same way and then deleted leaves its problem behind.
  put_folder_text(visible_ / "Settings/Design/New.css", "p{}");
  take_in("Settings/Design/New.css", "Design/New");
  ASSERT_NE(find_problem(worker_.problems, "file:Settings/Design/New.css"), nullptr);
  // Removed before the JSON is handed over, so the design is read without a style sheet. Its old
  // problem must go all the same, which means clearing cannot depend on which files exist now.
  std::filesystem::remove(visible_ / "Settings/Design/New.css");

  put_folder_text(visible_ / "Settings/Design/New.json",
                  R"({"kind":"skin","part":"feed.card","version":1,"contract":1,"place":{"kind":"theme"}})");
  // Only the JSON is handed over. The markup refused earlier is picked up from disk as part of the
  // whole design, so it needs no change of its own to be taken in.
  take_in("Settings/Design/New.json", "Design/New");
  EXPECT_EQ(find_problem(worker_.problems, "file:Settings/Design/New.html"), nullptr);
  EXPECT_EQ(find_problem(worker_.problems, "file:Settings/Design/New.css"), nullptr);
  EXPECT_FALSE(worker_.refused_paths.contains("Settings/Design/New.html"));
  EXPECT_FALSE(worker_.refused_paths.contains("Settings/Design/New.css"));
  const auto made = worker_.model.settings.find("Design/New");
  ASSERT_NE(made, worker_.model.settings.end());
  EXPECT_EQ(made->second.json.find("html")->as_string(), "<p>new</p>");
  EXPECT_NE(folder_index_record(worker_.manifest, "Settings/Design/New.html"), nullptr);
}

// A look may not hold markup, so an empty ".html" taken for real markup would make this design
// differ from the app's. It has to compare equal to a design with no markup at all: no batch and
// no problem.
TEST_F(DesignReadBack, AnEmptyPieceCountsAsNone) {
  // A design without markup, and an empty markup file put beside it.
  set_design_as_person(R"({"contract":1,"kind":"look","place":{"kind":"theme"},"version":1})", "Design/Bare");
  write_folder(worker_, kDesignReadNow);
  ASSERT_FALSE(std::filesystem::exists(visible_ / "Settings/Design/Bare.html"));
  const int64_t seq_before = worker_.model.seq;
  put_folder_text(visible_ / "Settings/Design/Bare.html", "");
  take_in("Settings/Design/Bare.html", "Design/Bare");
  EXPECT_EQ(worker_.model.seq, seq_before);
  EXPECT_TRUE(worker_.problems.by_key.empty());
}

TEST_F(DesignReadBack, BothChangedWithoutABaseKeepsTheAppsDesignAndACopy) {
  set_design_as_person(R"({"contract":1,"css":"p { color: gray; }\n","html":"<p>Hi</p>\n","kind":"skin",)"
                       R"("part":"feed.card","place":{"kind":"theme"},"version":1})");
  // Without records there is no base, so the reader cannot tell which side changed. The app says
  // gray and the file says blue, and neither may simply win: the app's design stays and the file
  // is set aside.
  for (std::string_view path : {kDuskJson, kDuskHtml, kDuskCss}) folder_index_remove(worker_.manifest, path);
  const std::string edited = "/* tarnwick design Dusk \u00B7 contract 1 */\np { color: blue; }\n";
  put_folder_text(visible_ / kDuskCss, edited);
  const int64_t seq_before = worker_.model.seq;
  take_in(kDuskCss);

  EXPECT_EQ(worker_.model.seq, seq_before);
  EXPECT_EQ(design().find("css")->as_string(), "p { color: gray; }\n");
  const FolderProblem* conflict = find_problem(worker_.problems, std::string("conflict:") + std::string(kDuskCss));
  ASSERT_NE(conflict, nullptr);
  // The copy's name follows from the path, the word "conflict" and the time, so the test can work
  // it out. It holds the whole file, header line included.
  EXPECT_EQ(file_text(conflict_copy_path(kDuskCss, "conflict", kDesignReadNow)), edited);
  for (std::string_view path : {kDuskJson, kDuskHtml, kDuskCss}) {
    const FileRec* record = folder_index_record(worker_.manifest, path);
    ASSERT_NE(record, nullptr) << path;
    // The empty base goes on all three files, the unedited ones too, because the design is judged
    // as a whole. A base taken from the blue text would make it look like something both sides had
    // agreed on.
    EXPECT_EQ(record->base, "") << path;
  }
  // This write puts gray over the person's file, so from here on the blue text lives only in the
  // copy.
  write_folder(worker_, kDesignReadNow);
  EXPECT_EQ(file_text(kDuskCss), "/* tarnwick design Dusk \u00B7 contract 1 */\np { color: gray; }\n");
}

// The files and their bases still say red while the app says gray. Files equal to their base mean
// that only the app moved on, so red must not be applied over gray.
TEST_F(DesignReadBack, TheAppsNewerDesignIsKeptWhenTheFilesAreAsWritten) {
  set_design_as_person(R"({"contract":1,"css":"p { color: gray; }\n","html":"<p>Hi</p>\n","kind":"skin",)"
                       R"("part":"feed.card","place":{"kind":"theme"},"version":1})");
  const int64_t seq_before = worker_.model.seq;
  take_in(kDuskJson);  // touched, not changed
  EXPECT_EQ(worker_.model.seq, seq_before);
  EXPECT_EQ(design().find("css")->as_string(), "p { color: gray; }\n");
  // The key has to be pending for the files to catch up with gray on a later write.
  EXPECT_TRUE(worker_.pending.settings.contains(std::string(kDusk)));
}

TEST_F(DesignReadBack, KeysThatAreNotValidAreIgnoredWithoutAProblem) {
  for (std::string key : {"Design/a:b", "Design/a\\b"}) {
    SCOPED_TRACE(key);
    const std::string path = std::string("Settings/") + key + ".css";
    // The state is made by hand and the reader called directly, because no such file is put on
    // disk and `take_in` would stop at its ASSERT. The second key holds a single backslash; the
    // other one in the source is its escape.
    FileReadState state{.text = "p{}", .sha256 = std::string(64, '0'), .stamp = {}, .bad_utf8 = false};
    take_in_design_file(worker_, path, key, "css", state, kDesignReadNow);
    EXPECT_TRUE(worker_.problems.by_key.empty());
    EXPECT_FALSE(worker_.model.settings.contains(key));
  }
}

TEST_F(DesignReadBack, BytesThatAreNotUtf8AreKeptBeforeTheFilesAreWrittenAgain) {
  // The byte E9 opens a three-byte UTF-8 sequence, but a quote follows it, so the text is not
  // valid UTF-8.
  const std::string bytes = "/* tarnwick design Dusk \u00B7 contract 1 */\np::after { content: \"\xE9\"; }\n";
  put_folder_text(visible_ / kDuskCss, bytes);
  take_in(kDuskCss);

  EXPECT_EQ(design().find("css")->as_string(), "p::after { content: \"\xEF\xBF\xBD\"; }\n");
  const std::string copy = conflict_copy_path(kDuskCss, "original", kDesignReadNow);
  // The design now holds U+FFFD (EF BF BD) where E9 stood, so writing the files from it would lose
  // the byte. The copy keeps the exact bytes, and only the file that had them gets a copy and a
  // problem.
  EXPECT_EQ(file_text(copy), bytes);
  EXPECT_NE(find_problem(worker_.problems, std::string("conflict:") + std::string(kDuskCss)), nullptr);
  EXPECT_EQ(find_problem(worker_.problems, std::string("conflict:") + std::string(kDuskHtml)), nullptr);
}

TEST_F(DesignReadBack, NothingIsReadWhileTheFolderIsReadOnly) {
  // Set after the fixture has written the folder, so the files and records exist and only the
  // reading is held back.
  worker_.read_only = true;
  put_folder_text(visible_ / kDuskCss, "/* tarnwick design Dusk \u00B7 contract 1 */\np { color: blue; }\n");
  const int64_t seq_before = worker_.model.seq;
  take_in(kDuskCss);
  EXPECT_EQ(worker_.model.seq, seq_before);
  // The problem is filed under "ignored:", not "file:": the edit was passed over, not found wrong.
  EXPECT_NE(find_problem(worker_.problems, std::string("ignored:") + std::string(kDuskCss)), nullptr);
  EXPECT_TRUE(worker_.pending.settings.contains(std::string(kDusk)));
}

}  // namespace
}  // namespace tw::folder
