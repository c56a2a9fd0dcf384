/*
 * Checks how command-line arguments become tool calls, how bad arguments fail, and how the caller
 * and tool list answers are shaped. The first two tests are tables of argument lists that go
 * through call_for, which parses them, reads the command and asks for its tool call. The outcome
 * is compared with an expected JSON object or the start of an error message. The last test calls
 * the formatting functions directly on values built by hand and on one catalogue tool. No engine
 * is opened, so the results rest on the arguments, the temporary files and the tool catalogue
 * alone.
 */
#include "core/twk/cli/dispatch.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/json/write.h"
#include "core/testing/temp_dir.h"

namespace tw::cli {
namespace {

// The arguments must parse and name a tool-backed subcommand, since the outer optional is
// unwrapped here. A conversion failure is still a valid outcome: it stays in the returned Result
// for the test to judge.
Result<ToolCall> call_for(std::vector<std::string> args) {
  static const CommandDef root = build_cli();
  auto m = parse_command_line(root, args);
  EXPECT_TRUE(m.has_value());
  auto c = read_cli_command(*m);
  EXPECT_TRUE(c.has_value());
  auto call = tool_call_for(*c);
  EXPECT_TRUE(call.has_value()) << ::testing::PrintToString(args);
  return *call;
}

TEST(Dispatch, ToolBackedSubcommandsBuildTheirArgumentObjects) {
  tw::testing::TempDir dir;
  const std::string body_file = (dir / "body.md").string();
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before a command reads it.
  std::ofstream(body_file) << "from file";
  struct Case {
    std::vector<std::string> args;
    std::string tool;
    // Exact JSON text with keys in alphabetical order, whatever the order of the flags. Types
    // count too: `-n 3` must become the number 3, while `--cursor 10` stays the string "10".
    std::string object;
  } cases[] = {
      {{"search", "q"}, "search", R"({"query":"q"})"},
      {{"search", "q", "-c", "A", "-n", "3", "--cursor", "10"}, "search",
       R"({"collections":["A"],"cursor":"10","limit":3,"query":"q"})"},
      {{"entries", "Runs"}, "query_entries", R"({"collection":"Runs"})"},
      {{"entries", "Runs", "--detailed", "--where", R"([{"op":"gte"}])", "-q", "k"}, "query_entries",
       R"({"collection":"Runs","detail":"detailed","query":"k","where":[{"op":"gte"}]})"},
      {{"aggregate", "Runs", "sum", "-p", "Distance", "--from", "2026-01-01", "--group-by", "Type"}, "aggregate",
       R"({"collection":"Runs","fn":"sum","from":"2026-01-01","group_by":"Type","property":"Distance"})"},
      {{"compare", "Runs", "sum", "--a", "1..2", "--b", "3..4"}, "compare",
       R"({"a":{"from":"1","to":"2"},"b":{"from":"3","to":"4"},"collection":"Runs","fn":"sum"})"},
      {{"trend", "Runs", "count", "--from", "a", "--to", "b"}, "trend",
       R"({"collection":"Runs","fn":"count","from":"a","to":"b"})"},
      {{"trash", "--kind", "entry", "--limit", "5"}, "list_trash", R"({"kind":"entry","limit":5})"},
      {{"log", "Runs", "Morning", "--set", "Distance=5.2", "--date", "2026-10-01"}, "log_entry",
       R"({"collection":"Runs","date":"2026-10-01","title":"Morning","values":{"Distance":5.2}})"},
      {{"entry", "set", "e1", "-c", "Runs", "--icon", "x"}, "update_entry",
       R"({"collection":"Runs","entry":"e1","icon":"x"})"},
      {{"entry", "move", "e1", "--parent", "NONE"}, "move_entry", R"({"entry":"e1","parent":null})"},
      {{"entry", "move", "e1", "--parent", "p"}, "move_entry", R"({"entry":"e1","parent":"p"})"},
      {{"entry", "delete", "e1"}, "delete_entry", R"({"entry":"e1"})"},
      {{"entry", "delete", "e1", "--keep-children"}, "delete_entry", R"({"entry":"e1","with_children":false})"},
      {{"entry", "body", "e1", "--file", body_file, "--append"}, "set_entry_body",
       R"({"append":true,"entry":"e1","markdown":"from file"})"},
      {{"tool", "get_setting", "--args", R"({"key":"x"})"}, "get_setting", R"({"key":"x"})"},
      {{"call", "list_trash"}, "list_trash", "{}"},
      {{"undo", "g1"}, "undo", R"({"group":"g1"})"},
  };
  for (const Case& c : cases) {
    auto call = call_for(c.args);
    // Stops the test on a failed conversion, because the lines below read the call's value.
    ASSERT_TRUE(call.has_value()) << ::testing::PrintToString(c.args) << call.error().debug();
    EXPECT_EQ(call->tool, c.tool);
    // Comparing the whole text also catches members nobody asked for: `search q` must give just
    // {"query":"q"}, with no default limit or cursor added.
    EXPECT_EQ(json::to_text(call->args), c.object) << ::testing::PrintToString(c.args);
  }
}

TEST(Dispatch, ConversionFailuresComeBeforeAnyEngine) {
  tw::testing::TempDir dir;
  // A regular file, so that the path f.md/x used below runs through something that is not a
  // directory.
  std::ofstream(dir / "f.md") << "text";
  struct Case {
    std::vector<std::string> args;
    // The start of the expected message. The compare case has a bad --a, --b and --where at once
    // and expects the --a error, which pins which one is reported first.
    std::string message;
  } cases[] = {
      {{"compare", "R", "sum", "--a", "x", "--b", "y", "--where", "{"}, "--a x is not a period."},
      {{"entries", "R", "--where", "nope"}, "--where is not valid JSON: "},
      {{"tool", "x", "--args", "{"}, "--args is not valid JSON: "},
      {{"entry", "body", "e"}, "No body given."},
      {{"entry", "body", "e", "--file", "/nonexistent/file.md"}, "Could not read /nonexistent/file.md: "},
      // A directory opens for reading on Linux and would read as an empty page.
      {{"entry", "body", "e", "--file", dir.path().string()}, "Could not read " + dir.path().string() + ": Is a directory."},
      {{"entry", "body", "e", "--file", (dir / "f.md" / "x").string()},
       "Could not read " + (dir / "f.md" / "x").string() + ": Not a directory."},
  };
  for (const Case& c : cases) {
    auto call = call_for(c.args);
    ASSERT_FALSE(call.has_value()) << ::testing::PrintToString(c.args);
    // Only the prefix is compared, so the detail after "is not valid JSON: " can change without
    // breaking the test.
    EXPECT_TRUE(call.error().message.starts_with(c.message)) << call.error().message;
  }
  EXPECT_EQ(call_for({"entry", "body", "e"}).error().fix, "Pass --markdown \"text\" or --file path.md.");
  EXPECT_EQ(call_for({"entry", "body", "e", "--file", "/nonexistent/f"}).error().fix, "Check the path of --file.");
}

TEST(Dispatch, WhoamiTextAndToolListEntries) {
  json::Value paired;
  paired.set("aiKey", "paired:abc");
  paired.set("allowed", false);
  paired.set("name", "Claude");
  paired.set("paired", true);
  EXPECT_EQ(whoami_text(paired),
            "You are Claude (paired, key paired:abc).\nThe person turned this AI off in Connected AIs: every call is "
            "refused.");
  // With only a name set, the absent "paired" must read as not paired, and the missing key and
  // permission must not be needed.
  json::Value plain;
  plain.set("name", "twk");
  EXPECT_EQ(whoami_text(plain),
            "You are twk, an AI without a key. The person can pair you in Settings → Security → AI permissions → "
            "Connect an AI, to give you your own permissions.");

  // The dot in "v1.2" is followed by a digit, not a space, so the cut must pass over it and fall
  // after "newest first".
  tools::ToolDef cut{.name = "x", .description = "Lists things (v1.2), newest first. Then more. Even more."};
  const json::Value short_entry = cli_tool_list_entry(cut, false);
  EXPECT_EQ(short_entry.find("description")->as_string(), "Lists things (v1.2), newest first");
  EXPECT_EQ(short_entry.as_object().size(), 5u);
  // The closing full stop has no space after it, so nothing is cut and it stays, unlike in the
  // shortened text above.
  cut.description = "One sentence.";
  EXPECT_EQ(cli_tool_list_entry(cut, false).find("description")->as_string(), "One sentence.");
  const tools::ToolDef* trash = tools::find_tool("list_trash");
  const json::Value full = cli_tool_list_entry(*trash, true);
  EXPECT_TRUE(full.find("inputSchema"));
  // The --json form carries the flag under both spellings, and the two must agree.
  EXPECT_EQ(*full.find("read_only"), *full.find("readOnly"));
}

}  // namespace
}  // namespace tw::cli
