// twk fill-files through the built program after an import whose v1 file carried the bytes of
// one of its two attachments: the missing file is filled only from bytes of the right SHA-256,
// a second run finds everything in place, and a source under ".local/import" is refused.
#include <gtest/gtest.h>

#include <fstream>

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

// These 12 bytes belong to the byte_size and sha256 of attachment a2 below; change one and the
// others must follow, or the fill is counted as a mismatch.
constexpr std::string_view kPdf = "%PDF-1 hello";

// Only a1 has a row in attachment_blobs, so the import can write one file and must leave a2 for
// fill-files. The hash of a1 is in small letters and that of a2 in capitals, so the fill also
// depends on letter case making no difference.
constexpr std::string_view kFilesV1 = R"sql(
  CREATE TABLE meta (k TEXT, v);
  INSERT INTO meta VALUES ('schema_version', '7');
  CREATE TABLE attachments (id TEXT, doc TEXT);
  INSERT INTO attachments VALUES ('a1', '{"original_filename":"one.bin","created_at":"2024-05-02T10:00:00Z",
    "sha256":"039058c6f2c0cb492c533b0a4d14ef77cc0f78abccced5287d84a1a2011cfb81","byte_size":3}');
  INSERT INTO attachments VALUES ('a2', '{"original_filename":"two.pdf","created_at":"2024-05-03T10:00:00Z",
    "sha256":"82798169937916547781F00906F35C5977637A121ECCD7829A1DBBD729F663B7","byte_size":12}');
  CREATE TABLE attachment_blobs (id TEXT, doc TEXT, data BLOB);
  INSERT INTO attachment_blobs VALUES ('a1', '{"id":"a1"}', x'010203');
)sql";

// Truncates, so a second call for the same path replaces the earlier bytes.
void put_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Each test runs the real program in its own temporary folder. That folder is also the working
// directory, so relative arguments such as "dl" resolve inside it and messages show them as typed.
class FillFilesProcess : public ::testing::Test {
 protected:
  // Expects JSON on standard output for failures too, which is why tests of a refusal pass status
  // 1 and read the error from the value. Text that does not parse fails the test and gives a
  // default value.
  json::Value twk_json(const std::vector<std::string>& args, int status = 0) const {
    ChildSetup setup;
    setup.cwd = dir_.path();
    const ProgramRun run =
        run_twk_program(args, isolated_twk_env(dir_.path(), dir_ / "data", dir_ / "Tarnwick"), {}, setup);
    EXPECT_EQ(run.status, status) << ::testing::PrintToString(args) << "\n" << run.out << run.err;
    auto value = parse_json_text(run.out);
    EXPECT_TRUE(value.has_value()) << run.out << run.err;
    return value ? std::move(*value) : json::Value();
  }
  // The counts of a run, as "already_there filled not_in_source sha_mismatch records ok".
  static std::string counts(const json::Value& v) {
    std::string out;
    for (const char* key : {"already_there", "filled", "not_in_source", "sha_mismatch", "records", "ok"}) {
      if (!out.empty()) out += " ";
      out += v1_json_text(v.find(key));
    }
    return out;
  }

  tw::testing::TempDir dir_;
};

TEST_F(FillFilesProcess, FillsOnlyMatchingBytesAndNeverTwice) {
  importer::test_support::make_v1_file(dir_ / "v1.sqlite", kFilesV1);
  const json::Value imported = twk_json({"--json", "import-v1", "--from", "v1.sqlite"});
  const json::Value* files = imported.find("files");
  ASSERT_NE(files, nullptr) << v1_json_text(&imported);
  EXPECT_EQ(v1_json_text(files->find("written")), "1") << v1_json_text(files);
  EXPECT_EQ(v1_json_text(files->find("missing_bytes")), "1") << v1_json_text(files);
  EXPECT_EQ(v1_json_text(files->find("records")), "2") << v1_json_text(files);
  // The month folder comes from the attachment's created_at, here May 2024.
  EXPECT_TRUE(fs::exists(dir_ / "data" / "Attachments" / "2024-05" / "one.bin"));

  fs::create_directories(dir_ / "dl");
  const json::Value empty = twk_json({"--json", "fill-files", "--from", "dl"});
  // Read in the order that counts() uses: one file in place, none filled, one not in the source,
  // no mismatch, two records, not ok.
  EXPECT_EQ(counts(empty), "1 0 1 0 2 false");
  const json::Value* still = empty.find("still_missing");
  ASSERT_TRUE(still && still->is_array() && still->as_array().size() == 1) << v1_json_text(&empty);
  // The id is taken from the answer rather than assumed to be the v1 id, since the source file
  // must be named by it.
  const std::string id = still->as_array()[0].as_string();

  put_file(dir_ / "dl" / (id + ".pdf"), "wrong bytes");
  const json::Value wrong = twk_json({"--json", "fill-files", "--from", "dl"});
  // The file is now found but its bytes are wrong, so the one moves from not_in_source to
  // sha_mismatch, and the id stays missing.
  EXPECT_EQ(counts(wrong), "1 0 0 1 2 false");
  EXPECT_EQ(v1_json_text(wrong.find("still_missing")), "[\"" + id + "\"]");

  put_file(dir_ / "dl" / (id + ".pdf"), kPdf);
  const json::Value right = twk_json({"--json", "fill-files", "--from", "dl"});
  // The file filled in this run is counted as filled and not also as already there; the next run
  // counts it as already there.
  EXPECT_EQ(counts(right), "1 1 0 0 2 true");
  EXPECT_EQ(v1_json_text(right.find("still_missing")), "[]");
  EXPECT_EQ(tw::testing::read_file(dir_ / "data" / "Attachments" / "2024-05" / "two.pdf"), kPdf);

  const json::Value again = twk_json({"--json", "fill-files", "--from", "dl"});
  EXPECT_EQ(counts(again), "2 0 0 0 2 true");
}

TEST_F(FillFilesProcess, RefusesSourcesUnderLocalImportMissingFoldersAndReadOnlyMode) {
  // The folder exists, so the refusal can only come from where it lies.
  fs::create_directories(dir_ / ".local" / "import" / "files");
  const json::Value refused = twk_json({"--json", "fill-files", "--from", ".local/import/files"}, 1);
  EXPECT_NE(v1_json_text(&refused).find("refusing to read .local/import/files directly: it is under .local/import/. "
                                     "Copy the files elsewhere first."),
            std::string::npos)
      << v1_json_text(&refused);
  // This path passes the place check, so the failure comes from the importer step and carries that
  // step's context in front.
  const json::Value missing = twk_json({"--json", "fill-files", "--from", "nowhere"}, 1);
  EXPECT_NE(v1_json_text(&missing).find("fill missing file bytes: no folder at nowhere. Pass a folder of files named by "
                                     "file id."),
            std::string::npos)
      << v1_json_text(&missing);
  // Files are written whatever the mode says unless the command checks it as any twk write does.
  fs::create_directories(dir_ / "dl");
  // The source folder exists and is allowed, which leaves the mode as the only reason to fail.
  const json::Value read_only = twk_json({"--json", "--mode", "read_only", "fill-files", "--from", "dl"}, 1);
  EXPECT_NE(v1_json_text(&read_only).find("twk runs in Read only mode, so it cannot change anything."),
            std::string::npos)
      << v1_json_text(&read_only);
}

}  // namespace
}  // namespace tw::cli
