/*
 * Checks which facts an entry yields, first from rows built in memory and then from rows stored in
 * a database. The in-memory test covers the form of each kind and the values that must give no
 * fact. The storage test reads the same entry twice, without and with the AI-limits mark, and then
 * lets a rule judge both results. Facts are compared as one JSON text, so an unexpected extra fact
 * fails a test as surely as a missing one.
 */
#include "core/tarnwick-core/automations/facts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/write.h"
#include "core/tarnwick-core/automations/automation_test_support.h"
#include "core/tarnwick-core/automations/rule.h"
#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"

namespace tw::core::automations {
namespace {

PropertyRow fact_property(std::string id, PropertyKind kind, bool multiple = false, bool no_ai = false) {
  PropertyRow p = case_test::property_row(std::move(id), "c1", "", kind);
  // Taken from the row because the `id` parameter has already been moved from.
  p.name = p.id;
  p.config.multiple = multiple;
  p.config.no_ai = no_ai;
  return p;
}

ValueRow fact_value_row(std::string property) {
  ValueRow v;
  // Matches the id of the entry that the storage test seeds, so these rows can be used both in
  // memory and in the database.
  v.entry_id = "e1";
  v.property_id = std::move(property);
  v.hlc = "h";
  return v;
}

ValueMemberRow fact_member_row(std::string property, std::string id, std::string order_key) {
  ValueMemberRow m;
  m.entry_id = "e1";
  m.property_id = std::move(property);
  m.member_id = std::move(id);
  m.order_key = std::move(order_key);
  m.hlc = "h";
  return m;
}

// The map iterates in key order, which makes the text predictable. "@title" comes first because
// "@" sorts before the lower-case letters that start the other keys.
std::string entry_facts_text(const EntryFacts& facts) {
  json::Object members;
  for (const auto& [k, v] : facts) members.emplace_back(k, v);
  return json::to_text(json::Value(std::move(members)));
}

TEST(EntryFactsBuild, OneFormPerKind) {
  // Four of these must leave no trace: "blank" has an empty text, "unset" has no row, and "doc"
  // and "formula" are kinds that carry no fact. "closed" is the one property marked as closed to
  // AI.
  const std::vector<PropertyRow> properties = {
      fact_property("text", PropertyKind::Text),         fact_property("blank", PropertyKind::Text),
      fact_property("num", PropertyKind::Number),        fact_property("watch", PropertyKind::Stopwatch),
      fact_property("box", PropertyKind::Checkbox),      fact_property("day", PropertyKind::Date),
      fact_property("when", PropertyKind::Date),         fact_property("tag", PropertyKind::Tags),
      fact_property("tags", PropertyKind::Tags, true),   fact_property("rel", PropertyKind::Relation),
      fact_property("json", PropertyKind::Json),         fact_property("doc", PropertyKind::Document),
      fact_property("formula", PropertyKind::Formula),   fact_property("unset", PropertyKind::Number),
      fact_property("closed", PropertyKind::Text, false, true),
  };
  std::vector<ValueRow> values;
  values.push_back(fact_value_row("text"));
  values.back().text = "hello";
  values.push_back(fact_value_row("blank"));
  values.back().text = "";
  values.push_back(fact_value_row("num"));
  values.back().num = 2.5;
  values.push_back(fact_value_row("watch"));
  values.back().num = 60000;
  values.push_back(fact_value_row("box"));
  // False rather than true, to show that an unticked box is still a fact.
  values.back().boolean = false;
  values.push_back(fact_value_row("day"));
  values.back().date_start = 1'700'000'000'000;  // 2023-11-14T22:13:20Z
  // "day" and "when" hold the same instant, so this flag alone accounts for their different texts.
  values.back().all_day = true;
  values.push_back(fact_value_row("when"));
  values.back().date_start = 1'700'000'000'000;
  values.push_back(fact_value_row("json"));
  values.back().json = json::Value(json::Array{json::Value(1)});
  values.push_back(fact_value_row("doc"));
  values.back().text = "ignored";
  values.push_back(fact_value_row("formula"));
  values.back().num = 3;
  values.push_back(fact_value_row("closed"));
  values.back().text = "secret";
  // The tag members are listed against their order keys, so a result in list order would fail. For
  // "rel" the keys run against the ids: "e7" at "a0" must come before "e6" at "a1", which rules
  // out sorting by id.
  const std::vector<ValueMemberRow> members = {
      fact_member_row("tag", "t2", "b"), fact_member_row("tag", "t1", "a"),   fact_member_row("tags", "t9", "b"),
      fact_member_row("tags", "t8", "a"), fact_member_row("rel", "e7", "a0"), fact_member_row("rel", "e6", "a1"),
  };

  const EntryFacts person = build_entry_facts("Call Ana", properties, values, members, false);
  // "tag" is a bare text and "tags" a list, since only the second property allows several. The
  // stopwatch's 60000 is held as a double and is therefore written 60000.0.
  EXPECT_EQ(entry_facts_text(person),
            R"({"@title":"Call Ana","box":false,"closed":"secret","day":"2023-11-14","json":[1],"num":2.5,)"
            R"("rel":["e7","e6"],"tag":"t1","tags":["t8","t9"],"text":"hello","watch":60000.0,)"
            R"("when":"2023-11-14T22:13:20.000Z"})");

  // Changes two things at once: the limits remove "closed", and the empty title removes "@title".
  // That "text" remains shows that the limits drop single properties, not the whole entry.
  const EntryFacts limited = build_entry_facts("", properties, values, members, true);
  EXPECT_FALSE(limited.contains("closed"));
  EXPECT_FALSE(limited.contains("@title"));
  EXPECT_TRUE(limited.contains("text"));
}

class EntryFactsRead : public case_test::CaseTest {};

TEST_F(EntryFactsRead, ReadsRowsAndHonoursTheAiLimitsMark) {
  seed_collection(case_test::collection_row("c1", "Tasks"));
  PropertyRow open = case_test::property_row("p-open", "c1", "Status", PropertyKind::Text);
  open.order_key = "a1";
  PropertyRow closed = case_test::property_row("p-closed", "c1", "Salary", PropertyKind::Number);
  // Sorts ahead of the open property's "a1" although it is stored second, so the check on the
  // first id below proves the ordering.
  closed.order_key = "a0";
  closed.config.no_ai = true;
  PropertyRow gone = case_test::property_row("p-gone", "c1", "Old", PropertyKind::Text);
  // Puts the property in the Trash. It is stored like the others but must not be listed, hence the
  // count of two.
  gone.deleted_at = 5;
  for (const PropertyRow& p : {open, closed, gone}) {
    seed([&](Connection& c) {
      ASSERT_TRUE(store_property_row(c, p, "{}"));
    });
  }
  // The property rows keep their configuration as JSON: the stored text must carry noAi.
  exec(R"(UPDATE property SET config_json = '{"noAi":true}' WHERE id = 'p-closed')");
  seed_entry(case_test::entry_row("e1", "c1", "Call Ana"));
  seed([&](Connection& c) {
    ValueRow status = fact_value_row("p-open");
    status.text = "Open";
    ASSERT_TRUE(store_value_row(c, status));
    ValueRow salary = fact_value_row("p-closed");
    salary.num = 100;
    ASSERT_TRUE(store_value_row(c, salary));
  });

  auto read = engine().read([&](Connection& c) -> Result<std::pair<EntryFacts, EntryFacts>> {
    auto properties = list_collection_properties(c, "c1");
    if (!properties) return fail(std::move(properties.error()));
    EXPECT_EQ(properties->size(), 2u);
    // A failed EXPECT does not stop the test, so the size is tested again before indexing.
    if (properties->size() == 2) {
      EXPECT_EQ((*properties)[0].id, "p-closed");
    }
    auto entry = read_entry_row(c, "e1");
    if (!entry) return fail(std::move(entry.error()));
    auto person = read_entry_facts(c, **entry, *properties);
    if (!person) return fail(std::move(person.error()));
    // Sets the mark for the rest of this callback, so the unrestricted facts have to be read
    // before it. Declared earlier, it would limit both reads and the comparison would show
    // nothing.
    InAutomationScope limits;
    auto limited = read_entry_facts(c, **entry, *properties);
    if (!limited) return fail(std::move(limited.error()));
    return std::pair{std::move(*person), std::move(*limited)};
  });
  ASSERT_TRUE(read) << read.error().text();
  // Both results come from the same rows and the same property list; the mark is the sole
  // difference between them.
  EXPECT_EQ(entry_facts_text(read->first), R"({"@title":"Call Ana","p-closed":100.0,"p-open":"Open"})");
  EXPECT_EQ(entry_facts_text(read->second), R"({"@title":"Call Ana","p-open":"Open"})");
  // A rule on the closed property sees it as missing while the mark is set.
  const std::vector<PropertyRow> named = {closed};
  const json::Value rule = automation_json(R"({"all": [{"key": "Salary", "op": "empty"}]})");
  // The rule names the property "Salary", and `named` links that name to "p-closed". In the
  // limited facts the id is absent, so "empty" holds. In the full facts it is 100.0, so the same
  // rule fails.
  EXPECT_EQ(eval_rule(&rule, RuleEnv{read->second, named, 0, {}}), true);
  EXPECT_EQ(eval_rule(&rule, RuleEnv{read->first, named, 0, {}}), false);
  // The scope ended with the callback, and the mark must not stay behind on this thread.
  EXPECT_FALSE(in_automation());
}

}  // namespace
}  // namespace tw::core::automations
