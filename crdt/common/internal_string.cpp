/*
 * Stores short texts inside the handle and long ones as counted heap blocks found through one
 * process-wide set. Construction either packs the bytes into a word or looks the text up under the
 * interner's lock, adding a block when there is none. The set owns one count on each block it
 * holds, so a count of 2 means a single outside holder, and release() uses that to take the entry
 * out. Entries that slip past it are collected by a sweep during a later insertion.
 */
#include "crdt/common/internal_string.h"

#include <cstdlib>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "crdt/common/fault.h"
#include "crdt/common/ids.h"

namespace vorn {
namespace {

using Shared = InternalString::Shared;

// The text starts right after the Shared header in the same allocation, with no terminator, so the
// length must come from len.
std::string_view view_of(const Shared* s) { return {reinterpret_cast<const char*>(s + 1), s->len}; }

// Hashes a block by its text, exactly as a plain view is hashed, so the set can be searched by
// text without allocating a block first.
struct BytesHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
  std::size_t operator()(const Shared* s) const { return (*this)(view_of(s)); }
};
struct BytesEq {
  using is_transparent = void;
  static std::string_view v(std::string_view x) { return x; }
  static std::string_view v(const Shared* s) { return view_of(s); }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return v(a) == v(b);
  }
};

// The set holds one handle on each of its strings. Never destroyed: strings may be released by
// static destructors of other objects after this file's statics are gone.
struct Interner {
  // Guards the set and the threshold; the counts in the blocks are atomic and also change outside
  // it.
  std::mutex lock;
  std::unordered_set<Shared*, BytesHash, BytesEq> set;
  std::uint64_t sweep_threshold = 0x10000;
};

Interner& interner() {
  static Interner* it = new Interner();
  return *it;
}

void drop_handle(Shared* s) {
  if (s->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    s->~Shared();
    ::operator delete(s);
  }
}

Shared* new_shared(std::string_view text) {
  void* mem = ::operator new(sizeof(Shared) + text.size());
  auto* s = new (mem) Shared{};
  s->count.store(2, std::memory_order_relaxed);  // the set's handle and the caller's
  s->len = text.size();
  std::memcpy(s->bytes(), text.data(), text.size());
  return s;
}

Shared* intern(std::string_view text) {
  Interner& it = interner();
  std::lock_guard<std::mutex> guard(it.lock);
  if (!it.set.empty()) {
    auto found = it.set.find(text);
    if (found != it.set.end()) {
      (*found)->count.fetch_add(1, std::memory_order_relaxed);
      return *found;
    }
  }
  Shared* s = new_shared(text);
  it.set.insert(s);
  // Two holders releasing at once can both read a count of 3, skip the removal and leave an entry
  // only the set holds. The sweep drops such entries; the new one has count 2 and stays.
  if (it.set.bucket_count() >= it.sweep_threshold) {
    std::size_t removed = 0;
    for (auto i = it.set.begin(); i != it.set.end();) {
      if ((*i)->count.load(std::memory_order_acquire) <= 1) {
        drop_handle(*i);
        i = it.set.erase(i);
        ++removed;
      } else {
        ++i;
      }
    }
    if (removed > it.set.size() / 2) it.set.rehash(0);
    it.sweep_threshold *= 2;
  }
  return s;
}

std::uint64_t make_inline_word(std::string_view text) {
  // Bits 4 to 6 of the low byte hold the length, and text byte i goes into byte i + 1. "ab" gives
  // 0x21, 0x61, 0x62 from the low end, the word 0x626121.
  std::uint64_t word = 0x01 | (static_cast<std::uint64_t>(text.size()) << 4);
  for (std::size_t i = 0; i < text.size(); ++i)
    word |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(text[i])) << (8 * (i + 1));
  return word;
}

}  // namespace

InternalString::InternalString(std::string_view text) {
  if (text.size() <= 7) word_ = make_inline_word(text);
  else shared_ = intern(text);
}

InternalString::InternalString(const InternalString& other) : word_(other.word_), shared_(other.shared_) {
  if (shared_) shared_->count.fetch_add(1, std::memory_order_relaxed);
}

InternalString& InternalString::operator=(const InternalString& other) {
  if (this != &other) {
    // The new handle is taken before the old one is released, so the source's block stays alive
    // even when both sides share it.
    InternalString copy(other);
    *this = std::move(copy);
  }
  return *this;
}

InternalString& InternalString::operator=(InternalString&& other) noexcept {
  if (this != &other) {
    release();
    word_ = other.word_;
    shared_ = other.shared_;
    other.word_ = kEmptyWord;
    other.shared_ = nullptr;
  }
  return *this;
}

// For inline text the view points into this object, so it must not outlive the object or a change
// to it.
std::string_view InternalString::as_str() const {
  if (shared_) return view_of(shared_);
  const std::size_t len = (word_ >> 4) & 0x7;
  check((word_ & 0x80) == 0, "invalid inline string header");
  // The text bytes follow the header byte of the little-endian word.
  static_assert(std::endian::native == std::endian::little);
  return {reinterpret_cast<const char*>(&word_) + 1, len};
}

void InternalString::release() {
  Shared* s = shared_;
  if (!s) return;
  shared_ = nullptr;
  word_ = kEmptyWord;
  if (s->count.load(std::memory_order_acquire) == 2) {
    // Only the set and this handle hold it: take it out of the set while an extra handle keeps
    // it alive.
    s->count.fetch_add(1, std::memory_order_relaxed);
    Interner& it = interner();
    {
      std::lock_guard<std::mutex> guard(it.lock);
      auto found = it.set.find(view_of(s));
      // The set may hold a different block with the same text, or none, if this one was removed
      // earlier; only a match by address gives up the set's handle.
      if (found != it.set.end() && *found == s) {
        it.set.erase(found);
        drop_handle(s);
      }
      drop_handle(s);
      const std::size_t capacity = it.set.bucket_count();
      if (capacity >= 129 && it.set.size() < capacity / 2) it.set.rehash(0);
    }
  }
  // Gives up this object's own handle. For a sole holder the count goes 2, 3 with the extra
  // handle, 2 after the set's, 1 after the extra one, and 0 here, which frees the block.
  drop_handle(s);
}

InternerStats interner_stats() {
  Interner& it = interner();
  std::lock_guard<std::mutex> guard(it.lock);
  return {it.set.size(), it.set.bucket_count(), it.sweep_threshold};
}

void set_interner_sweep_threshold_for_test(std::uint64_t threshold) {
  Interner& it = interner();
  std::lock_guard<std::mutex> guard(it.lock);
  it.sweep_threshold = threshold;
}

std::string debug_text(const InternalString& s) { return "InternalString(" + quoted(s.as_str()) + ")"; }

}  // namespace vorn
