// Shared by the tests of the command cases: an engine on a fresh data folder (background poll
// stopped, the program's own cases, and the default services except that AI-side batches are
// let through), batches given as JSON texts, undo, rows seeded straight into the files without
// a log line, and one-value SQL reads.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/tarnwick-core/write/row_writes.h"
#include "core/tarnwick-core/write/write_services.h"
#include "core/testing/temp_dir.h"

namespace tw::core::case_test {

inline constexpr std::string_view kDevice = "dev-1";

inline Command command_of(std::string_view json) {
  auto c = command_from_text(json);
  EXPECT_TRUE(c) << json << ": " << c.error().text();
  return c.value_or(Command{});
}

inline std::vector<Command> batch_of(std::initializer_list<std::string_view> texts) {
  std::vector<Command> out;
  for (auto t : texts) out.push_back(command_of(t));
  return out;
}

// A collection, property or entry row with the fields a test usually leaves alone filled in.
inline CollectionRow collection_row(std::string id, std::string name) {
  CollectionRow r;
  r.id = std::move(id);
  r.name = std::move(name);
  r.order_key = "a0";
  r.hlc = "0000000000001-0000-dev-1";
  r.created_at = r.updated_at = 1'700'000'000'000;
  return r;
}
inline PropertyRow property_row(std::string id, std::string collection_id, std::string name, PropertyKind kind) {
  PropertyRow r;
  r.id = std::move(id);
  r.collection_id = std::move(collection_id);
  r.name = std::move(name);
  r.kind = kind;
  r.order_key = "a0";
  r.hlc = "0000000000001-0000-dev-1";
  r.created_at = r.updated_at = 1'700'000'000'000;
  return r;
}
inline EntryRow entry_row(std::string id, std::string collection_id, std::string title,
                          std::optional<std::string> parent_id = std::nullopt) {
  EntryRow r;
  r.id = std::move(id);
  r.collection_id = std::move(collection_id);
  r.parent_id = std::move(parent_id);
  r.title = std::move(title);
  r.date_start = 1'700'000'000'000;
  r.order_key = "a0";
  r.hlc = "0000000000001-0000-dev-1";
  r.created_at = r.updated_at = 1'700'000'000'000;
  return r;
}

// The default services, but the checks of a whole batch pass every caller: the cases' own
// refusals of AI callers are what these tests look at, and the default refuses an AI-side batch
// before its first command.
class AiBatchesUnchecked : public WriteServices {
 public:
  Result<void> before_batch(OpenWrite&, const std::vector<Command>&) override { return {}; }
  Result<void> after_batch(OpenWrite&, const std::vector<Command>&) override { return {}; }
};

class CaseTest : public ::testing::Test {
  // Public: table-driven tests call these through a reference to the fixture.
 public:
  void SetUp() override {
    auto e = Engine::open_at({dir_.path() / "data", std::string(kDevice)});
    ASSERT_TRUE(e) << e.error().text();
    engine_.emplace(std::move(*e));
    if (!keeps_installed_services()) engine_->set_write_services(std::make_shared<AiBatchesUnchecked>());
    // Without the poll thread nothing else touches the writer connection.
    engine_->close();
  }

  // Tests of the privacy rules keep the services the engine installs when it opens; the others
  // let AI batches through unchecked.
  virtual bool keeps_installed_services() const { return false; }

  std::filesystem::path folder() const { return dir_.path() / "data"; }
  Engine& engine() { return *engine_; }

  Result<ApplyOutcome> apply_as(const Actor& actor, std::initializer_list<std::string_view> texts,
                                std::optional<std::string> origin = std::nullopt) {
    return apply_commands(*engine_, actor, std::move(origin), batch_of(texts));
  }
  Result<ApplyOutcome> apply(std::initializer_list<std::string_view> texts) { return apply_as(actor_, texts); }
  // The batch must succeed; gives its outcome.
  ApplyOutcome apply_ok(std::initializer_list<std::string_view> texts) {
    auto r = apply(texts);
    EXPECT_TRUE(r) << r.error().text();
    return r ? std::move(*r) : ApplyOutcome{};
  }
  // The batch must fail; gives its error.
  EngineError apply_error(std::initializer_list<std::string_view> texts) { return apply_error_as(actor_, texts); }
  EngineError apply_error_as(const Actor& actor, std::initializer_list<std::string_view> texts) {
    auto r = apply_as(actor, texts);
    EXPECT_FALSE(r) << "the batch was expected to fail";
    return r ? EngineError{} : r.error();
  }
  Result<ApplyOutcome> undo(const std::string& group) { return undo_write(*engine_, actor_, group); }
  void undo_ok(const std::string& group) {
    auto r = undo(group);
    ASSERT_TRUE(r) << r.error().text();
  }

  // Rows written straight into the files, as earlier writes or another device left them.
  template <class F>
  void seed(F&& f) {
    auto r = engine_->write([&](Connection& c) -> Result<bool> {
      f(c);
      return true;
    });
    ASSERT_TRUE(r) << r.error().text();
  }
  void seed_collection(const CollectionRow& row) {
    seed([&](Connection& c) { ASSERT_TRUE(store_collection_row(c, row, "{}")); });
  }
  void seed_property(const PropertyRow& row) {
    seed([&](Connection& c) { ASSERT_TRUE(store_property_row(c, row, "{}")); });
  }
  void seed_entry(const EntryRow& row) {
    seed([&](Connection& c) { ASSERT_TRUE(store_entry_row(c, row, "{}")); });
  }
  void exec(std::string_view sql) {
    seed([&](Connection& c) {
      auto r = c.execute_batch(sql);
      ASSERT_TRUE(r) << sql << ": " << r.error().text;
    });
  }

  // The first column of the first row of `sql` (a reader transaction).
  template <class T>
  T one(std::string_view sql) {
    auto v = engine_->read([&](Connection& c) -> Result<T> {
      auto st = prepare_sql(c, sql);
      if (!st) return fail(map_sqlite_error(st.error()));
      auto row = query_row(*st, {}, column<T>(0));
      if (!row) return fail(map_sqlite_error(row.error()));
      return *row;
    });
    EXPECT_TRUE(v) << sql << ": " << v.error().text();
    return v.value_or(T{});
  }
  int64_t count(std::string_view from_where) { return one<int64_t>(fmt::format("SELECT count(*) FROM {}", from_where)); }

  std::optional<EntryRow> entry(std::string_view id) {
    auto v = engine_->read([&](Connection& c) { return read_entry_row(c, id); });
    EXPECT_TRUE(v) << v.error().text();
    return v ? *v : std::nullopt;
  }
  std::optional<CollectionRow> collection(std::string_view id) {
    auto v = engine_->read([&](Connection& c) { return read_collection_row(c, id); });
    EXPECT_TRUE(v) << v.error().text();
    return v ? *v : std::nullopt;
  }

  tw::testing::TempDir dir_;
  std::optional<Engine> engine_;
  Actor actor_ = Actor::user(std::string(kDevice));
};

}  // namespace tw::core::case_test
