/*
 * Drives the staging step of a restore against a real engine opened in a temporary directory:
 * entry files are written under a folder, handed to `stage_entry_files`, and the result is read
 * back from an account snapshot, the report and the staging directory. The fixture seeds two
 * collections and one entry, so a file's id can be either known to the data or new to it. One test
 * needs no engine and checks only how a title is derived from a file name. The last one covers
 * `set_items_place`, which works on the engine alone and reads no files.
 */
#include "core/folder/restore/staging.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/folder/restore/restore_copy_test_support.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;
using restore_test::kRestoreBooks;
using restore_test::kRestoreFilms;
using restore_test::put_restore_file;

// The entry that `SetUp` creates, so files with this id update a row. Its last digits, e001, are
// the tail used in the file names of the title tests.
constexpr std::string_view kStagedKnown = "01890000-0000-7000-8000-00000000e001";
// Not in the data at the start of a test. It ends in 3f9a, which is what lets "Groceries 3f9a.md"
// lose its tail.
constexpr std::string_view kStagedNew = "01890000-0000-7000-8000-000000003f9a";
constexpr std::string_view kStagedDated = "01890000-0000-7000-8000-00000000d001";

TEST(StagedEntryTitle, TheFileNameWithoutItsEndingsAndTheIdsSuffix) {
  struct Case {
    std::string file;
    std::string id;
    std::string title;
  };
  // The tail may be of different lengths: 3f9a and 00003f9a are both endings of the same id. 1234
  // is not an ending of it, so it stays in the title, and a name that is nothing but the tail is
  // kept whole instead of becoming empty. Repeated ".md" endings all go.
  const Case cases[] = {
      {"Groceries 3f9a.md", std::string(kStagedNew), "Groceries"},
      {"Groceries 00003f9a.md", std::string(kStagedNew), "Groceries"},
      {"Plan.md.md", std::string(kStagedNew), "Plan"},
      {"Notes 1234.md", std::string(kStagedNew), "Notes 1234"},
      {"3f9a.md", std::string(kStagedNew), "3f9a"},
  };
  for (const Case& c : cases) EXPECT_EQ(staged_entry_title(c.file, c.id), c.title) << c.file;
}

class StageEntryFilesTest : public restore_test::RestoreCopyTest {
 protected:
  // The collections come before the entry because its command names the Books id. A failed open
  // ends `SetUp` here, before the engine is used.
  void SetUp() override {
    engine_ = restore_test::open_restore_engine(dir_ / "copy");
    ASSERT_TRUE(engine_);
    restore_test::apply_restore_texts(
        *engine_,
        {fmt::format(R"({{"op":"createCollection","id":"{}","name":"Books"}})", kRestoreBooks),
         fmt::format(R"({{"op":"createCollection","id":"{}","name":"Films"}})", kRestoreFilms),
         fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Old title"}})", kStagedKnown,
                     kRestoreBooks)});
    fs::create_directories(staging_);
  }
  // gtest runs this even when `SetUp` stopped at a fatal assertion, so the engine may still be
  // null.
  void TearDown() override {
    if (engine_) engine_->close();
  }

  // Every call in a test adds to the same `report_`, so its counts cover the whole test and not
  // just the latest call.
  std::expected<void, std::string> stage(const std::vector<EntryFileToStage>& files,
                                         const std::vector<core::Command>& extra = {}) {
    return stage_entry_files(engine_, FolderSource(folder_), staging_, files, extra, report_);
  }

  std::shared_ptr<core::Engine> engine_;
  RestoreReport report_;
};

// One known and two new ids go through a single call, so making entries and updating them are
// checked side by side.
TEST_F(StageEntryFilesTest, KnownIdsAreUpdatedAndNewIdsBecomeEntriesWithTheFilesOwnId) {
  put_restore_file(folder_ / "Collections/Books/Known.md",
                   fmt::format("---\nid: {}\ntitle: New title\n---\n", kStagedKnown));
  // The quoted id has spaces around it and matches `kStagedNew` only after trimming. With no title
  // line, the name has to supply "Groceries".
  put_restore_file(folder_ / "Collections/Books/Groceries 3f9a.md", fmt::format("---\nid: '  {}  '\n---\n", kStagedNew));
  // Unquoted `false` is a YAML boolean, not text; the entry is still expected to carry it as the
  // title "false", not the file name "Dated".
  put_restore_file(folder_ / "Collections/Books/Dated.md",
                   fmt::format("---\nid: {}\ntitle: false\ndate: 2024-05-01\n---\n", kStagedDated));
  auto staged = stage({{std::string(kRestoreBooks), "Collections/Books/Known.md"},
                       {std::string(kRestoreBooks), "Collections/Books/Groceries 3f9a.md"},
                       {std::string(kRestoreBooks), "Collections/Books/Dated.md"}});
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(report_.files_read, 3u);
  // The streamed `front()` is evaluated only when the check fails, which means the list has an
  // element; on success it is never called on an empty vector.
  EXPECT_TRUE(report_.files_skipped.empty()) << report_.files_skipped.front();

  const core::AccountSnapshot after = restore_test::restore_snapshot(*engine_);
  EXPECT_EQ(after.entries.size(), 3u);
  const core::EntryRow* known = restore_test::restore_entry(after, kStagedKnown);
  ASSERT_NE(known, nullptr);
  EXPECT_EQ(known->title, "New title");
  const core::EntryRow* made = restore_test::restore_entry(after, kStagedNew);
  ASSERT_NE(made, nullptr);
  // The file's name without the tail of its id's digits, after the import as before it.
  EXPECT_EQ(made->title, "Groceries");
  EXPECT_EQ(made->collection_id, kRestoreBooks);
  const core::EntryRow* dated = restore_test::restore_entry(after, kStagedDated);
  ASSERT_NE(dated, nullptr);
  EXPECT_EQ(dated->title, "false");
  EXPECT_TRUE(dated->all_day);
  // Midnight UTC on 2024-05-01 in milliseconds: 1,714,521,600 seconds times 1000.
  EXPECT_EQ(dated->date_start, 1'714'521'600'000);
  // The staged copy is still there after the import. All three files belong to Books, so they
  // share folder 0.
  EXPECT_TRUE(fs::is_regular_file(staging_ / "stage/0/Known.md"));
}

// A file whose title line the person removed is titled by its name without the id's tail, as
// the folder's own reader takes it; a name whose tail is not the id's stays whole.
TEST_F(StageEntryFilesTest, AFileWithoutATitleKeepsItsNameWithoutTheIdsTail) {
  struct Case {
    std::string file;
    std::string text;
    std::string title;
  };
  // The rows run in order against one entry, each starting from the title the row before left. The
  // second has a byte order mark and CRLF line ends and must still be read as front matter without
  // a title. The last shows that an upper-case `TITLE` key counts, so the name is not used.
  const Case cases[] = {
      {"Old title e001.md", fmt::format("---\nid: {}\n---\nbody\n", kStagedKnown), "Old title"},
      {"Renamed e001.md", fmt::format("\xEF\xBB\xBF---\r\nid: {}\r\n---\r\n", kStagedKnown), "Renamed"},
      {"Kept beef.md", fmt::format("---\nid: {}\n---\n", kStagedKnown), "Kept beef"},
      {"Named e001.md", fmt::format("---\nid: {}\nTITLE: 'As written'\n---\n", kStagedKnown), "As written"},
  };
  for (const Case& c : cases) {
    // Both the source folder and the staged copies are cleared, so the file of an earlier row
    // cannot be imported again and set the title; the engine is kept.
    fs::remove_all(folder_);
    fs::remove_all(staging_ / "stage");
    put_restore_file(folder_ / "Collections/Books" / c.file, c.text);
    auto staged = stage({{std::string(kRestoreBooks), "Collections/Books/" + c.file}});
    ASSERT_TRUE(staged) << c.file << ": " << staged.error();
    const core::AccountSnapshot after = restore_test::restore_snapshot(*engine_);
    const core::EntryRow* known = restore_test::restore_entry(after, kStagedKnown);
    ASSERT_NE(known, nullptr) << c.file;
    EXPECT_EQ(known->title, c.title) << c.file;
  }
}

// Films is passed first yet lands in stage/1, because the numbers follow the sorted collection ids
// and not the order of the files.
TEST_F(StageEntryFilesTest, EachCollectionGetsAStageFolderNumberedInTheOrderOfItsId) {
  put_restore_file(folder_ / "Collections/Films/Alien.md", "---\ntitle: Alien\n---\n");
  put_restore_file(folder_ / "Collections/Books/Dune.md", "---\ntitle: Dune\n---\n");
  auto staged = stage({{std::string(kRestoreFilms), "Collections/Films/Alien.md"},
                       {std::string(kRestoreBooks), "Collections/Books/Dune.md"}});
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_TRUE(fs::is_regular_file(staging_ / "stage/0/Dune.md"));
  EXPECT_TRUE(fs::is_regular_file(staging_ / "stage/1/Alien.md"));
  const core::AccountSnapshot after = restore_test::restore_snapshot(*engine_);
  // These files carry no id, so the test cannot look their entries up by id and searches for title
  // and collection pairs instead.
  std::vector<std::pair<std::string, std::string>> titles;
  for (const core::EntryRow& e : after.entries) titles.emplace_back(e.title, e.collection_id);
  EXPECT_NE(std::ranges::find(titles, std::pair<std::string, std::string>{"Alien", std::string(kRestoreFilms)}),
            titles.end());
  EXPECT_NE(std::ranges::find(titles, std::pair<std::string, std::string>{"Dune", std::string(kRestoreBooks)}),
            titles.end());
}

// Both files are staged, each under its own collection's number, but the shared id must leave a
// single row.
TEST_F(StageEntryFilesTest, OneNewIdInTwoCollectionsMakesOneEntryInTheFirstFilesCollection) {
  const std::string text = fmt::format("---\nid: {}\ntitle: Twin\n---\n", kStagedNew);
  put_restore_file(folder_ / "Collections/Films/Twin.md", text);
  put_restore_file(folder_ / "Collections/Books/Twin.md", text);
  auto staged = stage({{std::string(kRestoreFilms), "Collections/Films/Twin.md"},
                       {std::string(kRestoreBooks), "Collections/Books/Twin.md"}});
  ASSERT_TRUE(staged) << staged.error();
  const core::AccountSnapshot after = restore_test::restore_snapshot(*engine_);
  const core::EntryRow* twin = restore_test::restore_entry(after, kStagedNew);
  ASSERT_NE(twin, nullptr);
  EXPECT_TRUE(fs::is_regular_file(staging_ / "stage/0/Twin.md"));
  EXPECT_TRUE(fs::is_regular_file(staging_ / "stage/1/Twin.md"));
  size_t twins = 0;
  for (const core::EntryRow& e : after.entries) twins += e.id == kStagedNew ? 1 : 0;
  EXPECT_EQ(twins, 1u);
}

// The command names an entry that exists, so only the empty file list can be what keeps it from
// being applied. The unchanged log sequence shows that nothing was written.
TEST_F(StageEntryFilesTest, NoFilesMeansNoWorkerAndNoWriteEvenWithExtraCommands) {
  auto before = engine_->read_max_log_seq();
  ASSERT_TRUE(before);
  auto link = core::command_from_text(fmt::format(
      R"({{"op":"addMember","entryId":"{}","propertyId":"p","kind":"file","memberId":"a"}})", kStagedKnown));
  ASSERT_TRUE(link) << link.error().text();
  auto staged = stage({}, {*link});
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(engine_->read_max_log_seq().value_or(-1), *before);
  EXPECT_FALSE(fs::exists(staging_ / "stage"));
  EXPECT_FALSE(fs::exists(staging_ / "out"));
}

// The two commands fail differently: the one for an unknown entry is left out before the group is
// applied, while the one with an unknown property reaches the engine and fails there. Together
// they give one line, and the file still counts as read.
TEST_F(StageEntryFilesTest, ExtraCommandsThatFailOnlyAddAnAttachmentsLine) {
  put_restore_file(folder_ / "Collections/Books/Known.md", fmt::format("---\nid: {}\n---\n", kStagedKnown));
  auto bad_link = core::command_from_text(fmt::format(
      R"({{"op":"addMember","entryId":"{}","propertyId":"no-such-property","kind":"file","memberId":"a"}})",
      kStagedKnown));
  auto unknown_entry = core::command_from_text(
      R"({"op":"addMember","entryId":"no-such-entry","propertyId":"p","kind":"file","memberId":"a"})");
  ASSERT_TRUE(bad_link && unknown_entry);
  auto staged = stage({{std::string(kRestoreBooks), "Collections/Books/Known.md"}}, {*unknown_entry, *bad_link});
  ASSERT_TRUE(staged) << staged.error();
  ASSERT_EQ(report_.files_skipped.size(), 1u);
  EXPECT_TRUE(report_.files_skipped[0].starts_with("Attachments: ")) << report_.files_skipped[0];
  EXPECT_EQ(report_.files_read, 1u);
}

// "Collections/.." cancels out and the second ".." climbs above the folder. The file does exist
// there with a valid new id, so a missing file is not the reason it is left out. The call itself
// still succeeds.
TEST_F(StageEntryFilesTest, AFileThatLeavesTheFolderIsNeverStaged) {
  put_restore_file(dir_ / "outside.md", fmt::format("---\nid: {}\ntitle: Outside\n---\n", kStagedNew));
  auto staged = stage({{std::string(kRestoreBooks), "Collections/../../outside.md"}});
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(restore_test::restore_entry(restore_test::restore_snapshot(*engine_), kStagedNew), nullptr);
  EXPECT_EQ(tw::testing::count_regular_files(staging_ / "stage"), 0u);
}

TEST_F(StageEntryFilesTest, ItemsArePutOnThisDeviceOnlyInOrder) {
  const core::Actor person = core::Actor::user("dev-restore");
  // This runs before `sync_where` is created below, so an empty list has to succeed without
  // needing that table.
  ASSERT_TRUE(set_items_place(*engine_, person, {}));
  auto made = engine_->write([](core::Connection& conn) -> Result<void> {
    if (auto r = conn.execute_batch("CREATE TABLE main.sync_where (kind TEXT, id TEXT, place TEXT, PRIMARY KEY (kind, id))");
        !r) {
      return std::unexpected(EngineError::make(ErrorCode::Internal, r.error().text, ""));
    }
    return {};
  });
  ASSERT_TRUE(made) << made.error().text();
  ASSERT_TRUE(set_items_place(*engine_, person,
                              {{core::ItemKind::Collection, std::string(kRestoreFilms)},
                               {core::ItemKind::Entry, std::string(kStagedKnown)}}));
  // Sorting by kind puts "collection" before "entry", which gives the comparison below a fixed
  // order.
  auto places = engine_->read([](core::Connection& conn) -> Result<std::vector<std::string>> {
    auto st = core::prepare_sql(conn, "SELECT kind || ' ' || id || ' ' || place FROM main.sync_where ORDER BY kind");
    if (!st) return std::unexpected(EngineError::make(ErrorCode::Internal, st.error().text, ""));
    auto rows = core::query_rows(*st, {}, core::column<std::string>(0));
    if (!rows) return std::unexpected(EngineError::make(ErrorCode::Internal, rows.error().text, ""));
    return std::move(*rows);
  });
  ASSERT_TRUE(places) << places.error().text();
  EXPECT_EQ(*places, (std::vector<std::string>{fmt::format("collection {} device", kRestoreFilms),
                                               fmt::format("entry {} device", kStagedKnown)}));
}

}  // namespace
}  // namespace tw::folder
