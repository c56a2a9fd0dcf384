// The property commands through the whole write path: what they store, each refusal with its
// exact texts, the Trash rules, tag options, the importer's freedoms, and the undo of every
// command by the undo of its group.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/tarnwick-core/cases/case_test_support.h"

namespace tw::core {
namespace {

using case_test::collection_row;
using case_test::property_row;

// Folds the whole table into one string, so a test can compare before and after in one step. The
// inner ORDER BY makes equal rows give equal text.
constexpr std::string_view kProperties =
    "SELECT json_group_array(json_array(id, collection_id, name, kind, config_json, order_key, created_at, "
    "updated_at, deleted_at)) FROM (SELECT * FROM property ORDER BY id)";
// The same without updated_at: an undo gives a property back every column but that one, which
// keeps the undone command's time.
constexpr std::string_view kPropertiesWithoutTimes =
    "SELECT json_group_array(json_array(id, collection_id, name, kind, config_json, order_key, created_at, "
    "deleted_at)) FROM (SELECT * FROM property ORDER BY id)";
// Holds the column left out above, so the undo test can check the times on their own.
constexpr std::string_view kUpdateTimes =
    "SELECT json_group_array(json_array(id, updated_at)) FROM (SELECT * FROM property ORDER BY id)";
// Sorted by tag id, not by order key. The options' real order is in the third value: a with a1 and
// b with a0 means b comes first.
constexpr std::string_view kOptions =
    "SELECT json_group_array(json_array(property_id, tag_id, order_key)) "
    "FROM (SELECT * FROM property_tag ORDER BY property_id, tag_id)";

// Starts each test with a live collection c1, a collection c2 in the Trash, live tags a, b and c,
// and the tag t-trash in the Trash. The helpers store rows directly instead of through commands,
// so a test can begin from a state of its choice. They are public because the setup functions in
// the case tables call them through a plain reference to the fixture.
class PropertyCasesTest : public case_test::CaseTest {
 public:
  void SetUp() override {
    // The override replaces the base SetUp, so it has to be called by hand, and before the first
    // seed.
    CaseTest::SetUp();
    seed_collection(collection_row("c1", "Books"));
    // Serves both sides of the Trash rules: create and update are refused in c2, while delete,
    // restore and the importer are let in.
    auto trashed = collection_row("c2", "Old");
    trashed.deleted_at = 1'700'000'000'500;
    seed_collection(trashed);
    for (const char* id : {"a", "b", "c"}) tag(id);
    auto gone = tag_row("t-trash");
    gone.deleted_at = 1'700'000'000'500;
    // A failed ASSERT leaves only the lambda it stands in; the test is marked as failed but SetUp
    // goes on.
    seed([&](Connection& c) { ASSERT_TRUE(store_tag_row(c, gone, "{}")); });
  }
  static TagRow tag_row(std::string id) {
    TagRow t;
    t.id = id;
    t.name = "Tag " + id;
    t.hlc = "0000000000001-0000-dev-1";
    return t;
  }
  void tag(std::string id) {
    auto t = tag_row(std::move(id));
    seed([&](Connection& c) { ASSERT_TRUE(store_tag_row(c, t, "{}")); });
  }
  // The defaults give a live text property in c1 with key a0. Properties seeded without a key
  // share a0, so pass one where the order matters.
  void prop(std::string id, std::string name, PropertyKind kind = PropertyKind::Text, std::string order = "a0",
            std::optional<int64_t> deleted_at = std::nullopt, std::string collection = "c1") {
    auto row = property_row(std::move(id), std::move(collection), std::move(name), kind);
    row.order_key = std::move(order);
    row.deleted_at = deleted_at;
    seed_property(row);
  }
  void option(std::string property, std::string tag, std::string order) {
    PropertyTagRow r{std::move(property), std::move(tag), std::move(order), "0000000000001-0000-dev-1"};
    seed([&](Connection& c) { ASSERT_TRUE(store_property_tag_row(c, r)); });
  }
  // Column and id are pasted into the SQL as they are, so neither may hold a quote. The value is
  // read as a string.
  std::string col(std::string_view column, std::string_view id) {
    return one<std::string>(fmt::format("SELECT {} FROM property WHERE id = '{}'", column, id));
  }
  Actor importer() { return Actor::make(schema::ActorKind::Import, "import", "dev-1"); }
};

// Follows the order key through three creates: a5 is the highest stored key, so they get a6, a7
// and a8.
TEST_F(PropertyCasesTest, CreateStoresTheRowAfterTheLastKey) {
  // The max(order_key) query does not look at deleted_at, which keeps a restored property from
  // sharing a key with one made after it.
  prop("p0", "Old", PropertyKind::Text, "a5", 1'700'000'000'100);  // in the Trash, its key still counts
  auto out = apply_ok({R"({"op":"createProperty","id":"p1","collectionId":"c1","name":" Status ","kind":"text"})"});
  // Only the blank test trims, so the surrounding spaces are stored.
  EXPECT_EQ(col("name", "p1"), " Status ");
  // No config was sent; the default one is stored in its place.
  EXPECT_EQ(col("config_json", "p1"), "{\"version\":1}");
  EXPECT_EQ(col("order_key", "p1"), "a6");
  // Without times in the command both columns take the writer's one time, so they are equal to the
  // millisecond.
  EXPECT_EQ(one<int64_t>("SELECT created_at = updated_at AND deleted_at IS NULL FROM property WHERE id = 'p1'"), 1);
  EXPECT_EQ(one<std::string>("SELECT collection_id FROM log ORDER BY seq DESC LIMIT 1"), "c1");

  // Both creates go in one call, and p3 already sees the key p2 was given. "status" does not clash
  // with " Status " because of the blanks, and "a@b" passes because the @ is not in front.
  apply_ok({R"({"op":"createProperty","id":"p2","collectionId":"c1","name":"status","kind":"number"})",
            R"({"op":"createProperty","id":"p3","collectionId":"c1","name":"a@b","kind":"tags","tagOptions":["a","t-trash"]})"});
  EXPECT_EQ(col("order_key", "p2"), "a7");
  EXPECT_EQ(col("order_key", "p3"), "a8");
  // Option keys start at a0 for the new property, and the tag in the Trash is accepted.
  EXPECT_EQ(one<std::string>(kOptions), R"([["p3","a","a0"],["p3","t-trash","a1"]])");
}

TEST_F(PropertyCasesTest, FirstPropertyOfACollectionGetsA0) {
  // A key sent with the command is stored as it is. The key after zz is made longer rather than
  // raised: zz0 still sorts after zz.
  apply_ok({R"({"op":"createProperty","id":"p1","collectionId":"c1","name":"N","kind":"text","orderKey":"zz"})",
            R"({"op":"createProperty","id":"p2","collectionId":"c1","name":"M","kind":"text"})"});
  EXPECT_EQ(col("order_key", "p1"), "zz");
  EXPECT_EQ(col("order_key", "p2"), "zz0");
  // The query is limited to one collection, so the keys in c1 have no effect. With no rows max()
  // is NULL, and the first key is a0.
  seed_collection(collection_row("c3", "Empty"));
  apply_ok({R"({"op":"createProperty","id":"p4","collectionId":"c3","name":"N","kind":"text"})"});
  EXPECT_EQ(col("order_key", "p4"), "a0");
}

// One refusal: how to prepare the tables, the command to send, and the exact error expected.
struct PropertyRefusal {
  const char* name;
  // Runs after the tables are emptied and gets the fixture, so it can use the seeding helpers.
  std::function<void(PropertyCasesTest&)> setup;
  const char* command;
  ErrorCode code;
  const char* message;
  const char* fix;
};

// Runs each refusal from empty property tables and compares code, message and fix word for word. A
// changed text in the rules therefore has to be changed here as well.
TEST_F(PropertyCasesTest, RefusalsCarryTheirTexts) {
  const auto none = [](PropertyCasesTest&) {};
  // The stored name has blanks around it, so the duplicate case sends " STATUS " with the same
  // blanks; without them it would be a different name and pass.
  const auto status = [](PropertyCasesTest& t) { t.prop("p0", " Status "); };
  // Several cases pin the order of the rules. Range with time must name range, and multiple with
  // unit must name multiple, as the config table lists them. autoStart and scales are reported
  // under targetMs and step, the names their rows share. The tag options case on a text property
  // sends an empty list, showing that the presence of the field is refused, not its content.
  const PropertyRefusal cases[] = {
      {"times on a create", none,
       R"({"op":"createProperty","id":"p1","collectionId":"c1","name":"N","kind":"text","createdAt":5})",
       ErrorCode::NotAllowed, "createdAt, updatedAt, deletedAt and closedAt on a create are for the importer only.",
       "Leave them out; the engine sets the times."},
      {"id of a property in the Trash", [](PropertyCasesTest& t) { t.prop("p1", "X", PropertyKind::Text, "a0", 5); },
       R"({"op":"createProperty","id":"p1","collectionId":"c1","name":"N","kind":"text"})", ErrorCode::AlreadyExists,
       "A property with id p1 exists already.", "Make a new id (UUIDv7) for a new item, or use the update command."},
      {"unknown collection", none, R"({"op":"createProperty","id":"p1","collectionId":"c9","name":"N","kind":"text"})",
       ErrorCode::NotFound, "No collection with id c9.",
       "Use an id from a list or search result; check the collection is not purged."},
      {"collection in the Trash", none,
       R"({"op":"createProperty","id":"p1","collectionId":"c2","name":"N","kind":"text"})", ErrorCode::InTrash,
       "Collection \"Old\" (c2) is in the Trash.",
       "Restore the collection first (restoreCollection), or use another collection."},
      {"blank name", none, R"({"op":"createProperty","id":"p1","collectionId":"c1","name":" \t ","kind":"text"})",
       ErrorCode::Invalid, "A property needs a name.", "Send a non-empty name."},
      {"name starting with @", none,
       R"({"op":"createProperty","id":"p1","collectionId":"c1","name":"@status","kind":"text"})", ErrorCode::Invalid,
       "\"@status\" starts with @, which is kept for system fields.", "Pick a name that does not start with @."},
      {"duplicate name without case", status,
       R"({"op":"createProperty","id":"p1","collectionId":"c1","name":" STATUS ","kind":"text"})",
       ErrorCode::AlreadyExists, "The collection has a property called \" Status \" already (p0).",
       "Pick another name, or use the existing property."},
      {"config version 2", none,
       R"({"op":"createProperty","id":"p1","collectionId":"c1","name":"N","kind":"text","config":{"version":2}})",
       ErrorCode::Invalid, "The property config has version 2; only version 1 exists.", "Set \"version\": 1."},
      {"autoStart on a number", none,
       R"({"op":"createProperty","id":"p1","collectionId":"c1","name":"N","kind":"number","config":{"version":1,"autoStart":true}})",
       ErrorCode::Invalid, "\"targetMs\" does not apply to a number property.",
       "Remove \"targetMs\" from the config, or change the kind."},
      {"scales on a number", none,
       R"({"op":"createProperty","id":"p1","collectionId":"c1","name":"N","kind":"number","config":{"version":1,"scales":["x"]}})",
       ErrorCode::Invalid, "\"step\" does not apply to a number property.",
       "Remove \"step\" from the config, or change the kind."},
      {"range on text names range", none,
       R"({"op":"createProperty","id":"p1","collectionId":"c1","name":"N","kind":"text","config":{"version":1,"range":true,"time":"none"}})",
       ErrorCode::Invalid, "\"range\" does not apply to a text property.",
       "Remove \"range\" from the config, or change the kind."},
      {"multiple before unit", none,
       R"({"op":"createProperty","id":"p1","collectionId":"c1","name":"N","kind":"date","config":{"version":1,"unit":"kg","multiple":true}})",
       ErrorCode::Invalid, "\"multiple\" does not apply to a date property.",
       "Remove \"multiple\" from the config, or change the kind."},
      {"tag options on text", none,
       R"({"op":"createProperty","id":"p1","collectionId":"c1","name":"N","kind":"text","tagOptions":[]})",
       ErrorCode::Invalid, "tagOptions apply to tags properties only.", "Leave tagOptions out."},
      {"missing tag", none,
       R"({"op":"createProperty","id":"p1","collectionId":"c1","name":"N","kind":"tags","tagOptions":["a","t9"]})",
       ErrorCode::NotFound, "No tag with id t9.",
       "Use an id from a list or search result; check the tag is not purged."},
      {"update of an unknown property", none, R"({"op":"updateProperty","id":"p9","name":"N"})", ErrorCode::NotFound,
       "No property with id p9.", "Use an id from a list or search result; check the property is not purged."},
      {"rename to @", status, R"({"op":"updateProperty","id":"p0","name":"@x"})", ErrorCode::Invalid,
       "\"@x\" starts with @, which is kept for system fields.", "Pick a name that does not start with @."},
      {"rename onto another property",
       [](PropertyCasesTest& t) {
         // Both are live in c1. The check passes over p1, the one being renamed, and must report
         // p0.
         t.prop("p0", "Status");
         t.prop("p1", "Other");
       },
       R"({"op":"updateProperty","id":"p1","name":"status"})", ErrorCode::AlreadyExists,
       "The collection has a property called \"Status\" already (p0).",
       "Pick another name, or use the existing property."},
      {"kind change against the stored config",
       [](PropertyCasesTest& t) {
         // The time mode suits a date, so the stored row is valid. The command sends the kind
         // alone, and the stored config is then checked against text.
         auto row = property_row("p0", "c1", "When", PropertyKind::Date);
         row.config.time = TimeMode::Optional;
         t.seed_property(row);
       },
       R"({"op":"updateProperty","id":"p0","kind":"text"})", ErrorCode::Invalid,
       "\"time\" does not apply to a text property.", "Remove \"time\" from the config, or change the kind."},
      {"config against the stored kind", status,
       R"({"op":"updateProperty","id":"p0","config":{"version":1,"targets":["c1"]}})", ErrorCode::Invalid,
       "\"targets\" does not apply to a text property.", "Remove \"targets\" from the config, or change the kind."},
      {"tag options after a kind change away from tags",
       [](PropertyCasesTest& t) { t.prop("p0", "T", PropertyKind::Tags); },
       R"({"op":"updateProperty","id":"p0","kind":"text","tagOptions":["a"]})", ErrorCode::Invalid,
       "tagOptions apply to tags properties only.", "Leave tagOptions out."},
      {"update in a collection in the Trash",
       [](PropertyCasesTest& t) { t.prop("p0", "T", PropertyKind::Text, "a0", std::nullopt, "c2"); },
       R"({"op":"updateProperty","id":"p0","name":"U"})", ErrorCode::InTrash,
       "Collection \"Old\" (c2) is in the Trash.",
       "Restore the collection first (restoreCollection), or use another collection."},
      {"delete of an unknown property", none, R"({"op":"deleteProperty","id":"p9"})", ErrorCode::NotFound,
       "No property with id p9.", "Use an id from a list or search result; check the property is not purged."},
      {"restore of an unknown property", none, R"({"op":"restoreProperty","id":"p9"})", ErrorCode::NotFound,
       "No property with id p9.", "Use an id from a list or search result; check the property is not purged."},
  };
  for (const PropertyRefusal& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the last case left, so cases can reuse ids such as p0 and p1. The collections
    // and tags from SetUp stay.
    exec("DELETE FROM property_tag; DELETE FROM property;");
    c.setup(*this);
    // Taken after the setup, so it holds the seeded rows that the refusal must leave alone.
    const std::string before = one<std::string>(kProperties);
    const EngineError e = apply_error({c.command});
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.fix, c.fix);
    // Matters most for the missing tag: create_property has already applied the property row when
    // write_tag_options refuses, and that row must be gone again.
    EXPECT_EQ(one<std::string>(kProperties), before);
    // None of the setups adds an option, so the empty list is the state before as well.
    EXPECT_EQ(one<std::string>(kOptions), "[]");
  }
}

// Shows which names are free: the property's own in another case, and one held only by a property
// in the Trash.
TEST_F(PropertyCasesTest, NamesMayRepeatOwnOrTrashedNames) {
  prop("p0", "Status");
  prop("p1", "Done", PropertyKind::Text, "a1", 1'700'000'000'100);
  apply_ok({R"({"op":"updateProperty","id":"p0","name":"STATUS"})"});
  EXPECT_EQ(col("name", "p0"), "STATUS");
  // Only a property in the Trash has the name: accepted, and the restore then renames.
  apply_ok({R"({"op":"createProperty","id":"p2","collectionId":"c1","name":"done","kind":"text"})"});
  // Takes the first number, so the restore has to go past it.
  prop("p3", "Done 2");
  apply_ok({R"({"op":"restoreProperty","id":"p1"})"});
  // "Done" clashes with the live "done" and "Done 2" is taken, so 3 is the first free number. The
  // case of the restored name is kept.
  EXPECT_EQ(col("name", "p1"), "Done 3");
  EXPECT_EQ(one<int64_t>("SELECT deleted_at IS NULL FROM property WHERE id = 'p1'"), 1);
}

// Replaces options a and c by the list b, a, which covers a delete, an insert and a move in one
// command.
TEST_F(PropertyCasesTest, TagOptionsFollowTheList) {
  prop("p1", "T", PropertyKind::Tags);
  option("p1", "a", "a0");
  option("p1", "c", "a1");
  apply_ok({R"({"op":"updateProperty","id":"p1","tagOptions":["b","a"]})"});
  // c is deleted, b gets the first key a0, and a moves from a0 to a1.
  EXPECT_EQ(one<std::string>(kOptions), R"([["p1","a","a1"],["p1","b","a0"]])");
  // An empty list is not the same as no list: it clears the options, where a command without the
  // field would keep them.
  apply_ok({R"({"op":"updateProperty","id":"p1","tagOptions":[]})"});
  EXPECT_EQ(one<std::string>(kOptions), "[]");
}

// Sets the two kinds of Trash apart: p1 is a live property in a collection in the Trash, p2 a
// property in the Trash in a live collection.
TEST_F(PropertyCasesTest, TrashRulesOfTheFourCommands) {
  prop("p1", "Live", PropertyKind::Text, "a0", std::nullopt, "c2");
  prop("p2", "Gone", PropertyKind::Text, "a1", 1'700'000'000'100);
  // Delete and restore work in a collection in the Trash.
  apply_ok({R"({"op":"deleteProperty","id":"p1"})"});
  // Both columns are set from the writer's one time.
  EXPECT_EQ(one<int64_t>("SELECT deleted_at = updated_at FROM property WHERE id = 'p1'"), 1);
  apply_ok({R"({"op":"restoreProperty","id":"p1"})"});
  EXPECT_EQ(one<int64_t>("SELECT deleted_at IS NULL FROM property WHERE id = 'p1'"), 1);
  // Already in the asked state: nothing is written for it.
  const std::string gone = one<std::string>("SELECT json_array(updated_at, deleted_at, hlc) FROM property WHERE id = 'p2'");
  // The hlc is compared too, because a row written again would get a new one even if its other
  // columns stayed the same.
  const std::string live = one<std::string>("SELECT json_array(updated_at, deleted_at, hlc) FROM property WHERE id = 'p1'");
  // Of the three commands only the create writes a row; the delete and the restore find their
  // property where it should be and return success.
  auto out = apply_ok({R"({"op":"deleteProperty","id":"p2"})", R"({"op":"restoreProperty","id":"p1"})",
                       R"({"op":"createProperty","id":"p3","collectionId":"c1","name":"N","kind":"text"})"});
  EXPECT_EQ(one<std::string>("SELECT json_array(updated_at, deleted_at, hlc) FROM property WHERE id = 'p2'"), gone);
  EXPECT_EQ(one<std::string>("SELECT json_array(updated_at, deleted_at, hlc) FROM property WHERE id = 'p1'"), live);
  // An update of a property in the Trash keeps it there.
  apply_ok({R"({"op":"updateProperty","id":"p2","name":"Renamed"})"});
  EXPECT_EQ(col("name", "p2"), "Renamed");
  // update_property leaves deleted_at alone, so the time of the delete survives the rename.
  EXPECT_EQ(one<int64_t>("SELECT deleted_at FROM property WHERE id = 'p2'"), 1'700'000'000'100);
}

// Walks through the importer's freedoms: a collection in the Trash, its own times, an id used
// twice, and a row created as deleted.
TEST_F(PropertyCasesTest, TheImporterRecreatesAndBringsTimes) {
  // Only createdAt is sent, so updated_at falls back to it and both columns become 100.
  auto first = apply_as(importer(), {R"({"op":"createProperty","id":"p1","collectionId":"c2","name":"N","kind":"text","orderKey":"k5","createdAt":100})"});
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(one<std::string>("SELECT json_array(order_key, created_at, updated_at) FROM property WHERE id = 'p1'"),
            R"(["k5",100,100])");
  // The second create has neither order key nor createdAt, so k5 and 100 come from the stored row,
  // while name, kind and updated_at are replaced.
  auto second = apply_as(importer(), {R"({"op":"createProperty","id":"p1","collectionId":"c2","name":"M","kind":"number","updatedAt":300})"});
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(one<std::string>("SELECT json_array(name, kind, order_key, created_at, updated_at) FROM property WHERE id = 'p1'"),
            R"(["M","number","k5",100,300])");
  // Straight into the Trash, the name rules are skipped.
  auto trashed = apply_as(importer(), {R"({"op":"createProperty","id":"p2","collectionId":"c1","name":"@x","kind":"text","deletedAt":50})"});
  // The same "@x" would be refused for a live property.
  ASSERT_TRUE(trashed) << trashed.error().text();
  EXPECT_EQ(one<int64_t>("SELECT deleted_at FROM property WHERE id = 'p2'"), 50);
}

// Covers both ways to the access rule: create and update go through the collection checks for live
// collections, delete calls check_ai_access itself. The three must end in the same code.
TEST_F(PropertyCasesTest, AnAiCallerIsHeldToTheCollectionsChoice) {
  // Set directly in the table, so the test does not depend on a collection command.
  exec("UPDATE collection SET ai = 'none' WHERE id = 'c1'");
  prop("p1", "T");
  const Actor ai = Actor::make(schema::ActorKind::Ai, "claude", "dev-1");
  for (const char* command : {R"({"op":"createProperty","id":"p2","collectionId":"c1","name":"N","kind":"text"})",
                              R"({"op":"updateProperty","id":"p1","name":"U"})", R"({"op":"deleteProperty","id":"p1"})"}) {
    SCOPED_TRACE(command);
    const EngineError e = apply_error_as(ai, {command});
    EXPECT_EQ(e.code, ErrorCode::Refused);
  }
  // The one row is the seeded p1; the refused create left no p2.
  EXPECT_EQ(count("property"), 1);
}

// One command to undo, with the state it starts from.
struct PropertyCasesUndoCase {
  const char* name;
  std::function<void(PropertyCasesTest&)> setup;
  const char* command;
  // The command wrote nothing but a new time, so its undo has nothing to write.
  bool only_time = false;
};

// For each case it records the tables, runs the command, undoes its group and compares. updated_at
// is kept out of the main comparison and checked separately, since the undo leaves the command's
// time in place.
TEST_F(PropertyCasesTest, EachCommandIsUndoneByItsGroup) {
  // Seeds options a and c, so a command that sends b, a has to delete, add and move an option, and
  // its undo must reverse all three.
  const auto tags = [](PropertyCasesTest& t) {
    t.prop("p1", "Status", PropertyKind::Tags);
    t.option("p1", "a", "a0");
    t.option("p1", "c", "a1");
  };
  const PropertyCasesUndoCase cases[] = {
      {"create with options", [](PropertyCasesTest&) {},
       R"({"op":"createProperty","id":"p1","collectionId":"c1","name":"N","kind":"tags","tagOptions":["b","a"]})"},
      {"update of name, order and options", tags,
       R"({"op":"updateProperty","id":"p1","name":"New","orderKey":"b0","tagOptions":["b","a"]})"},
      {"update that changes nothing", tags, R"({"op":"updateProperty","id":"p1"})", true},
      {"delete", tags, R"({"op":"deleteProperty","id":"p1"})"},
      {"restore with a new name",
       [](PropertyCasesTest& t) {
         // The live "status" forces the restore to rename p1 to "Status 2". The undo then has two
         // things to bring back: the old name and the time in the Trash.
         t.prop("p1", "Status", PropertyKind::Text, "a0", 1'700'000'000'100);
         t.prop("p2", "status", PropertyKind::Text, "a1");
       },
       R"({"op":"restoreProperty","id":"p1"})"},
  };
  for (const PropertyCasesUndoCase& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM property_tag; DELETE FROM property;");
    c.setup(*this);
    // The state the undo must reach, taken after the setup and before the command.
    const std::string properties = one<std::string>(kPropertiesWithoutTimes), options = one<std::string>(kOptions);
    // Includes updated_at, so even a command that changes nothing but the time shows a difference.
    const std::string written = one<std::string>(kProperties);
    const ApplyOutcome out = apply_ok({c.command});
    // Proves that the command wrote something; otherwise an undo that does nothing would pass the
    // checks below.
    EXPECT_NE(one<std::string>(kProperties), written);
    if (c.only_time) {
      // With the time left out the tables must match the start, which confirms that only the time
      // moved.
      EXPECT_EQ(one<std::string>(kPropertiesWithoutTimes) + one<std::string>(kOptions), properties + options);
      // The undo logs its line and puts nothing back: the time stays.
      const std::string written_now = one<std::string>(kProperties);
      auto r = undo(out.group);
      ASSERT_TRUE(r) << r.error().text();
      // No rows in the notice means the undo put nothing back.
      EXPECT_TRUE(r->notice.rows.empty());
      EXPECT_EQ(one<std::string>(kProperties), written_now);
      // Leaves before the next check, which expects a change besides the time.
      continue;
    }
    // Properties and options are joined into one string, so a change in either table is enough.
    EXPECT_NE(one<std::string>(kPropertiesWithoutTimes) + one<std::string>(kOptions), properties + options);
    // A created property is gone after the undo; every other keeps the command's time.
    const std::string times = one<std::string>(kUpdateTimes);
    // The times were read after the command and before this undo, so the comparison below shows
    // that the undo did not touch them.
    undo_ok(out.group);
    EXPECT_EQ(one<std::string>(kPropertiesWithoutTimes), properties);
    EXPECT_EQ(one<std::string>(kOptions), options);
    // After undoing a create the table is empty, while the recorded times still list p1, so
    // comparing them would fail.
    if (count("property") > 0) {
      EXPECT_EQ(one<std::string>(kUpdateTimes), times);
    }
  }
}

}  // namespace
}  // namespace tw::core
