// Opens arbitrary bytes as a seal, under the id its own head names (so every byte past the
// header checks reaches the cipher; the head read once and opened in place must agree) and under
// a fixed id; then seals the same bytes and checks they open back unchanged.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "core/tarnwick-core/e2e/seal.h"
#include "core/tarnwick-core/e2e/seal_helpers.h"

namespace {

// The key and associated data of the golden seal in the tests, so the seed made from it opens.
std::array<uint8_t, 32> open_blob_fuzz_key() {
  std::array<uint8_t, 32> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
  return key;
}

constexpr std::string_view kOpenBlobFuzzAad = "caller";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::core;
  static const auto key = open_blob_fuzz_key();
  const std::span<const uint8_t> input(data, size);
  const std::span<const uint8_t> aad(reinterpret_cast<const uint8_t*>(kOpenBlobFuzzAad.data()),
                                     kOpenBlobFuzzAad.size());

  if (auto own = sealed_blob_key_id(input)) {
    auto opened = open_blob(key, *own, input, aad);
    if (opened && opened->size() + kSealMinSize != size) std::abort();
    // The head read once, then opened in place behind room for it, answers as open_blob does.
    std::vector<uint8_t> copy(input.begin(), input.end());
    std::vector<uint8_t> room(kSealAadHeadSize);
    room.insert(room.end(), aad.begin(), aad.end());
    auto head = read_seal_head(copy);
    if (!head || head->key_id != *own) std::abort();
    auto in_place = open_headed_in_place(key, *head, room);
    if (in_place.has_value() != opened.has_value()) std::abort();
    if (in_place && !std::equal(in_place->begin(), in_place->end(), opened->begin(), opened->end())) std::abort();
  }
  const KeyId fixed{};
  (void)open_blob(key, fixed, input, aad);

  auto sealed = seal_blob(key, fixed, input, aad);
  if (!sealed) std::abort();
  auto back = open_blob(key, fixed, *sealed, aad);
  if (!back || !std::equal(back->begin(), back->end(), input.begin(), input.end())) std::abort();
  return 0;
}
