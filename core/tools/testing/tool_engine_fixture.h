// A real engine on a fresh data folder for the tests of the tools, with the person writing the
// setup through command batches and a twk caller for the tool side. The poll thread is stopped
// so nothing else touches the writer connection during a test.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/testing/temp_dir.h"
#include "core/tools/lib/tool_context.h"

namespace tw::tools::testing {

inline constexpr std::string_view kDevice = "dev-1";

class ToolEngineTest : public ::testing::Test {
 public:
  void SetUp() override {
    auto e = core::Engine::open_at({dir_.path() / "data", std::string(kDevice)});
    ASSERT_TRUE(e) << e.error().text();
    engine_.emplace(std::move(*e));
    engine_->close();
  }

  core::Engine& engine() { return *engine_; }

  // The person's batch; it must succeed.
  core::ApplyOutcome seed(std::initializer_list<std::string_view> texts) {
    std::vector<core::Command> commands;
    for (auto t : texts) {
      auto c = core::command_from_text(t);
      EXPECT_TRUE(c) << t << ": " << c.error().text();
      if (c) commands.push_back(std::move(*c));
    }
    auto r = core::apply_commands(*engine_, person_, std::nullopt, std::move(commands));
    EXPECT_TRUE(r) << r.error().text();
    return r ? std::move(*r) : core::ApplyOutcome{};
  }

  // A fresh context of a twk call of `tool`.
  ToolContext context(std::string_view tool = "read") { return make_tool_context(*engine_, caller_, tool); }

  ::tw::testing::TempDir dir_;
  std::optional<core::Engine> engine_;
  core::Actor person_ = core::Actor::user(std::string(kDevice));
  core::Actor caller_ = core::Actor::make(schema::ActorKind::Twk, "twk", std::string(kDevice));
};

}  // namespace tw::tools::testing
