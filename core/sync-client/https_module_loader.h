// Finding and loading the HTTPS module (https_module/https_module.h) that the build puts beside
// every program. Loading happens on the first network call of a process, never at start: a
// command that makes no request never maps the HTTP client library.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/sync-client/https_module/https_module.h"

namespace tw::sync_client {

// The module's file name beside the program.
inline constexpr std::string_view kHttpsModuleFile = "twk-https.so";

// Loads the module at `path` and gives its calls. On failure the text says which file could not
// be loaded and why, and how to mend it (it is shown as the failure of the request). A module
// once loaded stays loaded for the life of the process.
std::expected<const TwkHttpsModule*, std::string> load_https_module(const std::filesystem::path& path);

// The module beside the running program, loaded on the first call; every later call gives the
// first call's answer.
const std::expected<const TwkHttpsModule*, std::string>& https_module();

}  // namespace tw::sync_client
