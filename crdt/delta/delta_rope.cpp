/*
 * Cuts a value vector into groups through next_value_array and turns each group into one
 * insertion, pushed onto a rope or handed to a builder; an empty vector yields no insertion.
 */
#include "crdt/delta/delta_rope.h"

namespace vorn {

ListDeltaRope list_delta_from_values(const std::vector<VornValue>& values) {
  ListDeltaRope rope;
  std::size_t pos = 0;
  std::vector<VornValue> group;
  while (auto full = next_value_array(values, &pos, group)) rope.push(ListDeltaItem::replace(std::move(*full)));
  return rope;
}

void insert_values(DeltaBuilder<ListPayload>& builder, const std::vector<VornValue>& values, ListDeltaMeta attr) {
  std::size_t pos = 0;
  std::vector<VornValue> group;
  while (auto full = next_value_array(values, &pos, group)) builder.insert(std::move(*full), attr);
}

}  // namespace vorn
