/*
 * Checks the printed JSON forms, the choice of a collection, and go_back_worker on real databases.
 * The settings and locked-file tests follow one course: write data, copy the database into
 * backups, change the data again, go back, then compare counts or contents. The fixture holds one
 * engine over a temp folder and gives the worker that same folder as app data, so backups and work
 * folders lie beside the database. The locked-file test opens its own engines, because the key has
 * to be in the environment first.
 */
#include "core/twk/data/go_back_command.h"

#include <gtest/gtest.h>

#include "core/json/write.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/locked/locked_key.h"
#include "core/tarnwick-core/storage/data_copy.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/testing/temp_dir.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;

std::string go_back_answer_text(const json::Value& v) {
  std::string out;
  json::write_value(out, v);
  return out;
}

TEST(GoBackAnswers, AreTheJsonFormsTheCommandPrints) {
  EXPECT_EQ(go_back_answer_text(backup_list_json({})),
            R"({"backups":[],"hint":"twk go-back --to <name> [--collection C] [--dry-run]"})");
  EXPECT_EQ(go_back_answer_text(backup_list_json({{"hourly-1.sqlite", "hourly", 5, 4096}})),
            R"({"backups":[{"at":5,"bytes":4096,"kind":"hourly","name":"hourly-1.sqlite"}],)"
            R"("hint":"twk go-back --to <name> [--collection C] [--dry-run]"})");
  EXPECT_EQ(go_back_answer_text(backup_list_json({}, {"hourly-gone.sqlite: No such file or directory"})),
            R"({"backups":[],"hint":"twk go-back --to <name> [--collection C] [--dry-run]",)"
            R"("skipped":["hourly-gone.sqlite: No such file or directory"]})");

  // Six different numbers show which count lands under which key. The struct is filled in the
  // order collections, properties, entries back, entries changed, settings, tags, while the answer
  // is in alphabetical order, so properties with 2 is printed after entriesChanged with 4.
  GoBackResult dry{"daily-1.sqlite", std::nullopt, std::nullopt, 7, folder::GoBackCounts{1, 2, 3, 4, 5, 6}, true};
  EXPECT_EQ(go_back_answer_text(go_back_result_json(dry)),
            R"({"at":7,"backup":"daily-1.sqlite","counts":{"collections":1,"entriesBack":3,"entriesChanged":4,)"
            R"("properties":2,"settings":5,"tags":6},"dryRun":true})");
  // The opposite case: collection and group are set, so both keys appear and the undo line with
  // them, while a time of 0 is still printed.
  GoBackResult written{"daily-1.sqlite", "books", "g-1", 0, {}, false};
  EXPECT_EQ(go_back_answer_text(go_back_result_json(written)),
            R"({"at":0,"backup":"daily-1.sqlite","collection":"books","counts":{"collections":0,"entriesBack":0,)"
            R"("entriesChanged":0,"properties":0,"settings":0,"tags":0},"dryRun":false,"group":"g-1",)"
            R"("undo":"twk undo g-1"})");

  // The locked path is not set, so lockedKeptAs must be missing from the text.
  folder::RepairResult repaired;
  repaired.backup = "hourly-old.sqlite";
  repaired.kept_as = "/d/main.broken-20260101-000000.sqlite";
  repaired.at = 9;
  EXPECT_EQ(go_back_answer_text(repair_result_json(repaired)),
            R"({"at":9,"backup":"hourly-old.sqlite","keptAs":"/d/main.broken-20260101-000000.sqlite"})");
}

TEST(GoBackCollectionPick, MatchesAnIdExactlyOrANameTrimmedWithoutAsciiCase) {
  core::AccountSnapshot current;
  // c1 and c3 differ only in case, so a lookup by name has two candidates and the order decides.
  // The stored name of c4 has blanks around it, which shows that both sides are trimmed.
  for (auto [id, name] : {std::pair{"c1", "Books"}, {"c2", "Élan"}, {"c3", "books"}, {"c4", " Films "}}) {
    core::CollectionRow row;
    row.id = id;
    row.name = name;
    current.collections.push_back(std::move(row));
  }
  struct Case {
    std::string given;
    std::optional<std::string> picked;
  };
  // Ids keep their case, so "C1" finds nothing although c1 exists, and "Book" fails because the
  // start of a name is not enough.
  for (const Case& c : std::vector<Case>{{"c3", "c3"},
                                         {"  bOOKS\t", "c1"},  // the first in the reading's order
                                         {"Élan", "c2"},
                                         {"éLAN", std::nullopt},  // only ASCII letters fold
                                         {"films", "c4"},
                                         {"C1", std::nullopt},
                                         {"", std::nullopt},
                                         {"Book", std::nullopt}}) {
    EXPECT_EQ(pick_go_back_collection(current, c.given), c.picked) << c.given;
  }
}

// The worker on real engines: the account and its backups in one data folder, as under
// TW_DATA_DIR, where the app data folder is the data folder itself.
class GoBackWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    auto engine = core::Engine::open_at({dir_.path(), std::nullopt});
    ASSERT_TRUE(engine) << engine.error().text();
    engine_.emplace(std::move(*engine));
  }
  // The engine is missing when the open in SetUp failed, and TearDown runs even then.
  void TearDown() override {
    if (engine_) engine_->close();
  }
  // All the texts are applied in one call, as the person. A failed ASSERT leaves only this helper:
  // the failure is recorded, but the calling test runs on.
  void apply_as_person(std::initializer_list<std::string_view> texts) {
    std::vector<core::Command> commands;
    for (std::string_view text : texts) {
      auto command = core::command_from_text(text);
      ASSERT_TRUE(command) << text << ": " << command.error().text();
      commands.push_back(std::move(*command));
    }
    auto made = core::apply_commands(*engine_, person(), std::nullopt, std::move(commands));
    ASSERT_TRUE(made) << made.error().text();
  }
  // Copies the main database only, while the engine is still open, into the folder where the
  // worker looks up backup names.
  void make_backup(const std::string& name) {
    fs::create_directories(dir_ / "backups");
    auto copied = core::copy_main_database(dir_.path(), dir_ / "backups" / name);
    ASSERT_TRUE(copied) << copied.error().text();
  }
  core::Actor person() const { return core::Actor::user(engine_->device_id()); }
  // Differs from person() in its kind, which decides whether automation settings are brought back.
  core::Actor twk_caller() const { return core::Actor::make(schema::ActorKind::Twk, "twk", engine_->device_id()); }
  // Takes a new snapshot on each call, so it shows what the last change left. A key that is not
  // there gives an empty text.
  std::string setting_text(std::string_view key) {
    auto snapshot = core::host_snapshot(*engine_, person());
    EXPECT_TRUE(snapshot) << snapshot.error().text();
    for (const core::SettingRow& row : snapshot->settings) {
      if (row.key == key) return go_back_answer_text(row.json);
    }
    return {};
  }

  tw::testing::TempDir dir_;
  // Declared after dir_ and therefore destroyed before it, so the engine goes before its folder.
  std::optional<core::Engine> engine_;
};

TEST_F(GoBackWorker, BringsAutomationSettingsBackOnlyForThePerson) {
  apply_as_person({R"({"op":"setSetting","key":"Automations/daily","json":{"version":1,"on":true}})",
                   R"({"op":"setSetting","key":"theme","json":{"version":1,"mode":"light"}})"});
  const std::string daily = setting_text("Automations/daily");
  const std::string light = setting_text("theme");
  make_backup("daily-1.sqlite");
  // Both settings now differ from the backup, so two could come back.
  apply_as_person({R"({"op":"setSetting","key":"Automations/daily","json":{"version":1,"on":false}})",
                   R"({"op":"setSetting","key":"theme","json":{"version":1,"mode":"dark"}})"});
  const std::string daily_off = setting_text("Automations/daily");

  // For twk only the theme returns: one setting is counted and the automation stays off.
  auto by_twk = go_back_worker(*engine_, twk_caller(), dir_.path(), "daily-1.sqlite", std::nullopt, false, twk_caller());
  ASSERT_TRUE(by_twk) << by_twk.error();
  EXPECT_EQ(by_twk->counts.settings, 1u);
  EXPECT_EQ(setting_text("theme"), light);
  EXPECT_EQ(setting_text("Automations/daily"), daily_off);

  // The first run already restored the theme, so the one setting counted now has to be the
  // automation.
  auto by_person = go_back_worker(*engine_, person(), dir_.path(), "daily-1.sqlite", std::nullopt, false, person());
  ASSERT_TRUE(by_person) << by_person.error();
  EXPECT_EQ(by_person->counts.settings, 1u);
  EXPECT_EQ(setting_text("Automations/daily"), daily);
}

TEST_F(GoBackWorker, SweepsOnlyAfterTheNameCheckAndLeavesNoWorkFolder) {
  make_backup("hourly-1.sqlite");
  // Stands for a work folder that an earlier run left behind.
  fs::create_directories(dir_ / "goback-tmp-old");
  auto refused = go_back_worker(*engine_, person(), dir_.path(), "hourly-2.sqlite", std::nullopt, true, person());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(fs::exists(dir_ / "goback-tmp-old"));  // a name that is no backup touches nothing

  // With a real backup name even a dry run sweeps the old folder and removes its own. The account
  // has not changed since the copy, so every count is zero.
  auto dry = go_back_worker(*engine_, person(), dir_.path(), "hourly-1.sqlite", std::nullopt, true, person());
  ASSERT_TRUE(dry) << dry.error();
  EXPECT_EQ(dry->counts, folder::GoBackCounts{});
  EXPECT_FALSE(dry->group);
  for (const fs::directory_entry& e : fs::directory_iterator(dir_.path())) {
    // With position 0, rfind tries only the start of the name, so a result of 0 means the name
    // begins with the prefix.
    EXPECT_NE(e.path().filename().string().rfind("goback-tmp-", 0), 0u) << e.path();
  }
}

// An entry that lives in locked.sqlite comes back only from the backup's copy of that file, which
// the worker stages beside the main copy.
TEST(GoBackLockedCopy, BringsBackEntriesThatLiveInTheLockedFile) {
  core::LockedKey key{};
  // A fixed key of the bytes 7, 8, 9 and so on. It is put into the environment before either
  // engine opens, and the same key is used to copy the locked database below.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i + 7);
  ::setenv("TW_LOCKED_KEY", core::locked_key_hex(key).c_str(), 1);
  // Each round has its own folder, so the second cannot find the locked copy that the first one
  // made.
  for (const bool with_locked_copy : {true, false}) {
    tw::testing::TempDir dir;
    auto engine = core::Engine::open_at({dir.path(), std::nullopt});
    ASSERT_TRUE(engine) << engine.error().text();
    const core::Actor person = core::Actor::user(engine->device_id());
    auto apply = [&](std::initializer_list<std::string_view> texts) {
      std::vector<core::Command> commands;
      for (std::string_view text : texts) commands.push_back(*core::command_from_text(text));
      auto made = core::apply_commands(*engine, person, std::nullopt, std::move(commands));
      ASSERT_TRUE(made) << made.error().text();
    };
    apply({R"({"op":"createCollection","id":"journal","name":"Journal"})",
           R"({"op":"createEntry","id":"diary0000000001","collectionId":"journal","title":"Diary"})"});
    // Hiding puts the entry into locked.sqlite, so the main copy made next is not enough to bring
    // it back.
    apply({R"({"op":"updateEntry","id":"diary0000000001","hidden":true})"});
    fs::create_directories(dir / "backups" / "locked");
    ASSERT_TRUE(core::copy_main_database(dir.path(), dir / "backups" / "hourly-1.sqlite"));
    if (with_locked_copy) {
      // The locked copy carries the same file name as the main one, one folder deeper. The worker
      // finds it by that shared name.
      auto copied = core::copy_locked_database(dir.path(), key, dir / "backups" / "locked" / "hourly-1.sqlite");
      ASSERT_TRUE(copied) << copied.error().text();
    }
    // Deleted after the copies are made, so only the backup can supply the entry.
    apply({R"({"op":"deleteEntry","id":"diary0000000001"})"});
    auto back = go_back_worker(*engine, person, dir.path(), "hourly-1.sqlite", std::nullopt, false, person);
    ASSERT_TRUE(back) << back.error();
    // Going back succeeds in both rounds; the count alone tells them apart, 1 with the locked copy
    // and 0 without it.
    EXPECT_EQ(back->counts.entries_back, with_locked_copy ? 1u : 0u) << with_locked_copy;
    engine->close();
  }
  ::unsetenv("TW_LOCKED_KEY");
}

}  // namespace
}  // namespace tw::cli
