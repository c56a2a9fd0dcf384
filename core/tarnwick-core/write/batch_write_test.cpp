/*
 * Drives the write path against real main.sqlite and locked.sqlite files in a temporary folder,
 * then checks the rows, log lines, meta marks and change groups it leaves behind. Tests turn JSON
 * texts into commands, send them through apply_commands, undo_write or run_write, and look at the
 * result through the engine or a bare connection. Crashes are made by starting the test executable
 * again as a child, which gets the folder and a mode through its environment and ends itself at
 * the chosen point; BatchWriteChildProcess.Writes is the child's side. The state carried from step
 * to step is the folder on disk, so an engine's scope ends before a step that must see the next
 * open do its work.
 */
#include "core/tarnwick-core/write/batch_write.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "core/platform/environment.h"
#include "core/platform/file_lock.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/commands/command_depth.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/feed/change_feed.h"
#include "core/tarnwick-core/locked/entry_side.h"
#include "core/tarnwick-core/locked/group_seal.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/tarnwick-core/storage/main_database.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/write/apply_row_changes.h"
#include "core/tarnwick-core/write/cut_vfs_test_support.h"
#include "core/tarnwick-core/write/write_services.h"
#include "core/testing/temp_dir.h"

// POSIX leaves this declaration to the program. run_child copies the list, so a child also
// inherits variables a test has set for its own scope.
extern char** environ;

namespace tw::core {
namespace {

namespace fs = std::filesystem;
using schema::ActorKind;

// A text that does not parse records a failure without ending the test, and a default Command
// takes its place so that the batch keeps its length and its command indexes.
Command batch_command_of(std::string_view json) {
  auto c = command_from_text(json);
  EXPECT_TRUE(c) << json << ": " << c.error().text();
  return c.value_or(Command{});
}

// The views are read during the call and not kept, so a caller may pass temporaries such as the
// results of fmt::format.
std::vector<Command> batch_commands(std::initializer_list<std::string_view> texts) {
  std::vector<Command> out;
  for (auto t : texts) out.push_back(batch_command_of(t));
  return out;
}

// Gives the position of the name in kCommandOps, which is the index of its case. A name that is
// not in the list gives one past the last position, so callers must spell the op as the list does.
size_t op(std::string_view name) {
  return static_cast<size_t>(std::find(kCommandOps.begin(), kCommandOps.end(), name) - kCommandOps.begin());
}

// Cases that stand in for the real ones: small, plain row changes.
//   createCollection: a collection; createEntry: an entry (a parent makes it an orphan
//   candidate); updateEntry: its hidden and ai flags; createTag: a tag; restoreTag: changes
//   nothing; deleteTag: renames the tag, then fails; addMember: a property tag row of the
//   payload's property and member; createChat: a chat; setValue: a tag made for the entry,
//   "tag-" and its id (the line follows the entry); setSetting: the setting, on a locked line.
CommandCases test_cases() {
  // Ops without an assignment below stay as CommandCases leaves them.
  // RefusalsBeforeAndAfterTheCommands depends on updateTag being one of these, so giving it a case
  // here would break that test.
  CommandCases t;
  t.cases[op("createCollection")] = [](OpenWrite& w, uint32_t, const Command& c) -> Result<void> {
    const auto& p = std::get<CreateCollection>(c);
    CollectionRow row;
    row.id = p.id;
    row.name = p.name;
    row.order_key = "a0";
    row.hlc = w.writer.hlc;
    row.created_at = row.updated_at = w.writer.at;
    w.writer.collection_id = p.id;
    return apply_row_changes(w.writer, put_collection_change(std::move(row)));
  };
  t.cases[op("createEntry")] = [](OpenWrite& w, uint32_t, const Command& c) -> Result<void> {
    const auto& p = std::get<CreateEntry>(c);
    EntryRow row;
    row.id = p.id;
    row.collection_id = p.collection_id;
    row.parent_id = p.parent_id;
    row.title = p.title.value_or("");
    row.hidden = p.hidden.value_or(false);
    row.ai = p.ai;
    row.hlc = w.writer.hlc;
    // Both times take the command's createdAt when it has one. The import test uses this: an entry
    // made with createdAt 5 must still show updated_at 5 after the orphan pass has moved it to the
    // top level.
    row.created_at = row.updated_at = p.created_at.value_or(w.writer.at);
    // The entry is noted whether or not the parent exists now. run_write looks at the candidates
    // after the whole body, so a parent made by a later command of the same batch still counts.
    if (p.parent_id) w.writer.orphan_candidates.insert(p.id);
    w.created_entries.push_back(p.id);
    return apply_row_changes(w.writer, put_entry_change(std::move(row)));
  };
  t.cases[op("updateEntry")] = [](OpenWrite& w, uint32_t, const Command& c) -> Result<void> {
    const auto& p = std::get<UpdateEntry>(c);
    auto stored = read_entry_row(w.conn(), p.id);
    if (!stored) return fail(std::move(stored.error()));
    if (!*stored) return fail(EngineError::not_found("entry", p.id));
    // Works on a copy of the stored row, so the fields the command does not name, such as the
    // title and the collection, are written back unchanged.
    EntryRow row = **stored;
    if (p.hidden) row.hidden = *p.hidden;
    row.ai = p.ai.applied_to(row.ai);
    row.hlc = w.writer.hlc;
    row.updated_at = w.writer.at;
    return apply_row_change_with_new_time(w.writer, put_entry_change(std::move(row)));
  };
  t.cases[op("createTag")] = [](OpenWrite& w, uint32_t, const Command& c) -> Result<void> {
    const auto& p = std::get<CreateTag>(c);
    TagRow row{p.id, p.name, p.color, w.writer.hlc, w.writer.at, w.writer.at, std::nullopt};
    return apply_row_changes(w.writer, put_tag_change(std::move(row)));
  };
  // Succeeds without touching a row. run_batch_commands still writes the command's log line, which
  // gives the tests a group that has lines but no rows.
  t.cases[op("restoreTag")] = [](OpenWrite&, uint32_t, const Command&) -> Result<void> { return {}; };
  // Writes a row before it fails, so that a failed batch has something of this very command to
  // roll back and not just the rows of the commands before it.
  t.cases[op("deleteTag")] = [](OpenWrite& w, uint32_t, const Command& c) -> Result<void> {
    const auto& p = std::get<DeleteTag>(c);
    TagRow row{p.id, "doomed", std::nullopt, w.writer.hlc, w.writer.at, w.writer.at, std::nullopt};
    if (auto r = apply_row_changes(w.writer, put_tag_change(std::move(row))); !r) return r;
    return fail(EngineError::make(ErrorCode::RuleBroken, "The test case fails here.", "Nothing to fix."));
  };
  t.cases[op("addMember")] = [](OpenWrite& w, uint32_t, const Command& c) -> Result<void> {
    const auto& p = std::get<AddMember>(c);
    // The payload's entry id is not used, so a test can name an entry that was never created. The
    // row's change id is the property and the member, for example "PO:T1".
    PropertyTagRow row{p.property_id, p.member_id, "a0", w.writer.hlc};
    return apply_row_changes(w.writer, put_property_tag_change(std::move(row)));
  };
  t.cases[op("createChat")] = [](OpenWrite& w, uint32_t, const Command& c) -> Result<void> {
    const auto& p = std::get<CreateChat>(c);
    ChatRow row;
    row.id = p.id;
    row.title = p.title;
    row.agent_entry_id = p.agent_entry_id;
    row.hlc = w.writer.hlc;
    row.created_at = row.updated_at = w.writer.at;
    return apply_row_changes(w.writer, put_chat_change(std::move(row)));
  };
  // setSetting: the setting row, on a line bound for locked.sqlite, as a line about a chat kept
  // in main.sqlite is: the group's seal keeps the row.
  t.cases[op("setSetting")] = [](OpenWrite& w, uint32_t, const Command& c) -> Result<void> {
    const auto& p = std::get<SetSetting>(c);
    w.writer.locked_line = true;
    return apply_row_changes(w.writer,
                             put_setting_change(SettingRow{p.key, p.json.value_or(json::Value()), w.writer.hlc, w.writer.at}));
  };
  t.cases[op("setValue")] = [](OpenWrite& w, uint32_t, const Command& c) -> Result<void> {
    const auto& p = std::get<SetValue>(c);
    // The tag's id is derived from the entry: a setValue on "H" makes "tag-H". A createTag with
    // that id then rewrites the same row from another line, which the cut-off test needs. The
    // value in the command is ignored.
    TagRow row{"tag-" + p.entry_id, "for " + p.entry_id, std::nullopt, w.writer.hlc, w.writer.at, w.writer.at,
               std::nullopt};
    return apply_row_changes(w.writer, put_tag_change(std::move(row)));
  };
  return t;
}

using write_test::CutVfs;

// The stand-in cases above; the checks of a whole batch pass every caller, AI-side ones
// included (the default refuses those).
class TestServices : public WriteServices {
 public:
  // run_write keeps this reference for the whole write, so the cases live in the services object
  // and are not built on each call.
  const CommandCases& command_cases() override { return cases_; }
  Result<void> before_batch(OpenWrite&, const std::vector<Command>&) override { return {}; }
  Result<void> after_batch(OpenWrite&, const std::vector<Command>&) override { return {}; }
  void wake_vector_worker() override { ++wakes; }
  // run_write calls wake_vector_worker on the writing thread, once for a successful write that
  // logged a line or changed a row, so one good batch adds one.
  int wakes = 0;

 private:
  CommandCases cases_ = test_cases();
};

// The groups one engine's listeners received, in order.
struct Heard {
  // Guards the list because a listener may be called on another thread than the one that takes the
  // groups, as with an engine whose poll thread runs.
  std::mutex mu;
  std::vector<LogChange> groups;
  // Empties the list as it hands it over, so each check sees just the groups that arrived since
  // the previous take.
  std::vector<LogChange> take() {
    std::lock_guard g(mu);
    return std::exchange(groups, {});
  }
};

// Gives each test its own folder, caller and services. Engines are locals of the test body and
// several may be opened in turn on the same folder, which is how a test looks at what the next
// open does. The services object is shared by the engines that open() makes, so its counter runs
// on across them.
class BatchWriteTest : public ::testing::Test {
 protected:
  fs::path folder() const { return dir_ / "data"; }

  Engine open(bool stop_poll = true) {
    auto e = Engine::open_at({folder(), std::nullopt});
    EXPECT_TRUE(e) << e.error().text();
    Engine engine = std::move(*e);
    engine.set_write_services(services_);
    // Without the poll thread every line of another process reaches the listeners through a write.
    if (stop_poll) engine.close();
    return engine;
  }
  // The callback keeps a pointer to the fixture, which outlives the engines made in the test body.
  // Groups handed out before this call are not heard, so tests call it after their setup writes to
  // keep those out of the counts.
  void listen(Engine& e) {
    e.subscribe([this](const LogChange& g) {
      std::lock_guard lock(heard_.mu);
      heard_.groups.push_back(g);
    });
  }

  Result<ApplyOutcome> apply(Engine& e, std::initializer_list<std::string_view> texts,
                             std::optional<std::string> origin = std::nullopt) {
    // The caller is read from actor_ at each call, so a test changes who writes by assigning
    // actor_ between two batches.
    return apply_commands(e, actor_, std::move(origin), batch_commands(texts));
  }
  // The ASSERT ends this helper and not the test that called it: after a failed setup write the
  // test runs on with the failure recorded.
  void apply_ok(Engine& e, std::initializer_list<std::string_view> texts) {
    auto r = apply(e, texts);
    ASSERT_TRUE(r) << r.error().text();
  }

  template <class T>
  T one(Engine& e, std::string_view sql) {
    // Takes the first column of the first row. A query that fails records a failure and gives T{},
    // so 0 or an empty string next to such a failure is not a stored value. Queries that must tell
    // the two files apart name main or locked in front of the table.
    auto v = e.read([&](Connection& c) -> Result<T> {
      auto st = prepare_sql(c, sql);
      if (!st) return fail(EngineError::make(ErrorCode::Internal, st.error().text, ""));
      auto row = query_row(*st, {}, column<T>(0));
      if (!row) return fail(EngineError::make(ErrorCode::Internal, row.error().text, ""));
      return *row;
    });
    EXPECT_TRUE(v) << sql << ": " << v.error().text();
    return v.value_or(T{});
  }
  std::string meta(Engine& e, std::string_view key) {
    auto v = e.read([&](Connection& c) { return meta_get(c, key); });
    EXPECT_TRUE(v);
    return v && *v ? **v : std::string("<none>");
  }
  // Runs SQL on the writer connection, as the poll thread would, under its mutex.
  void on_writer(Engine& e, std::string_view sql) {
    // Rows changed here move the connection's change count past the one the last write noted, so
    // still_settled gives false and the next write takes the longer way through
    // settle_before_write and the new log lines.
    WriterLock lock(e.shared()->writer);
    auto r = e.shared()->writer.conn.execute_batch(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().text;
  }
  // "main" or "locked": the file that holds the entry, or "" when none does.
  std::string side_of(Engine& e, std::string_view entry) {
    const int64_t main = one<int64_t>(e, fmt::format("SELECT count(*) FROM main.entry WHERE id = '{}'", entry));
    const int64_t locked = one<int64_t>(e, fmt::format("SELECT count(*) FROM locked.entry WHERE id = '{}'", entry));
    // An entry belongs in exactly one file, so "both" is a broken state. It has its own answer so
    // that a comparison with "main" or "locked" fails on it instead of hiding the second row.
    if (main && locked) return "both";
    return main ? "main" : locked ? "locked" : "";
  }

  // Runs this test executable as a child with `mode`; gives its exit status.
  int run_child(std::string_view mode) {
    // The child is a freshly started program and not a fork, so it shares no SQLite connection,
    // lock or thread with the test; it meets the parent's data only through the files. The filter
    // makes it run the one test that reads these two variables.
    const std::string env_folder = "TWK_TEST_BATCH_FOLDER=" + folder().string();
    const std::string env_mode = "TWK_TEST_BATCH_MODE=" + std::string(mode);
    const std::string exe = (platform::executable_dir() / "twk_core_tests").string();
    const std::string filter = "--gtest_filter=BatchWriteChildProcess.Writes";
    // The argument and environment lists hold plain pointers into the strings above and end with a
    // null pointer, as posix_spawn requires. The strings must therefore stay alive until the call
    // has returned.
    std::vector<char*> argv = {const_cast<char*>(exe.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    std::vector<char*> envp;
    for (char** p = environ; *p; ++p) envp.push_back(*p);
    envp.push_back(const_cast<char*>(env_folder.c_str()));
    envp.push_back(const_cast<char*>(env_mode.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    // The code tells how the child ended: 0 when its test passed, 1 when it failed or got past the
    // point where it should have stopped, 7 from the after-commit hook and 9 when the cut ended
    // it. A child killed by a signal gives -1, which no test expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  tw::testing::TempDir dir_;
  // Points the data home into the temporary folder, so nothing kept there mixes with the real
  // user's. It is declared after dir_ because it is built from it, and it is undone before the
  // folder goes. Children receive the same value through run_child.
  platform::ScopedEnvVar credentials_{"XDG_DATA_HOME", (dir_ / "xdg").string()};
  std::shared_ptr<TestServices> services_ = std::make_shared<TestServices>();
  Actor actor_ = Actor::user("dev");
  Heard heard_;
};

constexpr std::string_view kCollection = R"({"op":"createCollection","id":"C","name":"Notes"})";
constexpr std::string_view kBatchWriteEntry = R"({"op":"createEntry","id":"E","collectionId":"C","title":"Day"})";

TEST_F(BatchWriteTest, BatchIsOneUndoGroupWithRisingClocks) {
  Engine e = open();
  listen(e);
  auto out = apply(e, {R"({"op":"createTag","id":"t1","name":"a"})", R"({"op":"createTag","id":"t2","name":"b"})",
                       R"({"op":"createTag","id":"t3","name":"c"})"});
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->group.size(), 36u);
  EXPECT_EQ(out->notice.group_id, out->group);
  ASSERT_EQ(out->notice.rows.size(), 3u);
  // Three commands give three lines with consecutive numbers, so a first line at 1 means a last
  // line at 3, a difference of 2.
  EXPECT_EQ(out->last_seq - out->first_seq, 2);
  EXPECT_TRUE(out->problems.empty());

  auto lines = e.read([](Connection& c) -> Result<std::vector<std::pair<std::string, std::string>>> {
    auto st = prepare_sql(c, "SELECT group_id, hlc FROM log ORDER BY seq");
    return mapped(query_rows(*st, {}, [](const Row& r) -> SqlResult<std::pair<std::string, std::string>> {
      return std::pair(r.get<std::string>(0).value_or(""), r.get<std::string>(1).value_or(""));
    }));
  });
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 3u);
  for (size_t i = 0; i < lines->size(); ++i) {
    EXPECT_EQ((*lines)[i].first, out->group);
    if (i > 0) {
      // Clocks are compared as text, the form they are stored in. run_batch_commands calls
      // next_command before each command, so lines of one group must sort by clock in the same
      // order as by seq.
      EXPECT_LT((*lines)[i - 1].second, (*lines)[i].second);
    }
  }
  auto heard = heard_.take();
  ASSERT_EQ(heard.size(), 1u) << "one group for the whole batch";
  EXPECT_EQ(heard[0].group_id, out->group);
  EXPECT_EQ(heard[0].rows.size(), 3u);
  EXPECT_EQ(heard[0].first_seq, out->first_seq);
  EXPECT_EQ(services_->wakes, 1);
}

// The first two commands succeed and the third writes a row and then fails. run_batch_commands
// stamps the error with the zero-based index 2, and the ROLLBACK in run_write removes the rows and
// lines of all three.
TEST_F(BatchWriteTest, FailingThirdCommandLeavesNothingAndNamesIndexTwo) {
  Engine e = open();
  listen(e);
  auto out = apply(e, {R"({"op":"createTag","id":"t1","name":"a"})", R"({"op":"createTag","id":"t2","name":"b"})",
                       R"({"op":"deleteTag","id":"t1"})"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().command_index, 2u);
  EXPECT_EQ(out.error().message, "The test case fails here.");
  EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM tag"), 0);
  EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM log"), 0);
  EXPECT_TRUE(heard_.take().empty()) << "a failed write hands out no group of its own";
  apply_ok(e, {R"({"op":"createTag","id":"t1","name":"a"})"});
  // The same id t1 can be created again because nothing of it stayed, and the write gets the lock
  // and a new transaction because the failed one gave up both.
  EXPECT_EQ(heard_.take().size(), 1u) << "the writer is free again";
}

TEST_F(BatchWriteTest, RefusalsBeforeAndAfterTheCommands) {
  Engine e = open();
  const std::string mark_before = meta(e, "locked_side");
  struct Case {
    std::vector<Command> batch;
    std::string message, fix;
  };
  const Case cases[] = {
      {{}, "No commands to apply.", "Pass at least one command."},
      {batch_commands({R"({"op":"updateTag","id":"t1","name":"x"})"}),
       "The command updateTag cannot run in this build.", std::string(kBugFix)},
  };
  for (const Case& c : cases) {
    auto out = apply_commands(e, actor_, std::nullopt, c.batch);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, c.message);
    EXPECT_EQ(out.error().fix, c.fix);
  }
  EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM log"), 0);
  // mark_side_moves runs after the body, so a batch that fails earlier must leave the mark as it
  // was.
  EXPECT_EQ(meta(e, "locked_side"), mark_before);

  // A caller with a token needs its pairing read before the write starts. TestServices keeps the
  // default read_ai_pairing, which cannot check one and so must refuse instead of letting the
  // caller through.
  Actor paired = actor_;
  paired.kind = ActorKind::Mcp;
  paired.token = "secret";
  auto refused =
      apply_commands(e, paired, std::nullopt, batch_commands({R"({"op":"createTag","id":"t1","name":"a"})"}));
  ASSERT_FALSE(refused) << "nothing here can check a pairing";
  EXPECT_EQ(refused.error().code, ErrorCode::Internal);
}

// Separates two kinds of empty write. What counts is whether a line was logged: commands that
// change no row still log one each, while a body that runs no command logs none and passes only
// when its writer accepts that.
TEST_F(BatchWriteTest, OnlyAWriteThatLoggedNoLineIsRefused) {
  Engine e = open();
  listen(e);
  // A command that changes no row still succeeds with its line, and the listeners hear of it.
  auto out = apply(e, {R"({"op":"restoreTag","id":"t1"})", R"({"op":"restoreTag","id":"t2"})"});
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_TRUE(out->notice.rows.empty());
  EXPECT_EQ(out->last_seq - out->first_seq, 1);
  EXPECT_EQ(one<int64_t>(e, fmt::format("SELECT count(*) FROM log WHERE group_id = '{}'", out->group)), 2);
  auto heard = heard_.take();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].group_id, out->group);

  // A body that logs nothing is refused, unless its writer accepts that.
  const std::string mark_before = meta(e, "locked_side");
  const WriteBody nothing = [](OpenWrite&) -> Result<void> { return {}; };
  auto refused = run_write(e, actor_, std::nullopt, false, nothing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::Invalid);
  EXPECT_EQ(refused.error().message, "Nothing to write.");
  EXPECT_EQ(refused.error().fix, "Pass at least one command.");
  // With accepts_no_lines the transaction commits, but first_seq stays 0 and the notice has no
  // rows. run_write tells the listeners nothing in that case, and the log still holds just the two
  // lines from before.
  auto accepted = run_write(e, actor_, std::nullopt, true, nothing);
  ASSERT_TRUE(accepted) << accepted.error().text();
  EXPECT_EQ(accepted->first_seq, 0);
  EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM log"), 2);
  EXPECT_EQ(meta(e, "locked_side"), mark_before);
  EXPECT_TRUE(heard_.take().empty()) << "a write without lines hands out no group";
}

TEST_F(BatchWriteTest, OrphansGoToTheTopLevelUnlessTheParentExists) {
  Engine e = open();
  apply_ok(e, {kCollection});
  // K1 names a parent that never exists, and K2 names P, which the batch creates after it. The
  // orphan pass reads the parents once the body is done, so only K1 is moved.
  auto out = apply(e, {R"({"op":"createEntry","id":"K1","collectionId":"C","parentId":"gone"})",
                       R"({"op":"createEntry","id":"K2","collectionId":"C","parentId":"P"})",
                       R"({"op":"createEntry","id":"P","collectionId":"C"})"});
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_EQ(out->problems.size(), 1u);
  const WriteProblem& p = out->problems[0];
  EXPECT_EQ(p.code, "orphanToTopLevel");
  EXPECT_EQ(p.message, "The parent gone of entry K1 does not exist; the entry is top level.");
  EXPECT_EQ(p.fix, "Create the parent first, or pick an existing parent with moveEntry.");
  EXPECT_EQ(p.entry_id, "K1");
  // The move is made after the command loop, where command_index has been reset, so the problem
  // names the entry and not a command.
  EXPECT_FALSE(p.command_index);
  EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM entry WHERE id = 'K1' AND parent_id IS NULL"), 1);
  EXPECT_EQ(one<std::string>(e, "SELECT parent_id FROM entry WHERE id = 'K2'"), "P");
  // Four lines: one for each of the three createEntry commands and one moveEntry for K1, which
  // joins the same group and so is undone with it.
  EXPECT_EQ(one<int64_t>(e, fmt::format("SELECT count(*) FROM log WHERE group_id = '{}'", out->group)), 4);
  EXPECT_EQ(one<std::string>(e, "SELECT json_extract(op_json, '$.command.op') FROM log ORDER BY seq DESC LIMIT 1"),
            "moveEntry");

  // An import keeps the orphan's own time.
  actor_ = Actor::make(ActorKind::Import, "importer", "dev");
  // For an Import caller orphans_to_top_level leaves updated_at alone, so the 5 from createdAt
  // survives the move. For other callers the move sets it to the time of the write.
  auto imported = apply(e, {R"({"op":"createEntry","id":"K3","collectionId":"C","parentId":"gone","createdAt":5})"},
                        "import");
  ASSERT_TRUE(imported) << imported.error().text();
  EXPECT_EQ(one<int64_t>(e, "SELECT updated_at FROM entry WHERE id = 'K3'"), 5);
  EXPECT_EQ(one<std::string>(e, "SELECT origin FROM log ORDER BY seq DESC LIMIT 1"), "import");
}

// An entry stays in locked.sqlite as long as one of two things holds: it is hidden or it is closed
// to AI. The steps trade the first for the second and then lift both, and only the last one brings
// the entry back to main.sqlite.
TEST_F(BatchWriteTest, ChangedAiAccessMovesEntriesBetweenTheFiles) {
  Engine e = open();
  apply_ok(e, {kCollection, kBatchWriteEntry});
  EXPECT_EQ(side_of(e, "E"), "main");
  apply_ok(e, {R"({"op":"updateEntry","id":"E","hidden":true})"});
  EXPECT_EQ(side_of(e, "E"), "locked");
  // At rest the two marks read differently: "1" for locked_side means sorted, while "0" for
  // locked_moving means that no entry move is due.
  EXPECT_EQ(meta(e, "locked_side"), "1");
  EXPECT_EQ(meta(e, "locked_moving"), "0");
  apply_ok(e, {R"({"op":"updateEntry","id":"E","hidden":false,"ai":"none"})"});
  EXPECT_EQ(side_of(e, "E"), "locked") << "closed to AI still belongs in the locked file";
  apply_ok(e, {R"({"op":"updateEntry","id":"E","ai":null})"});
  EXPECT_EQ(side_of(e, "E"), "main");
}

// The trigger makes the copy into locked.sqlite fail after the commit. Such a failure is printed
// and does not turn the finished write into an error, so the caller still gets a result and the
// mark set inside the transaction keeps the move due.
TEST_F(BatchWriteTest, FailedMoveAfterCommitIsFinishedByTheNextWrite) {
  Engine e = open();
  apply_ok(e, {kCollection, kBatchWriteEntry});
  on_writer(e,
            "CREATE TRIGGER locked.no_room BEFORE INSERT ON entry BEGIN SELECT RAISE(ABORT, 'no room'); END;");
  ::testing::internal::CaptureStderr();
  auto out = apply(e, {R"({"op":"updateEntry","id":"E","hidden":true})"});
  // Ends the capture before the first assertion, so that a failing one does not leave stderr
  // redirected for later tests.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out) << "the write itself committed";
  EXPECT_NE(err.find("tarnwick: moving entries between main.sqlite and locked.sqlite failed: storage: "),
            std::string::npos)
      << err;
  EXPECT_EQ(side_of(e, "E"), "main");
  EXPECT_EQ(meta(e, "locked_moving"), "1") << "the move stays due";

  on_writer(e, "DROP TRIGGER locked.no_room;");
  // This batch does not touch E at all. The leftover mark makes run_side_moves search every entry
  // instead of just those whose access this write changed, and so E is found.
  apply_ok(e, {R"({"op":"createTag","id":"t1","name":"unrelated"})"});
  EXPECT_EQ(side_of(e, "E"), "locked");
  EXPECT_EQ(meta(e, "locked_moving"), "0");
}

TEST_F(BatchWriteTest, CrashBetweenCommitAndMoveIsFinishedAtOpen) {
  {
    // The engine lives in an inner block so that it is gone before the child starts; here the
    // child writes alone on the folder, and the move must be finished by the open at the end of
    // the test.
    Engine e = open();
    apply_ok(e, {kCollection, kBatchWriteEntry});
  }
  // The child leaves from the hook that run_write calls after COMMIT and before run_side_moves,
  // which is the one gap where the entry is hidden but still in main.sqlite.
  EXPECT_EQ(run_child("crash-after-commit"), 7);
  {
    // Look without the locked side's passes of opening: a plain read of main.sqlite.
    auto c = Connection::open_read_write((folder() / "main.sqlite").string());
    // A bare connection runs none of the engine's opening passes. Opening an engine here would
    // finish the move and hide the state the test wants to see.
    ASSERT_TRUE(c);
    auto st = prepare_sql(*c, "SELECT value FROM meta WHERE key = 'locked_moving'");
    EXPECT_EQ(query_row(*st, {}, column<std::string>(0)).value_or(""), "1");
    auto hidden = prepare_sql(*c, "SELECT hidden FROM entry WHERE id = 'E'");
    EXPECT_EQ(query_row(*hidden, {}, column<int64_t>(0)).value_or(-1), 1) << "committed, not yet moved";
  }
  Engine e = open();
  EXPECT_EQ(side_of(e, "E"), "locked");
}

TEST_F(BatchWriteTest, EntryHiddenWithoutTheLockedKeyMovesAtTheNextOpenWithIt) {
  {
    Engine e = open();
    apply_ok(e, {kCollection, kBatchWriteEntry});
  }
  {
    // The variable must be set before the engine opens and is removed when the block ends, so the
    // open after it has the locked file again.
    platform::ScopedEnvVar off("TW_LOCKED_OFF", "1");
    Engine e = open();
    ASSERT_FALSE(e.locked().ready());
    apply_ok(e, {R"({"op":"updateEntry","id":"E","hidden":true})"});
    EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM main.entry WHERE id = 'E' AND hidden = 1"), 1)
        << "nowhere else to keep it for now";
    // Without locked.sqlite, mark_side_moves cannot plan a move, but it still sets the mark in the
    // same transaction. Without it the hidden entry would stay in main.sqlite after the key is
    // back.
    EXPECT_EQ(meta(e, "locked_moving"), "1") << "the move is due, committed with the write";
  }
  Engine e = open();
  EXPECT_EQ(side_of(e, "E"), "locked");
  EXPECT_EQ(meta(e, "locked_moving"), "0");
}

TEST_F(BatchWriteTest, ChatOfAHiddenEntryWrittenWithoutTheLockedKeyMovesAtTheNextOpenWithIt) {
  {
    Engine e = open();
    apply_ok(e, {kCollection, kBatchWriteEntry});
    apply_ok(e, {R"({"op":"updateEntry","id":"E","hidden":true})"});
    ASSERT_EQ(side_of(e, "E"), "locked");
    // The starting value matters: a write without the locked file turns the mark to "moving" only
    // when it was sorted, so a different value here would make the later check prove nothing.
    ASSERT_EQ(meta(e, "locked_side"), "1");
  }
  {
    platform::ScopedEnvVar off("TW_LOCKED_OFF", "1");
    Engine e = open();
    ASSERT_FALSE(e.locked().ready());
    apply_ok(e, {R"({"op":"createChat","id":"c1","agentEntryId":"E"})"});
    EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM main.chat WHERE id = 'c1'"), 1) << "nowhere else to keep it";
    // The sorted mark would let the next open with the key pass over this chat. Changing it to
    // "moving" asks for the whole pass, which moves both the chat and its log line.
    EXPECT_EQ(meta(e, "locked_side"), "moving") << "the whole pass is due at the next open with the key";
  }
  Engine e = open();
  EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM main.chat WHERE id = 'c1'"), 0);
  EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM locked.chat WHERE id = 'c1'"), 1);
  EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM main.log WHERE op_json LIKE '%createChat%'"), 0)
      << "its line went with it";
  EXPECT_EQ(meta(e, "locked_side"), "1");
}

TEST_F(BatchWriteTest, OtherProcessLinesReachListenersBeforeTheWriteOnce) {
  Engine e = open();
  // The first write brings the engine's log position past its own line and leaves it settled. The
  // child's commit then changes the data version, which is what makes the next write look for new
  // lines.
  apply_ok(e, {R"({"op":"createTag","id":"t0","name":"mine"})"});
  listen(e);
  EXPECT_EQ(run_child("write-two-tags"), 0);
  EXPECT_TRUE(heard_.take().empty()) << "nothing hears of it before this engine writes";

  auto out = apply(e, {R"({"op":"createTag","id":"t3","name":"mine too"})"});
  ASSERT_TRUE(out) << out.error().text();
  auto heard = heard_.take();
  // The order is the one the lines were logged in: the child's group, taken in before the body
  // ran, and then the write's own.
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].rows.size(), 2u) << "the other process's group first";
  EXPECT_EQ(heard[0].actor.program, "other");
  EXPECT_EQ(heard[1].group_id, out->group);
  EXPECT_GT(heard[1].first_seq, heard[0].last_seq);

  apply_ok(e, {R"({"op":"createTag","id":"t4","name":"again"})"});
  heard = heard_.take();
  ASSERT_EQ(heard.size(), 1u) << "taken-in lines are handed out once";

  // A failed write still hands out what it took in.
  EXPECT_EQ(run_child("write-two-tags-again"), 0);
  // The log position has already moved past the child's lines when the body fails, so no later
  // write would read them again. They must be handed out now or the listeners would never hear of
  // them.
  EXPECT_FALSE(apply(e, {R"({"op":"deleteTag","id":"t0"})"}));
  heard = heard_.take();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].actor.program, "other");
}

// One batch puts the same tag on a property closed to AI and on an open one. run_write tells the
// listeners first and strips the closed rows from the result afterwards, so an AI caller gets one
// row back while the listeners get two.
TEST_F(BatchWriteTest, AiCallersGetNoClosedValuesButListenersGetAll) {
  Engine e = open();
  apply_ok(e, {kCollection});
  on_writer(e,
            "INSERT INTO property (id, collection_id, name, kind, config_json, order_key, hlc, created_at, updated_at) "
            "VALUES ('PX', 'C', 'Secret', 'tags', '{\"version\":1,\"noAi\":true,\"unit\":\"kg\"}', 'a0', 'h', 1, 1), "
            "('PO', 'C', 'Open', 'tags', '{\"version\":1}', 'a1', 'h', 1, 1);"
            "INSERT INTO tag (id, name, hlc, created_at, updated_at) VALUES ('T1', 'x', 'h', 1, 1);");
  listen(e);
  const std::initializer_list<std::string_view> batch = {R"({"op":"addMember","entryId":"E","propertyId":"PX","kind":"tag","memberId":"T1"})",
                      R"({"op":"addMember","entryId":"E","propertyId":"PO","kind":"tag","memberId":"T1"})"};
  actor_ = Actor::make(ActorKind::Ai, "agent", "dev");
  auto ai = apply(e, batch);
  ASSERT_TRUE(ai) << ai.error().text();
  ASSERT_EQ(ai->notice.rows.size(), 1u);
  EXPECT_EQ(row_change_id(ai->notice.rows[0]), "PO:T1");
  auto heard = heard_.take();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].rows.size(), 2u);

  // Clears both rows so that the second batch, made by a person, changes them anew and can show
  // two rows in its result.
  on_writer(e, "DELETE FROM property_tag;");
  actor_ = Actor::user("dev");
  auto user = apply(e, batch);
  ASSERT_TRUE(user) << user.error().text();
  EXPECT_EQ(user->notice.rows.size(), 2u);
}

TEST_F(BatchWriteTest, UndoIsTheSameFrame) {
  Engine e = open();
  auto made = apply(e, {R"({"op":"createTag","id":"t1","name":"a"})"});
  ASSERT_TRUE(made);
  listen(e);
  auto undone = undo_write(e, actor_, made->group);
  ASSERT_TRUE(undone) << undone.error().text();
  // An undo is a write with its own group, log line and notice. It could itself be undone, and it
  // has no origin because undo_write passes none.
  EXPECT_NE(undone->group, made->group);
  EXPECT_FALSE(undone->notice.origin);
  EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM tag"), 0);
  EXPECT_EQ(heard_.take().size(), 1u);

  // Nothing is left to take back the second time: the undo logs its line and the tag stays gone.
  auto again = undo_write(e, actor_, made->group);
  ASSERT_TRUE(again) << again.error().text();
  // The second undo logs exactly one line, so the first and last numbers are equal. That line is
  // what keeps it from being refused as a write with nothing in it.
  EXPECT_EQ(again->first_seq, again->last_seq);
  EXPECT_TRUE(again->notice.rows.empty());
  EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM tag"), 0);

  Actor ai = Actor::make(ActorKind::Ai, "agent", "dev");
  // TestServices offers no undo checks, so undo_write falls back to the ones for a person, and the
  // AI caller is refused.
  EXPECT_FALSE(undo_write(e, ai, undone->group)) << "no privacy checks here: an AI's undo is refused";
}

TEST_F(BatchWriteTest, DefaultServicesRefuseAiSideWritesAndPassThePersons) {
  auto opened = Engine::open_at({folder(), std::nullopt});
  ASSERT_TRUE(opened) << opened.error().text();
  Engine e = std::move(*opened);
  // The bare defaults, not the privacy rules every engine opens with.
  e.set_write_services(std::make_shared<WriteServices>());
  e.close();
  // The same error is expected for a batch and for an undo, so a change to its text has to be made
  // in one place here.
  const auto refused_as_unchecked = [](const Result<ApplyOutcome>& r) {
    ASSERT_FALSE(r) << "an AI-side write was let through without its checks";
    EXPECT_EQ(r.error().code, ErrorCode::Internal);
    EXPECT_EQ(r.error().message, "The privacy checks of AI writes are not part of this build.");
    EXPECT_EQ(r.error().fix, kBugFix);
  };
  const std::vector<Command> tag = batch_commands({R"({"op":"createTag","id":"t1","name":"a"})"});
  for (ActorKind kind : {ActorKind::Ai, ActorKind::Twk, ActorKind::Mcp}) {
    SCOPED_TRACE(schema::actor_kind_text(kind));
    refused_as_unchecked(apply_commands(e, Actor::make(kind, "agent", "dev"), std::nullopt, tag));
  }
  EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM log"), 0);

  // The person's batch, and the importer's, pass.
  auto mine = apply_commands(e, Actor::user("dev"), std::nullopt, tag);
  ASSERT_TRUE(mine) << mine.error().text();
  auto imported = apply_commands(e, Actor::make(ActorKind::Import, "importer", "dev"), "import",
                                 batch_commands({R"({"op":"createTag","id":"t2","name":"b"})"}));
  ASSERT_TRUE(imported) << imported.error().text();

  // An undo by an AI is refused too, also of a group that has nothing to take back.
  auto nothing =
      apply_commands(e, Actor::user("dev"), std::nullopt, batch_commands({R"({"op":"restoreTag","id":"t1"})"}));
  ASSERT_TRUE(nothing) << nothing.error().text();
  // The group changed no row, so there is nothing to take back. The refusal must still come, which
  // shows that it hangs on the caller and not on what the undo would touch.
  refused_as_unchecked(undo_write(e, Actor::make(ActorKind::Ai, "agent", "dev"), nothing->group));

  // While an automation runs, every caller's batch is AI-side.
  struct AutomationRunning : WriteServices {
    // The caller below is the person who was let through a moment ago; this answer alone turns the
    // batch into an AI-side one.
    bool automation_running() const override { return true; }
  };
  e.set_write_services(std::make_shared<AutomationRunning>());
  refused_as_unchecked(apply_commands(e, Actor::user("dev"), std::nullopt,
                                      batch_commands({R"({"op":"createTag","id":"t3","name":"c"})"})));
  // The two tags are the person's and the importer's. The refused batches left none.
  EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM tag"), 2);
}

constexpr std::string_view kPlain = R"({"op":"createEntry","id":"P","collectionId":"C","title":"plain"})";
constexpr std::string_view kHidden = R"({"op":"createEntry","id":"H","collectionId":"C","title":"hidden","hidden":true})";
constexpr std::string_view kBatchWriteTag = R"({"op":"createTag","id":"t9","name":"late"})";
// Lines of locked.sqlite that change rows of main.sqlite: a chat kept there, a tag made for a
// hidden entry (renamed afterwards by a line of main), an entry hidden before it moves.
constexpr std::string_view kBatchWriteChat = R"({"op":"createChat","id":"chat9","title":"lost with its line"})";
constexpr std::string_view kTagForHidden = R"({"op":"setValue","entryId":"H","propertyId":"P","value":{"text":"x"}})";
// Rewrites the row that the line before it made, but from a line of main.sqlite. A take-back that
// looked at main's lines alone would find an earlier tag to restore and leave it behind.
constexpr std::string_view kRenameThatTag = R"({"op":"createTag","id":"tag-H","name":"renamed in main"})";
constexpr std::string_view kHideKept = R"({"op":"updateEntry","id":"E0","hidden":true})";

// A group that spans both files has two commits, main.sqlite first. The child ends between them,
// so main keeps rows whose log lines were lost with locked.sqlite's part. The next open must take
// the whole group back, using the copy of those rows that the seal stored in main.sqlite.
TEST_F(BatchWriteTest, GroupCutOffBetweenTheTwoFilesIsTakenBackWhole) {
  {
    Engine e = open();
    auto sealed = apply(e, {kCollection, R"({"op":"createEntry","id":"H0","collectionId":"C","hidden":true})",
                            R"({"op":"createEntry","id":"E0","collectionId":"C","title":"kept"})"});
    ASSERT_TRUE(sealed) << sealed.error().text();
    // The seal is the same group id stored in both files. As long as the two agree, the last group
    // that wrote to locked.sqlite is whole.
    EXPECT_EQ(meta(e, kLockedGroupKey), sealed->group);
    EXPECT_EQ(one<std::string>(e, "SELECT value FROM locked.meta WHERE key = 'locked_group'"), sealed->group);
    auto plain = apply(e, {R"({"op":"createTag","id":"t0","name":"plain only"})"});
    ASSERT_TRUE(plain);
    EXPECT_EQ(meta(e, kLockedGroupKey), sealed->group) << "a write to main alone leaves the seal";
    auto chat = apply(e, {R"({"op":"createChat","id":"chat0","title":"kept"})"});
    ASSERT_TRUE(chat) << chat.error().text();
    // The chat itself stays in main.sqlite, but its line goes to locked.sqlite, and that is enough
    // for the group to be sealed.
    EXPECT_EQ(meta(e, kLockedGroupKey), chat->group);
    EXPECT_EQ(meta(e, kLockedGroupMainRowsKey), "<none>") << "a whole group keeps no copy of main rows";
  }
  EXPECT_EQ(run_child("cut-between-files"), 9);

  std::string group;
  {
    // main.sqlite kept its part: the crash fell between the two commits.
    auto c = Connection::open_read_write((folder() / "main.sqlite").string());
    ASSERT_TRUE(c);
    auto st = prepare_sql(*c, "SELECT group_id FROM log WHERE entry_id = 'P'");
    auto g = query_row(*st, {}, column<std::string>(0));
    ASSERT_TRUE(g) << "the plain entry's line landed in main.sqlite";
    group = *g;
    auto mark = prepare_sql(*c, "SELECT value FROM meta WHERE key = 'locked_group'");
    EXPECT_EQ(query_row(*mark, {}, column<std::string>(0)).value_or(""), group);
    auto landed = prepare_sql(*c, "SELECT (SELECT count(*) FROM chat WHERE id = 'chat9') + "
                                  "(SELECT count(*) FROM tag WHERE id = 'tag-H' AND name = 'renamed in main') + "
                                  "(SELECT count(*) FROM entry WHERE id = 'E0' AND hidden = 1)");
    // One each for the chat, the renamed tag and the hidden flag of E0, which makes 3 when
    // everything main.sqlite took is there.
    EXPECT_EQ(query_row(*landed, {}, column<int64_t>(0)).value_or(0), 3) << "the locked lines' main rows landed";
    auto kept = prepare_sql(*c, "SELECT value FROM meta WHERE key = 'locked_group_main_rows'");
    const std::string record = query_row(*kept, {}, column<std::string>(0)).value_or("");
    EXPECT_NE(record.find(group), std::string::npos);
    // main.sqlite is the file that can be read without the locked key, so a copy of a hidden
    // entry's row must not appear in the record.
    EXPECT_EQ(record.find(R"("id":"H")"), std::string::npos) << "nothing of a row in locked.sqlite is kept in main";
  }

  // The first open takes the group back and the second must find nothing to do. A take-back that
  // ran twice would show up as extra undo lines in the count below.
  for (int open_count = 0; open_count < 2; ++open_count) {
    Engine e = open();
    SCOPED_TRACE(open_count);
    EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM entry WHERE id IN ('P', 'H')"), 0) << "nothing of the group stays";
    EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM tag WHERE id = 't9'"), 0);
    EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM chat WHERE id = 'chat9'"), 0) << "the chat went with its line";
    EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM chat WHERE id = 'chat0'"), 1);
    EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM tag WHERE id = 'tag-H'"), 0)
        << "the tag made for the hidden entry is gone, though a later line of main renamed it";
    EXPECT_EQ(side_of(e, "E0"), "main") << "the entry hidden by the lost line stays where it was";
    EXPECT_EQ(one<int64_t>(e, "SELECT hidden FROM entry WHERE id = 'E0'"), 0);
    EXPECT_EQ(one<std::string>(e, "SELECT title FROM entry WHERE id = 'E0'"), "kept");
    EXPECT_EQ(meta(e, kLockedGroupMainRowsKey), "<none>");
    EXPECT_EQ(one<int64_t>(e, fmt::format("SELECT count(*) FROM locked.log WHERE group_id = '{}'", group)), 0);
    EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM log WHERE json_extract(reason_json, '$.note') = 'undo of group " +
                                  group + "'"),
              one<int64_t>(e, fmt::format("SELECT count(*) FROM main.log WHERE group_id = '{}'", group)))
        << "each line that landed is taken back once, even after a second open";
    EXPECT_EQ(meta(e, kLockedGroupKey),
              one<std::string>(e, "SELECT coalesce((SELECT value FROM locked.meta WHERE key = 'locked_group'), '<none>')"));
    // Both files number their lines from one counter, so a seq that appears twice would mean that
    // a number was given out again after the cut.
    EXPECT_EQ(one<int64_t>(e, "SELECT count(*) - count(DISTINCT seq) FROM log"), 0);
    // The counter in main.sqlite must stay at or above the highest line of either file, otherwise
    // the next write would reuse a number.
    EXPECT_GE(one<int64_t>(e, "SELECT seq FROM main.sqlite_sequence WHERE name = 'log'"),
              one<int64_t>(e, "SELECT max(seq) FROM log"));
    EXPECT_EQ(one<std::string>(e, "PRAGMA main.integrity_check"), "ok");
    EXPECT_EQ(one<std::string>(e, "PRAGMA locked.integrity_check"), "ok");
  }
  Engine e = open();
  auto again = apply(e, {kPlain, kHidden});
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(side_of(e, "P"), "main");
  EXPECT_EQ(side_of(e, "H"), "locked");
  // New lines come after everything else in the log, so a reader that remembers its position does
  // not miss them.
  EXPECT_GT(again->first_seq, one<int64_t>(e, fmt::format("SELECT max(seq) FROM log WHERE group_id <> '{}'", again->group)));
}

// Another process may read in the moment after main.sqlite has committed a group and before
// locked.sqlite has. The feed compares the seals of the two files and holds the group back while
// they differ, so listeners get it whole or not yet.
TEST_F(BatchWriteTest, FeedHoldsAGroupUntilLockedHasItsPart) {
  Engine e = open();
  apply_ok(e, {kCollection});
  const int64_t cursor = one<int64_t>(e, "SELECT max(seq) FROM log");
  apply_ok(e, {kPlain, kHidden});
  // As another process sees the files between the two commits: locked.sqlite's mark is older.
  on_writer(e, "UPDATE locked.meta SET value = 'older' WHERE key = 'locked_group';");
  auto read = [&] {
    // Takes the writer lock for each read and gives it back, because on_writer takes the same lock
    // between the two reads.
    WriterLock lock(e.shared()->writer);
    return read_new_log_lines(e.shared()->writer.conn, cursor);
  };
  auto held = read();
  ASSERT_TRUE(held) << held.error().text();
  EXPECT_TRUE(held->held);
  EXPECT_TRUE(held->changes.empty());
  EXPECT_EQ(held->cursor, cursor) << "the cursor stays before the group";

  on_writer(e, "UPDATE locked.meta SET value = (SELECT value FROM main.meta WHERE key = 'locked_group') "
               "WHERE key = 'locked_group';");
  auto whole = read();
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->held);
  ASSERT_EQ(whole->changes.size(), 1u);
  EXPECT_EQ(whole->changes[0].rows.size(), 2u) << "both lines, the locked one included";
}

TEST_F(BatchWriteTest, FeedLeavesLockedLinesAboveMainsCounterForLater) {
  Engine e = open();
  apply_ok(e, {R"({"op":"createTag","id":"t1","name":"a"})"});
  const int64_t cursor = one<int64_t>(e, "SELECT max(seq) FROM log");
  // As a reader can see the files: locked.sqlite's snapshot already holds a newer group's line,
  // main's does not yet hold that group's line before it, nor the counter moved past both.
  on_writer(e, fmt::format("CREATE TEMP TABLE line_copy AS SELECT * FROM main.log WHERE seq = {0};"
                           "UPDATE line_copy SET seq = {0} + 2, id = 'late-locked', group_id = 'late';"
                           "INSERT INTO locked.log SELECT * FROM line_copy;",
                           cursor));
  auto read = [&](int64_t from) {
    WriterLock lock(e.shared()->writer);
    return read_new_log_lines(e.shared()->writer.conn, from);
  };
  auto early = read(cursor);
  ASSERT_TRUE(early) << early.error().text();
  EXPECT_TRUE(early->changes.empty());
  EXPECT_EQ(early->cursor, cursor) << "the cursor stays below the main line still to come";

  on_writer(e, fmt::format("UPDATE line_copy SET seq = {0} + 1, id = 'late-main';"
                           "INSERT INTO main.log SELECT * FROM line_copy;"
                           "UPDATE main.sqlite_sequence SET seq = {0} + 2 WHERE name = 'log';"
                           "DROP TABLE temp.line_copy;",
                           cursor));
  auto whole = read(early->cursor);
  ASSERT_TRUE(whole) << whole.error().text();
  ASSERT_EQ(whole->changes.size(), 1u);
  EXPECT_EQ(whole->changes[0].first_seq, cursor + 1);
  EXPECT_EQ(whole->changes[0].last_seq, cursor + 2);
  EXPECT_EQ(whole->cursor, cursor + 2);
}

// The lines sit at cursor + 1 and + 3 in locked.sqlite and at + 2 in main.sqlite. Reading one file
// after the other would give first, third, second; the feed has to merge them by seq.
TEST_F(BatchWriteTest, FeedHandsOutLinesOfBothFilesInSeqOrder) {
  Engine e = open();
  apply_ok(e, {R"({"op":"createTag","id":"t1","name":"a"})"});
  const int64_t cursor = one<int64_t>(e, "SELECT max(seq) FROM log");
  // Three groups whose lines alternate between the files: locked, main, locked.
  on_writer(e, fmt::format("CREATE TEMP TABLE line_copy AS SELECT * FROM main.log WHERE seq = {0};"
                           "UPDATE line_copy SET seq = {0} + 1, id = 'l1', group_id = 'first';"
                           "INSERT INTO locked.log SELECT * FROM line_copy;"
                           "UPDATE line_copy SET seq = {0} + 2, id = 'm2', group_id = 'second';"
                           "INSERT INTO main.log SELECT * FROM line_copy;"
                           "UPDATE line_copy SET seq = {0} + 3, id = 'l3', group_id = 'third';"
                           "INSERT INTO locked.log SELECT * FROM line_copy;"
                           "UPDATE main.sqlite_sequence SET seq = {0} + 3 WHERE name = 'log';"
                           "DROP TABLE temp.line_copy;",
                           cursor));
  WriterLock lock(e.shared()->writer);
  auto read = read_new_log_lines(e.shared()->writer.conn, cursor);
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_EQ(read->changes.size(), 3u);
  const std::vector<std::string> order{"first", "second", "third"};
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(read->changes[i].group_id, order[i]);
    EXPECT_EQ(read->changes[i].first_seq, cursor + 1 + static_cast<int64_t>(i));
  }
  EXPECT_EQ(read->cursor, cursor + 3);
}

// A group needs the seal when it wrote anything to locked.sqlite, not only when it logged a line
// there. This one has no locked line, yet a crash between the commits would leave the hidden
// entry's search rows with the old name.
TEST_F(BatchWriteTest, MainGroupThatRewritesLockedRowsIsSealed) {
  Engine e = open();
  auto first = apply(e, {kCollection, kHidden});
  ASSERT_TRUE(first) << first.error().text();
  // The rename rebuilds the search rows of the hidden entry, which live in locked.sqlite; every
  // line of the group goes to main.
  auto rename = apply(e, {R"({"op":"createCollection","id":"C","name":"Renamed"})"});
  ASSERT_TRUE(rename) << rename.error().text();
  EXPECT_EQ(one<int64_t>(e, fmt::format("SELECT count(*) FROM locked.log WHERE group_id = '{}'", rename->group)), 0);
  EXPECT_EQ(meta(e, kLockedGroupKey), rename->group);
  EXPECT_EQ(one<std::string>(e, "SELECT value FROM locked.meta WHERE key = 'locked_group'"), rename->group);
}

// A main.sqlite line that rebuilds the search rows of the hidden entry "H" in locked.sqlite.
constexpr std::string_view kRenameCollection = R"({"op":"createCollection","id":"C","name":"Renamed"})";

// What a plain look at main.sqlite shows, without the engine's passes of opening.
struct MainMarks {
  std::string group;   // the seal's mark, "" when none
  bool record = false;  // the seal's record is still there
};
// Opens main.sqlite alone, so that looking at the marks does not itself set off the take-back.
// When the file cannot be opened it records a failure and gives empty marks.
MainMarks main_marks_of(const fs::path& folder) {
  MainMarks out;
  auto c = Connection::open_read_write((folder / "main.sqlite").string());
  EXPECT_TRUE(c);
  if (!c) return out;
  auto mark = prepare_sql(*c, "SELECT value FROM meta WHERE key = 'locked_group'");
  out.group = query_row(*mark, {}, column<std::string>(0)).value_or("");
  auto record = prepare_sql(*c, "SELECT count(*) FROM meta WHERE key = 'locked_group_main_rows'");
  out.record = query_row(*record, {}, column<int64_t>(0)).value_or(0) == 1;
  return out;
}

// The message ends with the reason the locked file is off, so this check fits only an engine
// opened while TW_LOCKED_OFF is set.
void expect_refused_for_the_locked_key(const Result<ApplyOutcome>& r) {
  ASSERT_FALSE(r) << "a write landed on top of a change that may still be taken back";
  EXPECT_EQ(r.error().code, ErrorCode::NotAllowed);
  EXPECT_EQ(r.error().message,
            "An earlier change stopped between main.sqlite and locked.sqlite, and only the locked key can settle it, "
            "so nothing can be written now. Locked items are not available: Turned off by TW_LOCKED_OFF=1.");
  EXPECT_EQ(r.error().fix,
            "Open the data once with its locked key (the keychain, locked.key or TW_LOCKED_KEY) to take that change "
            "back; reading works meanwhile.");
}

// Taking a cut-off group back needs locked.sqlite. Until the key is there, a write could build on
// rows that will vanish, so each one is refused before its body runs, even one that has nothing to
// do with the group, while reads go on.
TEST_F(BatchWriteTest, CutOffGroupTakesNoWriteWithoutTheLockedKeyAndKeepsReads) {
  {
    Engine e = open();
    apply_ok(e, {kCollection, R"({"op":"createEntry","id":"E0","collectionId":"C","title":"kept"})"});
    // A whole group that wrote to locked.sqlite leaves nothing that holds back a write without the key.
    apply_ok(e, {R"({"op":"createChat","id":"chat0","title":"kept"})"});
  }
  {
    platform::ScopedEnvVar off("TW_LOCKED_OFF", "1");
    Engine e = open();
    // The last group before this, the chat's, wrote to locked.sqlite, but its record was dropped
    // after its commit. That is how an engine without the key knows that it is whole and lets this
    // write through.
    apply_ok(e, {R"({"op":"createTag","id":"t0","name":"plain only"})"});
  }
  EXPECT_EQ(run_child("cut-between-files"), 9);
  {
    platform::ScopedEnvVar off("TW_LOCKED_OFF", "1");
    Engine e = open();
    // The person edits the entry the cut-off batch made, and writes something else.
    expect_refused_for_the_locked_key(apply(e, {R"({"op":"updateEntry","id":"P","hidden":false})"}));
    expect_refused_for_the_locked_key(apply(e, {R"({"op":"createTag","id":"t1","name":"later"})"}));
    // Reads go on: main's part of the group is there to read until the key takes it back.
    EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM entry WHERE id IN ('P', 'E0')"), 2);
    EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM tag WHERE id = 't1'"), 0);
    EXPECT_NE(meta(e, kLockedGroupMainRowsKey), "<none>") << "the seal's record stays for the take-back";
  }
  Engine e = open();
  EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM entry WHERE id = 'P'"), 0) << "taken back with the key";
  EXPECT_EQ(meta(e, kLockedGroupMainRowsKey), "<none>");
  apply_ok(e, {R"({"op":"createTag","id":"t1","name":"later"})"});
  EXPECT_EQ(one<std::string>(e, "SELECT title FROM entry WHERE id = 'E0'"), "kept");
}

// The take-back spans both files as well and can be cut in the same place. It must therefore leave
// the group's mark and record in main.sqlite until locked.sqlite has its part, so that the next
// open with the key runs it again; the steps cut first the rename and then its take-back.
TEST_F(BatchWriteTest, TakeBackCutBetweenItsOwnCommitsRunsAgainUntilBothFilesAgree) {
  std::string before;
  {
    Engine e = open();
    apply_ok(e, {kCollection, kHidden});
    ASSERT_EQ(side_of(e, "H"), "locked");
    before = meta(e, kLockedGroupKey);
  }
  EXPECT_EQ(run_child("cut-rename"), 9);
  const MainMarks cut = main_marks_of(folder());
  ASSERT_NE(cut.group, before) << "main.sqlite took the rename and its seal";
  ASSERT_TRUE(cut.record);

  // The take-back renames the collection back, which rebuilds the hidden entry's search rows in
  // locked.sqlite: its own commit spans both files, and the process ends between them.
  EXPECT_EQ(run_child("cut-take-back"), 9);
  {
    auto c = Connection::open_read_write((folder() / "main.sqlite").string());
    ASSERT_TRUE(c);
    auto name = prepare_sql(*c, "SELECT name FROM collection WHERE id = 'C'");
    // The bare look proves that the cut fell where it should: main.sqlite already has the old name
    // back, while the checks below show the group still marked as unfinished.
    ASSERT_EQ(query_row(*name, {}, column<std::string>(0)).value_or(""), "Notes") << "main.sqlite took the take-back";
  }
  const MainMarks after = main_marks_of(folder());
  EXPECT_EQ(after.group, cut.group) << "the group stays unsealed until locked.sqlite has the take-back too";
  EXPECT_TRUE(after.record);
  {
    platform::ScopedEnvVar off("TW_LOCKED_OFF", "1");
    Engine e = open();
    expect_refused_for_the_locked_key(apply(e, {R"({"op":"createTag","id":"t1","name":"later"})"}));
    EXPECT_EQ(one<std::string>(e, "SELECT name FROM collection WHERE id = 'C'"), "Notes");
  }

  for (int open_count = 0; open_count < 2; ++open_count) {
    SCOPED_TRACE(open_count);
    Engine e = open();
    EXPECT_EQ(meta(e, kLockedGroupKey),
              one<std::string>(e, "SELECT coalesce((SELECT value FROM locked.meta WHERE key = 'locked_group'), '')"));
    EXPECT_EQ(meta(e, kLockedGroupMainRowsKey), "<none>");
    EXPECT_EQ(one<std::string>(e, "SELECT name FROM collection WHERE id = 'C'"), "Notes");
    EXPECT_EQ(side_of(e, "H"), "locked");
    // The search rows of H must exist at the end, since rebuilding them in locked.sqlite is the
    // part that both cuts lost.
    EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM locked.search_fts WHERE entry_id = 'H'") > 0, true);
    EXPECT_EQ(one<std::string>(e, "PRAGMA main.integrity_check"), "ok");
    EXPECT_EQ(one<std::string>(e, "PRAGMA locked.integrity_check"), "ok");
  }
  platform::ScopedEnvVar off("TW_LOCKED_OFF", "1");
  Engine e = open();
  apply_ok(e, {R"({"op":"createTag","id":"t1","name":"later"})"});
}

// A settings document `levels` deep: its own object, then arrays.
json::Value nested_document(int levels) {
  // The object counts as one level and the innermost array as another. For levels = 4 the loop
  // runs for i = 2 and 3, which gives three arrays inside the object. Fewer than 2 levels cannot
  // be made.
  json::Value inner = json::Value(json::Array{});
  for (int i = 2; i < levels; ++i) inner = json::Value(json::Array{std::move(inner)});
  json::Object doc;
  doc.emplace_back("d", std::move(inner));
  doc.emplace_back("version", json::Value(int64_t{1}));
  return json::Value(std::move(doc));
}

// Built in code, as the tools build their commands, so no reader of command texts stands before
// the write.
Command setting_command(int levels) {
  SetSetting s;
  s.key = "theme";
  s.json = nested_document(levels);
  return Command(std::move(s));
}

// `index`: the command whose line was refused; none when the group's seal was.
void expect_too_deep(const Result<ApplyOutcome>& r, std::optional<uint32_t> index = 0) {
  ASSERT_FALSE(r) << "a line its reader cannot read back was committed";
  EXPECT_EQ(r.error().code, ErrorCode::Invalid);
  EXPECT_TRUE(r.error().message.starts_with("A value nests too deep to be kept: the change would be stored "))
      << r.error().message;
  EXPECT_EQ(r.error().fix, "Give the value fewer levels of arrays and objects.");
  EXPECT_EQ(r.error().command_index, index);
}

// A line that its reader cannot parse would block both the feed and the undo of its group, so the
// depth is checked when the line is written and not just when a command is read from text.
TEST_F(BatchWriteTest, ADocumentNestedPastWhatTheLogReadsBackIsRefusedWhoeverBuiltTheCommand) {
  // The engine's own cases, not the stand-ins.
  auto opened = Engine::open_at({folder(), std::nullopt});
  ASSERT_TRUE(opened) << opened.error().text();
  Engine e = std::move(*opened);
  e.close();
  // One and two levels past the deepest a command holds when read from text.
  for (int levels : {kMaxCommandDepth, kMaxCommandDepth + 1}) {
    SCOPED_TRACE(levels);
    std::vector<Command> batch;
    batch.push_back(setting_command(levels));
    expect_too_deep(apply_commands(e, actor_, std::nullopt, std::move(batch)));
  }
  EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM log"), 0);
  EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM setting WHERE key = 'theme'"), 0);

  std::vector<Command> deepest;
  deepest.push_back(setting_command(kMaxCommandDepth - 1));
  auto kept = apply_commands(e, actor_, std::nullopt, std::move(deepest));
  ASSERT_TRUE(kept) << kept.error().text();
  // What was kept reads back: through the feed, and through its undo.
  {
    WriterLock lock(e.shared()->writer);
    auto lines = read_new_log_lines(e.shared()->writer.conn, 0);
    ASSERT_TRUE(lines) << lines.error().text();
    // The read starts at 0 and must reach the last line written, which shows that the deepest
    // document allowed is parsed again without an error.
    EXPECT_EQ(lines->cursor, kept->last_seq);
  }
  auto undone = undo_write(e, actor_, kept->group);
  ASSERT_TRUE(undone) << undone.error().text();
  EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM setting WHERE key = 'theme'"), 0);
}

// The limit for a sealed group is tighter. A document of kMaxCommandDepth - 1 levels fits in a log
// line, but the record adds two levels and goes past the limit; with kMaxCommandDepth - 3 the
// record ends up exactly at the deepest that reads back.
TEST_F(BatchWriteTest, ASealWhoseRecordWouldNestPastTheReaderIsRefused) {
  Engine e = open();
  // The seal's record keeps a locked line's main rows two levels deeper than the line does: the
  // line reads back, its record would not.
  std::vector<Command> too_deep;
  too_deep.push_back(setting_command(kMaxCommandDepth - 1));
  expect_too_deep(apply_commands(e, actor_, std::nullopt, std::move(too_deep)), std::nullopt);
  EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM log"), 0);
  EXPECT_EQ(meta(e, kLockedGroupKey), "<none>");

  // At the record's own limit the group is sealed, and its record reads back while it is kept,
  // as a take-back of the group would read it.
  Result<std::vector<LockedLineMainPart>> parts = fail(EngineError::make(ErrorCode::Internal, "not read", ""));
  // The hook is the one moment to see the record: it is committed, and run_write drops it right
  // after the hook returns. The writer lock is held by the write, so the connection is used
  // directly.
  e.shared()->test_hooks.after_write_commit = [&] {
    Connection& c = e.shared()->writer.conn;
    auto group = meta_get(c, kLockedGroupKey);
    if (group && *group) parts = sealed_main_parts(c, **group);
  };
  std::vector<Command> fits;
  fits.push_back(setting_command(kMaxCommandDepth - 3));
  auto kept = apply_commands(e, actor_, std::nullopt, std::move(fits));
  // The hook refers to locals of this test, so it is cleared as soon as the write is done and
  // before a check can end the test.
  e.shared()->test_hooks.after_write_commit = nullptr;
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(meta(e, kLockedGroupKey), kept->group);
  ASSERT_TRUE(parts) << parts.error().text();
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_EQ(parts->front().rows, kept->notice.rows);
}

// Without the key nobody can look into locked.sqlite, so a new entry could get an id that a locked
// one already has. A mark in main.sqlite stands in for that look: ids made up to the newest locked
// entry count as taken, and later ones are free.
TEST_F(BatchWriteTest, WithoutTheLockedKeyANewEntryTakesOnlyAnIdNoLockedEntryCanHave) {
  // Ids in the order they are made: the hidden entry's, one no entry takes, one of an entry that
  // moves into locked.sqlite later.
  const std::string hidden = new_row_id_text();
  // Lies between the other two in time. No entry ever has it, but it must be refused all the same,
  // because without the key it cannot be told from a taken one.
  const std::string unused = new_row_id_text();
  const std::string moved = new_row_id_text();
  const auto create = [](std::string_view id) {
    return batch_command_of(fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"C"}})", id));
  };
  // The engine's own cases, not the stand-ins.
  const auto open_real = [&] {
    auto opened = Engine::open_at({folder(), std::nullopt});
    EXPECT_TRUE(opened) << opened.error().text();
    Engine e = std::move(*opened);
    e.close();
    return e;
  };
  {
    Engine e = open_real();
    auto made = apply_commands(e, actor_, std::nullopt,
                               {batch_command_of(kCollection),
                                batch_command_of(fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"C","hidden":true}})", hidden)),
                                create(moved)});
    ASSERT_TRUE(made) << made.error().text();
    auto hide = apply_commands(e, actor_, std::nullopt,
                               {batch_command_of(fmt::format(R"({{"op":"updateEntry","id":"{}","hidden":true}})", moved))});
    ASSERT_TRUE(hide) << hide.error().text();
    ASSERT_EQ(side_of(e, hidden), "locked");
    ASSERT_EQ(side_of(e, moved), "locked");
  }
  // The key is off just for the length of this call, and the engine is gone when it returns, so
  // each id is tried on a fresh open.
  const auto create_without_key = [&](std::string_view id) {
    platform::ScopedEnvVar off("TW_LOCKED_OFF", "1");
    Engine e = open_real();
    return apply_commands(e, actor_, std::nullopt, {create(id)});
  };
  // Made after the three ids above and so later in order, which is what lets it through. Moving
  // this line up would change the outcome.
  const std::string fresh = new_row_id_text();
  struct Case {
    std::string id;
    bool made;
  };
  const Case cases[] = {{hidden, false}, {moved, false}, {unused, false}, {fresh, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto r = create_without_key(c.id);
    if (c.made) {
      EXPECT_TRUE(r) << r.error().text();
      continue;
    }
    ASSERT_FALSE(r) << "a second row with a locked entry's id";
    EXPECT_EQ(r.error().code, ErrorCode::NotAllowed);
    EXPECT_EQ(r.error().message,
              fmt::format("Locked items are not available, so the id {} cannot be checked against them: a locked "
                          "entry may have it already.",
                          c.id));
    EXPECT_EQ(r.error().fix, "Make a new id (UUIDv7) for a new entry, or open the data with its locked key to use this one.");
    EXPECT_EQ(r.error().command_index, 0u);
  }
  {
    Engine e = open_real();
    // No id may end up in both files; the join would find an entry that was made a second time in
    // main.sqlite.
    EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM main.entry m JOIN locked.entry l USING (id)"), 0);
    EXPECT_EQ(side_of(e, fresh), "main");
  }

  // A folder from before the mark: every id counts as taken until an open with the key sets it.
  {
    auto c = Connection::open_read_write((folder() / "main.sqlite").string());
    ASSERT_TRUE(c);
    // With the mark gone there is nothing to compare an id with, so even a brand new one is
    // refused until an open with the key has written the mark again.
    ASSERT_TRUE(c->execute_batch(fmt::format("DELETE FROM meta WHERE key = '{}'", kLockedEntryIdsKey)));
  }
  EXPECT_FALSE(create_without_key(new_row_id_text()));
  { Engine e = open_real(); }
  EXPECT_TRUE(create_without_key(new_row_id_text()));
}

// Runs inside a child process started by the tests above.
TEST(BatchWriteChildProcess, Writes) {
  // In a normal run neither variable is set and the test skips itself. As a child it carries out
  // one mode on the parent's folder, and its exit code is the answer.
  const char* folder = std::getenv("TWK_TEST_BATCH_FOLDER");
  const char* mode = std::getenv("TWK_TEST_BATCH_MODE");
  if (folder == nullptr || mode == nullptr) GTEST_SKIP() << "only runs as the child of a batch write test";
  const bool cuts = std::string_view(mode).starts_with("cut-");
  // Comes before the engine opens, so that the connections opened afterwards go through it. It is
  // installed for the modes that start with "cut-" and does nothing to the others.
  if (cuts) CutVfs::install();
  // The take-back runs while the engine opens: the cut is armed before it.
  if (std::string_view(mode) == "cut-take-back") CutVfs::armed = true;
  auto e = Engine::open_at({folder, std::nullopt});
  ASSERT_TRUE(e) << e.error().text();
  e->set_write_services(std::make_shared<TestServices>());
  const std::string_view m = mode;
  Actor other = Actor::make(ActorKind::Mcp, "other", "dev-2");
  if (m == "cut-between-files") {
    // Armed only once the engine is open, so that the cut hits the commit of the batch and not one
    // made while opening.
    CutVfs::armed = true;
    (void)apply_commands(
        *e, Actor::user("dev"), std::nullopt,
        batch_commands({kPlain, kHidden, kBatchWriteTag, kBatchWriteChat, kTagForHidden, kRenameThatTag, kHideKept}));
    // Reached only when the cut did not end the process during the batch. The 1 then fails the
    // parent's check for 9 instead of passing unnoticed.
    std::_Exit(1);
  }
  if (m == "cut-rename") {
    CutVfs::armed = true;
    (void)apply_commands(*e, Actor::user("dev"), std::nullopt, batch_commands({kRenameCollection}));
    std::_Exit(1);
  }
  // The cut should already have ended the process inside the open above, so coming this far is the
  // failure.
  if (m == "cut-take-back") std::_Exit(1);
  if (m == "crash-after-commit") {
    // _Exit runs no destructors, so no engine closes in good order and the state on disk is what a
    // crash at this point leaves.
    e->shared()->test_hooks.after_write_commit = [] { std::_Exit(7); };
    (void)apply_commands(*e, Actor::user("dev"), std::nullopt,
                         batch_commands({R"({"op":"updateEntry","id":"E","hidden":true})"}));
    std::_Exit(1);
  }
  // The two writing modes differ just in the ids: o1 and o2 the first time, o1b and o2b the
  // second, so the second run makes new tags instead of rewriting the old ones.
  const std::string suffix = m == "write-two-tags" ? "" : "b";
  auto r = apply_commands(*e, other, std::nullopt,
                          batch_commands({fmt::format(R"({{"op":"createTag","id":"o1{}","name":"x"}})", suffix),
                                          fmt::format(R"({{"op":"createTag","id":"o2{}","name":"y"}})", suffix)}));
  ASSERT_TRUE(r) << r.error().text();
}

}  // namespace
}  // namespace tw::core
