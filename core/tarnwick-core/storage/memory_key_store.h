// Where the engine keeps its secret keys (the sync key, the end-to-end keys): named byte strings
// behind get, set and delete. Until a caller hands the engine a store of its own, it uses a
// memory store, so an engine without a credential store still works with keys that last only as
// long as the store does. Key bytes the memory store lets go of are zeroed first, so a replaced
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

namespace tw::core {

using KeyBytes = std::vector<uint8_t>;

// Any thread may call the operations; none fails. get gives nothing only for a name not stored
// (an empty byte string is stored and read back as empty).
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  virtual std::optional<KeyBytes> get(std::string_view name) = 0;
  virtual void set(std::string_view name, std::span<const uint8_t> bytes) = 0;
  virtual void remove(std::string_view name) = 0;
};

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

  std::optional<KeyBytes> get(std::string_view name) override;
  void set(std::string_view name, std::span<const uint8_t> bytes) override;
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
