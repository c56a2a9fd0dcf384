// Reads arbitrary bytes as a document's encoded version vector, as sync takes it from another
// device, as the base64 text of a document update or file key, and through the documents gateway
// as a document's stored state and as an update sent to it. A version that decodes must
// encode and decode back to itself; whatever the lenient base64 reader takes, the standard text
// of its bytes must read back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/tarnwick-core/documents/documents.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/documents/version_vector.h"

namespace {

std::string standard_base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (std::uint8_t b : bytes) {
    bits = (bits << 8) | b;
    held += 8;
    while (held >= 6) {
      held -= 6;
      out += kAlphabet[(bits >> held) & 63];
    }
  }
  if (held > 0) out += kAlphabet[(bits << (6 - held)) & 63];
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::core;
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto version = decode_document_version(bytes)) {
    auto back = decode_document_version(encode_document_version(*version));
    if (!back || *back != *version) std::abort();
  }
  // Any bytes are a refusal or a document whose text reads back; never a crash.
  const std::vector<std::uint8_t> blob(bytes.begin(), bytes.end());
  if (auto opened = set_document_markdown(blob, 7, "x"); opened && opened->markdown != "x") std::abort();
  (void)import_document_update(std::nullopt, 7, bytes);
  (void)document_updates_since(std::nullopt, blob);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto decoded = base64_decode_lenient(text)) {
    auto again = base64_decode_lenient(standard_base64(*decoded));
    if (!again || *again != *decoded) std::abort();
  }
  return 0;
}
