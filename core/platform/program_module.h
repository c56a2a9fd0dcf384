// Modules of our own that the build puts beside every program (twk-https.so, twk-zip.so): each
// holds the calls of one heavy library behind a single entry point, so that a process maps the
// library, and everything it brings in, only when it first needs it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tw::platform {

// Loads the module at `path` (once: loading the same file again gives the same module) and gives
// the address of its function `entry`. On failure, the reason in the system loader's words, or
// "it has no entry point {entry}: it is not this build's module". A loaded module stays loaded
// for the life of the process.
std::expected<void*, std::string> module_entry(const std::filesystem::path& path, const char* entry);

}  // namespace tw::platform
