#include "core/tarnwick-core/tool_host.h"

#include <gtest/gtest.h>

#include "core/platform/environment.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/engine_shared.h"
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
  testing::TempDir dir_;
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

}  // namespace
}  // namespace tw::core
