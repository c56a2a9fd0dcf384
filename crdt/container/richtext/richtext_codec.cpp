/*
 * Turns a rich text state into its stored bytes and back, and can blank the values of styles that
 * cover no text. Writing walks the chunks once, gathering text, span rows, peers, keys and marks,
 * then emits them in stored order. Reading takes text, peer table and record in turn; the record's
 * columns are checked whole first and walked row by row afterwards. The n-th style start row owns
 * the n-th mark, so both walks keep a running mark index that must end at the mark count. A walk's
 * callback reports failure by storing the error outside itself and returning false.
 */
#include "crdt/container/richtext/richtext_codec.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "crdt/common/leb128.h"
#include "crdt/common/utf8.h"
#include "crdt/encoding/compact_value.h"

namespace vorn {

namespace {

constexpr const char* kStateContext = "Decode richtext state failed";
// Carries its own separator, unlike kStateContext, so a reason is appended to it directly.
constexpr const char* kFieldsContext = "Decode richtext fields failed: ";
// Readers reserve at most this many entries up front, and only when the input could hold them.
constexpr std::uint64_t kReserveLimit = 65536;

std::unexpected<VornError> richtext_state_error(const char* reason) {
  return decode_error(std::string(kStateContext) + ": " + reason);
}
std::unexpected<VornError> fields_error(CompactError e) { return decode_error(kFieldsContext + std::string(to_text(e))); }

// How many values a delta-RLE column of T holds, checking every value as a full read would,
// in time proportional to its bytes: a run is checked at its two ends, between which its
// running sums lie. None when a read of the column would fail.
template <class T>
std::optional<std::uint64_t> delta_rle_column_len(std::span<const std::uint8_t> bytes) {
  // The limits are held in 128 bits so that sums for a u64 column can pass its range and be seen
  // to do so, instead of wrapping back into it.
  constexpr i128 lo = static_cast<i128>(std::numeric_limits<T>::min());
  constexpr i128 hi = static_cast<i128>(std::numeric_limits<T>::max());
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  i128 sum = 0;
  std::uint64_t total = 0;
  for (;;) {
    std::uint64_t count;
    bool literal, end_of_column = false;
    ColumnarError error;
    // A false return has two meanings: the regular end of the column, which yields the total, or a
    // bad header, which yields none.
    if (!column_raw::rle_header(p, end, count, literal, end_of_column, error)) {
      if (end_of_column) return total;
      return std::nullopt;
    }
    WireError w;
    i128 d;
    if (!literal) {
      if (!column_raw::i128_zz(p, end, d, w)) return std::nullopt;
      // The delta is a 128-bit value from the input, so a plain addition could overflow. A
      // saturated sum lies far outside T and is refused by the next check.
      const i128 first = saturating_add(sum, d);
      if (first < lo || first > hi) return std::nullopt;
      // |d| is below 2^65 here and count at most 10^9, so the product is exact.
      const i128 last = sum + d * static_cast<i128>(count);
      // From sum 0, a run of 3 with delta 2 has the sums 2, 4 and 6. Steps of one sign cannot
      // leave the range between two ends inside it, so comparing 2 and 6 is enough, even for a run
      // of a billion.
      if (last < lo || last > hi) return std::nullopt;
      sum = last;
    } else {
      // Literal values each have their own delta, so the sum may rise and fall. Every step is
      // compared, at a cost of at least one byte of input per step.
      for (std::uint64_t i = 0; i < count; ++i) {
        if (!column_raw::i128_zz(p, end, d, w)) return std::nullopt;
        sum = saturating_add(sum, d);
        if (sum < lo || sum > hi) return std::nullopt;
      }
    }
    total += count;
  }
}

// Encodes one field of every row as a delta-RLE column: 0 is peer_idx, 1 counter, 2 lamport_offset
// and 3 len, the order in which the record stores them and decode_text_state_record reads them.
// The peer index has a branch of its own because its encoder works on u64 values, the others on
// i32.
std::vector<std::uint8_t> span_row_column(std::span<const TextSpanRow> spans, int field) {
  if (field == 0) {
    DeltaRleEncoder<std::uint64_t> e;
    for (const TextSpanRow& r : spans) e.push(r.peer_idx);
    return e.finish();
  }
  DeltaRleEncoder<std::int32_t> e;
  for (const TextSpanRow& r : spans) e.push(field == 1 ? r.counter : field == 2 ? r.lamport_offset : r.len);
  return e.finish();
}

// First-seen registers of peers and keys.
template <class K, class H>
struct Register {
  std::vector<K> items;
  std::unordered_map<K, std::uint64_t, H> index;
  // Returns the position of k in items, appending it on first sight. The size is taken before the
  // append, so the sequence 7, 9, 7 yields 0, 1, 0 and leaves items as 7, 9. The returned numbers
  // are therefore valid indexes into the table written out later.
  std::uint64_t add(const K& k) {
    auto [it, fresh] = index.try_emplace(k, items.size());
    if (fresh) items.push_back(k);
    return it->second;
  }
};
struct CodecPeerHash {
  // An odd multiplier maps distinct 64-bit peers to distinct products, while peers that are close
  // together end up far apart.
  std::size_t operator()(PeerID p) const { return static_cast<std::size_t>(p * 0x9E3779B97F4A7C15ull); }
};


// The bytes and UTF-16 units of the first `chars` characters of well-formed UTF-8 text.
struct SpanExtent {
  std::size_t bytes = 0;
  std::size_t utf16 = 0;
};

// Steps over `chars` characters of text already checked as a whole, counting lead bytes in
// stretches rather than stepping character by character: every character takes at least one
// byte, so the next `need` bytes start at most `need` of the characters still wanted. The last
// character started is then stepped past its continuation bytes. None when the text ends first.
std::optional<SpanExtent> leading_chars(std::span<const std::uint8_t> text, std::uint64_t chars) {
  // Example: two characters of "aé" (bytes 61 c3 a9). The first stretch is 2 bytes and holds 2
  // lead bytes, so nothing more is needed and the position is 2, inside the second character. The
  // closing loop steps over a9, giving 3 bytes and 2 UTF-16 units.
  const std::uint8_t* const p = text.data();
  const std::size_t n = text.size();
  std::size_t at = 0;
  std::uint64_t need = chars;
  std::size_t utf16 = 0;
  while (need > 0) {
    if (at == n) return std::nullopt;
    // Both limits matter: need keeps the scan from starting more characters than wanted, n - at
    // keeps it inside the text. Neither is zero here, so every round moves forward, even one that
    // meets continuation bytes alone.
    const std::size_t stretch = static_cast<std::size_t>(std::min<std::uint64_t>(need, n - at));
    std::size_t leads = 0, wide = 0;
    // Pieces of at most 255 bytes keep the counts in bytes, so each piece runs in byte lanes.
    for (std::size_t i = at; i < at + stretch;) {
      const std::size_t piece = std::min<std::size_t>(at + stretch - i, 255);
      std::uint8_t l = 0, w = 0;
      for (std::size_t k = i; k < i + piece; ++k) {
        // Continuation bytes have the form 10xxxxxx; any other byte in well-formed text starts a
        // character.
        l = static_cast<std::uint8_t>(l + ((p[k] & 0xC0) != 0x80));
        w = static_cast<std::uint8_t>(w + (p[k] >= 0xF0));  // a character past U+FFFF: two UTF-16 units
      }
      leads += l;
      wide += w;
      i += piece;
    }
    // A stretch has at most need bytes and so at most need lead bytes, which keeps this unsigned
    // subtraction from wrapping.
    need -= leads;
    // Each character counts one unit through leads, and one past U+FFFF a second one through wide.
    utf16 += leads + wide;
    at += stretch;
  }
  while (at < n && (p[at] & 0xC0) == 0x80) ++at;
  return SpanExtent{at, utf16};
}

// The peers that span rows refer to by index, and a view of the bytes behind the table. The view
// borrows from the input, which must outlive it.
struct PeerTable {
  std::vector<PeerID> peers;
  std::span<const std::uint8_t> rest;
};

// Takes the cursor by value, so the caller's own position stays where it was; the way onward is
// through the returned rest. The context is the prefix of the error text, which lets the state
// decoder and the redaction share this reader.
Result<PeerTable> read_text_peer_table(ByteCursor c, const char* context) {
  auto failure = [&](const char* reason) { return decode_error(std::string(context) + ": " + reason); };
  Leb128Read count = read_uleb(c);
  if (!count.ok()) return failure("invalid peer table length");
  // Checked before the multiplication below. A count of 2^63 times 8 would wrap to 0 and pass the
  // length test.
  if (count.value > std::numeric_limits<std::uint64_t>::max() / 8) return failure("peer table byte length overflow");
  if (c.remaining() < count.value * 8) return failure("truncated peer table");
  PeerTable t;
  // The table's bytes are known to be present by now, so the allocation is bounded by the size of
  // the input.
  t.peers.resize(static_cast<std::size_t>(count.value));
  for (PeerID& p : t.peers) {
    p = 0;
    // The bytes are joined by shifts, lowest first, so the result does not depend on the machine's
    // byte order.
    for (int i = 0; i < 8; ++i) p |= static_cast<PeerID>(c.p[i]) << (8 * i);
    c.p += 8;
  }
  t.rest = c.rest();
  return t;
}

// The record from its four span columns, keys and marks.
std::vector<std::uint8_t> record_bytes(std::array<std::vector<std::uint8_t>, 4> columns,
                                       std::span<const InternalString> keys, std::span<const StyleMarkRow> marks) {
  // Takes columns that are already encoded, so encode_text_state_record can build them from a list
  // of rows while the redaction builds them during its walk.
  std::vector<std::uint8_t> out;
  // The record's three parts are spans, keys and marks; the 4 after it counts the span columns.
  write_uleb(out, 3);
  write_uleb(out, 4);
  for (const auto& col : columns) write_bytes_with_length(out, col);
  write_uleb(out, keys.size());
  for (const InternalString& k : keys) write_bytes_with_length(out, k.as_str());
  write_uleb(out, marks.size());
  for (const StyleMarkRow& m : marks) {
    // Each mark repeats its own field count, which decode_text_state_record compares with 3 again.
    write_uleb(out, 3);
    write_uleb(out, m.key_idx);
    encode_state_value(m.value, out);
    out.push_back(m.info);
  }
  return out;
}

}  // namespace

// Parses the record in stored order and expects it to fill the input exactly. The returned columns
// are views into bytes, so the caller must keep that memory alive while it walks the rows; keys
// and marks are held by the record itself.
Result<TextStateRecord> decode_text_state_record(std::span<const std::uint8_t> bytes) {
  ByteCursor c(bytes);
  // Stores the number in v and returns nothing on success, so a set optional means failure, the
  // reverse of a Result.
  auto uleb = [&](std::uint64_t& v) -> std::optional<CompactError> {
    Leb128Read r = read_uleb(c);
    if (!r.ok()) return compact_error_of(*r.error);
    v = r.value;
    return std::nullopt;
  };
  TextStateRecord rec;
  std::uint64_t fields = 0;
  if (auto e = uleb(fields)) return fields_error(*e);
  if (fields != 3) return decode_error(std::string(kFieldsContext) + "invalid field count");

  std::uint64_t columns = 0;
  if (auto e = uleb(columns)) return fields_error(*e);
  if (columns < 4) return fields_error(CompactError::Malformed);
  std::uint64_t rows = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t i = 0; i < 4; ++i) {
    std::uint64_t n = 0;
    if (auto e = uleb(n)) return fields_error(*e);
    // Compared as 64-bit numbers before n is narrowed or added to the pointer, so an oversized
    // length cannot move the cursor past the input.
    if (n > c.remaining()) return fields_error(CompactError::End);
    rec.columns[i] = std::span<const std::uint8_t>(c.p, static_cast<std::size_t>(n));
    c.p += n;
    // This check lets for_each_row treat a failed column read as a broken invariant and not as bad
    // input. The element type must match the decoder used there: u64 for the first column, i32 for
    // the rest.
    std::optional<std::uint64_t> count = i == 0 ? delta_rle_column_len<std::uint64_t>(rec.columns[i])
                                                : delta_rle_column_len<std::int32_t>(rec.columns[i]);
    if (!count) return fields_error(CompactError::Malformed);
    // Columns may differ in length. A row needs a value from all four, so the shortest decides:
    // counts of 2, 2, 2 and 1 give one row.
    rows = std::min(rows, *count);
  }
  rec.rows = rows;

  std::uint64_t key_count = 0;
  if (auto e = uleb(key_count)) return fields_error(*e);
  // Every key takes at least its length byte, so a count above the bytes left is bound to fail in
  // the loop. It gets no reservation at all.
  if (key_count <= c.remaining()) rec.keys.reserve(std::min(key_count, kReserveLimit));
  for (std::uint64_t i = 0; i < key_count; ++i) {
    std::uint64_t n = 0;
    if (auto e = uleb(n)) return fields_error(*e);
    if (n > c.remaining()) return fields_error(CompactError::End);
    std::span<const std::uint8_t> key(c.p, static_cast<std::size_t>(n));
    // Checked before the key is made, so no key in the record holds malformed text.
    if (!is_valid_utf8(key)) return fields_error(CompactError::BadUtf8);
    c.p += n;
    rec.keys.emplace_back(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  }

  std::uint64_t mark_count = 0;
  if (auto e = uleb(mark_count)) return fields_error(*e);
  if (mark_count <= c.remaining()) rec.marks.reserve(std::min(mark_count, kReserveLimit));
  for (std::uint64_t i = 0; i < mark_count; ++i) {
    std::uint64_t mark_fields = 0;
    if (auto e = uleb(mark_fields)) return fields_error(*e);
    if (mark_fields != 3) return decode_error("Decode richtext mark failed: invalid field count");
    StyleMarkRow m;
    if (auto e = uleb(m.key_idx)) return fields_error(*e);
    auto value = decode_state_value(c);
    // An error from the value decoder is passed on as it is, without the fields prefix.
    if (!value) return std::unexpected(value.error());
    m.value = std::move(*value);
    // The info byte is read straight from the cursor, so its presence has to be tested by hand.
    if (c.empty()) return fields_error(CompactError::End);
    m.info = *c.p++;
    rec.marks.push_back(std::move(m));
  }
  if (!c.empty()) return decode_error(std::string(kFieldsContext) + "trailing bytes");
  return rec;
}

std::vector<std::uint8_t> encode_text_state_record(std::span<const TextSpanRow> spans,
                                                   std::span<const InternalString> keys,
                                                   std::span<const StyleMarkRow> marks) {
  return record_bytes({span_row_column(spans, 0), span_row_column(spans, 1), span_row_column(spans, 2),
                       span_row_column(spans, 3)},
                      keys, marks);
}

void encode_richtext_snapshot(const RichtextState& state, std::vector<std::uint8_t>& out) {
  // One walk gathers the text pieces (views into the state's own storage) and the span rows;
  // the text then goes straight into the output behind its length.
  std::vector<std::string_view> pieces;
  std::size_t text_bytes = 0;
  Register<PeerID, CodecPeerHash> peers;
  Register<InternalString, InternalStringHash> keys;
  std::vector<TextSpanRow> spans;
  std::vector<StyleMarkRow> marks;
  // Neighbouring chunks mostly come from one peer: its index is kept at hand.
  std::optional<std::pair<PeerID, std::uint64_t>> last_peer;
  auto peer_index = [&](PeerID p) {
    // Looks the peer up in the register only when it differs from the previous text chunk's. Both
    // ways give the same index, since a register entry keeps its number.
    if (!last_peer || last_peer->first != p) last_peer.emplace(p, peers.add(p));
    return last_peer->second;
  };
  state.for_each_chunk([&](const RichtextStateChunk& c) {
    if (c.is_text()) {
      const TextChunk& t = c.text();
      pieces.push_back(t.text.text());
      text_bytes += pieces.back().size();
      // The row stores the lamport as a distance from the counter: lamport 5 at counter 2 gives 3.
      // Where both grow together the distance stays equal, and the delta column shrinks to a run
      // of zeros.
      spans.push_back(TextSpanRow{peer_index(t.peer), t.counter,
                                  static_cast<std::int32_t>(t.lamport - static_cast<Lamport>(t.counter)),
                                  static_cast<std::int32_t>(t.unicode_len)});
      return;
    }
    const StyleAnchor& a = std::get<1>(c.value);
    const StyleOp& s = *a.style;
    const auto offset = static_cast<std::int32_t>(s.lamport - static_cast<Lamport>(s.cnt));
    if (a.is_start) {
      spans.push_back(TextSpanRow{peers.add(s.peer), s.cnt, offset, 0});
      // Pushed together with the start row and nowhere else, which keeps marks and start rows in
      // the same order.
      marks.push_back(StyleMarkRow{keys.add(s.key), s.value, s.info.data});
    } else {
      // An end is stored under the counter after its start's, and the decoder finds the start by
      // subtracting 1 again. The addition is unsigned because signed overflow would be undefined.
      // The shared offset is the start's, and no mark is written.
      spans.push_back(TextSpanRow{peers.add(s.peer), static_cast<std::int32_t>(static_cast<std::uint32_t>(s.cnt) + 1),
                                  offset, -1});
    }
  });
  // The length precedes the text, so it can only be written once the walk has added up all the
  // pieces.
  write_uleb(out, text_bytes);
  // Room for the text, the peer table and a record of a few bytes per span, made once; the
  // pieces go in as bytes, so each is one block copy.
  out.reserve(out.size() + text_bytes + 9 * peers.items.size() + 16 * spans.size() + 32);
  for (std::string_view p : pieces) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(p.data());
    out.insert(out.end(), b, b + p.size());
  }
  write_uleb(out, peers.items.size());
  for (PeerID p : peers.items) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(p >> (8 * i)));
  }
  std::vector<std::uint8_t> record = encode_text_state_record(spans, keys.items, marks);
  out.insert(out.end(), record.begin(), record.end());
}

// The returned value owns a copy of the text, while the span behind it still points into blob.
Result<std::pair<VornValue, std::span<const std::uint8_t>>> decode_text_value(std::span<const std::uint8_t> blob) {
  ByteCursor c(blob);
  Leb128Read n = read_uleb(c);
  if (!n.ok() || n.value > c.remaining()) return decode_error("Decode list value failed");
  std::span<const std::uint8_t> text(c.p, static_cast<std::size_t>(n.value));
  if (!is_valid_utf8(text)) return decode_error("Decode list value failed");
  c.p += n.value;
  return std::pair{VornValue::from_string(std::string(reinterpret_cast<const char*>(text.data()), text.size())),
                   c.rest()};
}

Result<RichtextState> decode_richtext_snapshot(const VornValue& text, std::span<const std::uint8_t> rest) {
  // The peer table is read first, so its errors come before the value's kind.
  if (auto table = read_text_peer_table(ByteCursor(rest), kStateContext); !table)
    return std::unexpected(table.error());
  // Comes after the table check on purpose; the overload called below then parses the table a
  // second time to use it.
  if (!text.is(VornValue::Kind::String)) return richtext_state_error("value is not a string");
  const std::string& s = text.as_string();
  return decode_richtext_snapshot(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()), rest);
}

Result<RichtextState> decode_richtext_snapshot(std::span<const std::uint8_t> text, std::span<const std::uint8_t> rest) {
  auto table = read_text_peer_table(ByteCursor(rest), kStateContext);
  if (!table) return std::unexpected(table.error());
  const std::vector<PeerID>& peers = table->peers;
  // The text not yet claimed by a span. Each text row cuts its characters off the front, so rows
  // must come in text order and must use all of it.
  BytesSlice remaining = BytesSlice::from_bytes(text);

  auto record = decode_text_state_record(table->rest);
  if (!record) {
    return decode_error(std::string(kStateContext) + ": invalid spans: " + record.error().to_string());
  }

  LoadedRichtextState loaded;
  // Style starts still waiting for their end, by the id of the start.
  std::unordered_map<ID, SharedStyleOp, IdHash> pending;
  std::size_t next_mark = 0;
  std::optional<std::unexpected<VornError>> failure;
  record->for_each_row([&](const TextSpanRow& row) {
    // Records the reason and yields the false that ends the walk, so a check can return it
    // directly.
    auto stop = [&](const char* reason) {
      failure = richtext_state_error(reason);
      return false;
    };
    if (row.peer_idx >= peers.size()) return stop("peer index out of range");
    const PeerID peer = peers[static_cast<std::size_t>(row.peer_idx)];
    if (row.counter < 0) return stop("negative counter");
    std::int32_t lamport = 0;
    // The builtin returns true when the exact sum does not fit: counter 2147483647 with offset 1
    // stops here, before a wrapped lamport could be used.
    if (__builtin_add_overflow(row.counter, row.lamport_offset, &lamport)) return stop("lamport overflow");
    if (lamport < 0) return stop("negative lamport");
    if (row.len == -1) {
      // The counter is at least 0 here, so the subtraction cannot overflow. Counter 0 looks for
      // -1, which no start can have, and fails as unmatched.
      auto start = pending.find(ID{peer, row.counter - 1});
      if (start == pending.end()) return stop("unmatched style end");
      SharedStyleOp style = std::move(start->second);
      // Removing the start makes a second end for the same style fail as unmatched.
      pending.erase(start);
      loaded.push(RichtextStateChunk{StyleAnchor{std::move(style), false}});
      return true;
    }
    if (row.len < -1) return stop("invalid text span length");
    if (row.len > 0) {
      // Row lengths count characters, slices count bytes; this finds the byte length and the
      // UTF-16 length in one pass.
      const std::optional<SpanExtent> span = leading_chars(remaining.bytes(), static_cast<std::uint64_t>(row.len));
      if (!span) return stop("text span exceeds value length");
      TextChunk chunk;
      chunk.text = remaining.slice(0, static_cast<std::uint32_t>(span->bytes));
      chunk.unicode_len = static_cast<std::uint32_t>(row.len);
      chunk.utf16_len = static_cast<std::uint32_t>(span->utf16);
      chunk.peer = peer;
      chunk.counter = row.counter;
      chunk.lamport = static_cast<Lamport>(lamport);
      remaining = remaining.slice(static_cast<std::uint32_t>(span->bytes), static_cast<std::uint32_t>(remaining.size()));
      loaded.push(RichtextStateChunk{std::move(chunk)});
      return true;
    }
    // Only length 0 reaches this point: a style start, which takes the next mark.
    if (next_mark >= record->marks.size()) return stop("missing style mark");
    const StyleMarkRow& mark = record->marks[next_mark++];
    if (mark.key_idx >= record->keys.size()) return stop("style key index out of range");
    auto op = std::make_shared<const StyleOp>(StyleOp{static_cast<Lamport>(lamport), peer, row.counter,
                                                      record->keys[static_cast<std::size_t>(mark.key_idx)],
                                                      mark.value, TextStyleInfo{mark.info}});
    // Stores a copy of the shared pointer before the next line moves op away. The end anchor later
    // takes this copy, so both anchors refer to one style object.
    pending[op->id()] = op;
    loaded.push(RichtextStateChunk{StyleAnchor{std::move(op), true}});
    return true;
  });
  // Looked at before the two totals below, since a walk that stopped early leaves text and marks
  // unused as well.
  if (failure) return std::move(*failure);
  if (remaining.size() != 0) return richtext_state_error("text value not fully covered");
  if (next_mark != record->marks.size()) return richtext_state_error("unused style mark");
  return RichtextState::from_loaded(std::move(loaded));
}

// Pairs each start with its end in one walk and rebuilds the columns on the way, then writes a new
// record with changed mark values. Rows, keys and info bytes keep their values, so the styles
// themselves remain.
Result<std::optional<Redaction>> redact_dead_style_values(std::span<const std::uint8_t> state,
                                                          const std::vector<ID>* only) {
  constexpr const char* kContext = "Redact dead style values failed";
  auto failure = [&](const char* reason) { return decode_error(std::string(kContext) + ": " + reason); };
  ByteCursor c(state);
  Leb128Read text_len = read_uleb(c);
  if (!text_len.ok() || text_len.value > c.remaining() ||
      !is_valid_utf8(std::span<const std::uint8_t>(c.p, static_cast<std::size_t>(text_len.value)))) {
    return failure("invalid text value");
  }
  c.p += text_len.value;
  auto table = read_text_peer_table(c, kContext);
  if (!table) return std::unexpected(table.error());
  // Where the record begins: everything before the table's rest, thus text and peer table. For
  // "ab" with one peer that is 3 + 9 = 12.
  const std::size_t head = state.size() - table->rest.size();
  auto record = decode_text_state_record(table->rest);
  if (!record) return decode_error(std::string(kContext) + ": invalid spans: " + record.error().to_string());
  if (record->marks.empty()) return std::optional<Redaction>();

  struct Open {
    std::size_t mark;
    std::int32_t counter;
    // Text rows seen before the start. If the number is the same at the end, no text lies between;
    // other styles' anchors there do not count.
    std::uint64_t texts;
  };
  std::unordered_map<ID, Open, IdHash> open;  // keyed by (peer_idx, counter + 1)
  std::uint64_t texts = 0;
  std::size_t next_mark = 0;
  Redaction out;
  std::vector<StyleMarkRow> marks = record->marks;
  DeltaRleEncoder<std::uint64_t> peer_col;
  DeltaRleEncoder<std::int32_t> counter_col, lamport_col, len_col;
  std::optional<std::unexpected<VornError>> error;
  record->for_each_row([&](const TextSpanRow& row) {
    // Re-encoded row by row, so the new columns all have the walked number of rows, even where a
    // stored column was longer.
    peer_col.push(row.peer_idx);
    counter_col.push(row.counter);
    lamport_col.push(row.lamport_offset);
    len_col.push(row.len);
    auto stop = [&](const char* reason) {
      error = failure(reason);
      return false;
    };
    if (row.len == 0) {
      if (next_mark >= marks.size()) return stop("missing style mark");
      // Must come before the addition in the next line, which would overflow at the largest
      // counter.
      if (row.counter == std::numeric_limits<std::int32_t>::max()) return stop("counter overflow");
      auto [it, fresh] = open.try_emplace(ID{row.peer_idx, row.counter + 1}, Open{next_mark, row.counter, texts});
      if (!fresh) return stop("duplicated style start");
      ++next_mark;
    } else if (row.len == -1) {
      auto it = open.find(ID{row.peer_idx, row.counter});
      if (it == open.end()) return stop("unmatched style end");
      // Copied out because erasing the entry destroys it, and its fields are still needed.
      const Open start = it->second;
      open.erase(it);
      StyleMarkRow& mark = marks[start.mark];
      // Both expand bits must be set; a style with just one of them can be redacted.
      const bool both = (mark.info & 0b110) == 0b110;
      // Returning true leaves the mark as it is and goes on with the next row.
      if (start.texts != texts || both || mark.value.is(VornValue::Kind::Null)) return true;
      if (row.peer_idx >= table->peers.size()) return stop("peer index out of range");
      // Uses the start's counter, as the end row's is one higher, and the real peer in place of
      // the index used as map key.
      const ID id{table->peers[static_cast<std::size_t>(row.peer_idx)], start.counter};
      if (only && std::find(only->begin(), only->end(), id) == only->end()) return true;
      mark.value = VornValue();
      out.redacted.push_back(id);
    } else if (row.len > 0) {
      ++texts;
    } else {
      return stop("invalid text span length");
    }
    return true;
  });
  if (error) return std::move(*error);
  if (next_mark != marks.size()) return failure("unused style mark");
  // The rebuilt columns are dropped here: unchanged input yields no new bytes, even if encoding it
  // again would differ.
  if (out.redacted.empty()) return std::optional<Redaction>();
  // Text and peer table are copied byte for byte; only the record behind them is written anew.
  out.bytes.assign(state.begin(), state.begin() + static_cast<std::ptrdiff_t>(head));
  std::vector<std::uint8_t> rec =
      record_bytes({peer_col.finish(), counter_col.finish(), lamport_col.finish(), len_col.finish()}, record->keys, marks);
  out.bytes.insert(out.bytes.end(), rec.begin(), rec.end());
  return std::optional<Redaction>(std::move(out));
}

Result<RichtextState> decode_richtext_state(std::span<const std::uint8_t> blob) {
  // Holds the text for the whole call below, which reads it through a reference. A failure here
  // keeps the text reader's own message, without the state prefix.
  auto value = decode_text_value(blob);
  if (!value) return std::unexpected(value.error());
  return decode_richtext_snapshot(value->first, value->second);
}

}  // namespace vorn
