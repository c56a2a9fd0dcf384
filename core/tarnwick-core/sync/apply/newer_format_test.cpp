#include "core/tarnwick-core/sync/apply/newer_format.h"

#include <gtest/gtest.h>

#include <string>

#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::core::sync {
namespace {

// A body this app reads.
std::string newer_test_body() {
  Body body;
  body.id = "b1";
  body.group = "g1";
  body.hlc = "000000000000001:00000000:dev-b";
  return write_body_json(body);
}

// What the body reader says about `text` (an empty error when it reads).
json::JsonError newer_test_read_error(const std::string& text) {
  auto read = parse_body_json(text);
  return read ? json::JsonError{} : read.error();
}

// The body reader skips members it does not know, so of a newer app's additions it refuses
// only new variants (an op tag, an actor kind, a command); its own words must still be seen.
TEST(BodyIsNewerFormat, TheReadersOwnComplaintAboutAnUnknownVariant) {
  const std::string unknown_op = [] {
    std::string t = newer_test_body();
    const std::string ops = R"("ops":[])";
    t.replace(t.find(ops), ops.size(), R"("ops":[{"t":"zap"}])");
    return t;
  }();
  // Guard the fixture: the reader must refuse it, and for the reason the case names.
  ASSERT_NE(newer_test_read_error(unknown_op).message.find("unknown variant"), std::string::npos)
      << newer_test_read_error(unknown_op).text();
  EXPECT_TRUE(body_is_newer_format(unknown_op, newer_test_read_error(unknown_op)));
}

TEST(BodyIsNewerFormat, VersionFirstThenTheError) {
  const json::JsonError missing{"missing field `hlc`"};
  const json::JsonError unknown{"unknown field `mood`, expected one of `v`, `id`", 1, 40};
  const json::JsonError variant{"unknown variant `zap`, expected one of `put`"};
  struct Case {
    const char* what;
    std::string text;
    json::JsonError error;
    bool newer;
  };
  const Case cases[] = {
      {"v 2, whatever the error", R"({"v":2})", missing, true},
      {"v 7", R"({"v":7,"id":"x"})", json::JsonError{}, true},
      {"v 1, missing field", R"({"v":1})", missing, false},
      {"v 1, unknown field", R"({"v":1,"mood":1})", unknown, true},
      {"no v, unknown variant", R"({"ops":[{"t":"zap"}]})", variant, true},
      {"v negative: the error decides", R"({"v":-3})", missing, false},
      {"v negative, unknown field", R"({"v":-3})", unknown, true},
      {"v with a fraction: the error decides", R"({"v":2.5})", missing, false},
      {"v as text", R"({"v":"2"})", missing, false},
      {"a repeated v counts by its last value", R"({"v":2,"v":1})", missing, false},
      {"not JSON, though the error says unknown field", "v:2 {", unknown, false},
      {"JSON but no object", R"([{"v":2}])", unknown, false},
      {"a bare number", "2", unknown, false},
  };
  for (const auto& c : cases) EXPECT_EQ(body_is_newer_format(c.text, c.error), c.newer) << c.what;
}

}  // namespace
}  // namespace tw::core::sync
