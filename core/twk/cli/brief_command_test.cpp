// `twk brief` run as the built program: the brief as Markdown, or its JSON form under --json,
// and the brief as the instructions of `twk mcp`.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/json/codec.h"
#include "core/json/value.h"
#include "core/testing/temp_dir.h"
#include "core/twk/cli/program_run_test_support.h"

namespace tw::cli {
namespace {

// Starts from an empty temporary directory, so the brief is the one a new data folder gives, and
// no setting of the machine can change its text.
class BriefCommand : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() const {
    return isolated_twk_env(dir_.path(), dir_ / "data", dir_ / "Visible");
  }

  // Gives an empty list when parts is missing or not an array, so a wrong shape shows up as a
  // failed comparison of ids.
  static std::vector<std::string> part_ids(const json::Value& brief) {
    std::vector<std::string> ids;
    const json::Value* parts = brief.find("parts");
    if (parts == nullptr || !parts->is_array()) return ids;
    for (const json::Value& p : parts->as_array()) ids.push_back(p.find("id")->as_string());
    return ids;
  }

  tw::testing::TempDir dir_;
};

TEST_F(BriefCommand, MarkdownAndJsonForms) {
  const ProgramRun text = run_twk_program({"brief"}, env());
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_TRUE(text.out.starts_with("## How Tarnwick works\n\n")) << text.out;
  EXPECT_NE(text.out.find("\n\n## What you may do\n\nYou are an AI working through `twk` or this folder (key `twk`)."),
            std::string::npos)
      << text.out;
  // The last part's own line end, then the one that ends the joined text.
  EXPECT_TRUE(text.out.ends_with("\nMode: Auto: you read and change data as the permissions above allow.\n\n"))
      << text.out;

  // An incognito brief is cut down to exactly these two parts, in this order; the same JSON also
  // carries the joined text.
  const ProgramRun json_run = run_twk_program({"brief", "--incognito", "--json"}, env());
  ASSERT_EQ(json_run.status, 0) << json_run.err;
  auto brief = json::from_text<json::Value>(json_run.out);
  ASSERT_TRUE(brief.has_value()) << json_run.out;
  EXPECT_EQ(part_ids(*brief), (std::vector<std::string>{"how", "permissions"}));
  EXPECT_TRUE(brief->find("text")->as_string().starts_with("## How Tarnwick works\n\n"));
}

TEST_F(BriefCommand, McpInstructionsAreTheBrief) {
  // The protocol used here puts one message on one line, so the line end completes the request.
  const std::string input = R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"Probe"}}})"
                            "\n";
  const ProgramRun mcp = run_twk_program({"mcp"}, env(), input);
  ASSERT_EQ(mcp.status, 0) << mcp.err;
  // Only the first line is parsed, since the answer to initialize is the first thing the server
  // writes.
  auto answer = json::from_text<json::Value>(mcp.out.substr(0, mcp.out.find('\n')));
  ASSERT_TRUE(answer.has_value()) << mcp.out;
  const std::string& instructions = answer->find("result")->find("instructions")->as_string();
  EXPECT_TRUE(instructions.starts_with("## How Tarnwick works\n\n")) << instructions;
  // The name sent in clientInfo has to reach the text: for an MCP client the brief names that
  // client instead of the general twk wording.
  EXPECT_NE(instructions.find("You are the MCP client \"Probe\"."), std::string::npos) << instructions;
}

}  // namespace
}  // namespace tw::cli
