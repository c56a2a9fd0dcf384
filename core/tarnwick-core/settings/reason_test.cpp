/*
 * Checks the exact text a Reason is written back as and the exact message when one is refused.
 * Much of the weight lies on the nested signature, whose rules are stricter than those of the
 * record around it: unlisted keys are kept in a Reason but refused in a signature.
 */
#include "core/tarnwick-core/settings/reason.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/settings/settings_json.h"
#include "core/tarnwick-core/settings/settings_test_support.h"

namespace tw::core {
namespace {

using test_support::refused_both_ways;
using test_support::rewrite_both_ways;

TEST(SettingsReason, WrittenForm) {
  // A null "chatId" disappears while the unlisted null "zz" is kept. An empty note is still a set
  // note, so it is written. The signature given as [5,"s"] comes back in the object form.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({})", R"({})"},
      {R"({"chatId":"c"})", R"({"chatId":"c"})"},
      {R"({"chatId":null,"x":1,"a":[2]})", R"({"a":[2],"x":1})"},
      {R"({"foo":1,"foo":2})", R"({"foo":2})"},
      {R"({"signature":null})", R"({})"},
      {R"({"chat_id":"x","Note":""})", R"({"Note":"","chat_id":"x"})"},
      {R"({"signature":{"sig":"s","at":-1},"note":"n","file":"f","importId":"i","automation":"a","tool":"t",)"
       R"("toolCallId":"tc","messageId":"m","chatId":"c","zz":null})",
       R"({"chatId":"c","messageId":"m","toolCallId":"tc","tool":"t","automation":"a","importId":"i","file":"f",)"
       R"("note":"n","signature":{"at":-1,"sig":"s"},"zz":null})"},
      {R"({"signature":[5,"s"]})", R"({"signature":{"at":5,"sig":"s"}})"},
      {R"({"note":""})", R"({"note":""})"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(rewrite_both_ways<Reason>(in), out) << in;

  // Reading takes "sig" as a plain string: text that is not base64 is stored as it stands.
  auto r = reason_from_text(R"({"signature":{"at":1700000000000,"sig":"not base64!"}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->signature, (DeviceSignature{1700000000000, "not base64!"}));
}

TEST(SettingsReason, Refusals) {
  // Both signature keys are required, and "at" must be written as an integer, so 1.5 is refused.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"([])", "invalid type: sequence, expected struct Reason"},
      {R"("x")", "invalid type: string \"x\", expected struct Reason"},
      {R"({"chatId":5})", "invalid type: integer `5`, expected a string"},
      {R"({"note":"a","note":"b"})", "duplicate field `note`"},
      {R"({"signature":{"at":1}})", "missing field `sig`"},
      {R"({"signature":{"sig":"s"}})", "missing field `at`"},
      {R"({"signature":{"at":1,"by":"d","sig":"s"}})", "unknown field `by`, expected `at` or `sig`"},
      {R"({"signature":{"at":1.5,"sig":"s"}})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"signature":{"at":1,"at":2,"sig":"s"}})", "duplicate field `at`"},
      {R"({"signature":[1]})", "invalid length 1, expected struct DeviceSignature with 2 elements"},
      {R"({"signature":"s"})", "invalid type: string \"s\", expected struct DeviceSignature"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(refused_both_ways<Reason>(text), want) << text;
}

}  // namespace
}  // namespace tw::core
