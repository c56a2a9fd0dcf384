// twk import-v1 through the built program, on v1 files the test writes itself: the summary and
// the report of a small file, the same report from a second import, a table the walk does not
// know, the refusals that write nothing, and the work folder gone after every ending.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <string>

#include "core/importer/source/v1_copy_test_support.h"
#include "core/json/write.h"
#include "core/testing/file_bytes.h"
#include "core/testing/temp_dir.h"
#include "core/twk/cli/program_run_test_support.h"
#include "core/twk/cli/tool_runner.h"
#include "core/twk/import/v1_commands_test_support.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBooksV1 = R"sql(
  CREATE TABLE meta (k TEXT, v);
  INSERT INTO meta VALUES ('schema_version', '7');
  CREATE TABLE collections (id TEXT, doc TEXT);
  INSERT INTO collections VALUES ('c1', '{"id":"c1","name":"Books","user_id":"u","views":[]}');
  CREATE TABLE tags (id TEXT, doc TEXT);
  INSERT INTO tags VALUES ('t1', '{"id":"t1","name":"red","created_at":"2024-05-01T10:20:30.123Z"}');
  INSERT INTO tags VALUES ('t2', '{"id":"t2","name":"blue","created_at":"2024-05-02T10:20:30.123Z"}');
  CREATE TABLE users (id TEXT, doc TEXT);
  INSERT INTO users VALUES ('u', '{"id":"u"}');
)sql";

// Rows of `sql` in the data folder's main file, as "a|b" lines.
std::vector<std::string> v1cmd_rows(const fs::path& db, const std::string& sql) {
  sqlite3* conn = nullptr;
  std::vector<std::string> rows;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(conn);
    return {"<no database>"};
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    rows.push_back("<bad query>");
  } else {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i) row += "|";
        const unsigned char* text = sqlite3_column_text(st, i);
        row += text ? reinterpret_cast<const char*>(text) : "NULL";
      }
      rows.push_back(std::move(row));
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(conn);
  return rows;
}

class ImportV1Process : public ::testing::Test {
 protected:
  fs::path data(std::string_view name = "data") const { return dir_ / std::string(name); }
  ProgramRun twk(const std::vector<std::string>& args, const fs::path& data_folder) const {
    ChildSetup setup;
    setup.cwd = dir_.path();
    return run_twk_program(args, isolated_twk_env(dir_.path(), data_folder, dir_ / "Tarnwick"), {}, setup);
  }
  json::Value twk_json(const std::vector<std::string>& args, const fs::path& data_folder, int status = 0) const {
    const ProgramRun run = twk(args, data_folder);
    EXPECT_EQ(run.status, status) << ::testing::PrintToString(args) << "\n" << run.out << run.err;
    auto value = parse_json_text(run.out);
    EXPECT_TRUE(value.has_value()) << run.out << run.err;
    return value ? std::move(*value) : json::Value();
  }
  std::string error_message(const std::vector<std::string>& args, const fs::path& data_folder) const {
    const json::Value error = twk_json(args, data_folder, 1);
    const json::Value* inner = error.find("error");
    const json::Value* message = inner ? inner->find("message") : error.find("message");
    return message && message->is_string() ? message->as_string() : v1_json_text(&error);
  }
  void expect_no_work_folder(const fs::path& data_folder) const {
    EXPECT_FALSE(fs::exists(data_folder / ".import-work")) << data_folder;
  }
  size_t log_lines(const fs::path& data_folder) const {
    return v1cmd_rows(data_folder / "main.sqlite", "SELECT seq FROM log").size();
  }

  tw::testing::TempDir dir_;
};

TEST_F(ImportV1Process, SmallFileIsAccountedForAndReportedInTableOrder) {
  importer::testing::make_v1_file(dir_ / "v1.sqlite", kBooksV1);
  const json::Value summary =
      twk_json({"--json", "import-v1", "--from", "v1.sqlite", "--report", "r.json"}, data());
  EXPECT_EQ(v1_json_text(summary.find("ok")), "true");
  EXPECT_EQ(v1_json_text(summary.find("refused_by_kind")), "{}");
  EXPECT_EQ(v1_json_text(summary.find("report")), "\"r.json\"");
  EXPECT_EQ(v1_json_text(summary.find("undo")), "\"Every change of this import carries import_id in History.\"");
  const json::Value* rows = summary.find("rows");
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(v1_json_text(rows->find("unaccounted")), "0");
  EXPECT_EQ(v1_json_text(rows->find("read")), "4");
  EXPECT_EQ(v1_json_text(rows->find("dropped")), "1");
  EXPECT_EQ(v1_json_text(summary.find("values_checked")->find("missing")), "0");
  const json::Value* commands = summary.find("commands");
  EXPECT_EQ(v1_json_text(commands->find("applied")), v1_json_text(commands->find("planned")));
  EXPECT_EQ(v1_json_text(commands->find("refused")), "0");
  EXPECT_EQ(v1_json_text(summary.find("now_in_data_folder")->find("tags")), "2");
  EXPECT_EQ(v1_json_text(summary.find("now_in_data_folder")->find("collections")), "1");
  const std::string import_id = summary.find("import_id")->as_string();
  EXPECT_EQ(import_id.size(), 36U);

  // Every log line is the import's: its actor, its origin and its id in the reason.
  const auto lines = v1cmd_rows(data() / "main.sqlite", "SELECT DISTINCT actor_kind, origin, reason_json FROM log");
  EXPECT_EQ(lines, std::vector<std::string>{"import|import|{\"importId\":\"" + import_id + "\"}"});
  expect_no_work_folder(data());

  const std::string report = tw::testing::read_file(dir_ / "r.json");
  EXPECT_TRUE(report.starts_with("{\n  \"version\": 1,\n  \"sourceSchemaVersion\": \"7\",\n  \"tables\": {"))
      << report;
  EXPECT_TRUE(report.ends_with("}")) << report;
  // A table's members keep their order, not key order; the users row is dropped with its reason.
  EXPECT_NE(report.find("\"users\": {\n      \"read\": 1,\n      \"imported\": 0,\n      \"converted\": 0,\n"
                        "      \"dropped\": 1,\n      \"unaccounted\": 0,\n      \"reasons\": {\n"
                        "        \"account record: lives in the account service, not the engine\": 1\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\"tags\": {\n      \"read\": 2,\n      \"imported\": 2,"), std::string::npos) << report;

  // A second import into another empty folder writes the same report and makes the same ids.
  const json::Value again =
      twk_json({"--json", "import-v1", "--from", "v1.sqlite", "--report", "r2.json"}, data("other"));
  EXPECT_NE(again.find("import_id")->as_string(), import_id);
  EXPECT_EQ(tw::testing::read_file(dir_ / "r2.json"), report);
  const auto made_tags = v1cmd_rows(data() / "main.sqlite", "SELECT id, name FROM tag ORDER BY id");
  EXPECT_EQ(made_tags.size(), 2U);
  EXPECT_EQ(v1cmd_rows(data("other") / "main.sqlite", "SELECT id, name FROM tag ORDER BY id"), made_tags);
}

TEST_F(ImportV1Process, AutomationArrivesSwitchedOffWhateverItsDocumentSays) {
  importer::testing::make_v1_file(
      dir_ / "v1.sqlite",
      R"sql(CREATE TABLE automations (id TEXT, doc TEXT);
            INSERT INTO automations VALUES ('a1', '{"name":"Morning","enabled":true,"trigger_kind":"schedule",
              "document":"{\"enabled\":true,\"id\":\"evil\",\"run_at\":\"08:00\"}"}');)sql");
  const json::Value summary = twk_json({"--json", "import-v1", "--from", "v1.sqlite"}, data());
  EXPECT_EQ(v1_json_text(summary.find("rows")->find("unaccounted")), "0") << v1_json_text(&summary);
  const auto stored = v1cmd_rows(data() / "main.sqlite",
                                 "SELECT json_extract(json, '$.enabled'), json_extract(json, '$.enabledInV1'), "
                                 "json_extract(json, '$.id') FROM setting WHERE json LIKE '%enabledInV1%'");
  EXPECT_EQ(stored, std::vector<std::string>{"0|1|a1"});
}

TEST_F(ImportV1Process, ProtectedPagesCollectionBecomesNotes) {
  importer::testing::make_v1_file(
      dir_ / "v1.sqlite",
      R"sql(CREATE TABLE collections (id TEXT, doc TEXT);
            INSERT INTO collections VALUES ('c1',
              '{"name":"Pages","is_protected":true,"body_mode":"blocks","created_at":"2024-05-01"}');)sql");
  const json::Value summary =
      twk_json({"--json", "import-v1", "--from", "v1.sqlite", "--report", "r.json"}, data());
  EXPECT_EQ(v1_json_text(summary.find("ok")), "true") << v1_json_text(&summary);
  EXPECT_EQ(v1cmd_rows(data() / "main.sqlite", "SELECT name FROM collection"), std::vector<std::string>{"Notes"});
  EXPECT_NE(tw::testing::read_file(dir_ / "r.json").find("\"pagesCollectionRenamedNotes\": 1"), std::string::npos);
}

TEST_F(ImportV1Process, UnknownTableIsUnaccountedAndNotOk) {
  importer::testing::make_v1_file(dir_ / "v1.sqlite", std::string(kBooksV1) +
                                                          "CREATE TABLE mystery (id TEXT, doc TEXT);"
                                                          "INSERT INTO mystery VALUES ('m1', '{\"id\":\"m1\"}');");
  const json::Value summary = twk_json({"--json", "import-v1", "--from", "v1.sqlite"}, data());
  EXPECT_EQ(v1_json_text(summary.find("ok")), "false");
  EXPECT_EQ(v1_json_text(summary.find("rows")->find("unaccounted")), "1");
  EXPECT_EQ(v1_json_text(summary.find("report")), "null");
  expect_no_work_folder(data());
}

TEST_F(ImportV1Process, RefusalsWriteNothing) {
  importer::testing::make_v1_file(dir_ / "v1.sqlite", kBooksV1);
  importer::testing::make_v1_file(dir_ / ".LOCAL" / "Import" / "v1.db", kBooksV1);
  fs::create_directories(dir_ / "folder.db");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--json", "import-v1", "--from", "./.LOCAL/Import/v1.db"},
       "refusing to read ./.LOCAL/Import/v1.db directly: it is the untouched v1 original. Copy it into "
       ".local/work/ first and pass the copy."},
      {{"--json", "import-v1", "--from", "folder.db"},
       "no v1 database at folder.db. Pass the path of a v1 .db file with --from."},
      {{"--json", "import-v1", "--from", "missing.db"},
       "no v1 database at missing.db. Pass the path of a v1 .db file with --from."},
      {{"--json", "--mode", "read_only", "import-v1", "--from", "v1.sqlite"},
       "twk runs in Read only mode, so it cannot change anything."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_message(c.args, data()), c.message) << ::testing::PrintToString(c.args);
    EXPECT_EQ(log_lines(data()), 0U) << ::testing::PrintToString(c.args);
    expect_no_work_folder(data());
  }
}

TEST_F(ImportV1Process, UsedDataFolderIsRefused) {
  importer::testing::make_v1_file(dir_ / "v1.sqlite", kBooksV1);
  twk_json({"--json", "import-v1", "--from", "v1.sqlite"}, data());
  const size_t before = log_lines(data());
  ASSERT_GT(before, 0U);
  const std::string message = error_message({"--json", "import-v1", "--from", "v1.sqlite"}, data());
  EXPECT_TRUE(message.starts_with("the data folder ")) << message;
  EXPECT_TRUE(message.ends_with(" already holds data. import-v1 only fills an empty data folder. Set TW_DATA_DIR to "
                                "a new, empty folder and run it again."))
      << message;
  EXPECT_EQ(log_lines(data()), before);
}

TEST_F(ImportV1Process, ReportUnderLocalImportFailsAfterTheImport) {
  importer::testing::make_v1_file(dir_ / "v1.sqlite", kBooksV1);
  fs::create_directories(dir_ / ".local" / "import");
  EXPECT_EQ(error_message({"--json", "import-v1", "--from", "v1.sqlite", "--report", ".local/import/r.json"}, data()),
            "refusing to write the report under .local/import/. Pick another path.");
  EXPECT_GT(log_lines(data()), 0U);
  EXPECT_FALSE(fs::exists(dir_ / ".local" / "import" / "r.json"));
  expect_no_work_folder(data());
}

}  // namespace
}  // namespace tw::cli
