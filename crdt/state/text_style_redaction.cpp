/*
 * Clears dead style values from the text entries of a key-value store, and chains two such passes.
 * A pass scans the key ranges of text containers, splits each value into header and state, and
 * writes back only the entries whose state changed. The ids cleared in the first store become the
 * filter for the second, so the first must be done before the second starts.
 */
#include "crdt/state/text_style_redaction.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "crdt/container/richtext/richtext_codec.h"
#include "crdt/common/id_codec.h"
#include "crdt/state/container_store/container_wrapper.h"

namespace vorn {

std::expected<std::optional<std::vector<ID>>, VornEncodeError> redact_text_states_in_store(
    const SharedKvStore& store, const std::vector<ID>* only) {
  const std::uint8_t text = kind_byte_code(ContainerType{ContainerKind::Text, 0});
  std::vector<ID> cleared;
  bool changed = false;
  // The two key forms differ in the top bit of the first byte, so each gets a range of its own;
  // for a kind byte of 2 the ranges start at 0x02 and 0x82.
  for (const std::uint8_t first : {text, static_cast<std::uint8_t>(0x80 | text)}) {
    const std::array<std::uint8_t, 1> lo{first};
    const std::array<std::uint8_t, 1> hi{static_cast<std::uint8_t>(first + 1)};
    auto entries = locked_kv_range(store, ByteSpan(lo), ByteSpan(hi));
    if (!entries) return encode_fail(entries.error());
    for (const KvPair& entry : *entries) {
      const ByteSpan value = entry.second.span();
      // The header reader stops at the end of the value: an entry shorter than its header is
      // refused here rather than read past.
      auto header = entry_header_length(value);
      if (!header) return encode_fail(header.error());
      auto redacted = redact_dead_style_values(value.subspan(*header), only);
      if (!redacted) return encode_fail(redacted.error());
      if (!*redacted) continue;
      std::vector<std::uint8_t> rewritten(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(*header));
      rewritten.insert(rewritten.end(), (*redacted)->bytes.begin(), (*redacted)->bytes.end());
      locked_kv_set(store, entry.first.span(), Bytes::take(std::move(rewritten)));
      cleared.insert(cleared.end(), (*redacted)->redacted.begin(), (*redacted)->redacted.end());
      changed = true;
    }
  }
  if (!changed) return std::nullopt;
  // The ids of all entries are pooled here, and std::unique drops only adjacent repeats, so the
  // sort has to come first.
  std::sort(cleared.begin(), cleared.end());
  cleared.erase(std::unique(cleared.begin(), cleared.end()), cleared.end());
  return cleared;
}

std::expected<bool, VornEncodeError> redact_dead_text_styles(const SharedKvStore& first,
                                                             const std::optional<SharedKvStore>& second) {
  auto cleared = redact_text_states_in_store(first, nullptr);
  if (!cleared) return std::unexpected(std::move(cleared.error()));
  if (!*cleared) return false;
  if (second) {
    // The pointer refers into `cleared`, which outlives the call. An error here leaves `first`
    // already rewritten.
    auto again = redact_text_states_in_store(*second, &**cleared);
    if (!again) return std::unexpected(std::move(again.error()));
  }
  return true;
}

}  // namespace vorn
