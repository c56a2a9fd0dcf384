// The stored bytes of a Text container's state, and reading them back.
//
//   text          LEB128 byte length, UTF-8 bytes: the whole text, anchors contributing nothing
//   peer table    LEB128 count, then each peer as 8 bytes little-endian, in first-seen order
//   record        LEB128 3, then
//     spans       LEB128 4, four delta-RLE columns (each LEB128 byte length, bytes):
//                 peer_idx u64, counter i32, lamport_offset i32 (lamport − counter), len i32
//                 (> 0 a text run of len characters, 0 a style start, −1 a style end)
//     keys        LEB128 count, each key as a string, in first-seen order among the starts
//     marks       LEB128 count, per style start: LEB128 3, LEB128 key_idx, the value in the
//                 state value encoding, one info byte
//
// The decoder reads the text value first (`decode_text_value`) and the rest later, into the
// state's loaded form. Every malformed input is a decode error whose text begins "Decode richtext
// state failed: "; the span columns are read row by row as the walk needs them, so a few bytes
// announcing a long run never turn into a long list.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "crdt/common/error.h"
#include "crdt/common/ids.h"
#include "crdt/common/value.h"
#include "crdt/container/richtext/richtext_state.h"

namespace vorn {

struct TextSpanRow {
  std::uint64_t peer_idx = 0;
  std::int32_t counter = 0;
  std::int32_t lamport_offset = 0;
  std::int32_t len = 0;
  friend bool operator==(const TextSpanRow&, const TextSpanRow&) = default;
};

struct StyleMarkRow {
  std::uint64_t key_idx = 0;
  VornValue value;
  std::uint8_t info = 0;
};

// The record after the peer table: span columns (checked, read lazily), keys and marks.
struct TextStateRecord {
  std::array<std::span<const std::uint8_t>, 4> columns;
  std::uint64_t rows = 0;  // the shortest column's count
  std::vector<InternalString> keys;
  std::vector<StyleMarkRow> marks;

  // Calls `f(row)` for every span row in order until it returns false.
  template <class F>
  void for_each_row(F&& f) const;
};

Result<TextStateRecord> decode_text_state_record(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> encode_text_state_record(std::span<const TextSpanRow> spans,
                                                   std::span<const InternalString> keys,
                                                   std::span<const StyleMarkRow> marks);

// Appends the state's bytes (from either form); cannot fail.
void encode_richtext_snapshot(const RichtextState& state, std::vector<std::uint8_t>& out);

// The leading text as a String value and the bytes after it.
Result<std::pair<VornValue, std::span<const std::uint8_t>>> decode_text_value(std::span<const std::uint8_t> blob);

// The state in its loaded form from the text value and the bytes after it. The text must be
// well-formed UTF-8, as both readers of a stored value check before they get here: the spans
// are cut from it by lead bytes and take their lengths from that one check.
Result<RichtextState> decode_richtext_snapshot(const VornValue& text, std::span<const std::uint8_t> rest);
// The same from the text's bytes, for a reader that holds them without a string of its own.
Result<RichtextState> decode_richtext_snapshot(std::span<const std::uint8_t> text, std::span<const std::uint8_t> rest);

// Sets the value of every dead style (no text between its anchors) to Null, unless its info
// expands both ways or its value is Null already; with `only`, only the styles whose start id it
// holds. Returns nothing when nothing changes, else the new bytes (the text and peer table as
// they were) and the start ids redacted, in span order. Failures begin "Redact dead style values
// failed: ".
struct Redaction {
  std::vector<std::uint8_t> bytes;
  std::vector<ID> redacted;
};
Result<std::optional<Redaction>> redact_dead_style_values(std::span<const std::uint8_t> state,
                                                          const std::vector<ID>* only = nullptr);

// Both steps over one blob.
Result<RichtextState> decode_richtext_state(std::span<const std::uint8_t> blob);

}  // namespace vorn

#include "crdt/container/richtext/richtext_codec_rows.h"
