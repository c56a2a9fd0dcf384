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
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/feed/change_feed.h"
#include "core/tarnwick-core/locked/group_seal.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/main_database.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/write/apply_row_changes.h"
#include "core/tarnwick-core/write/write_services.h"
#include "core/testing/temp_dir.h"

extern char** environ;

namespace tw::core {
namespace {

namespace fs = std::filesystem;
using schema::ActorKind;

Command batch_command_of(std::string_view json) {
  auto c = command_from_text(json);
  EXPECT_TRUE(c) << json << ": " << c.error().text();
  return c.value_or(Command{});
}

std::vector<Command> batch_commands(std::initializer_list<std::string_view> texts) {
  std::vector<Command> out;
  for (auto t : texts) out.push_back(batch_command_of(t));
  return out;
}

size_t op(std::string_view name) {
  return static_cast<size_t>(std::find(kCommandOps.begin(), kCommandOps.end(), name) - kCommandOps.begin());
}

// Cases that stand in for the real ones: small, plain row changes.
//   createCollection: a collection; createEntry: an entry (a parent makes it an orphan
//   candidate); updateEntry: its hidden and ai flags; createTag: a tag; restoreTag: changes
//   nothing; deleteTag: renames the tag, then fails; addMember: a property tag row of the
//   payload's property and member; createChat: a chat; setValue: a tag made for the entry,
//   "tag-" and its id (the line follows the entry).
CommandCases test_cases() {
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
    row.created_at = row.updated_at = p.created_at.value_or(w.writer.at);
    if (p.parent_id) w.writer.orphan_candidates.insert(p.id);
    w.created_entries.push_back(p.id);
    return apply_row_changes(w.writer, put_entry_change(std::move(row)));
  };
  t.cases[op("updateEntry")] = [](OpenWrite& w, uint32_t, const Command& c) -> Result<void> {
    const auto& p = std::get<UpdateEntry>(c);
    auto stored = read_entry_row(w.conn(), p.id);
    if (!stored) return fail(std::move(stored.error()));
    if (!*stored) return fail(EngineError::not_found("entry", p.id));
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
  t.cases[op("restoreTag")] = [](OpenWrite&, uint32_t, const Command&) -> Result<void> { return {}; };
  t.cases[op("deleteTag")] = [](OpenWrite& w, uint32_t, const Command& c) -> Result<void> {
    const auto& p = std::get<DeleteTag>(c);
    TagRow row{p.id, "doomed", std::nullopt, w.writer.hlc, w.writer.at, w.writer.at, std::nullopt};
    if (auto r = apply_row_changes(w.writer, put_tag_change(std::move(row))); !r) return r;
    return fail(EngineError::make(ErrorCode::RuleBroken, "The test case fails here.", "Nothing to fix."));
  };
  t.cases[op("addMember")] = [](OpenWrite& w, uint32_t, const Command& c) -> Result<void> {
    const auto& p = std::get<AddMember>(c);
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
  t.cases[op("setValue")] = [](OpenWrite& w, uint32_t, const Command& c) -> Result<void> {
    const auto& p = std::get<SetValue>(c);
    TagRow row{"tag-" + p.entry_id, "for " + p.entry_id, std::nullopt, w.writer.hlc, w.writer.at, w.writer.at,
               std::nullopt};
    return apply_row_changes(w.writer, put_tag_change(std::move(row)));
  };
  return t;
}

// A VFS over the default one that ends the process the moment locked.sqlite's write-ahead log
// is first written once armed: SQLite commits main.sqlite first, so that is the point between
// the commits of the two files.
struct CutVfs {
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
  };
  static inline sqlite3_vfs vfs{};
  static inline sqlite3_vfs* under = nullptr;
  static inline sqlite3_io_methods methods{};
  static inline bool armed = false;

  static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
  static int xOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out) {
    auto* file = reinterpret_cast<File*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + sizeof(File));
    const int rc = under->xOpen(under, name, file->real, flags, out);
    if (rc != SQLITE_OK || file->real->pMethods == nullptr) {
      f->pMethods = nullptr;
      return rc;
    }
    const std::string_view n = name ? name : "";
    const bool cut_here = n.ends_with("locked.sqlite-wal");
    if (methods.iVersion == 0) {
      methods = *file->real->pMethods;
      methods.xClose = [](sqlite3_file* x) {
        sqlite3_file* r = real(x);
        return r->pMethods->xClose(r);
      };
      methods.xRead = [](sqlite3_file* x, void* b, int n, sqlite3_int64 o) {
        return real(x)->pMethods->xRead(real(x), b, n, o);
      };
      methods.xWrite = [](sqlite3_file* x, const void* b, int n, sqlite3_int64 o) {
        return real(x)->pMethods->xWrite(real(x), b, n, o);
      };
      methods.xTruncate = [](sqlite3_file* x, sqlite3_int64 s) { return real(x)->pMethods->xTruncate(real(x), s); };
      methods.xSync = [](sqlite3_file* x, int fl) { return real(x)->pMethods->xSync(real(x), fl); };
      methods.xFileSize = [](sqlite3_file* x, sqlite3_int64* s) { return real(x)->pMethods->xFileSize(real(x), s); };
      methods.xLock = [](sqlite3_file* x, int l) { return real(x)->pMethods->xLock(real(x), l); };
      methods.xUnlock = [](sqlite3_file* x, int l) { return real(x)->pMethods->xUnlock(real(x), l); };
      methods.xCheckReservedLock = [](sqlite3_file* x, int* o) {
        return real(x)->pMethods->xCheckReservedLock(real(x), o);
      };
      methods.xFileControl = [](sqlite3_file* x, int op, void* a) {
        return real(x)->pMethods->xFileControl(real(x), op, a);
      };
      methods.xSectorSize = [](sqlite3_file* x) { return real(x)->pMethods->xSectorSize(real(x)); };
      methods.xDeviceCharacteristics = [](sqlite3_file* x) {
        return real(x)->pMethods->xDeviceCharacteristics(real(x));
      };
      methods.xShmMap = [](sqlite3_file* x, int i, int sz, int e, void volatile** p) {
        return real(x)->pMethods->xShmMap(real(x), i, sz, e, p);
      };
      methods.xShmLock = [](sqlite3_file* x, int o, int n, int fl) {
        return real(x)->pMethods->xShmLock(real(x), o, n, fl);
      };
      methods.xShmBarrier = [](sqlite3_file* x) { real(x)->pMethods->xShmBarrier(real(x)); };
      methods.xShmUnmap = [](sqlite3_file* x, int d) { return real(x)->pMethods->xShmUnmap(real(x), d); };
      methods.xFetch = [](sqlite3_file* x, sqlite3_int64 o, int n, void** p) {
        return real(x)->pMethods->xFetch(real(x), o, n, p);
      };
      methods.xUnfetch = [](sqlite3_file* x, sqlite3_int64 o, void* p) {
        return real(x)->pMethods->xUnfetch(real(x), o, p);
      };
    }
    static sqlite3_io_methods cutting = [] {
      sqlite3_io_methods m = methods;
      m.xWrite = [](sqlite3_file* x, const void* b, int n, sqlite3_int64 o) {
        if (armed) std::_Exit(9);
        return real(x)->pMethods->xWrite(real(x), b, n, o);
      };
      return m;
    }();
    f->pMethods = cut_here ? &cutting : &methods;
    return rc;
  }

  static void install() {
    under = sqlite3_vfs_find(nullptr);
    vfs = *under;
    vfs.zName = "twk-cut";
    vfs.szOsFile = static_cast<int>(sizeof(File)) + under->szOsFile;
    vfs.xOpen = &xOpen;
    sqlite3_vfs_register(&vfs, 1);
  }
};

// The stand-in cases above; the checks of a whole batch pass every caller, AI-side ones
// included (the default refuses those).
class TestServices : public WriteServices {
 public:
  const CommandCases& command_cases() override { return cases_; }
  Result<void> before_batch(OpenWrite&, const std::vector<Command>&) override { return {}; }
  Result<void> after_batch(OpenWrite&, const std::vector<Command>&) override { return {}; }
  void wake_vector_worker() override { ++wakes; }
  int wakes = 0;

 private:
  CommandCases cases_ = test_cases();
};

// The groups one engine's listeners received, in order.
struct Heard {
  std::mutex mu;
  std::vector<LogChange> groups;
  std::vector<LogChange> take() {
    std::lock_guard g(mu);
    return std::exchange(groups, {});
  }
};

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
  void listen(Engine& e) {
    e.subscribe([this](const LogChange& g) {
      std::lock_guard lock(heard_.mu);
      heard_.groups.push_back(g);
    });
  }

  Result<ApplyOutcome> apply(Engine& e, std::initializer_list<std::string_view> texts,
                             std::optional<std::string> origin = std::nullopt) {
    return apply_commands(e, actor_, std::move(origin), batch_commands(texts));
  }
  void apply_ok(Engine& e, std::initializer_list<std::string_view> texts) {
    auto r = apply(e, texts);
    ASSERT_TRUE(r) << r.error().text();
  }

  template <class T>
  T one(Engine& e, std::string_view sql) {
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
    std::lock_guard lock(e.shared()->writer.mu);
    auto r = e.shared()->writer.conn.execute_batch(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().text;
  }
  // "main" or "locked": the file that holds the entry, or "" when none does.
  std::string side_of(Engine& e, std::string_view entry) {
    const int64_t main = one<int64_t>(e, fmt::format("SELECT count(*) FROM main.entry WHERE id = '{}'", entry));
    const int64_t locked = one<int64_t>(e, fmt::format("SELECT count(*) FROM locked.entry WHERE id = '{}'", entry));
    if (main && locked) return "both";
    return main ? "main" : locked ? "locked" : "";
  }

  // Runs this test executable as a child with `mode`; gives its exit status.
  int run_child(std::string_view mode) {
    const std::string env_folder = "TWK_TEST_BATCH_FOLDER=" + folder().string();
    const std::string env_mode = "TWK_TEST_BATCH_MODE=" + std::string(mode);
    const std::string exe = (platform::executable_dir() / "twk_core_tests").string();
    const std::string filter = "--gtest_filter=BatchWriteChildProcess.Writes";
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
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  tw::testing::TempDir dir_;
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
  EXPECT_EQ(meta(e, "locked_side"), mark_before);

  Actor paired = actor_;
  paired.kind = ActorKind::Mcp;
  paired.token = "secret";
  auto refused =
      apply_commands(e, paired, std::nullopt, batch_commands({R"({"op":"createTag","id":"t1","name":"a"})"}));
  ASSERT_FALSE(refused) << "nothing here can check a pairing";
  EXPECT_EQ(refused.error().code, ErrorCode::Internal);
}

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
  EXPECT_FALSE(p.command_index);
  EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM entry WHERE id = 'K1' AND parent_id IS NULL"), 1);
  EXPECT_EQ(one<std::string>(e, "SELECT parent_id FROM entry WHERE id = 'K2'"), "P");
  EXPECT_EQ(one<int64_t>(e, fmt::format("SELECT count(*) FROM log WHERE group_id = '{}'", out->group)), 4);
  EXPECT_EQ(one<std::string>(e, "SELECT json_extract(op_json, '$.command.op') FROM log ORDER BY seq DESC LIMIT 1"),
            "moveEntry");

  // An import keeps the orphan's own time.
  actor_ = Actor::make(ActorKind::Import, "importer", "dev");
  auto imported = apply(e, {R"({"op":"createEntry","id":"K3","collectionId":"C","parentId":"gone","createdAt":5})"},
                        "import");
  ASSERT_TRUE(imported) << imported.error().text();
  EXPECT_EQ(one<int64_t>(e, "SELECT updated_at FROM entry WHERE id = 'K3'"), 5);
  EXPECT_EQ(one<std::string>(e, "SELECT origin FROM log ORDER BY seq DESC LIMIT 1"), "import");
}

TEST_F(BatchWriteTest, ChangedAiAccessMovesEntriesBetweenTheFiles) {
  Engine e = open();
  apply_ok(e, {kCollection, kBatchWriteEntry});
  EXPECT_EQ(side_of(e, "E"), "main");
  apply_ok(e, {R"({"op":"updateEntry","id":"E","hidden":true})"});
  EXPECT_EQ(side_of(e, "E"), "locked");
  EXPECT_EQ(meta(e, "locked_side"), "1");
  EXPECT_EQ(meta(e, "locked_moving"), "0");
  apply_ok(e, {R"({"op":"updateEntry","id":"E","hidden":false,"ai":"none"})"});
  EXPECT_EQ(side_of(e, "E"), "locked") << "closed to AI still belongs in the locked file";
  apply_ok(e, {R"({"op":"updateEntry","id":"E","ai":null})"});
  EXPECT_EQ(side_of(e, "E"), "main");
}

TEST_F(BatchWriteTest, FailedMoveAfterCommitIsFinishedByTheNextWrite) {
  Engine e = open();
  apply_ok(e, {kCollection, kBatchWriteEntry});
  on_writer(e,
            "CREATE TRIGGER locked.no_room BEFORE INSERT ON entry BEGIN SELECT RAISE(ABORT, 'no room'); END;");
  ::testing::internal::CaptureStderr();
  auto out = apply(e, {R"({"op":"updateEntry","id":"E","hidden":true})"});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out) << "the write itself committed";
  EXPECT_NE(err.find("tarnwick: moving entries between main.sqlite and locked.sqlite failed: storage: "),
            std::string::npos)
      << err;
  EXPECT_EQ(side_of(e, "E"), "main");
  EXPECT_EQ(meta(e, "locked_moving"), "1") << "the move stays due";

  on_writer(e, "DROP TRIGGER locked.no_room;");
  apply_ok(e, {R"({"op":"createTag","id":"t1","name":"unrelated"})"});
  EXPECT_EQ(side_of(e, "E"), "locked");
  EXPECT_EQ(meta(e, "locked_moving"), "0");
}

TEST_F(BatchWriteTest, CrashBetweenCommitAndMoveIsFinishedAtOpen) {
  {
    Engine e = open();
    apply_ok(e, {kCollection, kBatchWriteEntry});
  }
  EXPECT_EQ(run_child("crash-after-commit"), 7);
  {
    // Look without the locked side's passes of opening: a plain read of main.sqlite.
    auto c = Connection::open_read_write((folder() / "main.sqlite").string());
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
    platform::ScopedEnvVar off("TW_LOCKED_OFF", "1");
    Engine e = open();
    ASSERT_FALSE(e.locked().ready());
    apply_ok(e, {R"({"op":"updateEntry","id":"E","hidden":true})"});
    EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM main.entry WHERE id = 'E' AND hidden = 1"), 1)
        << "nowhere else to keep it for now";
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
    ASSERT_EQ(meta(e, "locked_side"), "1");
  }
  {
    platform::ScopedEnvVar off("TW_LOCKED_OFF", "1");
    Engine e = open();
    ASSERT_FALSE(e.locked().ready());
    apply_ok(e, {R"({"op":"createChat","id":"c1","agentEntryId":"E"})"});
    EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM main.chat WHERE id = 'c1'"), 1) << "nowhere else to keep it";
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
  apply_ok(e, {R"({"op":"createTag","id":"t0","name":"mine"})"});
  listen(e);
  EXPECT_EQ(run_child("write-two-tags"), 0);
  EXPECT_TRUE(heard_.take().empty()) << "nothing hears of it before this engine writes";

  auto out = apply(e, {R"({"op":"createTag","id":"t3","name":"mine too"})"});
  ASSERT_TRUE(out) << out.error().text();
  auto heard = heard_.take();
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
  EXPECT_FALSE(apply(e, {R"({"op":"deleteTag","id":"t0"})"}));
  heard = heard_.take();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].actor.program, "other");
}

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
  EXPECT_NE(undone->group, made->group);
  EXPECT_FALSE(undone->notice.origin);
  EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM tag"), 0);
  EXPECT_EQ(heard_.take().size(), 1u);

  // Nothing is left to take back the second time: the undo logs its line and the tag stays gone.
  auto again = undo_write(e, actor_, made->group);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->first_seq, again->last_seq);
  EXPECT_TRUE(again->notice.rows.empty());
  EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM tag"), 0);

  Actor ai = Actor::make(ActorKind::Ai, "agent", "dev");
  EXPECT_FALSE(undo_write(e, ai, undone->group)) << "no privacy checks here: an AI's undo is refused";
}

TEST_F(BatchWriteTest, DefaultServicesRefuseAiSideWritesAndPassThePersons) {
  auto opened = Engine::open_at({folder(), std::nullopt});
  ASSERT_TRUE(opened) << opened.error().text();
  Engine e = std::move(*opened);
  // The bare defaults, not the privacy rules every engine opens with.
  e.set_write_services(std::make_shared<WriteServices>());
  e.close();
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
  refused_as_unchecked(undo_write(e, Actor::make(ActorKind::Ai, "agent", "dev"), nothing->group));

  // While an automation runs, every caller's batch is AI-side.
  struct AutomationRunning : WriteServices {
    bool automation_running() const override { return true; }
  };
  e.set_write_services(std::make_shared<AutomationRunning>());
  refused_as_unchecked(apply_commands(e, Actor::user("dev"), std::nullopt,
                                      batch_commands({R"({"op":"createTag","id":"t3","name":"c"})"})));
  EXPECT_EQ(one<int64_t>(e, "SELECT count(*) FROM tag"), 2);
}

constexpr std::string_view kPlain = R"({"op":"createEntry","id":"P","collectionId":"C","title":"plain"})";
constexpr std::string_view kHidden = R"({"op":"createEntry","id":"H","collectionId":"C","title":"hidden","hidden":true})";
constexpr std::string_view kBatchWriteTag = R"({"op":"createTag","id":"t9","name":"late"})";
// Lines of locked.sqlite that change rows of main.sqlite: a chat kept there, a tag made for a
// hidden entry (renamed afterwards by a line of main), an entry hidden before it moves.
constexpr std::string_view kBatchWriteChat = R"({"op":"createChat","id":"chat9","title":"lost with its line"})";
constexpr std::string_view kTagForHidden = R"({"op":"setValue","entryId":"H","propertyId":"P","value":{"text":"x"}})";
constexpr std::string_view kRenameThatTag = R"({"op":"createTag","id":"tag-H","name":"renamed in main"})";
constexpr std::string_view kHideKept = R"({"op":"updateEntry","id":"E0","hidden":true})";

TEST_F(BatchWriteTest, GroupCutOffBetweenTheTwoFilesIsTakenBackWhole) {
  {
    Engine e = open();
    auto sealed = apply(e, {kCollection, R"({"op":"createEntry","id":"H0","collectionId":"C","hidden":true})",
                            R"({"op":"createEntry","id":"E0","collectionId":"C","title":"kept"})"});
    ASSERT_TRUE(sealed) << sealed.error().text();
    EXPECT_EQ(meta(e, kLockedGroupKey), sealed->group);
    EXPECT_EQ(one<std::string>(e, "SELECT value FROM locked.meta WHERE key = 'locked_group'"), sealed->group);
    auto plain = apply(e, {R"({"op":"createTag","id":"t0","name":"plain only"})"});
    ASSERT_TRUE(plain);
    EXPECT_EQ(meta(e, kLockedGroupKey), sealed->group) << "a write to main alone leaves the seal";
    auto chat = apply(e, {R"({"op":"createChat","id":"chat0","title":"kept"})"});
    ASSERT_TRUE(chat) << chat.error().text();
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
    EXPECT_EQ(query_row(*landed, {}, column<int64_t>(0)).value_or(0), 3) << "the locked lines' main rows landed";
    auto kept = prepare_sql(*c, "SELECT value FROM meta WHERE key = 'locked_group_main_rows'");
    const std::string record = query_row(*kept, {}, column<std::string>(0)).value_or("");
    EXPECT_NE(record.find(group), std::string::npos);
    EXPECT_EQ(record.find(R"("id":"H")"), std::string::npos) << "nothing of a row in locked.sqlite is kept in main";
  }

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
    EXPECT_EQ(one<int64_t>(e, "SELECT count(*) - count(DISTINCT seq) FROM log"), 0);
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
  EXPECT_GT(again->first_seq, one<int64_t>(e, fmt::format("SELECT max(seq) FROM log WHERE group_id <> '{}'", again->group)));
}

TEST_F(BatchWriteTest, FeedHoldsAGroupUntilLockedHasItsPart) {
  Engine e = open();
  apply_ok(e, {kCollection});
  const int64_t cursor = one<int64_t>(e, "SELECT max(seq) FROM log");
  apply_ok(e, {kPlain, kHidden});
  // As another process sees the files between the two commits: locked.sqlite's mark is older.
  on_writer(e, "UPDATE locked.meta SET value = 'older' WHERE key = 'locked_group';");
  auto read = [&] {
    std::lock_guard lock(e.shared()->writer.mu);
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
    std::lock_guard lock(e.shared()->writer.mu);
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
  std::lock_guard lock(e.shared()->writer.mu);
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

// Runs inside a child process started by the tests above.
TEST(BatchWriteChildProcess, Writes) {
  const char* folder = std::getenv("TWK_TEST_BATCH_FOLDER");
  const char* mode = std::getenv("TWK_TEST_BATCH_MODE");
  if (folder == nullptr || mode == nullptr) GTEST_SKIP() << "only runs as the child of a batch write test";
  if (std::string_view(mode) == "cut-between-files") CutVfs::install();
  auto e = Engine::open_at({folder, std::nullopt});
  ASSERT_TRUE(e) << e.error().text();
  e->set_write_services(std::make_shared<TestServices>());
  const std::string_view m = mode;
  Actor other = Actor::make(ActorKind::Mcp, "other", "dev-2");
  if (m == "cut-between-files") {
    CutVfs::armed = true;
    (void)apply_commands(
        *e, Actor::user("dev"), std::nullopt,
        batch_commands({kPlain, kHidden, kBatchWriteTag, kBatchWriteChat, kTagForHidden, kRenameThatTag, kHideKept}));
    std::_Exit(1);
  }
  if (m == "crash-after-commit") {
    after_write_commit_hook() = [] { std::_Exit(7); };
    (void)apply_commands(*e, Actor::user("dev"), std::nullopt,
                         batch_commands({R"({"op":"updateEntry","id":"E","hidden":true})"}));
    std::_Exit(1);
  }
  const std::string suffix = m == "write-two-tags" ? "" : "b";
  auto r = apply_commands(*e, other, std::nullopt,
                          batch_commands({fmt::format(R"({{"op":"createTag","id":"o1{}","name":"x"}})", suffix),
                                          fmt::format(R"({{"op":"createTag","id":"o2{}","name":"y"}})", suffix)}));
  ASSERT_TRUE(r) << r.error().text();
}

}  // namespace
}  // namespace tw::core
