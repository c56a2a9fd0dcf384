// Shared by the tests of the row keys, mappers, readers and writers: a fresh main.sqlite with the
// connection settings of the engine, an optional locked.sqlite attached with the views over both
// files, a few SQL helpers and rows in their JSON form.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <string_view>

#include "core/schema/main_schema.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/storage/connection_settings.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/write/row_writes.h"
#include "core/testing/temp_dir.h"

namespace tw::core::row_test {

// The tables that both files have; an unqualified name reads both through a TEMP view.
inline constexpr std::string_view kSharedTables[] = {"entry", "log",          "attachment", "chat",
                                                     "value", "value_member", "document",   "chat_message"};

// The parents every sample row may reference: collection C (open to any AI, not hidden),
// properties P and P2, entry E, tag T and chat CH.
inline constexpr std::string_view kParentCollection =
    R"({"id":"C","name":"Notes","icon":null,"description":null,"banner":null,"settings":{"version":1},"tags":[],)"
    R"("ai":"any","hidden":false,"folder":"in","orderKey":"a0","hlc":"h","createdAt":1,"updatedAt":1,"deletedAt":null})";
inline constexpr std::string_view kParentProperties[] = {
    R"({"id":"P","collectionId":"C","name":"Body","kind":"text","config":{"version":1},"orderKey":"a0","hlc":"h",)"
    R"("createdAt":1,"updatedAt":1,"deletedAt":null})",
    R"({"id":"P2","collectionId":"C","name":"Notes","kind":"document","config":{"version":1},"orderKey":"a1",)"
    R"("hlc":"h","createdAt":1,"updatedAt":1,"deletedAt":null})",
};
inline constexpr std::string_view kParentEntry =
    R"({"id":"E","collectionId":"C","parentId":null,"title":"Day","icon":null,"dateStart":0,"dateEnd":null,)"
    R"("dateTz":null,"allDay":false,"banner":null,"ai":null,"hidden":false,"orderKey":null,"hlc":"h",)"
    R"("createdAt":1,"updatedAt":1,"deletedAt":null})";
inline constexpr std::string_view kParentTag =
    R"({"id":"T","name":"red","color":null,"hlc":"h","createdAt":1,"updatedAt":1,"deletedAt":null})";
inline constexpr std::string_view kParentChat =
    R"({"id":"CH","title":null,"agentEntryId":null,"incognito":false,"summary":null,"continuedFrom":null,"hlc":"h",)"
    R"("createdAt":1,"updatedAt":1,"closedAt":null,"deletedAt":null,"model":null,"effort":null,"mode":null})";

template <class Row>
Row row_of(std::string_view json) {
  auto r = row_from_json<Row>(json);
  EXPECT_TRUE(r) << json << ": " << r.error().text();
  return r.value_or(Row{});
}

class RowStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = connect(dir_ / "main.sqlite");
    ASSERT_TRUE(conn_.execute_batch(schema::main_schema_v1_sql()));
  }

  static Connection connect(const std::filesystem::path& path) {
    auto c = open_connection(path);
    EXPECT_TRUE(c) << c.error().text();
    auto set = set_connection_pragmas(*c);
    EXPECT_TRUE(set) << set.error().text();
    return std::move(*c);
  }

  void seed_parents() {
    ASSERT_TRUE(store_collection_row(conn_, row_of<CollectionRow>(kParentCollection), "{}"));
    for (std::string_view p : kParentProperties) ASSERT_TRUE(store_property_row(conn_, row_of<PropertyRow>(p), "{}"));
    ASSERT_TRUE(store_entry_row(conn_, row_of<EntryRow>(kParentEntry), "{}"));
    ASSERT_TRUE(store_tag_row(conn_, row_of<TagRow>(kParentTag), "{}"));
    ASSERT_TRUE(store_chat_row(conn_, Side::Main, row_of<ChatRow>(kParentChat)));
  }

  void exec(std::string_view sql) {
    auto r = conn_.execute_batch(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().text;
  }

  template <class T>
  T one(std::string_view sql) {
    auto st = prepare_sql(conn_, sql);
    EXPECT_TRUE(st) << sql << ": " << st.error().text;
    if (!st) return T{};
    auto v = query_row(*st, {}, column<T>(0));
    EXPECT_TRUE(v) << sql << ": " << v.error().text;
    return v.value_or(T{});
  }

  // locked.sqlite with the shared tables (without references to tables it does not hold),
  // attached as "locked", and the TEMP views that join both files.
  void attach_locked() {
    const std::filesystem::path path = dir_ / "locked.sqlite";
    if (!std::filesystem::exists(path)) {
      Connection locked = connect(path);
      const std::string script = std::regex_replace(std::string(schema::main_schema_v1_sql()),
                                                    std::regex(R"( REFERENCES \w+ \(\w+\) ON DELETE CASCADE)"), "");
      ASSERT_TRUE(locked.execute_batch(script));
    }
    exec(fmt::format("ATTACH DATABASE '{}' AS locked", path.string()));
    for (std::string_view t : kSharedTables) {
      exec(fmt::format(
          "CREATE TEMP VIEW IF NOT EXISTS {0} AS SELECT * FROM main.{0} UNION ALL SELECT * FROM locked.{0}", t));
    }
  }
  void detach_locked() {
    for (std::string_view t : kSharedTables) exec(fmt::format("DROP VIEW IF EXISTS temp.{}", t));
    exec("DETACH DATABASE locked");
  }

  tw::testing::TempDir dir_;
  Connection conn_;
};

}  // namespace tw::core::row_test
