// setValue, addMember and removeMember through the write path: what each stores, its refusals
// with their exact texts (and that a refused batch leaves nothing), and undo by group.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/cases/value_cases_ops.h"
#include "core/tarnwick-core/write/row_writes.h"

namespace tw::core {
namespace {

using case_test::collection_row;
using case_test::entry_row;
using case_test::property_row;
using schema::ActorKind;

// Shared by setValue on a tags property and addMember with the wrong member kind, as both take the
// fix text from the property's kind.
constexpr std::string_view kMemberFix = "Use addMember / removeMember for tags, relation and media properties.";

// Seeds one world for every test: e1 in c1 is the entry being changed, and the other rows each
// stand for one obstacle, such as the Trash, another collection or a collection closed to the AI.
// The helpers read back what was stored as short texts that can be compared whole.
class ValueCasesTest : public case_test::CaseTest {
 protected:
  // The base SetUp has to run first, and the collections are seeded before the properties and
  // entries that name them.
  void SetUp() override {
    CaseTest::SetUp();
    seed_collection(collection_row("c1", "Books"));
    seed_collection(collection_row("c2", "Films"));
    CollectionRow closed = collection_row("c3", "Diary");
    // Closes the collection to AI callers; e4 lies in it, so relating e4 is refused for ai_.
    closed.ai = AiAccess::None;
    seed_collection(closed);

    // These properties all belong to c1, the collection of e1. pTags keeps the default
    // configuration and so holds one member, where pMulti holds several.
    add_property("pText", "Note", PropertyKind::Text);
    add_property("pNum", "Pages", PropertyKind::Number);
    add_property("pDate", "Read on", PropertyKind::Date);
    add_property("pWatch", "Time", PropertyKind::Stopwatch);
    add_property("pTags", "Genre", PropertyKind::Tags);
    add_property("pMulti", "Moods", PropertyKind::Tags, [](PropertyConfig& c) { c.multiple = true; });
    // pRel accepts entries of c1 alone, while pRelAny names no targets and accepts entries of any
    // collection; together they cover both sides of the target check.
    add_property("pRel", "Sequel", PropertyKind::Relation, [](PropertyConfig& c) { c.targets = {"c1"}; });
    add_property("pRelAny", "Seen with", PropertyKind::Relation);
    add_property("pMedia", "Cover", PropertyKind::Media);
    add_property("pFormula", "Score", PropertyKind::Formula);
    add_property("pDoc", "Review", PropertyKind::Document);
    // pGone is in e1's own collection, so the Trash is the one thing wrong with it. pFilm below is
    // live but belongs to c2.
    PropertyRow gone = property_row("pGone", "c1", "Old", PropertyKind::Text);
    gone.deleted_at = 1'700'000'000'500;
    seed_property(gone);
    seed_property(property_row("pFilm", "c2", "Director", PropertyKind::Text));

    seed_entry(entry_row("e1", "c1", "Dune"));
    seed_entry(entry_row("e2", "c2", "Alien"));
    // Trashed but in c1, a target collection of pRel, so that relating it tests the Trash rule
    // alone.
    EntryRow trashed = entry_row("e3", "c1", "Binned");
    trashed.deleted_at = 1'700'000'000'600;
    seed_entry(trashed);
    seed_entry(entry_row("e4", "c3", "Secret"));

    // No property offers any of these tags yet, so the first addMember of a tag also writes a
    // property_tag row.
    add_tag("t1", "Sci-fi");
    add_tag("t2", "Classic");
    add_tag("tOld", "Retired", 1'700'000'000'700);
    // The file is in the Trash from the start, so the test that adds it to pMedia shows that a
    // trashed file can still be held.
    seed([](Connection& c) {
      AttachmentRow file;
      file.id = "a1";
      file.path = "2024-01/a1.png";
      file.name = "cover.png";
      file.mime = "image/png";
      file.sha256 = std::string(64, '0');
      file.hlc = "0000000000001-0000-dev-1";
      file.deleted_at = 1'700'000'000'800;
      // Inside a lambda a failing ASSERT_TRUE leaves the lambda, not SetUp, so the seeding after
      // it would still run.
      ASSERT_TRUE(store_attachment_row(c, Side::Main, file));
    });
  }

  // F needs its own default because a template parameter cannot be deduced from a default
  // argument; the empty lambda captures nothing and so converts to the function pointer.
  template <class F = void (*)(PropertyConfig&)>
  void add_property(std::string id, std::string name, PropertyKind kind, F configure = [](PropertyConfig&) {}) {
    PropertyRow row = property_row(std::move(id), "c1", std::move(name), kind);
    // Runs before the row is stored, so the configuration is part of the seeded property.
    configure(row.config);
    seed_property(row);
  }
  void add_tag(std::string id, std::string name, std::optional<int64_t> deleted_at = std::nullopt) {
    seed([&](Connection& c) {
      TagRow tag;
      tag.id = id;
      tag.name = name;
      tag.hlc = "0000000000001-0000-dev-1";
      tag.deleted_at = deleted_at;
      ASSERT_TRUE(store_tag_row(c, tag, "{}"));
    });
  }

  // Gives nothing both when there is no row and when the read fails, but a failed read also fails
  // the test.
  std::optional<ValueRow> value(std::string_view entry_id, std::string_view property_id) {
    auto v = engine().read([&](Connection& c) { return read_value_row(c, entry_id, property_id); });
    // The streamed text is evaluated only when the check fails, so error() is not called on a good
    // result.
    EXPECT_TRUE(v) << v.error().text();
    return v ? *v : std::nullopt;
  }
  // The members of a property as "member@order_key", in order.
  std::string members(std::string_view entry_id, std::string_view property_id) {
    // group_concat over no rows gives NULL, hence the optional and the empty text for a property
    // without members. The inner ORDER BY puts the rows in order before they are joined.
    return one<std::optional<std::string>>(
               fmt::format("SELECT group_concat(member_id || '@' || order_key, ' ') FROM (SELECT * FROM value_member "
                           "WHERE entry_id = '{}' AND property_id = '{}' ORDER BY order_key)",
                           entry_id, property_id))
        .value_or("");
  }
  // Every row the value commands may write, without clocks and row times (undo stamps its own
  // time on the rows it puts back), as one text.
  std::string content() {
    // Four parts joined by '#': entries, values, members and offered tags. NULL joined with ||
    // makes the whole text NULL, so nullable columns and parts that may have no rows go through
    // ifnull; the entries need none because SetUp seeds some. Offered tags are included so that
    // undo has to take back an offer as well.
    return one<std::optional<std::string>>(
               "SELECT (SELECT group_concat(x, '|') FROM (SELECT id || ',' || title AS x FROM entry ORDER BY id)) || "
               "'#' || ifnull((SELECT group_concat(x, '|') FROM (SELECT entry_id || ',' || "
               "property_id || ',' || ifnull(text, '') || ',' || ifnull(num, '') || ',' || ifnull(json, '') AS x FROM "
               "value ORDER BY 1)), '') || '#' || ifnull((SELECT group_concat(x, '|') FROM (SELECT entry_id || ',' || "
               "property_id || ',' || kind || ',' || member_id || ',' || order_key AS x FROM value_member ORDER BY 1)), "
               "'') || '#' || ifnull((SELECT group_concat(x, '|') FROM (SELECT property_id || ',' || tag_id || ',' || "
               "order_key AS x FROM property_tag ORDER BY 1)), '')")
        .value_or("");
  }
  // Takes Command objects instead of JSON text, which lets a test send numbers that JSON cannot
  // write, such as NaN.
  Result<ApplyOutcome> apply_commands_of(std::vector<Command> batch) {
    return apply_commands(engine(), actor_, std::nullopt, std::move(batch));
  }

  // The AI caller is held to the collection's ai setting.
  Actor ai_ = Actor::make(ActorKind::Ai, "claude", "dev-1");
  // The importer may use trashed tags and leaves updated_at alone.
  Actor importer_ = Actor::make(ActorKind::Import, "importer", "dev-1");
};

// The value goes in as raw JSON, so it must be a whole object: "{}" gives "value":{} and sends an
// empty value.
std::string set_value(std::string_view entry, std::string_view property, std::string_view value) {
  return fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{}}})", entry, property, value);
}
// An empty order_key leaves the field out of the JSON, so add_member chooses the place itself.
std::string add_member_json(std::string_view entry, std::string_view property, std::string_view kind,
                            std::string_view member, std::string_view order_key = {}) {
  std::string key = order_key.empty() ? std::string() : fmt::format(R"(,"orderKey":"{}")", order_key);
  return fmt::format(R"({{"op":"addMember","entryId":"{}","propertyId":"{}","kind":"{}","memberId":"{}"{}}})", entry,
                     property, kind, member, key);
}
std::string remove_member(std::string_view entry, std::string_view property, std::string_view kind,
                          std::string_view member) {
  return fmt::format(R"({{"op":"removeMember","entryId":"{}","propertyId":"{}","kind":"{}","memberId":"{}"}})", entry,
                     property, kind, member);
}

// One batch of three values checks the stored form of each, then that the entry's row was put once
// and that each log line names the collection.
TEST_F(ValueCasesTest, SetValueStoresTheNormalisedValueAndTouchesTheEntryOnce) {
  constexpr int64_t k1530 = 1'718'811'000'000;  // 2024-06-19 15:30 UTC
  // The start of the same UTC day, 15 hours 30 minutes (55'800'000 ms) before k1530.
  constexpr int64_t kMidnight = 1'718'755'200'000;
  // The three commands share one batch and so one write time, which is what lets touch_entry skip
  // the second and third put.
  auto outcome = apply_ok({set_value("e1", "pText", R"({"text":"great"})"),
                           set_value("e1", "pDate", fmt::format(R"({{"dateStart":{},"allDay":true}})", k1530)),
                           set_value("e1", "pWatch", R"({"json":{"intervals":[{"start":0,"end":1000},{"start":5000,"end":7000}]}})")});
  auto text = value("e1", "pText");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text, "great");
  // A part that was not sent is stored as NULL.
  EXPECT_EQ(text->num, std::nullopt);
  auto date = value("e1", "pDate");
  ASSERT_TRUE(date);
  // An all-day date is cut back to midnight, so 15:30 is not what gets stored.
  EXPECT_EQ(date->date_start, kMidnight);
  EXPECT_EQ(date->all_day, true);
  auto watch = value("e1", "pWatch");
  ASSERT_TRUE(watch);
  // No num was sent; the total comes from the intervals: (1000 - 0) + (7000 - 5000) = 3000.
  EXPECT_EQ(watch->num, 3000);

  // Three value changes of one entry in one batch write its row once, with the write's time.
  int entry_puts = 0;
  // Each comparison adds 0 or 1, so the sum is the number of changes to the entry table.
  for (const RowChange& change : outcome.notice.rows) entry_puts += row_change_table(change) == RowTable::Entry;
  EXPECT_EQ(entry_puts, 1);
  EXPECT_GT(entry("e1")->updated_at, 1'700'000'000'000);
  // One log line per command, each carrying the collection that read_value_target set on the
  // writer.
  EXPECT_EQ(one<std::string>(fmt::format("SELECT group_concat(collection_id) FROM log WHERE group_id = '{}'",
                                         outcome.group)),
            "c1,c1,c1");
}

TEST_F(ValueCasesTest, SetValueReplacesTheWholeRowAndAnEmptyValueRemovesIt) {
  // Stores both num and json, so that the next command, which sends num alone, can show that the
  // old json is dropped and not merged.
  apply_ok({set_value("e1", "pWatch", R"({"num":5,"json":{"laps":2}})")});
  apply_ok({set_value("e1", "pWatch", R"({"num":10})")});
  auto watch = value("e1", "pWatch");
  ASSERT_TRUE(watch);
  EXPECT_EQ(watch->num, 10);
  EXPECT_EQ(watch->json, std::nullopt);

  // An empty value deletes the row instead of storing one made of NULLs.
  apply_ok({set_value("e1", "pWatch", "{}")});
  EXPECT_EQ(value("e1", "pWatch"), std::nullopt);
}

// Each refused command is sent after a good one, so a case checks the code, both texts, the index
// of the failing command and that the good command was rolled back too.
TEST_F(ValueCasesTest, RefusalsCarryTheirTextsAndLeaveNothing) {
  struct Case {
    std::string command;
    ErrorCode code;
    std::string message;
    std::string fix;
  };
  // Shared by the unknown time zone and by the end that comes before the start.
  const std::string date_fix = "Send dateEnd ≥ dateStart and an IANA time zone.";
  // Each case breaks one rule, with everything else in it valid: a1 does exist, for example, so
  // adding it to pTags fails on the member kind alone. The "{}" sent to pTags shows that an empty
  // value is refused, not taken as a removal, for a kind that holds no value row.
  const std::vector<Case> cases = {
      {set_value("e1", "pText", R"({"text":"a","num":1})"), ErrorCode::Invalid,
       R"(This value does not fit property "Note" (pText), a text property.)", R"(A text value uses only "text".)"},
      {set_value("e1", "pTags", "{}"), ErrorCode::Invalid,
       R"(This value does not fit property "Genre" (pTags), a tags property.)", std::string(kMemberFix)},
      {set_value("e1", "pFormula", R"({"num":1})"), ErrorCode::Invalid,
       R"(This value does not fit property "Score" (pFormula), a formula property.)",
       "Formula and children values are computed; they cannot be set."},
      {set_value("e1", "pDoc", R"({"text":"x"})"), ErrorCode::Invalid,
       R"(This value does not fit property "Review" (pDoc), a document property.)",
       "Use editDocument for Block document and Dashboard properties."},
      {set_value("e1", "pDate", R"({"dateEnd":5})"), ErrorCode::Invalid, "A date value needs dateStart.",
       "Send dateStart (UTC ms)."},
      {set_value("e1", "pDate", R"({"dateStart":1,"dateTz":"Mars/Base"})"), ErrorCode::Invalid,
       R"(Unknown time zone "Mars/Base"; use an IANA name such as "Europe/Vilnius".)", date_fix},
      {set_value("e1", "pDate", R"({"dateStart":100,"dateEnd":50})"), ErrorCode::Invalid, "The end is before the start",
       date_fix},
      {set_value("e1", "pWatch", R"({"num":-1})"), ErrorCode::Invalid,
       "A stopwatch total must be a positive number of ms.",
       R"(A stopwatch uses "num" (total ms) and "json" ({"intervals": [{"start", "end"}]}).)"},
      {set_value("nope", "pText", R"({"text":"a"})"), ErrorCode::NotFound, "No entry with id nope.",
       "Use an id from a list or search result; check the entry is not purged."},
      {set_value("e1", "nope", R"({"text":"a"})"), ErrorCode::NotFound, "No property with id nope.",
       "Use an id from a list or search result; check the property is not purged."},
      {set_value("e1", "pFilm", R"({"text":"a"})"), ErrorCode::Invalid,
       R"(Property "Director" (pFilm) belongs to another collection, not "Books".)",
       R"(Use a property of "Books" (list them with the collections query).)"},
      {set_value("e1", "pGone", R"({"text":"a"})"), ErrorCode::InTrash, R"(Property "Old" (pGone) is in the Trash.)",
       "Restore it first (restoreProperty)."},
      {add_member_json("e1", "pTags", "file", "a1"), ErrorCode::Invalid,
       "Property \"Genre\" is a tags property; it cannot hold a file member.", std::string(kMemberFix)},
      {add_member_json("e1", "pText", "tag", "t1"), ErrorCode::Invalid,
       "Property \"Note\" is a text property; it cannot hold a tag member.", R"(A text value uses only "text".)"},
      {add_member_json("e1", "pTags", "tag", "nope"), ErrorCode::NotFound, "No tag with id nope.",
       "Use an id from a list or search result; check the tag is not purged."},
      {add_member_json("e1", "pTags", "tag", "tOld"), ErrorCode::InTrash, "Tag \"Retired\" is in the Trash.",
       "Restore the tag first."},
      {add_member_json("e1", "pMedia", "file", "nope"), ErrorCode::NotFound, "No attachment with id nope.",
       "Use an id from a list or search result; check the attachment is not purged."},
      {add_member_json("e1", "pRel", "relation", "nope"), ErrorCode::NotFound, "No entry with id nope.",
       "Use an id from a list or search result; check the entry is not purged."},
      {add_member_json("e1", "pRel", "relation", "e2"), ErrorCode::Invalid,
       "Relation \"Sequel\" may point only to entries of its target collections.",
       "Pick an entry from one of the property's targets, or add that collection to its targets."},
      {remove_member("e1", "pGone", "tag", "t1"), ErrorCode::InTrash, R"(Property "Old" (pGone) is in the Trash.)",
       "Restore it first (restoreProperty)."},
  };
  // Taken once for the whole loop, since each refused batch must leave the content exactly as it
  // was.
  const std::string before = content();
  for (const Case& c : cases) {
    // A good first command shows that the whole batch is rolled back.
    EngineError e = apply_error({set_value("e1", "pText", R"({"text":"kept?"})"), c.command});
    // EXPECT lets the remaining cases run after a mismatch, and the streamed command tells which
    // case failed.
    EXPECT_EQ(e.code, c.code) << c.command;
    EXPECT_EQ(e.message, c.message) << c.command;
    EXPECT_EQ(e.fix, c.fix) << c.command;
    // The index counts from 0, so 1 is the refused command and not the good one before it.
    EXPECT_EQ(e.command_index, 1u) << c.command;
    EXPECT_EQ(content(), before) << c.command;
  }
}

// Three bad numbers on two properties, because both the number and the stopwatch kind take num and
// each must refuse them.
TEST_F(ValueCasesTest, ANumberThatIsNotFiniteIsRefused) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    for (std::string_view property : {"pNum", "pWatch"}) {
      // Filled in as a struct because the bad number has to reach the check without passing
      // through JSON.
      SetValue payload{"e1", std::string(property), {}};
      payload.value.num = bad;
      auto r = apply_commands_of({Command{payload}});
      ASSERT_FALSE(r) << property;
      EXPECT_EQ(r.error().code, ErrorCode::Invalid);
      EXPECT_EQ(r.error().message, "A number must be finite.");
      EXPECT_EQ(r.error().fix, "Send a real number.");
    }
  }
  // None of the six refused writes left a value row behind.
  EXPECT_EQ(count("value"), 0);
}

TEST_F(ValueCasesTest, ASecondTagReplacesTheFirstUnlessThePropertyTakesSeveral) {
  // t1 takes "a0". Adding t2 then deletes t1, but the new key is still counted from t1's, so t2
  // lands on "a1" and not on "a0".
  apply_ok({add_member_json("e1", "pTags", "tag", "t1"), add_member_json("e1", "pTags", "tag", "t2")});
  EXPECT_EQ(members("e1", "pTags"), "t2@a1");

  // With multiple set, the same two commands keep both tags, in the order they were added.
  apply_ok({add_member_json("e1", "pMulti", "tag", "t1"), add_member_json("e1", "pMulti", "tag", "t2")});
  EXPECT_EQ(members("e1", "pMulti"), "t1@a0 t2@a1");

  // Re-adding keeps the place; an order key sent places it.
  apply_ok({add_member_json("e1", "pMulti", "tag", "t1")});
  EXPECT_EQ(members("e1", "pMulti"), "t1@a0 t2@a1");
  // "b0" sorts after "a1", so t1 moves behind t2, and it still has one row.
  apply_ok({add_member_json("e1", "pMulti", "tag", "t1", "b0")});
  EXPECT_EQ(members("e1", "pMulti"), "t2@a1 t1@b0");
}

TEST_F(ValueCasesTest, ATagThePropertyDoesNotOfferIsOfferedAfterItsLastTag) {
  // Offers t2 at "a5" beforehand, so the test can tell a tag that is already offered from one that
  // is new to the property.
  seed([](Connection& c) { ASSERT_TRUE(store_property_tag_row(c, {"pMulti", "t2", "a5", "0000000000001-0000-dev-1"})); });
  // t1 is offered after the last key, at "a6". t2 is offered already and keeps "a5", even though
  // it is added second.
  apply_ok({add_member_json("e1", "pMulti", "tag", "t1"), add_member_json("e1", "pMulti", "tag", "t2")});
  EXPECT_EQ(one<std::string>("SELECT group_concat(tag_id || '@' || order_key, ' ') FROM "
                             "(SELECT * FROM property_tag WHERE property_id = 'pMulti' ORDER BY order_key)"),
            "t2@a5 t1@a6");
  // pTags offers nothing yet, so its first offered tag starts at "a0".
  apply_ok({add_member_json("e1", "pTags", "tag", "t1")});
  EXPECT_EQ(one<std::string>("SELECT order_key FROM property_tag WHERE property_id = 'pTags'"), "a0");
}

TEST_F(ValueCasesTest, WhatTheTrashDoesNotBar) {
  // A trashed tag for the importer; a trashed file or related entry for anyone.
  ASSERT_TRUE(apply_as(importer_, {add_member_json("e1", "pMulti", "tag", "tOld")}));
  // The file and e3 are both in the Trash. e2 is live but in another collection, which pRelAny
  // allows because it names no targets.
  apply_ok({add_member_json("e1", "pMedia", "file", "a1"), add_member_json("e1", "pRel", "relation", "e3"),
            add_member_json("e1", "pRelAny", "relation", "e2")});
  EXPECT_EQ(members("e1", "pMulti"), "tOld@a0");
  EXPECT_EQ(members("e1", "pMedia"), "a1@a0");
  EXPECT_EQ(members("e1", "pRel"), "e3@a0");
  EXPECT_EQ(members("e1", "pRelAny"), "e2@a0");
  // A relation is stored only on the entry that points.
  EXPECT_EQ(count("value_member WHERE entry_id <> 'e1'"), 0);
}

TEST_F(ValueCasesTest, AnAiMayNotRelateAnEntryItCannotSee) {
  // The allowed relation comes first, to show that the AI may use the command at all and to put a
  // member in place for the refusal to threaten.
  ASSERT_TRUE(apply_as(ai_, {add_member_json("e1", "pRelAny", "relation", "e2")}));
  auto r = apply_as(ai_, {add_member_json("e1", "pRelAny", "relation", "e4")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Refused);
  // pRelAny holds one member, so an accepted e4 would have pushed e2 out; e2 still being there
  // shows the refusal left the property as it was.
  EXPECT_EQ(members("e1", "pRelAny"), "e2@a0");
}

TEST_F(ValueCasesTest, RemovingAMemberThatIsNotThereOnlyTouchesTheEntry) {
  apply_ok({add_member_json("e1", "pMulti", "tag", "t1")});
  const std::string kept = members("e1", "pMulti");
  // The first command has already touched the entry, so the time is set back by hand; a later
  // value above 5 can then come from the removal alone.
  exec("UPDATE main.entry SET updated_at = 5 WHERE id = 'e1'");
  apply_ok({remove_member("e1", "pMulti", "tag", "t2")});
  EXPECT_EQ(members("e1", "pMulti"), kept);
  EXPECT_GT(entry("e1")->updated_at, 5);
  apply_ok({remove_member("e1", "pMulti", "tag", "t1")});
  EXPECT_EQ(members("e1", "pMulti"), "");
}

// The value is stored, yet updated_at stays at the seeded time because touch_entry returns early
// for this caller.
TEST_F(ValueCasesTest, TheImporterDoesNotTouchTheEntry) {
  ASSERT_TRUE(apply_as(importer_, {set_value("e1", "pText", R"({"text":"x"})")}));
  EXPECT_EQ(entry("e1")->updated_at, 1'700'000'000'000);
}

// Runs each command alone and undoes it by its group, comparing the content before and after. As
// each undo restores the seeded state, the commands do not depend on one another.
TEST_F(ValueCasesTest, UndoOfTheGroupTakesEachCommandBack) {
  seed([](Connection& c) {
    ValueData old;
    old.text = "old";
    // Gives the commands something to replace or remove: a text for pText, t1 in the single-member
    // pTags and t2 in pMulti.
    ASSERT_TRUE(store_value_row(c, value_row_from("e1", "pText", old, "0000000000001-0000-dev-1")));
    ASSERT_TRUE(store_value_member_row(c, {"e1", "pTags", MemberKind::Tag, "t1", "a0", "0000000000001-0000-dev-1"}));
    ASSERT_TRUE(store_value_member_row(c, {"e1", "pMulti", MemberKind::Tag, "t2", "a0", "0000000000001-0000-dev-1"}));
  });
  // Between them they replace, insert and delete a value row, and add, swap and remove a member.
  // Adding t2 to pTags writes the most: it offers t2, deletes t1 and puts t2, and undo has to
  // reverse all of it.
  const std::vector<std::string> commands = {
      set_value("e1", "pText", R"({"text":"new"})"),
      set_value("e1", "pNum", R"({"num":7})"),
      set_value("e1", "pText", "{}"),
      add_member_json("e1", "pTags", "tag", "t2"),
      add_member_json("e1", "pMulti", "tag", "t1"),
      remove_member("e1", "pMulti", "tag", "t2"),
  };
  for (const std::string& command : commands) {
    const std::string before = content();
    auto outcome = apply_ok({command});
    // Without this, a command that changed nothing would pass the undo check below without testing
    // it.
    ASSERT_NE(content(), before) << command;
    undo_ok(outcome.group);
    EXPECT_EQ(content(), before) << command;
  }
}

}  // namespace
}  // namespace tw::core
