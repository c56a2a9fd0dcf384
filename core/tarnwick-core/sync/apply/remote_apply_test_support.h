// A real engine with the sync tables and a small plain fixture, on which a test applies remote
// changes through a pull's writer and context in one write transaction, and reads back what
// landed.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/sync/apply/pull_context.h"
#include "core/tarnwick-core/sync/ops.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync_test {

// Collection c1 (created C1) with property p1 (P1) and entry e1 (E1), whose title value is
// "Dune" at H5; a second collection c2 (C2) with entry e2 (E2); a tag t1 (T1).
inline constexpr std::string_view kRemoteApplyRows = R"sql(
INSERT INTO main.collection (id, name, order_key, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('c1', 'Books', 'a', 'H1', '{"_created":"C1"}', 1, 1),
         ('c2', 'Films', 'b', 'H1', '{"_created":"C2"}', 1, 1);
INSERT INTO main.property (id, collection_id, name, kind, order_key, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('p1', 'c1', 'Title', 'text', 'a', 'H1', '{"_created":"P1"}', 1, 1);
INSERT INTO main.entry (id, collection_id, title, date_start, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('e1', 'c1', 'Dune', 0, 'H1', '{"_created":"E1","title":"H1"}', 1, 1),
         ('e2', 'c2', 'Alien', 0, 'H1', '{"_created":"E2"}', 1, 1);
INSERT INTO main.value (entry_id, property_id, text, hlc) VALUES ('e1', 'p1', 'Dune', 'H5');
INSERT INTO main.tag (id, name, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('t1', 'Red', 'H1', '{"_created":"T1"}', 1, 1);
)sql";

class RemoteApplyTest : public SyncEngineTest {
 protected:
  static constexpr int64_t kGroupTime = 7'000;

  void SetUp() override { start(); }
  // A fresh folder with the fixture, for a case that must not see the last one's changes.
  void start() {
    fresh_folder();
    open();
    auto r = engine().write([](Connection& c) { return sync::create_sync_tables(c); });
    ASSERT_TRUE(r) << r.error().text();
    exec(kRemoteApplyRows);
  }

  static json::Value row_of(std::string_view text) {
    auto v = json::from_text<json::Value>(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
  }

  // Runs `step` with a pull's writer (origin "sync", group time kGroupTime) and a context over it
  // in one write transaction; the context stays for the checks, without its writer.
  template <class T>
  Result<T> with_context(const std::function<Result<T>(sync::PullApplyContext&)>& step) {
    const Actor sender = Actor::user("dev-b");
    auto r = engine().write([&](Connection& c) -> Result<T> {
      auto writer = Writer::open(c, sender, std::string("sync"), "dev-a", 7);
      if (!writer) return fail(std::move(writer.error()));
      writer->next_command();
      writer->at = kGroupTime;
      context_ = sync::PullApplyContext{};
      context_.writer = &*writer;
      context_.report = &report_;
      context_.device_id = "dev-a";
      context_.crdt_peer = 7;
      auto out = step(context_);
      context_.writer = nullptr;
      group_id_ = writer->group_id;
      return out;
    });
    return r;
  }

  // The stored JSON form of the row `key` of `table` with the members of the JSON object
  // `changes` set over it: a whole row as another device would send it.
  json::Value row_like(std::string_view table, std::string_view key, std::string_view changes) {
    auto r = engine().read([&](Connection& c) { return sync::load_row_json(c, table, key); });
    EXPECT_TRUE(r && *r) << table << " " << key;
    json::Value row = r && *r ? std::move(**r) : json::Value(json::Object{});
    const json::Value set_over = row_of(changes);
    for (const auto& [name, value] : set_over.as_object()) row.set(name, value);
    return row;
  }
  // A tag's whole row.
  static std::string tag_json(std::string_view id, std::string_view hlc_member, std::string_view name = "Blue") {
    return fmt::format(R"({{"color":null,"createdAt":1,"deletedAt":null,{}"id":"{}","name":"{}","updatedAt":6}})",
                       hlc_member, id, name);
  }

  // The stored JSON form of a row, or "none".
  std::string stored(std::string_view table, std::string_view key) {
    auto r = engine().read([&](Connection& c) { return sync::load_row_json(c, table, key); });
    EXPECT_TRUE(r) << r.error().text();
    if (!r || !*r) return "none";
    return json::to_json(**r);
  }
  sync::FieldClocks clocks(std::string_view table, std::string_view key) {
    auto r = engine().read([&](Connection& c) { return sync::row_field_clocks(c, table, key); });
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(sync::FieldClocks{});
  }
  std::optional<std::string> tomb(std::string_view table, std::string_view key) {
    auto r = engine().read([&](Connection& c) { return sync::sync_tomb_hlc(c, table, key); });
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : std::nullopt;
  }

  sync::PullReport report_;
  sync::PullApplyContext context_;
  std::string group_id_;
};

}  // namespace tw::core::sync_test
