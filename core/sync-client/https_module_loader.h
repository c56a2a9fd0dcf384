// Loading the HTTPS module (https_module/https_module.h) that the program carries inside itself.
// Loading happens on the first network call of a process, never at start: a command that makes
// no request never maps the HTTP client library.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/sync-client/https_module/https_module.h"
#include "core/sync-client/transfer_failure.h"

namespace tw::sync_client {

// The module's name, as the process's maps show its memory file once it is loaded.
inline constexpr std::string_view kHttpsModuleName = "twk-https.so";

// The bytes of the module file this program was built with (compiled in by the build).
std::span<const unsigned char> https_module_bytes();

// A loaded module's calls, or why it could not be loaded (cause ModuleMissing).
using HttpsModuleLoad = std::expected<const TwkHttpsModule*, TransferFailure>;

// Loads the module from `bytes` and gives its calls. On failure the text says why and how to
// mend it: "the HTTPS module could not be loaded ({why}); twk is damaged: reinstall it" (it is
// shown as the failure of the request). Each call loads a new copy, which stays loaded for the
// life of the process.
HttpsModuleLoad load_https_module(std::span<const unsigned char> bytes);

// The program's own module, loaded on the first call; every later call gives the first call's
// answer.
const HttpsModuleLoad& https_module();

}  // namespace tw::sync_client
