// Damaged bytes of every stored form — sorted tables, their blocks, columns and frontiers —
// must give an error value or a correct read, never a crash or a read outside the input (the
// test suite runs under the address and undefined-behaviour sanitizers).
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "crdt/columnar/strategies.h"
#include "crdt/kv_store/kv_store.h"
#include "crdt/version/frontiers.h"

namespace vorn {
namespace {

using B = std::vector<std::uint8_t>;

// Damages the caller's copy in one of four ways and returns it. The result can equal the input:
// two flips may cancel out, and a piece is only taken from inputs longer than 2 bytes, so callers
// compare before they assume damage.
B mutate(B bytes, std::mt19937& rng) {
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_int_distribution<int> byte(0, 255);
  switch (kind(rng)) {
    case 0:  // flip a few bytes
      for (int i = 0, n = 1 + static_cast<int>(rng() % 3); i < n && !bytes.empty(); ++i) {
        // The mask lies in 1 to 255, never 0, so each flip changes its byte; only further flips of
        // the same byte can restore it.
        bytes[rng() % bytes.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
      }
      break;
    case 1:  // cut
      // The new length is 0 to size - 1, so at least one byte goes; the empty case is kept apart
      // because a modulo by zero is undefined.
      bytes.resize(bytes.empty() ? 0 : rng() % bytes.size());
      break;
    case 2:  // extend
      for (int i = 0, n = 1 + static_cast<int>(rng() % 16); i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(byte(rng)));
      break;
    default:  // cut a piece out of the middle
      if (bytes.size() > 2) {
        // The cut starts at 0 to size - 2 and takes 1 to 8 bytes, clamped to the end: with 10
        // bytes, a start of 8 and a draw of 5, the end is min(10, 14) = 10 and two bytes go.
        const std::size_t at = rng() % (bytes.size() - 1);
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + 1 + rng() % 8)));
      }
  }
  return bytes;
}

// Draws 1 to 80 entries from 500 possible keys. A repeated key replaces its value, so the map may
// be smaller than the draw count. The map yields keys in string order, where "key10" comes before
// "key9", and the block builder below is fed in that order.
std::map<std::string, std::string> random_entries(std::mt19937& rng) {
  std::map<std::string, std::string> out;
  const int n = 1 + static_cast<int>(rng() % 80);
  for (int i = 0; i < n; ++i) {
    std::string key = "key" + std::to_string(rng() % 500);
    std::string value(rng() % 3 == 0 ? rng() % 600 : rng() % 40, static_cast<char>('a' + rng() % 4));
    out[key] = value;
  }
  return out;
}

TEST(Robustness, DamagedTablesGiveAnErrorOrACorrectRead) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 300; ++round) {
    const auto entries = random_entries(rng);
    // Block sizes of 64 to 575 bytes meet values of up to 599, so tables vary from many small
    // blocks to values longer than a block.
    MemKvStore source(64 + rng() % 512, rng() % 2 ? CompressionType::LZ4 : CompressionType::None, false);
    for (const auto& [k, v] : entries) source.set(as_bytes(k), Bytes::from(v));
    const B valid = source.export_all().value().to_vector();
    for (int m = 0; m < 10; ++m) {
      const B damaged = mutate(valid, rng);
      // Both imports get the same damage, so bytes that the checked one refuses can still reach
      // the reads through the other.
      for (bool checked : {true, false}) {
        MemKvStore store;
        auto imported = checked ? store.import_all(Bytes::copy(damaged)) : store.import_all_unchecked(Bytes::copy(damaged));
        if (!imported) continue;
        std::map<std::string, std::string> read;
        auto it = store.scan(Bound::unbounded(), Bound::unbounded());
        bool from_back = false;
        for (;;) {
          // The first call takes from the back, then the ends alternate. If the chosen end yields
          // nothing, the front is asked once more, so the walk stops only when the front has
          // nothing to give.
          auto p = (from_back = !from_back) ? it->next_back() : it->next();
          if (!p) p = it->next();
          if (!p) break;
          read[std::string(p->first.view())] = std::string(p->second.view());
        }
        // Results are dropped: damaged blocks may fail here, and the test asks only that the calls
        // return.
        for (const auto& [k, v] : entries) (void)store.get(as_bytes(k));
        (void)store.export_all();
        // Reached when the mutation left the bytes unchanged, in which case every entry must come
        // back.
        if (checked && !it->error() && damaged == valid) {
          EXPECT_EQ(read, entries);
        }
        if (checked && !it->error() && damaged != valid) {
          // Accepted with checksums on: the entries read are the table's own.
          for (const auto& [k, v] : read) EXPECT_TRUE(entries.contains(k)) << k;
        }
      }
    }
  }
}

// Damages a single stored block and decodes it directly, with no table index in between.
TEST(Robustness, DamagedBlocksGiveAnErrorOrReadableEntries) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    const auto entries = random_entries(rng);
    BlockBuilder builder(4096);
    for (const auto& [k, v] : entries) {
      // A refused entry means the block is full; the remaining entries are left out.
      if (!builder.add(as_bytes(k), as_bytes(v))) break;
    }
    auto block = builder.build();
    const Bytes first = block->first_key();
    for (CompressionType type : {CompressionType::None, CompressionType::LZ4}) {
      B stored;
      // The compression used can differ from the one asked for, and decoding needs the one used.
      const CompressionType used = block->encode(stored, type);
      for (int m = 0; m < 10; ++m) {
        const B damaged = mutate(stored, rng);
        // Size class, first key and compression are passed undamaged; only the stored bytes
        // differ.
        auto decoded = Block::decode(Bytes::copy(damaged), block->is_large(), first, used);
        if (!decoded) continue;
        for (std::size_t i = 0; i < (*decoded)->entry_count(); ++i) {
          (void)(*decoded)->key_at(i);
          (void)(*decoded)->value_at(i);
        }
        (void)(*decoded)->lower_bound(as_bytes("key250"));
        (void)(*decoded)->last_key();
      }
    }
  }
}

TEST(Robustness, DamagedColumnsAndFrontiersGiveAnErrorOrValues) {
  std::mt19937 rng(99);
  for (int round = 0; round < 500; ++round) {
    std::vector<std::int64_t> values(1 + rng() % 40);
    // About a third of the values are shifted down by 10^12, so neighbouring values can differ by
    // far more than 32 bits hold: 5 followed by 5 - 10^12 is a step of -10^12.
    for (auto& v : values) v = static_cast<std::int64_t>(rng() % 1000) - (rng() % 3 == 0 ? 1'000'000'000'000 : 0);
    RleEncoder<std::int64_t> r;
    DeltaRleEncoder<std::int64_t> d;
    DeltaOfDeltaEncoder dd;
    BoolRleEncoder b;
    std::vector<ID> ids;
    for (auto v : values) {
      r.push(v);
      d.push(v);
      (void)dd.push(v);
      b.push(v % 2 == 0);
      ids.push_back({static_cast<PeerID>(rng() % 5), static_cast<Counter>(v)});
    }
    // The decoders below pick columns by position: 0 run-length, 1 delta, 2 delta of delta, 3
    // booleans.
    const B columns[] = {r.finish(), d.finish(), dd.finish(), b.finish()};
    const B frontiers = Frontiers::from_ids(ids).encode();
    for (int m = 0; m < 10; ++m) {
      // Asks for up to two values more than were encoded, so running out of input is tried as
      // well.
      const std::size_t n = values.size() + rng() % 3;
      (void)rle_decode_n<std::int64_t>(mutate(columns[0], rng), n);
      (void)delta_rle_decode_n<std::uint32_t>(mutate(columns[1], rng), n);
      (void)delta_of_delta_decode_n(mutate(columns[2], rng), n);
      (void)delta_of_delta_decode_n_u32(mutate(columns[2], rng), n);
      (void)bool_rle_decode_n(mutate(columns[3], rng), n);
      (void)read_column_table(mutate(write_column_table({columns[0], columns[3]}, true), rng), 2, true);
      // Frontiers that still decode after damage must also be fit to encode again.
      auto f = Frontiers::decode(mutate(frontiers, rng));
      if (f) (void)f->encode();
    }
    // The undamaged columns must still round-trip; decoders that refused everything would
    // otherwise pass.
    EXPECT_EQ(rle_decode_n<std::int64_t>(columns[0], values.size()).value(), values);
    EXPECT_EQ(delta_of_delta_decode_n(columns[2], values.size()).value(), values);
  }
}

}  // namespace
}  // namespace vorn
