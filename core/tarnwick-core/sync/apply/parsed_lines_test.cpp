// The waiting lines of one pull parsed once: a row holding the text that was kept gives the kept
// parse; a row whose text is another gives that text's own parse, whatever was kept.
#include "core/tarnwick-core/sync/apply/parsed_lines.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace tw::core::sync {
namespace {

Line parsed_lines_sample(uint64_t n, std::string body) {
  return Line{"dev-b", n, "prev", fmt::format("hash-{}", n), "sig", std::move(body)};
}

TEST(ParsedLinesTest, ARowGivesTheParseOfTheTextItHolds) {
  const Line kept = parsed_lines_sample(1, write_body_json(Body{}));
  const Line other = parsed_lines_sample(1, "not a body");
  struct Case {
    const char* what;
    std::string text;
    bool line_reads;
    std::string hash;
    bool body_reads;
  };
  const Case cases[] = {
      {"the kept text", write_line_json(kept), true, "hash-1", true},
      {"another line at the same number", write_line_json(other), true, "hash-1", false},
      {"a text that is no line", "{\"device\":", false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParsedLines lines;
    lines.keep("dev-b", 1, write_line_json(kept), kept);
    auto parsed = lines.parsed("dev-b", 1, c.text);
    ASSERT_EQ(static_cast<bool>(parsed->line), c.line_reads);
    if (!c.line_reads) {
      EXPECT_EQ(ParsedLines::body_of(*parsed), nullptr);
      continue;
    }
    EXPECT_EQ(parsed->line->hash, c.hash);
    EXPECT_EQ(parsed->line->body, c.text == write_line_json(kept) ? kept.body : other.body);
    const json::JsonResult<Body>* body = ParsedLines::body_of(*parsed);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(static_cast<bool>(*body), c.body_reads);
    // The body is parsed once and the same parse is given again.
    EXPECT_EQ(ParsedLines::body_of(*parsed), body);
    EXPECT_EQ(lines.parsed("dev-b", 1, c.text).get(), parsed.get());
  }
}

TEST(ParsedLinesTest, ALineKeptAtAnotherDeviceOrNumberIsNotGiven) {
  const Line kept = parsed_lines_sample(1, "{}");
  const Line second = parsed_lines_sample(2, "{}");
  ParsedLines lines;
  lines.keep("dev-b", 1, write_line_json(kept), kept);
  EXPECT_EQ(lines.parsed("dev-b", 2, write_line_json(second))->line->hash, "hash-2");
  EXPECT_EQ(lines.parsed("dev-c", 1, write_line_json(second))->line->hash, "hash-2");
}

}  // namespace
}  // namespace tw::core::sync
