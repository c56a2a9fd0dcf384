// Commands written as the person straight through the engine of a data folder, as the app would
// write them, for the tests that then run the built twk program on that folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace tw::cli {

// Applies the command texts as one batch of the person's, then closes the engine so the program
// under test finds the folder free.
inline void apply_as_person_at(const std::filesystem::path& data, std::initializer_list<std::string_view> texts) {
  auto engine = core::Engine::open_at({data, std::nullopt});
  ASSERT_TRUE(engine) << engine.error().text();
  std::vector<core::Command> commands;
  for (std::string_view text : texts) {
    auto command = core::command_from_text(text);
    ASSERT_TRUE(command) << text << ": " << command.error().text();
    commands.push_back(std::move(*command));
  }
  auto made = core::apply_commands(*engine, core::Actor::user(engine->device_id()), std::nullopt, std::move(commands));
  ASSERT_TRUE(made) << made.error().text();
  engine->close();
}

}  // namespace tw::cli
