/*
 * Checks the two sort orders on small hand-made lists. For the parents-first order, record()
 * builds entries that differ in id and parent, and ids() reduces the sorted list to the ids that
 * are compared. sort_parents_first works out the depths itself, so created_depths is called
 * separately just to check its numbers. The filed order needs neither helper.
 */
#include "core/importer/walk/walk_orders.h"

#include <gtest/gtest.h>

#include "core/importer/convert/conversion_state.h"

namespace tw::importer {
namespace {

core::CreateEntry record(std::string id, std::optional<std::string> parent) {
  core::CreateEntry e = new_entry_record(std::move(id), "c");
  e.parent_id = std::move(parent);
  return e;
}

std::vector<std::string> ids(const std::vector<core::CreateEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

TEST(WalkFiledOrder, EntriesWithoutAKeyComeFirst) {
  // Keys compare as plain text, so the capital "Z" of y sorts before "a0". a and z share a key and
  // fall back to their entry ids.
  std::vector<FiledEntry> filed = {{"z", "a0"}, {"b", std::nullopt}, {"a", "a0"}, {"y", "Z"}, {"c", std::nullopt}};
  sort_filed_entries(filed);
  std::vector<std::string> order;
  for (const auto& f : filed) order.push_back(f.entry_id);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "y", "a", "z"}));
}

TEST(WalkDepthOrder, ParentsFirstAndEqualDepthsKeepTheirOrder) {
  // Depths 1, 0, 1, 0, 2.
  std::vector<core::CreateEntry> entries = {record("k1", "p1"), record("p1", std::nullopt), record("k2", "p2"),
                                            record("p2", "outside"), record("g", "k2")};
  EXPECT_EQ(created_depths(entries), (std::vector<size_t>{1, 0, 1, 0, 2}));
  sort_parents_first(entries);
  EXPECT_EQ(ids(entries), (std::vector<std::string>{"p1", "p2", "k1", "k2", "g"}));
}

TEST(WalkDepthOrder, CyclesEndTheCount) {
  // c hangs on the cycle of a and b and counts 2, not 3. The three equal depths keep their order
  // behind s.
  std::vector<core::CreateEntry> entries = {record("a", "b"), record("b", "a"), record("c", "a"), record("s", "s")};
  // Each counts its distinct created ancestors: a cycle of two counts two, a self-parent one.
  EXPECT_EQ(created_depths(entries), (std::vector<size_t>{2, 2, 2, 1}));
  sort_parents_first(entries);
  EXPECT_EQ(ids(entries), (std::vector<std::string>{"s", "a", "b", "c"}));
}

TEST(WalkDepthOrder, ALongChainInAnyOrder) {
  std::vector<core::CreateEntry> entries;
  constexpr int kLength = 2000;
  // The deepest record comes first, so the walk from index 0 covers the whole chain and the sort
  // has to reverse the list.
  for (int i = kLength - 1; i >= 0; --i) {
    entries.push_back(record("e" + std::to_string(i), i == 0 ? std::nullopt : std::optional("e" + std::to_string(i - 1))));
  }
  sort_parents_first(entries);
  for (int i = 0; i < kLength; ++i) ASSERT_EQ(entries[i].id, "e" + std::to_string(i));
}

}  // namespace
}  // namespace tw::importer
