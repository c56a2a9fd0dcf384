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

  json::Value out;
  out.set("commands", std::move(commands));
  out.set("files", std::move(files));
  out.set("import_id", json::Value(import_id));
  out.set("now_in_data_folder", std::move(now));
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

Result<void> write_report_file(const importer::AccountingReport& books, const fs::path& path) {
  if (under_local_import(path)) {
    return fail(import_command_error("refusing to write the report under .local/import/. Pick another path."));
  }
  std::string bytes;
  importer::write_import_report(books, bytes);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    const std::error_code ec(errno, std::generic_category());
    return fail(import_command_error(
        importer::ImportError{ec.message(), std::nullopt}.within(fmt::format("write the report to {}", core::display_path(path))).text()));
  }
  return {};
}

// The steps after the refusals; what an earlier step applied stays when a later one fails.
Result<json::Value> run_v1_import(const fs::path& from, const fs::path& work, const std::string& import_id,
                                  Clock::time_point start, core::Engine& engine,
                                  const std::optional<fs::path>& report) {
  auto copy_path = importer::copy_to_work(from, work);
  if (!copy_path) return fail(import_step_error(copy_path.error(), "copy the v1 database to a work folder"));
  auto copy = importer::read_v1_copy(copy_path->string());
  if (!copy) return fail(import_step_error(copy.error(), "read the v1 copy"));
  Imported done;
  done.conversion = importer::convert_v1_rows(*copy, importer::ConvertOptions{});
  done.convert_seconds = seconds_since(start);
  if (done.conversion.internal_fault) {
    return fail(EngineError::make(ErrorCode::Internal, "convert the v1 rows: " + *done.conversion.internal_fault,
                                  std::string(kBugFix)));
  }

  const core::Actor actor = importer::v1_import_actor(engine.device_id(), import_id);
  done.applied = apply_import_commands(engine, actor, done.conversion.commands);

  auto files = importer::write_attachments(*copy, done.conversion.attachment_files, engine.app_data());
  if (!files) return fail(import_step_error(files.error(), "write attachment files"));
  done.files = *files;
  done.verified = importer::verify_import(*copy, done.conversion);
  if (report) {
    if (auto written = write_report_file(done.conversion.report, *report); !written) return fail(std::move(written.error()));
  }
  auto account = core::host_snapshot(engine, core::Actor::user(engine.device_id()));
  if (!account) return fail(std::move(account.error()));
  done.account = std::move(*account);
  return import_summary(done, import_id, report, seconds_since(start));
}

}  // namespace

std::string refused_count_key(const json::Value& written, ErrorCode code) {
  const json::Value* op = written.find("op");
  const std::string_view name = op && op->is_string() ? std::string_view(op->as_string()) : std::string_view();
  return fmt::format("{} {}", name, error_code_text(code));
}

std::string refused_count_key(const core::Command& command, ErrorCode code) {
  return refused_count_key(core::command_to_value(command), code);
}

double tenths_of_seconds(double seconds) { return std::round(seconds * 10.0) / 10.0; }

ImportApplyCounts apply_import_commands(core::Engine& engine, const core::Actor& actor,
                                        const std::vector<core::Command>& commands, size_t chunk) {
  ImportApplyCounts counts;
  if (chunk == 0) chunk = 1;
  const std::optional<std::string> origin{std::string(kImportOrigin)};
  for (size_t at = 0; at < commands.size(); at += chunk) {
    const size_t end = std::min(commands.size(), at + chunk);
    std::vector<core::Command> batch(commands.begin() + static_cast<std::ptrdiff_t>(at),
                                     commands.begin() + static_cast<std::ptrdiff_t>(end));
    if (core::apply_commands(engine, actor, origin, std::move(batch))) {
      counts.applied += end - at;
      continue;
    }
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

Result<json::Value> cmd_import_v1(core::Engine& engine, const fs::path& from, const std::optional<fs::path>& report) {
  if (under_local_import(from)) {
    return fail(import_command_error(fmt::format(
        "refusing to read {} directly: it is the untouched v1 original. Copy it into .local/work/ first and pass the copy.",
        core::display_path(from))));
  }
  std::error_code ec;
  if (!fs::is_regular_file(from, ec)) {
    return fail(import_command_error(
        fmt::format("no v1 database at {}. Pass the path of a v1 .db file with --from.", core::display_path(from))));
  }
  auto seq = engine.read_max_log_seq();
  if (!seq) return fail(std::move(seq.error()));
  if (*seq > 0) {
    return fail(import_command_error(fmt::format(
        "the data folder {} already holds data. import-v1 only fills an empty data folder. Set TW_DATA_DIR to a "
        "new, empty folder and run it again.",
        core::display_path(engine.folder()))));
  }
  // The import actor writes whatever the mode says unless the mode is checked as for any twk write.
  if (auto mode = check_cli_write_mode(engine); !mode) return fail(std::move(mode.error()));

  const Clock::time_point start = Clock::now();
  const std::string import_id = core::new_uuid_v7_text();
  const fs::path work_root = engine.app_data() / ".import-work";
  const fs::path work = work_root / import_id;
  Result<json::Value> out = run_v1_import(from, work, import_id, start, engine, report);
  fs::remove_all(work, ec);
  fs::remove(work_root, ec);  // only when empty
  return out;
}

}  // namespace tw::cli
