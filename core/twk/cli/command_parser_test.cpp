/*
 * Feeds argument lists to the real command tree and checks how the parse ends or what it yields. A
 * table covers the ends: status 0 for help and the version, 2 for usage errors, each with a piece
 * of the expected text. The other tests look at the layout of the help and at global options, the
 * latter going on through read_cli to the typed Cli.
 */
#include "core/twk/cli/command_parser.h"

#include <gtest/gtest.h>

#include "core/twk/cli/cli_command.h"

namespace tw::cli {
namespace {

// The tree is built once and shared by the tests, which is fine because a parse only reads it.
std::expected<Matches, ParseEnd> parse(std::vector<std::string> args) {
  static const CommandDef root = build_cli();
  return parse_command_line(root, args);
}

// Flattens the two kinds of failure into one text: the printed text of a parse that ended, or the
// message of a failed reading.
std::expected<Cli, std::string> parse_cli(std::vector<std::string> args) {
  auto m = parse(std::move(args));
  if (!m) return std::unexpected(m.error().text);
  auto cli = read_cli(*m);
  if (!cli) return std::unexpected(cli.error().message);
  return *cli;
}

TEST(CommandParser, HelpVersionAndUsageErrorsEndTheParse) {
  // One command line that must not yield matches. An empty one prints the help yet has status 2,
  // unlike --help with 0. The limit 4294967296 is one more than a uint32_t holds, while "-1" fails
  // earlier, because it looks like an option and is not taken as a value.
  struct Case {
    std::vector<std::string> args;
    int status;
    // A fragment, so the rest of the wording and layout can change without breaking the case.
    std::string contains;
  } cases[] = {
      {{}, 2, "Your data: TW_DATA_DIR"},
      {{"--version"}, 0, "twk 0.1.6\n"},
      {{"-V"}, 0, "twk 0.1.6\n"},
      {{"--help"}, 0, "Usage: twk [OPTIONS] <COMMAND>"},
      {{"status", "--version"}, 2, "unexpected argument '--version'"},
      {{"entry"}, 2, "Entry commands: add, set, move, delete, body"},
      {{"data"}, 2, "Usage: twk data [OPTIONS] <COMMAND>"},
      {{"help", "log"}, 0, "Usage: twk log [OPTIONS] <COLLECTION> [TITLE]"},
      {{"status", "--mode", "readonly"}, 2,
       "\"readonly\" is not a mode. Use auto, ask-first, plan or read-only."},
      {{"login", "--reports", "maybe"}, 2, "\"maybe\" is not on or off."},
      {{"health", "COPY"}, 2, "[possible values: on, off, copy]"},
      {{"trash", "-n", "3"}, 2, "unexpected argument '-n'"},
      {{"search", "x", "--where", "[]"}, 2, "unexpected argument '--where'"},
      {{"entries", "Runs", "--limit", "4294967296"}, 2, "number too large"},
      {{"entries", "Runs", "--limit", "-1"}, 2, "a value is required for '--limit <LIMIT>'"},
      {{"compare", "Runs", "sum", "-a", "x"}, 2, "unexpected argument '-a'"},
      {{"trend", "Runs", "sum", "--from", "2026-01-01"}, 2, "--to <TO>"},
      {{"entry", "body", "e", "--markdown", "m", "--file", "f"}, 2, "cannot be used with"},
      {{"import-v1", "old.db"}, 2, "unexpected argument 'old.db'"},
      {{"sync", "--timeout", "x"}, 2, "invalid digit"},
      {{"automations", "run"}, 2, "<NAME>"},
      {{"status", "extra"}, 2, "unexpected argument 'extra'"},
      {{"tool"}, 2, "<NAME>"},
      {{"tool", "x", "--args"}, 2, "a value is required for '--args <ARGS>'"},
      {{"nope"}, 2, "unrecognized subcommand 'nope'"},
      {{"status", std::string("\xff")}, 2, "invalid UTF-8"},
  };
  for (const Case& c : cases) {
    auto m = parse(c.args);
    // Must stop the test here, since the lines below read the error, which exists only when there
    // are no matches.
    ASSERT_FALSE(m.has_value()) << ::testing::PrintToString(c.args);
    EXPECT_EQ(m.error().status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_NE(m.error().text.find(c.contains), std::string::npos) << m.error().text;
  }
}

TEST(CommandParser, HelpListsWhatIsAttachedInOrderAndHidesAliases) {
  auto root = parse({"--help"});
  ASSERT_FALSE(root.has_value());
  const std::string& text = root.error().text;
  // Rows are indented by two spaces, so these patterns look for a command row and not for the word
  // in running text.
  EXPECT_EQ(text.find("  query"), std::string::npos);
  EXPECT_EQ(text.find("  call "), std::string::npos);
  EXPECT_LT(text.find("  status"), text.find("  login"));
  EXPECT_LT(text.find("  data "), text.find("  mcp "));
  auto mcp = parse({"mcp", "--help"});
  ASSERT_FALSE(mcp.has_value());
  EXPECT_NE(mcp.error().text.find("--read-only"), std::string::npos);
  // The option is hidden, not gone: mcp still accepts it when typed.
  EXPECT_EQ(mcp.error().text.find("--allow-writes"), std::string::npos);
  // A global option, shown in a subcommand's help although it is attached to the root.
  EXPECT_NE(mcp.error().text.find("--mode <auto|ask-first|plan|read-only>"), std::string::npos);
  auto tool = parse({"tool", "-h"});
  ASSERT_FALSE(tool.has_value());
  // The default is the JSON text "{}" and must be printed literally, not taken for a format
  // placeholder.
  EXPECT_NE(tool.error().text.find("[default: {}]"), std::string::npos);
}

TEST(CommandParser, GlobalOptionsAnywhereAndModeSpellings) {
  // Upper case, an underscore for the hyphen and a space after "=" must all read as the same mode,
  // placed before or after the subcommand.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--mode", "ASK-FIRST", "status"},
                                                                 {"status", "--mode", "ask_first"},
                                                                 {"status", "--mode= ask-first"}}) {
    auto cli = parse_cli(args);
    ASSERT_TRUE(cli.has_value()) << cli.error();
    EXPECT_EQ(cli->mode, schema::AiMode::AskFirst);
  }
  auto cli = parse_cli({"status", "--json", "--token", "k1"});
  ASSERT_TRUE(cli.has_value());
  EXPECT_TRUE(cli->json);
  EXPECT_EQ(cli->token, "k1");
  // Two levels down, the flag must still reach the root's matches, which is where the global
  // options are read.
  auto nested = parse_cli({"data", "where", "--json"});
  ASSERT_TRUE(nested.has_value());
  EXPECT_TRUE(nested->json);
}

}  // namespace
}  // namespace tw::cli
