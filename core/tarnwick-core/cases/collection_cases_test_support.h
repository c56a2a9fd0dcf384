// Shared by the tests of the collection, global collection and tag cases: seeded tag and global
// collection rows, dumps of the three tables to compare a state before and after (an undo
// included), and the expectation of one refusal.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/tarnwick-core/cases/case_test_support.h"

namespace tw::core::case_test {

inline TagRow tag_row(std::string id, std::string name, std::optional<int64_t> deleted_at = std::nullopt) {
  TagRow r;
  r.id = std::move(id);
  r.name = std::move(name);
  r.hlc = "0000000000001-0000-dev-1";
  r.created_at = r.updated_at = 1'700'000'000'000;
  r.deleted_at = deleted_at;
  return r;
}

inline GlobalCollectionRow global_row(std::string id, std::string name) {
  GlobalCollectionRow r;
  r.id = std::move(id);
  r.name = std::move(name);
  r.order_key = "a0";
  r.hlc = "0000000000001-0000-dev-1";
  r.created_at = r.updated_at = 1'700'000'000'000;
  return r;
}

// A refusal as the caller sees it.
struct Refusal {
  ErrorCode code;
  std::string message;
  std::string fix;
};

inline void expect_refusal(const EngineError& e, const Refusal& want, const std::string& label) {
  EXPECT_EQ(e.code, want.code) << label << ": " << e.text();
  EXPECT_EQ(e.message, want.message) << label;
  EXPECT_EQ(e.fix, want.fix) << label;
}

inline Refusal not_found(std::string_view word, std::string_view id) {
  return {ErrorCode::NotFound, fmt::format("No {} with id {}.", word, id),
          fmt::format("Use an id from a list or search result; check the {} is not purged.", word)};
}

class CollectionCaseTest : public CaseTest {
 protected:
  void seed_tag(const TagRow& row) {
    seed([&](Connection& c) { ASSERT_TRUE(store_tag_row(c, row, "{}")); });
  }
  void seed_global(const GlobalCollectionRow& row) {
    seed([&](Connection& c) { ASSERT_TRUE(store_global_collection_row(c, row, "{}")); });
  }

  // Every row of the three tables the family writes, each column but the clocks. An undo gives a
  // row back every column but updated_at, which keeps the undone command's time; comparisons
  // around an undo leave it out and check it with `expect_update_times_kept`.
  enum class UpdateTimes { Shown, Left };
  std::string dump(UpdateTimes times = UpdateTimes::Shown) {
    const std::string_view updated = times == UpdateTimes::Shown ? "updated_at, " : "";
    return one<std::string>(fmt::format(
        "SELECT json_array("
        "(SELECT json_group_array(json_array(id, name, icon, description, banner_json, settings_json, tags_json, ai, "
        "hidden, folder, order_key, created_at, {0}deleted_at)) FROM (SELECT * FROM collection ORDER BY id)),"
        "(SELECT json_group_array(json_array(id, name, icon, description, banner_json, settings_json, tags_json, "
        "order_key, created_at, {0}deleted_at)) FROM (SELECT * FROM global_collection ORDER BY id)),"
        "(SELECT json_group_array(json_array(id, name, color, created_at, {0}deleted_at)) "
        "FROM (SELECT * FROM tag ORDER BY id)))",
        updated));
  }

  // Each row's updated_at, keyed by table and id ("collection/c1").
  std::map<std::string, int64_t> update_times() {
    auto v = engine_->read([&](Connection& c) -> Result<std::map<std::string, int64_t>> {
      auto st = prepare_sql(c,
                            "SELECT 'collection/' || id, updated_at FROM collection UNION ALL "
                            "SELECT 'global_collection/' || id, updated_at FROM global_collection UNION ALL "
                            "SELECT 'tag/' || id, updated_at FROM tag");
      if (!st) return fail(map_sqlite_error(st.error()));
      auto rows = query_rows(*st, {}, [](const Row& r) -> SqlResult<std::pair<std::string, int64_t>> {
        auto key = r.get<std::string>(0);
        if (!key) return std::unexpected(key.error());
        auto at = r.get<int64_t>(1);
        if (!at) return std::unexpected(at.error());
        return std::pair{std::move(*key), *at};
      });
      if (!rows) return fail(map_sqlite_error(rows.error()));
      return std::map<std::string, int64_t>(rows->begin(), rows->end());
    });
    EXPECT_TRUE(v) << v.error().text();
    return v.value_or(std::map<std::string, int64_t>{});
  }
  // Every row still stored after an undo has the updated_at it had after the undone command.
  void expect_update_times_kept(const std::map<std::string, int64_t>& after_command) {
    for (const auto& [key, at] : update_times()) {
      const auto it = after_command.find(key);
      if (it != after_command.end()) {
        EXPECT_EQ(at, it->second) << key;
      }
    }
  }

  std::optional<TagRow> tag(std::string_view id) {
    auto v = engine_->read([&](Connection& c) { return read_tag_row(c, id); });
    EXPECT_TRUE(v) << v.error().text();
    return v ? *v : std::nullopt;
  }
  std::optional<GlobalCollectionRow> global(std::string_view id) {
    auto v = engine_->read([&](Connection& c) { return read_global_collection_row(c, id); });
    EXPECT_TRUE(v) << v.error().text();
    return v ? *v : std::nullopt;
  }
  // The row changes the group's lines carried, counted over its lines.
  int64_t rows_written(const std::string& group) {
    return one<int64_t>(fmt::format(
        "SELECT coalesce(sum(json_array_length(inverse_json)), 0) FROM log WHERE group_id = '{}'", group));
  }
};

}  // namespace tw::core::case_test
