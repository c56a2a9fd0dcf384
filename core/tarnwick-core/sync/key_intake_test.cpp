// The decisions of the key intake that need no database: which record is ahead, how the ways
// and gone devices of two records merge, and which bodies carry key news at all.
#include "core/tarnwick-core/sync/key_intake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::core {
namespace {

KeyId intake_key_id(std::initializer_list<uint8_t> leading) {
  KeyId id{};
  std::copy(leading.begin(), leading.end(), id.begin());
  return id;
}

TEST(CompareRecords, EpochFirstThenRootIdAsABigEndianNumber) {
  struct Case {
    uint32_t in_epoch;
    KeyId in_root;
    uint32_t stored_epoch;
    KeyId stored_root;
    RecordOrder want;
  };
  const KeyId low = intake_key_id({0x00, 0xff});
  const KeyId high = intake_key_id({0x01, 0x00});
  const Case cases[] = {
      {1, high, 2, low, RecordOrder::Older},     // an older epoch loses whatever its root
      {3, low, 2, high, RecordOrder::Ahead},     // a later epoch wins whatever its root
      {2, low, 2, high, RecordOrder::Older},     // same epoch: the first byte decides, not the second
      {2, high, 2, low, RecordOrder::Ahead},
      {2, high, 2, high, RecordOrder::SameRoot},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_records(c.in_epoch, c.in_root, c.stored_epoch, c.stored_root), c.want)
        << c.in_epoch << " vs " << c.stored_epoch;
  }
}

DeviceWay intake_way(std::string device, uint8_t marker) {
  DeviceWay way;
  way.device_id = std::move(device);
  way.wrap.sealed = {marker};
  return way;
}

TEST(MergeRecordWays, AddsWaysOfActiveDevicesAndTakesTheNewerKeyWays) {
  DeviceStanding standing;
  standing.active = {"dev-a", "dev-b", "dev-c"};
  standing.removed = {"dev-x"};
  KeysRecord stored;
  stored.ways.devices = {intake_way("dev-a", 1)};
  stored.ways_rev = 2;
  stored.ways.words_key = WordsKeyWay{};
  KeysRecord incoming;
  incoming.ways.devices = {intake_way("dev-a", 9), intake_way("dev-x", 2), intake_way("dev-b", 3)};
  incoming.ways.password_key = PasswordKeyWay{};

  incoming.ways_rev = 2;  // not newer: the stored key ways and revision stay
  MergedWays same = merge_record_ways(stored, incoming, standing);
  ASSERT_EQ(same.ways.devices.size(), 2u);
  EXPECT_EQ(same.ways.devices[0], intake_way("dev-a", 1));  // this device's own way is kept
  EXPECT_EQ(same.ways.devices[1], intake_way("dev-b", 3));  // the removed device gets none
  EXPECT_TRUE(same.ways.words_key);
  EXPECT_FALSE(same.ways.password_key);
  EXPECT_EQ(same.ways_rev, 2u);

  incoming.ways_rev = 3;  // newer: both key ways are the incoming ones, an absent one too
  MergedWays newer = merge_record_ways(stored, incoming, standing);
  EXPECT_FALSE(newer.ways.words_key);
  EXPECT_TRUE(newer.ways.password_key);
  EXPECT_EQ(newer.ways_rev, 3u);
}

TEST(UnionGone, SortedAndEachOnce) {
  const std::vector<std::string> a{"dev-c", "dev-a"};
  const std::vector<std::string> b{"dev-b", "dev-a"};
  EXPECT_EQ(union_gone(a, b), (std::vector<std::string>{"dev-a", "dev-b", "dev-c"}));
  EXPECT_TRUE(union_gone({}, {}).empty());
}

TEST(PendingIsAhead, ByEpochThenRevision) {
  auto ring = [](uint32_t epoch, uint64_t revision) {
    SealedKeyRing r;
    r.epoch = epoch;
    r.revision = revision;
    return r;
  };
  EXPECT_TRUE(pending_is_ahead(ring(3, 1), ring(2, 9)));
  EXPECT_TRUE(pending_is_ahead(ring(2, 5), ring(2, 4)));
  EXPECT_FALSE(pending_is_ahead(ring(2, 4), ring(2, 4)));
  EXPECT_FALSE(pending_is_ahead(ring(1, 9), ring(2, 1)));
}

TEST(BodyMentionsKeyNews, OnlyTheQuotedMemberNames) {
  EXPECT_TRUE(body_mentions_key_news(R"({"v":1,"keys":{}})"));
  EXPECT_TRUE(body_mentions_key_news(R"({"recv":"AAAA"})"));
  EXPECT_TRUE(body_mentions_key_news(R"({"locked":null})"));
  EXPECT_FALSE(body_mentions_key_news(R"({"v":1,"ops":[{"t":"keys and locked recv"}]})"));
}

}  // namespace
}  // namespace tw::core
