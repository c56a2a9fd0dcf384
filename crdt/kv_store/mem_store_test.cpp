/*
 * Exercises an in-memory key-value store that layers recent writes over encoded tables, both
 * through reads and scans and through the bytes it exports. Tests typically fill one store, pass
 * its content on with export_all and import_all, write edits on top, and compare the merged view
 * with the expected content. Writes in memory win over tables, later tables win over earlier ones,
 * and an empty value acts as a tombstone. A successful export of live entries folds these layers
 * into one table. The export tests work at block level, damaging chosen bytes to tell blocks that
 * were decoded from blocks copied as stored or passed over. Shorter tests cover the locked
 * wrappers and the key filter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "crdt/kv_store/kv_store.h"
#include "crdt/kv_store/shared_kv.h"

namespace vorn {
namespace {

std::string mem_store_s(const Bytes& b) { return std::string(b.view()); }
ByteSpan k(const char* key) { return as_bytes(key); }
Bytes v(const char* value) { return Bytes::from(value); }

// Drives one iterator from both ends: each 'f' in the pattern takes the next entry from the front,
// and any other character takes one from the back. An exhausted iterator yields "-", so a pattern
// longer than the data also checks that the end is reported again on later calls. Over a=1 and
// b=2, "bff" gives b=2, a=1, "-".
std::vector<std::string> keys_of(KvIterator& it, const std::string& pattern) {
  std::vector<std::string> out;
  for (char c : pattern) {
    auto p = c == 'f' ? it.next() : it.next_back();
    out.push_back(p ? mem_store_s(p->first) + "=" + mem_store_s(p->second) : "-");
  }
  return out;
}

// A table holding `entries`, imported into `store`.
void import_table(MemKvStore& store, std::initializer_list<std::pair<const char*, const char*>> entries,
                  bool encode_none = false) {
  // The entries go through a separate store so that they reach the target as an encoded table and
  // not as memory writes. An empty value needs encode_none set to true if it is to arrive as a
  // tombstone.
  MemKvStore source(4096, CompressionType::LZ4, encode_none);
  for (const auto& [key, value] : entries) source.set(k(key), v(value));
  // ASSERT_TRUE returns from the enclosing function on failure, which is why this helper must
  // return void. It ends only the helper, not the calling test.
  ASSERT_TRUE(store.import_all(source.export_all().value()));
}

TEST(MemKvStore, PointReadsWritesAndTombstones) {
  MemKvStore store;
  EXPECT_EQ(store.len().value(), 0u);
  EXPECT_TRUE(store.is_empty().value());
  EXPECT_EQ(store.size(), 0u);
  store.set(k("k"), v("v"));
  EXPECT_EQ(mem_store_s(store.get(k("k")).value().value()), "v");
  EXPECT_TRUE(store.contains_key(k("k")).value());
  // Writing an empty value is how a key is deleted through set: the key then reads as absent, not
  // as present with no bytes.
  store.set(k("k"), Bytes());
  EXPECT_FALSE(store.get(k("k")).value());
  EXPECT_FALSE(store.contains_key(k("k")).value());

  // Empty keys change nothing.
  store.set({}, v("x"));
  EXPECT_FALSE(store.remove({}).value());
  EXPECT_FALSE(store.compare_and_swap({}, std::nullopt, v("x")).value());
  EXPECT_FALSE(store.contains_key({}).value());

  // Removing a key never written leaves a tombstone.
  const auto before = store.size();
  EXPECT_FALSE(store.remove(k("never")).value());
  // The tombstone costs the five bytes of "never" and nothing for its value. It counts towards
  // size() but not towards len().
  EXPECT_EQ(store.size(), before + 5);
  EXPECT_EQ(store.len().value(), 0u);
}

TEST(MemKvStore, TablesPrecedenceAndRemoval) {
  MemKvStore store;
  store.set(k("x"), v("early"));
  import_table(store, {{"k", "old"}, {"x", "t1"}});
  import_table(store, {{"k", "new"}, {"x", "t2"}, {"z", "z"}});
  EXPECT_EQ(mem_store_s(store.get(k("k")).value().value()), "new");
  EXPECT_EQ(mem_store_s(store.get(k("x")).value().value()), "early");  // memory wins over both imports
  // Six stored entries, one in memory, two in the first table and three in the second, come down
  // to the three distinct keys k, x and z.
  EXPECT_EQ(store.len().value(), 3u);
  const auto size = store.size();
  EXPECT_EQ(mem_store_s(store.remove(k("z")).value().value()), "z");
  EXPECT_FALSE(store.get(k("z")).value());
  EXPECT_EQ(store.len().value(), 2u);
  // The table is not rewritten by a removal. Its copy of "z" stays in place, and the size grows by
  // the one-byte key of the new tombstone that hides it.
  EXPECT_EQ(store.size(), size + 1);
}

TEST(MemKvStore, CompareAndSwap) {
  MemKvStore store;
  store.set(k("a"), v("1"));
  EXPECT_TRUE(store.compare_and_swap(k("a"), v("1"), v("2")).value());  // same bytes, another buffer
  EXPECT_FALSE(store.compare_and_swap(k("a"), v("1"), v("3")).value());
  // Leaves a tombstone on "a", so the next calls cover both kinds of absence: a deleted key here
  // and a key never written in "b". Only std::nullopt as the expected value matches an absent key.
  store.remove(k("a")).value();
  EXPECT_FALSE(store.compare_and_swap(k("a"), Bytes(), v("4")).value());  // an empty expected value never matches
  EXPECT_FALSE(store.compare_and_swap(k("b"), Bytes(), v("4")).value());
  EXPECT_TRUE(store.compare_and_swap(k("a"), std::nullopt, v("5")).value());
  EXPECT_EQ(mem_store_s(store.get(k("a")).value().value()), "5");
}

TEST(MemKvStore, MergedScans) {
  // One scan over a table with a=1, b=9 and c=3: `mem` is written on top of it, `pattern` is the
  // order of front and back steps for keys_of, and `want` is the result of each step.
  struct Case {
    std::initializer_list<std::pair<const char*, const char*>> mem;
    std::string pattern;
    std::vector<std::string> want;
  };
  // The last case mixes both sources at both ends. Memory holds 0 and d, so the steps b, f, b, f,
  // b, f give d=4, 0=0, c=3, a=1 and b=9, and then "-" because both ends have met. In the second
  // case the empty value for b hides the table's b=9 and the scan steps over it.
  const Case cases[] = {
      {{{"b", "2"}}, "ffff", {"a=1", "b=2", "c=3", "-"}},
      {{{"b", ""}}, "fff", {"a=1", "c=3", "-"}},
      {{{"b", "2"}}, "ffbfb", {"a=1", "b=2", "c=3", "-", "-"}},
      {{{"b", "2"}}, "bfbfb", {"c=3", "a=1", "b=2", "-", "-"}},
      {{{"0", "0"}, {"d", "4"}}, "bfbfbf", {"d=4", "0=0", "c=3", "a=1", "b=9", "-"}},
  };
  for (const auto& c : cases) {
    MemKvStore store;
    import_table(store, {{"a", "1"}, {"b", "9"}, {"c", "3"}});
    for (const auto& [key, value] : c.mem) store.set(k(key), v(value));
    auto it = store.scan(Bound::unbounded(), Bound::unbounded());
    EXPECT_EQ(keys_of(*it, c.pattern), c.want) << c.pattern;
  }

  // Excluded a .. excluded c over every mix of sources: only b.
  for (int mask = 0; mask < 8; ++mask) {
    // Bit i of the mask decides whether names[i] also sits in memory above the table. Mask 5, for
    // example, shadows both excluded bounds while b comes from the table alone. The bounds must
    // hold whichever source supplies the boundary keys.
    MemKvStore store;
    const char* names[] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i) {
      if (mask & (1 << i)) store.set(k(names[i]), v("m"));
    }
    import_table(store, {{"a", "t"}, {"b", "t"}, {"c", "t"}});
    auto it = store.scan(Bound::excluded(v("a")), Bound::excluded(v("c")));
    // The value is "m" if memory holds b and "t" otherwise, so only the first character, the key,
    // is compared. An empty scan would give "-" and fail.
    EXPECT_EQ(keys_of(*it, "ff").front().substr(0, 1), "b");
  }
}

TEST(MemKvStore, ANewerTombstoneTableHidesTheOlderValue) {
  MemKvStore store;
  import_table(store, {{"k", "v"}});
  // The true flag makes the source write the empty value into its table as a tombstone. As the
  // later import, that table must win over the first one, even though it has no value to offer.
  import_table(store, {{"k", ""}}, true);
  EXPECT_FALSE(store.get(k("k")).value());
  EXPECT_EQ(store.len().value(), 0u);
}

TEST(MemKvStore, AlternatingEndsYieldEachKeyOnce) {
  // The 60 keys k100 to k159 are dealt out by i % 3: remainder 0 goes to a first table, 1 to an
  // imported table and 2 to memory. Neighbouring keys thus always come from different sources, and
  // the small block size makes the scan cross block borders as well.
  MemKvStore store(128, CompressionType::LZ4, false);
  for (int i = 0; i < 60; i += 3) store.set(as_bytes("k" + std::to_string(100 + i)), v("t1"));
  // Called for its side effect: the export folds the first group out of memory into a table, so
  // that the group written later is the only one left there.
  ASSERT_TRUE(store.export_all());
  MemKvStore newer(128, CompressionType::None, false);
  for (int i = 1; i < 60; i += 3) newer.set(as_bytes("k" + std::to_string(100 + i)), v("t2"));
  ASSERT_TRUE(store.import_all(newer.export_all().value()));
  for (int i = 2; i < 60; i += 3) store.set(as_bytes("k" + std::to_string(100 + i)), v("m"));
  // Index 30 has remainder 0, so this key lives in the oldest table. It is the one key left out of
  // the expected list.
  store.set(k("k130"), Bytes());  // a tombstone over a table entry
  auto it = store.scan(Bound::unbounded(), Bound::unbounded());
  std::vector<std::string> front, back;
  for (;;) {
    auto b = it->next_back();
    if (b) back.push_back(mem_store_s(b->first));
    auto f = it->next();
    if (f) front.push_back(mem_store_s(f->first));
    // The scan stops only when both ends are empty in the same round. With 59 keys and the back
    // asked first, the back delivers 30 and the front 29, so the last key must not be handed out a
    // second time.
    if (!b && !f) break;
  }
  // Front keys ascend and back keys descend, so appending the back list reversed must give the
  // full ascending order. A key yielded by both ends, or by neither, breaks the comparison.
  std::vector<std::string> all = front;
  all.insert(all.end(), back.rbegin(), back.rend());
  std::vector<std::string> want;
  for (int i = 0; i < 60; ++i) {
    if (i != 30) want.push_back("k" + std::to_string(100 + i));
  }
  EXPECT_EQ(all, want);
}

TEST(MemKvStore, ExportPaths) {
  MemKvStore fresh;
  EXPECT_TRUE(fresh.export_all().value().empty());

  MemKvStore tombstones;
  tombstones.remove(k("a")).value();
  const auto size = tombstones.size();
  // With no live entry there is nothing to export, and the result is empty bytes. The size check
  // that follows shows that such an export does not discard the tombstone from the store.
  EXPECT_TRUE(tombstones.export_all().value().empty());
  EXPECT_EQ(tombstones.size(), size);

  // One imported table and no write: that very buffer.
  MemKvStore source;
  source.set(k("a"), v("1"));
  const Bytes exported = source.export_all().value();
  MemKvStore imported;
  ASSERT_TRUE(imported.import_all(exported));
  const Bytes again = imported.export_all().value();
  // Compares the addresses, not the contents: an equal table that had been encoded anew would fail
  // here.
  EXPECT_EQ(again.data(), exported.data());

  // Two exports in a row are equal; the store folds to one table.
  MemKvStore store;
  store.set(k("b"), v("2"));
  ASSERT_TRUE(store.import_all(exported));
  store.set(k("c"), v("3"));
  const Bytes first = store.export_all().value();
  // After the fold, memory is empty and the store's size is exactly that of the exported table,
  // which it now holds in place of the earlier layers.
  EXPECT_EQ(store.mem_entries(), 0u);
  EXPECT_EQ(store.table_count(), 1u);
  EXPECT_EQ(store.size(), first.size());
  EXPECT_EQ(store.export_all().value(), first);
  EXPECT_EQ(store.len().value(), 3u);
}

TEST(MemKvStore, ExportOfATableWithATombstoneOnTop) {
  MemKvStore store;
  import_table(store, {{"a", "1"}, {"b", "2"}, {"c", "3"}});
  store.set(k("b"), Bytes());
  const Bytes out = store.export_all().value();
  MemKvStore fresh;
  ASSERT_TRUE(fresh.import_all(out));
  EXPECT_EQ(fresh.len().value(), 2u);
  EXPECT_FALSE(fresh.get(k("b")).value());

  // With encode_none on, the tombstone itself travels in the exported table. The reader must still
  // report the key as absent, through a lookup that succeeds.
  MemKvStore keep(4096, CompressionType::LZ4, true);
  keep.set(k("k"), Bytes());
  const Bytes with_tombstone = keep.export_all().value();
  MemKvStore reader;
  ASSERT_TRUE(reader.import_all(with_tombstone));
  EXPECT_FALSE(reader.get(k("k")).value());
}

TEST(MemKvStore, EncodedBlockMergeKeepsWholeBlocksAndOrder) {
  MemKvStore store(256, CompressionType::LZ4, false);
  // Gives 50 even-numbered keys, k1000 to k1098, with 30-byte values. At a block size of 256 they
  // spread over several blocks, so the later edits touch some blocks and leave others whole.
  for (int i = 0; i < 100; i += 2) store.set(as_bytes("k" + std::to_string(1000 + i)), Bytes::from(std::string(30, 'a')));
  const Bytes base = store.export_all().value();
  store.set(k("k1051"), v("mid"));    // inside a block's range or between two blocks
  store.set(k("k1098"), v("new"));    // replaces a table value
  store.set(k("k1060"), Bytes());     // drops one
  store.set(k("z"), v("last"));       // after the last key
  const Bytes out = store.export_all().value();
  MemKvStore check;
  ASSERT_TRUE(check.import_all(out));
  // 50 base keys, plus the new k1051 and z, minus the removed k1060. Replacing k1098 does not
  // change the count.
  EXPECT_EQ(check.len().value(), 51u);
  EXPECT_EQ(mem_store_s(check.get(k("k1051")).value().value()), "mid");
  EXPECT_EQ(mem_store_s(check.get(k("k1098")).value().value()), "new");
  EXPECT_FALSE(check.get(k("k1060")).value());
  EXPECT_EQ(mem_store_s(check.get(k("z")).value().value()), "last");
  // Untouched leading blocks are copied byte for byte.
  EXPECT_EQ(std::vector<std::uint8_t>(out.data(), out.data() + 64), std::vector<std::uint8_t>(base.data(), base.data() + 64));
}

TEST(MemKvStore, AFailedImportLeavesTheStoreAsItWas) {
  MemKvStore store;
  store.set(k("a"), v("1"));
  const auto len = store.len().value();
  const auto size = store.size();
  MemKvStore other;
  other.set(k("b"), v("2"));
  std::vector<std::uint8_t> bytes = other.export_all().value().to_vector();
  bytes[5] ^= 0xFF;
  auto r = store.import_all(Bytes::take(bytes));
  ASSERT_FALSE(r);
  // The whole message is pinned, so a change of wording fails this test too.
  EXPECT_EQ(r.error(), "Decode error: Checksum mismatch. The data is corrupted.");
  EXPECT_EQ(store.len().value(), len);
  EXPECT_EQ(store.size(), size);
  EXPECT_FALSE(store.get(k("b")).value());
  EXPECT_TRUE(store.import_all(Bytes()));
  // The same damaged bytes are accepted once the checksum is not verified. Later tests rely on
  // this to get broken tables into a store.
  EXPECT_TRUE(store.import_all_unchecked(Bytes::take(bytes)));
}

TEST(MemKvStore, AReadOfADamagedBlockIsAnErrorNotAnAbsence) {
  // Without compression the block's fields lie in the table as plain bytes, so they can be
  // overwritten in place below.
  MemKvStore other(4096, CompressionType::None, false);
  other.set(k("b"), v("2"));
  std::vector<std::uint8_t> bytes = other.export_all().value().to_vector();
  bytes[7] = 0;  // the block's entry count
  bytes[8] = 0;
  MemKvStore store;
  ASSERT_TRUE(store.import_all_unchecked(Bytes::take(bytes)));
  // No .value() here: the result itself must be an error. A successful result with an empty
  // optional would mean that the key is absent, and a damaged block would then look like missing
  // data.
  EXPECT_FALSE(store.get(k("b")));
  EXPECT_FALSE(store.len());
  // This write makes the export merge. With a single table and nothing in memory, an export hands
  // back the imported buffer without having to read the block.
  store.set(k("c"), v("3"));
  EXPECT_FALSE(store.export_all());
  // The failed export must leave the pending write in memory, or "c" would be lost.
  EXPECT_EQ(store.mem_entries(), 1u);  // nothing folded
}

TEST(MemKvStore, ClonesAreIndependent) {
  MemKvStore store;
  import_table(store, {{"a", "1"}});
  auto copy = store.clone_store();
  copy->set(k("b"), v("2"));
  store.set(k("c"), v("3"));
  EXPECT_FALSE(store.get(k("b")).value());
  EXPECT_FALSE(copy->get(k("c")).value());
  EXPECT_EQ(mem_store_s(copy->get(k("a")).value().value()), "1");
  // Checks only the opening of the debug text, so the rest may change freely.
  EXPECT_NE(store.debug_text().find("MemKvStore { mem_table: "), std::string::npos);
}

TEST(SharedKv, LockedOperations) {
  SharedKvStore kv = new_mem_kv();
  EXPECT_TRUE(locked_kv_keys(kv).value().empty());
  // Inserted out of order on purpose; the set and range results below must come back sorted by
  // key.
  for (const char* key : {"c", "a", "b"}) locked_kv_set(kv, k(key), v(key));
  const auto set = locked_kv_key_set(kv).value();
  EXPECT_EQ(std::vector<std::vector<std::uint8_t>>(set.begin(), set.end()),
            (std::vector<std::vector<std::uint8_t>>{{'a'}, {'b'}, {'c'}}));
  // Ranges include the start and exclude the end: b to b is empty, and a to c gives a and b.
  EXPECT_TRUE(locked_kv_range(kv, k("b"), k("b")).value().empty());
  auto range = locked_kv_range(kv, k("a"), k("c")).value();
  ASSERT_EQ(range.size(), 2u);
  EXPECT_EQ(mem_store_s(range[1].first), "b");
  EXPECT_FALSE(locked_kv_remove(kv, k("zz")).value());
  EXPECT_EQ(locked_kv_entries(kv).value().size(), 3u);

  // "q" is not in the store. Retaining only removes keys outside the set, so b and c go, a stays
  // and q is not created.
  KeySet keep = {{'a'}, {'q'}};
  ASSERT_TRUE(locked_kv_retain_keys(kv, keep));
  auto keys = locked_kv_keys(kv).value();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(mem_store_s(keys[0]), "a");

  auto copy = locked_kv_clone_store(kv);
  locked_kv_set(copy, k("x"), v("1"));
  EXPECT_FALSE(locked_kv_contains_key(kv, k("x")).value());
  const Bytes exported = locked_kv_export_all(kv).value();
  SharedKvStore other = new_mem_kv();
  EXPECT_TRUE(locked_kv_import_all(other, exported));
  EXPECT_TRUE(locked_kv_get(other, k("a")).value());
}

TEST(KeyFilter, KeysNotInTheKeptSet) {
  std::vector<Bytes> keys = {v("ab"), v("a"), v("abc"), v("b")};
  EXPECT_EQ(keys_not_in(keys, {}).size(), 4u);
  // Keys are matched whole. "abc" and "b" are in the set and drop out, while "ab" and "a" are
  // returned in their input order.
  const KeySet keep = {{'a', 'b', 'c'}, {'b'}};
  auto left = keys_not_in(keys, keep);
  ASSERT_EQ(left.size(), 2u);  // prefixes of kept keys stay
  EXPECT_EQ(mem_store_s(left[0]), "ab");
  EXPECT_EQ(mem_store_s(left[1]), "a");
}

// Exports after edits keep the very bytes they had before the merge learned to pass over
// replaced blocks: each case's fingerprint (size and xxHash32 of the exported table) was taken
// from the plain entry-by-entry merge, and the table must read back as the edited content.
struct ExportCase {
  const char* name;
  std::size_t block_size;
  CompressionType compression;
  bool encode_none;
  // The base content: keys "k000".."k{n-1}", value sizes by index.
  int keys;
  std::size_t (*value_size)(int i);
  // Edits on top of the imported base: key index → new value size (0 removes it); -1 as index
  // adds the key "k0005a" between two base keys.
  std::vector<std::pair<int, std::size_t>> edits;
  // Expected length and hash of the export. Both depend on the table layout, on the values
  // produced by mem_store_value_of and, in the LZ4 cases, on the compressor's output, so a change
  // in any of these moves them.
  std::size_t size;
  std::uint32_t hash;
};

// Zero-padding to three digits makes byte order agree with numeric order for the indexes used
// here. The key for a negative index sorts after "k000", which is a prefix of it, and before
// "k001".
std::string mem_store_key_of(int i) {
  if (i < 0) return "k0005a";
  char buf[16];
  std::snprintf(buf, sizeof buf, "k%03d", i);
  return buf;
}

// Text-like bytes that compress, different for every (key, version).
Bytes mem_store_value_of(int i, std::size_t size, unsigned version) {
  std::string out;
  out.reserve(size);
  // Index and version seed a deterministic generator, so every run builds the same bytes. The base
  // uses version 0 and edits use version 1, which gives an edited value different content even at
  // a similar size. The recorded fingerprints depend on this exact arithmetic.
  std::uint32_t x = 2166136261u ^ static_cast<std::uint32_t>(i * 131 + static_cast<int>(version) * 7919);
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    // Each word gets 2 to 8 letters, cut from shifting windows of the same state, followed by a
    // space. Both pushes check the size, so the result has exactly the requested length.
    const int len = 2 + static_cast<int>((x >> 16) % 7);
    for (int c = 0; c < len && out.size() < size; ++c) out.push_back(static_cast<char>('a' + (x >> (c + 3)) % 26));
    if (out.size() < size) out.push_back(' ');
  }
  return Bytes::from(out);
}

std::size_t small(int) { return 20; }
std::size_t one_large(int i) { return i == 3 ? 200'000 : 20; }
std::size_t all_large(int i) { return 70'000 + static_cast<std::size_t>(i) * 10; }
// 4,050 bytes nearly fill a 4,096-byte block, so k002 ends up alone in a block that is still a
// normal one. The checks at the end of the test below confirm this layout.
std::size_t lone_normal(int i) { return i == 2 ? 4'050 : 40; }

TEST(MemKvStoreExportBytes, EditsKeepTheExportedBytes) {
  // The sizes show what each edit leaves behind. Without compression, the 199,999-byte value gives
  // a table of 200,199 bytes, so all the rest takes 200. With the large value removed the LZ4
  // table shrinks to 166 bytes, or 172 if its tombstone is kept.
  const std::vector<ExportCase> cases = {
      {"large value replaced", 4096, CompressionType::LZ4, false, 6, one_large, {{3, 200'001}}, 136396, 0x4CA59259u},
      {"large value shrunk to a small one", 4096, CompressionType::LZ4, false, 6, one_large, {{3, 10}}, 182, 0xD7625866u},
      {"large value removed", 4096, CompressionType::LZ4, false, 6, one_large, {{3, 0}}, 166, 0x05C7FB93u},
      {"large value removed, tombstones kept", 4096, CompressionType::LZ4, true, 6, one_large, {{3, 0}}, 172, 0x84804219u},
      {"large value replaced, uncompressed", 4096, CompressionType::None, false, 6, one_large, {{3, 199'999}}, 200199, 0xA15D6F70u},
      {"large values, every other replaced", 4096, CompressionType::LZ4, false, 5, all_large, {{0, 80'000}, {2, 10}, {4, 0}},
       110438, 0xC6CDD5C0u},
      {"a lone entry of a normal block replaced", 4096, CompressionType::LZ4, false, 5, lone_normal, {{2, 4'051}}, 2951, 0x3CEC9A23u},
      {"a lone entry of a normal block removed", 4096, CompressionType::LZ4, false, 5, lone_normal, {{2, 0}}, 220, 0x9E75BA84u},
      {"multi-key blocks, some keys changed", 256, CompressionType::LZ4, false, 60, small, {{7, 25}, {30, 0}, {-1, 20}},
       1768, 0x526B1F5Au},
      {"multi-key blocks, one block rewritten whole", 256, CompressionType::LZ4, false, 60, small,
       {{0, 21}, {1, 21}, {2, 21}, {3, 21}, {4, 21}, {5, 21}, {6, 21}, {7, 21}, {8, 21}, {9, 21}}, 1748, 0x557230DDu},
      {"multi-key blocks, first and last key only", 256, CompressionType::None, false, 60, small, {{0, 5}, {59, 0}}, 1699, 0xB709EBADu},
  };
  for (const ExportCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected content, edited in step with the store. It serves the read-back at the end,
    // since the size and hash alone would not show which entry went wrong.
    std::map<std::string, Bytes> model;
    MemKvStore base(c.block_size, c.compression, c.encode_none);
    for (int i = 0; i < c.keys; ++i) {
      model[mem_store_key_of(i)] = mem_store_value_of(i, c.value_size(i), 0);
      base.set(as_bytes(mem_store_key_of(i)), model[mem_store_key_of(i)]);
    }
    MemKvStore store(c.block_size, c.compression, c.encode_none);
    // The base comes in as a table and the edits stay in memory, so the export has to merge the
    // two.
    ASSERT_TRUE(store.import_all(base.export_all().value()));
    for (const auto& [i, size] : c.edits) {
      // Size 0 stands for removal: the store gets an empty value, and the model drops the key.
      const Bytes value = size ? mem_store_value_of(i, size, 1) : Bytes();
      store.set(as_bytes(mem_store_key_of(i)), value);
      if (size)
        model[mem_store_key_of(i)] = value;
      else
        model.erase(mem_store_key_of(i));
    }
    const Bytes out = store.export_all().value();
    EXPECT_EQ(out.size(), c.size);
    EXPECT_EQ(xxhash32(out), c.hash);
    MemKvStore check;
    ASSERT_TRUE(check.import_all(out));
    EXPECT_EQ(check.len().value(), model.size());
    for (const auto& [key, value] : model) EXPECT_EQ(check.get(as_bytes(key)).value(), value) << key;
  }

  // The lone-entry cases stand on a normal block holding one key.
  MemKvStore lone(4096, CompressionType::LZ4, false);
  for (int i = 0; i < 5; ++i) lone.set(as_bytes(mem_store_key_of(i)), mem_store_value_of(i, lone_normal(i), 0));
  auto table = SsTable::import(lone.export_all().value(), true, true).value();
  // The three blocks are k000 with k001, k002 alone, and k003 with k004. If the layout rules
  // changed, the lone-entry cases above would no longer test what their names say, and this check
  // would tell.
  ASSERT_EQ(table->block_count(), 3u);
  EXPECT_FALSE(table->meta()[1].is_large);
  EXPECT_EQ(table->meta()[1].first_key.view(), "k002");
  EXPECT_EQ(table->meta()[1].effective_last_key().view(), "k002");
}

TEST(MemKvStoreExportBytes, AReplacedLargeValueIsNotRead) {
  // A table of a small key and a large compressed value whose frame no longer decompresses.
  MemKvStore source(4096, CompressionType::LZ4, false);
  source.set(k("a"), v("1"));
  source.set(k("big"), mem_store_value_of(0, 100'000, 0));
  std::vector<std::uint8_t> bytes = source.export_all().value().to_vector();
  // Parsed from its own copy of the sound bytes, only to locate the large block. The two
  // assertions that follow guard the premise: a value not stored as a large LZ4 block would make
  // the damage below meaningless.
  auto table = SsTable::import(Bytes::copy(bytes), true, true).value();
  ASSERT_TRUE(table->meta()[1].is_large);
  ASSERT_EQ(table->meta()[1].compression, CompressionType::LZ4);
  bytes[table->meta()[1].offset] ^= 0xFF;  // the frame's magic number

  // Keeping the value means reading it, and that fails.
  MemKvStore kept;
  // The flipped byte breaks the block's checksum, so only the unchecked import lets this table in.
  ASSERT_TRUE(kept.import_all_unchecked(Bytes::copy(bytes)));
  // Changing the other key forces a merge in which "big" has to be kept.
  kept.set(k("a"), v("2"));
  EXPECT_FALSE(kept.export_all());
  // A replaced or removed value is passed over unread.
  for (const char* value : {"small", ""}) {
    MemKvStore replaced;
    ASSERT_TRUE(replaced.import_all_unchecked(Bytes::copy(bytes)));
    // An empty string becomes an empty value and so a removal. In both rounds the table's own
    // "big" is superseded, and the export must succeed without touching its broken frame.
    replaced.set(k("big"), v(value));
    const Bytes out = replaced.export_all().value();
    MemKvStore check;
    ASSERT_TRUE(check.import_all(out));
    // *value is the string's first character, which is zero for "", so the removal round expects
    // an absent key.
    EXPECT_EQ(check.get(k("big")).value(), *value ? std::optional<Bytes>(v(value)) : std::nullopt);
    EXPECT_EQ(mem_store_s(check.get(k("a")).value().value()), "1");
  }
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Rewrites block `index`'s checksum so that it holds for the block's bytes as they are now.
void mem_store_reseal_block(std::vector<std::uint8_t>& bytes, const SsTable& table, std::size_t index) {
  const std::size_t start = table.meta()[index].offset;
  // A block runs up to the next block's offset, and the last one up to where the metadata starts.
  const std::size_t end = index + 1 < table.block_count() ? table.meta()[index + 1].offset : table.meta_offset();
  // The last four bytes of a block hold its checksum, which covers everything before them and not
  // itself.
  const std::uint32_t sum = xxhash32({bytes.data() + start, end - 4 - start});
  // Stored lowest byte first: a sum of 0x11223344 is written as 44 33 22 11.
  for (int i = 0; i < 4; ++i) bytes[end - 4 + i] = static_cast<std::uint8_t>(sum >> (8 * i));
}

TEST(MemKvStoreExportBytes, UntouchedLargeBlocksAreCarriedFromTheirStoredBytes) {
  // Small keys between three large compressed values. The middle value's frame is damaged and its
  // checksum made to hold again, so reading that value fails while its block stays sound: an
  // export that read it would fail.
  MemKvStore source(4096, CompressionType::LZ4, false);
  for (const char* key : {"a", "c", "e", "g"}) source.set(k(key), v(key));
  source.set(k("b"), mem_store_value_of(1, 50'000, 0));
  source.set(k("d"), mem_store_value_of(2, 60'000, 0));
  source.set(k("f"), mem_store_value_of(3, 70'000, 0));
  std::vector<std::uint8_t> bytes = source.export_all().value().to_vector();
  auto table = SsTable::import(Bytes::copy(bytes), true, true).value();
  // Starts at block_count(), which is no valid index, so the assertion after the loop catches a
  // missing "d".
  std::size_t damaged = table->block_count();
  for (std::size_t i = 0; i < table->block_count(); ++i)
    if (table->meta()[i].first_key.view() == "d") damaged = i;
  ASSERT_LT(damaged, table->block_count());
  ASSERT_TRUE(table->meta()[damaged].is_large);
  ASSERT_EQ(table->meta()[damaged].compression, CompressionType::LZ4);
  bytes[table->meta()[damaged].offset] ^= 0xFF;  // the frame's magic number
  // Must come after the flip, because it hashes the bytes as they stand. The table was parsed
  // before the damage, but its offsets still hold since no length has changed.
  mem_store_reseal_block(bytes, *table, damaged);
  const std::size_t damaged_at = table->meta()[damaged].offset;
  // The block as stored, new checksum included. Reading the next block's offset is valid because f
  // and g sort after d, so the damaged block is not the last.
  const std::vector<std::uint8_t> damaged_block(bytes.begin() + static_cast<std::ptrdiff_t>(damaged_at),
                                                bytes.begin() + static_cast<std::ptrdiff_t>(table->meta()[damaged + 1].offset));

  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> edits;  // an empty value removes the key
  };
  // The edits surround "d" on both sides without naming it, so in each case its block should pass
  // through unchanged.
  const std::vector<Case> cases = {
      {"a key before it changed", {{"a", "A"}}},
      {"the key right after it changed", {{"e", "E"}}},
      {"keys on both sides changed", {{"c", "C"}, {"e", ""}}},
      {"a key after the table's last one", {{"z", "Z"}}},
      {"a new key just before it", {{"cz", "new"}}},
      {"a large neighbour replaced", {{"f", "small now"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemKvStore store(4096, CompressionType::LZ4, false);
    // The checked import succeeds only because the block was resealed.
    ASSERT_TRUE(store.import_all(Bytes::copy(bytes)));
    for (const auto& [key, value] : c.edits) store.set(k(key), v(value));
    auto out = store.export_all();
    ASSERT_TRUE(out) << out.error().to_string();
    auto written = SsTable::import(*out, false, true).value();
    // Stays false if no output block starts with "d", so a lost or merged block fails as surely as
    // an altered one.
    bool carried = false;
    for (std::size_t i = 0; i < written->block_count(); ++i) {
      if (written->meta()[i].first_key.view() != "d") continue;
      EXPECT_TRUE(written->meta()[i].is_large);
      EXPECT_EQ(written->meta()[i].compression, CompressionType::LZ4);
      const ByteSpan s = written->stored_block(i);
      carried = std::vector<std::uint8_t>(s.begin(), s.end()) == damaged_block;
    }
    EXPECT_TRUE(carried);
    // Every other value reads back as written.
    MemKvStore check;
    ASSERT_TRUE(check.import_all(*out));
    // "d" is left out, since its value cannot be read; it gets its own check after the loop.
    std::map<std::string, std::string> model = {{"a", "a"}, {"c", "c"}, {"e", "e"}, {"g", "g"}};
    model["b"] = mem_store_s(mem_store_value_of(1, 50'000, 0));
    model["f"] = mem_store_s(mem_store_value_of(3, 70'000, 0));
    for (const auto& [key, value] : c.edits) {
      if (*value) model[key] = value;
      else model.erase(key);
    }
    for (const auto& [key, value] : model) {
      auto got = check.get(as_bytes(key));
      // The first assertion rules out a read error, the second an absent key. Only then is it
      // valid to dereference twice.
      ASSERT_TRUE(got) << key;
      ASSERT_TRUE(*got) << key;
      EXPECT_EQ(mem_store_s(**got), value) << key;
    }
    EXPECT_FALSE(check.get(k("d")));  // still the damaged frame, found only when read
  }

  // Imported without its checksums checked, a carried block is checked before it is written.
  std::vector<std::uint8_t> unsealed = bytes;
  // Hits a different byte from the earlier flip, so that damage is not undone, and the checksum is
  // not renewed this time.
  unsealed[table->meta()[damaged].offset + 1] ^= 0xFF;
  MemKvStore unchecked(4096, CompressionType::LZ4, false);
  ASSERT_TRUE(unchecked.import_all_unchecked(Bytes::take(unsealed)));
  unchecked.set(k("a"), v("A"));
  auto refused = unchecked.export_all();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<err::DecodeChecksumMismatchError>());
  // The refused export keeps the write to "a" pending in memory.
  EXPECT_EQ(unchecked.mem_entries(), 1u);  // nothing folded
}

TEST(MemKvStoreExportBytes, ALargeBlockIsDecodedOnlyWhenItsCompressionDiffers) {
  struct Case {
    const char* name;
    std::size_t source_block_size;
    CompressionType source_compression;
    Bytes value;
    bool carried;  // kept as its stored bytes, else written as this store's own writer writes it
    bool large_after;
  };
  // Bytes that do not compress: LZ4 would make them longer, so they are stored plain.
  std::string noise(9'000, '\0');
  std::uint32_t x = 7;
  for (char& ch : noise) {
    x = x * 1664525u + 1013904223u;
    // Takes the top byte because the low bits of such a generator repeat after short cycles; the
    // lowest one merely alternates. Bytes made from them would compress.
    ch = static_cast<char>(x >> 24);
  }
  // What decides is how the block itself was stored, not the source table's setting. The noise
  // comes from an LZ4 table but lies there plain, so it is written anew like the values from
  // uncompressed tables, while blocks already held as LZ4 are carried over even when the value is
  // far below this store's block size.
  const std::vector<Case> cases = {
      // A writer with smaller blocks than this store's made a 300-byte value large; it stays so.
      {"small value made large by a writer with small blocks", 128, CompressionType::LZ4,
       mem_store_value_of(5, 300, 0), true, true},
      // Stored plain in a table that compresses: the store's own writer must try compressing it,
      // and packs a value this small into a normal block.
      {"small value made large, stored plain", 128, CompressionType::None, mem_store_value_of(5, 300, 0), false, false},
      {"incompressible value stored plain", 4096, CompressionType::LZ4, Bytes::from(noise), false, true},
      {"value of a table that does not compress", 4096, CompressionType::None, mem_store_value_of(6, 20'000, 0), false,
       true},
      {"value of a table that compresses", 4096, CompressionType::LZ4, mem_store_value_of(6, 20'000, 0), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemKvStore source(c.source_block_size, c.source_compression, false);
    source.set(k("a"), v("1"));
    source.set(k("big"), c.value);
    const Bytes base = source.export_all().value();
    auto base_table = SsTable::import(base, true, true).value();
    // "big" sorts after "a", so its block is the last one in both tables, and back() finds it.
    ASSERT_TRUE(base_table->meta().back().is_large);
    MemKvStore store(4096, CompressionType::LZ4, false);
    ASSERT_TRUE(store.import_all(base));
    // Editing only "a" forces the merge and leaves "big" to be kept, which is the path under test.
    store.set(k("a"), v("2"));
    const Bytes out = store.export_all().value();
    auto written = SsTable::import(out, true, true).value();
    EXPECT_EQ(written->meta().back().is_large, c.large_after);
    if (c.carried) {
      const ByteSpan before = base_table->stored_block(base_table->block_count() - 1);
      const ByteSpan after = written->stored_block(written->block_count() - 1);
      // The form with both end iterators also compares lengths, so a longer or shorter block
      // fails.
      EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin(), after.end()));
    } else {
      // What the store's own writer makes of the same entries, through single adds.
      MemKvStore fresh(4096, CompressionType::LZ4, false);
      fresh.set(k("a"), v("2"));
      fresh.set(k("big"), c.value);
      // Byte equality with a store that never imported anything shows that the merge leaves no
      // trace of how the source table had stored the value.
      EXPECT_EQ(out, fresh.export_all().value());
    }
    MemKvStore check;
    ASSERT_TRUE(check.import_all(out));
    EXPECT_EQ(check.get(k("big")).value(), c.value);
    EXPECT_EQ(mem_store_s(check.get(k("a")).value().value()), "2");
  }
}

}  // namespace
}  // namespace vorn
