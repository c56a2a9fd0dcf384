/*
 * Runs create_entry against a real collection K and checks what reached the tables and the command
 * log. The fixture creates the collection through commands, spec builds the input from JSON texts,
 * and create_ok performs the creation inside a write that must succeed. The small readers then
 * query single values, documents and members by entry and property id. Later tests cover a
 * creation that fails halfway, and the title, icon and category lookups, which are called
 * directly.
 */
#include "core/tarnwick-core/automations/create_entry.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/automations/steps_test_support.h"

namespace tw::core::automations {
namespace {

constexpr int64_t kCreateStart = 1'767'225'600'000;  // 2026-01-01T00:00:00Z

class CreateEntryTest : public steps_test::StepsTest {
 public:
  // The set of properties serves the tests: three numbers whose ids sort in order for the failure
  // halfway, a category name with spaces and capitals for the lookup, and two stopwatches so that
  // one can be taken and the other left.
  void SetUp() override {
    StepsTest::SetUp();
    apply_ok({R"({"op":"createCollection","id":"K","name":"Days"})",
              R"({"op":"createProperty","id":"k1","collectionId":"K","name":"One","kind":"number"})",
              R"({"op":"createProperty","id":"k2","collectionId":"K","name":"Two","kind":"number"})",
              R"({"op":"createProperty","id":"k3","collectionId":"K","name":"Three","kind":"number"})",
              R"({"op":"createProperty","id":"kdoc","collectionId":"K","name":"Notes","kind":"document"})",
              R"({"op":"createProperty","id":"kgrid","collectionId":"K","name":"Board","kind":"grid"})",
              R"({"op":"createProperty","id":"ktags","collectionId":"K","name":"Labels","kind":"tags"})",
              R"({"op":"createProperty","id":"kcat","collectionId":"K","name":" CATEGORY ","kind":"tags"})",
              R"({"op":"createProperty","id":"sw1","collectionId":"K","name":"Timer","kind":"stopwatch"})",
              R"({"op":"createProperty","id":"sw2","collectionId":"K","name":"Other timer","kind":"stopwatch"})"});
  }

  // A fixed id lets the queries name the entry; the collection is K in each case.
  static EntrySpec spec(std::string id, std::string_view values_json = "{}", std::string_view blocks_json = "{}") {
    EntrySpec s;
    s.id = std::move(id);
    s.collection_id = "K";
    s.values = steps_test::value_map(values_json);
    s.blocks = steps_test::value_map(blocks_json);
    return s;
  }
  static EntryDate date() { return EntryDate{kCreateStart, std::nullopt, std::nullopt, false}; }
  // The time for expressions is the same instant as the entry's start, in UTC.
  static pure::TimeContext env() { return pure::TimeContext{kCreateStart, pure::TimeZone::utc()}; }

  // The result is copied out just when the creation succeeded; an error is handed to in_write_ok,
  // which expects none.
  CreatedEntry create_ok(const EntrySpec& s) {
    CreatedEntry out;
    in_write_ok([&](OpenWrite& w) -> Result<void> {
      CommandCounter counter;
      auto r = create_entry(w, counter, s, date(), env());
      if (!r) return fail(std::move(r.error()));
      out = std::move(*r);
      return {};
    });
    return out;
  }
  std::optional<std::string> markdown(std::string_view entry, std::string_view property_id) {
    return text_of(fmt::format("SELECT markdown FROM document WHERE entry_id = '{}' AND property_id = '{}'", entry,
                               property_id));
  }
  std::optional<std::string> value_json(std::string_view entry, std::string_view property_id) {
    return text_of(
        fmt::format("SELECT json FROM value WHERE entry_id = '{}' AND property_id = '{}'", entry, property_id));
  }
  // A missing row and a row without a number both read as nullopt.
  std::optional<double> number(std::string_view entry, std::string_view property_id) {
    auto v = engine().read([&](Connection& c) { return read_value_row(c, entry, property_id); });
    EXPECT_TRUE(v) << v.error().text();
    return v && *v ? (*v)->num : std::nullopt;
  }
};

TEST_F(CreateEntryTest, ABareSpecGivesACommandWithOnlyItsIdCollectionAndDate) {
  const CreatedEntry made = create_ok(spec("N1"));
  EXPECT_EQ(made.entry_id, "N1");
  EXPECT_FALSE(made.category_tag);
  // Lists the sorted keys of the logged command, so an optional field that was sent although the
  // spec left it out would show up here.
  EXPECT_EQ(one<std::string>("SELECT group_concat(key, ',') FROM (SELECT j.key FROM log, "
                             "json_each(json_extract(log.op_json, '$.command')) j WHERE log.entry_id = 'N1' AND "
                             "json_extract(log.op_json, '$.command.op') = 'createEntry' ORDER BY j.key)"),
            "collectionId,date,id,op");
  EXPECT_EQ(one<int64_t>("SELECT json_extract(op_json, '$.command.date.start') FROM log WHERE entry_id = 'N1' AND "
                         "json_extract(op_json, '$.command.op') = 'createEntry'"),
            kCreateStart);

  EntrySpec full = spec("N2");
  full.title = "Monday";
  full.icon = "sun";
  full.order_key = "b0";
  // N1 from the first half of the test serves as the parent.
  full.parent_id = "N1";
  full.skip_default_children = true;
  create_ok(full);
  // SQLite's json_extract returns a JSON true as 1, hence the leading 1 in the expected text.
  EXPECT_EQ(one<std::string>("SELECT json_extract(op_json, '$.command.skipDefaultChildren') || ',' || "
                             "json_extract(op_json, '$.command.orderKey') || ',' || "
                             "json_extract(op_json, '$.command.parentId') FROM log WHERE entry_id = 'N2' AND "
                             "json_extract(op_json, '$.command.op') = 'createEntry'"),
            "1,b0,N1");
  EXPECT_EQ(entry("N2")->title, "Monday");
  EXPECT_EQ(entry("N2")->icon, "sun");
}

TEST_F(CreateEntryTest, ValuesGoToPropertiesByIdAndExpressionsRunAtTheEntrysStart) {
  // "One" is the name of k1, not its id, so the 5 is dropped and k1 gets 1 + 2 = 3.
  create_ok(spec("N1", R"({"@title": "Not a property", "@icon": "x", "One": 5, "k1": {"expr": "1 + 2"},
                           "ktags": {"expr": "1 + 2"}})"));
  EXPECT_EQ(number("N1", "k1"), 3.0);
  EXPECT_EQ(count("value WHERE entry_id = 'N1' AND property_id NOT IN ('k1')"), 0)
      << "keys that are names or begin with @ are not written";
  // The same expression on a tags property is not evaluated: it adds one member, whose tag is
  // named after the object's text form.
  EXPECT_EQ(count("value_member WHERE entry_id = 'N1' AND property_id = 'ktags'"), 1);
  EXPECT_EQ(text_of("SELECT t.name FROM value_member m JOIN tag t ON t.id = m.member_id WHERE m.entry_id = 'N1'"),
            "[object Object]")
      << "a tags property gets the object through the set action, unconverted";
}

TEST_F(CreateEntryTest, AValueGivenForADocumentKeepsItsBlockOut) {
  // kdoc appears in both maps, so this shows which source wins, while the block for kgrid has no
  // rival and is still left out.
  create_ok(spec("N1", R"({"kdoc": "from values"})", R"({"kdoc": "from blocks", "kgrid": "grid block"})"));
  EXPECT_EQ(markdown("N1", "kdoc"), "from values");
  EXPECT_EQ(markdown("N1", "kgrid"), std::nullopt) << "blocks fill documents only";

  create_ok(spec("N2", R"({"kdoc": 7})", R"({"kdoc": "from blocks"})"));
  EXPECT_EQ(markdown("N2", "kdoc"), std::nullopt) << "a document given a number is not written but counts as given";

  // The block under "nope" matches no property and is passed over without failing the creation.
  create_ok(spec("N3", "{}", R"({"kdoc": "from blocks", "nope": "x"})"));
  EXPECT_EQ(markdown("N3", "kdoc"), "from blocks");
}

TEST_F(CreateEntryTest, TheCategoryTagIsSetUnlessTheValuesSetTheProperty) {
  EntrySpec s = spec("N1");
  s.category_name = "Morning";
  // The property is found although it is called " CATEGORY ", and the returned id must be the one
  // member stored on the entry.
  const CreatedEntry made = create_ok(s);
  ASSERT_TRUE(made.category_tag);
  EXPECT_EQ(text_of(fmt::format("SELECT name FROM tag WHERE id = '{}'", *made.category_tag)), "Morning");
  EXPECT_EQ(members("N1", "kcat"), std::vector<std::string>{*made.category_tag});

  EntrySpec again = spec("N2");
  // The other spelling must lead to the existing tag, so the id equals that of the first entry and
  // no second tag appears.
  again.category_name = "morning";
  EXPECT_EQ(create_ok(again).category_tag, made.category_tag) << "the tag is found by its name";

  // The value fills kcat first, so the category step does nothing: category_tag is empty and the
  // one member is not the Morning tag.
  EntrySpec given = spec("N3", R"({"kcat": "Evening"})");
  given.category_name = "Morning";
  EXPECT_FALSE(create_ok(given).category_tag);
  EXPECT_EQ(members("N3", "kcat").size(), 1u);
  EXPECT_NE(members("N3", "kcat"), std::vector<std::string>{*made.category_tag});
}

TEST_F(CreateEntryTest, TheTimerRunsOnTheFirstStopwatchTheValuesLeft) {
  EntrySpec s = spec("N1");
  s.start_timer = true;
  create_ok(s);
  // Doubled braces are fmt's way of writing a single brace. The start equals the entry's date.
  EXPECT_EQ(value_json("N1", "sw1"), fmt::format(R"({{"intervals":[{{"end":null,"start":{}}}]}})", kCreateStart));
  EXPECT_EQ(value_json("N1", "sw2"), std::nullopt);

  // sw1 counts as given once a value names it, so the timer moves on to sw2.
  EntrySpec set_first = spec("N2", R"({"sw1": 60000})");
  set_first.start_timer = true;
  create_ok(set_first);
  EXPECT_EQ(value_json("N2", "sw2"), fmt::format(R"({{"intervals":[{{"end":null,"start":{}}}]}})", kCreateStart));
}

// Values are written in key order, so k1 and k2 are stored before the text for k3 fails as a
// number.
TEST_F(CreateEntryTest, AValueThatFailsLeavesWhatCameBeforeToTheSavepoint) {
  in_write_ok([&](OpenWrite& w) -> Result<void> {
    CommandCounter counter;
    // Called directly, since create_ok would count the expected error as a failure.
    auto r = create_entry(w, counter, spec("N1", R"({"k1": 1, "k2": 2, "k3": "three"})"), date(), env());
    EXPECT_FALSE(r);
    if (!r) {
      EXPECT_EQ(r.error().code, ErrorCode::Invalid);
      EXPECT_TRUE(r.error().message.starts_with("A number value must be a number, got ")) << r.error().message;
      EXPECT_EQ(r.error().fix, "Fix the preset's value.");
    }
    // One step for the createEntry command and one each for k1 and k2 make 3; the failed value
    // takes none.
    EXPECT_EQ(counter.next, 3u) << "the entry and two values were written";
    // Returning success although the creation failed keeps the partial writes, so the checks below
    // can see them.
    return {};
  });
  // No savepoint was rolled back here, so the entry and its first two values remain; undoing them
  // is up to the caller.
  EXPECT_TRUE(entry("N1"));
  EXPECT_EQ(number("N1", "k2"), 2.0);
  EXPECT_EQ(number("N1", "k3"), std::nullopt);
}

TEST_F(CreateEntryTest, TitlesAndIconsFromAValueMap) {
  const pure::TimeContext at{kCreateStart, pure::TimeZone::utc()};
  const auto map = [](std::string_view json) { return steps_test::value_map(json); };
  struct Case {
    const char* values;
    std::optional<std::string> title;
  };
  // A text is taken with its spaces. An expression that cannot be parsed, a blank one and a number
  // all end in the fallback.
  const Case cases[] = {
      {R"({"@title": " Spaces kept "})", " Spaces kept "},
      {R"({"@title": {"expr": "\"Day one\""}})", "Day one"},
      {R"({"@title": {"expr": "1 +"}})", "fallback"},
      {R"({"@title": {"expr": "  "}})", "fallback"},
      {R"({"@title": 5})", "fallback"},
      {"{}", "fallback"},
  };
  for (const Case& c : cases) EXPECT_EQ(entry_title(map(c.values), "fallback", at), c.title) << c.values;
  // With neither a title nor a fallback the result is empty, not an empty text.
  EXPECT_EQ(entry_title(map("{}"), std::nullopt, at), std::nullopt);
  EXPECT_EQ(entry_icon(map(R"({"@icon": "moon"})"), "sun"), "moon");
  EXPECT_EQ(entry_icon(map(R"({"@icon": 1})"), "sun"), "sun");
}

TEST_F(CreateEntryTest, TheCategoryPropertyIsTheFirstTagsPropertyCalledCategory) {
  const auto p = [](std::string id, std::string name, PropertyKind kind) {
    PropertyRow r;
    r.id = std::move(id);
    r.name = std::move(name);
    r.kind = kind;
    return r;
  };
  // a has the wrong kind and b the wrong name. c and d both qualify, and c wins by its place
  // although its name needs trimming and d's does not.
  const std::vector<PropertyRow> properties = {p("a", "Category", PropertyKind::Text),
                                               p("b", "Categories", PropertyKind::Tags),
                                               p("c", "\tcategory ", PropertyKind::Tags),
                                               p("d", "Category", PropertyKind::Tags)};
  const PropertyRow* found = find_category_property(properties);
  // Must be an assertion, because the next line reads through the pointer.
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->id, "c");
  EXPECT_EQ(find_category_property({}), nullptr);
}

}  // namespace
}  // namespace tw::core::automations
