/*
 * Exercises the folder's file operations against real temporary folders, checking both the answer
 * of a call and what is on disk afterwards. Most tests build a fresh root with a file beside it,
 * plant links, pipes or folders inside, run an operation and then look at the outside file as well
 * as the error. Waits go through a passed-in function, so the retry schedule is checked without
 * sleeping. The tests of folders swapped midway install walk hooks, which are global to the
 * process and so are taken away again by a scoped object. The pure path and text rules are checked
 * on literals, without touching the disk.
 */
#include "core/folder/disk/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <vector>

#include "core/platform/whole_file.h"
#include "core/testing/temp_dir.h"
#include "core/tarnwick-core/storage/sha256.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Makes the parent folders first because an output stream creates a file but no folders. The
// stream is a temporary that closes at the end of its statement, so the bytes are written out
// before the next call looks at the file. An existing file is truncated, not appended to.
void put_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be read becomes a marker text, so a comparison fails with a readable message
// instead of an exception.
std::string file_bytes(const fs::path& path) { return platform::read_whole_file(path).value_or("<unreadable>"); }

// A folder root and, beside it, a file outside the folder that links planted inside point at.
struct FolderWithOutside {
  // Declared first because the constructor derives the other two paths from it.
  tw::testing::TempDir dir;
  fs::path root;
  fs::path outside;
  FolderWithOutside() {
    fs::create_directories(dir / "folder");
    // The folder-level operations and stays_inside_folder compare against a canonical root, and
    // the temporary directory may itself be reached through a link. The folder is created just
    // before because resolving it needs it to exist.
    root = canonical_folder_root(dir / "folder").value();
    outside = dir / "outside.txt";
    put_file(outside, "outside words");
  }
};

// The join works on text alone: /data/folder need not exist.
TEST(FolderJoin, JoinsOnlyPlainRelativePaths) {
  const fs::path root = "/data/folder";
  EXPECT_EQ(folder_join(root, "Collections/Books/Dune.md"), fs::path("/data/folder/Collections/Books/Dune.md"));
  EXPECT_EQ(folder_join(root, "AGENTS.md"), fs::path("/data/folder/AGENTS.md"));
  // The last entry gives its length of 3 explicitly. Built from the bare literal, the view would
  // stop at the NUL and become "a", which is plain and would be accepted.
  const std::string_view refused[] = {
      "",         "/etc/passwd", "..",   "../outside.txt", "a/../../b", "a/./b", "./a", "a//b", "a/",
      "a\\b.md",  "..\\x",       "C:x",  "C:/x",           std::string_view("a\0b", 3),
  };
  for (std::string_view rel : refused) EXPECT_EQ(folder_join(root, rel), std::nullopt) << rel;
}

// Paths are compared as written, component by component, without normalising them first. That is
// why "/t/root/../root/a" is refused although it names a place below the root.
TEST(RelativePathIn, ComparesWholeComponentsAndRefusesParentSteps) {
  const fs::path root = "/t/root";
  EXPECT_EQ(relative_path_in(root, "/t/root"), "");
  // A trailing slash adds an empty last component to a path, on either argument; it must not count
  // as a name.
  EXPECT_EQ(relative_path_in(root, "/t/root/"), "");
  EXPECT_EQ(relative_path_in(root, "/t/root/Collections/Books/Dune.md"), "Collections/Books/Dune.md");
  EXPECT_EQ(relative_path_in("/t/root/", "/t/root/a"), "a");
  // "/t/rootless/a" begins with the text of the root but differs in its second component.
  // "/t/x/../root/a" already differs at "x", while "/t/root/a/./b" matches the root and is refused
  // for the "." that remains.
  const fs::path outside[] = {"/t/rootless/a", "/t/other/a", "/t", "/t/x/../root/a", "/t/root/../root/a",
                              "/t/root/a/./b"};
  for (const fs::path& path : outside) EXPECT_EQ(relative_path_in(root, path), std::nullopt) << path;
}

TEST(StaysInsideFolder, FollowsLinksOnTheWayAndAcceptsFoldersNotMadeYet) {
  FolderWithOutside f;
  fs::create_directories(f.root / "Collections" / "Books");
  // Away leads to the parent of the root, so Away/outside.txt is the real outside file under a
  // path that looks inside.
  fs::create_directory_symlink(f.dir.path(), f.root / "Collections" / "Away");
  fs::create_symlink(f.outside, f.root / "Collections" / "Books" / "Dune.md");
  fs::create_symlink(f.root / "Collections" / "Books", f.root / "Collections" / "Inside");
  // The target gone.md does not exist. The link itself counts as the nearest existing ancestor and
  // cannot be resolved, so the answer is false even though its text points into the folder.
  fs::create_symlink(f.root / "gone.md", f.root / "dangling.md");
  fs::create_directory(f.dir / "folder-twin");  // shares the root's text as a prefix
  // For a path not made yet the answer comes from its nearest existing ancestor:
  // Collections/Novels/Sub/New.md is judged by Collections, and Inside/New.md by Books, where the
  // link leads. The relative path has no existing ancestor to resolve, which gives false.
  const std::pair<fs::path, bool> cases[] = {
      {f.root, true},
      {f.root / "Collections" / "Books" / "New.md", true},
      {f.root / "Collections" / "Novels" / "Sub" / "New.md", true},
      {f.root / "Collections" / "Inside" / "New.md", true},
      {f.root / "Collections" / "Away" / "New.md", false},
      {f.root / "Collections" / "Away" / "outside.txt", false},
      {f.root / "Collections" / "Books" / "Dune.md", false},
      {f.root / "dangling.md", false},
      {f.dir / "outside.txt", false},
      {f.dir / "folder-twin" / "x.md", false},
      {"relative/x.md", false},
  };
  for (const auto& [path, inside] : cases) EXPECT_EQ(stays_inside_folder(f.root, path), inside) << path;
}

// Only the name is computed here, no file is needed. "/f/Books/" ends in an empty file name, so
// the result is the bare suffix without a second dot, placed in Books. In the last case the single
// byte FF, which is not valid UTF-8, grows into the three bytes EF BF BD of U+FFFD.
TEST(TempSiblingPath, IsADotTheNameAndTheSuffixBesideTheTarget) {
  EXPECT_EQ(temp_sibling_path("/f/Collections/notes.md"), fs::path("/f/Collections/.notes.md.twk-tmp"));
  EXPECT_EQ(temp_sibling_path("notes.md"), fs::path(".notes.md.twk-tmp"));
  EXPECT_EQ(temp_sibling_path("/f/Books/"), fs::path("/f/Books/.twk-tmp"));
  EXPECT_EQ(temp_sibling_path("/f/bad\xFFname"), fs::path("/f/.bad\xEF\xBF\xBDname.twk-tmp"));
}

// The second write goes over an existing file, the first into folders that are not there. A count
// of one regular file in the whole tree shows that neither write left its temporary sibling
// anywhere, not just at the expected name.
TEST(WriteFileAtomic, MakesParentFoldersAndLeavesNoTemporaryFile) {
  tw::testing::TempDir dir;
  const fs::path target = dir / "a" / "b" / "c.md";
  ASSERT_TRUE(write_file_atomic(target, "first\n").has_value());
  EXPECT_EQ(file_bytes(target), "first\n");
  ASSERT_TRUE(write_file_atomic(target, "second\n").has_value());
  EXPECT_EQ(file_bytes(target), "second\n");
  EXPECT_EQ(tw::testing::count_regular_files(dir.path()), 1u);
  EXPECT_FALSE(fs::exists(temp_sibling_path(target)));
}

// A folder at the target cannot be replaced by a file, and the failed write must also clear its
// temporary sibling. In the second case a plain file stands where a parent folder is needed, so
// the folders cannot be made and that file must keep its bytes.
TEST(WriteFileAtomic, FailsOverAFolderAndUnderAFile) {
  tw::testing::TempDir dir;
  fs::create_directories(dir / "Books" / "Dune.md");
  put_file(dir / "plain.md", "kept");
  auto over_folder = write_file_atomic(dir / "Books" / "Dune.md", "text");
  ASSERT_FALSE(over_folder.has_value());
  EXPECT_EQ(over_folder.error(), std::errc::is_a_directory);
  EXPECT_TRUE(fs::is_directory(dir / "Books" / "Dune.md"));
  EXPECT_FALSE(fs::exists(dir / "Books" / ".Dune.md.twk-tmp"));
  EXPECT_FALSE(write_file_atomic(dir / "plain.md" / "under.md", "text").has_value());
  EXPECT_EQ(file_bytes(dir / "plain.md"), "kept");
}

TEST(WriteTornTemp, LeavesHalfTheBytesInTheTemporaryFileOnly) {
  tw::testing::TempDir dir;
  const fs::path target = dir / "Books" / "Dune.md";
  put_file(target, "old");
  write_torn_temp(target, "12345");
  // Half of an odd length rounds down: 5 / 2 = 2 bytes, "12".
  EXPECT_EQ(file_bytes(temp_sibling_path(target)), "12");
  EXPECT_EQ(file_bytes(target), "old");
  write_torn_temp(dir / "x.md" / "under.md", "ignored");  // fails quietly
}

// The refusal must leave both ends alone: the outside file keeps its words, and the link is still
// a link rather than being replaced by the new file.
TEST(WriteFolderFile, RefusesALinkAtTheTargetThatPointsOutside) {
  FolderWithOutside f;
  fs::create_directories(f.root / "Collections" / "Books");
  fs::create_symlink(f.outside, f.root / "Collections" / "Books" / "Dune.md");
  auto written = write_folder_file(f.root, "Collections/Books/Dune.md", "planted over");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), FolderPathError::LeavesFolder);
  EXPECT_EQ(file_bytes(f.outside), "outside words");
  EXPECT_TRUE(fs::is_symlink(f.root / "Collections" / "Books" / "Dune.md"));
}

TEST(WriteFolderFile, RefusesAFolderLinkOnTheWayOut) {
  FolderWithOutside f;
  // The link stands in place of a folder on the way, not at the last name. Followed,
  // "Away/outside.txt" would be the outside file itself.
  fs::create_directory_symlink(f.dir.path(), f.root / "Away");
  auto written = write_folder_file(f.root, "Away/outside.txt", "planted over");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), FolderPathError::LeavesFolder);
  EXPECT_EQ(file_bytes(f.outside), "outside words");
}

// Opening the temporary name in the ordinary way would follow the planted link and overwrite the
// outside file. Renaming the link into place would be wrong too, so the test also checks that the
// finished Dune.md is not a link.
TEST(WriteFolderFile, ReplacesALinkPlantedAtTheTemporaryName) {
  FolderWithOutside f;
  fs::create_directories(f.root / "Collections" / "Books");
  fs::create_symlink(f.outside, f.root / "Collections" / "Books" / ".Dune.md.twk-tmp");
  ASSERT_TRUE(write_folder_file(f.root, "Collections/Books/Dune.md", "---\ntitle: Dune\n---\n").has_value());
  EXPECT_EQ(file_bytes(f.root / "Collections" / "Books" / "Dune.md"), "---\ntitle: Dune\n---\n");
  EXPECT_FALSE(fs::is_symlink(f.root / "Collections" / "Books" / "Dune.md"));
  // symlink_status looks at the name itself, so a leftover link would be noticed whatever it
  // points at.
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.root / "Collections" / "Books" / ".Dune.md.twk-tmp")));
  EXPECT_EQ(file_bytes(f.outside), "outside words");
}

// Two families of errors are kept apart: a folder at the target gives the system's is_a_directory,
// a path that is not plain gives the folder's own NotPlain.
TEST(WriteFolderFile, GivesErrorsForPathsItCannotWrite) {
  FolderWithOutside f;
  fs::create_directories(f.root / "Collections" / "Books" / "Dune.md");
  auto over_folder = write_folder_file(f.root, "Collections/Books/Dune.md", "text");
  ASSERT_FALSE(over_folder.has_value());
  EXPECT_EQ(over_folder.error(), std::errc::is_a_directory);
  const std::string_view not_plain[] = {"../outside.txt", "/etc/x", "Collections\\Books\\x.md", ""};
  for (std::string_view rel : not_plain) {
    auto refused = write_folder_file(f.root, rel, "text");
    ASSERT_FALSE(refused.has_value()) << rel;
    EXPECT_EQ(refused.error(), FolderPathError::NotPlain) << rel;
    // NotPlain has the number 1 in its own category. The worker tells refusals from I/O failures
    // by comparison, so a refusal must not compare equal to a system error condition.
    EXPECT_NE(refused.error(), std::errc::is_a_directory);
  }
  EXPECT_EQ(file_bytes(f.outside), "outside words");
  // A link at the target that stays inside is replaced by the file, its target untouched.
  put_file(f.root / "Collections" / "Books" / "Kept.md", "kept");
  fs::create_symlink(f.root / "Collections" / "Books" / "Kept.md", f.root / "Collections" / "Books" / "Link.md");
  ASSERT_TRUE(write_folder_file(f.root, "Collections/Books/Link.md", "new").has_value());
  EXPECT_FALSE(fs::is_symlink(f.root / "Collections" / "Books" / "Link.md"));
  EXPECT_EQ(file_bytes(f.root / "Collections" / "Books" / "Kept.md"), "kept");
}

// One folder holds each kind of entry a reader can meet: a plain file, a link leading out, a link
// staying inside, a pipe, a folder and a missing name.
TEST(ReadFolderFile, DecodesAPlainFileAndNeverReadsThroughALink) {
  FolderWithOutside f;
  put_file(f.root / "Settings" / "a.json", "{\r\n  \"x\": 1\r\n}\r\n");
  fs::create_symlink(f.outside, f.root / "Settings" / "out.json");
  fs::create_symlink(f.root / "Settings" / "a.json", f.root / "Settings" / "in.json");
  // Opening a pipe for reading normally blocks until a writer turns up. Nobody writes to this one,
  // so a blocking open would hang the test rather than fail it.
  ASSERT_EQ(::mkfifo((f.root / "Settings" / "pipe.json").c_str(), 0600), 0);
  auto read = read_folder_file(f.root, "Settings/a.json");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->text, "{\n  \"x\": 1\n}\n");
  // The digest covers the bytes on disk, with their "\r\n", and not the decoded text compared just
  // before.
  EXPECT_EQ(read->sha256, core::sha256_hex("{\r\n  \"x\": 1\r\n}\r\n"));
  // Neither link is read; where it leads only chooses the error. The one going out gives
  // LeavesFolder, the one staying inside gives the system's ELOOP, which is
  // too_many_symbolic_link_levels.
  EXPECT_EQ(read_folder_file(f.root, "Settings/out.json").error(), FolderPathError::LeavesFolder);
  EXPECT_EQ(read_folder_file(f.root, "Settings/in.json").error(), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(read_folder_file(f.root, "Settings").error(), std::errc::is_a_directory);
  EXPECT_FALSE(read_folder_file(f.root, "Settings/pipe.json").has_value());  // and does not wait
  EXPECT_EQ(read_folder_file(f.root, "Settings/missing.json").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(read_folder_bytes(f.root, "../outside.txt").error(), FolderPathError::NotPlain);
}

TEST(FileStamp, OnlyForRegularFilesNeverThroughALink) {
  FolderWithOutside f;
  put_file(f.root / "a.md", "12345");
  // The two entries are access and modification time, in that order. 1'700'000'000 s and
  // 250'000'000 ns make 1'700'000'000'250 ms, so the expected stamp also shows that the part below
  // a second is kept.
  const timespec times[2] = {{.tv_sec = 1'700'000'000, .tv_nsec = 250'000'000},
                             {.tv_sec = 1'700'000'000, .tv_nsec = 250'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (f.root / "a.md").c_str(), times, 0), 0);
  EXPECT_EQ(file_stamp(f.root / "a.md"), (FileStamp{.mtime_ms = 1'700'000'000'250, .len = 5}));
  fs::create_symlink(f.outside, f.root / "out.md");
  fs::create_symlink(f.root / "a.md", f.root / "in.md");
  fs::create_directory(f.root / "folder.md");
  // Even the link to a.md inside the folder gives no stamp, although a.md itself has one.
  EXPECT_EQ(file_stamp(f.root / "out.md"), std::nullopt);
  EXPECT_EQ(file_stamp(f.root / "in.md"), std::nullopt);
  EXPECT_EQ(file_stamp(f.root / "folder.md"), std::nullopt);
  EXPECT_EQ(file_stamp(f.root / "missing.md"), std::nullopt);
  EXPECT_EQ(folder_file_stamp(f.root, "a.md"), file_stamp(f.root / "a.md"));
  EXPECT_EQ(folder_file_stamp(f.root, "../outside.txt"), std::nullopt);
}

TEST(FileStamp, ATimeBefore1970IsZero) {
  tw::testing::TempDir dir;
  put_file(dir / "old.md", "x");
  // One day before 1970. The stamp is held at 0 instead of going negative, and the length is still
  // reported. A file system that refuses such a time skips the test.
  const timespec times[2] = {{.tv_sec = -86'400, .tv_nsec = 0}, {.tv_sec = -86'400, .tv_nsec = 0}};
  if (::utimensat(AT_FDCWD, (dir / "old.md").c_str(), times, 0) != 0) GTEST_SKIP() << "no times before 1970 here";
  EXPECT_EQ(file_stamp(dir / "old.md"), (FileStamp{.mtime_ms = 0, .len = 1}));
}

TEST(RetriedOperations, WaitFifteenMillisecondsTimesTheTryAfterEachFailure) {
  tw::testing::TempDir dir;
  std::vector<milliseconds> slept;
  const RetrySleep record = [&](milliseconds wait) { slept.push_back(wait); };

  // The source never appears, so all eight tries fail. A wait follows the last failure too: 15 *
  // (1 + 2 + ... + 8) = 540 ms in all, recorded here instead of slept.
  auto failed = rename_with_retry(dir / "missing.md", dir / "to.md", record);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), std::errc::no_such_file_or_directory);
  const std::vector<milliseconds> all = {milliseconds(15), milliseconds(30), milliseconds(45), milliseconds(60),
                                         milliseconds(75), milliseconds(90), milliseconds(105), milliseconds(120)};
  EXPECT_EQ(slept, all);

  // The file turns up during the second wait: the third try succeeds.
  slept.clear();
  // The sleep function doubles as the outside event. Tries one and two fail and are followed by
  // waits of 15 and 30 ms; the file is put there during the second wait, so no third wait is
  // recorded.
  const RetrySleep appear_on_second = [&](milliseconds wait) {
    slept.push_back(wait);
    if (slept.size() == 2) put_file(dir / "late.md", "late");
  };
  ASSERT_TRUE(rename_with_retry(dir / "late.md", dir / "moved.md", appear_on_second).has_value());
  EXPECT_EQ(slept, (std::vector<milliseconds>{milliseconds(15), milliseconds(30)}));
  EXPECT_EQ(file_bytes(dir / "moved.md"), "late");

  // A missing file is already in the wanted state, so removal succeeds at once, unlike the rename
  // above, which retries on the same condition.
  slept.clear();
  EXPECT_TRUE(remove_file_with_retry(dir / "missing.md", record).has_value());
  EXPECT_TRUE(slept.empty());
  ASSERT_TRUE(remove_file_with_retry(dir / "moved.md", record).has_value());
  EXPECT_FALSE(fs::exists(dir / "moved.md"));
  EXPECT_TRUE(slept.empty());

  // A folder is not removed by the file operation, even an empty one. The error is not told apart
  // from a passing one, so it goes through the full schedule of eight waits before it is returned.
  fs::create_directory(dir / "folder.md");
  auto not_a_file = remove_file_with_retry(dir / "folder.md", record);
  ASSERT_FALSE(not_a_file.has_value());
  EXPECT_EQ(slept, all);
  EXPECT_TRUE(fs::is_directory(dir / "folder.md"));
}

TEST(FolderLevelRemoveAndRename, StayInsideTheFolder) {
  FolderWithOutside f;
  const RetrySleep no_wait = [](milliseconds) {};
  fs::create_symlink(f.outside, f.root / "out.md");
  // Removing a link would not touch its target, yet a link leading out is refused all the same and
  // stays in place.
  auto removed = remove_folder_file(f.root, "out.md", no_wait);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error(), FolderPathError::LeavesFolder);
  EXPECT_TRUE(fs::is_symlink(f.root / "out.md"));
  EXPECT_EQ(remove_folder_file(f.root, "../outside.txt", no_wait).error(), FolderPathError::NotPlain);
  EXPECT_EQ(file_bytes(f.outside), "outside words");

  put_file(f.root / "Collections" / "Books" / "Dune.md", "dune");
  // Collections/Novels does not exist yet: the rename makes the new parent folder before moving
  // the file.
  ASSERT_TRUE(rename_folder_file(f.root, "Collections/Books/Dune.md", "Collections/Novels/Dune.md", no_wait));
  EXPECT_EQ(file_bytes(f.root / "Collections" / "Novels" / "Dune.md"), "dune");
  EXPECT_FALSE(fs::exists(f.root / "Collections" / "Books" / "Dune.md"));
  // The destination is checked like the source: a link there that leads out is not replaced, and a
  // path that is not plain is refused.
  EXPECT_EQ(rename_folder_file(f.root, "Collections/Novels/Dune.md", "out.md", no_wait).error(),
            FolderPathError::LeavesFolder);
  EXPECT_EQ(rename_folder_file(f.root, "Collections/Novels/Dune.md", "../x.md", no_wait).error(),
            FolderPathError::NotPlain);
  ASSERT_TRUE(remove_folder_file(f.root, "Collections/Novels/Dune.md", no_wait).has_value());
  EXPECT_FALSE(fs::exists(f.root / "Collections" / "Novels" / "Dune.md"));
}

// Sets the walk hooks for one test and takes them away again.
class ScopedWalkHooks {
 public:
  // The address handed over is that of the member, which keeps its place because copying is
  // deleted. The destructor's body clears the hooks before the member itself goes.
  explicit ScopedWalkHooks(FolderWalkTestHooks hooks) : hooks_(std::move(hooks)) { set_folder_walk_test_hooks(&hooks_); }
  ~ScopedWalkHooks() { set_folder_walk_test_hooks(nullptr); }
  ScopedWalkHooks(const ScopedWalkHooks&) = delete;
  ScopedWalkHooks& operator=(const ScopedWalkHooks&) = delete;

 private:
  FolderWalkTestHooks hooks_;
};

// Every file name below `folder`, as "a/b" texts, links included, sorted.
std::vector<std::string> names_below(const fs::path& folder) {
  std::vector<std::string> names;
  // The iterator does not descend into linked folders by default, so a link is listed as a name
  // and nothing behind it.
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    names.push_back(item.path().lexically_relative(folder).generic_string());
  }
  // Directory order is unspecified; sorting lets two listings taken at different times be compared
  // as whole vectors.
  std::sort(names.begin(), names.end());
  return names;
}

// A cloud-drive client or an agent puts a link to a folder outside in place of
// Collections/Books while an operation on a file in it runs: at the first step the operation
// takes, after the path was judged but before the file is reached. Whichever step that is, and
// whether the path is resolved in one call or folder by folder, nothing outside is written,
// read, made or removed.
TEST(FolderOperations, AFolderSwappedForALinkMidwayIsNeverGoneThrough) {
  // Some operations fail on every try once the folder is swapped; without this, each would sleep
  // through the whole retry schedule.
  const RetrySleep no_wait = [](milliseconds) {};
  // Each operation says whether it got hold of something outside (a read's bytes, a stamp);
  // what it did to the disk outside is looked at after it.
  struct Operation {
    std::string_view name;
    std::function<bool(const fs::path& root)> reaches_outside;
  };
  // Operations that only change the disk return false and are judged by the state of the outside
  // folder afterwards. Those that return data compare it with values found only outside: the text
  // "outside dune", the stamp of time 0 and length 12, or the name Secret.md. An error or data
  // from the original folder is equally acceptable.
  const Operation operations[] = {
      {"write", [](const fs::path& root) { (void)write_folder_file(root, "Collections/Books/Dune.md", "planted"); return false; }},
      {"write new", [](const fs::path& root) { (void)write_folder_file(root, "Collections/Books/New/Arrakis.md", "planted"); return false; }},
      {"torn temp", [](const fs::path& root) { write_torn_folder_temp(root, "Collections/Books/Dune.md", "planted!"); return false; }},
      {"read", [](const fs::path& root) { return read_folder_bytes(root, "Collections/Books/Dune.md") == "outside dune"; }},
      {"stamp", [](const fs::path& root) { return folder_file_stamp(root, "Collections/Books/Dune.md") == FileStamp{.mtime_ms = 0, .len = 12}; }},
      {"remove", [&](const fs::path& root) { (void)remove_folder_file(root, "Collections/Books/Dune.md", no_wait); return false; }},
      {"rename out", [&](const fs::path& root) { (void)rename_folder_file(root, "Collections/Books/Dune.md", "Dune.md", no_wait); return false; }},
      {"rename in", [&](const fs::path& root) { (void)rename_folder_file(root, "Kept.md", "Collections/Books/Kept.md", no_wait); return false; }},
      {"remove folder", [](const fs::path& root) { (void)remove_empty_folder(root, "Collections/Books/Empty"); return false; }},
      {"batch write", [&](const fs::path& root) {
         // The holder is made inside the operation, with no folder resolved beforehand, so its
         // first resolution runs with the hooks in place.
         HeldFolders held(root);
         (void)write_folder_temp(held, "Collections/Books/Dune.md", "planted");
         (void)flush_folder_temp(held, "Collections/Books/Dune.md");
         // Runs between flushing and placing, the order a batch needs: a folder that is no longer
         // at its path is let go before any final name is put in it.
         held.confirm_places();
         (void)place_folder_temp(held, "Collections/Books/Dune.md", no_wait);
         discard_folder_temp(held, "Collections/Books/Dune.md");
         flush_folder_names(held, "Collections/Books");
         return false;
       }},
      {"batch look and read", [](const fs::path& root) {
         HeldFolders held(root);
         const bool inside = folder_path_leads_inside(held, "Collections/Books/Dune.md");
         // Secret.md exists only in the folder outside, so finding it through a path judged to be
         // inside would mean the link was followed.
         return read_folder_bytes(held, "Collections/Books/Dune.md") == "outside dune" ||
                (inside && folder_name_taken(held, "Collections/Books/Secret.md"));
       }},
      {"list", [](const fs::path& root) {
         auto listed = list_folder_entries(root, "Collections/Books");
         return listed && std::ranges::find(*listed, FolderEntry{.name = "Secret.md", .is_folder = false}) != listed->end();
       }},
  };
  // Every operation runs under both ways of resolving a path, each time with a newly built folder,
  // since the swap and the operation change the tree.
  for (const bool walk : {false, true}) {
    for (const Operation& op : operations) {
      SCOPED_TRACE(std::string(op.name) + (walk ? " (folder by folder)" : " (one call)"));
      FolderWithOutside f;
      const fs::path books = f.root / "Collections" / "Books";
      put_file(books / "Dune.md", "inside dune");
      fs::create_directories(books / "Empty");
      put_file(f.root / "Kept.md", "kept");
      const fs::path away = f.dir / "away";
      put_file(away / "Dune.md", "outside dune");
      put_file(away / "Secret.md", "secret");
      fs::create_directories(away / "Empty");
      // Makes the outside stamp unmistakable: time 0 and 12 bytes for "outside dune", against a
      // present-day time and 11 bytes for "inside dune".
      const timespec old_times[2] = {{.tv_sec = 0, .tv_nsec = 0}, {.tv_sec = 0, .tv_nsec = 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (away / "Dune.md").c_str(), old_times, 0), 0);
      const std::vector<std::string> away_before = names_below(away);

      bool swapped = false;
      {
        // The swap happens on the first hook call only; later steps return early, since a second
        // rename would find the link in place of the folder. The real folder moves to Books.moved
        // inside the root, so an operation that already holds it may finish there without reaching
        // outside.
        ScopedWalkHooks hooks(FolderWalkTestHooks{.component_walk = walk, .between_steps = [&](std::string_view) {
                                                    if (swapped) return;
                                                    swapped = true;
                                                    fs::rename(books, f.root / "Collections" / "Books.moved");
                                                    fs::create_directory_symlink(away, books);
                                                  }});
        EXPECT_FALSE(op.reaches_outside(f.root));
      }
      // Without this, an operation that never called the hook would pass while testing nothing.
      EXPECT_TRUE(swapped);
      // The contents and the names are both needed: an overwritten file leaves the list of names
      // unchanged, and a new or removed file leaves Dune.md unchanged.
      EXPECT_EQ(file_bytes(away / "Dune.md"), "outside dune");
      EXPECT_EQ(names_below(away), away_before);
      EXPECT_EQ(file_bytes(f.outside), "outside words");
    }
  }
}

// A batch holds each folder once for all its files. A folder that someone moves out of the
// folder while it is held, leaving a link to it at its old place, keeps what was staged in it,
// but no name is put in place there, and the batch reaches it no more.
TEST(HeldFolders, AFolderMovedOutWhileHeldGetsNoNamesPutInPlace) {
  const RetrySleep no_wait = [](milliseconds) {};
  FolderWithOutside f;
  const fs::path books = f.root / "Collections" / "Books";
  put_file(books / "Emma.md", "emma");
  HeldFolders held(f.root);
  ASSERT_TRUE(write_folder_temp(held, "Collections/Books/Dune.md", "dune").has_value());
  ASSERT_TRUE(write_folder_temp(held, "Collections/Novels/Arrakis.md", "arrakis").has_value());
  ASSERT_TRUE(flush_folder_temp(held, "Collections/Books/Dune.md").has_value());
  EXPECT_TRUE(folder_name_taken(held, "Collections/Books/Emma.md"));
  // Dune.md is only staged: its bytes are under the temporary name, and the final name stays free
  // until it is placed.
  EXPECT_FALSE(folder_name_taken(held, "Collections/Books/Dune.md"));

  const fs::path away = f.dir / "away";
  // The held descriptor follows the folder to its new place, so without the check that comes next
  // a rename relative to it would put Dune.md in the folder outside.
  fs::rename(books, away);
  fs::create_directory_symlink(away, books);
  // Books now resolves to a link and is let go; Novels still resolves to the same folder and stays
  // held.
  held.confirm_places();
  // Being let go is remembered: placing, writing, reading and looking all answer as refused from
  // here on, instead of resolving the path afresh.
  EXPECT_EQ(place_folder_temp(held, "Collections/Books/Dune.md", no_wait).error(), FolderPathError::LeavesFolder);
  EXPECT_EQ(write_folder_temp(held, "Collections/Books/Dune.md", "again").error(), FolderPathError::LeavesFolder);
  EXPECT_EQ(read_folder_bytes(held, "Collections/Books/Emma.md").error(), FolderPathError::LeavesFolder);
  EXPECT_FALSE(folder_path_leads_inside(held, "Collections/Books/Emma.md"));
  EXPECT_FALSE(fs::exists(away / "Dune.md"));
  EXPECT_TRUE(fs::is_symlink(books));

  // The folder that stayed where it was is still held and takes its file.
  ASSERT_TRUE(place_folder_temp(held, "Collections/Novels/Arrakis.md", no_wait).has_value());
  EXPECT_EQ(file_bytes(f.root / "Collections" / "Novels" / "Arrakis.md"), "arrakis");
  EXPECT_FALSE(fs::exists(temp_sibling_path(f.root / "Collections" / "Novels" / "Arrakis.md")));
}

// A holder made before its folder is there holds the folder once it is made.
TEST(HeldFolders, ARootMadeAfterTheHolderIsHeldAtFirstUse) {
  const RetrySleep no_wait = [](milliseconds) {};
  tw::testing::TempDir dir;
  const fs::path root = dir / "later";
  HeldFolders held(root);
  // A root that is not there gives LeavesFolder, not a missing-file error. The failure is not kept
  // as a folder let go, so the same call works once the root exists.
  EXPECT_EQ(write_folder_temp(held, "Notes/a.md", "a").error(), FolderPathError::LeavesFolder);
  fs::create_directories(root);
  ASSERT_TRUE(write_folder_temp(held, "Notes/a.md", "a").has_value());
  ASSERT_TRUE(flush_folder_temp(held, "Notes/a.md").has_value());
  ASSERT_TRUE(place_folder_temp(held, "Notes/a.md", no_wait).has_value());
  EXPECT_EQ(file_bytes(root / "Notes" / "a.md"), "a");
}

// With the folders in place the same operations work folder by folder as in one call: the walk
// is what runs where the kernel has no openat2.
TEST(FolderOperations, TheFolderByFolderWalkMakesReadsAndRemoves) {
  const RetrySleep no_wait = [](milliseconds) {};
  FolderWithOutside f;
  // Forces the walk without a step hook, so the result is the same kind of check on kernels that
  // do have openat2.
  ScopedWalkHooks hooks(FolderWalkTestHooks{.component_walk = true, .between_steps = {}});
  ASSERT_TRUE(write_folder_file(f.root, "Collections/Books/Dune.md", "dune").has_value());
  EXPECT_EQ(file_bytes(f.root / "Collections" / "Books" / "Dune.md"), "dune");
  EXPECT_EQ(read_folder_bytes(f.root, "Collections/Books/Dune.md"), "dune");
  EXPECT_EQ(folder_file_stamp(f.root, "Collections/Books/Dune.md")->len, 4u);
  // A folder that is missing is not a link, so the system's own error comes back rather than
  // LeavesFolder.
  EXPECT_EQ(read_folder_bytes(f.root, "Collections/Gone/Dune.md").error(), std::errc::no_such_file_or_directory);
  ASSERT_TRUE(rename_folder_file(f.root, "Collections/Books/Dune.md", "Collections/Novels/Dune.md", no_wait));
  EXPECT_EQ(file_bytes(f.root / "Collections" / "Novels" / "Dune.md"), "dune");
  // Works because the rename took the last file out and the earlier write left no temporary
  // sibling; anything remaining would give directory_not_empty, as Novels does below.
  ASSERT_TRUE(remove_empty_folder(f.root, "Collections/Books").has_value());
  EXPECT_FALSE(fs::exists(f.root / "Collections" / "Books"));
  EXPECT_EQ(remove_empty_folder(f.root, "Collections/Novels").error(), std::errc::directory_not_empty);
  ASSERT_TRUE(remove_folder_file(f.root, "Collections/Novels/Dune.md", no_wait).has_value());
  // A file whose parent folder is missing counts as removed, just like a missing file.
  EXPECT_TRUE(remove_folder_file(f.root, "Collections/Gone/Dune.md", no_wait).has_value());
  put_file(f.root / "Collections" / "Plain.md", "a file, not a folder");
  // A plain file in place of a folder is an ordinary system error; LeavesFolder is kept for links.
  EXPECT_EQ(write_folder_file(f.root, "Collections/Plain.md/x.md", "x").error(), std::errc::not_a_directory);
  fs::create_directory_symlink(f.dir.path(), f.root / "Away");
  EXPECT_EQ(write_folder_file(f.root, "Away/outside.txt", "planted").error(), FolderPathError::LeavesFolder);
  EXPECT_EQ(read_folder_bytes(f.root, "Away/outside.txt").error(), FolderPathError::LeavesFolder);
  EXPECT_EQ(file_bytes(f.outside), "outside words");
}

// A link to a folder of the folder itself is not followed either: the folder's files are reached
// by one way only, so a write never lands where the manifest does not look.
TEST(FolderOperations, AFolderLinkThatStaysInsideIsNotFollowed) {
  FolderWithOutside f;
  put_file(f.root / "Collections" / "Books" / "Dune.md", "dune");
  fs::create_directory_symlink(f.root / "Collections" / "Books", f.root / "Collections" / "Inside");
  EXPECT_EQ(write_folder_file(f.root, "Collections/Inside/Dune.md", "other").error(), FolderPathError::LeavesFolder);
  EXPECT_EQ(read_folder_bytes(f.root, "Collections/Inside/Dune.md").error(), FolderPathError::LeavesFolder);
  EXPECT_EQ(folder_file_stamp(f.root, "Collections/Inside/Dune.md"), std::nullopt);
  EXPECT_EQ(file_bytes(f.root / "Collections" / "Books" / "Dune.md"), "dune");
  // Here the link is the last name, which is looked at but not followed. It is therefore reported
  // as not being a folder, while the calls above meet it in place of a folder on the way.
  EXPECT_EQ(remove_empty_folder(f.root, "Collections/Inside").error(), std::errc::not_a_directory);
  EXPECT_TRUE(fs::is_symlink(f.root / "Collections" / "Inside"));
}

TEST(ListFolderEntries, GivesPlainFilesAndFoldersAndLeavesLinksOut) {
  FolderWithOutside f;
  put_file(f.root / "Collections" / "Books" / "Dune.md", "dune");
  fs::create_directories(f.root / "Collections" / "Books" / "Pictures");
  fs::create_symlink(f.outside, f.root / "Collections" / "Books" / "out.md");
  fs::create_directory_symlink(f.dir.path(), f.root / "Collections" / "Away");
  ASSERT_EQ(::mkfifo((f.root / "Collections" / "Books" / "pipe").c_str(), 0600), 0);
  auto listed = list_folder_entries(f.root, "Collections/Books");
  ASSERT_TRUE(listed.has_value());
  // The listing comes in no set order, so it is sorted by name before being compared. The link and
  // the pipe are left out without an error.
  std::ranges::sort(*listed, {}, &FolderEntry::name);
  EXPECT_EQ(*listed, (std::vector<FolderEntry>{{.name = "Dune.md", .is_folder = false}, {.name = "Pictures", .is_folder = true}}));
  auto top = list_folder_entries(f.root, "");
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(*top, (std::vector<FolderEntry>{{.name = "Collections", .is_folder = true}}));
  // When listing, the last name is itself opened as a folder, so a link there gives LeavesFolder.
  // A missing name and a plain file keep their system errors.
  EXPECT_EQ(list_folder_entries(f.root, "Collections/Away").error(), FolderPathError::LeavesFolder);
  EXPECT_EQ(list_folder_entries(f.root, "Collections/Gone").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(list_folder_entries(f.root, "Collections/Books/Dune.md").error(), std::errc::not_a_directory);
  EXPECT_EQ(list_folder_entries(f.root, "../x").error(), FolderPathError::NotPlain);
}

TEST(WriteTornFolderTemp, LeavesHalfTheBytesInTheTemporaryFileOnly) {
  FolderWithOutside f;
  put_file(f.root / "Collections" / "Books" / "Dune.md", "old");
  write_torn_folder_temp(f.root, "Collections/Books/Dune.md", "12345678");
  EXPECT_EQ(file_bytes(f.root / "Collections" / "Books" / ".Dune.md.twk-tmp"), "1234");
  EXPECT_EQ(file_bytes(f.root / "Collections" / "Books" / "Dune.md"), "old");
  // The function returns nothing, so a refused path can be seen only by the outside file staying
  // as it was.
  write_torn_folder_temp(f.root, "../outside.txt", "ignored");
  EXPECT_EQ(file_bytes(f.outside), "outside words");
}

TEST(DecodeFileText, DropsTheByteOrderMarkJoinsCrLfAndHashesTheRawBytes) {
  // The literal is split after the byte-order mark because "a" is a hexadecimal digit and would
  // otherwise be read as part of the last escape.
  const std::string raw = "\xEF\xBB\xBF" "a\r\nb\rc";
  const FileText decoded = decode_file_text(raw);
  EXPECT_EQ(decoded.text, "a\nb\rc");
  EXPECT_EQ(decoded.sha256, core::sha256_hex(raw));
  // Hashing after the mark is dropped would give this other digest, so the check pins the order:
  // digest first, decoding second.
  EXPECT_NE(decoded.sha256, core::sha256_hex("a\r\nb\rc"));
  // C3 announces a two-byte sequence, but "(" cannot continue it. Only the C3 becomes U+FFFD and
  // the "(" is kept.
  EXPECT_EQ(decode_file_text("x\xC3(\r\n").text, "x\xEF\xBF\xBD(\n");
  // The first "\r" is followed by another "\r" and stays; the second pairs with the "\n" after it.
  // The output then contains a "\r\n" of its own, which is not joined again.
  EXPECT_EQ(decode_file_text("\r\r\n\n").text, "\r\n\n");
}

// Other tests compare digests with sha256_hex itself, so these fixed values for the empty text and
// "abc" tie them to the real SHA-256 and to lower-case output.
TEST(Sha256Text, IsLowerCaseHexOfTheDigest) {
  EXPECT_EQ(core::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(core::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace tw::folder
