/*
 * Puts the privacy rules into the write path: one service object supplies the hooks that run
 * around a batch, around its lines and around an undo. The hooks collect what a change touches and
 * leave the verdict to the check functions of the other privacy modules. The file links of a batch
 * gather in a per-thread record, which the subject check fills and the line check reads. That
 * record outlives a single write, so it has to be reset before the next write on the same thread.
 */
#include "core/tarnwick-core/privacy/privacy_services.h"

#include <mutex>
#include <utility>

#include "core/platform/clock.h"
#include "core/tarnwick-core/cases/chat_cases_checks.h"
#include "core/tarnwick-core/cases/collection_cases_checks.h"
#include "core/tarnwick-core/cases/attachment_cases_files.h"
#include "core/tarnwick-core/cases/setting_cases_checks.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/privacy/always_read.h"
#include "core/tarnwick-core/privacy/chat_modes.h"
#include "core/tarnwick-core/privacy/connected_ais.h"
#include "core/tarnwick-core/privacy/file_links.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/privacy/tool_permissions.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/tarnwick-core/write/command_frame.h"
#include "core/tarnwick-core/write/thread_cells.h"
#include "core/tarnwick-core/write/undo.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core {
namespace {

// The files a batch links, checked per command; one record per thread, as a write runs on one.
thread_local FileLinkCheck t_file_links;

// These prefixes are the contract between the code that builds a subject and check_subject, which
// takes it apart again. The entry "e1" travels as "entry:e1", and cutting the six characters of
// the prefix gives back "e1".
constexpr std::string_view kEntrySubject = "entry:";
constexpr std::string_view kCollectionSubject = "collection:";
constexpr std::string_view kAttachmentSubject = "attachment:";

// The guard's hooks: before a row change of an item that can link files, what the item links
// as the batch found it (and the file records the batch adds); before each line, the links the
// command added.
class PrivacyWriteChecks final : public WriteChecks {
 public:
  bool automation_running() const override { return in_automation(); }

  // Tells which item has to be looked at before this row changes; nullopt means that the change
  // has no bearing on file links. Storing an attachment row is tried first, since its subject is
  // the new file itself and not an item that links files.
  std::optional<std::string> subject_of(const RowChange& change) const override {
    const auto* attachment = std::get_if<TableChange<AttachmentRow>>(static_cast<const RowChange::Base*>(&change));
    if (attachment && attachment->op == RowOp::Put) return std::string(kAttachmentSubject) + attachment->id;
    const auto item = file_link_owner_of_change(change);
    if (!item) return std::nullopt;
    return std::string(item->kind == FileLinkItem::Kind::Entry ? kEntrySubject : kCollectionSubject) + item->id;
  }
  std::string entry_subject(std::string_view entry_id) const override {
    return std::string(kEntrySubject) + std::string(entry_id);
  }
  // Runs before the row changes, while the connection still shows the item's old links. An item's
  // present links are noted, so that the later line check can tell a link the command adds from
  // one that was there already.
  Result<void> check_subject(Connection& conn, const Actor& actor, std::string_view subject) override {
    t_file_links.caller = actor;
    if (subject.starts_with(kAttachmentSubject)) {
      // An added file has no links to read; its id is kept so that a later command of the same
      // batch may link it.
      t_file_links.added.emplace(subject.substr(kAttachmentSubject.size()));
      return {};
    }
    FileLinkItem item;
    if (subject.starts_with(kEntrySubject)) {
      item = FileLinkItem{FileLinkItem::Kind::Entry, std::string(subject.substr(kEntrySubject.size()))};
    } else if (subject.starts_with(kCollectionSubject)) {
      item = FileLinkItem{FileLinkItem::Kind::Collection, std::string(subject.substr(kCollectionSubject.size()))};
    } else {
      // A subject with none of the three prefixes cannot link files and passes.
      return {};
    }
    return note_item_files(t_file_links, conn, item);
  }
  // The command goes unnamed because the check works from the changed rows alone, whatever command
  // produced them.
  Result<void> check_line(Connection& conn, const Actor& actor, const Command&,
                          const std::vector<RowChange>& rows) override {
    t_file_links.caller = actor;
    return check_command_file_links(t_file_links, conn, rows);
  }
};

// Undo's checks of each change it is about to apply, for every caller but the person.
class PrivacyUndoChecks final : public UndoChecks {
 public:
  // The automation guard around each undone line belongs to the automations.
  Result<void> before_command(Writer&) override { return {}; }
  Result<void> after_command(Writer&) override { return {}; }
  bool automation_running() const override { return in_automation(); }

  Result<void> note_always_read_change(Connection& conn, const Actor& actor, const RowChange& change) override {
    return note_always_read_for_undo(conn, actor, change);
  }
  Result<void> check_collection_access(const Actor& actor, const CollectionRow& collection) override {
    // The full qualification matters: the member function of the same name hides the free one, so
    // an unqualified call would call itself without end.
    return ::tw::core::check_collection_access(actor, collection);
  }
  Result<void> check_trash_collection_permission(Connection& conn, const Actor& actor,
                                                 std::string_view collection_id) override {
    auto collection = read_collection_row(conn, collection_id);
    if (!collection) return fail(std::move(collection.error()));
    // A collection whose row is gone is still checked, with its id standing in for the name,
    // unlike the lookups by id below, which let a missing row pass.
    const std::string name = *collection ? (*collection)->name : std::string(collection_id);
    return check_trash_collection_move(conn, actor, in_automation(), name);
  }
  Result<void> check_protected_setting_write(const Actor& actor, std::string_view label) override {
    return check_protected_setting_change(actor, in_automation(), label);
  }
  Result<void> check_collection_by_id(Connection& conn, const Actor& actor, std::string_view collection_id) override {
    auto collection = read_collection_row(conn, collection_id);
    if (!collection) return fail(std::move(collection.error()));
    // The read gives two answers: a failed read was returned above, while an empty result means
    // there is no such collection and so no access setting to judge.
    if (!*collection) return {};
    return ::tw::core::check_collection_access(actor, **collection);
  }
  // An entry's access depends on its collection as well, so both rows are read. If either one is
  // missing the check passes, and a storage failure in either read is handed back as an error.
  Result<void> check_entry_by_id(Connection& conn, const Actor& actor, std::string_view entry_id) override {
    auto entry = read_entry_row(conn, entry_id);
    if (!entry) return fail(std::move(entry.error()));
    if (!*entry) return {};
    auto collection = read_collection_row(conn, (*entry)->collection_id);
    if (!collection) return fail(std::move(collection.error()));
    if (!*collection) return {};
    return ::tw::core::check_entry_access(actor, **entry, **collection);
  }
  Result<void> check_entry_access(const Actor& actor, const EntryRow& entry, const CollectionRow& collection) override {
    return ::tw::core::check_entry_access(actor, entry, collection);
  }
  Result<void> check_setting_write(Connection& conn, const Actor& actor, std::string_view key) override {
    return ::tw::core::check_setting_write(conn, actor, in_automation(), key);
  }
  Result<void> check_chat_settings_change(const Actor& actor) override {
    return ::tw::core::check_chat_settings_change(actor, in_automation());
  }
  // One lookup finds both kinds of users; this method keeps the entries and the next one the
  // collections, so asking for both runs the lookup twice.
  Result<std::vector<std::string>> attachment_entry_users(Connection& conn, std::string_view attachment_id) override {
    auto users = find_attachment_users(conn, attachment_id);
    if (!users) return fail(std::move(users.error()));
    return std::move(users->entries);
  }
  Result<std::vector<std::string>> attachment_collection_users(Connection& conn,
                                                               std::string_view attachment_id) override {
    auto users = find_attachment_users(conn, attachment_id);
    if (!users) return fail(std::move(users.error()));
    return std::move(users->collections);
  }
};

class PrivacyWriteServices final : public WriteServices {
 public:
  // A caller that needs no lookup comes back unchanged, without the cost of opening a read. For
  // the others a failed read is an error, so the caller is not let through unresolved.
  Result<Actor> read_ai_pairing(Engine& engine, const Actor& caller) override {
    if (!needs_pairing_lookup(caller)) return caller;
    auto tx = engine.begin_read();
    if (!tx) return fail(std::move(tx.error()));
    return resolve_ai_pairing(tx->conn(), caller);
  }

  // Bookkeeping that must not get in the way of the caller's own work: each failure on the way
  // ends it quietly. The check in memory comes first and spares a read for a use noted a short
  // while ago; the stored record is then asked as well and may still say that nothing is due.
  void note_connected_program(Engine& engine, const Actor& caller) override {
    const auto ai_key = caller.ai_key();
    if (!ai_key) return;
    const int64_t now = platform::wall_clock_ms();
    if (!uses_.take_due(*ai_key, now)) return;
    std::optional<Command> command;
    {
      // The read transaction lives only in this block. The command is moved out of it, so that the
      // read has ended before the write below begins.
      auto tx = engine.begin_read();
      if (!tx) return;
      auto made = connected_record_command(tx->conn(), caller, now);
      if (!made || !*made) return;
      command = std::move(**made);
    }
    std::vector<Command> batch;
    batch.push_back(std::move(*command));
    (void)apply_commands(engine, caller, std::nullopt, std::move(batch));
  }

  bool automation_running() const override { return in_automation(); }

  void reset_write_thread_state() override {
    reset_permission_context();
    // Threads are used again for later writes. Files noted as added by an earlier batch would
    // otherwise count as added by the next one.
    t_file_links = FileLinkCheck{};
  }

  Result<void> note_skill_use_batch(Connection& conn, const Actor& actor, const std::vector<Command>& commands) override {
    return note_skill_use_bookkeeping(conn, actor, commands, platform::wall_clock_ms());
  }

  Result<void> before_batch(OpenWrite& write, const std::vector<Command>& commands) override {
    // Gathering the automations a change may trigger, and continuing a typing line, belong to
    // the automations and the document writer; here only the always-read note of the data as it
    // was.
    return note_always_read_for_commands(write.conn(), write.actor(), commands);
  }

  // The always-read note is taken a second time because the data has changed: an entry created by
  // this batch had no row when before_batch looked. The permission check has to follow the note,
  // and the chat mode comes last, so a refusal by permission is the one reported when both would
  // refuse.
  Result<void> after_batch(OpenWrite& write, const std::vector<Command>& commands) override {
    Connection& conn = write.conn();
    const Actor& actor = write.actor();
    if (auto r = note_always_read_for_commands(conn, actor, commands); !r) return r;
    if (auto r = check_change_permissions(conn, actor, commands); !r) return r;
    return check_chat_mode(conn, actor, commands, skill_use_mark());
  }

  // An undo has no commands to hand over, so both checks get an empty list, and false says that it
  // never passes as the counting of a skill use.
  Result<void> after_undo(OpenWrite& write) override {
    if (auto r = check_change_permissions(write.conn(), write.actor(), {}); !r) return r;
    return check_chat_mode(write.conn(), write.actor(), {}, false);
  }

  // The pointers lead to members of this object, so they are valid only as long as it lives and
  // must not be deleted by the receiver.
  WriteChecks* write_checks() override { return &checks_; }
  UndoChecks* undo_checks() override { return &undo_checks_; }

 private:
  NotedUses uses_;
  PrivacyWriteChecks checks_;
  PrivacyUndoChecks undo_checks_;
};

}  // namespace

// Each call makes a new object, so a use noted for one engine does not hold back the record of
// another.
std::shared_ptr<WriteServices> make_privacy_write_services() { return std::make_shared<PrivacyWriteServices>(); }

}  // namespace tw::core
