/*
 * Runs the folder worker's file writer against real temporary folders and compares the disk, the
 * manifest index, the problem list and the counters after each call. A test builds a
 * WorkerInTempFolder, plants files, links or directories where needed, calls the writer and then
 * looks at what was left behind. Sealed-file tests add a sealer whose calls are counted, so a
 * skipped seal can be told from a repeated one. Batch tests open a WriteBatchScope in an inner
 * block where they must look both before and after its end, since the destructor is what places
 * the remaining files. The kill tests fork a child that dies inside a write, and the parent judges
 * by the shared folder alone.
 */
#include "core/folder/worker/file_writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/folder/disk/file_ops.h"
#include "core/folder/disk/manifest_index.h"
#include "core/folder/worker/file_writer_test_support.h"
#include "core/folder/worker/manifest_upkeep.h"
#include "core/platform/bytes.h"
#include "core/tarnwick-core/locked/folder_seal.h"
#include "core/testing/file_bytes.h"
#include "core/tarnwick-core/storage/sha256.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;
using test_support::age_file;
using test_support::inode_of;
using test_support::WorkerInTempFolder;
using tw::testing::read_file;
using tw::testing::write_file;

// Stamps the problems that are noted and nothing else: a record's `mtime` comes from the file on
// disk, so tests compare it with a fresh stamp and not with this value.
constexpr int64_t kWriterNow = 1'791'702'000'000;  // 2026-10-11T07:00:00Z
// Two folders deep on purpose: a first write has to create both parents, and a removal can be
// checked for whether it takes the emptied "Collections/Books" along.
constexpr std::string_view kDunePath = "Collections/Books/Dune.md";

// With no batch open, write_folder_file writes, renames and records before it returns, so the
// results can be checked straight after the call.
TEST(FolderFileWriter, WritesTheFileAndItsRecord) {
  WorkerInTempFolder f;
  write_folder_file(f.worker, kDunePath, "# Dune\n", FileKind::Entry, "e1", true, kWriterNow);

  EXPECT_EQ(read_file(f.at(kDunePath)), "# Dune\n");
  // The temporary sibling becomes the target by a rename, so a finished write leaves nothing under
  // the temporary name.
  EXPECT_FALSE(fs::exists(temp_sibling_path(f.at(kDunePath))));
  EXPECT_EQ(f.worker.files_written, 1u);
  EXPECT_TRUE(f.worker.manifest_changed);
  const FileRec* rec = folder_index_record(f.worker.manifest, kDunePath);
  ASSERT_NE(rec, nullptr);
  // The record takes its stamp from the file after it is in place, so the expected time has to be
  // read from disk as well.
  const FileStamp stamp = *file_stamp(f.at(kDunePath));
  // The whole record is compared, so a field that was set wrongly shows up too. The length is 7:
  // six characters of "# Dune" and the newline.
  EXPECT_EQ(*rec, (FileRec{.id = "e1", .kind = FileKind::Entry, .sha256 = core::sha256_hex("# Dune\n"),
                           .mtime = stamp.mtime_ms, .len = 7, .base = "# Dune\n"}));
  // The index answers in both directions, from path to record and from kind and id to path; one
  // write has to feed both.
  EXPECT_EQ(folder_index_lookup(f.worker.manifest, FileKind::Entry, "e1"), std::string(kDunePath));

  // Without keep_base the record holds no base.
  write_folder_file(f.worker, "Settings/theme.json", "{}", FileKind::Setting, "theme", false, kWriterNow);
  EXPECT_EQ(folder_index_record(f.worker.manifest, "Settings/theme.json")->base, "");
}

// A kill in the middle of a write (the hook the crash tests kill their children with): the write
// at the limit leaves half its bytes in the temporary sibling, the target keeps what it had, and
// nothing more is written. The kill happens in a forked child; the folder is shared.
TEST(FolderFileWriter, AKillAtAWriteLeavesItTornAndNothingAfterIt) {
  // The "fast" style forks and runs the statement directly in the child, which therefore works in
  // the folder `f` has already made. The "threadsafe" style would run the test again from its
  // start in a new process, with another temporary folder, and the parent would find nothing in
  // its own.
  GTEST_FLAG_SET(death_test_style, "fast");
  WorkerInTempFolder f;
  // The statement changes the child's copy of `f`; the parent's worker stays as it was, so the
  // checks afterwards can use the disk but not the manifest or the counters. Exit code 4 means the
  // first write went wrong and 3 that the child outlived the kill; neither matches the expected
  // SIGKILL, so both fail the test.
  EXPECT_EXIT(
      {
        f.worker.test_hooks.before_write = test_support::kill_at_write(1);
        write_folder_file(f.worker, kDunePath, "# Dune\n", FileKind::Entry, "e1", true, kWriterNow);
        // Only the first write may reach the folder before the kill, and without a problem.
        if (f.worker.files_written != 1 || !f.worker.problems.by_key.empty() ||
            folder_index_record(f.worker.manifest, kDunePath)->sha256 != core::sha256_hex("# Dune\n")) {
          // `_Exit` ends the child without running destructors or exit handlers, so the folder it
          // shares with the parent is not torn down from here.
          std::_Exit(4);
        }
        write_folder_file(f.worker, kDunePath, "# Dune, again\n", FileKind::Entry, "e1", true, kWriterNow);
        write_folder_file(f.worker, "Collections/Books/Emma.md", "# Emma\n", FileKind::Entry, "e2", true, kWriterNow);
        std::_Exit(3);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  // The hook runs before the writer touches the temporary sibling, long before the rename, so the
  // target still has the text of the first write.
  EXPECT_EQ(read_file(f.at(kDunePath)), "# Dune\n");
  // "# Dune, again\n" is 14 bytes, and half of it is the 7 bytes "# Dune,".
  EXPECT_EQ(read_file(temp_sibling_path(f.at(kDunePath))), "# Dune,");
  EXPECT_FALSE(fs::exists(f.at("Collections/Books/Emma.md")));
}

// Goes through the three outcomes for equal bytes in turn: the record's stamp is refreshed,
// nothing changes at all, or a file found on disk is taken into the index.
TEST(FolderFileWriter, SameBytesWriteNothingAndMoveNoTime) {
  WorkerInTempFolder f;
  write_folder_file(f.worker, kDunePath, "# Dune\n", FileKind::Entry, "e1", true, kWriterNow);
  // Changes the file's time but not its text, so the stamp on disk and the one in the record now
  // differ.
  age_file(f.at(kDunePath));
  const auto aged = fs::last_write_time(f.at(kDunePath));
  // A rewrite goes through a new file that is renamed over the old one, which gives the path
  // another inode. An unchanged inode therefore proves that no write took place, even if the times
  // happened to agree.
  const uint64_t inode = inode_of(f.at(kDunePath));

  // The record still holds the stamp of the first write; the same bytes refresh it only.
  f.worker.manifest_changed = false;
  // The hashes match, so the write is skipped, but the call still reaches record_file with a fresh
  // stamp. That record differs from the held one in `mtime`, which is why the manifest counts as
  // changed while `files_written` stays at 1.
  write_folder_file(f.worker, kDunePath, "# Dune\n", FileKind::Entry, "e1", true, kWriterNow);
  EXPECT_EQ(fs::last_write_time(f.at(kDunePath)), aged);
  EXPECT_EQ(inode_of(f.at(kDunePath)), inode);
  EXPECT_EQ(f.worker.files_written, 1u);
  EXPECT_TRUE(f.worker.manifest_changed);
  EXPECT_EQ(folder_index_record(f.worker.manifest, kDunePath)->mtime, file_stamp(f.at(kDunePath))->mtime_ms);

  // Now the record is equal too: nothing at all changes.
  f.worker.manifest_changed = false;
  // record_file finds the held record equal and returns before it sets `manifest_changed`, which
  // spares a needless save of the manifest.
  write_folder_file(f.worker, kDunePath, "# Dune\n", FileKind::Entry, "e1", true, kWriterNow);
  EXPECT_EQ(fs::last_write_time(f.at(kDunePath)), aged);
  EXPECT_EQ(f.worker.files_written, 1u);
  EXPECT_FALSE(f.worker.manifest_changed);

  // A file already on disk with the same bytes, never recorded, is recorded without a write.
  write_file(f.at("Collections/Books/Emma.md"), "# Emma\n");
  age_file(f.at("Collections/Books/Emma.md"));
  const auto emma_time = fs::last_write_time(f.at("Collections/Books/Emma.md"));
  // No record is needed for the comparison, which reads the disk. Equal bytes are enough for the
  // file to be recorded as the worker's own, so a later removal may delete it.
  write_folder_file(f.worker, "Collections/Books/Emma.md", "# Emma\n", FileKind::Entry, "e2", true, kWriterNow);
  EXPECT_EQ(fs::last_write_time(f.at("Collections/Books/Emma.md")), emma_time);
  EXPECT_EQ(f.worker.files_written, 1u);
  EXPECT_NE(folder_index_record(f.worker.manifest, "Collections/Books/Emma.md"), nullptr);

  // Different bytes are written.
  write_folder_file(f.worker, kDunePath, "# Dune\n\nSand.\n", FileKind::Entry, "e1", true, kWriterNow);
  EXPECT_EQ(read_file(f.at(kDunePath)), "# Dune\n\nSand.\n");
  // Two writes in all: the first "# Dune" and this one. The refreshed stamp and the adopted
  // "Emma.md" do not count.
  EXPECT_EQ(f.worker.files_written, 2u);
}

// Being inside the folder is not enough: "Collections/./x.md" would land inside and is refused
// because it is not plain. "Collections/../../escape.md" goes one folder down and two up, so it
// would end above the root. Drive prefixes and backslashes are refused although a POSIX file name
// may contain them.
TEST(FolderFileWriter, PathsThatAreNotPlainAreRefusedAndTouchNothing) {
  for (std::string_view path : {"../escape.md", "/etc/escape.md", "Collections/../../escape.md", "", "a//b.md",
                                "Collections/./x.md", "C:/x.md", "a\\..\\b.md"}) {
    SCOPED_TRACE(std::string(path));
    // A fresh folder for each path keeps the zero counts below meaningful, since nothing from an
    // earlier case can add to them.
    WorkerInTempFolder f;
    write_folder_file(f.worker, path, "x", FileKind::Entry, "e1", false, kWriterNow);
    const FolderProblem* p = find_problem(f.worker.problems, "write:" + std::string(path));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->message, "This name is not a plain path inside the folder, so it was not written.");
    EXPECT_EQ(p->fix, "Rename it in the app.");
    EXPECT_EQ(p->kind, ProblemKind::WriteFailed);
    EXPECT_EQ(p->id, "e1");
    // The path is checked before any bytes are written, so there is no temporary sibling to find
    // either.
    EXPECT_EQ(tw::testing::count_regular_files(f.temp.path()), 0u);
    EXPECT_TRUE(f.worker.manifest.files.empty());
    EXPECT_EQ(f.worker.files_written, 0u);
  }
}

// Each kind of trouble becomes its problem; the writes around it go on as usual.
TEST(FolderFileWriter, EachFailureBecomesItsProblemAndTheOthersAreWritten) {
  // `plant` puts the obstacle in place before the writer runs, and `check_left_alone` proves
  // afterwards that the obstacle, and what a link points to, were not touched.
  struct Case {
    std::string name;
    std::function<void(WorkerInTempFolder&)> plant;
    std::string key;
    std::string message;
    std::function<void(WorkerInTempFolder&)> check_left_alone;
  };
  // The cases stop at different points. A directory passes the path check and fails when the file
  // is put in place. A link whose target is outside, at the path itself or on the way to it, fails
  // the path check. A link to a file inside the folder passes that check and is caught when
  // reading it back gives ELOOP, so it gets a "file:" key and not a "write:" one.
  const std::vector<Case> cases = {
      {"a folder at the path", [](WorkerInTempFolder& f) { fs::create_directories(f.at(kDunePath)); },
       "write:Collections/Books/Dune.md", "Could not write the file: Is a directory.",
       [](WorkerInTempFolder& f) { EXPECT_TRUE(fs::is_directory(f.at(kDunePath))); }},
      {"a link out of the folder",
       [](WorkerInTempFolder& f) {
         write_file(f.outside("secret.txt"), "outside\n");
         fs::create_directories(f.at("Collections/Books"));
         // The link has a plain name, so the textual check alone would accept it; what refuses it
         // is following where the path leads.
         fs::create_symlink(f.outside("secret.txt"), f.at(kDunePath));
       },
       "write:Collections/Books/Dune.md", "This name is not a plain path inside the folder, so it was not written.",
       [](WorkerInTempFolder& f) {
         EXPECT_EQ(read_file(f.outside("secret.txt")), "outside\n");
         EXPECT_TRUE(fs::is_symlink(f.at(kDunePath)));
       }},
      {"a link to a file in the folder",
       [](WorkerInTempFolder& f) {
         write_file(f.at("notes.md"), "mine\n");
         fs::create_directories(f.at("Collections/Books"));
         fs::create_symlink(f.at("notes.md"), f.at(kDunePath));
       },
       "file:Collections/Books/Dune.md", std::string(kLinkNotFollowedMessage),
       [](WorkerInTempFolder& f) {
         EXPECT_EQ(read_file(f.at("notes.md")), "mine\n");
         EXPECT_TRUE(fs::is_symlink(f.at(kDunePath)));
       }},
      {"a folder link out of the folder on the way",
       [](WorkerInTempFolder& f) {
         fs::create_directories(f.outside("elsewhere"));
         fs::create_directories(f.at("Collections"));
         // Here a parent folder is the link and the last part of the path does not exist yet.
         // Without the check, the writer would create "Dune.md" in the outside folder.
         fs::create_directory_symlink(f.outside("elsewhere"), f.at("Collections/Books"));
       },
       "write:Collections/Books/Dune.md", "This name is not a plain path inside the folder, so it was not written.",
       [](WorkerInTempFolder& f) { EXPECT_TRUE(fs::is_empty(f.outside("elsewhere"))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerInTempFolder f;
    c.plant(f);
    // One good write before the blocked path and one after it show that a failure neither stops
    // the pass nor spreads. The later file sits under "Collections/Novels", clear of the obstacle
    // in "Collections/Books".
    write_folder_file(f.worker, "Amber.md", "# Amber\n", FileKind::Entry, "e0", true, kWriterNow);
    write_folder_file(f.worker, kDunePath, "# Dune\n", FileKind::Entry, "e1", true, kWriterNow);
    write_folder_file(f.worker, "Collections/Novels/Emma.md", "# Emma\n", FileKind::Entry, "e2", true, kWriterNow);

    const FolderProblem* p = find_problem(f.worker.problems, c.key);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->message, c.message);
    EXPECT_EQ(p->path, std::string(kDunePath));
    EXPECT_EQ(p->id, "e1");
    // Exactly one problem in total, so the two good writes added none and the blocked one was not
    // noted under two keys.
    EXPECT_EQ(f.worker.problems.by_key.size(), 1u);
    c.check_left_alone(f);
    // A file that was not written must not be recorded, or a later pass would take what lies at
    // the path for the worker's own.
    EXPECT_EQ(folder_index_record(f.worker.manifest, kDunePath), nullptr);
    EXPECT_EQ(read_file(f.at("Collections/Novels/Emma.md")), "# Emma\n");
    EXPECT_NE(folder_index_record(f.worker.manifest, "Collections/Novels/Emma.md"), nullptr);
  }
}

TEST(FolderFileWriter, AFailedWriteTriesEightTimesAndTheNextWriteClearsIt) {
  WorkerInTempFolder f;
  write_folder_file(f.worker, kDunePath, "# Dune\n", FileKind::Entry, "e1", true, kWriterNow);
  // A copy, not the pointer: the record in the index may be replaced by the next write, and the
  // comparison needs the values from before it.
  const FileRec before = *folder_index_record(f.worker.manifest, kDunePath);
  fs::remove(f.at(kDunePath));
  // A directory that is not empty cannot be replaced by renaming a file over it, so every try
  // fails in the same way.
  fs::create_directories(f.at(kDunePath) / "held");

  write_folder_file(f.worker, kDunePath, "# Dune 2\n", FileKind::Entry, "e1", true, kWriterNow);
  // The wait after try n is 15 * n ms, and the loop stops after the eighth try without waiting
  // again. That makes seven waits, from 15 to 105 ms, 420 ms in total.
  const std::vector<std::chrono::milliseconds> expected_waits = {
      std::chrono::milliseconds(15),  std::chrono::milliseconds(30),  std::chrono::milliseconds(45),
      std::chrono::milliseconds(60),  std::chrono::milliseconds(75),  std::chrono::milliseconds(90),
      std::chrono::milliseconds(105)};
  // The waits are collected through the worker's `retry_sleep` hook, so the test can check them
  // without spending the time.
  EXPECT_EQ(f.waits, expected_waits);
  const FolderProblem* p = find_problem(f.worker.problems, "write:Collections/Books/Dune.md");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->message, "Could not write the file: Is a directory.");
  EXPECT_EQ(p->fix, "Close any program that holds it; Tarnwick tries again.");
  // The record keeps what was last written; the leftover temporary file is gone.
  EXPECT_EQ(*folder_index_record(f.worker.manifest, kDunePath), before);
  // Eight failed tries must not leave a hidden sibling lying in the visible folder.
  EXPECT_FALSE(fs::exists(temp_sibling_path(f.at(kDunePath))));

  // Once the path can be written again, the problem goes by itself.
  fs::remove_all(f.at(kDunePath));
  // A write that succeeds clears the "write:" key itself; no separate step has to look for
  // problems that are over.
  write_folder_file(f.worker, kDunePath, "# Dune 2\n", FileKind::Entry, "e1", true, kWriterNow + 1);
  EXPECT_EQ(read_file(f.at(kDunePath)), "# Dune 2\n");
  EXPECT_EQ(find_problem(f.worker.problems, "write:Collections/Books/Dune.md"), nullptr);
  EXPECT_EQ(folder_index_record(f.worker.manifest, kDunePath)->sha256, core::sha256_hex("# Dune 2\n"));
}

TEST(FolderFileWriter, ALinkAtTheTemporaryNameIsReplacedNotWrittenThrough) {
  WorkerInTempFolder f;
  write_file(f.outside("target.txt"), "untouched\n");
  fs::create_directories(f.at("Collections/Books"));
  // This is the exact name the writer uses for the temporary sibling of "Dune.md". Opening it in
  // the ordinary way would follow the link and overwrite the outside file.
  fs::create_symlink(f.outside("target.txt"), f.at("Collections/Books/.Dune.md.twk-tmp"));

  write_folder_file(f.worker, kDunePath, "# Dune\n", FileKind::Entry, "e1", true, kWriterNow);
  EXPECT_EQ(read_file(f.at(kDunePath)), "# Dune\n");
  // Had the link been kept and then renamed into place, the target would now be a link itself.
  EXPECT_FALSE(fs::is_symlink(f.at(kDunePath)));
  EXPECT_EQ(read_file(f.outside("target.txt")), "untouched\n");
  // `symlink_status` looks at the name itself and not at what it points to, so a leftover link is
  // seen as such.
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.at("Collections/Books/.Dune.md.twk-tmp"))));
  EXPECT_TRUE(f.worker.problems.by_key.empty());
}

TEST(FolderFileWriter, TheLinkProblemGoesOnceTheLinkIsReplacedByAFile) {
  WorkerInTempFolder f;
  write_file(f.at("notes.md"), "mine\n");
  fs::create_directories(f.at("Collections/Books"));
  fs::create_symlink(f.at("notes.md"), f.at(kDunePath));
  // The link leads to a file inside the folder, so this is the "file:" problem and not the refusal
  // for a path that leads out.
  write_folder_file(f.worker, kDunePath, "# Dune\n", FileKind::Entry, "e1", true, kWriterNow);
  ASSERT_NE(find_problem(f.worker.problems, "file:Collections/Books/Dune.md"), nullptr);

  fs::remove(f.at(kDunePath));
  // With the link gone the path is empty, the file is written, and clear_link_problem removes the
  // entry because its message is the link message.
  write_folder_file(f.worker, kDunePath, "# Dune\n", FileKind::Entry, "e1", true, kWriterNow);
  EXPECT_EQ(find_problem(f.worker.problems, "file:Collections/Books/Dune.md"), nullptr);

  // A "file:" problem that some other step noted under the path is not the writer's to clear.
  note_problem(f.worker.problems, "file:Collections/Books/Dune.md", ProblemKind::FixThese, kDunePath, "e1",
               "The front matter could not be read.", "Fix it.", kWriterNow);
  // The same bytes skip the write, yet the call still passes through clear_link_problem. Key and
  // path match there, but the message is another one, so the problem stays.
  write_folder_file(f.worker, kDunePath, "# Dune\n", FileKind::Entry, "e1", true, kWriterNow);
  EXPECT_NE(find_problem(f.worker.problems, "file:Collections/Books/Dune.md"), nullptr);
}

// ---- Sealed files

constexpr std::string_view kSealedPath = "Collections/Books/2024-05-01 1a2b3c4d.md.enc";

// The log is shared between the test and the sealer: the test reads the numbers of seals and opens
// from it and can make sealing fail. As a member initializer it exists before the constructor body
// hands it to the sealer.
struct SealedFolder : WorkerInTempFolder {
  std::shared_ptr<test_support::TestSealerLog> log = std::make_shared<test_support::TestSealerLog>();
  SealedFolder() { worker.config.sealer = test_support::test_sealer(log); }
};

// A missing sealer makes write_sealed_file return first thing, before the path is looked at, and
// is not treated as trouble. Both forms are tried, with and without an old path.
TEST(FolderSealedFileWriter, WithoutASealerNothingIsWritten) {
  WorkerInTempFolder f;
  write_sealed_file(f.worker, FileKind::Sealed, "e9", kSealedPath, std::nullopt, "# Private\n", kWriterNow);
  write_sealed_file(f.worker, FileKind::Sealed, "e9", kSealedPath, kSealedPath, "# Private\n", kWriterNow);
  EXPECT_EQ(tw::testing::count_regular_files(f.temp.path()), 0u);
  EXPECT_TRUE(f.worker.manifest.files.empty());
  EXPECT_TRUE(f.worker.problems.by_key.empty());
}

TEST(FolderSealedFileWriter, UnchangedPlainTextIsNotResealedAlsoAfterARestart) {
  SealedFolder f;
  // Without an old path there is nothing to compare with, so the first call seals at once.
  write_sealed_file(f.worker, FileKind::Sealed, "e9", kSealedPath, std::nullopt, "# Private\n", kWriterNow);
  const std::string sealed = read_file(f.at(kSealedPath));
  ASSERT_FALSE(sealed.empty());
  EXPECT_EQ(sealed.find("Private"), std::string::npos);
  const FileRec* rec = folder_index_record(f.worker.manifest, kSealedPath);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->kind, FileKind::Sealed);
  // The hash in the record is that of the sealed bytes, because a removal later compares it with
  // the bytes on disk.
  EXPECT_EQ(rec->sha256, core::sha256_hex(sealed));
  // Sealed records carry no base, so the plain text does not reach the manifest by that way.
  EXPECT_EQ(rec->base, "");
  EXPECT_EQ(f.worker.files_written, 1u);
  age_file(f.at(kSealedPath));
  const auto aged = fs::last_write_time(f.at(kSealedPath));

  // Same text at the same place: the cache proves it, nothing is sealed, opened or written.
  write_sealed_file(f.worker, FileKind::Sealed, "e9", kSealedPath, kSealedPath, "# Private\n", kWriterNow);
  // The cache counts when three things hold: the old path equals the path, the remembered hash is
  // that of the plain text, and a file still exists there.
  EXPECT_EQ(f.log->seals, 1);
  EXPECT_EQ(f.log->opens, 0);
  EXPECT_EQ(fs::last_write_time(f.at(kSealedPath)), aged);

  // A restarted worker has an empty cache: it opens the file once, then remembers.
  f.worker.seal_cache.clear();
  // The first pass opens the file, finds the same plain text and fills the cache; the second and
  // third are answered from it. Three passes therefore cost one open.
  for (int pass = 0; pass < 3; ++pass) {
    write_sealed_file(f.worker, FileKind::Sealed, "e9", kSealedPath, kSealedPath, "# Private\n", kWriterNow);
  }
  EXPECT_EQ(f.log->seals, 1);
  EXPECT_EQ(f.log->opens, 1);
  EXPECT_EQ(fs::last_write_time(f.at(kSealedPath)), aged);
  EXPECT_EQ(read_file(f.at(kSealedPath)), sealed);
  EXPECT_EQ(f.worker.files_written, 1u);

  // Changed text is sealed and written again.
  write_sealed_file(f.worker, FileKind::Sealed, "e9", kSealedPath, kSealedPath, "# Private 2\n", kWriterNow);
  EXPECT_EQ(f.log->seals, 2);
  // The cached hash and the opened content both differ from the new text, so neither of the two
  // early returns applies.
  EXPECT_NE(read_file(f.at(kSealedPath)), sealed);
  EXPECT_EQ(f.worker.files_written, 2u);

  // A file whose content the cache vouches for, but which is gone, is written again.
  fs::remove(f.at(kSealedPath));
  // The hash in the cache matches, but the file has no stamp any more. Without that check the
  // worker would take a deleted file for an unchanged one and never restore it.
  write_sealed_file(f.worker, FileKind::Sealed, "e9", kSealedPath, kSealedPath, "# Private 2\n", kWriterNow);
  EXPECT_TRUE(fs::exists(f.at(kSealedPath)));
  EXPECT_EQ(f.log->seals, 3);
}

// The account's own seal (a fresh random nonce every time): an unchanged text is still proved by
// opening, and the file on disk opens to the plain text with the same key.
TEST(FolderSealedFileWriter, TheAccountsSealIsComparedByItsOpenedContent) {
  WorkerInTempFolder f;
  const core::LockedKey key =
      *core::parse_locked_key_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  int seals = 0;
  // Wraps the real sealing functions and counts the seals, so that the check below does not rest
  // on the bytes alone.
  f.worker.config.sealer = FolderSealer{
      .seal = [&](std::span<const uint8_t> plain) { ++seals; return core::seal_locked_bytes(key, plain); },
      .open = [&](std::span<const uint8_t> sealed) { return core::open_locked_bytes(key, sealed); }};
  write_sealed_file(f.worker, FileKind::Sealed, "e9", kSealedPath, std::nullopt, "# Private\n", kWriterNow);
  const std::string sealed = read_file(f.at(kSealedPath));
  // Forces the slower proof, in which the file is read, opened and its plain text hashed.
  f.worker.seal_cache.clear();
  write_sealed_file(f.worker, FileKind::Sealed, "e9", kSealedPath, kSealedPath, "# Private\n", kWriterNow);
  EXPECT_EQ(seals, 1);
  // A second seal would have given other bytes, so equal bytes mean that the file was left as it
  // was.
  EXPECT_EQ(read_file(f.at(kSealedPath)), sealed);
  auto opened = core::open_locked_bytes(
      key, platform::as_bytes(sealed));
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->begin(), opened->end()), "# Private\n");
}

TEST(FolderSealedFileWriter, AFailingSealerIsAProblemUntilItWorks) {
  SealedFolder f;
  f.log->fail_seal = true;
  write_sealed_file(f.worker, FileKind::Sealed, "e9", kSealedPath, std::nullopt, "# Private\n", kWriterNow);
  // The key holds the item's id and not its path, so the problem can still be found and cleared
  // after the item has moved.
  const FolderProblem* p = find_problem(f.worker.problems, "seal:e9");
  ASSERT_NE(p, nullptr);
  // The part after the colon is the sealer's own error message, put into the writer's text.
  EXPECT_EQ(p->message, "Could not lock this file: the locked database is closed");
  EXPECT_EQ(p->fix, "Nothing to do: it is safe in the app, and Tarnwick tries again.");
  EXPECT_EQ(p->kind, ProblemKind::WriteFailed);
  EXPECT_EQ(p->path, std::string(kSealedPath));
  EXPECT_FALSE(fs::exists(f.at(kSealedPath)));
  // Sealing comes before any write, so a failure leaves neither a file nor a record.
  EXPECT_TRUE(f.worker.manifest.files.empty());

  f.log->fail_seal = false;
  write_sealed_file(f.worker, FileKind::Sealed, "e9", kSealedPath, std::nullopt, "# Private\n", kWriterNow);
  EXPECT_EQ(find_problem(f.worker.problems, "seal:e9"), nullptr);
  EXPECT_TRUE(fs::exists(f.at(kSealedPath)));
}

TEST(FolderSealedFileWriter, AFailedWriteKeepsTheOldFileOfAMovedItem) {
  SealedFolder f;
  const std::string old_path = "Collections/Books/2024-05-01 1a2b3c4d.md.enc";
  const std::string new_path = "Collections/Novels/2024-05-01 1a2b3c4d.md.enc";
  write_sealed_file(f.worker, FileKind::Sealed, "e9", old_path, std::nullopt, "# Private\n", kWriterNow);

  // Blocks the new place with a directory that is not empty, which makes the write fail after
  // sealing has worked.
  fs::create_directories(f.at(new_path) / "held");
  // The text is unchanged, but the cache is not asked because the old path differs from the new
  // one: the file has to be written at its new place in any case.
  write_sealed_file(f.worker, FileKind::Sealed, "e9", new_path, old_path, "# Private\n", kWriterNow);
  EXPECT_NE(find_problem(f.worker.problems, "write:" + new_path), nullptr);
  EXPECT_TRUE(fs::exists(f.at(old_path)));
  // The index must go on naming the old path, where the item's file still is; otherwise that file
  // would no longer be known as the item's.
  EXPECT_EQ(folder_index_lookup(f.worker.manifest, FileKind::Sealed, "e9"), old_path);

  // Written at the new place first, then the old file and its emptied folder go.
  fs::remove_all(f.at(new_path));
  write_sealed_file(f.worker, FileKind::Sealed, "e9", new_path, old_path, "# Private\n", kWriterNow);
  EXPECT_EQ(find_problem(f.worker.problems, "write:" + new_path), nullptr);
  EXPECT_TRUE(fs::exists(f.at(new_path)));
  EXPECT_FALSE(fs::exists(f.at(old_path)));
  EXPECT_FALSE(fs::exists(f.at("Collections/Books")));
  EXPECT_EQ(folder_index_lookup(f.worker.manifest, FileKind::Sealed, "e9"), new_path);
  // The writer deletes the old file but makes no separate call to drop its record. Recording the
  // same kind and id at the new path has to leave the old path without one.
  EXPECT_EQ(folder_index_record(f.worker.manifest, old_path), nullptr);
}

TEST(FolderSealedFileWriter, PathsOutsideTheFolderWriteNothing) {
  SealedFolder f;
  write_file(f.outside("secret.txt"), "outside\n");
  fs::create_directories(f.at("Collections/Books"));
  fs::create_symlink(f.outside("secret.txt"), f.at(kSealedPath));
  // The link points out of the folder, so the path check turns it away, as it does with the "../"
  // path in the next call.
  write_sealed_file(f.worker, FileKind::Sealed, "e9", kSealedPath, std::nullopt, "# Private\n", kWriterNow);
  write_sealed_file(f.worker, FileKind::Sealed, "e8", "../x.md.enc", std::nullopt, "# Private\n", kWriterNow);
  EXPECT_EQ(read_file(f.outside("secret.txt")), "outside\n");
  EXPECT_FALSE(fs::exists(f.outside("x.md.enc")));
  // The path is checked before the sealer is asked, so no sealing work is spent on a file that
  // cannot be written.
  EXPECT_EQ(f.log->seals, 0);
  EXPECT_TRUE(f.worker.manifest.files.empty());
}

// ---- Removing files

TEST(FolderFileRemoval, OnlyTheWorkersUneditedFilesGo) {
  // The setups differ in which condition for deleting fails: none, the hash, the record, or the
  // reading of the path.
  enum class Setup { Unchanged, Edited, NeverRecorded, LinkInside };
  struct Case {
    const char* name;
    Setup setup;
    bool folder_removal;  // remove_folder_file, else remove_written_file
    bool file_stays;
  };
  // Each setup runs through both removal functions. They agree on whether the file stays and
  // differ in whether the emptied folder is removed.
  const std::vector<Case> cases = {
      {"unchanged, written-file removal", Setup::Unchanged, false, false},
      {"unchanged, folder-file removal", Setup::Unchanged, true, false},
      {"edited, written-file removal", Setup::Edited, false, true},
      {"edited, folder-file removal", Setup::Edited, true, true},
      {"never recorded, written-file removal", Setup::NeverRecorded, false, true},
      {"never recorded, folder-file removal", Setup::NeverRecorded, true, true},
      {"a link, written-file removal", Setup::LinkInside, false, true},
      {"a link, folder-file removal", Setup::LinkInside, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerInTempFolder f;
    // Serves as the target of the link in the last setup and must survive in every case.
    write_file(f.at("notes.md"), "mine\n");
    switch (c.setup) {
      case Setup::Unchanged:
        write_folder_file(f.worker, kDunePath, "# Dune\n", FileKind::Entry, "e1", true, kWriterNow);
        break;
      case Setup::Edited:
        write_folder_file(f.worker, kDunePath, "# Dune\n", FileKind::Entry, "e1", true, kWriterNow);
        // The record still holds the hash of the text the worker wrote, so the changed file no
        // longer matches and is kept.
        write_file(f.at(kDunePath), "# Dune, my notes\n");
        break;
      case Setup::NeverRecorded:
        // The text is the same as the worker would write, but without a record that proves
        // nothing, and the file is kept.
        write_file(f.at(kDunePath), "# Dune\n");
        break;
      case Setup::LinkInside:
        write_folder_file(f.worker, kDunePath, "# Dune\n", FileKind::Entry, "e1", true, kWriterNow);
        fs::remove(f.at(kDunePath));
        // The path is recorded here, so the record does not protect it. The file stays because a
        // link does not read, which ends the removal before anything is deleted.
        fs::create_symlink(f.at("notes.md"), f.at(kDunePath));
        break;
    }
    // The writes of the setup set the flag too; cleared here, it shows what the removal alone
    // does.
    f.worker.manifest_changed = false;
    if (c.folder_removal) {
      remove_folder_file(f.worker, kDunePath);
    } else {
      remove_written_file(f.worker, kDunePath);
    }
    EXPECT_EQ(fs::exists(fs::symlink_status(f.at(kDunePath))), c.file_stays);
    // The record goes even when the file stays. From then on an edited file or a link is no longer
    // treated as the worker's.
    EXPECT_EQ(folder_index_record(f.worker.manifest, kDunePath), nullptr);
    EXPECT_EQ(folder_index_lookup(f.worker.manifest, FileKind::Entry, "e1"), std::nullopt);
    // The manifest changes when there was a record to forget, whether or not the file was deleted.
    EXPECT_EQ(f.worker.manifest_changed, c.setup != Setup::NeverRecorded);
    EXPECT_EQ(read_file(f.at("notes.md")), "mine\n");
    // Only the folder-file removal tidies the folder it emptied.
    EXPECT_EQ(fs::exists(f.at("Collections/Books")), c.file_stays || !c.folder_removal);
    EXPECT_TRUE(fs::exists(f.worker.root));
  }
}

TEST(FolderFileRemoval, RemovalOfAFileAtTheRootKeepsTheRoot) {
  WorkerInTempFolder f;
  write_folder_file(f.worker, "AGENTS.md", "# Agents\n", FileKind::Agents, "agents", false, kWriterNow);
  // The parent of this file is the root, now empty. Tidying must stop there and not remove the
  // folder the worker lives in.
  remove_folder_file(f.worker, "AGENTS.md");
  EXPECT_FALSE(fs::exists(f.at("AGENTS.md")));
  EXPECT_TRUE(fs::is_directory(f.worker.root));
}

// In a batch a file's temporary sibling is written at once, and the file is put in place and
// recorded only with the rest of the batch: the target keeps its old text and the manifest its
// old record until then.
TEST(FolderWriteBatch, FilesArePlacedAndRecordedOnlyWhenTheBatchIs) {
  WorkerInTempFolder f;
  // Written before the batch opens, so it is in place and already counted; the counts below start
  // from 1.
  write_folder_file(f.worker, kDunePath, "# Dune\n", FileKind::Entry, "e1", true, kWriterNow);
  const FileRec old_record = *folder_index_record(f.worker.manifest, kDunePath);
  std::vector<BatchStep> steps;
  f.worker.test_hooks.batch_step = [&](BatchStep step) { steps.push_back(step); };
  {
    // The scope needs a name: an unnamed temporary would be destroyed at the end of the statement,
    // and the writes after it would go out singly.
    const WriteBatchScope batch(f.worker, kWriterNow);
    write_folder_file(f.worker, kDunePath, "# Dune 2\n", FileKind::Entry, "e1", true, kWriterNow);
    write_folder_file(f.worker, "Collections/Novels/Emma.md", "# Emma\n", FileKind::Entry, "e2", true, kWriterNow);
    EXPECT_EQ(read_file(f.at(kDunePath)), "# Dune\n");
    EXPECT_EQ(read_file(temp_sibling_path(f.at(kDunePath))), "# Dune 2\n");
    EXPECT_FALSE(fs::exists(f.at("Collections/Novels/Emma.md")));
    EXPECT_EQ(*folder_index_record(f.worker.manifest, kDunePath), old_record);
    EXPECT_EQ(folder_index_record(f.worker.manifest, "Collections/Novels/Emma.md"), nullptr);
    EXPECT_TRUE(batch_holds(f.worker, kDunePath));
    EXPECT_EQ(f.worker.files_written, 1u);
  }
  EXPECT_EQ(f.worker.batch, nullptr);
  // The bytes are flushed before the first rename, and the folders after the last. With two writes
  // the halfway step is reported at index 2 / 2 = 1, between the two renames.
  EXPECT_EQ(steps, (std::vector<BatchStep>{BatchStep::temps_written, BatchStep::bytes_durable,
                                           BatchStep::half_renamed, BatchStep::renamed,
                                           BatchStep::folders_durable}));
  EXPECT_EQ(f.worker.files_written, 3u);
  for (const auto& [path, text] : {std::pair<std::string_view, std::string_view>{kDunePath, "# Dune 2\n"},
                                   {"Collections/Novels/Emma.md", "# Emma\n"}}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(read_file(f.at(path)), text);
    EXPECT_FALSE(fs::exists(temp_sibling_path(f.at(path))));
    const FileRec* rec = folder_index_record(f.worker.manifest, path);
    ASSERT_NE(rec, nullptr);
    // The recorded time was taken from the temporary file when the write was queued. A rename
    // keeps a file's modification time, so it must equal that of the placed file.
    const FileStamp stamp = *file_stamp(f.at(path));
    EXPECT_EQ(rec->sha256, core::sha256_hex(text));
    EXPECT_EQ(rec->mtime, stamp.mtime_ms);
    EXPECT_EQ(rec->len, text.size());
    EXPECT_EQ(rec->base, text);
  }
}

TEST(FolderWriteBatch, ARenameThatFailsIsItsProblemAndTheOthersArePlaced) {
  WorkerInTempFolder f;
  // The temporary sibling can be written beside this directory, so the trouble does not show until
  // the batch is put in place.
  fs::create_directories(f.at(kDunePath) / "held");
  {
    const WriteBatchScope batch(f.worker, kWriterNow);
    write_folder_file(f.worker, "Amber.md", "# Amber\n", FileKind::Entry, "e0", true, kWriterNow);
    write_folder_file(f.worker, kDunePath, "# Dune\n", FileKind::Entry, "e1", true, kWriterNow);
  }
  const FolderProblem* p = find_problem(f.worker.problems, "write:Collections/Books/Dune.md");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->message, "Could not write the file: Is a directory.");
  EXPECT_EQ(p->id, "e1");
  // These waits come from the renaming step, which is handed the worker's `retry_sleep`; writing
  // the temporary files needed none.
  EXPECT_EQ(f.waits.size(), static_cast<size_t>(kFileTries));
  EXPECT_TRUE(fs::is_directory(f.at(kDunePath) / "held"));
  // A failed rename discards its own temporary file and moves on to the next write, so the rest of
  // the batch is still placed.
  EXPECT_FALSE(fs::exists(temp_sibling_path(f.at(kDunePath))));
  EXPECT_EQ(folder_index_record(f.worker.manifest, kDunePath), nullptr);
  EXPECT_EQ(read_file(f.at("Amber.md")), "# Amber\n");
  EXPECT_NE(folder_index_record(f.worker.manifest, "Amber.md"), nullptr);
  EXPECT_EQ(f.worker.files_written, 1u);
}

// A full batch goes to the flush at once and is put in place when the next is full, or when the
// pass needs it in place sooner.
TEST(FolderWriteBatch, AFullBatchIsFlushedAtOnceAndAKillAtAWritePlacesWhatCameBefore) {
  GTEST_FLAG_SET(death_test_style, "fast");
  // Queues exactly as many small files as a batch may hold, so the last of them hands the batch to
  // the flush.
  const auto write_notes = [](FolderWorker& worker) {
    for (size_t n = 0; n < kBatchFiles; ++n) {
      write_folder_file(worker, fmt::format("Notes/{}.md", n), "note\n", FileKind::Entry, fmt::format("e{}", n), false,
                        kWriterNow);
    }
  };
  {
    WorkerInTempFolder f;
    // Declared after `f`, so it is destroyed first, and its destructor can still place the files
    // through a living worker.
    const WriteBatchScope batch(f.worker, kWriterNow);
    write_notes(f.worker);
    // Handing over takes the writes out of the open batch, which is then ready for new ones while
    // the others are being flushed.
    EXPECT_TRUE(f.worker.batch->writes.empty());
    ASSERT_TRUE(f.worker.batch->flushing.has_value());
    EXPECT_EQ(f.worker.batch->flushing->writes.size(), kBatchFiles);
    // A path stays in the batch's set until its file is placed. Were it dropped at the handover, a
    // second write or a removal of that file would not know to wait.
    EXPECT_TRUE(batch_holds(f.worker, "Notes/0.md"));
    EXPECT_EQ(f.worker.files_written, 0u);
    EXPECT_EQ(folder_index_record(f.worker.manifest, "Notes/0.md"), nullptr);
  }

  // The same pass killed, in a forked child, at the write after "Last/a.md": the batch being
  // flushed and the queued write go in place first.
  WorkerInTempFolder f;
  // The child dies before its scope can end, so the destructor does not place anything. What the
  // parent finds in place got there before the kill.
  EXPECT_EXIT(
      {
        const WriteBatchScope batch(f.worker, kWriterNow);
        write_notes(f.worker);
        f.worker.test_hooks.before_write = test_support::kill_at_write(kBatchFiles + 1);
        write_folder_file(f.worker, "Last/a.md", "# A\n", FileKind::Entry, "a", false, kWriterNow);
        write_folder_file(f.worker, "Last/b.md", "# B, torn\n", FileKind::Entry, "b", false, kWriterNow);
        std::_Exit(3);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  for (size_t n = 0; n < kBatchFiles; ++n) {
    const std::string note = fmt::format("Notes/{}.md", n);
    EXPECT_EQ(read_file(f.at(note)), "note\n") << note;
    EXPECT_FALSE(fs::exists(temp_sibling_path(f.at(note)))) << note;
  }
  EXPECT_EQ(read_file(f.at("Last/a.md")), "# A\n");
  EXPECT_FALSE(fs::exists(temp_sibling_path(f.at("Last/a.md"))));
  // "# B, torn\n" is 10 bytes, and its first half is the 5 bytes "# B, ".
  EXPECT_EQ(read_file(temp_sibling_path(f.at("Last/b.md"))), "# B, ");
  EXPECT_FALSE(fs::exists(f.at("Last/b.md")));
}

// A reader, a removal and the manifest's save see the batch's files in place.
TEST(FolderWriteBatch, RemovingOrSavingPlacesTheBatchFirst) {
  WorkerInTempFolder f;
  const WriteBatchScope batch(f.worker, kWriterNow);
  write_folder_file(f.worker, kDunePath, "# Dune\n", FileKind::Entry, "e1", true, kWriterNow);
  write_folder_file(f.worker, "Amber.md", "# Amber\n", FileKind::Entry, "e0", true, kWriterNow);
  // The path is still queued, so the removal first puts the whole batch in place. Without that it
  // would find no record, leave the file alone, and the batch would create it afterwards.
  remove_folder_file(f.worker, kDunePath);
  EXPECT_FALSE(fs::exists(f.at(kDunePath)));
  EXPECT_FALSE(fs::exists(temp_sibling_path(f.at(kDunePath))));
  EXPECT_EQ(folder_index_record(f.worker.manifest, kDunePath), nullptr);
  // A batch is placed as a whole, so "Amber.md" is in place too, although the removal concerned
  // another file.
  EXPECT_EQ(read_file(f.at("Amber.md")), "# Amber\n");

  // The scope is still open after the batch was placed, so this write is queued again and not
  // written singly.
  write_folder_file(f.worker, "Emma.md", "# Emma\n", FileKind::Entry, "e2", true, kWriterNow);
  // The manifest must not be saved without the records of queued files, so saving puts them in
  // place first.
  ASSERT_TRUE(save_manifest_now(f.worker));
  EXPECT_EQ(read_file(f.at("Emma.md")), "# Emma\n");
  EXPECT_NE(folder_index_record(f.worker.manifest, "Emma.md"), nullptr);
}

TEST(FolderWriteBatch, AMovedSealedItemsOldFileGoesOnlyOnceTheNewOneIsPlaced) {
  SealedFolder f;
  const std::string old_path = "Collections/Books/2024-05-01 1a2b3c4d.md.enc";
  const std::string new_path = "Collections/Novels/2024-05-01 1a2b3c4d.md.enc";
  // Written outside a batch, so the old file and its record exist before the move begins.
  write_sealed_file(f.worker, FileKind::Sealed, "e9", old_path, std::nullopt, "# Private\n", kWriterNow);
  {
    const WriteBatchScope batch(f.worker, kWriterNow);
    write_sealed_file(f.worker, FileKind::Sealed, "e9", new_path, old_path, "# Private, moved\n", kWriterNow);
    // The queued write carries the old path with it, and the old file is deleted after the rename
    // has worked. Until then the item has a file at its old place.
    EXPECT_TRUE(fs::exists(f.at(old_path)));
    EXPECT_FALSE(fs::exists(f.at(new_path)));
  }
  EXPECT_FALSE(fs::exists(f.at(old_path)));
  EXPECT_FALSE(fs::exists(f.at("Collections/Books")));
  EXPECT_EQ(folder_index_lookup(f.worker.manifest, FileKind::Sealed, "e9"), new_path);
  EXPECT_EQ(folder_index_record(f.worker.manifest, old_path), nullptr);
  // The cache takes the hash of the new plain text when the file is placed, not when it is queued,
  // so it does not vouch for a write that may still fail.
  EXPECT_EQ(f.worker.seal_cache.at("e9"), core::sha256_hex("# Private, moved\n"));
}

}  // namespace
}  // namespace tw::folder
