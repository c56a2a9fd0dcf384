/*
 * Exercises the memory store through its public calls: first the life of one name, then what its
 * buffers hold as they are released, then use from several threads. The release test passes in a
 * watch that records each buffer, and reads the record only after the store is destroyed.
 */
#include "core/tarnwick-core/storage/memory_key_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace tw::core {
namespace {

KeyBytes key_bytes_of(std::string_view s) { return KeyBytes(s.begin(), s.end()); }

TEST(MemoryKeyStore, GetSetDeleteAndEmptyIsNotMissing) {
  MemoryKeyStore store;
  EXPECT_EQ(store.get("sync").value(), std::nullopt);
  ASSERT_TRUE(store.set("sync", key_bytes_of("k1")));
  EXPECT_EQ(store.get("sync").value(), key_bytes_of("k1"));
  ASSERT_TRUE(store.set("sync", key_bytes_of("second")));
  EXPECT_EQ(store.get("sync").value(), key_bytes_of("second"));
  store.remove("sync");
  EXPECT_EQ(store.get("sync").value(), std::nullopt);
  store.remove("sync");  // removing an absent name is no error

  ASSERT_TRUE(store.set("empty", {}));
  auto empty = store.get("empty").value();
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(MemoryKeyStore, ReleasedBytesAreZeroedFirst) {
  // Declared outside the block because the store's destructor still calls the watch, which writes
  // here.
  std::vector<KeyBytes> released;
  {
    // The watch has to copy the bytes, since the span's memory is freed soon after it returns.
    MemoryKeyStore store([&](std::span<const uint8_t> b) { released.emplace_back(b.begin(), b.end()); });
    ASSERT_TRUE(store.set("a", key_bytes_of("first")));
    ASSERT_TRUE(store.set("a", key_bytes_of("second")));  // overwrite lets the first bytes go
    ASSERT_TRUE(store.set("b", key_bytes_of("gone")));
    store.remove("b");
    ASSERT_TRUE(store.set("c", key_bytes_of("kept")));  // the store going lets this go too
    EXPECT_EQ(store.get("a").value(), key_bytes_of("second"));
    // A copy handed out is the caller's own: changing it leaves the store alone.
    auto copy = store.get("c").value();
    (*copy)[0] = 'X';
    EXPECT_EQ(store.get("c").value(), key_bytes_of("kept"));
  }
  ASSERT_EQ(released.size(), 4u);
  // The last two come from the destructor, which walks the map in name order: a holds "second" (6
  // bytes), then c holds "kept" (4).
  const std::vector<size_t> sizes = {5, 4, 6, 4};  // first, gone, then a and c at the end
  for (size_t i = 0; i < released.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(released[i].size(), sizes[i]);
    EXPECT_TRUE(std::all_of(released[i].begin(), released[i].end(), [](uint8_t b) { return b == 0; }));
  }
}

TEST(MemoryKeyStore, ManyThreadsAtOnce) {
  MemoryKeyStore store;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      // Each thread has a name of its own, so it must read back exactly what it just set even
      // though the map is shared.
      const std::string name = "k" + std::to_string(t);
      for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(store.set(name, KeyBytes(8, static_cast<uint8_t>(i))));
        auto got = store.get(name);
        ASSERT_TRUE(got && *got);
        ASSERT_EQ(**got, KeyBytes(8, static_cast<uint8_t>(i)));
        // Removing at i = 0, 3, 6 and so on makes the next set insert a new entry, while the other
        // sets overwrite, so both branches of set run under contention.
        if (i % 3 == 0) store.remove(name);
      }
    });
  }
  for (auto& th : threads) th.join();
}

}  // namespace
}  // namespace tw::core
