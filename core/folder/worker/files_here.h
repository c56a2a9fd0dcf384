// Following files-here.json: the desktop app keeps some attachment files only in the cloud and
// lists their SHA-256 digests (lower-case hex) in the away set of that file, in the attachment
// source folder. When a digest joins the set, the folder's plain copies of attachments with that
// content are removed unless the person changed them; when it leaves, the copies are written
// again. Every failure is silent: an unreadable file counts as an empty one.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/folder/model/folder_model.h"
#include "core/folder/worker/worker_state.h"

namespace tw::folder {

// The digests that joined and left the away set between two readings.
struct AwayChanges {
  IdSet newly_away;  // in the new set, not in the old
  IdSet back_here;   // in the old set, not in the new
  bool operator==(const AwayChanges&) const = default;
  bool empty() const { return newly_away.empty() && back_here.empty(); }
};
AwayChanges away_changes(const std::set<std::string>& before, const std::set<std::string>& now);

// One attachment to act on: its id and whether its file is here again (else it went away).
struct AwayMove {
  std::string attachment_id;
  bool here = false;
  bool operator==(const AwayMove&) const = default;
};
// The attachments, not deleted, whose SHA-256 (ASCII lower-cased) is among the changed digests,
// in id order; a digest that is newly away wins over one back here. The set's own texts are
// compared exactly, so an upper-case digest in the file matches nothing.
std::vector<AwayMove> away_moves(const FolderModel& model, const AwayChanges& changes);

// The round's step: when files-here.json's stamp changed (or the file went), reads it, makes its
// away set the worker's and removes or writes again the plain copies it concerns.
void follow_files_here(FolderWorker& worker);

// Removes an attachment's plain copy from the folder when its bytes are still exactly the stored
// attachment's (SHA-256, ASCII case ignored), then its parent folder when that became empty. A
// copy the person changed, one that cannot be read, or a link, stays.
void remove_away_attachment(const FolderWorker& worker, std::string_view attachment_id);

}  // namespace tw::folder
