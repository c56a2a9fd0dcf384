// Sealing with a nonce chosen by the caller, for tests that pin a seal's bytes (golden seals,
// published vectors). No program path includes this header: a program seal always draws its
// nonce inside seal_blob.
#pragma once

#include "core/tarnwick-core/e2e/seal.h"

namespace tw::core::seal_test_hook {

// seal_blob with the given nonce in place of a fresh one.
std::expected<std::vector<uint8_t>, E2eError> seal_blob_with_nonce(std::span<const uint8_t, 32> key,
                                                                   const KeyId& key_id,
                                                                   std::span<const uint8_t, kSealNonceSize> nonce,
                                                                   std::span<const uint8_t> plaintext,
                                                                   std::span<const uint8_t> associated_data);

}  // namespace tw::core::seal_test_hook
