/*
 * Tests reading settings from a temporary folder and writing them into a real engine. The reading
 * tests put raw files under one folder and compare the keys, digests and values that come back.
 * The writing tests open an engine for each case, take the highest log sequence before the call
 * and check afterwards whether it moved.
 */
#include "core/folder/restore/restore_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/folder/disk/file_ops.h"
#include "core/folder/format/settings_files.h"
#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/platform/environment.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/testing/file_bytes.h"
#include "core/testing/temp_dir.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;

// Bad JSON marks the test failed but yields a default value, so the test runs on without reading
// an empty result.
json::Value settings_test_json(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

class RestoreSettingsReadTest : public ::testing::Test {
 protected:
  void put(const std::string& rel, std::string_view bytes) const { tw::testing::write_file(dir_ / "f" / rel, bytes); }
  std::vector<SettingsFile> read() const { return read_settings_files(FolderSource(dir_ / "f")); }
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const SettingsFile& f : read()) out.push_back(f.key);
    return out;
  }
  tw::testing::TempDir dir_;
};

TEST_F(RestoreSettingsReadTest, KeysThatQualifyInListingOrder) {
  // Only Theme, Hubs/Home and A/B/C qualify. A/B/C/D lies one level too deep, notes.txt has the
  // wrong ending, .json leaves an empty key, and the key checks refuse the rest.
  for (const char* rel : {"Settings/Theme.json", "Settings/ai/rules.json", "Settings/AI/rules.json",
                          "Settings/Keys/x.json", "Settings/.json", "Settings/Hubs/Home.json", "Settings/A/B/C/D.json",
                          "Settings/A/B/C.json", "Settings/notes.txt", "Settings/a:b.json", "Settings/ai.json"}) {
    put(rel, "{}");
  }
  // These two have good keys and drop out at parsing: one is cut short, the other is empty.
  put("Settings/Broken.json", "{\"a\":");
  put("Settings/Empty.json", "");
  EXPECT_EQ(keys(), (std::vector<std::string>{"A/B/C", "Hubs/Home", "Theme"}));
}

TEST_F(RestoreSettingsReadTest, ValueAndTheDigestOfTheRawBytes) {
  // The byte-order mark and the CRLF line ends must not affect the value, though they count in the
  // digest.
  const std::string bytes = "\xEF\xBB\xBF{\r\n  \"mode\": \"dark\"\r\n}\r\n";
  put("Settings/Theme.json", bytes);
  put("Settings/Plain.json", "{\"mode\":\"dark\"}");
  const std::vector<SettingsFile> files = read();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].key, "Plain");
  EXPECT_EQ(files[1], (SettingsFile{"Theme", decode_file_text(bytes).sha256, settings_test_json(R"({"mode":"dark"})")}));
  EXPECT_EQ(files[0].value, files[1].value);  // a byte-order mark changes nothing
}

TEST_F(RestoreSettingsReadTest, DesignPiecesComeFromTheirSiblingFiles) {
  put("Settings/Design/Night.json", R"({"name":"Night","css":"old css","html":"kept html"})");
  // This file carries the marker header, so the css expected below shows both that the header is
  // stripped and that the file beats "old css". No Night.html exists, so the html member stays.
  put("Settings/Design/Night.css", design_file_text("css", "Design/Night", 1, "body{}\n"));
  put("Settings/Design/Day.json", R"({"name":"Day"})");
  put("Settings/Design/Day.html", "<p>day</p>");
  // An array can't take members, so List.css must be ignored.
  put("Settings/Design/List.json", R"(["a"])");
  put("Settings/Design/List.css", "x{}");
  // Sub/Night isn't taken as a design name, so its css file stays out of the value.
  put("Settings/Design/Sub/Night.json", R"({"name":"Sub"})");
  put("Settings/Design/Sub/Night.css", "y{}");
  const std::vector<SettingsFile> files = read();
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].key, "Design/Day");
  EXPECT_EQ(files[0].value, settings_test_json(R"({"name":"Day","html":"<p>day</p>"})"));
  EXPECT_EQ(files[1].key, "Design/List");
  EXPECT_EQ(files[1].value, settings_test_json(R"(["a"])"));
  EXPECT_EQ(files[2].key, "Design/Night");
  const json::Value* css = files[2].value.find("css");
  ASSERT_NE(css, nullptr);
  EXPECT_EQ(css->as_string(), "body{}\n");
  EXPECT_EQ(files[2].value.find("html")->as_string(), "kept html");
  EXPECT_EQ(files[3].key, "Design/Sub/Night");
  EXPECT_EQ(files[3].value, settings_test_json(R"({"name":"Sub"})"));
}

class RestoreSettingsApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = core::Engine::open_at({dir_ / "copy", std::string("dev-restore-settings")});
    ASSERT_TRUE(opened) << opened.error().text();
    engine_.emplace(std::move(*opened));
  }

  // Takes a new snapshot on each call, so it sees what the last write stored. An empty result
  // means no such key, or a snapshot failure that has already failed the test.
  std::optional<json::Value> stored(std::string_view key) {
    auto snapshot = core::host_snapshot(*engine_, core::Actor::user("restore"));
    EXPECT_TRUE(snapshot) << snapshot.error().text();
    if (!snapshot) return std::nullopt;
    for (const core::SettingRow& row : snapshot->settings) {
      if (row.key == key) return row.json;
    }
    return std::nullopt;
  }

  int64_t highest_seq() {
    auto seq = engine_->read_max_log_seq();
    EXPECT_TRUE(seq) << seq.error().text();
    return seq ? *seq : -1;
  }

  // The order of these members matters: xdg_ builds its path from dir_, and destruction runs
  // backwards, so the engine goes before the variable and the directory.
  tw::testing::TempDir dir_;
  platform::ScopedEnvVar xdg_{"XDG_DATA_HOME", (dir_ / "xdg").string()};
  std::optional<core::Engine> engine_;
};

TEST_F(RestoreSettingsApplyTest, WritesTheSettingsAsOneGroup) {
  RestoreReport report;
  const int64_t before = highest_seq();
  apply_restored_settings(*engine_,
                          {{"Scratch/One", settings_test_json(R"({"version":1,"mode":"dark"})")}, {"Scratch/Two", settings_test_json(R"({"version":1,"n":[1]})")}},
                          report);
  // The message after the check is evaluated only on failure, so front() isn't called on an empty
  // list.
  EXPECT_TRUE(report.files_skipped.empty()) << report.files_skipped.front();
  EXPECT_EQ(stored("Scratch/One"), settings_test_json(R"({"version":1,"mode":"dark"})"));
  EXPECT_EQ(stored("Scratch/Two"), settings_test_json(R"({"version":1,"n":[1]})"));
  EXPECT_GT(highest_seq(), before);
}

TEST_F(RestoreSettingsApplyTest, AnEmptyListMakesNoGroup) {
  RestoreReport report;
  const int64_t before = highest_seq();
  apply_restored_settings(*engine_, {}, report);
  EXPECT_EQ(highest_seq(), before);
  // Equality with a fresh report shows that no note was added either.
  EXPECT_EQ(report, RestoreReport{});
}

TEST_F(RestoreSettingsApplyTest, AFailedGroupWritesNothingAndIsNoted) {
  RestoreReport report;
  const int64_t before = highest_seq();
  // The good setting stands before the bad key, so writing one at a time would leave Scratch/One
  // behind. Its absence and the unmoved sequence show that the group fails whole.
  apply_restored_settings(*engine_, {{"Scratch/One", settings_test_json(R"({"version":1})")}, {"bad:key", settings_test_json(R"({"version":1})")}},
                          report);
  ASSERT_EQ(report.files_skipped.size(), 1u);
  EXPECT_TRUE(report.files_skipped[0].starts_with("Settings: ")) << report.files_skipped[0];
  EXPECT_GT(report.files_skipped[0].size(), std::string("Settings: ").size());
  EXPECT_EQ(report.files_skipped[0].find("Fix"), std::string::npos);
  EXPECT_FALSE(stored("Scratch/One"));
  EXPECT_EQ(highest_seq(), before);
}

}  // namespace
}  // namespace tw::folder
