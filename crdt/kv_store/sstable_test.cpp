#include "crdt/kv_store/sstable.h"

#include <gtest/gtest.h>
#include <lz4frame.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "crdt/kv_store/kv_store.h"

namespace vorn {
namespace {

using B = std::vector<std::uint8_t>;

B hex(std::string_view text) {
  B out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

std::string sstable_s(const Bytes& b) { return std::string(b.view()); }

const char* kEmptyTable = "56 4F 52 4E 00 00 00 00 00 FB CF 9D AB 05 00 00 00";
const char* kTableA1 =
    "56 4F 52 4E 00 31 00 00 01 00 60 28 5E 96 01 00 00 00 05 00 00 00 01 00 61 00 01 00 61 AA F3 6F B4 0E 00 00 00";

std::shared_ptr<SsTable> build(const std::vector<std::pair<std::string, std::string>>& entries, std::size_t block_size,
                               CompressionType type = CompressionType::None, bool encode_none = false) {
  SsTableBuilder b(block_size, type, encode_none);
  for (const auto& [k, v] : entries) b.add(as_bytes(k), as_bytes(v));
  return b.build();
}

std::string import_error(const B& bytes, bool checksums = true) {
  auto t = SsTable::import(Bytes::copy(bytes), false, checksums);
  return t ? "imported" : t.error().to_string();
}

TEST(SsTable, EmptyTableBytes) {
  SsTableBuilder b(4096, CompressionType::LZ4, false);
  b.add(as_bytes("gone"), {});  // an empty value is left out
  b.add({}, as_bytes("v"));     // an empty key is never written
  EXPECT_EQ(b.build()->data().to_vector(), hex(kEmptyTable));
  auto t = SsTable::import(Bytes::copy(hex(kEmptyTable)), true, true);
  ASSERT_TRUE(t);
  EXPECT_FALSE((*t)->get(as_bytes("a")).value());
  EXPECT_FALSE((*t)->contains_key(as_bytes("a")).value());
}

TEST(SsTable, AStoreHoldingOneEntryExportsThePlainBlock) {
  MemKvStore store;  // LZ4 asked for; the frame would be longer than the 5 plain bytes
  store.set(as_bytes("a"), Bytes::from("1"));
  auto bytes = store.export_all();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->to_vector(), hex(kTableA1));
  EXPECT_EQ(bytes->size(), 37u);
}

TEST(SsTable, ImportRefusals) {
  B eight = {'V', 'O', 'R', 'N', 1, 2, 3, 4};
  B lower = hex(kEmptyTable);
  std::copy_n("vorn", 4, lower.begin());
  B version = hex(kEmptyTable);
  version[4] = 1;
  B meta_at_end = hex(kEmptyTable);
  meta_at_end[13] = 13;  // meta offset = len − 4
  B many = hex(kEmptyTable);
  many[5] = 0x81;  // 10,000,001 blocks
  many[6] = 0x96;
  many[7] = 0x98;
  many[8] = 0x00;
  B large_type = hex(kTableA1);
  large_type[25] = 0x82;  // flags of the one block: large, compression 2
  B meta_flip = hex(kTableA1);
  meta_flip[24] ^= 0x01;  // inside the first key of the index
  const std::pair<B, std::string> cases[] = {
      {eight, "Decode error: (Invalid sstable bytes)"},
      {lower, "Decode error: (Invalid magic number)"},
      {version, "Decode error: (Invalid schema version 1, current support max version is 0)"},
      {meta_at_end, "Decode error: (Invalid bytes)"},
      {many, "Decode error: (Invalid bytes)"},
      {large_type, "Decode error: (Invalid compression type: 2)"},
      {meta_flip, "Decode error: Checksum mismatch. The data is corrupted."},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(import_error(bytes), text);

  auto magic = SsTable::import(Bytes::copy(lower), false, true);
  EXPECT_EQ(magic.error().debug_text(), "DecodeError(\"Invalid magic number\")");
  auto flip = SsTable::import(Bytes::copy(meta_flip), false, true);
  EXPECT_EQ(flip.error().debug_text(), "DecodeChecksumMismatchError");
}

TEST(SsTable, BlockChecksumIsCheckedOnlyWhenAsked) {
  B bytes = hex(kTableA1);
  bytes[5] = '2';  // the value inside the block
  EXPECT_EQ(import_error(bytes, false), "imported");
  EXPECT_EQ(import_error(bytes, true), "Decode error: Checksum mismatch. The data is corrupted.");
}

// Sums worked out over a table's bytes while they were copied stand for import's own pass over
// them, and only for those bytes: a stored checksum that does not hold is still refused.
TEST(SsTable, KnownPayloadSumsStandOnlyForTheBytesTheyWereWorkedOutOver) {
  const std::string big(9000, 'q');
  auto table = build({{"a", "1"}, {"b", big}, {"c", "3"}, {"d", std::string(300, 'd')}}, 4096, CompressionType::LZ4);
  const Bytes good = table->data();
  auto payloads = table_block_payloads(good.span());
  ASSERT_TRUE(payloads);
  ASSERT_EQ(payloads->size(), table->block_count());
  for (std::size_t i = 0; i < payloads->size(); ++i) {
    // Each payload ends where its stored checksum begins.
    const auto& p = (*payloads)[i];
    EXPECT_EQ(p.offset, table->meta()[i].offset);
    EXPECT_EQ(p.offset + p.size + 4, table->stored_block(i).size() + p.offset);
  }
  auto sums_over = [&](const Bytes& bytes) {
    TableBlockSums known{bytes.data(), bytes.size(), *payloads};
    for (auto& p : known.sums) p.sum = xxhash32(bytes.span().subspan(p.offset, p.size));
    return known;
  };
  B stored_flipped(good.data(), good.data() + good.size());
  stored_flipped[(*payloads)[1].offset + (*payloads)[1].size] ^= 1;  // block 1's stored checksum
  const Bytes flipped = Bytes::copy(stored_flipped);
  const Bytes other = Bytes::copy(good.span());  // equal bytes in another buffer

  auto wrong_sum = sums_over(good);
  wrong_sum.sums[1].sum ^= 1;
  auto moved = sums_over(good);
  moved.sums[1].offset += 1;  // names no payload: import sums block 1 itself
  auto short_one = sums_over(good);
  short_one.sums[2].size -= 1;
  auto some_missing = sums_over(good);
  some_missing.sums.erase(some_missing.sums.begin() + 1);
  auto elsewhere = sums_over(good);
  elsewhere.sums[0].sum ^= 1;

  const std::string mismatch = "Decode error: Checksum mismatch. The data is corrupted.";
  struct Case {
    const char* name;
    Bytes bytes;
    TableBlockSums known;
    std::string want;
  };
  const Case cases[] = {
      {"sums of these bytes", good, sums_over(good), "imported"},
      {"a stored checksum that does not hold", flipped, sums_over(flipped), mismatch},
      {"a known sum that differs is a mismatch", good, wrong_sum, mismatch},
      {"a sum at another offset is not taken", good, moved, "imported"},
      {"a sum of another length is not taken", good, short_one, "imported"},
      {"blocks without a sum are summed here", good, some_missing, "imported"},
      {"sums of another buffer are not taken", other, elsewhere, "imported"},
      {"no sums at all", good, TableBlockSums{}, "imported"},
  };
  for (const Case& c : cases) {
    auto t = SsTable::import(c.bytes, c.known);
    EXPECT_EQ(t ? "imported" : t.error().to_string(), c.want) << c.name;
    if (t) {
      EXPECT_EQ(sstable_s((*t)->get(as_bytes("b")).value().value()), big) << c.name;
    }
  }
  // Tables whose index does not read have no payloads to plan.
  EXPECT_FALSE(table_block_payloads(hex("56 4F 52 4E 00")));
  EXPECT_FALSE(table_block_payloads(Bytes::copy(stored_flipped).span().first(good.size() - 1)));
}

TEST(SsTable, BlockSpansMustBeSound) {
  // Rewrite the one block's offset to 4, then repair the index checksum so the span check is reached.
  B bytes = hex(kTableA1);
  bytes[18] = 4;
  const std::uint32_t sum = xxhash32({bytes.data() + 18, 13});
  for (int i = 0; i < 4; ++i) bytes[31 + i] = static_cast<std::uint8_t>(sum >> (8 * i));
  EXPECT_EQ(import_error(bytes), "Decode error: (Invalid bytes)");
}

TEST(SsTable, LookupsAcrossBlocks) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < 200; i += 2) entries.push_back({"key" + std::to_string(1000 + i), std::string(40, 'v')});
  auto table = build(entries, 256, CompressionType::LZ4);
  ASSERT_GT(table->block_count(), 5u);
  auto copy = SsTable::import(table->data(), true, true);
  ASSERT_TRUE(copy);
  for (const auto& [k, v] : entries) EXPECT_EQ(sstable_s((*copy)->get(as_bytes(k)).value().value()), v);
  EXPECT_FALSE((*copy)->get(as_bytes("key1001")).value());  // between two keys
  EXPECT_FALSE((*copy)->get(as_bytes("a")).value());        // below the first key
  EXPECT_FALSE((*copy)->get(as_bytes("z")).value());        // above the last key
}

TEST(SsTable, LargeValuesGetBlocksOfTheirOwn) {
  const std::string big(5000, 'x');
  auto table = build({{"a", "1"}, {"b", big}, {"c", "3"}}, 4096);
  ASSERT_EQ(table->block_count(), 3u);
  EXPECT_TRUE(table->meta()[1].is_large);
  EXPECT_FALSE(table->meta()[1].last_key);
  auto t = SsTable::import(table->data(), true, true);
  ASSERT_TRUE(t);
  EXPECT_EQ(sstable_s((*t)->get(as_bytes("b")).value().value()), big);
  auto ending_large = build({{"a", "1"}, {"b", big}}, 4096);
  EXPECT_EQ(sstable_s(ending_large->last_key()), "b");
}

// Records what a read shows it.
struct PiecesSeen final : LargeValueReader {
  std::string bytes;
  std::size_t pieces = 0, largest = 0;
  void read(ByteSpan piece) override {
    bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    ++pieces;
    largest = std::max(largest, piece.size());
  }
};

// Bytes that LZ4 packs by about half, as prose does.
std::string varied(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += "word" + std::to_string(rng() % 5000) + (rng() % 7 ? ' ' : '\n');
  s.resize(n);
  return s;
}

TEST(SsTable, AReaderIsShownALargeValueExactlyWhenTheReadDecodesItsBlock) {
  const std::string packed = varied(300'000, 3);      // an LZ4 frame of several frame blocks
  std::string runs;                                   // a frame far smaller than its bytes
  for (int i = 0; i < 400'000; ++i) runs.push_back(static_cast<char>('a' + (i / 3000) % 26));
  const std::string plain = varied(70'000, 4);
  struct Case {
    const char* name;
    CompressionType compression;
    std::string key;
    std::optional<std::string> shown;  // what the reader sees on the first read
  };
  const std::vector<Case> cases = {
      {"a compressed large value, in pieces", CompressionType::LZ4, "b", packed},
      {"a frame that grows the output", CompressionType::LZ4, "d", runs},
      {"an uncompressed large value, whole", CompressionType::None, "b", packed},
      {"a value in a normal block", CompressionType::LZ4, "a", std::nullopt},
      {"a missing key that falls in a large block", CompressionType::LZ4, "bb", std::nullopt},
      {"a missing key past the end", CompressionType::LZ4, "z", std::nullopt},
  };
  for (const Case& c : cases) {
    auto built = build({{"a", "1"}, {"b", packed}, {"c", plain}, {"d", runs}}, 4096, c.compression);
    // Blocks not decoded at import, which checking them would do.
    auto table = SsTable::import(built->data(), false, true);
    ASSERT_TRUE(table) << c.name;
    const auto plain_get = (*table)->clone()->get(as_bytes(c.key));
    ASSERT_TRUE(plain_get) << c.name;
    PiecesSeen first;
    const auto got = (*table)->get(as_bytes(c.key), first);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->has_value(), plain_get->has_value()) << c.name;
    if (*got) {
      EXPECT_TRUE(sstable_s(**got) == sstable_s(**plain_get)) << c.name;
    }
    if (!c.shown) {
      EXPECT_EQ(first.pieces, 0u) << c.name;
      continue;
    }
    EXPECT_TRUE(first.bytes == *c.shown) << c.name << ": " << first.bytes.size() << " bytes shown";
    if (c.compression == CompressionType::LZ4) {
      EXPECT_GT(first.pieces, 2u) << c.name;
      EXPECT_LE(first.largest, 64u * 1024) << c.name;
    } else {
      EXPECT_EQ(first.pieces, 1u) << c.name;
    }
    // Decoded now and kept in the table's cache: a second read shows nothing.
    PiecesSeen again;
    const auto second = (*table)->get(as_bytes(c.key), again);
    ASSERT_TRUE(second && *second) << c.name;
    EXPECT_TRUE(sstable_s(**second) == *c.shown) << c.name;
    EXPECT_EQ(again.pieces, 0u) << c.name;
  }
}

TEST(Block, AFrameOfLargerBlocksIsShownInPiecesAsWell) {
  // Another writer's frame may hold blocks of up to 4 MiB; it decodes and is shown whole, in
  // pieces of at most 64 KiB, in order.
  const std::string value = varied(1'500'000, 7);
  for (LZ4F_blockSizeID_t size : {LZ4F_max256KB, LZ4F_max1MB, LZ4F_max4MB}) {
    LZ4F_preferences_t prefs{};
    prefs.frameInfo.blockSizeID = size;
    std::vector<std::uint8_t> stored(LZ4F_compressFrameBound(value.size(), &prefs) + 4);
    const std::size_t n = LZ4F_compressFrame(stored.data(), stored.size(), value.data(), value.size(), &prefs);
    ASSERT_FALSE(LZ4F_isError(n));
    stored.resize(n + 4);  // the checksum's place, not checked here
    PiecesSeen seen;
    auto block = Block::decode(Bytes::take(std::move(stored)), true, Bytes::from("k"), CompressionType::LZ4, &seen);
    ASSERT_TRUE(block) << size;
    EXPECT_TRUE(sstable_s((*block)->data()) == value) << size;
    EXPECT_TRUE(seen.bytes == value) << size << ": " << seen.bytes.size() << " bytes shown";
    EXPECT_LE(seen.largest, 64u * 1024) << size;
  }
}

TEST(SsTable, AReadShowingItsValueFailsAsTheReadWithout) {
  // A damaged byte in each quarter of a large value's frame, the table imported without its
  // checksums checked so that the damage reaches the decoder.
  const std::string value = varied(300'000, 5);
  auto built = build({{"a", "1"}, {"b", value}}, 4096, CompressionType::LZ4);
  const BlockMeta& m = built->meta()[1];
  ASSERT_TRUE(m.is_large);
  const std::size_t start = m.offset, end = built->meta_offset();
  int failed = 0;
  for (std::size_t at : {start + 10, start + (end - start) / 4, start + (end - start) / 2, end - 30}) {
    std::vector<std::uint8_t> bytes = built->data().to_vector();
    bytes[at] ^= 0x5A;
    auto table = SsTable::import(Bytes::take(std::move(bytes)), false, false);
    ASSERT_TRUE(table);
    const auto without = (*table)->clone()->get(as_bytes("b"));
    PiecesSeen seen;
    const auto with = (*table)->get(as_bytes("b"), seen);
    ASSERT_EQ(with.has_value(), without.has_value()) << at;
    if (!with) {
      ++failed;
      EXPECT_EQ(with.error().to_string(), without.error().to_string()) << at;
    } else {
      EXPECT_TRUE(sstable_s(**with) == sstable_s(**without)) << at;
    }
  }
  EXPECT_GT(failed, 0);
}

TEST(MemKvStore, OnlyAValueReadFromATableIsShownToAReader) {
  const std::string value = varied(200'000, 6);
  MemKvStore store(4096, CompressionType::LZ4, false);
  store.set(as_bytes("k"), Bytes::from(value));
  PiecesSeen in_memory;
  ASSERT_TRUE(sstable_s(store.get(as_bytes("k"), in_memory).value().value()) == value);
  EXPECT_EQ(in_memory.pieces, 0u);
  MemKvStore imported(4096, CompressionType::LZ4, false);
  ASSERT_TRUE(imported.import_all(store.export_all().value()));
  PiecesSeen from_table;
  ASSERT_TRUE(sstable_s(imported.get(as_bytes("k"), from_table).value().value()) == value);
  EXPECT_TRUE(from_table.bytes == value) << from_table.bytes.size() << " bytes shown";
}

TEST(Block, SharedPrefixesAndLimits) {
  struct Case {
    std::string first, next;
    std::uint8_t prefix;
  };
  for (const Case& c : {Case{"abc", "abcd", 0}, Case{"abc", "abd", 2}, Case{std::string(300, 'k') + "a",
                                                                             std::string(300, 'k') + "b", 255}}) {
    BlockBuilder b(100'000);
    ASSERT_TRUE(b.add(as_bytes(c.first), as_bytes("1")));
    ASSERT_TRUE(b.add(as_bytes(c.next), as_bytes("2")));
    auto block = b.build();
    EXPECT_EQ(block->data()[1], c.prefix) << c.next;
    EXPECT_EQ(sstable_s(block->last_key()), c.next);
  }
  BlockBuilder normal(4096);
  normal.add(as_bytes("k"), as_bytes(std::string(4096, 'v')));
  EXPECT_FALSE(normal.build()->is_large());
  BlockBuilder large(4096);
  large.add(as_bytes("k"), as_bytes(std::string(4097, 'v')));
  EXPECT_TRUE(large.build()->is_large());
  BlockBuilder roomy(100'000);
  roomy.add(as_bytes("k"), as_bytes(std::string(65'536, 'v')));
  EXPECT_TRUE(roomy.build()->is_large());
  BlockBuilder full(100'000);
  full.add(as_bytes("a"), as_bytes(std::string(60'000, 'v')));
  EXPECT_FALSE(full.add(as_bytes("b"), as_bytes(std::string(6'000, 'v'))));  // region past 65,535
}

TEST(Block, DecodeRefusals) {
  const Bytes key = Bytes::from("a");
  auto stored = [](B plain) {
    const std::uint32_t sum = xxhash32(plain);
    for (int i = 0; i < 4; ++i) plain.push_back(static_cast<std::uint8_t>(sum >> (8 * i)));
    return Bytes::take(std::move(plain));
  };
  const B cases[] = {
      {0x31},                                            // one byte
      {0x31, 0x00, 0x00},                                // count 0
      {0x31, 0x00, 0x00, 0x03, 0x00},                    // count 3, too few offsets
      {0x31, 0x00, 0x01, 0x61, 0x32, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00},  // second key equals the first
      {0x31, 0x05, 0x00, 0x01, 0x00},                    // first offset not 0
  };
  for (const auto& c : cases) {
    auto r = Block::decode(stored(c), false, key, CompressionType::None);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Decode error: (Invalid bytes)");
  }
  EXPECT_FALSE(Block::decode(stored({0x31, 0x00, 0x00, 0x01, 0x00}), false, Bytes(), CompressionType::None));
  EXPECT_FALSE(Block::decode(Bytes::from("abc"), false, key, CompressionType::None));
}

TEST(Block, ReEncodingWithTheSameCompressionCopiesTheStoredBytes) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < 50; ++i) entries.push_back({"k" + std::to_string(100 + i), std::string(60, 'a' + i % 3)});
  auto table = build(entries, 4096, CompressionType::LZ4);
  ASSERT_EQ(table->meta()[0].compression, CompressionType::LZ4);
  auto block = table->read_block(0).value();
  B again;
  EXPECT_EQ(block->encode(again, CompressionType::LZ4), CompressionType::LZ4);
  const std::size_t end = table->meta_offset();
  EXPECT_EQ(again, B(table->data().data() + 5, table->data().data() + end));
  B plain;
  EXPECT_EQ(block->encode(plain, CompressionType::None), CompressionType::None);
  EXPECT_NE(plain, again);
}

TEST(Block, ADecompressedBlockIsCappedAndTheLz4ReaderErrorIsReported) {
  // One LZ4 frame of 300,000 zero bytes is small but decompresses far past any normal block.
  auto big = build({{"a", std::string(300'000, '\0')}}, 4096, CompressionType::LZ4);
  ASSERT_TRUE(big->meta()[0].is_large);
  ASSERT_EQ(big->meta()[0].compression, CompressionType::LZ4);
  const Bytes span = big->data().slice(5, big->meta_offset());
  EXPECT_TRUE(Block::decode(span, true, Bytes::from("a"), CompressionType::LZ4));
  auto normal = Block::decode(span, false, Bytes::from("a"), CompressionType::LZ4);
  ASSERT_FALSE(normal);
  EXPECT_EQ(normal.error().to_string(), "Decode error: (Invalid bytes)");
  auto garbage = Block::decode(Bytes::from("not a frame"), false, Bytes::from("a"), CompressionType::LZ4);
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().is<err::DecodeError>());
}

// A frame that decompresses to many times its size comes back whole, byte for byte, however far
// the reader's output had to grow.
TEST(Block, AFrameFarSmallerThanItsContentDecodesWhole) {
  std::string value;
  for (int i = 0; i < 250'000; ++i) value.push_back(static_cast<char>('a' + (i / 3000) % 26));
  auto table = build({{"a", value}}, 4096, CompressionType::LZ4);
  ASSERT_TRUE(table->meta()[0].is_large);
  ASSERT_EQ(table->meta()[0].compression, CompressionType::LZ4);
  ASSERT_LT(table->meta_offset() * 16, value.size());
  auto block =
      Block::decode(table->data().slice(5, table->meta_offset()), true, Bytes::from("a"), CompressionType::LZ4);
  ASSERT_TRUE(block);
  EXPECT_EQ((*block)->data().view(), value);
}

// Prose-like text of about `size` bytes: words of a small vocabulary, so that it compresses.
std::string sstable_prose(std::size_t size, std::uint32_t seed) {
  static const char* const words[] = {"river", "stone", "a", "light", "of", "morning", "caf\u00e9", "paper", "and", "\u65e5\u672c"};
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size) {
    out += words[rng() % std::size(words)];
    out += rng() % 9 == 0 ? '\n' : ' ';
  }
  out.resize(size);
  return out;
}

// The stored form's payload (the frame, or the plain bytes), less the checksum.
B sstable_payload(const StoredBytes& stored) { return B(stored.begin(), stored.end() - 4); }

StoredBytes sstable_stored(std::string_view plain) {
  StoredBytes out;
  write_stored(out, as_bytes(plain), CompressionType::LZ4);
  return out;
}

StoredBytes sstable_stored_over(std::string_view plain, std::string_view old_plain, const B& old_frame) {
  StoredBytes out;
  EXPECT_EQ(write_stored_over(out, as_bytes(plain), CompressionType::LZ4, as_bytes(old_plain), old_frame),
            CompressionType::LZ4);
  return out;
}

std::string sstable_unpacked(const StoredBytes& stored) {
  auto block = Block::decode(Bytes::copy({stored.data(), stored.size()}), true, Bytes::from("k"), CompressionType::LZ4);
  return block ? std::string((*block)->data().view()) : "(does not decode)";
}

// A frame of `plain` written with other settings than the stored blocks' own.
B sstable_frame_with(std::string_view plain, int level, LZ4F_blockChecksum_t block_checksum) {
  LZ4F_preferences_t prefs{};
  prefs.frameInfo.blockMode = LZ4F_blockIndependent;
  prefs.frameInfo.blockSizeID = LZ4F_max64KB;
  prefs.frameInfo.blockChecksumFlag = block_checksum;
  prefs.compressionLevel = level;
  B out(LZ4F_compressFrameBound(plain.size(), &prefs));
  out.resize(LZ4F_compressFrame(out.data(), out.size(), plain.data(), plain.size(), &prefs));
  return out;
}

// A value written over an earlier one keeps the earlier frame's blocks where its bytes did not
// change, and the result is byte for byte the frame written from scratch; over a value small enough
// for the thorough search, its blocks are kept where they hold, and the frame is no larger.
TEST(Block, AValueWrittenOverAnEarlierOneIsTheFrameWrittenAfresh) {
  const std::string old = sstable_prose(700'000, 3);
  const std::string thorough = sstable_prose(100'000, 7);  // below the thorough search's limit
  std::string noisy = old;  // a stretch that LZ4 stores plain, inside the frame
  std::mt19937 rng(9);
  for (std::size_t i = 200'000; i < 300'000; ++i) noisy[i] = static_cast<char>(rng());
  struct Case {
    const char* name;
    const std::string& before;
    std::function<std::string(std::string)> edit;
    bool fresh = true;  // byte for byte the frame written from scratch
  };
  const std::vector<Case> cases = {
      {"a word put in the middle", old, [](std::string s) { return s.insert(350'001, "inserted "); }},
      {"the first bytes changed, as a length in front does", old, [](std::string s) { s[1] ^= 1; return s; }},
      {"the last bytes changed", old, [](std::string s) { s.back() = '!'; return s; }},
      {"a word replaced by one as long", old, [](std::string s) { return s.replace(400'000, 5, "WORDS"); }},
      {"a long text added at the end", old, [](std::string s) { return s + sstable_prose(100'000, 4); }},
      {"cut to its first half", old, [](std::string s) { return s.substr(0, 350'000); }},
      {"cut at a block's end", old, [](std::string s) { return s.substr(0, 5 * 65'536); }},
      {"a text of its own", old, [](std::string) { return sstable_prose(650'000, 5); }},
      {"unchanged", old, [](std::string s) { return s; }},
      {"small enough for the thorough search", old, [](std::string s) { return s.substr(0, 100'000); }},
      {"grown past the thorough search, its first block kept", thorough,
       [](std::string s) { return s + sstable_prose(100'000, 8); }, false},
      {"grown past the thorough search, changed at the front", thorough,
       [](std::string s) { return "x" + s + sstable_prose(100'000, 8); }},
      {"a stretch stored plain, a change after it", noisy, [](std::string s) { return s.insert(600'000, "x"); }},
      {"a stretch stored plain, a change inside it", noisy, [](std::string s) { s[250'000] ^= 1; return s; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string now = c.edit(c.before);
    const B old_frame = sstable_payload(sstable_stored(c.before));
    const StoredBytes over = sstable_stored_over(now, c.before, old_frame);
    const StoredBytes fresh = sstable_stored(now);
    if (c.fresh) {
      EXPECT_TRUE(over == fresh);
    } else {
      EXPECT_LT(over.size(), fresh.size());
    }
    EXPECT_EQ(sstable_unpacked(over), now);
  }
}

// An earlier frame written another way, or damaged, or not the frame of the earlier bytes given,
// is taken only where its blocks decompress to exactly the new bytes.
TEST(Block, AnEarlierFrameIsTakenOnlyWhereItHoldsTheNewBytes) {
  const std::string old = sstable_prose(600'000, 6);
  std::string now = old;
  now.insert(300'000, "inserted ");
  const B fresh = sstable_payload(sstable_stored(now));
  B damaged = sstable_payload(sstable_stored(old));
  damaged[damaged.size() / 8] ^= 0x55;  // one byte of the frame changed
  B uneven;  // the frame's blocks cut at other places, under the same header
  {
    LZ4F_preferences_t prefs{};
    prefs.frameInfo.blockMode = LZ4F_blockIndependent;
    prefs.frameInfo.blockSizeID = LZ4F_max64KB;
    prefs.autoFlush = 1;
    LZ4F_cctx* ctx = nullptr;
    ASSERT_FALSE(LZ4F_isError(LZ4F_createCompressionContext(&ctx, LZ4F_VERSION)));
    uneven.resize(LZ4F_compressFrameBound(old.size(), &prefs) + 64 * 64);
    std::size_t at = LZ4F_compressBegin(ctx, uneven.data(), uneven.size(), &prefs);
    for (std::size_t from = 0; from < old.size(); from += 50'000) {
      const std::size_t len = std::min<std::size_t>(50'000, old.size() - from);
      at += LZ4F_compressUpdate(ctx, uneven.data() + at, uneven.size() - at, old.data() + from, len, nullptr);
    }
    at += LZ4F_compressEnd(ctx, uneven.data() + at, uneven.size() - at, nullptr);
    uneven.resize(at);
    LZ4F_freeCompressionContext(ctx);
  }
  struct Case {
    const char* name;
    B old_frame;
    std::string old_plain;
    bool same_as_fresh;  // whether the result is the frame written from scratch
  };
  const std::vector<Case> cases = {
      // The thorough search's blocks are kept where they fit: another frame, as sound.
      {"written with the thorough search", sstable_frame_with(old, 9, LZ4F_noBlockChecksum), old, false},
      {"with block checksums, which change the header", sstable_frame_with(old, 0, LZ4F_blockChecksumEnabled), old,
       true},
      {"a block damaged", damaged, old, true},
      {"blocks cut at other places", uneven, old, true},
      {"the frame of other bytes", sstable_payload(sstable_stored(sstable_prose(600'000, 7))), old, true},
      {"earlier bytes that are not the frame's", sstable_payload(sstable_stored(old)), now, true},
      {"no frame at all", B{'n', 'o', 't'}, old, true},
      {"a frame cut short", B(fresh.begin(), fresh.begin() + 70'000), old, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StoredBytes over = sstable_stored_over(now, c.old_plain, c.old_frame);
    EXPECT_EQ(sstable_unpacked(over), now);
    EXPECT_EQ(sstable_payload(over) == fresh, c.same_as_fresh);
  }
}

std::vector<std::string> sstable_walk(SsTableIter it, const std::string& pattern) {
  std::vector<std::string> out;
  for (char c : pattern) {
    auto p = c == 'f' ? it.next() : it.next_back();
    out.push_back(p ? sstable_s(p->first) : "-");
  }
  return out;
}

TEST(SsTableIter, BoundsAndBothEnds) {
  // Blocks of two entries each: [b d] [f h] [j l].
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::string k : {"b", "d", "f", "h", "j", "l"}) entries.push_back({k, std::string(20, 'v')});
  std::shared_ptr<const SsTable> t = build(entries, 60);
  ASSERT_EQ(t->block_count(), 3u);
  auto inc = [](const char* k) { return Bound::included(Bytes::from(k)); };
  auto exc = [](const char* k) { return Bound::excluded(Bytes::from(k)); };
  const auto all = Bound::unbounded();
  struct Case {
    Bound start, end;
    std::string pattern;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {all, all, "fbfbfbf", {"b", "l", "d", "j", "f", "h", "-"}},
      {inc("e"), all, "f", {"f"}},                  // start between two blocks
      {exc("d"), all, "f", {"f"}},                  // excluded start present
      {exc("c"), all, "f", {"d"}},                  // excluded start absent
      {all, inc("h"), "b", {"h"}},                  // included end at a block's last key
      {all, exc("h"), "b", {"f"}},
      {inc("i"), inc("i"), "fb", {"-", "-"}},       // both in the gap between blocks
      {all, inc("a"), "fb", {"-", "-"}},            // end below the first key
      {exc("b"), exc("f"), "fbf", {"d", "-", "-"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sstable_walk(SsTableIter(t, c.start, c.end), c.pattern), c.want) << c.pattern;

  std::shared_ptr<const SsTable> empty = build({}, 60);
  EXPECT_EQ(sstable_walk(SsTableIter(empty, all, all), "fb"), (std::vector<std::string>{"-", "-"}));
  std::shared_ptr<const SsTable> one = build({{"a", "1"}, {"b", "2"}}, 4096);
  EXPECT_EQ(sstable_walk(SsTableIter(one, all, all), "bfb"), (std::vector<std::string>{"b", "a", "-"}));
}

TEST(SsTableIter, ABlockThatDoesNotDecodeEndsTheScanWithAnError) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::string k : {"b", "d", "f", "h", "j", "l"}) entries.push_back({k, std::string(20, 'v')});
  auto good = build(entries, 60);
  B bytes = good->data().to_vector();
  // Break the second block's plain count (its checksum is not checked on this import).
  ASSERT_GE(good->block_count(), 3u);
  const std::size_t second_end = good->meta()[2].offset;
  bytes[second_end - 4 - 2] = 0;
  bytes[second_end - 4 - 1] = 0;
  auto damaged = SsTable::import(Bytes::take(bytes), false, false);
  ASSERT_TRUE(damaged);
  std::shared_ptr<const SsTable> t = *damaged;
  SsTableIter it(t, Bound::unbounded(), Bound::unbounded());
  std::vector<std::string> seen;
  while (auto p = it.next()) seen.push_back(sstable_s(p->first));
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "d"}));
  ASSERT_TRUE(it.error());
  EXPECT_EQ(it.error()->to_string(), "Decode error: (Invalid bytes)");
  EXPECT_FALSE(t->get(as_bytes("f")));
}

}  // namespace
}  // namespace vorn
