// The whole restore from a folder into an open account on real engines and real folders: the
// refusals, the dry run, the applied batch and its undo, attachment files under the app data
// folder, the fallback to the files, the staging folders, and a restore killed half-way.
#include "core/folder/restore/restore.h"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/folder/format/layout.h"
#include "core/folder/restore/restore_copy_test_support.h"
#include "core/platform/bytes.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/locked/locked_key.h"
#include "core/tarnwick-core/storage/sha256.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync_lookups.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/testing/child_process.h"
#include "core/testing/file_bytes.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;
using restore_test::kRestoreBooks;
using restore_test::put_restore_file;

// The variable's value carries three paths joined by "|": the data folder, the app data folder and
// the folder to restore from. When it is unset, the child test skips itself.
constexpr std::string_view kRestoreKillEnv = "TWK_TEST_RESTORE_KILL";
// This has to stay equal to the suite and test name of the child test below, because the kill test
// passes it on as the test to run. Renaming one without the other leaves the parent with no child
// that kills itself.
constexpr std::string_view kRestoreKillChild = "RestoreFromFolderChild.IsKilledAfterTheAttachmentFiles";
// The text is 17 bytes long, which is the "size" that attachment() writes into each row. A change
// to it has to keep that length or change the size too.
constexpr std::string_view kCoverBytes = "the cover's bytes";
constexpr std::string_view kDuneId = "01890000-0000-7000-8000-00000000d0e1";
constexpr std::string_view kMapId = "01890000-0000-7000-8000-0000000000a3";

// The open account: its data folder and, apart from it, its app data folder.
std::shared_ptr<core::Engine> open_restore_target(const fs::path& data, const fs::path& app) {
  auto e = core::Engine::open({data, std::string("dev-here")}, app, core::LockedFind{});
  EXPECT_TRUE(e) << e.error().text();
  // EXPECT_TRUE records the failure but lets the function go on, so a failed open has to leave
  // here. Callers get null and must assert on it before they use the engine.
  if (!e) return nullptr;
  return std::make_shared<core::Engine>(std::move(*e));
}

// Because the iterator is opened with an error code, a data folder that does not exist gives an
// empty list instead of an exception.
std::vector<fs::path> staging_folders_in(const fs::path& data) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(data, ec)) {
    if (e.path().filename().string().starts_with(kStagingPrefix)) out.push_back(e.path());
  }
  return out;
}

// Each test restores from folder_ into the account here_, whose data folder and app data folder
// are separate directories under dir_. A test that needs the engine closed or pointed elsewhere
// closes here_ and assigns a new one, and TearDown closes whichever is held last.
class RestoreFromFolderTest : public restore_test::RestoreCopyTest {
 protected:
  void SetUp() override {
    here_ = open_restore_target(data_, app_);
    ASSERT_TRUE(here_);
  }
  void TearDown() override {
    // The pointer is null when an open failed, in SetUp or in a test that opened the account
    // again, and TearDown still runs then.
    if (here_) here_->close();
  }

  // The folder's own database, with a collection, an entry and attachment rows: the cover's file
  // is in the folder and sound; the scan's bytes do not match its digest; the map has no file;
  // the last row's path leads out of the Attachments folder and is counted nowhere.
  void make_folder_database() {
    // The database is built through a second engine opened on the folder's ".tarnwick". It is
    // closed again before the files are written, so a restore that follows finds no engine of this
    // helper still open on it.
    auto source = restore_test::open_restore_engine(folder_ / ".tarnwick");
    ASSERT_TRUE(source);
    // The three rows made through commands, and the planted one, all carry this digest. What sets
    // them apart is the file: cover.png holds exactly these bytes, scan.png holds "other bytes",
    // and map.png is not written.
    const std::string sound = core::sha256_hex(kCoverBytes);
    // The collection comes first because the entry names it by id. The attachments are added as
    // cover, scan, map, and the dry run test expects the two without a usable file in that same
    // order.
    restore_test::apply_restore_texts(
        *source,
        {fmt::format(R"({{"op":"createCollection","id":"{}","name":"Books"}})", kRestoreBooks),
         fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Dune"}})", kDuneId, kRestoreBooks),
         attachment("a-cover", "2026-10/cover.png", sound), attachment("a-scan", "2026-10/scan.png", sound),
         attachment(kMapId, "2026-10/map.png", sound)});
    // A row the write path would refuse, as a hostile folder's database may hold it.
    auto planted = source->write([&](core::Connection& c) -> Result<void> {
      // Plain SQL goes past the command checks, so every column listed here has to be filled by
      // hand, including the digest, the hlc and both times.
      auto r = c.execute_batch(fmt::format(
          "INSERT INTO main.attachment (id, path, name, mime, size, sha256, hlc, created_at, updated_at) "
          "VALUES ('a-escape', '../../x', 'x', 'image/png', 17, '{}', 'zz', 1, 1)",
          sound));
      if (!r) return fail(EngineError::make(ErrorCode::Storage, r.error().text, ""));
      return {};
    });
    ASSERT_TRUE(planted) << planted.error().text();
    source->close();
    put_restore_file(folder_ / "Attachments/2026-10/cover.png", kCoverBytes);
    put_restore_file(folder_ / "Attachments/2026-10/scan.png", "other bytes");
  }

  // Builds one addAttachment command as text. The path is relative to the Attachments folder, so
  // "2026-10/cover.png" stands for "Attachments/2026-10/cover.png" on disk and in the report.
  static std::string attachment(std::string_view id, std::string_view path, std::string_view sha256) {
    return fmt::format(
        R"({{"op":"addAttachment","id":"{}","path":"{}","name":"f.png","mime":"image/png","size":17,"sha256":"{}"}})",
        id, path, sha256);
  }

  // Runs against whatever here_ points to at the time of the call, so a test may reopen the
  // account between two restores. The hooks are left empty except where a test wants to step in
  // during the run.
  RestoreResult<RestoreReport> restore(bool dry_run = false, const RestoreHooks& hooks = {}) {
    RestoreOptions options;
    options.dry_run = dry_run;
    return restore_from_folder(*here_, core::Actor::user("dev-here"), folder_, options, hooks);
  }

  // Takes a fresh snapshot on each call. Keep the result in a variable when a row pointer taken
  // from it is used in a later statement, since a temporary snapshot is gone by then.
  core::AccountSnapshot here_now() { return restore_test::restore_snapshot(*here_); }

  // The initialiser reads dir_ from the base class, which is constructed before these members, so
  // both paths are ready when SetUp opens the account.
  fs::path data_ = dir_ / "data";
  fs::path app_ = dir_ / "app";
  std::shared_ptr<core::Engine> here_;
};

TEST_F(RestoreFromFolderTest, RefusalsComeBeforeAnyStagingFolder) {
  fs::create_directories(folder_);
  // The folder exists but holds neither a database nor entry files, and that is refused as
  // NotAFolder rather than restored as an empty account.
  auto empty = restore();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, RestoreError::Kind::NotAFolder);
  EXPECT_TRUE(staging_folders_in(data_).empty());

  // The open account's own data folder, reached as a folder's ".tarnwick".
  const fs::path own = dir_ / "own";
  // The account from SetUp is closed before its pointer is replaced, as TearDown will only see the
  // new one.
  here_->close();
  here_ = open_restore_target(own / ".tarnwick", app_);
  ASSERT_TRUE(here_);
  restore_test::apply_restore_texts(*here_, {R"({"op":"createCollection","id":"c","name":"Mine"})"});
  auto same = restore_from_folder(*here_, core::Actor::user("dev-here"), own, {});
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().kind, RestoreError::Kind::SameAccount);
  // The staging folder is looked for in the data folder of the account restored into, which is now
  // own/.tarnwick and no longer data_.
  EXPECT_TRUE(staging_folders_in(own / ".tarnwick").empty());
}

TEST_F(RestoreFromFolderTest, ADryRunReportsEverythingAndChangesNothing) {
  make_folder_database();
  // The highest log number serves as the measure of "nothing written": a batch that was applied
  // would raise it. A failed read gives -1 on either side.
  const int64_t seq_before = here_->read_max_log_seq().value_or(-1);
  auto report = restore(true);
  ASSERT_TRUE(report) << restore_error_text(report.error());
  EXPECT_EQ(report->source, RestoreSource::Database);
  EXPECT_TRUE(report->dry_run);
  EXPECT_EQ(report->group, std::nullopt);
  EXPECT_EQ(report->other.collections, 1u);
  // Only the cover counts as found. The scan fails its digest and the map has no file, so those
  // two are listed as missing, while the planted row with the path "../../x" appears in neither
  // place.
  EXPECT_EQ(report->attachments_found, 1u);
  // The vectors are compared element by element, so the order is part of the expectation: scan
  // before map, as the rows were added, not sorted by path or id.
  const std::vector<std::string> missing = {"Attachments/2026-10/scan.png", "Attachments/2026-10/map.png"};
  EXPECT_EQ(report->attachments_missing, missing);
  EXPECT_EQ(here_->read_max_log_seq().value_or(-1), seq_before);
  EXPECT_FALSE(fs::exists(app_ / "Attachments"));
  EXPECT_TRUE(staging_folders_in(data_).empty());
  // Without a batch the JSON leaves the key out altogether; a "group" written as null would fail
  // here.
  EXPECT_EQ(restore_report_json(*report).find("\"group\""), std::string::npos);
}

TEST_F(RestoreFromFolderTest, TheBatchIsOneUndoableGroupAndTheFilesLandUnderTheAppData) {
  make_folder_database();
  // A file already in place is counted and never rewritten.
  put_restore_file(app_ / "Attachments/2026-10/map.png", "kept as it is");
  auto report = restore();
  ASSERT_TRUE(report) << restore_error_text(report.error());
  ASSERT_TRUE(report->group);
  // Two files count: the cover, which is copied, and the map, which was already in place. The
  // map's bytes there do not match the row's digest, and it is still counted and left as it was.
  EXPECT_EQ(report->attachments_found, 2u);
  EXPECT_EQ(report->attachments_missing, std::vector<std::string>{"Attachments/2026-10/scan.png"});
  EXPECT_EQ(tw::testing::read_file(app_ / "Attachments/2026-10/cover.png"), kCoverBytes);
  EXPECT_EQ(tw::testing::read_file(app_ / "Attachments/2026-10/map.png"), "kept as it is");
  EXPECT_FALSE(fs::exists(data_ / "Attachments")) << "no reader looks under the data folder";
  EXPECT_NE(restore_test::restore_entry(here_now(), kDuneId), nullptr);
  EXPECT_TRUE(staging_folders_in(data_).empty());

  // The group id in the report is all that an ordinary undo needs, which is why the whole restore
  // has to go in as one group.
  auto undone = core::undo_write(*here_, core::Actor::user("dev-here"), *report->group);
  ASSERT_TRUE(undone) << undone.error().text();
  // The snapshot gets a name so that it outlives the row pointer taken from it on the next line.
  const core::AccountSnapshot undone_view = here_now();
  const core::EntryRow* dune = restore_test::restore_entry(undone_view, kDuneId);
  // Undoing a creation may leave no row or a row marked as deleted; either one means the entry is
  // gone for the person.
  EXPECT_TRUE(dune == nullptr || dune->deleted_at.has_value());

  // Nothing left to plan, but a file to copy again: it is written, and no group is made.
  const int64_t seq = here_->read_max_log_seq().value_or(-1);
  // Undo reaches the rows and not the copied files, so the cover is removed by hand to give the
  // next restore a file to copy as well.
  fs::remove(app_ / "Attachments/2026-10/cover.png");
  auto restored = restore();
  ASSERT_TRUE(restored) << restore_error_text(restored.error());
  ASSERT_TRUE(restored->group) << "the undone rows come back";
  auto again = restore();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->group, std::nullopt);
  // The number is compared with the one taken before both runs, so the rise comes from the first
  // of them, which brought the rows back.
  EXPECT_GT(here_->read_max_log_seq().value_or(-1), seq);
  fs::remove(app_ / "Attachments/2026-10/cover.png");
  // Taken once the rows are all in place. From here a restore has only a file to write, and
  // copying a file must not add a log line.
  const int64_t settled = here_->read_max_log_seq().value_or(-1);
  auto files_only = restore();
  ASSERT_TRUE(files_only);
  EXPECT_EQ(files_only->group, std::nullopt);
  EXPECT_EQ(here_->read_max_log_seq().value_or(-1), settled);
  EXPECT_EQ(tw::testing::read_file(app_ / "Attachments/2026-10/cover.png"), kCoverBytes);
}

// A file the folder keeps sealed is found through the manifest and opened with the folder's
// locked key; the digest is checked on the opened bytes.
TEST_F(RestoreFromFolderTest, ASealedAttachmentIsOpenedWithTheFoldersLockedKey) {
  make_folder_database();
  // The first candidate path for this attachment is used for both the sealed file and its manifest
  // record, so the two cannot drift apart.
  const std::string sealed_path = sealed_attachment_candidates("2026-10/map.png", kMapId)[0];
  {
    // The bytes have to be sealed by the folder's own engine, since the key belongs to that
    // account and not to here_. The block closes the engine before the restore starts.
    auto source = restore_test::open_restore_engine(folder_ / ".tarnwick");
    ASSERT_TRUE(source);
    auto sealed = source->seal_locked(platform::as_bytes(kCoverBytes));
    ASSERT_TRUE(sealed) << sealed.error().text();
    put_restore_file(folder_ / sealed_path, std::string(sealed->begin(), sealed->end()));
    source->close();
  }
  // The record's sha256 is 64 times the letter a, and its mtime and len are 0, so none of them
  // describes the sealed file. The map is still expected to be found, which shows that these
  // fields do not decide whether it is used.
  put_restore_file(folder_ / ".tarnwick/manifest.json",
                   fmt::format(R"({{"version":1,"files":{{"{}":{{"id":"{}","kind":"sealedFile","sha256":"{}","mtime":0,"len":0}}}}}})",
                               sealed_path, kMapId, std::string(64, 'a')));
  auto report = restore();
  ASSERT_TRUE(report) << restore_error_text(report.error());
  // The cover and the opened map make two. The map counts because the bytes that come out of the
  // seal are kCoverBytes, whose digest its row carries.
  EXPECT_EQ(report->attachments_found, 2u);
  EXPECT_EQ(report->attachments_missing, std::vector<std::string>{"Attachments/2026-10/scan.png"});
  EXPECT_EQ(tw::testing::read_file(app_ / "Attachments/2026-10/map.png"), kCoverBytes);
}

// Locked collections left out: whether the folder can open them later, and what a way in that
// this build cannot use answers.
TEST_F(RestoreFromFolderTest, LeftOutLockedCollectionsSayWhetherTheFolderCanUnlockThem) {
  struct Case {
    const char* what;
    int recovery;  // 0 none, 1 a file, 2 a folder, 3 a link to a file
    bool words;
    bool can_unlock;
  };
  const Case cases[] = {
      {"no recovery file", 0, false, false},
      {"a recovery file", 1, false, true},
      {"a folder of that name", 2, false, false},
      {"a link of that name", 3, false, false},
      {"words given", 1, true, true},
  };
  make_folder_database();
  {
    auto source = restore_test::open_restore_engine(folder_ / ".tarnwick");
    ASSERT_TRUE(source);
    // The "hidden" flag is what makes this collection count as locked, so the report lists it
    // under sealed by name instead of restoring it.
    restore_test::apply_restore_texts(*source, {R"({"op":"createCollection","id":"c-diary","name":"Diary","hidden":true})"});
    source->close();
  }
  const fs::path recovery = folder_ / ".tarnwick/e2e-recovery.json";
  for (const Case& c : cases) {
    // Clears what the case before left at this path, be it a file, a folder or a link. For a link,
    // remove_all takes away the link and not the file it points to.
    fs::remove_all(recovery);
    if (c.recovery == 1) put_restore_file(recovery, "{}");
    if (c.recovery == 2) fs::create_directories(recovery);
    if (c.recovery == 3) {
      put_restore_file(dir_ / "elsewhere.json", "{}");
      // The target exists and is a regular file, so the refusal expected here is due to the link
      // itself and not to a link that leads nowhere.
      fs::create_symlink(dir_ / "elsewhere.json", recovery);
    }
    // True for cases two and five, which both put a regular file there. Even "{}" is enough,
    // because only the presence of the file is asked about and not its content.
    EXPECT_EQ(has_recovery_file(folder_ / ".tarnwick"), c.recovery == 1) << c.what;
    RestoreOptions options;
    // With a dry run the account stays as it is, so all five cases start from the same state and
    // the order of the table does not matter.
    options.dry_run = true;
    if (c.words) options.words = "abandon ability able about above absent absorb abstract absurd abuse access accident";
    auto report = restore_from_folder(*here_, core::Actor::user("dev-here"), folder_, options);
    ASSERT_TRUE(report) << c.what << ": " << restore_error_text(report.error());
    ASSERT_EQ(report->sealed.size(), 1u) << c.what;
    EXPECT_EQ(report->sealed[0].name, "Diary") << c.what;
    EXPECT_EQ(report->can_unlock, c.can_unlock) << c.what;
    // The folder's locked part holds nothing this computer cannot open, so words given beside
    // it have nothing to fail at.
    EXPECT_EQ(report->unlock_error, std::nullopt) << c.what;
  }
}

TEST_F(RestoreFromFolderTest, ADamagedDatabaseFallsBackToTheFilesOnlyWhenThereAreAny) {
  // 4096 letters x do not begin with the header of a SQLite file, so the database exists but
  // cannot be opened. With no entry files beside it there is nothing to fall back to.
  put_restore_file(folder_ / ".tarnwick/main.sqlite", std::string(4096, 'x'));
  auto unreadable = restore();
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, RestoreError::Kind::Unreadable);

  put_restore_file(folder_ / "Collections/Books/_collection.json",
                   fmt::format(R"({{"id":"{}","name":"Books","properties":[]}})", kRestoreBooks));
  put_restore_file(folder_ / "Collections/Books/Dune.md", fmt::format("---\nid: {}\ntitle: Dune\n---\n", kDuneId));
  auto from_files = restore();
  ASSERT_TRUE(from_files) << restore_error_text(from_files.error());
  EXPECT_EQ(from_files->source, RestoreSource::Files);
  ASSERT_FALSE(from_files->notes.empty());
  // Only the start and the end of the note are fixed. The reason between the brackets comes from
  // the failed open and is left out of the check.
  EXPECT_TRUE(from_files->notes.front().starts_with("The folder's database could not be read ("))
      << from_files->notes.front();
  EXPECT_TRUE(from_files->notes.front().ends_with("), so this restore reads its files.")) << from_files->notes.front();
  const core::AccountSnapshot restored = here_now();
  const core::EntryRow* dune = restore_test::restore_entry(restored, kDuneId);
  ASSERT_NE(dune, nullptr);
  EXPECT_EQ(dune->title, "Dune");
}

// A folder without its database, copied to this computer after changes were made here: the
// file times say later than those changes, but the manifest says when the folder wrote each file.
// What was changed here since stays; a file edited in the folder after the change here wins; a
// file the manifest does not know goes by its own time, and the report names it.
TEST_F(RestoreFromFolderTest, FromTheFilesAloneRowsChangedHereSinceTheFolderWroteThemStay) {
  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The order of the times is the whole test: rows made at minus 3 hours, files written by the
  // folder at minus 1 hour, changes here at about now, and file times at plus 2 hours. Going by
  // file times alone, the folder would win everywhere; going by the manifest's times, the changes
  // made here win.
  const int64_t made_ms = now_ms - 3 * 3'600'000;     // the rows were made here
  const int64_t written_ms = now_ms - 1 * 3'600'000;  // the folder wrote its files
  const int64_t copied_ms = now_ms + 2 * 3'600'000;   // the file times of the copy
  constexpr std::string_view kEmmaId = "01890000-0000-7000-8000-00000000e0e1";
  constexpr std::string_view kFreshId = "01890000-0000-7000-8000-00000000f0e1";
  // The number is midnight UTC on 1 May 2024 in milliseconds, the same day as "date: 2024-05-01"
  // in the files below, so the dates give no difference to report. The braces are left off because
  // the text is spliced into a larger command.
  constexpr std::string_view kMayDay = R"("date":{"start":1714521600000,"allDay":true})";
  restore_test::apply_restore_texts(
      *here_,
      {fmt::format(R"({{"op":"createCollection","id":"{}","name":"Books"}})", kRestoreBooks),
       fmt::format(R"({{"op":"createProperty","id":"p-notes","collectionId":"{}","name":"Notes","kind":"text"}})",
                   kRestoreBooks),
       fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Dune",{}}})", kDuneId, kRestoreBooks,
                   kMayDay),
       fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Emma",{}}})", kEmmaId, kRestoreBooks,
                   kMayDay),
       fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"p-notes","value":{{"text":"old note"}}}})",
                   kDuneId),
       fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"p-notes","value":{{"text":"old note"}}}})",
                   kEmmaId),
       R"({"op":"setSetting","key":"theme","json":{"version":1,"mode":"light"}})"});
  // Commands stamp their rows with the present time, so the older times have to be set by SQL.
  // This has to happen before the second round of commands, or it would push those changes back as
  // well.
  auto backdated = here_->write([&](core::Connection& c) -> Result<void> {
    auto r = c.execute_batch(fmt::format(
        "UPDATE main.collection SET created_at = {0}, updated_at = {0}; UPDATE main.entry SET created_at = {0}, "
        "updated_at = {0}; UPDATE main.setting SET updated_at = {0};",
        made_ms));
    if (!r) return fail(EngineError::make(ErrorCode::Storage, r.error().text, ""));
    return {};
  });
  ASSERT_TRUE(backdated) << backdated.error().text();
  // Changed here after the folder wrote its files.
  restore_test::apply_restore_texts(
      *here_,
      {fmt::format(R"({{"op":"updateCollection","id":"{}","name":"Library"}})", kRestoreBooks),
       fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"p-notes","value":{{"text":"noted here"}}}})",
                   kDuneId),
       fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"p-notes","value":{{"text":"noted here"}}}})",
                   kEmmaId),
       R"({"op":"setSetting","key":"theme","json":{"version":1,"mode":"dark"}})"});

  const std::string collection_file = fmt::format(
      R"({{"id":"{}","name":"Books","properties":[{{"id":"p-notes","name":"Notes","kind":"text"}}]}})", kRestoreBooks);
  const std::string dune_file =
      fmt::format("---\nid: {}\ntitle: Dune\ndate: 2024-05-01\nNotes: old note\n---\n", kDuneId);
  // This text never reaches the disk. It only supplies the digest and length for Emma's manifest
  // record, and since the file holds emma_edited instead, the digests differ and the file counts
  // as edited after the folder wrote it.
  const std::string emma_as_written =
      fmt::format("---\nid: {}\ntitle: Emma\ndate: 2024-05-01\nNotes: old note\n---\n", kEmmaId);
  const std::string emma_edited =
      fmt::format("---\nid: {}\ntitle: Emma\ndate: 2024-05-01\nNotes: edited in the folder\n---\n", kEmmaId);
  const std::string theme_file = R"({"version":1,"mode":"light"})";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"Collections/Books/_collection.json", collection_file},
      {"Collections/Books/Dune.md", dune_file},
      {"Collections/Books/Emma.md", emma_edited},
      {"Collections/Books/Fresh.md", fmt::format("---\nid: {}\ntitle: Fresh\n---\n", kFreshId)},
      {"Settings/theme.json", theme_file},
  };
  for (const auto& [rel, bytes] : files) {
    put_restore_file(folder_ / rel, bytes);
    // The time is set after the write because writing the file would set it anew. The conversion
    // is needed because file times use a clock of their own, not the system clock.
    fs::last_write_time(folder_ / rel,
                        std::chrono::file_clock::from_sys(
                            std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(copied_ms))));
  }
  // Makes one manifest record from the given bytes, always with written_ms as its time. The kind
  // is passed before the id, but the JSON has the id first.
  const auto record = [&](std::string_view rel, std::string_view kind, std::string_view id, std::string_view bytes) {
    return fmt::format(R"("{}":{{"id":"{}","kind":"{}","sha256":"{}","mtime":{},"len":{}}})", rel, id, kind,
                       core::sha256_hex(bytes), written_ms, bytes.size());
  };
  // Fresh.md is left out on purpose of the case: it has no record, so its own file time is used
  // and the report has to name it.
  put_restore_file(
      folder_ / ".tarnwick/manifest.json",
      fmt::format(R"({{"version":1,"files":{{{},{},{},{}}}}})",
                  record("Collections/Books/Dune.md", "entry", kDuneId, dune_file),
                  record("Collections/Books/Emma.md", "entry", kEmmaId, emma_as_written),
                  record("Collections/Books/_collection.json", "collection", kRestoreBooks, collection_file),
                  record("Settings/theme.json", "setting", "theme", theme_file)));

  // An ASSERT in this lambda leaves only the lambda, so the test itself goes on after a failure in
  // here.
  const auto kept_here = [&](const core::AccountSnapshot& s, std::string_view emma_notes) {
    ASSERT_EQ(s.collections.size(), 1u);
    EXPECT_EQ(s.collections[0].name, "Library");
    std::map<std::string, std::string> notes;
    // Notes is the only property with values, so the entry id alone is enough as the key.
    for (const core::ValueRow& v : s.values) notes[v.entry_id] = v.text.value_or("");
    EXPECT_EQ(notes[std::string(kDuneId)], "noted here");
    EXPECT_EQ(notes[std::string(kEmmaId)], emma_notes);
    std::string theme;
    for (const core::SettingRow& row : s.settings) {
      if (row.key == "theme" && row.json.find("mode") != nullptr) theme = row.json.find("mode")->as_string();
    }
    EXPECT_EQ(theme, "dark");
  };
  const std::string unrecorded_note =
      "The folder's manifest has no record of when these files were written, so their own file times stand for it: "
      "Collections/Books/Fresh.md.";
  // The dry run has to come first, as the applied run changes the account. Both passes expect the
  // same counts, so the dry run is held to what the real one reports.
  for (bool dry_run : {true, false}) {
    SCOPED_TRACE(dry_run ? "dry run" : "applied");
    auto report = restore(dry_run);
    ASSERT_TRUE(report) << restore_error_text(report.error());
    EXPECT_EQ(report->source, RestoreSource::Files);
    EXPECT_EQ(report->other.collections, 0u);
    EXPECT_EQ(report->other.settings, 0u);
    // Three changes made here are later than the manifest's time of one hour ago. Emma's notes are
    // not among them: her edited file goes by its own time, two hours ahead, and wins.
    EXPECT_EQ(report->other.kept_newer, 3u) << "the name, Dune's notes and the theme";
    EXPECT_NE(std::ranges::find(report->notes, unrecorded_note), report->notes.end())
        << ::testing::PrintToString(report->notes);
    ASSERT_EQ(report->collections.size(), 1u);
    EXPECT_EQ(report->collections[0].add, 1u) << "Fresh";
    EXPECT_EQ(report->collections[0].update, 1u) << "Emma";
    // Emma's notes are the only value checked here that differs between the passes: a dry run
    // leaves "noted here", and the applied run takes the folder's text.
    kept_here(here_now(), dry_run ? "noted here" : "edited in the folder");
  }
  const core::AccountSnapshot after = here_now();
  EXPECT_NE(restore_test::restore_entry(after, kFreshId), nullptr);
}

TEST_F(RestoreFromFolderTest, StagingFoldersLeftByEarlierRunsGoWhateverTheOutcome) {
  for (bool succeeds : {false, true}) {
    // One leftover has a folder inside it and the other is empty, so the removal has to go through
    // whole trees and match by prefix, whatever follows it.
    fs::create_directories(data_ / "restore-tmp-0123456789abcdef0123456789abcdef/database");
    fs::create_directories(data_ / "restore-tmp-old");
    if (succeeds) {
      make_folder_database();
    } else {
      put_restore_file(folder_ / ".tarnwick/main.sqlite", std::string(4096, 'x'));
    }
    auto report = restore();
    EXPECT_EQ(report.has_value(), succeeds);
    // This covers the folder the run made for itself as well as the two planted ones, on failure
    // and on success.
    EXPECT_TRUE(staging_folders_in(data_).empty()) << succeeds;
    // Without this the second pass would try to build its database on the unreadable main.sqlite
    // left by the first.
    fs::remove_all(folder_);
  }
}

// Items the folder kept on its device alone come back on this device alone: their places are
// set before the batch, and the person is told.
TEST_F(RestoreFromFolderTest, ThePersonsRestoreKeepsDeviceOnlyItemsOnThisDevice) {
  const std::string sync_tables =
      "CREATE TABLE main.sync_state (key TEXT PRIMARY KEY, value TEXT);"
      "CREATE TABLE main.sync_where (kind TEXT NOT NULL, id TEXT NOT NULL, place TEXT NOT NULL, "
      "PRIMARY KEY (kind, id));";
  const auto run_sql = [](core::Engine& engine, const std::string& sql) {
    return engine.write([&](core::Connection& c) -> Result<void> {
      auto r = c.execute_batch(sql);
      if (!r) return fail(EngineError::make(ErrorCode::Storage, r.error().text, ""));
      return {};
    });
  };
  make_folder_database();
  {
    auto source = restore_test::open_restore_engine(folder_ / ".tarnwick");
    ASSERT_TRUE(source);
    // Only the INSERT goes through the formatter; the table definitions are joined to it
    // afterwards and run first in the same batch.
    ASSERT_TRUE(run_sql(*source, sync_tables + fmt::format("INSERT INTO main.sync_where VALUES ('entry', '{}', 'device');",
                                                           kDuneId)));
    source->close();
  }
  // The account restored into needs the tables too, since the place is stored there and read back
  // below through item_places.
  ASSERT_TRUE(run_sql(*here_, sync_tables));
  auto report = restore();
  ASSERT_TRUE(report) << restore_error_text(report.error());
  ASSERT_TRUE(report->group);
  EXPECT_NE(std::ranges::find(report->notes,
                              "1 item was This device only or End-to-end in the folder: it comes back on this device only."),
            report->notes.end());
  auto place = here_->read([&](core::Connection& c) { return core::item_places(c, "entry", kDuneId); });
  ASSERT_TRUE(place) << place.error().text();
  EXPECT_EQ(place->effective, core::ItemPlace::Device);
}

// The restore's batch is logged under the source label "restore" with the note naming the
// folder; the caller's other reason fields stay.
TEST_F(RestoreFromFolderTest, TheBatchCarriesTheRestoreLabelAndTheFolderNote) {
  core::Reason reason;
  // The chat id has to survive, while the note "replaced" has to give way to the note naming the
  // folder. Both outcomes are checked on the logged line.
  reason.chat_id = "chat-1";
  reason.note = "replaced";
  const core::Actor caller = core::Actor::user("dev-here").with_reason(reason);
  auto command = core::command_from_text(R"({"op":"createCollection","id":"c-logged","name":"Logged"})");
  ASSERT_TRUE(command);
  // The batch is applied directly, with no folder read or staged, so the path serves only as the
  // text that ends up in the note.
  auto group = apply_restore_batch(*here_, caller, "/backups/Folder", {*command});
  ASSERT_TRUE(group) << group.error().text();
  auto line = here_->read([&](core::Connection& c) -> Result<std::pair<std::string, std::string>> {
    // The newest line is the one with the highest seq, and the batch just applied was the last
    // write, so this is its line.
    auto st = core::prepare_sql(c, "SELECT origin, reason_json FROM log ORDER BY seq DESC LIMIT 1");
    if (!st) return fail(EngineError::make(ErrorCode::Internal, st.error().text, ""));
    auto row = core::query_row(*st, {}, [](const core::Row& r) -> std::expected<std::pair<std::string, std::string>, core::SqliteError> {
      auto origin = r.get<std::string>(0);
      if (!origin) return std::unexpected(origin.error());
      auto reason_json = r.get<std::string>(1);
      if (!reason_json) return std::unexpected(reason_json.error());
      return std::pair{*origin, *reason_json};
    });
    if (!row) return fail(EngineError::make(ErrorCode::Internal, row.error().text, ""));
    return *row;
  });
  ASSERT_TRUE(line) << line.error().text();
  EXPECT_EQ(line->first, "restore");
  EXPECT_NE(line->second.find(R"("chatId":"chat-1")"), std::string::npos) << line->second;
  EXPECT_NE(line->second.find(R"("note":"restore from the folder /backups/Folder")"), std::string::npos) << line->second;
}

// Runs only as the child of the kill test: restores and is killed once the attachment files
// are written, before the batch.
TEST(RestoreFromFolderChild, IsKilledAfterTheAttachmentFiles) {
  const char* raw = std::getenv(std::string(kRestoreKillEnv).c_str());
  // In an ordinary run of all tests the variable is not set, and without this the test would go on
  // with no paths.
  if (raw == nullptr) GTEST_SKIP() << "only runs as the child of the restore kill test";
  const std::string_view paths(raw);
  const size_t first = paths.find('|');
  // One check on the second separator covers both. If there is no "|" at all, first is npos, first
  // + 1 wraps round to 0, and this search finds nothing either.
  const size_t second = paths.find('|', first + 1);
  ASSERT_NE(second, std::string_view::npos);
  // For "/d|/a|/f" the separators are at 2 and 5, so the data folder is the first 2 characters and
  // the app folder is the 5 - 2 - 1 = 2 characters from position 3.
  auto here = open_restore_target(fs::path(paths.substr(0, first)), fs::path(paths.substr(first + 1, second - first - 1)));
  ASSERT_TRUE(here);
  RestoreHooks hooks;
  // SIGKILL cannot be caught, so no destructor or cleanup runs and the disk stays as it was at
  // this moment. An exception or a normal exit would let the staging folder be removed.
  hooks.after_attachments = [] { ::raise(SIGKILL); };
  (void)restore_from_folder(*here, core::Actor::user("dev-here"), fs::path(paths.substr(second + 1)), {}, hooks);
  FAIL() << "the child was not killed";
}

TEST_F(RestoreFromFolderTest, ARestoreKilledBeforeItsBatchFindsItsFilesAndAppliesTheBatchOnce) {
  make_folder_database();
  // The child opens the same data folder in its own process, so the parent lets go of it first and
  // opens it again after the child has ended.
  here_->close();
  const pid_t pid =
      tw::testing::spawn_test_child("twk_folder_tests", kRestoreKillChild,
                                    fmt::format("{}={}|{}|{}", kRestoreKillEnv, data_.string(), app_.string(),
                                                folder_.string()));
  ASSERT_GT(pid, 0);
  const int status = tw::testing::wait_for_child(pid);
  // WTERMSIG has a meaning only when WIFSIGNALED is true, so the order of the two matters. A child
  // that skipped or failed ends by exiting and is caught here.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended with status " << status;
  EXPECT_EQ(tw::testing::read_file(app_ / "Attachments/2026-10/cover.png"), kCoverBytes);
  EXPECT_EQ(staging_folders_in(data_).size(), 1u) << "a killed restore leaves its staging folder";

  here_ = open_restore_target(data_, app_);
  ASSERT_TRUE(here_);
  EXPECT_EQ(restore_test::restore_entry(here_now(), kDuneId), nullptr) << "the batch never ran";
  auto report = restore();
  ASSERT_TRUE(report) << restore_error_text(report.error());
  // The cover was already copied by the killed run, and the second run counts it as found where it
  // lies.
  EXPECT_EQ(report->attachments_found, 1u);
  ASSERT_TRUE(report->group);
  EXPECT_TRUE(staging_folders_in(data_).empty());
  size_t dunes = 0;
  // Counting by id, rather than looking for one row, would show an entry that was restored twice.
  for (const core::EntryRow& e : here_now().entries) dunes += e.id == kDuneId ? 1 : 0;
  EXPECT_EQ(dunes, 1u);
  auto again = restore();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->group, std::nullopt) << "the batch was applied once";
}

}  // namespace
}  // namespace tw::folder
