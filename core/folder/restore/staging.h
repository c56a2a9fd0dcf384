// Bringing a restored folder's entry files into the restored data: entries the data does not
// know yet are made first with the files' own ids, then the files are copied into numbered
// stage folders, one per collection, and a private folder worker (no watcher, no work of its
// own) imports each stage folder into its collection. Also the last step of a restore that
// makes its items "This device only" in the open account.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder/restore/changed_files.h"
#include "core/folder/restore/folder_view.h"
#include "core/folder/restore/planner.h"
#include "core/folder/restore/restore_options.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/commands/command.h"

namespace tw::core {
class Engine;
struct Actor;
}  // namespace tw::core

namespace tw::folder {

// One entry file to bring in: the collection it belongs to and its path relative to the folder
// ("Collections/<folder>/<name>.md"), as the edited files over a database copy are found.
using EntryFileToStage = ChangedEntryFile;

// The worker's name and the actor name under which a restore works on its staged copies.
inline constexpr std::string_view kRestoreActorName = "restore";

// Brings `files` (read through `folder`) into `engine`, the restored data, working under
// `staging` ("stage/<n>/", "out/"). `extra` are commands naming entries (file members); those
// whose entry is known once the new entries are made are applied as one group, a failure of
// which only adds an "Attachments: <message>" line to `filesSkipped`. Adds the entries read to
// `filesRead` and one line per file the import could not take to `filesSkipped`. With no files
// it does nothing at all. A file with an id and no "title" is staged with the title its name
// gives without the id's tail (`staged_entry_title`), so the import titles it as the folder's
// own reader would. The error is a complete text that ends the restore.
std::expected<void, std::string> stage_entry_files(const std::shared_ptr<core::Engine>& engine,
                                                   const FolderSource& folder, const std::filesystem::path& staging,
                                                   const std::vector<EntryFileToStage>& files,
                                                   const std::vector<core::Command>& extra, RestoreReport& report);

// The entry id an entry file's front matter names ("id", a text, trimmed, not empty); nothing
// when its front matter does not read or names none.
std::optional<std::string> entry_file_id(const std::string& bytes);

// The title of a new entry made for a file whose front matter has no usable "title": the file
// name without its trailing ".md" parts and without the id's suffix ("Groceries 3f9a.md" with
// an id ending in 3f9a gives "Groceries").
std::string staged_entry_title(std::string_view file_name, std::string_view id);

// Makes each item "This device only" in `engine`, in order; the first error ends it and the
// items before it keep their new place. An empty list does nothing.
Result<void> set_items_place(core::Engine& engine, const core::Actor& actor, const std::vector<RestorePlace>& items);

}  // namespace tw::folder
