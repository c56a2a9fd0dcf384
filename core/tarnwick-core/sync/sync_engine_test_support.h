// A real engine on a sandboxed data folder for the sync engine's tests, opened with or without
// its locked key (locked.sqlite attached or not), with small helpers on its connections.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/locked/locked_test_support.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace tw::core::sync_test {

class SyncEngineTest : public ::testing::Test {
 protected:
  void TearDown() override { engine_.reset(); }

  // Opens (again) the same folder; without the key, locked.sqlite stays detached.
  void open(bool with_locked_key = true) {
    engine_.reset();
    box_.set("TW_LOCKED_OFF", with_locked_key ? std::nullopt : std::optional<std::string>("1"));
    auto e = Engine::open_at({box_.chosen_folder(), std::string("dev-a")});
    ASSERT_TRUE(e) << e.error().text();
    engine_.emplace(std::move(*e));
  }
  Engine& engine() { return *engine_; }
  // Closes the engine and removes its data folder (and key file), for a case that starts anew.
  void fresh_folder() {
    engine_.reset();
    std::filesystem::remove_all(box_.chosen_folder().parent_path());
  }

  // Runs `sql` in one write transaction.
  void exec(std::string_view sql) {
    auto r = engine_->write([&](Connection& c) -> Result<void> {
      if (auto x = c.execute_batch(sql); !x) return fail(EngineError::make(ErrorCode::Storage, x.error().text, ""));
      return {};
    });
    ASSERT_TRUE(r) << sql << ": " << r.error().text();
  }
  int64_t count(std::string_view sql) {
    auto r = engine_->read([&](Connection& c) -> Result<int64_t> {
      auto st = prepare_sql(c, sql);
      if (!st) return fail(EngineError::make(ErrorCode::Storage, st.error().text, ""));
      auto v = query_row(*st, {}, column<int64_t>(0));
      if (!v) return fail(EngineError::make(ErrorCode::Storage, v.error().text, ""));
      return *v;
    });
    EXPECT_TRUE(r) << sql << ": " << r.error().text();
    return r.value_or(-1);
  }
  // Every schema object of main (and locked when attached) with its SQL, to see that nothing
  // changed.
  std::string schema_text() {
    auto r = engine_->read([&](Connection& c) -> Result<std::string> {
      std::string out;
      for (std::string_view file : {"main", "locked"}) {
        if (!c.has_schema(file)) continue;
        auto st = prepare_sql(c, fmt::format("SELECT name || ':' || COALESCE(sql, '') FROM {}.sqlite_master "
                                             "ORDER BY name",
                                             file));
        if (!st) return fail(EngineError::make(ErrorCode::Storage, st.error().text, ""));
        auto rows = query_rows(*st, {}, column<std::string>(0));
        if (!rows) return fail(EngineError::make(ErrorCode::Storage, rows.error().text, ""));
        for (auto& row : *rows) out += std::string(file) + "." + row + "\n";
      }
      return out;
    });
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or("");
  }
  // The commands written as JSON texts, applied by the person as one batch.
  void apply_texts(std::initializer_list<const char*> texts) {
    std::vector<Command> commands;
    for (const char* text : texts) {
      auto command = command_from_text(text);
      ASSERT_TRUE(command) << text << ": " << command.error().text();
      commands.push_back(std::move(*command));
    }
    auto r = apply_commands(engine(), Actor::user("dev-a"), std::nullopt, std::move(commands));
    ASSERT_TRUE(r) << r.error().text();
  }
  // `n` tags made by the person through the one write path, with the log origin `origin`.
  void person_writes(int n, std::optional<std::string> origin = std::nullopt) {
    std::vector<Command> commands;
    for (int i = 0; i < n; ++i) {
      commands.emplace_back(CreateTag{.id = fmt::format("t{}-{}", origin.value_or("own"), next_tag_++),
                                      .name = fmt::format("Tag {}", next_tag_),
                                      .color = std::nullopt,
                                      .created_at = std::nullopt,
                                      .deleted_at = std::nullopt});
    }
    auto r = apply_commands(*engine_, Actor::user("dev-a"), std::move(origin), std::move(commands));
    ASSERT_TRUE(r) << r.error().text();
  }

  locked_test::LockedSandbox box_;
  std::optional<Engine> engine_;
  int next_tag_ = 0;
};

}  // namespace tw::core::sync_test
