// Shared by the tests of the automation steps: an engine on a fresh data folder holding one
// collection "C" with a property of each kind the steps write, bodies run inside one open write
// (which may log nothing), and small readers of what the write left.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/tree.h"
#include "core/tarnwick-core/automations/step_commands.h"
#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/write/command_frame.h"

namespace tw::core::automations::steps_test {

inline json::Value json_of(std::string_view text) {
  auto tree = json::Tree::parse(text);
  EXPECT_TRUE(tree) << text;
  return tree ? tree->to_value(tree->root()) : json::Value();
}

// The members of a JSON object text as a map of values.
inline std::map<std::string, json::Value, std::less<>> value_map(std::string_view text) {
  const json::Value value = json_of(text);
  std::map<std::string, json::Value, std::less<>> out;
  if (value.is_object()) {
    for (const auto& [k, v] : value.as_object()) out.emplace(k, v);
  }
  return out;
}

class StepsTest : public case_test::CaseTest {
 public:
  void SetUp() override {
    CaseTest::SetUp();
    apply_ok({R"({"op":"createCollection","id":"C","name":"Tasks"})",
              R"({"op":"createProperty","id":"txt","collectionId":"C","name":"Note","kind":"text"})",
              R"({"op":"createProperty","id":"num","collectionId":"C","name":"Points","kind":"number"})",
              R"({"op":"createProperty","id":"day","collectionId":"C","name":"Due","kind":"date"})",
              R"({"op":"createProperty","id":"one","collectionId":"C","name":"Status","kind":"tags"})",
              R"({"op":"createProperty","id":"many","collectionId":"C","name":"Labels","kind":"tags",)"
              R"("config":{"version":1,"multiple":true}})",
              R"({"op":"createProperty","id":"rel","collectionId":"C","name":"Links","kind":"relation",)"
              R"("config":{"version":1,"multiple":true}})",
              R"({"op":"createProperty","id":"doc","collectionId":"C","name":"Body","kind":"document"})",
              R"({"op":"createProperty","id":"chk","collectionId":"C","name":"Done","kind":"checkbox"})",
              R"({"op":"createProperty","id":"fx","collectionId":"C","name":"Sum","kind":"formula"})",
              R"({"op":"createEntry","id":"E","collectionId":"C","title":"Call Ana"})"});
  }

  // Runs `body` inside one write of the person's; the write commits even when it logged nothing.
  Result<ApplyOutcome> in_write(const std::function<Result<void>(OpenWrite&)>& body) {
    return run_write(engine(), actor_, std::nullopt, true, body);
  }
  // The same, for a body that must succeed.
  void in_write_ok(const std::function<Result<void>(OpenWrite&)>& body) {
    auto r = in_write(body);
    ASSERT_TRUE(r) << r.error().text();
  }

  // A new entry of "C" with the id `prefix` followed by a running number; gives the id.
  std::string new_entry(std::string_view prefix) {
    const std::string id = fmt::format("{}{}", prefix, ++entries_made_);
    apply_ok({fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"C"}})", id)});
    return id;
  }

  PropertyRow property(std::string_view id) {
    auto v = engine().read([&](Connection& c) { return read_property_row(c, id); });
    EXPECT_TRUE(v && *v) << id;
    return v && *v ? **v : PropertyRow{};
  }
  int64_t lines() { return count("log"); }
  std::vector<std::string> members(std::string_view entry, std::string_view property_id) {
    auto v = engine().read([&](Connection& c) { return member_ids(c, entry, property_id); });
    EXPECT_TRUE(v) << v.error().text();
    return v.value_or(std::vector<std::string>{});
  }
  std::optional<std::string> text_of(std::string_view sql) {
    auto v = engine().read([&](Connection& c) -> Result<std::optional<std::string>> {
      auto st = prepare_sql(c, sql);
      if (!st) return fail(map_sqlite_error(st.error()));
      auto row = query_row_optional(*st, {}, column<std::optional<std::string>>(0));
      if (!row) return fail(map_sqlite_error(row.error()));
      return *row ? **row : std::nullopt;
    });
    EXPECT_TRUE(v) << sql << ": " << v.error().text();
    return v.value_or(std::nullopt);
  }
  // Gives the tag `id` named `name` as an option of the property, through an entry "opt-{id}"
  // of its own that holds it.
  void tag_option(std::string_view property_id, std::string_view id, std::string_view name) {
    apply_ok({fmt::format(R"({{"op":"createEntry","id":"opt-{}","collectionId":"C","title":"options"}})", id),
              fmt::format(R"({{"op":"createTag","id":"{}","name":"{}"}})", id, name),
              fmt::format(R"({{"op":"addMember","entryId":"opt-{}","propertyId":"{}","kind":"tag","memberId":"{}"}})",
                          id, property_id, id)});
  }

 private:
  int entries_made_ = 0;
};

}  // namespace tw::core::automations::steps_test
