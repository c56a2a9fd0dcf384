// Reading text of the document's arena back: as a text slice of a delta, as a count of Unicode
// scalar values, and as a rich-text chunk. Every slice of the arena is cut at character
// boundaries of text that was valid UTF-8 when appended, so the checks below guard invariants;
// only the rich-text chunk reports bad UTF-8 as an error, since its slices may come from
// elsewhere.
#pragma once

#include <cstdint>
#include <expected>

#include "crdt/arena/str_arena.h"
#include "crdt/btree/delta_payloads.h"
#include "crdt/btree/rich_text_elems.h"

namespace vorn {

// The slice's bytes are not UTF-8 from byte `valid_up_to` on.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};

// A text slice in the arena form.
StringSlice string_slice_from_bytes_slice(BytesSlice slice);
// Unicode scalar values of the text, in either form.
std::uint64_t unicode_len(const StringSlice& s);
// A chunk of text whose first character has id `id`.
std::expected<TextChunk, Utf8Error> text_chunk_from_bytes_slice(BytesSlice slice, const IdFull& id);

}  // namespace vorn
