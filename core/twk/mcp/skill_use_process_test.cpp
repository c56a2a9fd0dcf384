// A skill's use count through the built program: every command-line run is a process of its own
// and counts a read of a skill again, while one MCP server counts it once for its client, and a
// read-only server not at all.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/testing/temp_dir.h"
#include "core/tools/skills/skill_records_test_support.h"
#include "core/twk/cli/program_run_test_support.h"

namespace tw::cli {
namespace {

namespace skills = tw::tools::test_support;

constexpr std::string_view kSkillUseSkill = "01890000-0000-7000-8000-000000000d01";

class SkillUseProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> texts = skills::skills_collection_command_texts();
    for (std::string& t : skills::skill_command_texts({.id = std::string(kSkillUseSkill), .title = "Weekly review"})) {
      texts.push_back(std::move(t));
    }
    auto engine = core::Engine::open_at({data(), std::nullopt});
    ASSERT_TRUE(engine) << engine.error().text();
    std::vector<core::Command> commands;
    for (const std::string& t : texts) {
      auto c = core::command_from_text(t);
      ASSERT_TRUE(c) << t << ": " << c.error().text();
      commands.push_back(std::move(*c));
    }
    auto made = core::apply_commands(*engine, core::Actor::user(engine->device_id()), std::nullopt, std::move(commands));
    ASSERT_TRUE(made) << made.error().text();
    engine->close();
  }

  std::filesystem::path data() const { return dir_ / "data"; }
  std::map<std::string, std::string> env() const { return isolated_twk_env(dir_.path(), data(), dir_ / "Tarnwick"); }

  // The skill's "Uses" as stored now; 0 when it holds no number.
  double uses() const {
    auto engine = core::Engine::open_at({data(), std::nullopt});
    EXPECT_TRUE(engine) << engine.error().text();
    if (!engine) return -1;
    auto read = core::host_query(*engine, core::Actor::user(engine->device_id()),
                                 core::Query{core::EntryQuery{std::string(kSkillUseSkill), core::ReadDetail::Detailed}});
    EXPECT_TRUE(read) << read.error().text();
    double count = 0;
    if (read) {
      for (const core::FieldValue& f : std::get<core::EntryAnswer>(*read).entry.fields) {
        if (f.property_id == skills::skill_property_id("Uses") && f.value.is_number()) count = f.value.as_number();
      }
    }
    engine->close();
    return count;
  }

  // The JSON-RPC lines of a client that reads the skill `reads` times.
  static std::string mcp_reads(int reads) {
    std::string input = R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"Claude"}}})" "\n";
    for (int i = 0; i < reads; ++i) {
      input += fmt::format(R"({{"id":{},"method":"tools/call","params":{{"name":"read","arguments":{{"entry":"{}"}}}}}})",
                           i + 2, kSkillUseSkill);
      input += "\n";
    }
    return input;
  }

  tw::testing::TempDir dir_;
};

TEST_F(SkillUseProcess, EachRunCountsWhileOneServerCountsOnce) {
  for (int run = 1; run <= 2; ++run) {
    const ProgramRun read = run_twk_program({"--json", "read", std::string(kSkillUseSkill)}, env());
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(uses(), run);
  }

  const ProgramRun server = run_twk_program({"mcp"}, env(), mcp_reads(2));
  ASSERT_EQ(server.status, 0) << server.err;
  EXPECT_EQ(std::count(server.out.begin(), server.out.end(), '\n'), 3) << server.out;
  EXPECT_EQ(server.out.find("\"isError\":true"), std::string::npos) << server.out;
  EXPECT_EQ(uses(), 3);

  // A read-only server promises no changes: it reads, and counts nothing.
  const ProgramRun read_only = run_twk_program({"mcp", "--read-only"}, env(), mcp_reads(2));
  ASSERT_EQ(read_only.status, 0) << read_only.err;
  EXPECT_EQ(read_only.out.find("\"isError\":true"), std::string::npos) << read_only.out;
  EXPECT_EQ(uses(), 3);
}

}  // namespace
}  // namespace tw::cli
