// The steps of the write path beside applying row changes: writing a document row with its
// CRDT state, rebuilding the search rows of the entries a write touched, and listing the file
// records and chats a write's row changes refer to.
//
// Every write of a document's text gets its new CRDT state from the documents gateway
// (documents/documents.h), through document_state_for_markdown or, for the edit command, the
// gateway itself: a document whose stored state this build cannot read is refused there, before
// anything is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/locked/locked_side.h"
#include "core/tarnwick-core/model/row_change.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core {

// The CRDT state of a document whose text is `markdown`, from its stored state (none for a new
// document) and the writer's CRDT peer number; the gateway's error when the stored state cannot
// be opened.
Result<Blob> document_state_for_markdown(const std::optional<Blob>& stored, uint64_t crdt_peer,
                                         std::string_view markdown);

// Writes a document row with its new CRDT state in its entry's file, stamped with the writer's
// clock and time. A changed text is recorded (its inverse: the stored row, or the delete of the
// new one), marks the line locked for a locked entry and touches the entry; an unchanged text
// only stores the new state under the stored clock and records nothing.
Result<void> write_document_row(Writer& writer, DocumentRow row, Blob crdt);

// Deletes the search rows in `dropped_search_rows` and rebuilds those of every entry in
// `touched_entries` in the file that holds it, skipping entries that are gone, in rowid order
// per file (a block deleted and taken again by a new entry: the delete first); empties both
// sets whatever happens. The first failure stops the loop.
Result<void> reindex_touched_entries(Writer& writer);

// The file records and chats that the row changes (a writer's `all_rows`) refer to: file
// links added and removed, in order, and per chat the message parts stored with it.
SideTouches touched_attachment_ids(const std::vector<RowChange>& changes);

// The attachment ids a document's Markdown links.
std::vector<std::string> document_links(const DocumentRow& row);

}  // namespace tw::core
