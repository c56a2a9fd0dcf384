/*
 * Brings the plain attachment files in the worker's folder in line with a record, kept in the
 * attachment source folder, of which contents are away. When the record's stamp changes it is read
 * again, compared with `worker.away`, and the difference becomes a list of attachments to copy in
 * or remove.
 */
#include "core/folder/worker/files_here.h"

#include <algorithm>

#include "core/folder/disk/file_ops.h"
#include "core/folder/model/visibility.h"
#include "core/folder/model/worker_lookups.h"
#include "core/folder/worker/attachment_files.h"
#include "core/folder/worker/manifest_upkeep.h"

namespace tw::folder {

// Before {a, b} and now {b, c} give newly_away {c} and back_here {a}; b is in neither, so it
// causes no work.
AwayChanges away_changes(const std::set<std::string>& before, const std::set<std::string>& now) {
  AwayChanges out;
  for (const std::string& d : now) {
    if (!before.contains(d)) out.newly_away.insert(d);
  }
  for (const std::string& d : before) {
    if (!now.contains(d)) out.back_here.insert(d);
  }
  return out;
}

std::vector<AwayMove> away_moves(const FolderModel& model, const AwayChanges& changes) {
  std::vector<AwayMove> out;
  if (changes.empty()) return out;
  for (const auto& [id, row] : model.attachments) {
    if (row.deleted_at) continue;
    if (auto match = attachment_by_hash(changes.newly_away, changes.back_here, row)) {
      // A hash found in `newly_away` means the file must go, hence the negation.
      out.push_back(AwayMove{match->attachment_id, !match->in_first});
    }
  }
  // Makes the order of moves independent of how the model iterates.
  std::ranges::sort(out, {}, &AwayMove::attachment_id);
  return out;
}

void follow_files_here(FolderWorker& worker) {
  auto source_folder = attachment_source_folder(worker.config);
  if (!source_folder) return;
  const std::filesystem::path file = *source_folder / std::string(kFilesHereFile);
  // No stamp for a link: a link there counts as no file, and is never read either.
  if (auto stamp = file_stamp(file)) {
    const std::pair<int64_t, uint64_t> now{stamp->mtime_ms, stamp->len};
    if (worker.files_here_stamp == now) return;
    // The stamp is taken before the read, so a rewrite landing between the two shows as a new
    // stamp on the next call.
    worker.files_here_stamp = now;
  } else {
    // A vanished record is handled once; later calls stop here.
    if (!worker.files_here_stamp) return;
    worker.files_here_stamp.reset();
  }
  FilesHere record = read_files_here(*source_folder, &read_file_not_through_link);
  const AwayChanges changes = away_changes(worker.away, record.away);
  // Must follow the comparison, which needs the old set.
  worker.away = std::move(record.away);
  for (const AwayMove& move : away_moves(worker.model, changes)) {
    if (move.here) {
      copy_attachment_plain(worker, move.attachment_id, *source_folder);
    } else if (attachment_in_folder(worker.model, move.attachment_id)) {
      remove_away_attachment(worker, move.attachment_id);
    }
  }
}

void remove_away_attachment(const FolderWorker& worker, std::string_view attachment_id) {
  auto row = worker.model.attachments.find(std::string(attachment_id));
  if (row == worker.model.attachments.end()) return;
  const std::string rel = "Attachments/" + row->second.path;
  auto target = checked_folder_path(worker.canonical_root, rel);
  if (!target || !file_stamp(*target)) return;
  auto bytes = read_folder_bytes(worker.canonical_root, rel);
  // A file whose bytes no longer match the row's hash stays in place.
  if (!bytes || !bytes_match_sha256(*bytes, row->second.sha256)) return;
  (void)remove_folder_file(worker.canonical_root, rel, worker.retry_sleep);
  remove_empty_parent(worker, *target);
}

}  // namespace tw::folder
