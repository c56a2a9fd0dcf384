/*
 * Keeps named keys in a map under one mutex and sends each stored buffer it drops, on overwrite,
 * removal or destruction, through one routine that zeroes it before freeing it.
 */
#include "core/tarnwick-core/storage/memory_key_store.h"

#include <openssl/crypto.h>

namespace tw::core {

MemoryKeyStore::~MemoryKeyStore() {
  for (auto& [name, bytes] : keys_) release(bytes);
}

void MemoryKeyStore::release(KeyBytes& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  // set and remove get here with mu_ held, so a watch must not call back into the store.
  if (watch_) watch_(bytes);
  // Swapping with a temporary frees the buffer now; clear() would keep its capacity allocated.
  KeyBytes().swap(bytes);
}

Result<std::optional<KeyBytes>> MemoryKeyStore::get(std::string_view name) {
  std::lock_guard lock(mu_);
  auto it = keys_.find(name);
  if (it == keys_.end()) return std::optional<KeyBytes>();
  return std::optional<KeyBytes>(it->second);
}

Result<void> MemoryKeyStore::set(std::string_view name, std::span<const uint8_t> bytes) {
  KeyBytes copy(bytes.begin(), bytes.end());
  std::lock_guard lock(mu_);
  auto it = keys_.find(name);
  if (it == keys_.end()) {
    keys_.emplace(std::string(name), std::move(copy));
    return {};
  }
  release(it->second);
  it->second = std::move(copy);
  return {};
}

void MemoryKeyStore::remove(std::string_view name) {
  std::lock_guard lock(mu_);
  auto it = keys_.find(name);
  if (it == keys_.end()) return;
  release(it->second);
  keys_.erase(it);
}

}  // namespace tw::core
