// Shared by the tests of the design checks: JSON values from text, and readable problems.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string_view>

#include "core/json/tree.h"
#include "core/tarnwick-core/design/design_problems.h"

namespace tw::core::design {

inline void PrintTo(const DesignProblem& p, std::ostream* os) {
  *os << "{" << (p.line ? std::to_string(*p.line) : std::string("-")) << ", \"" << p.path << "\", \"" << p.message
      << "\"}";
}

namespace design_test {

inline json::Value design_json(std::string_view text) {
  auto tree = json::Tree::parse(text);
  EXPECT_TRUE(tree) << text;
  return tree ? tree->to_value(tree->root()) : json::Value();
}

}  // namespace design_test
}  // namespace tw::core::design
