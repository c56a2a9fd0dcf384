#include "core/tools/read/recent_history_tools.h"

#include <gtest/gtest.h>

#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

namespace t = test_support;

constexpr std::string_view kBadCursor =
    "invalid: The cursor is not one this tool made. | Pass next_cursor from the previous page unchanged.";

class RecentHistoryTools : public t::SeededAccountTest {
 protected:
  // The "seq" of each line of a history answer, in order.
  static std::string seqs(const json::Value& answer) {
    std::string out;
    for (const json::Value& line : answer.find("lines")->as_array()) {
      out += (out.empty() ? "" : " ") + json::to_text(*line.find("seq"));
    }
    return out;
  }
  // The line with the time and group id, which differ per run, taken out.
  static std::string stable_line(json::Value line) {
    line.erase("at");
    line.erase("group");
    return json::to_text(line);
  }
  static std::string ids(const json::Value& answer) {
    std::string out;
    for (const json::Value& e : answer.find("entries")->as_array()) {
      out += (out.empty() ? "" : " ") + e.find("title")->as_string();
    }
    return out;
  }
};

TEST_F(RecentHistoryTools, HistoryPagesByLogSequence) {
  // The seed is one change group of 22 lines; the person sees every line.
  auto first = call("history", R"({"limit":2})", t::user_actor());
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(seqs(*first), "22 21");
  EXPECT_EQ(json::to_text(*first->find("next_cursor")), R"("21")");
  EXPECT_EQ(stable_line(first->find("lines")->as_array()[0]),
            fmt::format(R"({{"actor":"user","collection_id":"{}","entry_id":"{}","op":"addMember","seq":22}})",
                        t::kBooks, t::kDune));
  auto second = call("history", R"({"limit":1,"cursor":"21"})", t::user_actor());
  ASSERT_TRUE(second);
  EXPECT_EQ(seqs(*second), "20");
  auto signed_cursor = call("history", R"({"limit":1,"cursor":"+3"})", t::user_actor());
  ASSERT_TRUE(signed_cursor);
  EXPECT_EQ(seqs(*signed_cursor), "2");
  EXPECT_EQ(call_text("history", R"({"cursor":"-5"})", t::user_actor()), R"({"lines":[],"next_cursor":null})");
  for (std::string_view bad : {R"({"cursor":"abc"})", R"({"cursor":"9223372036854775808"})", R"({"cursor":""})",
                               R"({"cursor":"2.5"})", R"({"cursor":"-"})"}) {
    EXPECT_EQ(call_text("history", bad), kBadCursor) << bad;
    EXPECT_EQ(call_text("recent", bad), kBadCursor) << bad;
  }
  EXPECT_TRUE(call("history", R"({"cursor":"-9223372036854775808"})"));
}

TEST_F(RecentHistoryTools, HistoryFilters) {
  // With an entry, the collection only narrows its title: the lines are the entry's.
  auto by_entry = call("history", fmt::format(R"({{"entry":"{}","collection":"Runs"}})", t::kMorningRun), t::user_actor());
  ASSERT_TRUE(by_entry) << by_entry.error().text();
  EXPECT_EQ(seqs(*by_entry), "20 19 15");
  auto by_collection = call("history", R"({"collection":"Books"})", t::user_actor());
  ASSERT_TRUE(by_collection);
  EXPECT_EQ(seqs(*by_collection), "22 21 17 14 13 4");
  ASSERT_TRUE(apply({fmt::format(R"({{"op":"updateEntry","id":"{}","title":"Dawn run"}})", t::kMorningRun)}, t::twk_actor()));
  auto by_twk = call("history", R"({"actor":"twk","detail":"detailed"})", t::user_actor());
  ASSERT_TRUE(by_twk);
  // twk's first write also notes the program among the connected ones.
  EXPECT_EQ(seqs(*by_twk), "24 23");
  EXPECT_EQ(stable_line(by_twk->find("lines")->as_array()[0]),
            fmt::format(R"({{"actor":"twk","actor_name":"twk","collection_id":"{0}",)"
                        R"("command":{{"id":"{1}","op":"updateEntry","title":"Dawn run"}},"device":"dev-tools",)"
                        R"("entry_id":"{1}","op":"updateEntry","reason":null,"seq":24}})",
                        t::kRuns, t::kMorningRun));
  const std::string group = by_twk->find("lines")->as_array()[0].find("group")->as_string();
  auto by_group = call("history", fmt::format(R"({{"group":"{}"}})", group), t::user_actor());
  ASSERT_TRUE(by_group);
  EXPECT_EQ(seqs(*by_group), "24");
  EXPECT_TRUE(call_text("history", R"({"entry":"No such run"})").starts_with("notFound: "));
}

TEST_F(RecentHistoryTools, HistoryLineOfAToolShowsTheTool) {
  core::Actor agent = t::twk_actor();
  agent.reason = core::Reason{};
  agent.reason->chat_id = "chat-1";
  agent.reason->tool = "update_entry";
  ASSERT_TRUE(apply({fmt::format(R"({{"op":"updateEntry","id":"{}","title":"Dawn run"}})", t::kMorningRun)}, agent));
  auto r = call("history", R"({"limit":1,"detail":"detailed"})", t::user_actor());
  ASSERT_TRUE(r) << r.error().text();
  const json::Value& line = r->find("lines")->as_array()[0];
  EXPECT_EQ(line.find("tool")->as_string(), "update_entry");
  EXPECT_EQ(json::to_text(*line.find("reason")), R"({"chatId":"chat-1","tool":"update_entry"})");
  // Concise lines leave the detailed keys out.
  auto concise = call("history", R"({"limit":1})", t::user_actor());
  ASSERT_TRUE(concise);
  EXPECT_EQ(concise->find("lines")->as_array()[0].find("reason"), nullptr);
  EXPECT_EQ(concise->find("lines")->as_array()[0].find("command"), nullptr);
}

// A detailed line shows its command as the command language writes it as a value: an id payload
// as its id and "op" alone, a cleared field as null, a field left alone not at all.
TEST_F(RecentHistoryTools, DetailedLinesShowTheCommandAsItsValue) {
  ASSERT_TRUE(apply({fmt::format(R"({{"op":"updateEntry","id":"{}","icon":"x"}})", t::kMorningRun)}, t::twk_actor()));
  ASSERT_TRUE(apply({fmt::format(R"({{"op":"deleteTag","id":"{}"}})", t::kEasy),
                     fmt::format(R"({{"op":"updateEntry","id":"{}","icon":null}})", t::kMorningRun)},
                    t::twk_actor()));
  auto r = call("history", R"({"limit":2,"detail":"detailed"})", t::user_actor());
  ASSERT_TRUE(r) << r.error().text();
  const auto& lines = r->find("lines")->as_array();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(json::to_text(*lines[0].find("command")),
            fmt::format(R"({{"icon":null,"id":"{}","op":"updateEntry"}})", t::kMorningRun));
  EXPECT_EQ(json::to_text(*lines[1].find("command")), fmt::format(R"({{"id":"{}","op":"deleteTag"}})", t::kEasy));
}

TEST_F(RecentHistoryTools, RecentListsEachEntryOnceNewestFirst) {
  ASSERT_TRUE(apply({fmt::format(R"({{"op":"updateEntry","id":"{}","title":"Late run"}})", t::kEveningRun)}, t::twk_actor()));
  auto r = call("recent", R"({"limit":3})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(ids(*r), "Late run Dune Morning run");
  const json::Value& item = r->find("entries")->as_array()[0];
  EXPECT_EQ(item.find("by")->as_string(), "twk (twk)");
  EXPECT_EQ(r->find("entries")->as_array()[1].find("by")->as_string(), "user");
  // The cursor is the line of the last item: Morning run's newest change, seq 20.
  EXPECT_EQ(json::to_text(*r->find("next_cursor")), R"("20")");
  auto next = call("recent", R"({"limit":3,"cursor":"20"})");
  ASSERT_TRUE(next);
  EXPECT_EQ(ids(*next), "Morning run Idea Dune");
  // A limit of 0 still lists one entry; the limit is tested after an entry is added.
  auto one = call("recent", R"({"limit":0})");
  ASSERT_TRUE(one);
  EXPECT_EQ(ids(*one), "Late run");
  // A range that ended before today's changes stops the scan at once.
  EXPECT_EQ(call_text("recent", R"({"to":"2020-01-01"})"), R"({"entries":[],"held_back":0,"next_cursor":null})");
  EXPECT_EQ(call_text("recent", R"({"from":"2020-01-01","to":"2020-01-31"})"),
            R"({"entries":[],"held_back":0,"next_cursor":null})");
  auto runs = call("recent", R"({"collection":"Runs"})");
  ASSERT_TRUE(runs);
  EXPECT_EQ(ids(*runs), "Late run Morning run");
  EXPECT_TRUE(call_text("recent", R"({"collection":"Everything"})").starts_with("invalid: "));
}

TEST_F(RecentHistoryTools, RecentCapsItsPageAndLeavesTheTrashOut) {
  // 120 entries changed in one group: more than the scan's page of 200 lines with the seed's.
  std::vector<std::string> texts;
  for (int i = 0; i < 120; ++i) {
    texts.push_back(fmt::format(R"({{"op":"createEntry","id":"bulk-{}","collectionId":"{}","title":"Bulk {}"}})", i,
                                t::kNotes, i));
  }
  std::vector<core::Command> commands;
  for (const std::string& s : texts) commands.push_back(*core::command_from_text(s));
  ASSERT_TRUE(core::apply_commands(engine(), t::user_actor(), std::nullopt, std::move(commands)));
  auto capped = call("recent", R"({"limit":250})");
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->find("entries")->as_array().size(), 100u);
  EXPECT_FALSE(capped->find("next_cursor")->is_null());

  ASSERT_TRUE(apply({fmt::format(R"({{"op":"deleteEntry","id":"{}"}})", t::kIdea)}));
  auto r = call("recent", fmt::format(R"({{"collection":"{}","limit":100,"cursor":"200"}})", t::kNotes));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(ids(*r).find("Idea"), std::string::npos);
  EXPECT_EQ(json::to_text(*r->find("held_back")), "0");
}

TEST(RecentReadFailure, OnlyPurgedEntriesAreSkipped) {
  const std::pair<ErrorCode, std::string_view> cases[] = {
      {ErrorCode::Refused, "held back"},     {ErrorCode::NeedsApproval, "held back"},
      {ErrorCode::NotFound, "skipped"},      {ErrorCode::Storage, "fails"},
      {ErrorCode::Internal, "fails"},        {ErrorCode::InTrash, "fails"},
      {ErrorCode::NotAllowed, "fails"},
  };
  for (const auto& [code, want] : cases) {
    auto r = recent_read_failure(EngineError::make(code, "m", "f"));
    EXPECT_EQ(r ? (*r ? "held back" : "skipped") : "fails", want) << error_code_text(code);
    if (!r) {
      EXPECT_EQ(r.error().code, code);
    }
  }
}

// What the privacy rules keep from an AI caller never shows in these tools' answers: an entry of
// a collection closed to AI, and a hidden entry.
TEST_F(RecentHistoryTools, ClosedAndHiddenEntriesStayOut) {
  ASSERT_TRUE(apply({R"({"op":"createCollection","id":"c-diary","name":"Diary","ai":"none"})",
                     R"({"op":"createEntry","id":"e-diary","collectionId":"c-diary","title":"Dear diary"})",
                     fmt::format(R"({{"op":"createEntry","id":"e-hidden","collectionId":"{}","title":"Secret run","hidden":true}})",
                                 t::kRuns),
                     fmt::format(R"({{"op":"updateEntry","id":"{}","title":"Morning run!"}})", t::kMorningRun)}));
  struct Case {
    std::string_view tool;
    std::string_view args;
  };
  const Case cases[] = {
      {"recent", "{}"},
      {"history", R"({"limit":500})"},
      {"history", R"({"limit":500,"detail":"detailed"})"},
      {"context", R"({"entry":"Morning run!","depth":3})"},
  };
  for (const Case& c : cases) {
    const std::string got = call_text(c.tool, c.args);
    EXPECT_FALSE(got.starts_with("invalid") || got.starts_with("refused")) << c.tool << ": " << got;
    for (std::string_view secret : {"e-diary", "Dear diary", "c-diary", "e-hidden", "Secret run"}) {
      EXPECT_EQ(got.find(secret), std::string::npos) << c.tool << " " << c.args << " shows " << secret;
    }
  }
  // The person sees them.
  EXPECT_NE(call_text("recent", "{}", t::user_actor()).find("Secret run"), std::string::npos);
  // Asked for by name, they are refused rather than answered.
  EXPECT_FALSE(call("history", R"({"entry":"e-diary"})"));
  EXPECT_FALSE(call("context", R"({"entry":"e-hidden"})"));
}

}  // namespace
}  // namespace tw::tools
