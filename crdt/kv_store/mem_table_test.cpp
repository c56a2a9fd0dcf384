#include "crdt/kv_store/mem_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "crdt/kv_store/kv_store.h"

namespace vorn {
namespace {

std::string mem_table_s(const Bytes& b) { return std::string(b.view()); }
std::string mem_table_s(ByteSpan b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

std::map<std::string, std::string> contents(const MemTable& t) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : t) out.emplace(mem_table_s(k.span()), mem_table_s(t.share(v)));
  return out;
}

// Random writes of packed, large and empty values over a small key space, so keys are
// overwritten often and dead bytes pile up past the point where the table reclaims them; the
// table always holds what a plain map holds, in order, with the same byte count.
TEST(MemTable, HoldsWhatAPlainMapHoldsThroughOverwritesAndReclaims) {
  std::mt19937_64 rng(11);
  MemTable table;
  std::map<std::string, std::string> model;
  std::vector<std::pair<Bytes, std::string>> handed_out;
  for (int i = 0; i < 20'000; ++i) {
    const std::string key = "key" + std::to_string(rng() % 300) + std::string(rng() % 5 == 0 ? 1500 : 0, 'k');
    const std::size_t size = rng() % 10 == 0 ? 0 : rng() % 7 == 0 ? 1000 + rng() % 3000 : rng() % 200;
    std::string value(size, static_cast<char>('a' + rng() % 26));
    if (!value.empty()) value[0] = static_cast<char>(i);
    table.set(as_bytes(key), Bytes::from(value));
    model[key] = value;
    if (i % 97 == 0) {
      auto it = table.find(as_bytes(key));
      ASSERT_NE(it, table.end());
      handed_out.emplace_back(table.share(it->second), value);
    }
  }
  EXPECT_EQ(contents(table), model);
  std::size_t bytes = 0;
  for (const auto& [k, v] : model) bytes += k.size() + v.size();
  EXPECT_EQ(table.bytes(), bytes);
  EXPECT_EQ(table.size(), model.size());
  // What readers were handed outlives overwrites, reclaims and the table itself.
  table = MemTable();
  for (const auto& [b, text] : handed_out) EXPECT_EQ(mem_table_s(b), text);
}

TEST(MemTable, ACopyAndTheOriginalWriteApart) {
  MemTable a;
  a.set(as_bytes("one"), Bytes::from("1"));
  a.set(as_bytes("two"), Bytes::from(std::string(5000, '2')));
  MemTable b(a);
  a.set(as_bytes("three"), Bytes::from("3a"));
  b.set(as_bytes("three"), Bytes::from("3b"));
  b.set(as_bytes("one"), Bytes::from("1b"));
  EXPECT_EQ(contents(a),
            (std::map<std::string, std::string>{{"one", "1"}, {"three", "3a"}, {"two", std::string(5000, '2')}}));
  EXPECT_EQ(contents(b),
            (std::map<std::string, std::string>{{"one", "1b"}, {"three", "3b"}, {"two", std::string(5000, '2')}}));

  MemTable moved(std::move(a));
  EXPECT_EQ(contents(moved).size(), 3u);
  EXPECT_TRUE(a.empty());  // NOLINT: a moved-from table is empty and usable
  a.set(as_bytes("again"), Bytes::from("x"));
  EXPECT_EQ(contents(a), (std::map<std::string, std::string>{{"again", "x"}}));
  EXPECT_EQ(contents(moved).at("three"), "3a");
}

// A value read from the store is its own: later writes and the export that empties the memory
// table leave it as it was.
TEST(MemTable, StoreReadsSurviveWritesAndExport) {
  MemKvStore store;
  store.set(as_bytes("a"), Bytes::from("first"));
  const Bytes got = store.get(as_bytes("a")).value().value();
  auto scan = store.scan(Bound::unbounded(), Bound::unbounded());
  const auto pair = scan->next().value();
  scan.reset();
  store.set(as_bytes("a"), Bytes::from("second"));
  ASSERT_TRUE(store.export_all());
  EXPECT_EQ(mem_table_s(got), "first");
  EXPECT_EQ(mem_table_s(pair.first), "a");
  EXPECT_EQ(mem_table_s(pair.second), "first");
  EXPECT_EQ(mem_table_s(store.get(as_bytes("a")).value().value()), "second");
}

}  // namespace
}  // namespace vorn
