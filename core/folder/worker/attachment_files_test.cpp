/*
 * Runs the plain and sealed attachment writers against real files in a temporary folder and judges
 * them by what is left on disk: bytes, inode numbers, mode bits and link status, plus the manifest
 * for sealed copies. Most cases build a new fixture, bend its model, configuration or files, call
 * the worker function directly and then look. Going from plain to sealed or back is played by
 * hand: the test changes the entry's hidden flag and the leave-out set together before the next
 * call, since the writers only read them.
 */
#include "core/folder/worker/attachment_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/folder/disk/manifest_index.h"
#include "core/folder/worker/attachment_test_support.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

TEST(AttachmentCopies, PlainCopyIsALinkToTheStoredFileMadeReadOnly) {
  AttachmentFolder f;
  // The stored file must start out writable, or the 0444 found at the end would prove nothing
  // about this call.
  ASSERT_NE(mode_of(f.stored()) & 0222, 0u);
  copy_attachment_plain(f.worker, f.photo, f.app_data);
  ASSERT_TRUE(fs::is_regular_file(f.copy()));
  EXPECT_EQ(file_bytes(f.copy()), kPhotoBytes);
  // Equal inode numbers mean one file with two names, so the mode set on the stored file holds for
  // the folder copy as well.
  EXPECT_EQ(inode_of(f.copy()), inode_of(f.stored()));
  EXPECT_EQ(mode_of(f.stored()), 0444u);
  // An editor writing the folder copy in place is refused, so the stored attachment keeps the
  // bytes its recorded digest names; a writable file is not refused (the check is not empty).
  EXPECT_EQ(in_place_write_refusal(f.copy()), EACCES);
  put_file_bytes(f.dir / "writable", "x");
  EXPECT_EQ(in_place_write_refusal(f.dir / "writable"), 0);
  // Saving through a new file makes the folder copy the person's own; the store is untouched.
  save_through_new_file(f.copy(), "edited");
  EXPECT_EQ(file_bytes(f.stored()), kPhotoBytes);
  // The plain copy is not the manifest's: it is the stored attachment's bytes.
  EXPECT_TRUE(f.worker.manifest.files.empty());
}

TEST(AttachmentCopies, CloudDriveGetsARealCopyAndTheStoreStaysWritable) {
  AttachmentFolder f;
  // Only the presence of a value counts here: it turns on copy-only placing, which skips both the
  // read-only step and the hard link to the stored file.
  f.worker.cloud_drive = "OneDrive";
  copy_attachment_plain(f.worker, f.photo, f.app_data);
  EXPECT_EQ(file_bytes(f.copy()), kPhotoBytes);
  EXPECT_NE(inode_of(f.copy()), inode_of(f.stored()));
  EXPECT_NE(mode_of(f.stored()) & 0200, 0u);
  // The bytes are written under the temporary name first and then linked to the target; dropping
  // the temporary name afterwards leaves the copy whole.
  EXPECT_FALSE(fs::exists(temp_sibling_path(f.copy())));
}

TEST(AttachmentCopies, StoredFileDirectlyBelowTheSourceFolderServes) {
  AttachmentFolder f;
  // With nothing at "Attachments/<path>", the lookup falls through to "<path>" directly below the
  // source folder.
  fs::remove(f.stored());
  put_file_bytes(f.app_data / f.row().path, kPhotoBytes);
  copy_attachment_plain(f.worker, f.photo, f.app_data);
  EXPECT_EQ(file_bytes(f.copy()), kPhotoBytes);
}

TEST(AttachmentCopies, StoreKeptOnAnotherDiskThroughALinkServes) {
  AttachmentFolder f;
  // The store now resolves to a place outside the source folder. It is accepted because the path
  // is checked against the store's own resolved root, not against the source folder's.
  fs::rename(f.app_data / "Attachments", f.dir / "OtherDisk");
  fs::create_directory_symlink(f.dir / "OtherDisk", f.app_data / "Attachments");
  copy_attachment_plain(f.worker, f.photo, f.app_data);
  EXPECT_EQ(file_bytes(f.copy()), kPhotoBytes);
  // Now the folder copy exists and the stored file does not, so the second call takes the put-back
  // branch and has to write through the store's link onto the other disk.
  fs::remove(f.dir / "OtherDisk" / f.row().path);
  copy_attachment_plain(f.worker, f.photo, f.app_data);
  EXPECT_EQ(file_bytes(f.dir / "OtherDisk" / f.row().path), kPhotoBytes);
}

TEST(AttachmentCopies, NoCopyWhileAwayOrNotShownOrUnsafe) {
  struct Case {
    std::string name;
    std::function<void(AttachmentFolder&)> change;
  };
  const std::vector<Case> cases = {
      {"its digest is away (any case in the row)",
       [](AttachmentFolder& f) {
         // The digest goes into the away set before the row's own is upper-cased, so the lookup
         // succeeds only because the row's digest is lowered first.
         f.worker.away.insert(f.row().sha256);
         for (char& c : f.row().sha256) c = char(std::toupper(static_cast<unsigned char>(c)));
       }},
      {"the attachment is unknown", [](AttachmentFolder& f) { f.worker.model.attachments.erase(f.photo); }},
      {"the entry holding it is not shown", [](AttachmentFolder& f) { f.worker.model.entries.at(f.plan).hidden = true; }},
      {"its path climbs out", [](AttachmentFolder& f) { f.row().path = "../../Outside/photo.jpg"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AttachmentFolder f;
    // Taken before the change, which may erase the row or rewrite its path, so that the mode check
    // below still looks at the original file.
    const fs::path stored = f.stored();
    c.change(f);
    copy_attachment_plain(f.worker, f.photo, f.app_data);
    // Not even the parent folder may appear: it is made only once the target path has passed its
    // check and a stored file has been found.
    EXPECT_FALSE(fs::exists(f.visible / "Attachments"));
    EXPECT_FALSE(fs::exists(f.dir / "Outside"));
    // A stored file that is still writable shows that the call returned before the read-only step.
    EXPECT_NE(mode_of(stored) & 0200, 0u);
  }
}

TEST(AttachmentCopies, LinksInTheWayAreNeverFollowed) {
  {
    SCOPED_TRACE("a link at the target, pointing out of the folder");
    AttachmentFolder f;
    put_file_bytes(f.dir / "outside.jpg", "outside");
    fs::create_directories(f.copy().parent_path());
    fs::create_symlink(f.dir / "outside.jpg", f.copy());
    copy_attachment_plain(f.worker, f.photo, f.app_data);
    // The target is examined without following links, so a link counts as something there but not
    // as a plain file, and the call leaves it alone.
    EXPECT_TRUE(fs::is_symlink(f.copy()));
    EXPECT_EQ(file_bytes(f.dir / "outside.jpg"), "outside");
  }
  {
    SCOPED_TRACE("a dangling link at the target");
    AttachmentFolder f;
    fs::create_directories(f.copy().parent_path());
    // A check that followed the link would report nothing here, and a plain create would then make
    // the file outside the folder. Seeing the link itself prevents that.
    fs::create_symlink(f.dir / "made-through-link.jpg", f.copy());
    copy_attachment_plain(f.worker, f.photo, f.app_data);
    EXPECT_FALSE(fs::exists(f.dir / "made-through-link.jpg"));
  }
  {
    SCOPED_TRACE("the stored file is a link");
    AttachmentFolder f;
    put_file_bytes(f.dir / "elsewhere.jpg", kPhotoBytes);
    fs::remove(f.stored());
    fs::create_symlink(f.dir / "elsewhere.jpg", f.stored());
    copy_attachment_plain(f.worker, f.photo, f.app_data);
    EXPECT_FALSE(fs::exists(f.copy()));
    // The mode change must not reach the file behind the link either.
    EXPECT_NE(mode_of(f.dir / "elsewhere.jpg") & 0200, 0u);
  }
}

TEST(AttachmentCopies, MissingStoredFileIsPutBackFromAnUnchangedFolderCopyOnly) {
  {
    SCOPED_TRACE("unchanged copy");
    AttachmentFolder f;
    copy_attachment_plain(f.worker, f.photo, f.app_data);
    fs::remove(f.stored());
    // Removing the emptied parent folder as well makes the put-back create it again before placing
    // the file.
    fs::remove(f.stored().parent_path());
    copy_attachment_plain(f.worker, f.photo, f.app_data);
    EXPECT_EQ(file_bytes(f.stored()), kPhotoBytes);
    EXPECT_EQ(file_bytes(f.copy()), kPhotoBytes);
    // The put-back is a hard link made from the folder copy, which has been read-only since the
    // first call, so both names share that mode again.
    EXPECT_EQ(mode_of(f.copy()), 0444u);
  }
  {
    SCOPED_TRACE("edited copy");
    AttachmentFolder f;
    copy_attachment_plain(f.worker, f.photo, f.app_data);
    // Saving through a new file gives the copy its own inode and other bytes; its SHA-256 no
    // longer matches the row's, which stops the put-back.
    save_through_new_file(f.copy(), "the person's own picture");
    fs::remove(f.stored());
    copy_attachment_plain(f.worker, f.photo, f.app_data);
    EXPECT_FALSE(fs::exists(f.stored()));
    EXPECT_EQ(file_bytes(f.copy()), "the person's own picture");
  }
  {
    SCOPED_TRACE("both there: nothing changes");
    AttachmentFolder f;
    // As the stored file is present, the call returns before any digest is compared, even though
    // the bytes differ.
    put_file_bytes(f.copy(), "the person's own picture");
    copy_attachment_plain(f.worker, f.photo, f.app_data);
    EXPECT_EQ(file_bytes(f.copy()), "the person's own picture");
    EXPECT_EQ(file_bytes(f.stored()), kPhotoBytes);
  }
}

TEST(AttachmentCopies, StoredFileWhoseModeCannotBeSetIsCopiedNotShared) {
  // Only root may hand a file to another owner, so the case is skipped for ordinary users.
  if (::geteuid() != 0) GTEST_SKIP() << "needs to give the stored file to another owner";
  tw::testing::TempDir dir;
  put_file_bytes(dir / "stored", "bytes");
  ASSERT_EQ(::chown((dir / "stored").c_str(), 4242, 4242), 0);
  // Changing a mode takes the owner or a special power. Without either, fchmod fails, the hard
  // link is never tried and the bytes are copied, keeping the stored file out of reach of writes
  // to the copy.
  const int placed = run_without_file_powers(
      [&] { return static_cast<int>(place_attachment_copy(dir / "stored", dir / "copy", false)); });
  EXPECT_EQ(placed, static_cast<int>(PlacedCopy::Copied));
  EXPECT_EQ(file_bytes(dir / "copy"), "bytes");
  EXPECT_NE(inode_of(dir / "copy"), inode_of(dir / "stored"));
  EXPECT_EQ(mode_of(dir / "stored") & 0200, 0200u);
}

TEST(AttachmentCopies, PlaceCopyRefusesALinkAndNeverReplaces) {
  tw::testing::TempDir dir;
  put_file_bytes(dir / "a", "bytes");
  fs::create_symlink(dir / "a", dir / "link");
  EXPECT_EQ(place_attachment_copy(dir / "link", dir / "t1", false), PlacedCopy::Failed);
  EXPECT_FALSE(fs::exists(dir / "t1"));
  put_file_bytes(dir / "t2", "there already");
  // The copy is written in full to the temporary file, but link(2) refuses a name already taken,
  // so the result is Failed and the old bytes stay.
  EXPECT_EQ(place_attachment_copy(dir / "a", dir / "t2", true), PlacedCopy::Failed);
  EXPECT_EQ(file_bytes(dir / "t2"), "there already");
  EXPECT_EQ(place_attachment_copy(dir / "a", dir / "t3", true), PlacedCopy::Copied);
  EXPECT_EQ(file_bytes(dir / "t3"), "bytes");
  EXPECT_EQ(place_attachment_copy(dir / "a", dir / "t4", false), PlacedCopy::Linked);
}

}  // namespace
}  // namespace tw::folder

namespace tw::folder {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

// A sealer the tests can read: sealing puts a marker in front, opening takes it off.
FolderSealer marker_sealer() {
  auto seal = [](std::span<const uint8_t> plain) -> Result<std::vector<uint8_t>> {
    std::vector<uint8_t> out{'S', 'E', 'A', 'L', ':'};
    out.insert(out.end(), plain.begin(), plain.end());
    return out;
  };
  auto open = [](std::span<const uint8_t> sealed) -> Result<std::vector<uint8_t>> {
    // Taking the smaller of 5 and the size keeps the start within the input: 3 sealed bytes open
    // to nothing instead of reading past the end. The marker itself is not compared.
    return std::vector<uint8_t>(sealed.begin() + std::min<size_t>(5, sealed.size()), sealed.end());
  };
  return FolderSealer{seal, open};
}

// Must use the same five-byte marker as marker_sealer, or every comparison of sealed bytes fails.
std::string sealed_text(std::string_view plain) { return "SEAL:" + std::string(plain); }

constexpr int64_t kSealNow = 1'790'000'000'000;

// The photo held only by a private entry: left out of the folder and written sealed.
void leave_photo_out(AttachmentFolder& f) {
  // All three settings are needed: hiding the entry stops the plain copy, the leave-out set lets
  // the sealed writer go ahead, and without a sealer that writer returns early.
  f.worker.model.entries.at(f.plan).hidden = true;
  f.worker.model.leave_out.insert(f.photo);
  f.worker.config.sealer = marker_sealer();
}

TEST(SealedAttachmentCopies, LeftOutPhotoGetsItsEightDigitNameOrTheTwelveDigitOne) {
  {
    SCOPED_TRACE("the 8-digit name is free");
    AttachmentFolder f;
    leave_photo_out(f);
    write_attachment_sealed(f.worker, f.photo, kSealNow);
    // The name is built from the tail of the attachment's id, while the folder and the extension
    // come from its stored path.
    const std::string rel = "Attachments/2026-10/00000030.jpg.enc";
    EXPECT_EQ(file_bytes(f.visible / rel), sealed_text(kPhotoBytes));
    EXPECT_EQ(folder_index_lookup(f.worker.manifest, FileKind::SealedFile, f.photo), rel);
    EXPECT_FALSE(fs::exists(f.copy()));
  }
  {
    SCOPED_TRACE("another file holds the 8-digit name");
    AttachmentFolder f;
    leave_photo_out(f);
    // This file is on disk but not in the manifest, so the disk check alone rules out 00000030 and
    // the next candidate, 000000000030, is taken.
    put_file_bytes(f.visible / "Attachments/2026-10/00000030.jpg.enc", "someone else's");
    write_attachment_sealed(f.worker, f.photo, kSealNow);
    const std::string rel = "Attachments/2026-10/000000000030.jpg.enc";
    EXPECT_EQ(file_bytes(f.visible / rel), sealed_text(kPhotoBytes));
    EXPECT_EQ(file_bytes(f.visible / "Attachments/2026-10/00000030.jpg.enc"), "someone else's");
    EXPECT_EQ(folder_index_lookup(f.worker.manifest, FileKind::SealedFile, f.photo), rel);
  }
}

TEST(SealedAttachmentCopies, UnchangedPlainCopyGoesAndAnEditedOneStays) {
  for (bool edited : {false, true}) {
    SCOPED_TRACE(edited ? "edited" : "unchanged");
    AttachmentFolder f;
    // Has to run before the photo is left out; afterwards the same call would place no plain copy.
    copy_attachment_plain(f.worker, f.photo, f.app_data);
    if (edited) save_through_new_file(f.copy(), "the person's own");
    leave_photo_out(f);
    write_attachment_sealed(f.worker, f.photo, kSealNow);
    EXPECT_EQ(fs::exists(f.copy()), edited);
    // The sealed copy is written in both rounds, because its name differs from the plain one and
    // an edited plain copy does not block it.
    EXPECT_TRUE(fs::exists(f.visible / "Attachments/2026-10/00000030.jpg.enc"));
  }
}

TEST(SealedAttachmentCopies, KeptNameIsNotWrittenAgainAndNothingWithoutASealer) {
  AttachmentFolder f;
  leave_photo_out(f);
  write_item_attachments(f.worker, f.plan, kSealNow);
  const fs::path sealed = f.visible / "Attachments/2026-10/00000030.jpg.enc";
  ASSERT_TRUE(fs::exists(sealed));
  const auto written_at = fs::last_write_time(sealed);
  // Moving the time back two hours makes a rewrite visible however coarse the file system's clock
  // is.
  fs::last_write_time(sealed, written_at - std::chrono::hours(2));
  // The manifest's name is chosen again and its file exists, so the call returns before reading or
  // sealing anything.
  write_attachment_sealed(f.worker, f.photo, kSealNow + 1000);
  EXPECT_EQ(fs::last_write_time(sealed), written_at - std::chrono::hours(2));

  AttachmentFolder bare;
  leave_photo_out(bare);
  bare.worker.config.sealer.reset();
  write_attachment_sealed(bare.worker, bare.photo, kSealNow);
  EXPECT_FALSE(fs::exists(bare.visible / "Attachments"));
}

TEST(SealedAttachmentCopies, ShownAgainTheSealedCopyMakesWayForThePlainOne) {
  AttachmentFolder f;
  leave_photo_out(f);
  write_attachment_sealed(f.worker, f.photo, kSealNow);
  f.worker.model.entries.at(f.plan).hidden = false;
  f.worker.model.leave_out.erase(f.photo);
  copy_attachment_plain(f.worker, f.photo, f.app_data);
  EXPECT_FALSE(fs::exists(f.visible / "Attachments/2026-10/00000030.jpg.enc"));
  // The record must go along with the file, or a later sealed write would take the old name as its
  // current one.
  EXPECT_FALSE(folder_index_lookup(f.worker.manifest, FileKind::SealedFile, f.photo));
  EXPECT_EQ(file_bytes(f.copy()), kPhotoBytes);
}

}  // namespace
}  // namespace tw::folder
