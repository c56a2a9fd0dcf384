// Chat files under "Chats/": one Markdown file per chat that is neither in the Trash nor
// incognito, written out only (an edited chat file is written again from the data, never read).
// The file holds a small front matter (id, title, created, and model, effort and mode when set),
// a line saying it is not read back, and the live messages with their role and time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::folder {

struct FolderModel;

// "Chats/<agent or Chats>/<day> <title or Chat> <4-digit id tail>.md", or nothing when the model
// holds no such chat or it is in the Trash or incognito.
std::optional<std::string> chat_file_path(const FolderModel& model, std::string_view chat_id);

// The file's text, or nothing when the model holds no such chat.
std::optional<std::string> chat_file_text(const FolderModel& model, std::string_view chat_id);

// The text without Unicode white space at its end (a malformed byte counts as text); the
// written-out-only files trim their paragraphs and quoted lines with it.
std::string_view trim_end_white_space(std::string_view text);

// The text kept inside a sealed chat file: the file's text with "kind: chat" as its first
// front-matter key.
std::optional<std::string> sealed_chat_text(const FolderModel& model, std::string_view chat_id);

}  // namespace tw::folder
