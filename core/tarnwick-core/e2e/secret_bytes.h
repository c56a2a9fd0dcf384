// Key material held by value: fixed-size secrets and byte buffers whose memory is overwritten
// with zeros when they are destroyed or replaced, so a key never outlives its holder in memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tw::core {

// Overwrites the bytes with zeros in a way the compiler may not leave out.
void wipe_bytes(void* data, size_t size);

template <size_t N>
struct SecretBytes {
  std::array<uint8_t, N> bytes{};

  SecretBytes() = default;
  explicit SecretBytes(const std::array<uint8_t, N>& b) : bytes(b) {}
  SecretBytes(const SecretBytes&) = default;
  SecretBytes& operator=(const SecretBytes& other) {
    if (this != &other) bytes = other.bytes;
    return *this;
  }
  ~SecretBytes() { wipe_bytes(bytes.data(), N); }

  uint8_t* data() { return bytes.data(); }
  const uint8_t* data() const { return bytes.data(); }
  static constexpr size_t size() { return N; }
  std::span<const uint8_t, N> span() const { return std::span<const uint8_t, N>(bytes); }
  bool operator==(const SecretBytes&) const = default;
};

// A byte buffer of secret contents (an opened payload, a derived key of any length).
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
  size_t size() const { return bytes_.size(); }
  const uint8_t* data() const { return bytes_.data(); }
  // Wipes and empties the buffer now.
  void wipe() {
    wipe_bytes(bytes_.data(), bytes_.size());
    bytes_.clear();
  }

 private:
  std::vector<uint8_t> bytes_;
};

using Secret32 = SecretBytes<32>;

}  // namespace tw::core
