// Chat files under "Chats/": one Markdown file per chat that is neither in the Trash nor
// incognito, written out only (an edited chat file is written again from the data, never read).
// The file holds a small front matter (id, title, created, and model, effort and mode when set),
// a line saying it is not read back, and the live messages with their role and time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::folder {

struct FolderModel;

// "2026-10-11": the UTC day of a moment in milliseconds.
std::string chat_day_text(int64_t at_ms);
// "2026-10-11T07:00:00Z", with ".250" before the "Z" only when the milliseconds are not zero.
std::string chat_moment_text(int64_t at_ms);

// "Chats/<agent or Chats>/<day> <title or Chat> <4-digit id tail>.md", or nothing when the model
// holds no such chat or it is in the Trash or incognito.
std::optional<std::string> chat_file_path(const FolderModel& model, std::string_view chat_id);

// The file's text, or nothing when the model holds no such chat.
std::optional<std::string> chat_file_text(const FolderModel& model, std::string_view chat_id);

// The text kept inside a sealed chat file: the file's text with "kind: chat" as its first
// front-matter key.
std::optional<std::string> sealed_chat_text(const FolderModel& model, std::string_view chat_id);

}  // namespace tw::folder
