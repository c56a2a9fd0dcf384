// Adding a file's bytes as an attachment of the person's data: the file is checked, stored once
// under the app data folder's "Attachments" folder, and recorded through the one write path
// together with the caller's further commands (say, putting the file into an entry's property),
// as one change group. A live record with the same bytes whose file is still on disk is reused
// when the caller may see it, so the same file is not kept twice.
//
// A failed write leaves no temporary file, and a refused batch leaves no stored file behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core-pure/formula/civil_time.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace tw::core {

class Engine;

// Given the attachment's id, the commands to apply with it in the same change (may be none).
using ThenCommands = std::function<std::vector<Command>(const std::string& attachment_id)>;

struct AddedAttachment {
  AttachmentRow row;
  // The change group of the write; none when a stored file was reused and nothing was applied.
  std::optional<ApplyOutcome> outcome;
};

Result<AddedAttachment> host_add_attachment(Engine& engine, const Actor& caller, std::string_view name,
                                            std::span<const uint8_t> content, const ThenCommands& then);

// The canonical path of the existing file a record's path names, only when it lies inside
// <app_data>/Attachments: absolute paths, ":" anywhere, ".." and links leading out give none.
std::optional<std::filesystem::path> resolve_attachment_file(const std::filesystem::path& app_data,
                                                             std::string_view stored_path);

// The month folder a file added at `now_ms` goes into: "YYYY-MM" of the local date in `zone`, so
// a file added just after midnight on the 1st lands in the new month wherever UTC still is.
std::string attachment_month(int64_t now_ms, const pure::TimeZone& zone);

// The last part of the name after "/" or "\", control characters dropped, at most 200
// characters, trimmed; "file.<ext>" when nothing is left.
std::string attachment_display_name(std::string_view name, std::string_view ext);

}  // namespace tw::core
