#include "core/tarnwick-core/tool_host.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/platform/environment.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/read/storage_facts.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/storage/main_database.h"
#include "core/testing/temp_dir.h"

namespace tw::core {
namespace {

class ToolHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto e = Engine::open_at({dir_ / "data", std::nullopt});
    ASSERT_TRUE(e) << e.error().text();
    engine_.emplace(std::move(*e));
  }
  tw::testing::TempDir dir_;
  platform::ScopedEnvVar credentials_{"XDG_DATA_HOME", (dir_ / "xdg").string()};
  std::optional<Engine> engine_;
};

TEST_F(ToolHostTest, ReadRunsInsideADeferredTransaction) {
  ASSERT_TRUE(engine_->write([](Connection& c) { return meta_set(c, "k", "v"); }));
  bool inside = false;
  auto v = host_read<std::optional<std::string>>(*engine_, Actor::user("dev"), {},
                                                 [&](Connection& c, const Actor& caller) {
                                                   inside = c.in_transaction() && caller.kind == schema::ActorKind::User;
                                                   return meta_get(c, "k");
                                                 });
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->value_or(""), "v");
  EXPECT_TRUE(inside);
  std::lock_guard lock(engine_->shared()->reader.mu);
  EXPECT_FALSE(engine_->shared()->reader.conn.in_transaction()) << "committed";
}

TEST_F(ToolHostTest, RefusedCallerCheckReadsNothing) {
  Actor paired = Actor::make(schema::ActorKind::Mcp, "client", "dev");
  paired.token = "secret";
  bool ran = false;
  auto r = run_host_read(*engine_, paired, {true}, [&](Connection&, const Actor&) -> Result<void> {
    ran = true;
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_FALSE(ran);
}

TEST_F(ToolHostTest, InnerErrorIsTheAnswerAndTheLockIsReleased) {
  auto r = host_read<int>(*engine_, Actor::user("dev"), {}, [](Connection&, const Actor&) -> Result<int> {
    return fail(EngineError::not_found("entry", "E"));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "No entry with id E.");
  EXPECT_TRUE(host_read<int>(*engine_, Actor::user("dev"), {}, [](Connection&, const Actor&) -> Result<int> { return 1; }));
}

TEST_F(ToolHostTest, ListenerIdsFollowEachOther) {
  const uint64_t a = host_subscribe(*engine_, [](const LogChange&) {});
  const uint64_t b = host_subscribe(*engine_, [](const LogChange&) {});
  EXPECT_EQ(b, a + 1);
  host_unsubscribe(*engine_, a);
  host_unsubscribe(*engine_, 999);
  const uint64_t c = host_subscribe(*engine_, [](const LogChange&) {});
  EXPECT_EQ(c, b + 1) << "ids are never reused";
}

TEST_F(ToolHostTest, StorageQueryLooksForFilesInTheAppDataFolder) {
  ASSERT_TRUE(engine_->write([](Connection& c) {
    return execute_cached(c,
                          "INSERT INTO main.attachment (id, path, name, mime, size, sha256, hlc, created_at, updated_at) "
                          "VALUES ('a1', '2024-05/a.png', 'a.png', 'image/png', 3, 'AB', 'h', 1, 1), "
                          "('a2', '2024-05/b.png', 'b.png', 'image/png', 5, 'cd', 'h', 1, 1)");
  }));
  const std::filesystem::path folder = engine_->app_data() / "Attachments" / "2024-05";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "a.png") << "png";

  auto answer = host_query(*engine_, Actor::user("dev"), StorageQuery{});
  ASSERT_TRUE(answer) << answer.error().text();
  const StorageFacts& facts = std::get<StorageAnswer>(*answer).facts;
  EXPECT_EQ(facts.files, (FileTally{2, 8}));
  EXPECT_EQ(facts.files_here, (FileTally{1, 3}));
  EXPECT_EQ(facts.files_not_here, (FileTally{1, 5}));
  EXPECT_TRUE(facts.database_path);
  EXPECT_GT(facts.text_bytes, 0);

  answer = host_query(*engine_, Actor::user("dev"), StorageQuery{.kept = std::vector<std::string>{"cd"}});
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(std::get<StorageAnswer>(*answer).facts.files_here, (FileTally{1, 5})) << "the kept list, not the disk";
  std::lock_guard lock(engine_->shared()->reader.mu);
  EXPECT_FALSE(engine_->shared()->reader.conn.in_transaction()) << "committed";
}

TEST_F(ToolHostTest, StorageQueryWithSyncTablesFailsUntilSyncTellsWhereFilesLive) {
  ASSERT_TRUE(engine_->write([](Connection& c) {
    return execute_cached(c, "CREATE TABLE main.sync_state (key TEXT PRIMARY KEY, value TEXT)");
  }));
  auto answer = host_query(*engine_, Actor::user("dev"), StorageQuery{});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, kNoDeviceOnlyRoute);
}

}  // namespace
}  // namespace tw::core
