#include "crdt/diff/history_replay.h"

#include <gtest/gtest.h>

#include "crdt/diff/diff_test_history.h"
#include "crdt/diff/damaged_block_for_test.h"

namespace vorn {
namespace {

using diff_test::DiffHistory;

constexpr PeerID kHistoryReplayA = 1, kHistoryReplayB = 2;

struct Visit {
  PeerID peer;
  Counter counter;
  Lamport lamport;
  std::uint64_t len;
  VersionVector before;
  friend bool operator==(const Visit&, const Visit&) = default;
};

std::vector<Visit> visits(OpLog& log, ContainerIdx c, const VersionVector& to, Status* status = nullptr) {
  std::vector<Visit> out;
  Status r = replay_container_history(c, log, to, [&](VersionVector& v, const RichOp& op) -> Status {
    out.push_back(Visit{op.peer, op.op().counter, op.lamport, static_cast<std::uint64_t>(op.end), v});
    return {};
  });
  if (status) *status = r;
  else EXPECT_TRUE(r.has_value()) << r.error().debug_text();
  return out;
}

TEST(HistoryReplay, VisitsOnlyTheWalkedContainerAndSlicesWhatADependencySplits) {
  DiffHistory h;
  // A types "abcde" beside a map write; B inserts after seeing A's first three letters only.
  h.add(kHistoryReplayA, {}, {{h.map(), MapSet{"k", VornValue::from_i64(1)}}, {h.text(), h.text_insert("abcde", 0)}});
  h.add(kHistoryReplayB, {ID{kHistoryReplayA, 3}}, {{h.text(), h.text_insert("X", 2)}});
  const std::vector<Visit> got = visits(h.log(), h.text(), VersionVector{{kHistoryReplayA, 6}, {kHistoryReplayB, 1}});
  // A's text insert spans counters 1..5; B depends on A@3, so the walk cuts A's insert there.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (Visit{kHistoryReplayA, 1, 1, 3, VersionVector{{kHistoryReplayA, 1}}}));
  const Visit rest{kHistoryReplayA, 4, 4, 2, VersionVector{{kHistoryReplayA, 4}}};
  const Visit b{kHistoryReplayB, 0, 4, 1, VersionVector{{kHistoryReplayA, 4}, {kHistoryReplayB, 0}}};
  EXPECT_TRUE((got[1] == rest && got[2] == b) || (got[1] == b && got[2] == rest));

  // A target that ends inside an operation gets the operation's first part only.
  EXPECT_EQ(visits(h.log(), h.text(), VersionVector{{kHistoryReplayA, 3}}),
            (std::vector<Visit>{{kHistoryReplayA, 1, 1, 2, VersionVector{{kHistoryReplayA, 1}}}}));
  EXPECT_TRUE(visits(h.log(), h.text(), VersionVector{}).empty());
  EXPECT_TRUE(visits(h.log(), h.list(), VersionVector{{kHistoryReplayA, 6}, {kHistoryReplayB, 1}}).empty());
}

TEST(HistoryReplay, HistoryNamingUnknownIdsGivesErrors) {
  DiffHistory h;
  h.add(kHistoryReplayA, {}, {{h.text(), h.text_insert("ab", 0)}});
  h.add(kHistoryReplayB, {ID{kHistoryReplayA, 9}}, {{h.text(), h.text_insert("X", 0)}});  // a dependency never sent
  struct Case {
    const char* name;
    VersionVector to;
  };
  for (const Case& c :
       {Case{"past the version", VersionVector{{kHistoryReplayA, 5}}}, Case{"an unknown peer", VersionVector{{7, 1}}},
        Case{"a missing dependency", VersionVector{{kHistoryReplayA, 2}, {kHistoryReplayB, 1}}}}) {
    Status status;
    visits(h.log(), h.text(), c.to, &status);
    EXPECT_FALSE(status.has_value()) << c.name;
    if (!status) {
      EXPECT_FALSE(status.error().is<err::Unknown>()) << c.name << ": " << status.error().debug_text();
    }
  }
}

TEST(HistoryReplay, ADamagedBlockEndsTheWalkWithItsDecodeError) {
  DiffHistory h;
  h.add(kHistoryReplayA, {}, {{h.text(), h.text_insert("abc", 0)}});
  h.add(kHistoryReplayB, {ID{kHistoryReplayA, 2}}, {{h.text(), h.text_insert("X", 0)}});
  const std::optional<Bytes> damaged = with_damaged_operations(h.stored(), {kHistoryReplayA, 0});
  ASSERT_TRUE(damaged.has_value());
  OpLog opened;
  ASSERT_TRUE(opened.import_history(*damaged).has_value());
  Status status;
  visits(opened, h.text(), VersionVector{{kHistoryReplayA, 3}, {kHistoryReplayB, 1}}, &status);
  ASSERT_FALSE(status.has_value());
  ASSERT_TRUE(status.error().is<err::DecodeError>()) << status.error().debug_text();
  EXPECT_EQ(status.error().get<err::DecodeError>()->text.rfind("cannot parse change block", 0), 0u);
}

}  // namespace
}  // namespace vorn
