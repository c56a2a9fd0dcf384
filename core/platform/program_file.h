// Where the running program lives, and starting a program that outlives its starter: the stand-ins
// for GetModuleFileNameW and for CreateProcessW with DETACHED_PROCESS and CREATE_NEW_PROCESS_GROUP,
// which the self-update uses to find the file it replaces and to run its background check.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace tw::platform {

// The full path of the running program's file, read from /proc/self/exe. When the file was
// replaced or removed after the start, the kernel's " (deleted)" mark is not part of the path.
std::expected<std::filesystem::path, std::error_code> running_program_path();

// Starts `program` with `args` (without the program's own name) in a session of its own, its
// standard input, output and error on /dev/null, as a grandchild that the system adopts: the
// caller neither waits for it nor leaves a process entry to reap, and no signal of the caller's
// terminal (Ctrl+C, a hang-up) reaches it. Gives the error of the first step that failed in
// this process; a program that cannot be executed is not reported (it ends at once, unseen).
std::expected<void, std::error_code> start_detached(const std::filesystem::path& program,
                                                    const std::vector<std::string>& args);

}  // namespace tw::platform
