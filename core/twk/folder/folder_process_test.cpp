// twk sync, twk import and the folder's report through the built program: processes started by
// the test on a real data folder and a real visible folder, as a person and their tools use them.
//
// Waiting here is for another process to do its work, always bounded; no delay of the folder
// worker is slept out: the inbox's age is met by setting file times into the past and a dead
// lock's age by writing its heartbeat a minute back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "core/folder/disk/owner_lock.h"
#include "core/folder/disk/records.h"
#include "core/json/write.h"
#include "core/platform/clock.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/locations/pointer_file.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/testing/temp_dir.h"
#include "core/twk/cli/program_run_test_support.h"
#include "core/twk/cli/tool_runner.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;

std::string folder_test_file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void folder_test_put_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Every regular file under `root`, relative, in name order.
std::vector<std::string> files_below(const fs::path& root) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) names.push_back(fs::relative(it->path(), root).generic_string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Polls `done` every 20 ms for at most `bound`: another process is doing the work.
bool wait_for_other_process(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

json::Value json_of(const ProgramRun& run) {
  auto value = parse_json_text(run.out);
  EXPECT_TRUE(value.has_value()) << run.out << run.err;
  return value ? std::move(*value) : json::Value();
}

// The value of a front matter line "key: value" of a file's text.
std::string front_value(const std::string& text, std::string_view key) {
  const std::string start = "\n" + std::string(key) + ": ";
  const size_t at = text.find(start);
  if (at == std::string::npos) return {};
  const size_t from = at + start.size();
  return text.substr(from, text.find('\n', from) - from);
}

// Whether `name` is a program on PATH.
bool program_on_path(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command line (an editor, sed, a redirect) and gives its exit status.
int run_shell(const std::string& line) {
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// A process that only waits to be ended: the stand-in of another program named in a lock.
pid_t start_idle_child() {
  const pid_t pid = fork();
  if (pid == 0) {
    for (;;) pause();
  }
  return pid;
}

void end_idle_child(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

class FolderProcess : public ::testing::Test {
 protected:
  fs::path data() const { return dir_ / "data"; }
  fs::path folder() const { return dir_ / "Tarnwick"; }
  fs::path dot() const { return folder() / ".tarnwick"; }
  fs::path books() const { return folder() / "Collections" / "Books"; }

  std::map<std::string, std::string> env() const { return isolated_twk_env(dir_.path(), data(), folder()); }
  ProgramRun twk(const std::vector<std::string>& args) const { return run_twk_program(args, env()); }
  ProgramRun twk_ok(const std::vector<std::string>& args) const {
    ProgramRun run = twk(args);
    EXPECT_EQ(run.status, 0) << ::testing::PrintToString(args) << "\n" << run.out << run.err;
    return run;
  }

  // Collections Books (with a page), Films and Runs (a number Distance), and a Hidden entry in
  // Books, made by the person through the engine.
  void make_account() {
    auto engine = core::Engine::open_at({data().string(), std::nullopt});
    ASSERT_TRUE(engine) << engine.error().text();
    std::vector<core::Command> commands;
    for (const char* text : {
             R"({"op":"createCollection","id":"books","name":"Books"})",
             R"({"op":"createProperty","collectionId":"books","id":"page","name":"Page","kind":"document"})",
             R"({"op":"createCollection","id":"films","name":"Films"})",
             R"({"op":"createCollection","id":"runs","name":"Runs"})",
             R"({"op":"createProperty","collectionId":"runs","id":"distance","name":"Distance","kind":"number"})",
             R"({"op":"createEntry","id":"hiddenentry0001","collectionId":"books","title":"Secret Almanac"})",
         }) {
      auto command = core::command_from_text(text);
      ASSERT_TRUE(command) << text << ": " << command.error().text();
      commands.push_back(std::move(*command));
    }
    const core::Actor me = core::Actor::user(engine->device_id());
    auto made = core::apply_commands(*engine, me, std::nullopt, std::move(commands));
    ASSERT_TRUE(made) << made.error().text();
    std::vector<core::Command> hiding;
    auto hide = core::command_from_text(R"({"op":"updateEntry","id":"hiddenentry0001","hidden":true})");
    ASSERT_TRUE(hide) << hide.error().text();
    hiding.push_back(std::move(*hide));
    auto hidden = core::apply_commands(*engine, me, std::nullopt, std::move(hiding));
    ASSERT_TRUE(hidden) << hidden.error().text();
    engine->close();
  }

  // An all-day entry logged by an AI through `twk mcp`; the server's answer line.
  std::string log_through_mcp(const std::string& title, const std::string& date) const {
    const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"log_entry",)"
                             R"("arguments":{"collection":"Books","title":")" +
                             title + R"(","date":")" + date + R"("}}})" + "\n";
    const ProgramRun mcp = run_twk_program({"mcp"}, env(), call);
    EXPECT_EQ(mcp.status, 0) << mcp.err;
    EXPECT_EQ(mcp.out.find("isError\":true"), std::string::npos) << mcp.out;
    return mcp.out;
  }

  json::Value sync_wait() const {
    const ProgramRun run = twk_ok({"sync", "--wait", "--json"});
    return json_of(run);
  }

  // A plain `twk sync` left running, once its worker owns the folder.
  pid_t start_plain_sync() {
    const pid_t pid = start_twk_in_background({"sync"}, env(), dir_ / "sync.out");
    EXPECT_GT(pid, 0);
    const bool owning = wait_for_other_process([&] {
      auto status = folder::read_folder_status(folder(), [](const fs::path& p) -> std::expected<std::string, std::error_code> {
        std::error_code ec;
        if (!fs::exists(p, ec)) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
        return folder_test_file_text(p);
      });
      return status && status->running && status->pid == static_cast<uint32_t>(pid) &&
             folder_test_file_text(dir_ / "sync.out").ends_with("Press Ctrl+C to stop.\n");
    });
    EXPECT_TRUE(owning) << folder_test_file_text(dir_ / "sync.out");
    return pid;
  }

  std::string entry_title(const std::string& id) const {
    const ProgramRun read = twk({"--json", "read", id});
    auto value = parse_json_text(read.out);
    if (!value) return {};
    const json::Value* entry = value->find("entry");
    const json::Value* title = entry ? entry->find("title") : value->find("title");
    return title && title->is_string() ? title->as_string() : std::string();
  }

  tw::testing::TempDir dir_;
};

TEST_F(FolderProcess, SyncWaitWritesTheFolderAndLeavesHiddenEntriesOut) {
  make_account();
  log_through_mcp("Dune", "2026-10-11");
  const json::Value answer = sync_wait();
  EXPECT_EQ(answer.find("synced_by")->as_string(), "twk");
  const json::Value* report = answer.find("report");
  ASSERT_NE(report, nullptr);
  for (const char* key : {"applied", "written", "problems", "seq"}) {
    ASSERT_NE(report->find(key), nullptr) << key;
    EXPECT_TRUE(report->find(key)->kind() == json::Value::Kind::UInt || report->find(key)->kind() == json::Value::Kind::Int)
        << key;
  }
  // The status is the worker's right after its round, while it still ran.
  EXPECT_TRUE(answer.find("status")->find("running")->as_bool());

  const std::string dune = folder_test_file_text(books() / "Dune.md");
  ASSERT_TRUE(dune.starts_with("---\nid: ")) << dune;
  const std::string id = front_value(dune, "id");
  EXPECT_TRUE(dune.starts_with("---\nid: " + id + "\ntitle: Dune\ndate: 2026-10-11\n")) << dune;
  const size_t end = dune.find("\n---\n", 4);
  ASSERT_NE(end, std::string::npos);
  const size_t created = dune.rfind("\ncreated: ", end);
  ASSERT_NE(created, std::string::npos) << dune;
  EXPECT_EQ(dune.find('\n', created + 1), end) << "the front matter ends with the created line";

  const std::vector<std::string> files = files_below(folder());
  for (const char* wanted : {"Collections/Books/_collection.json", "CLAUDE.md", ".tarnwick/manifest.json",
                             ".tarnwick/status.json"}) {
    EXPECT_NE(std::find(files.begin(), files.end(), wanted), files.end()) << wanted << "\n"
                                                                         << ::testing::PrintToString(files);
  }
  const auto ends_with_name = [&](std::string_view name) {
    return std::any_of(files.begin(), files.end(), [&](const std::string& f) { return f.ends_with(name); });
  };
  EXPECT_TRUE(ends_with_name("_schema.md")) << ::testing::PrintToString(files);
  EXPECT_TRUE(ends_with_name("problems.md")) << ::testing::PrintToString(files);
  EXPECT_EQ(folder_test_file_text(folder() / "CLAUDE.md"),
            "# Your Tarnwick folder\n\nThe map of this folder is in AGENTS.md, imported here:\n@AGENTS.md\n");
  EXPECT_NE(folder_test_file_text(dot() / "status.json").find("\"running\": false"), std::string::npos);
  EXPECT_FALSE(fs::exists(dot() / "owner.lock"));

  // The Hidden entry shows nowhere in the folder, its database copy included. Only the
  // manifest names its id, as the record of its sealed file that the folder's peers share.
  for (const std::string& name : files) {
    const std::string bytes = folder_test_file_text(folder() / name);
    if (name != ".tarnwick/manifest.json") {
      EXPECT_EQ(bytes.find("hiddenentry0001"), std::string::npos) << name;
    }
    EXPECT_EQ(bytes.find("Secret Almanac"), std::string::npos) << name;
  }
}

// A person's edit of the file goes back into the data as the folder's change, named by the file.
TEST_F(FolderProcess, AnEditOfTheFileFlowsBackWithItsHistory) {
  make_account();
  log_through_mcp("Dune", "2026-10-11");
  sync_wait();
  std::string dune = folder_test_file_text(books() / "Dune.md");
  const std::string id = front_value(dune, "id");
  ASSERT_FALSE(id.empty()) << dune;
  dune.replace(dune.find("title: Dune\n"), 12, "title: Dune Messiah\n");
  folder_test_put_text(books() / "Dune.md", dune);
  const json::Value answer = sync_wait();
  EXPECT_GE(answer.find("report")->find("applied")->as_uint(), 1u);
  EXPECT_EQ(entry_title(id), "Dune Messiah");
  const ProgramRun history = twk_ok({"--json", "history", "--entry", id});
  EXPECT_NE(history.out.find("Collections/Books/Dune.md"), std::string::npos) << history.out;
  EXPECT_NE(history.out.find("folder"), std::string::npos) << history.out;
}

TEST_F(FolderProcess, APlainSyncKeepsTheFolderAndAnswersOtherProcesses) {
  make_account();
  log_through_mcp("Dune", "2026-10-11");
  const pid_t owner = start_plain_sync();
  EXPECT_NE(folder_test_file_text(dir_ / "sync.out")
                .find("twk: syncing " + folder().string() + " with the database. Press Ctrl+C to stop.\n"),
            std::string::npos);

  // A write through the MCP server shows up as a file with no other command.
  log_through_mcp("Foundation", "2026-10-12");
  EXPECT_TRUE(wait_for_other_process([&] { return fs::exists(books() / "Foundation.md"); }));

  // A second sync asks the owner and is answered through its status.
  const json::Value asked = sync_wait();
  EXPECT_EQ(asked.find("synced_by")->as_string(), "the program that owns the folder");
  EXPECT_EQ(asked.find("status")->find("pid")->as_uint(), static_cast<uint64_t>(owner));
  EXPECT_EQ(asked.find("report"), nullptr);

  // Handing an import to the owner is a write like any other: --mode holds for it.
  folder_test_put_text(dir_ / "x.csv", "title\nA\n");
  const ProgramRun planned = twk({"--mode", "plan", "import", (dir_ / "x.csv").string(), "--collection", "Books"});
  EXPECT_EQ(planned.status, 1);
  EXPECT_TRUE(planned.err.starts_with("Error: twk runs in Plan mode: nothing changes until the person approves a plan.\n"))
      << planned.err;

  // An import request with a wrong key is refused.
  fs::create_directories(folder() / "_inbox");
  folder_test_put_text(folder() / "_inbox" / "x.csv", "title\nX\n");
  const std::string id = "0190aaaa-0000-7000-8000-000000000001";
  folder_test_put_text(dot() / ("import-request-" + id + ".json"),
                       R"({"key":"not-the-key-not-the-key-not-the-key","source":"x.csv"})");
  const fs::path result = dot() / ("import-result-" + id + ".json");
  ASSERT_TRUE(wait_for_other_process([&] { return fs::exists(result); }));
  EXPECT_NE(folder_test_file_text(result).find(
                "The import request was refused: it does not carry this device's request key."),
            std::string::npos)
      << folder_test_file_text(result);
  stop_twk_in_background(owner);

  // The lock stays behind but no longer counts: the next sync goes straight to its own worker.
  EXPECT_TRUE(fs::exists(dot() / "owner.lock"));
  EXPECT_EQ(sync_wait().find("synced_by")->as_string(), "twk");
}

// The key's owner takes the request through the file the requester wrote; a source that leaves
// _inbox/ is refused whatever key it carries.
TEST_F(FolderProcess, AnImportRequestNamingAFileOutsideTheInboxIsRefused) {
  make_account();
  sync_wait();
  const pid_t owner = start_plain_sync();
  const std::string key = folder_test_file_text(data() / "folder-request.key");
  ASSERT_GE(key.size(), 32u) << "the owner makes its request key";
  fs::create_directories(folder() / "_inbox");
  folder_test_put_text(dir_ / "outside.csv", "title\nX\n");
  fs::create_symlink(dir_ / "outside.csv", folder() / "_inbox" / "link.csv");
  int n = 0;
  for (const std::string source : {"../outside.csv", "link.csv"}) {
    const std::string id = "0190bbbb-0000-7000-8000-00000000000" + std::to_string(++n);
    folder_test_put_text(dot() / ("import-request-" + id + ".json"),
                         R"({"key":")" + key + R"(","source":")" + source + R"("})");
    const fs::path result = dot() / ("import-result-" + id + ".json");
    ASSERT_TRUE(wait_for_other_process([&] { return fs::exists(result); })) << source;
    EXPECT_NE(folder_test_file_text(result).find("The import request names a file outside _inbox/. Run twk import again."),
              std::string::npos)
        << source << ": " << folder_test_file_text(result);
  }
  stop_twk_in_background(owner);
}

TEST_F(FolderProcess, ALockWhoseHeartbeatIsAMinuteOldIsTakenOver) {
  make_account();
  const pid_t other = start_idle_child();
  folder::OwnerLock dead;
  dead.owner = folder::OwnerKind::Twk;
  dead.pid = static_cast<uint32_t>(other);
  dead.token = "0190cccc-0000-7000-8000-000000000001";
  dead.heartbeat_at = platform::wall_clock_ms() - 60'000;
  dead.started_at = dead.heartbeat_at;
  folder_test_put_text(dot() / "owner.lock", folder::write_owner_lock_json(dead));
  // What a write killed half-way leaves is swept before the round.
  folder_test_put_text(books() / "Dune.md.twk-tmp", "---\nid: torn");
  const json::Value answer = sync_wait();
  EXPECT_FALSE(fs::exists(books() / "Dune.md.twk-tmp"));
  end_idle_child(other);
  EXPECT_EQ(answer.find("synced_by")->as_string(), "twk");
  const std::string note =
      "Took the folder over from twk (pid " + std::to_string(other) + "), which had stopped without letting go of it.";
  EXPECT_NE(folder_test_file_text(dot() / "status.json").find(note), std::string::npos)
      << folder_test_file_text(dot() / "status.json");
}

TEST_F(FolderProcess, DoctorTrustsTheLockOverAStatusThatStillSaysRunning) {
  make_account();
  sync_wait();
  folder::OwnerLock stale;
  stale.owner = folder::OwnerKind::Twk;
  stale.pid = static_cast<uint32_t>(getpid());
  stale.token = "0190dddd-0000-7000-8000-000000000001";
  stale.heartbeat_at = platform::wall_clock_ms() - 60'000;
  folder_test_put_text(dot() / "owner.lock", folder::write_owner_lock_json(stale));
  std::string status = folder_test_file_text(dot() / "status.json");
  status.replace(status.find("\"running\": false"), 16, "\"running\": true");
  folder_test_put_text(dot() / "status.json", status);
  const json::Value doctor = json_of(twk_ok({"doctor", "--json"}));
  const json::Value* section = doctor.find("folder");
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->find("owner")->as_string(), "nobody is syncing it now");
  EXPECT_TRUE(section->find("status")->find("running")->as_bool());
  EXPECT_TRUE(section->find("exists")->as_bool());
  EXPECT_EQ(section->find("path")->as_string(), folder().string());
}

TEST_F(FolderProcess, ImportFailuresSayWhatToDo) {
  make_account();
  const ProgramRun nothing = twk({"import", "nope"});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_EQ(nothing.err, "Error: There is nothing at " + (fs::current_path() / "nope").string() +
                             ".\nFix: Pass a .csv, a .md, or a folder of them.\n");
  EXPECT_FALSE(fs::exists(dot())) << "nothing was started";

  // The desktop app owns the folder but has made no request key yet.
  folder_test_put_text(dir_ / "x.csv", "title\nA\n");
  const pid_t app = start_idle_child();
  folder::OwnerLock live;
  live.owner = folder::OwnerKind::Desktop;
  live.pid = static_cast<uint32_t>(app);
  live.token = "0190eeee-0000-7000-8000-000000000001";
  live.heartbeat_at = platform::wall_clock_ms();
  live.started_at = live.heartbeat_at;
  folder_test_put_text(dot() / "owner.lock", folder::write_owner_lock_json(live));
  const ProgramRun no_key = twk({"import", (dir_ / "x.csv").string()});
  end_idle_child(app);
  EXPECT_EQ(no_key.status, 1);
  EXPECT_EQ(no_key.err,
            "Error: The app that owns the folder has no request key yet. Restart the app, then run twk import "
            "again.\nFix: Check the file (see the rows listed), then run twk import again.\n");
}

// Files dropped into _inbox/ are imported by the owner's round once they have been left alone
// for two seconds: here their times are set into the past rather than waited out.
TEST_F(FolderProcess, InboxFilesAreImportedAsOneStepWithAReport) {
  make_account();
  sync_wait();
  const fs::path inbox = folder() / "_inbox";
  folder_test_put_text(inbox / "Runs.csv", "title,Distance\nMorning,5.2\nEvening,x\n");
  folder_test_put_text(inbox / "Young.csv", "title,Distance\nNoon,1\n");
  folder_test_put_text(inbox / "~$x.csv", "title\nLock\n");
  folder_test_put_text(inbox / "y.csv.twk-tmp", "title\nTemp\n");
  folder_test_put_text(inbox / "z.report.md", "# Import of z\n");
  const auto past = fs::file_time_type::clock::now() - std::chrono::seconds(10);
  for (const char* name : {"Runs.csv", "~$x.csv", "y.csv.twk-tmp", "z.report.md"}) fs::last_write_time(inbox / name, past);
  sync_wait();

  const json::Value runs = json_of(twk_ok({"--json", "entries", "Runs"}));
  const std::string listed = json::to_text(runs);
  EXPECT_NE(listed.find("Morning"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("Evening"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("Noon"), std::string::npos) << "a file younger than 2 s waits";
  EXPECT_EQ(listed.find("Lock"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("Temp"), std::string::npos) << listed;
  EXPECT_TRUE(fs::exists(inbox / "Young.csv"));
  // The temporary file is swept at start-up as one a killed write left; the others stay.
  for (const char* name : {"~$x.csv", "z.report.md"}) EXPECT_TRUE(fs::exists(inbox / name)) << name;
  EXPECT_FALSE(fs::exists(inbox / "Runs.csv"));

  std::string moved, report;
  for (const std::string& name : files_below(inbox / "imported")) {
    if (name.ends_with(" Runs.csv")) moved = name;
    if (name.ends_with(" Runs.csv.report.md")) report = name;
  }
  ASSERT_FALSE(moved.empty()) << ::testing::PrintToString(files_below(inbox));
  EXPECT_EQ(moved.size(), std::string("YYYY-MM-DD HHMM Runs.csv").size()) << moved;
  const std::string report_text = folder_test_file_text(inbox / "imported" / report);
  EXPECT_TRUE(report_text.starts_with("# Import of")) << report_text;
  EXPECT_NE(report_text.find("## Rows left out"), std::string::npos) << report_text;
  std::string problems;
  for (const std::string& name : files_below(folder())) {
    if (name.ends_with("problems.md")) problems += folder_test_file_text(folder() / name);
  }
  EXPECT_NE(problems.find("1 of 2 rows of Runs.csv were not imported."), std::string::npos) << problems;

  // One undo group, by the folder, named by the file: undoing it takes the row away again.
  const json::Value history = json_of(twk_ok({"--json", "history", "--collection", "Runs", "--actor", "folder"}));
  std::set<std::string> groups;
  for (const json::Value& line : history.find("lines")->as_array()) {
    groups.insert(line.find("group")->as_string());
    EXPECT_EQ(line.find("actor_name")->as_string(), "_inbox/Runs.csv");
  }
  ASSERT_EQ(groups.size(), 1u) << json::to_text(history);
  twk_ok({"undo", *groups.begin()});
  EXPECT_EQ(json::to_text(json_of(twk_ok({"--json", "entries", "Runs"}))).find("Morning"), std::string::npos);
}

TEST_F(FolderProcess, ImportCommandRunsDryAndKeepsToTheMode) {
  make_account();
  folder_test_put_text(dir_ / "x.csv", "title,Distance\nMorning,5.2\nEvening,x\n");
  const json::Value dry =
      json_of(twk_ok({"--json", "import", (dir_ / "x.csv").string(), "--collection", "Runs", "--dry-run"}));
  EXPECT_TRUE(dry.find("dryRun")->as_bool());
  EXPECT_EQ(dry.find("rows")->as_uint(), 2u);
  EXPECT_EQ(dry.find("created")->as_uint(), 1u);
  EXPECT_EQ(dry.find("failed")->as_uint(), 1u);
  EXPECT_EQ(dry.find("undo"), nullptr);
  EXPECT_EQ(json::to_text(json_of(twk_ok({"--json", "entries", "Runs"}))).find("Morning"), std::string::npos);

  // A command run in read-only mode does not write through the folder either.
  const ProgramRun refused = twk({"--mode", "read-only", "import", (dir_ / "x.csv").string(), "--collection", "Runs"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.starts_with("Error: twk runs in Read only mode, so it cannot change anything.\n"))
      << refused.err;
  // Its dry run is no write, and goes through.
  EXPECT_EQ(twk({"--mode", "read-only", "import", (dir_ / "x.csv").string(), "--collection", "Runs", "--dry-run"}).status,
            0);

  const json::Value real = json_of(twk_ok({"--json", "import", (dir_ / "x.csv").string(), "--collection", "Runs"}));
  EXPECT_FALSE(real.find("dryRun")->as_bool());
  ASSERT_NE(real.find("group"), nullptr) << json::to_text(real);
  EXPECT_EQ(real.find("undo")->as_string(), "twk undo " + real.find("group")->as_string());
  EXPECT_NE(json::to_text(json_of(twk_ok({"--json", "entries", "Runs"}))).find("Morning"), std::string::npos);
  EXPECT_FALSE(fs::exists(dot() / "owner.lock")) << "the worker let go of the folder";
}

// How often `needle` is in `text`.
size_t times_in(const std::string& text, std::string_view needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

// The rows are stored before the folder has written them: an answer that comes after the wait
// (here a wait of nothing, so it always does) still says what is in, and the advice it gives
// adds no row twice.
TEST_F(FolderProcess, ImportWhoseAnswerComesLateSaysWhatIsStored) {
  make_account();
  folder_test_put_text(dir_ / "late.csv", "title,Distance\nLateOne,1\nLateTwo,2\nLateThree,3\n");
  std::map<std::string, std::string> vars = env();
  vars["TW_IMPORT_WAIT_SECS"] = "0";
  const ProgramRun late =
      run_twk_program({"--json", "import", (dir_ / "late.csv").string(), "--collection", "Runs"}, vars);
  ASSERT_EQ(late.status, 0) << late.out << late.err;
  EXPECT_NE(late.err.find("twk: the import is in: 3 rows read, 3 created, 0 updated, 0 unchanged, 0 left out;"),
            std::string::npos)
      << late.err;
  EXPECT_NE(late.err.find("Do not import the file again: its new rows would be added twice."), std::string::npos)
      << late.err;
  EXPECT_EQ(late.err.find("Error:"), std::string::npos) << late.err;
  const json::Value report = json_of(late);
  EXPECT_EQ(report.find("created")->as_uint(), 3u);
  EXPECT_EQ(report.find("source")->as_string(), (dir_ / "late.csv").string());
  ASSERT_NE(report.find("group"), nullptr) << json::to_text(report);
  EXPECT_NE(late.err.find("twk undo " + report.find("group")->as_string()), std::string::npos) << late.err;
  EXPECT_FALSE(fs::exists(dot() / "owner.lock")) << "the worker let go of the folder";

  // The line's advice: bring the folder up to date. Every row is there once, in the database and
  // in the folder.
  sync_wait();
  const std::string entries = json::to_text(json_of(twk_ok({"--json", "entries", "Runs"})));
  for (const char* title : {"LateOne", "LateTwo", "LateThree"}) {
    EXPECT_EQ(times_in(entries, std::string("\"") + title + "\""), 1u) << title << ": " << entries;
  }
  std::vector<std::string> files = files_below(folder() / "Collections" / "Runs");
  std::erase_if(files, [](const std::string& name) { return name.starts_with("_"); });
  EXPECT_EQ(files.size(), 3u) << ::testing::PrintToString(files);
}

// A wait that runs out on an owner that never took the request leaves nothing stored, and the
// advice does not send the person to import blindly again.
TEST_F(FolderProcess, ImportHandedToASilentOwnerDoesNotAdviseABlindRetry) {
  make_account();
  folder_test_put_text(dir_ / "x.csv", "title\nQuiet\n");
  const pid_t idle = start_idle_child();
  folder::OwnerLock live;
  live.owner = folder::OwnerKind::Desktop;
  live.pid = static_cast<uint32_t>(idle);
  live.token = "0190aaaa-0000-7000-8000-000000000001";
  live.heartbeat_at = platform::wall_clock_ms();
  live.started_at = live.heartbeat_at;
  folder_test_put_text(dot() / "owner.lock", folder::write_owner_lock_json(live));
  folder_test_put_text(data() / "folder-request.key", std::string(64, 'a'));
  std::map<std::string, std::string> vars = env();
  vars["TW_IMPORT_WAIT_SECS"] = "0";
  const ProgramRun run = run_twk_program({"import", (dir_ / "x.csv").string(), "--collection", "Books"}, vars);
  end_idle_child(idle);
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(run.err,
            "Error: The folder sync did not finish within the time given.\nFix: The program that owns the folder may "
            "still be importing it: look at twk history --actor folder before you run twk import again.\n");
}

// The entry's page as the command line reads it.
std::string page_text(const ProgramRun& run) {
  auto value = parse_json_text(run.out);
  return value ? json::to_text(*value) : run.out;
}

// Editors save in their own ways: in place, by a new file renamed over the old, by truncating
// and writing, or by moving the file into another folder. Each save is read back once, and the
// editors' own side files are never taken for entries or problems.
TEST_F(FolderProcess, EditorSavesFlowBackOnceWithoutConflictCopies) {
  if (!program_on_path("vim") || !program_on_path("sed")) GTEST_SKIP() << "vim or sed is missing (scripts/setup installs vim-nox)";
  make_account();
  for (const char* title : {"Alpha", "Bravo", "Charlie", "Delta", "Echo"}) log_through_mcp(title, "2026-10-11");
  sync_wait();
  std::map<std::string, std::string> ids;
  for (const char* title : {"Alpha", "Bravo", "Charlie", "Delta", "Echo"}) {
    ids[title] = front_value(folder_test_file_text(books() / (std::string(title) + ".md")), "id");
    ASSERT_FALSE(ids[title].empty()) << title;
  }
  const pid_t owner = start_plain_sync();
  const auto file_of = [&](const char* title) { return shell_quoted((books() / (std::string(title) + ".md")).string()); };
  struct Save {
    const char* title;
    std::string command;
    std::string new_title;
  } saves[] = {
      {"Alpha", "cd " + shell_quoted(books().string()) +
                    " && vim -es -u NONE -i NONE -c 'set backupcopy=yes' -c '%s/title: Alpha/title: Alpha Two/' -c 'wq' " +
                    file_of("Alpha"),
       "Alpha Two"},
      {"Bravo", "cd " + shell_quoted(books().string()) +
                    " && vim -es -u NONE -i NONE -c 'set backupcopy=no backup writebackup' "
                    "-c '%s/title: Bravo/title: Bravo Two/' -c 'wq' " +
                    file_of("Bravo"),
       "Bravo Two"},
      {"Charlie", "sed -i 's/^title: Charlie$/title: Charlie Two/' " + file_of("Charlie"), "Charlie Two"},
      {"Delta", "sed 's/^title: Delta$/title: Delta Two/' " + file_of("Delta") + " > " +
                    shell_quoted((dir_ / "delta.txt").string()) + " && cat " + shell_quoted((dir_ / "delta.txt").string()) +
                    " > " + file_of("Delta"),
       "Delta Two"},
  };
  for (const Save& save : saves) {
    ASSERT_EQ(run_shell(save.command), 0) << save.command;
    EXPECT_TRUE(wait_for_other_process([&] { return entry_title(ids[save.title]) == save.new_title; }))
        << save.title << ": " << entry_title(ids[save.title]);
  }
  // A file moved into another collection's folder moves its entry there.
  fs::create_directories(folder() / "Collections" / "Films");
  fs::rename(books() / "Echo.md", folder() / "Collections" / "Films" / "Echo.md");
  EXPECT_TRUE(wait_for_other_process([&] {
    const ProgramRun films = twk({"--json", "entries", "Films"});
    return films.out.find(ids["Echo"]) != std::string::npos;
  }));
  // Everything after the last save has been taken in: one more round on request.
  EXPECT_EQ(sync_wait().find("synced_by")->as_string(), "the program that owns the folder");
  stop_twk_in_background(owner);

  for (const auto& [title, id] : ids) {
    const ProgramRun history = twk_ok({"--json", "history", "--entry", id, "--actor", "folder"});
    auto value = parse_json_text(history.out);
    ASSERT_TRUE(value.has_value()) << history.out;
    EXPECT_EQ(value->find("lines")->as_array().size(), 1u) << title << ": " << history.out;
  }
  EXPECT_FALSE(fs::exists(dot() / "conflicts") && !fs::is_empty(dot() / "conflicts"))
      << ::testing::PrintToString(files_below(dot() / "conflicts"));
  std::string problems;
  for (const std::string& name : files_below(folder())) {
    if (name.ends_with("problems.md")) problems += folder_test_file_text(folder() / name);
  }
  for (const char* side_file : {"4913", "~", ".swp"}) EXPECT_EQ(problems.find(side_file), std::string::npos) << problems;
}

// One word of a paragraph changed in the file and another through the command line: the folder's
// three-way merge keeps both. Without the manifest there is no common text to merge from, so the
// file's version is kept aside as a conflict copy for the person to pick.
TEST_F(FolderProcess, ConcurrentEditsAreMergedOrKeptAsAConflictCopy) {
  make_account();
  log_through_mcp("Dune", "2026-10-11");
  sync_wait();
  const std::string id = front_value(folder_test_file_text(books() / "Dune.md"), "id");
  twk_ok({"entry", "body", id, "--markdown", "alpha beta gamma\n"});
  sync_wait();
  ASSERT_NE(folder_test_file_text(books() / "Dune.md").find("alpha beta gamma"), std::string::npos);

  const pid_t owner = start_plain_sync();
  std::string text = folder_test_file_text(books() / "Dune.md");
  text.replace(text.find("alpha beta gamma"), 16, "ALPHA beta gamma");
  folder_test_put_text(books() / "Dune.md", text);
  twk_ok({"entry", "body", id, "--markdown", "alpha beta GAMMA\n"});
  const auto page = [&] { return page_text(twk({"--json", "tool", "get_entry_body", "--args", R"({"entry":")" + id + R"("})"})); };
  EXPECT_TRUE(wait_for_other_process([&] { return page().find("ALPHA beta GAMMA") != std::string::npos; })) << page();
  EXPECT_TRUE(wait_for_other_process(
      [&] { return folder_test_file_text(books() / "Dune.md").find("ALPHA beta GAMMA") != std::string::npos; }));
  stop_twk_in_background(owner);
  EXPECT_TRUE(files_below(dot() / "conflicts").empty());

  fs::remove(dot() / "manifest.json");
  text = folder_test_file_text(books() / "Dune.md");
  text.replace(text.find("ALPHA beta GAMMA"), 16, "one beta GAMMA");
  folder_test_put_text(books() / "Dune.md", text);
  twk_ok({"entry", "body", id, "--markdown", "ALPHA beta two\n"});
  sync_wait();
  const std::vector<std::string> conflicts = files_below(dot() / "conflicts");
  ASSERT_EQ(conflicts.size(), 1u) << ::testing::PrintToString(conflicts);
  EXPECT_TRUE(conflicts[0].starts_with("Dune ") && conflicts[0].ends_with(" conflict.md")) << conflicts[0];
  std::string problems;
  for (const std::string& name : files_below(folder())) {
    if (name.ends_with("problems.md")) problems += folder_test_file_text(folder() / name);
  }
  EXPECT_NE(problems.find("## Conflicts: pick a version"), std::string::npos) << problems;
}

// The copy for AI tools is a plain SQLite file any program reads; Hidden entries are not in it.
TEST_F(FolderProcess, TheAiCopyIsReadWithThePlainSqliteProgram) {
  if (!program_on_path("sqlite3")) GTEST_SKIP() << "sqlite3 is missing (scripts/setup installs it)";
  make_account();
  {
    auto engine = core::Engine::open_at({data().string(), std::nullopt});
    ASSERT_TRUE(engine) << engine.error().text();
    std::vector<core::Command> commands;
    for (const char* text : {R"({"op":"createProperty","collectionId":"books","id":"booktitle","name":"Title","kind":"text"})",
                             R"({"op":"createEntry","id":"openentry0001","collectionId":"books","title":"Dune"})"}) {
      auto command = core::command_from_text(text);
      ASSERT_TRUE(command) << text << ": " << command.error().text();
      commands.push_back(std::move(*command));
    }
    auto made = core::apply_commands(*engine, core::Actor::user(engine->device_id()), std::nullopt, std::move(commands));
    ASSERT_TRUE(made) << made.error().text();
    engine->close();
  }
  const pid_t owner = start_plain_sync();
  const fs::path copy = folder() / "tarnwick.sqlite";
  EXPECT_TRUE(wait_for_other_process([&] { return fs::exists(copy); }));
  stop_twk_in_background(owner);
  const fs::path listing = dir_ / "listing.txt";
  ASSERT_EQ(run_shell("sqlite3 " + shell_quoted(copy.string()) +
                      " \"SELECT type || ' ' || name FROM sqlite_master ORDER BY name; SELECT id FROM \\\"Books\\\";"
                      " SELECT name FROM pragma_table_info('Books');\" > " +
                      shell_quoted(listing.string()) + " 2>&1"),
            0)
      << folder_test_file_text(listing);
  const std::string listed = folder_test_file_text(listing);
  EXPECT_NE(listed.find("view Books\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("openentry0001\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("Title (property)\n"), std::string::npos) << listed;
  EXPECT_EQ(folder_test_file_text(copy).find("hiddenentry0001"), std::string::npos);
  EXPECT_EQ(listed.find("hiddenentry0001"), std::string::npos) << listed;
}

// Hostile files give a report with their rows left out, never a crash and never half an import.
TEST_F(FolderProcess, HostileCsvFilesAreReportedNotHalfImported) {
  make_account();
  std::string wide = "title";
  for (int i = 0; i < 50'000; ++i) wide += ",c" + std::to_string(i);
  std::string binary = "title,Distance\n";
  for (int i = 0; i < 512; ++i) binary += static_cast<char>((i * 37 + 11) % 256);
  struct Hostile {
    const char* name;
    std::string bytes;
    std::string message;  // a row error holds this; empty: any
  } files[] = {
      {"unclosed.csv", "title,Distance\nMorning,5\n\"Evening,6\nNight,7\n", "A quoted cell is never closed (it starts before line"},
      {"wide.csv", wide + "\nMorning\n", ""},
      {"binary.csv", binary, ""},
  };
  for (const Hostile& f : files) {
    folder_test_put_text(dir_ / f.name, f.bytes);
    const ProgramRun run = twk({"--json", "import", (dir_ / f.name).string(), "--collection", "Runs"});
    ASSERT_EQ(run.status, 0) << f.name << ": " << run.err;
    const json::Value report = json_of(run);
    const uint64_t failed = report.find("failed")->as_uint();
    EXPECT_GE(failed, 1u) << f.name << ": " << run.out;
    if (!f.message.empty()) {
      EXPECT_NE(run.out.find(f.message), std::string::npos) << f.name << ": " << run.out;
    }
    // A file that could not be read as rows imports nothing at all.
    if (report.find("rows")->as_uint() == failed) {
      EXPECT_EQ(report.find("group"), nullptr) << f.name;
    }
  }
  const std::string runs = json::to_text(json_of(twk_ok({"--json", "entries", "Runs"})));
  EXPECT_EQ(runs.find("Evening"), std::string::npos) << runs;
  EXPECT_EQ(runs.find("Night"), std::string::npos) << runs;
}

// The account's data folder was lost while its folder kept the account: twk does not start an
// empty one in its place.
TEST_F(FolderProcess, AFolderThatHoldsTheAccountStopsAnEmptyStart) {
  folder::Manifest manifest;
  for (const auto& [path, id] : {std::pair<const char*, const char*>{"Collections/Books/Dune.md", "dune0001"},
                                 {"Collections/Books/Emma.md", "emma0001"}}) {
    folder::FileRec rec;
    rec.id = id;
    rec.kind = folder::FileKind::Entry;
    rec.sha256 = std::string(64, '0');
    manifest.files.emplace(path, rec);
  }
  folder_test_put_text(dot() / "manifest.json", folder::write_manifest_json(manifest));
  fs::create_directories(dir_ / "moved-away");

  const fs::path pointer = dir_ / "location.json";
  ASSERT_TRUE(core::write_pointer_file(pointer, core::Pointer::make(folder(), dir_ / "moved-away")));
  auto env_now = env();
  env_now["TW_DATA_DIR"] = "";
  env_now["TW_FOLDER"] = "";
  env_now["TW_LOCATION_FILE"] = pointer.string();
  for (const std::vector<std::string>& args : {std::vector<std::string>{"status"}, {"collections"}, {"sync", "--wait"}}) {
    const ProgramRun run = run_twk_program(args, env_now);
    EXPECT_EQ(run.status, 1) << ::testing::PrintToString(args);
    EXPECT_EQ(run.err, "Error: Tarnwick did not find your data in " + (dir_ / "moved-away").string() + ", but your folder " +
                           folder().string() +
                           " holds 2 entries from your account. So it did not start a new, empty account. Run `twk "
                           "data where` to see where twk looked.\n")
        << ::testing::PrintToString(args);
  }
  EXPECT_FALSE(fs::exists(dir_ / "moved-away" / "main.sqlite"));
}

// The Dune file with its title line twice: a file the worker cannot take in.
std::string refused_copy_of(const std::string& text) {
  std::string bad = text;
  const size_t at = bad.find("title: Dune\n");
  if (at != std::string::npos) bad.insert(at, "title: Dune twice\n");
  return bad;
}

// The group of the newest change of an entry, as `twk history` lists it.
std::string newest_group_of(const ProgramRun& history) {
  auto value = parse_json_text(history.out);
  if (!value) return {};
  const json::Value* lines = value->find("lines");
  if (lines == nullptr || !lines->is_array() || lines->as_array().empty()) return {};
  const json::Value* group = lines->as_array().front().find("group");
  return group != nullptr && group->is_string() ? group->as_string() : std::string();
}

// An entry whose file the person broke and then deleted goes to the Trash; brought back there by
// another program (an undo, or a restore from the Trash), it gets its file from the owner that
// keeps running, at its next round.
TEST_F(FolderProcess, AnEntryBroughtBackByAnotherProgramGetsItsFileFromTheRunningOwner) {
  make_account();
  log_through_mcp("Dune", "2026-10-11");
  const pid_t owner = start_plain_sync();
  ASSERT_TRUE(wait_for_other_process([&] { return fs::exists(books() / "Dune.md"); }));
  const std::string good = folder_test_file_text(books() / "Dune.md");
  const std::string id = front_value(good, "id");
  ASSERT_FALSE(id.empty()) << good;

  for (const std::string way : {"undo", "restore"}) {
    folder_test_put_text(books() / "Dune.md", refused_copy_of(good));
    ASSERT_TRUE(wait_for_other_process([&] {
      return folder_test_file_text(dot() / "problems.md").find("Collections/Books/Dune.md") != std::string::npos;
    })) << way << "\n" << folder_test_file_text(dot() / "problems.md");
    fs::remove(books() / "Dune.md");
    ASSERT_TRUE(wait_for_other_process([&] { return twk({"--json", "trash"}).out.find(id) != std::string::npos; }))
        << way;

    if (way == "undo") {
      const std::string group = newest_group_of(twk_ok({"--json", "history", "--entry", id}));
      ASSERT_FALSE(group.empty());
      twk_ok({"undo", group});
    } else {
      twk_ok({"tool", "restore_item", "--args", R"({"kind":"entry","id":")" + id + R"("})"});
    }
    const json::Value asked = sync_wait();
    EXPECT_EQ(asked.find("synced_by")->as_string(), "the program that owns the folder") << way;
    // The owner hears of the other program's change through its change feed, which may bring it
    // just after the round asked for: the file comes in that round or the next.
    EXPECT_TRUE(wait_for_other_process([&] {
      return fs::exists(books() / "Dune.md") && front_value(folder_test_file_text(books() / "Dune.md"), "id") == id;
    })) << way;
    EXPECT_EQ(front_value(folder_test_file_text(books() / "Dune.md"), "id"), id) << way;
    EXPECT_EQ(sync_wait().find("status")->find("problems")->as_uint(), 0u) << way;
    EXPECT_NE(folder_test_file_text(dot() / "problems.md").find("Nothing to fix."), std::string::npos) << way;
  }
  stop_twk_in_background(owner);
}

// Each `twk sync --wait` is a new worker: the problems file it leaves is its own list, the one
// its status counts, not what an earlier worker found before the file was mended.
TEST_F(FolderProcess, ProblemsFileAndStatusSayTheSameAfterAMendedFile) {
  make_account();
  log_through_mcp("Dune", "2026-10-11");
  sync_wait();
  const std::string good = folder_test_file_text(books() / "Dune.md");
  folder_test_put_text(books() / "Dune.md", refused_copy_of(good));
  const json::Value broken = sync_wait();
  EXPECT_EQ(broken.find("status")->find("problems")->as_uint(), 1u);
  EXPECT_NE(folder_test_file_text(dot() / "problems.md").find("Collections/Books/Dune.md"), std::string::npos);

  folder_test_put_text(books() / "Dune.md", good);
  const json::Value mended = sync_wait();
  EXPECT_EQ(mended.find("status")->find("problems")->as_uint(), 0u);
  EXPECT_EQ(folder_test_file_text(dot() / "problems.md"),
            "# Problems in your Tarnwick folder\n\nNothing to fix. Every edit in this folder is in the app.\n");
}

// Many entry files deleted while no program syncs the folder: `twk sync --wait` pauses them with
// the same problem a running owner notes, and every later one too; nothing is written back.
TEST_F(FolderProcess, ManyFilesDeletedBeforeASyncWaitArePausedAndNotWrittenBack) {
  make_account();
  // Three of the five entries of Books: more than a tenth of the collection at once.
  for (const char* title : {"Alien", "Brazil", "Casablanca", "Dogville"}) log_through_mcp(title, "2026-10-11");
  sync_wait();
  const std::vector<std::string> gone = {"Alien.md", "Brazil.md", "Casablanca.md"};
  std::vector<std::string> ids;
  for (const std::string& name : gone) {
    ASSERT_TRUE(fs::exists(books() / name)) << name;
    ids.push_back(front_value(folder_test_file_text(books() / name), "id"));
    fs::remove(books() / name);
  }
  for (int run = 0; run < 2; ++run) {
    const json::Value answer = sync_wait();
    EXPECT_EQ(answer.find("synced_by")->as_string(), "twk");
    EXPECT_EQ(answer.find("status")->find("pausedDeletes")->as_uint(), 3u) << run;
    const std::string problems = folder_test_file_text(dot() / "problems.md");
    EXPECT_NE(problems.find("## Waiting for you: deletes"), std::string::npos) << run << "\n" << problems;
    EXPECT_NE(problems.find("3 entry files were deleted from the folder at once."), std::string::npos) << problems;
    for (const std::string& name : gone) EXPECT_FALSE(fs::exists(books() / name)) << run << " " << name;
    const std::string trash = twk_ok({"--json", "trash"}).out;
    for (const std::string& id : ids) EXPECT_EQ(trash.find(id), std::string::npos) << run << " " << id;
  }
}

}  // namespace
}  // namespace tw::cli
