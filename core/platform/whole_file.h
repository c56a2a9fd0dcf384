// Reading a whole file, or a whole stream, into memory, with the reason when it fails. A reader
// that stops part way gives the failure and none of what it had read: a caller never works on
// the first half of a file as if it were all of it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace tw::platform {

// Reads up to n bytes into the buffer: the count, 0 at the end, -1 on failure with errno set.
using ChunkReader = std::function<ssize_t(char* buffer, size_t n)>;

// Every chunk to the end (interrupted reads are retried).
std::expected<std::string, std::error_code> read_to_end(const ChunkReader& read);
// The descriptor from where it stands to its end.
std::expected<std::string, std::error_code> read_fd_to_end(int fd);
// The file at `path`. A directory fails ("Is a directory"), as does a path under a file.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

}  // namespace tw::platform
