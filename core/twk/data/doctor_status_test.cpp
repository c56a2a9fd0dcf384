#include "core/twk/data/doctor_status.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace tw::cli {
namespace {

TEST(DoctorStatus, ShellWordsSurviveTheShell) {
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/twk", "\"/usr/bin/twk\""},
      {"/home/ada/My Data", "\"/home/ada/My Data\""},
      {"/home/ada's", "\"/home/ada's\""},
      {"/tmp/$HOME", "'/tmp/$HOME'"},
      {"/tmp/a\"b", "'/tmp/a\"b'"},
      {"/tmp/`x`", "'/tmp/`x`'"},
      {"/tmp/back\\slash", "'/tmp/back\\slash'"},
      {"/tmp/it's $x", "'/tmp/it'\\''s $x'"},
      {"", "\"\""},
  };
  for (const auto& [text, word] : cases) {
    EXPECT_EQ(shell_word(text), word) << text;
    // The shell itself gives the text back unchanged.
    std::FILE* shell = ::popen(("printf '%s' " + shell_word(text)).c_str(), "r");
    ASSERT_NE(shell, nullptr);
    std::string back;
    char buf[256];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, shell)) > 0;) back.append(buf, n);
    EXPECT_EQ(::pclose(shell), 0);
    EXPECT_EQ(back, text);
  }
}

// A client starts the server in a folder of its own and with its own environment: the line must
// carry the data folder this run used, as an absolute path.
TEST(DoctorStatus, ClaudeCodeLineCarriesTheDataFolder) {
  EXPECT_EQ(claude_code_command(std::nullopt), "claude mcp add --scope user tarnwick-v2 -- \"twk\" mcp");
  EXPECT_EQ(claude_code_command(std::filesystem::path("/opt/t w/twk")),
            "claude mcp add --scope user tarnwick-v2 -- \"/opt/t w/twk\" mcp");
  EXPECT_EQ(claude_code_command(std::filesystem::path("/opt/twk"), std::filesystem::path("/data/it's")),
            "claude mcp add --scope user tarnwick-v2 --env \"TW_DATA_DIR=/data/it's\" -- \"/opt/twk\" mcp");
  EXPECT_EQ(claude_code_command(std::filesystem::path("/opt/twk"), std::filesystem::path("/data/$x")),
            "claude mcp add --scope user tarnwick-v2 --env 'TW_DATA_DIR=/data/$x' -- \"/opt/twk\" mcp");
  EXPECT_EQ(claude_code_command(std::nullopt, std::filesystem::path("rel/data")),
            "claude mcp add --scope user tarnwick-v2 --env \"TW_DATA_DIR=" +
                (std::filesystem::current_path() / "rel/data").string() + "\" -- \"twk\" mcp");
}

}  // namespace
}  // namespace tw::cli
