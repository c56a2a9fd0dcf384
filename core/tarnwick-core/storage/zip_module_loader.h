// Loading the zip module (zip_module/zip_module.h) that the program carries inside itself. It is
// loaded by the first export of a process, never at start: a command that writes no archive
// never maps libzip.
#pragma once

#include <span>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/zip_module/zip_module.h"

namespace tw::core {

// The module's name, as the process's maps show its memory file once it is loaded.
inline constexpr std::string_view kZipModuleName = "twk-zip.so";

// The bytes of the module file this program was built with (compiled in by the build).
std::span<const unsigned char> zip_module_bytes();

// Loads the module from `bytes` and gives its calls. When it cannot be loaded: "Could not load
// the archive writer: {why}." with the fix "twk is damaged: reinstall it.". Each call loads a new
// copy, which stays loaded for the life of the process.
Result<const TwkZipModule*> load_zip_module(std::span<const unsigned char> bytes);

// The program's own module, loaded on the first call; every later call gives the first call's
// answer.
Result<const TwkZipModule*> zip_module();

}  // namespace tw::core
