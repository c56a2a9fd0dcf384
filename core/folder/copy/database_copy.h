// The AI database copy: `tarnwick.sqlite` in the visible folder, a plain SQLite file an AI tool
// can open and query. It holds only what every AI may see (collections open to any AI, not
// Hidden, placed in the folder; their visible entries, properties, values, documents, tags and
// attachments), flattened into a small schema with one readable view per collection, a `links`
// view and a `_mentions` table.
//
// The builder reads `main.sqlite` with its own connections (never through the engine), takes a
// snapshot with VACUUM INTO so the engine's writer is held up only for that read, filters the
// snapshot into a temporary file and renames it into place only when it is complete: a reader
// never sees a half-built copy, and a failed run leaves the previous copy as it was.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/folder/disk/file_ops.h"
#include "core/folder/format/folder_names.h"
#include "core/folder/model/folder_model.h"
#include "core/folder/worker/stop_request.h"
#include "core/tarnwick-core/model/rows.h"

namespace tw::folder {

// The slot through which a stopping worker cancels a running copy: the builder registers an
// interrupt for each connection it opens, and `request()` sets the stopped flag and interrupts
// the registered connection under one mutex. It is the worker's own stop request, so one stop
// reaches the scan, the intake and the copy alike.
using CopyStop = StopRequest;

// The failure texts of a run; each `{}` takes SQLite's or the file system's message.
inline constexpr std::string_view kCopyStoppedText = "The copy was stopped (the app is quitting).";
inline constexpr std::string_view kCopyOpenFailedText = "Could not open the database to copy it: {}.";
inline constexpr std::string_view kCopySnapshotFailedText = "VACUUM INTO failed: {}.";
inline constexpr std::string_view kCopyBuildFailedText = "Could not build the database copy: {}.";
inline constexpr std::string_view kCopyReplaceFailedText =
    "Could not replace tarnwick.sqlite ({}); a program may have it open. Close it and the copy refreshes by "
    "itself.";

// Builds the copy of `source` (a plain `main.sqlite`) into `destination` (`tarnwick.sqlite`)
// with `build_database_copy`, then clears the connection registered in `stop`, whatever the
// outcome. Nothing on success, else the failure text (one of the texts above, filled in).
std::optional<std::string> run_database_copy(const std::filesystem::path& source,
                                             const std::filesystem::path& destination, const FolderModel& model,
                                             const FolderNames& names, CopyStop& stop,
                                             const RetrySleep& sleep = {});

// The builder itself: removes leftover temporary files, snapshots, filters, writes the schema,
// the `_mentions` rows and the views, compacts, and renames the result onto `destination`
// (`sleep` is the wait between tries of that rename).
// The model decides which attachments may show and which document links become mentions; the
// names resolve wiki links written as "Collection/Title".
std::optional<std::string> build_database_copy(const std::filesystem::path& source,
                                               const std::filesystem::path& destination, const FolderModel& model,
                                               const FolderNames& names, CopyStop& stop,
                                               const RetrySleep& sleep = {});

// The column expression of a property in its collection's view (the view's entry is `e`), or
// nothing for a kind that has no column (formula).
std::optional<std::string> property_column_sql(const core::PropertyRow& property);

// The expression that shows a date column as YYYY-MM-DD when the entry is all-day (e.all_day),
// else as a UTC time ending in Z; NULL stays NULL.
std::string date_text_sql(std::string_view column);

// `text` as an SQL name: in double quotes, each double quote doubled.
std::string quote_sql_name(std::string_view text);
// `text` as an SQL text literal: in single quotes, each single quote doubled.
std::string quote_sql_text(std::string_view text);

// The names of the views for the given collection names, in the given order, none equal to a
// name already in use ignoring ASCII case: the trimmed name ("Untitled" when blank), else
// "{} (collection)", else that with a blank and the 4, then 6, 8, 12 and 32 last hexadecimal
// digits of the collection id. `in_use` holds lower-case names and gains each name chosen.
// Nothing when every form is taken, which the 32-digit form of a unique id never is.
std::optional<std::string> choose_view_name(std::string_view collection_name, std::string_view collection_id,
                                            std::set<std::string>& in_use);

}  // namespace tw::folder
