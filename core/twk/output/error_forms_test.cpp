// The parts of an error that the command line writes itself under --json: the code by its name,
// the permission ask with its four members, and the error object that holds them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/json/write.h"
#include "core/twk/output/error_output.h"

namespace tw::cli {
namespace {

TEST(ErrorForms, EveryCodeIsWrittenByItsName) {
  const std::vector<std::pair<ErrorCode, std::string>> cases = {
      {ErrorCode::NotFound, "notFound"},         {ErrorCode::Invalid, "invalid"},
      {ErrorCode::RuleBroken, "ruleBroken"},     {ErrorCode::AlreadyExists, "alreadyExists"},
      {ErrorCode::InTrash, "inTrash"},           {ErrorCode::Refused, "refused"},
      {ErrorCode::NeedsApproval, "needsApproval"}, {ErrorCode::NotAllowed, "notAllowed"},
      {ErrorCode::VersionMismatch, "versionMismatch"}, {ErrorCode::Storage, "storage"},
      {ErrorCode::Internal, "internal"}};
  // Each code is checked twice, alone and inside a whole error object, so that the object cannot
  // spell a code differently from error_code_value.
  for (const auto& [code, name] : cases) {
    const json::Value written = error_code_value(code);
    ASSERT_TRUE(written.is_string()) << name;
    EXPECT_EQ(written.as_string(), name);
    const json::Value object = error_json(EngineError::make(code, "m", "f"));
    // The expected members stand in alphabetical order: code, fix, message. With neither index nor
    // permission set, no further member may appear.
    EXPECT_EQ(json::to_text(object), R"({"error":{"code":")" + name + R"(","fix":"f","message":"m"}})");
  }
}

TEST(ErrorForms, APermissionAskListsIdLabelLinkPlaceAndOnlyWhenTheErrorHasOne) {
  // The initializer gives the place before the link, while the written object has the link before
  // the place; swapping the two texts here would fail the comparison below.
  const PermissionAsk ask{"tool:web_search", "Search the web", "Settings → Security → AI permissions",
                          "tarnwick://settings/security/ai/tool/web_search"};
  EXPECT_EQ(json::to_text(permission_ask_value(ask)),
            R"({"id":"tool:web_search","label":"Search the web",)"
            R"("link":"tarnwick://settings/security/ai/tool/web_search","place":"Settings → Security → AI permissions"})");
  // Empty texts are still written: all four members are always there.
  EXPECT_EQ(json::to_text(permission_ask_value(PermissionAsk{})), R"({"id":"","label":"","link":"","place":""})");

  // Each case switches the optional parts of one refused error on or off; code, message and fix
  // stay the same throughout.
  struct Case {
    bool with_permission;
    bool with_approval;
    std::optional<uint32_t> index;
    std::string want;
  };
  // The second case expects the same text as the first, which shows that an approval ask leaves no
  // trace. The third uses index 0: it must be written, because being set counts and not being
  // nonzero.
  const std::vector<Case> cases = {
      {false, false, std::nullopt, R"({"error":{"code":"refused","fix":"Ask.","message":"No \"x\"."}})"},
      {false, true, std::nullopt, R"({"error":{"code":"refused","fix":"Ask.","message":"No \"x\"."}})"},
      {false, false, 0, R"({"error":{"code":"refused","command_index":0,"fix":"Ask.","message":"No \"x\"."}})"},
      {true, true, 3,
       R"({"error":{"code":"refused","command_index":3,"fix":"Ask.","message":"No \"x\".","permission":)"
       R"({"id":"tool:web_search","label":"Search the web","link":"tarnwick://settings/security/ai/tool/web_search",)"
       R"("place":"Settings → Security → AI permissions"}}})"},
  };
  for (const Case& c : cases) {
    EngineError e = EngineError::make(ErrorCode::Refused, "No \"x\".", "Ask.");
    // An empty optional leaves the error without an index, so no member is expected for it.
    e.command_index = c.index;
    // The error is moved into the call and the result assigned back, so both asks can be put on
    // one error in turn.
    if (c.with_permission) e = std::move(e).with_permission(ask);
    if (c.with_approval) e = std::move(e).with_approval(ApprovalAsk{});
    EXPECT_EQ(json::to_text(error_json(e)), c.want);
  }
}

}  // namespace
}  // namespace tw::cli
