// The restore's copy of a folder's own databases: the files of its `.tarnwick` state folder are
// copied into the staging folder, checked with SQLite's quick check and opened as an engine, so
// the restore never works on the folder's files themselves. Also the test with which a restore
// refuses a folder whose state folder is the data folder open now.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "core/folder/restore/restore_options.h"

namespace tw::folder {

// Copies "main.sqlite", "main.sqlite-wal", "locked.sqlite" and "locked.sqlite-wal" (those that
// are files) from `state_folder` into `<staging>/database`, passes the copy only when
// "PRAGMA quick_check" answers "ok", and opens an engine on it with the locked key of
// `state_folder`, or, when that key is not here, with the one the words or the password of
// `options` find (Engine::open_restored). When they find none the copy opens without its locked
// part and `locked_reason` says why. The error is a complete text: "Could not copy the folder's
// database: {}.", "the database does not open ({})." or "the database fails its check ({}).", or
// the engine's message.
std::expected<SourceCopy, std::string> copy_folder_database(const std::filesystem::path& state_folder,
                                                           const std::filesystem::path& staging,
                                                           const RestoreOptions& options);

// True when `a` and `b` name the same file or folder: their canonical forms compared part by
// part when both resolve, else the paths as given, where "/" and "\" both separate and empty
// and "." parts do not count.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tw::folder
