// The rules of an attachment record's path, a text relative to the app data folder's
// "Attachments" folder with "/" or "\" between its pieces: its normal form for comparing two
// paths, whether every piece is a name each system the data may move to can hold, and whether it
// is exactly the place the app gives its own stored files. Nothing here touches a file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::core {

// Backslashes as slashes, a leading "Attachments/" dropped, empty and "." pieces dropped; ".."
// pieces stay. "Attachments\2026-10\a.jpg", "./2026-10/a.jpg" and "2026-10//a.jpg" all give
// "2026-10/a.jpg".
std::string normalize_attachment_path(std::string_view path);

// None when every piece is acceptable; else "\"{piece}\" cannot be part of a file path." for the
// first bad piece (control characters in it shown escaped): an empty, "." or ".." piece, one that
// starts with a blank or ends with a blank or ".", one holding a control character or any of
// ~ * : ? " < > |, or a device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9) before its first ".".
std::optional<std::string> file_path_problem(std::string_view path);

// Whether `path` is "YYYY-MM/<attachment_id>.<ext>" with an extension a stored file is given
// (is_attachment_extension): the place the app's own add-a-file call keeps the file of the record.
// The digits need not form a real month.
bool is_app_attachment_path(std::string_view path, std::string_view attachment_id);

}  // namespace tw::core
