/*
 * Asks a real engine in a temporary folder which model an agent runs on, with rows put in by plain
 * SQL. The tests share one seed: an agents collection with three entries, a second collection that
 * also has a Model property, and a default chat model in the "ai" setting. Each test then reads
 * the answer as JSON text, some after changing rows, to show when an agent's own model, the
 * default or nothing is told.
 */
#include "core/tarnwick-core/privacy/agent_model.h"

#include <gtest/gtest.h>

#include "core/json/write.h"
#include "core/platform/environment.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/write/write_services.h"
#include "core/testing/temp_dir.h"

namespace tw::core {
namespace {

class AgentModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto e = Engine::open_at({dir_ / "data", std::nullopt});
    ASSERT_TRUE(e) << e.error().text();
    engine_.emplace(std::move(*e));
    // The three agents cover the states of a Model value: "own" has one padded with spaces,
    // "blank" has only spaces, and "none" has no value row. The entry "note" has a Model value
    // too, but under a property of another collection.
    exec(
        "INSERT INTO main.collection (id, name, ai, hidden, order_key, hlc, created_at, updated_at) VALUES "
        "('46226283-55d0-8a42-9840-dfdaf30b04de', 'Agents', 'any', 0, 'a0', 'h', 1, 1), "
        "('notes', 'Notes', 'any', 0, 'a1', 'h', 1, 1);"
        "INSERT INTO main.property (id, collection_id, name, kind, order_key, hlc, created_at, updated_at) VALUES "
        "('4e3ea970-aa18-800f-8c70-7160cc05153a', '46226283-55d0-8a42-9840-dfdaf30b04de', 'Model', 'text', 'a0', "
        "'h', 1, 1), ('nmodel', 'notes', 'Model', 'text', 'a0', 'h', 1, 1);"
        "INSERT INTO main.entry (id, collection_id, title, date_start, hlc, created_at, updated_at) VALUES "
        "('own', '46226283-55d0-8a42-9840-dfdaf30b04de', 'Coach', 0, 'h', 1, 1), "
        "('blank', '46226283-55d0-8a42-9840-dfdaf30b04de', 'Helper', 0, 'h', 1, 1), "
        "('none', '46226283-55d0-8a42-9840-dfdaf30b04de', 'Plain', 0, 'h', 1, 1), "
        "('note', 'notes', 'A note', 0, 'h', 1, 1);"
        "INSERT INTO main.value (entry_id, property_id, text, hlc) VALUES "
        "('own', '4e3ea970-aa18-800f-8c70-7160cc05153a', ' acme/coach-2 ', 'h'), "
        "('blank', '4e3ea970-aa18-800f-8c70-7160cc05153a', '  ', 'h'), ('note', 'nmodel', 'acme/x', 'h');"
        "INSERT INTO setting (key, json, hlc, updated_at) VALUES "
        "('ai', '{\"routes\":{\"chat\":{\"model\":\"acme/chat-1\"}}}', 'h', 1);");
  }
  // A failed batch is turned into an engine error inside the write. The assertion ends only this
  // helper, so a test goes on after a failure here, already marked as failed.
  void exec(const std::string& sql) {
    auto r = engine_->write([&](Connection& c) -> Result<void> {
      if (auto done = c.execute_batch(sql); !done) return fail(map_sqlite_error(std::move(done.error())));
      return {};
    });
    ASSERT_TRUE(r) << r.error().text();
  }
  // An empty answer reads as "none". So does a failed read, but that one has already failed the
  // test through the expectation above.
  std::string shown(const Actor& caller, std::string_view id) {
    auto v = host_agent_model(*engine_, caller, id);
    EXPECT_TRUE(v) << v.error().text();
    if (!v || !*v) return "none";
    return json::to_text(**v);
  }

  // Members are built in this order and destroyed in reverse: the folder has to exist before the
  // next member takes its path, and the engine has to be gone before the folder is.
  tw::testing::TempDir dir_;
  // Points XDG_DATA_HOME into the temporary folder, so code that looks there does not find the
  // data of whoever runs the test.
  platform::ScopedEnvVar credentials_{"XDG_DATA_HOME", (dir_ / "xdg").string()};
  std::optional<Engine> engine_;
};

TEST_F(AgentModelTest, OwnModelTrimmedElseTheDefault) {
  const Actor person = Actor::user("dev");
  // The stored " acme/coach-2 " comes out trimmed. A value of spaces counts as no value, so
  // "blank" gets the same default as "none", taken from routes.chat.model of the setting.
  EXPECT_EQ(shown(person, "own"), R"j({"line":"Model: acme/coach-2 (its own)","model":"acme/coach-2","own":true})j");
  EXPECT_EQ(shown(person, "blank"), R"j({"line":"Model: acme/chat-1 (the default)","model":"acme/chat-1","own":false})j");
  EXPECT_EQ(shown(person, "none"), R"j({"line":"Model: acme/chat-1 (the default)","model":"acme/chat-1","own":false})j");
}

TEST_F(AgentModelTest, NoModelOutsideTheAgentsOrPastThePrivacyGate) {
  const Actor person = Actor::user("dev");
  EXPECT_EQ(shown(person, "note"), "none") << "an entry of another collection, even with a Model value";
  EXPECT_EQ(shown(person, "missing"), "none");

  // Closes one entry only. "blank" stays open, which shows that the refusal below is about the
  // entry and not about the caller.
  exec("UPDATE main.entry SET ai = 'none' WHERE id = 'own'");
  const Actor ai = Actor::make(schema::ActorKind::Ai, "client", "dev");
  EXPECT_EQ(shown(ai, "own"), "none") << "an entry closed to AI tells an AI nothing";
  EXPECT_EQ(shown(ai, "blank"), R"j({"line":"Model: acme/chat-1 (the default)","model":"acme/chat-1","own":false})j");

  exec("UPDATE main.entry SET deleted_at = 5 WHERE id = 'blank'");
  EXPECT_EQ(shown(person, "blank"), "none") << "an entry in the Trash";
  // This read takes no caller, so it cannot judge who is asking: the entry hidden from the AI
  // above still gives its model. Code that calls it directly has to apply the privacy gate itself.
  auto direct = engine_->read([&](Connection& c) { return agent_model_of(c, default_write_services(), "own"); });
  ASSERT_TRUE(direct) << direct.error().text();
  EXPECT_EQ(*direct, (AgentModel{"acme/coach-2", true}));
}

TEST_F(AgentModelTest, AgentsCollectionInTheTrashHoldsNoAgents) {
  // Only the collection is marked as deleted. The entry's own deleted_at stays empty, so the
  // lookup has to check the collection as well.
  exec("UPDATE main.collection SET deleted_at = 5 WHERE id = '46226283-55d0-8a42-9840-dfdaf30b04de'");
  EXPECT_EQ(shown(Actor::user("dev"), "own"), "none");
}

}  // namespace
}  // namespace tw::core
