/*
 * Builds the path and the Markdown text of one chat from the rows in a FolderModel, which it
 * leaves unchanged. The two are worked out separately: the path function turns away trashed and
 * incognito chats, while the text functions ask just that the chat exists, so a caller needs the
 * path to learn whether a chat belongs in the folder. The text grows in one string, front matter
 * first and then the live messages part by part. The sealed form is made from that finished text,
 * so a change to the plain layout reaches both.
 */
#include "core/folder/format/chat_file.h"

#include "core/folder/format/entry_dates.h"
#include "core/folder/format/file_names.h"
#include "core/folder/format/front_matter.h"
#include "core/folder/model/folder_model.h"
#include "core/folder/model/visibility.h"
#include "core/schema/actor_kind.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/model/enums.h"

namespace tw::folder {

namespace {

constexpr std::string_view kChatsFolderName = "Chats";
constexpr std::string_view kWrittenOutOnlyLine =
    "<!-- Written by Tarnwick. Chats are written out only; edits here are not read back. -->\n\n";

std::string_view role_label(core::MessageRole role) {
  switch (role) {
    case core::MessageRole::User: return "You";
    case core::MessageRole::Assistant: return "AI";
    case core::MessageRole::System: return "Note";
    case core::MessageRole::Tool: return "Tool";
  }
  return "Note";
}

const core::ChatRow* chat_row_of(const FolderModel& model, std::string_view chat_id) {
  const auto found = model.chats.find(std::string(chat_id));
  return found == model.chats.end() ? nullptr : &found->second;
}

// The agent's title is used when the agent entry is itself shown in the folder. Otherwise the chat
// falls back to "Chats/Chats/", so the title of a trashed or held-back agent does not leak into a
// path.
std::string agent_folder_name(const FolderModel& model, const core::ChatRow& chat) {
  if (chat.agent_entry_id && entry_in_folder(model, *chat.agent_entry_id)) {
    const auto agent = model.entries.find(*chat.agent_entry_id);
    if (agent != model.entries.end()) return safe_file_name(agent->second.title);
  }
  return std::string(kChatsFolderName);
}

// Each part that is written ends with a blank line, which keeps Markdown paragraphs apart. Part
// kinds without a branch here, such as references and tool results, add nothing.
void append_part(std::string& out, const FolderModel& model, const core::MessagePart& part) {
  if (const auto* text = std::get_if<core::TextPart>(&part)) {
    out += trim_end_white_space(text->text);
    out += "\n\n";
  } else if (const auto* file = std::get_if<core::FilePart>(&part)) {
    const auto attachment = model.attachments.find(file->attachment_id);
    // Leaves before anything is appended, so a hidden attachment's path does not show in the text.
    if (attachment == model.attachments.end() || !attachment_in_folder(model, file->attachment_id)) return;
    out += "![[Attachments/";
    out += attachment->second.path;
    out += "]]\n\n";
  } else if (const auto* call = std::get_if<core::ToolCallPart>(&part)) {
    out += "_Used `";
    out += call->name;
    out += "`._\n\n";
  }
}

// Chat times are UTC: a day as 2026-10-11, a moment as 2026-10-11T07:00:00Z.
std::string chat_day_text(int64_t at_ms) { return folder_time_text(at_ms, true, std::nullopt); }
std::string chat_moment_text(int64_t at_ms) { return folder_time_text(at_ms, false, std::nullopt); }

}  // namespace

// Walks forward one code point at a time, with `keep` marking the byte just past the last one that
// is not white space. For "a \xFF " it goes 1, 1, 3, 3, so the result is "a \xFF". The result is a
// view into `text` and is valid only as long as that buffer.
std::string_view trim_end_white_space(std::string_view text) {
  size_t keep = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t before = text.size() - rest.size();
    const std::optional<char32_t> c = schema::decode_utf8(rest);
    if (!c) {
      rest.remove_prefix(1);
      keep = before + 1;
      continue;
    }
    if (!schema::is_unicode_white_space(*c)) keep = text.size() - rest.size();
  }
  return text.substr(0, keep);
}

std::optional<std::string> chat_file_path(const FolderModel& model, std::string_view chat_id) {
  const core::ChatRow* chat = chat_row_of(model, chat_id);
  if (chat == nullptr || chat->deleted_at || chat->incognito) return std::nullopt;
  std::string path(kChatsFolderName);
  path += '/';
  path += agent_folder_name(model, *chat);
  path += '/';
  path += chat_day_text(chat->created_at);
  path += ' ';
  // "Chat" stands in for an unset title only; a title that is set but blank is left to
  // safe_file_name.
  path += safe_file_name(chat->title.value_or("Chat"));
  path += ' ';
  path += id_hex_tail(chat->id, 4);
  path += ".md";
  return path;
}

std::optional<std::string> chat_file_text(const FolderModel& model, std::string_view chat_id) {
  const core::ChatRow* chat = chat_row_of(model, chat_id);
  if (chat == nullptr) return std::nullopt;
  FrontMatter front = {
      {"id", json::Value(chat->id)},
      {"title", json::Value(chat->title.value_or(""))},
      {"created", json::Value(chat_moment_text(chat->created_at)), /*date=*/true},
  };
  if (chat->model) front.push_back({"model", json::Value(*chat->model)});
  if (chat->effort) front.push_back({"effort", json::Value(*chat->effort)});
  if (chat->mode) front.push_back({"mode", json::Value(schema::ai_mode_text(*chat->mode))});
  std::string out = "---\n";
  append_front_matter(out, front);
  out += "---\n";
  out += kWrittenOutOnlyLine;
  const auto messages = model.chat_messages.find(chat->id);
  if (messages == model.chat_messages.end()) return out;
  for (const core::ChatMessageRow& message : messages->second) {
    if (message.deleted_at) continue;
    out += "**";
    out += role_label(message.role);
    out += "** \u00B7 ";
    out += chat_moment_text(message.created_at);
    out += "\n\n";
    // A message whose parts all write nothing still keeps its line with role and time.
    for (const core::MessagePart& part : message.parts) append_part(out, model, part);
  }
  return out;
}

std::optional<std::string> sealed_chat_text(const FolderModel& model, std::string_view chat_id) {
  std::optional<std::string> text = chat_file_text(model, chat_id);
  if (!text) return std::nullopt;
  std::string_view body = *text;
  // Drops the opening fence, 4 bytes, because the return below writes it again ahead of the new
  // key; otherwise the front matter would open twice.
  if (body.starts_with("---\n")) body.remove_prefix(4);
  return "---\nkind: chat\n" + std::string(body);
}

}  // namespace tw::folder
