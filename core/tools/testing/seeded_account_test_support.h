// A small account for the tests of the tools: a real engine in a temporary folder, seeded through
// the engine's own write path with a few collections, properties, tag options, entries and a
// global collection, so that name lookups, values and listings have something true to find.
//
// Ids are fixed UUID texts (so app links and id forms can be tested); names are chosen so that
// lookups meet their edge cases: "Notes" and "notes" are two collections; "Runs" holds one
// property of each common kind; "Books" has a relation to "Runs".
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/platform/environment.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/testing/temp_dir.h"
#include "core/tools/lib/call_tool.h"

namespace tw::tools::test_support {

inline constexpr std::string_view kDevice = "dev-tools";

// Collections.
inline constexpr std::string_view kRuns = "01890000-0000-7000-8000-000000000001";
inline constexpr std::string_view kBooks = "01890000-0000-7000-8000-000000000002";
inline constexpr std::string_view kNotes = "01890000-0000-7000-8000-000000000003";
inline constexpr std::string_view kNotesLower = "01890000-0000-7000-8000-000000000004";
inline constexpr std::string_view kEverything = "01890000-0000-7000-8000-000000000005";  // global collection
// Properties of Runs.
inline constexpr std::string_view kDistance = "01890000-0000-7000-8000-000000000101";  // number, unit km
inline constexpr std::string_view kDay = "01890000-0000-7000-8000-000000000102";       // date "Date"
inline constexpr std::string_view kDone = "01890000-0000-7000-8000-000000000103";      // checkbox
inline constexpr std::string_view kLabels = "01890000-0000-7000-8000-000000000104";    // tags "Tags"
inline constexpr std::string_view kComment = "01890000-0000-7000-8000-000000000105";   // text "Comment"
// Properties of Books.
inline constexpr std::string_view kAuthor = "01890000-0000-7000-8000-000000000201";  // text
inline constexpr std::string_view kRunLink = "01890000-0000-7000-8000-000000000202";  // relation to Runs "Runs"
// Tag options.
inline constexpr std::string_view kEasy = "01890000-0000-7000-8000-000000000301";
inline constexpr std::string_view kHard = "01890000-0000-7000-8000-000000000302";
// Entries.
inline constexpr std::string_view kMorningRun = "01890000-0000-7000-8000-000000000401";  // in Runs
inline constexpr std::string_view kEveningRun = "01890000-0000-7000-8000-000000000402";  // in Runs
inline constexpr std::string_view kDune = "01890000-0000-7000-8000-000000000403";        // in Books
inline constexpr std::string_view kIdea = "01890000-0000-7000-8000-000000000404";        // in Notes

// The callers the tests use.
inline core::Actor user_actor() { return core::Actor::user(std::string(kDevice)); }
inline core::Actor twk_actor() { return core::Actor::make(schema::ActorKind::Twk, "twk", std::string(kDevice)); }
inline core::Actor mcp_actor(std::string program = "claude") {
  return core::Actor::make(schema::ActorKind::Mcp, std::move(program), std::string(kDevice));
}
inline core::Actor ai_actor() { return core::Actor::make(schema::ActorKind::Ai, "agent", std::string(kDevice)); }

// The commands that seed the account, as the command language's JSON texts.
inline std::vector<std::string> seed_command_texts() {
  std::vector<std::string> c = {
      fmt::format(R"({{"op":"createTag","id":"{}","name":"Easy"}})", kEasy),
      fmt::format(R"({{"op":"createTag","id":"{}","name":"Hard"}})", kHard),
      fmt::format(R"({{"op":"createCollection","id":"{}","name":"Runs"}})", kRuns),
      fmt::format(R"({{"op":"createCollection","id":"{}","name":"Books"}})", kBooks),
      fmt::format(R"({{"op":"createCollection","id":"{}","name":"Notes"}})", kNotes),
      fmt::format(R"({{"op":"createCollection","id":"{}","name":"notes"}})", kNotesLower),
      fmt::format(R"({{"op":"createGlobalCollection","id":"{}","name":"Everything"}})", kEverything),
      fmt::format(
          R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Distance","kind":"number","config":{{"version":1,"unit":"km"}}}})",
          kDistance, kRuns),
      fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Date","kind":"date"}})", kDay, kRuns),
      fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Done","kind":"checkbox"}})", kDone,
                  kRuns),
      fmt::format(
          R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Tags","kind":"tags","tagOptions":["{}","{}"]}})",
          kLabels, kRuns, kEasy, kHard),
      fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Comment","kind":"text"}})", kComment,
                  kRuns),
      fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Author","kind":"text"}})", kAuthor,
                  kBooks),
      fmt::format(
          R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Runs","kind":"relation","config":{{"version":1,"targets":["{}"]}}}})",
          kRunLink, kBooks, kRuns),
      fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Morning run"}})", kMorningRun, kRuns),
      fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Evening run"}})", kEveningRun, kRuns),
      fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Dune"}})", kDune, kBooks),
      fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Idea"}})", kIdea, kNotes),
      fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"num":5.2}}}})", kMorningRun,
                  kDistance),
      fmt::format(R"({{"op":"addMember","entryId":"{}","propertyId":"{}","kind":"tag","memberId":"{}"}})", kMorningRun,
                  kLabels, kEasy),
      fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"text":"Frank Herbert"}}}})", kDune,
                  kAuthor),
      fmt::format(R"({{"op":"addMember","entryId":"{}","propertyId":"{}","kind":"relation","memberId":"{}"}})", kDune,
                  kRunLink, kMorningRun),
  };
  return c;
}

// Parses command texts; fails the test on a text that does not read.
inline std::vector<core::Command> commands_of(std::initializer_list<std::string_view> texts) {
  std::vector<core::Command> out;
  for (std::string_view t : texts) {
    auto c = core::command_from_text(t);
    EXPECT_TRUE(c.has_value()) << t << ": " << (c ? "" : c.error().text());
    if (c) out.push_back(std::move(*c));
  }
  return out;
}

// The compact JSON of an answer, or "{code}: {message} | {fix}" for an error: one text a test
// compares whole.
inline std::string answer_text(const ToolAnswer& answer) {
  if (answer) return json::to_text(*answer);
  return fmt::format("{}: {} | {}", error_code_text(answer.error().code), answer.error().message, answer.error().fix);
}

inline json::Value json_of(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

// A fixture with the seeded account. `seeded()` may be called again after a test's own writes.
class SeededAccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto e = core::Engine::open_at({dir_ / "data", std::string(kDevice)});
    ASSERT_TRUE(e) << e.error().text();
    engine_.emplace(std::move(*e));
    std::vector<core::Command> seed;
    for (const std::string& t : seed_command_texts()) {
      auto c = core::command_from_text(t);
      ASSERT_TRUE(c) << t << ": " << c.error().text();
      seed.push_back(std::move(*c));
    }
    auto r = core::apply_commands(*engine_, user_actor(), std::nullopt, std::move(seed));
    ASSERT_TRUE(r) << r.error().text();
  }

  core::Engine& engine() { return *engine_; }

  // Applies command texts as the person (or `as`), one change group.
  Result<core::ApplyOutcome> apply(std::initializer_list<std::string_view> texts, const core::Actor& as = user_actor()) {
    return core::apply_commands(*engine_, as, std::nullopt, commands_of(texts));
  }

  // Calls a tool the way `twk tool` does (through the approval wait), arguments as JSON text.
  ToolAnswer call(std::string_view tool, std::string_view arguments = "{}", const core::Actor& as = twk_actor()) {
    return call_tool_with_approval(tool, *engine_, as, json_of(arguments));
  }
  std::string call_text(std::string_view tool, std::string_view arguments = "{}", const core::Actor& as = twk_actor()) {
    return answer_text(call(tool, arguments, as));
  }

  tw::testing::TempDir dir_;
  platform::ScopedEnvVar xdg_{"XDG_DATA_HOME", (dir_ / "xdg").string()};
  // A test never waits for a person unless it asks to.
  platform::ScopedEnvVar wait_{"TW_APPROVAL_WAIT_SECS", "0"};
  std::optional<core::Engine> engine_;
};

}  // namespace tw::tools::test_support
