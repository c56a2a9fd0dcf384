/*
 * Tests how ids and order keys are made and read back. Most id tests drive detail::new_row_id_text
 * with their own IdCounter, so the clock reading and the counter are chosen rather than real; the
 * process-wide generator is tested against the system clock, from several threads, and over enough
 * ids to use up many random blocks. The helpers take an id's text apart again, apart from the code
 * under test, so the bit layout is checked from outside. Derived ids and the reading of times are
 * compared with fixed expected values.
 */
#include "core/tarnwick-core/storage/ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace tw::core {
namespace {

constexpr uint64_t kCounterMax = (uint64_t{1} << 42) - 1;

// Turns an id's text back into its 16 bytes, skipping hyphens. Two digits make a byte, high digit
// first: "e8" gives 0x0e, then 0x0e << 4 | 8 = 0xe8. Letters must be lower-case hexadecimal, since
// they are converted with c - 'a' + 10.
std::array<uint8_t, 16> uuid_bytes(const std::string& text) {
  std::array<uint8_t, 16> b{};
  size_t n = 0;
  for (char c : text) {
    if (c == '-') continue;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'a' + 10;
    b[n / 2] = static_cast<uint8_t>((b[n / 2] << 4) | v);
    ++n;
  }
  return b;
}

// The 42-bit counter that a new id carries between its version and variant bits.
uint64_t id_counter(const std::string& id) {
  auto b = uuid_bytes(id);
  // The masks drop the four version bits of byte 6 and the two variant bits of byte 8. For
  // "748d-8567-89ab" the parts are 4 << 38, 0x8d << 30, 5 << 24 and the bytes 67 89 ab, which add
  // up to 0x123456789ab.
  return (uint64_t{b[6] & 0x0Fu} << 38) | (uint64_t{b[7]} << 30) | (uint64_t{b[8] & 0x3Fu} << 24) |
         (uint64_t{b[9]} << 16) | (uint64_t{b[10]} << 8) | b[11];
}

// Milliseconds since 1970, the unit of an id's timestamp, so that a test can put bounds around the
// time an id carries.
int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Lower-case hyphenated 8-4-4-4-12, with the given version and the RFC variant.
void expect_uuid_shape(const std::string& id, char version) {
  // Fatal within this helper, because the fixed positions read below need all 36 characters.
  ASSERT_EQ(id.size(), 36u) << id;
  for (size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(id[i], '-') << id;
    } else {
      bool hex = (id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f');
      EXPECT_TRUE(hex) << id;
    }
  }
  // Position 14 is the high digit of byte 6, the version. Position 19 is the high digit of byte 8,
  // whose top bits are 10, which leaves only 8, 9, a or b.
  EXPECT_EQ(id[14], version) << id;
  EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
}

TEST(OrderKeyAfter, Table) {
  // A last character inside the alphabet steps to its successor, which crosses from '9' to 'A' and
  // from 'Z' to 'a'. The last letter 'z' and characters outside the alphabet ('-', 0xFF) have no
  // successor, so '0' is appended. The literal "a\xFF" "0" is split because the hexadecimal escape
  // would otherwise take the 0 as one more digit.
  const std::pair<std::optional<std::string_view>, std::string_view> cases[] = {
      {std::nullopt, "a0"}, {"", "a0"},     {"a0", "a1"},   {"a9", "aA"},   {"aZ", "aa"},
      {"ay", "az"},         {"az", "az0"},  {"a-", "a-0"},  {"z", "z0"},    {"0", "1"},
      {"a\xFF", "a\xFF" "0"},
  };
  for (const auto& [key, want] : cases) {
    std::string got = order_key_after(key);
    EXPECT_EQ(got, want) << key.value_or("(none)");
    if (key) {
      // A missing key has nothing to compare with; the empty key does, and "a0" sorts after it.
      EXPECT_GT(got, *key);
    }
  }
}

TEST(IdsNew, ManyInOneMillisecondAscend) {
  // A fresh state has last_ms = -1, so the first call takes the new-millisecond path and seeds the
  // counter; the later calls with the same time only add 1 to it.
  detail::IdCounter state;
  const int64_t now = 1'700'000'000'000;
  std::string last = detail::new_row_id_text(state, now);
  uint64_t last_counter = id_counter(last);
  for (int i = 0; i < 10'000; ++i) {
    std::string id = detail::new_row_id_text(state, now);
    ASSERT_GT(id, last);
    ASSERT_EQ(v7_id_time_ms(id), now);
    // An exact step of 1 can be expected because a seed is below 2^41, so 10,000 more ids stay far
    // from the counter's maximum of 2^42 - 1.
    ASSERT_EQ(id_counter(id), last_counter + 1);
    last = id;
    last_counter = id_counter(id);
  }
}

TEST(IdsNew, TimeAndCounterLayout) {
  // Counter 0x123456789ab: bits 41-38 under the version, 37-30, 29-24 under the variant, 23-0.
  detail::IdCounter state{.last_ms = 1000, .counter = 0x123456789AB - 1};
  // The time equals last_ms, so the call adds 1 to the preset counter instead of seeding it, and
  // the id's digits are predictable.
  std::string id = detail::new_row_id_text(state, 1000);
  // 1000 ms is 0x3e8. The first 28 characters end just before the last eight digits, which are
  // random and cannot be compared.
  EXPECT_EQ(id.substr(0, 28), "00000000-03e8-748d-8567-89ab") << id;
}

TEST(IdsNew, ClockSteppingBackKeepsAscending) {
  detail::IdCounter state;
  std::vector<std::string> ids;
  // Only the first 5000 and 5001 are above the last time used, so only these two seed the counter.
  // The other readings keep the stored time and add 1, which is why 4000 still gives an id of 5000
  // and -7 one of 5001.
  for (int64_t now : {5000, 4000, 4999, 5000, 5001, 3, -7}) {
    ids.push_back(detail::new_row_id_text(state, now));
  }
  for (size_t i = 1; i < ids.size(); ++i) EXPECT_GT(ids[i], ids[i - 1]) << i;
  const int64_t want_ms[] = {5000, 5000, 5000, 5000, 5001, 5001, 5001};
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(v7_id_time_ms(ids[i]), want_ms[i]) << i;
}

TEST(IdsNew, ClockBefore1970CountsAsZero) {
  detail::IdCounter state;
  std::string id = detail::new_row_id_text(state, -1'000);
  // The 14 characters are the 12 timestamp digits with both hyphens. The time 0 is still above the
  // initial last_ms of -1, so it counts as a new millisecond.
  EXPECT_EQ(id.substr(0, 14), "00000000-0000-");
  EXPECT_EQ(state.last_ms, 0);
}

TEST(IdsNew, CounterOverflowMovesToTheNextMillisecond) {
  detail::IdCounter state{.last_ms = 1000, .counter = kCounterMax - 1};
  // The counter goes from the maximum less 1 to the maximum itself, which is still allowed; only a
  // value above it borrows a millisecond.
  std::string at_max = detail::new_row_id_text(state, 1000);
  EXPECT_EQ(v7_id_time_ms(at_max), 1000);
  EXPECT_EQ(id_counter(at_max), kCounterMax);

  // Now the counter would pass its maximum, so the time moves to 1001 although the clock still
  // says 1000. The new seed is smaller than the old counter, but the text ascends because the
  // timestamp comes first.
  std::string after = detail::new_row_id_text(state, 1000);
  EXPECT_GT(after, at_max);
  EXPECT_EQ(v7_id_time_ms(after), 1001);
  EXPECT_LT(id_counter(after), uint64_t{1} << 41);
  expect_uuid_shape(after, '7');
}

TEST(IdsNew, NewMillisecondSeedsBelowTheTopCounterBit) {
  detail::IdCounter state;
  std::set<uint64_t> seeds;
  // Each time is later than the one before, so every call draws a new seed, and the id carries
  // that seed unchanged.
  for (int64_t ms = 1; ms <= 64; ++ms) {
    uint64_t c = id_counter(detail::new_row_id_text(state, ms));
    EXPECT_LT(c, uint64_t{1} << 41);
    seeds.insert(c);
  }
  EXPECT_GT(seeds.size(), 1u) << "seeds must be random";
}

TEST(IdsNew, ProcessWideIdsAscendAndCarryTheirTime) {
  int64_t before = wall_ms();
  std::string first = new_row_id_text();
  std::string second = new_row_id_text();
  int64_t after = wall_ms();
  EXPECT_GT(second, first);
  for (const auto& id : {first, second}) {
    expect_uuid_shape(id, '7');
    // Both bounds allow equality, since all the clock readings can fall in the same millisecond.
    EXPECT_GE(v7_id_time_ms(id), before);
    EXPECT_LE(v7_id_time_ms(id), after);
  }
}

TEST(IdsNew, ThreadsShareOneAscendingSequence) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread appends only to its own list, picked by its copy of t, and the outer vector
    // keeps its size, so the lists need no lock.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) made[t].push_back(new_row_id_text());
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& ids : made) {
    // is_sorted also accepts equal neighbours; repeats within a thread or between threads show up
    // in the size of the set below.
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    all.insert(ids.begin(), ids.end());
  }
  EXPECT_EQ(all.size(), size_t{kThreads * kPerThread});
}

// The random tail of every id comes from fresh bytes: ids made across many blocks of the
// source never repeat a tail (32 random bits over 3,000 ids: a chance collision is about 1e-3).
TEST(IdsNew, ProcessWideIdsTakeFreshRandomTails) {
  std::set<std::string> tails;
  // From position 28 on an id has its last eight digits, four random bytes. At four bytes an id or
  // more, 3,000 ids use at least 12,000 bytes, over 23 blocks of 512.
  for (int i = 0; i < 3000; ++i) tails.insert(new_row_id_text().substr(28));
  // One repeat by chance is tolerated; reusing a block would repeat many tails.
  EXPECT_GE(tails.size(), size_t{2999});
}

TEST(IdsDerived, KnownDigestMapping) {
  // SHA-256("abc") = ba7816bf 8f01cfea 4141...: digest bytes 0-9 fill bytes 6-15 under the
  // version and variant bits.
  EXPECT_EQ(derived_row_id_text("abc", 0), "00000000-0000-7a78-96bf-8f01cfea4141");
  // The first digest byte ba becomes 7a under the version, and the third, 16, becomes 96 under the
  // variant. A different time changes only the first twelve digits.
  EXPECT_EQ(derived_row_id_text("abc", 0x0123456789AB), "01234567-89ab-7a78-96bf-8f01cfea4141");
}

TEST(IdsDerived, SameKeyAndTimeSameIdOtherTimeOnlyTimeDiffers) {
  const std::string key = "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b:3";
  std::string a = derived_row_id_text(key, 1'700'000'000'000);
  EXPECT_EQ(derived_row_id_text(key, 1'700'000'000'000), a);
  expect_uuid_shape(a, '7');
  EXPECT_EQ(v7_id_time_ms(a), 1'700'000'000'000);

  std::string b = derived_row_id_text(key, 1'700'000'000'001);
  // The first 13 characters hold the whole timestamp; what follows comes from the key's digest
  // alone.
  EXPECT_NE(a.substr(0, 13), b.substr(0, 13));
  EXPECT_EQ(a.substr(13), b.substr(13));

  EXPECT_NE(derived_row_id_text(key + "x", 1'700'000'000'000), a);
}

TEST(IdsDerived, NegativeTimeIsZero) {
  std::string id = derived_row_id_text("k", -5);
  EXPECT_EQ(id.substr(0, 14), "00000000-0000-");
  EXPECT_EQ(id, derived_row_id_text("k", 0));
}

TEST(IdsDerived, KeyBytesAreNotNormalised) {
  // The same visible word, once with a composed letter and once with a combining accent: the bytes
  // differ, and the digest is taken over the bytes.
  EXPECT_NE(derived_row_id_text("caf\u00E9", 1), derived_row_id_text("cafe\u0301", 1));
}

TEST(IdsV7Time, Table) {
  const int64_t ms = 0x0190A1B2C3D4;
  // Some refused texts come close to an accepted form. The one with a leading hyphen is 36
  // characters long, but its hyphens are out of place; plain digits in braces or after the URN
  // prefix fail because the part inside must be 36 characters long.
  const std::pair<std::string_view, int64_t> cases[] = {
      {"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b", ms},
      {"0190A1B2-C3D4-7E5F-8A6B-7C8D9E0F1A2B", ms},
      {"{0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b}", ms},
      {"{0190A1B2-C3D4-7E5F-8A6B-7C8D9E0F1A2B}", ms},
      {"0190a1b2c3d47e5f8a6b7c8d9e0f1a2b", ms},
      {"urn:uuid:0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b", ms},
      {"0190a1b2-c3d4-4e5f-8a6b-7c8d9e0f1a2b", 0},   // version 4
      {"0190a1b2-c3d4-8e5f-8a6b-7c8d9e0f1a2b", 0},   // version 8
      {"", 0},
      {"not a uuid", 0},
      {"0190a1b2-c3d47-e5f-8a6b-7c8d9e0f1a2b", 0},   // hyphen out of place
      {"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2g", 0},   // not hexadecimal
      {"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2", 0},    // one digit short
      {"{0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b", 0},  // unclosed brace
      {"{0190a1b2c3d47e5f8a6b7c8d9e0f1a2b}", 0},     // braces hold the hyphenated form only
      {"urn:uuid:0190a1b2c3d47e5f8a6b7c8d9e0f1a2b", 0},
      {"-0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2", 0},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(v7_id_time_ms(text), want) << text;
  }
}

TEST(IdsV7Time, NewIdGivesItsMillisecond) {
  detail::IdCounter state;
  EXPECT_EQ(v7_id_time_ms(detail::new_row_id_text(state, 1'234'567)), 1'234'567);
  // A version-4 id has 4 in the version digit, so its leading random bytes are not read as a time.
  EXPECT_EQ(v7_id_time_ms(new_uuid_v4_text()), 0);
}

TEST(IdsUuidV4, ShapeAndRandomness) {
  std::string a = new_uuid_v4_text();
  std::string b = new_uuid_v4_text();
  expect_uuid_shape(a, '4');
  expect_uuid_shape(b, '4');
  EXPECT_NE(a, b);
}

TEST(IdsRandomBytes, FillsTheWholeSpan) {
  // 64 bytes all zero after filling would mean the tail was never written.
  std::array<uint8_t, 64> buf{};
  random_bytes(buf);
  // Only the second half is looked at, to catch a fill that stops early. That 32 random bytes are
  // all zero by chance has odds of 1 in 2^256.
  EXPECT_TRUE(std::any_of(buf.begin() + 32, buf.end(), [](uint8_t b) { return b != 0; }));
}

}  // namespace
}  // namespace tw::core
