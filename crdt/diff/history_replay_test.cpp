#include "crdt/diff/history_replay.h"

#include <gtest/gtest.h>

#include "crdt/diff/diff_test_history.h"
#include "crdt/kv_store/kv_store.h"
#include "crdt/oplog/change_store/block_key.h"

namespace vorn {
namespace {

using diff_test::DiffHistory;

constexpr PeerID kA = 1, kB = 2;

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
  h.add(kA, {}, {{h.map(), MapSet{"k", VornValue::from_i64(1)}}, {h.text(), h.text_insert("abcde", 0)}});
  h.add(kB, {ID{kA, 3}}, {{h.text(), h.text_insert("X", 2)}});
  const std::vector<Visit> got = visits(h.log(), h.text(), VersionVector{{kA, 6}, {kB, 1}});
  // A's text insert spans counters 1..5; B depends on A@3, so the walk cuts A's insert there.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (Visit{kA, 1, 1, 3, VersionVector{{kA, 1}}}));
  const Visit rest{kA, 4, 4, 2, VersionVector{{kA, 4}}};
  const Visit b{kB, 0, 4, 1, VersionVector{{kA, 4}, {kB, 0}}};
  EXPECT_TRUE((got[1] == rest && got[2] == b) || (got[1] == b && got[2] == rest));

  // A target that ends inside an operation gets the operation's first part only.
  EXPECT_EQ(visits(h.log(), h.text(), VersionVector{{kA, 3}}), (std::vector<Visit>{{kA, 1, 1, 2, VersionVector{{kA, 1}}}}));
  EXPECT_TRUE(visits(h.log(), h.text(), VersionVector{}).empty());
  EXPECT_TRUE(visits(h.log(), h.list(), VersionVector{{kA, 6}, {kB, 1}}).empty());
}

TEST(HistoryReplay, HistoryNamingUnknownIdsGivesErrors) {
  DiffHistory h;
  h.add(kA, {}, {{h.text(), h.text_insert("ab", 0)}});
  h.add(kB, {ID{kA, 9}}, {{h.text(), h.text_insert("X", 0)}});  // a dependency never sent
  struct Case {
    const char* name;
    VersionVector to;
  };
  for (const Case& c : {Case{"past the version", VersionVector{{kA, 5}}}, Case{"an unknown peer", VersionVector{{7, 1}}},
                        Case{"a missing dependency", VersionVector{{kA, 2}, {kB, 1}}}}) {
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
  h.add(kA, {}, {{h.text(), h.text_insert("abc", 0)}});
  h.add(kB, {ID{kA, 2}}, {{h.text(), h.text_insert("X", 0)}});
  MemKvStore kv;
  ASSERT_TRUE(kv.import_all(h.stored()).has_value());
  const Bytes key = block_key({kA, 0});
  auto bytes = (*kv.get(key))->to_vector();
  bytes[6] ^= 0x01;
  kv.set(key, Bytes::take(std::move(bytes)));
  OpLog opened;
  ASSERT_TRUE(opened.import_history(*kv.export_all()).has_value());
  Status status;
  visits(opened, h.text(), VersionVector{{kA, 3}, {kB, 1}}, &status);
  ASSERT_FALSE(status.has_value());
  ASSERT_TRUE(status.error().is<err::DecodeError>()) << status.error().debug_text();
  EXPECT_EQ(status.error().get<err::DecodeError>()->text.rfind("cannot parse change block", 0), 0u);
}

}  // namespace
}  // namespace vorn
