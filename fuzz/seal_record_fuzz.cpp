// Reads arbitrary bytes as a sealed file's record: the first byte is the chunk exponent, the rest
// a key text and a prefix text split at the first line break. An opener must hold exactly the
// bytes its texts name; every refusal must be one of the record's own messages. Base64 written
// from any bytes must read back to them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/e2e/file_opener.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::core;
  const std::vector<std::uint8_t> bytes(data, data + size);
  if (base64_decode_lenient(base64_encode(bytes)) != bytes) std::abort();
  if (size == 0) return 0;

  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t cut = rest.find('\n');
  SealRecord record;
  record.chunk = data[0];
  record.key = std::string(rest.substr(0, cut));
  record.prefix = cut == std::string_view::npos ? std::string() : std::string(rest.substr(cut + 1));
  auto opener = seal_record_opener(record, {});
  if (opener) {
    const auto key = base64_decode_lenient(record.key);
    if (!key || key->size() != 32 || !std::equal(key->begin(), key->end(), opener->key().begin())) std::abort();
    if (opener->chunk_exponent() < 12 || opener->chunk_exponent() > 24 || record.prefix.size() != 32) std::abort();
  } else if (opener.error().fix != kDamagedRecordFix) {
    std::abort();
  }
  return 0;
}
