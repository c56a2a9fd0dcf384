#include "core/twk/data/restore_command.h"

#include <gtest/gtest.h>

#include "core/twk/output/result_output.h"

namespace tw::cli {
namespace {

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
  EXPECT_EQ(note,
            "Locked collections were left out. Run again with --unlock to open them with your recovery words or "
            "encryption password.");
}

TEST(RestoreSecrets, AnyWayToUnlockIsRefusedUntilThisBuildCanOpenARestoredFolder) {
  struct Case {
    bool unlock;
    std::optional<std::filesystem::path> words_file;
    bool password_stdin;
    const char* flag;
  };
  for (const Case& c : {Case{true, std::nullopt, false, "--unlock"}, Case{false, "-", false, "--words-file"},
                        Case{false, "/w.txt", false, "--words-file"}, Case{false, std::nullopt, true, "--password-stdin"},
                        Case{true, "-", true, "--unlock"}}) {
    auto secrets = restore_secrets_from_options(c.unlock, c.words_file, c.password_stdin);
    ASSERT_FALSE(secrets) << c.flag;
    EXPECT_EQ(secrets.error().code, ErrorCode::Invalid);
    EXPECT_EQ(secrets.error().message, std::string("twk restore ") + c.flag + " is not part of this twk build yet.");
  }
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
  EXPECT_TRUE(folder::restore_has_way_in(given));
}

TEST(RestoreReportResult, PrintsTheReportsOwnMembersInItsOrder) {
  folder::RestoreReport report;
  report.folder = "/home/me/Tarnwick copy";
  report.source = folder::RestoreSource::Files;
  report.files_read = 3;
  report.attachments_missing = {"Attachments/2026-10/a.png"};
  report.notes = {"The folder's database could not be read (bad), so this restore reads its files."};
  report.group = "g-1";
  const std::string json = result_text(restore_report_result(report), true);
  size_t at = 0;
  for (const char* key : {"\"folder\": \"/home/me/Tarnwick copy\"", "\"source\": \"files\"", "\"dryRun\": false",
                          "\"collections\"", "\"other\"", "\"filesRead\": 3", "\"filesSkipped\"",
                          "\"attachmentsFound\": 0", "\"attachmentsMissing\"", "\"sealed\"", "\"lockedKey\": false",
                          "\"notes\"", "\"desktopOnly\"", "\"canUnlock\": false", "\"group\": \"g-1\""}) {
    const size_t found = json.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " after " << at << " in\n" << json;
    at = found;
  }
  EXPECT_EQ(json.find("unlockError"), std::string::npos) << json;
  EXPECT_TRUE(json.ends_with("}\n")) << json;

  // As text the same members are read as lines.
  const std::string text = result_text(restore_report_result(report), false);
  for (const char* line : {"folder: /home/me/Tarnwick copy\n", "source: files\n", "filesRead: 3\n",
                           "attachmentsMissing: Attachments/2026-10/a.png\n", "group: g-1\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  }
}

}  // namespace
}  // namespace tw::cli
