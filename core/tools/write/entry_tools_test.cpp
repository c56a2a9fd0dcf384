/*
 * Checks the entry write tools by calling them with JSON arguments and comparing what the account
 * then holds. Entries are read again through a separate query, so a correct-looking answer over a
 * wrong stored state is noticed. The fixture adds helpers for that read-back and for giving Notes
 * its two document properties. Refusals are compared by their wording, and for update_entry the
 * state of the whole account is compared as well.
 */
#include "core/tools/write/entry_tools.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/tool_host.h"
#include "core/tools/testing/seeded_account_test_support.h"
#include "core/tools/write/write_state_test_support.h"

namespace tw::tools {
namespace {

using namespace tw::tools::test_support;

constexpr std::string_view kBody = "01890000-0000-7000-8000-000000000901";   // document of Notes
constexpr std::string_view kBoard = "01890000-0000-7000-8000-000000000902";  // grid of Notes, before Body

class EntryWriteTools : public SeededAccountTest {
 protected:
  // Uses EXPECT and returns an empty view on failure, because the ASSERT macros return without a
  // value and do not compile in a function that returns one. a.error() is reached only when the
  // check fails, since gtest evaluates the streamed message on failure alone.
  core::EntryView read_entry(std::string_view id) {
    auto a = core::host_query(engine(), user_actor(), core::EntryQuery{std::string(id), core::ReadDetail::Detailed});
    EXPECT_TRUE(a) << a.error().text();
    if (!a) return {};
    return std::get<core::EntryAnswer>(*a).entry;
  }
  // The id of the entry a write answer shows.
  std::string answered_id(const ToolAnswer& answer) {
    EXPECT_TRUE(answer) << answer_text(answer);
    return answer ? answer->find("entry")->find("id")->as_string() : std::string();
  }
  // The fields that hold a value: a detailed read-out lists every property.
  std::vector<core::FieldValue> filled(const core::EntryView& view) {
    std::vector<core::FieldValue> out;
    for (const core::FieldValue& f : view.fields) {
      if (!f.value.is_null()) out.push_back(f);
    }
    return out;
  }
  // Returns a pointer into view.fields, so the view has to outlive its use. Null means the
  // property is not listed at all, which differs from a listed property with a null value.
  const core::FieldValue* field(const core::EntryView& view, std::string_view property_id) {
    for (const core::FieldValue& f : view.fields) {
      if (f.property_id == property_id) return &f;
    }
    return nullptr;
  }
  // Board is created ahead of Body, which is what gives the default-property test its meaning. A
  // failed ASSERT here leaves only this helper, and the calling test carries on.
  void add_note_documents() {
    ASSERT_TRUE(apply({fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Board","kind":"grid"}})",
                                   kBoard, kNotes),
                       fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Body","kind":"document"}})",
                                   kBody, kNotes)}));
  }
};

TEST_F(EntryWriteTools, LogEntryTakesTheTitleFromTheValuesOnlyWhenNoPropertyHasThatName) {
  auto run = call("log_entry", R"({"collection":"Runs","values":{"Title":"Run","Distance":4}})");
  core::EntryView view = read_entry(answered_id(run));
  EXPECT_EQ(view.ref.title, "Run");
  // One value left shows that the Title pair became the title and was not stored as a value as
  // well.
  ASSERT_EQ(filled(view).size(), 1u);
  EXPECT_EQ(filled(view)[0].property_id, kDistance);

  // The title argument wins and the title-like pair is dropped.
  view = read_entry(answered_id(call("log_entry", R"({"collection":"Runs","title":"A","values":{"name":"B"}})")));
  EXPECT_EQ(view.ref.title, "A");
  EXPECT_TRUE(filled(view).empty());

  // Books has a property "Author"; give Notes a real "Name" property: its pair stays a value.
  ASSERT_TRUE(apply({fmt::format(
      R"({{"op":"createProperty","id":"01890000-0000-7000-8000-000000000903","collectionId":"{}","name":"Name","kind":"text"}})",
      kNotes)}));
  view = read_entry(answered_id(call("log_entry", fmt::format(R"({{"collection":"{}","values":{{"Name":"Kept"}}}})", kNotes))));
  // Notes now has a Name property, so the pair stays with the values and nothing is left to serve
  // as a title.
  EXPECT_EQ(view.ref.title, "Untitled");
  ASSERT_NE(field(view, "01890000-0000-7000-8000-000000000903"), nullptr);
  EXPECT_EQ(field(view, "01890000-0000-7000-8000-000000000903")->value, json::Value("Kept"));
}

TEST_F(EntryWriteTools, ASubEntryWithoutADateTakesItsParentsWholeDate) {
  // Start, end and zone are all set on the parent, so a child that copied only some of them would
  // be caught.
  ASSERT_TRUE(call("update_entry", R"({"entry":"Morning run","date":"2026-10-11T07:00:00","date_end":"2026-10-11T08:30:00","tz":"Europe/Vilnius"})"));
  core::EntryView parent = read_entry(kMorningRun);
  core::EntryView child =
      read_entry(answered_id(call("log_entry", R"({"collection":"Runs","title":"Lap","parent":"Morning run"})")));
  ASSERT_TRUE(child.parent);
  EXPECT_EQ(child.parent->id, kMorningRun);
  EXPECT_EQ(child.ref.date_start, parent.ref.date_start);
  EXPECT_EQ(child.ref.date_end, parent.ref.date_end);
  EXPECT_EQ(child.date_tz, std::optional<std::string>("Europe/Vilnius"));
  EXPECT_EQ(parent.ref.date_start, 1791691200000);  // 07:00 in Vilnius is 04:00 UTC

  // An end alone does not make a date for a new entry.
  core::EntryView lone = read_entry(answered_id(call("log_entry", R"({"collection":"Runs","date_end":"2026-10-12"})")));
  EXPECT_EQ(lone.ref.date_end, std::nullopt);
}

TEST_F(EntryWriteTools, UpdateEntryChangesOnlyTheDatePartsGiven) {
  // This end is 5,400,000 ms, or 90 minutes, after the start; the next call moves it to 150
  // minutes and must leave the start alone.
  ASSERT_TRUE(call("update_entry", R"({"entry":"Morning run","date":1792036800000,"date_end":1792042200000})"));
  core::EntryView v = read_entry(kMorningRun);
  EXPECT_EQ(v.ref.date_start, 1792036800000);  // milliseconds, not seconds
  EXPECT_FALSE(v.ref.all_day);

  // Only the end: the start and the all-day flag stay.
  ASSERT_TRUE(call("update_entry", R"({"entry":"Morning run","date_end":1792045800000})"));
  v = read_entry(kMorningRun);
  EXPECT_EQ(v.ref.date_start, 1792036800000);
  EXPECT_EQ(v.ref.date_end, std::optional<int64_t>(1792045800000));
  ASSERT_TRUE(call("update_entry", R"({"entry":"Morning run","date_end":null})"));
  EXPECT_EQ(read_entry(kMorningRun).ref.date_end, std::nullopt);

  // A whole day without an end drops the old end.
  ASSERT_TRUE(call("update_entry", R"({"entry":"Morning run","date":1792036800000,"date_end":1792042200000})"));
  ASSERT_TRUE(call("update_entry", R"({"entry":"Morning run","date":"2026-10-11"})"));
  v = read_entry(kMorningRun);
  EXPECT_TRUE(v.ref.all_day);
  // Midnight UTC on 2026-10-11: 1791676800000 is exactly 20737 days of 86,400,000 ms.
  EXPECT_EQ(v.ref.date_start, 1791676800000);
  EXPECT_EQ(v.ref.date_end, std::nullopt);
}

TEST_F(EntryWriteTools, UpdateEntryRefusals) {
  // Taken once before the loop and compared after it, so any refused call that still wrote
  // something would show in the diff.
  const std::string before = account_state(engine());
  struct Case {
    std::string args;
    std::string answer;
  };
  // The first case is refused by entry_date_args, the next two reach the end of update_entry_tool
  // with no commands, and the last stops while the values are read.
  const std::vector<Case> cases = {
      {R"({"entry":"Morning run","date":null})",
       "ruleBroken: The Entry date can never be empty. | Pass a date (YYYY-MM-DD or ISO date-time), or leave date out "
       "to keep it."},
      {R"({"entry":"Morning run","tz":"Europe/Vilnius"})",
       "invalid: Nothing to change. | Pass at least one of title, date, date_end, icon, order_key or values."},
      {R"({"entry":"Morning run","values":{}})",
       "invalid: Nothing to change. | Pass at least one of title, date, date_end, icon, order_key or values."},
      {R"({"entry":"Morning run","values":"fast"})",
       "invalid: update_entry: \"values\" must be object or array, not \"fast\". | Pass \"values\" as object or "
       "array."},
  };
  for (const Case& c : cases) EXPECT_EQ(call_text("update_entry", c.args), c.answer) << c.args;
  EXPECT_EQ(state_diff(before, account_state(engine())), "");
}

TEST_F(EntryWriteTools, UpdateEntryClearsTheIconOnlyWhenTheKeyIsNull) {
  ASSERT_TRUE(call("update_entry", R"({"entry":"Morning run","icon":"🏃"})"));
  // This rename is the real check: a call that does not mention icon must leave it, where treating
  // an absent key like null would clear it.
  ASSERT_TRUE(call("update_entry", R"({"entry":"Morning run","title":"Long run"})"));
  core::EntryView v = read_entry(kMorningRun);
  EXPECT_EQ(v.ref.title, "Long run");
  EXPECT_EQ(v.ref.icon, std::optional<std::string>("🏃"));
  ASSERT_TRUE(call("update_entry", R"({"entry":"Long run","icon":null})"));
  EXPECT_EQ(read_entry(kMorningRun).ref.icon, std::nullopt);
}

TEST_F(EntryWriteTools, UpdateEntryValuesReplaceTagsAndNullClears) {
  auto answer = call("update_entry", R"({"entry":"Morning run","values":{"Tags":["Hard"],"Distance":null}})");
  ASSERT_TRUE(answer) << answer_text(answer);
  // The cleared Distance is missing from the answer, and the one remaining tag is shown as plain
  // text and not as a list.
  EXPECT_EQ(json::to_text(*answer->find("entry")->find("values")), R"({"Tags":"Hard"})");
  std::vector<core::FieldValue> v = filled(read_entry(kMorningRun));
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].text, "Hard");
}

TEST_F(EntryWriteTools, SetEntryBodyAppendsAfterOneBlankLineAndPicksTheFirstBlockDocument) {
  add_note_documents();
  // The trailing blank line matters for the append below, which must not widen the gap:
  // "Intro\n\n" is cut back to "Intro" before "\n\n" and "More" are added.
  auto first = call("set_entry_body", R"({"entry":"Idea","markdown":"Intro\n\n"})");
  ASSERT_TRUE(first) << answer_text(first);
  // Board (a Dashboard) comes first but is never taken by default.
  EXPECT_EQ(first->find("property")->as_string(), "Body");
  EXPECT_EQ(first->find("property_id")->as_string(), kBody);
  EXPECT_EQ(first->find("entry")->find("title")->as_string(), "Idea");

  ASSERT_TRUE(call("set_entry_body", R"({"entry":"Idea","markdown":"More","append":true})"));
  // The view is a temporary that lives to the end of the full expression, so the pointer from
  // field is valid here but must not be stored.
  EXPECT_EQ(field(read_entry(kIdea), kBody)->value, json::Value("Intro\n\nMore"));

  // A body of only white space is no body: the text goes in alone.
  ASSERT_TRUE(call("set_entry_body", R"({"entry":"Idea","markdown":" \n "})"));
  ASSERT_TRUE(call("set_entry_body", R"({"entry":"Idea","markdown":"Fresh","append":true})"));
  EXPECT_EQ(field(read_entry(kIdea), kBody)->value, json::Value("Fresh"));
}

TEST_F(EntryWriteTools, SetEntryBodyRefusesWhatIsNotABlockDocument) {
  add_note_documents();
  EXPECT_EQ(call_text("set_entry_body", R"({"entry":"Morning run","markdown":"x","property":"Distance"})"),
            "invalid: \"Distance\" is a number property, not a Block document or Dashboard. | Pass a Block document "
            "property, or use update_entry for other values.");
  // Only Notes received document properties, so the default search over Runs finds nothing.
  EXPECT_EQ(call_text("set_entry_body", R"({"entry":"Morning run","markdown":"x"})"),
            "invalid: Collection \"Runs\" has no Block document property, so its entries have no body. | Add one with "
            "add_property (kind document), then call set_entry_body again.");
  // A Dashboard is written only when it passes the dashboard check.
  auto board = call("set_entry_body", R"({"entry":"Idea","markdown":"<!-- tile: x=0 -->","property":"Board"})");
  ASSERT_FALSE(board);
  EXPECT_EQ(board.error().code, ErrorCode::Invalid);
  // set_entry_body_tool runs this check before it commits. The message gives the exact place: the
  // first tile and its x, where 0 lies just below the lowest allowed value, 1.
  EXPECT_EQ(board.error().message, "The Dashboard was not stored. tiles[0].tile.x: x=0 is out of range (expected 1 to 12).");
}

}  // namespace
}  // namespace tw::tools
