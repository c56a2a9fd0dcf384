#include "core/tarnwick-core/storage/text_links.h"

#include <gtest/gtest.h>

namespace tw::core {
namespace {

using Views = std::vector<std::string_view>;
using Ids = std::vector<std::string>;

TEST(FindUuids, FindsOnlyWholeUuidShapes) {
  const std::string a = "0e8a7c52-1b2f-4c3d-9e8f-0123456789ab";
  const std::string b = "0E8A7C52-1B2F-4C3D-9E8F-0123456789AB";
  struct Case {
    std::string text;
    Views want;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {a, {a}},
      {"see " + a + ", and " + b + ".", {a, b}},
      {"x" + a, {a}},                     // a letter that is not hex may stand before it
      {"f" + a, {}},                      // a hex digit before it makes it longer than a UUID
      {"-" + a, {}},                      // so does a hyphen
      {a + "0", {}},                      // and after it
      {a + "-", {}},
      {a.substr(0, 35), {}},              // too short
      {"0e8a7c521b2f-4c3d-9e8f-0123456789ab--", {}},
      {"0e8a7c52-1b2f-4c3d-9e8g-0123456789ab", {}},  // not hex
      {"{\"id\":\"" + a + "\"}", {a}},
  };
  for (const auto& c : cases) {
    const auto found = find_uuids(c.text);
    EXPECT_EQ(Views(found.begin(), found.end()), c.want) << c.text;
  }
}

TEST(FindUuids, AnyUuidStopsAtTheFirstYes) {
  const std::string text = "0e8a7c52-1b2f-4c3d-9e8f-0123456789ab 1e8a7c52-1b2f-4c3d-9e8f-0123456789ab";
  int seen = 0;
  EXPECT_TRUE(any_uuid(text, [&](std::string_view) { return ++seen == 1; }));
  EXPECT_EQ(seen, 1);
}

TEST(AttachmentLinks, BothFormsInTheirOrderDuplicatesKept) {
  const std::string md =
      "![a](tarnwick-attachment:old-1) [x](twk://attachment/a_1) twk://attachment/ "
      "[y](twk://attachment/b-2?x) twk://attachment/a_1";
  EXPECT_EQ(attachment_links_in_markdown(md), (Ids{"a_1", "b-2", "a_1", "old-1"}));
  EXPECT_EQ(attachment_links_in_markdown("no links here, only twk://attachment"), Ids{});
  EXPECT_EQ(ids_after_prefix("pp:a pp: pp:b", "pp:"), (Ids{"a", "b"}));
  EXPECT_EQ(ids_after_prefix("anything", ""), Ids{});
}

}  // namespace
}  // namespace tw::core
