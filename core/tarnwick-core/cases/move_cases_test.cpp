// Moving entries to another collection and duplicating entries, through the write path: where
// each kind of stored data lands, what is left behind and reported, the refusals, and undo.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/storage/ids.h"

namespace tw::core {
namespace {

using case_test::collection_row;
using case_test::entry_row;
using case_test::property_row;
using schema::ActorKind;

// The fix text a "valueLeftBehind" notice must carry, compared word for word.
constexpr std::string_view kUndoFix = "Undo the change (undo with its group) to bring the value back.";
// The fix text expected when AI names a hidden collection as the target.
constexpr std::string_view kMoveCasesHiddenFix = "Leave it out. Only the person can unhide it, in the app.";

// Member and Doc are types of their own so that the variant Held can tell them apart; the type
// alone decides which table hold() writes to.
struct Member {
  MemberKind kind;
  std::string id;
};
struct Doc {
  std::string markdown;
};
using Held = std::variant<ValueData, Member, Doc>;

// Sets the number alone, so held_by prints "-" for the other two columns: 5 comes out as
// "-|5.0|-", with the ".0" because the column holds a real number.
ValueData move_cases_num(double n) {
  ValueData v;
  v.num = n;
  return v;
}
ValueData move_cases_text(std::string t) {
  ValueData v;
  v.text = std::move(t);
  return v;
}

// Seeds rows straight into the tables, without going through commands, so a test can set up states
// such as data on a property of another collection. Tests then run one command and compare the
// tables as text through held_by and dump.
class MoveCasesTest : public case_test::CaseTest {
 protected:
  // A set `deleted_at` puts the property in the Trash. Properties seeded without an order key
  // share "a0", so a test that depends on their order has to pass its own keys.
  void property(std::string id, std::string collection, std::string name, PropertyKind kind,
                std::optional<int64_t> deleted_at = std::nullopt, std::string order_key = "a0") {
    PropertyRow p = property_row(std::move(id), std::move(collection), std::move(name), kind);
    p.deleted_at = deleted_at;
    p.order_key = std::move(order_key);
    seed_property(p);
  }
  // Writes one row to value, value_member or document, by the type in `held`. It does not look at
  // which collection the property belongs to, and several tests rely on that.
  void hold(const std::string& entry, const std::string& prop, const Held& held) {
    // A failed ASSERT_TRUE in here leaves only the lambda: the test is marked as failed, but the
    // lines after hold() still run.
    seed([&](Connection& c) {
      if (const auto* v = std::get_if<ValueData>(&held)) {
        ValueRow row;
        row.entry_id = entry;
        row.property_id = prop;
        row.text = v->text;
        row.num = v->num;
        row.boolean = v->boolean;
        row.hlc = "0000000000001-0000-dev-1";
        ASSERT_TRUE(store_value_row(c, row));
      } else if (const auto* m = std::get_if<Member>(&held)) {
        ASSERT_TRUE(store_value_member_row(c, {entry, prop, m->kind, m->id, "a0", "0000000000001-0000-dev-1"}));
      } else {
        DocumentRow d{entry, prop, std::get<Doc>(held).markdown, "0000000000001-0000-dev-1", 1'700'000'000'000};
        ASSERT_TRUE(store_document_row(c, d, {}));
      }
    });
  }
  // Seeds the tag itself and no property option, so a test can watch a move add the option.
  void tag(std::string id, std::string name) {
    seed([&](Connection& c) {
      TagRow t;
      t.id = std::move(id);
      t.name = std::move(name);
      t.hlc = "0000000000001-0000-dev-1";
      ASSERT_TRUE(store_tag_row(c, t, "{}"));
    });
  }
  // What an entry holds, one line per row: "value prop text|num|bool", "member prop kind id",
  // "document prop markdown", in that order, each part sorted.
  std::string held_by(std::string_view entry) {
    // The leading 1, 2 or 3 keeps the three parts in order and is not printed. Each nullable
    // column needs its coalesce: in SQL a null operand makes the whole joined line null, and
    // group_concat skips nulls, so the row would vanish from the text. The outer coalesce turns
    // "no rows" into an empty string.
    return one<std::string>(fmt::format(
        "SELECT coalesce(group_concat(line, ';'), '') FROM ("
        "SELECT 1 AS t, 'value ' || property_id || ' ' || coalesce(text, '-') || '|' || coalesce(num, '-') || '|' "
        "|| coalesce(bool, '-') AS line FROM value WHERE entry_id = '{0}' "
        "UNION ALL SELECT 2, 'member ' || property_id || ' ' || kind || ' ' || member_id FROM value_member "
        "WHERE entry_id = '{0}' "
        "UNION ALL SELECT 3, 'document ' || property_id || ' ' || markdown FROM document WHERE entry_id = '{0}' "
        "ORDER BY 1, 2)",
        entry));
  }
  // Every row of the tables these commands write, as text, for before-and-after comparisons.
  // Without `with_times` entries leave out updatedAt: an undo puts an entry back with its own time.
  std::string dump(bool with_times = true) {
    // Each line starts with its table's name and the lines are sorted, so the order in which rows
    // were written does not matter. Columns that are not selected, such as an entry's icon or hlc,
    // take no part in a comparison. The single {} sits inside the entry line and takes either the
    // updated_at piece or nothing.
    return one<std::string>(fmt::format(
        "SELECT coalesce(group_concat(line, ';'), '') FROM ("
        "SELECT 'entry ' || id || ' ' || collection_id || ' ' || coalesce(parent_id, '-') || ' ' || title || ' ' "
        "|| coalesce(order_key, '-') || ' ' {}|| coalesce(deleted_at, '-') AS line FROM entry "
        "UNION ALL SELECT 'value ' || entry_id || ' ' || property_id || ' ' || coalesce(text, '-') || ' ' "
        "|| coalesce(num, '-') FROM value "
        "UNION ALL SELECT 'member ' || entry_id || ' ' || property_id || ' ' || kind || ' ' || member_id || ' ' "
        "|| order_key FROM value_member "
        "UNION ALL SELECT 'document ' || entry_id || ' ' || property_id || ' ' || markdown FROM document "
        "UNION ALL SELECT 'option ' || property_id || ' ' || tag_id || ' ' || order_key FROM property_tag "
        "ORDER BY 1)",
        with_times ? "|| updated_at || ' ' " : ""));
  }
  // Picks by code, so problems of another kind do not disturb the counts the tests make.
  std::vector<WriteProblem> left_behind(const ApplyOutcome& outcome) {
    std::vector<WriteProblem> out;
    for (const WriteProblem& p : outcome.problems) {
      if (p.code == "valueLeftBehind") out.push_back(p);
    }
    return out;
  }
};

// Where one stored item of an entry lands when the entry moves: the item sits on source
// property "p" of collection "src"; the target "dst" has the properties listed; `map_to` names
// a target property in the command's map. `lands` is the entry's data afterwards (held_by form)
// or empty when the item is left behind.
struct CarryCase {
  // Shown by SCOPED_TRACE when a check in the shared loop fails.
  std::string name;
  PropertyKind source_kind;
  std::string source_name;
  Held held;
  // Ids are written without the case's suffix, which the loop adds. The order of the list is the
  // order of the properties in the target collection.
  struct Target {
    std::string id;
    std::string name;
    PropertyKind kind;
    bool in_trash = false;
  };
  std::vector<Target> targets;
  // Empty means the command carries no propertyMap at all and matching goes by name. The id need
  // not be among `targets`: "nowhere" is there to miss.
  std::optional<std::string> map_to;
  // Written with the unsuffixed target id, as in "value t -|5.0|-".
  std::string lands;
  // Puts property "p" in a third collection, so the source collection does not know the property
  // its entry has data on.
  bool source_property_missing = false;
};

// Runs each case in the same database, with its own two collections, entry and properties, and
// checks two things together: where the item landed and whether a notice was given. An item must
// do exactly one of the two, land or be reported.
TEST_F(MoveCasesTest, EachKindOfDataLandsOnItsMatchingPropertyOrIsLeftBehind) {
  using K = PropertyKind;
  // Several mapped cases also offer a "Km" number property that would match by name; their result
  // shows that the map wins and that a failed map entry does not fall back to names. Through the
  // map a value may change kind: number 5 on a text property becomes the text "5", and the text
  // "1,5" on a number property becomes 1.5, while "fast" is left behind. Members and documents are
  // not turned into values: a relation mapped to tags stays behind, but a document may go to a
  // grid.
  const std::vector<CarryCase> cases = {
      {"same kind, name in another case",
       K::Number,
       "Km",
       move_cases_num(5),
       {{"t", "km", K::Number}},
       {},
       "value t -|5.0|-"},
      {"same name, other kind", K::Number, "Km", move_cases_num(5), {{"t", "Km", K::Text}}, {}, ""},
      {"first match in order wins",
       K::Number,
       "Km",
       move_cases_num(5),
       {{"t1", "KM", K::Number}, {"t2", "km", K::Number}},
       {},
       "value t1 -|5.0|-"},
      {"map converts to the target's kind",
       K::Number,
       "Km",
       move_cases_num(5),
       {{"km", "Km", K::Number}, {"d", "Distance", K::Text}},
       "d",
       "value d 5|-|-"},
      {"map to a target property in the Trash",
       K::Number,
       "Km",
       move_cases_num(5),
       {{"km", "Km", K::Number}, {"d", "Distance", K::Number, true}},
       "d",
       ""},
      {"map to a property of no collection",
       K::Number,
       "Km",
       move_cases_num(5),
       {{"km", "Km", K::Number}},
       "nowhere",
       ""},
      {"text read as a number through the map",
       K::Text,
       "Pace",
       move_cases_text("1,5"),
       {{"n", "Speed", K::Number}},
       "n",
       "value n -|1.5|-"},
      {"text that is no number", K::Text, "Pace", move_cases_text("fast"), {{"n", "Speed", K::Number}}, "n", ""},
      {"value to a formula property", K::Number, "Km", move_cases_num(5), {{"f", "Km", K::Formula}}, "f", ""},
      {"tag to tags",
       K::Tags,
       "Labels",
       Member{MemberKind::Tag, "tag-1"},
       {{"l", "labels", K::Tags}},
       {},
       "member l tag tag-1"},
      {"relation to relation",
       K::Relation,
       "Link",
       Member{MemberKind::Relation, "other"},
       {{"r", "Link", K::Relation}},
       {},
       "member r relation other"},
      {"relation mapped to tags",
       K::Relation,
       "Link",
       Member{MemberKind::Relation, "other"},
       {{"l", "Labels", K::Tags}},
       "l",
       ""},
      {"file to media",
       K::Media,
       "Files",
       Member{MemberKind::File, "att-1"},
       {{"m", "Files", K::Media}},
       {},
       "member m file att-1"},
      {"file mapped to relation",
       K::Media,
       "Files",
       Member{MemberKind::File, "att-1"},
       {{"r", "Link", K::Relation}},
       "r",
       ""},
      {"document to grid", K::Document, "Body", Doc{"# Notes"}, {{"g", "Sheet", K::Grid}}, "g", "document g # Notes"},
      {"document to document by name",
       K::Document,
       "Body",
       Doc{"# Notes"},
       {{"b", "body", K::Document}},
       {},
       "document b # Notes"},
      {"document mapped to text", K::Document, "Body", Doc{"# Notes"}, {{"t", "Body", K::Text}}, "t", ""},
      {"data of a property the source collection lacks",
       K::Number,
       "Km",
       move_cases_num(5),
       {{"t", "Km", K::Number}},
       {},
       "",
       true},
  };
  // The tag a member names exists: a tag option points at it.
  tag("tag-1", "Urgent");
  int n = 0;
  for (const CarryCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's index keeps ids apart: case 0 uses src0, dst0, e0 and p0, and a target "t"
    // becomes t0.
    const std::string s = fmt::format("{}", n++);
    const std::string src = "src" + s, dst = "dst" + s, e = "e" + s, p = "p" + s;
    seed_collection(collection_row(src, "Trips"));
    seed_collection(collection_row(dst, "Archive"));
    // A property of another collection than the entry's: the data outlived its property's move.
    if (c.source_property_missing) seed_collection(collection_row("elsewhere" + s, "Elsewhere"));
    property(p, c.source_property_missing ? "elsewhere" + s : src, c.source_name, c.source_kind);
    // Each target gets a key after the one before it, which makes list order the property order.
    // The case with "KM" and "km" needs this, since the first of the two has to win.
    std::string key = "a0";
    for (const auto& t : c.targets) {
      property(t.id + s, dst, t.name, t.kind, t.in_trash ? std::optional<int64_t>(1) : std::nullopt, key);
      key = order_key_after(key);
    }
    seed_entry(entry_row(e, src, "Ride"));
    hold(e, p, c.held);
    // For case 3 this gives ,"propertyMap":{"p3":"d3"}, comma included, so it can be pasted after
    // collectionId. The doubled braces are fmt's way to print a single one.
    const std::string map =
        c.map_to ? fmt::format(R"(,"propertyMap":{{"{}":"{}{}"}})", p, *c.map_to, s) : std::string();
    const ApplyOutcome out = apply_ok({fmt::format(
        R"({{"op":"moveToCollection","ids":["{}"],"collectionId":"{}"{}}})", e, dst, map)});

    EXPECT_EQ(entry(e)->collection_id, dst);
    std::string expected = c.lands;
    // Target ids carry the case's suffix.
    if (!expected.empty()) {
      // Finds the second space, which ends the property id, and puts the suffix before it: in case
      // 0 "value t -|5.0|-" becomes "value t0 -|5.0|-". Tag, entry and file ids further on are
      // left alone, as those have no suffix.
      const size_t space = expected.find(' ', expected.find(' ') + 1);
      expected.insert(space, s);
    }
    // For an item left behind this expects an empty text: the row does not stay on the entry under
    // its old property.
    EXPECT_EQ(held_by(e), expected);
    const auto problems = left_behind(out);
    if (c.lands.empty()) {
      // Has to be an ASSERT, because the next check reads problems[0].
      ASSERT_EQ(problems.size(), 1u);
      EXPECT_EQ(problems[0].message,
                fmt::format("1 value(s) of entry {} had no matching property in \"Archive\" and were left behind.", e));
    } else {
      EXPECT_TRUE(problems.empty());
    }
  }
}

// Entry e1 holds four items and only its number finds a target, km to km2. The text, the document
// and the value on "gone" make the 3 in the single notice. Entry e2 loses nothing, so it gets no
// notice.
TEST_F(MoveCasesTest, OneNoticePerEntryCountsEverythingLeftBehind) {
  seed_collection(collection_row("src", "Trips"));
  seed_collection(collection_row("dst", "Archive"));
  property("km", "src", "Km", PropertyKind::Number);
  property("note", "src", "Note", PropertyKind::Text);
  property("body", "src", "Body", PropertyKind::Document);
  property("km2", "dst", "km", PropertyKind::Number);
  seed_entry(entry_row("e1", "src", "Ride"));
  seed_entry(entry_row("e2", "src", "Walk"));
  // Already in the target collection, and placed between the other two in the command, so the test
  // also shows that skipping it does not stop the move of e2.
  seed_entry(entry_row("e3", "dst", "Already there"));
  seed_collection(collection_row("old", "Old"));
  property("gone", "old", "Gone", PropertyKind::Text);
  hold("e1", "note", move_cases_text("windy"));
  hold("e1", "km", move_cases_num(12));
  hold("e1", "body", Doc{"long"});
  hold("e2", "km", move_cases_num(3));
  // Left behind from an earlier stay: a value on a property the source does not have.
  hold("e1", "gone", move_cases_text("old"));

  // The whole row is kept for comparison, so a changed time or stamp on the skipped entry would
  // show up too.
  const auto e3_before = entry("e3");
  const ApplyOutcome out = apply_ok({R"({"op":"moveToCollection","ids":["e1","e3","e2"],"collectionId":"dst"})"});

  // Checked on the full list, not through left_behind(), so that a problem of another kind would
  // fail the test as well.
  ASSERT_EQ(out.problems.size(), 1u);
  const WriteProblem& p = out.problems[0];
  EXPECT_EQ(p.code, "valueLeftBehind");
  EXPECT_EQ(p.message, "3 value(s) of entry e1 had no matching property in \"Archive\" and were left behind.");
  EXPECT_EQ(p.fix, kUndoFix);
  EXPECT_EQ(p.entry_id, "e1");
  EXPECT_EQ(p.command_index, 0u);
  EXPECT_EQ(held_by("e1"), "value km2 -|12.0|-");
  EXPECT_EQ(held_by("e2"), "value km2 -|3.0|-");
  EXPECT_EQ(entry("e3"), e3_before);  // skipped without a row
  EXPECT_EQ(entry("e1")->collection_id, "dst");
  EXPECT_EQ(entry("e2")->collection_id, "dst");
}

TEST_F(MoveCasesTest, TwoValuesBoundForOneTargetPropertyKeepTheFirstAndReportTheSecond) {
  // Source properties "Km" (live) and "km" (in the Trash) both match the target's "km"; the
  // second value must not silently overwrite the first.
  seed_collection(collection_row("src", "Trips"));
  seed_collection(collection_row("dst", "Archive"));
  property("a", "src", "Km", PropertyKind::Number);
  // The last argument is `deleted_at`, which puts this property in the Trash. Its data still takes
  // part in the move.
  property("b", "src", "km", PropertyKind::Number, 1);
  property("t", "dst", "km", PropertyKind::Number);
  seed_entry(entry_row("e", "src", "Ride"));
  hold("e", "a", move_cases_num(1));
  hold("e", "b", move_cases_num(2));

  const ApplyOutcome out = apply_ok({R"({"op":"moveToCollection","ids":["e"],"collectionId":"dst"})"});

  // One row and one notice account for both values: the second is neither written over the first
  // nor dropped in silence.
  EXPECT_EQ(count("value WHERE entry_id = 'e'"), 1);
  const auto problems = left_behind(out);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].message, "1 value(s) of entry e had no matching property in \"Archive\" and were left behind.");
}

// The target property starts with red at a3 and old at b1. Red is an option already and keeps its
// key; blue is not, so it is added after the last key, b1, and gets b2.
TEST_F(MoveCasesTest, TagMovedToAPropertyWithoutItBecomesItsLastOption) {
  seed_collection(collection_row("src", "Trips"));
  seed_collection(collection_row("dst", "Archive"));
  property("l1", "src", "Labels", PropertyKind::Tags);
  property("l2", "dst", "Labels", PropertyKind::Tags);
  tag("red", "Red");
  tag("blue", "Blue");
  tag("old", "Old");
  // The fields are property, tag, order key and stamp. The gap between a3 and b1 shows that the
  // new key follows the highest one and does not depend on how many options there are.
  seed([&](Connection& c) {
    ASSERT_TRUE(store_property_tag_row(c, {"l2", "red", "a3", "0000000000001-0000-dev-1"}));
    // The entry does not hold this tag; it is here only to own the last key.
    ASSERT_TRUE(store_property_tag_row(c, {"l2", "old", "b1", "0000000000001-0000-dev-1"}));
  });
  seed_entry(entry_row("e", "src", "Ride"));
  hold("e", "l1", Member{MemberKind::Tag, "red"});
  hold("e", "l1", Member{MemberKind::Tag, "blue"});

  apply_ok({R"({"op":"moveToCollection","ids":["e"],"collectionId":"dst"})"});

  // The inner SELECT sorts by order_key, so the text shows the options in the order they have on
  // the property.
  EXPECT_EQ(one<std::string>("SELECT group_concat(tag_id || ' ' || order_key, ', ') FROM "
                             "(SELECT * FROM property_tag WHERE property_id = 'l2' ORDER BY order_key)"),
            "red a3, old b1, blue b2");
  EXPECT_EQ(held_by("e"), "member l2 tag blue;member l2 tag red");
}

// A move takes the listed entries and no others, and leaves parent_id alone, so a parent and its
// sub-entry may end up in different collections, in either direction.
TEST_F(MoveCasesTest, SubEntriesStayInTheirCollectionAndAMovedSubEntryKeepsItsParent) {
  seed_collection(collection_row("src", "Trips"));
  seed_collection(collection_row("dst", "Archive"));
  seed_entry(entry_row("top", "src", "Trip"));
  seed_entry(entry_row("child", "src", "Day 1", "top"));
  seed_entry(entry_row("other", "src", "Day 2", "top"));

  // "child" is left out of the list on purpose: its parent moves and it must stay.
  apply_ok({R"({"op":"moveToCollection","ids":["top","other"],"collectionId":"dst"})"});

  EXPECT_EQ(entry("child")->collection_id, "src");
  EXPECT_EQ(entry("child")->parent_id, "top");
  EXPECT_EQ(entry("other")->collection_id, "dst");
  EXPECT_EQ(entry("other")->parent_id, "top");
}

// An empty list is accepted and not refused: no rows in the notice and no change in the tables,
// yet one log row for the group.
TEST_F(MoveCasesTest, AnEmptyListChangesNothing) {
  seed_collection(collection_row("dst", "Archive"));
  const std::string before = dump();
  const ApplyOutcome out = apply_ok({R"({"op":"moveToCollection","ids":[],"collectionId":"dst"})"});
  EXPECT_TRUE(out.notice.rows.empty());
  EXPECT_EQ(count(fmt::format("log WHERE group_id = '{}'", out.group)), 1) << "the command is logged all the same";
  EXPECT_EQ(dump(), before);
}

// One refused command: who sends it, and the code, message and fix that must come back.
struct MoveCasesRefusalCase {
  std::string name;
  Actor actor;
  std::string command;
  ErrorCode code;
  std::string message;
  std::string fix;
};

// The seeded rows each serve a refusal: "bin" is a trashed collection, "hid" a hidden one, "gone"
// a trashed entry, and "plan" an entry with a hidden sub-entry. Entry "e" and collection "dst" are
// plain, so a command using them fails for its other argument.
TEST_F(MoveCasesTest, Refusals) {
  const Actor user = Actor::user("dev-1");
  const Actor ai = Actor::make(ActorKind::Ai, "claude", "dev-1");
  seed_collection(collection_row("src", "Trips"));
  seed_collection(collection_row("dst", "Archive"));
  CollectionRow binned = collection_row("bin", "Old");
  binned.deleted_at = 5;
  seed_collection(binned);
  CollectionRow hidden = collection_row("hid", "Secret");
  hidden.hidden = true;
  seed_collection(hidden);
  seed_entry(entry_row("e", "src", "Ride"));
  EntryRow trashed = entry_row("gone", "src", "Lost");
  trashed.deleted_at = 5;
  seed_entry(trashed);
  seed_entry(entry_row("plan", "src", "Plan"));
  EntryRow hidden_child = entry_row("private", "src", "Diary", "plan");
  // A copy takes sub-entries along, so this hidden child is enough to have AI refused on "plan",
  // although "plan" itself is readable.
  hidden_child.hidden = true;
  seed_entry(hidden_child);

  // In the "entry missing" case the good id "e" comes before the bad one. As the tables must not
  // change, this shows that one bad id stops the whole command, with no entry moved ahead of the
  // error.
  const std::vector<MoveCasesRefusalCase> cases = {
      {"target missing", user, R"({"op":"moveToCollection","ids":["e"],"collectionId":"none"})", ErrorCode::NotFound,
       "No collection with id none.", "Use an id from a list or search result; check the collection is not purged."},
      {"target in the Trash", user, R"({"op":"moveToCollection","ids":["e"],"collectionId":"bin"})", ErrorCode::InTrash,
       "Collection \"Old\" (bin) is in the Trash.",
       "Restore the collection first (restoreCollection), or use another collection."},
      {"target hidden from AI", ai, R"({"op":"moveToCollection","ids":["e"],"collectionId":"hid"})", ErrorCode::Refused,
       "Collection \"Secret\" (hid) is Hidden, so AI and outside tools cannot read or change it.",
       std::string(kMoveCasesHiddenFix)},
      {"entry missing", user, R"({"op":"moveToCollection","ids":["e","nope"],"collectionId":"dst"})",
       ErrorCode::NotFound, "No entry with id nope.",
       "Use an id from a list or search result; check the entry is not purged."},
      {"entry in the Trash", user, R"({"op":"moveToCollection","ids":["gone"],"collectionId":"dst"})",
       ErrorCode::InTrash, "Entry \"Lost\" (gone) is in the Trash.", "Restore it first (restoreEntry)."},
      {"copy id taken", user, R"({"op":"duplicateEntry","id":"e","newId":"plan"})", ErrorCode::RuleBroken,
       "Entry plan already exists, so it cannot be the copy's id.", "Send a new UUIDv7 as newId."},
      {"copy id of an entry in the Trash", user, R"({"op":"duplicateEntry","id":"e","newId":"gone"})",
       ErrorCode::RuleBroken, "Entry gone already exists, so it cannot be the copy's id.",
       "Send a new UUIDv7 as newId."},
      {"copy of an entry in the Trash", user, R"({"op":"duplicateEntry","id":"gone","newId":"new"})",
       ErrorCode::InTrash, "Entry \"Lost\" (gone) is in the Trash.", "Restore it first (restoreEntry)."},
      {"copy of a missing entry", user, R"({"op":"duplicateEntry","id":"nope","newId":"new"})", ErrorCode::NotFound,
       "No entry with id nope.", "Use an id from a list or search result; check the entry is not purged."},
      {"AI copy reaching a hidden sub-entry", ai, R"({"op":"duplicateEntry","id":"plan","newId":"new"})",
       ErrorCode::Refused,
       "Duplicating entry plan also reaches entries you cannot read. Entry private in \"Trips\" is Hidden, so AI "
       "and outside tools cannot read or change it.",
       "Leave this to the person in the app, or change only entries you can read."},
  };
  // Taken once for the whole loop, since no refused command may change anything; each case
  // therefore also starts from the same rows.
  const std::string before = dump();
  for (const MoveCasesRefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const EngineError e = apply_error_as(c.actor, {c.command});
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.fix, c.fix);
    // Each case sends a single command, so the index of the failing one is 0.
    EXPECT_EQ(e.command_index, 0u);
    EXPECT_EQ(dump(), before);
  }
}

// The counterpart of the "target in the Trash" refusal: the same kind of command that stops a user
// passes when the actor is the importer.
TEST_F(MoveCasesTest, TheImporterMovesIntoACollectionInTheTrash) {
  seed_collection(collection_row("src", "Trips"));
  CollectionRow binned = collection_row("bin", "Old");
  binned.deleted_at = 5;
  seed_collection(binned);
  seed_entry(entry_row("e", "src", "Ride"));
  ASSERT_TRUE(apply_as(Actor::make(ActorKind::Import, "importer", "dev-1"),
                       {R"({"op":"moveToCollection","ids":["e"],"collectionId":"bin"})"}, "import"));
  EXPECT_EQ(entry("e")->collection_id, "bin");
}

// The order of steps matters. The AI first moves "f" while the table is absent, then the table is
// created, and only then is its move of "e" refused. Two entries are needed because "f" has
// already left the source collection.
TEST_F(MoveCasesTest, OnlyThePersonAndTheImporterMoveWhereSyncPlacesCannotBeChecked) {
  seed_collection(collection_row("src", "Trips"));
  seed_collection(collection_row("dst", "Archive"));
  seed_entry(entry_row("e", "src", "Ride"));
  seed_entry(entry_row("f", "src", "Walk"));
  // Without sync state there are no places to compare: the AI's move passes.
  ASSERT_TRUE(apply_as(Actor::make(ActorKind::Ai, "claude", "dev-1"),
                       {R"({"op":"moveToCollection","ids":["f"],"collectionId":"dst"})"}));
  // place_change_for_move only counts a table of this name in the main database, so an empty table
  // with a made-up column is enough to bring on the refusal.
  exec("CREATE TABLE main.sync_state (k TEXT)");
  const EngineError e = apply_error_as(Actor::make(ActorKind::Ai, "claude", "dev-1"),
                                       {R"({"op":"moveToCollection","ids":["e"],"collectionId":"dst"})"});
  EXPECT_EQ(e.code, ErrorCode::Refused);
  EXPECT_EQ(e.message,
            "This program cannot tell where entry e lives for sync, so only the person moves it to another collection.");
  EXPECT_EQ(e.fix, "Move it in the app, or leave it where it is.");
  // The refusal must come before any write, so the entry is still in its old collection.
  EXPECT_EQ(entry("e")->collection_id, "src");
  // The very command that was just refused goes through here, so it was the actor that made the
  // difference and not the entry or the target.
  apply_ok({R"({"op":"moveToCollection","ids":["e"],"collectionId":"dst"})"});
  EXPECT_EQ(entry("e")->collection_id, "dst");
}

// Sets up a small tree: parent holds plan, and plan holds s1 (with s1a below it), s3 and the
// trashed s2 (with s2a below it). That is seven entries, of which a copy of plan should take four:
// plan, s1, s1a and s3.
class DuplicateTest : public MoveCasesTest {
 protected:
  void SetUp() override {
    // The base fixture goes first, because the seeding below needs what it prepares.
    MoveCasesTest::SetUp();
    seed_collection(collection_row("c", "Projects"));
    property("status", "c", "Status", PropertyKind::Text);
    property("link", "c", "Link", PropertyKind::Relation);
    property("body", "c", "Body", PropertyKind::Document);
    seed_entry(entry_row("parent", "c", "Area"));
    // Given a parent, a key and an icon of its own, so that the test can tell copied fields from
    // default ones.
    EntryRow plan = entry_row("plan", "c", "Plan", "parent");
    plan.order_key = "a5";
    plan.icon = "star";
    seed_entry(plan);
    seed_entry(entry_row("s1", "c", "Step 1", "plan"));
    seed_entry(entry_row("s1a", "c", "Step 1a", "s1"));
    seed_entry(entry_row("s3", "c", "Step 3", "plan"));
    EntryRow s2 = entry_row("s2", "c", "Step 2", "plan");
    s2.deleted_at = 7;
    seed_entry(s2);
    // Not in the Trash itself, only under a trashed entry. It must still stay out of the copy,
    // which a check of each entry's own deleted_at would not show.
    seed_entry(entry_row("s2a", "c", "Step 2a", "s2"));
    hold("plan", "status", move_cases_text("open"));
    hold("plan", "body", Doc{"# Goal"});
    // Points at a sibling that is copied too, so the test can tell whether the relation is
    // redirected to the new sibling.
    hold("s1", "link", Member{MemberKind::Relation, "s3"});
  }
  // The id of the copy of `source` made under `parent`, by title.
  std::string copy_of(std::string_view title, std::string_view parent) {
    return one<std::string>(
        fmt::format("SELECT id FROM entry WHERE title = '{}' AND parent_id = '{}'", title, parent));
  }
};

// Only the top copy takes the id from the command, gets a changed title and lands next to its
// source, with the same parent and order key. The lower copies are found level by level, as each
// lookup needs the id of the copy above.
TEST_F(DuplicateTest, CopiesTheEntryBesideItselfWithItsLiveSubEntriesAndWhatTheyHold) {
  const ApplyOutcome out = apply_ok({R"({"op":"duplicateEntry","id":"plan","newId":"copy"})"});
  const auto copy = entry("copy");
  const auto plan = entry("plan");
  ASSERT_TRUE(copy && plan);
  EXPECT_EQ(copy->title, "Plan (1)");
  EXPECT_EQ(copy->parent_id, "parent");
  EXPECT_EQ(copy->order_key, "a5");
  EXPECT_EQ(copy->icon, "star");
  EXPECT_EQ(copy->date_start, plan->date_start);
  // Equal times that are later than the source's show that the copy counts as newly made and does
  // not inherit the source's dates of creation or change.
  EXPECT_EQ(copy->created_at, copy->updated_at);
  EXPECT_GT(copy->created_at, plan->created_at);
  EXPECT_NE(copy->hlc, plan->hlc);
  EXPECT_EQ(held_by("copy"), "value status open|-|-;document body # Goal");

  // Sub-entries hang under the copies, keep their titles and get new time-ordered ids; the
  // trashed branch is not copied.
  const std::string s1 = copy_of("Step 1", "copy");
  const std::string s1a = copy_of("Step 1a", s1);
  const std::string s3 = copy_of("Step 3", "copy");
  for (const std::string& id : {s1, s1a, s3}) {
    // The check expects 0 for an id that carries no time, so a plain id like "s1" would not pass
    // as a generated one.
    EXPECT_NE(v7_id_time_ms(id), 0) << id;
    EXPECT_TRUE(id != "s1" && id != "s1a" && id != "s3" && id != "plan") << id;
  }
  // Two are the originals alone; a copied trashed branch would make it more.
  EXPECT_EQ(count("entry WHERE title IN ('Step 2', 'Step 2a')"), 2);
  // Seven seeded entries and four copies.
  EXPECT_EQ(count("entry"), 11);
  // A relation to a copied sibling still points at the source sibling.
  EXPECT_EQ(held_by(s1), "member link relation s3");
  // The source is untouched.
  EXPECT_EQ(held_by("plan"), "value status open|-|-;document body # Goal");
  EXPECT_EQ(entry("s1")->parent_id, "plan");
  EXPECT_TRUE(out.problems.empty());
}

// The suffix is not counted up: a second copy of the same entry is "Plan (1)" again. A title of
// nothing but spaces is kept as it is, with no suffix.
TEST_F(DuplicateTest, TitleOfTheTopCopy) {
  seed_entry(entry_row("blank", "c", "   "));
  apply_ok({R"({"op":"duplicateEntry","id":"plan","newId":"copy1"})"});
  apply_ok({R"({"op":"duplicateEntry","id":"plan","newId":"copy2"})"});
  apply_ok({R"({"op":"duplicateEntry","id":"blank","newId":"copy3"})"});
  EXPECT_EQ(entry("copy1")->title, "Plan (1)");
  EXPECT_EQ(entry("copy2")->title, "Plan (1)");
  EXPECT_EQ(entry("copy3")->title, "   ");
}

// A name for the trace and the single command whose group is undone.
struct UndoCase {
  std::string name;
  std::string command;
};

// The cases share one database and run in turn, so the first undo must restore the tables before
// the duplicate case can start from the same rows.
TEST_F(DuplicateTest, UndoOfTheGroupBringsEveryRowBack) {
  seed_collection(collection_row("dst", "Archive"));
  // Matches the source's "Status" apart from case, so the text moves along, while "dst" has
  // nothing for Body and Link. The undo thus has to bring back moved data and removed data at
  // once.
  property("d-status", "dst", "status", PropertyKind::Text);
  const std::vector<UndoCase> cases = {
      {"move leaving a document and a relation behind",
       R"({"op":"moveToCollection","ids":["plan","s1"],"collectionId":"dst"})"},
      {"duplicate with sub-entries", R"({"op":"duplicateEntry","id":"plan","newId":"copy"})"},
  };
  for (const UndoCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken without entry times, so that an entry's new updated_at after the undo does not count
    // as a difference.
    const std::string before = dump(false);
    const ApplyOutcome out = apply_ok({c.command});
    // Makes sure the command did change something; without this, a command that does nothing would
    // pass the undo check.
    ASSERT_NE(dump(false), before);
    undo_ok(out.group);
    EXPECT_EQ(dump(false), before);
  }
}

}  // namespace
}  // namespace tw::core
