// Shared by the tests of the automations: JSON values written out as text in the cases.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "core/json/codec.h"
#include "core/json/value.h"

namespace tw::core::automations {

// The value of a JSON text the test wrote; null (and a failure) when it does not read.
inline json::Value automation_json(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

}  // namespace tw::core::automations
