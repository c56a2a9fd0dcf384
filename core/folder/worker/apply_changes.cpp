#include "core/folder/worker/apply_changes.h"

#include <utility>
#include <variant>

#include "core/folder/model/folder_model.h"
#include "core/folder/worker/merge3.h"
#include "core/folder/worker/worker_state.h"
#include "core/tarnwick-core/commands/doc_edit.h"
#include "core/tarnwick-core/tool_host.h"

namespace tw::folder {

namespace {

// How many merge batches may follow the first one: each can only meet a writer that raced the
// previous batch, so a few suffice and the loop can never run on.
constexpr int kMaxFollowUpBatches = 4;

std::string document_key(std::string_view entry_id, std::string_view property_id) {
  std::string key;
  key.reserve(entry_id.size() + 1 + property_id.size());
  key.append(entry_id).append(":").append(property_id);
  return key;
}

// The newest text another writer gave the document after the worker last looked (`after`) and
// before the worker's own batch (`before`), or none.
const RecentDocument* text_written_between(const std::deque<RecentDocument>& recent, const std::string& key,
                                           int64_t after, int64_t before) {
  for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
    if (it->key == key && it->seq > after && it->seq < before) return &*it;
  }
  return nullptr;
}

struct MergeBatch {
  std::vector<core::Command> commands;
  std::vector<DocumentEdit> follow_ups;
  size_t conflicts = 0;
};

// Step through the edits of a batch just applied and taken in: each document the app changed in
// between is merged, and where the merge is not what the batch wrote, the merge is queued.
MergeBatch merges_due(const FolderWorker& worker, const std::vector<DocumentEdit>& edits, int64_t seq_before,
                      int64_t batch_first_seq) {
  const std::deque<RecentDocument>& recent = worker.recent_documents;
  MergeBatch out;
  for (const DocumentEdit& edit : edits) {
    const RecentDocument* app =
        text_written_between(recent, document_key(edit.entry_id, edit.property_id), seq_before, batch_first_seq);
    if (app == nullptr || app->markdown == edit.base_text) continue;
    Merge3Result merged = merge3(edit.base_text, app->markdown, edit.new_text, worker.merge_clock);
    out.conflicts += merged.conflicts;
    if (merged.text == edit.new_text) continue;
    out.commands.push_back(core::Command{core::EditDocument{edit.entry_id, edit.property_id,
                                                            core::DocEdit{core::ReplaceMarkdown{merged.text}}}});
    out.follow_ups.push_back(DocumentEdit{edit.entry_id, edit.property_id, edit.new_text, std::move(merged.text)});
  }
  return out;
}

}  // namespace

void FolderLogInbox::push(core::LogChange change) {
  std::lock_guard lock(mutex_);
  waiting_.push_back(std::move(change));
}

std::deque<core::LogChange> FolderLogInbox::take_all() {
  std::deque<core::LogChange> out;
  std::lock_guard lock(mutex_);
  out.swap(waiting_);
  return out;
}

size_t FolderLogInbox::size() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

void listen_for_log_lines(FolderWorker& worker) {
  if (!worker.log_inbox) worker.log_inbox = std::make_shared<FolderLogInbox>();
  if (worker.log_listener != 0 || worker.engine == nullptr) return;
  // The listener holds the inbox weakly: a worker that is gone leaves a listener that drops lines.
  std::weak_ptr<FolderLogInbox> inbox = worker.log_inbox;
  worker.log_listener = core::host_subscribe(*worker.engine, [inbox](const core::LogChange& change) {
    if (auto held = inbox.lock()) held->push(change);
  });
}

void stop_listening_for_log_lines(FolderWorker& worker) {
  if (worker.log_listener == 0) return;
  if (worker.engine != nullptr) core::host_unsubscribe(*worker.engine, worker.log_listener);
  worker.log_listener = 0;
}

core::Actor folder_batch_actor(const core::Actor& folder_actor, std::string_view label) {
  core::Actor actor = folder_actor;
  actor.program = std::string(label);
  core::Reason reason;
  reason.file = std::string(label);
  actor.reason = std::move(reason);
  return actor;
}

void note_recent_document(std::deque<RecentDocument>& recent, RecentDocument record) {
  recent.push_back(std::move(record));
  if (recent.size() > kRecentDocumentsMax) {
    recent.erase(recent.begin(), recent.end() - static_cast<std::ptrdiff_t>(kRecentDocumentsKept));
  }
}

bool take_in_log_line(FolderWorker& worker, const core::LogChange& change) {
  if (!apply_log_change_to_model(worker.model, change, worker.pending)) return false;
  worker.copy_due = true;
  for (const core::RowChange& row : change.rows) {
    const auto* doc = std::get_if<core::TableChange<core::DocumentRow>>(&row);
    if (doc == nullptr || doc->op != core::RowOp::Put || !doc->row) continue;
    note_recent_document(worker.recent_documents,
                         RecentDocument{document_key(doc->row->entry_id, doc->row->property_id), doc->row->markdown,
                                        change.last_seq});
  }
  return true;
}

void take_in_messages(FolderWorker& worker) {
  if (!worker.log_inbox) return;
  for (const core::LogChange& change : worker.log_inbox->take_all()) take_in_log_line(worker, change);
}

Result<core::ApplyOutcome> apply_as_folder(FolderWorker& worker, std::string_view label,
                                           std::vector<core::Command> commands,
                                           const std::vector<DocumentEdit>& edits, size_t* merge_conflicts) {
  if (merge_conflicts != nullptr) *merge_conflicts = 0;
  if (worker.engine == nullptr) {
    return fail(EngineError::make(ErrorCode::Internal, "The folder worker has no engine to write to.",
                                  "Restart the folder sync."));
  }
  // Without a listener the batch's own lines would never reach the model.
  listen_for_log_lines(worker);
  const core::Actor actor = folder_batch_actor(worker.actor, label);

  const int64_t seq_before = worker.model.seq;
  auto first = core::apply_commands(*worker.engine, actor, std::nullopt, std::move(commands));
  if (!first) return first;
  take_in_messages(worker);

  MergeBatch due = merges_due(worker, edits, seq_before, first->first_seq);
  // A follow-up's base is what the batch before it wrote, so any text written after that batch is
  // the app's side, even when it was taken in together with that batch: looking only past the
  // model's seq at this point would let the merge batch overwrite it unseen.
  int64_t wrote_base = first->last_seq;
  for (int batch = 0; batch < kMaxFollowUpBatches && !due.commands.empty(); ++batch) {
    if (merge_conflicts != nullptr) *merge_conflicts += due.conflicts;
    auto next = core::apply_commands(*worker.engine, actor, std::nullopt, std::move(due.commands));
    if (!next) return std::unexpected(std::move(next.error()));
    take_in_messages(worker);
    due = merges_due(worker, due.follow_ups, wrote_base, next->first_seq);
    wrote_base = next->last_seq;
  }
  return first;
}

}  // namespace tw::folder
