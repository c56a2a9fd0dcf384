/*
 * Keeps AGENTS.md in step with the data while letting the person write notes between two marker
 * lines. A refresh compares the file with the hash in the manifest; when they differ, it takes the
 * notes out, saves them as a setting and compares the rest with the recorded base text. The file
 * is then composed from newly built brief parts and the stored notes. Text changed outside the
 * notes is copied away first, and the refresh stops without writing when that copy cannot be made
 * or the brief cannot be built.
 */
#include "core/folder/worker/agents_file.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "core/folder/disk/file_ops.h"
#include "core/folder/disk/manifest_index.h"
#include "core/folder/format/layout.h"
#include "core/folder/worker/apply_changes.h"
#include "core/folder/worker/conflict_copies.h"
#include "core/folder/worker/file_writer.h"
#include "core/folder/worker/worker_state.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/commands/command.h"

namespace tw::folder {

namespace {

// A problem is noted and cleared under the same key, so a later success takes away the failure
// noted earlier.
constexpr std::string_view kNotesProblemKey = "brief:notes";
constexpr std::string_view kBriefBuildProblemKey = "brief:build";
constexpr std::string_view kNotesNotSavedMessage = "Your Extra notes in AGENTS.md were not saved: {}";
constexpr std::string_view kNotesNotSavedFix = "Write them in Settings → AI → What the AI knows.";
constexpr std::string_view kBriefBuildMessage = "AGENTS.md could not be written: {}";
constexpr std::string_view kBriefBuildFix = "Tarnwick tries again after the next change.";
constexpr std::string_view kAgentsEditPutBackMessage =
    "AGENTS.md is written by Tarnwick, so your edit outside the Extra notes lines was put back. Your text is kept "
    "in `{}`.";
constexpr std::string_view kAgentsEditPutBackFix =
    "Change this in Settings → AI → What the AI knows; write your own notes only between the two Extra notes "
    "lines.";
constexpr std::string_view kAgentsEditNotCopiedMessage =
    "AGENTS.md is written by Tarnwick, but your edit outside the Extra notes lines could not be kept as a copy, so "
    "the file was left as you saved it.";
constexpr std::string_view kAgentsEditNotCopiedFix =
    "Copy your text elsewhere and write your own notes only between the two Extra notes lines.";
constexpr std::string_view kEditedWord = "edited";

// Both outcomes of an outside edit, put back or not copied, are noted under this one key.
std::string agents_conflict_key() { return fmt::format("conflict:{}", kAgentsFile); }

// The notes the person wrote between the markers, saved when they differ from the stored ones.
// Gives the notes stored from here on.
std::string save_notes_from_file(FolderWorker& worker, std::string_view file_notes, std::string stored,
                                 int64_t now_ms) {
  // Trimming comes before the cap, so blank lines next to the markers do not use up the room for
  // notes.
  std::string capped = tools::cap_notes(schema::trim_unicode_space(file_notes));
  // White space at either end is ignored: with Tea stored, a file that has Tea and a blank line
  // counts as equal, so no setting is written.
  if (schema::trim_unicode_space(capped) == schema::trim_unicode_space(stored)) return stored;
  std::vector<core::Command> commands;
  commands.emplace_back(
      core::SetSetting{std::string(tools::kBriefSettingKey), tools::brief_setting_value(capped)});
  auto applied = apply_as_folder(worker, kAgentsFile, std::move(commands));
  if (!applied) {
    note_problem(worker.problems, kNotesProblemKey, ProblemKind::FixThese, kAgentsFile, std::nullopt,
                 fmt::format(fmt::runtime(kNotesNotSavedMessage), applied.error().message), kNotesNotSavedFix,
                 now_ms);
    return stored;
  }
  clear_problem(worker.problems, kNotesProblemKey);
  return capped;
}

Result<std::vector<tools::BriefPart>> build_brief_parts(const FolderWorker& worker, const core::Actor& caller) {
  // Both are checked because the builder is optional and the engine is dereferenced below. The
  // caller gets an error it can note as a problem.
  if (!worker.brief_builder || worker.engine == nullptr) {
    return fail(EngineError::make(ErrorCode::Internal, std::string(kBriefNotBuiltMessage), ""));
  }
  return worker.brief_builder(*worker.engine, caller);
}

}  // namespace

// Brings text to a form in which line ends and trailing spaces do not count as edits. The letter a
// with a space and a Windows line end, then b and a newline, becomes a, newline, b.
std::string text_outside_notes(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    plain += text[i];
  }
  const size_t start = plain.find(tools::kNotesStartMarker);
  const size_t end = plain.find(tools::kNotesEndMarker);
  // The cut runs from the start marker up to the end marker, which stays. With a marker absent or
  // the two in the wrong order, nothing is cut and the whole text is compared.
  if (start != std::string::npos && end != std::string::npos && start < end) plain.erase(start, end - start);

  std::string out;
  out.reserve(plain.size());
  std::string_view rest = plain;
  while (true) {
    const size_t line_end = rest.find('\n');
    out += schema::trim_unicode_space_end(rest.substr(0, line_end));
    // The last piece has no newline after it, so the loop ends before one is added.
    if (line_end == std::string_view::npos) break;
    out += '\n';
    rest.remove_prefix(line_end + 1);
  }
  return std::string(schema::trim_unicode_space(out));
}

void refresh_agents_file(FolderWorker& worker, int64_t now_ms) {
  // Cleared before the work starts, so a mark set by one of the calls below is still there
  // afterwards.
  worker.agents_dirty = false;
  const core::Actor caller = core::Actor::user(worker.config.actor_name);
  std::string stored = worker.engine != nullptr ? tools::stored_extra_notes(*worker.engine, caller) : std::string();

  // A file that is missing, unreadable or a link counts as absent.
  std::optional<FileText> file;
  if (auto read = read_folder_file(worker.canonical_root, kAgentsFile)) file = std::move(*read);
  const FileRec* record = folder_index_record(worker.manifest, kAgentsFile);
  // Without a record, a file that is present counts as edited, since nothing shows that the worker
  // wrote it.
  const bool edited = file && (record == nullptr || record->sha256 != file->sha256);

  bool edited_outside_notes = false;
  if (edited && worker.read_only) {
    edited_outside_notes = true;  // not read: it is only put back, and kept
  } else if (edited) {
    const std::optional<std::string> notes = tools::extra_notes_from_file(file->text);
    // With no notes to be had from the file, the stored ones stay in force and the file is treated
    // as an outside edit, to be kept as a copy.
    if (!notes) {
      edited_outside_notes = true;
    } else {
      // The base is read before the notes are saved: applying them may write files.
      const std::optional<std::string> base =
          record != nullptr && !record->base.empty() ? std::optional<std::string>(record->base) : std::nullopt;
      stored = save_notes_from_file(worker, *notes, std::move(stored), now_ms);
      if (base) edited_outside_notes = text_outside_notes(file->text) != text_outside_notes(*base);
    }
  }

  auto parts = build_brief_parts(worker, caller);
  // Returning here leaves the file on disk as it is until a later refresh can build the brief.
  if (!parts) {
    note_problem(worker.problems, kBriefBuildProblemKey, ProblemKind::WriteFailed, kAgentsFile, std::nullopt,
                 fmt::format(fmt::runtime(kBriefBuildMessage), parts.error().message), kBriefBuildFix, now_ms);
    return;
  }
  clear_problem(worker.problems, kBriefBuildProblemKey);
  // Uses the notes as they stand after the save above, so notes just taken from the file are in
  // the new text.
  const std::string composed = tools::write_brief_file(*parts, stored);

  if (edited_outside_notes) {
    const std::optional<std::string> copy =
        note_conflict(worker.problems, worker.canonical_root, kAgentsFile, kAgentsKey,
                      worker.read_only ? kReadOnlyWord : kEditedWord, now_ms);
    if (!copy) {
      // Writing over the file now would lose the person's text: it stays until a copy can be made.
      note_problem(worker.problems, agents_conflict_key(), ProblemKind::AppOnlyChange, kAgentsFile, kAgentsKey,
                   kAgentsEditNotCopiedMessage, kAgentsEditNotCopiedFix, now_ms);
      return;
    }
    if (!worker.read_only) {
      note_problem(worker.problems, agents_conflict_key(), ProblemKind::AppOnlyChange, kAgentsFile, kAgentsKey,
                   fmt::format(fmt::runtime(kAgentsEditPutBackMessage), *copy), kAgentsEditPutBackFix, now_ms);
    }
  }
  write_folder_file(worker, kAgentsFile, composed, FileKind::Agents, kAgentsKey, true, now_ms);
}

}  // namespace tw::folder
