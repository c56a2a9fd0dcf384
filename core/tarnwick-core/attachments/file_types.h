// What a file is before it becomes an attachment: pictures are known by their first bytes and
// kept small, every other file is typed by the extension of its name and kept up to 2 GB. The
// mime type and extension given out are fixed texts of the tables here, never built from the
// input, because they name the stored file and fill its record.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/schema/error.h"

namespace tw::core {

struct FileType {
  std::string_view mime;
  std::string_view ext;
  bool operator==(const FileType&) const = default;
};

inline constexpr uint64_t kPictureLimit = 10ull * 1024 * 1024;
inline constexpr uint64_t kSvgLimit = 2ull * 1024 * 1024;
inline constexpr uint64_t kFileLimit = 2ull * 1024 * 1024 * 1024;

// The picture mime type the content starts like, or none.
std::optional<std::string_view> sniff_file_type(std::span<const uint8_t> content);
// A known extension of the name's last part (ASCII case ignored), else "bin".
std::string_view extension_of_name(std::string_view name);
// Whether an extension is one a stored file is ever given (compared exactly).
bool is_attachment_extension(std::string_view ext);

// The type of a file that may be kept, or the refusal: empty, above its limit, or an SVG that is
// not UTF-8 or fails the SVG check (svg_check.h), whose first problem the refusal shows.
Result<FileType> check_attachment_file(std::string_view name, std::span<const uint8_t> content);

struct PictureSize {
  int64_t width = 0;
  int64_t height = 0;
  bool operator==(const PictureSize&) const = default;
};
// Width and height from a PNG, GIF, WebP or JPEG header; none for other types or bad headers.
std::optional<PictureSize> picture_size(std::span<const uint8_t> content, std::string_view mime);

}  // namespace tw::core
