// Entry files moved or renamed in the folder, end to end: a real engine, a worker made by its own
// set-up, files moved as a person's file manager moves them, and whole rounds.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/folder/inbound/entry_read.h"
#include "core/folder/inbound/full_scan.h"
#include "core/folder/thread/round_test_support.h"
#include "core/folder/worker/problems.h"
#include "core/tarnwick-core/tool_host.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

constexpr std::string_view kMovesJournal = "01890000-0000-7000-8000-000000000701";
constexpr std::string_view kMovesPages = "01890000-0000-7000-8000-000000000702";  // number, Journal only
constexpr std::string_view kMovesMonday = "01890000-0000-7000-8000-000000000703";
constexpr std::string_view kMovesMondayPath = "Collections/Journal/Monday.md";
constexpr std::string_view kMovesVault = "01890000-0000-7000-8000-000000000704";  // closed to AI: no folder

std::optional<core::EntryRow> moves_stored_entry(core::Engine& engine, std::string_view id) {
  auto snapshot = core::host_snapshot(engine, core::Actor::user(std::string(kPassDevice)));
  EXPECT_TRUE(snapshot) << snapshot.error().text();
  if (!snapshot) return std::nullopt;
  for (core::EntryRow& e : snapshot->entries) {
    if (e.id == id) return std::move(e);
  }
  return std::nullopt;
}

class EntryMovesTest : public RoundAccount {
 protected:
  void SetUp() override {
    RoundAccount::SetUp();
    if (HasFatalFailure()) return;
    apply_as_person({
        fmt::format(R"({{"op":"createCollection","id":"{}","name":"Journal"}})", kMovesJournal),
        fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Pages","kind":"number"}})",
                    kMovesPages, kMovesJournal),
        fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Monday"}})", kMovesMonday,
                    kMovesJournal),
        fmt::format(R"({{"op":"createCollection","id":"{}","name":"Vault","ai":"none"}})", kMovesVault),
        fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"num":120}}}})", kMovesMonday,
                    kMovesPages),
    });
    start_worker();
    ASSERT_TRUE(worker_);
    monday_text_ = read_text(kMovesMondayPath);
    ASSERT_NE(monday_text_.find("Pages: 120\n"), std::string::npos) << monday_text_;
  }

  // Moves a file as a file manager does and runs rounds until the old place counts as deleted.
  void move_and_settle(std::string_view from, std::string_view to) {
    fs::create_directories((visible_ / std::string(to)).parent_path());
    fs::rename(visible_ / std::string(from), visible_ / std::string(to));
    worker_->changed_paths.insert(std::string(from));
    worker_->changed_paths.insert(std::string(to));
    for (int i = 0; i < 3; ++i) {
      clock_.advance(2'000);
      folder_round(*worker_, false);
    }
  }

  const FolderProblem* problem(std::string_view key) const { return find_problem(worker_->problems, key); }

  std::string monday_text_;
};

struct RefusedMoveCase {
  const char* name;
  std::string to;          // where the person moves Monday's file
  std::string why;         // what stopped it, as the moved-back problem shows it
};

void PrintTo(const RefusedMoveCase& c, std::ostream* out) { *out << c.name; }

class EntryRefusedMoveTest : public EntryMovesTest, public ::testing::WithParamInterface<RefusedMoveCase> {};

// A move the entry cannot follow never sends it to the Trash: the file goes back where it was,
// the entry stays with every value, and the problem at the old place says why.
TEST_P(EntryRefusedMoveTest, AMoveThatCannotBeMadeIsUndoneAndNeverADelete) {
  const RefusedMoveCase& c = GetParam();
  move_and_settle(kMovesMondayPath, c.to);

  const auto entry = moves_stored_entry(*engine_, kMovesMonday);
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->deleted_at) << "a move must never delete";
  EXPECT_EQ(entry->collection_id, kMovesJournal);
  EXPECT_EQ(worker_->model.values.at(std::string(kMovesMonday)).at(std::string(kMovesPages)).num, 120);
  EXPECT_EQ(read_text(kMovesMondayPath), monday_text_);
  EXPECT_FALSE(fs::exists(visible_ / c.to));
  EXPECT_TRUE(worker_->missing_since.empty());

  const FolderProblem* moved = problem(fmt::format("moved:{}", kMovesMondayPath));
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->path, std::optional<std::string>(std::string(kMovesMondayPath)));
  EXPECT_EQ(moved->message, fmt::format(fmt::runtime(kMovedBackMessage), c.to, c.why));
  EXPECT_EQ(problem(fmt::format("file:{}", c.to)), nullptr);
  EXPECT_NE(read_text(".tarnwick/problems.md").find(moved->message), std::string::npos);

  // Once the file fits where it goes, the move is made and the notice goes.
  if (c.to.starts_with("Collections/Books/")) {
    std::string fitting = monday_text_;
    fitting.erase(fitting.find("Pages: 120\n"), 11);
    put_folder_text(visible_ / std::string(kMovesMondayPath), fitting);
    worker_->changed_paths.insert(std::string(kMovesMondayPath));
    clock_.advance(5'000);
    folder_round(*worker_, false);
    move_and_settle(kMovesMondayPath, c.to);
    const auto again = moves_stored_entry(*engine_, kMovesMonday);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->deleted_at);
    EXPECT_EQ(again->collection_id, kPassBooks);
    EXPECT_EQ(problem(fmt::format("moved:{}", kMovesMondayPath)), nullptr);
    EXPECT_TRUE(fs::exists(visible_ / c.to));
    EXPECT_FALSE(fs::exists(visible_ / std::string(kMovesMondayPath)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EntryRefusedMoveTest,
    ::testing::Values(RefusedMoveCase{"KeysTheCollectionLacks", "Collections/Books/Monday.md",
                                      "`Pages` is not a property of this collection."},
                      RefusedMoveCase{"AFolderOfNoCollection", "Collections/Random/Monday.md",
                                      "\"Random\" is not the folder of a collection, so this file is not read."},
                      RefusedMoveCase{"ACollectionClosedToAi", "Collections/Vault/Monday.md",
                                      "\"Vault\" is not the folder of a collection, so this file is not read."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EntryMovesTest, ARenameWithAValueThatCannotBeReadIsUndoneAndARenameThatReadsStaysARename) {
  // Renamed and given a page count that is no number: put back, and then refused in its place.
  std::string bad = monday_text_;
  bad.replace(bad.find("Pages: 120\n"), 11, "Pages: many\n");
  put_folder_text(visible_ / std::string(kMovesMondayPath), bad);
  move_and_settle(kMovesMondayPath, "Collections/Journal/Tuesday.md");
  auto entry = moves_stored_entry(*engine_, kMovesMonday);
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->deleted_at);
  EXPECT_EQ(entry->title, "Monday");
  EXPECT_EQ(read_text(kMovesMondayPath), bad);
  EXPECT_FALSE(fs::exists(visible_ / "Collections/Journal/Tuesday.md"));
  ASSERT_NE(problem(fmt::format("moved:{}", kMovesMondayPath)), nullptr);
  ASSERT_NE(problem(fmt::format("file:{}", kMovesMondayPath)), nullptr);
  EXPECT_EQ(problem(fmt::format("file:{}", kMovesMondayPath))->message, "`Pages`: must be a number.");

  // Fixed and renamed again: a plain rename retitles the entry.
  std::string fixed = monday_text_;
  fixed.replace(fixed.find("Pages: 120\n"), 11, "Pages: 121\n");
  put_folder_text(visible_ / std::string(kMovesMondayPath), fixed);
  worker_->changed_paths.insert(std::string(kMovesMondayPath));
  clock_.advance(5'000);
  folder_round(*worker_, false);
  move_and_settle(kMovesMondayPath, "Collections/Journal/Tuesday.md");
  entry = moves_stored_entry(*engine_, kMovesMonday);
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->deleted_at);
  EXPECT_EQ(entry->title, "Tuesday");
  EXPECT_EQ(entry->collection_id, kMovesJournal);
  EXPECT_EQ(worker_->model.values.at(std::string(kMovesMonday)).at(std::string(kMovesPages)).num, 121);
  EXPECT_TRUE(fs::exists(visible_ / "Collections/Journal/Tuesday.md"));
  EXPECT_FALSE(fs::exists(visible_ / std::string(kMovesMondayPath)));
  EXPECT_TRUE(worker_->problems.by_key.empty()) << worker_->problems.by_key.begin()->first;
}

// When something else took the old place meanwhile, the file stays where the person put it, not
// read, and the entry still stays: its file is written again from the data.
TEST_F(EntryMovesTest, AFileThatCannotGoBackStaysWhereItWentAndItsEntryIsNoDelete) {
  const std::string to = "Collections/Books/Monday.md";
  fs::rename(visible_ / std::string(kMovesMondayPath), visible_ / to);
  fs::create_directory(visible_ / std::string(kMovesMondayPath));
  worker_->changed_paths.insert(std::string(kMovesMondayPath));
  worker_->changed_paths.insert(to);
  for (int i = 0; i < 3; ++i) {
    clock_.advance(2'000);
    folder_round(*worker_, false);
  }
  const auto entry = moves_stored_entry(*engine_, kMovesMonday);
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->deleted_at);
  EXPECT_EQ(entry->collection_id, kMovesJournal);
  EXPECT_EQ(read_text(to), monday_text_);
  ASSERT_NE(problem(fmt::format("file:{}", to)), nullptr);
  const FolderProblem* moved = problem(fmt::format("moved:{}", kMovesMondayPath));
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->message,
            fmt::format(fmt::runtime(kMovedNotReadMessage), to, "`Pages` is not a property of this collection."));
}

// Renaming a collection's folder renames the collection; its entry files are read there and none
// is put back.
TEST_F(EntryMovesTest, ARenamedCollectionFolderTakesItsEntriesAlong) {
  fs::rename(visible_ / "Collections/Journal", visible_ / "Collections/Diary");
  for (std::string_view name : {"Monday.md", "_collection.json", "_schema.md"}) {
    worker_->changed_paths.insert(fmt::format("Collections/Journal/{}", name));
    worker_->changed_paths.insert(fmt::format("Collections/Diary/{}", name));
  }
  for (int i = 0; i < 3; ++i) {
    clock_.advance(2'000);
    folder_round(*worker_, false);
  }
  const auto entry = moves_stored_entry(*engine_, kMovesMonday);
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->deleted_at);
  EXPECT_EQ(entry->collection_id, kMovesJournal);
  EXPECT_EQ(worker_->model.collections.at(std::string(kMovesJournal)).name, "Diary");
  EXPECT_TRUE(fs::exists(visible_ / "Collections/Diary/Monday.md"));
  EXPECT_FALSE(fs::exists(visible_ / "Collections/Journal"));
  EXPECT_EQ(problem(fmt::format("moved:{}", kMovesMondayPath)), nullptr);
}

TEST_F(EntryMovesTest, InAReadOnlyFolderAMoveChangesNothingInTheData) {
  set_read_only(worker_->read_only, worker_->problems, true);
  move_and_settle(kMovesMondayPath, "Collections/Books/Monday.md");
  const auto entry = moves_stored_entry(*engine_, kMovesMonday);
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->deleted_at);
  EXPECT_EQ(entry->collection_id, kMovesJournal);
  EXPECT_EQ(read_text(kMovesMondayPath), monday_text_);
  EXPECT_NE(problem("ignored:Collections/Books/Monday.md"), nullptr);
}

}  // namespace
}  // namespace tw::folder
