/*
 * Checks how the away set decides which plain attachment copies exist in the visible folder. The
 * table test chains away_changes into away_moves on hand-made digests. The other tests run
 * follow_files_here on an AttachmentFolder, then look at the disk and at the away set and stamp
 * the worker keeps from one round to the next.
 */
#include "core/folder/worker/files_here.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/folder/worker/attachment_files.h"
#include "core/folder/worker/attachment_test_support.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

TEST(FilesHere, AwayMovesTable) {
  FolderModel m;
  // This row is the only one with digest c, and it is deleted, so the last case below expects no
  // moves.
  core::AttachmentRow gone = attachment_row(uid(33), std::string(64, 'c'));
  gone.deleted_at = 5;
  // Row 32 is put before row 31, so the expected order 31, 32 comes from sorting by id, not from
  // insertion.
  put_rows(m, attachment_row(uid(32), std::string(64, 'a')), attachment_row(uid(31), std::string(64, 'A')),
           attachment_row(uid(34), std::string(64, 'b')), gone);
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
  struct Case {
    std::string name;
    std::set<std::string> before, now;
    std::vector<AwayMove> moves;
  };
  const std::vector<Case> cases = {
      {"nothing changed", {a}, {a}, {}},
      {"a digest went away: every attachment of that content, in id order (row case ignored)",
       {},
       {a},
       {{uid(31), false}, {uid(32), false}}},
      {"one came back, one went", {a}, {b}, {{uid(31), true}, {uid(32), true}, {uid(34), false}}},
      {"an upper-case digest in the file matches nothing", {}, {std::string(64, 'B')}, {}},
      {"a deleted attachment is passed over", {}, {c}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(away_moves(m, away_changes(k.before, k.now)), k.moves);
  }
}

TEST(FilesHere, AwayDigestRemovesAnUnchangedCopyAndItsReturnBringsItBack) {
  AttachmentFolder f;
  copy_attachment_plain(f.worker, f.photo, f.app_data);
  ASSERT_TRUE(fs::exists(f.copy()));
  const std::string digest = f.row().sha256;

  f.set_away({digest}, 1);
  follow_files_here(f.worker);
  EXPECT_FALSE(fs::exists(f.copy()));
  EXPECT_FALSE(fs::exists(f.copy().parent_path()));  // the folder it left empty goes too
  EXPECT_EQ(f.worker.away, (std::set<std::string>{digest}));
  copy_attachment_plain(f.worker, f.photo, f.app_data);  // a later pass: still away, no copy
  EXPECT_FALSE(fs::exists(f.copy()));

  f.set_away({}, 2);
  follow_files_here(f.worker);
  EXPECT_EQ(file_bytes(f.copy()), kPhotoBytes);
  // Equal inodes mean the returned copy is a hard link to the stored attachment, not a second set
  // of bytes.
  EXPECT_EQ(inode_of(f.copy()), inode_of(f.stored()));
}

TEST(FilesHere, EditedCopyStaysWhenItsDigestGoesAway) {
  AttachmentFolder f;
  copy_attachment_plain(f.worker, f.photo, f.app_data);
  // A copy can be a hard link to the stored attachment, so writing in place would change both and
  // they would still match. Saving through a new file makes only the copy differ.
  save_through_new_file(f.copy(), "the person's own picture");
  f.set_away({f.row().sha256}, 1);
  follow_files_here(f.worker);
  EXPECT_EQ(file_bytes(f.copy()), "the person's own picture");
}

TEST(FilesHere, RemovedFileBringsEveryAttachmentBack) {
  AttachmentFolder f;
  f.set_away({f.row().sha256}, 1);
  follow_files_here(f.worker);
  copy_attachment_plain(f.worker, f.photo, f.app_data);
  EXPECT_FALSE(fs::exists(f.copy()));
  fs::remove(f.app_data / std::string(kFilesHereFile));
  follow_files_here(f.worker);
  EXPECT_EQ(file_bytes(f.copy()), kPhotoBytes);
  // With the file gone the stamp is empty again, so a file that appears later counts as changed.
  EXPECT_FALSE(f.worker.files_here_stamp);
  EXPECT_TRUE(f.worker.away.empty());
}

TEST(FilesHere, UnchangedStampIsNotReadAgain) {
  AttachmentFolder f;
  copy_attachment_plain(f.worker, f.photo, f.app_data);
  // The same length and time as the empty record below: the new content is never looked at.
  f.set_away({std::string(64, '0')}, 1);
  follow_files_here(f.worker);
  const fs::path p = f.app_data / std::string(kFilesHereFile);
  const auto stamped = fs::last_write_time(p);
  // Both sets hold one 64-character digest, so the length stays the same. With the old write time
  // put back, the round sees no change.
  f.set_away({f.row().sha256}, 1);
  fs::last_write_time(p, stamped);
  follow_files_here(f.worker);
  EXPECT_TRUE(fs::exists(f.copy()));
  EXPECT_EQ(f.worker.away, (std::set<std::string>{std::string(64, '0')}));
}

TEST(FilesHere, BrokenFileCountsAsEmptyAndNoSourceFolderDoesNothing) {
  AttachmentFolder f;
  f.set_away({f.row().sha256}, 1);
  follow_files_here(f.worker);
  // The JSON is cut off, so it reads as an empty set. The digest then counts as back here and the
  // copy is written, although this test never made one.
  put_file_bytes(f.app_data / std::string(kFilesHereFile), "{\"away\": [");
  follow_files_here(f.worker);
  EXPECT_TRUE(f.worker.away.empty());
  EXPECT_EQ(file_bytes(f.copy()), kPhotoBytes);

  AttachmentFolder none;
  // With app_data_folder unset, the step does not find the file that set_away stores, so the away
  // set and the stamp stay empty.
  none.worker.config.app_data_folder.reset();
  none.set_away({none.row().sha256}, 1);
  follow_files_here(none.worker);
  EXPECT_TRUE(none.worker.away.empty());
  EXPECT_FALSE(none.worker.files_here_stamp);
}

}  // namespace
}  // namespace tw::folder
