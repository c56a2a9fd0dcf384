#include "core/folder/restore/folder_database_copy.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <array>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/tarnwick-core/e2e/unlock_input.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::folder {

namespace fs = std::filesystem;

namespace {

// The database files a restore copies, in order; the shared-memory files are never copied, as
// SQLite rebuilds them from the log.
constexpr std::array<std::string_view, 4> kCopiedDatabaseFiles = {"main.sqlite", "main.sqlite-wal", "locked.sqlite",
                                                                  "locked.sqlite-wal"};

std::string database_copy_failed(const std::error_code& ec) {
  return fmt::format("Could not copy the folder's database: {}.", ec.message());
}

std::string database_does_not_open(std::string_view why) { return fmt::format("the database does not open ({}).", why); }

// The copy's quick check on a plain connection that never creates the file: nothing when it
// answers "ok", else the text for the restore.
std::optional<std::string> quick_check_copy(const fs::path& main_file) {
  auto conn = core::Connection::open(main_file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!conn) return database_does_not_open(conn.error().text);
  auto st = core::prepare_sql(*conn, "PRAGMA quick_check");
  if (!st) return database_does_not_open(st.error().text);
  auto answer = core::query_row(*st, {}, core::column<std::string>(0));
  if (!answer) return database_does_not_open(answer.error().text);
  if (*answer != "ok") return fmt::format("the database fails its check ({}).", *answer);
  return std::nullopt;
}

// The path's parts as the fallback comparison sees them: "/" and "\" separate, empty and "."
// parts do not count, ".." stays a part of its own.
std::vector<std::string_view> path_parts_as_given(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/' || text[i] == '\\') {
      std::string_view part = text.substr(start, i - start);
      if (!part.empty() && part != ".") parts.push_back(part);
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace

std::expected<SourceCopy, std::string> copy_folder_database(const fs::path& state_folder, const fs::path& staging,
                                                           const RestoreOptions& options) {
  const fs::path db = staging / "database";
  std::error_code ec;
  fs::create_directories(db, ec);
  if (ec) return std::unexpected(database_copy_failed(ec));
  for (std::string_view name : kCopiedDatabaseFiles) {
    const fs::path from = state_folder / name;
    std::error_code kind_ec;
    if (!fs::is_regular_file(from, kind_ec)) continue;
    fs::copy_file(from, db / name, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(database_copy_failed(ec));
  }
  if (auto problem = quick_check_copy(db / "main.sqlite")) return std::unexpected(std::move(*problem));

  SourceCopy copy;
  auto engine = core::Engine::open_restored(db, state_folder, core::UnlockInput{options.words, options.password});
  if (!engine && (engine.error().code == ErrorCode::Invalid || engine.error().code == ErrorCode::Refused)) {
    // The locked part stays closed; the restore goes on without it and says why.
    copy.locked_reason = engine.error().message;
    engine = core::Engine::open_path(db, state_folder);
  }
  if (!engine) return std::unexpected(engine.error().message);
  copy.engine = std::make_shared<core::Engine>(std::move(*engine));
  copy.from_files = false;
  std::error_code size_ec;
  const uintmax_t locked_size = fs::file_size(state_folder / "locked.sqlite", size_ec);
  if (!size_ec && locked_size > 0) {
    auto count = copy.engine->locked_entry_count();
    copy.locked_unopened = !count || !count->available;
  }
  return copy;
}

bool same_path(const fs::path& a, const fs::path& b) {
  std::error_code ea;
  std::error_code eb;
  const fs::path ca = fs::canonical(a, ea);
  const fs::path cb = fs::canonical(b, eb);
  if (!ea && !eb) return ca == cb;
  return path_parts_as_given(a.string()) == path_parts_as_given(b.string());
}

}  // namespace tw::folder
