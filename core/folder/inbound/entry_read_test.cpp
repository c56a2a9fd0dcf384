#include "core/folder/inbound/entry_read.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder/disk/manifest_index.h"
#include "core/folder/format/entry_sections.h"
#include "core/folder/format/front_matter.h"
#include "core/folder/format/front_matter_pyyaml_test_support.h"
#include "core/folder/format/yaml_scalars.h"
#include "core/folder/inbound/read_common.h"
#include "core/folder/outbound/write_pass.h"
#include "core/folder/outbound/write_pass_test_support.h"
#include "core/folder/thread/round.h"
#include "core/folder/worker/conflict_copies.h"
#include "core/folder/worker/merge3.h"
#include "core/folder/worker/problems.h"
#include "core/json/write.h"
#include "core/schema/hlc.h"
#include "core/tarnwick-core/read/row_mappers.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/testing/test_clock.h"

namespace tw::folder {
namespace {

using namespace test_support;

constexpr int64_t kEntryReadNow = 1'800'000'000'000;
constexpr std::string_view kEntryReadRating = "01890000-0000-7000-8000-000000000211";   // number
constexpr std::string_view kEntryReadRelated = "01890000-0000-7000-8000-000000000212";  // relation to Books
constexpr std::string_view kEntryReadCover = "01890000-0000-7000-8000-000000000213";    // media
constexpr std::string_view kReadDunePath = "Collections/Books/Dune.md";

// Sets a file's modification time to `ms` since 1970.
void entry_read_set_mtime(const std::filesystem::path& path, int64_t ms) {
  const auto sys = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms));
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(sys));
}

class EntryReadTest : public WritePassAccount {
 protected:
  void SetUp() override {
    WritePassAccount::SetUp();
    if (HasFatalFailure()) return;
    apply_as_person({
        fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Rating","kind":"number"}})",
                    kEntryReadRating, kPassBooks),
        fmt::format(
            R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Related","kind":"relation","config":{{"version":1,"targets":["{}"]}}}})",
            kEntryReadRelated, kPassBooks, kPassBooks),
        fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Cover","kind":"media"}})",
                    kEntryReadCover, kPassBooks),
        fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"num":3}}}})", kPassDune,
                    kEntryReadRating),
    });
    write_folder(worker_, kEntryReadNow);
    ASSERT_TRUE(worker_.problems.by_key.empty()) << worker_.problems.by_key.begin()->first;
    dune_text_ = file_text(kReadDunePath);
    ASSERT_NE(dune_text_.find("Rating: 3\n"), std::string::npos) << dune_text_;
  }

  // The file as a person's editor leaves it, then read back as the dispatcher hands it over.
  EntryReadOutcome edit_and_read(std::string_view path, std::string_view bytes,
                                 std::optional<int64_t> mtime_ms = std::nullopt) {
    put_folder_text(visible_ / path, bytes);
    if (mtime_ms) entry_read_set_mtime(visible_ / path, *mtime_ms);
    return read_back(path);
  }

  EntryReadOutcome read_back(std::string_view path) {
    const std::optional<FileReadState> state = read_file_state(worker_, worker_.files_opened, path);
    EXPECT_TRUE(state.has_value()) << path;
    if (!state) return EntryReadOutcome::refused;
    const std::string_view inner = path.substr(std::string_view("Collections/").size());
    const std::string_view folder = inner.substr(0, inner.find('/'));
    std::string_view stem = inner.substr(inner.rfind('/') + 1);
    stem.remove_suffix(3);
    return read_entry_file(worker_, path, folder, stem, *state, kEntryReadNow);
  }

  // Dune's file with one line replaced (or, with an empty `to`, taken out).
  std::string dune_with(std::string_view from, std::string_view to) const {
    std::string text = dune_text_;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from << " in " << text;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  }

  const core::EntryRow& entry(std::string_view id) { return worker_.model.entries.at(std::string(id)); }

  std::optional<double> rating(std::string_view id) {
    const auto values = worker_.model.values.find(std::string(id));
    if (values == worker_.model.values.end()) return std::nullopt;
    const auto value = values->second.find(std::string(kEntryReadRating));
    if (value == values->second.end()) return std::nullopt;
    return value->second.num;
  }

  std::string document(std::string_view id) {
    const auto docs = worker_.model.documents.find(std::string(id));
    if (docs == worker_.model.documents.end()) return {};
    const auto doc = docs->second.find(std::string(kPassNotes));
    return doc == docs->second.end() ? std::string() : doc->second.markdown;
  }

  std::vector<core::LogRow> log_lines_after(int64_t seq) { return test_support::log_lines_after(*engine_, seq); }

  const FolderProblem* problem(std::string_view key) const { return find_problem(worker_.problems, key); }

  std::vector<std::string> conflict_copies() const {
    std::vector<std::string> out;
    for (const std::string& rel : folder_files(true)) {
      if (rel.starts_with(".tarnwick/conflicts/")) out.push_back(rel);
    }
    return out;
  }

  std::string dune_text_;
};

// The edits of one file that are refused whole: the data and the file stay as they were, and one
// problem under the file's path says what to fix.
TEST_F(EntryReadTest, AFileThatCannotBeReadWholeChangesNothingAndNotesOneProblem) {
  struct Row {
    std::string name;
    std::string from;
    std::string to;
    std::string message;
    std::string fix;
  };
  const std::string value_fix = "Fix it in the file; nothing in this file is read until then (see _schema.md).";
  const std::string parse_fix = "Fix the frontmatter; nothing in this file is read until it parses.";
  const std::vector<Row> rows = {
      {"not a number", "Rating: 3\n", "Rating: abc\n", "`Rating`: must be a number.", value_fix},
      {"a list as title", "title: Dune\n", "title: [a, b]\n", "`title` must be text.", value_fix},
      {"an unknown key", "title: Dune\n", "title: Dune II\ncolour: red\n", "`colour` is not a property of this collection.",
       "Use a key from _schema.md, or add the property in the app (or in _collection.json)."},
      {"a parent outside the folder", "title: Dune\n", "title: Dune II\nparent: \"[[../../x]]\"\n",
       "`parent`: there is no entry \"../../x\" in the folder. Links look like \"[[Collection/Title]]\".", value_fix},
      {"an unquoted parent link out of the folder", "title: Dune\n", "title: Dune II\nparent: [[../../x]]\n",
       "`parent`: there is no entry \"../../x\" in the folder. Links look like \"[[Collection/Title]]\".", value_fix},
      {"a media path out of the folder", "Rating: 3\n", "Rating: 3\nCover: Attachments/../../etc/passwd\n",
       "`Cover`: there is no file \"Attachments/../../etc/passwd\". Add files in the app.", value_fix},
      {"a list for front matter", "id:", "- a\n- b\nid:", "The frontmatter must be a list of `key: value` lines.",
       parse_fix},
      {"a cut-off front matter", "---\n", "---\n---\n", "", parse_fix},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string text = dune_with(row.from, row.to);
    if (row.name == "a cut-off front matter") {
      // Everything after the opening line's front matter is lost, as when a save was cut short.
      text = dune_text_.substr(0, dune_text_.find("title:"));
    }
    const int64_t seq = worker_.model.seq;
    EXPECT_EQ(edit_and_read(kReadDunePath, text), EntryReadOutcome::refused);
    EXPECT_EQ(worker_.model.seq, seq);  // nothing applied
    EXPECT_EQ(entry(kPassDune).title, "Dune");
    EXPECT_EQ(rating(kPassDune), 3.0);
    const FolderProblem* p = problem(fmt::format("file:{}", kReadDunePath));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind, ProblemKind::FixThese);
    if (row.name == "a cut-off front matter") {
      EXPECT_EQ(p->message, "The frontmatter has no closing `---` line.");
    } else {
      EXPECT_EQ(p->message, row.message);
    }
    EXPECT_EQ(p->fix, row.fix);
    // The person's text is never written over while the problem is open.
    write_folder(worker_, kEntryReadNow + 1000);
    EXPECT_EQ(file_text(kReadDunePath), text);
    // Putting the file back as it was clears the problem.
    EXPECT_EQ(edit_and_read(kReadDunePath, dune_text_), EntryReadOutcome::read);
    EXPECT_EQ(problem(fmt::format("file:{}", kReadDunePath)), nullptr);
  }
}

// Edits that are taken in: one batch of the folder actor labelled with the path, then the file
// written again from the data in its own form.
TEST_F(EntryReadTest, ChangedLinesReachTheDataAsOneFolderBatchAndTheFileTakesItsOwnFormAgain) {
  struct Row {
    std::string name;
    std::string from;
    std::string to;
    std::optional<double> rating;
    std::string title;
    std::string rewritten_has;  // a line the rewritten file holds ("" for none)
    std::string rewritten_lacks;
  };
  const std::vector<Row> rows = {
      {"a number with a trailing blank", "Rating: 3\n", "Rating: 4.5 \n", 4.5, "Dune", "Rating: 4.5\n", ""},
      {"a line taken out clears the value", "Rating: 4.5\n", "", std::nullopt, "Dune", "", "Rating"},
      {"a closed property's line is not read", "title: Dune\n", "title: Dune\nWhisper: leaked\n", std::nullopt, "Dune",
       "", "Whisper"},
      {"a title typed as a number keeps its characters", "title: Dune\n", "title: 007\n", std::nullopt, "007",
       "title: \"007\"\n", ""},
      {"a new title", "title: \"007\"\n", "title: Dune Messiah\n", std::nullopt, "Dune Messiah", "title: Dune Messiah\n",
       ""},
  };
  std::string path(kReadDunePath);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dune_text_ = file_text(path);
    const int64_t seq = worker_.model.seq;
    ASSERT_EQ(edit_and_read(path, dune_with(row.from, row.to)), EntryReadOutcome::read);
    EXPECT_EQ(rating(kPassDune), row.rating);
    EXPECT_EQ(entry(kPassDune).title, row.title);
    const std::vector<core::LogRow> lines = log_lines_after(seq);
    std::set<std::string> groups;
    for (const core::LogRow& line : lines) {
      groups.insert(line.group_id);
      EXPECT_EQ(line.actor_kind, schema::ActorKind::Folder);
      ASSERT_TRUE(line.reason && line.reason->file);
      EXPECT_EQ(*line.reason->file, path);
    }
    EXPECT_EQ(groups.size(), row.name == "a closed property's line is not read" ? 0u : 1u);
    EXPECT_EQ(problem(fmt::format("file:{}", path)), nullptr);
    if (row.name == "a closed property's line is not read") {
      const FolderProblem* closed = problem(fmt::format("closed:{}", path));
      ASSERT_NE(closed, nullptr);
      EXPECT_EQ(closed->kind, ProblemKind::AppOnlyChange);
      EXPECT_EQ(closed->message,
                "A property closed to AI cannot be set from a file, so its line was not read and is taken out of the "
                "file.");
    } else {
      EXPECT_EQ(problem(fmt::format("closed:{}", path)), nullptr);
    }
    write_folder(worker_, kEntryReadNow + 1000);
    path = *folder_index_lookup(worker_.manifest, FileKind::Entry, kPassDune);
    const std::string rewritten = file_text(path);
    if (!row.rewritten_has.empty()) {
      EXPECT_NE(rewritten.find(row.rewritten_has), std::string::npos) << rewritten;
    }
    if (!row.rewritten_lacks.empty()) {
      EXPECT_EQ(rewritten.find(row.rewritten_lacks), std::string::npos) << rewritten;
    }
    EXPECT_EQ(rewritten.find("leaked"), std::string::npos);
  }
  EXPECT_EQ(path, "Collections/Books/Dune Messiah.md");
}

TEST_F(EntryReadTest, ANewFileMakesOneNewEntryWithAFreshIdAndThenCarriesIt) {
  struct Row {
    std::string path;
    std::string text;
    std::string title;
  };
  const std::vector<Row> rows = {
      {"Collections/Books/Foundation.md", "Psychohistory.\n", "Foundation"},
      {"Collections/Books/Hyperion.md",
       "---\nid: 01890000-0000-7000-8000-0000000dead1\ntitle: The Hyperion Cantos\nRating: 5\n---\nShrike.\n",
       "The Hyperion Cantos"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const size_t before = worker_.model.entries.size();
    ASSERT_EQ(edit_and_read(row.path, row.text), EntryReadOutcome::read);
    ASSERT_EQ(worker_.model.entries.size(), before + 1);
    const FileRec* record = folder_index_record(worker_.manifest, row.path);
    ASSERT_NE(record, nullptr);
    const std::string id = record->id;
    EXPECT_NE(id, "01890000-0000-7000-8000-0000000dead1");  // an id the data does not know is not taken
    EXPECT_EQ(entry(id).title, row.title);
    EXPECT_EQ(entry(id).collection_id, kPassBooks);
    EXPECT_EQ(document(id), row.text.substr(row.text.rfind('\n', row.text.size() - 2) + 1));
    // The new id is tied to the file on disk at once.
    const std::string manifest = file_text(".tarnwick/manifest.json");
    EXPECT_NE(manifest.find(id), std::string::npos);
    write_folder(worker_, kEntryReadNow + 1000);
    const std::string written_at = *folder_index_lookup(worker_.manifest, FileKind::Entry, id);
    EXPECT_NE(file_text(written_at).find(fmt::format("id: {}\n", id)), std::string::npos);
  }
  std::optional<std::string> hyperion;
  for (const auto& [id, row] : worker_.model.entries) {
    if (row.title == "The Hyperion Cantos") hyperion = id;
  }
  ASSERT_TRUE(hyperion);
  EXPECT_EQ(rating(*hyperion), 5.0);
}

// A file that holds an entry the folder must not change, or one another file holds, is not read.
TEST_F(EntryReadTest, CopiesAndEntriesKeptOutOfTheFolderAreNotRead) {
  struct Row {
    std::string path;
    std::string id;
    std::string key;
    ProblemKind kind;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"Collections/Books/My Dune.md", std::string(kPassDune), "copy:Collections/Books/My Dune.md",
       ProblemKind::CloudConflictCopy,
       "This file holds the same entry (the same `id:`) as `Collections/Books/Dune.md`, so it is not read."},
      {"Collections/Books/Dune (conflicted copy 2026-10-11).md", std::string(kPassDune),
       "copy:Collections/Books/Dune (conflicted copy 2026-10-11).md", ProblemKind::CloudConflictCopy,
       "This looks like a Dropbox conflict copy of `Collections/Books/Dune.md`: both files hold the same entry, so "
       "this one is not read."},
      {"Collections/Books/Reader.md", std::string(kPassReader), "file:Collections/Books/Reader.md",
       ProblemKind::TrashedButEdited, "This entry is in the Trash, so this file is not read."},
      {"Collections/Books/Ledger.md", std::string(kPassHidden), "file:Collections/Books/Ledger.md",
       ProblemKind::AppOnlyChange,
       "This entry is private, Hidden or in a collection kept out of the folder, so it cannot be changed from a "
       "file."},
      {"Collections/Books/Diary.md", std::string(kPassDiary), "file:Collections/Books/Diary.md",
       ProblemKind::AppOnlyChange,
       "This entry is private, Hidden or in a collection kept out of the folder, so it cannot be changed from a "
       "file."},
  };
  apply_as_person({fmt::format(R"({{"op":"deleteEntry","id":"{}"}})", kPassReader)});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const int64_t seq = worker_.model.seq;
    const std::string text = fmt::format("---\nid: {}\ntitle: Changed\n---\nChanged.\n", row.id);
    EXPECT_EQ(edit_and_read(row.path, text), EntryReadOutcome::refused);
    EXPECT_EQ(worker_.model.seq, seq);
    const FolderProblem* p = problem(row.key);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind, row.kind);
    EXPECT_EQ(p->message, row.message);
    EXPECT_EQ(file_text(row.path), text);
  }
  EXPECT_EQ(entry(kPassDune).title, "Dune");
  EXPECT_EQ(entry(kPassHidden).title, kPassHiddenTitle);
  // Deleting the copy's `id:` line turns it into a new entry.
  const size_t before = worker_.model.entries.size();
  EXPECT_EQ(edit_and_read("Collections/Books/My Dune.md", "---\ntitle: Dune, my copy\n---\n"), EntryReadOutcome::read);
  EXPECT_EQ(worker_.model.entries.size(), before + 1);
  EXPECT_EQ(problem("copy:Collections/Books/My Dune.md"), nullptr);
}

TEST_F(EntryReadTest, AFileMovedIntoAnotherCollectionsFolderMovesTheEntryOnlyWhenTheWholeFileReads) {
  const std::string moved = "Collections/Novels/Dune.md";
  // With a key that Novels does not have, the entry stays where it is and the move is undone:
  // the file goes back to its old place, never leaving a deleted file behind.
  std::filesystem::remove(visible_ / kReadDunePath);
  EXPECT_EQ(edit_and_read(moved, dune_text_), EntryReadOutcome::refused);
  EXPECT_EQ(entry(kPassDune).collection_id, kPassBooks);
  EXPECT_FALSE(std::filesystem::exists(visible_ / moved));
  EXPECT_EQ(file_text(kReadDunePath), dune_text_);
  EXPECT_EQ(problem(fmt::format("file:{}", moved)), nullptr);
  const std::string moved_back_key = fmt::format("moved:{}", kReadDunePath);
  ASSERT_NE(problem(moved_back_key), nullptr);
  EXPECT_EQ(problem(moved_back_key)->message,
            fmt::format(fmt::runtime(kMovedBackMessage), moved, "`Rating` is not a property of this collection."));
  EXPECT_EQ(problem(moved_back_key)->fix,
            "Use a key from _schema.md, or add the property in the app (or in _collection.json). Then move the file "
            "again.");

  // Novels has no document property either, so the body goes too.
  std::string fitting = dune_with("Rating: 3\n", "");
  fitting.resize(fitting.find("---\n", 4) + 4);
  std::filesystem::remove(visible_ / kReadDunePath);
  EXPECT_EQ(edit_and_read(moved, fitting), EntryReadOutcome::read);
  EXPECT_EQ(entry(kPassDune).collection_id, kPassNovels);
  EXPECT_EQ(problem(fmt::format("file:{}", moved)), nullptr) << problem(fmt::format("file:{}", moved))->message;
  EXPECT_EQ(problem(moved_back_key), nullptr);
  EXPECT_EQ(folder_index_lookup(worker_.manifest, FileKind::Entry, kPassDune), moved);
  write_folder(worker_, kEntryReadNow + 1000);
  EXPECT_NE(file_text(moved).find(fmt::format("id: {}\n", kPassDune)), std::string::npos);
}

TEST_F(EntryReadTest, TheAppAndTheFileChangingOneDocumentAreMergedWithNoWordLost) {
  apply_as_person({fmt::format(
      R"({{"op":"editDocument","entryId":"{}","propertyId":"{}","edit":{{"type":"replaceMarkdown","markdown":"The spice must flow across the sands."}}}})",
      kPassDune, kPassNotes)});
  write_folder(worker_, kEntryReadNow + 1000);
  dune_text_ = file_text(kReadDunePath);
  struct Row {
    std::string name;
    std::string app;
    std::string file;
    std::string merged;
    bool merged_copy;
  };
  // Each row starts from the text the previous one left in the data and the file.
  const std::vector<Row> rows = {
      {"different words", "The spice must flow across the deep sands.", "The melange must flow across the sands.",
       "The melange must flow across the deep sands.", false},
      {"the same words", "The water must flow across the deep sands.", "The sand must flow across the deep sands.",
       "The water must flow across the deep sands.", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string before = document(kPassDune);
    apply_as_person({fmt::format(
        R"({{"op":"editDocument","entryId":"{}","propertyId":"{}","edit":{{"type":"replaceMarkdown","markdown":"{}"}}}})",
        kPassDune, kPassNotes, row.app)});
    ASSERT_EQ(edit_and_read(kReadDunePath, dune_with(before, row.file)), EntryReadOutcome::read);
    EXPECT_EQ(document(kPassDune), row.merged);
    const std::string copy = conflict_copy_path(kReadDunePath, "merged", kEntryReadNow);
    const FolderProblem* p = problem(fmt::format("conflict:{}", kReadDunePath));
    if (row.merged_copy) {
      // What the merge could not honour (the file's "sand" for "spice") is kept and shown to the
      // person, in the problems file too.
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->kind, ProblemKind::Conflict);
      EXPECT_EQ(p->message, fmt::format("{} `{}`.", kMergeConflictSentence, copy));
      EXPECT_EQ(file_text(copy), dune_with(before, row.file));
      write_problems_and_manifest(worker_);
      EXPECT_NE(file_text(kProblemsFilePath).find(fmt::format("`{}`", copy)), std::string::npos)
          << file_text(kProblemsFilePath);
    } else {
      EXPECT_EQ(p, nullptr);
      EXPECT_TRUE(conflict_copies().empty());
    }
    write_folder(worker_, kEntryReadNow + 2000);
    dune_text_ = file_text(kReadDunePath);
    EXPECT_NE(dune_text_.find(row.merged), std::string::npos) << dune_text_;
  }
}

// The command line rewrites a sentence while the person rewrites the same sentence in the file:
// the worker reads the file before it has seen the other edit, which reaches it only as the
// folder's batch is applied. The page keeps the command line's sentence, never a stitching of
// the two, and the file's version is kept as a conflict copy named in problems.md.
TEST_F(EntryReadTest, ASentenceRewrittenFromTheCommandLineAndTheFileAtOnceKeepsOneAndSaysWhereTheOtherIs) {
  const auto edit_document = [](std::string_view markdown) {
    return fmt::format(
        R"({{"op":"editDocument","entryId":"{}","propertyId":"{}","edit":{{"type":"replaceMarkdown","markdown":"{}"}}}})",
        kPassDune, kPassNotes, markdown);
  };
  apply_as_person({edit_document("Pilgrims on Hyperion.\\nThe Shrike waits.")});
  write_folder(worker_, kEntryReadNow + 1000);
  dune_text_ = file_text(kReadDunePath);
  const std::string before = "Pilgrims on Hyperion.\nThe Shrike waits.";
  ASSERT_NE(dune_text_.find(before), std::string::npos) << dune_text_;

  // Another process on the same data: its commit reaches the worker only through the log.
  auto cli = core::Engine::open_at({dir_ / "data", std::string("dev-cli")});
  ASSERT_TRUE(cli) << cli.error().text();
  auto cli_edit = core::apply_commands(*cli, core::Actor::user("dev-cli"), std::nullopt,
                                       pass_commands({edit_document("Pilgrims (cli).\\nThe Shrike waits.")}));
  ASSERT_TRUE(cli_edit) << cli_edit.error().text();

  const std::string edited = dune_with(before, "Pilgrims on Hyperion (folder).\nThe Shrike waits here.");
  ASSERT_EQ(edit_and_read(kReadDunePath, edited), EntryReadOutcome::read);
  EXPECT_EQ(document(kPassDune), "Pilgrims (cli).\nThe Shrike waits here.");

  const std::string copy = conflict_copy_path(kReadDunePath, kMergeConflictWord, kEntryReadNow);
  EXPECT_EQ(conflict_copies(), std::vector<std::string>{copy});
  EXPECT_EQ(file_text(copy), edited);
  const FolderProblem* p = problem(fmt::format("conflict:{}", kReadDunePath));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, ProblemKind::Conflict);
  EXPECT_EQ(p->message, fmt::format("{} `{}`.", kMergeConflictSentence, copy));
  write_problems_and_manifest(worker_);
  const std::string problems_md = file_text(kProblemsFilePath);
  EXPECT_NE(problems_md.find("## Conflicts: pick a version"), std::string::npos) << problems_md;
  EXPECT_NE(problems_md.find(fmt::format("- `{}`: {} `{}`.", kReadDunePath, kMergeConflictSentence, copy)),
            std::string::npos)
      << problems_md;

  write_folder(worker_, kEntryReadNow + 2000);
  EXPECT_NE(file_text(kReadDunePath).find("Pilgrims (cli).\nThe Shrike waits here."), std::string::npos)
      << file_text(kReadDunePath);
}

// A merge whose diffs run out of time (the worker's clock says so) turns the whole page into one
// conflict: the page keeps the app's text whole, and the file's text is kept as a copy that the
// person is told of; nothing of either side is lost.
TEST_F(EntryReadTest, AMergePastItsTimeKeepsTheAppsPageAndTellsWhereTheFilesTextIs) {
  const auto page = [](const std::map<int, std::string>& changed) {
    std::string out;
    for (int i = 0; i < 60; ++i) {
      const auto c = changed.find(i);
      out += c != changed.end() ? c->second : fmt::format("Line {} of the page.", i);
      if (i + 1 < 60) out += "\n";
    }
    return out;
  };
  const auto edit_document = [&](const std::string& markdown) {
    std::string escaped;
    for (char ch : markdown) escaped += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    return fmt::format(
        R"({{"op":"editDocument","entryId":"{}","propertyId":"{}","edit":{{"type":"replaceMarkdown","markdown":"{}"}}}})",
        kPassDune, kPassNotes, escaped);
  };
  const std::string base = page({});
  apply_as_person({edit_document(base)});
  write_folder(worker_, kEntryReadNow + 1000);
  dune_text_ = file_text(kReadDunePath);
  ASSERT_NE(dune_text_.find(base), std::string::npos) << dune_text_;

  const std::string app = page({{0, "The app's first line."}, {59, "The app's last line."}});
  apply_as_person({edit_document(app)});
  tw::testing::TestClock hurried;
  hurried.step_each_look(3'000);
  worker_.merge_clock = &hurried;
  const std::string edited = dune_with(base, page({{30, "The file's middle line."}}));
  ASSERT_EQ(edit_and_read(kReadDunePath, edited), EntryReadOutcome::read);

  EXPECT_EQ(document(kPassDune), app);
  const std::string copy = conflict_copy_path(kReadDunePath, kMergeConflictWord, kEntryReadNow);
  EXPECT_EQ(file_text(copy), edited);
  const FolderProblem* p = problem(fmt::format("conflict:{}", kReadDunePath));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->message, fmt::format("{} `{}`.", kMergeConflictSentence, copy));
  write_problems_and_manifest(worker_);
  EXPECT_NE(file_text(kProblemsFilePath).find(fmt::format("`{}`", copy)), std::string::npos);
}

TEST_F(EntryReadTest, OneKeyChangedOnBothSidesGoesToTheLaterEditAndEqualTimesToTheFile) {
  struct Row {
    int app_value;
    int file_value;
    int64_t file_after_app_ms;  // the file's modification time less the app value's clock
    double expected;
  };
  const std::vector<Row> rows = {{4, 5, -60'000, 4}, {6, 7, 0, 7}, {8, 9, 60'000, 9}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file_value);
    dune_text_ = file_text(kReadDunePath);
    const std::string base_line = fmt::format("Rating: {}\n", number_text(*rating(kPassDune)));
    apply_as_person({fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"num":{}}}}})",
                                 kPassDune, kEntryReadRating, row.app_value)});
    const std::string& clock =
        worker_.model.values.at(std::string(kPassDune)).at(std::string(kEntryReadRating)).hlc;
    const int64_t app_ms = *schema::hlc_ms(clock);
    ASSERT_EQ(edit_and_read(kReadDunePath, dune_with(base_line, fmt::format("Rating: {}\n", row.file_value)),
                            app_ms + row.file_after_app_ms),
              EntryReadOutcome::read);
    EXPECT_EQ(rating(kPassDune), row.expected);
    write_folder(worker_, kEntryReadNow + 1000);
  }
}

TEST_F(EntryReadTest, WithoutACommonEarlierVersionTheFileIsKeptAsideAndTheAppsVersionWritten) {
  worker_.manifest.files.at(std::string(kReadDunePath)).base.clear();  // as a manifest written without bases
  const int64_t seq = worker_.model.seq;
  const std::string edited = dune_with("title: Dune\n", "title: Arrakis\n");
  EXPECT_EQ(edit_and_read(kReadDunePath, edited), EntryReadOutcome::conflict);
  EXPECT_EQ(worker_.model.seq, seq);
  const std::string copy = ".tarnwick/conflicts/Dune 2027-01-15T08-00-00Z conflict.md";
  EXPECT_EQ(conflict_copy_path(kReadDunePath, "conflict", kEntryReadNow), copy);
  EXPECT_EQ(file_text(copy), edited);
  const FolderProblem* p = problem("conflict:Collections/Books/Dune.md");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, ProblemKind::Conflict);
  EXPECT_EQ(p->message,
            fmt::format("The app and this file both changed and there is no common earlier version, so nothing was "
                        "merged. The file's version is kept in `{}`.",
                        copy));
  write_folder(worker_, kEntryReadNow + 1000);
  EXPECT_EQ(file_text(kReadDunePath), dune_text_);
  // The next edit counts against the app's version again.
  EXPECT_EQ(edit_and_read(kReadDunePath, edited), EntryReadOutcome::read);
  EXPECT_EQ(entry(kPassDune).title, "Arrakis");
}

// Every reading that must keep a copy of the file first (no common earlier version, no front
// matter, bytes that are not UTF-8) takes nothing in when the copy cannot be made: the file is
// refused and never written over, and the data stays as it was.
TEST_F(EntryReadTest, AReadingThatCannotKeepItsCopyTakesNothingInAndNeverWritesOverTheFile) {
  struct Row {
    std::string what;
    bool clear_base;
    std::string bytes;
  };
  const std::vector<Row> rows = {
      {"no common earlier version", true, dune_with("title: Dune\n", "title: Arrakis\n")},
      {"no front matter", false, "Only a body now.\n"},
      {"bytes that are not UTF-8", false, dune_with("title: Dune\n", "title: Dune \xC3\x28 Messiah\n")},
  };
  const std::filesystem::path outside = dir_.path() / "elsewhere";
  std::filesystem::create_directories(outside);
  std::filesystem::create_directories(visible_ / ".tarnwick");
  std::filesystem::create_directory_symlink(outside, visible_ / ".tarnwick/conflicts");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.clear_base) worker_.manifest.files.at(std::string(kReadDunePath)).base.clear();
    const int64_t seq = worker_.model.seq;
    EXPECT_EQ(edit_and_read(kReadDunePath, row.bytes), EntryReadOutcome::refused);
    EXPECT_EQ(worker_.model.seq, seq);
    const FolderProblem* p = problem(fmt::format("file:{}", kReadDunePath));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->message, kCopyNotKeptMessage);
    write_folder(worker_, kEntryReadNow + 1000);
    EXPECT_EQ(file_text(kReadDunePath), row.bytes);
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    // The file as the app wrote it again for the next row.
    put_folder_text(visible_ / kReadDunePath, dune_text_);
    EXPECT_EQ(edit_and_read(kReadDunePath, dune_text_), EntryReadOutcome::read);
  }
}

TEST_F(EntryReadTest, AnUntouchedFileWithoutABaseChangesNothingAndIsNoConflict) {
  worker_.manifest.files.at(std::string(kReadDunePath)).base.clear();
  const int64_t seq = worker_.model.seq;
  EXPECT_EQ(read_back(kReadDunePath), EntryReadOutcome::read);
  EXPECT_EQ(worker_.model.seq, seq);
  EXPECT_TRUE(conflict_copies().empty());
  EXPECT_EQ(folder_index_record(worker_.manifest, kReadDunePath)->base, dune_text_);
}

// A file the reader cannot make sense of never clears data: with no front matter at all it says
// nothing about the entry's values, so they stay and the person's text is kept aside.
TEST_F(EntryReadTest, AFileWithNoFrontMatterLeavesItsEntryAsItWasAndKeepsItsText) {
  for (const std::string& text : {std::string(), std::string("Just my notes, no header.\n")}) {
    SCOPED_TRACE(text);
    const int64_t seq = worker_.model.seq;
    EXPECT_EQ(edit_and_read(kReadDunePath, text), EntryReadOutcome::conflict);
    EXPECT_EQ(worker_.model.seq, seq);
    EXPECT_EQ(rating(kPassDune), 3.0);
    EXPECT_EQ(document(kPassDune), "Spice.");
    const FolderProblem* p = problem(fmt::format("conflict:{}", kReadDunePath));
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p->message.find("has no frontmatter"), std::string::npos) << p->message;
    const std::vector<std::string> copies = conflict_copies();
    ASSERT_FALSE(copies.empty());
    EXPECT_EQ(file_text(copies.back()), text);
    write_folder(worker_, kEntryReadNow + 1000);
    EXPECT_EQ(file_text(kReadDunePath), dune_text_);
    std::filesystem::remove_all(visible_ / ".tarnwick/conflicts");
  }
}

// Bytes that are not UTF-8 are read as U+FFFD and the file is then written again from the data:
// the person's original bytes are kept in a copy first.
TEST_F(EntryReadTest, BytesThatAreNotUtf8AreReadAsReplacementsAndKeptInACopy) {
  const std::string bytes = dune_with("title: Dune\n", "title: Dune \xC3\x28 Messiah\n");
  EXPECT_EQ(edit_and_read(kReadDunePath, bytes), EntryReadOutcome::read);
  EXPECT_EQ(entry(kPassDune).title, "Dune \xEF\xBF\xBD( Messiah");
  const std::vector<std::string> copies = conflict_copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(file_text(copies.front()), bytes);
  const FolderProblem* p = problem(fmt::format("conflict:{}", kReadDunePath));
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p->message.find(fmt::format("`{}`", copies.front())), std::string::npos);
}

TEST_F(EntryReadTest, HostileFrontMatterNeverCrashesAndNeverExpandsAnAlias) {
  const int64_t seq = worker_.model.seq;
  const std::string nested = "---\ntitle: " + std::string(100'000, '[') + "\n---\n";
  EXPECT_EQ(edit_and_read(kReadDunePath, nested), EntryReadOutcome::refused);
  EXPECT_EQ(worker_.model.seq, seq);
  ASSERT_NE(problem(fmt::format("file:{}", kReadDunePath)), nullptr);
  EXPECT_EQ(file_text(kReadDunePath), nested);
  // An alias reads as null: the Rating line is then empty, which clears the value, and the
  // title's text is never copied into it.
  dune_text_ = dune_with("title: Dune\n", "title: &t Dune\n");
  EXPECT_EQ(edit_and_read(kReadDunePath, dune_with("Rating: 3\n", "Rating: *t\n")), EntryReadOutcome::read);
  EXPECT_EQ(rating(kPassDune), std::nullopt);
  EXPECT_EQ(entry(kPassDune).title, "Dune");
}

TEST_F(EntryReadTest, RenamingAFileRetitlesItsEntryUnlessItsTitleLineWasEditedToo) {
  struct Row {
    std::string to_path;
    std::string title_line;  // "" keeps the file's title line as written
    std::string title;
  };
  const std::vector<Row> rows = {
      {"Collections/Books/Arrakis.md", "", "Arrakis"},
      {"Collections/Books/Desert planet.md", "title: Muad'Dib\n", "Muad'Dib"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.to_path);
    const std::string from_path = *folder_index_lookup(worker_.manifest, FileKind::Entry, kPassDune);
    dune_text_ = file_text(from_path);
    const std::string old_title = fmt::format("title: {}\n", entry(kPassDune).title);
    const std::string text = row.title_line.empty() ? dune_text_ : dune_with(old_title, row.title_line);
    std::filesystem::remove(visible_ / from_path);
    EXPECT_EQ(edit_and_read(row.to_path, text), EntryReadOutcome::read);
    EXPECT_EQ(entry(kPassDune).title, row.title);
    EXPECT_EQ(problem(fmt::format("copy:{}", row.to_path)), nullptr);
    write_folder(worker_, kEntryReadNow + 1000);
  }
}

TEST_F(EntryReadTest, BodyLinksThatNameNothingStayTextAndAreNotedUntilFixed) {
  const std::string body = "Spice. See [[Nowhere/Thing]], ![[Attachments/none.png]] and [[Nowhere/Thing]] again.";
  EXPECT_EQ(edit_and_read(kReadDunePath, dune_with("Spice.", body + "\n").insert(dune_text_.find("---\n", 4),
                                                                             "Related: [[Books/Reader]]\n")),
            EntryReadOutcome::read);
  EXPECT_EQ(document(kPassDune), body + "\n");
  const auto& members = worker_.model.members.at(std::string(kPassDune));
  EXPECT_TRUE(std::ranges::any_of(members, [](const core::ValueMemberRow& m) {
    return m.property_id == kEntryReadRelated && m.member_id == kPassReader;
  }));
  const FolderProblem* links = problem(fmt::format("links:{}", kReadDunePath));
  ASSERT_NE(links, nullptr);
  EXPECT_EQ(links->message,
            "`[[Nowhere/Thing]]` does not match an entry or a collection in the folder, so it stays plain text.");
  const FolderProblem* photos = problem(fmt::format("photos:{}", kReadDunePath));
  ASSERT_NE(photos, nullptr);
  EXPECT_EQ(photos->message, "`![[Attachments/none.png]]` is not a photo in Tarnwick, so it stays plain text.");
  write_folder(worker_, kEntryReadNow + 1000);
  dune_text_ = file_text(kReadDunePath);
  EXPECT_EQ(edit_and_read(kReadDunePath, dune_with(body, "Spice.")), EntryReadOutcome::read);
  EXPECT_EQ(problem(fmt::format("links:{}", kReadDunePath)), nullptr);
  EXPECT_EQ(problem(fmt::format("photos:{}", kReadDunePath)), nullptr);
}

// A missing `date` line says nothing (every entry has a date); a missing `date_end` line is an
// end taken out.
TEST_F(EntryReadTest, TakingOutTheDateLineKeepsTheDateAndTakingOutItsEndRemovesTheEnd) {
  apply_as_person({fmt::format(
      R"({{"op":"updateEntry","id":"{}","date":{{"start":1790000000000,"end":1790086400000,"allDay":true}}}})",
      kPassDune)});
  write_folder(worker_, kEntryReadNow + 1000);
  dune_text_ = file_text(kReadDunePath);
  const size_t date_at = dune_text_.find("\ndate: ");
  ASSERT_NE(date_at, std::string::npos) << dune_text_;
  const std::string date_line = dune_text_.substr(date_at + 1, dune_text_.find('\n', date_at + 1) - date_at);
  const size_t end_at = dune_text_.find("\ndate_end: ");
  ASSERT_NE(end_at, std::string::npos) << dune_text_;
  const std::string end_line = dune_text_.substr(end_at + 1, dune_text_.find('\n', end_at + 1) - end_at);

  const int64_t start = entry(kPassDune).date_start;
  ASSERT_TRUE(entry(kPassDune).date_end.has_value());
  const int64_t end = *entry(kPassDune).date_end;

  EXPECT_EQ(edit_and_read(kReadDunePath, dune_with(date_line, "")), EntryReadOutcome::read);
  EXPECT_EQ(entry(kPassDune).date_start, start);
  EXPECT_EQ(entry(kPassDune).date_end, end);
  write_folder(worker_, kEntryReadNow + 2000);
  dune_text_ = file_text(kReadDunePath);
  EXPECT_EQ(edit_and_read(kReadDunePath, dune_with(end_line, "")), EntryReadOutcome::read);
  EXPECT_EQ(entry(kPassDune).date_start, start);
  EXPECT_EQ(entry(kPassDune).date_end, std::nullopt);
}

// What the engine refuses becomes the file's problem, never a failure of the worker.
TEST_F(EntryReadTest, AnEngineRefusalIsTheFilesProblemAndNothingOfTheFileLands) {
  apply_as_person({fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Neuromancer"}})",
                               "01890000-0000-7000-8000-000000000405", kPassNovels)});
  write_folder(worker_, kEntryReadNow + 1000);
  dune_text_ = file_text(kReadDunePath);
  const int64_t seq = worker_.model.seq;
  // Related may only point at Books.
  const std::string text =
      dune_with("title: Dune\n", "title: Dune II\nRelated: \"[[Novels/Neuromancer]]\"\n");
  EXPECT_EQ(edit_and_read(kReadDunePath, text), EntryReadOutcome::refused);
  EXPECT_EQ(worker_.model.seq, seq);
  EXPECT_EQ(entry(kPassDune).title, "Dune");
  const FolderProblem* p = problem(fmt::format("file:{}", kReadDunePath));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, ProblemKind::FixThese);
  EXPECT_EQ(p->message, "Relation \"Related\" may point only to entries of its target collections.");
  EXPECT_EQ(p->fix, "Pick an entry from one of the property's targets, or add that collection to its targets.");
  EXPECT_TRUE(worker_.held_entries.contains(std::string(kPassDune)));
  write_folder(worker_, kEntryReadNow + 2000);
  EXPECT_EQ(file_text(kReadDunePath), text);
}

TEST_F(EntryReadTest, InAReadOnlyFolderAnEditIsSetAsideAndNothingIsRead) {
  worker_.read_only = true;
  const int64_t seq = worker_.model.seq;
  EXPECT_EQ(edit_and_read(kReadDunePath, dune_with("title: Dune\n", "title: Arrakis\n")), EntryReadOutcome::read_only);
  EXPECT_EQ(edit_and_read("Collections/Books/Foundation.md", "Psychohistory.\n"), EntryReadOutcome::read_only);
  EXPECT_EQ(worker_.model.seq, seq);
  EXPECT_NE(problem(fmt::format("ignored:{}", kReadDunePath)), nullptr);
  EXPECT_NE(problem("ignored:Collections/Books/Foundation.md"), nullptr);
  write_folder(worker_, kEntryReadNow + 1000);
  EXPECT_EQ(file_text(kReadDunePath), dune_text_);
}

// Text values for the tests of quoted front matter: words and numbers that some YAML reader
// would take for a boolean, null, a number, a timestamp or a merge key.
const std::vector<std::string>& entry_read_typed_looking_texts() {
  static const std::vector<std::string> texts = {
      "yes",  "Yes",        "NO",  "on",   "Off",   "y",          "N",
      "~",    "null",       "NULL", "true", "123",   "1.5",        ".inf",
      ".NaN", "0o17",       "0x1F", "1:20", "1_000", "2024-01-02", "2024-01-02 10:00:00",
      "<<",   "=",          "1,000", "0b101", "0755", "+inf",      "2024-01-02T10:00:00Z",
  };
  return texts;
}

constexpr std::string_view kEntryReadAuthor = "01890000-0000-7000-8000-000000000221";  // text
constexpr std::string_view kEntryReadShelf = "01890000-0000-7000-8000-000000000222";   // tags
constexpr std::string_view kEntryReadShelfTag = "01890000-0000-7000-8000-000000000801";

// Dune with an Author and a Shelf tag as well, written out, for the tests of quoted values.
class EntryReadQuotedTest : public EntryReadTest {
 protected:
  void SetUp() override {
    EntryReadTest::SetUp();
    if (HasFatalFailure()) return;
    apply_as_person({
        fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Author","kind":"text"}})",
                    kEntryReadAuthor, kPassBooks),
        fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Shelf","kind":"tags"}})",
                    kEntryReadShelf, kPassBooks),
        fmt::format(R"({{"op":"createTag","id":"{}","name":"Top"}})", kEntryReadShelfTag),
        fmt::format(R"({{"op":"addMember","entryId":"{}","propertyId":"{}","kind":"tag","memberId":"{}"}})", kPassDune,
                    kEntryReadShelf, kEntryReadShelfTag),
        fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"text":"Lem"}}}})", kPassDune,
                    kEntryReadAuthor),
    });
    write_folder(worker_, kEntryReadNow + 10);
    ASSERT_TRUE(worker_.problems.by_key.empty()) << worker_.problems.by_key.begin()->first;
    dune_text_ = file_text(kReadDunePath);
    ASSERT_NE(dune_text_.find("title: Dune\n"), std::string::npos) << dune_text_;
    ASSERT_NE(dune_text_.find("Rating: 3\nAuthor: Lem\nShelf: [Top]\n"), std::string::npos) << dune_text_;
  }

  std::optional<std::string> author(std::string_view id) {
    const auto values = worker_.model.values.find(std::string(id));
    if (values == worker_.model.values.end()) return std::nullopt;
    const auto value = values->second.find(std::string(kEntryReadAuthor));
    if (value == values->second.end()) return std::nullopt;
    return value->second.text;
  }

  // Title, icon, Author and the Shelf tag's name of Dune, and the title and model of the chat,
  // all set to `text` in the app.
  void set_everywhere(const std::string& text) {
    const std::string quoted = json::to_text(json::Value(text));
    apply_as_person({
        fmt::format(R"({{"op":"updateEntry","id":"{}","title":{},"icon":{}}})", kPassDune, quoted, quoted),
        fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"text":{}}}}})", kPassDune,
                    kEntryReadAuthor, quoted),
        fmt::format(R"({{"op":"updateTag","id":"{}","name":{}}})", kEntryReadShelfTag, quoted),
        fmt::format(R"({{"op":"updateChat","id":"{}","title":{},"model":{}}})", kPassChat, quoted, quoted),
    });
  }
};

// A quote or a flow list left open would take the lines below it into one value; the file is
// refused whole instead: the entry keeps every value, one problem names the file and the line,
// and the file is kept as the person left it.
TEST_F(EntryReadQuotedTest, AQuoteLeftOpenRefusesTheFileAndTheEntryKeepsEveryValue) {
  // Dune's file with `line` taken out and `broken` put in its place, or last before the fence.
  auto broken_file = [&](std::string_view line, std::string_view broken, bool last) {
    if (!last) return dune_with(line, broken);
    std::string text = dune_with(line, "");
    const size_t fence = text.find("---\n", 4);
    text.insert(fence, broken);
    return text;
  };
  struct Row {
    std::string line;    // the line that is broken
    std::string broken;  // what it becomes
    bool last;           // moved to the end of the front matter
    std::string opens;   // where the message says the quote opens
  };
  std::vector<Row> rows;
  for (const char* quote : {"\"", "'"}) {
    rows.push_back({"title: Dune\n", fmt::format("title: {}Solaris: a novel\n", quote), false, "line 2, column 8"});
    rows.push_back({"title: Dune\n", fmt::format("title: {}Solaris: a novel\n", quote), true, "column 8"});
    rows.push_back({"Author: Lem\n", fmt::format("Author: {}Stanis\u0142aw Lem\n", quote), false, "column 9"});
    rows.push_back({"Author: Lem\n", fmt::format("Author: {}Lem\n", quote), true, "column 9"});
  }
  rows.push_back({"title: Dune\n", "title: \"Solaris\nAuthor: Lem\"\n", false, "line 2, column 8"});
  rows.push_back({"Author: Lem\n", "Author: [Lem,\nRating: 4]\n", false, "column 9"});

  const std::string path(kReadDunePath);
  for (const Row& row : rows) {
    const std::string text = broken_file(row.line, row.broken, row.last);
    SCOPED_TRACE(text);
    const int64_t seq = worker_.model.seq;
    EXPECT_EQ(edit_and_read(path, text), EntryReadOutcome::refused);
    EXPECT_EQ(worker_.model.seq, seq);
    EXPECT_EQ(entry(kPassDune).title, "Dune");
    EXPECT_EQ(author(kPassDune), "Lem");
    EXPECT_EQ(rating(kPassDune), 3.0);
    EXPECT_EQ(document(kPassDune), "Spice.");
    ASSERT_EQ(worker_.problems.by_key.size(), 1u);
    const FolderProblem* p = problem(fmt::format("file:{}", path));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind, ProblemKind::FixThese);
    EXPECT_TRUE(p->message.starts_with("The frontmatter is not valid YAML: the ")) << p->message;
    EXPECT_NE(p->message.find(row.opens), std::string::npos) << p->message;
    EXPECT_EQ(p->fix, "Fix the frontmatter; nothing in this file is read until it parses.");
    const std::string problems_md = write_problems_file(sorted_problems(worker_.problems));
    EXPECT_NE(problems_md.find(fmt::format("- `{}`: {}", path, p->message)), std::string::npos) << problems_md;
    // The file keeps its name and the person's text, and no other file takes the entry.
    write_folder(worker_, kEntryReadNow + 1000);
    EXPECT_EQ(file_text(path), text);
    EXPECT_EQ(folder_index_lookup(worker_.manifest, FileKind::Entry, kPassDune), path);
    EXPECT_FALSE(std::filesystem::exists(visible_ / "Collections/Books/Solaris_ a novel.md"));
    // Closing the quote reads the file.
    EXPECT_EQ(edit_and_read(path, dune_text_), EntryReadOutcome::read);
    EXPECT_TRUE(worker_.problems.by_key.empty());
  }
}

// Every front matter the folder writes holds such texts so that the folder and a YAML 1.1
// reader (PyYAML) both read them back as the same texts, and the dates as dates.
TEST_F(EntryReadQuotedTest, TextsThatLookTypedReadBackAsTheSameTextsHereAndInAYaml11Reader) {
  std::vector<std::string> front_matters;
  std::vector<json::Value> expected;
  std::vector<std::string> where;
  for (const std::string& text : entry_read_typed_looking_texts()) {
    SCOPED_TRACE(text);
    set_everywhere(text);
    write_folder(worker_, kEntryReadNow + 100);
    ASSERT_TRUE(worker_.problems.by_key.empty()) << worker_.problems.by_key.begin()->first;
    const std::optional<std::string> path = folder_index_lookup(worker_.manifest, FileKind::Entry, kPassDune);
    const std::optional<std::string> chat = folder_index_lookup(worker_.manifest, FileKind::Chat, kPassChat);
    ASSERT_TRUE(path && chat);
    for (const std::string& file : {*path, *chat}) {
      const std::string written = file_text(file);
      const std::optional<FrontMatterSplit> split = split_front_matter(written);
      ASSERT_TRUE(split.has_value()) << written;
      const auto pairs = parse_front_matter(split->front_matter);
      ASSERT_TRUE(pairs.has_value()) << pairs.error();
      json::Object members;
      for (const FrontPair& pair : *pairs) {
        if (pair.key == "title" || pair.key == "Author" || pair.key == "icon" || pair.key == "model") {
          EXPECT_EQ(pair.value, json::Value(text)) << pair.key << " in " << written;
        }
        if (pair.key == "Shelf") {
          EXPECT_EQ(pair.value, json::Value(json::Array{text})) << written;
        }
        members.emplace_back(pair.key, pair.value);
      }
      front_matters.emplace_back(split->front_matter);
      expected.emplace_back(std::move(members));
      where.push_back(file);
    }
    // Read back, the entry's file changes nothing.
    const int64_t seq = worker_.model.seq;
    EXPECT_EQ(read_back(*path), EntryReadOutcome::read);
    EXPECT_EQ(worker_.model.seq, seq);
    EXPECT_EQ(entry(kPassDune).title, text);
    EXPECT_EQ(author(kPassDune), text);
  }
  const std::vector<json::Value> theirs = test_support::read_with_pyyaml(front_matters);
  for (size_t i = 0; i < theirs.size(); ++i) {
    SCOPED_TRACE(front_matters[i]);
    ASSERT_TRUE(theirs[i].is_object()) << json::to_text(theirs[i]);
    ASSERT_EQ(theirs[i].as_object().size(), expected[i].as_object().size()) << json::to_text(theirs[i]);
    for (const auto& [key, value] : expected[i].as_object()) {
      const json::Value* found = theirs[i].find(key);
      ASSERT_NE(found, nullptr) << key;
      // The folder's own dates stay plain, and a YAML 1.1 reader reads them as dates.
      const bool date = key == "date" || key == "created";
      if (date) {
        EXPECT_NE(found->find("$date"), nullptr) << key << ": " << json::to_text(*found);
      }
      EXPECT_TRUE(test_support::pyyaml_reads_same(*found, value, date))
          << where[i] << " " << key << ": " << json::to_text(*found);
    }
  }
}

// Older versions left such texts bare; the folder still reads them as the texts they were, so
// reading such a file changes nothing, and the next write quotes them.
TEST_F(EntryReadQuotedTest, BareTextsAnOlderVersionWroteReadAsTheTextsTheyWere) {
  for (const std::string& text : entry_read_typed_looking_texts()) {
    // The texts our own reader takes for null, true, a number or a timestamp were quoted before too.
    if (plain_scalar_kind(text) != PlainScalarKind::String) continue;
    SCOPED_TRACE(text);
    set_everywhere(text);
    write_folder(worker_, kEntryReadNow + 100);
    const std::string path = *folder_index_lookup(worker_.manifest, FileKind::Entry, kPassDune);
    dune_text_ = file_text(path);
    std::string old_form = dune_with(fmt::format("title: \"{}\"\n", text), fmt::format("title: {}\n", text));
    dune_text_ = old_form;
    old_form = dune_with(fmt::format("Author: \"{}\"\n", text), fmt::format("Author: {}\n", text));
    const int64_t seq = worker_.model.seq;
    EXPECT_EQ(edit_and_read(path, old_form), EntryReadOutcome::read);
    EXPECT_EQ(worker_.model.seq, seq);
    EXPECT_EQ(entry(kPassDune).title, text);
    EXPECT_EQ(author(kPassDune), text);
    EXPECT_TRUE(worker_.problems.by_key.empty()) << worker_.problems.by_key.begin()->first;
    write_folder(worker_, kEntryReadNow + 200);
    EXPECT_NE(file_text(path).find(fmt::format("Author: \"{}\"\n", text)), std::string::npos) << file_text(path);
  }
}

}  // namespace
}  // namespace tw::folder
