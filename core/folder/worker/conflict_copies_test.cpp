/*
 * Pins down how a copy of an edited file is named, written and reported. Two tests call
 * conflict_copy_path alone, which works on strings and touches no disk. The fixture tests put
 * files in a temporary folder, run note_conflict, then read back both the copy's bytes and the
 * problem list. Time is passed in, so the expected names are exact, and passing the same instant
 * twice forces a name collision. The last test checks that a refused copy leaves neither a problem
 * nor a stray file.
 */
#include "core/folder/worker/conflict_copies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/folder/disk/file_ops.h"
#include "core/platform/utf8.h"
#include "core/testing/file_bytes.h"
#include "core/testing/temp_dir.h"

namespace tw::folder {
namespace {

// 2026-10-11T07:00:00Z
constexpr int64_t kConflictOct11 = 1791702000000;

TEST(ConflictCopyPath, NameTable) {
  struct Case {
    std::string path;
    std::string word;
    int64_t now;
    unsigned attempt;
    std::string expected;
  };
  // The endings come off in a fixed order, ".md" first and ".json" after, while the extension
  // follows the path's last ending. So "x.json.md" loses both and becomes "x" with "md", but
  // "x.md.json" keeps "x.md": the ".md" pass has already run when ".json" is removed. A leading
  // dot starts no extension, so ".hidden" stays whole and takes "md". Attempt n appears as n + 1,
  // hence 9 gives "edited 10".
  const std::vector<Case> cases = {
      {"Collections/Books/Dune.md", "edited", kConflictOct11 + 250, 0,
       ".tarnwick/conflicts/Dune 2026-10-11T07-00-00.250Z edited.md"},
      {"Collections/Books/_collection.json", "ignored", kConflictOct11, 0,
       ".tarnwick/conflicts/_collection 2026-10-11T07-00-00Z ignored.json"},
      {"Settings/theme.json", "ignored", kConflictOct11 + 59999, 0,
       ".tarnwick/conflicts/theme 2026-10-11T07-00-59.999Z ignored.json"},
      {"AGENTS.md", "notes", kConflictOct11, 0, ".tarnwick/conflicts/AGENTS 2026-10-11T07-00-00Z notes.md"},
      {"a/x.md.md", "edited", kConflictOct11, 0, ".tarnwick/conflicts/x 2026-10-11T07-00-00Z edited.md"},
      {"a/x.json.md", "edited", kConflictOct11, 0, ".tarnwick/conflicts/x 2026-10-11T07-00-00Z edited.md"},
      {"a/x.md.json", "edited", kConflictOct11, 0, ".tarnwick/conflicts/x.md 2026-10-11T07-00-00Z edited.json"},
      {"Settings/Design/Dark.css", "ignored", kConflictOct11, 0,
       ".tarnwick/conflicts/Dark 2026-10-11T07-00-00Z ignored.css"},
      {"Settings/Design/Dark.html", "ignored", kConflictOct11, 0,
       ".tarnwick/conflicts/Dark 2026-10-11T07-00-00Z ignored.html"},
      {"Collections/Books/Notes", "edited", kConflictOct11, 0,
       ".tarnwick/conflicts/Notes 2026-10-11T07-00-00Z edited.md"},
      {"Collections/Books/.hidden", "edited", kConflictOct11, 0,
       ".tarnwick/conflicts/.hidden 2026-10-11T07-00-00Z edited.md"},
      {"Collections/Books/Dune.md", "edited", kConflictOct11, 1,
       ".tarnwick/conflicts/Dune 2026-10-11T07-00-00Z edited 2.md"},
      {"Collections/Books/Dune.md", "edited", kConflictOct11, 9,
       ".tarnwick/conflicts/Dune 2026-10-11T07-00-00Z edited 10.md"},
  };
  for (const Case& c : cases) {
    // The attempt is printed too, because Dune.md appears in several rows and the path alone would
    // not tell which failed.
    EXPECT_EQ(conflict_copy_path(c.path, c.word, c.now, c.attempt), c.expected) << c.path << " " << c.attempt;
  }
}

TEST(ConflictCopyPath, ALongNameIsCutToFitWithoutSplittingACharacter) {
  // 120 two-byte characters: a name the file system takes, whose copy name would not fit.
  std::string stem;
  // Each pass adds one character of two bytes, so the stem is 240 bytes and the source name with
  // ".md" is 243.
  for (int i = 0; i < 120; ++i) stem += "\xc3\xa9";
  const std::string copy = conflict_copy_path("Collections/Books/" + stem + ".md", "edited", kConflictOct11 + 250, 0);
  const std::string name = copy.substr(copy.rfind('/') + 1);
  // 255 bytes less what the temporary sibling adds to the name ("." and ".twk-tmp").
  EXPECT_LE(name.size(), 246u);
  // The tail " 2026-10-11T07-00-00.250Z edited.md" is 35 bytes, which leaves 246 - 35 = 211 for
  // the stem. Byte 211 is the second half of a character, so the cut steps back to 210 and the
  // name is 245 bytes. This lower bound catches a cut that drops more than it must.
  EXPECT_GE(name.size(), 245u);
  EXPECT_TRUE(platform::is_valid_utf8(name));
  EXPECT_TRUE(name.ends_with(" 2026-10-11T07-00-00.250Z edited.md")) << name;
  EXPECT_TRUE(name.starts_with("\xc3\xa9\xc3\xa9"));
}

class ConflictCopies : public ::testing::Test {
 protected:
  tw::testing::TempDir dir;
  // Must stay below dir, since members are initialized in declaration order and this one reads
  // dir. note_conflict expects a canonical root, and a temporary path may itself run through a
  // link.
  std::filesystem::path root = *canonical_folder_root(dir.path());
  ProblemList problems;

  void put(std::string_view rel, std::string_view bytes) { tw::testing::write_file(root / rel, bytes); }
  std::string at(std::string_view rel) const { return tw::testing::read_file(root / rel); }
  size_t copies() const { return tw::testing::count_regular_files(root / ".tarnwick" / "conflicts"); }
};

// The lone \xe9 before "cher" is not valid UTF-8, so decoding the text on the way would change it.
// The literal is split there because a hex escape would otherwise swallow the "c" as another
// digit.
TEST_F(ConflictCopies, ReadOnlyCopyKeepsTheRawBytesAndNotesIgnored) {
  // Not UTF-8, with a byte-order mark and Windows line ends: the copy is the file, byte for byte.
  const std::string bytes =
      "\xef\xbb\xbf{\r\n  \"name\": \"B\xe9"
      "cher\"\r\n}\r\n";
  put("Collections/Books/_collection.json", bytes);
  const std::optional<std::string> copy =
      note_conflict(problems, root, "Collections/Books/_collection.json", "c1", kReadOnlyWord, kConflictOct11);
  // ASSERT rather than EXPECT, because the next check dereferences the copy and must not run when
  // there is none.
  ASSERT_EQ(copy, ".tarnwick/conflicts/_collection 2026-10-11T07-00-00Z ignored.json");
  EXPECT_EQ(at(*copy), bytes);

  ASSERT_EQ(problems.by_key.size(), 1u);
  const FolderProblem* p = find_problem(problems, "ignored:Collections/Books/_collection.json");
  ASSERT_NE(p, nullptr);
  // Comparing the whole problem also pins the id, the time and the kind, so a change to any
  // wording or field shows up here.
  EXPECT_EQ(*p, (FolderProblem{
                    .message = "This file was edited, but the folder is Read-only, so the edit was not read. Your text "
                               "is kept in `.tarnwick/conflicts/_collection 2026-10-11T07-00-00Z ignored.json`.",
                    .fix = "Turn Read-only off and copy it back if you want it.",
                    .path = "Collections/Books/_collection.json",
                    .id = "c1",
                    .at = kConflictOct11,
                    .kind = ProblemKind::ReadOnlyIgnored,
                }));
}

// "edited" differs from kReadOnlyWord, and that comparison alone picks the key prefix, the kind,
// the sentence and the advice.
TEST_F(ConflictCopies, AnyOtherWordIsAConflict) {
  put("Collections/Books/Dune.md", "my text\n");
  const std::optional<std::string> copy =
      note_conflict(problems, root, "Collections/Books/Dune.md", std::nullopt, "edited", kConflictOct11 + 250);
  ASSERT_EQ(copy, ".tarnwick/conflicts/Dune 2026-10-11T07-00-00.250Z edited.md");
  EXPECT_EQ(at(*copy), "my text\n");
  const FolderProblem* p = find_problem(problems, "conflict:Collections/Books/Dune.md");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, ProblemKind::Conflict);
  EXPECT_EQ(p->id, std::nullopt);
  EXPECT_EQ(p->message,
            "The app and this file both changed and there is no common earlier version, so nothing was merged. The "
            "file's version is kept in `.tarnwick/conflicts/Dune 2026-10-11T07-00-00.250Z edited.md`.");
  EXPECT_EQ(p->fix, "Copy what you want from it into the entry, then delete the copy.");
}

TEST_F(ConflictCopies, ACopyInTheSameMillisecondNeverReplacesAnEarlierOne) {
  put("Dune.md", "first\n");
  const std::optional<std::string> first = note_conflict(problems, root, "Dune.md", "e1", "edited", kConflictOct11);
  put("Dune.md", "second\n");
  const std::optional<std::string> second = note_conflict(problems, root, "Dune.md", "e1", "edited", kConflictOct11);
  // A dangling link at the next free name is passed over, never written through.
  std::filesystem::create_symlink(root / "nowhere.md",
                                  root / ".tarnwick" / "conflicts" / "Dune 2026-10-11T07-00-00Z edited 3.md");
  put("Dune.md", "third\n");
  // Attempts 0 and 1 meet the two earlier copies and attempt 2 meets the link, so attempt 3 is the
  // first free name and gives "edited 4".
  const std::optional<std::string> third = note_conflict(problems, root, "Dune.md", "e1", "edited", kConflictOct11);

  ASSERT_EQ(first, ".tarnwick/conflicts/Dune 2026-10-11T07-00-00Z edited.md");
  ASSERT_EQ(second, ".tarnwick/conflicts/Dune 2026-10-11T07-00-00Z edited 2.md");
  ASSERT_EQ(third, ".tarnwick/conflicts/Dune 2026-10-11T07-00-00Z edited 4.md");
  EXPECT_EQ(at(*first), "first\n");
  EXPECT_EQ(at(*second), "second\n");
  EXPECT_EQ(at(*third), "third\n");
  // Writing through the dangling link would have created its target.
  EXPECT_FALSE(std::filesystem::exists(root / "nowhere.md"));
  // One problem for the file, naming the newest copy, at the time first noted.
  ASSERT_EQ(problems.by_key.size(), 1u);
  EXPECT_NE(find_problem(problems, "conflict:Dune.md")->message.find("edited 4.md`."), std::string::npos);
}

// The 243-byte source name is legal, but its stem plus the 31-byte tail would make 271. The stem
// is cut to 246 - 31 = 215, so the copy's name is 246 bytes and its temporary sibling's exactly
// 255.
TEST_F(ConflictCopies, ALongFileNameStillGetsItsCopy) {
  const std::string name = std::string(240, 'n') + ".md";
  put("Collections/Books/" + name, "long\n");
  const std::optional<std::string> copy =
      note_conflict(problems, root, "Collections/Books/" + name, "e1", "edited", kConflictOct11);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(at(*copy), "long\n");
}

TEST_F(ConflictCopies, RefusedWithoutAProblemTable) {
  // Shared by every case and declared outside the loop, so the checks at the end cover whatever
  // any of them did to it.
  tw::testing::TempDir outside;
  tw::testing::write_file(outside / "secret.md", "outside\n");
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> plant;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"the file is missing", [](const std::filesystem::path&) {}, "Dune.md"},
      {"a path that is not plain", [](const std::filesystem::path&) {}, "../secret.md"},
      {"an absolute path", [](const std::filesystem::path&) {}, "/etc/hostname"},
      {"the file is a link to outside",
       [&](const std::filesystem::path& r) { std::filesystem::create_symlink(outside / "secret.md", r / "Dune.md"); },
       "Dune.md"},
      {"the file's folder is a link to outside",
       [&](const std::filesystem::path& r) { std::filesystem::create_directory_symlink(outside.path(), r / "Books"); },
       "Books/secret.md"},
      {"the conflicts folder is a link to outside",
       [&](const std::filesystem::path& r) {
         // A real, readable file, so the read succeeds and the refusal has to come from the check
         // on the conflicts folder.
         tw::testing::write_file(r / "Dune.md", "mine\n");
         std::filesystem::create_directories(r / ".tarnwick");
         std::filesystem::create_directory_symlink(outside.path(), r / ".tarnwick" / "conflicts");
       },
       "Dune.md"},
      {"the conflicts folder is a link inside the folder",
       [&](const std::filesystem::path& r) {
         tw::testing::write_file(r / "Dune.md", "mine\n");
         std::filesystem::create_directories(r / "Collections");
         std::filesystem::create_directories(r / ".tarnwick");
         // The target lies inside the root, so a check for leaving the folder would let it pass;
         // only the refusal of links as such stops it.
         std::filesystem::create_directory_symlink(r / "Collections", r / ".tarnwick" / "conflicts");
       },
       "Dune.md"},
      {"the dot-folder is a link",
       [&](const std::filesystem::path& r) {
         tw::testing::write_file(r / "Dune.md", "mine\n");
         std::filesystem::create_directories(r / "Elsewhere");
         // Elsewhere holds no conflicts folder, so looking at the conflicts path alone finds no
         // link. The separate check of its parent catches this case.
         std::filesystem::create_directory_symlink(r / "Elsewhere", r / ".tarnwick");
       },
       "Dune.md"},
      {"the dot-folder is a file",
       [&](const std::filesystem::path& r) {
         tw::testing::write_file(r / "Dune.md", "mine\n");
         // A plain file passes both link checks, so this case gets as far as the write and is
         // refused when that fails.
         tw::testing::write_file(r / ".tarnwick", "not a folder\n");
       },
       "Dune.md"},
  };
  for (const Case& c : cases) {
    // A new folder for each case, since several plant the same names and leftovers would clash.
    tw::testing::TempDir fresh;
    const std::filesystem::path r = *canonical_folder_root(fresh.path());
    c.plant(r);
    ProblemList list;
    EXPECT_EQ(note_conflict(list, r, c.path, "e1", "edited", kConflictOct11), std::nullopt) << c.name;
    EXPECT_TRUE(list.by_key.empty()) << c.name;
    // note_conflict returns before it reaches note_problem, so the list is not even marked as
    // changed.
    EXPECT_FALSE(list.changed) << c.name;
    // Collections and Elsewhere are the targets of the inner links, where a copy that followed one
    // would land.
    EXPECT_EQ(tw::testing::count_regular_files(r / "Collections"), 0u) << c.name;
    EXPECT_EQ(tw::testing::count_regular_files(r / "Elsewhere"), 0u) << c.name;
  }
  // Nothing was copied into, or out of, the outside folder.
  EXPECT_EQ(tw::testing::count_regular_files(outside.path()), 1u);
  EXPECT_EQ(tw::testing::read_file(outside / "secret.md"), "outside\n");
}

}  // namespace
}  // namespace tw::folder
