// Designs written with the set_setting tool, as `twk tool set_setting` and an MCP client write
// them: the engine's design check answers through the tool, and a refused design leaves nothing
// for get_setting to find.
#include <gtest/gtest.h>

#include <string>

#include "core/tools/settings/settings_tools.h"
#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

class DesignSettingTool : public test_support::SeededAccountTest {
 protected:
  // What get_setting answers for `key`.
  std::string design_get(std::string_view key) {
    // Doubled braces are fmt's escape for literal ones, so Design/d1 becomes {"key":"Design/d1"}.
    // The key is pasted in without JSON escaping, so it must hold no quote or backslash.
    return call_text("get_setting", fmt::format(R"({{"key":"{}"}})", key));
  }
};

// Second half of a refusal's text: what stands before " | " says what is wrong, what follows says
// what to do. As a string_view it has to be wrapped in std::string before + can join it to the
// expected text.
constexpr std::string_view kDesignFix =
    " | Fix the design and save it again. Settings → Designs shows every problem on its line.";

TEST_F(DesignSettingTool, RefusedDesignsAnswerWithTheirFirstProblem) {
  struct Case {
    std::string key;
    std::string json;
    std::string want;
  };
  // Shared middle of the design documents below. It has no comma at either end, so the text before
  // it must end with one and a field after it must start with one; Design/d2 closes the object
  // right after it.
  const std::string head = R"("version":1,"contract":1,"place":{"kind":"theme"})";
  // Design/d2 has more than one problem: the answer spells out the first and counts the rest, so
  // editing that document can change the count as well as the message.
  const std::vector<Case> cases = {
      {"Design/d1",
       R"({"kind":"look",)" + head + R"(,"css":"[data-part~=\"feed.card\"] { background: url(https://x.test/a.png) }"})",
       "invalid: Design \"Design/d1\" was not saved: url() may only name an uploaded file, like url(asset:abc123). Web "
       "addresses are not allowed (at css, line 1)." + std::string(kDesignFix)},
      {"Design/s1", R"({"kind":"skin",)" + head + R"(,"part":"feed.card","html":"<div onclick=\"x()\">hi</div>"})",
       "invalid: Design \"Design/s1\" was not saved: onclick: event attributes are not allowed. A skin never runs code "
       "(at html, line 1)." + std::string(kDesignFix)},
      {"Design/s2", R"({"kind":"skin",)" + head + R"(,"part":"feed.card","html":"<script>x()</script>"})",
       "invalid: Design \"Design/s2\" was not saved: <script> is not allowed in a skin (at html, line 1)." +
           std::string(kDesignFix)},
      {"Design/s3", R"({"kind":"skin",)" + head + R"(,"part":"protected.x"})",
       "invalid: Design \"Design/s3\" was not saved: Protected screens cannot be styled (protected.x) (at part)." +
           std::string(kDesignFix)},
      {"Design/d2", R"({"colour":"red","kind":"card",)" + head + "}",
       "invalid: Design \"Design/d2\" was not saved: A design has no setting \"colour\" (at colour). 1 more problems." +
           std::string(kDesignFix)},
      {"designOptions", R"({"version":1,"freeCss":"yes"})",
       "invalid: Design \"designOptions\" was not saved: freeCss is true or false (at freeCss)." +
           std::string(kDesignFix)},
  };
  for (const Case& c : cases) {
    // The case's document goes in as a JSON object, not as a quoted string. fmt does not scan
    // inserted arguments for braces, so those in the document need no doubling.
    EXPECT_EQ(call_text("set_setting", fmt::format(R"({{"key":"{}","json":{}}})", c.key, c.json)), c.want) << c.key;
    // A null json is the answer for a key without a stored document, so this shows that the
    // refused write kept nothing.
    EXPECT_EQ(design_get(c.key), fmt::format(R"({{"json":null,"key":"{}"}})", c.key)) << c.key;
  }
}

TEST_F(DesignSettingTool, ASwitchedOffLookIsStoredAndCheckedWhenSwitchedOn) {
  // The same css is refused for Design/d1 in the test above; here enabled being false lets it
  // through.
  const std::string off =
      R"({"key":"Design/d1","json":{"kind":"look","version":1,"contract":1,"place":{"kind":"theme"},"enabled":false,)"
      R"("css":"[data-part~=\"feed.card\"] { background: url(https://x.test/a.png) }"}})";
  auto stored = call("set_setting", off);
  ASSERT_TRUE(stored) << stored.error().text();
  // The patch carries enabled alone, yet the refusal points at css: the check covers the document
  // as the merge would leave it, not just the changed key.
  EXPECT_EQ(call_text("set_setting", R"({"key":"Design/d1","set":{"enabled":true}})"),
            "invalid: Design \"Design/d1\" was not saved: url() may only name an uploaded file, like url(asset:abc123). "
            "Web addresses are not allowed (at css, line 1)." +
                std::string(kDesignFix));
  EXPECT_NE(design_get("Design/d1").find(R"("enabled":false)"), std::string::npos);
}

TEST_F(DesignSettingTool, AnMcpCallerMayNotAddEntryChangingActions) {
  // The set inside the click action is part of the design. It is unrelated to the set argument of
  // set_setting, which stays out because this call passes json.
  const std::string design =
      R"({"kind":"look","version":1,"contract":1,"place":{"kind":"theme"},)"
      R"("parts":{"feed.card":{"on":{"click":[{"set":{"Done":true}}]}}}})";
  // Both writes below send these same arguments, so the caller is the one thing that differs
  // between refusal and success.
  const std::string args = fmt::format(R"({{"key":"Design/d1","json":{}}})", design);
  EXPECT_EQ(call_text("set_setting", args, test_support::mcp_actor()),
            "notAllowed: Design \"Design/d1\" was not saved: only you can add actions that change entries or start a "
            "timer (at parts.feed.card.on.click[0]). | Leave out set, addTag and timer, or leave the design where it "
            "is. The person can change them in Settings → Designs.");
  // This has to be read before the person's write, which stores a document under the same key.
  EXPECT_EQ(design_get("Design/d1"), R"({"json":null,"key":"Design/d1"})");
  auto mine = call("set_setting", args, test_support::user_actor());
  ASSERT_TRUE(mine) << mine.error().text();
}

}  // namespace
}  // namespace tw::tools
