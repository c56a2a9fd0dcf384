// Shared by the tests of the agents and of the listing: values and documents of agent entries
// written straight into the files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/write/row_writes.h"

namespace tw::core::automations::agents_test {

inline void seed_text_value(case_test::CaseTest& test, std::string_view entry, std::string_view property,
                            std::string text) {
  ValueRow v;
  v.entry_id = std::string(entry);
  v.property_id = std::string(property);
  v.text = std::move(text);
  v.hlc = "h";
  test.seed([&](Connection& c) { ASSERT_TRUE(store_value_row(c, v)); });
}

inline void seed_document(case_test::CaseTest& test, std::string_view entry, std::string_view property,
                          std::string markdown) {
  const DocumentRow d{std::string(entry), std::string(property), std::move(markdown), "h", 1};
  test.seed([&](Connection& c) { ASSERT_TRUE(store_document_row(c, d, {})); });
}

}  // namespace tw::core::automations::agents_test
