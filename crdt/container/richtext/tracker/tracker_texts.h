// The text beside a rich-text tracker. The tracker holds only ranges of numbers; each text an
// operation inserts gets the next free range of one growing space of Unicode positions, and the
// calculator asks for the text of a range when it turns the tracker's difference into a delta.
// Entries are windows on the arena the operation's text already lives in, never copies. Text of
// more than 256 bytes that is not one byte per character is kept in entries cut after about 256
// bytes, so finding a position never walks much more than that.
//
// The space ends at 4,294,967,291: the four values above it name things other than text in the
// tracker. Running past it, or asking for a range past the end, fails the running calculation
// with an error; the document is not touched.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "crdt/arena/str_arena.h"
#include "crdt/common/error.h"

namespace vorn {

// The slice's first `n` characters and the rest, both on the same storage; n past the end gives
// the whole slice and an empty one.
std::pair<BytesSlice, BytesSlice> split_at_chars(const BytesSlice& slice, std::uint64_t n);

class TrackerTexts {
 public:
  static constexpr std::uint32_t kMaxEnd = 4294967291u;

  // Stores `slice` (of `unicode_len` characters) at the end and returns its range of positions.
  Result<std::pair<std::uint32_t, std::uint32_t>> push(const BytesSlice& slice, std::uint32_t unicode_len) {
    // Typing pushes, for nearly every insert of a replay, the ASCII characters that follow the
    // last ones in their buffer: the last entry takes them here, without a call. These are the
    // conditions under which push_entry joins them too, the limit among them, so that both give
    // the same entries, ranges and errors.
    if (!entries_.empty() && unicode_len != 0 && slice.size() == unicode_len && entries_.back().ascii &&
        std::uint64_t{end_} + unicode_len <= kMaxEnd && entries_.back().slice.can_merge(slice)) {
      entries_.back().slice.merge(slice);
      const std::uint32_t start = end_;
      end_ += unicode_len;
      return std::pair{start, end_};
    }
    return push_entry(slice, unicode_len);
  }
  // The same without the first `skip` characters, which the tracker already knows.
  Result<std::pair<std::uint32_t, std::uint32_t>> push_skipping(const BytesSlice& slice, std::uint32_t unicode_len,
                                                                std::uint32_t skip) {
    // A replay skips nothing for almost every operation: no second call for it.
    if (skip == 0) return push(slice, unicode_len);
    return push_after(slice, unicode_len, skip);
  }
  // Hands the text of [from, to) to `f` as joined slices in order, each with its offset from
  // `from` in positions.
  template <class F>
  Status for_each_range(std::uint32_t from, std::uint32_t to, F&& f) const {
    // The caller's function is called where it stands: a difference reads a range for every
    // inserted run, and a type-erased owner of a capturing function would allocate for each.
    using Fn = std::remove_reference_t<F>;
    return walk_range(from, to, [](void* o, const BytesSlice& s, std::uint32_t k) { (*static_cast<Fn*>(o))(s, k); },
                      const_cast<void*>(static_cast<const void*>(std::addressof(f))));
  }

  std::uint32_t end() const { return end_; }
  std::size_t entry_count() const { return entries_.size(); }

 private:
  // push for every case: a text that starts an entry, or cuts into several, or fails.
  Result<std::pair<std::uint32_t, std::uint32_t>> push_entry(const BytesSlice& slice, std::uint32_t unicode_len);
  // push_skipping with `skip` above 0.
  Result<std::pair<std::uint32_t, std::uint32_t>> push_after(const BytesSlice& slice, std::uint32_t unicode_len,
                                                             std::uint32_t skip);

  using RangeFn = void (*)(void*, const BytesSlice&, std::uint32_t);
  // for_each_range with the function as `call(object, …)`.
  Status walk_range(std::uint32_t from, std::uint32_t to, RangeFn call, void* object) const;

  struct Entry {
    std::uint32_t start = 0;
    BytesSlice slice;
    bool ascii = false;  // one byte per character
  };
  std::vector<Entry> entries_;
  std::uint32_t end_ = 0;
};

}  // namespace vorn
