/*
 * Checks the stored form of rich text states from both sides: exact bytes for small states, and
 * hand-built bytes that must load or fail with a given message. States are built through the
 * editing calls and encoded, or assembled from a text value, a peer table and a record by the
 * small helpers. Round trips encode a state while it is still in its loaded form and again once it
 * has been turned into the rope, since both must write the same bytes. Further tests cover span
 * cutting, huge runs, redaction of dead styles and the order of map entries.
 */
#include "crdt/container/richtext/richtext_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/common/leb128.h"
#include "crdt/common/utf8.h"

namespace vorn {
namespace {

using ByteVector = std::vector<std::uint8_t>;

ByteVector cat(std::initializer_list<ByteVector> parts) {
  ByteVector out;
  for (const ByteVector& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A peer table with one entry: the count 1, then peer 7 as eight bytes, lowest first.
const ByteVector kPeer7 = {0x01, 0x07, 0, 0, 0, 0, 0, 0, 0};

// "ab" as one chunk of peer 7 from counter 0, optionally under bold (counter and lamport 2).
RichtextState ab_state(bool bold, StrArena& arena) {
  RichtextState s;
  StrAlloc a = arena.alloc("ab");
  s.insert_text_at_entity(0, a.slice, IdFull{7, 0, 0});
  if (bold) {
    // The range 0 to 2 covers both letters. They use counters 0 and 1, so the style takes 2, and
    // its end anchor is stored with counter 3.
    s.apply_style_range(0, 2, std::make_shared<const StyleOp>(StyleOp{2, 7, 2, "bold", VornValue::from_bool(true),
                                                                      TextStyleInfo{TextStyleInfo::kExpandAfter}}));
  }
  return s;
}

ByteVector encode(const RichtextState& s) {
  ByteVector out;
  encode_richtext_snapshot(s, out);
  return out;
}

TEST(RichtextCodec, FixedBytes) {
  StrArena arena;
  // Text length 0 and peer count 0, then 3 parts and 4 columns, each column of length 0, then no
  // keys and no marks. An empty state still writes the whole frame.
  EXPECT_EQ(encode(RichtextState{}), (ByteVector{0x00, 0x00, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
  // Each column is 02 01 and a value: two bytes long, a literal of one, then its zigzag delta. The
  // last value, 04, is +2, the length of "ab"; the others are 0.
  EXPECT_EQ(encode(ab_state(false, arena)),
            cat({{0x02, 0x61, 0x62}, kPeer7, {0x03, 0x04, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02,
                                              0x01, 0x04, 0x00, 0x00}}));
  // Three rows: start, text, end. Header 06 is a run of 3 and header 05 a literal of 3, both
  // zigzag. The counter deltas 04 03 06 are +2, -2, +3, giving 2, 0, 3. The length deltas 00 04 05
  // are 0, +2, -3, giving 0, 2, -1. The last line is one mark: 3 fields, key index 0, the value
  // true in two bytes and the info byte.
  EXPECT_EQ(encode(ab_state(true, arena)),
            cat({{0x02, 0x61, 0x62},
                 kPeer7,
                 {0x03, 0x04},
                 {0x02, 0x06, 0x00},
                 {0x04, 0x05, 0x04, 0x03, 0x06},
                 {0x02, 0x06, 0x00},
                 {0x04, 0x05, 0x00, 0x04, 0x05},
                 {0x01, 0x04, 0x62, 0x6f, 0x6c, 0x64},
                 {0x01, 0x03, 0x00, 0x01, 0x01, 0x04}}));
}

TEST(RichtextCodec, RoundTripsThroughTheLoadedForm) {
  StrArena arena;
  for (bool bold : {false, true}) {
    RichtextState s = ab_state(bold, arena);
    ByteVector bytes = encode(s);
    auto back = decode_richtext_state(bytes);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    // Tested before anything else touches the state, because the position queries below move it
    // out of the loaded form.
    EXPECT_TRUE(back->is_loaded());
    EXPECT_EQ(encode(*back), bytes);  // straight from the loaded form
    EXPECT_EQ(back->to_string(), "ab");
    // Anchors count as entities too: two letters, plus a start and an end when bold.
    EXPECT_EQ(back->len(PosType::Entity), bold ? 4u : 2u);
    EXPECT_FALSE(back->is_loaded());
    EXPECT_EQ(back->styled_text_pieces().front().second.count("bold"), bold ? 1u : 0u);
    // The second encoding walks the rope in place of the loaded chunks and must give the same
    // bytes.
    EXPECT_EQ(encode(*back), bytes);
  }
  auto empty = decode_richtext_state(encode(RichtextState{}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->is_empty());
}

// The bytes after the text and peer table of one peer, for span rows given as four columns.
ByteVector record(std::initializer_list<std::int32_t> counters, std::initializer_list<std::int32_t> lens,
                  const ByteVector& keys_and_marks = {0x00, 0x00}) {
  // The rows all use peer index 0 and lamport offset 0. The loop runs over lens, so counters needs
  // at least as many entries.
  std::vector<TextSpanRow> rows;
  auto c = counters.begin();
  for (std::int32_t len : lens) rows.push_back(TextSpanRow{0, *c++, 0, len});
  std::vector<InternalString> keys;
  std::vector<StyleMarkRow> marks;
  ByteVector r = encode_text_state_record(rows, keys, marks);
  // Empty keys and marks are one zero byte each at the end of the record. They are cut off so that
  // the caller's own keys and marks, which may not fit the rows, can take their place.
  r.resize(r.size() - 2);
  return cat({r, keys_and_marks});
}

// A record from explicit columns, with no keys and no marks.
ByteVector columns(std::vector<std::uint64_t> peer, std::vector<std::int32_t> counter,
                   std::vector<std::int32_t> lamport, std::vector<std::int32_t> len) {
  // Written by hand and not through encode_text_state_record, which makes all columns from one
  // list of rows. Here each column can have a length of its own.
  ByteVector out = {0x03, 0x04};
  DeltaRleEncoder<std::uint64_t> p;
  for (auto v : peer) p.push(v);
  write_bytes_with_length(out, p.finish());
  for (auto* col : {&counter, &lamport, &len}) {
    DeltaRleEncoder<std::int32_t> e;
    for (auto v : *col) e.push(v);
    write_bytes_with_length(out, e.finish());
  }
  out.push_back(0x00);
  out.push_back(0x00);
  return out;
}

// One key of four letters, "bold", then one mark: 3 fields, key index 0, the value true (01 01)
// and the info byte 04. The second constant has the same key and that mark twice.
const ByteVector kBoldKeyMark = {0x01, 0x04, 0x62, 0x6f, 0x6c, 0x64, 0x01, 0x03, 0x00, 0x01, 0x01, 0x04};
const ByteVector kBoldKeyTwoMarks = {0x01, 0x04, 0x62, 0x6f, 0x6c, 0x64, 0x02, 0x03, 0x00,
                                     0x01, 0x01, 0x04, 0x03, 0x00, 0x01, 0x01, 0x04};

TEST(RichtextCodec, MalformedStatesFailWithTheirReason) {
  // Each case is a whole blob meant to break one rule. In "second end" the first end at counter 3
  // uses up the start at counter 2, so the next one finds nothing. In "peer count overflow" the
  // nine 80 bytes and the 01 make 2^63, whose eightfold no longer fits 64 bits. Record errors
  // appear nested: the state prefix, "invalid spans", then the inner error in its printed form.
  // The last case fails in the text reader, so it has no state prefix.
  struct Case {
    const char* name;
    ByteVector bytes;
    std::string want;
  } cases[] = {
      {"span length below -1", cat({{0x01, 0x61}, kPeer7, record({0}, {-2})}),
       "Decode richtext state failed: invalid text span length"},
      {"text left over", cat({{0x02, 0x61, 0x62}, kPeer7, record({0}, {1})}),
       "Decode richtext state failed: text value not fully covered"},
      {"span past the text", cat({{0x01, 0x61}, kPeer7, record({0}, {2})}),
       "Decode richtext state failed: text span exceeds value length"},
      {"end without start", cat({{0x01, 0x61}, kPeer7, record({0, 3}, {1, -1})}),
       "Decode richtext state failed: unmatched style end"},
      {"second end", cat({{0x01, 0x61}, kPeer7, record({2, 0, 3, 3}, {0, 1, -1, -1}, kBoldKeyMark)}),
       "Decode richtext state failed: unmatched style end"},
      {"mark left over", cat({{0x01, 0x61}, kPeer7, record({2, 0, 3}, {0, 1, -1}, kBoldKeyTwoMarks)}),
       "Decode richtext state failed: unused style mark"},
      {"no mark for a start", cat({{0x01, 0x61}, kPeer7, record({2, 0}, {0, 1})}),
       "Decode richtext state failed: missing style mark"},
      {"peer index", cat({{0x00}, {0x00}, record({0}, {0})}), "Decode richtext state failed: peer index out of range"},
      {"negative counter", cat({{0x01, 0x61}, kPeer7, record({-1}, {1})}),
       "Decode richtext state failed: negative counter"},
      {"peer table past the end", {0x00, 0x02, 0x01}, "Decode richtext state failed: truncated peer table"},
      {"peer count overflow", {0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
       "Decode richtext state failed: peer table byte length overflow"},
      {"peer count cut short", {0x00, 0x80}, "Decode richtext state failed: invalid peer table length"},
      {"field count", cat({{0x00, 0x00, 0x02}}),
       "Decode richtext state failed: invalid spans: Decode error: (Decode richtext fields failed: invalid field "
       "count)"},
      {"three columns", cat({{0x00, 0x00, 0x03, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00}}),
       "Decode richtext state failed: invalid spans: Decode error: (Decode richtext fields failed: The original "
       "data was not well encoded)"},
      {"trailing bytes", cat({{0x00, 0x00, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}),
       "Decode richtext state failed: invalid spans: Decode error: (Decode richtext fields failed: trailing bytes)"},
      {"mark field count", cat({{0x00, 0x00, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02}}),
       "Decode richtext state failed: invalid spans: Decode error: (Decode richtext mark failed: invalid field "
       "count)"},
      {"text value cut short", {0x05, 0x61}, "Decode list value failed"},
  };
  for (const Case& c : cases) {
    auto r = decode_richtext_state(c.bytes);
    // An assertion that ends the test, as reading the error of a successful result would be
    // invalid.
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_TRUE(r.error().is<err::DecodeError>()) << c.name;
    EXPECT_EQ(r.error().get<err::DecodeError>()->text, c.want) << c.name;
  }
}

TEST(RichtextCodec, LamportChecksAndShortColumns) {
  auto rows = [](std::int32_t counter, std::int32_t offset) {
    // One row of one character, so that only the sum of counter and offset decides the outcome.
    std::vector<TextSpanRow> r{TextSpanRow{0, counter, offset, 1}};
    return encode_text_state_record(r, {}, {});
  };
  // 0 + -1 gives lamport -1, which fits an i32 but is refused as negative.
  auto neg = decode_richtext_state(cat({{0x01, 0x61}, kPeer7, rows(0, -1)}));
  EXPECT_EQ(neg.error().get<err::DecodeError>()->text, "Decode richtext state failed: negative lamport");
  // The largest i32 plus 1 does not fit, so the overflow check has to catch it before the sign is
  // looked at.
  auto over = decode_richtext_state(cat({{0x01, 0x61}, kPeer7, rows(2147483647, 1)}));
  EXPECT_EQ(over.error().get<err::DecodeError>()->text, "Decode richtext state failed: lamport overflow");

  // A span walk stops at the shortest column: the len column holds one row of three characters.
  ByteVector text = {0x08, 0x61, 0xc3, 0xa9, 0xf0, 0x9f, 0x98, 0x80, 0x62};
  // Four characters of 1, 2, 4 and 1 bytes. The single row takes the first three, which are 7 of
  // the 8 bytes, and the final "b" stays uncovered. The second entries of the other columns are
  // not read as a row.
  auto short_len = columns({0, 0}, {0, 3}, {0, 0}, {3});
  auto s = decode_richtext_state(cat({text, kPeer7, short_len}));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().get<err::DecodeError>()->text, "Decode richtext state failed: text value not fully covered");
  // A second length of 1 completes the second row, at counter 3 behind the first three characters,
  // and the text is covered.
  auto whole = decode_richtext_state(cat({text, kPeer7, columns({0, 0}, {0, 3}, {0, 0}, {3, 1})}));
  ASSERT_TRUE(whole.has_value()) << whole.error().to_string();
  EXPECT_EQ(whole->to_string(), "a\u00e9\U0001F600b");
}

// Characters of every width, in runs: long ASCII stretches, long stretches of one wide kind and
// mixed ones, so a span may start or end anywhere inside a stretch of any of them.
std::vector<std::string> mixed_characters(std::mt19937& rng, std::size_t count) {
  // One character for each UTF-8 length from 1 to 4 bytes. Only the last one takes two UTF-16
  // units.
  const char* const kinds[] = {"a", "\u00e9", "\u65e5", "\U0001F600"};
  // One string per character, so the caller can index by character and sum up the expected bytes
  // itself.
  std::vector<std::string> out;
  while (out.size() < count) {
    const std::size_t run = 1 + rng() % 200;
    const int kind = static_cast<int>(rng() % 5);  // 4: each character of its own kind
    for (std::size_t i = 0; i < run && out.size() < count; ++i) out.push_back(kinds[kind == 4 ? rng() % 4 : kind]);
  }
  return out;
}

TEST(RichtextCodec, SpansCutTheTextAtTheirCharacters) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    const std::vector<std::string> chars = mixed_characters(rng, 1 + rng() % 3000);
    std::vector<std::int32_t> lens;
    for (std::size_t at = 0; at < chars.size();) {
      // Odd seeds cut spans of 1 to 8 characters, even seeds up to 400. The long ones can exceed
      // 255 bytes, so the counting in leading_chars has to work in several pieces. The minimum
      // with the characters left makes the lengths add up to the whole text.
      const std::size_t len = std::min<std::size_t>(chars.size() - at, 1 + rng() % (seed % 2 ? 8 : 400));
      lens.push_back(static_cast<std::int32_t>(len));
      at += len;
    }
    std::string text;
    for (const std::string& c : chars) text += c;
    ByteVector value;
    write_bytes_with_length(value, std::string_view(text));
    // One peer and offset 0 throughout, so each lamport equals its counter.
    std::vector<std::int32_t> counters, zeros(lens.size(), 0);
    std::vector<std::uint64_t> peers(lens.size(), 0);
    std::int32_t counter = 0;
    for (std::int32_t len : lens) {
      counters.push_back(counter);
      // Each span begins at the counter after the previous span's last character: lengths 3 and 5
      // give counters 0 and 3.
      counter += len;
    }
    auto state = decode_richtext_state(cat({value, kPeer7, columns(peers, counters, zeros, lens)}));
    ASSERT_TRUE(state.has_value()) << seed << ": " << state.error().to_string();
    EXPECT_EQ(state->to_string(), text) << seed;
    // Each chunk holds exactly its characters, counted in both units.
    std::size_t next = 0, span = 0;
    state->for_each_chunk([&](const RichtextStateChunk& c) {
      // Inside the lambda a failed ASSERT leaves only this call, and the walk goes on with the
      // next chunk.
      ASSERT_TRUE(c.is_text());
      ASSERT_LT(span, lens.size());
      std::string want;
      std::size_t utf16 = 0;
      for (std::int32_t i = 0; i < lens[span]; ++i, ++next) {
        // The expected text and units come from the character list, independent of the decoder's
        // own counting.
        want += chars[next];
        utf16 += chars[next].size() == 4 ? 2 : 1;
      }
      EXPECT_EQ(c.text().text.text(), want) << seed << " span " << span;
      EXPECT_EQ(c.text().unicode_len, static_cast<std::uint32_t>(lens[span])) << seed << " span " << span;
      EXPECT_EQ(c.text().utf16_len, utf16) << seed << " span " << span;
      ++span;
    });
    // The checks above see only the chunks that are visited; this one notices when some are
    // missing.
    EXPECT_EQ(span, lens.size()) << seed;
    EXPECT_EQ(state->len(PosType::Utf16), count_utf16_len(text)) << seed;

    // One character more than the text holds, or one fewer, in the last span.
    for (std::int32_t off : {1, -1}) {
      std::vector<std::int32_t> changed = lens;
      changed.back() += off;
      // A last span of one character would become length 0, which is a style start and not a
      // shorter text, and would fail for a different reason.
      if (changed.back() == 0) continue;
      auto bad = decode_richtext_state(cat({value, kPeer7, columns(peers, counters, zeros, changed)}));
      ASSERT_FALSE(bad.has_value()) << seed;
      // One character too many runs out of text during the walk; one too few is noticed only after
      // it, as text left over.
      EXPECT_EQ(bad.error().get<err::DecodeError>()->text,
                off > 0 ? "Decode richtext state failed: text span exceeds value length"
                        : "Decode richtext state failed: text value not fully covered")
          << seed;
    }
  }
}

TEST(RichtextCodec, LongRunsAreNotExpandedUpFront) {
  // Each column one run of 10^9 equal values (the len column 1, 1, ...): a few bytes announcing
  // a billion rows, of which the walk reads two.
  ByteVector zeros = {0x80, 0xa8, 0xd6, 0xb9, 0x07, 0x00};
  // A literal of one value, +1, and then the long run with delta 0, so this column has one entry
  // more than the others. The record's row count is therefore 10^9.
  ByteVector ones = {0x01, 0x02, 0x80, 0xa8, 0xd6, 0xb9, 0x07, 0x00};
  ByteVector rec = {0x03, 0x04};
  for (const ByteVector* col : {&zeros, &zeros, &zeros, &ones}) {
    // The sizes are 6 and 8, below 128, so a single byte is a complete LEB128 length.
    rec.push_back(static_cast<std::uint8_t>(col->size()));
    rec.insert(rec.end(), col->begin(), col->end());
  }
  rec.push_back(0x00);
  rec.push_back(0x00);
  auto r = decode_richtext_state(cat({{0x01, 0x61}, kPeer7, rec}));
  ASSERT_FALSE(r.has_value());
  // The first row takes the only letter, and the second finds no text left. The walk ends there,
  // without going through the announced rows.
  EXPECT_EQ(r.error().get<err::DecodeError>()->text, "Decode richtext state failed: text span exceeds value length");
}

TEST(RichtextCodec, RedactsValuesOfDeadStyles) {
  // "ab" with a dead bold (anchors side by side after the text) and a live link over "ab".
  StrArena arena;
  RichtextState s;
  s.insert_text_at_entity(0, arena.alloc("ab").slice, IdFull{7, 0, 0});
  // Lamport equals counter, so the offset column is all zeros and an id such as 7, 4 can be read
  // off the call.
  auto make = [](const char* key, Counter cnt, std::uint8_t info) {
    return std::make_shared<const StyleOp>(
        StyleOp{static_cast<Lamport>(cnt), 7, cnt, key, VornValue::from_bool(true), TextStyleInfo{info}});
  };
  // Puts link anchors around the two letters, which makes four entities. Position 4 below is
  // therefore behind the link's end.
  s.apply_style_range(0, 2, make("link", 2, 4));
  // Start and end come from separate calls with equal ids. In the bytes an end is known only by
  // peer and counter, so it still pairs with this start.
  s.insert_element_at_entity(4, RichtextStateChunk{StyleAnchor{make("bold", 4, 4), true}});
  s.insert_element_at_entity(5, RichtextStateChunk{StyleAnchor{make("bold", 4, 4), false}});
  ByteVector bytes = encode(s);

  auto none = redact_dead_style_values(encode(ab_state(false, arena)));
  ASSERT_TRUE(none.has_value());
  // Two layers: the outer result says the call succeeded, the inner optional that there are no new
  // bytes.
  EXPECT_FALSE(none->has_value());  // no marks: nothing to change

  auto r = redact_dead_style_values(bytes);
  ASSERT_TRUE(r.has_value() && r->has_value()) << (r ? "" : r.error().to_string());
  // Only bold is dead: one text row has been seen at its start and still one at its end. For the
  // link the count goes from 0 to 1. The id reported is the start's, counter 4, not the end's 5.
  EXPECT_EQ((*r)->redacted, (std::vector<ID>{ID{7, 4}}));
  auto back = decode_richtext_state((*r)->bytes);
  ASSERT_TRUE(back.has_value());
  std::vector<VornValue> values;
  back->for_each_chunk([&](const RichtextStateChunk& c) {
    if (!c.is_text() && std::get<1>(c.value).is_start) values.push_back(std::get<1>(c.value).style->value);
  });
  // The bold start is still there with a Null value, and the link before it keeps its own.
  EXPECT_EQ(values, (std::vector<VornValue>{VornValue::from_bool(true), VornValue()}));
  // Redacting again finds it Null already; a set without its id redacts nothing.
  EXPECT_FALSE(redact_dead_style_values((*r)->bytes)->has_value());
  // The set names the link, which is live, and leaves out bold, which is dead, so no style meets
  // both conditions.
  std::vector<ID> other{ID{7, 2}};
  EXPECT_FALSE(redact_dead_style_values(bytes, &other)->has_value());

  // Text length 1 followed by ff, a byte that cannot occur in UTF-8.
  auto broken = redact_dead_style_values(ByteVector{0x01, 0xff});
  EXPECT_EQ(broken.error().get<err::DecodeError>()->text, "Redact dead style values failed: invalid text value");
}

// A state whose one style carries a map of two keys, stored with the longer key first. Reading
// it and writing it back must give bytes that then stay put, whichever order the map's entries
// went in: a map's entries are written in key order.
TEST(RichtextCodec, MapValuesWriteTheSameBytesWhateverOrderTheyWereRead) {
  // The 91 brackets and these two bytes make a key of 93 bytes, which matches the length byte 5d
  // in head.
  ByteVector key(91, ']');
  key.insert(key.end(), {0x01, 0x04});
  // Everything up to the mark's value: text, peer table, four columns for start, text and end, the
  // key, then one mark with 3 fields and key index 0. The two inputs below differ only in the
  // value that follows.
  const ByteVector head = cat({{0x02, 0x61, 0x62},
                               {0x01, 0x07, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00},
                               {0x03, 0x04},
                               {0x02, 0x06, 0x00},
                               {0x04, 0x05, 0x04, 0x03, 0x06},
                               {0x02, 0x06, 0x00},
                               {0x04, 0x05, 0x00, 0x04, 0x05},
                               {0x01, 0x5d},
                               key,
                               {0x01, 0x03, 0x00}});
  // {"\x05\x04\x05\x00": null, "": null} with its info byte, in the stored order and in key order.
  const ByteVector stored = cat({head, {0x06, 0x02, 0x04, 0x05, 0x04, 0x05, 0x00, 0x00, 0x00, 0x00, 0x03}});
  const ByteVector sorted = cat({head, {0x06, 0x02, 0x00, 0x00, 0x04, 0x05, 0x04, 0x05, 0x00, 0x00, 0x03}});
  for (const ByteVector& input : {stored, sorted}) {
    auto state = decode_richtext_state(input);
    ASSERT_TRUE(state.has_value()) << state.error().to_string();
    const ByteVector loaded = encode(*state);
    // The input already in key order comes back unchanged, the other one is reordered once. Both
    // meet in the same bytes.
    EXPECT_EQ(loaded, sorted);
    (void)state->len(PosType::Utf16);
    EXPECT_EQ(encode(*state), loaded);  // from the built rope
    auto again = decode_richtext_state(loaded);
    ASSERT_TRUE(again.has_value()) << again.error().to_string();
    // Reading the sorted bytes and writing them again changes nothing more.
    EXPECT_EQ(encode(*again), loaded);
  }
}

// Random maps, nested in lists and maps, built in shuffled orders: one set of entries writes one
// set of bytes, and reading those bytes back writes them again.
TEST(RichtextCodec, MapValuesInAnyInsertionOrderWriteOneEncoding) {
  std::mt19937 rng(20261221);
  for (int round = 0; round < 200; ++round) {
    // Between 2 and 13 draws; repeated keys are dropped below, so a round may end up with fewer.
    const std::size_t n = 2 + rng() % 12;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) {
      std::string k;
      const std::size_t len = rng() % 4;
      // Short keys from three letters make shared prefixes frequent, so the order often depends on
      // a later letter or on the length.
      for (std::size_t j = 0; j < len; ++j) k.push_back(static_cast<char>('a' + rng() % 3));
      if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
    }
    // Takes the keys by value, so shuffling here leaves the list used by the other builds alone.
    auto map_in = [&](std::vector<std::string> order) {
      std::shuffle(order.begin(), order.end(), rng);
      VornValue::Map inner;
      // The value depends on the key alone, so the builds differ in insertion order and not in
      // content.
      for (const std::string& k : order) inner.emplace(k, VornValue::from_i64(static_cast<std::int64_t>(k.size())));
      // Shuffled a second time so that the outer map gets an order independent of the inner one's.
      std::shuffle(order.begin(), order.end(), rng);
      VornValue::Map outer;
      for (const std::string& k : order) {
        // When the empty key was drawn, the inner map sits inside a list under it. The key order
        // then has to hold at depth too, not just in the outermost map.
        outer.emplace(k, k.empty() ? VornValue::list_from_vec({VornValue::from_map(VornMapValue(inner))})
                                   : VornValue::from_string(k));
      }
      return VornValue::from_map(VornMapValue(std::move(outer)));
    };
    ByteVector first;
    // The first build sets the reference; the two after it insert the same entries in newly
    // shuffled orders.
    for (int build = 0; build < 3; ++build) {
      RichtextState s;
      StrArena arena;
      StrAlloc a = arena.alloc("ab");
      s.insert_text_at_entity(0, a.slice, IdFull{7, 0, 0});
      s.apply_style_range(0, 2, std::make_shared<const StyleOp>(StyleOp{2, 7, 2, "m", map_in(keys),
                                                                        TextStyleInfo{TextStyleInfo::kExpandAfter}}));
      const ByteVector bytes = encode(s);
      if (build == 0) first = bytes;
      ASSERT_EQ(bytes, first) << "round " << round << ", build " << build;
      auto back = decode_richtext_state(bytes);
      ASSERT_TRUE(back.has_value()) << back.error().to_string();
      // The decoded map was filled in stored order, a further insertion order that must lead to
      // the same bytes.
      ASSERT_EQ(encode(*back), bytes) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace vorn
