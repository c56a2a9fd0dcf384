// twk fill-files: fills the attachment files an import could not write from a folder of files
// named by attachment id. It changes no rows and never replaces an existing file.
#pragma once

#include <filesystem>

#include "core/json/value.h"
#include "core/schema/error.h"

namespace tw::core {
class Engine;
}

namespace tw::cli {

// Refuses a source under ".local/import" and a mode that may not write, reads every attachment
// record as the person and fills what is missing; gives the counts and the ids still missing.
Result<json::Value> cmd_fill_files(core::Engine& engine, const std::filesystem::path& from);

}  // namespace tw::cli
