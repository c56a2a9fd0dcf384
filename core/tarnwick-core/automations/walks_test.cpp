/*
 * Runs both step walks and checks what they leave behind. The change walks run against a real
 * store: the fixture opens one write per walk, reads the collection's properties inside it, and
 * the tests then look at the stored rows in separate reads. Writes that succeed are kept, so later
 * walks in a test build on the values of earlier ones. The scheduled walk needs no store, since
 * its facts, its one property and its rule environment are built by hand and its result is
 * compared as paths, copies and problem texts.
 */
#include "core/tarnwick-core/automations/walks.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/automations/facts.h"
#include "core/tarnwick-core/automations/rule.h"
#include "core/tarnwick-core/automations/steps_test_support.h"

namespace tw::core::automations {
namespace {

// Walks run on collection "C" and, unless a test names another entry, on entry "E". Tests that
// expect an error open the write themselves, because walk() hands back only the changes and drops
// the result.
class WalksTest : public steps_test::StepsTest {
 public:
  // Walks `steps_json` for entry E in one write; gives the changes it reported.
  std::vector<FactChange> walk(std::string_view steps_json, std::string_view entry_id = "E") {
    std::vector<FactChange> changes;
    in_write_ok([&](OpenWrite& w) -> Result<void> {
      // The properties are read on the write's own connection, so the walk sees the same state
      // that it is about to change. The counter is new for each walk.
      auto properties = list_collection_properties(w.conn(), "C");
      if (!properties) return fail(std::move(properties.error()));
      CommandCounter counter;
      return run_change_steps(w, counter, entry_id, *properties, steps_test::json_of(steps_json).as_array(), changes);
    });
    return changes;
  }
  // Gives none both when "E" has no value row for the property and when the row holds no number,
  // so an expectation of none covers both.
  std::optional<double> number(std::string_view property_id) {
    auto v = engine().read([&](Connection& c) { return read_value_row(c, "E", property_id); });
    // GoogleTest evaluates the streamed text only when the expectation fails, so error() is not
    // called on a result that holds a value.
    EXPECT_TRUE(v) << v.error().text();
    return v && *v ? (*v)->num : std::nullopt;
  }
  // None means that no boolean is stored, which is different from a stored false; the toggle test
  // relies on telling the two apart.
  std::optional<bool> checked() {
    auto v = engine().read([&](Connection& c) { return read_value_row(c, "E", "chk"); });
    EXPECT_TRUE(v) << v.error().text();
    return v && *v ? (*v)->boolean : std::nullopt;
  }
};

// The three walks form one chain on the same value: none becomes true, true becomes false, false
// becomes true. On the way they show that "toggle" and "toggleValue" do the same, and that the key
// may be the property's name ("Done"), its id ("chk") or the id after an "@".
TEST_F(WalksTest, ToggleSetsFalseOnlyWhenTheFactIsExactlyTrue) {
  walk(R"([{"op": "toggle", "key": "Done"}])");
  EXPECT_EQ(checked(), true) << "no value toggles to true";
  walk(R"([{"op": "toggleValue", "key": "chk"}])");
  EXPECT_EQ(checked(), false);
  walk(R"([{"op": "toggleValue", "key": "@chk"}])");
  EXPECT_EQ(checked(), true);
  // A fact of 1 is not the boolean true: toggling a number property sets it to true, which the
  // number property refuses, so the walk fails there.
  apply_ok({R"({"op":"setValue","entryId":"E","propertyId":"num","value":{"num":1}})"});
  // This walk is meant to fail, so it goes through in_write and keeps the result, where the
  // fixture's walk() would lose the error text.
  auto r = in_write([&](OpenWrite& w) -> Result<void> {
    auto properties = list_collection_properties(w.conn(), "C");
    std::vector<FactChange> changes;
    CommandCounter counter;
    return run_change_steps(w, counter, "E", *properties, steps_test::json_of(R"([{"op": "toggleValue", "key": "num"}])").as_array(),
                            changes);
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("A number value must be a number, got true")) << r.error().message;
}

TEST_F(WalksTest, IncrementAddsToTheNumberOrStartsFromZero) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;  // a setValue value object
    // Raw JSON for the step's `by` member, so "0" is a number and "\"2\"" a text. The word "null"
    // is a marker of this table: it leaves the member out of the step altogether.
    const char* by;
    std::string_view property_id;
    std::optional<double> after;
  };
  // The amounts work out as follows: a text amount gives 0 + 1 = 1, an amount of -2 on 5 gives 3,
  // and a missing amount on 5 gives 6. With an amount of 0 no value may appear at all, not even a
  // stored 0.
  const Case cases[] = {
      {"by 0 writes nothing", std::nullopt, "0", "num", std::nullopt},
      {"a text amount counts as 1", std::nullopt, R"("2")", "num", 1},
      {"a number fact", R"({"num":5})", "-2", "num", 3},
      {"no amount adds 1", R"({"num":5})", "null", "num", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets an entry of its own, so the number left by one case cannot become the start
    // of the next.
    const std::string id = new_entry("inc");
    if (c.stored) {
      apply_ok({fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"num","value":{}}})", id, *c.stored)});
    }
    const std::string by = std::string_view(c.by) == "null" ? "" : fmt::format(R"(, "by": {})", c.by);
    walk(fmt::format(R"([{{"op": "increment", "key": "Points"{}}}])", by), id);
    auto v = engine().read([&](Connection& conn) { return read_value_row(conn, id, "num"); });
    ASSERT_TRUE(v);
    EXPECT_EQ(*v ? (*v)->num : std::nullopt, c.after);
  }
  // A text fact "5" is no number: the increment starts from 0.
  apply_ok({R"({"op":"createProperty","id":"js","collectionId":"C","name":"Raw","kind":"json"})",
            R"({"op":"setValue","entryId":"E","propertyId":"js","value":{"json":"5"}})"});
  // Counting on from the text "5" would give 6; the expected 1 shows that the text was ignored and
  // the default amount added to 0. The property is of kind json so that it can hold a text first
  // and a number afterwards.
  walk(R"([{"op": "incrementValue", "key": "Raw"}])");
  EXPECT_EQ(one<double>("SELECT CAST(json AS REAL) FROM value WHERE entry_id = 'E' AND property_id = 'js'"), 1.0);
}

TEST_F(WalksTest, StepsOnNoLivePropertyOrWithARuleThatCannotBeJudgedArePassedOver) {
  const int64_t before = lines();
  // In order: a key that names no property, a rule that does not parse, a rule that is judged but
  // false because Note is empty, two ops that do nothing on a change, and two array elements that
  // are not objects. The walk has to get past all of them without an error.
  walk(R"([{"op": "setValue", "key": "Nothing", "value": 1},
           {"op": "setValue", "key": "num", "value": 2, "if": "(1 + "},
           {"op": "setValue", "key": "num", "value": 3, "if": {"all": [{"key": "Note", "op": "present"}]}},
           {"op": "createEntry", "key": "num"}, {"op": "runAgent", "key": "num"}, "not a step", 4])");
  // Comparing the count as well as the value shows that the steps were really passed over, and did
  // not write something that merely left "num" empty.
  EXPECT_EQ(lines(), before);
  EXPECT_EQ(number("num"), std::nullopt);
}

TEST_F(WalksTest, EachStepSeesWhatTheStepsBeforeItWrote) {
  // The first choose has no case that holds and no `else`, so it does nothing. The second finds
  // Points empty and writes 10, and its `else` with 99 must stay untouched even though Points is
  // no longer empty. The rule "num gte 10" then holds only because the facts are read again after
  // that write.
  const std::vector<FactChange> changes = walk(R"([
      {"op": "choose", "cases": [{"if": {"all": [{"key": "Points", "op": "present"}]}, "then": []}]},
      {"op": "choose", "cases": [{"if": {"all": [{"key": "Points", "op": "empty"}]},
                                  "then": [{"op": "set", "key": "Points", "value": 10}]}],
       "else": [{"op": "set", "key": "Points", "value": 99}]},
      {"op": "setValue", "key": "Note", "value": "big", "if": {"all": [{"key": "num", "op": "gte", "value": 10}]}},
      {"op": "setValue", "key": "Note", "value": "big"},
      {"op": "addTag", "key": "Labels", "value": "Work"}])");
  EXPECT_EQ(number("num"), 10.0);
  EXPECT_EQ(text_of("SELECT text FROM value WHERE entry_id = 'E' AND property_id = 'txt'"), "big");
  ASSERT_EQ(changes.size(), 3u) << "the unchanged second Note step reports nothing";
  EXPECT_EQ(changes[0].property_id, "num");
  EXPECT_FALSE(changes[0].before);
  ASSERT_TRUE(changes[0].after);
  EXPECT_EQ(value_text(*changes[0].after), "10");
  // The step named the property "Note", but the change carries its id, "txt".
  EXPECT_EQ(changes[1], (FactChange{"txt", std::nullopt, json::Value("big")}));
  EXPECT_EQ(changes[2].property_id, "many");
  EXPECT_FALSE(changes[2].before);
  // A single added tag is still reported as an array, since the fact of this property is a list.
  ASSERT_TRUE(changes[2].after && changes[2].after->is_array());
}

TEST_F(WalksTest, SetValueNowWritesTheWritesClockAsUtcText) {
  std::string expected;
  in_write_ok([&](OpenWrite& w) -> Result<void> {
    // The expected text is taken inside the write, because the clock value that the step uses
    // belongs to that write.
    expected = fact_time_text(w.writer.at);
    auto properties = list_collection_properties(w.conn(), "C");
    std::vector<FactChange> changes;
    CommandCounter counter;
    return run_change_steps(w, counter, "E", *properties, steps_test::json_of(R"([{"op": "set_now", "key": "Note"}])").as_array(),
                            changes);
  });
  EXPECT_EQ(text_of("SELECT text FROM value WHERE entry_id = 'E' AND property_id = 'txt'"), expected);
  // Two empty texts would also be equal, so this makes sure that a real date and time, with its
  // "T" between them, was compared.
  EXPECT_NE(expected.find('T'), std::string::npos);
}

TEST_F(WalksTest, AnActionErrorEndsTheWalk) {
  auto r = in_write([&](OpenWrite& w) -> Result<void> {
    auto properties = list_collection_properties(w.conn(), "C");
    std::vector<FactChange> changes;
    // Starting at 4 makes the use of numbers visible: the one successful step moves `next` to 5,
    // while the refused step and the step after it take none.
    CommandCounter counter{4};
    auto walked = run_change_steps(w, counter, "E", *properties,
                                   steps_test::json_of(R"([{"op": "setValue", "key": "num", "value": 1},
                                               {"op": "setValue", "key": "fx", "value": 2},
                                               {"op": "setValue", "key": "txt", "value": "after"}])")
                                       .as_array(),
                                   changes);
    // These checks sit inside the write because the changes and the counter are local to it. The
    // first step's change is still listed, although the rollback takes its value away afterwards.
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_EQ(counter.next, 5u);
    return walked;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Property \"Sum\" is computed; an automation cannot set it.");
  EXPECT_EQ(count("value WHERE entry_id = 'E'"), 0) << "the failed write is rolled back as a whole";
}

TEST_F(WalksTest, AWalkForAnEntryThatIsGoneDoesNothing) {
  // An unknown entry id is not an error for the walk; it simply reports no changes.
  EXPECT_TRUE(walk(R"([{"op": "setValue", "key": "num", "value": 1}])", "no-such-entry").empty());
}

TEST(ScheduledStepWalk, CollectsTheStepsThatApplyWithTheirPlaces) {
  EntryFacts facts;
  facts.emplace("p1", json::Value(5.0));
  PropertyRow p1;
  p1.id = "p1";
  p1.name = "Points";
  p1.kind = PropertyKind::Number;
  const std::vector<PropertyRow> properties = {p1};
  const RuleEnv env{facts, properties, 0, pure::TimeZone::utc()};

  // With p1 at 5, step 0 gives a problem because its rule does not parse, and step 1 gives nothing
  // because 5 is not above 9. In step 2, case 0 gives a second problem, the text is skipped, and
  // case 2 holds, so case 3 is never reached although it has no rule. Step 3 has no arrays to
  // follow and is passed over silently.
  const json::Value steps = steps_test::json_of(R"([
      {"op": "setValue", "key": "p1", "value": 1, "if": "(1 +"},
      {"op": "setValue", "key": "p1", "value": 2, "if": {"all": [{"key": "Points", "op": "gt", "value": 9}]}},
      {"op": "choose", "cases": [{"if": "(", "then": [{"op": "setValue", "key": "p1", "value": 3}]},
                                  "skip me",
                                  {"if": {"all": [{"key": "p1", "op": "eq", "value": 5}]},
                                   "then": [{"op": "setValue", "key": "p1", "value": 4}, 7,
                                            {"op": "choose", "cases": [], "else": [{"op": "setValue", "value": 5}]}]},
                                  {"then": [{"op": "setValue", "key": "p1", "value": 6}]}]},
      {"op": "choose", "cases": "none", "else": "none"},
      {"op": "createEntry"}])");
  std::vector<CollectedStep> out;
  std::vector<std::string> problems;
  collect_scheduled_steps(steps.as_array(), "then", env, out, problems);

  std::vector<std::string> paths;
  for (const CollectedStep& s : out) paths.push_back(s.path);
  // Places count every array element, including those that are not steps: the 7 takes then[1], so
  // the nested choose is at then[2]. Steps without a key and ops such as createEntry are collected
  // too.
  EXPECT_EQ(paths, (std::vector<std::string>{"then[2].cases[2].then[0]", "then[2].cases[2].then[2].else[0]", "then[4]"}));
  EXPECT_EQ(out[0].step, steps.as_array()[2].find("cases")->as_array()[2].find("then")->as_array()[0]);
  ASSERT_EQ(problems.size(), 2u);
  std::string first_error;
  // The expected error comes from judging the same rule directly, so the test fixes the
  // "{path}.if: " prefix without depending on the wording of the rule parser.
  if (auto judged = eval_rule(steps.as_array()[0].find("if"), env); !judged) first_error = judged.error();
  EXPECT_EQ(problems[0], "then[0].if: " + first_error);
  EXPECT_TRUE(problems[1].starts_with("then[2].cases[0].if: ")) << problems[1];
}

}  // namespace
}  // namespace tw::core::automations
