// Shared by the tests of the automation runs: an engine with the privacy rules installed, a
// "Tasks" collection with a few properties and entries, automations saved as the person (or as
// an AI) through the setting write, and small readers of values, notes and log lines.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/tree.h"
#include "core/json/write.h"
#include "core/tarnwick-core/automations/run_records.h"
#include "core/tarnwick-core/automations/run_state.h"
#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/engine.h"

namespace tw::core::automation_test {

// Text that doesn't parse marks the test failed but doesn't stop it: the caller goes on with a
// default-constructed value.
inline json::Value automation_json(std::string_view text) {
  auto tree = json::Tree::parse(text);
  EXPECT_TRUE(tree) << text;
  return tree ? tree->to_value(tree->root()) : json::Value();
}

class AutomationTest : public case_test::CaseTest {
 public:
  bool keeps_installed_services() const override { return true; }

  // The base fixture is set up before the batch is applied. The collection leads the batch because
  // the properties and entries after it name "c1". Both entries start with a title and no property
  // values.
  void SetUp() override {
    CaseTest::SetUp();
    apply_ok({R"({"op":"createCollection","id":"c1","name":"Tasks"})",
              R"({"op":"createProperty","id":"pStatus","collectionId":"c1","name":"Status","kind":"text"})",
              R"({"op":"createProperty","id":"pDoneAt","collectionId":"c1","name":"Done at","kind":"text"})",
              R"({"op":"createProperty","id":"pPrio","collectionId":"c1","name":"Priority","kind":"number"})",
              R"({"op":"createProperty","id":"pNote","collectionId":"c1","name":"Note","kind":"text"})",
              R"({"op":"createEntry","id":"e1","collectionId":"c1","title":"Call Ana"})",
              R"({"op":"createEntry","id":"e2","collectionId":"c1","title":"Write Ben"})"});
  }

  // Saves the document under "Automations/{id}" with "id", "name" and "enabled" filled in.
  void save_automation_as(const Actor& actor, std::string_view id, std::string_view name, std::string body) {
    // Each field below is filled in only when the body lacks it, so a test can pass
    // "enabled":false or another collection and keep it. An "id" in the body stays too, while the
    // setting key still uses the `id` argument.
    json::Value doc = automation_json(body);
    if (!doc.find("version")) doc.set("version", json::Value(1));
    if (!doc.find("id")) doc.set("id", json::Value(id));
    if (!doc.find("name")) doc.set("name", json::Value(name));
    if (!doc.find("enabled")) doc.set("enabled", json::Value(true));
    if (!doc.find("collectionId")) doc.set("collectionId", json::Value("c1"));
    // The document goes in as raw JSON, not as a quoted string, and the doubled braces are fmt's
    // escape for single ones. `id` is inserted without escaping, so it must hold no quotes or
    // backslashes.
    const std::string text =
        fmt::format(R"({{"op":"setSetting","key":"Automations/{}","json":{}}})", id, json::to_text(doc));
    // A failed ASSERT_TRUE returns from this helper only; the calling test runs on.
    auto r = apply_commands(engine(), actor, std::nullopt, case_test::batch_of({text}));
    ASSERT_TRUE(r) << r.error().text();
  }
  void save_automation(std::string_view id, std::string_view name, std::string body) {
    save_automation_as(actor_, id, name, std::move(body));
  }

  // A failed read and a missing value both give nullopt, but the failed read also marks the test
  // failed. The streamed error text is evaluated only when the expectation fails, so error() isn't
  // reached on a good result.
  std::optional<std::string> text_value(std::string_view entry, std::string_view property) {
    auto v = engine().read([&](Connection& c) { return read_value_row(c, entry, property); });
    EXPECT_TRUE(v) << v.error().text();
    if (!v || !*v) return std::nullopt;
    return (*v)->text;
  }
  std::optional<double> number_value(std::string_view entry, std::string_view property) {
    auto v = engine().read([&](Connection& c) { return read_value_row(c, entry, property); });
    EXPECT_TRUE(v) << v.error().text();
    if (!v || !*v) return std::nullopt;
    return (*v)->num;
  }

  // Keeps the order of the problems and any repeated codes, so tests can compare the whole vector.
  std::vector<std::string> codes(const ApplyOutcome& outcome) {
    std::vector<std::string> out;
    for (const WriteProblem& p : outcome.problems) out.push_back(p.code);
    return out;
  }

  // A failed read marks the test failed and gives a default State, so a default State alone
  // doesn't show that the read worked.
  automations::State state_of(std::string_view id) {
    auto s = engine().read([&](Connection& c) { return automations::load_automation_state(c, id); });
    EXPECT_TRUE(s) << s.error().text();
    return s.value_or(automations::State{});
  }
};

}  // namespace tw::core::automation_test
