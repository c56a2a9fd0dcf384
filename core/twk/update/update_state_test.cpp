/*
 * Checks the state's text form against exact strings and its saving against real files. The
 * fixture points HOME at a temporary folder, so update_state_path() leads there and not to the
 * user's own state. The text tests pin key order, indentation and what counts as damaged; the file
 * tests save, read back, damage and block the file.
 */
#include "core/twk/update/update_state.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/twk/update/update_test_support.h"

namespace tw::update {
namespace {

using UpdateState = UpdateGround;

// Only checkedAt and latest appear here; the other seven fields are left out of the text when
// empty.
TEST_F(UpdateState, EmptyStateIsWrittenExactly) {
  EXPECT_EQ(update_state_text(Seen{}), "{\n  \"checkedAt\": 0,\n  \"latest\": null\n}");
  EXPECT_EQ(parse_update_state("{}"), Seen{});
  EXPECT_EQ(parse_update_state(" \n{}\t"), Seen{});
}

TEST_F(UpdateState, FullStateRoundTripsInKeyOrder) {
  Seen s;
  s.checkedAt = 1700000000;
  s.latest = "0.1.7";
  s.notes = "Faster sync.";
  s.minSupported = "0.1.0";
  s.skip = "0.1.8";
  FileRef f;
  f.url = "https://downloads.example/cli/twk-0.1.7";
  f.sha256 = "ab";
  f.size = 12;
  // The missing notes of the staged and updated entries come out as null, whereas missing notes at
  // the top level would have no key.
  s.staged = Staged{"0.1.7", f, "/h/.tarnwick/twk-staged/twk-0.1.7", std::nullopt};
  s.updated = Updated{"0.1.6", std::nullopt, 5};
  s.failed = "no network";
  s.notedAt = 5;
  const std::string text = update_state_text(s);
  EXPECT_EQ(text,
            "{\n  \"checkedAt\": 1700000000,\n  \"latest\": \"0.1.7\",\n  \"notes\": \"Faster sync.\",\n"
            "  \"minSupported\": \"0.1.0\",\n  \"skip\": \"0.1.8\",\n  \"staged\": {\n    \"version\": \"0.1.7\",\n"
            "    \"file\": {\n      \"url\": \"https://downloads.example/cli/twk-0.1.7\",\n      \"sha256\": \"ab\",\n"
            "      \"size\": 12,\n      \"signature\": null,\n      \"version\": null\n    },\n"
            "    \"path\": \"/h/.tarnwick/twk-staged/twk-0.1.7\",\n    \"notes\": null\n  },\n"
            "  \"updated\": {\n    \"version\": \"0.1.6\",\n    \"notes\": null,\n    \"at\": 5\n  },\n"
            "  \"failed\": \"no network\",\n  \"notedAt\": 5\n}");
  // All nine fields are set above, so one dropped by the writer or the reader breaks this
  // equality.
  EXPECT_EQ(parse_update_state(text), s);
}

TEST_F(UpdateState, DamagedTextsReadAsNothing) {
  // In order: a key twice; a negative, a fraction and a null for an unsigned number; a number for
  // text; a staged entry with no path; an updated entry with no version; a second value after the
  // first; no JSON; nothing at all.
  const char* bad[] = {
      R"({"skip":"0.1.7","skip":"0.1.8"})",
      R"({"checkedAt":-1})",
      R"({"checkedAt":1.5})",
      R"({"checkedAt":null})",
      R"({"latest":5})",
      R"({"staged":{"version":"0.1.7","file":{"url":"u","sha256":"s","size":1}}})",
      R"({"updated":{"notes":null}})",
      R"({} {})",
      "not json",
      "",
  };
  for (const char* text : bad) EXPECT_EQ(parse_update_state(text), std::nullopt) << text;
  // Unknown keys are skipped and nulls read as absent.
  auto s = parse_update_state(R"({"other":[1,2],"latest":null,"notes":null,"checkedAt":3})");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->checkedAt, 3u);
  EXPECT_FALSE(s->latest);
  EXPECT_EQ(update_state_text(*s), "{\n  \"checkedAt\": 3,\n  \"latest\": null\n}");
}

TEST_F(UpdateState, FileReadAndWrite) {
  const auto path = update_state_path();
  EXPECT_EQ(path, dir_ / "home" / ".tarnwick" / "twk-update.json");
  EXPECT_EQ(read_update_state(path), Seen{});
  // The first write makes the dot-folder.
  Seen s;
  s.skip = "0.2.0";
  write_update_state(path, s);
  EXPECT_EQ(read_update_state(path), s);
  EXPECT_FALSE(std::filesystem::exists(path.parent_path() / ("twk-update.json." + std::to_string(getpid()) + ".tmp")));
  // A damaged file is the empty state; the next change replaces it with a readable one.
  write_file_text(path, R"({"skip":"0.1.7","skip":"0.1.8"})");
  EXPECT_EQ(read_update_state(path), Seen{});
  // The change starts from the empty state, so neither skip value of the damaged text survives it.
  change_update_state([](Seen& x) { x.checkedAt = 9; });
  EXPECT_EQ(read_update_state(path).checkedAt, 9u);
}

TEST_F(UpdateState, WriteWhoseTemporaryFileCannotBeMadeLeavesTheOldFile) {
  const auto path = update_state_path();
  Seen s;
  s.skip = "0.2.0";
  write_update_state(path, s);
  // A folder in the temporary file's place: the write cannot create it.
  std::filesystem::create_directories(path.parent_path() / ("twk-update.json." + std::to_string(getpid()) + ".tmp"));
  Seen other;
  other.skip = "0.3.0";
  write_update_state(path, other);
  // The failed write reports nothing, so the unchanged content is the only sign of it.
  EXPECT_EQ(read_update_state(path), s);
}

}  // namespace
}  // namespace tw::update
