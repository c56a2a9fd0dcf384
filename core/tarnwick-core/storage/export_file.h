// Writing one file of the person's data into the export's zip archive, and the two errors the
// export reports for a failure of the file system or of the archive writer. Every error is a
// storage error with the fix "Check the place you export to has space and is writable.".
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/schema/error.h"

struct zip;  // the archive writer's handle (libzip's zip_t)

namespace tw::core {

inline constexpr std::string_view kExportFix = "Check the place you export to has space and is writable.";

// "{message}: {the error's description}."
EngineError export_io_error(const std::error_code& error, std::string_view message);
// The same shape with the archive writer's description of its error.
EngineError export_zip_error(std::string_view zip_error_description, std::string_view message);

// Nothing when the file at `source` can be opened for reading, else the error "Could not read
// {source}: {why}.": names the file an archive could not read when it was closed.
Result<void> readable_or_error(const std::filesystem::path& source);

// Adds the file at `source` to the open archive under `name` (mode 0644, modified 1980-01-01
// 00:00, the writer's default compression, the large-file form when the file needs it). The
// bytes are streamed into the archive when it is closed, never held whole in memory; the archive
// stays open. A file that is not there is refused now, and so is a file of exactly 4,294,967,295
// bytes, which the archive writer cannot store soundly.
Result<void> add_file_to_export(zip* archive, std::string_view name, const std::filesystem::path& source);

}  // namespace tw::core
