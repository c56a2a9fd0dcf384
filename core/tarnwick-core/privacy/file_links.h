// Which files a write may link. An attachment is read through the places that use it, so an AI
// that learned an attachment id could otherwise link the file into an entry it may read, and so
// read a file that sits only in places closed to it. A change may make an item link a file only
// when the caller can already read that file through another place, or when the same batch
// added the file itself.
//
// The write path keeps one FileLinkCheck per batch for the callers it guards. It notes each
// item's links before the batch first changes the item (note_item_files, or
// note_row_change_files from the guard's hook that sees each row change before it is applied),
// and after a command's changes, before its log line, compares (check_command_file_links: the
// logic of the line check). Removing a link is never refused.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/cases/attachment_cases_files.h"
#include "core/tarnwick-core/model/row_change.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

struct FileLinkCheck {
  Actor caller;  // as the checks see it
  // Each item changed so far, with the attachment ids it linked before the batch first changed it.
  std::map<FileLinkItem, std::set<std::string>> items;
  // The attachment ids of the attachment rows this batch added.
  std::set<std::string> added;
};

// "This links a file that you may not read here, so the change was not made."
EngineError file_link_refusal();

// The item that links files: an entry (its file members and its documents' Markdown) or a
// collection (its description).
using FileLinkOwner = FileLinkItem;

// The attachment ids the item links now, sorted, each once: an entry's file members and the
// links in its documents' Markdown; a collection's description. A missing item links nothing.
// Tables are named without a schema, so the connection's views decide what is read.
Result<std::set<std::string>> attachments_linked_by(Connection& conn, const FileLinkOwner& item);

// The item whose file links a row change may change, without reading the database: a
// collection; the entry of a document; the entry of a member of kind file (a put's row, else the
// key's third piece exactly "file"). None for every other change, a key too short among them.
std::optional<FileLinkOwner> file_link_owner_of_change(const RowChange& change);

// Records what the item links now, unless it is recorded already (the first state of the batch
// is the one compared).
Result<void> note_item_files(FileLinkCheck& check, Connection& conn, const FileLinkItem& item);
// The same for the item of a row change, and the id of an attachment row it puts into `added`;
// called before the change is applied.
Result<void> note_row_change_files(FileLinkCheck& check, Connection& conn, const RowChange& change);

// After the commands: every file an item links now and did not before must be one this batch
// added, or one the caller may read through some place other than the items that newly link
// it. Empties the recorded items.
Result<void> check_new_file_links(FileLinkCheck& check, Connection& conn);

// Whether a command may link the attachment: added by this batch, or readable by the caller
// through a place that uses it.
Result<bool> may_use_attachment(const FileLinkCheck& check, Connection& conn, std::string_view attachment_id);

// The line check of one command (its row changes, already applied): the attachments its rows
// add join `added`, then check_new_file_links compares the items noted so far.
Result<void> check_command_file_links(FileLinkCheck& check, Connection& conn, const std::vector<RowChange>& rows);

}  // namespace tw::core
