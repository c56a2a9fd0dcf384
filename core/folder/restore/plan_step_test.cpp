// The restore's plan step on real engines: the locked part and the sealed list, places the
// folder keeps off the cloud and who may bring such items back, automation settings, and the
// view a caller acting for an AI plans from.
#include "core/folder/restore/plan_step.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/folder/restore/restore_copy_test_support.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;
using restore_test::put_restore_file;

// For a User actor restore_sets_places is true, so plan_restore goes through take_places and
// neither refuses off-cloud entries nor drops automation settings.
core::Actor plan_step_person() { return core::Actor::user("dev-here"); }
// A Twk actor is neither User nor Import, so restore_sets_places is false: new off-cloud entries
// are refused, off-cloud collections left out and automation settings dropped.
core::Actor plan_step_command_line() { return core::Actor::make(schema::ActorKind::Twk, "twk", "dev-here"); }

// Holds the two sides of a restore as separate real engines: here_ is the open account,
// copy_.engine the staged folder account. The files under folder_ are a third input, independent
// of the rows: sealed counts and folder names come from the files, collections and entries from
// copy_.engine, so a test sets up whichever it needs and then calls plan().
class RestorePlanStepTest : public restore_test::RestoreCopyTest {
 protected:
  void SetUp() override {
    here_ = restore_test::open_restore_engine(dir_ / "here");
    copy_.engine = restore_test::open_restore_engine(dir_ / "copy");
    ASSERT_TRUE(here_ && copy_.engine);
    fs::create_directories(folder_ / "Collections");
  }
  // gtest runs this even after a failed assertion in SetUp, so either engine may still be null.
  void TearDown() override {
    if (copy_.engine) copy_.engine->close();
    if (here_) here_->close();
  }

  // The folder's account, written by the person.
  void folder_has(const std::vector<std::string>& texts) { restore_test::apply_restore_texts(*copy_.engine, texts); }

  // Where the folder's items live, as a copy that had set up sync records them.
  void folder_places(const std::vector<std::tuple<std::string, std::string, std::string>>& places) {
    std::string sql =
        "CREATE TABLE IF NOT EXISTS main.sync_state (key TEXT PRIMARY KEY, value TEXT);"
        "CREATE TABLE IF NOT EXISTS main.sync_where (kind TEXT, id TEXT, place TEXT, PRIMARY KEY (kind, id));";
    for (const auto& [kind, id, place] : places) {
      // The key is (kind, id), so a later call replaces the place of the items it names and leaves
      // the others as they were. The person's test relies on that to go from three off-cloud items
      // to one.
      sql += fmt::format("INSERT OR REPLACE INTO main.sync_where VALUES ('{}', '{}', '{}');", kind, id, place);
    }
    auto wrote = copy_.engine->write([&](core::Connection& conn) -> Result<void> {
      auto r = conn.execute_batch(sql);
      if (!r) return fail(EngineError::make(ErrorCode::Storage, r.error().text, ""));
      return {};
    });
    ASSERT_TRUE(wrote) << wrote.error().text();
  }

  // plan_restore appends to the notes and sealed lists of report_, so a test that plans twice
  // assigns a fresh RestoreReport in between. Planning applies nothing to here_, which lets the
  // same two accounts be planned again.
  Result<RestorePlan> plan(const core::Actor& caller) {
    return plan_restore(*here_, caller, FolderSource(folder_), copy_, report_);
  }

  // Matches create commands by id, for entries and collections alone. An update or a restore of
  // the same id gives false, so false means that the item is not made anew, not that the plan
  // leaves it untouched.
  static bool plan_creates(const RestorePlan& plan, std::string_view id) {
    return std::ranges::any_of(plan.commands, [&](const core::Command& c) {
      if (const auto* e = std::get_if<core::CreateEntry>(&c)) return e->id == id;
      if (const auto* col = std::get_if<core::CreateCollection>(&c)) return col->id == id;
      return false;
    });
  }

  std::shared_ptr<core::Engine> here_;
  SourceCopy copy_;
  RestoreReport report_;
};

TEST_F(RestorePlanStepTest, TheCommandLineLeavesOutADeviceOnlyCollectionAndRestoresTheRest) {
  folder_has({R"({"op":"createCollection","id":"c-books","name":"Books"})",
              R"({"op":"createCollection","id":"c-diary","name":"Diary"})",
              R"({"op":"createEntry","id":"e-dune","collectionId":"c-books","title":"Dune"})"});
  // Only the diary is placed. Books and Dune have no row and count as cloud items, so the
  // off-cloud list holds one collection and no entry, which leads to leaving out instead of
  // refusing.
  folder_places({{"collection", "c-diary", "device"}});
  auto planned = plan(plan_step_command_line());
  ASSERT_TRUE(planned) << planned.error().text();
  EXPECT_TRUE(plan_creates(*planned, "c-books"));
  EXPECT_TRUE(plan_creates(*planned, "e-dune"));
  EXPECT_FALSE(plan_creates(*planned, "c-diary"));
  EXPECT_TRUE(planned->places.empty());
  ASSERT_EQ(report_.notes.size(), 1u);
  EXPECT_EQ(report_.notes[0],
            "Left out, because they are This device only or End-to-end in the folder: Diary. Restore them in the "
            "Tarnwick app (desktop or browser), so they stay private.");
}

TEST_F(RestorePlanStepTest, TheCommandLineIsRefusedNewEntriesTheFolderKeepsOffTheCloud) {
  struct Case {
    int entries;
    std::string message;
  };
  const Case cases[] = {
      {1, "1 entry in this folder is This device only or End-to-end, and where an item lives is the person's change."},
      {3, "3 entries in this folder are This device only or End-to-end, and where an item lives is the person's "
          "change."},
  };
  folder_has({R"({"op":"createCollection","id":"c-books","name":"Books"})"});
  // Counts the entries made across both cases: the first makes e-0, the second adds e-1 and e-2,
  // giving 3. The place of e-0 stays recorded from the first round, and since no plan is applied,
  // here_ still lacks all three.
  int made = 0;
  for (const Case& c : cases) {
    std::vector<std::tuple<std::string, std::string, std::string>> places;
    for (; made < c.entries; ++made) {
      const std::string id = fmt::format("e-{}", made);
      folder_has({fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"c-books","title":"T"}})", id)});
      places.emplace_back("entry", id, "e2e");
    }
    folder_places(places);
    report_ = RestoreReport{};
    auto planned = plan(plan_step_command_line());
    ASSERT_FALSE(planned) << c.entries;
    EXPECT_EQ(planned.error().code, ErrorCode::Refused);
    EXPECT_EQ(planned.error().message, c.message);
    EXPECT_EQ(planned.error().fix, kRestorePlacesRefusalFix);
    // The refusal returns before the left-out note is added, and with no sealed files the locked
    // part adds none either.
    EXPECT_TRUE(report_.notes.empty()) << report_.notes.front();
  }
}

TEST_F(RestorePlanStepTest, AnEntryThatIsAlreadyHereIsNeverRefused) {
  const std::vector<std::string> shared = {R"({"op":"createCollection","id":"c-books","name":"Books"})",
                                           R"({"op":"createEntry","id":"e-dune","collectionId":"c-books","title":"Dune"})"};
  folder_has(shared);
  // With the same ids here, find_off_cloud_items skips both rows before it asks for a place, so
  // the device place of e-dune plays no part.
  restore_test::apply_restore_texts(*here_, shared);
  folder_places({{"entry", "e-dune", "device"}});
  auto planned = plan(plan_step_command_line());
  ASSERT_TRUE(planned) << planned.error().text();
  EXPECT_TRUE(planned->places.empty());
  EXPECT_TRUE(report_.notes.empty());
}

TEST_F(RestorePlanStepTest, ThePersonBringsOffCloudItemsBackOnThisDeviceOnlyWithOneNote) {
  folder_has({R"({"op":"createCollection","id":"c-books","name":"Books"})",
              R"({"op":"createCollection","id":"c-vault","name":"Vault"})",
              R"({"op":"createEntry","id":"e-one","collectionId":"c-books","title":"One"})",
              R"({"op":"createEntry","id":"e-two","collectionId":"c-books","title":"Two"})"});
  // Three items, of which the vault alone is end-to-end; that one is enough for the note to gain
  // its sentence about turning end-to-end on.
  folder_places({{"entry", "e-one", "device"}, {"entry", "e-two", "device"}, {"collection", "c-vault", "e2e"}});
  auto planned = plan(plan_step_person());
  ASSERT_TRUE(planned) << planned.error().text();
  EXPECT_TRUE(plan_creates(*planned, "c-vault"));
  EXPECT_TRUE(plan_creates(*planned, "e-one"));
  const std::vector<RestorePlace> places = {
      {core::ItemKind::Collection, "c-vault"}, {core::ItemKind::Entry, "e-one"}, {core::ItemKind::Entry, "e-two"}};
  // The order counts in this comparison: take_places adds the collections first, then the entries.
  EXPECT_EQ(planned->places, places);
  ASSERT_EQ(report_.notes.size(), 1u);
  EXPECT_EQ(report_.notes[0],
            "3 items were This device only or End-to-end in the folder: they come back on this device only. To sync "
            "them end-to-end, turn end-to-end on and set them to End-to-end again.");

  // One device-only item: the singular words and no end-to-end sentence.
  folder_places({{"entry", "e-two", "cloud"}, {"collection", "c-vault", "cloud"}});
  report_ = RestoreReport{};
  auto one = plan(plan_step_person());
  ASSERT_TRUE(one) << one.error().text();
  ASSERT_EQ(report_.notes.size(), 1u);
  EXPECT_EQ(report_.notes[0], "1 item was This device only or End-to-end in the folder: it comes back on this device only.");
}

TEST_F(RestorePlanStepTest, ThePlanHoldsThePlacesTheFoldersEngineAnswers) {
  folder_has({R"({"op":"createCollection","id":"c-books","name":"Books"})",
              R"({"op":"createCollection","id":"c-diary","name":"Diary"})",
              R"({"op":"createEntry","id":"e-monday","collectionId":"c-diary","title":"Monday"})",
              R"({"op":"createEntry","id":"e-tuesday","collectionId":"c-diary","title":"Tuesday"})",
              R"({"op":"createEntry","id":"e-dune","collectionId":"c-books","title":"Dune"})"});
  // Placed by the person in the folder's account: the diary on that device only, and Monday
  // set back to the cloud inside it, which still keeps it on the device with its collection.
  const core::Actor person = core::Actor::user("dev-folder");
  // The engine's own setter records the places here, so the plan is checked against what
  // item_place answers. Its effective place for e-monday is the diary's, although the entry itself
  // is set to Cloud, and e-tuesday follows the diary without a place of its own.
  ASSERT_TRUE(copy_.engine->set_item_place(person, core::sync::SyncItemKind::Collection, "c-diary",
                                           core::sync::SyncPlace::Device));
  ASSERT_TRUE(copy_.engine->set_item_place(person, core::sync::SyncItemKind::Entry, "e-monday",
                                           core::sync::SyncPlace::Cloud));

  auto planned = plan(plan_step_person());
  ASSERT_TRUE(planned) << planned.error().text();
  const std::vector<RestorePlace> places = {{core::ItemKind::Collection, "c-diary"},
                                            {core::ItemKind::Entry, "e-monday"},
                                            {core::ItemKind::Entry, "e-tuesday"}};
  EXPECT_EQ(planned->places, places);
  ASSERT_EQ(report_.notes.size(), 1u);
  EXPECT_EQ(report_.notes[0], "3 items were This device only or End-to-end in the folder: they come back on this device only.");

  // The command line leaves the collection out and is refused its two entries.
  report_ = RestoreReport{};
  auto refused = plan(plan_step_command_line());
  // The off-cloud list holds the diary and both of its entries. Entries are checked before any
  // collection is excluded, and the refusal counts entries alone, hence 2 and not 3.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "2 entries in this folder are This device only or End-to-end, and where an item lives is the person's change.");
}

TEST_F(RestorePlanStepTest, LockedAndHiddenCollectionsAreLeftOutAndListedAsSealed) {
  folder_has({R"({"op":"createCollection","id":"c-books","name":"Books"})",
              R"({"op":"createCollection","id":"c-hidden","name":"Hidden","hidden":true})",
              R"({"op":"createCollection","id":"c-shut","name":"Shut","ai":"none"})",
              R"({"op":"createCollection","id":"c-films","name":"Films"})"});
  // The books' folder is found by its _collection.json, the films' by its name in another case;
  // a folder of sealed files that no collection owns is listed under its own name.
  put_restore_file(folder_ / "Collections/Any name/_collection.json", R"({"id":"c-books","name":"Books"})");
  put_restore_file(folder_ / "Collections/Any name/a.md.enc", "sealed");
  put_restore_file(folder_ / "Collections/FILMS/b.md.enc", "sealed");
  put_restore_file(folder_ / "Collections/Shut/c.md.enc", "sealed");
  put_restore_file(folder_ / "Collections/Orphans/d.md.enc", "sealed");
  put_restore_file(folder_ / "Collections/Orphans/e.md.enc", "sealed");
  put_restore_file(folder_ / "Collections/Plain/_collection.json", "not json");

  auto planned = plan(plan_step_person());
  ASSERT_TRUE(planned) << planned.error().text();
  // With from_files and locked_unopened both false, report_locked_part sets the key to true
  // however many sealed files the folder has.
  EXPECT_TRUE(report_.locked_key) << "the database copy's locked part opened";
  EXPECT_TRUE(report_.notes.empty());
  EXPECT_FALSE(plan_creates(*planned, "c-hidden"));
  EXPECT_FALSE(plan_creates(*planned, "c-shut"));
  EXPECT_TRUE(plan_creates(*planned, "c-books"));
  // The report lists collections in snapshot order and then the folders that no collection
  // matched; sorting a copy by name makes the comparison independent of that.
  std::vector<SealedCollection> sealed = report_.sealed;
  std::ranges::sort(sealed, [](const SealedCollection& a, const SealedCollection& b) { return a.name < b.name; });
  // Each row is name, id, sealed file count and whether it is locked. Hidden has no folder and is
  // still listed, with 0, because locked collections are reported whatever their count; Books is
  // open and is listed for its one sealed file. Orphans matches no collection, so it has no id and
  // is reported as locked. Plain has no sealed file and is absent.
  const std::vector<SealedCollection> expected = {
      {"Books", "c-books", 1, false},
      {"Films", "c-films", 1, false},
      {"Hidden", "c-hidden", 0, true},
      {"Orphans", std::nullopt, 2, true},
      {"Shut", "c-shut", 1, true},
  };
  EXPECT_EQ(sealed, expected);
}

TEST_F(RestorePlanStepTest, TheLockedKeyFollowsWhatTheCopyCouldOpen) {
  struct Case {
    const char* what;
    bool from_files;
    bool locked_unopened;
    std::optional<std::string> locked_reason;
    bool sealed_file;
    bool locked_key;
    std::optional<std::string> note;
  };
  // The key is true when the locked part opened and the copy is either from a database or has no
  // sealed file. So files without a sealed file give true and files with one give false, while a
  // database gives true in spite of the sealed file and false once locked_unopened is set. The
  // first false case takes its note from locked_reason; the last ends with the text of
  // kLockedKeyUnavailable.
  const Case cases[] = {
      {"files without sealed files", true, false, std::nullopt, false, true, std::nullopt},
      {"files with sealed files", true, false, "no key here", true, false,
       "Locked collections cannot be read here: no key here"},
      {"database with sealed files", false, false, std::nullopt, true, true, std::nullopt},
      {"database whose locked file did not open", false, true, std::nullopt, false, false,
       "Locked collections cannot be read here: The locked key is not available."},
  };
  for (const Case& c : cases) {
    // Clears the sealed file of the case before, which would otherwise still be counted in a case
    // that wants none.
    fs::remove_all(folder_ / "Collections");
    fs::create_directories(folder_ / "Collections/Books");
    if (c.sealed_file) put_restore_file(folder_ / "Collections/Books/x.md.enc", "sealed");
    copy_.from_files = c.from_files;
    copy_.locked_unopened = c.locked_unopened;
    copy_.locked_reason = c.locked_reason;
    report_ = RestoreReport{};
    ASSERT_TRUE(plan(plan_step_person())) << c.what;
    EXPECT_EQ(report_.locked_key, c.locked_key) << c.what;
    std::vector<std::string> notes;
    if (c.note) notes.push_back(*c.note);
    EXPECT_EQ(report_.notes, notes) << c.what;
  }
}

TEST_F(RestorePlanStepTest, OnlyThePersonBringsAutomationSettingsBack) {
  folder_has({R"({"op":"setSetting","key":"automations/nightly","json":{"version":1,"on":true}})",
              R"({"op":"setSetting","key":"sidebar","json":{"version":1,"open":true}})"});
  auto by_person = plan(plan_step_person());
  ASSERT_TRUE(by_person) << by_person.error().text();
  EXPECT_EQ(by_person->counts.settings, 2u);
  EXPECT_EQ(report_.other.settings, 2u);

  report_ = RestoreReport{};
  auto by_command_line = plan(plan_step_command_line());
  ASSERT_TRUE(by_command_line) << by_command_line.error().text();
  EXPECT_EQ(by_command_line->commands.size(), 1u) << core::commands_to_json(by_command_line->commands);
  const auto* kept = std::get_if<core::SetSetting>(&by_command_line->commands.front());
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->key, "sidebar");
  // report.other is copied from plan.counts after drop_automations_settings has run, so the report
  // agrees with the one command that is left.
  EXPECT_EQ(report_.other.settings, 1u);
}

// Rows the command line may not see are on both sides, yet a plan from the whole folder would
// re-create them and write the protected setting, and the write path would refuse it all.
TEST_F(RestorePlanStepTest, TheCommandLinePlansFromTheFolderAsItSeesItAndItsBatchApplies) {
  // The protected things are on both sides from the start: a property with noAi, an entry with ai
  // none and a setting under privacy/. The collection comes first because the later commands name
  // it.
  const std::vector<std::string> both = {
      R"({"op":"createCollection","id":"c-books","name":"Books"})",
      R"({"op":"createProperty","id":"p-secret","collectionId":"c-books","name":"Secret","kind":"text","config":{"version":1,"noAi":true}})",
      R"({"op":"createEntry","id":"e-private","collectionId":"c-books","title":"Private","ai":"none"})",
      R"({"op":"createEntry","id":"e-dune","collectionId":"c-books","title":"Dune"})",
      R"({"op":"setValue","entryId":"e-dune","propertyId":"p-secret","value":{"text":"hush"}})",
      R"({"op":"setSetting","key":"privacy/level","json":{"version":1,"strict":true}})"};
  folder_has(both);
  restore_test::apply_restore_texts(*here_, both);
  // Now the folder differs from here_ in one new entry that the command line may see, and in a
  // secret value and a protected setting that it may not.
  folder_has({R"({"op":"createEntry","id":"e-new","collectionId":"c-books","title":"New"})",
              R"({"op":"setValue","entryId":"e-dune","propertyId":"p-secret","value":{"text":"changed"}})",
              R"({"op":"setSetting","key":"privacy/level","json":{"version":1,"strict":false}})"});

  const core::Actor caller = plan_step_command_line();
  auto planned = plan(caller);
  ASSERT_TRUE(planned) << planned.error().text();
  const std::string text = core::commands_to_json(planned->commands);
  EXPECT_TRUE(plan_creates(*planned, "e-new")) << text;
  // The entry is hidden from the caller in both snapshots. Were just here_ read with the caller's
  // view, it would look missing here and be created a second time.
  EXPECT_FALSE(plan_creates(*planned, "e-private")) << text;
  EXPECT_EQ(text.find("privacy/level"), std::string::npos) << text;
  EXPECT_EQ(text.find("p-secret"), std::string::npos) << text;
  // Applying as the same caller shows that the write path accepts the batch. It changes here_, so
  // the person's plan below runs against an account that already has e-new but still has the old
  // privacy setting.
  auto applied = core::apply_commands(*here_, caller, std::string("restore"), std::move(planned->commands));
  EXPECT_TRUE(applied) << applied.error().text();

  // The person's restore reads both whole and brings the protected rows along.
  report_ = RestoreReport{};
  auto by_person = plan(plan_step_person());
  ASSERT_TRUE(by_person) << by_person.error().text();
  EXPECT_NE(core::commands_to_json(by_person->commands).find("privacy/level"), std::string::npos);
}

}  // namespace
}  // namespace tw::folder
