// Reads arbitrary bytes as a container id key, and as the texts of ids, container ids, kinds and
// mergeable child names. A key that decodes must encode to the very same bytes unless its kind
// byte names a known kind under another code; a parsed text id must print and parse back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "crdt/common/id_codec.h"
#include "crdt/common/mergeable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn;
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto id = container_id_from_bytes(bytes)) {
    auto back = container_id_from_bytes(container_id_to_bytes(*id));
    if (!back || !(*back == *id)) std::abort();
    (void)parse_mergeable_child_id(*id);
  }
  (void)id_from_bytes(bytes);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto id = parse_id(text)) {
    auto back = parse_id(to_string(*id));
    if (!back || *back != *id) std::abort();
  }
  if (auto cid = parse_container_id(text)) {
    auto back = parse_container_id(to_string(*cid));
    if (!back || !(*back == *cid)) std::abort();
  }
  (void)parse_container_reference(text);
  (void)parse_container_type(text);
  (void)is_well_formed_mergeable_body(text);
  (void)unescape_mergeable_key(text);
  (void)find_last_unescaped_gt(text);
  (void)parse_base36_i32(text);
  return 0;
}
