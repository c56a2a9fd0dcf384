/*
 * Checks that registers number distinct values from 0 in order of first registration, and that the
 * once-only cells run their initializer a single time. The register cases interleave repeats with
 * new values, so a repeat that wrongly used up a position would shift the numbers after it. The
 * cell cases share one run counter, whose value shows which call did the computing.
 */
#include "crdt/common/value_register.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "crdt/common/once_cell.h"

namespace vorn {
namespace {

TEST(ValueRegister, PositionsFollowFirstRegistration) {
  ContainerRegister containers;
  const ContainerID text = ContainerID::root("a", {ContainerKind::Text});
  const ContainerID map = ContainerID::root("a", {ContainerKind::Map});
  EXPECT_EQ(containers.register_value(text), 0u);
  EXPECT_EQ(containers.register_value(map), 1u);  // same name, other type
  EXPECT_EQ(containers.register_value(ContainerID::normal(7, 3, {ContainerKind::List})), 2u);
  EXPECT_EQ(containers.register_value(text), 0u);
  // For an unknown kind the number beside it is part of the identity, so 3 and 4 take separate
  // positions.
  EXPECT_EQ(containers.register_value(ContainerID::root("a", {ContainerKind::Unknown, 3})), 3u);
  EXPECT_EQ(containers.register_value(ContainerID::root("a", {ContainerKind::Unknown, 4})), 4u);
  EXPECT_EQ(containers.size(), 5u);
  EXPECT_EQ(containers.position_of(ContainerID::normal(7, 3, {ContainerKind::Map})), std::nullopt);

  PeerValueRegister peers;
  EXPECT_EQ(peers.register_value(99), 0u);
  EXPECT_EQ(peers.register_value(3), 1u);
  EXPECT_EQ(peers.register_value(99), 0u);
  EXPECT_EQ(peers.values(), (std::vector<PeerID>{99, 3}));
}

TEST(ValueRegister, TextsCompareByBytesAndKeepTheFormFirstGiven) {
  TextRegister texts;
  const std::string borrowed = "hello";
  EXPECT_EQ(texts.register_value(std::string_view(borrowed)), 0u);
  // The shared text matches the borrowed entry by its bytes, so it gets position 0 and is not
  // stored; entry 0 stays borrowed.
  EXPECT_EQ(texts.register_value(std::make_shared<const std::string>("hello")), 0u);
  EXPECT_EQ(texts.register_value(std::make_shared<const std::string>("world")), 1u);
  EXPECT_FALSE(texts.values()[0].is_shared());
  EXPECT_TRUE(texts.values()[1].is_shared());
  KeyValueRegister keys;
  EXPECT_EQ(keys.register_value("k"), 0u);
  EXPECT_EQ(keys.register_value(InternalString(std::string(40, 'x'))), 1u);
  EXPECT_EQ(keys.register_value("k"), 0u);
}

TEST(OnceCell, TheFirstCallerComputesAndLaterOnesRead) {
  OnceCell<int> cell;
  int runs = 0;
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_EQ(cell.get_or_init([&] { return ++runs * 10; }), 10);
  EXPECT_EQ(cell.get_or_init([&] { return ++runs * 10; }), 10);
  EXPECT_EQ(runs, 1);

  LazyCell<int> lazy([&] { return ++runs; });
  // The counter stood at 1, so 2 here means the lazy initializer ran on this call, and the
  // repeated 2 means it did not run again.
  EXPECT_EQ(lazy.get(), 2);
  EXPECT_EQ(lazy.get(), 2);

  LazyCell<int> failing([]() -> int { throw std::runtime_error("init failed"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
  // The first call passes on the initializer's own exception; later calls raise a `Fault` instead.
  // `ADD_FAILURE` is reached only if the second call returns normally.
  try {
    failing.get();
    ADD_FAILURE();
  } catch (const Fault& f) {
    EXPECT_EQ(f.text(), "Lazy instance has previously been poisoned");
  }
}

}  // namespace
}  // namespace vorn
