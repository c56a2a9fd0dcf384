// Release versions: every self-update decision that depends on versions goes through these few
// rules. Texts from outside (the feed, the person's --skip) must be plain versions; ordering reads
// texts leniently. The program's own version is the build constant cli::kVersion.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::update {

struct ReleaseVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  bool pre_release = false;  // the numbers were followed by "-" and more text
  bool operator==(const ReleaseVersion&) const = default;
};

// Trimmed, leading lower-case "v"s dropped, numbers up to the first "-" or "+", exactly three
// unsigned 64-bit decimal parts (leading zeros allowed); none when it does not read.
std::optional<ReleaseVersion> parse_version(std::string_view text);
// a is later than b: numbers first; on equal numbers a release beats a pre-release.
bool is_newer(const ReleaseVersion& a, const ReleaseVersion& b);
// Both texts read and a is newer; a text that does not read is never newer.
bool is_newer_text(std::string_view a, std::string_view b);
// Exactly three groups of 1 to 6 ASCII digits joined by "."; not trimmed.
bool is_plain_version(std::string_view text);
std::optional<std::string> plain_version_or_none(const std::optional<std::string>& text);
// Neither is newer than the other (tested only when both read), and a, trimmed, is not empty.
bool same_version(std::string_view a, std::string_view b);

}  // namespace tw::update
