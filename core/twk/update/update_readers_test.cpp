// The properties the fuzz programs of the feed and the state file hold to, over texts chosen to
// reach their corners: what reads writes a text that reads as the same thing again.
#include <gtest/gtest.h>

#include "core/twk/update/feed.h"
#include "core/twk/update/update_state.h"

namespace tw::update {
namespace {

TEST(UpdateReaders, StatesThatReadWriteBackAsThemselves) {
  const char* texts[] = {
      "{}",
      R"({"checkedAt":18446744073709551615,"notedAt":1,"latest":"\u00e9\"\\\n"})",
      R"({"staged":["0.1.7",["u","s",1,null,"0.1.7","n","sig"],"/p",null],"updated":["0.1.6"]})",
      R"({"staged":{"version":"","file":{"url":"","sha256":"","size":0,"notes":""},"path":"","notes":""}})",
      R"({"failed":"","skip":"","minSupported":"","notes":"","latest":""})",
      R"({"updated":{"version":"x","at":0,"notes":"[{\"a\":1}]"}})",
  };
  for (const char* text : texts) {
    auto state = parse_update_state(text);
    ASSERT_TRUE(state.has_value()) << text;
    const std::string written = update_state_text(*state);
    auto again = parse_update_state(written);
    ASSERT_TRUE(again.has_value()) << written;
    EXPECT_EQ(*again, *state) << written;
    EXPECT_EQ(update_state_text(*again), written);
  }
}

TEST(UpdateReaders, FeedEntriesWriteBackAsThemselves) {
  auto feed = parse_feed(R"({"version":"0.1.7","files":{"a":["u","s",1],"b":{"url":"u","sha256":"s","size":2,
      "signature":"x","version":null,"notes":"\u2028","signatureV2":""},"c":{"url":"u","sha256":"s","size":3,"notes":null}}})");
  ASSERT_TRUE(feed.has_value()) << feed.error().text();
  for (const auto& [name, file] : feed->files) {
    auto again = parse_file_ref(file_ref_json(file));
    ASSERT_TRUE(again.has_value()) << name;
    EXPECT_EQ(*again, file) << name;
  }
}

}  // namespace
}  // namespace tw::update
