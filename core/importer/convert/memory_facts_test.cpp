/*
 * Runs the memory fact conversion on small in-memory v1 tables and inspects the commands it leaves
 * in the state. One test covers an empty table. The other converts four facts together, because
 * tag options, property positions and links depend on the whole table and not on a single row. The
 * facts differ in which members are missing, empty or unreadable, so the checks cover what is left
 * out as well as what is made.
 */
#include "core/importer/convert/memory_facts.h"

#include <gtest/gtest.h>

#include "core/importer/convert/convert_test_support.h"
#include "core/importer/source/row_ids.h"

namespace tw::importer {
namespace {

using test_support::commands_of;
using test_support::property_named;
using test_support::values_of;

TEST(MemoryFacts, NoFactsMakeNoMemoryCollection) {
  V1Copy v1 = test_support::v1_of({{"memory_facts", {}}});
  ConversionState state;
  state.v1 = &v1;
  // The same state serves as both the inputs and the outputs. It only points to the v1 copy, which
  // therefore has to live as long as the state is used.
  convert_memory_facts(state, state);
  EXPECT_TRUE(state.slot(Slot::Collections).empty());
  // With no rows there is nothing to account for, so the tally stays empty too.
  EXPECT_TRUE(state.tally.row_fates.empty());
}

TEST(MemoryFacts, FactsBecomeEntriesOfMemory) {
  // f1 is nearly complete. f2 has its confidence as padded text and supersedes f3, a row after it.
  // f3 holds an unreadable number and time, and a scope of false. f4 names a fact that does not
  // exist and has an empty scope.
  V1Copy v1 = test_support::v1_of({{"memory_facts",
                               {
                                   {"f1", R"({"content":"Likes tea","category":"work","state":"approved",)"
                                          R"("created_at":"2024-05-01T10:20:30.123Z","confidence":0.85,)"
                                          R"("source_turn_id":"t9","approved_at":"2024-05-02","archived_at":"2024-05-03",)"
                                          R"("agent_scope":[1,2],"approval_reason":"said so"})"},
                                   {"f2", R"({"category":"health","confidence":" 0.85 ","supersedes_id":"f3",)"
                                          R"("source_session_id":"c1","agent_scope":{}})"},
                                   {"f3", R"({"content":"","category":"work","confidence":"high",)"
                                          R"("approved_at":"never","agent_scope":false})"},
                                   {"f4", R"({"supersedes_id":"nobody","agent_scope":""})"},
                               }}});
  ConversionState state;
  state.v1 = &v1;
  state.import_time_zone = "Europe/Paris";
  convert_memory_facts(state, state);

  // The id the memory tools create and look the collection up by.
  const std::string memory = "6d860a7b-b385-8f72-b21d-b3480995cb3c";
  // The id is spelled out and not only derived, so a change in how ids are derived fails here
  // instead of silently separating the imported collection from the one the tools look up.
  EXPECT_EQ(import_row_id("collection", "memory"), memory);
  ASSERT_EQ(commands_of<core::CreateCollection>(state, Slot::Collections).size(), 1u);
  EXPECT_EQ(commands_of<core::CreateCollection>(state, Slot::Collections)[0]->id, memory);

  std::vector<std::string> names;
  for (const auto* p : commands_of<core::CreateProperty>(state, Slot::Properties)) {
    // Joining the name and the order key checks the order of creation and the stored position
    // together. The last digits of the key are the position.
    names.push_back(p->name + "@" + *p->order_key);
  }
  // No fact has a sensitivity: State takes position 4.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "Always in view@100000000000", "Learned from@100000000001", "Replaced by@100000000002",
                       "Category@100000000003", "State@100000000004", "Confidence@100000000010",
                       "Approved at@100000000011", "Rejected at@100000000012", "Archived at@100000000013",
                       "Approval reason@100000000014", "Agent scope@100000000015"}));
  const auto* category = property_named(state, "Category");
  const std::string health = import_row_id("tag", "memory/" + category->id + "/health");
  const std::string work = import_row_id("tag", "memory/" + category->id + "/work");
  // "health" comes first although "work" is met first in the table, which shows the options are
  // sorted. "work" appears once although two facts use it.
  EXPECT_EQ(category->tag_options, (std::vector<std::string>{health, work}));
  EXPECT_EQ(category->id, import_row_id("property", "memory/Category"));

  std::vector<std::string> work_members;
  for (const auto* m : commands_of<core::AddMember>(state, Slot::Values)) {
    if (m->member_id == work) work_members.push_back(m->entry_id);
  }
  // Both facts with the category "work" are members of one and the same tag, whose id is derived
  // here independently of the converter.
  EXPECT_EQ(work_members, (std::vector<std::string>{"f1", "f3"}));

  const auto* f1 = test_support::entry_of(state, "f1");
  EXPECT_EQ(f1->title, "Likes tea");
  // The first number is created_at in UTC milliseconds. The time zone is stored beside it and does
  // not shift it.
  EXPECT_EQ(f1->date, (core::EntryDate{1714558830123, std::nullopt, "Europe/Paris", false}));
  EXPECT_EQ(test_support::entry_of(state, "f2")->title, "");

  auto learned = values_of(state, "f1", property_named(state, "Learned from")->id);
  ASSERT_EQ(learned.size(), 1u);
  // Only the source id that f1 has is present, together with the version. f3 has no source id, so
  // the check below expects no value for it, not even a bare version.
  EXPECT_EQ(json::to_text(*learned[0].json), R"({"turnId":"t9","version":1})");
  EXPECT_TRUE(values_of(state, "f3", property_named(state, "Learned from")->id).empty());

  const std::string confidence = property_named(state, "Confidence")->id;
  EXPECT_EQ(values_of(state, "f1", confidence)[0].num, 0.85);
  // The text " 0.85 " is read as the same number as the JSON 0.85 of f1, spaces included, while
  // "high" gives f3 no value.
  EXPECT_EQ(values_of(state, "f2", confidence)[0].num, 0.85);
  EXPECT_TRUE(values_of(state, "f3", confidence).empty());
  EXPECT_EQ(values_of(state, "f1", property_named(state, "Approved at")->id).size(), 1u);
  EXPECT_EQ(values_of(state, "f1", property_named(state, "Archived at")->id).size(), 1u);
  // "never" is not a readable time, so the value is left out and the fact is still converted.
  EXPECT_TRUE(values_of(state, "f3", property_named(state, "Approved at")->id).empty());

  const std::string scope = property_named(state, "Agent scope")->id;
  EXPECT_EQ(values_of(state, "f1", scope)[0].text, "[1,2]");
  // False is a real scope and is kept as text. The empty object of f2 and the empty text of f4
  // count as no scope.
  EXPECT_EQ(values_of(state, "f3", scope)[0].text, "false");
  EXPECT_TRUE(values_of(state, "f2", scope).empty());
  EXPECT_TRUE(values_of(state, "f4", scope).empty());

  // f2 replaces f3, which comes later in the table: f3 points to f2.
  const std::string replaced_by = property_named(state, "Replaced by")->id;
  std::vector<std::pair<std::string, std::string>> links;
  for (const auto* m : commands_of<core::AddMember>(state, Slot::Values)) {
    if (m->property_id == replaced_by) links.emplace_back(m->entry_id, m->member_id);
  }
  // Exactly one link is expected, so this also shows that f4, which names "nobody", produces none.
  EXPECT_EQ(links, (std::vector<std::pair<std::string, std::string>>{{"f3", "f2"}}));

  for (const char* id : {"f1", "f2", "f3", "f4"}) {
    // Facts with skipped values or a dropped link have the same fate as the complete one.
    EXPECT_EQ(*find_row_fate(state.tally, "memory_facts", id),
              RowFate::converted("memory fact → an entry in Memory (decision 198)"));
  }
}

}  // namespace
}  // namespace tw::importer
