#include <gtest/gtest.h>

#include <array>
#include <string>

#include "crdt/doc/doc_for_test.h"

namespace vorn {
namespace {

TEST(ShallowExportAcrossPeers, PeersTakingTurnsKeepOnlyTheHistoryAfterTheAskedVersion) {
  // Peers 1, 2 and 3 take turns for five rounds: each takes in the one before it and types three
  // characters, so the history is one chain running through all three peers.
  std::array<VornDoc, 3> docs = {doc_with_peer(1), doc_with_peer(2), doc_with_peer(3)};
  std::string expected;
  Frontiers asked;
  std::size_t ops_before_asked = 0;
  VornDoc* previous = nullptr;
  for (int round = 0; round < 5; ++round) {
    for (std::size_t i = 0; i < docs.size(); ++i) {
      VornDoc& doc = docs[i];
      if (previous != nullptr) {
        const auto update = export_or_empty(*previous, {ExportMode::Updates{doc.oplog_vv()}});
        ASSERT_TRUE(doc.import_update_blob(update).has_value());
      }
      const std::string typed = std::string(1, static_cast<char>('a' + round)) + std::to_string(i) + "_";
      ASSERT_TRUE(markdown_of(doc).insert(expected.size(), typed).has_value());
      ASSERT_TRUE(doc.commit().has_value());
      expected += typed;
      if (round == 2 && i == 1) {
        asked = doc.oplog_frontiers();
        ops_before_asked = expected.size();
      }
      previous = &doc;
    }
  }
  VornDoc& latest = docs[2];
  ASSERT_EQ(asked, Frontiers(ID{2, 8}));

  auto copy = VornDoc::open_snapshot(export_or_empty(latest, {ExportMode::ShallowSnapshot{asked}}));
  ASSERT_TRUE(copy.has_value()) << copy.error().to_string();
  EXPECT_EQ(DocInternal::core(*copy).oplog.lock_oplog()->dag().shallow_root_frontiers(), asked);
  // The kept history is the asked operation itself and everything typed after it.
  EXPECT_EQ(copy->op_count(), expected.size() - ops_before_asked + 1);
  EXPECT_EQ(*markdown_of(*copy).to_string(), expected);
  EXPECT_EQ(copy->oplog_frontiers(), latest.oplog_frontiers());
}

}  // namespace
}  // namespace vorn
