// twk import-v1 through the built program, on v1 files the test writes itself: the summary and
// the report of a small file, the same report from a second import, a table the walk does not
// know, the refusals that write nothing, and the work folder gone after every ending.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "core/importer/source/v1_copy_test_support.h"
#include "core/json/write.h"
#include "core/testing/file_bytes.h"
#include "core/testing/temp_dir.h"
#include "core/twk/cli/person_commands_test_support.h"
#include "core/twk/cli/program_run_test_support.h"
#include "core/twk/cli/tool_runner.h"
#include "core/twk/import/v1_commands_test_support.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;

// Builds v1 SQLite files from SQL text, runs twk on them as a child process and judges the result
// from outside: exit status, printed JSON, report file, attachment files and the rows in
// main.sqlite. The ImportV1Process fixture gives each test its own temporary folder, which holds
// the v1 files, the reports and one or more data folders. The v1cmd_ helpers read and change
// databases through plain SQLite, so the engine's own reading is not trusted to confirm its
// writing. The small input here has four rows beside the meta table: one collection, two tags and
// one user.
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
    // SQLite usually hands back a connection even when opening fails, so it is closed on this path
    // as well; closing a null one does nothing.
    sqlite3_close(conn);
    // A failure is returned as a row of text and does not fail the test here. The kill test needs
    // that, because it asks while the database may not exist yet and rejects any answer that is
    // not a number.
    return {"<no database>"};
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    rows.push_back("<bad query>");
  } else {
    // Whatever is not a row ends the loop, an error as well as the end of the data, so a read that
    // fails at its first step returns an empty list.
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i) row += "|";
        // SQLite turns a value of another type into text here, which is why the tests compare
        // counts and dates as strings. An SQL NULL comes back as a null pointer and is written as
        // the word NULL.
        const unsigned char* text = sqlite3_column_text(st, i);
        row += text ? reinterpret_cast<const char*>(text) : "NULL";
      }
      rows.push_back(std::move(row));
    }
  }
  // The statement has to go before the connection: sqlite3_close refuses to close while a
  // statement is still open. After a failed prepare the statement is null, which finalize accepts.
  sqlite3_finalize(st);
  sqlite3_close(conn);
  return rows;
}

// Runs `sql` on a plain SQLite file of the data folder.
void v1cmd_exec(const fs::path& db, const std::string& sql) {
  sqlite3* conn = nullptr;
  // Without the create flag a wrong path is an error and not a new empty database. A failed ASSERT
  // leaves only this helper; the calling test carries on.
  ASSERT_EQ(sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, &error);
  // The message is copied before SQLite's buffer is freed, and the result is asserted only after
  // the close, so a failing statement leaks neither the buffer nor the connection.
  const std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(conn);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

// The helpers build on each other: twk runs the program, twk_json also checks the exit status and
// parses the output, and error_message expects status 1 and picks out the message text.
class ImportV1Process : public ::testing::Test {
 protected:
  // Another name gives another data folder beside the first, so one test can import the same v1
  // file twice, each time into an empty folder.
  fs::path data(std::string_view name = "data") const { return dir_ / std::string(name); }
  ProgramRun twk(const std::vector<std::string>& args, const fs::path& data_folder) const {
    ChildSetup setup;
    // The child works in the temporary folder, so a plain "v1.sqlite" or "r.json" resolves there.
    // The tests rely on this to compare messages that repeat the path just as it was passed.
    setup.cwd = dir_.path();
    return run_twk_program(args, isolated_twk_env(dir_.path(), data_folder, dir_ / "Tarnwick"), {}, setup);
  }
  json::Value twk_json(const std::vector<std::string>& args, const fs::path& data_folder, int status = 0) const {
    const ProgramRun run = twk(args, data_folder);
    // These checks do not stop the test, so the helper can still return a value. When the output
    // is not JSON that value is a default one, and the output has already been shown with the
    // failure.
    EXPECT_EQ(run.status, status) << ::testing::PrintToString(args) << "\n" << run.out << run.err;
    auto value = parse_json_text(run.out);
    EXPECT_TRUE(value.has_value()) << run.out << run.err;
    return value ? std::move(*value) : json::Value();
  }
  std::string error_message(const std::vector<std::string>& args, const fs::path& data_folder) const {
    const json::Value error = twk_json(args, data_folder, 1);
    const json::Value* inner = error.find("error");
    // The message may sit inside an "error" object or at the top level. If neither holds a text,
    // the whole JSON is returned, so the failed comparison shows what the program did print.
    const json::Value* message = inner ? inner->find("message") : error.find("message");
    return message && message->is_string() ? message->as_string() : v1_json_text(&error);
  }
  void expect_no_work_folder(const fs::path& data_folder) const {
    EXPECT_FALSE(fs::exists(data_folder / ".import-work")) << data_folder;
  }
  size_t log_lines(const fs::path& data_folder) const {
    // This counts the rows that v1cmd_rows returns, and a missing database or log table also
    // returns one row. An expected 0 therefore demands that main.sqlite exists with a log table
    // that is empty.
    return v1cmd_rows(data_folder / "main.sqlite", "SELECT seq FROM log").size();
  }

  tw::testing::TempDir dir_;
};

TEST_F(ImportV1Process, SmallFileIsAccountedForAndReportedInTableOrder) {
  importer::test_support::make_v1_file(dir_ / "v1.sqlite", kBooksV1);
  const json::Value summary =
      twk_json({"--json", "import-v1", "--from", "v1.sqlite", "--report", "r.json"}, data());
  EXPECT_EQ(v1_json_text(summary.find("ok")), "true");
  EXPECT_EQ(v1_json_text(summary.find("refused_by_kind")), "{}");
  EXPECT_EQ(v1_json_text(summary.find("report")), "\"r.json\"");
  EXPECT_EQ(v1_json_text(summary.find("undo")), "\"Every change of this import carries import_id in History.\"");
  const json::Value* rows = summary.find("rows");
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(v1_json_text(rows->find("unaccounted")), "0");
  // The four are one collection, two tags and one user; the meta table is not counted. The one
  // dropped row below is the user.
  EXPECT_EQ(v1_json_text(rows->find("read")), "4");
  EXPECT_EQ(v1_json_text(rows->find("dropped")), "1");
  EXPECT_EQ(v1_json_text(summary.find("values_checked")->find("missing")), "0");
  const json::Value* commands = summary.find("commands");
  // Applied is compared with planned and not with a fixed number, so the test does not depend on
  // how many commands a row turns into.
  EXPECT_EQ(v1_json_text(commands->find("applied")), v1_json_text(commands->find("planned")));
  EXPECT_EQ(v1_json_text(commands->find("refused")), "0");
  EXPECT_EQ(v1_json_text(summary.find("now_in_data_folder")->find("tags")), "2");
  EXPECT_EQ(v1_json_text(summary.find("now_in_data_folder")->find("collections")), "1");
  const std::string import_id = summary.find("import_id")->as_string();
  EXPECT_EQ(import_id.size(), 36U);

  // Every log line is the import's: its actor, its origin and its id in the reason.
  const auto lines = v1cmd_rows(data() / "main.sqlite", "SELECT DISTINCT actor_kind, origin, reason_json FROM log");
  // DISTINCT folds the whole log into one row here. A single line with another actor, origin or
  // reason would add a second row and fail the comparison.
  EXPECT_EQ(lines, std::vector<std::string>{"import|import|{\"importId\":\"" + import_id + "\"}"});
  expect_no_work_folder(data());

  // The report is checked as raw text because its layout and member order are part of what is
  // promised. v1_json_text would not show the order, since it prints members sorted by key.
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
  // The two import ids differ while the reports are equal byte for byte, so the report may hold
  // neither the import id nor anything else that changes from run to run.
  EXPECT_NE(again.find("import_id")->as_string(), import_id);
  EXPECT_EQ(tw::testing::read_file(dir_ / "r2.json"), report);
  const auto made_tags = v1cmd_rows(data() / "main.sqlite", "SELECT id, name FROM tag ORDER BY id");
  EXPECT_EQ(made_tags.size(), 2U);
  // Equal ids in two separate folders mean that an id has to follow from the v1 file and cannot be
  // drawn at random during the import.
  EXPECT_EQ(v1cmd_rows(data("other") / "main.sqlite", "SELECT id, name FROM tag ORDER BY id"), made_tags);
}

TEST_F(ImportV1Process, AutomationArrivesSwitchedOffWhateverItsDocumentSays) {
  // Both the row and the document nested inside it say enabled, and the nested one also brings an
  // id of its own, "evil". The import has to overrule all three.
  importer::test_support::make_v1_file(
      dir_ / "v1.sqlite",
      R"sql(CREATE TABLE automations (id TEXT, doc TEXT);
            INSERT INTO automations VALUES ('a1', '{"name":"Morning","enabled":true,"trigger_kind":"schedule",
              "document":"{\"enabled\":true,\"id\":\"evil\",\"run_at\":\"08:00\"}"}');)sql");
  const json::Value summary = twk_json({"--json", "import-v1", "--from", "v1.sqlite"}, data());
  EXPECT_EQ(v1_json_text(summary.find("rows")->find("unaccounted")), "0") << v1_json_text(&summary);
  // The setting is found by its enabledInV1 member, so the test needs no knowledge of its key.
  // SQLite's json_extract gives JSON true and false as 1 and 0, so "0|1|a1" reads as off now, on
  // in v1, and the id of the row.
  const auto stored = v1cmd_rows(data() / "main.sqlite",
                                 "SELECT json_extract(json, '$.enabled'), json_extract(json, '$.enabledInV1'), "
                                 "json_extract(json, '$.id') FROM setting WHERE json LIKE '%enabledInV1%'");
  EXPECT_EQ(stored, std::vector<std::string>{"0|1|a1"});
}

TEST_F(ImportV1Process, ProtectedPagesCollectionBecomesNotes) {
  importer::test_support::make_v1_file(
      dir_ / "v1.sqlite",
      R"sql(CREATE TABLE collections (id TEXT, doc TEXT);
            INSERT INTO collections VALUES ('c1',
              '{"name":"Pages","is_protected":true,"body_mode":"blocks","created_at":"2024-05-01"}');)sql");
  const json::Value summary =
      twk_json({"--json", "import-v1", "--from", "v1.sqlite", "--report", "r.json"}, data());
  EXPECT_EQ(v1_json_text(summary.find("ok")), "true") << v1_json_text(&summary);
  // The query has no condition, so the single row shows two things: the collection is called
  // Notes, and no second one named Pages was made beside it.
  EXPECT_EQ(v1cmd_rows(data() / "main.sqlite", "SELECT name FROM collection"), std::vector<std::string>{"Notes"});
  EXPECT_NE(tw::testing::read_file(dir_ / "r.json").find("\"pagesCollectionRenamedNotes\": 1"), std::string::npos);
}

TEST_F(ImportV1Process, UnknownTableIsUnaccountedAndNotOk) {
  // The unknown table is added to a file that otherwise imports without loss, so the one
  // unaccounted row can only be m1.
  importer::test_support::make_v1_file(dir_ / "v1.sqlite", std::string(kBooksV1) +
                                                          "CREATE TABLE mystery (id TEXT, doc TEXT);"
                                                          "INSERT INTO mystery VALUES ('m1', '{\"id\":\"m1\"}');");
  // twk_json expects status 0 here: an import that leaves rows unaccounted still ends normally,
  // and only "ok" tells of the loss. A caller that looks at the exit status alone would miss it.
  const json::Value summary = twk_json({"--json", "import-v1", "--from", "v1.sqlite"}, data());
  EXPECT_EQ(v1_json_text(summary.find("ok")), "false");
  EXPECT_EQ(v1_json_text(summary.find("rows")->find("unaccounted")), "1");
  // No --report was passed, so the member is present and null.
  EXPECT_EQ(v1_json_text(summary.find("report")), "null");
  expect_no_work_folder(data());
}

TEST_F(ImportV1Process, RefusalsWriteNothing) {
  importer::test_support::make_v1_file(dir_ / "v1.sqlite", kBooksV1);
  // The folder is spelled with other capitals and the file in it is a good v1 database. The
  // refusal therefore has to come from comparing the path without regard to case, not from a file
  // that cannot be read.
  importer::test_support::make_v1_file(dir_ / ".LOCAL" / "Import" / "v1.db", kBooksV1);
  // This path exists and ends in .db but is a folder, so a check for mere existence would let it
  // through. It gets the same message as a missing file.
  fs::create_directories(dir_ / "folder.db");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The messages are compared in full, which also pins that the path appears as it was typed, with
  // its leading "./".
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
  // All cases share one data folder, which stays empty as long as each refusal writes nothing. A
  // case that left a log line behind would fail its own check and those of the cases after it.
  for (const Case& c : cases) {
    EXPECT_EQ(error_message(c.args, data()), c.message) << ::testing::PrintToString(c.args);
    EXPECT_EQ(log_lines(data()), 0U) << ::testing::PrintToString(c.args);
    expect_no_work_folder(data());
  }
}

TEST_F(ImportV1Process, UsedDataFolderIsRefused) {
  importer::test_support::make_v1_file(dir_ / "v1.sqlite", kBooksV1);
  twk_json({"--json", "import-v1", "--from", "v1.sqlite"}, data());
  const size_t before = log_lines(data());
  // The first import has to have written something, or the unchanged count at the end would prove
  // nothing.
  ASSERT_GT(before, 0U);
  const std::string message = error_message({"--json", "import-v1", "--from", "v1.sqlite"}, data());
  // Only the start and the end are compared because the path of the data folder stands between
  // them, and it differs from run to run.
  EXPECT_TRUE(message.starts_with("the data folder ")) << message;
  EXPECT_TRUE(message.ends_with(" already holds data. import-v1 only fills an empty data folder. Set TW_DATA_DIR to "
                                "a new, empty folder and run it again."))
      << message;
  EXPECT_EQ(log_lines(data()), before);
}

TEST_F(ImportV1Process, ReportPathsAreCheckedBeforeAnythingIsWritten) {
  importer::test_support::make_v1_file(dir_ / "v1.sqlite", kBooksV1);
  // The folder really exists, so a report could be created in it. The refusal must come from the
  // rule about .local/import and not from a missing folder.
  fs::create_directories(dir_ / ".local" / "import");
  struct Case {
    std::string report;
    std::string message;
  };
  // The first case is refused by that rule. The other two carry the system's own error text, for a
  // parent folder that does not exist and for a path that is itself a folder.
  const std::vector<Case> cases = {
      {".local/import/r.json", "refusing to write the report under .local/import/. Pick another path."},
      {"no-such-folder/r.json", "write the report to no-such-folder/r.json: No such file or directory"},
      {"v1.sqlite.d/", "write the report to v1.sqlite.d/: Is a directory"},
  };
  // It has to exist before the loop runs, or the third case would meet a missing path and get a
  // different error.
  fs::create_directories(dir_ / "v1.sqlite.d");
  for (const Case& c : cases) {
    EXPECT_EQ(error_message({"--json", "import-v1", "--from", "v1.sqlite", "--report", c.report}, data()), c.message)
        << c.report;
    EXPECT_EQ(log_lines(data()), 0U) << c.report;
    expect_no_work_folder(data());
  }
  // The refused report must not exist even as an empty file, which a trial opening of the path
  // could have left.
  EXPECT_FALSE(fs::exists(dir_ / ".local" / "import" / "r.json"));
  // The folder is still empty, so the import with a good path goes through.
  const json::Value summary = twk_json({"--json", "import-v1", "--from", "v1.sqlite", "--report", "r.json"}, data());
  EXPECT_EQ(v1_json_text(summary.find("ok")), "true") << v1_json_text(&summary);
  EXPECT_TRUE(fs::exists(dir_ / "r.json"));
}

TEST_F(ImportV1Process, ReadsAndFailedImportsLeaveTheFolderImportable) {
  importer::test_support::make_v1_file(dir_ / "v1.sqlite", kBooksV1);
  // c1 is good and c2 is cut off in the middle, so the reading fails only after a usable row has
  // been seen.
  importer::test_support::make_v1_file(
      dir_ / "broken.sqlite",
      "CREATE TABLE collections (id TEXT, doc TEXT);"
      "INSERT INTO collections VALUES ('c1', '{\"name\":\"A\"}'), ('c2', '{not json');");
  // A read first: the tool records that twk connected, which is no data of the person's.
  twk_json({"--json", "tool", "list_memory", "--args", "{}"}, data());
  // The log now holds lines and the folder must still count as empty. A rule that only asked
  // whether the log has lines would refuse the import at the end of this test.
  ASSERT_GT(log_lines(data()), 0U);
  const std::string broken = error_message({"--json", "import-v1", "--from", "broken.sqlite"}, data());
  EXPECT_TRUE(broken.starts_with("read the v1 copy: table collections, row c2: its doc is not JSON")) << broken;
  // c1 alone could have been imported, so a count of 0 shows that one unreadable row keeps its
  // good neighbours out too.
  EXPECT_EQ(v1cmd_rows(data() / "main.sqlite", "SELECT count(*) FROM collection"), std::vector<std::string>{"0"});
  // This read comes after the failed import, so the last import meets a folder with the traces of
  // two reads and one failure.
  twk_json({"--json", "tool", "list_memory", "--args", "{}"}, data());
  const json::Value summary = twk_json({"--json", "import-v1", "--from", "v1.sqlite"}, data());
  EXPECT_EQ(v1_json_text(summary.find("ok")), "true") << v1_json_text(&summary);
  const json::Value* now = summary.find("now_in_data_folder");
  ASSERT_NE(now, nullptr) << v1_json_text(&summary);
  EXPECT_EQ(v1_json_text(now->find("tags")), "2");
}

TEST_F(ImportV1Process, MissingValuesAreListedAndAnOddImageSizeIsKept) {
  // The values are chosen to fit badly: a width of 640.5 is no whole number and a height of
  // "480px" is no number at all. The tags differ in one point: t2 belongs to the property setting
  // s-tag, so its 29 is an option's rank, while t1 belongs to none and its 2.5 has to come out as
  // the one missing value.
  importer::test_support::make_v1_file(
      dir_ / "v1.sqlite",
      R"sql(CREATE TABLE chat_sessions (id TEXT, doc TEXT);
            INSERT INTO chat_sessions VALUES ('cs1', '{"title":"Pictures"}');
            CREATE TABLE chat_messages (id TEXT, doc TEXT);
            INSERT INTO chat_messages VALUES ('cm1', '{"session_id":"cs1","role":"user",
              "content":{"text":"Look","images":[{"attachmentId":"a1","width":640.5,"height":"480px"}]}}');
            CREATE TABLE tags (id TEXT, doc TEXT);
            INSERT INTO tags VALUES ('t1', '{"name":"red","sort_order":2.5}');
            INSERT INTO tags VALUES ('t2', '{"name":"Novel","sort_order":29,"property_setting_id":"s-tag"}');
            CREATE TABLE collections (id TEXT, doc TEXT);
            INSERT INTO collections VALUES ('c1', '{"name":"Books"}');
            CREATE TABLE properties (id TEXT, doc TEXT);
            INSERT INTO properties VALUES ('p-tag', '{"data_type":"multi_tag","name":"Genre"}');
            CREATE TABLE property_settings (id TEXT, doc TEXT);
            INSERT INTO property_settings VALUES ('s-tag', '{"collection_id":"c1","property_id":"p-tag"}');
            CREATE TABLE entries (id TEXT, doc TEXT);
            INSERT INTO entries VALUES ('e1', '{"name":"Holiday","collection_id":"c1","all_day":true,
              "event_at":"2024-07-14T22:00:00Z"}');)sql");
  const json::Value summary = twk_json({"--json", "import-v1", "--from", "v1.sqlite"}, data());
  // The image's sizes, which no file part can hold, arrive beside it; the all-day entry's time
  // of day and the option's rank are replaced by their rules on purpose; the fractional place of
  // a tag of no property has nowhere to go and is named.
  EXPECT_EQ(v1_json_text(summary.find("values_checked")),
            R"({"checked":18,"missing":1,"missing_values":[{"field":"sort_order","id":"t1","table":"tags",)"
            R"("why":"a number found in no imported number or text"}]})")
      << v1_json_text(&summary);
  // The quotes inside the path matter. The stored key is the whole text content.images.width, and
  // without quotes SQLite would read each dot as a step into a nested object.
  EXPECT_EQ(v1cmd_rows(data() / "main.sqlite",
                       "SELECT json_extract(meta_json, '$.extra.\"content.images.width\"'), "
                       "json_extract(meta_json, '$.extra.\"content.images.height\"') FROM chat_message"),
            std::vector<std::string>{"640.5|480px"});
}

TEST_F(ImportV1Process, IncognitoChatIsKeptInTheLockedFile) {
  // cs2 says "remembers": false and cs1 has no such member, so the test also shows that a chat
  // without it is treated as an ordinary one.
  importer::test_support::make_v1_file(
      dir_ / "v1.sqlite",
      R"sql(CREATE TABLE chat_sessions (id TEXT, doc TEXT);
            INSERT INTO chat_sessions VALUES ('cs1', '{"title":"Open talk"}');
            INSERT INTO chat_sessions VALUES ('cs2', '{"title":"Quiet talk","remembers":false}');
            CREATE TABLE chat_messages (id TEXT, doc TEXT);
            INSERT INTO chat_messages VALUES ('cm1', '{"session_id":"cs1","role":"user","content":{"text":"Hello there"}}');
            INSERT INTO chat_messages VALUES ('cm2', '{"session_id":"cs2","role":"user",
              "content":{"text":"the plan nobody may read"}}');)sql");
  const json::Value summary = twk_json({"--json", "import-v1", "--from", "v1.sqlite"}, data());
  // An "ok" of true means that the quiet chat was not lost, although the queries below no longer
  // find it in the main file.
  EXPECT_EQ(v1_json_text(summary.find("ok")), "true") << v1_json_text(&summary);
  EXPECT_EQ(v1cmd_rows(data() / "main.sqlite", "SELECT id FROM chat ORDER BY id"), std::vector<std::string>{"cs1"});
  EXPECT_EQ(v1cmd_rows(data() / "main.sqlite", "SELECT id FROM chat_message ORDER BY id"),
            std::vector<std::string>{"cm1"});
  // Not a byte of the quiet chat's text is left in the plain file, its log or its search rows.
  for (std::string_view file : {"main.sqlite", "main.sqlite-wal"}) {
    // The write-ahead log is searched too, because committed pages can stay there before they
    // reach the main file. SQLite may remove it when the last connection closes, so its absence is
    // no failure.
    if (!fs::exists(data() / file)) continue;
    EXPECT_EQ(tw::testing::read_file(data() / file).find("the plan nobody may read"), std::string::npos) << file;
  }
  // This is the counter-check: the ordinary chat's text is found by the same byte search, so
  // finding nothing above means the text is not there and not that the search cannot see stored
  // text.
  EXPECT_NE(tw::testing::read_file(data() / "main.sqlite").find("Hello there"), std::string::npos);
}

TEST_F(ImportV1Process, EveryKindOfThePersonsDataMakesTheFolderUsed) {
  importer::test_support::make_v1_file(dir_ / "v1.sqlite", kBooksV1);
  // A collection, a setting and a chat, each to be enough by itself to make a folder count as
  // used.
  const std::string_view made[] = {
      R"({"op":"createCollection","id":"C","name":"Diary"})",
      R"({"op":"setSetting","key":"theme","json":{"version":1,"mode":"light"}})",
      R"({"op":"createChat","id":"K","title":"Hello"})",
  };
  int n = 0;
  for (std::string_view command : made) {
    // Each command gets a folder of its own, used1 to used3. In a shared folder the collection
    // from the first round would cause the later refusals as well and hide a kind that is not
    // noticed.
    const fs::path folder = data("used" + std::to_string(++n));
    apply_as_person_at(folder, {command});
    // Without its log the row itself still counts.
    v1cmd_exec(folder / "main.sqlite", "DELETE FROM log");
    const std::string message = error_message({"--json", "import-v1", "--from", "v1.sqlite"}, folder);
    EXPECT_TRUE(message.ends_with(" already holds data. import-v1 only fills an empty data folder. Set TW_DATA_DIR to "
                                  "a new, empty folder and run it again."))
        << command << ": " << message;
  }
}

// One of each kind of v1 data the walk knows: Books with a text, a number, a Start/End pair, tags
// and a folder, the protected Pages collection, two files of which only one has its bytes, a
// skill, two memory facts, a chat with one AI turn, a dashboard with one tile, an automation
// switched on, the account's users row and schema version 7.
constexpr std::string_view kRoundTripV1 = R"sql(
CREATE TABLE meta (k TEXT, v);
INSERT INTO meta VALUES ('schema_version', '7');
CREATE TABLE users (id TEXT, doc TEXT);
INSERT INTO users VALUES ('u', '{"id":"u"}');
CREATE TABLE user_metadata (id TEXT, doc TEXT);
INSERT INTO user_metadata VALUES ('u', '{"timezone":"UTC"}');
CREATE TABLE collections (id TEXT, doc TEXT);
INSERT INTO collections VALUES ('c1', '{"id":"c1","name":"Books","user_id":"u","views":[],"created_at":"2024-05-01T09:00:00Z"}');
INSERT INTO collections VALUES ('c2', '{"id":"c2","name":"Pages","is_protected":true,"body_mode":"blocks","created_at":"2024-05-01T09:00:00Z"}');
CREATE TABLE properties (id TEXT, doc TEXT);
INSERT INTO properties VALUES ('p-note', '{"id":"p-note","data_type":"text","name":"Note"}');
INSERT INTO properties VALUES ('p-pages', '{"id":"p-pages","data_type":"number","name":"Pages"}');
INSERT INTO properties VALUES ('p-when', '{"id":"p-when","data_type":"datetime","name":"Read"}');
INSERT INTO properties VALUES ('p-tag', '{"id":"p-tag","data_type":"multi_tag","name":"Genre"}');
INSERT INTO properties VALUES ('p-cover', '{"id":"p-cover","data_type":"image","name":"Cover"}');
CREATE TABLE property_settings (id TEXT, doc TEXT);
INSERT INTO property_settings VALUES ('s-note', '{"id":"s-note","collection_id":"c1","property_id":"p-note"}');
INSERT INTO property_settings VALUES ('s-pages', '{"id":"s-pages","collection_id":"c1","property_id":"p-pages"}');
INSERT INTO property_settings VALUES ('s-when', '{"id":"s-when","collection_id":"c1","property_id":"p-when","config":{"calendar_role":"when"}}');
INSERT INTO property_settings VALUES ('s-tag', '{"id":"s-tag","collection_id":"c1","property_id":"p-tag"}');
INSERT INTO property_settings VALUES ('s-cover', '{"id":"s-cover","collection_id":"c1","property_id":"p-cover"}');
CREATE TABLE tags (id TEXT, doc TEXT);
INSERT INTO tags VALUES ('t1', '{"id":"t1","name":"Novel","property_setting_id":"s-tag","created_at":"2024-05-01T10:20:30.123Z"}');
INSERT INTO tags VALUES ('t2', '{"id":"t2","name":"red","created_at":"2024-05-02T10:20:30.123Z"}');
CREATE TABLE folders (id TEXT, doc TEXT);
INSERT INTO folders VALUES ('root', '{"id":"root","is_root":true}');
INSERT INTO folders VALUES ('f1', '{"id":"f1","name":"Reading","parent_folder_id":"root","created_at":"2024-05-01T08:00:00Z"}');
CREATE TABLE entries (id TEXT, doc TEXT);
INSERT INTO entries VALUES ('e1', '{"id":"e1","name":"Dune","collection_id":"c1","folder_id":"f1","event_at":"2024-05-03T10:00:00Z","created_at":"2024-05-03T10:00:00Z"}');
INSERT INTO entries VALUES ('e2', '{"id":"e2","name":"Emma","collection_id":"c1","event_at":"2024-05-04T10:00:00Z","created_at":"2024-05-04T10:00:00Z"}');
INSERT INTO entries VALUES ('e3', '{"id":"e3","name":"Welcome","collection_id":"c2","created_at":"2024-05-05T10:00:00Z"}');
CREATE TABLE entry_values (id TEXT, doc TEXT);
INSERT INTO entry_values VALUES ('v1', '{"id":"v1","entry_id":"e1","property_settings_id":"s-note","text_value":"A desert planet"}');
INSERT INTO entry_values VALUES ('v2', '{"id":"v2","entry_id":"e1","property_settings_id":"s-pages","numeric_value":412}');
INSERT INTO entry_values VALUES ('v3', '{"id":"v3","entry_id":"e1","property_settings_id":"s-when","datetime_value":"2024-05-03T10:00:00Z","datetime_end_value":"2024-05-03T12:30:00Z"}');
INSERT INTO entry_values VALUES ('v4', '{"id":"v4","entry_id":"e1","property_settings_id":"s-tag","json_value":["t1"]}');
CREATE TABLE attachments (id TEXT, doc TEXT);
INSERT INTO attachments VALUES ('a1', '{"id":"a1","original_filename":"cover.png","mime_type":"image/png","byte_size":3,"sha256":"039058c6f2c0cb492c533b0a4d14ef77cc0f78abccced5287d84a1a2011cfb81","created_at":"2024-05-06T10:00:00Z"}');
INSERT INTO attachments VALUES ('a2', '{"id":"a2","original_filename":"lost.png","mime_type":"image/png","byte_size":4,"created_at":"2024-05-07T10:00:00Z"}');
CREATE TABLE attachment_blobs (id TEXT, doc TEXT, data BLOB);
INSERT INTO attachment_blobs VALUES ('a1', '{"id":"a1","byte_size":3,"sha256":"039058c6f2c0cb492c533b0a4d14ef77cc0f78abccced5287d84a1a2011cfb81"}', x'010203');
CREATE TABLE entry_attachments (id TEXT, doc TEXT);
INSERT INTO entry_attachments VALUES ('r1', '{"id":"r1","entry_id":"e1","attachment_id":"a1","role":"primary","property_settings_id":"s-cover","position":1}');
INSERT INTO entry_attachments VALUES ('r2', '{"id":"r2","entry_id":"e2","attachment_id":"a2","role":"primary","property_settings_id":"s-cover","position":1}');
CREATE TABLE agent_skills (id TEXT, doc TEXT);
INSERT INTO agent_skills VALUES ('sk1', '{"id":"sk1","name":"Weekly review","body":"Look back at the week.","created_at":"2024-05-01T10:00:00Z"}');
CREATE TABLE memory_facts (id TEXT, doc TEXT);
INSERT INTO memory_facts VALUES ('m1', '{"id":"m1","content":"Likes tea","created_at":"2024-05-01T10:00:00Z"}');
INSERT INTO memory_facts VALUES ('m2', '{"id":"m2","content":"Runs on Sundays","created_at":"2024-05-02T10:00:00Z"}');
CREATE TABLE chat_sessions (id TEXT, doc TEXT);
INSERT INTO chat_sessions VALUES ('cs1', '{"id":"cs1","title":"Books talk","created_at":"2024-05-08T10:00:00Z"}');
CREATE TABLE ai_turns (id TEXT, doc TEXT);
INSERT INTO ai_turns VALUES ('t-1', '{"id":"t-1","model":"m","input_tokens":12,"output_tokens":3,"status":"done","created_at":"2024-05-08T10:00:01Z"}');
CREATE TABLE chat_messages (id TEXT, doc TEXT);
INSERT INTO chat_messages VALUES ('cm1', '{"id":"cm1","session_id":"cs1","role":"user","content":{"text":"What next?"},"created_at":"2024-05-08T10:00:00Z"}');
INSERT INTO chat_messages VALUES ('cm2', '{"id":"cm2","session_id":"cs1","role":"assistant","content":{"text":"Try Emma."},"turn_id":"t-1","created_at":"2024-05-08T10:00:02Z"}');
CREATE TABLE dashboards (id TEXT, doc TEXT);
INSERT INTO dashboards VALUES ('d1', '{"id":"d1","name":"Main","position":1,"is_default":true,"created_at":"2024-05-01T00:00:00Z"}');
CREATE TABLE chart_widgets (id TEXT, doc TEXT);
INSERT INTO chart_widgets VALUES ('w1', '{"id":"w1","title":"Pages read","config":{"collection_id":"c1"},"dashboard_id":"d1"}');
CREATE TABLE dashboard_items (id TEXT, doc TEXT);
INSERT INTO dashboard_items VALUES ('i1', '{"id":"i1","dashboard_id":"d1","chart_id":"w1","item_kind":"chart","grid_col":1,"grid_row":1,"grid_span":12}');
CREATE TABLE automations (id TEXT, doc TEXT);
INSERT INTO automations VALUES ('au1', '{"id":"au1","name":"Morning","enabled":true,"trigger_kind":"schedule","document":"{\"enabled\":true,\"run_at\":\"08:00\"}"}');
)sql";

// Rows per table of a v1 file, as the test's own SQLite reads them (the key/value table aside).
std::map<std::string, int64_t> v1cmd_table_rows(const fs::path& file) {
  std::map<std::string, int64_t> counts;
  // The table names come from the file's own schema, so a table added to the round-trip file is
  // compared without a change here.
  for (const std::string& table :
       v1cmd_rows(file, "SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'meta' ORDER BY name")) {
    const auto n = v1cmd_rows(file, "SELECT count(*) FROM \"" + table + "\"");
    // A count that returns no row becomes -1, which no table can really have, so the comparison
    // with the report fails.
    counts[table] = n.size() == 1 ? std::stoll(n[0]) : -1;
  }
  return counts;
}

// The ids the import made, table by table, for comparing two imports of one file.
std::vector<std::string> v1cmd_made_ids(const fs::path& data_folder) {
  std::vector<std::string> ids;
  for (std::string_view table : {"collection", "property", "entry", "tag", "chat", "chat_message", "attachment"}) {
    // The lists are compared position by position, so the order by id is needed. The table name in
    // front keeps equal ids of two tables apart and tells where a difference lies.
    for (std::string& id : v1cmd_rows(data_folder / "main.sqlite",
                                      "SELECT id FROM " + std::string(table) + " ORDER BY id")) {
      ids.push_back(std::string(table) + " " + id);
    }
  }
  return ids;
}

TEST_F(ImportV1Process, RoundTripOfEveryKindOfData) {
  importer::test_support::make_v1_file(dir_ / "v1.sqlite", kRoundTripV1);
  const json::Value summary =
      twk_json({"--json", "import-v1", "--from", "v1.sqlite", "--report", "r.json"}, data());
  const std::string text = v1_json_text(&summary);
  EXPECT_EQ(v1_json_text(summary.find("ok")), "true") << text;
  EXPECT_EQ(v1_json_text(summary.find("rows")->find("unaccounted")), "0") << text;
  EXPECT_EQ(v1_json_text(summary.find("refused_by_kind")), "{}") << text;
  EXPECT_EQ(v1_json_text(summary.find("values_checked")->find("missing")), "0") << text;
  // Both files have a record but only a1 has a row in attachment_blobs, so one is written and one
  // counts as missing its bytes. "ok" is true all the same: bytes that v1 did not have are not a
  // loss of this import.
  EXPECT_EQ(v1_json_text(summary.find("files")),
            R"({"already_there":0,"missing_bytes":1,"records":2,"sha_mismatch":0,"written":1})");
  const json::Value* commands = summary.find("commands");
  EXPECT_EQ(v1_json_text(commands->find("applied")), v1_json_text(commands->find("planned")));
  EXPECT_EQ(v1_json_text(summary.find("undo")), "\"Every change of this import carries import_id in History.\"");
  // The users table has no line of its own, so its one field is not accounted for.
  EXPECT_EQ(v1_json_text(summary.find("unaccounted_fields")), "1");

  // The report: its head, the users row's reason, no line feed after the last "}", and for every
  // table of the file exactly the rows the test's own reading counts.
  const std::string report = tw::testing::read_file(dir_ / "r.json");
  EXPECT_TRUE(report.starts_with("{\n  \"version\": 1,\n  \"sourceSchemaVersion\": \"7\",\n")) << report;
  EXPECT_TRUE(report.ends_with("}")) << report;
  // The report is parsed for the counts, after the raw text above has settled its layout.
  auto parsed = parse_json_text(report);
  ASSERT_TRUE(parsed) << parsed.error();
  const json::Value* tables = parsed->find("tables");
  ASSERT_TRUE(tables && tables->is_object());
  EXPECT_EQ(v1_json_text(tables->find("users")),
            R"({"converted":0,"dropped":1,"imported":0,"read":1,"reasons":)"
            R"({"account record: lives in the account service, not the engine":1},"unaccounted":0})");
  int64_t total = 0;
  // The expected numbers are counted in the v1 file and not written into the test, so the import's
  // reading is held against an independent one.
  for (const auto& [table, rows] : v1cmd_table_rows(dir_ / "v1.sqlite")) {
    const json::Value* account = tables->find(table);
    ASSERT_NE(account, nullptr) << table;
    EXPECT_EQ(v1_json_text(account->find("read")), std::to_string(rows)) << table;
    int64_t fated = 0;
    for (std::string_view fate : {"imported", "converted", "dropped"}) fated += std::stoll(v1_json_text(account->find(fate)));
    // The three fates have to add up to the rows of the table. A forgotten row makes the sum too
    // small and a row counted under two fates makes it too large.
    EXPECT_EQ(fated, rows) << table;
    total += rows;
  }
  // The sum covers every table but meta, the dropped users row included, and must equal the
  // summary's own figure.
  EXPECT_EQ(v1_json_text(summary.find("rows")->find("read")), std::to_string(total));
  // Members in table order, not key order: "version" before "sourceSchemaVersion" before "tables".
  EXPECT_LT(report.find("\"agent_skills\""), report.find("\"users\""));
  EXPECT_NE(report.find("\"pagesCollectionRenamedNotes\": 1"), std::string::npos);

  // What arrived.
  const fs::path main = data() / "main.sqlite";
  // Welcome belonged to c2, the protected Pages collection. Finding it under Notes shows that the
  // renamed collection kept its entry.
  EXPECT_EQ(v1cmd_rows(main, "SELECT c.name FROM entry e JOIN collection c ON c.id = e.collection_id "
                             "WHERE e.title = 'Welcome'"),
            std::vector<std::string>{"Notes"});
  // 2024-05-03T10:00Z to 12:30Z, from the Start/End value, not the entry's own time alone.
  EXPECT_EQ(v1cmd_rows(main, "SELECT date_start, date_end FROM entry WHERE title = 'Dune'"),
            std::vector<std::string>{"1714730400000|1714739400000"});
  // The v1 folder f1 has become an entry titled Reading, and Dune's folder_id has become a link to
  // it as parent.
  EXPECT_EQ(v1cmd_rows(main, "SELECT p.title FROM entry e JOIN entry p ON p.id = e.parent_id WHERE e.title = 'Dune'"),
            std::vector<std::string>{"Reading"});
  // The month folder agrees with the created_at of the two files, both in May 2024. lost.png has
  // its record and path although no bytes came with it.
  EXPECT_EQ(v1cmd_rows(main, "SELECT path FROM attachment ORDER BY path"),
            (std::vector<std::string>{"2024-05/cover.png", "2024-05/lost.png"}));
  // These are the bytes x'010203' from attachment_blobs, read back from the place that the
  // record's path names.
  EXPECT_EQ(tw::testing::read_file(data() / "Attachments" / "2024-05" / "cover.png"), std::string("\x01\x02\x03", 3));
  // A file without bytes must not appear as an empty one, which would look like a real attachment.
  EXPECT_FALSE(fs::exists(data() / "Attachments" / "2024-05" / "lost.png"));
  // The key is made with the automation's name and not its id au1. The row and the nested document
  // both said it was on, so 0 is the import's choice and 1 keeps what v1 had.
  EXPECT_EQ(v1cmd_rows(main, "SELECT json_extract(json, '$.enabled'), json_extract(json, '$.enabledInV1') "
                             "FROM setting WHERE key = 'Automations/Morning'"),
            std::vector<std::string>{"0|1"});
  EXPECT_EQ(v1cmd_rows(main, "SELECT count(*) FROM chat_message"), std::vector<std::string>{"2"});
  // The turn's token counts are kept in its copy: they are counts, not credentials.
  EXPECT_EQ(v1cmd_rows(main, "SELECT json_extract(json, '$.rows[0].input_tokens') FROM setting "
                             "WHERE key = 'Import/aiTurns'"),
            std::vector<std::string>{"12"});
  // The dashboard d1 has no table of its own here: it arrives as an entry titled Main in a
  // collection named Dashboards.
  EXPECT_EQ(v1cmd_rows(main, "SELECT c.name FROM entry e JOIN collection c ON c.id = e.collection_id "
                             "WHERE e.title = 'Main'"),
            std::vector<std::string>{"Dashboards"});

  // The facts are asked for through the program's own tool, so this checks that they can be used
  // after the import and not just that they were stored.
  const json::Value memory = twk_json({"--json", "tool", "list_memory", "--args", "{}"}, data());
  std::vector<std::string> facts;
  if (const json::Value* list = memory.find("facts"); list && list->is_array()) {
    for (const json::Value& fact : list->as_array()) facts.push_back(fact.find("content")->as_string());
  }
  // The tool's order is not part of this test, so the facts are sorted before they are compared.
  std::sort(facts.begin(), facts.end());
  EXPECT_EQ(facts, (std::vector<std::string>{"Likes tea", "Runs on Sundays"})) << v1_json_text(&memory);
  EXPECT_EQ(v1cmd_rows(main, "SELECT c.name FROM entry e JOIN collection c ON c.id = e.collection_id "
                             "WHERE e.title = 'Weekly review'"),
            std::vector<std::string>{"Skills"});
  // The brief's skills part lists the imported skill by its v1 id.
  const json::Value brief = twk_json({"--json", "brief"}, data());
  // It stays empty if the brief has no part called "skills". The search below then finds nothing
  // and the failure prints the whole brief.
  std::string skills_part;
  if (const json::Value* parts = brief.find("parts"); parts && parts->is_array()) {
    for (const json::Value& part : parts->as_array()) {
      if (part.find("id")->as_string() == "skills") skills_part = part.find("text")->as_string();
    }
  }
  EXPECT_NE(skills_part.find("  - Weekly review (Skill) [id sk1]"), std::string::npos) << v1_json_text(&brief);

  // A second import into another empty folder: the same report but for the import's own id,
  // and the same made ids.
  const json::Value again =
      twk_json({"--json", "import-v1", "--from", "v1.sqlite", "--report", "r2.json"}, data("other"));
  EXPECT_EQ(v1_json_text(again.find("ok")), "true");
  EXPECT_EQ(tw::testing::read_file(dir_ / "r2.json"), report);
  EXPECT_EQ(v1cmd_made_ids(data("other")), v1cmd_made_ids(data()));
  // Two folders in which nothing was made would also compare as equal, so the list must hold
  // something.
  EXPECT_FALSE(v1cmd_made_ids(data()).empty());
}

TEST_F(ImportV1Process, DataFolderWhoseOnlyLineIsInTheLockedFileIsRefused) {
  importer::test_support::make_v1_file(dir_ / "v1.sqlite", kBooksV1);
  // The entry is created hidden, which sends its log line to the locked file, while the
  // collection's line goes to the main one.
  apply_as_person_at(data(), {R"({"op":"createCollection","id":"C","name":"Diary"})",
                              R"({"op":"createEntry","id":"E","collectionId":"C","title":"secret","hidden":true})"});
  // Leave only the hidden entry's line, which lives in the locked file.
  ASSERT_EQ(v1cmd_rows(data() / "main.sqlite", "SELECT count(*) FROM log"), std::vector<std::string>{"1"})
      << "expected the collection's line in the main file and the entry's in the locked one";
  v1cmd_exec(data() / "main.sqlite", "DELETE FROM log");
  const std::string message = error_message({"--json", "import-v1", "--from", "v1.sqlite"}, data());
  EXPECT_TRUE(message.ends_with(" already holds data. import-v1 only fills an empty data folder. Set TW_DATA_DIR to "
                                "a new, empty folder and run it again."))
      << message;
  // The main log was emptied above, so a count of 0 also shows that the refused import added no
  // line of its own.
  EXPECT_EQ(log_lines(data()), 0U);
}

// A v1 file of `entries` Books entries with a text value each, made in one transaction.
void make_v1_books(const fs::path& file, int entries) {
  // The documents carry no "id" member, so the ids have to be taken from the id column. The
  // inserts of the entries and their values run between BEGIN and COMMIT; otherwise SQLite would
  // commit each alone, 6000 commits for 3000 entries, and building the file would be slow.
  std::string sql =
      "CREATE TABLE collections (id TEXT, doc TEXT);"
      "INSERT INTO collections VALUES ('c1', '{\"name\":\"Books\"}');"
      "CREATE TABLE properties (id TEXT, doc TEXT);"
      "INSERT INTO properties VALUES ('p', '{\"data_type\":\"text\",\"name\":\"Note\"}');"
      "CREATE TABLE property_settings (id TEXT, doc TEXT);"
      "INSERT INTO property_settings VALUES ('s', '{\"collection_id\":\"c1\",\"property_id\":\"p\"}');"
      "CREATE TABLE entries (id TEXT, doc TEXT); CREATE TABLE entry_values (id TEXT, doc TEXT); BEGIN;";
  for (int i = 0; i < entries; ++i) {
    const std::string n = std::to_string(i);
    sql += "INSERT INTO entries VALUES ('e" + n + "', '{\"collection_id\":\"c1\",\"name\":\"Book " + n +
           "\",\"created_at\":\"2024-05-01T00:00:00Z\"}');";
    sql += "INSERT INTO entry_values VALUES ('v" + n + "', '{\"entry_id\":\"e" + n +
           "\",\"property_settings_id\":\"s\",\"text_value\":\"note " + n + "\"}');";
  }
  sql += "COMMIT;";
  importer::test_support::make_v1_file(file, sql);
}

// Log lines per change group, in the order the groups were written.
std::vector<std::string> v1cmd_group_sizes(const fs::path& data_folder) {
  // The sizes stay text, because they are only ever compared with each other.
  return v1cmd_rows(data_folder / "main.sqlite",
                    "SELECT count(*) FROM log GROUP BY group_id ORDER BY min(seq)");
}

TEST_F(ImportV1Process, KilledDuringTheApplyLeavesOnlyWholeGroups) {
  make_v1_books(dir_ / "v1.sqlite", 3000);
  // An undisturbed import into a folder of its own is the yardstick. It can serve as one because
  // the same file gives the same commands in the same groups.
  const json::Value whole = twk_json({"--json", "import-v1", "--from", "v1.sqlite"}, data("whole"));
  ASSERT_EQ(v1_json_text(whole.find("ok")), "true") << v1_json_text(&whole);
  const std::vector<std::string> all_groups = v1cmd_group_sizes(data("whole"));
  // The kill comes soon after the first group, so there must be many more to come, or the import
  // could end before the signal arrives.
  ASSERT_GT(all_groups.size(), 10U);

  // The v1 path is absolute because this call, unlike the fixture's twk, passes no working
  // directory for the child.
  const pid_t pid = start_twk_in_background(
      {"--json", "import-v1", "--from", (dir_ / "v1.sqlite").string()},
      isolated_twk_env(dir_.path(), data(), dir_ / "Tarnwick"), dir_ / "killed.out");
  ASSERT_GT(pid, 0);
  // Wait for the first group to be in, then kill the program where it stands.
  bool started = false;
  // At most 60,000 tries with a pause of a millisecond after each, so the wait lasts a minute or
  // somewhat more and cannot hang for good.
  for (int i = 0; i < 60000 && !started; ++i) {
    if (fs::exists(data() / "main.sqlite")) {
      const auto count = v1cmd_rows(data() / "main.sqlite", "SELECT count(*) FROM log");
      // Before the first commit the file or its log may not be there yet; only a count counts.
      started = count.size() == 1 && !count[0].empty() &&
                count[0].find_first_not_of("0123456789") == std::string::npos && count[0] != "0";
    }
    // There is no pause once a group has been seen, because each millisecond lets the import get
    // closer to its end.
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // SIGKILL cannot be caught, so the program gets no chance to tidy up, and what remains is what
  // SQLite had committed.
  kill(pid, SIGKILL);
  int status = 0;
  // Waiting collects the child and its status and makes sure that nobody writes to the database
  // while it is read below. The check of "started" comes after it, so a timeout leaves no child
  // running.
  waitpid(pid, &status, 0);
  ASSERT_TRUE(started) << tw::testing::read_file(dir_ / "killed.out");
  // An import that ended by itself has an exit status and no signal. The test then fails openly
  // and does not pass without having interrupted anything.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the import ended before it was killed";

  // What the killed import left is the whole import's first groups, each whole.
  const std::vector<std::string> left = v1cmd_group_sizes(data());
  ASSERT_FALSE(left.empty());
  // With as many groups as the full import there would have been nothing left to interrupt.
  ASSERT_LT(left.size(), all_groups.size());
  // If three groups are left, their sizes must equal the first three of the full import. A group
  // stored in part would show up as a smaller number.
  EXPECT_EQ(left, std::vector<std::string>(all_groups.begin(), all_groups.begin() + static_cast<long>(left.size())));
  // A second run is refused: the person starts again in a new, empty folder.
  EXPECT_TRUE(error_message({"--json", "import-v1", "--from", "v1.sqlite"}, data()).ends_with("and run it again."));
}

TEST_F(ImportV1Process, HostileFilesAreErrorsOrCountedFates) {
  // A row document of 100,000 nested arrays stops at the reading step.
  importer::test_support::make_v1_file(
      dir_ / "deep.sqlite",
      "CREATE TABLE collections (id TEXT, doc TEXT); INSERT INTO collections VALUES ('c1', '{\"views\":" +
          std::string(100000, '[') + std::string(100000, ']') + "}');");
  // error_message expects exit status 1, so a parser that ran out of stack on the nesting would
  // fail here, because it would end by a signal. Each file in this test has its own data folder,
  // so one outcome cannot influence the other.
  const std::string deep = error_message({"--json", "import-v1", "--from", "deep.sqlite"}, data("deep"));
  EXPECT_TRUE(deep.starts_with("read the v1 copy: ")) << deep;
  EXPECT_EQ(log_lines(data("deep")), 0U);
  expect_no_work_folder(data("deep"));

  // A 10 MB BlockNote document, and file names that try to leave their folder or share one.
  std::string blocks;
  const std::string words(300, 'w');
  // The loop ends by size and not by count: a block is about 390 bytes long, so some 25,000 of
  // them make the 10 MB.
  for (int i = 0; blocks.size() < 10'000'000; ++i) {
    if (i) blocks += ",";
    blocks += "{\"id\":\"b" + std::to_string(i) +
              "\",\"type\":\"paragraph\",\"content\":[{\"type\":\"text\",\"text\":\"" + words + " " +
              std::to_string(i) + "\"}],\"children\":[]}";
  }
  std::string sql =
      "CREATE TABLE collections (id TEXT, doc TEXT); INSERT INTO collections VALUES ('c1', '{\"name\":\"Books\"}');"
      "CREATE TABLE properties (id TEXT, doc TEXT);"
      "INSERT INTO properties VALUES ('p', '{\"data_type\":\"markdown\",\"name\":\"Body\"}');"
      "CREATE TABLE property_settings (id TEXT, doc TEXT);"
      "INSERT INTO property_settings VALUES ('s', '{\"collection_id\":\"c1\",\"property_id\":\"p\"}');"
      "CREATE TABLE entries (id TEXT, doc TEXT);"
      "INSERT INTO entries VALUES ('e1', '{\"collection_id\":\"c1\",\"name\":\"Big\"}');"
      "CREATE TABLE entry_values (id TEXT, doc TEXT);"
      "INSERT INTO entry_values VALUES ('v1', '{\"entry_id\":\"e1\",\"property_settings_id\":\"s\","
      "\"json_value\":{\"doc\":[" + blocks + "]}}');"
      "CREATE TABLE attachments (id TEXT, doc TEXT); CREATE TABLE attachment_blobs (id TEXT, doc TEXT, data BLOB);";
  // ".." and "a/../b" try to climb out of the folder, and "x:y?.jpg" has characters that some file
  // systems refuse. The last three share a file name and the first five characters of their ids,
  // so a short piece of the id does not tell them all apart.
  const std::pair<std::string_view, std::string_view> files[] = {
      {"a1", ".."}, {"a2", "a/../b"}, {"a3", "x:y?.jpg"}, {"abcd-1", "same.png"}, {"abcd-2", "same.png"},
      {"abcd-3", "same.png"}};
  int n = 0;
  for (const auto& [id, name] : files) {
    // Each file gets two bytes of its own, x'0101' for the first to x'0606' for the sixth, so no
    // two have the same content. The number also serves as the day in created_at, which works only
    // up to nine files.
    const std::string hex = "0" + std::to_string(++n);
    sql += "INSERT INTO attachments VALUES ('" + std::string(id) + "', '{\"original_filename\":\"" +
           std::string(name) + "\",\"created_at\":\"2024-05-0" + std::to_string(n) + "T00:00:00Z\"}');";
    sql += "INSERT INTO attachment_blobs VALUES ('" + std::string(id) + "', '{}', x'" + hex + hex + "');";
  }
  importer::test_support::make_v1_file(dir_ / "hostile.sqlite", sql);
  const json::Value summary = twk_json({"--json", "import-v1", "--from", "hostile.sqlite"}, data("hostile"));
  const std::string text = v1_json_text(&summary);
  EXPECT_EQ(v1_json_text(summary.find("rows")->find("unaccounted")), "0") << text;
  // Every file is written or counted, and every written one lies in its month folder.
  const json::Value* counted = summary.find("files");
  ASSERT_NE(counted, nullptr) << text;
  // Only the sum is fixed, at the six files put in. A file may be written or counted as missing,
  // but it may not disappear without a trace.
  EXPECT_EQ(std::stoll(v1_json_text(counted->find("written"))) + std::stoll(v1_json_text(counted->find("missing_bytes"))),
            6)
      << text;
  std::set<std::string> written;
  // The whole data folder is walked and not just Attachments, so a file that ended up elsewhere
  // inside it is found as well.
  for (const auto& file : fs::recursive_directory_iterator(data("hostile"))) {
    if (!file.is_regular_file()) continue;
    const std::string relative = fs::relative(file.path(), data("hostile")).generic_string();
    // Files directly in the data folder and those under sessions/ are not attachments and are
    // passed over. generic_string gives forward slashes on each platform, which these comparisons
    // need.
    if (relative.find('/') == std::string::npos || relative.starts_with("sessions/")) continue;
    EXPECT_TRUE(relative.starts_with("Attachments/2024-05/")) << relative;
    written.insert(relative);
  }
  // The colon and the question mark have become hyphens. Of the three equal names one stays as it
  // is, one takes four characters of its id, and one, with "same abcd.png" also taken, takes five.
  // Neither climbing name has left a file.
  EXPECT_EQ(written, (std::set<std::string>{"Attachments/2024-05/x-y-.jpg", "Attachments/2024-05/same.png",
                                            "Attachments/2024-05/same abcd.png", "Attachments/2024-05/same abcd-.png"}));
  // Taken as a relative path, "a/../b" comes down to "b" in the child's working directory, which
  // is this folder.
  EXPECT_FALSE(fs::exists(dir_ / "b"));
  // The 10 MB body is the only markdown value in the file, so it has to arrive as exactly one
  // document, neither dropped for its size nor split.
  EXPECT_EQ(v1cmd_rows(data("hostile") / "main.sqlite", "SELECT count(*) FROM document"),
            std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace tw::cli
