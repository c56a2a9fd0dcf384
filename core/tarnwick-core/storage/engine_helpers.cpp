/*
 * Turns stored bytes into floats, file counts and sizes into a readable line, and an id into
 * length-prefixed bytes; the three functions share no state, and the two that handle bytes spell
 * out their byte order.
 */
#include "core/tarnwick-core/storage/engine_helpers.h"

#include <fmt/format.h>

#include <bit>
#include <cstring>

namespace tw::core {

std::vector<float> blob_to_floats(std::span<const uint8_t> blob) {
  std::vector<float> out(blob.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    const uint8_t* b = blob.data() + i * 4;
    // Shifts give the same number whatever the machine's byte order, and the blob needs no
    // alignment: 00 00 80 3f becomes 0x3f800000, which is 1.0f.
    const uint32_t bits = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    out[i] = std::bit_cast<float>(bits);
  }
  return out;
}

std::string relocation_item_text(std::string_view name, uint64_t files, uint64_t bytes) {
  const double mb = static_cast<double>(bytes) / 1048576.0;
  std::string size;
  // The limits are tested before rounding, so 9.96 MB prints as "10.0 MB", not "10 MB".
  if (mb >= 1024) {
    size = fmt::format("{:.1f} GB", mb / 1024);
  } else if (mb >= 10) {
    size = fmt::format("{:.0f} MB", mb);
  } else {
    size = fmt::format("{:.1f} MB", mb);
  }
  const std::string count = files == 1 ? "1 file" : fmt::format("{} files", files);
  if (name == "backups") return fmt::format("the backups ({}, {})", count, size);
  if (name == "photos") return fmt::format("the photo store ({}, {})", count, size);
  // `count` cannot serve here, because "other" stands between the number and the noun.
  return fmt::format("{} other {} ({})", files, files == 1 ? "file" : "files", size);
}

std::vector<uint8_t> e2e_item_context(std::string_view id) {
  const auto n = static_cast<uint32_t>(id.size());
  // Highest byte first: a 300-byte id starts with 00 00 01 2c.
  std::vector<uint8_t> out = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                              static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
#if !defined(__clang__) && __GNUC__ == 12
  // GCC 12's false positive: it checks the copy against the four bytes the vector held before it grew.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
  out.insert(out.end(), id.begin(), id.end());
#if !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif
  return out;
}

}  // namespace tw::core
