/*
 * Imports a v1 database into an empty data folder and answers with a JSON summary of what was
 * read, converted, written and refused. cmd_import_v1 makes its checks first, and run_v1_import
 * then goes through the steps in a fixed order: copy, read, convert, write files, apply commands,
 * verify, report, snapshot. Imported gathers the results of the steps for the summary. A failed
 * step ends the run, but a refused command is only counted. The import id ties together the work
 * folder, the import actor and the summary.
 */
#include "core/twk/import/import_v1_command.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <system_error>

#include "core/importer/files/attachment_files.h"
#include "core/importer/source/v1_copy.h"
#include "core/importer/source/work_copy.h"
#include "core/importer/verify/import_verify.h"
#include "core/importer/walk/convert_walk.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/locations/data_paths.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/twk/cli/tool_runner.h"
#include "core/twk/import/import_paths.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kImportOrigin = "import";
constexpr std::string_view kImportUndo = "Every change of this import carries import_id in History.";

double seconds_since(Clock::time_point start) {
  return tenths_of_seconds(std::chrono::duration<double>(Clock::now() - start).count());
}

json::Value count(uint64_t n) { return json::Value(n); }

// Filled step by step by run_v1_import and read only once all steps have succeeded, so the summary
// never shows a half-filled one.
struct Imported {
  importer::ConversionResult conversion;
  ImportApplyCounts applied;
  importer::AttachmentWriteCounts files;
  importer::VerifyReport verified;
  core::AccountSnapshot account;
  double convert_seconds = 0;
};

json::Value import_summary(const Imported& done, const std::string& import_id,
                           const std::optional<fs::path>& report, double total_seconds) {
  const importer::AccountingReport& books = done.conversion.report;
  uint64_t refused = 0;
  // Made an object from the start, so that an import without refusals still gives an empty object
  // here.
  json::Value refused_by_kind = json::Value(json::Object{});
  for (const auto& [key, n] : done.applied.refused) {
    refused += n;
    refused_by_kind.set(key, count(n));
  }
  json::Value commands;
  commands.set("applied", count(done.applied.applied));
  commands.set("planned", count(done.conversion.commands.size()));
  commands.set("refused", count(refused));
  json::Value files;
  files.set("already_there", count(done.files.already_there));
  files.set("missing_bytes", count(done.files.missing_bytes));
  files.set("records", count(books.files.records));
  files.set("sha_mismatch", count(done.files.sha_mismatch));
  files.set("written", count(done.files.written));
  json::Value now;
  now.set("chats", count(done.account.chats.size()));
  now.set("collections", count(done.account.collections.size()));
  now.set("documents", count(done.account.documents.size()));
  now.set("entries", count(done.account.entries.size()));
  now.set("properties", count(done.account.properties.size()));
  now.set("tags", count(done.account.tags.size()));
  now.set("values", count(done.account.values.size()));
  // Totals over all v1 tables; the split by table stays in the accounting report.
  uint64_t converted = 0, dropped = 0, imported = 0, read = 0;
  for (const auto& [name, table] : books.tables) {
    converted += table.converted;
    dropped += table.dropped;
    imported += table.imported;
    read += table.read;
  }
  json::Value rows;
  rows.set("converted", count(converted));
  rows.set("dropped", count(dropped));
  rows.set("imported", count(imported));
  rows.set("read", count(read));
  rows.set("unaccounted", count(books.unaccounted_rows));
  json::Value seconds;
  seconds.set("convert", json::Value(done.convert_seconds));
  seconds.set("total", json::Value(total_seconds));
  json::Value checked;
  checked.set("checked", count(done.verified.checked));
  checked.set("missing", count(done.verified.missing));
  // Which values, so that a person told "missing" can look each one up in the v1 file.
  json::Array missing_values;
  for (const importer::MissingValue& value : done.verified.missing_values) {
    json::Value one;
    one.set("field", json::Value(value.field));
    one.set("id", json::Value(value.row_id));
    one.set("table", json::Value(value.table));
    one.set("why", json::Value(value.why));
    missing_values.push_back(std::move(one));
  }
  checked.set("missing_values", json::Value(std::move(missing_values)));

  json::Value out;
  out.set("commands", std::move(commands));
  out.set("files", std::move(files));
  out.set("import_id", json::Value(import_id));
  out.set("now_in_data_folder", std::move(now));
  // Three counts must be zero: unaccounted rows, refused commands and missing values. Attachments
  // without bytes and unaccounted fields are shown but do not turn ok false, so a caller has to
  // look at them separately.
  out.set("ok", json::Value(books.unaccounted_rows == 0 && refused == 0 && done.verified.missing == 0));
  out.set("refused_by_kind", std::move(refused_by_kind));
  out.set("report", report ? json::Value(core::display_path(*report)) : json::Value());
  out.set("rows", std::move(rows));
  out.set("seconds", std::move(seconds));
  out.set("unaccounted_fields", count(books.unaccounted_fields));
  out.set("undo", json::Value(std::string(kImportUndo)));
  out.set("values_checked", std::move(checked));
  return out;
}

// The tables whose rows are the person's data, in main.sqlite and in locked.sqlite. Properties,
// values, members and tags come with collections and entries but are counted all the same.
constexpr std::string_view kMainDataTables[] = {"collection", "property", "entry",         "tag",
                                                "value",      "value_member", "document", "attachment",
                                                "chat",       "chat_message", "global_collection"};
// Shorter than the main list: collections, properties, tags and global collections are counted in
// main only.
constexpr std::string_view kLockedDataTables[] = {"entry",      "value", "value_member", "document",
                                                  "attachment", "chat",  "chat_message"};
// What twk records on its own the first time a tool runs (which program connected): a read
// writes it, so it is not data the person made.
constexpr std::string_view kConnectedRecords = "Privacy/connected/";

// The rows of the person's own data over main and, when attached, locked: collections, entries,
// documents, files, chats and their parts, and every setting but the connection records.
Result<int64_t> person_data_rows(core::Engine& engine) {
  return engine.read([](core::Connection& conn) -> Result<int64_t> {
    auto locked = core::locked_attached(conn);
    if (!locked) return fail(std::move(locked.error()));
    // Builds one SELECT that adds up a count for each table, so all counts come from a single
    // statement. Comparing the first 18 characters of the key is an exact match, where SQLite's
    // LIKE would ignore letter case.
    std::string sql = fmt::format("SELECT (SELECT count(*) FROM main.setting WHERE substr(key, 1, {}) <> '{}')",
                                  kConnectedRecords.size(), kConnectedRecords);
    // SQL cannot bind a table name as a parameter, so the names are written into the text; they
    // come only from the fixed lists above.
    for (std::string_view table : kMainDataTables) sql += fmt::format(" + (SELECT count(*) FROM main.{})", table);
    if (*locked) {
      for (std::string_view table : kLockedDataTables) sql += fmt::format(" + (SELECT count(*) FROM locked.{})", table);
    }
    auto st = core::prepare_sql(conn, sql);
    if (!st) return fail(core::map_sqlite_error(std::move(st.error())));
    return core::mapped(core::query_row(*st, {}, core::column<int64_t>(0)));
  });
}

// Takes errno as the caller read it, so it must be read right after the failing call, before
// another call can change it.
std::string report_write_error(const fs::path& path, int error) {
  const std::error_code ec(error, std::generic_category());
  return importer::ImportError{ec.message(), std::nullopt}
      .within(fmt::format("write the report to {}", core::display_path(path)))
      .text();
}

// The report file, opened before the import writes anything, so that a path that cannot take
// the report fails the command while the data folder is still empty. A file this run created is
// removed again when the import fails.
class ReportFile {
 public:
  static Result<ReportFile> open(const fs::path& path) {
    std::error_code ec;
    ReportFile file;
    file.path_ = path;
    // Must be asked before the file is opened, because opening for append creates it. The link
    // itself is looked at and not its target, so a link that points to nothing counts as already
    // there and is not removed later.
    file.created_ = !fs::exists(fs::symlink_status(path, ec));
    // Opened for appending, so that an existing file keeps its bytes until the import is done.
    file.out_.open(path, std::ios::binary | std::ios::app);
    if (!file.out_) return fail(import_command_error(report_write_error(path, errno)));
    return file;
  }

  // The old bytes of an existing file go only here, when the stream is opened again with
  // truncation; until then a failed import leaves them alone.
  Result<void> write(const importer::AccountingReport& books) {
    std::string bytes;
    importer::write_import_report(books, bytes);
    out_.close();
    out_.open(path_, std::ios::binary | std::ios::trunc);
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out_.close();
    // One check covers the reopening, the writing and the closing, because a failure in any of
    // them leaves the stream in a failed state.
    if (!out_) return fail(import_command_error(report_write_error(path_, errno)));
    // Set only after the bytes are out, so a file that this run created and filled only in part is
    // still removed. Once set, the report stays even if a later step fails.
    done_ = true;
    return {};
  }

  // Removes the file when this run made it and never filled it.
  void drop_unless_written() {
    if (done_) return;
    // Closed before the removal, since Windows may refuse to remove a file that is still open.
    out_.close();
    std::error_code ec;
    if (created_) fs::remove(path_, ec);
  }

 private:
  fs::path path_;
  std::ofstream out_;
  // True only when the path was free before open. There is no destructor that removes the file, so
  // the owner has to call drop_unless_written when the run is over.
  bool created_ = false;
  bool done_ = false;
};

// The steps after the refusals; what an earlier step applied stays when a later one fails.
Result<json::Value> run_v1_import(const fs::path& from, const fs::path& work, const std::string& import_id,
                                  Clock::time_point start, core::Engine& engine,
                                  const std::optional<fs::path>& report, ReportFile* report_file) {
  // Only this step is given the person's own file; all later ones work from the copy in the work
  // folder.
  auto copy_path = importer::copy_to_work(from, work);
  if (!copy_path) return fail(import_step_error(copy_path.error(), "copy the v1 database to a work folder"));
  auto copy = importer::read_v1_copy(copy_path->string());
  if (!copy) return fail(import_step_error(copy.error(), "read the v1 copy"));
  Imported done;
  done.conversion = importer::convert_v1_rows(*copy, importer::ConvertOptions{});
  // Counted from the start of the run, so the time for copying and reading is in it as well.
  done.convert_seconds = seconds_since(start);
  // Stops before any attachment or row is written to the data folder.
  if (done.conversion.internal_fault) {
    return fail(EngineError::make(ErrorCode::Internal, "convert the v1 rows: " + *done.conversion.internal_fault,
                                  std::string(kBugFix)));
  }

  // The files go first: a failure to write them then leaves no rows behind, and the retry finds
  // the files already in place.
  auto files = importer::write_attachments(*copy, done.conversion.attachment_files, engine.app_data());
  if (!files) return fail(import_step_error(files.error(), "write attachment files"));
  done.files = *files;

  // The actor carries the import id, which is how the changes can be found in History, as the
  // summary's undo text says.
  const core::Actor actor = importer::v1_import_actor(engine.device_id(), import_id);
  // Gives counts and not a Result: refused commands do not stop the import, they show in the
  // summary and turn ok false.
  done.applied = apply_import_commands(engine, actor, done.conversion.commands);

  // Gets the v1 copy and the conversion but not the engine, so commands that the engine refused
  // show in the refused counts and not here.
  done.verified = importer::verify_import(*copy, done.conversion);
  if (report_file) {
    if (auto written = report_file->write(done.conversion.report); !written) return fail(std::move(written.error()));
  }
  // Taken after the commands were applied and read as the person, so now_in_data_folder counts
  // what is really there and not what was planned.
  auto account = core::host_snapshot(engine, core::Actor::user(engine.device_id()));
  if (!account) return fail(std::move(account.error()));
  done.account = std::move(*account);
  return import_summary(done, import_id, report, seconds_since(start));
}

}  // namespace

// Joins the command's op and the error code with a space, so refusals of the same op for the same
// reason share one count. Without a string under "op" the name is empty and the key starts with
// the space.
std::string refused_count_key(const json::Value& written, ErrorCode code) {
  const json::Value* op = written.find("op");
  const std::string_view name = op && op->is_string() ? std::string_view(op->as_string()) : std::string_view();
  return fmt::format("{} {}", name, error_code_text(code));
}

std::string refused_count_key(const core::Command& command, ErrorCode code) {
  return refused_count_key(core::command_to_value(command), code);
}

// For example, 12.34 becomes 123.4, is rounded to 123 and gives 12.3.
double tenths_of_seconds(double seconds) { return std::round(seconds * 10.0) / 10.0; }

// Applies the commands in their given order, a chunk at a time, and goes through a chunk one by
// one only when it fails as a whole. Each command ends up either applied or refused, so the two
// counts together equal the number of commands.
ImportApplyCounts apply_import_commands(core::Engine& engine, const core::Actor& actor,
                                        const std::vector<core::Command>& commands, size_t chunk) {
  ImportApplyCounts counts;
  // A chunk of 0 would never move the loop forward.
  if (chunk == 0) chunk = 1;
  const std::optional<std::string> origin{std::string(kImportOrigin)};
  for (size_t at = 0; at < commands.size(); at += chunk) {
    // The last chunk may be shorter: 250 commands in chunks of 100 give 0 to 100, 100 to 200 and
    // 200 to 250.
    const size_t end = std::min(commands.size(), at + chunk);
    std::vector<core::Command> batch(commands.begin() + static_cast<std::ptrdiff_t>(at),
                                     commands.begin() + static_cast<std::ptrdiff_t>(end));
    if (core::apply_commands(engine, actor, origin, std::move(batch))) {
      counts.applied += end - at;
      continue;
    }
    // Trying again is right only if the failed batch applied nothing; otherwise its commands would
    // be applied twice. With one bad command in a chunk of 100, this loop applies 99 and counts
    // one refusal under its op and error code.
    for (size_t i = at; i < end; ++i) {
      auto one = core::apply_commands(engine, actor, origin, std::vector<core::Command>{commands[i]});
      if (one) {
        ++counts.applied;
      } else {
        ++counts.refused[refused_count_key(commands[i], one.error().code)];
      }
    }
  }
  return counts;
}

// The checks run from the arguments to the data folder to the mode, and the report file is opened
// last.
Result<json::Value> cmd_import_v1(core::Engine& engine, const fs::path& from, const std::optional<fs::path>& report) {
  if (under_local_import(from)) {
    return fail(import_command_error(fmt::format(
        "refusing to read {} directly: it is the untouched v1 original. Copy it into .local/work/ first and pass the copy.",
        core::display_path(from))));
  }
  std::error_code ec;
  // With the error code passed in, a path that cannot be examined gives false instead of throwing,
  // and so gets the same answer as a missing file.
  if (!fs::is_regular_file(from, ec)) {
    return fail(import_command_error(
        fmt::format("no v1 database at {}. Pass the path of a v1 .db file with --from.", core::display_path(from))));
  }
  // Every argument is checked before anything is written, so a refusal leaves the folder empty.
  if (report && under_local_import(*report)) {
    return fail(import_command_error("refusing to write the report under .local/import/. Pick another path."));
  }
  auto rows = person_data_rows(engine);
  if (!rows) return fail(std::move(rows.error()));
  if (*rows > 0) {
    return fail(import_command_error(fmt::format(
        "the data folder {} already holds data. import-v1 only fills an empty data folder. Set TW_DATA_DIR to a "
        "new, empty folder and run it again.",
        core::display_path(engine.folder()))));
  }
  // The import actor writes whatever the mode says unless the mode is checked as for any twk write.
  if (auto mode = check_cli_write_mode(engine); !mode) return fail(std::move(mode.error()));

  // Opening can create the file, so it comes after every other check; a refusal above leaves no
  // empty report behind.
  std::optional<ReportFile> report_file;
  if (report) {
    auto opened = ReportFile::open(*report);
    if (!opened) return fail(std::move(opened.error()));
    report_file = std::move(*opened);
  }

  // Starts after the checks, so the seconds in the summary cover only the import itself.
  const Clock::time_point start = Clock::now();
  const std::string import_id = core::new_uuid_v7_text();
  const fs::path work_root = engine.app_data() / ".import-work";
  // Each run has a folder named by its own import id, so two runs never share a working copy.
  const fs::path work = work_root / import_id;
  // The result is held and not returned at once, so the cleanup below runs after a failed import
  // too.
  Result<json::Value> out =
      run_v1_import(from, work, import_id, start, engine, report, report_file ? &*report_file : nullptr);
  // Does nothing after a successful write; otherwise it removes the report file if this run
  // created it.
  if (report_file) report_file->drop_unless_written();
  // Errors go into ec and are not looked at, so a work folder that cannot be removed does not
  // change the command's answer.
  fs::remove_all(work, ec);
  fs::remove(work_root, ec);  // only when empty
  return out;
}

}  // namespace tw::cli
