/*
 * Pins the row orders by comparing lists of row ids, built from small v1 tables written as JSON.
 * The first test runs all five table orders over the same four rows, so each order has to give its
 * own sequence from its own keys. The second concentrates on how odd numbers, times and missing
 * members read, which shows in where their rows land. The last covers the in-place sort of setting
 * ids, which needs a ConversionState instead of a table.
 */
#include "core/importer/convert/row_orders.h"

#include <gtest/gtest.h>

#include "core/importer/convert/convert_test_support.h"

namespace tw::importer {
namespace {

// Turns the row pointers into ids, so that a failed comparison prints readable names. The table
// must still be alive when this is called.
std::vector<std::string> ids(const RowOrder& order) {
  std::vector<std::string> out;
  for (const V1Row* row : order) out.push_back(row->id);
  return out;
}

TEST(RowOrders, EachOrderSortsByItsKeysThenById) {
  // The rows leave out or misuse some members on purpose: d has no times and a numeric session id,
  // and b has no grid row.
  const V1Copy v1 = test_support::v1_of({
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
  // d has no created_at and reads 0, ahead of c in 2023, then b and a on the first two days of
  // 2024.
  EXPECT_EQ(ids(created_order(rows)), (std::vector<std::string>{"d", "c", "b", "a"}));
  // d is in row 0, c and a share row 1 with columns 1 and 2, and b comes last for want of a row,
  // although its column is 0.
  EXPECT_EQ(ids(grid_order(rows)), (std::vector<std::string>{"d", "c", "a", "b"}));
  // The session id 5 of d is not text and reads as empty, so d leads. Then comes b in s1, and
  // within s2 the earlier c stands before a.
  EXPECT_EQ(ids(message_order(rows)), (std::vector<std::string>{"d", "b", "c", "a"}));
  // d has no from_entry_id and leads, c follows with e0, and the two rows of e1 are split by
  // property, p1 before p2.
  EXPECT_EQ(ids(relation_order(rows)), (std::vector<std::string>{"d", "c", "b", "a"}));
}

TEST(RowOrders, HowPositionsTimesAndIdsRead) {
  // Each row's position, and the id that breaks ties; the order follows the numbers they read as.
  const V1Copy v1 = test_support::v1_of({
      {"t",
       {
           {"text3", R"({"position":"3"})"},
           {"spaced3", R"({"position":" 3 "})"},
           {"number3", R"({"position":3})"},
           {"half", R"({"position":"2.5"})"},
           {"minus-half", R"({"position":"-2.5"})"},
           {"hundred", R"({"position":"1e2"})"},
           {"null", R"({"position":null})"},
           {"missing", "{}"},
           {"yes", R"({"position":true})"},
           {"abc", R"({"position":"abc"})"},
           {"huge", R"({"position":1e300})"},
           {"tiny", R"({"position":-1e300})"},
           {"a9", R"({"position":1})"},
           {"a10", R"({"position":1})"},
           {"B", R"({"position":1})"},
       }},
  });
  // "2.5" reads 3 and "-2.5" -3 (halves away from zero); null, missing, true and "abc" read 0
  // and come after negative positions; ids break ties by their bytes ("B" < "a10" < "a9").
  EXPECT_EQ(ids(position_order(v1.tables.at("t"))),
            (std::vector<std::string>{"tiny", "minus-half", "abc", "missing", "null", "yes", "B", "a10", "a9", "half",
                                      "number3", "spaced3", "text3", "hundred", "huge"}));

  // A missing row number and the text "nan" are told apart: "nan" sorts ahead of row 5, while rows
  // without the member go to the end. Those two share column 1, so the position -1 puts no-row-a
  // before no-row-b, which reads 0.
  const V1Copy grid = test_support::v1_of({{"t",
                                       {
                                           {"no-row-b", R"({"grid_col":1})"},
                                           {"no-row-a", R"({"grid_col":1,"position":-1})"},
                                           {"nan-row", R"({"grid_row":"nan"})"},
                                           {"row-5", R"({"grid_row":5})"},
                                       }}});
  EXPECT_EQ(ids(grid_order(grid.tables.at("t"))),
            (std::vector<std::string>{"nan-row", "row-5", "no-row-a", "no-row-b"}));

  const V1Copy messages = test_support::v1_of({{"t",
                                           {
                                               {"m3", R"({"session_id":"s","created_at":"2024-01-01T00:00:00Z"})"},
                                               {"m2", R"({"session_id":"s","created_at":1704067200000})"},
                                               {"m1", R"({"created_at":"2024-01-01T00:00:00Z"})"},
                                           }}});
  // A number is not a v1 time and reads 0; a message without a chat comes first.
  EXPECT_EQ(ids(message_order(messages.tables.at("t"))), (std::vector<std::string>{"m1", "m2", "m3"}));

  // The smallest tables: no rows give an empty order, and a single row is returned even though it
  // lacks the key being sorted by.
  const V1Copy small = test_support::v1_of({{"empty", {}}, {"one", {{"x", R"({"position":"abc"})"}}}});
  EXPECT_TRUE(position_order(small.tables.at("empty")).empty());
  EXPECT_EQ(ids(created_order(small.tables.at("one"))), (std::vector<std::string>{"x"}));
}

TEST(RowOrders, SettingOrderPutsDeletedBindingsLast) {
  ConversionState state;
  // Fills settings_by_id only, the one map the sort reads. For deletion just the presence of a
  // time matters, so 1 will do.
  auto add = [&](std::string id, int64_t position, bool deleted) {
    V1PropertySetting s;
    s.id = id;
    s.position = position;
    if (deleted) s.deleted_at = 1;
    state.settings_by_id.emplace(id, s);
  };
  // s1 and s3 share position 2 and are split by id. s2 has the lowest position but is deleted,
  // which outweighs it.
  add("s1", 2, false);
  add("s2", 0, true);
  add("s3", 2, false);
  add("s0", 1, false);
  // Starts in the reverse of the id order, so s1 and s3 have to be swapped by the tie-break and
  // cannot pass by keeping their places.
  std::vector<std::string> list = {"s3", "s2", "s1", "s0"};
  sort_in_setting_order(state, list);
  EXPECT_EQ(list, (std::vector<std::string>{"s0", "s1", "s3", "s2"}));
}

}  // namespace
}  // namespace tw::importer
