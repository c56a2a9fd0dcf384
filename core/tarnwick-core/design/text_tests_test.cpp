/*
 * Runs has_non_alphanumeric over a table of short texts, among them the neighbours of the accepted
 * ranges and characters beyond ASCII.
 */
#include "core/tarnwick-core/design/text_tests.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::core::design {
namespace {

TEST(DesignTextTests, NonAlphanumericCharacters) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    bool want;
  };
  // The s suffix on "x\0y" keeps all three characters. Built from a plain literal, the string
  // would stop at the zero byte, hold just "x" and give false.
  const Case cases[] = {
      {"", false},
      {"abcXYZ019", false},
      {"a", false},
      {"Z", false},
      {"9", false},
      {"-", true},
      {"_", true},
      {" ", true},
      {"\xc3\xa9", true},             // é, a letter beyond ASCII
      {"caf\xc3\xa9", true},
      {"\xd9\xa3", true},             // a digit of another script
      {"open-state", true},
      {"a\"b", true},
      {"'", true},
      {"x\0y"s, true},
      {"tab\there", true},
      {"[", true},                    // the neighbours of the ranges: '/', ':', '@', '[', '`', '{'
      {"/", true},
      {":", true},
      {"@", true},
      {"`", true},
      {"{", true},
      {"\x7f", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_non_alphanumeric(c.text), c.want) << c.text;
  }
}

}  // namespace
}  // namespace tw::core::design
