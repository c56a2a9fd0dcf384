// One container's stored entry and its in-memory slot.
//
// Entry (the value under the container id's key bytes in the state store):
//   kind code      one byte: Map 0, List 1, Text 2, Tree 3, MovableList 4, Counter 5, else unknown
//   depth          unsigned LEB128 u64
//   parent flag    0 none, 1 a parent follows (anything else is refused)
//   parent         the compact container id (its kind byte in the other numbering:
//                  Text 0, Map 1, List 2, MovableList 3, Tree 4, Counter 5)
//   value section  Text: the string; Map: count + (key, value); List and MovableList: count +
//                  values; Counter: a little-endian double or nothing (0.0); Tree and unknown
//                  kinds: none
//   state section  the state's own snapshot bytes; empty for a Counter, never read for unknown
//
// A wrapper starts either lazy (the entry bytes, with only the header parsed) or decoded (a
// `ContainerState`). Reading a value decodes the value section only; editing decodes the state
// section, after which the bytes are dropped. Stored entries come from other devices too: every
// failure to read them is a `VornError` that leaves the wrapper as it was.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crdt/arena/container_idx.h"
#include "crdt/arena/shared_arena.h"
#include "crdt/common/error.h"
#include "crdt/common/ids.h"
#include "crdt/common/utf8.h"
#include "crdt/common/value.h"
#include "crdt/kv_store/block.h"
#include "crdt/kv_store/bytes.h"
#include "crdt/state/container_state.h"

namespace vorn {

// The parsed header of an entry.
struct EntryHeader {
  ContainerType kind;
  std::uint64_t depth = 0;
  std::optional<ContainerID> parent;
  std::size_t length = 0;  // where the value section starts
};

// Failures are DecodeError "Decode container state failed".
Result<EntryHeader> decode_entry_header(ByteSpan entry);
// The value-section start of an entry.
Result<std::size_t> entry_header_length(ByteSpan entry);

// The decoded value section of a lazy container.
struct ValueCache {
  enum class Kind : std::uint8_t { Plain, Text, Map };
  Kind kind = Kind::Plain;
  VornValue value;  // Plain: the value; Map: the whole map once built (a Text's is made from `text`)
  Bytes text;       // Text: the text's bytes inside the entry
  std::uint64_t unicode_len = 0;
  std::uint64_t utf16_len = 0;
  std::map<std::string, VornValue> entries;  // Map, in bytewise key order
  bool map_value_built = false;
};

// The lazy form.
struct LazyEntry {
  std::size_t value_start = 0;
  std::optional<std::size_t> state_start;  // known once the value section is read
  std::optional<ValueCache> value_cache;
  Bytes bytes;
};

// The value of a decoded state: List and MovableList their element values, Map its map, Text
// its string, Tree its node list, Counter a Double, unknown kinds Null.
VornValue container_state_value(const AnyContainerState& state);
// The containers a decoded state holds (none for Text, Counter and unknown kinds).
std::vector<ContainerID> container_state_children(const AnyContainerState& state);
// Whether a container's value counts as empty: "" , {}, [] and a Counter of ±0.0 (not NaN);
// an unknown kind's Null never does.
bool container_value_is_empty(ContainerType kind, const VornValue& value);

// Reads a Text container's entry while a read decodes it (`LargeValueReader`): the entry's header
// is parsed from its first bytes, and the text is checked as UTF-8 and copied into a string of
// its own piece by piece, so that reading a large text out reads the decompressed bytes once,
// each piece while it is fresh. It judges nothing: whatever it cannot read in this way (a header
// or text length not in the first piece, a text longer than a large value can be, bytes that are
// not UTF-8) it leaves to the entry's usual reading, which gives the text or its error.
class TextEntryReader final : public LargeValueReader {
 public:
  // What becomes of the text's bytes: copied into a string of its own (the text a caller takes
  // away), or only checked, the text then being read where the entry holds it (`text_bytes`).
  enum class Out : std::uint8_t { Copy, CheckOnly };
  TextEntryReader() = default;
  explicit TextEntryReader(Out out) : copy_(out == Out::Copy) {}
  void read(ByteSpan piece) override;

 private:
  friend class ContainerWrapper;
  enum class Step : std::uint8_t { Header, Text, Rest, Declined };
  void take_text(ByteSpan piece);
  Step step_ = Step::Header;
  std::size_t seen_ = 0;        // the entry's bytes read so far
  std::size_t text_start_ = 0;  // where the text starts in the entry
  std::size_t text_size_ = 0;
  bool copy_ = true;
  std::string text_;  // with `Out::Copy`
  Utf8Checker check_;
};

class ContainerWrapper {
 public:
  // Parses the header only; the wrapper is flushed.
  static Result<ContainerWrapper> new_from_bytes(Bytes entry);
  // A lazy Text wrapper of `entry` with its value section read, and its text, when `read` saw
  // the whole of `entry` and read its text; none otherwise (the caller reads `entry` as usual).
  // The wrapper and the text are what `new_from_bytes` and then `get_value` give; the text is
  // empty when `read` only checked it (`TextEntryReader::Out::CheckOnly`).
  static std::optional<std::pair<ContainerWrapper, std::string>> new_text_from_read(Bytes entry,
                                                                                    TextEntryReader&& read);
  // Parent and depth come from the arena; a parent or depth the arena does not know is an
  // error of the caller's order of registration. The wrapper is not flushed.
  static Result<ContainerWrapper> new_from_state(ContainerIdx idx, AnyContainerState state, const SharedArena& arena);

  ContainerWrapper(ContainerWrapper&&) noexcept = default;
  ContainerWrapper& operator=(ContainerWrapper&&) noexcept = default;

  const std::optional<ContainerID>& parent() const { return parent_; }
  std::uint64_t depth() const { return depth_; }
  ContainerType kind() const { return kind_; }
  // The index bits of this wrapper's kind at `position`.
  ContainerIdx idx_at(std::uint32_t position) const { return ContainerIdx::make(position, kind_); }

  bool is_lazy() const { return encoded_ != nullptr; }
  bool has_decoded_state() const { return state_.has_value(); }
  bool has_cached_value() const { return encoded_ && encoded_->value_cache.has_value(); }
  // The decoded state, or null while lazy.
  AnyContainerState* state() { return state_ ? &*state_ : nullptr; }
  const AnyContainerState* state() const { return state_ ? &*state_ : nullptr; }
  const LazyEntry* encoded() const { return encoded_.get(); }

  bool flushed = false;
  bool queued = false;
  bool recently_used = false;

  // The entry bytes: the stored bytes themselves for a lazy wrapper, else newly written.
  Bytes encode() const;

  Status decode_value(ContainerIdx idx, PeerID peer);
  Status decode_state(ContainerIdx idx, PeerID peer);
  Result<VornValue> get_value(ContainerIdx idx, PeerID peer);
  // As `get_value`, leaving the wrapper as it is.
  Result<VornValue> get_value_readonly(ContainerIdx idx, PeerID peer) const;
  // Whether the value is empty, when that is known without decoding anything: from a decoded
  // state or a cached value section.
  std::optional<bool> known_empty() const;
  // One entry of a Map container; none for other kinds.
  Result<std::optional<VornValue>> map_get(ContainerIdx idx, PeerID peer, std::string_view key);
  // A Text container's text: of a lazy wrapper, the bytes inside its entry (checked once and
  // kept in the value cache, never copied); of a decoded state, its text copied once. None for
  // other kinds.
  Result<std::optional<Bytes>> text_bytes(ContainerIdx idx, PeerID peer);
  // As `text_bytes`, leaving the wrapper as it is.
  Result<std::optional<Bytes>> text_bytes_readonly(ContainerIdx idx, PeerID peer) const;
  // Lengths of a Text container's text; none for other kinds.
  Result<std::optional<std::uint64_t>> text_len_utf8(ContainerIdx idx, PeerID peer);
  Result<std::optional<std::uint64_t>> text_len_utf16(ContainerIdx idx, PeerID peer);
  Result<std::optional<std::uint64_t>> text_len_unicode(ContainerIdx idx, PeerID peer);
  // The child containers; a lazy wrapper is decoded in a temporary copy.
  Result<std::vector<ContainerID>> children(ContainerIdx idx, PeerID peer) const;

 private:
  ContainerWrapper() = default;
  Result<std::optional<std::uint64_t>> text_len(ContainerIdx idx, PeerID peer, int unit);
  // Reads a lazy Text's value section into the value cache; with `copy`, the text is also
  // copied there in the same pass that checks it.
  Status decode_text(std::string* copy);
  // Keeps the value section of a Text whose text, checked, lies at `start` for `size` bytes.
  void keep_text_value(std::size_t start, std::size_t size, const Utf8Lengths& lengths);
  VornValue cached_value() const;
  // A Text's text from its decoded state or its value cache; none while a lazy wrapper has no
  // value cache.
  std::optional<Bytes> known_text() const;

  std::optional<ContainerID> parent_;
  std::uint64_t depth_ = 0;
  ContainerType kind_;
  std::optional<AnyContainerState> state_;
  std::unique_ptr<LazyEntry> encoded_;
};

}  // namespace vorn
