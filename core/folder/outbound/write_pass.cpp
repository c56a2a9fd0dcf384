#include "core/folder/outbound/write_pass.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

#include "core/folder/format/folder_lookups.h"
#include "core/folder/inbound/dispatch.h"
#include "core/folder/inbound/read_common.h"
#include "core/folder/model/sealed_sets.h"
#include "core/folder/model/visibility.h"
#include "core/folder/model/worker_lookups.h"
#include "core/folder/outbound/item_writers.h"
#include "core/folder/worker/apply_changes.h"
#include "core/folder/worker/conflict_copies.h"
#include "core/folder/worker/file_writer.h"
#include "core/folder/worker/link_renames.h"
#include "core/folder/worker/manifest_upkeep.h"
#include "core/folder/worker/worker_state.h"

namespace tw::folder {

ReadBack read_back_file(FolderWorker& worker, std::string_view path, int64_t now_ms) {
  // A reader looks at the folder as it is: the pass's queued files go in place first.
  put_batch_in_place(worker);
  return dispatch_changed_path(worker, path, now_ms) == Dispatched::read ? ReadBack::read : ReadBack::not_read;
}

bool may_write_over(FolderWorker& worker, std::string_view path, std::string_view id, int64_t now_ms) {
  if (file_state(worker, path, now_ms) != FileState::Edited) return true;
  if (!worker.read_only) {
    // The edit is the person's newest word on the item: it goes into the data first, and the
    // item is written from the data once that change comes back as a log line.
    if (read_back_file(worker, path, now_ms) == ReadBack::read) take_in_messages(worker);
    return false;
  }
  return set_read_only_edit_aside(worker, worker.problems, path, id, now_ms);
}

namespace {

template <class Row>
std::vector<std::string> ids_by_creation(const std::unordered_map<std::string, Row>& rows, auto&& keep) {
  std::vector<std::pair<int64_t, std::string>> order;
  for (const auto& [id, row] : rows) {
    if (keep(id)) order.emplace_back(row.created_at, id);
  }
  std::ranges::sort(order);
  std::vector<std::string> ids;
  ids.reserve(order.size());
  for (auto& [created, id] : order) ids.push_back(std::move(id));
  return ids;
}

// An id set as a byte-ordered list without repeats.
using WorkList = std::set<std::string>;

std::vector<std::string> as_list(const WorkList& set) { return {set.begin(), set.end()}; }

void add_all(WorkList& list, const IdSet& ids) { list.insert(ids.begin(), ids.end()); }

// Ids in exactly one of the two sets.
IdSet changed_between(const IdSet& now, const IdSet& before) {
  IdSet out;
  for (const auto& id : now) {
    if (!before.contains(id)) out.insert(id);
  }
  for (const auto& id : before) {
    if (!now.contains(id)) out.insert(id);
  }
  return out;
}

// Entries whose file shows one of `attachments`: as a file member, or linked from a document.
void add_entries_holding(const FolderModel& model, const IdSet& attachments, WorkList& entries) {
  if (attachments.empty()) return;
  for (const auto& [entry_id, members] : model.members) {
    for (const auto& member : members) {
      if (member.kind == core::MemberKind::File && attachments.contains(member.member_id)) {
        entries.insert(entry_id);
        break;
      }
    }
  }
  for (const auto& id : attachments) {
    const auto linked = model.document_link_back_refs.find(id);
    if (linked != model.document_link_back_refs.end()) add_all(entries, linked->second);
  }
}

}  // namespace

void refresh_names(const FolderModel& model, FolderNames& names) {
  for (const auto& id : ids_by_creation(model.collections,
                                        [&](const std::string& id) { return collection_in_database_copy(model, id); })) {
    collection_folder_name(names, model, id);
  }
  for (const auto& id :
       ids_by_creation(model.entries, [&](const std::string& id) { return entry_in_folder(model, id); })) {
    entry_place(names, model, id);
  }
}

WritePassLists plan_write_pass(FolderWorker& worker, int64_t now_ms) {
  // Changes that arrive while this pass runs mark the fresh record, for the next pass.
  PendingWork pending = std::exchange(worker.pending, new_pending_work());

  const LinkRenames renames =
      find_moved_entries(worker, worker.names, worker.previous_places, worker.link_rename_memory, pending.moved);
  rewrite_wiki_links(worker, renames, now_ms);

  WorkList entries(pending.entries.begin(), pending.entries.end());
  WorkList collections(pending.collections.begin(), pending.collections.end());
  WorkList settings(pending.settings.begin(), pending.settings.end());
  WorkList chats(pending.chats.begin(), pending.chats.end());
  WorkList attachments;

  const FolderModel& model = worker.model;
  if (!pending.moved.empty()) {
    // An entry file shows an app link under the target's current name, so it changes when the
    // target moves.
    for (const auto& [entry_id, documents] : model.documents) {
      if (documents_mention_entries(pending.moved, documents)) entries.insert(entry_id);
    }
  }

  SealedSets sealed = compute_sealed_sets(model);
  add_all(chats, changed_between(sealed.sealed_chats, worker.sealed_chats_before));
  const IdSet changed_attachments = changed_between(sealed.left_out_attachments, worker.left_out_before);
  add_entries_holding(model, changed_attachments, entries);
  for (const auto& id : changed_attachments) {
    if (!sealed.left_out_attachments.contains(id)) remove_item_file(worker, FileKind::SealedFile, id);
  }
  worker.model.leave_out = sealed.left_out_attachments;

  for (const auto& id : pending.sealed_attachments) {
    if (sealed.left_out_attachments.contains(id)) attachments.insert(id);
  }
  for (const auto& id : sealed.left_out_attachments) {
    if (pending.full_rewrite || changed_attachments.contains(id) ||
        !folder_index_lookup(worker.manifest, FileKind::SealedFile, id)) {
      attachments.insert(id);
    }
  }
  worker.sealed_chats_before = std::move(sealed.sealed_chats);
  worker.left_out_before = std::move(sealed.left_out_attachments);

  if (pending.full_rewrite) {
    refresh_names(worker.model, worker.names);
    for (const auto& [id, row] : model.entries) entries.insert(id);
    for (const auto& [id, row] : model.collections) collections.insert(id);
    for (const auto& [key, row] : model.settings) settings.insert(key);
    for (const auto& [id, row] : model.chats) chats.insert(id);
    // An item gone from the data that still has a file is worked too, so that its file goes.
    for (const auto& [path, record] : worker.manifest.files) {
      switch (record.kind) {
        case FileKind::Entry:
        case FileKind::Sealed: entries.insert(record.id); break;
        case FileKind::Collection:
        case FileKind::Schema: collections.insert(record.id); break;
        case FileKind::Setting: settings.insert(record.id); break;
        case FileKind::Chat:
        case FileKind::SealedChat: chats.insert(record.id); break;
        default: break;
      }
    }
  }

  return {as_list(collections), as_list(entries), as_list(attachments), as_list(settings), as_list(chats)};
}

void write_folder(FolderWorker& worker, int64_t now_ms) {
  const WritePassLists lists = plan_write_pass(worker, now_ms);
  // The files are made durable a batch at a time rather than each with its own flushes.
  const WriteBatchScope batch(worker, now_ms);
  for (const auto& id : lists.collections) write_collection_item(worker, id, now_ms);
  for (const auto& id : lists.entries) write_entry_item(worker, id, now_ms);
  for (const auto& id : lists.attachments) write_sealed_attachment_item(worker, id, now_ms);
  for (const auto& key : lists.settings) write_setting_item(worker, key, now_ms);
  for (const auto& id : lists.chats) write_chat_item(worker, id, worker.sealed_chats_before, now_ms);
}

}  // namespace tw::folder
