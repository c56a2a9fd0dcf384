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

// Whether a locked document still links an attachment: only a real link to exactly that id counts.
TEST(AttachmentReferences, MarkdownLinksTheAttachment) {
  const std::string id = "0e8a7c52-1b2f-4c3d-9e8f-0123456789ab";
  const std::string other = "1e8a7c52-1b2f-4c3d-9e8f-0123456789ab";
  struct Case {
    std::string_view what;
    Ids texts;
    bool want;
  };
  const Case cases[] = {
      {"an image link closed by a bracket", {"![p](twk://attachment/" + id + ")"}, true},
      {"the old prefix at the very end", {"see tarnwick-attachment:" + id}, true},
      {"a longer id behind the link", {"![p](twk://attachment/" + id + "-x)"}, false},
      {"the bare id", {"the file " + id + " is gone"}, false},
      {"the prefix in capitals", {"![p](TWK://ATTACHMENT/" + id + ")", "Tarnwick-Attachment:" + id}, false},
      {"a shorter id behind the link", {"twk://attachment/" + id.substr(0, 35)}, false},
      {"the second text links it", {"[o](twk://attachment/" + other + ")", "x twk://attachment/" + id + " y"}, true},
      {"one text linking another, the id as plain text", {"twk://attachment/" + other + " " + id}, false},
      {"no texts", {}, false},
      {"an empty text", {""}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(any_markdown_links_attachment(c.texts, id), c.want) << c.what;
  }
}

// Whether a locked chat message still names an attachment: a whole UUID equal byte for byte.
TEST(AttachmentReferences, TextHoldsTheWholeUuid) {
  const std::string id = "0e8a7c52-1b2f-4c3d-9e8f-0123456789ab";
  const std::string upper = "0E8A7C52-1B2F-4C3D-9E8F-0123456789AB";
  struct Case {
    std::string_view what;
    Ids texts;
    bool want;
  };
  const Case cases[] = {
      {"at the very start", {id + " and more"}, true},
      {"at the very end", {"more and " + id}, true},
      {"the whole text", {id}, true},
      {"between quotes in message parts", {R"([{"type":"file","attachmentId":")" + id + R"(","mime":null}])"}, true},
      {"as a key", {R"({")" + id + R"(":1})"}, true},
      {"a hex digit before it", {"a" + id}, false},
      {"a hex digit after it", {id + "0"}, false},
      {"a hyphen before it", {"-" + id}, false},
      {"a hyphen after it", {id + "-"}, false},
      {"in upper case", {upper}, false},
      {"only in the last text", {"nothing", "still nothing " + upper, "[\"" + id + "\"]"}, true},
      {"no texts", {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(any_text_holds_uuid(c.texts, id), c.want) << c.what;
  }
  // An id that is not 36 characters long can equal no whole UUID, not even a text that is the id.
  EXPECT_FALSE(any_text_holds_uuid(Ids{"abc"}, "abc"));
  EXPECT_FALSE(any_text_holds_uuid(Ids{id}, id.substr(0, 35)));
  EXPECT_FALSE(any_text_holds_uuid(Ids{id}, ""));
}

}  // namespace
}  // namespace tw::core
