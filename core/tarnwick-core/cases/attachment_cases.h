// The cases of the file-record commands: addAttachment records a file that is already stored
// under the attachments folder, updateAttachment changes a record's description and text. Neither
// touches a file; the stored file is written before the record and removed only by a purge.
//
// A record's path is relative to the attachments folder and must stay inside it: an empty path,
// one holding "..", ":" or starting with a slash is refused for every caller. For AI-side callers
// (kinds ai, twk, mcp, the not-unlocked mark, or anyone while an automation runs; never the
// importer) only the app chooses where a file is kept.
#pragma once

#include <string>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/commands/chat_commands.h"

namespace tw::core {

struct OpenWrite;

Result<void> add_attachment(OpenWrite& write, const AddAttachment& command);
Result<void> update_attachment(OpenWrite& write, const UpdateAttachment& command);

// The text split at every run of Unicode white space, the pieces joined by single spaces.
std::string collapse_white_space(std::string_view text);
// The limits of a record's texts, in characters: a description after collapsing, and the text.
inline constexpr size_t kDescriptionLimit = 2000;
inline constexpr size_t kFileTextLimit = 200000;
bool description_too_long(std::string_view text);
bool file_text_too_long(std::string_view text);

}  // namespace tw::core
