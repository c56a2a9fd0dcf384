#include "core/folder/inbound/entry_read.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/folder/disk/manifest_index.h"
#include "core/folder/format/entry_file.h"
#include "core/folder/format/file_names.h"
#include "core/folder/format/front_keys.h"
#include "core/folder/inbound/entry_read_plan.h"
#include "core/folder/model/visibility.h"
#include "core/folder/worker/attachment_files.h"
#include "core/folder/worker/conflict_copies.h"
#include "core/folder/worker/manifest_upkeep.h"
#include "core/folder/worker/merge3.h"
#include "core/folder/worker/worker_state.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/storage/ids.h"

namespace tw::folder {

namespace {

constexpr std::string_view kNoCollectionFix =
    "Move the file into a collection's folder, or make the collection in the app first.";
constexpr std::string_view kCopyFix =
    "Copy what you want from it into the other file, then delete this one. To make a new entry from it, delete its "
    "`id:` line.";
constexpr std::string_view kTrashedMessage = "This entry is in the Trash, so this file is not read.";
constexpr std::string_view kTrashedFix =
    "Restore the entry in the app (its file is then read again), or delete this file.";
constexpr std::string_view kKeptOutMessage =
    "This entry is private, Hidden or in a collection kept out of the folder, so it cannot be changed from a file.";
constexpr std::string_view kInAppFix = "Change it in the app.";
constexpr std::string_view kClosedMessage =
    "A property closed to AI cannot be set from a file, so its line was not read and is taken out of the file.";
constexpr std::string_view kCopyAsideFix = "Copy what you want from it into the entry, then delete the copy.";

// The id a file's front matter names: its `id` line as trimmed text; any other value is no id.
std::optional<std::string> entry_read_front_id(const FrontMatter& pairs) {
  for (const FrontPair& pair : pairs) {
    if (!names_equal_in_lower_case(schema::trim_unicode_space(pair.key), "id")) continue;
    if (!pair.value.is_string()) return std::nullopt;
    const std::string_view id = schema::trim_unicode_space(pair.value.as_string());
    if (id.empty()) return std::nullopt;
    return std::string(id);
  }
  return std::nullopt;
}

std::string_view entry_read_stem_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.ends_with(".md")) name.remove_suffix(3);
  return name;
}

// Keeps the file's bytes as a copy under "conflict:<path>" and words its problem for why the copy
// was made; the file is then written again from the data. Nothing when no copy could be made.
std::optional<std::string> entry_read_copy_aside(ProblemList& problems, const std::filesystem::path& folder_root,
                                                 std::string_view path, std::string_view id, std::string_view word,
                                                 std::string_view why, int64_t now_ms) {
  std::optional<std::string> copy = note_conflict(problems, folder_root, path, id, word, now_ms);
  if (copy && !why.empty()) {
    note_problem(problems, fmt::format("conflict:{}", path), ProblemKind::Conflict, path, id,
                 fmt::format("{} `{}`.", why, *copy), kCopyAsideFix, now_ms);
  }
  return copy;
}

// The file's text stays the person's, but the entry's file is written again from the data: the
// path is recorded as read with no base, so the next edit counts against the app's version.
void entry_read_give_back(FolderWorker& worker, std::string_view path, std::string_view id,
                          const FileReadState& state) {
  record_read_file(worker, path, id, FileKind::Entry, state, std::string());
  worker.pending.entries.insert(std::string(id));
}

// A file moved or renamed away from its entry's own file could not be read where it now is, so
// the entry did not go with it. A move is never a delete: the file is put back where the entry's
// file was (its text as the person left it, read there like any edit), the entry stays as it was,
// and one problem at that place says what stopped the move. When the file cannot be put back it
// stays where the person put it, refused, and the entry's file is written again at its old place
// from the data; either way the old place is no longer a deleted file.
void entry_read_put_back(FolderWorker& worker, std::string_view path, const std::string& old_path,
                         const std::string& id, std::string_view why, std::string_view why_fix, int64_t now_ms) {
  worker.missing_since.erase(old_path);
  bool back = false;
  if (const auto to = checked_folder_path(worker.canonical_root, old_path)) {
    std::error_code ec;
    const bool free = !std::filesystem::exists(std::filesystem::symlink_status(*to, ec));
    back = free && rename_folder_file(worker.canonical_root, path, old_path, worker.retry_sleep).has_value();
  }
  worker.held_entries.erase(id);
  if (back) {
    // Nothing is at the refused path any more; the file is read again at its old place.
    clear_problem(worker.problems, fmt::format("file:{}", path));
    worker.refused_paths.erase(std::string(path));
    worker.changed_paths.insert(old_path);
  } else {
    folder_index_remove(worker.manifest, old_path);
    worker.manifest_changed = true;
    worker.pending.entries.insert(id);
  }
  note_problem(worker.problems, fmt::format("{}{}", kMovedBackKeyPrefix, old_path), ProblemKind::FixThese, old_path,
               id, fmt::format(fmt::runtime(back ? kMovedBackMessage : kMovedNotReadMessage), path, why),
               fmt::format("{} {}", why_fix, kMovedBackFix), now_ms);
}

void entry_read_note_closed(ProblemList& problems, std::string_view path, std::string_view id, bool met,
                            int64_t now_ms) {
  const std::string key = fmt::format("closed:{}", path);
  if (met) {
    note_problem(problems, key, ProblemKind::AppOnlyChange, path, id, kClosedMessage, kInAppFix, now_ms);
  } else {
    clear_problem(problems, key);
  }
}

std::string entry_read_items_text(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ", ";
    out += fmt::format("`{}`", item);
  }
  return out;
}

}  // namespace

void report_unmatched_links(ProblemList& problems, std::string_view path, std::string_view entry_id,
                            std::span<const std::string> unmatched, int64_t now_ms) {
  std::vector<std::string> photos;
  std::vector<std::string> links;
  for (const std::string& item : unmatched) {
    std::vector<std::string>& list = item.starts_with("![[") ? photos : links;
    if (std::ranges::find(list, item) == list.end()) list.push_back(item);
  }
  const std::string photos_key = fmt::format("photos:{}", path);
  if (photos.empty()) {
    clear_problem(problems, photos_key);
  } else {
    const std::string message =
        photos.size() == 1
            ? fmt::format("{} is not a photo in Tarnwick, so it stays plain text.", entry_read_items_text(photos))
            : fmt::format("{} are not photos in Tarnwick, so they stay plain text.", entry_read_items_text(photos));
    note_problem(
        problems, photos_key, ProblemKind::FixThese, path, entry_id, message,
        "Add the photo in the app (drag it onto the entry). A photo put into Attachments/ by hand is not added.",
        now_ms);
  }
  const std::string links_key = fmt::format("links:{}", path);
  if (links.empty()) {
    clear_problem(problems, links_key);
  } else {
    const std::string message =
        links.size() == 1
            ? fmt::format("{} does not match an entry or a collection in the folder, so it stays plain text.",
                          entry_read_items_text(links))
            : fmt::format("{} do not match an entry or a collection in the folder, so they stay plain text.",
                          entry_read_items_text(links));
    note_problem(problems, links_key, ProblemKind::FixThese, path, entry_id, message,
                 "Check the name: links look like [[Collection/Title]] or [[Collection]].", now_ms);
  }
}

EntryReadOutcome read_entry_file(FolderWorker& worker, const EntryFileInput& file, int64_t now_ms) {
  FileReadState state;
  state.text = std::string(file.text);
  state.sha256 = std::string(file.sha256);
  state.stamp = file.stamp;
  return read_entry_file(worker, file.path, file.folder, file.stem, state, now_ms);
}

EntryReadOutcome read_entry_file(FolderWorker& worker, std::string_view path, std::string_view folder,
                                 std::string_view stem, const FileReadState& state, int64_t now_ms) {
  const std::string_view text = state.text;

  // The entry the manifest last tied to this path.
  std::optional<std::string> manifest_id;
  if (const FileRec* record = folder_index_record(worker.manifest, path);
      record != nullptr && record->kind == FileKind::Entry && !record->id.empty()) {
    manifest_id = record->id;
  }

  const std::expected<EntryFileParts, std::string> parts = read_front_matter(text);
  if (!parts) {
    note_refused_file(worker.problems, worker.refused_paths, worker.held_entries, path, manifest_id,
                      ProblemKind::FixThese, parts.error(), kFixFrontMatter, now_ms);
    return EntryReadOutcome::refused;
  }

  std::optional<std::string> entry_id = entry_read_front_id(parts->pairs);
  if (!entry_id) entry_id = manifest_id;
  const bool known = entry_id && worker.model.entries.contains(*entry_id);
  const std::optional<std::string> written_at =
      known ? folder_index_lookup(worker.manifest, FileKind::Entry, *entry_id) : std::nullopt;
  // The entry's own file was moved or renamed to this path: nothing is left where it was written.
  // Such a file that cannot be read here is put back rather than leaving a deleted file behind,
  // unless the entry went with it already.
  const bool relocated = known && written_at && *written_at != path && !worker.read_only &&
                         !worker.model.entries.at(*entry_id).deleted_at && entry_in_folder(worker.model, *entry_id) &&
                         !file_exists_in_folder(worker, *written_at);
  bool entry_moved = false;
  auto refuse = [&](std::optional<std::string_view> problem_id, ProblemKind kind, std::string_view message,
                    std::string_view fix) {
    note_refused_file(worker.problems, worker.refused_paths, worker.held_entries, path, problem_id, kind, message, fix,
                      now_ms);
    if (relocated && !entry_moved) entry_read_put_back(worker, path, *written_at, *entry_id, message, fix, now_ms);
    return EntryReadOutcome::refused;
  };
  auto refuse_for_copy = [&](std::optional<std::string_view> problem_id) {
    return refuse(problem_id, ProblemKind::FixThese, kCopyNotKeptMessage, kCopyNotKeptFix);
  };

  const std::optional<std::string> collection_id = folder_index_find_by_name(worker.names, folder);
  if (!collection_id || !collection_in_folder(worker.model, *collection_id)) {
    return refuse(std::nullopt, ProblemKind::FixThese,
                  fmt::format("\"{}\" is not the folder of a collection, so this file is not read.", folder),
                  kNoCollectionFix);
  }

  if (known) {
    const core::EntryRow& entry = worker.model.entries.at(*entry_id);
    if (written_at && *written_at != path && file_exists_in_folder(worker, *written_at)) {
      const std::string_view other = *written_at;
      const std::optional<ConflictCopy> cloud = conflict_copy_of(stem);
      const std::string message =
          cloud ? fmt::format("This looks like a {} conflict copy of `{}`: both files hold the same entry, so this one "
                              "is not read.",
                              cloud_drive_name(cloud->drive), other)
                : fmt::format("This file holds the same entry (the same `id:`) as `{}`, so it is not read.", other);
      note_problem(worker.problems, fmt::format("copy:{}", path), ProblemKind::CloudConflictCopy, path, *entry_id,
                   message, kCopyFix, now_ms);
      return EntryReadOutcome::refused;
    }
    if (entry.deleted_at) {
      note_refused_file(worker.problems, worker.refused_paths, worker.held_entries, path, std::nullopt,
                        ProblemKind::TrashedButEdited, kTrashedMessage, kTrashedFix, now_ms);
      return EntryReadOutcome::refused;
    }
    if (!entry_in_folder(worker.model, *entry_id)) {
      note_refused_file(worker.problems, worker.refused_paths, worker.held_entries, path, std::nullopt,
                        ProblemKind::AppOnlyChange, kKeptOutMessage, kInAppFix, now_ms);
      return EntryReadOutcome::refused;
    }
  }

  if (read_only_guard(worker, path, state, now_ms)) return EntryReadOutcome::read_only;

  // A known entry's base follows it through renames and moves: it is the record's at the path
  // the entry is written at.
  std::optional<std::string> base;
  if (known && written_at) {
    if (const FileRec* record = folder_index_record(worker.manifest, *written_at);
        record != nullptr && !record->base.empty()) {
      base = record->base;
    }
  }
  const std::string id = known ? *entry_id : core::new_row_id_text();
  const std::optional<std::string_view> written_stem =
      written_at ? std::optional<std::string_view>(entry_read_stem_of(*written_at)) : std::nullopt;

  EntryReadSubject subject;
  subject.collection_id = *collection_id;
  subject.entry_id = id;
  subject.known = known;
  if (base) subject.base = *base;
  if (base && written_at) {
    // Only a text of this entry counts: the path may have held another entry's file before.
    if (const std::string* before = worker.bases_before.find(*written_at)) {
      if (const auto before_parts = read_front_matter(*before);
          before_parts && entry_read_front_id(before_parts->pairs) == id) {
        subject.base_before = *before;
      }
    }
  }
  subject.written_stem = written_stem;
  subject.stem = stem;
  subject.text = text;
  subject.parsed = &*parts;
  subject.file_mtime_ms = state.stamp.mtime_ms;

  const bool moving = known && worker.model.entries.at(id).collection_id != *collection_id;
  EntryReadPlan plan;
  if (moving) {
    // The file is judged as the entry would stand in its new collection, before the move is
    // made: a file refused later must not leave the entry moved. The names index is put back
    // as it was, since places asked for while judging are not yet the entry's.
    FolderNames names_before = worker.names;
    std::string& entry_collection = worker.model.entries.at(id).collection_id;
    std::string collection_before = std::move(entry_collection);
    entry_collection = *collection_id;
    plan = plan_entry_read(worker, worker.names, subject);
    worker.model.entries.at(id).collection_id = std::move(collection_before);
    worker.names = std::move(names_before);
  } else {
    plan = plan_entry_read(worker, worker.names, subject);
  }

  const std::optional<std::string_view> problem_id =
      known ? std::optional<std::string_view>(id) : std::nullopt;
  switch (plan.verdict) {
    case EntryPlanVerdict::refused:
      return refuse(problem_id, plan.kind, plan.message, plan.fix);
    case EntryPlanVerdict::no_front_matter:
      // Nothing in such a file says what the entry holds (an editor that saved it empty is one
      // way to get there): the entry stays as it is and the person's text is kept aside.
      // A copy that cannot be made leaves the file as it is, refused: the app's version is
      // never written over the person's only copy.
      if (!entry_read_copy_aside(worker.problems, worker.canonical_root, path, id, "conflict",
                                 "This file has no frontmatter, so it was not read and the entry was left as it was; "
                                 "the entry's file is written again from the app. The file's text is kept in",
                                 now_ms)) {
        return refuse_for_copy(problem_id);
      }
      entry_read_give_back(worker, path, id, state);
      return EntryReadOutcome::conflict;
    case EntryPlanVerdict::conflict:
      if (!entry_read_copy_aside(worker.problems, worker.canonical_root, path, id, "conflict", {}, now_ms)) {
        return refuse_for_copy(problem_id);
      }
      entry_read_give_back(worker, path, id, state);
      return EntryReadOutcome::conflict;
    case EntryPlanVerdict::apply:
      break;
  }

  if (moving) {
    core::MoveToCollection move;
    move.ids = {id};
    move.collection_id = *collection_id;
    auto moved = apply_as_folder(worker, path, {core::Command(std::move(move))});
    if (!moved) return refuse(id, ProblemKind::FixThese, moved.error().message, moved.error().fix);
    entry_moved = true;
    // The decisions are made again on the entry as the move left it (values carried over by
    // name), so that what is compared is what the data holds now.
    plan = plan_entry_read(worker, worker.names, subject);
    if (plan.verdict == EntryPlanVerdict::refused) {
      note_refused_file(worker.problems, worker.refused_paths, worker.held_entries, path, id, plan.kind, plan.message,
                        plan.fix, now_ms);
      return EntryReadOutcome::refused;
    }
    if (plan.verdict != EntryPlanVerdict::apply) {
      if (!entry_read_copy_aside(worker.problems, worker.canonical_root, path, id, "conflict", {}, now_ms)) {
        note_copy_not_kept(worker.problems, worker.refused_paths, worker.held_entries, path, id, now_ms);
        return EntryReadOutcome::refused;
      }
      entry_read_give_back(worker, path, id, state);
      return EntryReadOutcome::conflict;
    }
  }

  // Before anything is applied and the file written again from the data, keep what that
  // rewrite would lose: the file's lines a conflicting merge left to the app's version, or bytes
  // that were not UTF-8 text. When no copy can be made, nothing of the file is taken in.
  // Values of the file that the app's later edits won over are kept the same way.
  if (plan.merge_conflicts > 0 || !plan.kept_from_app.empty()) {
    std::string why;
    if (plan.merge_conflicts > 0) {
      constexpr std::string_view kKeptIn = " The file's version is kept in";
      static_assert(kMergeConflictSentence.ends_with(kKeptIn));
      why = kMergeConflictSentence.substr(0, kMergeConflictSentence.size() - kKeptIn.size());
    }
    if (!plan.kept_from_app.empty()) {
      if (!why.empty()) why += ' ';
      why += fmt::format(fmt::runtime(kKeptFromAppSentence), entry_read_items_text(plan.kept_from_app),
                         plan.kept_from_app.size() == 1 ? "value was" : "values were");
    }
    if (!entry_read_copy_aside(worker.problems, worker.canonical_root, path, id,
                               plan.merge_conflicts > 0 ? kMergeConflictWord : "edited",
                               fmt::format("{} The file's version is kept in", why), now_ms)) {
      return refuse_for_copy(problem_id);
    }
  } else if (state.bad_utf8 && !keep_original_bytes(worker, worker.problems, worker.refused_paths, worker.held_entries,
                                                    path, problem_id, now_ms)) {
    if (relocated && !entry_moved) {
      entry_read_put_back(worker, path, *written_at, id, kCopyNotKeptMessage, kCopyNotKeptFix, now_ms);
    }
    return EntryReadOutcome::refused;
  }

  // What the file writes over that the app changed since the file was last written exists
  // nowhere else but in the history: the app's version of the whole entry is kept first.
  std::optional<std::string> app_copy;
  if (!plan.overwritten.empty()) {
    const std::optional<std::string> rendered =
        render_entry_file(worker.model, worker.names, id, folder_picture_names(worker), false);
    const std::optional<std::string> copy =
        rendered ? keep_conflict_copy(worker.canonical_root, path, *rendered, kAppVersionWord, now_ms) : std::nullopt;
    if (!copy) return refuse_for_copy(problem_id);
    app_copy = *copy;
  }
  // A copy kept for a change that is not made after all would name nothing lost.
  auto drop_app_copy = [&] {
    if (!app_copy) return;
    std::error_code ec;
    std::filesystem::remove(worker.canonical_root / *app_copy, ec);
    app_copy.reset();
  };

  size_t late_conflicts = 0;
  if (!plan.commands.empty()) {
    auto applied = apply_as_folder(worker, path, plan.commands, plan.edits, &late_conflicts);
    if (!applied) {
      drop_app_copy();
      return refuse(problem_id, ProblemKind::FixThese, applied.error().message, applied.error().fix);
    }
  } else {
    drop_app_copy();
  }
  // The change is made: the app's version it wrote over is named now.
  if (app_copy) {
    note_problem(worker.problems, fmt::format("{}{}", kAppVersionKeyPrefix, path), ProblemKind::Conflict, path, id,
                 fmt::format(fmt::runtime(kAppVersionMessage), entry_read_items_text(plan.overwritten), *app_copy),
                 kAppVersionFix, now_ms);
  }
  // Another writer changed the same lines while the batch was applied: the merge kept its
  // version, so the file's is kept aside the same way. Without a copy the file stays unread and
  // is not written over, so its text survives until it can be read again.
  if (late_conflicts > 0 && plan.merge_conflicts == 0 &&
      !entry_read_copy_aside(worker.problems, worker.canonical_root, path, id, kMergeConflictWord,
                             kMergeConflictSentence, now_ms)) {
    return refuse_for_copy(problem_id);
  }

  // The entry went where its file went: a move that was undone before is done now.
  if (relocated) clear_problem(worker.problems, fmt::format("{}{}", kMovedBackKeyPrefix, *written_at));
  folder_index_forget(worker.names, id);
  folder_index_note_entry_file(worker.names, worker.model, id, folder, stem);
  report_unmatched_links(worker.problems, path, id, plan.unmatched, now_ms);
  entry_read_note_closed(worker.problems, path, id, plan.closed_line, now_ms);
  record_read_file(worker, path, id, FileKind::Entry, state, std::string(text));
  if (!known) save_manifest_now(worker);
  worker.pending.entries.insert(id);
  return EntryReadOutcome::read;
}

}  // namespace tw::folder
