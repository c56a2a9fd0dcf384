/*
 * Checks how take_header_line builds an AnswerHead from an HTTP answer fed to it line by line:
 * which headers stay, and when a status line counts as the final one.
 */
#include "core/sync-client/transfer.h"

#include <gtest/gtest.h>

namespace tw::sync_client {
namespace {

AnswerHead answer_head_of(std::initializer_list<std::string_view> lines) {
  AnswerHead head;
  for (std::string_view line : lines) take_header_line(head, line);
  return head;
}

// The blank line after the 100 ends only the interim answer, so X-Early is gone once the 201
// arrives; names come out in lower case and values trimmed.
TEST(AnswerHead, OnlyTheFinalAnswersHeadersAreKept) {
  AnswerHead head = answer_head_of({"HTTP/1.1 100 Continue\r\n", "X-Early: 1\r\n", "\r\n", "HTTP/1.1 201 Created\r\n",
                             "Set-Cookie:  a.session_token=one; Path=/ \r\n", "Content-Length: 2\r\n", "\r\n"});
  EXPECT_TRUE(head.status_seen);
  EXPECT_EQ(head.status, 201);
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(head.headers, (Headers{{"set-cookie", "a.session_token=one; Path=/"}, {"content-length", "2"}}));
}

// An interim 100 is stored in status but leaves status_seen false; a malformed code leaves status
// at 0.
TEST(AnswerHead, StatusLines) {
  struct Case {
    std::string_view line;
    bool seen;
    uint16_t status;
  };
  const Case cases[] = {
      {"HTTP/2 429\r\n", true, 429},     {"HTTP/1.1 100 Continue\r\n", false, 100},
      {"HTTP/1.1 99999 x\r\n", false, 0}, {"HTTP/1.1\r\n", false, 0},
      {"HTTP/1.1 503\r\n", true, 503},
  };
  for (const Case& c : cases) {
    AnswerHead head = answer_head_of({c.line});
    EXPECT_EQ(head.status_seen, c.seen) << c.line;
    EXPECT_EQ(head.status, c.status) << c.line;
  }
}

}  // namespace
}  // namespace tw::sync_client
