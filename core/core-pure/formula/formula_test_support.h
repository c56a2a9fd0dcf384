// Shared by the formula language's tests: an environment of named values, the printed form of a
// result, the rows of result and error tables, and JSON values from text.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/core-pure/formula/formula_env.h"
#include "core/core-pure/formula/formula_value.h"
#include "core/json/tree.h"

namespace tw::pure::test_support {

// Resolves references from a map (a value or a failure), records what was asked, and runs at a
// fixed moment in UTC without children.
class MapEnv : public FormulaEnv {
 public:
  std::map<std::string, ValueResult, std::less<>> values;
  std::vector<std::string> asked;

  std::optional<ValueResult> resolve(std::string_view text) override {
    asked.emplace_back(text);
    auto it = values.find(text);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  int64_t now_ms() override { return 1'700'000'000'000; }
  TimeZone time_zone() override { return TimeZone::utc(); }
  std::optional<ValueResult> children_value(std::string_view) override { return std::nullopt; }
};

// "error: {message}" or the value as gtest prints it.
inline std::string shown(const ValueResult& r) {
  if (!r) return "error: " + r.error();
  std::ostringstream os;
  PrintTo(*r, &os);
  return os.str();
}

struct ValueCase {
  std::string_view formula;
  FormulaValue expected;
};

struct ErrorCase {
  std::string_view formula;
  std::string error;
};

inline tw::json::Value json_of(std::string_view text) {
  auto tree = tw::json::Tree::parse(text);
  EXPECT_TRUE(tree) << text;
  return tree ? tree->to_value(tree->root()) : tw::json::Value();
}

}  // namespace tw::pure::test_support
