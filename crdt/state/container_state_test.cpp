/*
 * Pins the mapping from index to state kind, the limit above which a kind is unknown, and the byte
 * form of a counter. Text states are replaced by a null pointer, since the tests look just at the
 * variant's tag.
 */
#include "crdt/state/container_state.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

using ByteVector = std::vector<std::uint8_t>;
const ContainerID kContainerStateSelf = ContainerID::root("c", ContainerType{ContainerKind::Counter});

TEST(ContainerState, KindComesFromTheIndex) {
  bool made_text = false;
  const TextStateMaker maker = [&] {
    made_text = true;
    return std::shared_ptr<RichtextState>();
  };
  struct Case {
    std::uint32_t raw;
    std::size_t tag;
  };
  // The low bits in the first and third cases, 9 and 3, show that the position within a kind does
  // not affect the choice. The last case sets the top bit, which puts the index above the limit
  // and so gives an unknown state.
  const Case cases[] = {{0u << 27 | 9, 2}, {1u << 27, 0}, {2u << 27 | 3, 3}, {3u << 27, 4},
                        {4u << 27, 1},     {5u << 27, 5}, {6u << 27, 6},     {0x80000000u, 6}};
  for (const auto& c : cases) EXPECT_EQ(create_container_state(ContainerIdx{c.raw}, 7, maker).index(), c.tag) << c.raw;
  EXPECT_TRUE(made_text);
  auto tree = create_container_state(ContainerIdx{3u << 27}, 7, maker);
  EXPECT_EQ(std::get<std::unique_ptr<TreeState>>(tree)->peer(), 7u);
}

TEST(ContainerState, UnknownKindsAmongContainers) {
  EXPECT_FALSE(has_unknown_kind_container({}));
  // 0x2FFFFFFF is the last index of a known kind and 0x30000000, used below, the first of an
  // unknown one.
  EXPECT_FALSE(has_unknown_kind_container({ContainerIdx{0x2FFFFFFFu}, ContainerIdx{1u << 27}}));
  EXPECT_TRUE(has_unknown_kind_container({ContainerIdx{1u << 27}, ContainerIdx{0x30000000u}}));
}

TEST(ContainerState, CounterAndUnknownDiffs) {
  AnyContainerState counter = create_container_state(ContainerIdx{5u << 27}, 1, {});
  EXPECT_EQ(std::get<CounterState>(counter).value, 0.0);
  ASSERT_TRUE(apply_diff_by_kind(counter, CounterDiff{2.5}, DiffApplyMode::Import, kContainerStateSelf));
  ASSERT_TRUE(apply_diff_by_kind(counter, CounterDiff{-1}, DiffApplyMode::Import, kContainerStateSelf));
  // Increments add up: 0.0 + 2.5 - 1 = 1.5.
  EXPECT_EQ(std::get<CounterState>(counter).value, 1.5);
  AnyContainerState unknown = create_container_state(ContainerIdx{0x31000000u}, 1, {});
  ASSERT_TRUE(apply_diff_by_kind(unknown, UnknownDiff{}, DiffApplyMode::Import, kContainerStateSelf));
  EXPECT_EQ(std::get<UnknownState>(unknown).idx.raw, 0x31000000u);
}

TEST(ContainerState, CounterValueBytes) {
  const ContainerIdx idx{5u << 27};
  EXPECT_EQ(decode_counter_value(idx, {})->value, 0.0);
  // Read from the last byte down, this is 0x3FF8000000000000, the double 1.5.
  EXPECT_EQ(decode_counter_value(idx, ByteVector{0, 0, 0, 0, 0, 0, 0xF8, 0x3F})->value, 1.5);
  // One byte too few and one too many: neither is padded or cut.
  for (std::size_t n : {7u, 9u}) {
    auto r = decode_counter_value(idx, ByteVector(n, 0));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().get<err::DecodeError>()->text, "Decode counter value failed");
  }
}

}  // namespace
}  // namespace vorn
