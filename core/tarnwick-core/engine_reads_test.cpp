// Which connection a read runs on: the writer while the reader connection is not open and
// nothing writes, the reader (opened then) as soon as a read finds the writer busy. A read never
// waits for a write, sees only what is committed, and sees the same files and views on either
// connection.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/platform/environment.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/query/account_counts.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/main_database.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/testing/temp_dir.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;

Result<std::string> stored_k(Connection& c) {
  auto v = meta_get(c, "k");
  if (!v) return std::unexpected(std::move(v.error()));
  return v->value_or("(none)");
}

Result<std::vector<std::string>> texts_of(Connection& c, std::string_view sql) {
  auto st = prepare_sql(c, sql);
  if (!st) return std::unexpected(map_sqlite_error(st.error()));
  return mapped(query_rows(*st, {}, column<std::string>(0)));
}

Result<int64_t> number_of(Connection& c, std::string_view sql) {
  auto st = prepare_sql(c, sql);
  if (!st) return std::unexpected(map_sqlite_error(st.error()));
  return mapped(query_row(*st, {}, column<int64_t>(0)));
}

bool reader_open(Engine& e) { return e.shared()->reader.opened.load(); }

// A write held open on a thread of its own until release(): it has set "k" to "uncommitted"
// and ends by rolling back.
class HeldWrite {
 public:
  explicit HeldWrite(Engine& e) {
    std::promise<void> started;
    auto begun = started.get_future();
    thread_ = std::thread([this, &e, started = std::move(started)]() mutable {
      auto tx = e.begin_write();
      ok_ = tx && meta_set(tx->conn(), "k", "uncommitted");
      started.set_value();
      release_.get_future().wait();
    });
    begun.wait();
  }
  ~HeldWrite() { release(); }
  bool ok() const { return ok_; }
  void release() {
    if (!thread_.joinable()) return;
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> release_;
  std::thread thread_;
  bool ok_ = false;
};

class EngineReadsTest : public ::testing::Test {
 protected:
  fs::path folder() const { return dir_ / "data"; }
  Engine open() {
    auto e = Engine::open_at({folder(), std::nullopt});
    EXPECT_TRUE(e) << e.error().text();
    return std::move(*e);
  }
  tw::testing::TempDir dir_;
  platform::ScopedEnvVar credentials_{"XDG_DATA_HOME", (dir_ / "xdg").string()};
};

TEST_F(EngineReadsTest, AReadRunsOnTheWriterUntilAReadFindsItBusy) {
  Engine e = open();
  ASSERT_TRUE(e.write([](Connection& c) { return meta_set(c, "k", "one"); }));
  EXPECT_FALSE(reader_open(e)) << "opening the engine opens one connection";
  {
    auto tx = e.begin_read();
    ASSERT_TRUE(tx) << tx.error().text();
    EXPECT_TRUE(tx->on_writer());
    EXPECT_TRUE(tx->conn().in_transaction());
    EXPECT_EQ(stored_k(tx->conn()).value_or(""), "one");
  }
  EXPECT_FALSE(e.shared()->writer.conn.in_transaction()) << "the read committed";
  ASSERT_TRUE(e.write([](Connection& c) { return meta_set(c, "k", "two"); })) << "the writer was given back";
  EXPECT_FALSE(reader_open(e));

  // A read of the thread that holds the writer opens the reader, and every later read runs there.
  {
    auto w = e.begin_write();
    ASSERT_TRUE(w) << w.error().text();
    ASSERT_TRUE(meta_set(w->conn(), "k", "three"));
    auto inside = e.begin_read();
    ASSERT_TRUE(inside) << inside.error().text();
    EXPECT_FALSE(inside->on_writer());
    EXPECT_EQ(stored_k(inside->conn()).value_or(""), "two") << "only what is committed";
  }
  EXPECT_TRUE(reader_open(e));
  auto after = e.begin_read();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->on_writer());
  EXPECT_EQ(stored_k(after->conn()).value_or(""), "two") << "the held write rolled back";
}

// Every way in which the engine's callers read, while another thread holds a write: each runs at
// once on the reader, opened for it, and sees the last committed state.
TEST_F(EngineReadsTest, ReadsDuringAWriteOfAnotherThreadNeverWaitForIt) {
  struct Case {
    const char* name;
    std::function<Result<std::string>(Engine&)> read;
  };
  const Actor person = Actor::user("dev");
  const std::vector<Case> cases = {
      {"begin_read",
       [](Engine& e) -> Result<std::string> {
         auto tx = e.begin_read();
         if (!tx) return std::unexpected(std::move(tx.error()));
         return stored_k(tx->conn());
       }},
      {"lend_read",
       [](Engine& e) -> Result<std::string> {
         auto lease = e.lend_read();
         if (!lease) return std::unexpected(std::move(lease.error()));
         return stored_k(lease->conn());
       }},
      {"read", [](Engine& e) { return e.read(stored_k); }},
      {"host read",
       [&](Engine& e) {
         return host_read<std::string>(e, person, {}, [](Connection& c, const Actor&) { return stored_k(c); });
       }},
      {"whole-account read",
       [&](Engine& e) -> Result<std::string> {
         auto counts = host_account_counts(e, person);
         if (!counts) return std::unexpected(std::move(counts.error()));
         return std::string("committed");
       }},
      {"max log seq",
       [](Engine& e) -> Result<std::string> {
         auto seq = e.read_max_log_seq();
         if (!seq) return std::unexpected(std::move(seq.error()));
         return std::string("committed");
       }},
      {"locked entry count",
       [](Engine& e) -> Result<std::string> {
         auto count = e.locked_entry_count();
         if (!count) return std::unexpected(std::move(count.error()));
         return std::string("committed");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e = open();
    ASSERT_TRUE(e.write([](Connection& conn) { return meta_set(conn, "k", "committed"); }));
    HeldWrite held(e);
    ASSERT_TRUE(held.ok());
    auto read = std::async(std::launch::async, [&] { return c.read(e); });
    // The write ends only when the test lets it: a read that waited for it would never be ready.
    const bool ran = read.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(ran) << "the read waited for the write";
    held.release();
    auto seen = read.get();
    ASSERT_TRUE(seen) << seen.error().text();
    EXPECT_EQ(*seen, "committed");
    EXPECT_TRUE(reader_open(e));
  }
}

TEST_F(EngineReadsTest, AReaderOpenedLaterSeesWhatIsCommittedAndTheSameFilesAndViews) {
  Engine e = open();
  ASSERT_TRUE(e.locked().ready());
  ASSERT_TRUE(e.write([](Connection& c) -> Result<void> {
    return mapped(c.execute_batch(
        "INSERT INTO main.chat (id, hlc, created_at, updated_at) VALUES ('plain', 'h', 1, 1);"
        "INSERT INTO locked.chat (id, hlc, created_at, updated_at) VALUES ('kept', 'h', 1, 1);"));
  }));
  // What a read sees of the files: the attached schemas, the views that join main and locked,
  // and the rows through one of them.
  auto look = [](Connection& c) -> Result<std::vector<std::string>> {
    auto schemas = texts_of(c, "SELECT name FROM pragma_database_list ORDER BY name");
    if (!schemas) return schemas;
    auto views = texts_of(c, "SELECT name FROM temp.sqlite_master WHERE type = 'view' ORDER BY name");
    if (!views) return views;
    auto chats = texts_of(c, "SELECT id FROM chat ORDER BY id");
    if (!chats) return chats;
    std::vector<std::string> out = std::move(*schemas);
    out.push_back("|");
    out.insert(out.end(), views->begin(), views->end());
    out.push_back("|");
    out.insert(out.end(), chats->begin(), chats->end());
    return out;
  };
  std::vector<std::string> on_writer;
  {
    auto lease = e.lend_read();
    ASSERT_TRUE(lease);
    ASSERT_TRUE(lease->on_writer());
    auto seen = look(lease->conn());
    ASSERT_TRUE(seen) << seen.error().text();
    on_writer = std::move(*seen);
  }
  const std::vector<std::string> expected = {"locked", "main", "temp", "vec", "|",    "attachment", "chat",
                                             "chat_message", "document", "entry", "log", "value", "value_member",
                                             "|",      "kept", "plain"};
  EXPECT_EQ(on_writer, expected);

  {
    HeldWrite held(e);
    ASSERT_TRUE(held.ok());
    auto lease = e.lend_read();
    ASSERT_TRUE(lease) << lease.error().text();
    ASSERT_FALSE(lease->on_writer());
    auto seen = look(lease->conn());
    ASSERT_TRUE(seen) << seen.error().text();
    EXPECT_EQ(*seen, on_writer);
  }

  // Commits made after the reader opened, by this engine and by another one on the folder.
  ASSERT_TRUE(e.write([](Connection& c) { return meta_set(c, "k", "ours"); }));
  EXPECT_EQ(e.read(stored_k).value_or(""), "ours");
  {
    Engine other = open();
    ASSERT_TRUE(other.write([](Connection& c) -> Result<void> {
      if (auto r = meta_set(c, "k", "theirs"); !r) return r;
      return mapped(c.execute_batch("INSERT INTO locked.chat (id, hlc, created_at, updated_at) VALUES ('more', 'h', 2, 2);"));
    }));
  }
  auto tx = e.begin_read();
  ASSERT_TRUE(tx);
  EXPECT_FALSE(tx->on_writer());
  EXPECT_EQ(stored_k(tx->conn()).value_or(""), "theirs");
  EXPECT_EQ(number_of(tx->conn(), "SELECT count(*) FROM chat").value_or(0), 3);
  EXPECT_EQ(number_of(tx->conn(), "SELECT count(*) FROM main.chat").value_or(0), 1);
}

TEST_F(EngineReadsTest, AReaderThatCannotOpenGivesTheErrorOpeningTheEngineGives) {
  Engine e = open();
  ASSERT_TRUE(e.write([](Connection& c) { return meta_set(c, "k", "v"); }));
  // vectors.sqlite stops being a file that can be attached; the writer keeps the one it has.
  const fs::path aside = dir_ / "aside";
  fs::create_directories(aside);
  for (const char* name : {"vectors.sqlite", "vectors.sqlite-wal", "vectors.sqlite-shm"}) {
    if (fs::exists(folder() / name)) fs::rename(folder() / name, aside / name);
  }
  fs::create_directory(folder() / "vectors.sqlite");

  auto opening = Engine::open_at({folder(), std::nullopt});
  ASSERT_FALSE(opening) << "the engine does not open beside such a file";
  const EngineError& expected = opening.error();

  {
    auto w = e.begin_write();
    ASSERT_TRUE(w);
    auto tx = e.begin_read();
    ASSERT_FALSE(tx);
    EXPECT_EQ(tx.error().code, expected.code);
    EXPECT_EQ(tx.error().message, expected.message);
    EXPECT_EQ(tx.error().fix, expected.fix);
    auto lease = e.lend_read();
    ASSERT_FALSE(lease);
    EXPECT_EQ(lease.error().message, expected.message);
  }
  auto now = e.open_reader();
  ASSERT_FALSE(now);
  EXPECT_EQ(now.error().message, expected.message);
  EXPECT_FALSE(reader_open(e));
  // The writer is free, so reads go on there.
  EXPECT_EQ(e.read(stored_k).value_or(""), "v");

  // Once the file is back, the next read that needs the reader opens it.
  fs::remove(folder() / "vectors.sqlite");
  for (const char* name : {"vectors.sqlite", "vectors.sqlite-wal", "vectors.sqlite-shm"}) {
    if (fs::exists(aside / name)) fs::rename(aside / name, folder() / name);
  }
  HeldWrite held(e);
  ASSERT_TRUE(held.ok());
  auto read = e.begin_read();
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_FALSE(read->on_writer());
  EXPECT_EQ(stored_k(read->conn()).value_or(""), "v");
}

TEST_F(EngineReadsTest, AWriteBegunInsideAReadOnTheWriterIsRefusedNotAWaitWithoutEnd) {
  Engine e = open();
  auto tx = e.begin_read();
  ASSERT_TRUE(tx);
  ASSERT_TRUE(tx->on_writer());
  auto w = e.begin_write();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().code, ErrorCode::Internal);
  EXPECT_EQ(w.error().message, "A write was begun inside a read on the same connection.");
  std::vector<Command> batch;
  auto command = command_from_text(R"({"op":"createCollection","id":"c1","name":"Journal"})");
  ASSERT_TRUE(command) << command.error().text();
  batch.push_back(std::move(*command));
  auto applied = apply_commands(e, Actor::user("dev"), std::nullopt, std::move(batch));
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message, "A write was begun inside a read on the same connection.");
  // A read nested in it goes to the reader.
  auto nested = e.read(stored_k);
  ASSERT_TRUE(nested) << nested.error().text();
  EXPECT_TRUE(reader_open(e));
}

}  // namespace
}  // namespace tw::core
