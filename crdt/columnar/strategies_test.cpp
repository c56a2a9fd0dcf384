/*
 * Checks the column encoders and decoders against each other and against fixed bytes, then the
 * errors given for input they refuse. The helpers push a list through a fresh encoder and return
 * what `finish` gives, so a fixture fits on one line. Refused input is partly spelled as raw
 * bytes, partly built with `put_uleb`, and partly written by an encoder of another value type than
 * the decoder's. The last tests cover the table that frames columns and the step from column
 * errors to engine errors.
 */
#include "crdt/columnar/strategies.h"

#include <gtest/gtest.h>

#include <functional>

#include "crdt/common/error.h"

namespace vorn {
namespace {

using B = std::vector<std::uint8_t>;

// Callers name `T` because it picks the wire form: a `uint8_t` value is one raw byte, a wider one
// a varint. Plain literals would deduce `int`.
template <class T>
B rle(std::initializer_list<T> values) {
  RleEncoder<T> e;
  for (T v : values) e.push(v);
  return e.finish();
}
template <class T>
B delta_rle(std::initializer_list<T> values) {
  DeltaRleEncoder<T> e;
  for (T v : values) e.push(v);
  return e.finish();
}
B dod(std::initializer_list<std::int64_t> values) {
  DeltaOfDeltaEncoder e;
  // This `push` can fail, unlike the ones above, so its result is checked. `ASSERT_TRUE` would not
  // compile here, as it returns void from a function that returns bytes.
  for (auto v : values) EXPECT_TRUE(e.push(v));
  return e.finish();
}
B bools(std::initializer_list<bool> values) {
  BoolRleEncoder e;
  for (bool v : values) e.push(v);
  return e.finish();
}

TEST(ColumnStrategies, WriterByteFixtures) {
  // A run header is the zigzag of a signed count: 0x06 is 3, so 5 repeats three times; 0x01 is -1,
  // so one literal value follows, 7.
  EXPECT_EQ(rle<std::uint64_t>({5, 5, 5, 7}), (B{0x06, 0x05, 0x01, 0x07}));
  EXPECT_EQ(rle<std::uint64_t>({1, 2, 2}), (B{0x01, 0x01, 0x04, 0x02}));
  EXPECT_EQ(rle<std::uint8_t>({7, 7, 7, 1, 2, 3, 3}), (B{0x06, 0x07, 0x03, 0x01, 0x02, 0x04, 0x03}));
  EXPECT_EQ(rle<std::uint32_t>({1, 2, 3}), (B{0x05, 0x01, 0x02, 0x03}));
  EXPECT_EQ(rle<std::uint64_t>({}), B{});
  // Deltas start from 0, so 10, 11, 12, 12 becomes 10, 1, 1, 0: a literal 10 (zigzag 0x14), a run
  // of two 1s, then a literal 0.
  EXPECT_EQ(delta_rle<std::uint64_t>({10, 11, 12, 12}), (B{0x01, 0x14, 0x04, 0x02, 0x01, 0x00}));
  EXPECT_EQ(delta_rle<std::int64_t>({10, 20, 30, 25}), (B{0x06, 0x14, 0x01, 0x09}));
  // Layout: head flag 1, first value as a zigzag varint (100 gives 200, bytes C8 01), bits used in
  // the last byte, then the bit stream. The first step is 1 and its change is 1, coded as bits 10
  // plus seven bits holding 1 + 63 = 64. The next change is 0, a single 0 bit. That makes 10 bits,
  // so the last byte uses 2.
  EXPECT_EQ(dod({100, 101, 102}), (B{0x01, 0xC8, 0x01, 0x02, 0xA0, 0x00}));
  EXPECT_EQ(dod({10, 12, 14, 17}), (B{0x01, 0x14, 0x03, 0xA0, 0xA8, 0x00}));
  EXPECT_EQ(dod({1, 2, 3, 4, 5}), (B{0x01, 0x02, 0x04, 0xA0, 0x00}));
  EXPECT_EQ(dod({100}), (B{0x01, 0xC8, 0x01, 0x00}));
  EXPECT_EQ(dod({}), (B{0x00, 0x00}));
  // A change of 1000 takes the prefix 1110 and twelve bits holding 1000 + 2047 = 3047, or 0xBE7.
  // The 16 bits fill the last byte, so used bits is 8, not 0.
  EXPECT_EQ(dod({0, 1000}), (B{0x01, 0x00, 0x08, 0xEB, 0xE7}));
  // Bool runs alternate and the first counts false, so a column that starts with true opens with a
  // run of 0.
  EXPECT_EQ(bools({true, true, false}), (B{0x00, 0x02, 0x01}));
  EXPECT_EQ(bools({false, false, false, true}), (B{0x03, 0x01}));
}

TEST(ColumnStrategies, DeltaOfDeltaLargeStepUsesTheSixtyFourBitCode) {
  // The change of 2^40 is written as a 5-bit prefix and 64 value bits. The head is two bytes, flag
  // 1 and value 0, which puts the used-bits byte at index 2.
  const B bytes = dod({0, std::int64_t{1} << 40});
  EXPECT_EQ(bytes[2], 5);                    // 69 bits: the last byte holds 5
  EXPECT_EQ(bytes.size(), 3u + 9u);          // head, used bits, 9 bytes of stream
  auto back = delta_of_delta_decode_n(bytes, 2);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (std::vector<std::int64_t>{0, std::int64_t{1} << 40}));
}

TEST(ColumnStrategies, RoundTrips) {
  const std::vector<std::int64_t> values = {0, 5, 5, 5, -3, 1'000'000'000'000, 7, 7, 8, -9'000'000'000'000'000'000};
  RleEncoder<std::int64_t> r;
  DeltaRleEncoder<std::int64_t> d;
  DeltaOfDeltaEncoder dd;
  for (auto v : values) {
    r.push(v);
    d.push(v);
    if (!dd.push(v)) break;
  }
  EXPECT_EQ(rle_decode_n<std::int64_t>(r.finish(), values.size()).value(), values);
  EXPECT_EQ(delta_rle_decode_n<std::int64_t>(d.finish(), values.size()).value(), values);

  // The deltas are 2^64 - 1 and then 2 - 2^64. Neither fits a signed 64-bit integer, yet both
  // values must come back exactly.
  DeltaRleEncoder<std::uint64_t> big;
  big.push(~std::uint64_t{0});
  big.push(1);
  EXPECT_EQ(delta_rle_decode_n<std::uint64_t>(big.finish(), 2).value(), (std::vector<std::uint64_t>{~std::uint64_t{0}, 1}));

  const std::vector<bool> flags = {true, false, false, true, true, true};
  BoolRleEncoder b;
  for (bool f : flags) b.push(f);
  EXPECT_EQ(bool_rle_decode_n(b.finish(), flags.size()).value(), flags);
}

TEST(ColumnStrategies, DeltaOfDeltaOverflowIsAnEncodeError) {
  DeltaOfDeltaEncoder e;
  ASSERT_TRUE(e.push(std::numeric_limits<std::int64_t>::min()));
  // The first value is stored as the head, so even the minimum is accepted. The step from it to
  // the maximum is 2^64 - 1, which overflows a signed 64-bit delta.
  auto r = e.push(std::numeric_limits<std::int64_t>::max());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "`delta overflow 64 bits` during rle encoding");
}

TEST(ColumnStrategies, ReaderRefusals) {
  struct Case {
    const char* what;
    std::function<ColumnarError()> run;
    std::string text;
  };
  // A decode that succeeds gives a default error of kind `Unknown`, so a case that is wrongly
  // accepted fails the kind check below.
  auto err_of = [](auto r) { return r ? ColumnarError{} : r.error(); };
  const Case cases[] = {
      {"rle header 0", [&] { return err_of(rle_decode_n<std::uint64_t>(B{0x00, 0x05}, 1)); }, "Invalid count"},
      {"rle count 1,000,000,001",
       [&] {
         B b;
         put_uleb(b, zigzag64(1'000'000'001));
         b.push_back(1);
         return err_of(rle_decode_n<std::uint64_t>(b, 1));
       },
       "decode Rle count is too large : 1000000001"},
      {"rle literal count 1,000,000,001",
       [&] {
         B b;
         // A negative count announces literals. None follow, so the expected text also shows that
         // the count is refused before a value is read.
         put_uleb(b, zigzag64(-1'000'000'001));
         return err_of(rle_decode_n<std::uint64_t>(b, 1));
       },
       "decode Rle count is too large : 1000000001"},
      {"rle column too short", [&] { return err_of(rle_decode_n<std::uint64_t>(B{0x04, 0x01}, 3)); },
       "The elements of decoder is less than n(3)"},
      {"u32 delta column reaching 2^32",
       [&] {
         // The first value is the largest a `uint32_t` holds and must pass; the delta of 1 after
         // it crosses the limit.
         DeltaRleEncoder<std::uint64_t> e;
         e.push(4294967295u);
         e.push(4294967296u);
         return err_of(delta_rle_decode_n<std::uint32_t>(e.finish(), 2));
       },
       "4294967296 cannot be safely converted from i128"},
      {"u64 delta column at -1",
       [&] {
         DeltaRleEncoder<std::int64_t> e;
         e.push(-1);
         return err_of(delta_rle_decode_n<std::uint64_t>(e.finish(), 1));
       },
       "-1 cannot be safely converted from i128"},
      {"delta-of-delta without its used-bits byte",
       [&] { return err_of(delta_of_delta_decode_n(B{0x01, 0xC8, 0x01}, 1)); }, "Invalid DeltaOfDelta input"},
      {"delta-of-delta used-bits above 8",
       [&] { return err_of(delta_of_delta_decode_n(B{0x00, 0x09, 0xFF}, 1)); }, "Invalid DeltaOfDelta input"},
      {"delta-of-delta too short", [&] { return err_of(delta_of_delta_decode_n(B{0x01, 0x02, 0x00}, 2)); },
       "The elements of decoder is less than n (2)"},
      {"delta-of-delta u32 out of range",
       [&] { return err_of(delta_of_delta_decode_n_u32(dod({-5}), 1)); }, "-5 cannot be safely converted from i128"},
      {"bool run too long",
       [&] {
         B b;
         // The explicit type matters: a plain `int` literal would be ambiguous between the two
         // `put_uleb` overloads.
         put_uleb(b, std::uint64_t{1'000'000'001});
         return err_of(bool_rle_decode_n(b, 1));
       },
       "decode Rle count is too large : 1000000001"},
      {"bool column too short", [&] { return err_of(bool_rle_decode_n(B{0x01}, 2)); },
       "The elements of decoder is less than n(2)"},
  };
  for (const auto& c : cases) {
    const ColumnarError e = c.run();
    EXPECT_EQ(e.kind, ColumnarError::Kind::RleDecodeError) << c.what;
    // Texts must match to the character, including the space in "n (2)" that only the
    // delta-of-delta message has.
    EXPECT_EQ(e.text, c.text) << c.what;
  }
}

TEST(ColumnStrategies, ACountOfExactlyOneBillionIsAccepted) {
  B b;
  // The largest count allowed; the refusal cases above use one more.
  put_uleb(b, zigzag64(1'000'000'000));
  b.push_back(9);
  RleDecoder<std::uint64_t> d(b);
  auto v = d.next();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->value(), 9u);
  // Asking for few values produces few, whatever the run claims.
  EXPECT_EQ(rle_decode_n<std::uint64_t>(b, 3).value(), (std::vector<std::uint64_t>{9, 9, 9}));
}

TEST(ColumnStrategies, WireErrorsOfValuesAndHeads) {
  // A run header with no value behind it.
  auto r = rle_decode_n<std::uint64_t>(B{0x04}, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ColumnarError::Kind::SerializeError);
  // A 64-bit varint whose 10th byte is 2.
  B bad(9, 0xFF);
  // Nine bytes carry 63 bits, so the tenth has room for one bit only and 2 would need a 65th.
  // Without this byte the read would end in `UnexpectedEnd` instead.
  bad.push_back(0x02);
  auto v = rle_decode_n<std::uint64_t>(bad, 1);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().wire, WireError::BadVarint);
  // Empty delta-of-delta column, and a bad head flag.
  EXPECT_EQ(delta_of_delta_decode_n(B{}, 1).error().wire, WireError::UnexpectedEnd);
  // The head flag may be 0 for no value or 1 for a value; 2 is neither.
  EXPECT_EQ(delta_of_delta_decode_n(B{0x02, 0x00}, 1).error().wire, WireError::BadOption);
}

TEST(ColumnStrategies, ColumnTables) {
  const B table = write_column_table({{0x01, 0x0A}, {0x00, 0x02}}, true);
  // Field count 1, column count 2, then each column as its length, 2, and its bytes.
  EXPECT_EQ(table, (B{0x01, 0x02, 0x02, 0x01, 0x0A, 0x02, 0x00, 0x02}));
  auto cols = read_column_table(table, 2, true);
  ASSERT_TRUE(cols);
  EXPECT_EQ((*cols)[1].size(), 2u);
  EXPECT_EQ(read_column_table(table, 3, true).error().wire, WireError::MissingField);
  // The zero field count decides this: the rest would read as one empty column.
  EXPECT_EQ(read_column_table(B{0x00, 0x01, 0x00}, 1, true).error().wire, WireError::MissingField);
  // One column is announced with 9 bytes but none remain, so the input is cut short rather than a
  // column missing.
  EXPECT_EQ(read_column_table(B{0x01, 0x09}, 1, false).error().wire, WireError::UnexpectedEnd);
}

TEST(ColumnStrategies, ColumnErrorsBecomeEngineErrors) {
  const auto decode = to_vorn_error(ColumnarError::rle_decode("Invalid count"));
  EXPECT_EQ(decode.to_string(), "Decode error: (Failed to decode Columnar: `Invalid count` during rle decoding)");
  const auto wire = to_vorn_error(ColumnarError::serialize(WireError::UnexpectedEnd));
  // A wire failure becomes `Unknown`, not a decode error, even when it arose while reading.
  EXPECT_TRUE(wire.is<err::Unknown>());
}

}  // namespace
}  // namespace vorn
