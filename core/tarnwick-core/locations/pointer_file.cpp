#include "core/tarnwick-core/locations/pointer_file.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <mutex>

#include "core/platform/atomic_file.h"
#include "core/platform/clock.h"
#include "core/tarnwick-core/locations/data_paths.h"
#include "core/tarnwick-core/locations/pointer_file_json.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;

// A pointer is a few hundred bytes; TW_LOCATION_FILE may name anything, even an endless device.
constexpr size_t kMaxPointerFileBytes = 1 << 20;

// The whole file; nothing when it does not exist.
std::expected<std::optional<std::string>, std::error_code> read_whole_file(const fs::path& path) {
  // Not blocking: a pipe at the path must not stall every command.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::error_code ec(errno, std::generic_category());
      ::close(fd);
      return std::unexpected(ec);
    }
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > kMaxPointerFileBytes) {
      ::close(fd);
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    }
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}


bool valid_text(std::string_view s) { return !utf8_problem(s).has_value(); }

std::string unusable(const fs::path& path, std::string_view what) {
  return fmt::format("The file that says where your Tarnwick folder is ({}) {}", display_path(path), what);
}

}  // namespace

Pointer Pointer::make(fs::path folder, fs::path database, std::optional<fs::path> app,
                      std::optional<std::string> database_outside_because) {
  Pointer p;
  p.version = 1;
  p.folder = std::move(folder);
  p.database = std::move(database);
  p.app = std::move(app);
  p.database_outside_because = std::move(database_outside_because);
  p.about = std::string(kPointerAbout);
  return p;
}

PointerFileRead read_pointer_file(const fs::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::unexpected(unusable(path, fmt::format("could not be read: {}.", bytes.error().message())));
  if (!*bytes) return std::optional<Pointer>();

  auto doc = json::from_text<PointerDoc>(**bytes);
  if (!doc) return std::unexpected(unusable(path, fmt::format("is damaged: {}.", doc.error().text())));

  // Only the platform's own absolute paths can be used: a path relative to whatever folder a
  // program happens to run in would name a different place for each of them.
  const bool understood = doc->version == 1 && fs::path(doc->folder).is_absolute() &&
                          fs::path(doc->database).is_absolute() && (!doc->app || fs::path(*doc->app).is_absolute());
  if (!understood) return std::unexpected(unusable(path, "names a place this app does not understand."));

  Pointer p;
  p.version = doc->version;
  p.folder = std::move(doc->folder);
  p.database = std::move(doc->database);
  if (doc->app) p.app = fs::path(std::move(*doc->app));
  p.database_outside_because = std::move(doc->database_outside_because);
  p.updated_at = std::move(doc->updated_at);
  p.about = std::move(doc->about);
  return std::optional<Pointer>(std::move(p));
}

std::string pointer_time_text(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const seconds secs = std::max(floor<seconds>(t.time_since_epoch()), seconds(0));
  const sys_days day = floor<days>(sys_seconds(secs));
  const year_month_day ymd(day);
  const hh_mm_ss hms(secs - day.time_since_epoch());
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

std::expected<void, std::error_code> write_pointer_file(const fs::path& path, const Pointer& pointer) {
  PointerDoc doc;
  doc.version = pointer.version;
  doc.folder = pointer.folder.native();
  doc.database = pointer.database.native();
  if (pointer.app) doc.app = pointer.app->native();
  doc.database_outside_because = pointer.database_outside_because;
  doc.updated_at = pointer.updated_at ? *pointer.updated_at
                                      : pointer_time_text(platform::wall_time_point(platform::wall_clock_ms()));
  doc.about = pointer.about ? *pointer.about : std::string(kPointerAbout);

  // JSON holds text; bytes that are not UTF-8 would make a file no reader accepts.
  for (const std::string* s : {&doc.folder, &doc.database, &*doc.updated_at, &*doc.about}) {
    if (!valid_text(*s)) return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  }
  for (const auto* s : {&doc.app, &doc.database_outside_because}) {
    if (*s && !valid_text(**s)) return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  }
  const std::string text = json::indent_json(json::to_json(doc)) + "\n";

  if (const fs::path parent = path.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(ec);
  }
  fs::path temp = path;
  temp.replace_extension(fmt::format("json.{}.part", platform::current_process_id()));
  // The temporary name is the same for every write of this process: one write at a time.
  static std::mutex writing;
  std::lock_guard lock(writing);
  // Only the person's own programs read it, and it tells where their files are.
  return platform::replace_file_atomically(path, temp, text, platform::FileAccess::OwnerOnly);
}

}  // namespace tw::core
