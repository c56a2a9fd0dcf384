/*
 * Exercises the text arena, the append-only buffer beneath it and the slices that share its
 * storage. The arena tests compare totals, offsets and capacities with values worked out by hand,
 * then cut back to checkpoints while older slices are still held. The buffer tests push raw bytes,
 * check growth against a model string, and follow a storage through copies, moves and assignments
 * until one slice is left holding it.
 */
#include "crdt/arena/str_arena.h"

#include <gtest/gtest.h>

#include "crdt/common/fault.h"

#include <string>
#include <vector>

namespace vorn {
namespace {

TEST(StrArena, CountsBytesUtf16UnitsAndScalarValues) {
  struct Case {
    std::string text;
    std::uint32_t bytes, utf16, unicode;
  };
  // The rows cover UTF-8 lengths one to four; only the four-byte character takes two UTF-16 units,
  // and the last row adds up mixed lengths.
  for (const Case& c : {Case{"", 0, 0, 0}, Case{"a", 1, 1, 1}, Case{"é", 2, 1, 1}, Case{"😀", 4, 2, 1},
                        Case{"中", 3, 1, 1}, Case{"aé😀", 7, 4, 3}}) {
    StrArena arena;
    auto r = arena.alloc(c.text);
    EXPECT_EQ(arena.bytes_len(), c.bytes) << c.text;
    EXPECT_EQ(arena.utf16_len(), c.utf16) << c.text;
    EXPECT_EQ(arena.unicode_len(), c.unicode) << c.text;
    EXPECT_EQ(r.slice.text(), c.text);
    EXPECT_EQ(r.unicode_end - r.unicode_start, c.unicode);
  }
}

TEST(StrArena, AdjacentSlicesAndCapacityDoubling) {
  StrArena arena;
  EXPECT_EQ(arena.capacity(), 0u);
  auto a = arena.alloc("hello");
  EXPECT_EQ(arena.capacity(), 32u);
  auto b = arena.alloc("wörld");
  EXPECT_EQ(b.slice.start(), a.slice.end());
  EXPECT_EQ(b.unicode_start, a.unicode_end);
  // "hello" and "wörld" take 5 + 6 = 11 bytes, so 30 more need 41 and the capacity of 32 doubles
  // once.
  arena.alloc(std::string(30, 'x'));
  EXPECT_EQ(arena.capacity(), 64u);

  StrArena big;
  // Growth from nothing starts at 32 even for a larger text: 33 bytes need one doubling, and 100
  // bytes need two, to 128.
  big.alloc(std::string(33, 'y'));
  EXPECT_EQ(big.capacity(), 64u);
  StrArena bigger;
  bigger.alloc(std::string(100, 'y'));
  EXPECT_EQ(bigger.capacity(), 128u);
}

TEST(StrArena, SlicesStayReadableAfterGrowthAndAfterACutBack) {
  StrArena arena;
  // Taken while the arena is empty, so cutting back to it at the end goes through the zero-length
  // case.
  auto cp = arena.checkpoint();
  auto first = arena.alloc("kept");
  auto mid = arena.checkpoint();
  auto dropped = arena.alloc("dropped text é");
  arena.alloc(std::string(1000, 'z'));  // several growths
  EXPECT_EQ(first.slice.text(), "kept");
  EXPECT_EQ(dropped.slice.text(), "dropped text é");

  arena.truncate_to(mid);
  EXPECT_EQ(arena.bytes_len(), 4u);
  EXPECT_EQ(arena.unicode_len(), 4u);
  EXPECT_EQ(dropped.slice.text(), "dropped text é");
  // The new text begins at byte 4, where the dropped one began too. Both stay readable because the
  // cut gave the arena a different storage.
  auto again = arena.alloc("new");
  EXPECT_EQ(again.slice.start(), 4u);
  EXPECT_EQ(again.slice.text(), "new");
  EXPECT_EQ(first.slice.text(), "kept");

  // A length of zero releases the arena's storage instead of copying, hence capacity 0; `again`
  // still holds its own handle.
  arena.truncate_to(cp);
  EXPECT_EQ(arena.capacity(), 0u);
  EXPECT_EQ(arena.bytes_len() + arena.utf16_len() + arena.unicode_len(), 0u);
  EXPECT_EQ(again.slice.text(), "new");
}

TEST(StrArena, CuttingBackToTheCurrentLengthOnlyResetsTotals) {
  StrArena arena;
  arena.alloc("abc");
  auto cp = arena.checkpoint();
  // Altering one total shows that totals come from the checkpoint, while the equal length leaves
  // the storage alone.
  cp.unicode = 1;
  const auto cap = arena.capacity();
  arena.truncate_to(cp);
  EXPECT_EQ(arena.capacity(), cap);
  EXPECT_EQ(arena.unicode_len(), 1u);
  EXPECT_EQ(arena.bytes_len(), 3u);
}

TEST(AppendOnlyBytes, FromBytesGivesTheWholeSlice) {
  const std::uint8_t raw[] = {1, 2, 3};
  auto [buf, slice] = AppendOnlyBytes::from_bytes(raw);
  // `from_bytes` fills the buffer through `append`, so 3 bytes get the minimum of 32, where a
  // first `push` would allocate exactly 3.
  EXPECT_EQ(buf.capacity(), 32u);
  EXPECT_EQ(slice.size(), 3u);
  EXPECT_EQ(slice.bytes()[2], 3);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Only a view: a temporary string passed in lives until the end of the full expression, long
// enough for `push` to copy from it.
std::span<const std::uint8_t> str_arena_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(SharedByteSlices, PushGrowthFromAReservedCapacity) {
  auto reserved = AppendOnlyBytes::with_capacity(100);
  reserved.push(str_arena_bytes(std::string(10, 'a')));
  EXPECT_EQ(reserved.capacity(), 100u);
  // 10 + 90 fills the reserved 100 exactly without growth; the next single byte needs 101 and
  // doubles it to 200.
  auto kept = reserved.push(str_arena_bytes(std::string(90, 'b')));
  EXPECT_EQ(reserved.capacity(), 100u);
  reserved.push(str_arena_bytes("c"));
  EXPECT_EQ(reserved.capacity(), 200u);
  EXPECT_EQ(kept.text(), std::string(90, 'b'));

  AppendOnlyBytes plain;
  auto first = plain.push(str_arena_bytes("0123456789"));
  EXPECT_EQ(plain.capacity(), 10u);
  // 40 bytes are needed: growth starts at max(2 × 10, 32) = 32 and doubles to 64.
  auto second = plain.push(str_arena_bytes(std::string(30, 'x')));
  EXPECT_EQ(plain.capacity(), 64u);
  EXPECT_EQ(first.text(), "0123456789");
  EXPECT_EQ(second.start(), 10u);
  EXPECT_EQ(second.end(), 40u);
}

// Runs pushed one after another, of every length from none up, into storage reserved short, exact
// or ample, or into none: each slice reads its own bytes, where the whole text puts them, also
// after later pushes have outgrown its storage.
TEST(SharedByteSlices, PushedRunsReadBackAsAModelTextSaysAcrossGrowth) {
  for (const std::uint64_t reserved : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{37}, std::uint64_t{4096}}) {
    SCOPED_TRACE(reserved);
    auto buf = reserved ? AppendOnlyBytes::with_capacity(reserved) : AppendOnlyBytes{};
    std::string model;
    std::vector<BytesSlice> slices;
    std::uint32_t seed = 7;
    for (int i = 0; i < 300; ++i) {
      // The seed is fixed and unsigned arithmetic wraps, so each reserved size sees the same
      // sequence of runs, 0 to 12 bytes long.
      seed = seed * 1103515245u + 12345u;
      const std::size_t len = (seed >> 16) % 13;
      std::string run;
      for (std::size_t k = 0; k < len; ++k) run.push_back(static_cast<char>('a' + (seed >> (k % 16)) % 26));
      const std::uint64_t before = buf.len();
      slices.push_back(buf.push(str_arena_bytes(run)));
      model += run;
      ASSERT_EQ(slices.back().start(), before);
      ASSERT_EQ(slices.back().end(), model.size());
      ASSERT_EQ(slices.back().text(), run);
      ASSERT_EQ(buf.len(), model.size());
      ASSERT_GE(buf.capacity(), buf.len());
      ASSERT_LE(slices.back().end(), slices.back().max_len());
    }
    // Read again after all pushes: growth copies bytes to the same offsets, so a slice's range
    // still matches the model whichever storage it holds.
    for (const BytesSlice& s : slices) ASSERT_EQ(s.text(), model.substr(s.start(), s.size())) << s.start();
  }
}

TEST(SharedByteSlices, SliceMergeAndDebugForm) {
  AppendOnlyBytes buf;
  auto whole = buf.push(str_arena_bytes("hello"));
  EXPECT_EQ(whole.slice(0, 0).size(), 0u);
  EXPECT_EQ(whole.slice(0, 0).start(), whole.start());
  EXPECT_EQ(whole.slice(0, 5).text(), "hello");
  EXPECT_THROW(whole.slice(0, 6), Fault);
  EXPECT_THROW(whole.slice(3, 2), Fault);
  auto left = whole.slice(0, 2), right = whole.slice(2, 5);
  // Order matters: `right` ends at 5 while `left` starts at 0.
  EXPECT_FALSE(right.can_merge(left));
  ASSERT_TRUE(left.can_merge(right));
  left.merge(right);
  EXPECT_EQ(left.text(), "hello");
  auto copy = BytesSlice::from_bytes(str_arena_bytes("hello"));
  // Bytes and offsets would fit, but the copy has its own storage, and merging compares storage by
  // identity.
  EXPECT_FALSE(whole.slice(0, 2).can_merge(copy.slice(2, 5)));
  // `left` now covers 0..5, so it still does not start at 5, where `right` ends.
  EXPECT_THROW(right.merge(left), Fault);
  EXPECT_EQ(BytesSlice::from_bytes({}).size(), 0u);
  EXPECT_EQ(BytesSlice::from_bytes(str_arena_bytes("hi")).debug_text(),
            "BytesSlice { data: [104, 105], start: 0, end: 2 }");
}

// A storage is shared by count: copies, moves and assignments of slices keep it while any of them
// holds it, after the buffer that made it has grown past it and after the buffer is gone; an
// assignment lets go of the storage the slice held before. (The sanitizer build reports a read
// of freed bytes or a storage never freed.)
TEST(SharedByteSlices, AStorageLivesWhileAnySliceHoldsIt) {
  BytesSlice kept;
  // Starts with a storage of its own, so that the later assignment has one to let go of.
  BytesSlice other = BytesSlice::from_bytes(str_arena_bytes("other"));
  {
    AppendOnlyBytes buf;
    BytesSlice made = buf.push(str_arena_bytes("hello"));
    BytesSlice copy = made;
    BytesSlice moved = std::move(copy);
    buf.push(str_arena_bytes(std::string(100, 'x')));  // a new storage; the first stays with its slices
    kept = moved;
    other = made;
    BytesSlice& same = other;
    // Self-assignment: the handle is counted up before the old one is dropped, so the count never
    // reaches zero in between.
    other = same;
    EXPECT_TRUE(made.slice(0, 2).can_merge(kept.slice(2, 5)));
  }
  EXPECT_EQ(kept.text(), "hello");
  EXPECT_EQ(other.text(), "hello");
  // The first push allocated exactly 5 bytes, which shows that `kept` still refers to that storage
  // and not to the grown one.
  EXPECT_EQ(kept.max_len(), 5u);
  BytesSlice last = std::move(kept);
  // Leaves `last` as the sole holder: the buffer and the inner slices are gone, and `kept` was
  // moved from.
  other = BytesSlice();
  EXPECT_EQ(last.text(), "hello");
  EXPECT_TRUE(other.bytes().empty());
}

}  // namespace
}  // namespace vorn
