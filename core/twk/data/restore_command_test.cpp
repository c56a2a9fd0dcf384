/*
 * Checks the steps around a restore on hand-made values, without running one. Command-line options
 * become secrets, and the secrets become the options a restore runs with. A finished report then
 * becomes a single note line and the printed result, as JSON or as text. Each test builds its own
 * input, so they share no state and can run in any order.
 */
#include "core/twk/data/restore_command.h"

#include <gtest/gtest.h>

#include "core/testing/file_bytes.h"
#include "core/testing/temp_dir.h"
#include "core/twk/output/result_output.h"

namespace tw::cli {
namespace {

// The order of precedence matters: an unlock error comes first, even where the note would also
// apply. The note needs both can_unlock and no secret given. Otherwise there is no line at all.
TEST(RestoreNoteLine, IsTheUnlockErrorQuotedElseTheLockedNoteWhenNoSecretWasGiven) {
  struct Case {
    const char* name;
    std::optional<std::string> unlock_error;
    bool can_unlock;
    bool secret_given;
    std::optional<std::string> line;
  };
  const std::string note(kLockedLeftOutNote);
  const std::vector<Case> cases = {
      {"unlock error, quoted with its quotes and backslashes escaped", R"(the "words" \ wrong)", true, true,
       R"("the \"words\" \\ wrong")"},
      {"unlock error wins over the note", "no way in", true, false, R"("no way in")"},
      {"locked left out, nothing given", std::nullopt, true, false, note},
      {"locked left out, a secret given", std::nullopt, true, true, std::nullopt},
      {"nothing locked", std::nullopt, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    folder::RestoreReport report;
    report.unlock_error = c.unlock_error;
    report.can_unlock = c.can_unlock;
    EXPECT_EQ(restore_note_line(report, c.secret_given), c.line) << c.name;
  }
  // The cases above compare the constant with itself, so only this literal catches a change of its
  // wording.
  EXPECT_EQ(note,
            "Locked collections were left out. Run again with --unlock to open them with your recovery words or "
            "encryption password.");
}

TEST(RestoreSecrets, AWordsFileGivesItsWordsOnOneLineAndEveryFailureIsARefusal) {
  tw::testing::TempDir dir;
  const std::filesystem::path words = dir / "words.txt";
  // Leading newline, doubled spaces, a tab and a CRLF all count as one gap between words, so
  // twelve words come out joined by single spaces.
  tw::testing::write_file(words, "\n  legal winner\tthank year\r\n wave sausage worth useful legal winner thank yellow \n");
  auto read = restore_secrets_from_options(false, words, false);
  // Two layers are checked: the outer result says whether reading worked, the inner optional
  // whether a secret was given at all.
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->words, "legal winner thank year wave sausage worth useful legal winner thank yellow");
  EXPECT_FALSE((*read)->password);
  // --unlock beside a file reads the file and asks nothing.
  auto with_unlock = restore_secrets_from_options(true, words, false);
  ASSERT_TRUE(with_unlock && with_unlock->has_value());
  EXPECT_EQ((*with_unlock)->words, (*read)->words);

  struct Case {
    const char* name;
    std::optional<std::filesystem::path> words_file;
    bool password_stdin;
    std::string message;
    std::string fix;
  };
  const std::filesystem::path missing = dir / "missing.txt";
  // The first two cases name a conflict between options, so they get the same message whether the
  // words come from a file or from "-". The folder case differs from the missing file because
  // Linux can open a folder for reading and fail only at the read.
  for (const Case& c : {
           Case{"both ways", words, true, "Give the words or the password, not both.",
                "Use --words-file or --password-stdin."},
           Case{"both ways, the file read from stdin", std::filesystem::path("-"), true,
                "Give the words or the password, not both.", "Use --words-file or --password-stdin."},
           Case{"a file that is not there", missing, false,
                "twk could not read " + missing.string() + ": No such file or directory.", "Check the path."},
           Case{"a folder", dir.path(), false, "twk could not read " + dir.path().string() + ": Is a directory.",
                "Check the path."},
       }) {
    auto secrets = restore_secrets_from_options(false, c.words_file, c.password_stdin);
    ASSERT_FALSE(secrets) << c.name;
    EXPECT_EQ(secrets.error().code, ErrorCode::Refused) << c.name;
    EXPECT_EQ(secrets.error().message, c.message) << c.name;
    EXPECT_EQ(secrets.error().fix, c.fix) << c.name;
  }
  // Giving nothing is a success with an empty optional, so a caller can tell it from a failed
  // read.
  auto none = restore_secrets_from_options(false, std::nullopt, false);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST(RestoreOptionsFor, CarriesTheSecretsAndTheDryRun) {
  const folder::RestoreOptions plain = restore_options_for(true, std::nullopt);
  EXPECT_TRUE(plain.dry_run);
  EXPECT_FALSE(plain.words || plain.password);
  const folder::RestoreOptions given = restore_options_for(false, RestoreSecrets{"a b c", std::nullopt});
  EXPECT_FALSE(given.dry_run);
  EXPECT_EQ(given.words, "a b c");
  // Words alone are a way in; the password is unset here.
  EXPECT_TRUE(folder::restore_has_way_in(given));
}

TEST(RestoreReportResult, PrintsTheReportsMembersInByteOrder) {
  folder::RestoreReport report;
  report.folder = "/home/me/Tarnwick copy";
  report.source = folder::RestoreSource::Files;
  report.files_read = 3;
  report.attachments_missing = {"Attachments/2026-10/a.png"};
  report.notes = {"The folder's database could not be read (bad), so this restore reads its files."};
  report.group = "g-1";
  const auto printed = restore_report_result(report);
  ASSERT_TRUE(printed) << printed.error().text();
  const std::string json = result_text(*printed, true);
  // Each search starts where the previous key was found, so a member printed too early is not
  // found and the test fails. For example, filesRead must precede filesSkipped, since R sorts
  // before S.
  size_t at = 0;
  for (const char* key : {"\"attachmentsFound\": 0", "\"attachmentsMissing\"", "\"canUnlock\": false",
                          "\"collections\"", "\"desktopOnly\"", "\"dryRun\": false", "\"filesRead\": 3",
                          "\"filesSkipped\"", "\"folder\": \"/home/me/Tarnwick copy\"", "\"group\": \"g-1\"",
                          "\"lockedKey\": false", "\"notes\"", "\"other\"", "\"sealed\"", "\"source\": \"files\""}) {
    const size_t found = json.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " after " << at << " in\n" << json;
    at = found;
  }
  // An unset unlock error leaves its member out instead of printing null.
  EXPECT_EQ(json.find("unlockError"), std::string::npos) << json;
  EXPECT_TRUE(json.ends_with("}\n")) << json;

  // As text the same members are read as lines.
  const std::string text = result_text(*printed, false);
  // Searched from the start each time, so order is not checked here. The newline pins the end of
  // the value: "filesRead: 3" would otherwise also match 30.
  for (const char* line : {"folder: /home/me/Tarnwick copy\n", "source: files\n", "filesRead: 3\n",
                           "attachmentsMissing: Attachments/2026-10/a.png\n", "group: g-1\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  }
}

}  // namespace
}  // namespace tw::cli
