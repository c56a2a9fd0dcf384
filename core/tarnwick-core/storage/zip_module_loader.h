// Finding and loading the zip module (zip_module/zip_module.h) that the build puts beside every
// program. It is loaded by the first export of a process, never at start: a command that writes
// no archive never maps libzip.
#pragma once

#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/zip_module/zip_module.h"

namespace tw::core {

// The module's file name beside the program.
inline constexpr std::string_view kZipModuleFile = "twk-zip.so";

// The module beside the running program, loaded on the first call; every later call gives the
// first call's answer. When it cannot be loaded: "Could not load the archive writer {path}: {why}."
// with the fix "Reinstall twk: twk-zip.so must stay beside the program.".
Result<const TwkZipModule*> zip_module();

}  // namespace tw::core
