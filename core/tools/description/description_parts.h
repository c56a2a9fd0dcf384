// The readable text of a collection's Description for an AI that cannot see pictures or videos:
// every picture link, attachment link, bare attachment reference and media marker comment
// becomes a short bracketed label ("[Video: Intro]", "[Picture: Front door]", "[File]"), and
// the media found are counted. Pure text processing: nothing is fetched or looked up, nothing
// fails, and what fits no form is copied as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::tools {

struct DescriptionParts {
  std::string text;
  uint32_t videos = 0;
  uint32_t pictures = 0;
  uint32_t files = 0;
  bool operator==(const DescriptionParts&) const = default;
};

DescriptionParts description_parts(std::string_view markdown);

enum class MediaKind : uint8_t { Video, Picture, File };

// "[Video]" for no name (or a name that is an attachment reference), else "[Picture: name]"
// with the trimmed name's square brackets removed.
std::string media_label(MediaKind kind, std::optional<std::string_view> name);

// Whether the URL is a YouTube, Vimeo or Loom video link.
bool is_video_link(std::string_view url);

}  // namespace tw::tools
