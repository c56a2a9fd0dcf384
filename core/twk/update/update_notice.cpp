/*
 * Before a command runs, the saved update state and the automatic-update choice are turned into
 * short notices for the person and for AI agents, plus decisions about what to do with a staged
 * download. update_notice builds one UpdateNotice, prints its lines and may start a background
 * check; the same object goes to put_staged_in_place when the command ends, which acts on the
 * staged record at most once. Both write their outcome back to the state file, so a later run
 * reports it. Notes of updates made in this process live in a per-thread list that
 * update_notes_text joins to the agent lines.
 */
#include "core/twk/update/update_notice.h"

#include <fmt/format.h>

#include <cctype>

#include "core/platform/environment.h"
#include "core/platform/utf8.h"
#include "core/sync-client/update_choice.h"
#include "core/twk/version/version.h"
#include "core/twk/update/clean_line.h"
#include "core/twk/update/release_check.h"
#include "core/twk/update/release_version.h"

namespace tw::update {
namespace {

// The interval is compared with >=, so a check 86'399 seconds old is still fresh and one 86'400
// seconds old is due.
constexpr uint64_t kCheckEverySeconds = 86'400;

// Returns a reference, so recording, taking and clearing work on one list. A note recorded on one
// thread is not seen from another, which has its own list.
std::vector<std::string>& thread_update_notes() {
  thread_local std::vector<std::string> notes;
  return notes;
}

// The error_code overload keeps a missing or unreadable path from throwing; it just counts as no
// file.
bool is_plain_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

// Takes its argument by value because it lowers the letters in place. The cast to unsigned char is
// needed since tolower is undefined for negative char values, which bytes above 127 can be.
bool ends_with_app(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name.ends_with(".app");
}

std::string too_old_line() {
  return fmt::format("This twk ({}) is too old to sync safely. Run: twk update", cli::kVersion);
}

std::string newer_out_line(std::string_view version) { return fmt::format("twk {} is out. Run: twk update", version); }

// The line and its line feed go out in one write, and the flush pushes them out before the command
// goes on.
void print_line(std::FILE* err, const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), err);
  std::fflush(err);
}

}  // namespace

std::string_view copy_kind_text(CopyKind kind) {
  switch (kind) {
    case CopyKind::DesktopApp: return "desktop-app";
    case CopyKind::Source: return "source";
    case CopyKind::Itself: return "itself";
  }
  // Reached just for a value outside the enumerators; the switch has no default, so compilers can
  // still warn when a new kind lacks a case.
  return "itself";
}

// Looks at the two or three folders above the program and, for the desktop app, at files beside
// it. Source layouts are tested first, so they win even if app files lie in the same folder.
// Whatever matches nothing is Itself, the kind that gets notices and updates here.
CopyKind find_desktop_app(const std::filesystem::path& program) {
  const std::filesystem::path folder = program.parent_path();
  // A bare name such as "twk" has no parent folder to judge by.
  if (folder.empty()) return CopyKind::Itself;
  const std::string name = folder.filename().string();
  const std::filesystem::path above = folder.parent_path();
  const std::string above_name = above.filename().string();
  // Folder names are compared with case: target/release/twk is a source build, Target/release/twk
  // is not.
  if ((name == "debug" || name == "release") && above_name == "target") return CopyKind::Source;
  if (name == "bin" && above_name == ".tarnwick-v2") return CopyKind::Source;
  // This project's own builds land in build/<config>/bin (scripts/run builds there).
  if (name == "bin" && above.parent_path().filename() == "build") return CopyKind::Source;
  bool app = false;
  for (std::string_view f : {"Tarnwick.exe", "tarnwick-desktop.exe", "Tarnwick", "tarnwick-desktop"}) {
    app = app || is_plain_file(folder / f);
  }
  // An app program alone is not enough; without uninstall.exe in the same folder the copy stays
  // Itself.
  if (app && is_plain_file(folder / "uninstall.exe")) return CopyKind::DesktopApp;
  // For Tarnwick.APP/Contents/MacOS/twk, folder is MacOS, above is Contents and the bundle is one
  // level higher. Its ending is matched in any letter case.
  if (name == "MacOS" && above_name == "Contents" && ends_with_app(above.parent_path().filename().string())) {
    return CopyKind::DesktopApp;
  }
  return CopyKind::Itself;
}

bool env_switch_on(std::string_view name) {
  std::optional<std::string> value = platform::env_var(name);
  if (!value || value->empty() || !platform::is_valid_utf8(*value)) return false;
  std::string lower = *value;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower != "0" && lower != "false";
}

std::string updated_message(std::string_view version, const std::optional<std::string>& notes) {
  // Missing notes, and notes from which strip_ansi returns nothing, both lead to the documentation
  // address. Longer notes are cut: 300 letters come out as 279 and an ellipsis.
  std::optional<std::string> clean = notes ? strip_ansi(*notes, 280) : std::nullopt;
  return fmt::format("twk was updated to {}. What's new: {} (hide this: twk update --dismiss)", version,
                     clean ? *clean : std::string(kUpdateDocsAddress));
}

void record_update_note(std::string_view version) {
  // Worded exactly like the agent line in update_notice, so update_notes_text can merge the two
  // when they stand next to each other.
  thread_update_notes().push_back(fmt::format("twk was updated to {}.", version));
}

// Copies the notes and leaves them in the list, so a later call on this thread gets them again
// until clear_update_notes runs.
void take_update_notes(std::vector<std::string>& into) {
  const auto& notes = thread_update_notes();
  into.insert(into.end(), notes.begin(), notes.end());
}

void clear_update_notes() { thread_update_notes().clear(); }

UpdateNotice update_notice(bool is_mcp, std::FILE* err) {
  UpdateNotice notice;
  auto program = program_path();
  // Without a program path there is nothing to judge or replace. The empty notice has every flag
  // false, so put_staged_in_place returns at once for it.
  if (!program) return notice;
  const std::filesystem::path state_path = update_state_path();
  const Seen state = read_update_state(state_path);
  const sync_client::Choice choice = sync_client::read_update_choice();
  const CopyKind kind = find_desktop_app(*program);
  const bool switched_off = env_switch_on("TWK_NO_UPDATE_CHECK") || env_switch_on("CI");
  const std::string_view self = cli::kVersion;

  if (kind == CopyKind::Itself && !switched_off) {
    const uint64_t now = now_seconds();
    // The order matters: checkedAt must not exceed now before the unsigned subtraction, or a
    // future time would wrap to a huge age and look due. A clock that gives 0 never makes a check
    // due.
    notice.check_due = now > 0 && now >= state.checkedAt && now - state.checkedAt >= kCheckEverySeconds;
    const bool staged_newer =
        state.staged && is_plain_version(state.staged->version) && is_newer_text(state.staged->version, self);
    notice.put_in_place = staged_newer && choice.automatic;
    // A staged download is kept just while it is newer than this program and automatic updates are
    // on; otherwise its file and record are dropped below.
    notice.drop_staged = state.staged && !notice.put_in_place;
    if (state.updated) {
      // The update record is shown while it names the running version, on each run until it is
      // removed. A record of another version says nothing about this program and is dropped.
      if (is_plain_version(state.updated->version) && same_version(state.updated->version, self)) {
        notice.person_lines.push_back(updated_message(state.updated->version, state.updated->notes));
        notice.agent_lines.push_back(fmt::format("twk was updated to {}.", state.updated->version));
      } else {
        notice.drop_updated = true;
      }
    }
    const bool too_old = state.minSupported && is_plain_version(*state.minSupported) &&
                         is_newer_text(*state.minSupported, self);
    const bool newer_out = state.latest && is_plain_version(*state.latest) && is_newer_text(*state.latest, self);
    // Too old outranks a newer version being out, so one of the two is reported, never both. A
    // skipped version does not silence it.
    if (too_old) {
      notice.person_lines.push_back(too_old_line());
      notice.agent_lines.push_back(
          fmt::format("This twk ({}) is too old to sync safely; the person can run `twk update`.", self));
    } else if (newer_out && choice.automatic) {
      // With automatic updates on, a newer version is mentioned just when fetching failed and
      // nothing newer is staged; otherwise this stays quiet.
      if (!staged_newer && state.failed) {
        notice.person_lines.push_back(fmt::format("twk {} is out, but it could not be fetched: {} Run: twk update",
                                                  *state.latest, strip_ansi(*state.failed, 200).value_or("")));
        notice.agent_lines.push_back(fmt::format(
            "A newer twk ({}) is available but could not be fetched; the person can run `twk update`.", *state.latest));
      }
    } else if (newer_out) {
      if (!(state.skip && same_version(*state.skip, *state.latest))) {
        notice.person_lines.push_back(newer_out_line(*state.latest));
        notice.agent_lines.push_back(
            fmt::format("A newer twk ({}) is available; the person can run `twk update`.", *state.latest));
      }
    }
  }

  if (notice.drop_staged || notice.drop_updated) {
    if (notice.drop_staged) remove_staged_file(state.staged->path);
    // The state is read again right before writing, so changes saved since the first read are kept
    // and just the dropped records are cleared.
    Seen fresh = read_update_state(state_path);
    if (notice.drop_staged) fresh.staged.reset();
    if (notice.drop_updated) fresh.updated.reset();
    write_update_state(state_path, fresh);
  }
  if (kind == CopyKind::Itself) remove_old_copies(*program);
  for (const std::string& line : notice.person_lines) print_line(err, line);
  // The lines above were built from the state read earlier, so what this check finds can show up
  // in a later run at the soonest.
  if (notice.check_due) start_detached(*program, {"self-update", "--background"});
  notice.program_path = *program;
  notice.staged = state.staged;
  // For the MCP server the staged program is put in place now rather than at the end of the
  // command. The flag is cleared by that call, so a later one does nothing.
  if (is_mcp) put_staged_in_place(notice, true, err);
  return notice;
}

void put_staged_in_place(UpdateNotice& notice, bool is_mcp, std::FILE* err) {
  if (!notice.put_in_place) return;
  // Cleared before any work, so a failed attempt is not repeated with the same notice.
  notice.put_in_place = false;
  std::optional<Staged> staged = std::move(notice.staged);
  // A moved-from optional still holds a value, so it has to be reset for the notice to show
  // nothing staged.
  notice.staged.reset();
  if (!notice.program_path || !staged) return;
  auto applied = apply_staged(*notice.program_path, *staged);
  // The staged file goes whether applying worked or not; the state changes below drop the record
  // that points to it.
  remove_staged_file(staged->path);
  if (!applied) {
    const std::string line = error_line(applied.error());
    // The saved error appears in the next notice if automatic updates are on and the latest known
    // version is still newer.
    change_update_state([&](Seen& s) {
      s.staged.reset();
      s.failed = line;
    });
    print_line(err, fmt::format("twk {} was not put in place: {}", staged->version, line));
    return;
  }
  const uint64_t now = now_seconds();
  change_update_state([&](Seen& s) {
    s.staged.reset();
    s.failed.reset();
    s.updated = Updated{staged->version, staged->notes, now};
  });
  print_line(err, updated_message(staged->version, staged->notes));
  if (is_mcp) print_line(err, "twk mcp: the new twk is used the next time your AI app starts this server.");
  record_update_note(staged->version);
}

std::optional<std::string> update_notes_text(const UpdateNotice& notice) {
  std::vector<std::string> lines = notice.agent_lines;
  take_update_notes(lines);
  std::string out;
  const std::string* last = nullptr;
  for (const std::string& line : lines) {
    // Each line is compared with the last one kept, so equal neighbours collapse into one. The
    // pointer stays valid because lines does not change during the loop.
    if (last && *last == line) continue;
    if (!out.empty()) out += '\n';
    out += line;
    last = &line;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Works from a fresh read of the state and the choice, and changes neither. Version texts that are
// not plain versions are reported as null.
json::Value updates_resource_text() {
  auto program = program_path();
  // If the program's path cannot be found, the copy is reported as one that does not update
  // itself.
  const CopyKind kind = program ? find_desktop_app(*program) : CopyKind::Source;
  const Seen state = read_update_state(update_state_path());
  const sync_client::Choice choice = sync_client::read_update_choice();
  const std::string_view self = cli::kVersion;
  auto plain = [](const std::optional<std::string>& t) { return plain_version_or_none(t); };
  std::optional<std::string> newer = plain(state.latest);
  if (newer && !is_newer_text(*newer, self)) newer.reset();
  const std::optional<std::string> minimum = plain(state.minSupported);
  const bool too_old = minimum && is_newer_text(*minimum, self);
  const std::optional<std::string> ready = state.staged ? plain(state.staged->version) : std::nullopt;
  const std::optional<std::string> skipped = plain(state.skip);

  std::string line;
  switch (kind) {
    case CopyKind::DesktopApp: line = "Updated by the Tarnwick app on this computer."; break;
    case CopyKind::Source: line = "This copy does not update itself (a build from source)."; break;
    case CopyKind::Itself:
      line = choice.automatic
                 ? "Automatic updates: on. twk gets a new version by itself and tells you each time."
                 : "Automatic updates: off. twk tells you when a new version is out; nothing is downloaded until you "
                   "run twk update.";
      // One addition at most, by urgency: too old to sync, then a download that is ready, then a
      // newer version. The ready field may hold a version that is not newer than this one, so the
      // sentence checks that again.
      if (too_old) {
        line = fmt::format("{} {}", line, too_old_line());
      } else if (ready && is_newer_text(*ready, self)) {
        line += fmt::format(" twk {} is ready: it is put in place when a command ends.", *ready);
      } else if (newer) {
        line += fmt::format(" {}", newer_out_line(*newer));
      }
      break;
  }
  // Absent values become JSON null instead of being left out, so readers find the same ten keys
  // each time.
  auto text_or_null = [](const std::optional<std::string>& t) { return t ? json::Value(*t) : json::Value(); };
  json::Value out;
  out.set("automatic", choice.automatic);
  out.set("chosen", choice.chosenAt.has_value());
  out.set("lastCheck", state.checkedAt == 0 ? json::Value() : json::Value(state.checkedAt));
  out.set("line", line);
  out.set("minSupported", text_or_null(minimum));
  out.set("newer", text_or_null(newer));
  out.set("ready", text_or_null(ready));
  out.set("skipped", text_or_null(skipped));
  out.set("updatedBy", copy_kind_text(kind));
  out.set("version", self);
  return out;
}

}  // namespace tw::update
