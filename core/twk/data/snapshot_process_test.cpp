// twk snapshot through the built program: one compact line and one newline, the same with and
// without --json; the keys in their order, the sequence number over both files, the forms of
// absent values, and what the command line's caller may not see left out.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/json/write.h"
#include "core/testing/temp_dir.h"
#include "core/twk/cli/person_commands_test_support.h"
#include "core/twk/cli/program_run_test_support.h"
#include "core/twk/cli/tool_runner.h"
#include "core/twk/data/snapshot_command.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;

class SnapshotProcess : public ::testing::Test {
 protected:
  ProgramRun twk(const std::vector<std::string>& args) const {
    return run_twk_program(args, isolated_twk_env(dir_.path(), dir_ / "data", dir_ / "Tarnwick"));
  }
  // The printed text, checked to be one line and one newline.
  std::string snapshot_line(const std::vector<std::string>& args) const {
    const ProgramRun run = twk(args);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(run.out.ends_with("}\n")) << run.out;
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
    return run.out;
  }

  tw::testing::TempDir dir_;
};

std::vector<std::string> top_keys(const std::string& line) {
  auto parsed = parse_json_text(line);
  std::vector<std::string> keys;
  // The parsed value sorts its keys, so the written order is read from the text itself.
  if (!parsed || !parsed->is_object()) return keys;
  size_t depth = 0;
  bool in_text = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (in_text) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_text = false;
      }
      continue;
    }
    if (c == '"') {
      if (depth == 1 && (line[i - 1] == '{' || line[i - 1] == ',')) {
        const size_t end = line.find('"', i + 1);
        keys.push_back(line.substr(i + 1, end - i - 1));
      }
      in_text = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return keys;
}

const std::vector<std::string> kSnapshotKeys = {
    "schemaVersion", "seq",      "deviceId",     "at",         "collections", "properties",        "entries",
    "values",        "valueMembers", "tags",     "propertyTags", "documents", "globalCollections", "settings",
    "attachments",   "chats",    "chatMessages"};

TEST_F(SnapshotProcess, AnEmptyAccountIsOneLineOfEmptyArrays) {
  const std::string line = snapshot_line({"snapshot"});
  EXPECT_EQ(top_keys(line), kSnapshotKeys) << line;
  EXPECT_TRUE(line.starts_with(R"({"schemaVersion":1,"seq":0,"deviceId":")")) << line;
  EXPECT_NE(line.find(R"(,"collections":[],"properties":[],"entries":[],"values":[],"valueMembers":[],"tags":[],)"
                      R"("propertyTags":[],"documents":[],"globalCollections":[],"settings":[],"attachments":[],)"
                      R"("chats":[],"chatMessages":[]})"),
            std::string::npos)
      << line;
}

TEST_F(SnapshotProcess, RowsCarryEveryKeyAndTheHiddenStayOut) {
  apply_as_person_at(dir_ / "data",
                     {R"({"op":"createCollection","id":"C","name":"Books"})",
                      R"({"op":"createEntry","id":"E","collectionId":"C","title":"Dune"})",
                      R"({"op":"createEntry","id":"H","collectionId":"C","title":"secret","hidden":true})",
                      R"({"op":"createChat","id":"K","title":"Talk"})",
                      R"({"op":"updateChat","id":"K","mode":"ask_first"})"});
  const std::string line = snapshot_line({"snapshot"});
  EXPECT_EQ(top_keys(line), kSnapshotKeys);
  auto parsed = parse_json_text(line);
  ASSERT_TRUE(parsed) << parsed.error();
  // Five lines were written, one of them into the locked file: the highest counts.
  EXPECT_EQ(parsed->find("seq")->as_number(), 5.0) << line;
  EXPECT_NE(line.find(R"("title":"Dune")"), std::string::npos);
  EXPECT_EQ(line.find("secret"), std::string::npos) << "a hidden entry is not the command line's to see";
  EXPECT_NE(line.find(R"("icon":null)"), std::string::npos);
  EXPECT_NE(line.find(R"("mode":"ask_first")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("settings":{"version":1})"), std::string::npos) << line;
  const json::Value* entries = parsed->find("entries");
  ASSERT_TRUE(entries && entries->is_array());
  EXPECT_EQ(entries->as_array().size(), 1U);

  // --json changes nothing but the time of the read.
  const std::string again = snapshot_line({"--json", "snapshot"});
  auto without_time = [](std::string text) {
    const size_t at = text.find(",\"at\":");
    const size_t end = text.find(',', at + 1);
    return text.erase(at, end - at);
  };
  EXPECT_EQ(without_time(again), without_time(line));
}

TEST(SnapshotWriter, AFailedWriteEndsTheSnapshotWithTheError) {
  core::AccountSnapshot snapshot;
  for (int i = 0; i < 200; ++i) {
    core::CollectionRow row;
    row.id = "collection-" + std::to_string(i);
    row.name = std::string(40, 'n');
    snapshot.collections.push_back(std::move(row));
  }
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  std::setvbuf(full, nullptr, _IONBF, 0);
  auto written = write_account_snapshot(snapshot, full);
  std::fclose(full);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "Writing standard output failed: No space left on device");
}

}  // namespace
}  // namespace tw::cli
