// Reads arbitrary bytes as what other devices and the credential store hand in: a device key's
// PKCS#8 document, and a received line checked against a key. The first byte picks which. A
// document that loads must sign what its public key verifies; a line's outcome must be one of
// the three, and Good only when its hash is the one the fields give; the same under the key
// tested once for many lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/tarnwick-core/sync/line_hash.h"
#include "core/tarnwick-core/sync/signer.h"

namespace {

// The next field of `rest` up to a line break, moving `rest` past it.
std::string_view line_check_next_field(std::string_view& rest) {
  const size_t cut = rest.find('\n');
  const std::string_view field = rest.substr(0, cut);
  rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  return field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::core;
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest_bytes(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    auto signer = Ed25519Signer::from_pkcs8(rest_bytes);
    if (signer) {
      const std::string_view message = "fuzz";
      const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
      auto signature = signer->sign(bytes);
      if (!signature || !verify_ed25519(signer->public_key(), bytes, *signature)) std::abort();
    } else if (signer.error().message != kNotDeviceKeyMessage) {
      std::abort();
    }
    return 0;
  }
  if (rest_bytes.size() < 32) return 0;
  const std::span<const std::uint8_t> key = rest_bytes.first(32);
  std::string_view rest(reinterpret_cast<const char*>(rest_bytes.data() + 32), rest_bytes.size() - 32);
  const std::string_view base = line_check_next_field(rest);
  sync::LineFields line;
  line.device = line_check_next_field(rest);
  line.n = line_check_next_field(rest).size();
  line.prev = line_check_next_field(rest);
  line.hash = line_check_next_field(rest);
  line.sig = line_check_next_field(rest);
  line.body = rest;
  const sync::LineCheck check = sync::verify_line(base, line, key);
  if (check == sync::LineCheck::Good &&
      sync::line_hash(base, line.device, line.n, line.prev, line.body) != line.hash) {
    std::abort();
  }
  if (sync::verify_line(base, line, sync::LineKey(key)) != check) std::abort();
  return 0;
}
