// The built program run as a child process: what goes to standard output and standard error,
// and the exit codes.
#include "core/twk/cli/program_entry.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json/write.h"
#include "core/tarnwick-core/locations/pointer_file.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/testing/temp_dir.h"
#include "core/twk/cli/program_run_test_support.h"
#include "core/twk/cli/tool_runner.h"

namespace tw::cli {
namespace {

// Runs the built twk program as a child process and checks its exit code, standard output and
// standard error, along with what it leaves on disk. A test builds an environment, passes it with
// the arguments to run_twk_program and reads the captured ProgramRun; tests that need a live
// process use start_twk_program, then close its input and wait for it. State lives in the data
// folder, not in the fixture, so several runs with one environment act on the same account in
// order. Where a test opens the engine in its own process, it closes it before starting the
// program. The data move tests build on the same fixture with an account found through a pointer
// file.
class ProgramEntry : public ::testing::Test {
 protected:
  // A home with no account; TW_DATA_DIR unset unless a test sets it.
  std::map<std::string, std::string> no_account() const {
    // Both home variables point into the test's own folder, so a run looks for an account there
    // and not in the home of whoever runs the tests. Tests copy this map and add to it, so a new
    // variable that steers where twk finds its data belongs here too.
    return {{"HOME", (dir_ / "home").string()}, {"XDG_DATA_HOME", (dir_ / "xdg").string()}, {"TW_DATA_DIR", ""},
            {"TW_FOLDER", ""},  {"TW_LOCATION_FILE", ""}, {"APPDATA", ""}, {"LOCALAPPDATA", ""},
            {"USERPROFILE", ""}, {"TWK_TOKEN", ""}, {"CI", "1"}};
  }
  // The folder named here does not exist yet. The first run that opens the data makes an empty
  // account in it, which is why a test can call status straight away and expect zero entries.
  std::map<std::string, std::string> with_data() const {
    auto env = no_account();
    env["TW_DATA_DIR"] = (dir_ / "data").string();
    return env;
  }
  // GoogleTest builds a new fixture object for each test, so each test gets its own folder and
  // starts without an account. Within one test the folder is shared by all its runs, and what one
  // run writes the next one sees.
  tw::testing::TempDir dir_;
};

// Three ways a command line can end before any command is dispatched: no subcommand and a bad
// option value give exit code 2 with the text on standard error, while --version gives 0 with its
// text on standard output.
TEST_F(ProgramEntry, RootHelpVersionAndUsageErrors) {
  const ProgramRun bare = run_twk_program({}, no_account());
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  // Called with no arguments, the program prints its help as an error, and the help must tell
  // about the environment variable. Only this sentence is pinned, so the rest of the help can
  // change without touching the test.
  EXPECT_NE(bare.err.find("TWK_TOKEN: this AI's key, read from the environment when --token is not given.\n"),
            std::string::npos);
  const ProgramRun version = run_twk_program({"--version"}, no_account());
  EXPECT_EQ(version.status, 0);
  // The whole line is compared, so raising the program's version means changing this text too.
  EXPECT_EQ(version.out, "twk 0.1.6\n");
  EXPECT_EQ(version.err, "");
  // The parser checks the value of --mode itself, so a bad mode ends as a usage error with exit
  // code 2 and not as a failed command with 1.
  const ProgramRun mode = run_twk_program({"status", "--mode", "readonly"}, no_account());
  EXPECT_EQ(mode.status, 2);
  EXPECT_EQ(mode.out, "");
  EXPECT_NE(mode.err.find("\"readonly\" is not a mode. Use auto, ask-first, plan or read-only."), std::string::npos);
}

// Under --json every failure is the JSON error on standard output, usage errors too (with the
// usage as the fix and their own exit code), and nothing goes to standard error.
TEST_F(ProgramEntry, UsageErrorsUnderJsonAreJson) {
  // One command line with the answer it must give. The rows vary where --json stands (before the
  // subcommand, after it, or alone), because json_asked looks through the raw arguments and must
  // find it in each place even though the parse fails.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
    std::string fix;
  } cases[] = {
      {{"--json", "bogus"}, 2, "unrecognized subcommand 'bogus'",
       "Usage: twk [OPTIONS] <COMMAND>. For more information, try '--help'."},
      {{"--json"}, 2, "'twk' requires a subcommand but one was not provided",
       "Usage: twk [OPTIONS] <COMMAND>. For more information, try '--help'."},
      {{"data", "--json"}, 2, "'twk data' requires a subcommand but one was not provided",
       "Usage: twk data [OPTIONS] <COMMAND>. For more information, try '--help'."},
      {{"status", "--json", "--mode", "readonly"}, 2,
       "invalid value 'readonly' for '--mode <auto|ask-first|plan|read-only>': \"readonly\" is not a mode. Use auto, "
       "ask-first, plan or read-only.",
       "Usage: twk status [OPTIONS]. For more information, try '--help'."},
      {{"--json", "trash", "-n", "3"}, 2, "unexpected argument '-n' found",
       "Usage: twk trash [OPTIONS]. For more information, try '--help'."},
      // The self-update takes a line only when its first word is "update" or "self-update".
      {{"--json", "self-update"}, 2, "unrecognized subcommand 'self-update'",
       "Usage: twk [OPTIONS] <COMMAND>. For more information, try '--help'."},
  };
  for (const Case& c : cases) {
    const ProgramRun run = run_twk_program(c.args, no_account());
    EXPECT_EQ(run.status, c.status) << ::testing::PrintToString(c.args);
    // Standard error must stay empty, or a caller that reads both streams would get the message
    // twice, once as JSON and once as text.
    EXPECT_EQ(run.err, "") << ::testing::PrintToString(c.args);
    auto value = parse_json_text(run.out);
    ASSERT_TRUE(value.has_value()) << run.out;
    // ASSERT here, not EXPECT: the next lines follow this pointer, and a null one would crash the
    // test run instead of failing this test.
    const json::Value* error = value->find("error");
    ASSERT_NE(error, nullptr) << run.out;
    EXPECT_EQ(error->find("code")->as_string(), "invalid") << run.out;
    if (c.message.empty()) continue;
    EXPECT_EQ(error->find("message")->as_string(), c.message) << run.out;
    EXPECT_EQ(error->find("fix")->as_string(), c.fix) << run.out;
  }
  // After "--" the word is a positional, not the flag: the text form stays.
  const ProgramRun after = run_twk_program({"bogus", "--", "--json"}, no_account());
  // json_asked stops at the "--" and answers false, so run_twk takes the branch that writes the
  // parser's own text to standard error. The exit code is 2 in both forms.
  EXPECT_EQ(after.status, 2);
  EXPECT_EQ(after.out, "");
  EXPECT_TRUE(after.err.starts_with("error: unrecognized subcommand 'bogus'")) << after.err;
}

// Failures that come after a successful parse, so the exit code is 1 and not 2. They cover the
// three printed forms: JSON on standard output, a plain "Error:" line, and an "Error:" line
// followed by a "Fix:" line.
TEST_F(ProgramEntry, FailuresPrintAsTextOrJson) {
  // The parser accepts any word after --set, and the missing "=" is found only when the command
  // runs. That makes it a failed command with exit code 1, although it looks like a usage error.
  const ProgramRun set = run_twk_program({"--json", "log", "Runs", "--set", "Distance"}, no_account());
  EXPECT_EQ(set.status, 1);
  EXPECT_EQ(set.err, "");
  // Compared byte for byte: two-space indent, keys in alphabetical order, escaped quotes and one
  // newline at the end. A change in the JSON writer's layout shows up here.
  EXPECT_EQ(set.out,
            "{\n  \"error\": {\n    \"code\": \"invalid\",\n    \"fix\": \"Write it as --set Name=value, for example "
            "--set Distance=5.2.\",\n    \"message\": \"--set \\\"Distance\\\" has no \\\"=\\\".\"\n  }\n}\n");
  // No engine was opened: nothing was made under the home folder.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "home" / ".tarnwick"));

  const ProgramRun collections = run_twk_program({"collections"}, no_account());
  EXPECT_EQ(collections.status, 1);
  EXPECT_EQ(collections.out, "");
  // This error has no "Fix:" line, so the text ends right after the message.
  EXPECT_EQ(collections.err, "Error: " + std::string(kNoAccountText) + "\n");

  const ProgramRun text = run_twk_program({"compare", "Runs", "sum", "--a", "x", "--b", "1..2"}, no_account());
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.err,
            "Error: --a x is not a period.\nFix: Write --a FROM..TO, for example 2026-10-01..2026-10-31.\n");
}

// doctor and status treat a missing account differently: doctor reports it as a finding inside its
// answer and exits with 0, status fails with 1. With a data folder set, both answer in full.
TEST_F(ProgramEntry, DoctorAndStatusWithoutAndWithAnAccount) {
  const ProgramRun doctor = run_twk_program({"doctor", "--json"}, no_account());
  EXPECT_EQ(doctor.status, 0);
  EXPECT_NE(doctor.out.find("\"data\": {\n    \"error\": \"There is no Tarnwick account"), std::string::npos)
      << doctor.out;
  EXPECT_NE(doctor.out.find("\"server_name\": \"tarnwick-v2\""), std::string::npos);
  const ProgramRun status = run_twk_program({"status"}, no_account());
  EXPECT_EQ(status.status, 1);
  EXPECT_EQ(status.err, "Error: " + std::string(kNoAccountText) + "\n");

  // The line that registers the server names the data folder this run used.
  const ProgramRun named = run_twk_program({"doctor", "--json"}, with_data());
  auto doctor_value = parse_json_text(named.out);
  ASSERT_TRUE(doctor_value.has_value()) << named.out;
  // The program's path is compared in canonical form, with links resolved, so the test also holds
  // when the build folder is reached through a link. Both paths stand in double quotes in the
  // command, which keeps a path with spaces in one piece.
  EXPECT_EQ(doctor_value->find("mcp")->find("claude_code")->as_string(),
            "claude mcp add --scope user tarnwick-v2 --env \"TW_DATA_DIR=" + (dir_ / "data").string() + "\" -- \"" +
                std::filesystem::canonical(TWK_PROGRAM).string() + "\" mcp");

  const ProgramRun ready = run_twk_program({"status", "--json"}, with_data());
  EXPECT_EQ(ready.status, 0) << ready.err;
  auto value = parse_json_text(ready.out);
  ASSERT_TRUE(value.has_value()) << ready.out;
  std::vector<std::string> keys;
  for (const auto& [k, v] : value->as_object()) keys.push_back(k);
  // The full list of top-level keys, in the alphabetical order in which the object gives them. A
  // field added to or dropped from status fails here, so callers that read this JSON do not lose a
  // field unnoticed.
  EXPECT_EQ(keys, (std::vector<std::string>{"app_folder", "chats", "cloud", "collections", "data_folder", "device",
                                            "entries", "folder", "last_change", "locked", "pointer", "updates"}));
  EXPECT_EQ(value->find("entries")->as_uint(), 0u);
  EXPECT_EQ(json::to_text(*value->find("locked")),
            R"({"available":true,"key":"key file","key_file":")" + (dir_ / "data" / "locked.key").string() + R"("})");
  // Locked items that are off say why.
  auto off_env = with_data();
  off_env["TW_LOCKED_OFF"] = "1";
  const ProgramRun off = run_twk_program({"status", "--json"}, off_env);
  auto off_value = parse_json_text(off.out);
  ASSERT_TRUE(off_value.has_value()) << off.out << off.err;
  EXPECT_EQ(json::to_text(*off_value->find("locked")), R"({"available":false,"reason":"Turned off by TW_LOCKED_OFF=1."})");
}

// The counts are those of the account as the command line may read it: a Hidden entry and a
// collection closed to AI with nothing open in it are not counted.
TEST_F(ProgramEntry, StatusCountsWhatTheCommandLineMaySee) {
  {
    // The engine is opened in the test's own process to write as the person, which gives the test
    // a Hidden entry and a collection closed to AI. The block ends with close(), so the child
    // process that follows finds the folder free.
    auto engine = core::Engine::open_at({(dir_ / "data").string(), std::nullopt});
    ASSERT_TRUE(engine) << engine.error().text();
    std::vector<core::Command> commands;
    for (const char* text : {R"({"op":"createCollection","id":"c1","name":"Books"})",
                             R"({"op":"createCollection","id":"c2","name":"Shut","ai":"none"})",
                             R"({"op":"createEntry","id":"e1","collectionId":"c1","title":"Open"})",
                             R"({"op":"createEntry","id":"e2","collectionId":"c1","title":"Hidden"})",
                             R"({"op":"createEntry","id":"e3","collectionId":"c2","title":"Shut in"})"}) {
      auto command = core::command_from_text(text);
      ASSERT_TRUE(command) << command.error().text();
      commands.push_back(std::move(*command));
    }
    // Hiding is an update of e2, so it is kept out of the first batch and applied in a second one,
    // once the entry has been created.
    auto hide = core::command_from_text(R"({"op":"updateEntry","id":"e2","hidden":true})");
    ASSERT_TRUE(hide);
    const core::Actor me = core::Actor::user(engine->device_id());
    auto made = core::apply_commands(*engine, me, std::nullopt, std::move(commands));
    ASSERT_TRUE(made) << made.error().text();
    std::vector<core::Command> hiding;
    hiding.push_back(std::move(*hide));
    auto hidden = core::apply_commands(*engine, me, std::nullopt, std::move(hiding));
    ASSERT_TRUE(hidden) << hidden.error().text();
    engine->close();
  }
  const ProgramRun run = run_twk_program({"status", "--json"}, with_data());
  ASSERT_EQ(run.status, 0) << run.err;
  auto value = parse_json_text(run.out);
  ASSERT_TRUE(value.has_value()) << run.out;
  // Of the two collections only c1 counts, since c2 is closed to AI. Of the three entries only e1
  // counts: e2 is hidden and e3 sits in c2. A count of 2 or 3 would tell the reader of status that
  // something is being kept from it.
  EXPECT_EQ(value->find("collections")->as_uint(), 1u);
  EXPECT_EQ(value->find("entries")->as_uint(), 1u);
  EXPECT_EQ(value->find("chats")->as_uint(), 0u);
}

// "data where" explains where the data lies and succeeds even without an account, while "data
// move" refuses to act as long as the folder comes from TW_DATA_DIR.
TEST_F(ProgramEntry, DataWhereUnderTwDataDir) {
  const ProgramRun where = run_twk_program({"data", "where", "--json"}, with_data());
  EXPECT_EQ(where.status, 0) << where.err;
  auto value = parse_json_text(where.out);
  ASSERT_TRUE(value.has_value());
  // Pins the number of fields in the answer, so adding or removing one must be matched here even
  // though the lines below look at just three of them.
  EXPECT_EQ(value->as_object().size(), 20u);
  EXPECT_EQ(json::to_text(*value->find("foundBy")), R"({"kind":"env"})");
  EXPECT_TRUE(value->find("moveHint")->is_null());
  EXPECT_TRUE(value->find("databaseOutsideBecause")->is_null());
  const ProgramRun text = run_twk_program({"data", "where"}, no_account());
  EXPECT_EQ(text.status, 0);
  EXPECT_TRUE(text.out.starts_with(
      "Where your Tarnwick data lives (no account yet: open the Tarnwick app to choose your folder):\n  Your folder "))
      << text.out;
  // The refusal depends on TW_DATA_DIR being set, not on the target: "x" does not exist and is
  // never mentioned in the error.
  const ProgramRun move = run_twk_program({"data", "move", "--to", "x"}, with_data());
  EXPECT_EQ(move.status, 1);
  EXPECT_EQ(move.err,
            "Error: TW_DATA_DIR is set, so twk will not change where your real account lives.\nFix: Unset "
            "TW_DATA_DIR, or set TW_LOCATION_FILE to a test pointer file.\n");
}

// Talks to the server over its pipes: one message per line in, one answer per line out, and the
// end of the input ends the server with exit code 0.
TEST_F(ProgramEntry, McpOnPipes) {
  // Four lines go in: a request with an unknown method, a notification without an id, a line that
  // is not whole JSON, and a ping. The ping comes last to show that the server goes on after the
  // bad ones.
  const std::string input = std::string(R"({"id":7,"method":"nope"})") + "\n" + R"({"method":"notifications/initialized"})" +
                            "\n{\n" + R"({"id":8,"method":"ping"})" + "\n";
  const ProgramRun mcp = run_twk_program({"mcp"}, with_data(), input);
  EXPECT_EQ(mcp.status, 0);
  // The greeting goes to standard error because standard output carries the protocol alone; a
  // stray line there would break a client that parses each line as JSON.
  EXPECT_EQ(mcp.err, "twk mcp: tarnwick-v2 server on stdio, data " + (dir_ / "data").string() +
                         ", writes follow Settings → Security → AI permissions\n");
  const size_t first = mcp.out.find('\n');
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(mcp.out.substr(0, first + 1),
            "{\"error\":{\"code\":-32601,\"message\":\"Method not found: nope\"},\"id\":7,\"jsonrpc\":\"2.0\"}\n");
  EXPECT_TRUE(mcp.out.ends_with("{\"id\":8,\"jsonrpc\":\"2.0\",\"result\":{}}\n")) << mcp.out;
  // Four lines in, three out: the unknown method, the broken line and the ping are answered, and
  // the notification is not, as JSON-RPC asks. An answer to the notification would make this 4.
  EXPECT_EQ(std::count(mcp.out.begin(), mcp.out.end(), '\n'), 3);

  // Given both flags, --read-only wins over --allow-writes. The input is empty, so nothing may
  // appear on standard output.
  const ProgramRun read_only = run_twk_program({"mcp", "--read-only", "--allow-writes"}, with_data(), "");
  EXPECT_NE(read_only.err.find(", read-only (--read-only)\n"), std::string::npos);
  EXPECT_EQ(read_only.out, "");
}

// Commands and tools share one path to the engine, so this checks how it ends for a working
// command, an unknown tool, a change refused by the mode, and arguments read from standard input.
TEST_F(ProgramEntry, ToolsRunThroughTheCommandLine) {
  const ProgramRun trash = run_twk_program({"--json", "trash"}, with_data());
  EXPECT_EQ(trash.status, 0) << trash.err;
  EXPECT_TRUE(parse_json_text(trash.out).has_value()) << trash.out;
  const ProgramRun unknown = run_twk_program({"tool", "no_such_tool"}, with_data());
  // The tool's name is a plain positional to the parser, so an unknown one is found at dispatch
  // and gives exit code 1, not the 2 of a usage error.
  EXPECT_EQ(unknown.status, 1);
  EXPECT_TRUE(unknown.err.starts_with("Error: ")) << unknown.err;
  // Ask first refuses a change at once: nothing waits, nothing is filed.
  const ProgramRun ask = run_twk_program(
      {"--mode", "ask-first", "tool", "save_memory", "--args", R"({"content":"likes tea","key":"tea"})"}, with_data());
  EXPECT_EQ(ask.status, 1);
  EXPECT_TRUE(ask.err.starts_with("Error: twk runs in Ask first mode: every change needs the person's OK first.\n"))
      << ask.err;
  // Reads the memories back in a separate run without the mode: a total of 0 shows that the
  // refused save_memory left nothing behind.
  const ProgramRun memory = run_twk_program({"--json", "tool", "list_memory"}, with_data());
  EXPECT_NE(memory.out.find("\"total\": 0"), std::string::npos) << memory.out;
  // "-" makes --args read standard input. It is empty here, and empty text is not valid JSON, so
  // the command fails instead of running the tool with no arguments.
  const ProgramRun piped = run_twk_program({"tool", "get_setting", "--args", "-"}, with_data(), "");
  EXPECT_EQ(piped.status, 1);
  EXPECT_TRUE(piped.err.starts_with("Error: --args is not valid JSON: ")) << piped.err;
}

// A --file or standard input that cannot be read whole ends the command before any tool runs:
// the entry's page stays as it was.
TEST_F(ProgramEntry, UnreadableInputChangesNothing) {
  const auto env = with_data();
  // ASSERT for the setup steps: if the collection, the entry or its page could not be made, the
  // refusals below would prove nothing.
  ASSERT_EQ(run_twk_program({"tool", "create_collection", "--args", R"({"name":"Notes"})"}, env).status, 0);
  const ProgramRun made = run_twk_program({"--json", "log", "Notes", "Plan"}, env);
  ASSERT_EQ(made.status, 0) << made.err;
  auto made_value = parse_json_text(made.out);
  ASSERT_TRUE(made_value.has_value()) << made.out;
  const std::string entry = made_value->find("entry")->find("id")->as_string();
  ASSERT_EQ(run_twk_program({"entry", "body", entry, "--markdown", "keep this page"}, env).status, 0);
  std::ofstream(dir_ / "plain.md") << "text";
  // A command line whose input cannot be read, in three ways: --file names a folder, --file goes
  // through a plain file as if it were a folder, and standard input itself is a folder. stdin_path
  // is set just for the last one.
  struct Case {
    std::vector<std::string> args;
    std::optional<std::filesystem::path> stdin_path;
    std::string error;
  } cases[] = {
      {{"entry", "body", entry, "--file", dir_.path().string()}, std::nullopt,
       "Error: Could not read " + dir_.path().string() + ": Is a directory.\nFix: Check the path of --file.\n"},
      {{"entry", "body", entry, "--file", (dir_ / "plain.md" / "page.md").string()}, std::nullopt,
       "Error: Could not read " + (dir_ / "plain.md" / "page.md").string() +
           ": Not a directory.\nFix: Check the path of --file.\n"},
      {{"tool", "set_entry_body", "--args", "-"}, dir_.path(), "Error: Could not read standard input: Is a directory.\n"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = run_twk_program(c.args, env, "", stdin_from(c.stdin_path));
    EXPECT_EQ(run.status, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.err, c.error);
  }
  // Reads the page back after all three failures. If one of them had passed on empty or partial
  // input, "keep this page" would have been overwritten.
  const ProgramRun read = run_twk_program({"--json", "tool", "get_entry_body", "--args", R"({"entry":")" + entry + R"("})"}, env);
  EXPECT_NE(read.out.find("keep this page"), std::string::npos) << read.out << read.err;
}

// A data folder whose files cannot be written is still read: reads and status work, status says
// why the folder is read-only and how locked items stand, and a write fails with a storage error
// that says so, leaving the files as they were. Both ways of not being writable: no permission
// (the child runs unprivileged), and a disk that takes no more bytes.
TEST_F(ProgramEntry, AFolderThatCannotBeWrittenIsStillRead) {
  namespace fs = std::filesystem;
  // The program has to be runnable by the unprivileged child as well. An empty path means that
  // this could not be arranged on the machine, and the test is skipped with the reason instead of
  // failing.
  const ProgramForAnotherUser program({dir_.path().parent_path()});
  if (program.path().empty()) GTEST_SKIP() << program.why();
  const auto env = with_data();
  ASSERT_EQ(run_twk_program({"tool", "create_collection", "--args", R"({"name":"Notes"})"}, env).status, 0);
  ASSERT_EQ(run_twk_program({"log", "Notes", "Plan"}, env).status, 0);
  const fs::path data = dir_ / "data";
  std::string key_line;
  std::getline(std::ifstream(data / "locked.key"), key_line);
  // The file holds one line of the form id:key, and the part after the colon is what TW_LOCKED_KEY
  // takes. For "ab:12" the colon is at 2, so the text from 3 on, "12", is used.
  const std::string key = key_line.substr(key_line.find(':') + 1);
  auto bytes_of = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Taken once, before the first case, so both cases are measured against the same bytes and a
  // change made by the first would also show in the second.
  const std::string main_before = bytes_of(data / "main.sqlite");

  // One way of not being writable. setup shapes the child process, read_only_files says whether
  // the permissions on disk are changed too, why is the beginning of the reason that status and
  // the failed write must give, and key is the source that status must name for the locked key.
  struct Case {
    const char* what;
    ChildSetup setup;
    bool read_only_files;
    std::map<std::string, std::string> extra_env;
    std::string why;
    std::string key;
  } cases[] = {
      {"no permission", unprivileged_child(program.path()), true, {{"TW_LOCKED_KEY", key}},
       "its folder or files are not writable for this user", "TW_LOCKED_KEY"},
      {"full disk", child_on_a_full_disk(), false, {}, "a write failed: ", "key file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy for each case, so that the TW_LOCKED_KEY of the first does not reach the second,
    // which must report "key file".
    auto case_env = env;
    for (const auto& [k, v] : c.extra_env) case_env[k] = v;
    if (c.read_only_files) {
      // Another user needs read and execute permission on the test's own folder to get through to
      // the data folder below it.
      fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
      for (const auto& item : fs::recursive_directory_iterator(data)) {
        // Taking away the write bits and adding the read bits are two steps because each call
        // either removes or adds. The other bits, such as execute on a subfolder, stay as they
        // were.
        fs::permissions(item.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        fs::permissions(item.path(), fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
      }
      // The recursive iterator visits what is inside the folder but not the folder itself, so it
      // is set here. Without write permission on it the child cannot create new files beside the
      // databases either. It comes last, when the walk is done.
      fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    }
    const ProgramRun status = run_twk_program({"--json", "status"}, case_env, "", c.setup);
    ASSERT_EQ(status.status, 0) << status.err << status.out;
    auto value = parse_json_text(status.out);
    ASSERT_TRUE(value.has_value()) << status.out;
    EXPECT_EQ(value->find("entries")->as_uint(), 1u);
    // Only the beginning is compared, since "a write failed: " is followed by the detail of the
    // failure.
    EXPECT_TRUE(value->find("read_only")->as_string().starts_with(c.why)) << status.out;
    EXPECT_TRUE(value->find("locked")->find("available")->as_bool()) << status.out;
    EXPECT_EQ(value->find("locked")->find("key")->as_string(), c.key);

    const ProgramRun entries = run_twk_program({"--json", "entries", "Notes"}, case_env, "", c.setup);
    EXPECT_EQ(entries.status, 0) << entries.err;
    EXPECT_NE(entries.out.find("\"title\": \"Plan\""), std::string::npos) << entries.out;

    const ProgramRun write = run_twk_program({"log", "Notes", "More"}, case_env, "", c.setup);
    EXPECT_EQ(write.status, 1);
    // The write names the same reason that status gave, so the person reads one explanation in
    // both places.
    EXPECT_TRUE(write.err.starts_with("Error: The data folder " + data.string() + " opened read-only (" + c.why))
        << write.err;
    EXPECT_NE(write.err.find(
                  "Fix: Make the folder and its files writable for this user, or free space on its disk, then try "
                  "again.\n"),
              std::string::npos)
        << write.err;
    EXPECT_EQ(bytes_of(data / "main.sqlite"), main_before);

    if (c.read_only_files) {
      // Gives the write permission back before the next case, which must fail on the disk and not
      // on permissions, and before the last write of the test, which must succeed.
      fs::permissions(data, fs::perms::owner_all);
      for (const auto& item : fs::recursive_directory_iterator(data)) {
        fs::permissions(item.path(), fs::perms::owner_write, fs::perm_options::add);
      }
    }
  }
  // Written again once the folder takes writes.
  EXPECT_EQ(run_twk_program({"log", "Notes", "More"}, env).status, 0);
}

// A locked key that is of no use costs what a missing one does: every command works on the
// plain data, `status` and `doctor` say which key was read and what is wrong with it, the key
// file is left as it was, and SQLCipher's own lines about the failed page stay off the terminal.
TEST_F(ProgramEntry, AKeyOfNoUseLeavesThePlainDataWorking) {
  // One way for a key to be of no use. name also becomes the folder of the case, so each case has
  // an account of its own. With removed set the file is deleted and spoil is never called.
  struct Case {
    const char* name;
    std::function<std::string(const std::string& line)> spoil;  // the key file's new text, given its line
    bool removed;
    std::string reason;  // "{file}" and "{folder}" stand for the key file and the data folder
  };
  const std::vector<Case> cases = {
      {"missing", [](const std::string&) { return std::string(); }, true,
       "There is no locked.key in {folder} or in {parent}, and the locked key is not in this computer's keychain, so "
       "locked items cannot be opened. Nothing was changed."},
      {"one-digit",
       [](std::string line) {
         const size_t at = line.find(':') + 1;
         // Changes the first character after the colon into one that surely differs: "ab:7f"
         // becomes "ab:8f", and "ab:1f" becomes "ab:7f". The line keeps its form and length, so it
         // still reads as a key but not as the right one.
         line[at] = line[at] == '7' ? '8' : '7';
         return line + "\n";
       },
       false,
       "The locked key in {file} does not fit locked.sqlite, so locked items cannot be opened. Nothing was changed."},
      {"malformed", [](const std::string&) { return std::string("not a key\n"); }, false,
       "The key file {file} is not a key: it has no \":\" between a key id and the key, so locked items cannot be "
       "opened. Nothing was changed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = no_account();
    // The data folder sits one level down, so its parent belongs to this case alone. The search
    // for a missing key names the parent too, and a shared one could hold something left by
    // another case.
    const std::filesystem::path data = dir_ / c.name / "data";
    env["TW_DATA_DIR"] = data.string();
    ASSERT_EQ(run_twk_program({"tool", "create_collection", "--args", R"({"name":"Books"})"}, env).status, 0);
    ASSERT_EQ(run_twk_program({"log", "Books", "Dune"}, env).status, 0);
    const std::filesystem::path key_file = data / "locked.key";
    std::string line;
    std::getline(std::ifstream(key_file), line);
    ASSERT_NE(line.find(':'), std::string::npos) << line;
    if (c.removed) {
      std::filesystem::remove(key_file);
    } else {
      std::ofstream(key_file, std::ios::trunc) << c.spoil(line);
    }
    std::string before;
    // Read after the spoiling, so the check at the end compares with the damaged line. A program
    // that mended or replaced the key file by itself would fail there.
    if (!c.removed) std::getline(std::ifstream(key_file), before);
    std::string reason = c.reason;
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"{file}", key_file.string()},
                                      {"{folder}", data.string()},
                                      {"{parent}", data.parent_path().string()}}) {
      // Replaces the first place where the name stands, which is enough because no reason uses the
      // same name twice. Names that a reason does not use are passed over.
      if (auto at = reason.find(name); at != std::string::npos) reason.replace(at, name.size(), value);
    }

    const ProgramRun status = run_twk_program({"status", "--json"}, env);
    ASSERT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.err, "");
    auto value = parse_json_text(status.out);
    ASSERT_TRUE(value.has_value()) << status.out;
    EXPECT_EQ(value->find("entries")->as_uint(), 1u);
    const json::Value* locked = value->find("locked");
    ASSERT_NE(locked, nullptr);
    EXPECT_FALSE(locked->find("available")->as_bool());
    EXPECT_EQ(locked->find("reason")->as_string(), reason);
    if (c.removed) {
      // With no key file there is no key to name, so the field is absent and not empty. In the
      // other cases status must say where the unusable key came from.
      EXPECT_EQ(locked->find("key"), nullptr);
    } else {
      EXPECT_EQ(locked->find("key")->as_string(), "key file");
      EXPECT_EQ(locked->find("key_file")->as_string(), key_file.string());
      EXPECT_NE(locked->find("fix"), nullptr);
    }
    const ProgramRun text = run_twk_program({"status"}, env);
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("  reason: " + reason + "\n"), std::string::npos) << text.out;

    const ProgramRun doctor = run_twk_program({"doctor", "--json"}, env);
    auto doctor_value = parse_json_text(doctor.out);
    ASSERT_TRUE(doctor_value.has_value()) << doctor.out;
    const json::Value* doctor_locked = doctor_value->find("data")->find("locked");
    ASSERT_NE(doctor_locked, nullptr) << doctor.out;
    EXPECT_EQ(doctor_locked->find("reason")->as_string(), reason);

    const ProgramRun entries = run_twk_program({"entries", "Books"}, env);
    EXPECT_EQ(entries.status, 0) << entries.err;
    EXPECT_NE(entries.out.find("Dune"), std::string::npos) << entries.out;
    // A write to the plain data must also work without a usable key, not just the reads above it.
    EXPECT_EQ(run_twk_program({"log", "Books", "Neuromancer"}, env).status, 0);

    // Holds in both directions: a removed key file must not be made anew by any of the runs, and a
    // spoiled one must still be there.
    EXPECT_EQ(std::filesystem::exists(key_file), !c.removed);
    if (!c.removed) {
      std::string after;
      std::getline(std::ifstream(key_file), after);
      EXPECT_EQ(after, before);
    }
  }
}

// The key typed after --token is blanked in the program's own argument memory, which process
// listings show, while the program runs.
TEST_F(ProgramEntry, TokenIsBlankedInTheProcessListing) {
  // mcp is used because it keeps running until its input closes, which leaves time to look at the
  // process from outside.
  const RunningTwk child = start_twk_program({"--token", "s3cret-key", "mcp"}, with_data());
  ASSERT_GT(child.pid, 0);
  const pid_t pid = child.pid;
  std::string cmdline;
  // The blanking happens shortly after the start, so an early look can still show the key or an
  // empty line. The loop looks up to 600 times, 50 ms apart, about 30 seconds in all, and the
  // checks below decide on the last text read.
  for (int i = 0; i < 600; ++i) {
    std::ifstream proc("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    cmdline.assign(std::istreambuf_iterator<char>(proc), {});
    if (cmdline.find("xxxxxxxxxx") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Closing its input ends the server, and waitpid then collects it. Both come before the checks,
  // so no process is left over when one of them fails.
  close(child.input);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(cmdline.find("s3cret"), std::string::npos) << cmdline;
  // The value is overwritten in place, character for character: the ten of "s3cret-key" become ten
  // x. The kernel separates arguments with zero bytes, so the search text carries them too and
  // shows that the neighbouring arguments are untouched.
  EXPECT_NE(cmdline.find(std::string("--token") + '\0' + "xxxxxxxxxx" + '\0' + "mcp"), std::string::npos);
}

// The export refuses a target inside the visible folder, written relative from inside it or
// reached through a link into it, before it writes anything; outside it answers its summary.
TEST_F(ProgramEntry, ExportZipInsideAndOutsideTheFolder) {
  const std::filesystem::path folder = dir_ / "Tarnwick";
  for (const char* file : {"Collections/Books/Dune.md", "Collections/Books/_schema.md", "AGENTS.md"}) {
    std::filesystem::create_directories((folder / file).parent_path());
    std::ofstream(folder / file) << file;
  }
  std::filesystem::create_directory_symlink(folder, dir_ / "link");
  auto env = with_data();
  env["TW_FOLDER"] = folder.string();
  ASSERT_EQ(run_twk_program({"status"}, env).status, 0);
  // Counted after the first run, so that only files added by the refused exports can change the
  // number.
  const size_t files_before = tw::testing::count_regular_files(folder);

  ChildSetup inside;
  // Relative targets are resolved from here: "./out.zip" falls in Tarnwick/Collections and
  // "../out.zip" in Tarnwick itself. Both are inside the folder, although neither text shows it.
  inside.cwd = folder / "Collections";
  for (const auto& [target, setup] : std::vector<std::pair<std::string, ChildSetup>>{
           {"./out.zip", inside}, {"../out.zip", inside}, {(dir_ / "link/out.zip").string(), {}},
           {(dir_ / "link/New/out.zip").string(), {}}}) {
    const ProgramRun run = run_twk_program({"export", "--zip", target}, env, {}, setup);
    EXPECT_EQ(run.status, 1) << target;
    EXPECT_EQ(run.err,
              "Error: The export cannot go inside the folder it copies.\nFix: Choose a place outside the folder, for "
              "example your Downloads or Desktop.\n")
        << target;
    EXPECT_EQ(tw::testing::count_regular_files(folder), files_before) << target << ": nothing written";
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.zip")) << target;
    // The last target names a folder that does not exist yet, behind the link. The refusal must
    // come before the missing parent folders are made.
    EXPECT_FALSE(std::filesystem::exists(folder / "New")) << target;
  }

  const std::filesystem::path target = dir_ / "Downloads/out.zip";
  const ProgramRun run = run_twk_program({"export", "--zip", target.string(), "--json"}, env);
  ASSERT_EQ(run.status, 0) << run.err;
  auto value = parse_json_text(run.out);
  ASSERT_TRUE(value.has_value()) << run.out;
  // The five files are the three made above and the two databases that the export without a
  // visible folder counts below. Of the three, only Dune.md is an entry: _schema.md and AGENTS.md
  // are copied but not counted in entryFiles.
  EXPECT_EQ(json::to_text(*value),
            fmt::format(R"({{"bytes":{},"entryFiles":1,"files":5,"folder":"{}","path":"{}"}})",
                        std::filesystem::file_size(target), folder.string(), target.string()));
  // The archive is the one file in the target folder, so no temporary file was left beside it.
  EXPECT_EQ(tw::testing::count_regular_files(dir_ / "Downloads"), 1u);

  // No visible folder on disk: the databases alone, and "folder" is null.
  env["TW_FOLDER"] = (dir_ / "NotThere").string();
  // Written to the same path as the export before, so this also shows that an archive already
  // there is replaced and does not stop the command.
  const ProgramRun bare = run_twk_program({"export", "--zip", target.string(), "--json"}, env);
  ASSERT_EQ(bare.status, 0) << bare.err;
  auto bare_value = parse_json_text(bare.out);
  ASSERT_TRUE(bare_value.has_value()) << bare.out;
  EXPECT_TRUE(bare_value->find("folder")->is_null());
  EXPECT_EQ(bare_value->find("files")->as_uint(), 2u);
}

// An install that a self-update replaced is the one program file in its folder, beside only the
// vector extension an older install already had: the program still writes an export, and from
// memory, since no module file of any build is beside it.
TEST_F(ProgramEntry, AProgramAloneInItsFolderStillExports) {
  const std::filesystem::path installed = dir_ / "Installed";
  std::filesystem::create_directories(installed);
  const std::filesystem::path built = TWK_PROGRAM;
  std::filesystem::copy_file(built, installed / "twk");
  // Copied beside the program by hand, so the folder holds exactly two files before the run.
  std::filesystem::copy_file(built.parent_path() / "vec0.so", installed / "vec0.so");
  ChildSetup alone;
  alone.program = installed / "twk";
  const std::filesystem::path target = dir_ / "Downloads/out.zip";
  auto env = with_data();
  env["TW_FOLDER"] = (dir_ / "NotThere").string();
  const ProgramRun run = run_twk_program({"export", "--zip", target.string(), "--json"}, env, {}, alone);
  ASSERT_EQ(run.status, 0) << run.err;
  auto value = parse_json_text(run.out);
  ASSERT_TRUE(value.has_value()) << run.out;
  EXPECT_EQ(value->find("files")->as_uint(), 2u);
  EXPECT_EQ(value->find("bytes")->as_uint(), std::filesystem::file_size(target));
  std::vector<std::string> beside;
  for (const auto& entry : std::filesystem::directory_iterator(installed)) beside.push_back(entry.path().filename());
  // The order in which a folder lists its files is not defined, so the names are sorted before
  // they are compared.
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"twk", "vec0.so"})) << "the program wrote a file beside itself";
}

// A failure part way (a file of the folder that cannot be read, a target folder that cannot be
// written) ends the export with the reason and leaves no side file and the old archive as it was.
// The child runs unprivileged, so that permissions hold as they would for a person.
TEST_F(ProgramEntry, ExportThatFailsLeavesNoSideFiles) {
  namespace fs = std::filesystem;
  const ProgramForAnotherUser program({dir_.path().parent_path()});
  if (program.path().empty()) GTEST_SKIP() << program.why();
  const ChildSetup nobody = unprivileged_child(program.path());
  // The child runs as another user and makes the data folder and Downloads itself, so the test's
  // folder must be open to writing by all.
  fs::permissions(dir_.path(), fs::perms::all);
  const fs::path folder = dir_ / "Tarnwick";
  fs::create_directories(folder / "Collections/Books");
  std::ofstream(folder / "Collections/Books/Dune.md") << "# Dune\n";
  std::ofstream(folder / "Secret.md") << "closed\n";
  // No permission bits at all, so the export comes upon a file it can list but not open.
  fs::permissions(folder / "Secret.md", fs::perms::none);
  fs::create_directories(dir_ / "Shut");
  std::ofstream(dir_ / "Shut/out.zip") << "the last export";
  auto env = with_data();
  env["TW_FOLDER"] = folder.string();
  // Run by the same child user as the exports, so the account it makes belongs to that user and a
  // later failure comes from the file or the target, not from the databases.
  ASSERT_EQ(run_twk_program({"status"}, env, {}, nobody).status, 0);

  const ProgramRun unreadable =
      run_twk_program({"export", "--zip", (dir_ / "Downloads/out.zip").string()}, env, {}, nobody);
  EXPECT_EQ(unreadable.status, 1);
  if (geteuid() == 0) {
    EXPECT_EQ(unreadable.err, "Error: Could not read " + (folder / "Secret.md").string() +
                                  ": Permission denied.\nFix: Check the place you export to has space and is writable.\n");
  }
  // The archive was begun and then given up: neither it nor a side file may stay in Downloads.
  EXPECT_EQ(tw::testing::count_regular_files(dir_ / "Downloads"), 0u);

  // Secret.md is made readable, so that what fails in the second export is the target folder and
  // not the source.
  fs::permissions(folder / "Secret.md", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const ProgramRun shut =
      run_twk_program({"export", "--zip", (dir_ / "Shut/out.zip").string()}, env, {}, nobody);
  if (geteuid() == 0) {
    EXPECT_EQ(shut.status, 1);
    EXPECT_TRUE(shut.err.starts_with("Error: ")) << shut.err;
    EXPECT_NE(shut.err.find("\nFix: "), std::string::npos) << shut.err;
  }
  EXPECT_EQ(tw::testing::count_regular_files(dir_ / "Shut"), 1u);
  std::ifstream old(dir_ / "Shut/out.zip");
  // The text is not a real archive, which does not matter: what counts is that an export that
  // fails leaves the bytes of the last good one in place.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "the last export");
}

// Calls token_value_places directly, with no child process, since it works on plain argument
// texts.
TEST(ProgramEntryArgs, ValueIsFoundForBlanking) {
  const char* argv_texts[] = {"twk", "--token", "secret", "status", "--token=two", "--", "--token", "x"};
  std::vector<char*> argv;
  for (const char* a : argv_texts) argv.push_back(const_cast<char*>(a));
  // The value of the first --token is the whole argument 2, so its offset is 0. In argument 4,
  // "--token=two", the value starts after the 8 characters of "--token=". The --token after "--"
  // is a positional and is left alone.
  EXPECT_EQ(token_value_places(static_cast<int>(argv.size()), argv.data()),
            (std::vector<std::pair<int, size_t>>{{2, 0}, {4, 8}}));
}

// The places of an account found through its pointer file: the database and app data beside the
// pointer, the visible folder elsewhere; every file under them with its bytes.
class DataMoveProgram : public ProgramEntry {
 protected:
  // The app data lies beside the pointer file in the same dot-folder, which is where a move is
  // expected to keep it.
  std::filesystem::path app_data() const { return dir_ / "home" / ".tarnwick" / "app-data"; }
  std::filesystem::path folder() const { return dir_ / "Tarnwick"; }
  std::filesystem::path pointer() const { return dir_ / "home" / ".tarnwick" / "location.json"; }
  std::map<std::string, std::string> with_pointer() const {
    auto env = no_account();
    env["TW_LOCATION_FILE"] = pointer().string();
    return env;
  }
  // Makes the account through TW_DATA_DIR and only then writes the pointer to it, with the
  // database and the app data both in app_data(). Later runs use with_pointer(), so they find the
  // account as a real one is found.
  void make_account() {
    auto env = no_account();
    env["TW_DATA_DIR"] = app_data().string();
    const ProgramRun made = run_twk_program({"status"}, env);
    ASSERT_EQ(made.status, 0) << made.err;
    std::filesystem::create_directories(folder() / "Collections");
    std::ofstream(folder() / "Collections" / "note.md") << "# A note\n";
    ASSERT_TRUE(core::write_pointer_file(pointer(), core::Pointer::make(folder(), app_data(), app_data())));
  }
  // Maps each path to its bytes, and a folder to "dir", so comparing two snapshots shows files
  // that were added, removed or changed. The pointer file is read on its own because it lies
  // outside both places.
  std::map<std::string, std::string> places_snapshot() const {
    std::map<std::string, std::string> out;
    for (const auto& root : {app_data(), folder()}) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        std::ifstream in(e.path(), std::ios::binary);
        out[e.path().string()] = e.is_regular_file() ? std::string(std::istreambuf_iterator<char>(in), {}) : "dir";
      }
    }
    std::ifstream in(pointer(), std::ios::binary);
    out[pointer().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    return out;
  }
};

// A dry run of moving the database into the folder reads each database and changes no byte.
TEST_F(DataMoveProgram, DryRunCountsTheDatabasesAndChangesNothing) {
  make_account();
  const auto before = places_snapshot();
  const ProgramRun run = run_twk_program({"data", "move", "--to", folder().string(), "--json"}, with_pointer());
  ASSERT_EQ(run.status, 0) << run.err;
  // Compared right after the dry run, before another program run could touch the places.
  EXPECT_EQ(places_snapshot(), before);
  auto value = parse_json_text(run.out);
  ASSERT_TRUE(value.has_value()) << run.out;
  EXPECT_TRUE(value->find("dryRun")->as_bool());
  EXPECT_FALSE(value->find("nothingToMove")->as_bool());
  EXPECT_EQ(value->find("openElsewhere")->as_uint(), 0u);
  // The person names the visible folder, and the database goes into its dot-folder, not into the
  // folder itself.
  EXPECT_EQ(value->find("to")->as_string(), (folder() / ".tarnwick").string());
  // A dry run keeps no old files and writes no pointer, so these fields are absent and not null;
  // find gives a null pointer for a missing key.
  EXPECT_EQ(value->find("keptAs"), nullptr);
  EXPECT_EQ(value->find("pointer"), nullptr);
  EXPECT_EQ(value->find("outsideBecause"), nullptr);
  std::vector<std::string> files;
  for (const json::Value& f : value->find("files")->as_array()) {
    files.push_back(f.find("file")->as_string());
    EXPECT_GT(f.find("tables")->as_uint(), 0u);
  }
  // A new account's main.sqlite already holds its meta rows; the other two may be empty.
  EXPECT_GT(value->find("files")->as_array()[0].find("rows")->as_uint(), 0u);
  // Pins the order as well as the names, and the lines that read element 0 as main.sqlite rest on
  // it.
  EXPECT_EQ(files, (std::vector<std::string>{"main.sqlite", "locked.sqlite", "vectors.sqlite"}));
  EXPECT_FALSE(value->find("files")->as_array()[0].find("newestChange")->is_null());
  const auto& lines = value->find("lines")->as_array();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].as_string(), "Would move your database from " + app_data().string() + " to " +
                                      (folder() / ".tarnwick").string() + ".");
  EXPECT_EQ(lines[2].as_string(),
            "Nothing was changed. Close the app, twk and every Claude Code session, then run it again with --apply.");

  // The text form must be the same three sentences as "lines" in the JSON, one to a line, so the
  // two forms cannot drift apart.
  const ProgramRun text = run_twk_program({"data", "move", "--to", folder().string()}, with_pointer());
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, lines[0].as_string() + "\n" + lines[1].as_string() + "\n" + lines[2].as_string() + "\n");
}

// A `twk mcp` that has the data open is counted by a dry run and refuses the move itself.
TEST_F(DataMoveProgram, AProgramHoldingTheDataOpenIsCountedAndRefusesTheMove) {
  make_account();
  const RunningTwk server = start_twk_program({"mcp"}, with_pointer());
  ASSERT_GT(server.pid, 0);
  // The server holds its session lock once it has opened the data.
  auto session_held = [&] {
    // The error code keeps the iterator from throwing while the sessions folder does not exist
    // yet. The loop then has nothing to visit and the answer is false.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(app_data() / "sessions", ec)) {
      if (e.path().extension() == ".lock") return true;
    }
    return false;
  };
  // Waits up to 600 times 50 ms, about 30 seconds. Without the wait the dry run could come before
  // the server has opened the data and count 0 programs.
  for (int i = 0; i < 600 && !session_held(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(session_held()) << "the server never opened the data";

  const ProgramRun dry = run_twk_program({"data", "move", "--to", folder().string(), "--json"}, with_pointer());
  const ProgramRun apply = run_twk_program({"data", "move", "--to", folder().string(), "--apply"}, with_pointer());
  // Both runs are over by now, so the server can go. It is ended before the checks because a
  // failing ASSERT leaves the test at once and would leave the process behind.
  close(server.input);
  int status = 0;
  waitpid(server.pid, &status, 0);

  ASSERT_EQ(dry.status, 0) << dry.err;
  auto value = parse_json_text(dry.out);
  ASSERT_TRUE(value.has_value()) << dry.out;
  EXPECT_EQ(value->find("openElsewhere")->as_uint(), 1u);
  EXPECT_EQ(value->find("lines")->as_array().back().as_string(),
            "1 program has your database open now (twk or a Claude Code session). Close them before the move.");
  EXPECT_EQ(apply.status, 1);
  EXPECT_EQ(apply.err,
            "Error: 1 program has your database open (the app, twk or a Claude Code session).\nFix: Close every "
            "Tarnwick window, twk and every Claude Code session, then try again. Nothing was changed.\n");
  // The refusal comes before the move makes its target, so the folder has no dot-folder.
  EXPECT_FALSE(std::filesystem::exists(folder() / ".tarnwick"));
}

// `--apply` carries the move out for an account whose app data sits in a per-app folder: the
// pointer names the folder's dot-folder and the app data beside the pointer, the next status
// opens the moved account with the same counts and its locked items, the old files wait in
// before-move-<stamp>, the sessions folder is gone, the move's request file stays behind and its
// result file is set aside, and the key stays in the credential store, never beside the
// databases in the folder.
TEST_F(DataMoveProgram, ApplyMovesTheDatabaseAndTheNextStatusOpensIt) {
  namespace fs = std::filesystem;
  // Unlike in make_account, this folder is not the one beside the pointer, so the move has two
  // things to do: bring the database into the visible folder and the app data to app_data().
  const fs::path per_app = dir_ / "AppData" / "Tarnwick";
  // The pointer names the folder first, so the new account keeps its key in the credential store.
  ASSERT_TRUE(core::write_pointer_file(pointer(), core::Pointer::make(folder(), per_app, per_app)));
  {
    auto made_env = with_pointer();
    // TW_DATA_DIR is set for this first run alone, in a map of its own. The runs after it find the
    // account through the pointer, which is what the move has to rewrite.
    made_env["TW_DATA_DIR"] = per_app.string();
    const ProgramRun made = run_twk_program({"status"}, made_env);
    ASSERT_EQ(made.status, 0) << made.err;
  }
  fs::create_directories(folder() / "Collections");
  std::ofstream(folder() / "Collections" / "note.md") << "# A note\n";
  const auto env = with_pointer();
  ASSERT_EQ(run_twk_program({"tool", "create_collection", "--args", R"({"name":"Notes"})"}, env).status, 0);
  ASSERT_EQ(run_twk_program({"log", "Notes", "Plan"}, env).status, 0);
  ASSERT_EQ(run_twk_program({"log", "Notes", "Walk"}, env).status, 0);
  // Two small files written by hand, so the test can tell where each ends up: the request stays in
  // the old folder and the result goes with the files set aside.
  std::ofstream(per_app / "move-request.json") << R"({"to":"somewhere"})";
  std::ofstream(per_app / "move-result.json") << R"({"done":true})";
  const ProgramRun before = run_twk_program({"status", "--json"}, env);
  ASSERT_EQ(before.status, 0) << before.err;
  auto before_value = parse_json_text(before.out);
  ASSERT_TRUE(before_value.has_value()) << before.out;
  ASSERT_EQ(before_value->find("entries")->as_uint(), 2u);
  ASSERT_TRUE(before_value->find("locked")->find("available")->as_bool()) << before.out;
  // Checked before the move, since finding the folder gone afterwards means nothing unless it was
  // there.
  ASSERT_TRUE(fs::exists(per_app / "sessions"));

  const ProgramRun moved = run_twk_program({"data", "move", "--to", folder().string(), "--apply", "--json"}, env);
  ASSERT_EQ(moved.status, 0) << moved.err;
  auto report = parse_json_text(moved.out);
  ASSERT_TRUE(report.has_value()) << moved.out;
  EXPECT_FALSE(report->find("dryRun")->as_bool());
  EXPECT_EQ(report->find("pointer")->as_string(), pointer().string());
  const fs::path kept = report->find("keptAs")->as_string();
  // The old files wait under the new app data folder, not under the per-app folder they came from.
  EXPECT_EQ(kept.parent_path(), app_data());
  EXPECT_TRUE(kept.filename().string().starts_with("before-move-")) << kept;

  auto pointer_read = core::read_pointer_file(pointer());
  ASSERT_TRUE(pointer_read && *pointer_read);
  // Reads the pointer file itself and does not rely on the report: the database now lies in the
  // dot-folder of the visible folder, and the app data beside the pointer.
  EXPECT_EQ((*pointer_read)->database, folder() / ".tarnwick");
  EXPECT_EQ((*pointer_read)->app, app_data());
  const ProgramRun after = run_twk_program({"status", "--json"}, env);
  ASSERT_EQ(after.status, 0) << after.err;
  auto after_value = parse_json_text(after.out);
  ASSERT_TRUE(after_value.has_value()) << after.out;
  EXPECT_EQ(after_value->find("data_folder")->as_string(), (folder() / ".tarnwick").string());
  // Compared with the counts from before the move, not with fixed numbers, so an entry, collection
  // or chat lost on the way shows up here.
  for (const char* count : {"entries", "collections", "chats"}) {
    EXPECT_EQ(after_value->find(count)->as_uint(), before_value->find(count)->as_uint()) << count;
  }
  // The databases have changed places but the key has not, so this shows that the moved account
  // still finds it.
  EXPECT_TRUE(after_value->find("locked")->find("available")->as_bool()) << after.out;

  EXPECT_FALSE(fs::exists(per_app / "sessions"));
  EXPECT_FALSE(fs::exists(per_app / "main.sqlite"));
  EXPECT_TRUE(fs::exists(kept / "main.sqlite"));
  EXPECT_TRUE(fs::exists(per_app / "move-request.json"));
  EXPECT_FALSE(fs::exists(app_data() / "move-request.json"));
  EXPECT_TRUE(fs::exists(kept / "move-result.json"));
  EXPECT_FALSE(fs::exists(per_app / "move-result.json"));
  // Neither the new database folder nor the visible folder may hold the key, because whoever gets
  // a copy of the folder would then have the locked items and the key to them together.
  EXPECT_FALSE(fs::exists(folder() / ".tarnwick" / "locked.key"));
  EXPECT_FALSE(fs::exists(folder() / "locked.key"));
}

}  // namespace
}  // namespace tw::cli
