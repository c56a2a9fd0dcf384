/*
 * Checks that the walk cuts operations at both ends of a span, goes on from one block to the next
 * and reads the changes that the pieces select. The helpers build changes and blocks in memory.
 * walk_spans runs the walk to its end and reduces each operation to its counter and length, so
 * that results compare as plain pairs.
 */
#include "crdt/container/richtext/tracker/span_op_walk.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

ChangeOp span_walk_map_set(Counter c) {
  return ChangeOp{c, ContainerIdx{0}, MapSet{InternalString("k"), std::nullopt}};
}

ChangeOp deletion(Counter c, std::int64_t len) {
  return ChangeOp{c, ContainerIdx{0}, ListOpContent{DeleteSpanWithId{ID{5, 0}, DeleteSpan{0, len}}}};
}

std::shared_ptr<ChangesBlock> block_of(std::vector<Change> changes) {
  auto b = std::make_shared<ChangesBlock>();
  b->peer = 1;
  b->changes = std::make_shared<const std::vector<Change>>(std::move(changes));
  return b;
}

Change span_walk_change(Counter c, std::vector<ChangeOp> ops) {
  Change ch;
  ch.id = ID{1, c};
  ch.ops = std::move(ops);
  return ch;
}

std::vector<std::pair<Counter, Counter>> walk_spans(std::vector<ChangesInBlock> pieces, Counter start, Counter end) {
  SpanOpWalk w(std::move(pieces), start, end);
  std::vector<std::pair<Counter, Counter>> out;
  while (auto op = w.next()) out.emplace_back(op->counter, op->atom_len());
  return out;
}

TEST(SpanOpWalkCuts, OperationsAreCutToTheSpanInCounterOrder) {
  auto first = block_of({span_walk_change(0, {span_walk_map_set(0), deletion(1, 5), span_walk_map_set(6)}),
                         span_walk_change(7, {span_walk_map_set(7), span_walk_map_set(8)})});
  auto second = block_of({span_walk_change(9, {deletion(9, 4)})});
  // The two blocks hold counters 0 to 8 and 9 to 12; the deletion at 1 covers 1 to 5.
  std::vector<ChangesInBlock> pieces = {{first, 0, 2}, {second, 0, 1}};
  // Starting inside an operation cuts its front; ending inside one cuts its back.
  EXPECT_EQ(walk_spans(pieces, 3, 11),
            (std::vector<std::pair<Counter, Counter>>{{3, 3}, {6, 1}, {7, 1}, {8, 1}, {9, 2}}));
  // Both ends fall inside the deletion at 1, which leaves one operation of two units at counter 2.
  EXPECT_EQ(walk_spans(pieces, 2, 4), (std::vector<std::pair<Counter, Counter>>{{2, 2}}));
  // Only the changes the pieces name are read.
  EXPECT_EQ(walk_spans({{first, 1, 2}}, 0, 100), (std::vector<std::pair<Counter, Counter>>{{7, 1}, {8, 1}}));
  EXPECT_TRUE(walk_spans({}, 0, 10).empty());
}

}  // namespace
}  // namespace vorn
