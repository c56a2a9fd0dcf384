/*
 * Pins the exact text of derived child ids, the strings the parser must refuse and the marker
 * bytes kept in a map entry. Ids are compared with literal names as well as parsed back, since a
 * builder and parser that changed together would still agree with each other but no longer with
 * other peers.
 */
#include "crdt/common/mergeable.h"

#include <gtest/gtest.h>

#include "crdt/common/fault.h"

namespace vorn {
namespace {

const ContainerType kMergeableMap{ContainerKind::Map, 0};
const ContainerType kText{ContainerKind::Text, 0};
const std::string kPrefix = "\xF0\x9F\xA4\x9D:";

TEST(MergeableChildren, DerivedNamesAndTheirParsing) {
  const auto root_m = ContainerID::root("m", kMergeableMap);
  const auto child = mergeable_child_id(root_m, "a/b", kText);
  EXPECT_EQ(child.name.as_str(), kPrefix + "$m>a\\sb");
  EXPECT_EQ(child.type, kText);
  auto parsed = parse_mergeable_child_id(child).value();
  EXPECT_EQ(parsed.parent, root_m);
  EXPECT_EQ(parsed.key, "a/b");
  EXPECT_EQ(parsed.kind, kText);

  // Peer and counter are written in base 36, so peer 35 becomes `z`; a negative counter keeps its
  // minus sign.
  const auto normal = ContainerID::normal(35, -1, kMergeableMap);
  const auto k = mergeable_child_id(normal, "k", kMergeableMap);
  EXPECT_EQ(k.name.as_str(), kPrefix + "@z:-1>k");
  EXPECT_EQ(mergeable_child_id(ContainerID::normal(35, 0, kMergeableMap), "k", kMergeableMap).name.as_str(),
            kPrefix + "@z:0>k");
  // A mergeable parent's body is extended as it stands, with no second prefix and its `>`
  // unescaped. Parsing splits at the last unescaped `>`: `@z:-1>k>x` gives key `x` under the root
  // named by the rest.
  const auto x = mergeable_child_id(k, "x", kText);
  EXPECT_EQ(x.name.as_str(), kPrefix + "@z:-1>k>x");
  auto px = parse_mergeable_child_id(x).value();
  EXPECT_EQ(px.parent, ContainerID::root(kPrefix + "@z:-1>k", kMergeableMap));
  EXPECT_EQ(px.key, "x");

  const std::string odd_key = std::string("a>b") + '\0';
  const auto odd = mergeable_child_id(root_m, odd_key, kText);
  EXPECT_EQ(odd.name.as_str(), kPrefix + "$m>a\\>b\\0");
  EXPECT_EQ(parse_mergeable_child_id(odd)->key, odd_key);
  // The lowest 32-bit counter has no positive counterpart, so its digits cannot be parsed as a
  // positive int32 and then negated.
  EXPECT_EQ(parse_mergeable_child_id(
                mergeable_child_id(ContainerID::normal(1, -2147483647 - 1, kMergeableMap), "q", kMergeableMap))
                ->parent.counter,
            -2147483647 - 1);
  EXPECT_THROW(mergeable_child_id(ContainerID::root("t", kText), "k", kText), Fault);
}

TEST(MergeableChildren, WellFormedBodies) {
  // Each id has one accepted spelling: leading zeros, `-0`, a raw `/` and unknown escapes are
  // refused, as are an empty peer or root name and a missing key.
  for (const char* bad : {"@:5>k", "@01:5>k", "@1:-0>k", "$>k", ">k", "$a/b>k", "$a>k\\x", "$abc", "@1:5"})
    EXPECT_FALSE(is_well_formed_mergeable_body(bad)) << bad;
  for (const char* good : {"@1:5>k", "$a>b>c", "$a\\>b>k\\s"}) EXPECT_TRUE(is_well_formed_mergeable_body(good)) << good;
  EXPECT_TRUE(is_mergeable(ContainerID::root(kPrefix + "$m>a", kText)));
  EXPECT_FALSE(is_mergeable(ContainerID::root(kPrefix + "$m>a\\", kText)));
  EXPECT_FALSE(is_mergeable(ContainerID::normal(1, 1, kText)));
  EXPECT_FALSE(parse_base36_i32("-"));
  EXPECT_FALSE(parse_base36_i32("Z"));
  EXPECT_FALSE(parse_base36_i32("zik0zk"));  // 2^31
  EXPECT_EQ(parse_base36_i32("zik0zj"), 2147483647);
  // The magnitude 2^31 fits only with the minus sign.
  EXPECT_EQ(parse_base36_i32("-zik0zk"), -2147483647 - 1);
}

TEST(MergeableChildren, MarkersResolveOnlyUnderTheirOwnParentAndKey) {
  const auto parent = ContainerID::root("m", kMergeableMap);
  const VornValue marker = mergeable_marker(parent, "k", kText);
  ASSERT_EQ(marker.as_binary().size(), 8u);
  EXPECT_EQ(marker.as_binary()[0], 0x00);
  // The kind code follows the four tag bytes; the check value fills the last three.
  EXPECT_EQ(marker.as_binary()[4], 2);
  EXPECT_EQ(is_mergeable_marker(parent, "k", marker), kText);
  EXPECT_EQ(resolve_mergeable_value(parent, "k", marker), VornValue::container(mergeable_child_id(parent, "k", kText)));
  EXPECT_FALSE(is_mergeable_marker(parent, "other", marker));
  EXPECT_FALSE(is_mergeable_marker(ContainerID::root("n", kMergeableMap), "k", marker));
  // Only the kind byte changes, leaving the check value computed for code 2, so the entry stays
  // plain binary.
  auto bytes = marker.as_binary();
  bytes[4] = 6;
  const VornValue code6 = VornValue::from_binary(bytes);
  EXPECT_EQ(resolve_mergeable_value(parent, "k", code6), code6);
}

}  // namespace
}  // namespace vorn
