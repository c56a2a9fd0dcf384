/*
 * Carries out the update subcommand: parse_update_args turns the words into one action,
 * handle_self_update_args runs it and turns the outcome into an exit code, and the result goes out
 * as text or JSON. run_update does the whole job in the foreground; run_background_fetch works
 * silently under a lock file and goes no further than staging a download, which a later run_update
 * can apply. The two meet in the saved update state: both record the feed there, and run_update
 * clears it up once the new program is in place.
 */
#include "core/twk/update/update_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <charconv>

#include "core/json/write.h"
#include "core/platform/whole_file.h"
#include "core/schema/unicode_text.h"
#include "core/sync-client/update_choice.h"
#include "core/twk/version/version.h"
#include "core/twk/output/error_output.h"
#include "core/twk/update/clean_line.h"
#include "core/twk/update/release_check.h"
#include "core/twk/update/release_version.h"
#include "core/twk/update/update_notice.h"

namespace tw::update {
namespace {

constexpr int kInteractiveTimeoutSeconds = 15;
constexpr int kBackgroundTimeoutSeconds = 10;

void write_out(std::FILE* f, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

json::Value text_or_null(const std::optional<std::string>& t) { return t ? json::Value(*t) : json::Value(); }

std::filesystem::path fetch_lock_path() { return home_dot_folder() / kFetchLockFileName; }

// The fetch lock held by this process: deleted on every way out of the background fetch.
class FetchLock {
 public:
  // Give it only a path that take_fetch_lock returned: the destructor deletes the file, whoever
  // made it.
  explicit FetchLock(std::filesystem::path path) : path_(std::move(path)) {}
  ~FetchLock() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  // A copy would delete the lock file when it ended, while the first holder was still working.
  FetchLock(const FetchLock&) = delete;
  FetchLock& operator=(const FetchLock&) = delete;

 private:
  std::filesystem::path path_;
};

// Takes the lock unless a live one is there; none when this fetch must end at once.
std::optional<std::filesystem::path> take_fetch_lock(uint64_t now) {
  const std::filesystem::path path = fetch_lock_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (std::filesystem::exists(path, ec)) {
    auto text = platform::read_whole_file(path);
    if (text && !fetch_lock_stale(*text, now)) return std::nullopt;
  }
  std::filesystem::remove(path, ec);
  // O_EXCL makes the open fail when another process has created the file since the removal above,
  // so that one fetches and this one ends.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::nullopt;
  const std::string stamp = std::to_string(now);
  (void)!::write(fd, stamp.data(), stamp.size());
  ::close(fd);
  return path;
}

// Notes and minimum are overwritten even when they are none, so those of an earlier release do not
// stay beside the new latest. checked_at is none when the caller has already stamped checkedAt.
void record_feed(const std::string& offered, const std::optional<std::string>& notes,
                 const std::optional<std::string>& minimum, std::optional<uint64_t> checked_at) {
  change_update_state([&](Seen& s) {
    if (checked_at) s.checkedAt = *checked_at;
    s.latest = offered;
    s.notes = notes;
    s.minSupported = minimum;
  });
}

UpdateResult<void> run_skip(const SkipVersion& skip, std::FILE* out) {
  // Leading "v"s were dropped by parse_update_args, so "v1.2.3" passes while "1.2" is refused. The
  // text is cleaned before it is echoed, since it may hold terminal escape sequences.
  if (!is_plain_version(skip.version)) {
    return update_fail(fmt::format("\"{}\" is not a version like 1.2.3.", strip_ansi(skip.version, 40).value_or("")));
  }
  change_update_state([&](Seen& s) { s.skip = skip.version; });
  json::Value v;
  v.set("skip", skip.version);
  print_update_result(skip.json, fmt::format("twk {} is skipped. twk tells you again when a newer one is out.", skip.version),
                      v, out);
  return {};
}

UpdateResult<void> run_automatic(const SetAutomatic& automatic, std::FILE* out) {
  const std::filesystem::path file = sync_client::updates_file_path();
  // Saving comes first, so that the confirmation is printed only for a choice that was stored.
  if (auto saved = sync_client::save_update_choice(automatic.on, "twk"); !saved) {
    return std::unexpected(UpdateError{fmt::format("Could not save {}.", file.string()), {saved.error().message()}});
  }
  const std::string first =
      automatic.on ? "Automatic updates: on. twk gets a new version by itself and tells you each time."
                   : "Automatic updates: off. twk tells you when a new version is out; nothing is downloaded until you "
                     "run twk update.";
  json::Value v;
  v.set("automatic", automatic.on);
  v.set("file", file.string());
  print_update_result(automatic.json, first + "\nThis is one choice for this computer: the Tarnwick app uses it too.", v,
                      out);
  return {};
}

UpdateResult<void> run_dismiss(const Dismiss& dismiss, std::FILE* out) {
  change_update_state([](Seen& s) { s.updated.reset(); });
  json::Value v;
  v.set("dismissed", true);
  print_update_result(dismiss.json, "OK. twk stops saying it was updated.", v, out);
  return {};
}

}  // namespace

// An unknown word or a missing value gives none for the whole line. When several actions are
// named, the order of the returns at the end decides, not the order typed: "--dismiss --skip
// 1.2.3" skips. A repeated option keeps its last value.
std::optional<UpdateAction> parse_update_args(const std::vector<std::string>& args) {
  if (args.empty() || (args[0] != "update" && args[0] != "self-update")) return std::nullopt;
  bool json = false, check = false, dismiss = false, background = false;
  std::optional<bool> automatic;
  std::optional<std::string> skip;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") {
      json = true;
    } else if (a == "--check") {
      check = true;
    } else if (a == "--dismiss") {
      dismiss = true;
    } else if (a == "--background") {
      background = true;
    } else if (a == "--auto") {
      if (i + 1 >= args.size()) return std::nullopt;
      std::string value = args[++i];
      for (char& c : value) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      if (value != "on" && value != "off") return std::nullopt;
      automatic = value == "on";
    } else if (a == "--auto=on" || a == "--auto=off") {
      automatic = a == "--auto=on";
    } else if (a == "--skip") {
      if (i + 1 >= args.size()) return std::nullopt;
      // Takes the next word whatever it is; run_skip judges it, so a bad version gets an error
      // message that names it.
      std::string_view value = args[++i];
      while (value.starts_with('v')) value.remove_prefix(1);
      skip = std::string(value);
    } else {
      return std::nullopt;
    }
  }
  // --background wins over the other options and drops --json, as that run prints nothing.
  if (background) return Background{};
  if (automatic) return SetAutomatic{*automatic, json};
  if (skip) return SkipVersion{*skip, json};
  if (dismiss) return Dismiss{json};
  return UpdateNow{check, json};
}

void print_update_result(bool json, std::string_view text, const json::Value& value, std::FILE* out) {
  write_out(out, json ? cli::answer_text(value) + "\n" : std::string(text) + "\n");
}

// With json set the error goes to out, not err, so a program reading the JSON finds success and
// failure in one place.
void print_update_error(bool json, const UpdateError& error, std::FILE* out, std::FILE* err) {
  if (json) {
    json::Value v;
    v.set("error", error.text());
    write_out(out, json::to_text(v) + "\n");
  } else {
    write_out(err, "Error: " + error.text() + "\n");
  }
}

std::optional<int> handle_self_update_args(const std::vector<std::string>& args) {
  auto action = parse_update_args(args);
  if (!action) return std::nullopt;
  // A background run reports 0 even when its fetch failed; what it learned is left in the update
  // state instead.
  if (std::holds_alternative<Background>(*action)) {
    run_background_fetch();
    return 0;
  }
  bool json = false;
  UpdateResult<void> done = std::visit(
      [&](const auto& a) -> UpdateResult<void> {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, Background>) {
          return {};
        } else {
          json = a.json;
          if constexpr (std::is_same_v<A, UpdateNow>) return run_update(a.check_only, a.json);
          if constexpr (std::is_same_v<A, SetAutomatic>) return run_automatic(a, stdout);
          if constexpr (std::is_same_v<A, SkipVersion>) return run_skip(a, stdout);
          if constexpr (std::is_same_v<A, Dismiss>) return run_dismiss(a, stdout);
        }
      },
      *action);
  if (done) return 0;
  print_update_error(json, done.error());
  return 1;
}

UpdateResult<void> run_update(bool check_only, bool json, std::FILE* out, std::FILE* err) {
  auto program = program_path();
  if (!program) return update_fail("Could not find this twk program.");
  const std::string self(cli::kVersion);
  const CopyKind kind = find_desktop_app(*program);
  // Copies that do not update themselves stop here with success, before anything is deleted,
  // requested or recorded.
  if (kind != CopyKind::Itself) {
    json::Value v;
    v.set("updatedBy", copy_kind_text(kind));
    v.set("version", self);
    const std::string text =
        kind == CopyKind::DesktopApp
            ? fmt::format("This twk ({}) is part of the Tarnwick desktop app. The app updates it: when a new version is "
                          "ready, the app says so; click Restart.",
                          self)
            : fmt::format("This copy does not update itself: twk {} is a build from source ({}). To update it, run git "
                          "pull and build the twk program again with bash scripts/build.",
                          self, program->string());
    print_update_result(json, text, v, out);
    return {};
  }
  remove_old_copies(*program);
  auto feed = check_feed(kInteractiveTimeoutSeconds);
  if (!feed) return std::unexpected(std::move(feed.error()));
  auto offered = feed_version(*feed);
  if (!offered) return std::unexpected(std::move(offered.error()));
  const std::optional<std::string> notes = feed_notes(*feed, *offered);
  const std::optional<std::string> minimum = plain_version_or_none(feed->minSupported);
  // Recorded before the versions are compared, so --check and an up-to-date program refresh the
  // state too.
  record_feed(*offered, notes, minimum, now_seconds());

  if (!is_newer_text(*offered, self)) {
    change_update_state([](Seen& s) { s.updated.reset(); });
    json::Value v;
    v.set("latest", *offered);
    v.set("updated", false);
    v.set("version", self);
    print_update_result(json, fmt::format("twk {} is the newest version.", self), v, out);
    return {};
  }
  if (check_only) {
    // Against the placeholder key every release would be refused as wrongly signed: say so once
    // here rather than send the person to a `twk update` that cannot succeed.
    const bool placeholder = release_key_is_placeholder();
    std::string text =
        placeholder
            ? fmt::format("twk {} is out (you have {}), but this twk cannot install releases: its built-in "
                          "release-signing key is a placeholder. Build the new version from source instead.",
                          *offered, self)
            : fmt::format("twk {} is out (you have {}). Run: twk update. Not this one: twk update --skip {}", *offered,
                          self, *offered);
    if (notes) text += fmt::format("\nWhat's new: {}", *notes);
    json::Value v;
    if (placeholder) v.set("installable", false);
    v.set("latest", *offered);
    v.set("minSupported", text_or_null(minimum));
    v.set("notes", text_or_null(notes));
    v.set("updated", false);
    v.set("version", self);
    print_update_result(json, text, v, out);
    return {};
  }

  const Seen state = read_update_state(update_state_path());
  // A staged file saves the download only if it is for the version offered now. apply_staged
  // checks it again, because it may have changed on disk since.
  if (state.staged && staged_matches(*offered, *state.staged)) {
    if (auto applied = apply_staged(*program, *state.staged); !applied) return applied;
    // Only after the file has been applied, since apply_staged needs it at this path.
    remove_staged_file(state.staged->path);
  } else {
    auto chosen = choose_platform_file(*feed, release_public_key());
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    if (!json) {
      // Goes to err, so out carries nothing but the result. 1048576 is 1024 * 1024: 314572800
      // bytes print as 300.0 MB.
      write_out(err, fmt::format("Downloading twk {} ({:.1f} MB)...\n", chosen->version,
                                 static_cast<double>(chosen->file.size) / 1048576.0));
    }
    auto bytes = download_update_file(chosen->file);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // Size and digest must hold before install_new_program touches the program; a failure up to
    // here leaves the old one in place.
    if (auto ok = check_download(*bytes, chosen->file); !ok) return ok;
    if (auto ok = install_new_program(*program, *bytes); !ok) return ok;
  }
  clear_after_update();
  std::string text = fmt::format("twk is now {} (was {}).", *offered, self);
  if (notes) text += fmt::format(" What's new: {}", *notes);
  json::Value v;
  v.set("notes", text_or_null(notes));
  v.set("updated", true);
  v.set("version", *offered);
  v.set("was", self);
  print_update_result(json, text, v, out);
  return {};
}

// Anything but one whole decimal number counts as stale: empty text, "12a" or a value over 64
// bits. Otherwise the age decides, so a lock taken at 1000 turns stale when now reaches 1000 +
// kStaleLockSeconds.
bool fetch_lock_stale(std::string_view lock_text, uint64_t now) {
  std::string_view s = schema::trim_unicode_space(lock_text);
  if (s.starts_with('+')) s.remove_prefix(1);
  uint64_t taken = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), taken);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return true;
  // With now at 0 no age can be worked out, so a readable lock is kept.
  if (now == 0) return false;
  // A stamp later than now, as after the clock was set back, gives age 0 instead of wrapping round
  // to a huge number.
  const uint64_t age = now > taken ? now - taken : 0;
  return age >= kStaleLockSeconds;
}

void run_background_fetch() {
  const uint64_t start = now_seconds();
  auto lock_path = take_fetch_lock(start);
  if (!lock_path) return;
  // Declared before the work starts, so each return below removes the lock file.
  FetchLock lock(std::move(*lock_path));
  auto program = program_path();
  if (!program) return;
  // Stamped before the request, so a failed check counts as one too; record_feed below therefore
  // gets no time.
  change_update_state([&](Seen& s) { s.checkedAt = now_seconds(); });
  auto feed = check_feed(kBackgroundTimeoutSeconds);
  if (!feed) return;
  auto offered = feed_version(*feed);
  if (!offered) return;
  const std::optional<std::string> notes = feed_notes(*feed, *offered);
  record_feed(*offered, notes, plain_version_or_none(feed->minSupported), std::nullopt);
  const sync_client::Choice choice = sync_client::read_update_choice();
  // The feed is already recorded by now, so with automatic updates off the offered version is
  // still known; only the download is left out.
  if (!choice.automatic || find_desktop_app(*program) != CopyKind::Itself || !is_newer_text(*offered, cli::kVersion)) {
    return;
  }
  const Seen state = read_update_state(update_state_path());
  // The offered version already waits on disk; without this, each run would download it again.
  if (state.staged && staged_matches(*offered, *state.staged)) return;
  auto chosen = choose_platform_file(*feed, release_public_key());
  if (!chosen) {
    record_stage_result(std::unexpected(std::move(chosen.error())));
    return;
  }
  record_stage_result(stage_download(notes, *chosen));
}

}  // namespace tw::update
