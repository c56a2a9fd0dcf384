/*
 * Turns typed command lines into typed commands through the real command tree, and checks the
 * fields that come out. The first test goes the whole way, from arguments to Matches to
 * CliCommand, and covers defaults, repeated options and alternative spellings. The second leaves
 * the parser out and fills Matches by hand, since the parser would end such command lines before
 * the reading step saw them.
 */
#include "core/twk/cli/cli_command.h"

#include <gtest/gtest.h>

namespace tw::cli {
namespace {

// The expectations here don't stop the test, so a failure must still return something. It returns
// Status, and a caller's std::get for another type then throws, which fails the test as well.
CliCommand cli_command_of(std::vector<std::string> args) {
  static const CommandDef root = build_cli();
  auto m = parse_command_line(root, args);
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().text);
  if (!m) return cmd::Status{};
  auto c = read_cli_command(*m);
  EXPECT_TRUE(c.has_value());
  return c ? *c : CliCommand(cmd::Status{});
}

TEST(CliCommand, RecordsAndDefaults) {
  // The short and long spellings feed one list in typed order, and the third value shows that a
  // second "=" survives.
  auto log = std::get<cmd::Log>(cli_command_of({"log", "Runs", "-s", "A=1", "--set", "B=2", "--set", "D=5.2=3"}));
  EXPECT_EQ(log.entry.collection, "Runs");
  EXPECT_FALSE(log.entry.title);
  EXPECT_EQ(log.entry.set, (std::vector<std::string>{"A=1", "B=2", "D=5.2=3"}));
  auto add =
      std::get<cmd::Entry>(cli_command_of({"entry", "add", "Runs", "-s", "A=1", "--set", "B=2", "--set", "D=5.2=3"}));
  // "log" and "entry add" must stay two spellings of the same request.
  EXPECT_EQ(std::get<NewEntry>(add.command), log.entry);
  auto update = std::get<cmd::Update>(cli_command_of({"update", "Morning", "--title", "T"}));
  EXPECT_FALSE(update.entry.collection);
  EXPECT_EQ(update.entry.title, "T");
  auto set = std::get<cmd::Entry>(cli_command_of({"entry", "set", "Morning", "--title", "T"}));
  EXPECT_EQ(std::get<SetEntry>(set.command), update.entry);

  auto tool = std::get<cmd::Tool>(cli_command_of({"call", "list_trash"}));
  EXPECT_EQ(tool.name, "list_trash");
  // Nothing was typed for the arguments, so this is the default the parser filled in.
  EXPECT_EQ(tool.args, "{}");
  auto sync = std::get<cmd::Sync>(cli_command_of({"sync"}));
  EXPECT_FALSE(sync.wait);
  EXPECT_EQ(sync.timeout, 30u);
  // An explicit 0 must not be mistaken for a missing value and become 30.
  EXPECT_EQ(std::get<cmd::Sync>(cli_command_of({"sync", "--timeout", "0"})).timeout, 0u);

  auto entries = std::get<cmd::Entries>(cli_command_of({"query", "Runs", "--where", "[]", "-n", "0"}));
  EXPECT_EQ(entries.collection, "Runs");
  EXPECT_EQ(entries.filter, (Filter{std::nullopt, std::nullopt, "[]"}));
  EXPECT_EQ(entries.page.limit, 0u);
  // 4294967295 is the largest value a uint32_t holds, so the limit must pass without being cut.
  EXPECT_EQ(std::get<cmd::Entries>(cli_command_of({"entries", "R", "--limit", "4294967295"})).page.limit, 4294967295u);

  auto search = std::get<cmd::Search>(cli_command_of({"search", "q", "-c", "A", "--collection", "B"}));
  EXPECT_EQ(search.collections, (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(std::get<cmd::Search>(cli_command_of({"search", "q"})).collections.empty());

  auto mcp = std::get<cmd::Mcp>(cli_command_of({"mcp", "--allow-writes", "--read-only"}));
  EXPECT_TRUE(mcp.allow_writes);
  EXPECT_TRUE(mcp.read_only);
  auto move = std::get<cmd::Data>(cli_command_of({"data", "move", "--to", "f"}));
  EXPECT_FALSE(std::get<cmd::DataMove>(move.command).apply);
  // The on/off words are accepted with spaces around them and in mixed case: " Yes " reads as
  // true.
  auto login = std::get<cmd::Login>(cli_command_of({"login", "--auto-update", " Yes ", "--reports", "off"}));
  EXPECT_EQ(login.auto_update, true);
  EXPECT_EQ(login.reports, false);
  EXPECT_FALSE(std::get<cmd::Health>(cli_command_of({"health"})).action);
  auto entry_move = std::get<cmd::Entry>(cli_command_of({"entry", "move", "e", "--parent", "none"}));
  EXPECT_EQ(std::get<cmd::EntryMove>(entry_move.command).parent, "none");
  auto run = std::get<cmd::Automations>(cli_command_of({"automations", "run", "Daily"}));
  EXPECT_EQ(run.action, cmd::AutomationAction::Run);
  EXPECT_EQ(run.name, "Daily");
  // The parse lets --list and --to stand together; both reach the command.
  auto go_back = std::get<cmd::GoBack>(cli_command_of({"go-back", "--list", "--to", "x"}));
  EXPECT_TRUE(go_back.list);
  EXPECT_EQ(go_back.to, "x");
}

TEST(CliCommand, ReadingFailuresOfTheParserKind) {
  Matches none;
  EXPECT_EQ(read_cli_command(none).error().message, "a subcommand is required but one was not provided");
  Matches unknown;
  unknown.subcommand = "nope";
  // An empty sub is supplied so that the name is the only thing wrong with these matches.
  unknown.sub = std::make_shared<Matches>();
  EXPECT_EQ(read_cli_command(unknown).error().message, "the subcommand 'nope' wasn't recognized");
  Matches log;
  log.subcommand = "log";
  log.sub = std::make_shared<Matches>();
  EXPECT_EQ(read_cli_command(log).error().message, "the following required argument was not provided: collection");
  Matches entry;
  // The same message as for an empty root: the entry group needs a choice of its own one level
  // down.
  entry.subcommand = "entry";
  entry.sub = std::make_shared<Matches>();
  EXPECT_EQ(read_cli_command(entry).error().message, "a subcommand is required but one was not provided");
}

}  // namespace
}  // namespace tw::cli
