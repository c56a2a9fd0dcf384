/*
 * Stores inserted text as byte slices and addresses it by character position. Each entry records
 * only the position of its first character, and end_ is where the next text goes, so positions run
 * on without gaps in the order of the pushes. Non-ASCII text over a size limit is cut into several
 * entries, which bounds the UTF-8 scan a lookup needs. Walking a range finds the first entry by
 * binary search, then hands out the pieces, joined again where their slices can merge.
 */
#include "crdt/container/richtext/tracker/tracker_texts.h"

#include <algorithm>
#include <string>

#include "crdt/common/fault.h"
#include "crdt/common/utf8.h"

namespace vorn {

namespace {

// Cuts fall on character boundaries, so an entry can run slightly over: with three-byte characters
// the first cut comes after 86 characters, at 258 bytes.
constexpr std::uint32_t kCutBytes = 256;

// The byte offset of character `n` of `bytes` (the end when there are fewer).
std::uint32_t text_byte_of_char(std::span<const std::uint8_t> bytes, std::uint64_t n) {
  return static_cast<std::uint32_t>(std::min(utf8_char_start(bytes, n), bytes.size()));
}

}  // namespace

// When n is past the end, the first half is the whole slice and the second is empty.
std::pair<BytesSlice, BytesSlice> split_at_chars(const BytesSlice& slice, std::uint64_t n) {
  const std::uint32_t at = text_byte_of_char(slice.bytes(), n);
  return {slice.slice(0, at), slice.slice(at, static_cast<std::uint32_t>(slice.size()))};
}

Result<std::pair<std::uint32_t, std::uint32_t>> TrackerTexts::push_entry(const BytesSlice& slice,
                                                                         std::uint32_t unicode_len) {
  const std::uint64_t new_end = std::uint64_t{end_} + unicode_len;
  // The sum is taken in 64 bits so it cannot wrap, and it is checked before any state changes.
  if (new_end > kMaxEnd) return fail(VornError::unknown("rich-text tracker text exceeds the u32 index space"));
  // An empty entry would share its start with the next one, and the starts must stay distinct for
  // the search in walk_range.
  if (unicode_len == 0) return std::pair{end_, end_};
  const std::uint32_t size = static_cast<std::uint32_t>(slice.size());
  if (size <= kCutBytes || size == unicode_len) {
    const bool ascii = size == unicode_len;
    // Typing stores the characters that follow the last ones in their buffer: an ASCII entry the
    // text goes on from takes it. A range reads the same (its text is handed over joined anyway),
    // and ASCII entries are never cut (a position is its byte offset), so nothing else changes.
    if (ascii && !entries_.empty() && entries_.back().ascii && entries_.back().slice.can_merge(slice)) {
      entries_.back().slice.merge(slice);
    } else {
      entries_.push_back(Entry{end_, slice, ascii});
    }
  } else {
    auto bytes = slice.bytes();
    std::uint32_t cut = 0, at = 0, pos = end_, cut_pos = end_;
    std::size_t first_new = entries_.size();
    while (at < size) {
      if (at - cut >= kCutBytes) {
        entries_.push_back(Entry{cut_pos, slice.slice(cut, at), false});
        cut = at;
        cut_pos = pos;
      }
      at += static_cast<std::uint32_t>(utf8_char_len(bytes[at]));
      ++pos;
    }
    // end_ has not moved yet, so dropping the new pieces puts the entries back as they were.
    if (pos - end_ != unicode_len || at != size) {
      entries_.resize(first_new);
      fault("op unicode_len does not match its text");
    }
    entries_.push_back(Entry{cut_pos, slice.slice(cut, size), false});
  }
  const std::uint32_t start = end_;
  end_ = static_cast<std::uint32_t>(new_end);
  return std::pair{start, end_};
}

Result<std::pair<std::uint32_t, std::uint32_t>> TrackerTexts::push_after(const BytesSlice& slice,
                                                                         std::uint32_t unicode_len,
                                                                         std::uint32_t skip) {
  check(skip <= unicode_len && slice.size() > 0, "skip is within the op text");
  // In ASCII text the character count is also the byte offset, which saves the scan.
  const std::uint32_t offset =
      slice.size() == unicode_len ? skip : text_byte_of_char(slice.bytes(), skip);
  return push(slice.slice(offset, static_cast<std::uint32_t>(slice.size())), unicode_len - skip);
}

Status TrackerTexts::walk_range(std::uint32_t from, std::uint32_t to, RangeFn call, void* object) const {
  if (to > end_) {
    return fail(VornError::unknown(std::to_string(from) + ".." + std::to_string(to) + " is out of " +
                                   std::to_string(end_)));
  }
  if (from >= to) return {};
  auto it = std::upper_bound(entries_.begin(), entries_.end(), from,
                             [](std::uint32_t p, const Entry& e) { return p < e.start; });
  // The search gives the first entry starting after from, so the one before holds it: with starts
  // 0, 86 and 172, position 100 lands in the entry at 86, with a = 14.
  --it;
  const std::uint32_t origin = from;
  std::optional<std::pair<BytesSlice, std::uint32_t>> gathered;
  for (; from < to && it != entries_.end(); ++it) {
    const std::uint32_t len = (std::next(it) == entries_.end() ? end_ : std::next(it)->start) - it->start;
    const std::uint32_t a = from - it->start;
    const std::uint32_t b = std::min(to - it->start, len);
    BytesSlice part;
    if (a == 0 && b == len) {
      part = it->slice;
    } else if (it->ascii) {
      part = it->slice.slice(a, b);
    } else {
      auto bytes = it->slice.bytes();
      part = it->slice.slice(text_byte_of_char(bytes, a), text_byte_of_char(bytes, b));
    }
    if (gathered && gathered->first.can_merge(part)) {
      gathered->first.merge(part);
    } else {
      if (gathered) call(object, gathered->first, gathered->second);
      // The offset passed on counts characters from the start of the requested range, not from
      // position 0.
      gathered.emplace(std::move(part), it->start + a - origin);
    }
    from = it->start + b;
  }
  // The last piece is still held back, since a call is made only once a following piece fails to
  // merge.
  if (gathered) call(object, gathered->first, gathered->second);
  return {};
}

}  // namespace vorn
