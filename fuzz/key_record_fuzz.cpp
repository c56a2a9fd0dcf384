// Key records and snapshot parts from outside bytes (a recovery file, a line body, a snapshot's
// tree, an opened part): the readers never crash or hang, and every record they accept, written
// again, reads back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "core/json/codec.h"
#include "core/tarnwick-core/e2e/key_records.h"
#include "core/tarnwick-core/sync/snapshot_part.h"

namespace {

void check_keys_record_rewrites(const tw::core::KeysRecord& record) {
  std::string text;
  tw::core::write_keys_record_json(text, record);
  auto again = tw::core::parse_keys_record_json(text);
  if (!again || !(*again == record)) std::abort();
  std::string indented;
  tw::core::write_keys_record_json_indented(indented, record);
  auto from_indented = tw::core::parse_keys_record_json(indented);
  if (!from_indented || !(*from_indented == record)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto by_bytes = tw::core::keys_record_from_json_bytes(bytes);
  auto by_text = tw::core::parse_keys_record_json(text);
  // Bytes and text follow one set of rules.
  if (by_bytes.has_value() != by_text.has_value()) std::abort();
  if (by_text) check_keys_record_rewrites(*by_text);

  auto copy = tw::core::locked_copy_from_json_bytes(bytes);
  if (copy) {
    std::string out;
    tw::core::write_locked_copy_json(out, *copy);
    auto again = tw::core::parse_locked_copy_json(out);
    if (!again || !(*again == *copy)) std::abort();
  }

  auto part = tw::core::part_from_json(bytes);
  if (part) {
    const std::string out = tw::core::write_part_json(*part);
    auto again = tw::core::part_from_json(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
    if (!again || !(*again == *part)) std::abort();
  }

  auto ext = tw::core::parse_keys_envelope_json(text);
  if (ext && ext->keys) check_keys_record_rewrites(*ext->keys);

  auto value = tw::json::from_text<tw::json::Value>(text);
  if (value) {
    auto by_tree = tw::core::keys_record_from_json_value(*value);
    if (by_tree) check_keys_record_rewrites(*by_tree);
    (void)tw::core::parse_snapshot_e2e(*value);
    (void)tw::core::ways_in_from_json_value(*value);
  }
  return 0;
}
