// Shared immutable byte buffers: keys and values of the key-value stores, their tables and
// blocks. Copying or slicing shares the storage; nothing here copies bytes except `copy`.
#pragma once

#include <compare>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

using ByteSpan = std::span<const std::uint8_t>;

// Unsigned byte-wise order; a proper prefix sorts first.
inline int compare_bytes(ByteSpan a, ByteSpan b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  if (n) {
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c) return c;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

class Bytes {
 public:
  Bytes() = default;
  static Bytes take(std::vector<std::uint8_t> v) {
    auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(v));
    Bytes b;
    b.data_ = owner->data();
    b.size_ = owner->size();
    b.owner_ = std::move(owner);
    return b;
  }
  // One allocation holds the count and the bytes.
  static Bytes copy(ByteSpan s) {
    Bytes b;
    if (s.empty()) return take({});
    auto owner = std::make_shared_for_overwrite<std::uint8_t[]>(s.size());
    std::memcpy(owner.get(), s.data(), s.size());
    b.data_ = owner.get();
    b.size_ = s.size();
    b.owner_ = std::move(owner);
    return b;
  }
  // A view of `bytes`, which `owner` keeps alive.
  static Bytes share(std::shared_ptr<const void> owner, ByteSpan bytes) {
    Bytes b;
    b.data_ = bytes.data();
    b.size_ = bytes.size();
    b.owner_ = std::move(owner);
    return b;
  }
  // The bytes of a string taken over whole, without copying them.
  static Bytes own(std::string s) {
    auto owner = std::make_shared<const std::string>(std::move(s));
    const ByteSpan bytes{reinterpret_cast<const std::uint8_t*>(owner->data()), owner->size()};
    return share(std::move(owner), bytes);
  }
  static Bytes from(std::string_view s) { return copy({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}); }

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  ByteSpan span() const { return {data_, size_}; }
  operator ByteSpan() const { return span(); }  // NOLINT: a buffer is readable as its bytes
  std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }
  std::uint8_t operator[](std::size_t i) const { return data_[i]; }
  // Bytes start..end of this buffer, sharing its storage.
  Bytes slice(std::size_t start, std::size_t end) const {
    Bytes b = *this;
    b.data_ = data_ + start;
    b.size_ = end - start;
    return b;
  }
  std::vector<std::uint8_t> to_vector() const { return {data_, data_ + size_}; }

  friend bool operator==(const Bytes& a, const Bytes& b) { return compare_bytes(a, b) == 0; }
  friend std::strong_ordering operator<=>(const Bytes& a, const Bytes& b) { return compare_bytes(a, b) <=> 0; }

 private:
  std::shared_ptr<const void> owner_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// A transparent order for maps keyed by Bytes and searched by any byte span.
struct BytesLess {
  using is_transparent = void;
  bool operator()(ByteSpan a, ByteSpan b) const { return compare_bytes(a, b) < 0; }
  bool operator()(const Bytes& a, const Bytes& b) const { return compare_bytes(a, b) < 0; }
  bool operator()(const Bytes& a, ByteSpan b) const { return compare_bytes(a, b) < 0; }
  bool operator()(ByteSpan a, const Bytes& b) const { return compare_bytes(a, b) < 0; }
};

inline ByteSpan as_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

}  // namespace vorn
