/*
 * Seals and opens small secrets under the root key, and wraps that key for a device, by handing
 * each job to the shared seal and way functions.
 */
#include "core/tarnwick-core/e2e/kept_seal.h"

#include "core/tarnwick-core/e2e/seal.h"
#include "core/tarnwick-core/e2e/ways.h"

namespace tw::core {

std::expected<std::vector<uint8_t>, E2eError> seal_kept(const RootKey& root, std::string_view name,
                                                        std::span<const uint8_t> plaintext) {
  // Root id and name enter the associated data, so open_kept must rebuild it from the same two
  // values or the seal does not open.
  return seal_blob(root.key, root.id, plaintext, kept_way_aad(root.id, name));
}

std::expected<SecretBuffer, E2eError> open_kept(const RootKey& root, std::string_view name,
                                                std::span<const uint8_t> sealed) {
  auto opened = open_blob(root.key, root.id, sealed, kept_way_aad(root.id, name));
  if (!opened) return std::unexpected(opened.error());
  return SecretBuffer(std::move(*opened));
}

std::expected<DeviceWay, E2eError> seal_device_wrap(const RootKey& root, std::string_view device_id,
                                                    const PublicKey32& recipient) {
  return add_device_way(root, device_id, recipient);
}

}  // namespace tw::core
