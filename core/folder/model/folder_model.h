// The whole account in memory, as the folder thread keeps it: every row of the data tables but
// the global collections, plus the derived maps that say who points at what, so that the
// questions of what to write again and what the folder may show need neither a scan nor the
// database. It is built once from a whole-account read and then follows the change feed line by
// line; each change applied marks in a `PendingWork` what the next write pass must redo.
//
// Keys are the rows' id texts (a setting's key), compared byte for byte. Rows in the Trash are
// held like any other. Derived maps are not pruned: a key whose set became empty may stay, except
// in the two document-link maps, which never keep an empty key. Owned by one thread; no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/tarnwick-core/feed/change_feed.h"
#include "core/tarnwick-core/model/log_op.h"
#include "core/tarnwick-core/model/row_change.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/query/account_snapshot.h"

namespace tw::folder {

using IdSet = std::unordered_set<std::string>;

// One relation member seen from its target: the entry that holds it and the property it is in.
struct RelationSource {
  std::string entry_id;
  std::string property_id;
  bool operator==(const RelationSource&) const = default;
};

struct RelationSourceHash {
  size_t operator()(const RelationSource& s) const noexcept;
};

using RelationSources = std::unordered_set<RelationSource, RelationSourceHash>;

struct FolderModel {
  std::unordered_map<std::string, core::CollectionRow> collections;
  std::unordered_map<std::string, core::PropertyRow> properties;
  std::unordered_map<std::string, core::EntryRow> entries;
  // entry id -> property id -> value, the inner map in property id order.
  std::unordered_map<std::string, std::map<std::string, core::ValueRow>> values;
  // entry id -> its members in the order they arrived (not sorted).
  std::unordered_map<std::string, std::vector<core::ValueMemberRow>> members;
  // target entry id -> the (entry, property) pairs whose relation members point at it.
  std::unordered_map<std::string, RelationSources> relation_back_refs;
  // entry id -> property id -> document, the inner map in property id order.
  std::unordered_map<std::string, std::map<std::string, core::DocumentRow>> documents;
  std::unordered_map<std::string, core::TagRow> tags;
  // property id -> its tag options, kept in order key order (equal keys in arrival order).
  std::unordered_map<std::string, std::vector<core::PropertyTagRow>> property_tags;
  std::unordered_map<std::string, core::AttachmentRow> attachments;
  std::unordered_map<std::string, core::ChatRow> chats;
  // chat id -> its messages, kept in createdAt order, then id order.
  std::unordered_map<std::string, std::vector<core::ChatMessageRow>> chat_messages;
  // Attachments that must never reach the folder or the AI database copy. Set by the build and
  // by each write pass; row changes never touch it.
  IdSet leave_out;
  // parent entry id -> ids of the entries whose parent it is.
  std::unordered_map<std::string, IdSet> children;
  // entry id -> the attachment ids its documents link; no key when they link none.
  std::unordered_map<std::string, std::set<std::string>> document_links;
  // attachment id -> the entries whose documents link it; no key when none does.
  std::unordered_map<std::string, IdSet> document_link_back_refs;
  // The highest log seq the model covers.
  int64_t seq = 0;
  std::map<std::string, core::SettingRow> settings;

  bool operator==(const FolderModel&) const = default;
};

// What the next folder write pass must do. Marking only adds; the writer takes the whole record
// and leaves a fresh one.
struct PendingWork {
  IdSet entries;            // entry files to write again
  IdSet collections;        // a collection's own files to write again
  IdSet settings;           // setting keys that changed
  IdSet chats;              // chats whose file must be written again
  IdSet sealed_attachments; // sealed attachment copies to write (filled by the round)
  IdSet moved;              // entries whose place in the folder may have changed
  bool full_rewrite = false;  // a change that can alter every file
  bool line_applied = false;  // a log line was applied since the record was taken

  bool operator==(const PendingWork&) const = default;
};

// A model holding the snapshot (its lists are consumed), at the snapshot's seq, with the
// leave-out set computed over it. Global collections are dropped.
FolderModel build_folder_model(core::AccountSnapshot snapshot);

// Applies one row change in place and marks what it touches. A change without a row is a
// delete; an id with too few ':' parts for its table is ignored whole. Never fails.
void apply_row_change_to_model(FolderModel& model, const core::RowChange& change, PendingWork& pending);

// Applies the row changes of one log line unless the model already covers its seq (then false
// and nothing changes); on applying, moves the model's seq to the line's and raises
// `line_applied`.
bool apply_log_line_to_model(FolderModel& model, const core::LogRow& line, PendingWork& pending);

// The same for one change group as the change feed delivers it: skipped whole when the model
// covers its last seq, else applied and the model's seq moved to its last seq.
bool apply_log_change_to_model(FolderModel& model, const core::LogChange& change, PendingWork& pending);

}  // namespace tw::folder
