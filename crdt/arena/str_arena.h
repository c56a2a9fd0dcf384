// The document's string arena: one append-only byte buffer holding every text that entered the
// document, with running totals of bytes, UTF-16 code units and Unicode scalar values. Bytes
// below the buffer's length never change, and growing or cutting back replaces the storage
// rather than moving it, so a `BytesSlice` keeps reading its bytes for as long as it lives, on
// any thread. The arena takes no lock itself; its owner calls it under its own mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vorn {

// The storage of an append-only buffer: a count of the handles sharing it and its capacity, with
// the bytes right after them in the same allocation, so that a storage costs one allocation. The
// capacity never changes; the last handle to go frees it.
class ByteStorage {
 public:
  // A storage for `capacity` bytes (not cleared), held by one handle.
  static ByteStorage* make(std::uint64_t capacity);
  std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(this + 1); }
  const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(this + 1); }
  std::uint64_t capacity() const { return capacity_; }
  void hold() noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
  void drop() noexcept;

 private:
  explicit ByteStorage(std::uint64_t capacity) : capacity_(capacity) {}
  std::atomic<std::uint64_t> count_{1};
  std::uint64_t capacity_ = 0;
};

// A counted handle to a storage, or to none.
class SharedBytes {
 public:
  SharedBytes() = default;
  // Takes over the handle `make` gave out.
  explicit SharedBytes(ByteStorage* made) noexcept : s_(made) {}
  SharedBytes(const SharedBytes& o) noexcept : s_(o.s_) {
    if (s_) s_->hold();
  }
  SharedBytes(SharedBytes&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  SharedBytes& operator=(const SharedBytes& o) noexcept {
    // Read before letting go: `o` may be this handle.
    ByteStorage* s = o.s_;
    if (s) s->hold();
    reset();
    s_ = s;
    return *this;
  }
  SharedBytes& operator=(SharedBytes&& o) noexcept {
    if (this != &o) {
      reset();
      s_ = std::exchange(o.s_, nullptr);
    }
    return *this;
  }
  ~SharedBytes() { reset(); }
  void reset() noexcept {
    if (s_) std::exchange(s_, nullptr)->drop();
  }
  ByteStorage* get() const { return s_; }
  explicit operator bool() const { return s_ != nullptr; }
  ByteStorage* operator->() const { return s_; }
  friend bool operator==(const SharedBytes& a, const SharedBytes& b) { return a.s_ == b.s_; }

 private:
  ByteStorage* s_ = nullptr;
};

// A shared view of bytes start..end of a buffer's storage; copies share, never copy bytes.
class BytesSlice {
 public:
  BytesSlice() = default;
  BytesSlice(SharedBytes storage, std::uint32_t start, std::uint32_t end)
      : storage_(std::move(storage)), start_(start), end_(end) {}
  std::uint32_t start() const { return start_; }
  std::uint32_t end() const { return end_; }
  std::size_t size() const { return end_ - start_; }
  // The bytes the shared storage can hold: no slice of it may end beyond them.
  std::uint64_t max_len() const { return storage_ ? storage_->capacity() : 0; }
  std::span<const std::uint8_t> bytes() const {
    if (!storage_) return {};
    return {storage_->bytes() + start_, size()};
  }
  std::string_view text() const {
    auto b = bytes();
    return {reinterpret_cast<const char*>(b.data()), b.size()};
  }

  // A slice over a new buffer holding a copy of exactly these bytes, for text owned by one object.
  static BytesSlice from_bytes(std::span<const std::uint8_t> bytes);
  // Bytes [a, b) of this slice, sharing the buffer; a <= b <= size() or a fault.
  BytesSlice slice(std::uint32_t a, std::uint32_t b) const;
  // Same buffer (by identity) and this slice ends where the other starts.
  bool can_merge(const BytesSlice& other) const { return storage_ && storage_ == other.storage_ && end_ == other.start_; }
  // Extends this slice to the other's end; slices that `can_merge` refuses are a fault
  // ("MergeFailed").
  void merge(const BytesSlice& other);
  // BytesSlice { data: [104, 105], start: 0, end: 2 }
  std::string debug_text() const;

 private:
  SharedBytes storage_;
  std::uint32_t start_ = 0;
  std::uint32_t end_ = 0;
};

class AppendOnlyBytes {
 public:
  // A new buffer holding `bytes`, and the slice covering all of them.
  static std::pair<AppendOnlyBytes, BytesSlice> from_bytes(std::span<const std::uint8_t> bytes);

  // Makes room for `additional` more bytes: capacity doubles, starting at 32.
  void reserve(std::uint64_t additional);
  void append(std::span<const std::uint8_t> bytes);
  // A buffer whose first storage holds at least `capacity` bytes.
  static AppendOnlyBytes with_capacity(std::uint64_t capacity) {
    AppendOnlyBytes b;
    b.reserved_ = capacity;
    return b;
  }
  // Appends and returns the slice of the new bytes. The first storage holds max(n, the reserved
  // capacity); later growth doubles from max(32, 2 × capacity) until the bytes fit.
  BytesSlice push(std::span<const std::uint8_t> bytes) {
    // A block's decoder pushes every typed run into storage sized for all of them: bytes that fit
    // are copied here, without the growth and range checks of the general path.
    if (storage_ && bytes.size() <= storage_->capacity() - len_ &&
        len_ + bytes.size() <= std::numeric_limits<std::uint32_t>::max()) {
      const auto start = static_cast<std::uint32_t>(len_);
      if (!bytes.empty()) std::memcpy(storage_->bytes() + len_, bytes.data(), bytes.size());
      len_ += bytes.size();
      return BytesSlice(storage_, start, static_cast<std::uint32_t>(len_));
    }
    return push_growing(bytes);
  }
  // Keeps the first `len` bytes in a fresh storage of exactly that capacity.
  void truncate(std::uint64_t len);
  std::uint64_t len() const { return len_; }
  std::uint64_t capacity() const { return storage_ ? storage_->capacity() : 0; }
  BytesSlice slice(std::uint32_t start, std::uint32_t end) const { return BytesSlice(storage_, start, end); }

 private:
  // `push` when the bytes do not fit the storage (or there is none yet).
  BytesSlice push_growing(std::span<const std::uint8_t> bytes);

  SharedBytes storage_;
  std::uint64_t len_ = 0;
  std::uint64_t reserved_ = 0;
};

struct StrArenaCheckpoint {
  std::uint64_t len = 0;
  std::uint32_t bytes = 0;
  std::uint32_t utf16 = 0;
  std::uint32_t unicode = 0;
};

struct StrAlloc {
  BytesSlice slice;
  std::uint64_t unicode_start = 0;
  std::uint64_t unicode_end = 0;
};

class StrArena {
 public:
  // Stores a UTF-8 text.
  StrAlloc alloc(std::string_view text);
  void truncate_to(const StrArenaCheckpoint& checkpoint);
  StrArenaCheckpoint checkpoint() const { return {buf_.len(), bytes_, utf16_, unicode_}; }

  std::uint32_t bytes_len() const { return bytes_; }
  std::uint32_t utf16_len() const { return utf16_; }
  std::uint32_t unicode_len() const { return unicode_; }
  std::uint64_t capacity() const { return buf_.capacity(); }

 private:
  AppendOnlyBytes buf_;
  std::uint32_t bytes_ = 0;
  std::uint32_t utf16_ = 0;
  std::uint32_t unicode_ = 0;
};

}  // namespace vorn
