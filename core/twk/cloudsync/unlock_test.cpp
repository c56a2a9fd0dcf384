// The secret `twk unlock` and `twk restore --unlock` read from their options, and the unlock's
// answer. What the program reads from standard input and the terminal is tested through the
// program.
#include "core/twk/cloudsync/unlock.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/json/write.h"
#include "core/testing/temp_dir.h"

namespace tw::cli {
namespace {

// Binary mode keeps "\r\n" as written, so the reader meets the same bytes on each platform.
void write_words_fixture(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

TEST(RecoverySecretRead, AWordsFileGivesTheWordsWithSingleBlanks) {
  tw::testing::TempDir dir;
  const std::string one_line = "alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima";
  struct Case {
    const char* what;
    std::string text;
  };
  // Both texts must reduce to the same line. In the second, "delta\r\necho" and "hotel\n\n india"
  // each hold a run of several white space characters that has to become one blank.
  const std::vector<Case> cases = {
      {"one line", one_line + "\n"},
      {"three lines with extra blanks", "  alpha  bravo\tcharlie delta\r\necho foxtrot   golf hotel\n\n india juliet "
                                        "kilo lima  \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_words_fixture(dir / "w.txt", c.text);
    // Asking is on, but the file is taken first, so no terminal is needed.
    auto secret = read_recovery_secret(dir / "w.txt", false, true);
    ASSERT_TRUE(secret) << secret.error().text();
    ASSERT_TRUE(secret->has_value());
    EXPECT_EQ((*secret)->words, one_line);
    // Only one member may be set; a password next to the words would break the rule of
    // RecoverySecret.
    EXPECT_FALSE((*secret)->password);
  }
}

TEST(RecoverySecretRead, RefusalsCarryTheirMessageAndFix) {
  tw::testing::TempDir dir;
  struct Case {
    const char* what;
    std::optional<std::filesystem::path> file;
    bool password_stdin;
    std::string message;
    std::string fix;
  };
  const std::filesystem::path missing = dir / "missing.txt";
  // The first case names a w.txt that is never written. Getting the refusal for both options
  // instead of a read error shows that the options are checked before the file is opened.
  const std::vector<Case> cases = {
      {"both options", dir / "w.txt", true, "Give the words or the password, not both.",
       "Use --words-file or --password-stdin."},
      {"a file that is not there", missing,
       false, "twk could not read " + missing.string() + ": No such file or directory.", "Check the path."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto secret = read_recovery_secret(c.file, c.password_stdin, true);
    ASSERT_FALSE(secret);
    // Code, message and fix are compared separately, as the person sees the last two as distinct
    // texts.
    EXPECT_EQ(secret.error().code, ErrorCode::Refused);
    EXPECT_EQ(secret.error().message, c.message);
    EXPECT_EQ(secret.error().fix, c.fix);
  }
}

// With asking off the reader must return at once, with a success that holds nothing, instead of
// turning to the terminal.
TEST(RecoverySecretRead, NeitherOptionWithoutAskingGivesNoSecret) {
  auto secret = read_recovery_secret(std::nullopt, false, false);
  ASSERT_TRUE(secret);
  EXPECT_FALSE(secret->has_value());
}

// The whole text is compared, so the member order line, ok, waitingLines is fixed too, and the
// waiting count is reported even when the keys stayed shut.
TEST(UnlockAnswer, SaysWhetherTheKeysOpenedAndHowManyLinesWait) {
  EXPECT_EQ(json::to_text(unlock_result(true, 0)),
            R"({"line":"Unlocked. Your end-to-end items open on this computer now.","ok":true,"waitingLines":0})");
  EXPECT_EQ(json::to_text(unlock_result(false, 3)), R"({"line":"The keys did not open.","ok":false,"waitingLines":3})");
}

}  // namespace
}  // namespace tw::cli
