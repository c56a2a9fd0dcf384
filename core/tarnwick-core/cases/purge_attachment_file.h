// Where the file of an attachment lives, for removing it: an attachment's stored `path` is
// relative to the attachments folder ("Attachments" in the app data folder), and only a file inside
// that folder may ever be released. A stored path comes from other devices, imports and older
// data, so it is treated as outside input: a path that is absolute, names a drive, climbs out
// with "..", or reaches outside through a linked folder gives nothing, whoever asks, and nothing
// is then removed. Without this a stored "main.sqlite" or "../locked.key" would name the
// database or its key.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/schema/error.h"

namespace tw::core {

inline constexpr std::string_view kAttachmentsFolderName = "Attachments";

// The stored path as a path relative to the app data folder ("Attachments/2024-05/<id>.png"),
// or none when it would leave the attachments folder. Backslashes count as slashes, empty and
// "." parts are dropped, and a leading "Attachments/" (older stored paths carry it) is not
// repeated. With `app_data` given, the folders on the way are resolved as they are on disk and
// must stay inside the attachments folder as it resolves (the folder itself may be a link).
std::optional<std::string> attachment_file_in_app_data(const std::optional<std::filesystem::path>& app_data,
                                                       std::string_view stored_path);

}  // namespace tw::core
