/*
 * Pins down the two ways of reading a version, lenient parse_version and strict is_plain_version,
 * and the ordering built on the lenient one. The table cases print their texts when they fail.
 */
#include "core/twk/update/release_version.h"

#include <gtest/gtest.h>

namespace tw::update {
namespace {

// Both results stand side by side because they can differ: "1234567.0.0" reads, but seven digits
// are too many for a plain version, while "01.02.003" passes both.
TEST(ReleaseVersion, ReadingAndPlainness) {
  struct Case {
    std::string text;
    std::optional<ReleaseVersion> read;
    bool plain;
  } cases[] = {
      {" v1.2.3 ", ReleaseVersion{1, 2, 3, false}, false},
      {"vv1.2.3", ReleaseVersion{1, 2, 3, false}, false},
      {"V1.2.3", std::nullopt, false},
      {"1.2.3-beta", ReleaseVersion{1, 2, 3, true}, false},
      {"1.2.3+build.7", ReleaseVersion{1, 2, 3, false}, false},
      {"1.2.3-", ReleaseVersion{1, 2, 3, false}, false},
      {"1.2.3-rc+x", ReleaseVersion{1, 2, 3, true}, false},
      {"1.2", std::nullopt, false},
      {"1.2.3.4", std::nullopt, false},
      {"1..3", std::nullopt, false},
      {"1.2.x", std::nullopt, false},
      {"1.2.+", std::nullopt, false},
      {"1.2.+3", std::nullopt, false},
      {"18446744073709551615.0.0", ReleaseVersion{18446744073709551615ull, 0, 0, false}, false},
      {"18446744073709551616.0.0", std::nullopt, false},
      {"01.02.003", ReleaseVersion{1, 2, 3, false}, true},
      {"1234567.0.0", ReleaseVersion{1234567, 0, 0, false}, false},
      {"123456.0.0", ReleaseVersion{123456, 0, 0, false}, true},
      {"0.1.6", ReleaseVersion{0, 1, 6, false}, true},
      {"", std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_version(c.text), c.read) << c.text;
    EXPECT_EQ(is_plain_version(c.text), c.plain) << c.text;
  }
}

// The flag same is not simply the opposite of newer: "1.2.3-rc1" against "1.2.3" is neither,
// because there b is the newer one. "abc" counts as the same as "1.2.3", since a text that does
// not read is newer in neither direction.
TEST(ReleaseVersion, OrderAndSameness) {
  struct Case {
    std::string a, b;
    bool newer;
    bool same;
  } cases[] = {
      {"1.2.3", "1.2.3-rc1", true, false},
      {"1.2.3-rc1", "1.2.3", false, false},
      {"1.10.0", "1.9.9", true, false},
      {"2.0.0-alpha", "1.99.99", true, false},
      {"1.2.3-rc1", "1.2.3-rc2", false, true},
      {"abc", "1.2.3", false, true},
      {"1.2.3", "01.02.003", false, true},
      {"  ", "1.2.3", false, false},
      {"", "", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_newer_text(c.a, c.b), c.newer) << c.a << " vs " << c.b;
    EXPECT_EQ(same_version(c.a, c.b), c.same) << c.a << " vs " << c.b;
  }
  EXPECT_EQ(plain_version_or_none(std::string("0.1.7")), "0.1.7");
  // The strict form does not drop the leading "v" that parse_version would skip.
  EXPECT_EQ(plain_version_or_none(std::string("v0.1.7")), std::nullopt);
  EXPECT_EQ(plain_version_or_none(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tw::update
