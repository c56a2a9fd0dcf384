// Reads arbitrary bytes as a file someone attaches: the type guess, the check and the picture
// size under every picture type. A picture size, when given, is two positive numbers; a type
// the check accepts is one of the fixed tables, so its extension is one a stored file may have.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "core/tarnwick-core/attachments/add_attachment.h"
#include "core/tarnwick-core/attachments/file_types.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::core;
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)sniff_file_type(bytes);
  if (auto type = check_attachment_file(text, bytes)) {
    if (!is_attachment_extension(type->ext)) std::abort();
  }
  for (std::string_view mime : {"image/png", "image/jpeg", "image/gif", "image/webp", "image/avif"}) {
    if (auto dims = picture_size(bytes, mime); dims && (dims->width <= 0 || dims->height <= 0)) std::abort();
  }
  (void)attachment_display_name(text, "bin");
  (void)extension_of_name(text);
  return 0;
}
