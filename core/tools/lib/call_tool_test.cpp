/*
 * Drives tool calls against a seeded account and compares the error messages word for word, so a
 * change of wording shows up here. The tests of names and quoting go through call_tool, while the
 * unbuilt tool enters at run_tool. The last two leave dispatch aside and work on the context: what
 * make_tool_context puts in it, and what commit_commands logs and clears.
 */
#include "core/tools/lib/call_tool.h"

#include <gtest/gtest.h>

#include "core/json/message_text.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

using test_support::answer_text;
using test_support::twk_actor;
using Dispatch = test_support::SeededAccountTest;

// Joins the names in the order of listed_tools, as the error's fix does, so the expected text
// follows the list when a tool is added.
std::string listed_names() {
  std::string out;
  for (const ToolDef* t : listed_tools()) out += (out.empty() ? "" : ", ") + t->name;
  return out;
}

TEST_F(Dispatch, UnknownNamesSuggestNearToolsAndListAll) {
  struct Case {
    std::string_view name;
    std::string_view message;
  };
  // "Read" and "read " show that the lookup neither folds case nor trims spaces: both fail, yet
  // both get read as the first suggestion. The empty name gets no suggestion at all.
  const Case cases[] = {
      {"Read", R"(No tool named "Read". Did you mean: read, trend?)"},
      {"read ", R"(No tool named "read ". Did you mean: read, trend?)"},
      {"", R"(No tool named "".)"},
      // Only tools that can be called are offered.
      {"delete",
       R"(No tool named "delete". Did you mean: delete_chat, delete_entry, delete_property, delete_automation, delete_collection?)"},
      {"briefs", R"(No tool named "briefs". Did you mean: brief?)"},
  };
  const std::string fix = "Use one of: " + listed_names() + ".";
  for (const Case& c : cases) {
    EXPECT_EQ(answer_text(call_tool(c.name, engine(), twk_actor(), json::Value())),
              "notFound: " + std::string(c.message) + " | " + fix);
  }
  // The expected fix is built from the same list as the real one, so the comparison above would
  // pass even with tools lost from it. These literal names pin its start and a run of later
  // entries.
  EXPECT_TRUE(fix.starts_with("Use one of: list_collections, describe_collection, list_properties,"));
  EXPECT_NE(fix.find(", set_automation, set_automation_enabled, delete_automation"), std::string::npos);
}

TEST_F(Dispatch, ErrorsQuoteCallerTextCutShort) {
  const std::string name(100 * 1024, 'x');
  const std::string flood(1024 * 1024, 'y');
  const std::string cut_name = std::string(json::kMessageQuoteLimit, 'x') + "\u2026";
  struct Case {
    std::string tool;
    json::Value arguments;
    std::string message;
  };
  // Where a JSON value is quoted, its own punctuation counts towards the limit. A string spends
  // one character on its opening quote, leaving kMessageQuoteLimit - 1 letters; an array holding a
  // string spends two on the bracket and quote, leaving kMessageQuoteLimit - 2. The closing marks
  // fall in the part cut off.
  const Case cases[] = {
      {name, json::Value(), "No tool named \"" + cut_name + "\"."},
      {"read", json::Object{{"entry", name}, {"collection", "Runs"}}, "No entry named \"" + cut_name + "\"."},
      {"describe_collection", json::Object{{"collection", name}}, "No collection named \"" + cut_name + "\"."},
      {"query_entries", json::Object{{"collection", "Runs"}, {name, 1}},
       "query_entries has no argument \"" + cut_name + "\"."},
      {"query_entries", json::Object{{"collection", "Runs"}, {"limit", flood}},
       "query_entries: \"limit\" must be integer, not \"" + std::string(json::kMessageQuoteLimit - 1, 'y') + "\u2026."},
      {"query_entries", json::Array{json::Value(flood)},
       "query_entries takes a JSON object of arguments, not [\"" + std::string(json::kMessageQuoteLimit - 2, 'y') +
           "\u2026."},
  };
  for (const Case& c : cases) {
    ToolAnswer r = call_tool(c.tool, engine(), twk_actor(), c.arguments);
    // The tool name is cut here because one case's name is 100 KiB long and would swamp the
    // failure output.
    ASSERT_FALSE(r) << c.tool.substr(0, 20);
    EXPECT_EQ(r.error().message, c.message) << c.tool.substr(0, 20);
  }
}

TEST_F(Dispatch, ToolNotBuiltAnswersAnErrorAndWritesNothing) {
  auto before = core::host_snapshot(engine(), twk_actor());
  ASSERT_TRUE(before);
  // A tool without its handler and schema, as a row of the list is until its tool is built.
  const ToolDef unbuilt{.name = "make_plans", .description = "Makes plans."};
  // The definition is local and not in the list, so call_tool could not find it by name; run_tool
  // takes it directly.
  ToolAnswer r = run_tool(unbuilt, engine(), twk_actor(), test_support::json_of(R"({"collection":"Runs"})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Invalid);
  EXPECT_EQ(r.error().message, "The tool make_plans is not available in this version.");
  auto after = core::host_snapshot(engine(), twk_actor());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->entries.size(), before->entries.size());
}

TEST_F(Dispatch, ContextNamesTheToolOverAnyReasonTheFrontEndSet) {
  // The actor is passed without adding a reason, and the context still carries one that holds the
  // tool's name and no chat id.
  ToolContext plain = make_tool_context(engine(), twk_actor(), "set_setting");
  ASSERT_TRUE(plain.caller.reason);
  EXPECT_EQ(plain.caller.reason->tool, "set_setting");
  EXPECT_FALSE(plain.caller.reason->chat_id);

  core::Reason reason;
  reason.chat_id = "chat-1";
  reason.message_id = "m-1";
  reason.tool_call_id = "call-1";
  reason.tool = "other";
  // Only the tool is replaced, "other" giving way to "save_memory"; the chat and call ids set by
  // the front end must survive, or the link back to the chat would be lost.
  ToolContext ctx = make_tool_context(engine(), core::Actor(twk_actor()).with_reason(reason), "save_memory");
  EXPECT_EQ(ctx.caller.reason->tool, "save_memory");
  EXPECT_EQ(ctx.caller.reason->chat_id, "chat-1");
  EXPECT_EQ(ctx.caller.reason->tool_call_id, "call-1");
  EXPECT_EQ(ctx.caller.program, "twk");
  EXPECT_EQ(ctx.host, &engine());
}

TEST_F(Dispatch, CommitWritesLinesThatNameTheToolAndDropsTheCatalogue) {
  ToolContext ctx = make_tool_context(engine(), twk_actor(), "set_setting");
  auto out =
      commit_commands(ctx, test_support::commands_of({R"({"op":"setSetting","key":"theme","json":{"version":1}})"}));
  ASSERT_TRUE(out) << out.error().text();
  auto q = core::host_query(engine(), twk_actor(), core::Query{core::LogQuery{}});
  ASSERT_TRUE(q) << q.error().text();
  const auto& lines = std::get<core::LogAnswer>(*q).lines;
  ASSERT_FALSE(lines.empty());
  // The first line of the log must belong to the group that the commit returned, which ties the
  // logged reason below to this very write.
  EXPECT_EQ(lines.front().group_id, out->group);
  ASSERT_TRUE(lines.front().reason);
  EXPECT_EQ(lines.front().reason->tool, "set_setting");

  // A failed write drops the cached names all the same.
  // Any non-null holder stands for a loaded catalogue; it is never read here.
  auto owner = std::make_shared<int>(0);
  // The pointer shares ownership of the int but has the catalogue's type, so releasing it frees an
  // int and runs no ToolCatalogue destructor.
  ctx.catalogue = std::shared_ptr<const ToolCatalogue>(owner, reinterpret_cast<const ToolCatalogue*>(owner.get()));
  // An empty command list is an error, which gives a failing write without any bad command.
  auto none = commit_commands(ctx, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "No commands to apply.");
  EXPECT_FALSE(ctx.catalogue);
}

}  // namespace
}  // namespace tw::tools
