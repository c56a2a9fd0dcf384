// Modules of our own that every program carries inside itself (the HTTPS module and the zip
// module): each holds the calls of one heavy library behind a single entry point, so that a
// process maps the library, and everything it brings in, only when it first needs it. The build
// compiles each module's bytes into the program (cmake twk_embed_module), so an install is the
// one program file and nothing beside it is looked for.
#pragma once

#include <expected>
#include <span>
#include <string>

namespace tw::platform {

// Loads the module whose file bytes are `bytes` and gives the address of its function `entry`.
// The bytes go into an anonymous memory file named `name` (as the process's maps show it); the
// system loader maps it from there, and nothing is written to disk. Each call loads a new copy:
// callers load once and keep the answer. On failure, the reason: "the program holds no bytes of
// it", the failed system call and its error, the system loader's words, or "it has no entry
// point {entry}". A loaded module stays loaded for the life of the process.
std::expected<void*, std::string> module_entry(std::span<const unsigned char> bytes, const char* name,
                                               const char* entry);

}  // namespace tw::platform
