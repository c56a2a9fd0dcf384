// Key material held by value beside WipedKey (kdf.h): fixed-size secrets of other widths and byte
// buffers whose memory is overwritten with zeros when they are destroyed or replaced, so a key
// never outlives its holder in memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/tarnwick-core/e2e/kdf.h"

namespace tw::core {

using Secret32 = WipedKey;

template <size_t N>
struct SecretBytes {
  std::array<uint8_t, N> bytes{};

  SecretBytes() = default;
  explicit SecretBytes(const std::array<uint8_t, N>& b) : bytes(b) {}
  SecretBytes(const SecretBytes&) = default;
  SecretBytes& operator=(const SecretBytes&) = default;
  ~SecretBytes() { wipe_bytes(bytes); }

  uint8_t* data() { return bytes.data(); }
  const uint8_t* data() const { return bytes.data(); }
  static constexpr size_t size() { return N; }
  std::span<const uint8_t, N> span() const { return std::span<const uint8_t, N>(bytes); }
  bool operator==(const SecretBytes&) const = default;
};

// A byte buffer of secret contents (an opened payload or kept copy).
class SecretBuffer {
 public:
  SecretBuffer() = default;
  explicit SecretBuffer(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  SecretBuffer(SecretBuffer&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SecretBuffer& operator=(SecretBuffer&& other) noexcept {
    if (this != &other) {
      wipe();
      bytes_ = std::move(other.bytes_);
      other.bytes_.clear();
    }
    return *this;
  }
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  ~SecretBuffer() { wipe(); }

  std::span<const uint8_t> span() const { return bytes_; }
  std::span<uint8_t> writable() { return bytes_; }
  size_t size() const { return bytes_.size(); }
  const uint8_t* data() const { return bytes_.data(); }
  // Wipes and empties the buffer now.
  void wipe() {
    wipe_bytes(bytes_);
    bytes_.clear();
  }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace tw::core
