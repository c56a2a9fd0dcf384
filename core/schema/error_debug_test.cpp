/*
 * Compares the debug texts of errors and asks with texts written out in full or in part, in the
 * one-line and the multi-line layout. A shared sample ask supplies a mix of present and absent
 * members. The last test limits how much a sink accepts and checks that the writers report the
 * failure and leave a clean beginning of the full text.
 */
#include "core/schema/error_debug.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/json/debug_text.h"

namespace tw {
namespace {

// The ask that a command-line caller meets before a change to a collection, with no entry.
ApprovalAsk cli_collection_ask() {
  ApprovalAsk ask;
  ask.program = "twk";
  ask.actor_kind = schema::ActorKind::Twk;
  ask.target = "collection";
  ask.collection_id = "c1";
  // The quotes in the name make the expected texts show escaping as well as layout.
  ask.collection_name = "Books \"read\"";
  ask.mode = schema::AiMode::AskFirst;
  ask.summary = "Rename the collection";
  return ask;
}

TEST(ErrorDebugText, ApprovalAskOnOneLineAndOnSeveral) {
  const ApprovalAsk ask = cli_collection_ask();
  EXPECT_EQ(ask.debug(),
            "ApprovalAsk { program: \"twk\", actor_kind: Twk, target: \"collection\", collection_id: \"c1\", "
            "collection_name: \"Books \\\"read\\\"\", entry_id: None, entry_title: None, mode: Some(AskFirst), "
            "chat_id: None, tool: None, summary: Some(\"Rename the collection\"), permission_kind: None, "
            "permission_id: None, group: None, tool_label: None, ai_key: None, ai_name: None }");
  // The same ask on several lines: a present optional member takes three lines, an absent one
  // stays on its own line as None.
  EXPECT_EQ(debug_lines(ask),
            "ApprovalAsk {\n"
            "    program: \"twk\",\n"
            "    actor_kind: Twk,\n"
            "    target: \"collection\",\n"
            "    collection_id: \"c1\",\n"
            "    collection_name: \"Books \\\"read\\\"\",\n"
            "    entry_id: None,\n"
            "    entry_title: None,\n"
            "    mode: Some(\n"
            "        AskFirst,\n"
            "    ),\n"
            "    chat_id: None,\n"
            "    tool: None,\n"
            "    summary: Some(\n"
            "        \"Rename the collection\",\n"
            "    ),\n"
            "    permission_kind: None,\n"
            "    permission_id: None,\n"
            "    group: None,\n"
            "    tool_label: None,\n"
            "    ai_key: None,\n"
            "    ai_name: None,\n"
            "}");
}

TEST(ErrorDebugText, EveryActorKindAndModeByItsDebugName) {
  const std::pair<schema::ActorKind, std::string_view> kinds[] = {
      {schema::ActorKind::User, "User"},     {schema::ActorKind::Ai, "Ai"},         {schema::ActorKind::Twk, "Twk"},
      {schema::ActorKind::Mcp, "Mcp"},       {schema::ActorKind::Folder, "Folder"}, {schema::ActorKind::Import, "Import"},
      {schema::ActorKind::Automation, "Automation"}};
  for (const auto& [kind, name] : kinds) {
    ApprovalAsk ask;
    ask.actor_kind = kind;
    // The comma after the name makes the match cover the whole word, so a longer name with the
    // same beginning would not pass.
    EXPECT_NE(ask.debug().find("actor_kind: " + std::string(name) + ", "), std::string::npos) << name;
  }
  const std::pair<schema::AiMode, std::string_view> modes[] = {{schema::AiMode::Auto, "Auto"},
                                                               {schema::AiMode::AskFirst, "AskFirst"},
                                                               {schema::AiMode::Plan, "Plan"},
                                                               {schema::AiMode::ReadOnly, "ReadOnly"}};
  for (const auto& [mode, name] : modes) {
    ApprovalAsk ask;
    ask.mode = mode;
    // The closing parenthesis ends the match in the same way, and shows that the mode is wrapped
    // in Some without quotes.
    EXPECT_NE(ask.debug().find("mode: Some(" + std::string(name) + "), "), std::string::npos) << name;
  }
}

TEST(ErrorDebugText, TextsAreQuotedWithTheirEscapesInBothLayouts) {
  // The explicit length of 14 keeps the zero byte and the "x" after it; built from the literal
  // alone, the string would end at "p".
  PermissionAsk ask{"tool:web_search", "Say \"hi\"\\now\n\t", "Settings → Security → AI permissions",
                    std::string("tarnwick://p\0x", 14)};
  // Quote, backslash, newline and tab each come out as a backslash and one more character. The
  // arrows in `place` are expected unchanged.
  const std::string quoted_label = "\"Say \\\"hi\\\"\\\\now\\n\\t\"";
  EXPECT_EQ(ask.debug(), "PermissionAsk { id: \"tool:web_search\", label: " + quoted_label +
                             ", place: \"Settings → Security → AI permissions\", link: \"tarnwick://p\\0x\" }");
  EXPECT_EQ(debug_lines(ask), "PermissionAsk {\n    id: \"tool:web_search\",\n    label: " + quoted_label +
                                  ",\n    place: \"Settings → Security → AI permissions\",\n    link: "
                                  "\"tarnwick://p\\0x\",\n}");
}

TEST(ErrorDebugText, AnErrorNestsItsAsksOneLevelDeeperPerSome) {
  ApprovalAsk ask;
  ask.actor_kind = schema::ActorKind::Twk;
  ask.entry_id = "e1";
  EngineError e = EngineError::make(ErrorCode::NeedsApproval, "Ask first.", "Answer it.").with_approval(ask);
  // A number is written without quotes, unlike the texts around it.
  e.command_index = 4;
  const std::string lines = debug_lines(e);
  // Two levels are added on the way in: the error's members stand at 4, the name ApprovalAsk at 8
  // inside its Some, and the ask's members at 12.
  EXPECT_TRUE(lines.starts_with("EngineError {\n"
                                "    code: NeedsApproval,\n"
                                "    message: \"Ask first.\",\n"
                                "    fix: \"Answer it.\",\n"
                                "    command_index: Some(\n"
                                "        4,\n"
                                "    ),\n"
                                "    approval: Some(\n"
                                "        ApprovalAsk {\n"
                                "            program: \"\",\n"
                                "            actor_kind: Twk,\n"))
      << lines;
  // An optional member inside the nested ask goes one step further: the member at 12, its value at
  // 16, the parenthesis back at 12.
  EXPECT_NE(lines.find("\n            entry_id: Some(\n                \"e1\",\n            ),\n"), std::string::npos)
      << lines;
  // The closing marks step back out from 8 for the ask to 4 for its Some and 0 for the error.
  EXPECT_TRUE(lines.ends_with("\n            ai_name: None,\n        },\n    ),\n    permission: None,\n}")) << lines;
  // On one line the nested ask keeps its own braces directly inside the parentheses of Some.
  EXPECT_NE(e.debug().find(", approval: Some(ApprovalAsk { program: \"\", actor_kind: Twk, "), std::string::npos)
      << e.debug();
  EXPECT_NE(e.debug().find("entry_id: Some(\"e1\"), entry_title: None, "), std::string::npos) << e.debug();
}

TEST(ErrorDebugText, AFailedSinkEndsTheTextAtItsFirstFailure) {
  // Both asks are attached so that the cuts below also fall inside nested records, where a failure
  // has to pass through two writers.
  EngineError e = EngineError::make(ErrorCode::NotAllowed, "No.", "Allow it.")
                      .with_approval(cli_collection_ask())
                      .with_permission(PermissionAsk{"group:web", "This group", "Settings", "tarnwick://x"});
  for (const bool multi_line : {false, true}) {
    const DebugLayout layout{multi_line, 0};
    json::DebugSink whole;
    // The text from a sink with no limit given is the measure for the cut ones.
    ASSERT_TRUE(write_debug(whole, e, layout));
    const std::string& full = whole.text();
    // Each limit tried is smaller than the full length, so the write must fail. Steps of 7 spread
    // the cuts over names, separators, indentation and values without trying each length.
    for (size_t limit = 0; limit < full.size(); limit += 7) {
      json::DebugSink cut(limit);
      EXPECT_FALSE(write_debug(cut, e, layout)) << limit;
      EXPECT_TRUE(cut.failed());
      EXPECT_LE(cut.text().size(), limit);
      // A writer that went on after a refused piece could slip a shorter one in behind it, and the
      // text would no longer be a beginning of the full one.
      EXPECT_TRUE(full.starts_with(cut.text())) << limit;
    }
    // A limit equal to the length is enough: the sink fails only when the text would go beyond it.
    json::DebugSink exact(full.size());
    EXPECT_TRUE(write_debug(exact, e, layout));
    EXPECT_EQ(exact.text(), full);
  }
}

}  // namespace
}  // namespace tw
