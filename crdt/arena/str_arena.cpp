/*
 * Implements a growable byte buffer with counted storage, the slices that share it, and the text
 * arena on top. Appends write only past the current length, and growth or a cut copies the kept
 * bytes into another storage, so slices handed out earlier keep reading through their own handle.
 * `alloc` appends a text, adds to the running totals and returns the slice with its Unicode range;
 * `truncate_to` takes buffer and totals back to a checkpoint.
 */
#include "crdt/arena/str_arena.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "crdt/common/fault.h"

namespace vorn {
namespace {

SharedBytes new_storage(std::uint64_t capacity) { return SharedBytes(ByteStorage::make(capacity)); }

}  // namespace

ByteStorage* ByteStorage::make(std::uint64_t capacity) {
  // One block holds the header and then the bytes, which `bytes()` finds right behind the object.
  // Hence placement new here, and in `drop` an explicit destructor call before the raw delete.
  void* mem = ::operator new(sizeof(ByteStorage) + capacity);
  return new (mem) ByteStorage(capacity);
}

void ByteStorage::drop() noexcept {
  // `fetch_sub` returns the old count, so 1 means this was the last handle. Acquire-release
  // ordering makes the other holders' accesses happen before the block is freed.
  if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    this->~ByteStorage();
    ::operator delete(this);
  }
}

std::pair<AppendOnlyBytes, BytesSlice> AppendOnlyBytes::from_bytes(std::span<const std::uint8_t> bytes) {
  check(bytes.size() <= std::numeric_limits<std::uint32_t>::max(), "assertion failed: start <= end");
  AppendOnlyBytes buf;
  buf.append(bytes);
  auto slice = buf.slice(0, static_cast<std::uint32_t>(bytes.size()));
  return {std::move(buf), std::move(slice)};
}

void AppendOnlyBytes::reserve(std::uint64_t additional) {
  const std::uint64_t need = len_ + additional;
  if (capacity() >= need) return;
  // With 10 bytes in a capacity of 10 and 30 more to come, `need` is 40: the start is max(20, 32)
  // = 32, doubled once to 64.
  std::uint64_t cap = std::max<std::uint64_t>(capacity() * 2, 32);
  while (cap < need) cap *= 2;
  auto fresh = new_storage(cap);
  if (len_) std::memcpy(fresh->bytes(), storage_->bytes(), len_);
  storage_ = std::move(fresh);  // slices keep the old storage alive
}

void AppendOnlyBytes::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  reserve(bytes.size());
  std::memcpy(storage_->bytes() + len_, bytes.data(), bytes.size());
  len_ += bytes.size();
}

BytesSlice AppendOnlyBytes::push_growing(std::span<const std::uint8_t> bytes) {
  const std::uint64_t start = len_;
  check(start + bytes.size() <= std::numeric_limits<std::uint32_t>::max(), "assertion failed: start <= end");
  // Sizes the first storage to the bytes or the reservation, whichever is larger, so `append`
  // finds room and its minimum of 32 does not apply.
  if (!storage_ && !bytes.empty()) {
    storage_ = new_storage(std::max<std::uint64_t>(bytes.size(), reserved_));
  }
  append(bytes);
  return slice(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(len_));
}

BytesSlice BytesSlice::from_bytes(std::span<const std::uint8_t> bytes) {
  check(bytes.size() <= std::numeric_limits<std::uint32_t>::max(), "assertion failed: start <= end");
  auto s = new_storage(bytes.size());
  if (!bytes.empty()) std::memcpy(s->bytes(), bytes.data(), bytes.size());
  return BytesSlice(std::move(s), 0, static_cast<std::uint32_t>(bytes.size()));
}

BytesSlice BytesSlice::slice(std::uint32_t a, std::uint32_t b) const {
  check(a <= b, "assertion failed: start <= end");
  check(b <= size(), "assertion failed: end <= max_len");
  return BytesSlice(storage_, start_ + a, start_ + b);
}

void BytesSlice::merge(const BytesSlice& other) {
  check(can_merge(other), "MergeFailed");
  end_ = other.end_;
}

std::string BytesSlice::debug_text() const {
  std::string out = "BytesSlice { data: [";
  bool first = true;
  for (std::uint8_t b : bytes()) {
    if (!first) out += ", ";
    first = false;
    out += std::to_string(b);
  }
  return out + "], start: " + std::to_string(start_) + ", end: " + std::to_string(end_) + " }";
}

void AppendOnlyBytes::truncate(std::uint64_t len) {
  if (len == 0) {
    storage_.reset();
    len_ = 0;
    return;
  }
  if (len >= len_) return;
  check(len_ <= capacity(), "assertion failed: end <= max_len");
  // Lowering `len_` alone would let later appends overwrite bytes that older slices still show, so
  // the kept part moves to a storage of its own.
  auto fresh = new_storage(len);
  std::memcpy(fresh->bytes(), storage_->bytes(), len);
  storage_ = std::move(fresh);
  len_ = len;
}

StrAlloc StrArena::alloc(std::string_view text) {
  std::uint32_t utf16 = 0;
  std::uint32_t unicode = 0;
  for (unsigned char c : text) {
    // For "aé😀" only the lead bytes 0x61, 0xC3 and 0xF0 are counted: 3 scalar values and 1 + 1 + 2
    // = 4 UTF-16 units.
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    ++unicode;
    utf16 += c >= 0xF0 ? 2 : 1;  // four-byte sequences lie above U+FFFF
  }
  const std::uint32_t start = bytes_;
  const std::uint64_t unicode_start = unicode_;
  buf_.append({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  bytes_ += static_cast<std::uint32_t>(text.size());
  utf16_ += utf16;
  unicode_ += unicode;
  // Byte offsets are 32-bit: an arena past 4 GiB has wrapped its totals.
  check(buf_.len() <= std::numeric_limits<std::uint32_t>::max() && start <= buf_.len(),
        "assertion failed: start <= end");
  return {buf_.slice(start, static_cast<std::uint32_t>(buf_.len())), unicode_start, unicode_};
}

void StrArena::truncate_to(const StrArenaCheckpoint& cp) {
  buf_.truncate(cp.len);
  if (cp.len == 0) {
    bytes_ = utf16_ = unicode_ = 0;
    return;
  }
  // Reached also when the buffer already had this length, so the totals follow the checkpoint
  // either way.
  bytes_ = cp.bytes;
  utf16_ = cp.utf16;
  unicode_ = cp.unicode;
}

}  // namespace vorn
