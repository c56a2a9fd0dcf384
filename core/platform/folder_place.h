// Which kind of file system holds a folder, standing in for the drive-type question the
// Windows program asks of a drive letter's root: here the kind comes from statfs(2), and
// NFS, SMB/CIFS and AFS mounts count as a drive of another computer.
//
// Tests fake the answer by passing their own FileSystemTypeProbe; nothing here keeps state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace tw::platform {

// The file system kind (statfs's f_type) of the nearest existing folder at or above `path`;
// nothing when none can be asked.
std::optional<uint64_t> file_system_type(const std::filesystem::path& path);

// How the place checks learn a path's file system kind; empty means file_system_type.
using FileSystemTypeProbe = std::function<std::optional<uint64_t>(const std::filesystem::path&)>;

// Kinds that live on another computer.
inline constexpr uint64_t kNfsFileSystem = 0x6969;
inline constexpr uint64_t kSmbFileSystem = 0x517B;
inline constexpr uint64_t kCifsFileSystem = 0xFF534D42;
inline constexpr uint64_t kSmb2FileSystem = 0xFE534D42;
inline constexpr uint64_t kAfsFileSystem = 0x5346414F;
inline constexpr uint64_t kKernelAfsFileSystem = 0x6B414653;

// Whether the kind is one of the network kinds above.
bool is_network_file_system_type(uint64_t type);
// Whether `path` lies on a network file system, as the probe reports; false when unknown.
bool on_network_file_system(const std::filesystem::path& path, const FileSystemTypeProbe& probe = {});

}  // namespace tw::platform
