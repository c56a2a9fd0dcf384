// The cases of the chat commands (createChat, updateChat, appendMessage, deleteChat,
// restoreChat), and the table entries of this family, which also holds the file-record
// commands and setRowTimes.
//
// A chat may sit in main.sqlite or locked.sqlite; the row reads see both files and
// apply_row_changes writes each row where it lives, so nothing here names a file. The times of
// chats and messages are the engine's (the write's time) except for the importer, which brings
// its own. A chat's model, effort and mode are the person's choice: only updateChat changes
// them, behind check_chat_settings_change.
#include <fmt/format.h>

#include <variant>

#include "core/tarnwick-core/cases/attachment_cases.h"
#include "core/tarnwick-core/cases/chat_cases_checks.h"
#include "core/tarnwick-core/cases/command_cases.h"
#include "core/tarnwick-core/cases/row_times.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/write/apply_row_changes.h"
#include "core/tarnwick-core/write/command_frame.h"
#include "core/tarnwick-core/write/write_services.h"

namespace tw::core {
namespace {

using schema::ActorKind;

bool is_importer_write(const OpenWrite& w) { return w.actor().kind == ActorKind::Import; }

// The chat with the id, or notFound.
Result<ChatRow> read_existing_chat(Connection& conn, std::string_view id) {
  auto chat = read_chat_row(conn, id);
  if (!chat) return fail(std::move(chat.error()));
  if (!*chat) return fail(EngineError::not_found("chat", id));
  return std::move(**chat);
}

Result<void> create_chat(OpenWrite& w, const CreateChat& c) {
  Connection& conn = w.conn();
  const Actor& caller = w.actor();
  const bool importer = is_importer_write(w);
  if (!importer && (c.created_at || c.updated_at || c.closed_at || c.deleted_at)) {
    return fail(times_on_create_refusal());
  }
  auto stored = read_chat_row(conn, c.id);
  if (!stored) return fail(std::move(stored.error()));
  if (auto r = check_chat_agent_unlocked(conn, caller, c.agent_entry_id); !r) return r;
  if (*stored) {
    if (auto r = check_chat_agent_unlocked(conn, caller, (*stored)->agent_entry_id); !r) return r;
  }
  auto exists = check_new_id(caller, stored->has_value(), "chat", c.id);
  if (!exists) return fail(std::move(exists.error()));
  // Only the importer gets past check_new_id with a stored row.
  const ChatRow* again = *exists ? &**stored : nullptr;

  const int64_t now = w.writer.at;
  ChatRow row;
  row.id = c.id;
  row.title = c.title;
  row.agent_entry_id = c.agent_entry_id;
  row.incognito = c.incognito;
  row.summary = c.summary;
  row.continued_from = c.continued_from;
  row.hlc = w.writer.hlc;
  row.created_at = c.created_at ? *c.created_at : again ? again->created_at : now;
  row.updated_at = c.updated_at ? *c.updated_at : (importer && c.created_at) ? *c.created_at : now;
  row.closed_at = c.closed_at;
  row.deleted_at = c.deleted_at;
  if (again) {
    row.model = again->model;
    row.effort = again->effort;
    row.mode = again->mode;
  }
  return apply_row_changes(w.writer, put_chat_change(std::move(row)));
}

Result<void> update_chat(OpenWrite& w, const UpdateChat& c) {
  Connection& conn = w.conn();
  auto chat = read_existing_chat(conn, c.id);
  if (!chat) return fail(std::move(chat.error()));
  ChatRow row = std::move(*chat);
  if (auto r = check_chat_agent_unlocked(conn, w.actor(), row.agent_entry_id); !r) return r;

  const int64_t now = w.writer.at;
  row.title = c.title.applied_to(std::move(row.title));
  row.summary = c.summary.applied_to(std::move(row.summary));
  // Closing a closed chat keeps its first closedAt.
  if (c.closed && *c.closed != row.closed_at.has_value()) {
    row.closed_at = *c.closed ? std::optional<int64_t>(now) : std::nullopt;
  }
  if (!c.model.is_absent() || !c.effort.is_absent() || !c.mode.is_absent()) {
    if (auto r = check_chat_settings_change(w.actor(), w.services.automation_running() || in_automation()); !r) return r;
    if (!c.model.is_absent()) {
      auto model = check_chat_choice_text(c.model.applied_to(std::nullopt), "model", 200);
      if (!model) return fail(std::move(model.error()));
      row.model = std::move(*model);
    }
    if (!c.effort.is_absent()) {
      auto effort = check_chat_choice_text(c.effort.applied_to(std::nullopt), "effort", 32);
      if (!effort) return fail(std::move(effort.error()));
      row.effort = std::move(*effort);
    }
    row.mode = c.mode.applied_to(row.mode);
  }
  row.updated_at = now;
  // An update that changes nothing else still moves the chat's time.
  return apply_row_change_with_new_time(w.writer, put_chat_change(std::move(row)));
}

Result<void> append_message(OpenWrite& w, const AppendMessage& c) {
  Connection& conn = w.conn();
  const bool importer = is_importer_write(w);
  if (!importer && c.created_at) return fail(times_on_create_refusal());
  auto chat = read_existing_chat(conn, c.chat_id);
  if (!chat) return fail(std::move(chat.error()));
  if (auto r = check_chat_agent_unlocked(conn, w.actor(), chat->agent_entry_id); !r) return r;
  auto stored = read_chat_message_row(conn, c.id);
  if (!stored) return fail(std::move(stored.error()));
  if (auto r = check_new_id(w.actor(), stored->has_value(), "chat message", c.id); !r) return fail(std::move(r.error()));

  const int64_t now = w.writer.at;
  ChatMessageRow message;
  message.id = c.id;
  message.chat_id = c.chat_id;
  message.role = c.role;
  message.parts = c.parts;
  message.meta = c.meta;
  message.hlc = w.writer.hlc;
  message.created_at = c.created_at ? *c.created_at : now;
  if (auto r = apply_row_changes(w.writer, put_chat_message_change(std::move(message))); !r) return r;
  // The importer's messages leave the chat's own times alone.
  if (importer) return {};
  chat->updated_at = now;
  return apply_row_change_with_new_time(w.writer, put_chat_change(std::move(*chat)));
}

// The chat of a delete or restore, through both agent checks.
Result<ChatRow> read_chat_for_trash(OpenWrite& w, std::string_view id) {
  auto chat = read_existing_chat(w.conn(), id);
  if (!chat) return chat;
  if (auto r = check_chat_agent_unlocked(w.conn(), w.actor(), chat->agent_entry_id); !r) return fail(std::move(r.error()));
  if (auto r = check_chat_agent_access(w.conn(), w.actor(), chat->agent_entry_id); !r) return fail(std::move(r.error()));
  return chat;
}

Result<void> delete_chat(OpenWrite& w, const DeleteChat& c) {
  auto chat = read_chat_for_trash(w, c.id);
  if (!chat) return fail(std::move(chat.error()));
  if (chat->deleted_at) return {};
  chat->deleted_at = w.writer.at;
  chat->updated_at = w.writer.at;
  return apply_row_changes(w.writer, put_chat_change(std::move(*chat)));
}

Result<void> restore_chat(OpenWrite& w, const RestoreChat& c) {
  auto chat = read_chat_for_trash(w, c.id);
  if (!chat) return fail(std::move(chat.error()));
  if (!chat->deleted_at) return {};
  if (chat->agent_entry_id) {
    auto agent = read_entry_row(w.conn(), *chat->agent_entry_id);
    if (!agent) return fail(std::move(agent.error()));
    // Only the agent entry's own Trash mark stops the restore, not its collection's.
    if (*agent && (*agent)->deleted_at) {
      return fail(EngineError::make(
          ErrorCode::InTrash,
          fmt::format("The agent \"{}\" ({}) of chat {} is in the Trash.", (*agent)->title, (*agent)->id, chat->id),
          "Restore the agent first (restoreEntry); the chats that went to the Trash with it come back too."));
    }
  }
  chat->deleted_at = std::nullopt;
  chat->updated_at = w.writer.at;
  return apply_row_changes(w.writer, put_chat_change(std::move(*chat)));
}

// The table entry of one payload type.
template <class Payload, Result<void> (*Run)(OpenWrite&, const Payload&)>
CommandCase case_of() {
  return [](OpenWrite& w, uint32_t, const Command& command) { return Run(w, std::get<Payload>(command)); };
}

}  // namespace

void add_chat_cases(CommandCases& cases) {
  cases.cases[command_op_index("createChat")] = case_of<CreateChat, create_chat>();
  cases.cases[command_op_index("updateChat")] = case_of<UpdateChat, update_chat>();
  cases.cases[command_op_index("appendMessage")] = case_of<AppendMessage, append_message>();
  cases.cases[command_op_index("deleteChat")] = case_of<DeleteChat, delete_chat>();
  cases.cases[command_op_index("restoreChat")] = case_of<RestoreChat, restore_chat>();
  cases.cases[command_op_index("addAttachment")] = case_of<AddAttachment, add_attachment>();
  cases.cases[command_op_index("updateAttachment")] = case_of<UpdateAttachment, update_attachment>();
  cases.cases[command_op_index("setRowTimes")] = case_of<SetRowTimes, set_row_times>();
}

}  // namespace tw::core
