/*
 * Turns a file's bytes into an attachment record with a stored copy. host_add_attachment first
 * resolves the caller, then checks the file's type and hashes the bytes to look for a copy it can
 * reuse; without one it writes the file and applies the record with the caller's further commands.
 * The file goes to disk before the record, so a record is not committed ahead of its content.
 * resolve_attachment_file is the reverse step, from a stored path back to a file, and also decides
 * whether a copy still counts as present.
 */
#include "core/tarnwick-core/attachments/add_attachment.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/core-pure/formula/civil_time.h"
#include "core/platform/bytes.h"
#include "core/platform/clock.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/attachments/file_types.h"
#include "core/tarnwick-core/cases/attachment_cases_files.h"
#include "core/tarnwick-core/cases/entry_create_defaults.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/read/trash_listing.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/write_services.h"
#include "core/tarnwick-core/storage/sha256.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;

EngineError save_error(std::string_view what) {
  return EngineError::make(ErrorCode::Invalid, fmt::format("The file could not be saved: {}", what),
                           "Check the disk has room, then add it again.");
}

// Writes the whole content to `temp`, flushed to the disk, then moves it to `target`.
Result<void> write_file(const fs::path& temp, const fs::path& target, std::span<const uint8_t> content) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(save_error(std::strerror(errno)));
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from done until all are out; empty
  // content skips it.
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may change errno, so the cause is saved first.
      const int e = errno;
      ::close(fd);
      return fail(save_error(std::strerror(e)));
    }
    done += static_cast<size_t>(n);
  }
  // The bytes must be on the disk before the rename gives them their final name; otherwise a power
  // loss could leave the target name on an empty or partial file.
  if (::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    return fail(save_error(std::strerror(e)));
  }
  if (::close(fd) != 0) return fail(save_error(std::strerror(errno)));
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) return fail(save_error(ec.message()));
  return {};
}

// The oldest live record with the same bytes whose file is on disk and that the caller may see.
Result<std::optional<AttachmentRow>> find_reusable(Engine& engine, const Actor& caller, const std::string& sha256,
                                                   int64_t size) {
  HostReadOptions options{.note_program = false, .read_permission = false, .approval_grants = true};
  return host_read<std::optional<AttachmentRow>>(
      engine, caller, options, [&](Connection& conn, const Actor& actor) -> Result<std::optional<AttachmentRow>> {
        auto st = prepare_sql(conn,
                              "SELECT id FROM attachment WHERE sha256 = ?1 AND size = ?2 AND deleted_at IS NULL "
                              "ORDER BY created_at");
        if (!st) return fail(map_sqlite_error(std::move(st.error())));
        auto ids = mapped(query_rows(*st, {sha256, size}, column<std::string>(0)));
        if (!ids) return fail(std::move(ids.error()));
        // Several records can hold the same bytes; one whose file is gone or that this caller may
        // not see is passed over and the next is tried.
        for (const std::string& id : *ids) {
          auto row = read_attachment_row(conn, id);
          if (!row) return fail(std::move(row.error()));
          if (!*row || !resolve_attachment_file(engine.app_data(), (*row)->path)) continue;
          // The person (in an unlocked app) may reuse any copy, also while an automation runs on
          // this thread: the copy is the person's own either way.
          if (!acts_for_ai(actor) && !actor.not_unlocked) return std::move(*row);
          auto may = may_see_attachment_file(conn, engine.app_data(), actor, id, std::nullopt, attachment_access());
          if (!may) return fail(std::move(may.error()));
          if (*may) return std::move(*row);
        }
        return std::optional<AttachmentRow>();
      });
}

}  // namespace

std::string attachment_month(int64_t now_ms, const pure::TimeZone& zone) {
  const pure::CivilDate today = pure::to_civil_date(now_ms, zone);
  return fmt::format("{:04}-{:02}", today.year, today.month);
}

std::string attachment_display_name(std::string_view name, std::string_view ext) {
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string kept;
  size_t count = 0;
  std::string_view rest = name;
  // The limit counts kept characters, not bytes: 200 two-byte letters make 400 bytes, and dropped
  // control characters use none of it. Trimming comes after the cut, so the result can be shorter.
  while (!rest.empty() && count < 200) {
    const std::string_view before = rest;
    auto c = schema::decode_utf8(rest);
    if (!c) {
      // A malformed byte is kept as one character; the record's check decides on it.
      kept += before.front();
      rest.remove_prefix(1);
      ++count;
      continue;
    }
    // These are the C0 controls, DEL and the C1 controls; U+0085, for example, is 133 and is
    // dropped.
    if (*c < 32 || (*c >= 127 && *c <= 159)) continue;
    // decode_utf8 has moved rest past the character, so the difference in length is its byte
    // count, and its original bytes are copied.
    kept.append(before.substr(0, before.size() - rest.size()));
    ++count;
  }
  std::string out(schema::trim_unicode_space(kept));
  if (out.empty()) return fmt::format("file.{}", ext);
  return out;
}

std::optional<fs::path> resolve_attachment_file(const fs::path& app_data, std::string_view stored_path) {
  if (stored_path.empty()) return std::nullopt;
  std::string p(stored_path);
  // Backslashes are turned first, so the later checks see one kind of separator.
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  // The prefix goes before the absolute-path check, so Attachments//x becomes /x and is refused.
  if (p.starts_with("Attachments/")) {
    p.erase(0, 12);
    if (p.empty()) return std::nullopt;
  }
  if (p.starts_with('/') || p.find(':') != std::string::npos) return std::nullopt;
  const fs::path rel(p);
  if (rel.has_root_path()) return std::nullopt;
  bool first = true;
  // A .. part is refused wherever it stands, even in a/../b.jpg, which would stay inside the
  // folder.
  for (const fs::path& part : rel) {
    if (part == ".." || (first && part == ".")) return std::nullopt;
    first = false;
  }
  std::error_code ec;
  // canonical follows links and fails on a missing path, so both sides are real paths when
  // compared.
  const fs::path folder = fs::canonical(app_data / "Attachments", ec);
  if (ec) return std::nullopt;
  const fs::path file = fs::canonical(app_data / "Attachments" / rel, ec);
  if (ec) return std::nullopt;
  auto f = file.begin();
  // Comparing part by part keeps a sibling such as Attachments2 from passing as the folder, which
  // a plain text prefix would allow.
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
    if (f == file.end() || *f != *d) return std::nullopt;
  }
  return file;
}

Result<AddedAttachment> host_add_attachment(Engine& engine, const Actor& caller, std::string_view name,
                                            std::span<const uint8_t> content, const ThenCommands& then) {
  // A refused caller learns nothing about the file, not even that it is empty or too large.
  if (auto resolved = engine.write_services().read_ai_pairing(engine, caller); !resolved) {
    return fail(std::move(resolved.error()));
  }
  auto type = check_attachment_file(name, content);
  if (!type) return fail(std::move(type.error()));
  const std::string sha256 =
      sha256_hex(platform::as_chars(content));
  const int64_t size = static_cast<int64_t>(content.size());

  // The reuse search resolves the caller too: a refused caller ends here, nothing stored.
  auto reusable = find_reusable(engine, caller, sha256, size);
  if (!reusable) return fail(std::move(reusable.error()));
  if (*reusable) {
    AddedAttachment added{std::move(**reusable), std::nullopt};
    std::vector<Command> commands = then ? then(added.row.id) : std::vector<Command>{};
    // An empty list is not applied, so outcome stays empty and no change group arises.
    if (!commands.empty()) {
      auto outcome = apply_commands(engine, caller, std::nullopt, std::move(commands));
      if (!outcome) return fail(std::move(outcome.error()));
      added.outcome = std::move(*outcome);
    }
    return added;
  }

  const std::string id = new_row_id_text();
  const int64_t now = platform::wall_clock_ms();
  const std::string month = attachment_month(now, system_time_zone());
  const fs::path folder = engine.app_data() / "Attachments" / month;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(save_error(ec.message()));
  const std::string file_name = fmt::format("{}.{}", id, type->ext);
  const fs::path temp = folder / fmt::format(".{}.tmp", id);
  const fs::path target = folder / file_name;
  if (auto w = write_file(temp, target, content); !w) {
    fs::remove(temp, ec);
    return fail(std::move(w.error()));
  }

  AddAttachment record;
  record.id = id;
  // Stored relative to Attachments and with a forward slash, for example 2026-03/ID.txt, a form
  // resolve_attachment_file takes on any platform.
  record.path = fmt::format("{}/{}", month, file_name);
  record.name = attachment_display_name(name, type->ext);
  record.mime = std::string(type->mime);
  record.size = size;
  record.sha256 = sha256;
  if (auto dims = picture_size(content, type->mime)) {
    record.width = dims->width;
    record.height = dims->height;
  }
  std::vector<Command> commands;
  // The record comes first, so the commands after it can refer to a row that exists.
  commands.emplace_back(std::move(record));
  if (then) {
    for (Command& c : then(id)) commands.push_back(std::move(c));
  }
  auto outcome = apply_commands(engine, caller, std::nullopt, std::move(commands));
  if (!outcome) {
    // The file already has its final name here. A refused batch, for example an AI adding bytes
    // already recorded in a copy it may not see, would otherwise leave it behind with no record.
    fs::remove(target, ec);
    return fail(std::move(outcome.error()));
  }
  // Read after the batch, so the row shows what the further commands changed.
  auto row = engine.read([&](Connection& conn) { return read_attachment_row(conn, id); });
  if (!row) return fail(std::move(row.error()));
  if (!*row) return fail(EngineError::not_found("attachment", id));
  return AddedAttachment{std::move(**row), std::move(*outcome)};
}

}  // namespace tw::core
