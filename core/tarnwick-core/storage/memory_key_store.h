// Where the engine keeps its secret keys (the sync key, the end-to-end keys): named byte strings
// behind get, set and delete. A store outside the process (the computer's credential store) can
// fail to read or to keep a key, and a failed read is not an absent key: a caller that took it
// for one would replace a key that is still there. Until a caller hands the engine a store of its
// own, it uses a memory store, so an engine without a credential store still works with keys that
// last only as long as the store does. Key bytes the memory store lets go of are zeroed first, so a replaced
// or deleted key does not linger in freed memory.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"

namespace tw::core {

using KeyBytes = std::vector<uint8_t>;

// Any thread may call the operations. get gives the stored bytes, nothing only for a name not
// stored (an empty byte string is stored and read back as empty), or the store's error when it
// could not read; set reports the store's error when it did not keep the bytes; remove ignores
// an absent name and the store's failures alike.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  virtual Result<std::optional<KeyBytes>> get(std::string_view name) = 0;
  virtual Result<void> set(std::string_view name, std::span<const uint8_t> bytes) = 0;
  virtual void remove(std::string_view name) = 0;
};

// The store of an engine without a credential store; none of its operations fails.

class MemoryKeyStore final : public KeyStore {
 public:
  // Called with the bytes of a key just before their memory is released (after zeroing), so
  // tests can see what is left behind; empty by default.
  using ReleaseWatch = std::function<void(std::span<const uint8_t>)>;

  MemoryKeyStore() = default;
  explicit MemoryKeyStore(ReleaseWatch watch) : watch_(std::move(watch)) {}
  ~MemoryKeyStore() override;
  MemoryKeyStore(const MemoryKeyStore&) = delete;
  MemoryKeyStore& operator=(const MemoryKeyStore&) = delete;

  Result<std::optional<KeyBytes>> get(std::string_view name) override;
  Result<void> set(std::string_view name, std::span<const uint8_t> bytes) override;
  void remove(std::string_view name) override;

 private:
  void release(KeyBytes& bytes);

  std::mutex mu_;
  // An ordered map: the names are the engine's own, and a tree cannot be driven into slow lookups
  // by chosen names the way an unseeded hash table can.
  std::map<std::string, KeyBytes, std::less<>> keys_;
  ReleaseWatch watch_;
};

}  // namespace tw::core
