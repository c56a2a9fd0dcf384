// Shared by the tests of the write path (writer, row changes, documents, undo): a fresh
// main.sqlite with the sample parents of row_store_test_support.h, vectors.sqlite attached, an
// optional locked.sqlite, an open immediate transaction and a Writer on it, plus small readers
// of what the group wrote.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/tree.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/model/log_op.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/read/row_mappers.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/row_store_test_support.h"
#include "core/tarnwick-core/storage/vectors.h"
#include "core/tarnwick-core/write/apply_row_changes.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::write_test {

inline constexpr std::string_view kDevice = "dev-1";

inline Command command_of(std::string_view json) {
  auto c = command_from_text(json);
  EXPECT_TRUE(c) << json << ": " << c.error().text();
  return c.value_or(Command{});
}

inline json::Value json_of(std::string_view text) {
  auto tree = json::Tree::parse(text);
  EXPECT_TRUE(tree) << text;
  return tree ? tree->to_value(tree->root()) : json::Value();
}

// A recording WriteChecks: every subject checked, optional refusals.
struct RecordingChecks : WriteChecks {
  std::optional<std::string> subject_of(const RowChange& c) const override {
    if (row_change_table(c) == RowTable::Entry) return "entry:" + row_change_id(c);
    return std::nullopt;
  }
  std::string entry_subject(std::string_view id) const override { return "entry:" + std::string(id); }
  Result<void> check_subject(Connection&, const Actor&, std::string_view subject) override {
    subjects.emplace_back(subject);
    if (refuse_subject && subject == *refuse_subject) return fail(EngineError::make(ErrorCode::Refused, "no", "fix"));
    return {};
  }
  Result<void> check_line(Connection&, const Actor&, const Command&, const std::vector<RowChange>&) override {
    ++lines;
    if (refuse_line) return fail(EngineError::make(ErrorCode::Refused, "line refused", "fix"));
    return {};
  }
  Result<void> check_design_options(Connection&, bool is_user, std::string_view key, const json::Value& value,
                                    const json::Value* stored) override {
    design_calls.push_back({is_user, std::string(key), value, stored ? std::optional(*stored) : std::nullopt});
    if (refuse_design) return fail(EngineError::make(ErrorCode::Invalid, "bad design", "fix"));
    return {};
  }
  bool automation_running() const override { return automation; }

  struct DesignCall {
    bool is_user;
    std::string key;
    json::Value value;
    std::optional<json::Value> stored;
  };
  std::vector<std::string> subjects;
  std::optional<std::string> refuse_subject;
  int lines = 0;
  bool refuse_line = false;
  std::vector<DesignCall> design_calls;
  bool refuse_design = false;
  bool automation = false;
};

class WriteTest : public row_test::RowStoreTest {
 protected:
  void SetUp() override {
    RowStoreTest::SetUp();
    auto v = attach_vectors(conn_, dir_.path());
    ASSERT_TRUE(v) << v.error().text();
    seed_parents();
  }

  // Attaches locked.sqlite (when asked), begins the write and opens the writer.
  void start(bool with_locked = false) {
    if (with_locked) attach_locked();
    exec("BEGIN IMMEDIATE");
    open_writer();
  }
  void open_writer() {
    auto w = Writer::open(conn_, actor_, std::nullopt, std::string(kDevice), 7, &checks_);
    ASSERT_TRUE(w) << w.error().text();
    writer_.emplace(std::move(*w));
  }
  // Commits the write and begins the next one with a new writer (a new group).
  void next_group() {
    exec("COMMIT");
    exec("BEGIN IMMEDIATE");
    open_writer();
  }
  Writer& w() { return *writer_; }

  void apply(RowChange change) {
    auto r = apply_row_changes(w(), std::move(change));
    ASSERT_TRUE(r) << r.error().text();
  }
  void log(const Command& command) {
    auto r = write_log_op(w(), command);
    ASSERT_TRUE(r) << r.error().text();
  }
  // One command: next_command, the changes, its line.
  void command(const Command& command, std::vector<RowChange> changes) {
    w().next_command();
    for (auto& c : changes) apply(std::move(c));
    log(command);
  }

  // The lines of `schema_name`.log (main or locked), or of both (the view) when empty, by seq.
  std::vector<LogRow> lines(std::string_view table = "log", std::string_view where = "1") {
    auto st = prepare_sql(conn_, fmt::format("SELECT {} FROM {} WHERE {} ORDER BY seq", kLogColumns, table, where));
    EXPECT_TRUE(st) << st.error().text;
    if (!st) return {};
    auto rows = query_rows(*st, {}, map_log_row);
    EXPECT_TRUE(rows) << rows.error().text;
    return rows.value_or(std::vector<LogRow>{});
  }
  std::string column_text(std::string_view sql) { return one<std::string>(sql); }

  EntryRow entry() {
    auto e = read_entry_row(conn_, "E");
    EXPECT_TRUE(e && *e);
    return e && *e ? **e : EntryRow{};
  }
  std::string field_clocks(std::string_view table, std::string_view id) {
    return one<std::string>(fmt::format("SELECT field_hlc_json FROM {} WHERE id = '{}'", table, id));
  }

  Actor actor_ = Actor::user(std::string(kDevice));
  RecordingChecks checks_;
  std::optional<Writer> writer_;
};

}  // namespace tw::core::write_test
