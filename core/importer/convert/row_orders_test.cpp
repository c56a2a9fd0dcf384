#include "core/importer/convert/row_orders.h"

#include <gtest/gtest.h>

#include "core/importer/convert/convert_test_support.h"

namespace tw::importer {
namespace {

std::vector<std::string> ids(const RowOrder& order) {
  std::vector<std::string> out;
  for (const V1Row* row : order) out.push_back(row->id);
  return out;
}

TEST(RowOrders, EachOrderSortsByItsKeysThenById) {
  const V1Copy v1 = testing::v1_of({
      {"t",
       {
           {"a", R"({"position":"2","created_at":"2024-01-02","grid_row":1,"grid_col":2,"session_id":"s2",)"
                 R"("from_entry_id":"e1","property_settings_id":"p2"})"},
           {"b", R"({"position":1.5,"created_at":"2024-01-01","grid_col":0,"session_id":"s1",)"
                 R"("from_entry_id":"e1","property_settings_id":"p1","position":9})"},
           {"c", R"({"position":"x","grid_row":1,"grid_col":1,"session_id":"s2","created_at":"2023-12-31",)"
                 R"("from_entry_id":"e0"})"},
           {"d", R"({"position":-1,"grid_row":0,"session_id":5})"},
       }},
  });
  const auto& rows = v1.tables.at("t");
  // b reads 9 (its later "position" member wins), c reads 0.
  EXPECT_EQ(ids(position_order(rows)), (std::vector<std::string>{"d", "c", "a", "b"}));
  EXPECT_EQ(ids(created_order(rows)), (std::vector<std::string>{"d", "c", "b", "a"}));
  EXPECT_EQ(ids(grid_order(rows)), (std::vector<std::string>{"d", "c", "a", "b"}));
  EXPECT_EQ(ids(message_order(rows)), (std::vector<std::string>{"d", "b", "c", "a"}));
  EXPECT_EQ(ids(relation_order(rows)), (std::vector<std::string>{"d", "c", "b", "a"}));
}

TEST(RowOrders, SettingOrderPutsDeletedBindingsLast) {
  ConversionState state;
  auto add = [&](std::string id, int64_t position, bool deleted) {
    V1PropertySetting s;
    s.id = id;
    s.position = position;
    if (deleted) s.deleted_at = 1;
    state.settings_by_id.emplace(id, s);
  };
  add("s1", 2, false);
  add("s2", 0, true);
  add("s3", 2, false);
  add("s0", 1, false);
  std::vector<std::string> list = {"s3", "s2", "s1", "s0"};
  sort_in_setting_order(state, list);
  EXPECT_EQ(list, (std::vector<std::string>{"s0", "s1", "s3", "s2"}));
}

}  // namespace
}  // namespace tw::importer
