// How the folder worker changes the data: every change is one batch through the engine's one
// write path, made as the folder actor and labelled with the file or task that caused it; right
// after it, every log line waiting for the worker is taken into its model, so the model knows
// the new state before any file is written from it. A document edited in a file while the app
// changed the same document meanwhile is merged (merge3) and the merge written in a follow-up
// batch, so that neither side's words are lost: where both changed the same words, the app's
// lines stay and the caller keeps the file's text as a conflict copy.
//
// Log lines reach the worker through its inbox, fed by a change-feed listener on whichever thread
// commits; the worker alone takes them out. The inbox holds log lines only: the thread's other
// messages stay on its own channel, in their order, which is what deferring them would give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/feed/change_feed.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace tw::folder {

struct FolderWorker;

// One document a batch changes from a file: the text the file was last written from or read
// against, and the Markdown the batch writes.
struct DocumentEdit {
  std::string entry_id;
  std::string property_id;
  std::string base_text;
  std::string new_text;
  bool operator==(const DocumentEdit&) const = default;
};

// A document text that a taken-in log line wrote; `key` is entry id ":" property id.
struct RecentDocument {
  std::string key;
  std::string markdown;
  int64_t seq = 0;
  bool operator==(const RecentDocument&) const = default;
};

// The recent list keeps at most this many records; one more drops all but the newest half.
inline constexpr size_t kRecentDocumentsMax = 4096;
inline constexpr size_t kRecentDocumentsKept = 2048;

// The log lines waiting for the worker, one change group each as the feed delivers it. Pushed
// from any thread, taken by the folder thread; pushing never blocks on the worker.
class FolderLogInbox {
 public:
  void push(core::LogChange change);
  // Everything waiting, in arrival order; the inbox is empty after.
  std::deque<core::LogChange> take_all();
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::deque<core::LogChange> waiting_;
};

// Makes the worker's inbox when it has none and subscribes it to the engine's change feed
// (host_subscribe); a second call keeps the one subscription.
void listen_for_log_lines(FolderWorker& worker);
// Removes the subscription (host_unsubscribe); lines already waiting stay in the inbox.
void stop_listening_for_log_lines(FolderWorker& worker);

// The actor of one folder batch: the worker's folder actor with `label` as its program and a
// reason that holds only `file`, set to the label.
core::Actor folder_batch_actor(const core::Actor& folder_actor, std::string_view label);

// Applies `commands` as one batch labelled `label` (a folder-relative path, or a task such as
// "link rename"), takes in every waiting log line, then merges each edited document that the
// app changed meanwhile, in up to four follow-up batches. Gives the first batch's outcome, or the
// error of the first batch that failed: a refused first batch changes nothing, neither the data
// nor the model. When `merge_conflicts` is given, it receives how many regions those merges found
// changed differently on both sides (where the app's version stays, so the caller must keep the
// file's aside). Runs on the folder thread.
Result<core::ApplyOutcome> apply_as_folder(FolderWorker& worker, std::string_view label,
                                           std::vector<core::Command> commands,
                                           const std::vector<DocumentEdit>& edits = {},
                                           size_t* merge_conflicts = nullptr);

// Takes every log line now waiting in the worker's inbox into its model, without waiting.
void take_in_messages(FolderWorker& worker);

// Applies one change group to the model; when the model took it, marks the database copy due and
// adds each document text it wrote to the recent list. False when the model already covered it.
bool take_in_log_line(FolderWorker& worker, const core::LogChange& change);

// Appends to the recent list and keeps it within its bound.
void note_recent_document(std::deque<RecentDocument>& recent, RecentDocument record);

}  // namespace tw::folder
