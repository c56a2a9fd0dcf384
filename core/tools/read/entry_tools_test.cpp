/*
 * Calls the entry tools by name with JSON text on a seeded account and compares their answers,
 * often as exact text. The expected strings therefore fix the key order, the wording of errors and
 * the seeded entries all at once. The EntryTools fixture adds bulk data and small readers for
 * answer text; its subclass adds a collection that AI has to ask for and a fake wait, so a test
 * can decide what happens while a tool waits for approval.
 */
#include "core/tools/read/entry_tools.h"

#include "core/tarnwick-core/tool_host.h"
#include "core/tools/read/read_tools_test_support.h"
#include "core/tools/testing/fake_wait_hooks.h"

namespace tw::tools::test_support {
namespace {

// In the answers text() returns, ids with this prefix are cut to their last twelve digits, so
// kHills shows up as 0000000000c1. The ids with 9000 in the fourth group, used in some tests
// below, stay whole.
constexpr std::string_view kHills = "01890000-0000-7000-8000-0000000000c1";
constexpr std::string_view kPage = "01890000-0000-7000-8000-0000000000c2";   // document of Notes
constexpr std::string_view kSketch = "01890000-0000-7000-8000-0000000000c3";  // document of Notes
constexpr std::string_view kJournal = "01890000-0000-7000-8000-0000000000c4";  // ai ask
constexpr std::string_view kDay1 = "01890000-0000-7000-8000-0000000000c5";     // in Journal

class EntryTools : public ReadToolsTest {
 protected:
  // A collection Hills with `count` entries titled "Hill 1" ... one a day from 2026-10-01.
  void add_hills(int count) {
    std::vector<std::string> texts = {
        fmt::format(R"({{"op":"createCollection","id":"{}","name":"Hills"}})", kHills)};
    for (int i = 1; i <= count; ++i) {
      // The number is padded to twelve digits to fill the last group of the id, so Hill 7 gets
      // 000000000007. Adding 86400000 milliseconds per step puts each hill one day after the one
      // before.
      texts.push_back(fmt::format(
          R"({{"op":"createEntry","id":"01890000-0000-7000-9000-{:012}","collectionId":"{}","title":"Hill {}","date":{{"start":{},"allDay":true}}}})",
          i, kHills, i, int64_t{1790812800000} + int64_t{86400000} * i));
    }
    std::vector<core::Command> commands;
    for (const std::string& t : texts) commands.push_back(*core::command_from_text(t));
    auto r = core::apply_commands(engine(), user_actor(), std::nullopt, std::move(commands));
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(r) << r.error().text();
  }

  // Counts hits by their snippet key, which keyword_page sets once for each hit. A quoted snippet
  // inside a text would be escaped and not match.
  size_t hit_count(const std::string& answer) {
    size_t n = 0;
    for (size_t at = answer.find("\"snippet\""); at != std::string::npos; at = answer.find("\"snippet\"", at + 1)) ++n;
    return n;
  }
  // Gives the raw JSON text after the key, so a cursor keeps its quotes and the last page reads
  // null; a question mark means the key was absent. The 14 is the length of the key with its
  // quotes and colon. Cutting at the first comma or brace works as long as cursors hold neither.
  std::string next_cursor(const std::string& answer) {
    size_t at = answer.find("\"next_cursor\":");
    return at == std::string::npos ? "?" : answer.substr(at + 14, answer.find_first_of(",}", at) - at - 14);
  }
};

TEST_F(EntryTools, ReadIsDetailedByDefaultAndCarriesLinks) {
  const std::string full = text("read", R"({"entry":"Dune"})");
  // Keys print in alphabetical order, so app_link comes first although read_tool sets it after the
  // entry's own keys.
  EXPECT_TRUE(full.starts_with(R"({"app_link":"tarnwick://entry/000000000403","child_count":0,"collection":"Books",)"))
      << full;
  EXPECT_NE(full.find(R"("link":"https://app.tarnwick.com/entry/000000000403")"), std::string::npos) << full;
  EXPECT_NE(full.find(R"({"kind":"text","name":"Author","property_id":"000000000201","text":"Frank Herbert",)"
                      R"("value":"Frank Herbert"})"),
            std::string::npos)
      << full;
  // entry_id is taken in place of entry. Concise drops child_count and turns values into one map
  // from property name to text.
  EXPECT_EQ(text("read", R"({"entry_id":"Dune","detail":"concise"})"),
            R"({"app_link":"tarnwick://entry/000000000403","collection":"Books","collection_id":"000000000002",)"
            R"("date":"2026-10-11","id":"000000000403","link":"https://app.tarnwick.com/entry/000000000403",)"
            R"("title":"Dune","values":{"Author":"Frank Herbert","Runs":"Morning run"}})");
  EXPECT_EQ(text("read", R"({"entry":"Dune","limit":5})"),
            R"(invalid: read has no argument "limit". | Use only these arguments: collection, detail, entry.)");
  // The collection argument is read first: its wrong type is the error, not the missing entry.
  EXPECT_EQ(text("get_backlinks", R"({"collection":true})"),
            R"(invalid: get_backlinks: "collection" must be string, not true. | Pass "collection" as string.)");
}

// Coach has a Model value and Helper, in the same collection, has none, so one shows its own model
// and the other the default. Dune, from another collection, shows that the key is left out
// elsewhere.
TEST_F(EntryTools, ReadShowsTheModelOfAnAgentOnly) {
  constexpr std::string_view kAgents = "46226283-55d0-8a42-9840-dfdaf30b04de";
  constexpr std::string_view kModel = "4e3ea970-aa18-800f-8c70-7160cc05153a";
  const std::string texts[] = {
      fmt::format(R"({{"op":"createCollection","id":"{}","name":"Agents"}})", kAgents),
      fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Model","kind":"text"}})", kModel,
                  kAgents),
      fmt::format(R"({{"op":"createEntry","id":"01890000-0000-7000-9000-0000000000a1","collectionId":"{}",)"
                  R"("title":"Coach","date":{{"start":{},"allDay":true}}}})",
                  kAgents, kOct11),
      fmt::format(R"({{"op":"createEntry","id":"01890000-0000-7000-9000-0000000000a2","collectionId":"{}",)"
                  R"("title":"Helper","date":{{"start":{},"allDay":true}}}})",
                  kAgents, kOct11),
      fmt::format(R"({{"op":"setValue","entryId":"01890000-0000-7000-9000-0000000000a1","propertyId":"{}",)"
                  R"("value":{{"text":" acme/coach-2 "}}}})",
                  kModel),
  };
  std::vector<core::Command> commands;
  for (const std::string& t : texts) {
    auto c = core::command_from_text(t);
    ASSERT_TRUE(c) << t;
    commands.push_back(std::move(*c));
  }
  auto r = core::apply_commands(engine(), user_actor(), std::nullopt, std::move(commands));
  ASSERT_TRUE(r) << r.error().text();

  const std::string coach = text("read", R"({"entry":"Coach","detail":"concise"})");
  // The stored text has a space on each side and the model line shows it trimmed. The delimiter j
  // is needed because the expected text itself contains a closing bracket followed by a quote,
  // which would end a plain raw string.
  EXPECT_NE(coach.find(R"("link":"https://app.tarnwick.com/entry/01890000-0000-7000-9000-0000000000a1",)"
                       R"j("model":"Model: acme/coach-2 (its own)")j"),
            std::string::npos)
      << coach;
  const std::string helper = text("read", R"({"entry":"Helper"})");
  const size_t at = helper.find(R"("model":"Model: )");
  ASSERT_NE(at, std::string::npos) << helper;
  EXPECT_NE(helper.find(" (the default)\"", at), std::string::npos) << helper;
  EXPECT_EQ(text("read", R"({"entry":"Dune"})").find("\"model\""), std::string::npos) << "not an agent";
}

// Takes get_entry_body through three outcomes: properties with nothing stored, stored documents,
// and no document property at all.
TEST_F(EntryTools, EntryBodyListsDocumentProperties) {
  ASSERT_TRUE(apply({
      fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Page","kind":"document"}})", kPage,
                  kNotes),
      fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Sketch","kind":"document"}})",
                  kSketch, kNotes),
  }));
  // No stored document yet: the document properties are named with empty texts.
  EXPECT_EQ(text("get_entry_body", R"({"entry":"Idea","property":"  SKETCH "})"),
            R"({"documents":[{"kind":"document","markdown":"","property":"Sketch","property_id":"0000000000c3"}],)"
            R"("entry":{"collection":"Notes","collection_id":"000000000003","date":"2026-10-11","id":"000000000404",)"
            R"("title":"Idea"},"markdown":""})");
  ASSERT_TRUE(apply({
      fmt::format(
          R"({{"op":"editDocument","entryId":"{}","propertyId":"{}","edit":{{"type":"replaceMarkdown","markdown":"# Plan"}}}})",
          kIdea, kPage),
      fmt::format(
          R"({{"op":"editDocument","entryId":"{}","propertyId":"{}","edit":{{"type":"replaceMarkdown","markdown":"draw"}}}})",
          kIdea, kSketch),
  }));
  EXPECT_EQ(text("get_entry_body", R"({"entry":"Idea"})"),
            R"({"documents":[{"kind":"document","markdown":"# Plan","property":"Page","property_id":"0000000000c2"},)"
            R"({"kind":"document","markdown":"draw","property":"Sketch","property_id":"0000000000c3"}],)"
            R"("entry":{"collection":"Notes","collection_id":"000000000003","date":"2026-10-11","id":"000000000404",)"
            R"("title":"Idea"},"markdown":"# Plan"})");
  EXPECT_TRUE(text("get_entry_body", R"({"entry":"Idea","property":"Nope"})").starts_with("notFound: "));
  EXPECT_EQ(text("get_entry_body", R"({"entry":"Dune"})"),
            R"({"documents":[],"entry":{"collection":"Books","collection_id":"000000000002","date":"2026-10-11",)"
            R"("id":"000000000403","title":"Dune"},"markdown":""})");
}

TEST_F(EntryTools, QueryEntriesListsThroughTheEngine) {
  // The collection is found by its name in lower case, passed under collection_id. Only Morning
  // run meets the condition, and total leaves out the hidden run, which is counted in held_back
  // alone.
  EXPECT_EQ(text("query_entries", R"({"collection_id":"runs","where":[{"property":"Distance","op":"gt","value":1}]})"),
            R"({"collection":"Runs","collection_id":"000000000001","entries":[{"children":1,"collection":"Runs",)"
            R"("collection_id":"000000000001","date":"2026-10-12","id":"000000000401","title":"Morning run",)"
            R"("values":{"Distance":"5.2 km","Tags":"Easy"}}],"held_back":1,"next_cursor":null,"total":1})");
  // A limit of 0 is read by the engine as one entry a page; the hidden run is held back.
  const std::string first = text("query_entries", R"({"collection":"Runs","limit":0})");
  EXPECT_NE(first.find(R"("held_back":1,"next_cursor":")"), std::string::npos) << first;
  EXPECT_NE(first.find(R"("total":3})"), std::string::npos) << first;
  // The cursor error comes from the engine here and says nextCursor; the keyword page has its own
  // wording with next_cursor.
  EXPECT_EQ(text("query_entries", R"({"collection":"Runs","cursor":"abc"})"),
            "invalid: The cursor is not one this engine made. | Pass nextCursor from the previous page, or leave "
            "cursor out.");
  // A global collection's conditions are read against its member collections.
  const std::string global =
      text("query_entries", R"({"collection":"Everything","where":[{"property":"Author","op":"notEmpty"}]})");
  EXPECT_NE(global.find(R"("collection":"Everything","collection_id":"000000000005","entries":[{)"), std::string::npos)
      << global;
  EXPECT_NE(global.find(R"("title":"Dune")"), std::string::npos) << global;
  EXPECT_NE(global.find(R"("total":1})"), std::string::npos) << global;
}

TEST_F(EntryTools, KeywordPagesAreTheToolsOwn) {
  // With 120 matches and pages of 50, the first call asks for 51 hits, gets them and so offers 50
  // as the next cursor. It also shows that q is accepted for query.
  add_hills(120);
  const std::string first = text("query_entries", R"({"collection":"Hills","q":"hill","limit":50})");
  EXPECT_EQ(hit_count(first), 50u);
  EXPECT_EQ(next_cursor(first), "\"50\"");
  EXPECT_NE(first.find(R"("note":"Keyword hits, best first. An empty result is not proof of absence.","query":"hill"})"),
            std::string::npos);
  EXPECT_EQ(first.find("\"total\""), std::string::npos);
  // From position 100 only 20 of the 120 hits are left and no further one came back, so the cursor
  // is null.
  const std::string last = text("query_entries", R"({"collection":"Hills","query":"hill","limit":50,"cursor":"100"})");
  EXPECT_EQ(hit_count(last), 20u);
  EXPECT_EQ(next_cursor(last), "null");
  // Keyword mode does not read where, sort or detail.
  EXPECT_EQ(hit_count(text("query_entries", R"({"collection":"Hills","query":"hill 120","where":[{"property":"Nope"}]})")),
            1u);
  EXPECT_EQ(text("query_entries", R"({"collection":"Hills","query":"hill","cursor":"abc"})"),
            "invalid: The cursor is not one this tool made. | Pass next_cursor from the previous page unchanged, or "
            "leave cursor out.");
  EXPECT_EQ(text("query_entries", R"({"collection":"Hills","query":"mountain"})"),
            R"({"collection":"Hills","collection_id":"0000000000c1","hits":[],"next_cursor":null,)"
            R"("note":"Keyword hits, best first. An empty result is not proof of absence.","query":"mountain"})");
}

TEST_F(EntryTools, KeywordPagesSayWhereTheSearchStops) {
  add_hills(250);
  // The words search gives at most 200 hits: the page that reaches them does not claim the end.
  const std::string edge = text("query_entries", R"({"collection":"Hills","query":"hill","limit":100,"cursor":"150"})");
  // The hits at positions 150 to 199 are shown, then the cursor points at 200 instead of null.
  EXPECT_EQ(hit_count(edge), 50u);
  EXPECT_EQ(next_cursor(edge), "\"200\"");
  // Fifty matching entries lie beyond this point, so the message tells how to reach them instead
  // of returning an empty page.
  EXPECT_EQ(text("query_entries", R"({"collection":"Hills","query":"hill","cursor":"200"})"),
            "invalid: Keyword pages end at 200 hits; the cursor 200 is past them. | Use more or other words, or "
            "narrow with from/to, to find the rest.");
}

TEST_F(EntryTools, SearchEntriesMergesCollectionsNewestFirst) {
  // Only Books has a property Author. The other three collections are skipped without being
  // queried, which is why held_back is 0 although Runs has a hidden entry.
  EXPECT_EQ(text("search_entries", R"({"where":[{"property":"Author","op":"notEmpty"}]})"),
            R"({"entries":[{"collection":"Books","collection_id":"000000000002","date":"2026-10-11",)"
            R"("id":"000000000403","title":"Dune","values":{"Author":"Frank Herbert","Runs":"Morning run"}}],)"
            R"("held_back":0,"next_cursor":null,"searched":["Books"],)"
            R"("skipped_without_those_properties":["Runs","Notes","notes"],"total":1})");
  // Newest first; the same day by id: Evening run, Dune and Idea share 2026-10-11.
  const std::string all = text("search_entries", R"({"limit":2,"cursor":"2"})");
  // Morning run and Warm-up, both dated a day later, fill positions 0 and 1 on the page before.
  // Positions 2 and 3 are shown, and the cursor 4 leaves Idea as the fifth and last.
  EXPECT_EQ(all,
            R"({"entries":[{"collection":"Runs","collection_id":"000000000001","date":"2026-10-11",)"
            R"("id":"000000000402","title":"Evening run"},{"collection":"Books","collection_id":"000000000002",)"
            R"("date":"2026-10-11","id":"000000000403","title":"Dune","values":{"Author":"Frank Herbert",)"
            R"("Runs":"Morning run"}}],"held_back":1,"next_cursor":"4","searched":["Runs","Books","Notes","notes"],)"
            R"("skipped_without_those_properties":[],"total":5})");
  // The condition that is passed over above is an error once the caller names the collection.
  EXPECT_TRUE(
      text("search_entries", R"({"collections":["Runs"],"where":[{"property":"Author","op":"notEmpty"}]})")
          .starts_with("notFound: "));
  EXPECT_TRUE(text("search_entries", R"({"collections":["Everything"]})").starts_with("invalid: "));
}

TEST_F(EntryTools, AnAnswerOfAnotherKindIsAnErrorNotAnEmptyList) {
  core::QueryAnswer other = core::TreeAnswer{};
  auto r = entries_answer(other);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Internal);
  EXPECT_TRUE(r.error().message.starts_with("The entries query answered Tree ")) << r.error().message;
  core::QueryAnswer right = core::EntriesAnswer{};
  EXPECT_TRUE(entries_answer(right));
}

TEST_F(EntryTools, BacklinksAndTrees) {
  // Both kinds of link appear: the sub-entry through its parent, with no property keys, and Dune
  // through the relation property that holds the link.
  EXPECT_EQ(text("get_backlinks", R"({"entry":"Morning run"})"),
            R"({"backlinks":[{"collection":"Runs","collection_id":"000000000001","date":"2026-10-12",)"
            R"("id":"0000000000a4","title":"Warm-up","via":"parent"},{"collection":"Books",)"
            R"("collection_id":"000000000002","date":"2026-10-11","id":"000000000403","property":"Runs",)"
            R"("property_id":"000000000202","title":"Dune","via":"relation"}],"entry":{"collection":"Runs",)"
            R"("collection_id":"000000000001","date":"2026-10-12","id":"000000000401","title":"Morning run"},)"
            R"("held_back":0})");
  EXPECT_EQ(text("get_backlinks", R"({"entry":"Idea"})"),
            R"({"backlinks":[],"entry":{"collection":"Notes","collection_id":"000000000003","date":"2026-10-11",)"
            R"("id":"000000000404","title":"Idea"},"held_back":0})");
  // The tree starts below the entry: a leaf has no nodes. The collection only narrows the title.
  EXPECT_EQ(text("tree", R"({"entry":"Warm-up","collection":"Runs"})"), R"({"nodes":[]})");
  EXPECT_EQ(text("tree", R"({"entry":"Morning run","collection":"Runs"})"),
            R"({"nodes":[{"child_count":0,"collection":"Runs","collection_id":"000000000001","date":"2026-10-12",)"
            R"("id":"0000000000a4","title":"Warm-up"}]})");
  // The entry exists, but not in Books, so narrowing by the wrong collection ends in notFound.
  EXPECT_TRUE(text("tree", R"({"entry":"Warm-up","collection":"Books"})").starts_with("notFound: "));
}

TEST_F(EntryTools, TreeDepthIsCappedAtTenLevels) {
  std::vector<std::string> texts;
  std::string parent(kWarmUp);
  // Each step becomes the parent of the next, giving a chain of 12 below Warm-up. As Warm-up sits
  // below Morning run, 13 levels exist, more than the cap.
  for (int i = 1; i <= 12; ++i) {
    std::string id = fmt::format("01890000-0000-7000-9000-{:012}", i);
    texts.push_back(fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","parentId":"{}","title":"Step {}"}})",
                                id, kRuns, parent, i));
    parent = id;
  }
  std::vector<core::Command> commands;
  for (const std::string& t : texts) commands.push_back(*core::command_from_text(t));
  ASSERT_TRUE(core::apply_commands(engine(), user_actor(), std::nullopt, std::move(commands)));
  // Counts levels by going down the first child each time, until a node has no children or an
  // empty list. It uses EXPECT because ASSERT needs a function that returns nothing; a failed call
  // counts as 0 levels.
  auto levels = [&](std::string_view args) {
    auto r = call("tree", args);
    EXPECT_TRUE(r) << answer_text(r);
    int depth = 0;
    const json::Value* nodes = r ? r->find("nodes") : nullptr;
    while (nodes != nullptr && nodes->is_array() && !nodes->as_array().empty()) {
      ++depth;
      nodes = nodes->as_array().front().find("children");
    }
    return depth;
  };
  EXPECT_EQ(levels(R"({"entry":"Morning run","depth":25})"), 10);
  EXPECT_EQ(levels(R"({"entry":"Morning run"})"), 2);
  EXPECT_EQ(levels(R"({"entry":"Morning run","depth":3})"), 3);
}

// For a twk caller, an entry of a collection closed to AI and a hidden entry appear in no answer.
TEST_F(EntryTools, PrivacyKeepsClosedAndHiddenEntriesOut) {
  const std::pair<std::string_view, std::string_view> calls[] = {
      {"list_collections", "{}"},
      {"query_entries", R"({"collection":"Runs"})"},
      {"query_entries", R"({"collection":"Runs","query":"run"})"},
      {"search_entries", "{}"},
      {"get_backlinks", R"({"entry":"Morning run"})"},
      {"tree", R"({"collection":"Runs","depth":10})"},
      {"tree", "{}"},
  };
  for (const auto& [tool, args] : calls) {
    const std::string answer = call_text(tool, args);
    // An error answer would show no hidden id either, so the call has to succeed for the checks
    // below to mean something.
    EXPECT_TRUE(call(tool, args)) << tool << " " << args << ": " << answer;
    for (std::string_view hidden : {kSecret, kSecretNote, kHiddenRun}) {
      EXPECT_EQ(answer.find(hidden), std::string::npos) << tool << " " << args << " shows " << hidden;
    }
    EXPECT_EQ(answer.find("Run diary"), std::string::npos) << tool;
    EXPECT_EQ(answer.find("Hidden run"), std::string::npos) << tool;
  }
  // The count of what was held back is shown, though not what it was.
  EXPECT_NE(call_text("list_collections", "{}").find(R"("held_back":1,)"), std::string::npos);
  EXPECT_NE(call_text("query_entries", R"({"collection":"Runs"})").find(R"("held_back":1,)"), std::string::npos);
  EXPECT_NE(call_text("search_entries", "{}").find(R"("held_back":1,)"), std::string::npos);
  // The person sees both.
  const std::string own = call_text("query_entries", R"({"collection":"Runs"})", user_actor());
  // The same call as user_actor lists the hidden run, which shows that the entry exists and the
  // caller makes the difference.
  EXPECT_NE(own.find("Hidden run"), std::string::npos) << own;
}

class EntryToolsApproval : public EntryTools {
 protected:
  void SetUp() override {
    EntryTools::SetUp();
    ASSERT_TRUE(apply({
        fmt::format(R"({{"op":"createCollection","id":"{}","name":"Journal","ai":"ask"}})", kJournal),
        fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Day one"}})", kDay1, kJournal),
    }));
  }

  // Goes through call_tool_with_approval with the hooks of wait_, so waiting and printed lines end
  // up in the fake and can be checked.
  ToolAnswer read_day_one() {
    return call_tool_with_approval("read", engine(), twk_actor(), json_of(fmt::format(R"({{"entry":"{}"}})", kDay1)),
                                   &wait_.hooks);
  }

  // Reads the asks back as user_actor from the settings of a snapshot, where each one is stored
  // under its own key below Privacy/asks/.
  std::vector<json::Value> filed_asks() {
    std::vector<json::Value> asks;
    auto snap = core::host_snapshot(engine(), user_actor());
    EXPECT_TRUE(snap);
    for (const auto& s : snap->settings) {
      if (s.key.starts_with("Privacy/asks/")) asks.push_back(s.json);
    }
    return asks;
  }

  // A member is built before SetUp runs, so the variable is set before a tool call can read it.
  platform::ScopedEnvVar wait_two_{"TW_APPROVAL_WAIT_SECS", "2"};
  FakeWait wait_;
};

TEST_F(EntryToolsApproval, ReadOfAnAskCollectionWaitsThenFails) {
  ToolAnswer r = read_day_one();
  ASSERT_FALSE(r);
  // No grant appears during the wait, so the call ends with NeedsApproval, having printed one line
  // and filed one ask.
  EXPECT_EQ(r.error().code, ErrorCode::NeedsApproval);
  EXPECT_EQ(wait_.printed, "twk: waiting for your OK in the Tarnwick app (twk wants to read Journal).\n");
  auto asks = filed_asks();
  ASSERT_EQ(asks.size(), 1u);
  const json::Value* target = asks[0].find("target");
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(*target, json::Value(kJournal));
}

TEST_F(EntryToolsApproval, AGrantWrittenDuringTheWaitReturnsTheEntry) {
  wait_.on_sleep = [&] {
    // The grant is written once, in the first sleep, which means that no grant exists yet when the
    // tool starts to wait.
    if (wait_.sleeps != 1) return;
    auto g = apply({fmt::format(
        R"({{"op":"setSetting","key":"Privacy/approvals","json":{{"version":1,"grants":[{{"target":"{}","kind":"twk","answer":"always"}}]}}}})",
        kJournal)});
    ASSERT_TRUE(g) << g.error().text();
  };
  // The same read that fails in the test above succeeds here within a single call: the grant is
  // noticed after the wait has begun.
  ToolAnswer r = read_day_one();
  ASSERT_TRUE(r) << answer_text(r);
  EXPECT_EQ(*r->find("title"), json::Value("Day one"));
}

}  // namespace
}  // namespace tw::tools::test_support
