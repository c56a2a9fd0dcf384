// The whole-column decoders give what the value-by-value decoders give: the same values, or the
// same error text, on honest columns and on damaged ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "crdt/columnar/strategies.h"

namespace vorn {
namespace {

using B = std::vector<std::uint8_t>;

template <class T>
std::string show(const ColResult<std::vector<T>>& r) {
  if (!r) return "error: " + r.error().to_string();
  std::string s = "ok:";
  for (const auto& v : *r) s += " " + to_decimal(static_cast<i128>(v));
  return s;
}

template <class T>
ColResult<std::vector<T>> stepwise_rle(const B& b, std::size_t n) {
  RleDecoder<T> d(b);
  return decode_n(d, n, b.size());
}
template <class T>
ColResult<std::vector<T>> stepwise_delta(const B& b, std::size_t n) {
  DeltaRleDecoder<T> d(b);
  return decode_n(d, n, b.size());
}
ColResult<std::vector<bool>> stepwise_bool(const B& b, std::size_t n) {
  BoolRleDecoder d(b);
  return decode_n(d, n, b.size());
}
template <class T>
ColResult<std::vector<T>> stepwise_dod(const B& b, std::size_t n) {
  auto d = DeltaOfDeltaDecoder::open(b);
  if (!d) return std::unexpected(d.error());
  std::vector<T> out;
  for (std::size_t i = 0; i < n; ++i) {
    auto v = d->next();
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::unexpected(ColumnarError::rle_decode("The elements of decoder is less than n (" + std::to_string(n) + ")"));
    auto x = narrow_i128<T>(static_cast<i128>(**v));
    if (!x) return std::unexpected(x.error());
    out.push_back(*x);
  }
  return out;
}

B bulk_decode_mutate(B b, std::mt19937_64& rng) {
  const int kind = static_cast<int>(rng() % 4);
  if (b.empty() || kind == 0) {
    b.push_back(static_cast<std::uint8_t>(rng()));
  } else if (kind == 1) {
    b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
  } else if (kind == 2) {
    b.resize(rng() % b.size());
  } else {
    b[rng() % b.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
  }
  return b;
}

std::vector<std::int64_t> bulk_decode_values(std::mt19937_64& rng, std::size_t count) {
  std::vector<std::int64_t> v;
  std::int64_t t = static_cast<std::int64_t>(rng() % 3 == 0 ? rng() : rng() % 1000);
  for (std::size_t i = 0; i < count; ++i) {
    switch (rng() % 6) {
      case 0: t += static_cast<std::int64_t>(rng() % 50); break;
      case 1: t = static_cast<std::int64_t>(rng()); break;
      case 2: t -= static_cast<std::int64_t>(rng() % 3000); break;
      default: t += 1; break;
    }
    v.push_back(t);
  }
  return v;
}

TEST(WholeColumnDecoders, AgreeWithStepwiseDecoders) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 3000; ++round) {
    const auto v = bulk_decode_values(rng, rng() % 40);
    RleEncoder<std::int64_t> r;
    RleEncoder<std::uint32_t> r32;
    DeltaRleEncoder<std::int64_t> d;
    DeltaOfDeltaEncoder dd;
    BoolRleEncoder b;
    bool dod_ok = true;
    for (auto x : v) {
      r.push(x);
      r32.push(static_cast<std::uint32_t>(x));
      d.push(x);
      dod_ok = dod_ok && dd.push(x).has_value();
      b.push(x & 1);
    }
    B cols[5] = {r.finish(), r32.finish(), d.finish(), dod_ok ? dd.finish() : B{1, 2, 3}, b.finish()};
    for (int m = 0; m < 6; ++m) {
      B c[5];
      for (int i = 0; i < 5; ++i) c[i] = m == 0 ? cols[i] : bulk_decode_mutate(cols[i], rng);
      for (std::size_t n : {v.size(), v.size() + 1, v.size() / 2, static_cast<std::size_t>(rng() % 60)}) {
        EXPECT_EQ(show(rle_decode_n<std::int64_t>(c[0], n)), show(stepwise_rle<std::int64_t>(c[0], n)));
        EXPECT_EQ(show(rle_decode_n<std::uint32_t>(c[1], n)), show(stepwise_rle<std::uint32_t>(c[1], n)));
        EXPECT_EQ(show(rle_decode_n<std::uint8_t>(c[1], n)), show(stepwise_rle<std::uint8_t>(c[1], n)));
        EXPECT_EQ(show(rle_decode_n<bool>(c[4], n)), show(stepwise_rle<bool>(c[4], n)));
        EXPECT_EQ(show(rle_decode_n<i128>(c[2], n)), show(stepwise_rle<i128>(c[2], n)));
        EXPECT_EQ(show(delta_rle_decode_n<std::int64_t>(c[2], n)), show(stepwise_delta<std::int64_t>(c[2], n)));
        EXPECT_EQ(show(delta_rle_decode_n<std::uint64_t>(c[2], n)), show(stepwise_delta<std::uint64_t>(c[2], n)));
        EXPECT_EQ(show(delta_rle_decode_n<std::uint32_t>(c[2], n)), show(stepwise_delta<std::uint32_t>(c[2], n)));
        EXPECT_EQ(show(delta_rle_decode_n<std::int32_t>(c[2], n)), show(stepwise_delta<std::int32_t>(c[2], n)));
        EXPECT_EQ(show(delta_of_delta_decode_n(c[3], n)), show(stepwise_dod<std::int64_t>(c[3], n)));
        EXPECT_EQ(show(delta_of_delta_decode_n_u32(c[3], n)), show(stepwise_dod<std::uint32_t>(c[3], n)));
        EXPECT_EQ(show(bool_rle_decode_n(c[4], n)), show(stepwise_bool(c[4], n)));
      }
    }
  }
}

// The delta cursor reads what the plain 128-bit reading gives: the RLE column of differences
// summed with saturation, each sum refused when it leaves T and the reading going on from it.
// The differences sit at the edges that decide between the 64-bit and the 128-bit sums: around
// T's bounds, around 64 bits, and at the 128-bit extremes; reads go on past errors and the end.
template <class T>
std::vector<std::string> delta_reads_reference(const B& column, std::size_t reads) {
  RleDecoder<i128> steps(column);
  std::vector<std::string> out;
  i128 sum = 0;
  for (std::size_t i = 0; i < reads; ++i) {
    auto step = steps.next();
    if (!step) {
      out.push_back("error: " + step.error().to_string());
      continue;
    }
    if (!*step) {
      out.push_back("end");
      continue;
    }
    sum = saturating_add(sum, **step);
    auto v = narrow_i128<T>(sum);
    out.push_back(v ? "ok: " + to_decimal(static_cast<i128>(*v)) : "error: " + v.error().to_string());
  }
  // Readers that chain columns go on from the bytes left.
  out.push_back("rest " + std::to_string(steps.rest().size()));
  return out;
}

template <class T>
std::vector<std::string> delta_reads(const B& column, std::size_t reads) {
  DeltaRleCursor<T> cursor(column);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < reads; ++i) {
    T v{};
    ColumnarError error;
    switch (cursor.next(v, error)) {
      case ColStep::Value: out.push_back("ok: " + to_decimal(static_cast<i128>(v))); break;
      case ColStep::End: out.push_back("end"); break;
      case ColStep::Error: out.push_back("error: " + error.to_string()); break;
    }
  }
  out.push_back("rest " + std::to_string(cursor.rest().size()));
  return out;
}

TEST(DeltaCursor, ReadsAsThePlainWideSum) {
  constexpr i128 i64_max = std::numeric_limits<std::int64_t>::max();
  constexpr i128 i64_min = std::numeric_limits<std::int64_t>::min();
  constexpr i128 u64_max = std::numeric_limits<std::uint64_t>::max();
  constexpr i128 i128_max = std::numeric_limits<i128>::max();
  constexpr i128 i128_min = std::numeric_limits<i128>::min();
  const std::vector<i128> edges = {0, 1, -1, 2, -2, 127, -128, 1000, -1000,
                                   INT32_MAX, INT32_MIN, static_cast<i128>(INT32_MAX) + 1, static_cast<i128>(INT32_MIN) - 1,
                                   UINT32_MAX, static_cast<i128>(UINT32_MAX) + 1, -static_cast<i128>(UINT32_MAX),
                                   i64_max, i64_min, i64_max + 1, i64_min - 1, u64_max, u64_max + 1, -u64_max,
                                   i128_max, i128_min, i128_max - 5, i128_min + 5};
  std::mt19937_64 rng(29);
  for (int round = 0; round < 4000; ++round) {
    RleEncoder<i128> enc;
    const std::size_t n = rng() % 24;
    for (std::size_t i = 0; i < n; ++i) {
      i128 step = edges[rng() % edges.size()];
      if (rng() % 3 == 0) step = saturating_add(step, static_cast<i128>(rng() % 7) - 3);
      // Runs of one difference, as typed text's rows hold them.
      for (std::size_t k = rng() % 4 == 0 ? rng() % 5 : 0; k > 0; --k) enc.push(step);
      enc.push(step);
    }
    B column = enc.finish();
    if (round % 4 == 3) column = bulk_decode_mutate(column, rng);
    const std::size_t reads = n * 3 + 2;
    EXPECT_EQ(delta_reads<std::uint32_t>(column, reads), delta_reads_reference<std::uint32_t>(column, reads)) << round;
    EXPECT_EQ(delta_reads<std::int32_t>(column, reads), delta_reads_reference<std::int32_t>(column, reads)) << round;
    EXPECT_EQ(delta_reads<std::uint64_t>(column, reads), delta_reads_reference<std::uint64_t>(column, reads)) << round;
    EXPECT_EQ(delta_reads<std::int64_t>(column, reads), delta_reads_reference<std::int64_t>(column, reads)) << round;
  }
  // Differences written longer than they need (a small value in ten or more bytes), at the
  // nine-byte edge where the 64-bit read hands over to the 128-bit one, cut short, and past the
  // 128-bit limit; in runs and in literals. A run whose difference cannot be read leaves the
  // previous run's difference in place for the reads that go on.
  auto overlong = [](std::uint8_t low, std::size_t len) {
    B v(len, 0x80);
    v.front() = static_cast<std::uint8_t>(low | 0x80);
    v.back() = 0;
    return v;
  };
  auto join = [](std::initializer_list<B> parts) {
    B out;
    for (const B& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const B max63 = join({B(8, 0xFF), {0x7F}});  // nine bytes: 63 bits set
  const std::vector<B> edge_columns = {
      join({{6}, overlong(2, 10)}),                      // a run of 3 of +1, in ten bytes
      join({{6}, overlong(5, 19)}),                      // a run of -3, in nineteen bytes
      join({{3}, overlong(4, 12), max63}),               // a literal of 2
      join({{3}, max63, max63, {2}, max63}),             // sums leaving T, then a run
      join({{6}, B(9, 0x80)}),                           // a run's difference cut after nine bytes
      join({{4}, {8}, {6}, B(10, 0x80)}),                // a readable run, then a cut one
      join({{4}, {8}, {6}, B(18, 0xFF), {3}}),           // the longest difference
      join({{4}, {8}, {6}, B(18, 0xFF), {4}}),           // one bit past it
      join({{5}, {2}, B(19, 0x80)}),                     // a literal's second difference never ends
  };
  for (const B& column : edge_columns) {
    EXPECT_EQ(delta_reads<std::uint32_t>(column, 8), delta_reads_reference<std::uint32_t>(column, 8));
    EXPECT_EQ(delta_reads<std::int32_t>(column, 8), delta_reads_reference<std::int32_t>(column, 8));
    EXPECT_EQ(delta_reads<std::uint64_t>(column, 8), delta_reads_reference<std::uint64_t>(column, 8));
    EXPECT_EQ(delta_reads<std::int64_t>(column, 8), delta_reads_reference<std::int64_t>(column, 8));
  }
}

// A column value is read as the cursor reads it: the same value and the same bytes taken, or the
// same error with nothing taken, for every width, at the varint length limits (the last byte's
// allowed bits, one byte too many, a cut varint) and for random bytes.
template <class T>
ColResult<T> cursor_read(WireReader& r) {
  if constexpr (std::is_same_v<T, std::uint32_t>) return r.u32();
  else if constexpr (std::is_same_v<T, std::int32_t>) return r.i32();
  else if constexpr (std::is_same_v<T, std::uint64_t>) return r.u64();
  else if constexpr (std::is_same_v<T, std::int64_t>) return r.i64();
  else return r.i128_zz();
}

template <class T>
void expect_read_as_cursor(const B& bytes) {
  WireReader a(bytes), b(bytes);
  const auto x = ColumnValue<T>::read(a);
  const auto y = cursor_read<T>(b);
  std::string bytes_text;
  for (auto c : bytes) bytes_text += std::to_string(c) + " ";
  ASSERT_EQ(x.has_value(), y.has_value()) << bytes_text;
  if (x) {
    EXPECT_TRUE(*x == *y) << bytes_text;
  } else {
    EXPECT_EQ(x.error().to_string(), y.error().to_string()) << bytes_text;
  }
  EXPECT_EQ(a.remaining(), b.remaining()) << bytes_text;
}

TEST(ColumnValues, ReadAsTheCursorReads) {
  std::vector<B> cases = {{}, {0}, {0x7F}, {0x80}, {0xFF, 0x01}, {0x80, 0x80}};
  for (std::size_t len = 1; len <= 21; ++len) {
    for (std::uint8_t last : {0, 1, 2, 3, 4, 7, 8, 15, 16, 0x7F}) {
      B v(len - 1, 0xFF);  // every byte but the last says another follows
      v.push_back(last);
      cases.push_back(v);
      v.push_back(0x2A);  // a byte after the varint stays unread
      cases.push_back(v);
      cases.push_back(B(len, 0x80));  // cut: the varint never ends
    }
  }
  std::mt19937_64 rng(12);
  for (int i = 0; i < 3000; ++i) {
    B v(rng() % 22);
    for (auto& c : v) c = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : (rng() | 0x80));
    cases.push_back(v);
  }
  for (const B& c : cases) {
    expect_read_as_cursor<std::uint32_t>(c);
    expect_read_as_cursor<std::int32_t>(c);
    expect_read_as_cursor<std::uint64_t>(c);
    expect_read_as_cursor<std::int64_t>(c);
    expect_read_as_cursor<i128>(c);
  }
}

// A group header is read as the wire's u64 read and its zigzag say: a run of h or a literal of
// -h values, 0 and counts past the limit refused with their texts, a missing or cut header the
// column's end with nothing taken. Every first byte, each alone, before more bytes and as the
// start of longer headers, and random headers up to the varint limit.
TEST(RleGroupHeader, ReadsAsTheZigzagVarintSays) {
  struct Read {
    bool ok = false;
    std::uint64_t count = 0;
    bool literal = false;
    bool end_of_column = false;
    std::string error;
    std::size_t taken = 0;
    bool operator==(const Read&) const = default;
  };
  auto model = [](const B& bytes) {
    Read r;
    WireReader w(bytes);
    const auto h = w.u64();
    if (!h) {
      r.end_of_column = h.error().wire == WireError::UnexpectedEnd;
      if (!r.end_of_column) r.error = h.error().to_string();
      return r;
    }
    const std::int64_t header = unzigzag64(*h);
    const std::uint64_t count = header < 0 ? 0 - static_cast<std::uint64_t>(header) : static_cast<std::uint64_t>(header);
    if (header == 0) {
      r.error = ColumnarError::rle_decode("Invalid count").to_string();
    } else if (count > 1'000'000'000) {
      r.error = ColumnarError::rle_decode("decode Rle count is too large : " + std::to_string(count)).to_string();
    } else {
      r.ok = true;
      r.count = count;
      r.literal = header < 0;
      r.taken = bytes.size() - w.remaining();
    }
    return r;
  };
  auto read = [](const B& bytes) {
    Read r;
    const std::uint8_t* p = bytes.data();
    ColumnarError error;
    r.ok = column_raw::rle_header(p, bytes.data() + bytes.size(), r.count, r.literal, r.end_of_column, error);
    if (r.ok) r.taken = static_cast<std::size_t>(p - bytes.data());
    else if (!r.end_of_column) r.error = error.to_string();
    if (!r.ok) {
      r.count = 0;
      r.literal = false;
    }
    return r;
  };
  std::vector<B> cases = {{}};
  for (int b = 0; b < 256; ++b) {
    const auto first = static_cast<std::uint8_t>(b);
    cases.push_back({first});
    cases.push_back({first, 0x05});
    cases.push_back({first, 0x81, 0x01});
    cases.push_back({first, 0xFF, 0xFF, 0xFF, 0x07});  // near and past the count limit
  }
  std::mt19937_64 rng(71);
  for (int i = 0; i < 3000; ++i) {
    B v(1 + rng() % 11);
    for (auto& c : v) c = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() % 0x80 : (rng() | 0x80));
    cases.push_back(v);
  }
  for (const B& c : cases) {
    std::string bytes_text;
    for (auto x : c) bytes_text += std::to_string(x) + " ";
    const Read got = read(c), want = model(c);
    EXPECT_TRUE(got == want) << bytes_text << "| ok " << got.ok << "/" << want.ok << " count " << got.count << "/"
                             << want.count << " literal " << got.literal << "/" << want.literal << " taken " << got.taken
                             << "/" << want.taken << " error " << got.error << "/" << want.error;
  }
}

}  // namespace
}  // namespace vorn
