/*
 * Builds a small folder on disk, runs the rebuild over it and compares the resulting account with
 * what the files and the AI tools' copy held. The fixture writes one usable collection, one
 * unreadable one, an entry, a setting and an attachment; a test then adds or removes files and
 * calls rebuild(), which inspects the folder, rebuilds the account and returns a snapshot. Files
 * must be in place before that call, as later writes do not reach the snapshot. The report and the
 * built copy stay in the fixture for further checks. The note and tag helpers are tested directly,
 * without a folder.
 */
#include "core/folder/restore/copy_from_files.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/folder/restore/folder_database_copy.h"
#include "core/folder/restore/restore_copy_test_support.h"
#include "core/schema/hlc.h"
#include "core/tarnwick-core/storage/sha256.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/testing/file_bytes.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;
using restore_test::kRestoreBooks;
using restore_test::put_restore_file;

// The files and the AI copy's rows are joined by these ids. kFilesWorkTag is written only into the
// AI copy, so finding it in a rebuilt account shows that the id came from there.
constexpr std::string_view kFilesKind = "01890000-0000-7000-8000-0000000000a1";
constexpr std::string_view kFilesCover = "01890000-0000-7000-8000-0000000000a2";
constexpr std::string_view kFilesDune = "01890000-0000-7000-8000-0000000000d1";
constexpr std::string_view kFilesWorkTag = "01890000-0000-7000-8000-0000000000c1";
constexpr std::string_view kRestoredPhotoBytes = "not really a png";

// The AI tools' copy with the three tables the rebuild reads.
void make_ai_copy(const fs::path& file, const std::vector<std::string>& inserts) {
  // A failed ASSERT in this helper returns from the helper alone; the calling test is marked
  // failed but runs on.
  auto conn = core::Connection::open_read_write(file.string());
  ASSERT_TRUE(conn);
  // SQLite column types are affinities, so an INTEGER column keeps a text it cannot turn into a
  // number; one test uses that to store 'wide' as a width.
  ASSERT_TRUE(conn->execute_batch(
      "CREATE TABLE tag(id TEXT, name TEXT, color TEXT);"
      "CREATE TABLE attachment(id TEXT, path TEXT, name TEXT, mime TEXT, width INTEGER, height INTEGER,"
      " description TEXT, text TEXT);"
      "CREATE TABLE value_member(entry_id TEXT, property_id TEXT, member_id TEXT, order_key TEXT, kind TEXT);"));
  for (const std::string& sql : inserts) ASSERT_TRUE(conn->execute_batch(sql)) << sql;
}

class RestoreFromFilesTest : public restore_test::RestoreCopyTest {
 protected:
  void SetUp() override {
    fs::create_directories(staging_);
    // One tag is spelled twice, " Work" and "work"; trimmed and lower-cased both give the key
    // "work", so these three names make two tags, "Work" and "Home".
    put_restore_file(folder_ / "Collections/Books/_collection.json",
                     fmt::format(R"({{"id":"{}","name":"Books","tags":[" Work"],"properties":[
                        {{"id":"{}","name":"Kind","kind":"tags","tagOptions":["work","Home"]}},
                        {{"id":"{}","name":"Cover","kind":"media"}}]}})",
                                 kRestoreBooks, kFilesKind, kFilesCover));
    put_restore_file(folder_ / "Collections/Books/Dune.md", fmt::format("---\nid: {}\ntitle: Dune\n---\n", kFilesDune));
    // These bytes are neither UTF-8 nor JSON, so a rebuild also meets a collection file that it
    // has to skip.
    put_restore_file(folder_ / "Collections/Broken/_collection.json", std::string("\x8f\x01{\xfe nonsense", 13));
    put_restore_file(folder_ / "Settings/Theme.json", R"({"version":1,"dark":true})");
    put_restore_file(folder_ / "Attachments/cover.png", kRestoredPhotoBytes);
    // A real file for the attachment path '../../x' to point at; without it that record could drop
    // out merely because nothing is there, as 'gone.png' does.
    put_restore_file(dir_ / "x", "bytes outside the folder");
  }
  // copy_ stays empty when a rebuild failed or a test called restore_from_files itself, hence the
  // check before the engine is closed.
  void TearDown() override {
    if (copy_ && copy_->engine) copy_->engine->close();
  }

  // Looks at the folder afresh on each call, so call it after the test's files are written. A
  // failed inspection is recorded as a test failure and an empty FolderInfo lets the test go on.
  FolderInfo info() {
    auto found = inspect_folder(FolderSource(folder_));
    EXPECT_TRUE(found);
    return found ? std::move(*found) : FolderInfo{};
  }

  // A failed rebuild gives an empty snapshot and leaves copy_ unset, so callers assert sizes
  // before they index. The streamed made.error() is evaluated only when the expectation fails, so
  // it is never read from a success.
  core::AccountSnapshot rebuild() {
    auto made = restore_from_files(FolderSource(folder_), staging_, info(), report_);
    EXPECT_TRUE(made) << made.error();
    if (!made) return {};
    copy_ = std::move(*made);
    EXPECT_TRUE(copy_->from_files);
    EXPECT_FALSE(copy_->locked_unopened);
    EXPECT_FALSE(copy_->locked_reason);
    return restore_test::restore_snapshot(*copy_->engine);
  }

  // The match is exact, so "Work" does not find "WORK"; that lets a test see which spelling was
  // kept. The pointer leads into `s` and is good only while that snapshot lives unchanged.
  const core::TagRow* tag_named(const core::AccountSnapshot& s, std::string_view name) {
    auto it = std::ranges::find_if(s.tags, [&](const core::TagRow& t) { return t.name == name; });
    return it == s.tags.end() ? nullptr : &*it;
  }

  RestoreReport report_;
  // Kept beyond rebuild() so that the engine stays open until TearDown and a test can still read
  // `written`.
  std::optional<SourceCopy> copy_;
};

TEST_F(RestoreFromFilesTest, TheAiCopyGivesTagIdsAttachmentsAndFileMembersBack) {
  // Of the four attachment rows only att-cover may survive: att-escape leads out of the folder,
  // att-gone has no file, and att-odd has a text for its width. The member that points at att-gone
  // must fall away with its attachment.
  make_ai_copy(folder_ / "tarnwick.sqlite",
               {fmt::format("INSERT INTO tag VALUES ('{}', 'WORK', '#f00')", kFilesWorkTag),
                "INSERT INTO attachment VALUES ('att-cover', 'cover.png', 'Cover', 'image/png', 10, 20, 'front', NULL)",
                "INSERT INTO attachment VALUES ('att-escape', '../../x', 'X', 'text/plain', NULL, NULL, NULL, NULL)",
                "INSERT INTO attachment VALUES ('att-gone', 'gone.png', 'Gone', 'image/png', NULL, NULL, NULL, NULL)",
                "INSERT INTO attachment VALUES ('att-odd', 'cover.png', 'Odd', 'image/png', 'wide', NULL, NULL, NULL)",
                fmt::format("INSERT INTO value_member VALUES ('{}', '{}', 'att-cover', 'a0', 'file')", kFilesDune,
                            kFilesCover),
                fmt::format("INSERT INTO value_member VALUES ('{}', '{}', 'att-gone', 'a1', 'file')", kFilesDune,
                            kFilesCover)});
  const core::AccountSnapshot s = rebuild();

  ASSERT_EQ(s.collections.size(), 1u);
  EXPECT_EQ(s.collections[0].id, kRestoreBooks);
  ASSERT_EQ(s.tags.size(), 2u);
  // The name is the collection file's spelling, trimmed, while id and colour come from the AI
  // copy's 'WORK', which has the same key.
  const core::TagRow* work = tag_named(s, "Work");
  ASSERT_NE(work, nullptr);
  EXPECT_EQ(work->id, kFilesWorkTag);
  EXPECT_EQ(work->color, "#f00");
  const core::TagRow* home = tag_named(s, "Home");
  ASSERT_NE(home, nullptr);
  EXPECT_FALSE(home->color);
  EXPECT_EQ(s.properties.size(), 2u);

  ASSERT_EQ(s.attachments.size(), 1u);
  EXPECT_EQ(s.attachments[0].id, "att-cover");
  // The AI copy has no columns for size and hash, so both must come from the file's own bytes,
  // here 16 of them.
  EXPECT_EQ(s.attachments[0].size, static_cast<int64_t>(kRestoredPhotoBytes.size()));
  EXPECT_EQ(s.attachments[0].sha256, core::sha256_hex(kRestoredPhotoBytes));
  EXPECT_EQ(s.attachments[0].width, 10);
  EXPECT_EQ(s.attachments[0].description, "front");

  ASSERT_EQ(s.value_members.size(), 1u);
  EXPECT_EQ(s.value_members[0].member_id, "att-cover");
  EXPECT_EQ(s.value_members[0].entry_id, kFilesDune);

  const core::EntryRow* dune = restore_test::restore_entry(s, kFilesDune);
  ASSERT_NE(dune, nullptr);
  EXPECT_EQ(dune->title, "Dune");
  // Counts the entry file Dune.md alone; the collection file and the setting that were also read
  // do not add to it.
  EXPECT_EQ(report_.files_read, 1u);
  ASSERT_EQ(s.settings.size(), 1u);
  EXPECT_EQ(s.settings[0].key, "Theme");

  ASSERT_EQ(report_.files_skipped.size(), 1u);
  EXPECT_TRUE(report_.files_skipped[0].starts_with("Collections/Broken/_collection.json: ")) << report_.files_skipped[0];
}

TEST_F(RestoreFromFilesTest, AnAiCopyThatIsNotADatabaseLeavesOutOnlyWhatItWouldHaveGiven) {
  // The file exists but SQLite cannot read it. That must cost the rebuild the tag ids, attachments
  // and members, not the account itself.
  put_restore_file(folder_ / "tarnwick.sqlite", std::string(4096, 'z'));
  const core::AccountSnapshot s = rebuild();
  ASSERT_EQ(s.collections.size(), 1u);
  ASSERT_EQ(s.tags.size(), 2u);
  EXPECT_NE(tag_named(s, "Work")->id, kFilesWorkTag);
  EXPECT_TRUE(s.attachments.empty());
  EXPECT_TRUE(s.value_members.empty());
  EXPECT_NE(restore_test::restore_entry(s, kFilesDune), nullptr);
}

TEST_F(RestoreFromFilesTest, AnAttachmentsFolderThatLinksOutOfTheFolderIsNotRead) {
  // The fixture's real folder has to go first, since a link cannot be created at a path that is
  // taken.
  fs::remove_all(folder_ / "Attachments");
  // Same name and bytes as the usual attachment, so the record would be usable if the link were
  // followed; the link is what rules it out.
  put_restore_file(dir_ / "elsewhere/cover.png", kRestoredPhotoBytes);
  fs::create_directory_symlink(dir_ / "elsewhere", folder_ / "Attachments");
  make_ai_copy(folder_ / "tarnwick.sqlite",
               {"INSERT INTO attachment VALUES ('att-cover', 'cover.png', 'Cover', 'image/png', NULL, NULL, NULL, NULL)"});
  const core::AccountSnapshot s = rebuild();
  EXPECT_TRUE(s.attachments.empty());
}

TEST_F(RestoreFromFilesTest, TwoCollectionFilesWithOneIdDoNotFitTogether) {
  // Both files are valid on their own, so neither is skipped; the clash of ids shows only when
  // they are put together and ends the whole rebuild.
  put_restore_file(folder_ / "Collections/Books again/_collection.json",
                   fmt::format(R"({{"id":"{}","name":"Books again"}})", kRestoreBooks));
  // Called directly because rebuild() counts an error as a test failure.
  auto made = restore_from_files(FolderSource(folder_), staging_, info(), report_);
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().starts_with("the collection files do not fit together (")) << made.error();
}

TEST_F(RestoreFromFilesTest, AFolderWithNothingUsableGivesAnEmptyCopy) {
  // The unreadable collection and the attachment file remain, but neither yields a row: the first
  // cannot be read, and the second has no AI copy to describe it.
  fs::remove_all(folder_ / "Collections/Books");
  fs::remove_all(folder_ / "Settings");
  const core::AccountSnapshot s = rebuild();
  EXPECT_TRUE(s.collections.empty());
  EXPECT_TRUE(s.settings.empty());
  EXPECT_EQ(report_.files_read, 0u);
  EXPECT_FALSE(fs::exists(staging_ / "stage"));
}

TEST_F(RestoreFromFilesTest, ADamagedDatabaseWithCollectionFilesLeavesTheFilesToRebuildFrom) {
  put_restore_file(folder_ / ".tarnwick/main.sqlite", std::string(8192, 'x'));
  const FolderInfo found = info();
  // The database counts as present although its bytes are damaged; the damage shows only when the
  // copy is checked.
  ASSERT_TRUE(found.has_database);
  ASSERT_GT(found.collection_files, 0u);
  auto database = copy_folder_database(folder_ / ".tarnwick", staging_, {});
  ASSERT_FALSE(database);
  EXPECT_EQ(database.error(), "the database does not open (file is not a database).");
  // Uses the same staging folder as the failed copy, whose remains lie in `database` while the
  // rebuild works in `files`, so the first attempt must not disturb the second.
  const core::AccountSnapshot s = rebuild();
  ASSERT_EQ(s.collections.size(), 1u);
  EXPECT_NE(restore_test::restore_entry(s, kFilesDune), nullptr);
}

// Sets a file's modification time to `ms` since 1970.
void set_restored_file_time(const fs::path& path, int64_t ms) {
  // The file clock may count from another epoch than 1970, so the time has to be converted and not
  // just cast.
  fs::last_write_time(path, std::chrono::file_clock::from_sys(
                                std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms))));
}

// Each rebuilt row goes by the time the folder wrote its file: the manifest's record while the
// bytes are the recorded ones, the file's own time once edited (never before the record) or when
// the manifest does not know the file, which the report then names.
TEST_F(RestoreFromFilesTest, EachRowGoesByTheTimeTheFolderWroteItsFile) {
  make_ai_copy(
      folder_ / "tarnwick.sqlite",
      {fmt::format("INSERT INTO tag VALUES ('{}', 'WORK', '#f00')", kFilesWorkTag),
       "INSERT INTO attachment VALUES ('att-cover', 'cover.png', 'Cover', 'image/png', 10, 20, 'front', NULL)"});
  const auto bytes_of = [&](std::string_view rel) { return tw::testing::read_file(folder_ / rel); };
  // Dune.md is recorded with the hash of other bytes and so counts as edited, while the
  // collection's hash is taken from the real file and matches. The setting and the AI copy have no
  // record.
  put_restore_file(
      folder_ / ".tarnwick/manifest.json",
      fmt::format(
          R"({{"version":1,"files":{{)"
          R"("Collections/Books/Dune.md":{{"id":"{}","kind":"entry","sha256":"{}","mtime":20000000,"len":1}},)"
          R"("Collections/Books/_collection.json":{{"id":"{}","kind":"collection","sha256":"{}","mtime":10000000,"len":1}}}}}})",
          kFilesDune, core::sha256_hex("the file as the folder wrote it"), kRestoreBooks,
          core::sha256_hex(bytes_of("Collections/Books/_collection.json"))));
  // Set after the last write, which would otherwise move the times again. The collection file's
  // 50,000,000 must lose to its record of 10,000,000, because its bytes still match.
  for (std::string_view rel : {"Collections/Books/_collection.json", "Settings/Theme.json", "Attachments/cover.png"}) {
    set_restored_file_time(folder_ / rel, 50'000'000);
  }
  // Earlier than the recorded 20,000,000, so the later of the two, the record, must win for this
  // edited file.
  set_restored_file_time(folder_ / "Collections/Books/Dune.md", 15'000'000);
  set_restored_file_time(folder_ / "tarnwick.sqlite", 70'000'000);

  core::AccountSnapshot s = rebuild();
  const WrittenTimes& written = copy_->written;
  EXPECT_EQ(written.collections, (std::unordered_map<std::string, int64_t>{{std::string(kRestoreBooks), 10'000'000}}));
  ASSERT_EQ(written.tags.size(), 2u) << "the tags the collection file names";
  // Holds for "Work" too: its id comes from the AI copy, but its time is that of the collection
  // file naming it, not 70,000,000.
  for (const auto& [id, ms] : written.tags) EXPECT_EQ(ms, 10'000'000) << id;
  EXPECT_TRUE(written.tags.contains(std::string(kFilesWorkTag)));
  EXPECT_EQ(written.entries, (std::unordered_map<std::string, int64_t>{{std::string(kFilesDune), 20'000'000}}))
      << "edited, with a file time before the record's";
  EXPECT_EQ(written.settings, (std::unordered_map<std::string, int64_t>{{"Theme", 50'000'000}}));
  EXPECT_EQ(written.attachments, (std::unordered_map<std::string, int64_t>{{"att-cover", 70'000'000}}));
  // Dune.md is not named because the manifest has a record of it, nor is cover.png, whose row goes
  // by the AI copy's time.
  EXPECT_NE(std::ranges::find(report_.notes, unrecorded_files_note({"tarnwick.sqlite", "Settings/Theme.json"}, true)),
            report_.notes.end())
      << ::testing::PrintToString(report_.notes);

  // The read of the copy takes those times as its clocks, each keeping its device.
  const std::string device = schema::parse_hlc(s.collections.at(0).hlc)->device;
  stamp_written_times(s, written);
  EXPECT_EQ(s.collections.at(0).hlc, schema::format_hlc(10'000'000, 0, device));
  for (const core::PropertyRow& p : s.properties) EXPECT_EQ(p.hlc, schema::format_hlc(10'000'000, 0, device)) << p.id;
  EXPECT_EQ(restore_test::restore_entry(s, kFilesDune)->hlc, schema::format_hlc(20'000'000, 0, device));
  EXPECT_EQ(s.settings.at(0).hlc, schema::format_hlc(50'000'000, 0, device));
  EXPECT_EQ(s.attachments.at(0).hlc, schema::format_hlc(70'000'000, 0, device));
}

TEST(UnrecordedFilesNote, NamesUpToTwentyFilesOrSaysThereIsNoManifest) {
  std::vector<std::string> many;
  // Gives f0.md to f21.md: the note lists the first 20, up to f19.md, and counts the other 2.
  for (int i = 0; i < 22; ++i) many.push_back(fmt::format("f{}.md", i));
  const std::string head =
      "The folder's manifest has no record of when these files were written, so their own file times stand for it: ";
  EXPECT_EQ(unrecorded_files_note({"a.md", "Settings/x.json"}, true), head + "a.md, Settings/x.json.");
  const std::string listed = unrecorded_files_note(many, true);
  EXPECT_TRUE(listed.ends_with(", f19.md and 2 more.")) << listed;
  EXPECT_EQ(listed.find("f20.md"), std::string::npos) << listed;
  EXPECT_EQ(unrecorded_files_note(many, false),
            "The folder's manifest holds no record of when it wrote its files, so each file's own time stands for it.");
}

TEST(ResolveTag, OneTagPerTrimmedCaseBlindNameWithTheFirstSpellingMet) {
  OldTags old;
  // The key, not the stored name, decides the match, and the non-ASCII first letter shows that
  // lower-casing goes beyond ASCII.
  old.emplace(restored_tag_key("Ärger"), OldTag{"old-id", "ärger", "#0f0"});
  MadeTags made;
  std::vector<core::Command> commands;
  const std::string work = resolve_tag(" Work", made, old, commands);
  EXPECT_EQ(resolve_tag("work ", made, old, commands), work);
  EXPECT_EQ(resolve_tag("ÄRGER", made, old, commands), "old-id");
  // Three calls but two commands: "work " found the tag made for " Work" and added nothing.
  ASSERT_EQ(commands.size(), 2u);
  const auto& first = std::get<core::CreateTag>(static_cast<const core::CommandBase&>(commands[0]));
  EXPECT_EQ(first.name, "Work");
  EXPECT_FALSE(first.color);
  const auto& second = std::get<core::CreateTag>(static_cast<const core::CommandBase&>(commands[1]));
  // The caller's spelling is kept over the AI copy's "ärger", although id and colour are taken
  // from there.
  EXPECT_EQ(second.name, "ÄRGER");
  EXPECT_EQ(second.color, "#0f0");
}

}  // namespace
}  // namespace tw::folder
