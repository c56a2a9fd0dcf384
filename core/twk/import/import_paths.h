// What the v1 commands share: the test for the untouched original's place (on the path as typed
// and on its absolute form) and the error forms of their refusals and failed steps.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/importer/source/import_error.h"
#include "core/schema/error.h"

namespace tw::cli {

// True when `typed`, or its absolute form (made without touching the disk), lies under a
// ".local/import" folder.
bool under_local_import(const std::filesystem::path& typed);

// A refusal or failure of a v1 command: its own text, with no fix.
EngineError import_command_error(std::string message);

// An importer step's failure behind its context ("read the v1 copy: ...").
EngineError import_step_error(const importer::ImportError& error, std::string_view context);

}  // namespace tw::cli
