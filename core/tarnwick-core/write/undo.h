// Undo of a change group: takes back every log line that one write recorded under one group id
// by writing new changes, never by deleting lines. The group's lines are read newest first; for
// each, its stored inverse changes are rebased onto the data as it is now (a field the line did
// not change keeps its current value; a field it changed goes back to what it was before),
// checked against the caller's rights, applied, and logged as one new line that repeats the
// undone line's command. The new lines belong to the writer's own group, so an undo can itself
// be undone.
//
// undo_group opens no transaction: it runs inside the caller's write (writer mutex, immediate
// transaction, a fresh Writer), and everything after it (search rows, refusing a write that
// logged nothing, side moves, commit or rollback) is the caller's. On a failure the caller
// rolls back, so nothing of a failed undo stays.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/row_change.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core {

// What undo asks of the privacy rules and of the command engine. The privacy checks run only
// for a caller other than the person (or one carrying the checking mark); the two command hooks
// run around every undone line.
class UndoChecks {
 public:
  virtual ~UndoChecks() = default;

  // Before each line's changes: takes what the end-of-command checks compare against (the
  // automation guard's snapshot).
  virtual Result<void> before_command(Writer& writer) = 0;
  // After each line's changes: the AI-access checks of the changes applied (not checking an
  // entry the same command deletes), then the automation guard's check.
  virtual Result<void> after_command(Writer& writer) = 0;

  virtual bool automation_running() const = 0;
  virtual Result<void> note_always_read_change(Connection&, const Actor&, const RowChange&) = 0;
  virtual Result<void> check_collection_access(const Actor&, const CollectionRow&) = 0;
  virtual Result<void> check_trash_collection_permission(Connection&, const Actor&, std::string_view collection_id) = 0;
  virtual Result<void> check_protected_setting_write(const Actor&, std::string_view label) = 0;
  virtual Result<void> check_collection_by_id(Connection&, const Actor&, std::string_view collection_id) = 0;
  virtual Result<void> check_entry_by_id(Connection&, const Actor&, std::string_view entry_id) = 0;
  virtual Result<void> check_entry_access(const Actor&, const EntryRow&, const CollectionRow&) = 0;
  virtual Result<void> check_setting_write(Connection&, const Actor&, std::string_view key) = 0;
  virtual Result<void> check_chat_settings_change(const Actor&) = 0;
  // The entries that hold the file record in a file value or link it from a document.
  virtual Result<std::vector<std::string>> attachment_entry_users(Connection&, std::string_view attachment_id) = 0;
  // The collections whose description mentions the file record.
  virtual Result<std::vector<std::string>> attachment_collection_users(Connection&,
                                                                       std::string_view attachment_id) = 0;
};

// Undo's privacy checks when no service provides them: enough for the person, whose undo the
// privacy rules do not check; every check of another caller is refused.
class PersonUndoChecks final : public UndoChecks {
 public:
  Result<void> before_command(Writer&) override { return {}; }
  Result<void> after_command(Writer&) override { return {}; }
  bool automation_running() const override { return false; }
  Result<void> note_always_read_change(Connection&, const Actor&, const RowChange&) override;
  Result<void> check_collection_access(const Actor&, const CollectionRow&) override;
  Result<void> check_trash_collection_permission(Connection&, const Actor&, std::string_view) override;
  Result<void> check_protected_setting_write(const Actor&, std::string_view) override;
  Result<void> check_collection_by_id(Connection&, const Actor&, std::string_view) override;
  Result<void> check_entry_by_id(Connection&, const Actor&, std::string_view) override;
  Result<void> check_entry_access(const Actor&, const EntryRow&, const CollectionRow&) override;
  Result<void> check_setting_write(Connection&, const Actor&, std::string_view) override;
  Result<void> check_chat_settings_change(const Actor&) override;
  Result<std::vector<std::string>> attachment_entry_users(Connection&, std::string_view) override;
  Result<std::vector<std::string>> attachment_collection_users(Connection&, std::string_view) override;
};

inline constexpr std::string_view kIncognitoMessage =
    "This chat is incognito, so AI and outside tools cannot read or change it.";

// Takes back the group `group_id` inside the writer's open write. Installs the caller's guard
// when none is installed. Fails with notFound when the group has no lines and no `unlogged`
// parts.
//
// `unlogged` (seq order) are what lines of the group that no log holds any more changed in
// main.sqlite (group_seal.h): they are taken back in their seq's place among the lines, the
// same way, but leave no line: their forward change never reached a log that survived, so no
// listener or peer has seen it.
Result<void> undo_group(Writer& writer, std::string_view group_id, UndoChecks& checks,
                        std::span<const LockedLineMainPart> unlogged = {});

// The change that undoes `inverse` now: a delete, or a put whose row the line did not change
// (or deleted), as it is; otherwise the stored row with the fields the line changed set back
// to `inverse`'s values. `after` is the line's last change of the same row, when there is one.
Result<RowChange> rebase_inverse(Connection& conn, const RowChange& inverse, const RowChange* after);

}  // namespace tw::core
