// createEntry through the write path: the row it writes, its refusals with their exact texts,
// the importer's freedoms, the default title, default values and default sub-entries (with the
// problems a default that cannot be used leaves), the same sub-entry ids on every device, and
// undo by group.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/codec.h"
#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/tarnwick-core/write/row_writes.h"

namespace tw::core {
namespace {

using case_test::collection_row;
using case_test::entry_row;
using case_test::property_row;
using schema::ActorKind;

// A version-7 id, so that its sub-entries' ids carry its time.
constexpr std::string_view kParent = "018f2a3b-4c5d-7e6f-8a9b-0c1d2e3f4a5b";
// Both texts are written out again instead of being shared with the code under test, so a change
// of wording there fails these tests until it is made here too.
constexpr std::string_view kDefaultFix = "Fix the property's default (its config), or set the value yourself.";
constexpr std::string_view kTitleFix = "Fix the collection's default title, or type a title yourself.";

json::Value entry_create_json_of(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  EXPECT_TRUE(v) << text;
  // A text that does not parse is recorded as a failure and yields a default value, so the test
  // runs on instead of reading an empty result.
  return v ? std::move(*v) : json::Value();
}

std::string create(std::string_view id, std::string_view collection, std::string_view more = {}) {
  // The doubled braces are literal ones for fmt. `more` is pasted in as it stands, so it must
  // start with a comma: create("n2", "c1") gives
  // {"op":"createEntry","id":"n2","collectionId":"c1"}, and R"(,"hidden":true)" adds one more
  // member before the closing brace.
  return fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}"{}}})", id, collection, more);
}

// The common ground of the tests: c1 is open and has no defaults, c2 has a default title, c3 is
// closed to AI and cGone is in the Trash. Several tests expect an exact list of problems, or none,
// from a create in c1, so a default that belongs to one test is added inside that test and not
// here.
class EntryCreateTest : public case_test::CaseTest {
 protected:
  void SetUp() override {
    CaseTest::SetUp();
    seed_collection(collection_row("c1", "Books"));
    CollectionRow films = collection_row("c2", "Films");
    films.settings.title_default = json::Value("Untitled film");
    seed_collection(films);
    CollectionRow closed = collection_row("c3", "Diary");
    closed.ai = AiAccess::None;
    seed_collection(closed);
    CollectionRow gone = collection_row("cGone", "Old");
    gone.deleted_at = 1'700'000'000'500;
    seed_collection(gone);
    // This property has no default, so an entry in c2 gets a value for it only when a default
    // sub-entry's preset names it.
    seed_property(property_row("pNote", "c2", "Note", PropertyKind::Text));
    seed_entry(entry_row("e1", "c1", "Dune"));
    EntryRow trashed = entry_row("eTrash", "c1", "Binned");
    trashed.deleted_at = 1'700'000'000'600;
    seed_entry(trashed);
    seed([](Connection& c) {
      TagRow tag;
      tag.id = "t1";
      tag.name = "Sci-fi";
      tag.hlc = "0000000000001-0000-dev-1";
      ASSERT_TRUE(store_tag_row(c, tag, "{}"));
    });
  }

  // The order key matters to the caller: defaults are worked through in property order, and the
  // tests compare the resulting problems by position.
  void property_with_default(std::string id, std::string collection, std::string name, PropertyKind kind,
                             std::string_view setting, std::string order_key, bool multiple = false) {
    PropertyRow row = property_row(std::move(id), std::move(collection), std::move(name), kind);
    row.config.default_value = entry_create_json_of(setting);
    row.config.multiple = multiple;
    row.order_key = std::move(order_key);
    seed_property(row);
  }
  void title_default(std::string_view collection, std::string_view setting) {
    // json() makes SQLite store the setting as JSON; without it json_set would take the text
    // "Untitled", quotes included, as a plain string and quote it a second time. The setting sits
    // between single quotes in the statement, so it may not contain one itself.
    exec(fmt::format("UPDATE collection SET settings_json = json_set(settings_json, '$.titleDefault', json('{}')) "
                     "WHERE id = '{}'",
                     setting, collection));
  }
  std::vector<EntryRow> children_of(std::string_view parent) {
    auto v = engine().read([&](Connection& c) -> Result<std::vector<EntryRow>> {
      std::vector<EntryRow> out;
      // Sorted by order key, so that index n in the result is the sub-entry at place n, which the
      // tests use to work out its expected id.
      auto ids = prepare_sql(c, fmt::format("SELECT id FROM entry WHERE parent_id = '{}' ORDER BY order_key", parent));
      if (!ids) return fail(map_sqlite_error(ids.error()));
      auto list = query_rows(*ids, {}, column<std::string>(0));
      if (!list) return fail(map_sqlite_error(list.error()));
      for (const std::string& id : *list) {
        auto row = read_entry_row(c, id);
        if (!row) return fail(std::move(row.error()));
        // The first star opens the Result and the second the optional inside it. The id was listed
        // in this same read, so the row is there.
        out.push_back(**row);
      }
      return out;
    });
    EXPECT_TRUE(v) << v.error().text();
    // A failed read gives an empty list after recording the failure; the tests assert the size
    // before they index into it.
    return v.value_or(std::vector<EntryRow>{});
  }
  // Every row a create may write, without clocks, as one text.
  std::string content() {
    // The inner selects are sorted, so equal rows give equal text. group_concat over no rows is
    // NULL, and NULL joined with || makes the whole text NULL, hence the ifnull around the tables
    // that may be empty; the fixture's seeded entries keep the first part filled. Deletion times
    // are left out too, so an entry that is merely in the Trash still shows up here.
    return one<std::optional<std::string>>(
               "SELECT (SELECT group_concat(x, '|') FROM (SELECT id || ',' || title || ',' || ifnull(parent_id, '') AS "
               "x FROM entry ORDER BY id)) || '#' || ifnull((SELECT group_concat(x, '|') FROM (SELECT entry_id || ',' "
               "|| property_id || ',' || ifnull(text, '') AS x FROM value ORDER BY 1)), '') || '#' || "
               "ifnull((SELECT group_concat(x, '|') FROM (SELECT entry_id || ',' || member_id AS x FROM value_member "
               "ORDER BY 1)), '') || '#' || ifnull((SELECT group_concat(x, '|') FROM (SELECT entry_id || ',' || "
               "markdown AS x FROM document ORDER BY 1)), '') || '#' || ifnull((SELECT group_concat(x, '|') FROM "
               "(SELECT property_id || ',' || tag_id AS x FROM property_tag ORDER BY 1)), '')")
        .value_or("");
  }

  // The refusal texts below call this actor "ai", which is its kind, and not by the id given here.
  Actor ai_ = Actor::make(ActorKind::Ai, "claude", "dev-1");
  Actor importer_ = Actor::make(ActorKind::Import, "importer", "dev-1");
  Actor folder_ = Actor::make(ActorKind::Folder, "folder", "dev-1");
};

TEST_F(EntryCreateTest, WritesTheEntryRowFromThePayload) {
  auto outcome = apply_ok({create("n1", "c1",
                                  R"(,"title":"  Hyperion ","icon":"📕","date":{"start":1000,"end":2000,"tz":"Europe/Vilnius"},)"
                                  R"("orderKey":"m0","banner":{"version":1,"presetKey":"sunset"})")});
  auto row = entry("n1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->collection_id, "c1");
  EXPECT_EQ(row->title, "  Hyperion ");  // a given title is stored untrimmed
  EXPECT_EQ(row->icon, "📕");
  EXPECT_EQ(row->date_start, 1000);
  EXPECT_EQ(row->date_end, 2000);
  EXPECT_EQ(row->date_tz, "Europe/Vilnius");
  EXPECT_EQ(row->order_key, "m0");
  ASSERT_TRUE(row->banner);
  EXPECT_EQ(row->banner->preset_key, "sunset");
  EXPECT_EQ(row->ai, std::nullopt);
  EXPECT_FALSE(row->hidden);
  EXPECT_EQ(row->parent_id, std::nullopt);
  EXPECT_EQ(row->deleted_at, std::nullopt);
  // Seeded entries carry the fixed time 1'700'000'000'000, so a later one shows that the engine's
  // clock set it.
  EXPECT_GT(row->created_at, 1'700'000'000'000);
  EXPECT_EQ(row->updated_at, row->created_at);
  EXPECT_TRUE(outcome.problems.empty());
  EXPECT_EQ(one<std::string>(fmt::format("SELECT collection_id FROM log WHERE group_id = '{}'", outcome.group)), "c1");

  // Without a date the entry takes the write's time.
  apply_ok({create("n2", "c1")});
  EXPECT_EQ(entry("n2")->date_start, entry("n2")->created_at);
}

// A new entry lands in the file its own fields and its collection's choose, and its search
// rows with it, whether the collection was read by this command or earlier in the batch.
TEST_F(EntryCreateTest, ANewEntryGoesToTheFileItsFieldsAndCollectionChoose) {
  CollectionRow hidden = collection_row("c4", "Vault");
  hidden.hidden = true;
  seed_collection(hidden);
  struct Case {
    std::string_view id, collection, more, file;
  };
  // The first letter of the id tells the expected file. An entry's own "any" outweighs a
  // collection closed to AI (m3), but not a hidden collection (l4). Without a choice of its own,
  // the entry follows the collection (l3, l5), and "ask" is already enough for the locked file
  // (l2).
  const Case cases[] = {
      {"m1", "c1", "", "main"},                   {"m2", "c1", R"(,"ai":"any")", "main"},
      {"m3", "c3", R"(,"ai":"any")", "main"},     {"l1", "c1", R"(,"hidden":true)", "locked"},
      {"l2", "c1", R"(,"ai":"ask")", "locked"},   {"l3", "c3", "", "locked"},
      {"l4", "c4", R"(,"ai":"any")", "locked"},   {"l5", "c4", "", "locked"},
  };
  std::vector<Command> batch;
  for (const Case& c : cases) {
    // Each case runs twice under two ids, once as a command alone and once in the shared batch,
    // where c1, c3 and c4 come up again after an earlier command has used them.
    apply_ok({create(fmt::format("one-{}", c.id), c.collection, c.more)});
    batch.push_back(case_test::command_of(create(fmt::format("all-{}", c.id), c.collection, c.more)));
  }
  auto all = apply_commands(engine(), actor_, std::nullopt, std::move(batch));
  ASSERT_TRUE(all) << all.error().text();
  for (const Case& c : cases) {
    for (std::string_view how : {"one", "all"}) {
      const std::string id = fmt::format("{}-{}", how, c.id);
      // The first count names the file the row must be in. The second names none and must still be
      // 1 for the rows of either file, so an entry is found without knowing where it lies.
      EXPECT_EQ(count(fmt::format("{}.entry WHERE id = '{}'", c.file, id)), 1) << id;
      EXPECT_EQ(count(fmt::format("entry WHERE id = '{}'", id)), 1) << id;
      // At least one, because the number of search rows for an entry is not what this test is
      // about.
      EXPECT_GE(count(fmt::format("{}.search_fts WHERE entry_id = '{}'", c.file, id)), 1) << id;
    }
  }
}

TEST_F(EntryCreateTest, AnAllDayDateLiesAtMidnight) {
  constexpr int64_t k1530 = 1'718'811'000'000;  // 2024-06-19 15:30 UTC
  apply_ok({create("n1", "c1", fmt::format(R"(,"date":{{"start":{},"end":{},"allDay":true}})", k1530, k1530 + 86'400'000))});
  // 15:30 is 55'800'000 ms after midnight, and 1'718'811'000'000 less that is 1'718'755'200'000.
  // The end was sent exactly one day later and moves back by the same amount, to the next
  // midnight. No zone is sent, and the expected times are midnights in UTC.
  EXPECT_EQ(entry("n1")->date_start, 1'718'755'200'000);
  EXPECT_EQ(entry("n1")->date_end, 1'718'755'200'000 + 86'400'000);
  EXPECT_TRUE(entry("n1")->all_day);
}

TEST_F(EntryCreateTest, RefusalsCarryTheirTextsAndWriteNothing) {
  struct Case {
    Actor actor;
    std::string command;
    ErrorCode code;
    std::string message;
    std::string fix;
  };
  const Actor user = actor_;
  const std::string date_fix = "Send date.end ≥ date.start and an IANA zone in date.tz.";
  // Some cases lie close to a permitted one. An AI may not send "none" either, although that would
  // only close the entry further. n1 does not exist yet when it names itself as parent, and is
  // still refused as its own parent instead of being moved to the top level like an unknown one.
  const std::vector<Case> cases = {
      {user, create("n1", "c1", R"(,"createdAt":5)"), ErrorCode::NotAllowed,
       "createdAt, updatedAt, deletedAt and closedAt on a create are for the importer only.",
       "Leave them out; the engine sets the times."},
      {user, create("eTrash", "c1"), ErrorCode::AlreadyExists, "An entry with id eTrash exists already.",
       "Make a new id (UUIDv7) for a new item, or use the update command."},
      {user, create("n1", "nope"), ErrorCode::NotFound, "No collection with id nope.",
       "Use an id from a list or search result; check the collection is not purged."},
      {user, create("n1", "cGone"), ErrorCode::InTrash, R"(Collection "Old" (cGone) is in the Trash.)",
       "Restore the collection first (restoreCollection), or use another collection."},
      {ai_, create("n1", "c1", R"(,"ai":"none")"), ErrorCode::Refused,
       "The AI choice is a protected setting; ai cannot change it.",
       "Leave The AI choice out of the change. The person changes it in the app."},
      {ai_, create("n1", "c1", R"(,"hidden":true)"), ErrorCode::Refused, "Hidden is a protected setting; ai cannot change it.",
       "Leave Hidden out of the change. The person changes it in the app."},
      {user, create("n1", "c1", R"(,"banner":{"version":2})"), ErrorCode::Invalid,
       "The banner has version 2; only version 1 exists.", R"(Set "version": 1.)"},
      {user, create("n1", "c1", R"(,"date":{"start":60000,"end":0})"), ErrorCode::Invalid, "The end is before the start",
       date_fix},
      {user, create("n1", "c1", R"(,"date":{"start":0,"tz":"Mars/Base"})"), ErrorCode::Invalid,
       R"(Unknown time zone "Mars/Base"; use an IANA name such as "Europe/Vilnius".)", date_fix},
      {user, create("n1", "c1", R"(,"parentId":"n1")"), ErrorCode::RuleBroken,
       "Entry n1 cannot sit inside n1: that is itself or one of its own children.",
       "Pick a parent that is not inside this entry, or make it top level (parentId null)."},
      {user, create("n1", "c1", R"(,"parentId":"eTrash")"), ErrorCode::InTrash,
       "Entry eTrash is in the Trash, so a new entry cannot go inside it.",
       "Restore it first (restoreEntry), or create the entry somewhere else."},
  };
  const std::string before = content();
  for (const Case& c : cases) {
    // A good create goes first in each batch. The refused command therefore has index 1, and
    // unchanged content proves that the row of the good one was taken back as well.
    EngineError e = apply_error_as(c.actor, {create("ok", "c1"), c.command});
    EXPECT_EQ(e.code, c.code) << c.command;
    EXPECT_EQ(e.message, c.message) << c.command;
    EXPECT_EQ(e.fix, c.fix) << c.command;
    EXPECT_EQ(e.command_index, 1u) << c.command;
    EXPECT_EQ(content(), before) << c.command;
  }
  // The privacy gate has the last word on the new row.
  auto closed = apply_as(ai_, {create("n1", "c3")});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().code, ErrorCode::Refused);
  EXPECT_EQ(entry("n1"), std::nullopt);
}

TEST_F(EntryCreateTest, WhatNeedsNoProtectedSettingCheck) {
  // The same field with true is refused to this actor in the table above. False is what a new
  // entry has anyway, so sending it changes no protected setting.
  ASSERT_TRUE(apply_as(ai_, {create("n1", "c1", R"(,"hidden":false)")}));
  EXPECT_FALSE(entry("n1")->hidden);
}

TEST_F(EntryCreateTest, TheImporterAndTheFolderMayDoMore) {
  // The importer re-creates an existing id (its created_at stays unless sent), keeps its times
  // and a blank title, and may use a collection or a parent in the Trash.
  ASSERT_TRUE(apply_as(importer_, {create("e1", "cGone", R"(,"title":"  ","parentId":"eTrash","updatedAt":7)")}));
  auto e1 = entry("e1");
  ASSERT_TRUE(e1);
  EXPECT_EQ(e1->collection_id, "cGone");
  EXPECT_EQ(e1->title, "  ");
  EXPECT_EQ(e1->created_at, 1'700'000'000'000);
  EXPECT_EQ(e1->updated_at, 7);
  // Here createdAt is sent without updatedAt, so updated_at takes the same 3 and not the time of
  // the write.
  ASSERT_TRUE(apply_as(importer_, {create("n1", "c1", R"(,"createdAt":3,"deletedAt":9)")}));
  EXPECT_EQ(entry("n1")->created_at, 3);
  EXPECT_EQ(entry("n1")->updated_at, 3);
  EXPECT_EQ(entry("n1")->deleted_at, 9);

  // The same parent is refused to a user with InTrash; for this actor the entry is made and keeps
  // the link.
  ASSERT_TRUE(apply_as(folder_, {create("n2", "c1", R"(,"parentId":"eTrash")")}));
  EXPECT_EQ(entry("n2")->parent_id, "eTrash");
}

TEST_F(EntryCreateTest, AParentThatDoesNotExistEndsAtTheTopLevel) {
  // An unknown parent is milder than one in the Trash: the entry is still made, without a parent,
  // and the caller learns of it from the problem.
  auto outcome = apply_ok({create("n1", "c1", R"(,"parentId":"ghost")")});
  EXPECT_EQ(entry("n1")->parent_id, std::nullopt);
  ASSERT_EQ(outcome.problems.size(), 1u);
  EXPECT_EQ(outcome.problems[0].code, "orphanToTopLevel");
}

TEST_F(EntryCreateTest, TheDefaultTitle) {
  struct Case {
    std::string setting;
    std::string title;
    std::string problem;  // empty: none
  };
  // A null setting counts as having no default, so it leaves an empty title without a problem,
  // whereas a number or an "expr" that is not text is reported with the value it found. The third
  // case needs the raw-string delimiter j because its text contains a closing parenthesis followed
  // by a quote, which would end a plain raw string early.
  const std::vector<Case> cases = {
      {R"("Untitled")", "Untitled", ""},
      {"null", "", ""},
      {R"j({"expr":"concat(\"Day \", \"one\")"})j", "Day one", ""},
      {"5", "", "A default value was not used. Title: a title must be text, got 5"},
      {R"({"expr":7})", "", R"(A default value was not used. Title: a title must be text, got {"expr":7})"},
  };
  int n = 0;
  for (const Case& c : cases) {
    title_default("c1", c.setting);
    const std::string id = fmt::format("n{}", n++);
    // Three spaces are sent as the title: from a caller other than the importer, a blank title
    // counts as none, so the default steps in.
    auto outcome = apply_ok({create(id, "c1", R"(,"title":"   ")")});
    EXPECT_EQ(entry(id)->title, c.title) << c.setting;
    if (c.problem.empty()) {
      EXPECT_TRUE(outcome.problems.empty()) << c.setting;
      continue;
    }
    ASSERT_EQ(outcome.problems.size(), 1u) << c.setting;
    const WriteProblem& p = outcome.problems[0];
    EXPECT_EQ(p.code, "defaultNotUsed");
    EXPECT_EQ(p.message, c.problem);
    EXPECT_EQ(p.fix, kTitleFix);
    EXPECT_EQ(p.entry_id, id);
    EXPECT_EQ(p.command_index, 0u);
  }
  // An expression that fails leaves the title empty and names the failure.
  title_default("c1", R"({"expr":"   "})");
  auto outcome = apply_ok({create("n9", "c1")});
  EXPECT_EQ(entry("n9")->title, "");
  ASSERT_EQ(outcome.problems.size(), 1u);
  EXPECT_TRUE(outcome.problems[0].message.starts_with("A default value was not used. Title: ")) << outcome.problems[0].message;
}

TEST_F(EntryCreateTest, DefaultValuesThatCannotBeUsedBecomeProblems) {
  // Becomes 1 multiplied 31 times by 10^10, which is 10^310 and beyond the largest double, about
  // 1.8 × 10^308. With 30 factors the result would be 10^300, still finite, and the default would
  // be stored.
  std::string infinite = "1";
  for (int i = 0; i < 31; ++i) infinite += " * 10000000000";
  property_with_default("dText", "c1", "Note", PropertyKind::Text, R"("hello")", "a0");
  property_with_default("dNum", "c1", "Count", PropertyKind::Number, fmt::format(R"({{"expr":"{}"}})", infinite), "a1");
  property_with_default("dBad", "c1", "Pages", PropertyKind::Number, R"("abc")", "a2");
  // One known and one unknown tag: t1 is stored and only "nope" is reported, so a default of
  // members can be used in part.
  property_with_default("dTags", "c1", "Moods", PropertyKind::Tags, R"(["t1","nope"])", "a3", true);
  property_with_default("dDoc", "c1", "Review", PropertyKind::Document, R"("# Notes")", "a4");
  // Comes after the three defaults that give problems, so the stored 5 shows that a failed default
  // does not stop the ones behind it.
  property_with_default("dGoodNum", "c1", "Stars", PropertyKind::Number, R"({"expr":"2 + 3"})", "a5");

  auto outcome = apply_ok({create("n1", "c1", R"(,"title":"Dune")")});
  ASSERT_TRUE(entry("n1"));
  EXPECT_EQ(one<std::string>("SELECT text FROM value WHERE entry_id = 'n1' AND property_id = 'dText'"), "hello");
  EXPECT_EQ(one<double>("SELECT num FROM value WHERE entry_id = 'n1' AND property_id = 'dGoodNum'"), 5);
  EXPECT_EQ(count("value WHERE entry_id = 'n1' AND property_id IN ('dNum', 'dBad')"), 0);
  EXPECT_EQ(one<std::string>("SELECT group_concat(member_id) FROM value_member WHERE entry_id = 'n1'"), "t1");
  EXPECT_EQ(one<std::string>("SELECT markdown FROM document WHERE entry_id = 'n1'"), "# Notes");

  // In property order, a1 to a3, because the loop below compares by index.
  const std::vector<std::string> messages = {
      "A default value was not used. Count: A number must be finite",
      R"(A default value was not used. Pages: A number value must be a number, got "abc")",
      "A default value was not used. Moods: No tag with id nope.",
  };
  ASSERT_EQ(outcome.problems.size(), messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    const WriteProblem& p = outcome.problems[i];
    EXPECT_EQ(p.code, "defaultNotUsed");
    EXPECT_EQ(p.message, messages[i]);
    EXPECT_EQ(p.fix, kDefaultFix);
    EXPECT_EQ(p.entry_id, "n1");
    EXPECT_EQ(p.command_index, 0u);
  }
  // The importer's entries get no defaults.
  ASSERT_TRUE(apply_as(importer_, {create("n2", "c1")}));
  EXPECT_EQ(count("value WHERE entry_id = 'n2'"), 0);
}

// The children default of the first collection: three elements (one into a collection in the
// Trash, one into a collection an AI may not see) in two properties.
void seed_children_defaults(Engine& engine) {
  auto r = engine.write([](Connection& c) -> Result<bool> {
    auto store = [&](std::string id, std::string_view setting, std::string order_key) {
      PropertyRow row = property_row(std::move(id), "c1", "Chapters", PropertyKind::Children);
      row.config.default_value = entry_create_json_of(setting);
      row.order_key = std::move(order_key);
      // EXPECT and not ASSERT, because ASSERT returns without a value and so does not compile in a
      // lambda that returns a Result.
      EXPECT_TRUE(store_property_row(c, row, "{}"));
    };
    // In "values", the key "@title" sets the sub-entry's title and other keys are property ids.
    // The spaces around the icon are there to be trimmed.
    store("kids1",
          R"({"children":[{"collectionId":"c2","values":{"@title":"Chapter one","pNote":"first"},"icon":"  📘 "}]})", "a0");
    // Of these four elements the first two make nothing, one for its trashed collection and one
    // for its empty id. Together with kids1 that leaves three sub-entries. The long icon text
    // costs the last one its icon, but not its existence.
    store("kids2", R"({"children":[{"collectionId":"cGone"},{"collectionId":""},{"collectionId":"c3"},)"
                   R"({"collectionId":"c2","icon":"this icon text is far too long to be an icon"}]})",
          "a1");
    return true;
  });
  EXPECT_TRUE(r) << r.error().text();
}

TEST_F(EntryCreateTest, TheChildrenDefaultMakesTheSameSubEntriesOnEveryDevice) {
  seed_children_defaults(engine());
  auto outcome = apply_ok({create(kParent, "c1", R"(,"date":{"start":1000,"tz":"Europe/Vilnius"})")});
  // The elements that make nothing and the icon that is dropped leave no problem behind for this
  // caller.
  EXPECT_TRUE(outcome.problems.empty());
  const std::vector<EntryRow> kids = children_of(kParent);
  ASSERT_EQ(kids.size(), 3u);
  // A version-7 id starts with 48 bits of Unix time in milliseconds; for kParent these are
  // 018f2a3b4c5d, or 1'714'400'480'349. The derived ids need that time, so a parent id without one
  // would not do here.
  const int64_t time = v7_id_time_ms(kParent);
  ASSERT_GT(time, 0);
  const std::vector<std::string> collections = {"c2", "c3", "c2"};
  // A title in the preset wins over the default title of c2. The last sub-entry has none and gets
  // that default, and c3 has no default title to give.
  const std::vector<std::string> titles = {"Chapter one", "", "Untitled film"};
  const std::vector<std::optional<std::string>> icons = {"📘", std::nullopt, std::nullopt};
  for (size_t n = 0; n < kids.size(); ++n) {
    // Places are counted across both properties: kids1 fills place 0 and kids2 places 1 and 2. The
    // order key is the place padded with zeros to six digits, so that text order equals number
    // order; the format used below fits places under 10 only.
    EXPECT_EQ(kids[n].id, derived_row_id_text(fmt::format("{}/default/{}", kParent, n), time));
    EXPECT_EQ(v7_id_time_ms(kids[n].id), time);
    EXPECT_EQ(kids[n].order_key, fmt::format("00000{}", n));
    EXPECT_EQ(kids[n].collection_id, collections[n]);
    EXPECT_EQ(kids[n].title, titles[n]);
    EXPECT_EQ(kids[n].icon, icons[n]);
    EXPECT_EQ(kids[n].date_start, 1000);
    EXPECT_EQ(kids[n].date_tz, "Europe/Vilnius");
    EXPECT_EQ(count(fmt::format("entry WHERE parent_id = '{}'", kids[n].id)), 0);  // none of their own
  }
  EXPECT_EQ(one<std::string>(fmt::format("SELECT text FROM value WHERE entry_id = '{}'", kids[0].id)), "first");
  // One line: the sub-entries belong to the command, which names the parent's collection.
  EXPECT_EQ(one<std::string>(fmt::format("SELECT group_concat(collection_id) FROM log WHERE group_id = '{}'",
                                         outcome.group)),
            "c1");

  // Another device, the same data and the same command: the same ids.
  auto other = Engine::open_at({dir_.path() / "other", std::string("dev-2")});
  ASSERT_TRUE(other) << other.error().text();
  other->close();
  ASSERT_TRUE(other->write([](Connection& c) -> Result<bool> {
    // This engine has no cGone, no default title for c2 and no closed c3, and its command sends no
    // zone. The ids match all the same, because they depend on the parent's id and the place
    // alone.
    for (auto [id, name] : {std::pair{"c1", "Books"}, {"c2", "Films"}, {"c3", "Diary"}}) {
      EXPECT_TRUE(store_collection_row(c, collection_row(id, name), "{}"));
    }
    return true;
  }));
  seed_children_defaults(*other);
  ASSERT_TRUE(apply_commands(*other, Actor::user("dev-2"), std::nullopt,
                             {case_test::command_of(create(kParent, "c1", R"(,"date":{"start":1000})"))}));
  auto ids = other->read([](Connection& c) -> Result<std::vector<std::string>> {
    auto st = prepare_sql(c, fmt::format("SELECT id FROM entry WHERE parent_id = '{}' ORDER BY order_key", kParent));
    if (!st) return fail(map_sqlite_error(st.error()));
    return mapped(query_rows(*st, {}, column<std::string>(0)));
  });
  ASSERT_TRUE(ids) << ids.error().text();
  // Must stop the test on a mismatch, since the loop below indexes both lists by the same n.
  ASSERT_EQ(ids->size(), kids.size());
  for (size_t n = 0; n < kids.size(); ++n) EXPECT_EQ((*ids)[n], kids[n].id);
}

TEST_F(EntryCreateTest, ASubEntryInACollectionClosedToTheCallerIsSkippedWithAProblem) {
  seed_children_defaults(engine());
  auto r = apply_as(ai_, {create(kParent, "c1")});
  ASSERT_TRUE(r) << r.error().text();
  // The c3 element is left out for this caller, so the second element in c2 moves up to place 1;
  // when a user creates the entry it has place 2, and with it another id.
  const std::vector<EntryRow> kids = children_of(kParent);
  ASSERT_EQ(kids.size(), 2u);
  // The skipped element does not use up a place.
  EXPECT_EQ(kids[1].id, derived_row_id_text(fmt::format("{}/default/1", kParent), v7_id_time_ms(kParent)));
  EXPECT_EQ(kids[1].order_key, "000001");
  ASSERT_EQ(r->problems.size(), 1u);
  // Compared as a whole: the problem names the parent, as the sub-entry does not exist, and
  // carries the index of the parent's command.
  EXPECT_EQ(r->problems[0],
            (WriteProblem{"defaultChildSkipped", "A default sub-entry in a collection closed to ai was not made.",
                          "The person can add it in the app.", std::string(kParent), 0u}));
}

TEST_F(EntryCreateTest, NoDefaultSubEntriesUnderAParentOrWhenSkipped) {
  seed_children_defaults(engine());
  // Two separate reasons in one batch: the first entry asks for no sub-entries, and the second
  // gets none because it lies under a parent itself. The count leaves out the children of e1, so
  // that n2 does not count as a sub-entry.
  apply_ok({create(kParent, "c1", R"(,"skipDefaultChildren":true)"), create("n2", "c1", R"(,"parentId":"e1")")});
  EXPECT_EQ(count("entry WHERE parent_id IS NOT NULL AND parent_id <> 'e1'"), 0);
}

TEST_F(EntryCreateTest, ASubEntryThatCannotBeMadeFailsTheCommand) {
  seed_children_defaults(engine());
  // Works out the id that place 0 will get and puts another entry there first, which forces the
  // collision.
  const std::string taken = derived_row_id_text(fmt::format("{}/default/0", kParent), v7_id_time_ms(kParent));
  seed_entry(entry_row(taken, "c2", "In the way"));
  EngineError e = apply_error({create(kParent, "c1")});
  // The sub-entry's own code and fix come through unchanged; only the message gets a sentence in
  // front that says where the failure arose.
  EXPECT_EQ(e.code, ErrorCode::AlreadyExists);
  EXPECT_EQ(e.message, fmt::format("A default sub-entry of this collection could not be made. An entry with id {} "
                                   "exists already.",
                                   taken));
  EXPECT_EQ(e.fix, "Make a new id (UUIDv7) for a new item, or use the update command.");
  // Unlike a default value that cannot be stored, this failure takes the new parent back too.
  EXPECT_EQ(entry(kParent), std::nullopt);
}

TEST_F(EntryCreateTest, UndoOfTheGroupTakesTheEntryAndAllItsDefaultsBack) {
  seed_children_defaults(engine());
  property_with_default("dText", "c1", "Note", PropertyKind::Text, R"("hello")", "b0");
  property_with_default("dTags", "c1", "Moods", PropertyKind::Tags, R"(["t1"])", "b1", true);
  property_with_default("dDoc", "c1", "Review", PropertyKind::Document, R"("# Notes")", "b2");
  const std::string before = content();
  auto outcome = apply_ok({create(kParent, "c1")});
  // Makes sure that sub-entries and a member really were written, since comparing the content
  // before and after would also succeed if no default had been made.
  ASSERT_EQ(count("entry WHERE parent_id IS NOT NULL"), 3);
  ASSERT_EQ(count("value_member"), 1);
  undo_ok(outcome.group);
  // The text would still list an entry that was only moved to the Trash, so equality means the
  // rows themselves are gone.
  EXPECT_EQ(content(), before);
}

}  // namespace
}  // namespace tw::core
