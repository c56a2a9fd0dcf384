/*
 * Checks the problem list in three stages: how notes and clears change the entries and the changed
 * flag, how the entries are ordered and turned into text, and how that text reaches the disk. The
 * text tests compare against literal strings, so a change of wording, spacing or order in the file
 * shows up here. The save tests then take the text functions as given and compare the file's bytes
 * with what they return. Many tests set the changed flag back by hand or save first, so that each
 * expectation depends on one cause only. All times derive from one fixed instant, since the list
 * takes its time from the caller.
 */
#include "core/folder/worker/problems.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/folder/disk/file_ops.h"
#include "core/testing/file_bytes.h"
#include "core/testing/temp_dir.h"

namespace tw::folder {
namespace {

// 2026-10-11T07:00:00Z
constexpr int64_t kProblemsOct11 = 1791702000000;

// A FolderProblem does not carry its key, so tests that want to see key order store something
// recognisable in the message and read that back.
std::vector<std::string> sorted_messages_of(const ProblemList& list) {
  std::vector<std::string> out;
  for (const FolderProblem& p : sorted_problems(list)) out.push_back(p.message);
  return out;
}

// The empty list has a text of its own: the introduction about edits that could not be applied
// must not appear when there are none.
TEST(FolderProblems, EmptyListIsExactlyTheNothingToFixText) {
  EXPECT_EQ(write_problems_file({}),
            "# Problems in your Tarnwick folder\n\nNothing to fix. Every edit in this folder is in the app.\n");
}

TEST(FolderProblems, KindsAreTheNineSectionsInFileOrder) {
  const std::vector<std::pair<ProblemKind, std::string_view>> expected = {
      {ProblemKind::PausedDeletes, "Waiting for you: deletes"},
      {ProblemKind::Conflict, "Conflicts: pick a version"},
      {ProblemKind::CloudConflictCopy, "Conflict copies from a cloud drive"},
      {ProblemKind::AppOnlyChange, "Changes only you can make, in the app"},
      {ProblemKind::FixThese, "Fix these"},
      {ProblemKind::ImportRows, "Imports: rows not applied"},
      {ProblemKind::TrashedButEdited, "In the Trash, but the file was edited"},
      {ProblemKind::ReadOnlyIgnored, "Ignored: the folder is Read-only"},
      {ProblemKind::WriteFailed, "Could not write"},
  };
  // The enumerator values must run from 0 to 8 in the same order as the titles array in the
  // header. A kind added in the middle without its title at the same place shifts the later pairs
  // and fails here.
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(static_cast<size_t>(expected[i].first), i);
    EXPECT_EQ(problem_kind_title(expected[i].first), expected[i].second);
  }

  // One problem of each kind, noted in reverse order under keys in reverse order too: the file
  // still lists the sections in kind order.
  ProblemList list;
  for (size_t i = 0; i < expected.size(); ++i) {
    // With nine kinds, i = 0 notes kind 8 under key "a" and i = 8 notes kind 0 under key "i". Key
    // order is thus the exact reverse of section order, and a listing by key alone would fail.
    const auto kind = static_cast<ProblemKind>(expected.size() - 1 - i);
    note_problem(list, std::string(1, static_cast<char>('a' + i)), kind, std::nullopt, std::nullopt,
                 fmt::format("m{}", static_cast<int>(kind)), "f.", kProblemsOct11);
  }
  const std::string text = write_problems_file(sorted_problems(list));
  // Zero works as a start because the title line comes before the first section, so even the first
  // match lies above 0.
  size_t last = 0;
  for (const auto& [kind, title] : expected) {
    // The searched text spans the heading, the blank line and the item, so it also proves that
    // each problem stands under its own title and not just that the title occurs.
    const size_t at = text.find(fmt::format("\n## {}\n\n- m{} f.", title, static_cast<int>(kind)));
    ASSERT_NE(at, std::string::npos) << title;
    EXPECT_GT(at, last) << title;
    last = at;
  }
}

// The problems are noted out of order on purpose: b.md before a.md, and the deletes after a "Fix
// these" entry. The offsets of 250 and 1000 ms show the two time forms, ".250Z" and a plain
// following second.
TEST(FolderProblems, FileTextWithSectionsPathsAndTimes) {
  ProblemList list;
  note_problem(list, "file:Collections/Books/b.md", ProblemKind::FixThese, "Collections/Books/b.md", "e2",
               "The front matter does not read.", "Fix the YAML.", kProblemsOct11 + 250);
  note_problem(list, "deletes", ProblemKind::PausedDeletes, std::nullopt, std::nullopt,
               "12 entry files were deleted at once.", "Say whether to delete them.", kProblemsOct11);
  note_problem(list, "brief:notes", ProblemKind::FixThese, std::nullopt, std::nullopt,
               "The Extra notes could not be saved.", "Try again.", kProblemsOct11 + 1000);
  note_problem(list, "file:Collections/Books/a.md", ProblemKind::FixThese, "Collections/Books/a.md", "e1",
               "The engine refused it.", "Check the values.", kProblemsOct11);
  // The time plays no part in the order: the notes entry of 07:00:01 precedes a.md of 07:00:00
  // because it has no path. The ids e1 and e2 are stored but do not appear in the text.
  EXPECT_EQ(write_problems_file(sorted_problems(list)),
            "# Problems in your Tarnwick folder\n"
            "\n"
            "Tarnwick could not apply these edits, or needs your OK. Nothing here was lost: the file keeps your text.\n"
            "\n"
            "## Waiting for you: deletes\n"
            "\n"
            "- 12 entry files were deleted at once. Say whether to delete them. (2026-10-11T07:00:00Z)\n"
            "\n"
            "## Fix these\n"
            "\n"
            "- The Extra notes could not be saved. Try again. (2026-10-11T07:00:01Z)\n"
            "- `Collections/Books/a.md`: The engine refused it. Check the values. (2026-10-11T07:00:00Z)\n"
            "- `Collections/Books/b.md`: The front matter does not read. Fix the YAML. "
            "(2026-10-11T07:00:00.250Z)\n");
}

TEST(FolderProblems, SortOrderTable) {
  struct Noted {
    std::string key;
    ProblemKind kind;
    std::optional<std::string> path;
  };
  struct Case {
    std::string name;
    std::vector<Noted> noted;
    std::vector<std::string> expected;  // keys (each problem's message is its key), in the file's order
  };
  // Bytes decide, not letters: "B" is 0x42, "a" 0x61 and "b" 0x62, which gives the keys 2, 3, 1.
  // The two-byte character starts with 0xc3 and must follow "z" (0x7a); a comparison of signed
  // chars would see it as negative and put it first.
  const std::vector<Case> cases = {
      {"kind before path", {{"a", ProblemKind::WriteFailed, "A"}, {"b", ProblemKind::Conflict, "Z"}}, {"b", "a"}},
      {"no path before a path",
       {{"a", ProblemKind::FixThese, "A"}, {"z", ProblemKind::FixThese, std::nullopt}},
       {"z", "a"}},
      {"paths in byte order, not by case",
       {{"1", ProblemKind::FixThese, "b"}, {"2", ProblemKind::FixThese, "B"}, {"3", ProblemKind::FixThese, "a"}},
       {"2", "3", "1"}},
      {"bytes above 0x7f after ASCII",
       {{"1", ProblemKind::FixThese, "\xc3\xa9"}, {"2", ProblemKind::FixThese, "z"}},
       {"2", "1"}},
      {"equal kind and path keep key order",
       {{"write:x", ProblemKind::WriteFailed, "x"}, {"seal:x", ProblemKind::WriteFailed, "x"}},
       {"seal:x", "write:x"}},
      {"equal kind, both without a path, keep key order",
       {{"manifest", ProblemKind::WriteFailed, std::nullopt},
        {"copy", ProblemKind::WriteFailed, std::nullopt},
        {"links", ProblemKind::WriteFailed, std::nullopt}},
       {"copy", "links", "manifest"}},
  };
  for (const Case& c : cases) {
    ProblemList list;
    // The key doubles as the message so that the result can be compared with the expected keys. In
    // the last two cases the keys are noted out of order, so a pass cannot come from insertion
    // order.
    for (const Noted& n : c.noted) note_problem(list, n.key, n.kind, n.path, std::nullopt, n.key, "", 0);
    EXPECT_EQ(sorted_messages_of(list), c.expected) << c.name;
  }
}

TEST(FolderProblems, NotedAgainKeepsItsFirstTime) {
  ProblemList list;
  note_problem(list, "write:a.md", ProblemKind::WriteFailed, "a.md", std::nullopt, "Could not write the file: x.", "",
               kProblemsOct11);
  ASSERT_TRUE(list.changed);
  // Stands in for a successful save, so that the next check sees only what the second note does to
  // the flag.
  list.changed = false;

  // The same problem again, later: nothing changes, so the file is not rewritten.
  note_problem(list, "write:a.md", ProblemKind::WriteFailed, "a.md", std::nullopt, "Could not write the file: x.", "",
               kProblemsOct11 + 60000);
  EXPECT_FALSE(list.changed);
  EXPECT_EQ(find_problem(list, "write:a.md")->at, kProblemsOct11);

  // A new message replaces the old one but keeps the time it was first noted.
  note_problem(list, "write:a.md", ProblemKind::WriteFailed, "a.md", std::nullopt, "Could not write the file: y.", "",
               kProblemsOct11 + 120000);
  // The flag must rise for a new message although key, kind and path are the same; otherwise the
  // file would go on showing the old reason.
  EXPECT_TRUE(list.changed);
  ASSERT_EQ(list.by_key.size(), 1u);
  EXPECT_EQ(find_problem(list, "write:a.md")->message, "Could not write the file: y.");
  EXPECT_EQ(find_problem(list, "write:a.md")->at, kProblemsOct11);
  EXPECT_NE(write_problems_file(sorted_problems(list)).find("(2026-10-11T07:00:00Z)"), std::string::npos);

  // Once cleared, the same key starts afresh with the new time.
  clear_problem(list, "write:a.md");
  note_problem(list, "write:a.md", ProblemKind::WriteFailed, "a.md", std::nullopt, "Could not write the file: y.", "",
               kProblemsOct11 + 180000);
  // The first time lives in the entry itself, so clearing forgets it: a trouble that was solved
  // and comes back counts as new.
  EXPECT_EQ(find_problem(list, "write:a.md")->at, kProblemsOct11 + 180000);

  // A clock before 1970 counts as 0.
  note_problem(list, "copy", ProblemKind::WriteFailed, std::nullopt, std::nullopt, "m", "f", -5);
  EXPECT_EQ(find_problem(list, "copy")->at, 0);
}

TEST(FolderProblems, ClearByExactKeyOrPrefix) {
  ProblemList list;
  // Two of these keys are near misses for the prefix "ignored:": "ignored" lacks the colon, and
  // "file:ignored:x" contains the prefix but does not begin with it.
  for (const char* key : {"ignored:a.md", "ignored:b/c.md", "ignored", "file:ignored:x", "write:a.md"}) {
    note_problem(list, key, ProblemKind::ReadOnlyIgnored, std::nullopt, std::nullopt, key, "", 0);
  }
  list.changed = false;

  // This is a prefix of "ignored:b/c.md", which must stay: clearing one key may not act as a
  // prefix match.
  clear_problem(list, "ignored:b");  // not a key on the list
  EXPECT_FALSE(list.changed);
  EXPECT_EQ(list.by_key.size(), 5u);

  clear_problem(list, "write:a.md");
  EXPECT_TRUE(list.changed);
  EXPECT_EQ(find_problem(list, "write:a.md"), nullptr);

  list.changed = false;
  clear_problems_with_prefix(list, "ignored:");
  EXPECT_TRUE(list.changed);
  std::vector<std::string> left;
  for (const auto& [key, p] : list.by_key) left.push_back(key);
  EXPECT_EQ(left, (std::vector<std::string>{"file:ignored:x", "ignored"}));

  // The second pass finds nothing to remove, so it must not raise the flag and cause a needless
  // rewrite.
  list.changed = false;
  clear_problems_with_prefix(list, "ignored:");
  EXPECT_FALSE(list.changed);
}

TEST(FolderProblems, TimeTextTable) {
  // Milliseconds are padded to three digits, so 7 becomes ".007". The value 253402207200000 is
  // still written as a date while one millisecond more falls back to the plain number, and the
  // last row does the same below the range.
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {kProblemsOct11, "2026-10-11T07:00:00Z"},         {kProblemsOct11 + 250, "2026-10-11T07:00:00.250Z"},
      {kProblemsOct11 + 7, "2026-10-11T07:00:00.007Z"}, {0, "1970-01-01T00:00:00Z"},
      {253402207200000, "9999-12-30T22:00:00Z"},        {253402207200001, "253402207200001"},
      {-377705023201001, "-377705023201001"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(problem_time_text(ms), text) << ms;
}

// Each test gets its own temporary folder and a new list, so the first save in a test is also the
// list's first save.
class ProblemsFileSave : public ::testing::Test {
 protected:
  // The order of these members matters: they are initialised from top to bottom, root is built
  // from dir and file from root. The root is made canonical because the save expects it so, and a
  // temporary folder's path may itself run through a link.
  tw::testing::TempDir dir;
  std::filesystem::path root = *canonical_folder_root(dir.path());
  std::filesystem::path file = root / ".tarnwick" / "problems.md";
  ProblemList list;

  void note_write_failed(std::string_view path) {
    note_problem(list, fmt::format("write:{}", path), ProblemKind::WriteFailed, path, std::nullopt,
                 "Could not write the file: Permission denied.", "Check the folder.", kProblemsOct11);
  }
};

TEST_F(ProblemsFileSave, WritesWhenChangedOrMissingAndLeavesAFoundFileAlone) {
  // A new folder: the list has not changed, but there is no file yet.
  EXPECT_EQ(save_problems_file(list, root), ProblemsSave::Written);
  EXPECT_EQ(tw::testing::read_file(file), write_problems_file({}));
  // Nothing calls for a write now: the first save is done, the flag is down and the file is there.
  EXPECT_EQ(save_problems_file(list, root), ProblemsSave::Unchanged);
  // The temporary file used for the write must not stay behind next to the finished one.
  EXPECT_FALSE(std::filesystem::exists(root / ".tarnwick" / ".problems.md.twk-tmp"));

  // Once this list has been saved, a file found in its place stays as it is until the list
  // changes.
  tw::testing::write_file(file, "left by someone else\n");
  // The save looks at whether the file is there, not at what it says, so foreign text survives
  // until the list changes.
  EXPECT_EQ(save_problems_file(list, root), ProblemsSave::Unchanged);
  EXPECT_EQ(tw::testing::read_file(file), "left by someone else\n");

  note_write_failed("a.md");
  EXPECT_EQ(save_problems_file(list, root), ProblemsSave::Written);
  EXPECT_FALSE(list.changed);
  EXPECT_EQ(tw::testing::read_file(file), write_problems_file(sorted_problems(list)));
  EXPECT_NE(tw::testing::read_file(file).find("- `a.md`: Could not write the file"), std::string::npos);

  // Deleted by hand: back at the next save although nothing changed.
  std::filesystem::remove(file);
  // The flag is down and the list was saved before, so the missing file alone must cause this
  // write.
  EXPECT_EQ(save_problems_file(list, root), ProblemsSave::Written);
  EXPECT_EQ(tw::testing::read_file(file), write_problems_file(sorted_problems(list)));
}

// A new list does not know what an earlier worker's file says: its first save writes its own.
TEST_F(ProblemsFileSave, ANewListWritesOverTheFileAnEarlierWorkerLeft) {
  ProblemList earlier;
  note_problem(earlier, "file:a.md", ProblemKind::FixThese, "a.md", std::nullopt, "The key \"date\" appears twice.",
               "Keep one.", kProblemsOct11);
  ASSERT_EQ(save_problems_file(earlier, root), ProblemsSave::Written);
  EXPECT_NE(tw::testing::read_file(file).find("`a.md`"), std::string::npos);

  // The fixture's list is empty and unchanged and the file exists, so only its being unsaved can
  // trigger this write. Without that rule the earlier list's problem would stay on show.
  EXPECT_EQ(save_problems_file(list, root), ProblemsSave::Written);
  EXPECT_EQ(tw::testing::read_file(file), write_problems_file({}));
  EXPECT_EQ(save_problems_file(list, root), ProblemsSave::Unchanged);
}

TEST_F(ProblemsFileSave, AFailedWriteIsTriedAgainAtTheNextSave) {
  // Uses up the write that a first save makes anyway, so the later ones must come from the changed
  // flag or the missing file.
  ASSERT_EQ(save_problems_file(list, root), ProblemsSave::Written);

  // A link planted at the file's name that leads outside: refused, the outside file untouched.
  tw::testing::TempDir outside;
  tw::testing::write_file(outside / "victim.txt", "outside\n");
  // The name has to be free first, since creating a link fails where a file already exists.
  std::filesystem::remove(file);
  std::filesystem::create_symlink(outside / "victim.txt", file);
  note_write_failed("a.md");
  EXPECT_EQ(save_problems_file(list, root), ProblemsSave::Failed);
  EXPECT_EQ(tw::testing::read_file(outside / "victim.txt"), "outside\n");
  // The flag must outlive the failure, because it is the only record that the disk lags behind the
  // list.
  EXPECT_TRUE(list.changed);

  // With a file at the name again, but still the old "Nothing to fix." text, the next save must
  // still write the new list: the failed write did not use up the change.
  std::filesystem::remove(file);
  tw::testing::write_file(file, write_problems_file({}));
  // The list was saved once and a file is present, so a flag dropped by the failed attempt would
  // give Unchanged here and leave the old text.
  EXPECT_EQ(save_problems_file(list, root), ProblemsSave::Written);
  EXPECT_EQ(tw::testing::read_file(file), write_problems_file(sorted_problems(list)));
}

}  // namespace
}  // namespace tw::folder
